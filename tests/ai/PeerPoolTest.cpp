/*
 * Checks how the pool hands out ports, how it keeps and retires peers, and how the thread set
 * spreads those peers over media threads. The fixture builds the set and the pool on a thread of
 * its own and sends steps there through On, while the test body compares the results afterwards.
 * Peers come from a factory of test peers that record into the shared script: how many were made
 * and destroyed, and which action ran on which thread. The last test adds a second pool that
 * reports to an owner through a pump on the test's own thread.
 */
#include "ai/CPeerPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "ai/CMediaThread.h"
#include "ai/CPeerPoolRTC.h"
#include "ai/CQuorServerRunnableOpenAI.h"
#include "platform/MessageWindow.h"
#include "tests/ai/RecordingOwner.h"
#include "tests/ai/TestPeer.h"
#include "tests/runtime/ThreadTestSupport.h"

using QuorServerOpenAI::CMediaThread;
using QuorServerOpenAI::CMediaThreadSet;
using QuorServerOpenAI::CPeerPool;
using QuorServerOpenAI::CPeerPoolRTC;

namespace {

// The pool and the media-thread set live on a thread of their own, as on the
// AI thread; every step of a test runs there.
class PoolTest : public ::testing::Test {
public:
    // Posts the address of its own parameter, so the call has to finish before On returns; the
    // steps also capture the test's locals by reference and depend on the same wait. An ASSERT
    // inside a step leaves only that step, not the test.
    void On(std::function<void()> f) { ASSERT_TRUE(ai.PostCall(1, &f, 0, true, true)); }

protected:
    quor_test::TestThread ai;
    aitest::PeerScript script;
    std::unique_ptr<CMediaThreadSet> set;
    std::unique_ptr<CPeerPool> pool;

    void SetUp() override
    {
        // The receiving side of On: the first pointer is the std::function to run.
        ai.onCall = [](int, void* p1, std::intptr_t) { (*static_cast<std::function<void()>*>(p1))(); };
        ASSERT_TRUE(ai.StartThreadEx("xQuorServerThreadOpenAI", 1000000, true));
        On([&] {
            set = std::make_unique<CMediaThreadSet>();
            pool = std::make_unique<CPeerPool>(nullptr, set.get(), aitest::TestPeer::Factory(script));
        });
    }
    void TearDown() override
    {
        // The order matters: StopAll unbinds the peers from their media threads, then the pool
        // goes while the set it was given still exists, and the set goes last. All of it runs on
        // the thread that created them.
        On([&] {
            set->StopAll();
            pool.reset();
            set.reset();
        });
        ai.StopThread();
    }

