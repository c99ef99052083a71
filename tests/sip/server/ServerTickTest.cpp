/*
 * Checks a 500 ms tick counter that emits periodic codes, and a timer class that passes expiries
 * on by id. RecordingTick and AppTimers override the protected callbacks and record what arrives.
 * Some tests step the tick by hand on the test's own thread. Others start a TestThread and make
 * the timer calls in its jobs or start hook, then compare the records once the job has run or the
 * thread has stopped.
 */
#include "sip/server/CMainServerTick.h"
#include "sip/server/CQuorTeleTickWnd.h"

#include "tests/runtime/ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// The vectors are plain, so a test reads them only when no firing can be adding to them; the
// atomics may be polled while the timer runs.
class RecordingTick : public CMainServerTick {
public:
    // Stops here, while the override and the vectors still exist, not in the base destructor.
    ~RecordingTick() override { StopTick(); }

    std::vector<std::uint64_t> steps;
    std::vector<int> codes;
    std::atomic<int> fired{0};
    std::atomic<bool> onOtherThread{false};
    // The default id means "don't check"; set it before StartTick so that the first firing is
    // compared too.
    std::thread::id owner;

    // The codes of the next firing alone.
    std::vector<int> Step()
    {
        codes.clear();
        OnTimer();
        return codes;
    }
    // Steps by hand until the counter reaches ms; returns the codes of that last step.
    std::vector<int> StepTo(std::uint64_t ms)
    {
        std::vector<int> last;
        // With the counter already at or past ms no step runs and the result is empty. From 0,
        // StepTo(2000) takes four steps and returns {200, 201}.
        while (GetTickMs() < ms)
            last = Step();
        return last;
    }

protected:
    void OnTick500(std::uint64_t nowMs) override
    {
        steps.push_back(nowMs);
        if (owner != std::thread::id() && std::this_thread::get_id() != owner)
            onOtherThread = true;
        // Counted last, so a poller that sees fired at 2 knows both entries are already in steps.
        ++fired;
    }
    void OnTickCode(int code) override { codes.push_back(code); }
};

using Codes = std::vector<int>;

} // namespace

TEST(ServerTick, CodesFollowThePeriodsInPhaseWithTheStart)
{
    struct Case {
        std::uint64_t ms;
        Codes codes;
    };
    // Must stay in ascending order, since one tick runs through all rows. A code appears where its
    // period divides the time: at 30000 code 203 (20 s) is absent and 204 (30 s) is present.
    const Case cases[] = {
        {500, {}},
        {1000, {200}},
        {2000, {200, 201}},
        {3000, {200}},
        {10000, {200, 201, 202}},
        {20000, {200, 201, 202, 203}},
        {30000, {200, 201, 202, 204}},
        {60000, {200, 201, 202, 203, 204, 205}},
        {120000, {200, 201, 202, 203, 204, 205}},
        {180000, {200, 201, 202, 203, 204, 205}},
        {240000, {200, 201, 202, 203, 204, 205, 206}},
        {480000, {200, 201, 202, 203, 204, 205, 206}},
    };
    RecordingTick tick;
    for (const Case& c : cases) {
        Codes got = tick.StepTo(c.ms);
        ASSERT_EQ(tick.GetTickMs(), c.ms);
        EXPECT_EQ(got, c.codes) << "at " << c.ms << " ms";
    }
}

TEST(ServerTick, EveryStepReportsTheNewCountBeforeItsCodes)
{
    RecordingTick tick;
    tick.StepTo(2000);
    EXPECT_EQ(tick.steps, (std::vector<std::uint64_t>{500, 1000, 1500, 2000}));
}

TEST(ServerTick, CodesAcrossFourMinutesAreCountedOncePerPeriod)
{
    RecordingTick tick;
    std::vector<int> all;
    // 480 steps of 500 ms, so each count below is 240000 divided by the period: 24 for 202 (10 s),
    // and 1 for 206, which comes on the last step.
    while (tick.GetTickMs() < 240000) {
        Codes c = tick.Step();
        all.insert(all.end(), c.begin(), c.end());
    }
    auto count = [&](int code) { return std::count(all.begin(), all.end(), code); };
    EXPECT_EQ(count(200), 240);
    EXPECT_EQ(count(201), 120);
    EXPECT_EQ(count(202), 24);
    EXPECT_EQ(count(203), 12);
    EXPECT_EQ(count(204), 8);
    EXPECT_EQ(count(205), 4);
    EXPECT_EQ(count(206), 1);
}

