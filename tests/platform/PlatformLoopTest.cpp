#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/CompletionPort.h"
#include "platform/EventLoop.h"
#include "platform/Thread.h"
#include "platform/ThreadQueue.h"
#include "platform/UniqueFd.h"
#include "platform/WaitableTimer.h"

using namespace quor::platform;

namespace {

constexpr auto kBound = std::chrono::seconds(10);

struct FdPair {
    CUniqueFd a, b;
};

FdPair MakePair(int type)
{
    int sv[2];
    EXPECT_EQ(::socketpair(AF_UNIX, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv), 0);
    return FdPair{CUniqueFd(sv[0]), CUniqueFd(sv[1])};
}

// Polls until at least `want` entries came or the bound passed.
std::vector<CompletionEntry> PollFor(CCompletionPort& port, std::size_t want)
{
    std::vector<CompletionEntry> got;
    std::vector<CompletionEntry> batch(CCompletionPort::kMaxBatch);
    const auto end = std::chrono::steady_clock::now() + kBound;
    while (got.size() < want && std::chrono::steady_clock::now() < end) {
        const int n = port.Poll(batch.data(), CCompletionPort::kMaxBatch, 100);
        EXPECT_GE(n, 0);
        got.insert(got.end(), batch.begin(), batch.begin() + std::max(n, 0));
    }
    return got;
}

}  // namespace

// --- thread names and signals

TEST(PlatformThread, OsNameIsCutToFifteenBytes)
{
    struct Case {
        const char* full;
        const char* os;
    };
    const Case cases[] = {
        {"xMediaThread", "xMediaThread"},
        {"xQuorServerThreadSIP", "xQuorServerThre"},
        {"exactly15bytes!", "exactly15bytes!"},
        {"", ""},
        // A two-byte character across the cut is dropped whole.
        {"abcdefghijklmn\xc3\xa9xyz", "abcdefghijklmn"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.full);
        EXPECT_EQ(CThread::OsName(c.full), c.os);
    }
}

TEST(PlatformThread, RunsBodyNamedWithSigpipeBlocked)
{
    CThread t;
    std::promise<std::pair<std::string, bool>> seen;
    ASSERT_TRUE(t.Start("xQuorSocketThreadRecvMsgSIP", 0, [&] {
        std::string name;
        std::getline(std::ifstream("/proc/thread-self/comm"), name);
        sigset_t set;
        sigprocmask(SIG_BLOCK, nullptr, &set);     // the calling thread's mask on Linux
        seen.set_value({name, sigismember(&set, SIGPIPE) == 1});
    }));
    auto f = seen.get_future();
    ASSERT_EQ(f.wait_for(kBound), std::future_status::ready);
    const auto [name, blocked] = f.get();
    EXPECT_EQ(name, "xQuorSocketThre");
    EXPECT_TRUE(blocked);
    t.Join();
    EXPECT_FALSE(t.IsJoinable());
}

TEST(PlatformThread, IsCurrentInsideBodyOnly)
{
    CThread t;
    std::promise<bool> inside;
    ASSERT_TRUE(t.Start("ident", 65536, [&] { inside.set_value(t.IsCurrent()); }));
    EXPECT_TRUE(inside.get_future().get());
    EXPECT_FALSE(t.IsCurrent());
    t.Join();
}

// --- thread message queue

TEST(PlatformQueue, ClosedUntilOpenedAndAfterFinalTake)
{
    CThreadQueue q;
    ASSERT_TRUE(q.IsValid());
    EXPECT_EQ(q.Post(1125, 1), CThreadQueue::PostResult::Closed);
    q.Open();
    EXPECT_EQ(q.Post(1125, 1), CThreadQueue::PostResult::Posted);
    EXPECT_EQ(q.Post(1125, 2), CThreadQueue::PostResult::Posted);
    ThreadMessage m;
    ASSERT_TRUE(q.TakeOrClose(m));
    EXPECT_EQ(m.param, 1);
    ASSERT_TRUE(q.TakeOrClose(m));
    EXPECT_EQ(m.param, 2);
    EXPECT_FALSE(q.TakeOrClose(m));
    EXPECT_TRUE(q.IsClosed());
    EXPECT_EQ(q.Post(1125, 3), CThreadQueue::PostResult::Closed);
}