    // Takes n ports in a single step; a -1 in the result means the list had run out.
    std::vector<int> Take(int n)
    {
        std::vector<int> out;
        On([&] {
            for (int i = 0; i < n; ++i)
                out.push_back(pool->TakePort());
        });
        return out;
    }
};

TEST_F(PoolTest, PortsInOrderAndReleasedToTheTail)
{
    // Both bounds are included and only even ports are listed, so 1024 to 1030 gives four.
    On([&] { pool->BuildPortList(1024, 1030, false); });
    EXPECT_EQ(pool->GetFreePorts(), (std::vector<int>{1024, 1026, 1028, 1030}));
    EXPECT_EQ(Take(2), (std::vector<int>{1024, 1026}));
    On([&] {
        EXPECT_TRUE(pool->IsPortUsed(1024));
        pool->ReleasePort(1024);
        EXPECT_FALSE(pool->IsPortUsed(1024));
        pool->ReleasePort(1024);   // twice: listed once
        pool->ReleasePort(2000);   // never handed out
    });
    EXPECT_EQ(pool->GetFreePorts(), (std::vector<int>{1028, 1030, 1024}));
    // Three ports are free, with 1024 now behind 1030, so the fourth request gets -1.
    EXPECT_EQ(Take(4), (std::vector<int>{1028, 1030, 1024, -1}));
}

struct RangeCase {
    const char* name;
    int start, end;
    std::vector<int> ports;
};

// One pool is rebuilt for each row. In odd_bounds the port taken is 1026 but the one released is
// 1025, so 1026 is still held when the next row builds its list, which must nevertheless match its
// own range exactly.
TEST_F(PoolTest, RangesTable)
{
    const RangeCase cases[] = {
        {"even_bounds", 1024, 1030, {1024, 1026, 1028, 1030}},
        {"odd_bounds", 1025, 1031, {1026, 1028, 1030}},
        {"one_port", 2000, 2000, {2000}},
        {"odd_single", 2001, 2001, {}},
        {"start_above_end", 3000, 2000, {}},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        On([&] { pool->BuildPortList(c.start, c.end, false); });
        EXPECT_EQ(pool->GetFreePorts(), c.ports);
        // Even an empty range keeps one bucket in the used-port table.
        EXPECT_EQ(pool->GetUsedPortBuckets(), std::max<std::uint32_t>(1, static_cast<std::uint32_t>(c.ports.size())));
        EXPECT_EQ(Take(1)[0], c.ports.empty() ? -1 : c.ports[0]);
        On([&] { pool->ReleasePort(c.start); });
    }
}

TEST_F(PoolTest, ShuffledListHoldsEveryEvenPortOnce)
{
    On([&] { pool->BuildPortList(1024, 65535, true); });
    std::vector<int> ports = pool->GetFreePorts();
    // The even ports from 1024 to 65534: (65534 - 1024) / 2 + 1 = 32256.
    ASSERT_EQ(ports.size(), 32256u);
    // A shuffle could in theory return the sorted order, but with this many ports the chance is
    // negligible. Sorting and comparing by index then shows that no port is missing or doubled.
    EXPECT_FALSE(std::is_sorted(ports.begin(), ports.end()));
    std::sort(ports.begin(), ports.end());
    for (std::size_t i = 0; i < ports.size(); ++i)
        ASSERT_EQ(ports[i], 1024 + 2 * static_cast<int>(i));
    EXPECT_TRUE(pool->GetShuffle());
}

TEST_F(PoolTest, RebuildWhilePortsAreHeld)
{
    On([&] { pool->BuildPortList(1024, 1030, false); });
    EXPECT_EQ(Take(2), (std::vector<int>{1024, 1026}));
    On([&] {
        pool->BuildPortList(1024, 1030, false);
        // The held ports are listed by the rebuild; giving them back now must
        // not list them a second time.
        pool->ReleasePort(1024);
        pool->ReleasePort(1026);
    });
    EXPECT_EQ(pool->GetFreePorts(), (std::vector<int>{1024, 1026, 1028, 1030}));
}

TEST_F(PoolTest, CursorSetToAPort)
{
    On([&] {
        pool->BuildPortList(1024, 1034, false);
        pool->SetCursorToPort(1030);
    });
    // Taking starts at 1030, runs to the end of the list and wraps round to 1024.
    EXPECT_EQ(Take(4), (std::vector<int>{1030, 1032, 1034, 1024}));
    // 4000 is not in the list, so the cursor stays where it was and the next port is 1026.
    On([&] { pool->SetCursorToPort(4000); });
    EXPECT_EQ(Take(1), std::vector<int>{1026});
}

TEST_F(PoolTest, PeersByIdAndTheirRetirement)
{
    CPeerPoolRTC* first = nullptr;
    On([&] {
        // GetPeer creates the peer if the id is unknown and returns the same one afterwards;
        // FindPeer only looks, so asking for 2 creates nothing.
        first = pool->GetPeer(1);
        EXPECT_EQ(pool->GetPeer(1), first);
        EXPECT_EQ(pool->FindPeer(2), nullptr);
        pool->ClosePeer(2);   // unknown
        pool->ClosePeer(1);
        pool->ClosePeer(1);   // already closed
        EXPECT_EQ(pool->FindPeer(1), nullptr);
        EXPECT_EQ(pool->GetRetiredCount(), 1);
        EXPECT_NE(pool->GetPeer(1), nullptr);   // a fresh peer
        EXPECT_EQ(pool->GetPeerCount(), 1u);
    });
    EXPECT_EQ(script.made, 2);
    // The closed peer is only retired, so two have been made for id 1 and neither is destroyed
    // yet.
    EXPECT_EQ(script.destroyed, 0);
    On([&] {
        pool->GetPeer(3);
        pool->ClosePeer(3);
        // Frees live and retired peers alike: the first peer 1, its replacement and peer 3 make
        // the three destroyed below.
        pool->RemoveAll();
        EXPECT_EQ(pool->GetPeerCount(), 0u);
        EXPECT_EQ(pool->GetRetiredCount(), 0);
        EXPECT_TRUE(pool->GetFreePorts().empty());
    });
    EXPECT_EQ(script.destroyed, 3);
}

// A retired peer lives through one whole period: marked at the first tick
// after its close, freed at the next.
TEST_F(PoolTest, RetiredPeerLivesAFullPeriod)
{
    std::uint64_t closedAt = 0;
    std::atomic<std::uint64_t> freedAt{0};
    // Runs while the peer is being destroyed and notes the pool's tick at that moment. The value
    // is atomic because the pool's thread writes it and the test thread reads it.
    script.onDestroy = [&](std::uint64_t, CPeerPool& p) { freedAt = p.GetTickCount(); };
    On([&] {
        ASSERT_TRUE(pool->StartRetireTimer(20));
        pool->GetPeer(9);
        pool->ClosePeer(9);
        closedAt = pool->GetTickCount();
    });
    ASSERT_TRUE(quor_test::WaitUntil([&] { return script.destroyed == 1; }));
    // Closed at tick 5, a peer is marked at 6 and freed at 7 at the earliest, hence the 2.
    EXPECT_GE(freedAt.load(), closedAt + 2);
    On([&] { pool->StopTimer(); });
}

TEST_F(PoolTest, RetireTimerNeedsAFrameworkThread)
{
    // Built directly on the test's thread instead of through On, so the timer has no framework
    // thread to run on and the start must fail with its own error code.
    CPeerPool offThread(nullptr, nullptr);
    EXPECT_FALSE(offThread.StartRetireTimer(20));
    EXPECT_EQ(offThread.GetLastError(), CPeerPool::kErrorTimer);
}

// Attach count peers, one after the other; returns the thread each went to
// (0 = the oldest thread).
std::vector<int> AttachPeers(PoolTest& t, CMediaThreadSet& set, CPeerPool& pool, int first, int count)
{
    std::vector<int> where;
    t.On([&] {
        for (int id = first; id < first + count; ++id) {
            CPeerPoolRTC* peer = pool.GetPeer(static_cast<std::uint64_t>(id));
            EXPECT_TRUE(set.AttachPeer(peer, "pipe", "answer"));
            int index = 0;
            std::vector<CMediaThread*> threads;
            // The set lists its newest thread first. Inserting each at the front reverses that, so
            // an index keeps its meaning when another thread is added.
            for (CMediaThread* m : set.GetThreads())
                threads.insert(threads.begin(), m);   // oldest first
            for (std::size_t i = 0; i < threads.size(); ++i)
                if (threads[i] == peer->GetBinding())
                    index = static_cast<int>(i);
            where.push_back(index);
        }
    });
    return where;
}

TEST_F(PoolTest, ThePeerAfterTwoHundredWithLimitOne)
{
    On([&] {
        set->SetLimit(1);
        ASSERT_NE(set->StartThread(), nullptr);
    });
    const std::vector<int> where = AttachPeers(*this, *set, *pool, 1, 202);
    // With a limit of one no second thread may be started, so peers past the usual share still go
    // to the only one instead of being refused.
    EXPECT_EQ(std::count(where.begin(), where.end(), 0), 202);
    On([&] {
        EXPECT_EQ(set->GetThreadCount(), 1);
        EXPECT_EQ(set->GetThreads().GetHead()->value->GetPeerCount(), 202u);
    });
}

TEST_F(PoolTest, ThePeerAfterTwoHundredWithLimitTwo)
{
    On([&] {
        set->SetLimit(2);
        ASSERT_NE(set->StartThread(), nullptr);
    });
    std::vector<int> where = AttachPeers(*this, *set, *pool, 1, 201);
    // The count is looked at before the peer is added: with 200 on the thread the 201st still
    // joins it, and with 201 the 202nd starts the second thread.
    EXPECT_EQ(std::count(where.begin(), where.end(), 0), 201);   // the 201st still fits
    where = AttachPeers(*this, *set, *pool, 202, 3);
    EXPECT_EQ(where, (std::vector<int>{1, 1, 1}));   // the new thread is the head now
    On([&] {
        EXPECT_EQ(set->GetThreadCount(), 2);
        // Closing peers of the first thread lowers its count; the newest
        // thread still takes the next peer while it has room.
        for (int id = 1; id <= 10; ++id)
            pool->ClosePeer(static_cast<std::uint64_t>(id));
        // 201 less the ten closed. A closed peer leaves its thread's count at once, although the
        // pool still keeps it as retired.
        EXPECT_EQ(set->GetThreads().GetTail()->value->GetPeerCount(), 191u);
        EXPECT_EQ(set->GetThreads().GetHead()->value->GetPeerCount(), 3u);
    });
    where = AttachPeers(*this, *set, *pool, 300, 1);
    EXPECT_EQ(where, std::vector<int>{1});
}

TEST_F(PoolTest, NoMediaThreadNoBinding)
{
    On([&] {
        // Below the limit a first thread would be started on demand.
        set->SetLimit(0);
        CPeerPoolRTC* peer = pool->GetPeer(1);
        EXPECT_FALSE(set->AttachPeer(peer, "pipe", "answer"));
        EXPECT_EQ(set->GetLastError(), CMediaThreadSet::kErrorNoMediaThread);
        EXPECT_EQ(peer->GetBinding(), nullptr);
    });
    // The refusal comes before the peer is asked to accept anything, so the script has no such
    // entry.
    EXPECT_FALSE(script.Has("accept 1 xMediaThread answer pipe=pipe"));
}

TEST_F(PoolTest, StopAllUnbindsEveryPeer)
{
    On([&] {
        set->SetLimit(4);
        ASSERT_NE(set->StartThread(), nullptr);
    });
    AttachPeers(*this, *set, *pool, 1, 3);
    EXPECT_TRUE(script.Has("accept 2 xMediaThread answer pipe=pipe"));
    On([&] {
        set->StopAll();
        EXPECT_EQ(set->GetThreadCount(), 0);
        // GetPeer would make a new peer for a missing id; the three destroyed at the end show that
        // these are still the attached ones.
        for (std::uint64_t id = 1; id <= 3; ++id) {
            EXPECT_EQ(pool->GetPeer(id)->GetBinding(), nullptr);
            EXPECT_EQ(pool->GetPeer(id)->MediaNode(), nullptr);
        }
        // Unbound peers send from here again.
        EXPECT_TRUE(pool->GetPeer(2)->SendFunctionResult("c", u"o"));
        pool->RemoveAll();
    });
    // The thread name in the entry is the point: accept ran on the media thread, but after StopAll
    // the same peer sends on the calling thread.
    EXPECT_TRUE(script.Has("output 2 xQuorServerThreadOpenAI c:o"));
    EXPECT_FALSE(script.Has("close-pipe 1 xMediaThread"));
    EXPECT_EQ(script.destroyed, 3);
}

// A peer's paired reports reach its pool's pump in their order: the SIP
// call's failure before the error that explains a refused create-call, the
// search failure before its error.
TEST_F(PoolTest, PairedReportsOfAPeer)
{
    aitest::Recorder owner;
    QuorServerOpenAI::CQuorServerRunnableOpenAI pump(&owner);
    // Created on the test's thread, so the reports wait in this thread's window queue until the
    // loop below runs it.
    ASSERT_TRUE(pump.Create());
    std::unique_ptr<CPeerPool> reporting;
    On([&] {
        reporting = std::make_unique<CPeerPool>(&pump, set.get(), aitest::TestPeer::Factory(script));
        CPeerPoolRTC* peer = reporting->GetPeer(4);
        peer->OnCreateCallSent();
        peer->OnCreateCallFailed(u"401 Unauthorized");
        peer->OnVectorSearchFailed("docs", u"no store");
        // The pool is gone before any report is delivered, so what is queued must not depend on it
        // or on the peer.
        reporting.reset();
    });
    ASSERT_TRUE(quor::platform::RunWindowQueueUntil([&] { return owner.calls.size() >= 5; }, std::chrono::seconds(20)));
    pump.Destroy();
    // Five calls from three events: the progress report, then two for each failure, with the
    // specific one ahead of the general error.
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"progress 4", "failed 4 401 Unauthorized",
                                                    "error 4 401 Unauthorized", "search-failed 4 docs:no store",
                                                    "error 4 no store"}));
}

}  // namespace
