/*
 * Drives the message windows of a thread end to end: windows are created, messages and timers are
 * set on them, and the thread's queue is pumped while the handlers record what arrives. LogProc
 * writes into the Log handed over as the window's user pointer and then runs an optional hook,
 * through which a test acts from inside a dispatch. Messages that are given back undispatched go
 * to CountDiscard, which counts them in g_discarded. Tests on the gtest thread use that thread's
 * queue in turn, so the fixture destroys its windows and restores the quota; the others start
 * threads of their own.
 */
#include "platform/MessageWindow.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace quor::platform;
using namespace std::chrono_literals;

namespace {

// What one window saw, in dispatch order: message numbers, ticks as
// kWindowTimerMessage * 1000 + id.
struct Log {
    std::vector<std::uint64_t> seen;
    std::function<void(const WindowMessage&)> hook;
};

// The message is recorded before the hook runs, so a hook that destroys the window or dispatches
// again finds its own message already in seen. A tick of timer 4 is stored as kWindowTimerMessage
// * 1000 + 4, which keeps ids below 1000 apart.
std::intptr_t LogProc(void* user, const WindowMessage& m)
{
    auto* log = static_cast<Log*>(user);
    if (m.message == kWindowTimerMessage)
        log->seen.push_back(std::uint64_t{kWindowTimerMessage} * 1000 + m.wParam);
    else
        log->seen.push_back(m.message);
    if (log->hook)
        log->hook(m);
    return 0;
}

// Atomic because windows are also made and ended on other threads than the one that reads the
// count.
std::atomic<int> g_discarded{0};
void CountDiscard(const WindowMessage&) { ++g_discarded; }

// A timeout of 0 asks without waiting. A poll that fails returns -1 and so reads as "not
// readable", like a timeout.
bool FdReadable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) == 1;
}

// Spins without sleeping until at least d has passed, so that timers are
// certainly due; nothing is synchronised through it.
void LetTimePass(std::chrono::milliseconds d)
{
    auto end = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
}

// Due ticks are dispatched here as well as posts. A handler that posts a new message on each call
// would keep this loop from ending.
void DrainAll()
{
    while (WindowQueueDispatchOne(CurrentWindowQueue())) {
    }
}

class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override { g_discarded = 0; }
    // Runs after the test body's Log objects are gone, so the discard callback must not reach for
    // the user pointer; CountDiscard ignores its argument. A window the test destroyed itself is
    // simply destroyed a second time, which returns false.
    void TearDown() override
    {
        for (auto w : m_windows)
            DestroyMessageWindow(w);
        SetWindowMessageQuota(kDefaultWindowMessageQuota);
    }
    // The window keeps only the address of log, so log has to live for as long as the test
    // dispatches messages.
    WindowHandle Make(Log& log, WindowDiscardProc discard = CountDiscard)
    {
        auto w = CreateMessageWindow("TestWnd", LogProc, &log, discard);
        m_windows.push_back(w);
        return w;
    }
    std::vector<WindowHandle> m_windows;
};

} // namespace

TEST_F(WindowFixture, QueueExistsOnlyAfterFirstWindowOnThread)
{
    // A fresh thread is needed, since an earlier test may already have given the gtest thread its
    // queue.
    std::thread t([] {
        EXPECT_EQ(CurrentWindowQueue(), nullptr);
        Log log;
        auto w = CreateMessageWindow("TestWnd", LogProc, &log);
        ASSERT_NE(w, kNoWindow);
        EXPECT_NE(CurrentWindowQueue(), nullptr);
        EXPECT_GE(WindowQueueFd(CurrentWindowQueue()), 0);
        DestroyMessageWindow(w);
    });
    t.join();
}

TEST_F(WindowFixture, FdFollowsPostedMessages)
{
    Log log;
    auto w = Make(log);
    int fd = WindowQueueFd(CurrentWindowQueue());
    // Empties the queue first, so that the readiness checked below can come only from the two
    // posts.
    DrainAll();
    EXPECT_FALSE(FdReadable(fd, 0));
    ASSERT_EQ(PostWindowMessage(w, 5, 0, 0), WindowPostResult::Posted);
    ASSERT_EQ(PostWindowMessage(w, 6, 0, 0), WindowPostResult::Posted);
    EXPECT_TRUE(FdReadable(fd, 0));
    EXPECT_TRUE(WindowQueueDispatchOne(CurrentWindowQueue()));
    // One of two messages is gone, and the fd must stay readable for the other; a pump that sleeps
    // on it after a single dispatch would otherwise miss message 6.
    EXPECT_TRUE(FdReadable(fd, 0));
    EXPECT_TRUE(WindowQueueDispatchOne(CurrentWindowQueue()));
    EXPECT_FALSE(FdReadable(fd, 0));
    EXPECT_FALSE(WindowQueueDispatchOne(CurrentWindowQueue()));
    EXPECT_EQ(log.seen, (std::vector<std::uint64_t>{5, 6}));
}