TEST(PlatformQueue, QuotaRefusesButControlMessagesPass)
{
    CThreadQueue::SetDefaultQuota(3);
    CThreadQueue q;
    q.Open();
    CThreadQueue::SetDefaultQuota(0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(q.Post(1125, i), CThreadQueue::PostResult::Posted);
    EXPECT_EQ(q.Post(1125, 9), CThreadQueue::PostResult::Full);
    EXPECT_EQ(q.Post(1126, 0, true), CThreadQueue::PostResult::Posted);
    EXPECT_EQ(q.Count(), 4u);
}

TEST(PlatformQueue, FdReadableExactlyWhileMessagesWait)
{
    CThreadQueue q;
    q.Open();
    auto readable = [&] {
        pollfd p{q.Fd(), POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    };
    EXPECT_FALSE(readable());
    q.Post(1125, 7);
    q.Post(1125, 8);
    EXPECT_TRUE(readable());
    ThreadMessage m;
    q.Take(m);
    q.Take(m);
    EXPECT_FALSE(q.Take(m));
    EXPECT_FALSE(readable());
}

// --- timers

TEST(PlatformTimer, FiresOnlyWhenTheHeapRuns)
{
    CTimerHeap heap;
    int fired = 0;
    CWaitableTimer t([&] { ++fired; });
    ASSERT_TRUE(t.Arm(&heap, 0));
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(heap.RunDue(MonotonicNowNs()), 1);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(t.IsArmed());
    EXPECT_EQ(heap.NextDue(), -1);
}

TEST(PlatformTimer, CancelledAndRearmedEntriesDoNotFire)
{
    CTimerHeap heap;
    int fired = 0;
    CWaitableTimer t([&] { ++fired; });
    t.Arm(&heap, 0);
    t.Cancel();
    EXPECT_EQ(heap.RunDue(MonotonicNowNs() + 1000000000), 0);
    t.Arm(&heap, 0);
    t.Arm(&heap, 60000);                         // replaces the first due time
    EXPECT_EQ(heap.RunDue(MonotonicNowNs()), 0);
    EXPECT_TRUE(t.IsArmed());
    EXPECT_EQ(fired, 0);
}

TEST(PlatformTimer, RearmInsideCallbackWaitsForTheNextRun)
{
    CTimerHeap heap;
    int fired = 0;
    CWaitableTimer* self = nullptr;
    CWaitableTimer t([&] {
        ++fired;
        self->Arm(&heap, 0);
    });
    self = &t;
    t.Arm(&heap, 0);
    EXPECT_EQ(heap.RunDue(MonotonicNowNs()), 1);
    EXPECT_EQ(heap.RunDue(MonotonicNowNs()), 1);
    EXPECT_EQ(fired, 2);
}

TEST(PlatformTimer, ForeignCancelWaitsForRunningCallback)
{
    CTimerHeap heap;
    std::promise<void> entered;
    std::promise<void> release;
    std::atomic<bool> finished{false};
    CWaitableTimer t([&] {
        entered.set_value();
        release.get_future().wait();
        finished = true;
        t.Arm(&heap, 0);                         // must not survive the cancel
    });
    t.Arm(&heap, 0);
    std::thread owner([&] { heap.RunDue(MonotonicNowNs()); });
    entered.get_future().wait();
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        release.set_value();
    });
    t.Cancel();
    EXPECT_TRUE(finished.load());
    EXPECT_FALSE(t.IsArmed());
    owner.join();
    releaser.join();
    EXPECT_EQ(heap.NextDue(), -1);
}

// --- event loop

