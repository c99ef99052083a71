#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "sip/server/CQuorServerEventNodesSIP.h"
#include "sip/server/CQuorServerEventSIP.h"
#include "tests/runtime/ThreadTestSupport.h"
#include "tests/sip/server/ServerEventSupport.h"

using namespace quor_test;

namespace {

void RunOn(TestThread& t, const std::function<void()>& f)
{
    ASSERT_TRUE(t.PostCall(-1, const_cast<std::function<void()>*>(&f), 0, true, false));
}

// A receiving thread with the locked queue (as the SIP-layer thread has) and
// a posting thread standing in for the server thread.
class ServerEventTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (TestThread* t : {&receiver, &poster}) {
            t->onCall = [](int id, void* p1, std::intptr_t) {
                if (id == -1)
                    (*static_cast<std::function<void()>*>(p1))();
            };
        }
        ASSERT_TRUE(receiver.StartThreadEx("xEventReceiver", 0, true));
        ASSERT_TRUE(poster.StartThread("xEventPoster"));
        bool started = false;
        RunOn(receiver, [&] { started = events.StartEvents(); });
        ASSERT_TRUE(started);
    }
    void TearDown() override
    {
        events.StopEvents();
        poster.StopThread();
        receiver.StopThread();
    }
    TestThread receiver, poster;
    LoggingEvents events;
};

}  // namespace

TEST_F(ServerEventTest, EveryPosterDeliversItsArgumentsOnItsChannel)
{
    for (const EventCase& c : EventCases()) {
        SCOPED_TRACE(c.name);
        events.log.Clear();
        const auto before = receiver.GetLoopCounters().queuedBatches;
        RunOn(poster, [&] { c.post(events); });
        ASSERT_TRUE(WaitUntil([&] { return events.log.Count() == 1; }));
        EXPECT_EQ(events.log.Lines()[0], c.expected);
        EXPECT_EQ(events.log.Threads()[0], "xEventReceiver");
        RunOn(receiver, [] {});                  // the batch that delivered it has been counted
        const bool direct = receiver.GetLoopCounters().queuedBatches > before;
        EXPECT_EQ(direct, c.channel == Channel::Direct);
    }
}

TEST_F(ServerEventTest, EachChannelKeepsItsOrder)
{
    // The receiver is held while the poster fills both channels, so both
    // queues are full when it drains them.
    Gate hold, held;
    std::function<void()> block = [&] {
        held.Open();
        hold.Wait();
    };
    ASSERT_TRUE(receiver.PostCall(-1, &block, 0, false, false));
    held.Wait();
    constexpr int kCount = 500;
    RunOn(poster, [&] {
        for (int i = 0; i < kCount; ++i) {
            events.PostCallHangup(static_cast<std::uint32_t>(i));   // direct
            events.PostCallClosed(static_cast<std::uint32_t>(i));   // ordinary
        }
    });
    hold.Open();
    ASSERT_TRUE(WaitUntil([&] { return events.log.Count() == 2 * kCount; }));
    int nextDirect = 0, nextOrdinary = 0;
    for (const std::string& line : events.log.Lines()) {
        if (line.rfind("OnCallHangup(", 0) == 0)
            EXPECT_EQ(line, EventText("OnCallHangup", nextDirect++));
        else
            EXPECT_EQ(line, EventText("OnCallClosed", nextOrdinary++));
    }
    EXPECT_EQ(nextDirect, kCount);
    EXPECT_EQ(nextOrdinary, kCount);
}

TEST(ServerEventChannels, ReceiverWithoutLockedQueueGetsDirectEventsInOrder)
{
    TestThread receiver;
    receiver.onCall = [](int id, void* p1, std::intptr_t) {
        if (id == -1)
            (*static_cast<std::function<void()>*>(p1))();
    };
    ASSERT_TRUE(receiver.StartThread("xPlainReceiver"));
    LoggingEvents events;
    bool started = false;
    RunOn(receiver, [&] { started = events.StartEvents(); });
    ASSERT_TRUE(started);
    events.PostCallConnected(1);
    events.PostCallClosed(2);
    events.PostCallHangup(3);
    ASSERT_TRUE(WaitUntil([&] { return events.log.Count() == 3; }));
    EXPECT_EQ(events.log.Lines(),
              (std::vector<std::string>{"OnCallConnected(1)", "OnCallClosed(2)", "OnCallHangup(3)"}));
    events.StopEvents();
    receiver.StopThread();
}