TEST_F(WindowFixture, PostsOfSeveralWindowsKeepOneOrder)
{
    Log a, b;
    std::vector<int> order;
    a.hook = [&](const WindowMessage& m) { order.push_back(int(m.message)); };
    b.hook = a.hook;
    auto wa = Make(a), wb = Make(b);
    // Odd numbers go to wa and even ones to wb. Draining window by window would give 1, 3, 5, 2,
    // 4, 6 instead of the posting order.
    for (std::uint32_t i = 1; i <= 6; ++i)
        PostWindowMessage(i % 2 ? wa : wb, i, 0, 0);
    EXPECT_EQ(DispatchPending(), 6u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

struct DeadCase {
    const char* name;
    enum { NeverMade, Destroyed, ThreadEnded } how;
};
class PostToDeadWindow : public WindowFixture, public ::testing::WithParamInterface<DeadCase> {};

TEST_P(PostToDeadWindow, FailsSafely)
{
    WindowHandle w = kNoWindow;
    Log log;
    switch (GetParam().how) {
    case DeadCase::NeverMade:
        // All bits set stands for a handle that creation did not return; it also differs from the
        // initial value of w.
        w = WindowHandle{~std::uint64_t{0}};
        break;
    case DeadCase::Destroyed:
        w = CreateMessageWindow("TestWnd", LogProc, &log, CountDiscard);
        // Left undispatched on purpose: the destroy must pass it to CountDiscard, taking the count
        // from 0 to 1.
        PostWindowMessage(w, 1, 0, 0);
        EXPECT_TRUE(DestroyMessageWindow(w));
        EXPECT_EQ(g_discarded, 1);
        EXPECT_FALSE(DestroyMessageWindow(w));
        break;
    case DeadCase::ThreadEnded:
        // The thread ends with its window alive and one message waiting. The join makes both w and
        // the discard count settled before they are read.
        std::thread([&] {
            w = CreateMessageWindow("TestWnd", LogProc, &log, CountDiscard);
            PostWindowMessage(w, 1, 0, 0);
        }).join();
        EXPECT_EQ(g_discarded, 1);   // the undispatched message was handed back
        break;
    }
    // Whichever way the window died, the handle is refused by post and timer alike, and the
    // handler never ran.
    EXPECT_FALSE(IsMessageWindow(w));
    EXPECT_EQ(PostWindowMessage(w, 2, 0, 0), WindowPostResult::NoWindow);
    EXPECT_FALSE(SetWindowTimer(w, 1, 10));
    EXPECT_TRUE(log.seen.empty());
}

constexpr DeadCase kDeadCases[] = {
    {"never_made", DeadCase::NeverMade},
    {"destroyed", DeadCase::Destroyed},
    {"thread_ended", DeadCase::ThreadEnded},
};
// The generator puts the row's name into the test name, where gtest accepts only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, PostToDeadWindow, ::testing::ValuesIn(kDeadCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(WindowFixture, HandlesAreNeverReused)
{
    Log log;
    auto first = CreateMessageWindow("TestWnd", LogProc, &log);
    DestroyMessageWindow(first);
    auto second = Make(log);
    // With a reused handle, a late post meant for the first window would reach the second.
    EXPECT_NE(first, second);
    EXPECT_EQ(PostWindowMessage(first, 1, 0, 0), WindowPostResult::NoWindow);
}

TEST_F(WindowFixture, QuotaCountsEveryWindowOfTheThread)
{
    SetWindowMessageQuota(3);
    Log a, b;
    auto wa = Make(a), wb = Make(b);
    EXPECT_EQ(PostWindowMessage(wa, 1, 0, 0), WindowPostResult::Posted);
    EXPECT_EQ(PostWindowMessage(wb, 2, 0, 0), WindowPostResult::Posted);
    EXPECT_EQ(PostWindowMessage(wa, 3, 0, 0), WindowPostResult::Posted);
    // Two messages for wa and one for wb fill the quota of 3, so wb is refused although only one
    // of its own waits. The dispatch that follows frees one place.
    EXPECT_EQ(PostWindowMessage(wb, 4, 0, 0), WindowPostResult::QuotaFull);
    EXPECT_TRUE(WindowQueueDispatchOne(CurrentWindowQueue()));
    EXPECT_EQ(PostWindowMessage(wb, 4, 0, 0), WindowPostResult::Posted);
    DrainAll();
    EXPECT_EQ(b.seen, (std::vector<std::uint64_t>{2, 4}));
}

TEST_F(WindowFixture, DestroyInsideOwnHandlerDropsTheRest)
{
    Log a, b;
    WindowHandle wa = Make(a);
    auto wb = Make(b);
    // wa's handler destroys wa while message 3 and a due tick still wait. Message 1 was dispatched
    // and does not count as discarded, so the count ends at 1, for message 3 alone.
    a.hook = [&](const WindowMessage& m) {
        if (m.message == 1) {
            EXPECT_TRUE(DestroyMessageWindow(wa));
        }
    };
    SetWindowTimer(wa, 9, 10);
    PostWindowMessage(wa, 1, 0, 0);
    PostWindowMessage(wb, 2, 0, 0);
    PostWindowMessage(wa, 3, 0, 0);
    LetTimePass(30ms);
    DrainAll();
    EXPECT_EQ(a.seen, (std::vector<std::uint64_t>{1}));   // no 3, no tick
    EXPECT_EQ(b.seen, (std::vector<std::uint64_t>{2}));
    EXPECT_EQ(g_discarded, 1);
}

TEST_F(WindowFixture, NestedDispatchRunsLaterMessagesInsideTheHandler)
{
    Log log;
    std::vector<std::string> trace;
    log.hook = [&](const WindowMessage& m) {
        trace.push_back("enter " + std::to_string(m.message));
        // Message 1 must have left the queue before its handler runs, or this inner pump would
        // dispatch it again without end. Messages 2 and 3 both finish before "leave 1".
        if (m.message == 1)
            DispatchPending();
        trace.push_back("leave " + std::to_string(m.message));
    };
    auto w = Make(log);
    PostWindowMessage(w, 1, 0, 0);
    PostWindowMessage(w, 2, 0, 0);
    PostWindowMessage(w, 3, 0, 0);
    DrainAll();
    EXPECT_EQ(trace, (std::vector<std::string>{"enter 1", "enter 2", "leave 2", "enter 3", "leave 3", "leave 1"}));
}

TEST_F(WindowFixture, DispatchOfOneWindowLeavesTheOthersQueued)
{
    Log a, b;
    auto wa = Make(a), wb = Make(b);
    PostWindowMessage(wa, 1, 0, 0);
    PostWindowMessage(wb, 2, 0, 0);
    PostWindowMessage(wb, 3, 0, 0);
    // Passes over message 1 for wa, which is older, and takes only the first of wb's two; 3
    // pending become 2.
    EXPECT_TRUE(DispatchWindowMessageOf(wb));
    EXPECT_EQ(b.seen, (std::vector<std::uint64_t>{2}));
    EXPECT_TRUE(a.seen.empty());
    EXPECT_EQ(PendingWindowMessageCount(), 2u);
    std::thread([&] { EXPECT_FALSE(DispatchWindowMessageOf(wb)); }).join();   // not its thread
    DrainAll();
    EXPECT_EQ(a.seen, (std::vector<std::uint64_t>{1}));
    EXPECT_EQ(b.seen, (std::vector<std::uint64_t>{2, 3}));
}

TEST_F(WindowFixture, TimerTicksOnlyWhenNoPostedMessageWaits)
{
    Log log;
    auto w = Make(log);
    constexpr int kPosts = 20;
    log.hook = [&](const WindowMessage& m) {
        if (m.message == 1)
            LetTimePass(200ms);   // ten periods elapse while posts still wait
    };
    ASSERT_TRUE(SetWindowTimer(w, 4, 20));
    for (int i = 1; i <= kPosts; ++i)
        PostWindowMessage(w, std::uint32_t(i), 0, 0);
    DrainAll();
    // Twenty posts and at least one tick: the tick that fell due during the first handler must
    // come out once the posts are gone.
    ASSERT_GE(log.seen.size(), std::size_t(kPosts + 1));
    for (int i = 0; i < kPosts; ++i)
        EXPECT_EQ(log.seen[i], std::uint64_t(i + 1));
    auto ticks = std::count(log.seen.begin(), log.seen.end(), std::uint64_t{kWindowTimerMessage} * 1000 + 4);
    EXPECT_GE(ticks, 1);
    // Replaying the 200 ms at a 20 ms period would give ten ticks; the margin up to 4 allows for
    // periods that pass during the drain itself.
    EXPECT_LT(ticks, 5);   // the elapsed periods were folded together
}

TEST_F(WindowFixture, DueTickIsDroppedByKillRestartAndDestroy)
{
    enum How { Kill, Restart, Destroy };
    for (How how : {Kill, Restart, Destroy}) {
        SCOPED_TRACE(how);
        Log log;
        auto w = CreateMessageWindow("TestWnd", LogProc, &log);
        int fd = WindowQueueFd(CurrentWindowQueue());
        ASSERT_TRUE(SetWindowTimer(w, 7, 10));
        // Waits on the fd instead of sleeping, so the tick is known to be due. The step below must
        // then withdraw that readiness, not just stop later ticks.
        ASSERT_TRUE(FdReadable(fd, 10000));   // the tick is due now
        if (how == Kill)
            EXPECT_TRUE(KillWindowTimer(w, 7));
        else if (how == Restart)
            EXPECT_TRUE(SetWindowTimer(w, 7, 600000));
        else
            EXPECT_TRUE(DestroyMessageWindow(w));
        EXPECT_FALSE(WindowQueueDispatchOne(CurrentWindowQueue()));
        EXPECT_FALSE(FdReadable(fd, 0));
        EXPECT_TRUE(log.seen.empty());
        EXPECT_FALSE(KillWindowTimer(w, 8));
        // Ends the window in the Kill and Restart rounds; in the Destroy round it is a second call
        // whose false result is ignored.
        DestroyMessageWindow(w);
    }
}

TEST_F(WindowFixture, TimerKeepsTickingUntilKilled)
{
    Log log;
    auto w = Make(log);
    ASSERT_TRUE(SetWindowTimer(w, 3, 0));   // raised to the minimum period
    ASSERT_TRUE(RunWindowQueueUntil([&] { return log.seen.size() >= 3; }, 10s));
    KillWindowTimer(w, 3);
    // Counted after the kill, so a single further tick within the 50 ms would make the predicate
    // true.
    auto n = log.seen.size();
    EXPECT_FALSE(RunWindowQueueUntil([&] { return log.seen.size() > n; }, 50ms));
}

TEST_F(WindowFixture, ForeignThreadPumpsRecordsFromManyPosters)
{
    constexpr int kPosters = 8, kEach = 500;
    // The pump stores the handle before it raises posting, so a poster that starts after the flag
    // sees a real window.
    std::atomic<WindowHandle> window{kNoWindow};
    std::atomic<bool> posting{false};
    std::vector<std::vector<std::uint32_t>> got(kPosters);
    std::thread pump([&] {
        Log log;
        int total = 0;
        log.hook = [&](const WindowMessage& m) {
            // wParam carries the poster's index. Only the pump thread writes got, and the test
            // reads it after the join, so it needs no lock.
            got[m.wParam].push_back(m.message);
            ++total;
        };
        window = CreateMessageWindow("TestWnd", LogProc, &log);
        posting = true;
        int fd = WindowQueueFd(CurrentWindowQueue());
        while (total < kPosters * kEach) {
            // Ten silent seconds end the pump, so lost messages show up as a wrong size below and
            // not as a hang.
            if (!FdReadable(fd, 10000))
                break;
            while (WindowQueueDispatchOne(CurrentWindowQueue())) {
            }
        }
        DestroyMessageWindow(window);
    });
    while (!posting)
        std::this_thread::yield();
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p)
        posters.emplace_back([&, p] {
            // Only QuotaFull is retried. If the pump gave up and destroyed the window, the other
            // results let the posters run out.
            for (int i = 0; i < kEach; ++i)
                while (PostWindowMessage(window, std::uint32_t(i), std::uintptr_t(p), 0) == WindowPostResult::QuotaFull)
                    std::this_thread::yield();
        });
    for (auto& t : posters)
        t.join();
    pump.join();
    for (int p = 0; p < kPosters; ++p) {
        ASSERT_EQ(got[p].size(), std::size_t(kEach));
        // Order is checked per poster only; how the eight streams interleave is left open.
        for (int i = 0; i < kEach; ++i)
            EXPECT_EQ(got[p][i], std::uint32_t(i));
    }
}