TEST(PlatformLoop, PollHandlesReportsTheFirstInRegistrationOrder)
{
    CEventLoop loop;
    CUniqueFd e1 = MakeEventFd(), e2 = MakeEventFd(), e3 = MakeEventFd();
    const WaitHandle handles[] = {{e1.Get()}, {e2.Get()}, {e3.Get()}};
    EXPECT_EQ(loop.PollHandles(handles, 3), -1);
    SignalEventFd(e3.Get());
    EXPECT_EQ(loop.PollHandles(handles, 3), 2);
    SignalEventFd(e2.Get());
    EXPECT_EQ(loop.PollHandles(handles, 3), 1);
    const WaitHandle twice[] = {{e3.Get()}, {e2.Get()}};
    EXPECT_EQ(loop.PollHandles(twice, 2), 0);
}

TEST(PlatformLoop, WaitOutcomes)
{
    CEventLoop loop;
    ASSERT_TRUE(loop.IsValid());
    EXPECT_EQ(loop.Wait(nullptr, 0, 1), CEventLoop::WaitResult::Timeout);

    int fired = 0;
    CWaitableTimer t([&] { ++fired; });
    t.Arm(&loop.Timers(), 1);
    EXPECT_EQ(loop.Wait(nullptr, 0, 10000), CEventLoop::WaitResult::TimersRan);
    EXPECT_EQ(fired, 1);

    CUniqueFd source = MakeEventFd();
    ASSERT_TRUE(loop.AddSource(source.Get()));
    ASSERT_TRUE(loop.AddSource(source.Get()));
    SignalEventFd(source.Get());
    EXPECT_EQ(loop.Wait(nullptr, 0, 10000), CEventLoop::WaitResult::Ready);
    CUniqueFd handle = MakeEventFd();
    const WaitHandle h{handle.Get()};
    EXPECT_EQ(loop.Wait(&h, 1, 10000), CEventLoop::WaitResult::Ready);
    DrainEventFd(source.Get());
    SignalEventFd(handle.Get());
    EXPECT_EQ(loop.Wait(&h, 1, 10000), CEventLoop::WaitResult::Ready);
    loop.RemoveSource(source.Get());
}

// --- completion port

class PortTest : public ::testing::Test {
protected:
    CCompletionPort port;
    int key1 = 1, key2 = 2;
};

TEST_F(PortTest, ReadCompletesOnlyFromPoll)
{
    FdPair p = MakePair(SOCK_SEQPACKET);
    ASSERT_TRUE(port.Attach(p.a.Get(), &key1));
    EXPECT_FALSE(port.Attach(p.a.Get(), &key2));
    EXPECT_FALSE(port.Attach(p.b.Get(), &key1));
    unsigned char buf[64];
    CIoRecord r;
    r.buffer = buf;
    r.length = sizeof buf;
    ASSERT_EQ(::send(p.b.Get(), "hello", 5, 0), 5);
    ASSERT_TRUE(port.StartRead(&key1, &r));
    auto got = PollFor(port, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].key, &key1);
    EXPECT_EQ(got[0].record, &r);
    EXPECT_EQ(got[0].bytes, 5u);
    EXPECT_EQ(got[0].error, 0);
    EXPECT_EQ(std::memcmp(buf, "hello", 5), 0);
}

TEST_F(PortTest, ImmediateWriteIsStillDeliveredLater)
{
    FdPair p = MakePair(SOCK_DGRAM);
    ASSERT_TRUE(port.Attach(p.a.Get(), &key1));
    unsigned char data[] = "abc";
    CIoRecord w;
    w.buffer = data;
    w.length = 3;
    ASSERT_TRUE(port.StartWrite(&key1, &w));
    char in[8];
    EXPECT_EQ(::recv(p.b.Get(), in, sizeof in, 0), 3);   // sent at once
    EXPECT_TRUE(port.HasReady());
    CompletionEntry e[4];
    ASSERT_EQ(port.Poll(e, 4, 0), 1);
    EXPECT_EQ(e[0].record, &w);
    EXPECT_EQ(e[0].bytes, 3u);
}