// The timer runs on a framework thread; start, restart and stepping all
// happen inside jobs of that thread so no firing interleaves with them.
TEST(ServerTick, RestartPutsTheCodesBackInPhaseWithTheNewStart)
{
    quor_test::TestThread thread;
    RecordingTick tick;
    ASSERT_TRUE(thread.StartThreadEx("tick-test", 0, false));
    bool started = false;
    thread.onCall = [&](int id, void*, std::intptr_t) {
        if (id == 1) {
            started = tick.StartTick();
            // Stops partway through a 10 s period: a restart that kept the old phase would bring
            // 202 after 3 s instead of 10 s.
            tick.StepTo(7000);
            tick.StopTick();
            started = started && tick.StartTick();
        } else if (id == 2) {
            tick.StopTick();
        }
    };
    ASSERT_TRUE(thread.PostCall(1, nullptr, 0, true, false));
    ASSERT_TRUE(started);
    // Before this job runs the timer may already have fired once or twice.
    std::vector<int> seen202;
    thread.onCall = [&](int id, void*, std::intptr_t) {
        if (id != 3)
            return;
        // Stopped first, so only the hand steps below add codes. Any earlier firings merely move
        // the starting point, say to 500 or 1000, well before the first 202.
        tick.StopTick();
        tick.codes.clear();
        while (tick.GetTickMs() < 20000) {
            tick.OnTimer();
            for (int c : tick.codes)
                if (c == 202)
                    seen202.push_back(static_cast<int>(tick.GetTickMs()));
            tick.codes.clear();
        }
    };
    ASSERT_TRUE(thread.PostCall(3, nullptr, 0, true, false));
    EXPECT_EQ(seen202, (std::vector<int>{10000, 20000}));
    thread.StopThread();
}

TEST(ServerTick, StartAlwaysResetsTheCounter)
{
    quor_test::TestThread thread;
    RecordingTick tick;
    ASSERT_TRUE(thread.StartThreadEx("tick-reset", 0, false));
    // Starts at a nonzero value so the check can't pass unless the job has stored the counter.
    std::uint64_t afterRestart = 1;
    thread.onCall = [&](int, void*, std::intptr_t) {
        tick.StartTick();
        tick.StepTo(9500);
        tick.StartTick();                        // a start over a running tick
        afterRestart = tick.GetTickMs();
        tick.StopTick();
    };
    ASSERT_TRUE(thread.PostCall(1, nullptr, 0, true, false));
    EXPECT_EQ(afterRestart, 0u);
}

TEST(ServerTick, TheTimerFiresOnTheStartingThread)
{
    quor_test::TestThread thread;
    RecordingTick tick;
    bool started = false;
    thread.onStart = [&] {
        tick.owner = std::this_thread::get_id();
        started = tick.StartTick();
    };
    thread.onEnd = [&] { tick.StopTick(); };
    ASSERT_TRUE(thread.StartThreadEx("tick-real", 0, false));
    ASSERT_TRUE(started);
    EXPECT_TRUE(quor_test::WaitUntil([&] { return tick.fired.load() >= 2; }));
    // The thread has to end before steps, a plain vector, is read here.
    thread.StopThread();
    EXPECT_FALSE(tick.onOtherThread.load());
    ASSERT_GE(tick.steps.size(), 2u);
    EXPECT_EQ(tick.steps[0], 500u);
    EXPECT_EQ(tick.steps[1], 1000u);
}

TEST(ServerTick, StartFailsOffAFrameworkThread)
{
    RecordingTick tick;
    EXPECT_FALSE(tick.StartTick());
}

namespace {

class AppTimers : public CQuorTeleTickWnd {
public:
    std::atomic<int> hits5{0};
    std::atomic<int> hits9{0};
    std::atomic<int> other{0};

protected:
    void OnTimerTick(unsigned int id) override
    {
        if (id == 5)
            ++hits5;
        else if (id == 9)
            ++hits9;
        else
            ++other;
    }
};

} // namespace

TEST(ServerTick, ApplicationTimersReachOnTimerWithTheirIds)
{
    quor_test::TestThread thread;
    AppTimers timers;
    ASSERT_TRUE(thread.StartThreadEx("app-timers", 0, false));
    bool ok = false;
    thread.onCall = [&](int id, void*, std::intptr_t) {
        // The second timer is started only if the first one was, so ok means both run.
        if (id == 1)
            ok = timers.StartTimer(5, 10) && timers.StartTimer(9, 10);
        else if (id == 2)
            timers.KillTimer(5);
        else if (id == 3)
            timers.StopTimers();
    };
    ASSERT_TRUE(thread.PostCall(1, nullptr, 0, true, false));
    ASSERT_TRUE(ok);
    EXPECT_TRUE(quor_test::WaitUntil([&] { return timers.hits5 >= 2 && timers.hits9 >= 2; }));
    ASSERT_TRUE(thread.PostCall(2, nullptr, 0, true, false));
    // Read after the kill job, so this count should be final. Two more expiries of timer 9, which
    // has the same interval, then give timer 5 time to show itself if it were still running.
    const int fives = timers.hits5;
    const int nines = timers.hits9;
    EXPECT_TRUE(quor_test::WaitUntil([&] { return timers.hits9 >= nines + 2; }));
    EXPECT_EQ(timers.hits5.load(), fives);       // killed: no further expiry
    ASSERT_TRUE(thread.PostCall(3, nullptr, 0, true, false));
    thread.StopThread();
    EXPECT_EQ(timers.other.load(), 0);
}
