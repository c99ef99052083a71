/*
 * Checks timers whose ticks arrive through the window queue of the thread that started them. A
 * test starts timers on a Ticker, then either runs the queue until a condition holds or lets a
 * timer fall due without dispatching it. The second way lets a test stop, restart or destroy the
 * timer while its tick is still pending, and then check that nothing is delivered. Ticker and
 * Events can write to one shared trace, which shows the order of ticks against posted events.
 */
#include "runtime/CQuorTimerTickLib.h"

#include "runtime/CQuorRunnableEventUILib.h"
#include "platform/MessageWindow.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
namespace qp = quor::platform;

namespace {

class Ticker : public CQuorTimerTickLib {
public:
    std::vector<unsigned int> ticks;
    std::vector<std::string>* trace = nullptr;
    std::function<void(unsigned int)> hook;

protected:
    void OnTimerTick(unsigned int id) override
    {
        ticks.push_back(id);
        if (trace)
            trace->push_back("tick " + std::to_string(id));
        if (hook)
            hook(id);
    }
};

class Events : public CQuorRunnableEventUILib {
public:
    std::vector<std::string>* trace = nullptr;

protected:
    // Unlike Ticker, this uses trace unchecked, so it must be set before an event is dispatched.
    void OnEvent(int id, std::intptr_t, void*) override { trace->push_back("event " + std::to_string(id)); }
};

// True once a timer of the calling thread is due (the queue's fd turns
// readable); waiting on it is an event wait, not a sleep.
bool WaitDue()
{
    pollfd p{qp::WindowQueueFd(qp::CurrentWindowQueue()), POLLIN, 0};
    // Polling dispatches nothing, so the due tick is still pending when this returns. A timeout
    // after 20000 ms gives 0 and an error gives -1, both reported as false.
    return ::poll(&p, 1, 20000) == 1;
}

bool FdIdle()
{
    pollfd p{qp::WindowQueueFd(qp::CurrentWindowQueue()), POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
}

} // namespace

TEST(TimerTick, TicksOnTheStartingThread)
{
    std::thread::id tickThread;
    std::thread t([&] {
        Ticker k;
        k.hook = [&](unsigned int) { tickThread = std::this_thread::get_id(); };
        ASSERT_TRUE(k.StartTimer(5, 10));
        ASSERT_TRUE(qp::RunWindowQueueUntil([&] { return k.ticks.size() >= 2; }, 20s));
        EXPECT_EQ(tickThread, std::this_thread::get_id());
        EXPECT_EQ(k.ticks[0], 5u);
    });
    t.join();
}

TEST(TimerTick, SeveralIdsTickIndependently)
{
    Ticker k;
    ASSERT_TRUE(k.StartTimer(1, 10));
    ASSERT_TRUE(k.StartTimer(2, 10));
    auto has = [&](unsigned int id) { return std::count(k.ticks.begin(), k.ticks.end(), id) > 0; };
    ASSERT_TRUE(qp::RunWindowQueueUntil([&] { return has(1) && has(2); }, 20s));
    k.KillTimer(1);
    // Drops the ticks timer 1 made before it was killed, so the has(1) check below sees later ones
    // only.
    k.ticks.clear();
    ASSERT_TRUE(qp::RunWindowQueueUntil([&] { return k.ticks.size() >= 3; }, 20s));
    EXPECT_FALSE(has(1));
}

TEST(TimerTick, RestartWithTheSameIdReplacesTheTimer)
{
    Ticker k;
    ASSERT_TRUE(k.StartTimer(7, 10));
    ASSERT_TRUE(WaitDue());
    // With a period this long the new timer can't tick during the test, so any tick seen would be
    // left over from the old one.
    ASSERT_TRUE(k.StartTimer(7, 600000));   // the due tick goes with the old period
    EXPECT_EQ(qp::DispatchPending(), 0u);
    EXPECT_TRUE(k.ticks.empty());
    EXPECT_TRUE(FdIdle());
}

TEST(TimerTick, NoTickAfterStopAllTimersEvenWhenDue)
{
    Ticker k;
    ASSERT_TRUE(k.StartTimer(1, 10));
    ASSERT_TRUE(k.StartTimer(2, 10));
    ASSERT_TRUE(WaitDue());
    k.StopAllTimers();
    EXPECT_EQ(qp::DispatchPending(), 0u);
    EXPECT_TRUE(k.ticks.empty());
    // A new window comes with the next start.
    ASSERT_TRUE(k.StartTimer(3, 10));
    ASSERT_TRUE(qp::RunWindowQueueUntil([&] { return !k.ticks.empty(); }, 20s));
    EXPECT_EQ(k.ticks[0], 3u);
}

TEST(TimerTick, DestroyingTheObjectStopsItsTimers)
{
    auto k = std::make_unique<Ticker>();
    ASSERT_TRUE(k->StartTimer(1, 10));
    ASSERT_TRUE(WaitDue());
    k.reset();
    EXPECT_EQ(qp::DispatchPending(), 0u);
    EXPECT_TRUE(FdIdle());
}

TEST(TimerTick, StopAllTimersInsideTheTick)
{
    Ticker k;
    k.hook = [&](unsigned int) { k.StopAllTimers(); };
    ASSERT_TRUE(k.StartTimer(1, 10));
    ASSERT_TRUE(k.StartTimer(2, 10));
    ASSERT_TRUE(qp::RunWindowQueueUntil([&] { return !k.ticks.empty(); }, 20s));
    // Here false is the passing result: the queue runs for the full 50 ms and timer 2, started
    // with the same period, adds no second tick.
    EXPECT_FALSE(qp::RunWindowQueueUntil([&] { return k.ticks.size() > 1; }, 50ms));
    EXPECT_EQ(k.ticks.size(), 1u);
}

TEST(TimerTick, TicksWaitBehindEventRecords)
{
    std::vector<std::string> trace;
    Ticker k;
    k.trace = &trace;
    Events e;
    e.trace = &trace;
    ASSERT_TRUE(e.Create());
    ASSERT_TRUE(k.StartTimer(4, 10));
    ASSERT_TRUE(WaitDue());
    // Posted after the timer is already due, so finding events 1 to 3 ahead of tick 4 in the trace
    // shows precedence, not arrival order.
    for (int i = 1; i <= 3; ++i)
        e.PostEvent(i, 0, nullptr);
    ASSERT_TRUE(qp::RunWindowQueueUntil([&] { return !k.ticks.empty(); }, 20s));
    ASSERT_GE(trace.size(), 4u);
    EXPECT_EQ(trace[0], "event 1");
    EXPECT_EQ(trace[1], "event 2");
    EXPECT_EQ(trace[2], "event 3");
    EXPECT_EQ(trace[3], "tick 4");
    e.Destroy();
}