TEST_F(PortTest, LongDatagramCompletesTruncated)
{
    FdPair p = MakePair(SOCK_DGRAM);
    ASSERT_TRUE(port.Attach(p.a.Get(), &key1));
    ASSERT_EQ(::send(p.b.Get(), "0123456789", 10, 0), 10);
    unsigned char buf[4];
    CIoRecord r;
    r.buffer = buf;
    r.length = sizeof buf;
    port.StartRead(&key1, &r);
    auto got = PollFor(port, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].error, EMSGSIZE);
}

TEST_F(PortTest, StreamWritesQueueInOrderUntilWritable)
{
    FdPair p = MakePair(SOCK_STREAM);
    int small = 4096;
    ::setsockopt(p.a.Get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ASSERT_TRUE(port.Attach(p.a.Get(), &key1));
    constexpr int kWrites = 16;
    constexpr std::uint32_t kSize = 64 * 1024;
    std::vector<std::vector<unsigned char>> bufs(kWrites);
    std::vector<CIoRecord> recs(kWrites);
    for (int i = 0; i < kWrites; ++i) {
        bufs[i].assign(kSize, static_cast<unsigned char>('A' + i));
        recs[i].buffer = bufs[i].data();
        recs[i].length = kSize;
        ASSERT_TRUE(port.StartWrite(&key1, &recs[i]));
    }
    std::atomic<bool> readerOk{true};
    std::thread reader([&] {
        ::fcntl(p.b.Get(), F_SETFL, 0);
        std::vector<unsigned char> all;
        unsigned char chunk[8192];
        while (all.size() < static_cast<std::size_t>(kWrites) * kSize) {
            const ssize_t n = ::recv(p.b.Get(), chunk, sizeof chunk, 0);
            if (n <= 0) {
                readerOk = false;
                return;
            }
            all.insert(all.end(), chunk, chunk + n);
        }
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (all[i] != 'A' + i / kSize) {
                readerOk = false;
                return;
            }
        }
    });
    auto got = PollFor(port, kWrites);
    reader.join();
    EXPECT_TRUE(readerOk.load());
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kWrites));
    for (int i = 0; i < kWrites; ++i) {
        EXPECT_EQ(got[i].record, &recs[i]);
        EXPECT_EQ(got[i].bytes, kSize);
    }
}

TEST_F(PortTest, DetachDropsPendingButKeepsLaterPosts)
{
    FdPair p = MakePair(SOCK_DGRAM);
    ASSERT_TRUE(port.Attach(p.a.Get(), &key1));
    unsigned char data[] = "x";
    CIoRecord w;
    w.buffer = data;
    w.length = 1;
    port.StartWrite(&key1, &w);                  // completion queued, not delivered
    unsigned char buf[8];
    CIoRecord r;
    r.buffer = buf;
    r.length = sizeof buf;
    port.StartRead(&key1, &r);
    port.Detach(&key1);
    EXPECT_FALSE(port.IsAttached(&key1));
    EXPECT_FALSE(port.StartRead(&key1, &r));
    ::send(p.b.Get(), "late", 4, 0);
    ASSERT_TRUE(port.Post(&key1, nullptr, CCompletionPort::kMarkerBytes));
    auto got = PollFor(port, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].record, nullptr);
    EXPECT_EQ(got[0].bytes, CCompletionPort::kMarkerBytes);
    CompletionEntry e[4];
    EXPECT_EQ(port.Poll(e, 4, 20), 0);
}

TEST_F(PortTest, PostFromAnotherThreadWakesAWaitingPoll)
{
    std::thread poster([&] { port.Post(&key2, nullptr, 7); });
    auto got = PollFor(port, 1);
    poster.join();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].key, &key2);
    EXPECT_EQ(got[0].bytes, 7u);
}

TEST_F(PortTest, BatchesAreAtMost4096)
{
    for (int i = 0; i < 5000; ++i)
        port.Post(&key1, nullptr, static_cast<std::uint32_t>(i));
    std::vector<CompletionEntry> batch(5000);
    EXPECT_EQ(port.Poll(batch.data(), 5000, 1000), 4096);
    EXPECT_EQ(port.Poll(batch.data(), 5000, 1000), 904);
    EXPECT_EQ(batch[903].bytes, 4999u);
}