TEST(ServerEventStart, StartEventsOnAPlainThreadFailsAndPostsDrop)
{
    LoggingEvents events;
    EXPECT_FALSE(events.StartEvents());          // the test's main thread is no framework thread
    events.PostCallConnected(1);                 // dropped, freed
    events.PostQuorErrorCode(1, 2, "x");
    EXPECT_EQ(events.log.Count(), 0u);
}

namespace {

// A node that counts its own deletion, carried through the generic post.
class CountedNode : public CQuorRunnableNodeUI {
public:
    explicit CountedNode(std::atomic<int>* deleted) : m_deleted(deleted) {}
    ~CountedNode() override { m_deleted->fetch_add(1); }

private:
    std::atomic<int>* m_deleted;
};

std::atomic<int> g_countedRuns{0};

void CountedCallback(CQuorServerEventSIP&, std::uint32_t, CQuorRunnableNodeUI* node)
{
    if (node)
        g_countedRuns.fetch_add(1);
}

}  // namespace

TEST_F(ServerEventTest, EventsQueuedAtStopEventsAreFreedUnseen)
{
    Gate hold, held;
    std::function<void()> block = [&] {
        held.Open();
        hold.Wait();
    };
    ASSERT_TRUE(receiver.PostCall(-1, &block, 0, false, false));
    held.Wait();
    std::atomic<int> deleted{0};
    g_countedRuns = 0;
    constexpr int kCount = 200;
    for (int i = 0; i < kCount; ++i) {
        ASSERT_TRUE(events.PostDirect(&CountedCallback, 0, std::make_unique<CountedNode>(&deleted)));
        ASSERT_TRUE(events.PostOrdinary(&CountedCallback, 0, std::make_unique<CountedNode>(&deleted)));
        events.PostIncomingCallUser(1, "u", "n", "c", "d", "f", "t", "a", "ip", 1, 0);   // LSan sees these
        events.PostChatMessageTextLine(2, 3, "a", "b", "c", "d", "e", "f", 4);
    }
    events.StopEvents();                         // the receiver is busy: nothing under delivery
    // After the stop, posts fail at once and free their node.
    EXPECT_FALSE(events.PostOrdinary(&CountedCallback, 0, std::make_unique<CountedNode>(&deleted)));
    EXPECT_FALSE(events.PostDirect(&CountedCallback, 0, std::make_unique<CountedNode>(&deleted)));
    events.PostRecordedWave(5, CQuorDataBlock(kWav, sizeof kWav));
    hold.Open();
    ASSERT_TRUE(WaitUntil([&] { return deleted.load() == 2 * kCount + 2; }));
    // A pass through the receiver's loop after the drop: still nothing seen.
    RunOn(receiver, [] {});
    EXPECT_EQ(g_countedRuns.load(), 0);
    EXPECT_EQ(events.log.Count(), 0u);
}

TEST(ServerEventShutdown, EventsQueuedWhenTheReceivingThreadEndsAreFreed)
{
    std::atomic<int> deleted{0};
    g_countedRuns = 0;
    {
        TestThread receiver;
        Gate hold, held;
        receiver.onCall = [&](int id, void* p1, std::intptr_t) {
            if (id == -1)
                (*static_cast<std::function<void()>*>(p1))();
        };
        ASSERT_TRUE(receiver.StartThreadEx("xEndingReceiver", 0, true));
        LoggingEvents events;
        std::function<void()> start = [&] { events.StartEvents(); };
        ASSERT_TRUE(receiver.PostCall(-1, &start, 0, true, false));
        std::function<void()> block = [&] {
            held.Open();
            hold.Wait();
        };
        ASSERT_TRUE(receiver.PostCall(-1, &block, 0, false, false));
        held.Wait();
        for (int i = 0; i < 100; ++i) {
            events.PostDirect(&CountedCallback, 0, std::make_unique<CountedNode>(&deleted));
            events.PostOrdinary(&CountedCallback, 0, std::make_unique<CountedNode>(&deleted));
            events.PostCallFailed(1, 486, "Busy", "");
        }
        // The thread is told to end before it runs any of them; StopThread
        // waits for its final drain, which may deliver them or drop them,
        // but must free every one.
        std::thread stopper([&] { receiver.StopThread(); });
        hold.Open();
        stopper.join();
        events.StopEvents();
    }
    EXPECT_EQ(deleted.load(), 200);
}
