/*
 * Checks the job loop of a framework thread: starting, stopping, posting by the direct or the
 * queued route, and the reports it makes. A job's id and arguments go through PostCall to the
 * onCall hook, where the tests record them. Gates hold the worker inside a job when a test needs a
 * known backlog. An accepted job is expected to run exactly once and a refused one not at all,
 * while a waiting post also returns false when its job throws. Plain data written by the worker is
 * read after StopThread or after a waiting post, which order the two threads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/StackBounds.h"
#include "platform/ThreadQueue.h"
#include "runtime/CQuorRunnableUILib.h"
#include "runtime/CQuorSystemErrorHandler.h"
#include "runtime/CQuorThreadArena.h"
#include "tests/runtime/ThreadTestSupport.h"

using namespace quor_test;

namespace {

// Records the order of hook and job calls, from any thread.
class Journal {
public:
    void Add(std::string s)
    {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(std::move(s));
    }
    std::vector<std::string> Lines()
    {
        // Returns a copy made under the lock, so the caller can compare it while other threads
        // still add lines.
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// Keeps the thread inside one job until the test lets it go.
struct Blocker {
    Gate entered;
    Gate release;
    static void Run(void* p)
    {
        auto* b = static_cast<Blocker*>(p);
        // Once entered is open, whatever is posted next queues up behind this job. The test has to
        // open release afterwards, or the thread would neither take another job nor end.
        b->entered.Open();
        b->release.Wait();
    }
};

constexpr int kBlock = 1;
constexpr int kRecord = 2;

class LoopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Ids other than these two do nothing, so a waiting post with id 0 can serve as a mere
        // marker for the end of a backlog.
        t.onCall = [this](int id, void* p1, std::intptr_t p2) {
            if (id == kBlock)
                Blocker::Run(p1);
            else if (id == kRecord)
                ran.push_back(static_cast<int>(p2));   // this thread only
        };
    }
    // The quota is a static setting that would carry over to later tests, so it goes back to 0
    // here, even after a test that failed halfway.
    void TearDown() override { quor::platform::CThreadQueue::SetDefaultQuota(0); }

    TestThread t;
    std::vector<int> ran;
};

}  // namespace

TEST_F(LoopTest, StartReturnsOnlyAfterOnThreadStart)
{
    std::atomic<bool> started{false};
    t.onStart = [&] {
        // If StartThread returned as soon as the thread existed, started would still be false
        // during this delay.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));   // widens the window only
        started = true;
    };
    ASSERT_TRUE(t.StartThread("xStartLatch"));
    EXPECT_TRUE(started.load());
}

TEST_F(LoopTest, RestartEndsTheOldThreadFirst)
{
    Journal j;
    // A plain int is enough although two threads change it in turn, because the first has ended
    // before the second starts.
    int run = 0;
    t.onStart = [&] { j.Add("start " + std::to_string(++run)); };
    t.onEnd = [&] { j.Add("end " + std::to_string(run)); };
    ASSERT_TRUE(t.StartThread("xFirst"));
    // Starting a running object first ends the old thread, its OnThreadEnd included. The third
    // argument of StartThreadEx provides the queue that queued posts need.
    ASSERT_TRUE(t.StartThreadEx("xSecond", 0, true));
    t.StopThread();
    EXPECT_EQ(j.Lines(), (std::vector<std::string>{"start 1", "end 1", "start 2", "end 2"}));
}

TEST_F(LoopTest, JobsPostedBeforeStopRunBeforeOnThreadEnd)
{
    Journal j;
    Blocker b;
    t.onCall = [&](int id, void* p1, std::intptr_t p2) {
        if (id == kBlock)
            Blocker::Run(p1);
        else
            j.Add("job " + std::to_string(p2));
    };
    t.onEnd = [&] { j.Add("end"); };
    ASSERT_TRUE(t.StartThreadEx("xDrain", 0, true));
    ASSERT_TRUE(t.PostCall(kBlock, &b, 0, false, false));
    b.entered.Wait();
    ASSERT_TRUE(t.PostCall(kRecord, nullptr, 1, false, false));
    // One job goes by each route. No order is promised between the routes, so the checks below
    // search for the two jobs instead of comparing positions.
    ASSERT_TRUE(t.PostCall(kRecord, nullptr, 2, false, true));
    std::thread stopper([&] { t.StopThread(); });
    // The stopper has raised the stopping flag once a post is refused; the
    // probes accepted before that run as well.
    int probes = 0;
    ASSERT_TRUE(WaitUntil([&] {
        if (!t.PostCall(kRecord, nullptr, 99, false, false))
            return true;
        ++probes;
        return false;
    }));
    // Released after the stop was seen to begin, so jobs 1 and 2 were certainly still pending at
    // that moment.
    b.release.Open();
    stopper.join();
    auto lines = j.Lines();
    // Equal counts mean that the accepted probes ran and the refused one did not. With the probes
    // erased, the two jobs and the end line remain.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "job 99"), probes);
    std::erase(lines, "job 99");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines.back(), "end");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "job 1"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "job 2"), lines.end());
}

TEST_F(LoopTest, ThreadNameLivesWithTheContext)
{
    // inEnd starts as "unset" so that a hook that did not run could not be mistaken for an empty
    // name.
    std::string inJob, inEnd = "unset";
    t.onCall = [&](int, void*, std::intptr_t) { inJob = CQuorThreadUILib::GetCurrentThreadName().GetBuffer(); };
    t.onEnd = [&] { inEnd = CQuorThreadUILib::GetCurrentThreadName().GetBuffer(); };
    ASSERT_TRUE(t.StartThread("xQuorServerThreadSIP"));
    ASSERT_TRUE(t.PostCall(0, nullptr, 0, true, false));
    t.StopThread();
    EXPECT_EQ(inJob, "xQuorServerThreadSIP");
    // The name is already gone when OnThreadEnd runs, so code in that hook cannot rely on it.
    EXPECT_EQ(inEnd, "");
    EXPECT_STREQ(CQuorThreadUILib::GetCurrentThreadName().GetBuffer(), "");
    EXPECT_EQ(CQuorThreadUILib::GetWaitHandleCount(), 0);
}

TEST_F(LoopTest, StackSizeIsTheOneAskedFor)
{
    // Stays 0 when the bounds cannot be read, which fails the comparison at the end.
    std::uintptr_t size = 0;
    t.onCall = [&](int, void*, std::intptr_t) {
        QuorStackBounds b;
        if (QuorGetCurrentStackBounds(b))
            size = b.high - b.low;
    };
    // The C library may hand out a larger cached stack, never a smaller one.
    ASSERT_TRUE(t.StartThreadEx("xQuorServerThreadSIP", 4000000, false));
    ASSERT_TRUE(t.PostCall(0, nullptr, 0, true, false));
    EXPECT_GE(size, 4000000u);
}

TEST_F(LoopTest, ArenaIsResetBeforeEveryJob)
{
    std::vector<std::uint64_t> usedAtEntry;
    t.onCall = [&](int, void*, std::intptr_t) {
        CQuorThreadArena* a = CQuorThreadArena::Current();
        // 12345 stands for a job without an arena, so a missing binding fails the test instead of
        // looking like an unused arena. The 100 bytes taken afterwards are what the next job would
        // see if the reset were left out.
        usedAtEntry.push_back(a ? a->GetUsed() : 12345);
        CQuorThreadArena::AllocCurrent(100);
    };
    ASSERT_TRUE(t.StartThreadEx("xArena", 0, true));
    // Even values of i take the queued route and odd ones the direct route, so the reset is
    // checked on both.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(t.PostCall(0, nullptr, 0, true, i % 2 == 0));
    EXPECT_EQ(usedAtEntry, (std::vector<std::uint64_t>(4, 0)));
}

TEST_F(LoopTest, SynchronousPostMayUseThePostersStack)
{
    // The job writes through a pointer to a local of the poster. That works because the post
    // waits: result stays alive until 6 * 7 = 42 has been stored.
    t.onCall = [](int id, void* p1, std::intptr_t p2) { *static_cast<int*>(p1) = id * static_cast<int>(p2); };
    ASSERT_TRUE(t.StartThreadEx("xSync", 0, true));
    for (bool queued : {false, true}) {
        int result = 0;
        ASSERT_TRUE(t.PostCall(6, &result, 7, true, queued));
        EXPECT_EQ(result, 42);
    }
}

// --- the outcome of a post for each state of the target

namespace {

// Self means that the post comes from inside a job of the target thread; the other states are
// tried from the test's thread.
enum class Target { Running, RunningNoQueue, Stopped, NeverStarted, Self };
// wait and queued go to PostCall unchanged. accepted is the expected return value and also decides
// whether the job must have run.
struct PostCase {
    const char* name;
    Target target;
    bool wait;
    bool queued;
    bool accepted;
};
// A queued post needs a thread started with a queue. A waiting post to the thread itself is
// refused by either route, because the thread would wait for a job that it alone can run; without
// the wait the same post is accepted.
constexpr PostCase kPostCases[] = {
    {"async_to_running", Target::Running, false, false, true},
    {"sync_to_running", Target::Running, true, false, true},
    {"queued_to_running", Target::Running, false, true, true},
    {"sync_queued_to_running", Target::Running, true, true, true},
    {"queued_without_queue", Target::RunningNoQueue, false, true, false},
    {"async_to_stopped", Target::Stopped, false, false, false},
    {"queued_to_stopped", Target::Stopped, false, true, false},
    {"sync_queued_to_stopped", Target::Stopped, true, true, false},
    {"async_never_started", Target::NeverStarted, false, false, false},
    {"queued_never_started", Target::NeverStarted, false, true, false},
    {"sync_never_started", Target::NeverStarted, true, false, false},
    {"sync_to_self", Target::Self, true, false, false},
    {"sync_queued_to_self", Target::Self, true, true, false},
    {"async_to_self", Target::Self, false, false, true},
};

class PostOutcome : public ::testing::TestWithParam<PostCase> {};

}  // namespace

TEST_P(PostOutcome, MatchesTable)
{
    const PostCase& c = GetParam();
    TestThread t;
    std::atomic<int> runs{0};
    std::promise<bool> fromSelf;
    t.onCall = [&](int id, void*, std::intptr_t) {
        // Job 1 makes the post under test from inside the thread and passes its result out through
        // the promise. Job 2 is the job being posted.
        if (id == 1)
            fromSelf.set_value(t.PostCall(2, nullptr, 0, c.wait, c.queued));
        else
            ++runs;
    };
    bool accepted = false;
    switch (c.target) {
    case Target::Running:
    case Target::RunningNoQueue:
        // Both states share this path and differ in the third argument, which is false for the
        // thread without a queue.
        ASSERT_TRUE(t.StartThreadEx("xTarget", 0, c.target == Target::Running));
        accepted = t.PostCall(2, nullptr, 0, c.wait, c.queued);
        break;
    case Target::Stopped:
        ASSERT_TRUE(t.StartThreadEx("xTarget", 0, true));
        t.StopThread();
        accepted = t.PostCall(2, nullptr, 0, c.wait, c.queued);
        break;
    case Target::NeverStarted:
        accepted = t.PostCall(2, nullptr, 0, c.wait, c.queued);
        break;
    case Target::Self:
        ASSERT_TRUE(t.StartThreadEx("xTarget", 0, true));
        ASSERT_TRUE(t.PostCall(1, nullptr, 0, false, false));
        accepted = fromSelf.get_future().get();
        break;
    }
    EXPECT_EQ(accepted, c.accepted);
    // Stopping lets accepted jobs finish, so runs has its final value afterwards, for the posts
    // that did not wait as well.
    t.StopThread();
    EXPECT_EQ(runs.load(), c.accepted ? 1 : 0);
}

// The names become part of the test names, where GoogleTest accepts letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, PostOutcome, ::testing::ValuesIn(kPostCases),
                         [](const auto& i) { return std::string(i.param.name); });

// --- order, overflow and the queued batch

TEST_F(LoopTest, EachQueueKeepsPostingOrder)
{
    std::vector<int> expectDirect, expectQueued;
    std::vector<int> ranQueued;
    // Order is promised within a route and not between the two, so each route gets a list of its
    // own.
    t.onCall = [&](int id, void*, std::intptr_t p2) { (id == 0 ? ran : ranQueued).push_back(static_cast<int>(p2)); };
    ASSERT_TRUE(t.StartThreadEx("xOrder", 0, true));
    for (int i = 0; i < 3000; ++i) {
        ASSERT_TRUE(t.PostCall(0, nullptr, i, false, false));
        ASSERT_TRUE(t.PostCall(1, nullptr, i, false, true));
        expectDirect.push_back(i);
        expectQueued.push_back(i);
    }
    // The stop drains both routes, so the lists are complete and can be read without a lock.
    t.StopThread();
    EXPECT_EQ(ran, expectDirect);
    EXPECT_EQ(ranQueued, expectQueued);
}

TEST_F(LoopTest, FullMessageQueueOverflowsInOrder)
{
    // Set before StartThread, so the new thread's queue takes at most four messages.
    quor::platform::CThreadQueue::SetDefaultQuota(4);
    ASSERT_TRUE(t.StartThread("xOverflow"));
    Blocker b;
    ASSERT_TRUE(t.PostCall(kBlock, &b, 0, false, false));
    // The exact count below depends on this wait. The blocking job has then left the queue and all
    // four places are free; otherwise it could still occupy one.
    b.entered.Wait();
    std::vector<int> expect;
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(t.PostCall(kRecord, nullptr, i, false, false)) << i;
        expect.push_back(i);
    }
    // The limit is in force: four posts fill the queue of the blocked
    // thread, the other 196 wait in the overflow queue.
    EXPECT_EQ(t.GetLoopCounters().overflowPosts, 196u);
    b.release.Open();
    // A synchronous post behind them returns once everything before it ran.
    ASSERT_TRUE(t.PostCall(kRecord, nullptr, 200, true, false));
    expect.push_back(200);
    // The 200 jobs went partly through the queue and partly through the overflow, and still ran in
    // the order of posting.
    EXPECT_EQ(ran, expect);
}

TEST_F(LoopTest, TwentyThousandQueuedJobsTakeTwoWakes)
{
    ASSERT_TRUE(t.StartThreadEx("xQueuedBatch", 0, true));
    Blocker b;
    ASSERT_TRUE(t.PostCall(kBlock, &b, 0, false, false));
    b.entered.Wait();
    // All of these pile up while the thread is blocked, so the number of batches shows how many
    // jobs one wake takes.
    for (int i = 0; i < 20000; ++i)
        ASSERT_TRUE(t.PostCall(kRecord, nullptr, i, false, true));
    b.release.Open();
    int done = 0;
    // Id 0 does nothing in onCall, so ran stays at 20000. As a waiting post it returns after the
    // jobs in front of it have run.
    ASSERT_TRUE(t.PostCall(0, &done, 0, true, true));   // the 20,001st
    EXPECT_EQ(ran.size(), 20000u);
    // Jobs of the second wake may still be counted in a third one that ran
    // the last job only, never in just one.
    const auto c = t.GetLoopCounters();
    // The upper bound rules out one wake per job, which would give about 20000 batches.
    EXPECT_GE(c.queuedBatches, 2u);
    EXPECT_LE(c.queuedBatches, 4u);
}

TEST_F(LoopTest, IdleThreadTicks)
{
    ASSERT_TRUE(t.StartThread("xIdle"));
    // Nothing is posted, so the tick has to come from the loop's own idle wait.
    EXPECT_TRUE(WaitUntil([&] { return t.GetLoopCounters().idleTicks >= 1; }));
}

// --- stopping under traffic

TEST(LoopStop, StopUnderTrafficLosesNothingAndRunsNothingTwice)
{
    constexpr int kPosters = 6;
    constexpr int kPerPoster = 4000;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        TestThread t;
        // One counter per job, at p * kPerPoster + i: job 5 of poster 2 uses index 8005. The
        // vector is built at its final size because atomics cannot be moved.
        std::vector<std::atomic<int>> runs(kPosters * kPerPoster);
        t.onCall = [&](int, void*, std::intptr_t p2) { runs[static_cast<std::size_t>(p2)].fetch_add(1); };
        ASSERT_TRUE(t.StartThreadEx("xTraffic", 0, true));
        // Each poster writes its own row, so no lock is needed. The rows are read after the
        // posters' futures are ready.
        std::vector<std::vector<char>> accepted(kPosters, std::vector<char>(kPerPoster, 0));
        std::atomic<int> postersStarted{0};
        std::vector<std::future<void>> posters;
        for (int p = 0; p < kPosters; ++p) {
            posters.push_back(std::async(std::launch::async, [&, p] {
                ++postersStarted;
                for (int i = 0; i < kPerPoster; ++i) {
                    // Goes through the four kinds of post: 0 is direct, 1 direct with a wait, 2
                    // queued and 3 queued with a wait. Adding p lets the posters begin with
                    // different kinds.
                    const int mode = (i + p) % 4;
                    const bool wait = mode == 1 || mode == 3;
                    const bool queued = mode >= 2;
                    accepted[p][i] = t.PostCall(0, nullptr, p * kPerPoster + i, wait, queued) ? 1 : 0;
                }
            }));
        }
        // Without this wait the stop could come before some posters had begun, and there would be
        // less traffic to stop under.
        ASSERT_TRUE(WaitUntil([&] { return postersStarted.load() == kPosters; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * round));   // varies the moment only
        t.StopThread();
        // A waiting post caught by the stop must return as well, with true or false. A poster
        // still stuck in one after kBound fails the test.
        for (auto& f : posters)
            ASSERT_EQ(f.wait_for(kBound), std::future_status::ready);
        for (int p = 0; p < kPosters; ++p) {
            // One comparison covers the possible errors: a lost job gives 0 against 1, a repeated
            // one 2 against 1, and a refused job that ran 1 against 0.
            for (int i = 0; i < kPerPoster; ++i)
                ASSERT_EQ(runs[p * kPerPoster + i].load(), accepted[p][i]) << p << "/" << i;
        }
    }
}

// --- reports

namespace {

class CaptureSink : public CQuorSystemErrorHandler {
public:
    // Unregistered here, while the mutex and the vectors still exist, so that a report cannot
    // reach members already destroyed.
    ~CaptureSink() override { UnregisterSystemSink(); }
    void OnSystemError(int code, const char* text) override
    {
        // Reports can come from another thread than the one reading the vectors. The text is
        // copied into a string, so nothing depends on how long the pointer stays valid.
        std::lock_guard lock(mutex);
        codes.push_back(code);
        texts.push_back(text);
    }
    std::mutex mutex;
    std::vector<int> codes;
    std::vector<std::string> texts;
};

}  // namespace

TEST(LoopReports, ForcedStopReports281AndEndsNormally)
{
    // Declared before t and so destroyed after it, which keeps the sink in place for as long as
    // the thread can report.
    CaptureSink sink;
    TestThread t;
    std::atomic<bool> ended{false};
    t.onEnd = [&] { ended = true; };
    t.TerminateThread();                         // nothing runs: nothing to report
    ASSERT_TRUE(t.StartThread("xForced"));
    t.TerminateThread();
    // A forced stop still runs OnThreadEnd and returns after it, so ended is already set. The
    // single 281 below also shows that the first call, with no thread running, reported nothing.
    EXPECT_TRUE(ended.load());
    std::lock_guard lock(sink.mutex);
    ASSERT_EQ(sink.codes, std::vector<int>{281});
    EXPECT_NE(sink.texts[0].find("ThreadName: xForced"), std::string::npos);
    EXPECT_NE(sink.texts[0].find("Terminating abnormally thread dispatcher"), std::string::npos);
}

TEST(LoopReports, WebThreadsReportToNoSink)
{
    CaptureSink sink;
    TestThread t;
    // Set before the start. The same forced stop yields a 281 in the test above and must yield
    // nothing here.
    t.UseWebErrorNumbers(true);
    ASSERT_TRUE(t.StartThread("xQuorServerThreadOpenAI"));
    t.TerminateThread();
    std::lock_guard lock(sink.mutex);
    EXPECT_TRUE(sink.codes.empty());
}

TEST(LoopControl, StopFromTheThreadItselfDoesNotWait)
{
    TestThread t;
    std::promise<void> returned;
    std::atomic<bool> startRefused{false};
    t.onCall = [&](int, void*, std::intptr_t) {
        // A restart would first have to wait for the running thread to end, which is this one, so
        // it is refused. StopThread returns at once, and the thread ends after the job.
        startRefused = !t.StartThread("xAgain");
        t.StopThread();
        returned.set_value();
    };
    ASSERT_TRUE(t.StartThread("xSelfStop"));
    ASSERT_TRUE(t.PostCall(0, nullptr, 0, false, false));
    auto f = returned.get_future();
    // Ready means that StopThread came back inside the job; had it waited for its own thread, the
    // promise would stay unset.
    ASSERT_EQ(f.wait_for(kBound), std::future_status::ready);
    EXPECT_TRUE(startRefused.load());
    EXPECT_TRUE(WaitUntil([&] { return !t.PostCall(0, nullptr, 0, false, false); }));
    t.StopThread();                              // joins what the thread left behind
}

TEST(LoopFailures, AJobThatThrowsEndsOnlyItselfAndReleasesItsPosterWithFailure)
{
    // std::bad_alloc is what a job's string or the arena throws; anything
    // else a job throws is caught the same way.
    CaptureSink sink;
    TestThread t;
    std::atomic<int> served{0};
    t.onCall = [&](int id, void*, std::intptr_t) {
        // Ids 1 and 2 throw before the counter is reached, so served counts jobs with other ids.
        if (id == 1)
            throw std::bad_alloc();
        if (id == 2)
            throw std::runtime_error("job failed");
        ++served;
    };
    ASSERT_TRUE(t.StartThreadEx("xThrowing", 0, true));
    for (const bool queued : {false, true}) {
        SCOPED_TRACE(queued ? "queued" : "direct");
        // A waiting poster learns of the throw through false, although its job was accepted and
        // had started.
        EXPECT_FALSE(t.PostCall(1, nullptr, 0, true, queued));
        EXPECT_FALSE(t.PostCall(2, nullptr, 0, true, queued));
        EXPECT_TRUE(t.PostCall(1, nullptr, 0, false, queued));   // asynchronous: accepted, then fails
        EXPECT_TRUE(t.PostCall(3, nullptr, 0, true, queued));    // the thread still serves
    }
    // Job 3 ran once on each route.
    EXPECT_EQ(served.load(), 2);
    t.StopThread();
    std::lock_guard lock(sink.mutex);
    // Each route has three throwing jobs, ids 1, 2 and 1 again, which makes six reports of 280.
    // The first comes from the bad_alloc on the direct route.
    ASSERT_EQ(sink.codes, std::vector<int>(6, 280));
    EXPECT_NE(sink.texts[0].find("ThreadName: xThrowing"), std::string::npos);
    EXPECT_NE(sink.texts[0].find("Cannot allocate memory"), std::string::npos);
}

class ThrowingRunnable : public CQuorRunnableUILib {
public:
    // Detaching in this destructor keeps OnRun and runs available to a delivery that is still
    // under way; in the base class destructor they would be gone.
    ~ThrowingRunnable() override { DetachThread(); }
    std::atomic<int> runs{0};

protected:
    void OnRun(int, void*, std::intptr_t, CQuorRunnableNodeUI*) override
    {
        ++runs;
        throw std::bad_alloc();
    }
};

TEST(LoopFailures, ARunnableThatThrowsCanStillBeDetached)
{
    CaptureSink sink;
    TestThread t;
    auto r = std::make_unique<ThrowingRunnable>();
    std::atomic<int> calls{0};
    t.onCall = [&](int id, void*, std::intptr_t) {
        // AttachThread binds the runnable to the thread that calls it, so it has to run inside a
        // job. The later Post from the test's thread is then delivered on the framework thread.
        if (id == 9)
            r->AttachThread();                   // binds on the framework thread
        ++calls;
    };
    ASSERT_TRUE(t.StartThread("xThrowingRunnable"));
    ASSERT_TRUE(t.PostCall(9, nullptr, 0, true, false));
    ASSERT_TRUE(r->Post(1, nullptr, 0, nullptr));
    // runs goes up before the throw, so the delivery may still be unwinding at this point. The
    // waiting call that follows gets its turn after the delivery is over.
    ASSERT_TRUE(quor_test::WaitUntil([&] { return r->runs.load() == 1; }));
    // The delivery ended with the throw, so the detach from this thread has
    // nothing to wait for (a delivery left open would hang it here).
    EXPECT_TRUE(t.PostCall(1, nullptr, 0, true, false));
    r.reset();
    EXPECT_TRUE(t.PostCall(1, nullptr, 0, true, false));   // and the thread still serves
    // The binding job with id 9 counts as well, followed by the two calls with id 1.
    EXPECT_EQ(calls.load(), 3);
}
