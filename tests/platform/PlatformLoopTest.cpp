/*
 * Tests the Linux pieces that the platform layer is built from, lowest first: threads, the thread
 * message queue, timers, the wait set and event loop, and the completion port with its lent
 * datagrams. They work on real eventfds and socket pairs, and mostly step by step in one thread: a
 * timer fires when the heap or loop is run, and an I/O result appears when the port is polled.
 * Where other threads take part, promises and joins set the order. FdPair, PollFor, LendRecord and
 * ReadOne carry the port tests: one end of a pair is attached, the peer sends or receives, and the
 * entries are collected and compared.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <poll.h>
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

// A ceiling for waits that normally end at once. It is long so that a loaded machine does not fail
// a test, and a passing run does not use it up.
constexpr auto kBound = std::chrono::seconds(10);

// Owns both ends, which close when the pair leaves the test's scope. The port tests attach a and
// use b as the peer.
struct FdPair {
    CUniqueFd a, b;
};

// type decides the framing: datagram and seqpacket pairs keep message boundaries, a stream pair
// does not. Both ends are non-blocking, so a recv on an empty peer fails instead of hanging the
// test.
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
        // Short polls of 100 ms let the loop look at the deadline again. One poll may bring more
        // than is still wanted, so callers check the size.
        const int n = port.Poll(batch.data(), CCompletionPort::kMaxBatch, 100);
        EXPECT_GE(n, 0);
        // A failed poll returns a negative count; max turns it into an empty range instead of one
        // that ends before it begins.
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
    // Linux keeps 15 bytes and a terminating NUL. In the last row 14 letters and a two-byte
    // character make 16 bytes, so a plain cut at 15 would leave the lone byte c3 at the end.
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
        // With a null new set this changes nothing and only reads the current mask.
        sigprocmask(SIG_BLOCK, nullptr, &set);     // the calling thread's mask on Linux
        seen.set_value({name, sigismember(&set, SIGPIPE) == 1});
    }));
    auto f = seen.get_future();
    // Bounded, so a body that never reports fails the test instead of blocking it in get.
    ASSERT_EQ(f.wait_for(kBound), std::future_status::ready);
    const auto [name, blocked] = f.get();
    EXPECT_EQ(name, "xQuorSocketThre");
    EXPECT_TRUE(blocked);
    t.Join();
    EXPECT_FALSE(t.IsJoinable());
}

// A thread that has not run yet already has its name when Start returns.
TEST(PlatformThread, NamedOnceStartReturns)
{
    constexpr int kThreads = 64;
    // Counts this process's threads by their name as the kernel shows it. A thread that vanishes
    // during the walk gives an empty name and is not counted.
    const auto named = [] {
        int n = 0;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::string name;
            std::getline(std::ifstream(task.path() / "comm"), name);
            n += name == "xNamedAtStart";
        }
        return n;
    };
    std::promise<void> release;
    std::shared_future<void> go = release.get_future().share();
    std::vector<CThread> threads(kThreads);
    for (int i = 0; i < kThreads; ++i) {
        // The body only waits, which keeps all earlier threads alive and countable. Each body has
        // its own copy of the shared future.
        ASSERT_TRUE(threads[i].Start("xNamedAtStart", 65536, [go] { go.wait(); }));
        // Read directly after Start returns, when the new thread may not have been scheduled yet.
        // A name set by the thread itself would sometimes be missing here and give i.
        EXPECT_EQ(named(), i + 1);
    }
    release.set_value();
    for (CThread& t : threads)
        t.Join();
}

TEST(PlatformThread, IsCurrentInsideBodyOnly)
{
    CThread t;
    std::promise<bool> inside;
    // The body may run before Start has returned on this thread, and IsCurrent must already give
    // the right answer then.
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
    // The take that finds nothing also closes the queue. A thread that loops until false therefore
    // leaves a queue that refuses posts, not one that accepts messages nobody will read.
    EXPECT_FALSE(q.TakeOrClose(m));
    EXPECT_TRUE(q.IsClosed());
    EXPECT_EQ(q.Post(1125, 3), CThreadQueue::PostResult::Closed);
}

TEST(PlatformQueue, QuotaRefusesButControlMessagesPass)
{
    CThreadQueue::SetDefaultQuota(3);
    CThreadQueue q;
    q.Open();
    // Changed again before the first post. The queue still takes exactly three, so its quota was
    // settled by then and is not looked up on each post.
    CThreadQueue::SetDefaultQuota(0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(q.Post(1125, i), CThreadQueue::PostResult::Posted);
    EXPECT_EQ(q.Post(1125, 9), CThreadQueue::PostResult::Full);
    // The third argument lets a message in above the quota. The count is then 4, three ordinary
    // ones and this one; the refused post left nothing behind.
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
    // Two posts need two takes before the fd goes quiet; the third take finds nothing and must not
    // make it readable again.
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
    // A delay of 0 makes the timer due at once, yet Arm does not call back: the callback runs
    // inside RunDue, on the thread that calls it.
    ASSERT_TRUE(t.Arm(&heap, 0));
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(heap.RunDue(MonotonicNowNs()), 1);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(t.IsArmed());
    // -1 means that nothing is armed, so there is no due time to sleep towards.
    EXPECT_EQ(heap.NextDue(), -1);
}

TEST(PlatformTimer, CancelledAndRearmedEntriesDoNotFire)
{
    CTimerHeap heap;
    int fired = 0;
    CWaitableTimer t([&] { ++fired; });
    t.Arm(&heap, 0);
    t.Cancel();
    // The heap is run as if one second had passed (1000000000 ns), so an entry that survived the
    // cancel would certainly be due.
    EXPECT_EQ(heap.RunDue(MonotonicNowNs() + 1000000000), 0);
    t.Arm(&heap, 0);
    t.Arm(&heap, 60000);                         // replaces the first due time
    // The entry due at once must be gone, while the one 60 seconds away stays armed. Firing the
    // stale entry would return 1 here.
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
        // The new due time has already come when the callback returns. RunDue must still stop
        // after one callback, or a timer that rearms itself with 0 would hold it forever. The
        // timer is still armed at the end; heap is declared first and so outlives it.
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
    // Cancel must meet a callback that is already running, so the test goes on only once the
    // callback has reported in.
    entered.get_future().wait();
    // Cancel blocks this thread until the callback ends, so another thread has to release it. The
    // 20 ms give Cancel time to start waiting; a Cancel that returned early would find finished
    // still false.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        release.set_value();
    });
    t.Cancel();
    EXPECT_TRUE(finished.load());
    EXPECT_FALSE(t.IsArmed());
    owner.join();
    releaser.join();
    // Checked after the owner has left RunDue: the callback's own Arm must not have left an entry
    // in the heap.
    EXPECT_EQ(heap.NextDue(), -1);
}

// --- event loop

TEST(PlatformLoop, PollHandlesReportsTheFirstInRegistrationOrder)
{
    CEventLoop loop;
    CUniqueFd e1 = MakeEventFd(), e2 = MakeEventFd(), e3 = MakeEventFd();
    int tags[3] = {};
    CWaitSet& set = loop.Handles();
    ASSERT_TRUE(set.Add(e1.Get(), CWaitSet::kReadable, &tags[0]));
    ASSERT_TRUE(set.Add(e2.Get(), CWaitSet::kReadable, &tags[1]));
    ASSERT_TRUE(set.Add(e3.Get(), CWaitSet::kReadable, &tags[2]));
    CWaitSet::Signalled s;
    EXPECT_EQ(loop.PollHandles(s), 0);
    SignalEventFd(e3.Get());
    ASSERT_EQ(loop.PollHandles(s), 1);
    EXPECT_EQ(s.fd, e3.Get());
    EXPECT_EQ(s.tag, &tags[2]);
    SignalEventFd(e2.Get());
    // e3 is still signalled, as polling does not drain it. e2 wins because it was registered
    // earlier, although it was signalled later.
    ASSERT_EQ(loop.PollHandles(s), 1);
    EXPECT_EQ(s.fd, e2.Get());
    EXPECT_EQ(s.tag, &tags[1]);
    // The same fds in the opposite order give the opposite answer, so neither fd numbers nor the
    // order of signalling decide. An fd may also be in two sets at once.
    CWaitSet twice;
    ASSERT_TRUE(twice.Add(e3.Get(), CWaitSet::kReadable, &tags[0]));
    ASSERT_TRUE(twice.Add(e2.Get(), CWaitSet::kReadable, &tags[1]));
    ASSERT_EQ(twice.Poll(s), 1);
    EXPECT_EQ(s.fd, e3.Get());
}

// Which pair a poll reports after a history of adds and removes, with every
// fd signalled: always the earliest registered pair still in the set.
TEST(PlatformLoop, WaitSetKeepsRegistrationOrderThroughChanges)
{
    CUniqueFd a = MakeEventFd(), b = MakeEventFd();
    int n1 = 0, n2 = 0;
    struct Step {
        const char* what;
        int op;                                  // 0 add, 1 remove (tag, fd), 2 remove tag
        int fd;                                  // 0 a, 1 b
        int* tag;
        int count;                               // pairs afterwards
        int firstFd;                             // -1: nothing reported
        int* firstTag;
    };
    // After four adds the set holds b/n1, a/n1, a/n2, a/n2. Taking b from n1 brings a/n1 to the
    // front, and b added by n2 goes to the back. Once n1 lets a go, a/n2 leads; removing a for n2
    // drops both equal pairs, 3 to 1, and leaves b/n2.
    const Step steps[] = {
        {"b by n1", 0, 1, &n1, 1, 1, &n1},
        {"a by n1", 0, 0, &n1, 2, 1, &n1},
        {"a by n2", 0, 0, &n2, 3, 1, &n1},
        {"a by n2 again", 0, 0, &n2, 4, 1, &n1},
        {"n2 never added b", 1, 1, &n2, 4, 1, &n1},
        {"n1 lets b go", 1, 1, &n1, 3, 0, &n1},
        {"b by n2, now last", 0, 1, &n2, 4, 0, &n1},
        {"n1 lets a go", 1, 0, &n1, 3, 0, &n2},
        {"n2 lets a go: both pairs", 1, 0, &n2, 1, 1, &n2},
        {"n1 adds a again", 0, 0, &n1, 2, 1, &n2},
        {"n2 goes with its pairs", 2, 0, &n2, 1, 0, &n1},
        {"n1 goes too", 2, 0, &n1, 0, -1, nullptr},
    };
    const int fds[] = {a.Get(), b.Get()};
    // Signalled once and never drained, so both fds stay readable throughout and only the changes
    // to the set can alter a result.
    SignalEventFd(a.Get());
    SignalEventFd(b.Get());
    CWaitSet set;
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        if (st.op == 0)
            ASSERT_TRUE(set.Add(fds[st.fd], CWaitSet::kReadable, st.tag));
        else
            set.Remove(st.tag, st.op == 1 ? fds[st.fd] : -1);
        EXPECT_EQ(set.Count(), st.count);
        CWaitSet::Signalled s;
        if (st.firstFd < 0) {
            EXPECT_EQ(set.Poll(s), 0);
            continue;
        }
        ASSERT_EQ(set.Poll(s), 1);
        EXPECT_EQ(s.fd, fds[st.firstFd]);
        EXPECT_EQ(s.tag, st.firstTag);
    }
}

// Each pair counts only the readiness it asked for, also beside another pair
// of the same fd that asked for more.
TEST(PlatformLoop, WaitSetPairsOfOneFdKeepTheirOwnReadiness)
{
    CUniqueFd e = MakeEventFd();                 // always writable, readable once signalled
    int reader = 0, writer = 0;
    CWaitSet set;
    ASSERT_TRUE(set.Add(e.Get(), CWaitSet::kReadable, &reader));
    CWaitSet::Signalled s;
    EXPECT_EQ(set.Poll(s), 0);
    ASSERT_TRUE(set.Add(e.Get(), CWaitSet::kWritable, &writer));
    // The reader was registered first but its fd is not readable yet, so the writer is reported.
    // After the signal both are ready and registration order decides again.
    ASSERT_EQ(set.Poll(s), 1);
    EXPECT_EQ(s.tag, &writer);
    SignalEventFd(e.Get());
    ASSERT_EQ(set.Poll(s), 1);
    EXPECT_EQ(s.tag, &reader);
    set.Remove(&reader, e.Get());
    ASSERT_EQ(set.Poll(s), 1);
    EXPECT_EQ(s.tag, &writer);
    set.Remove(&writer, e.Get());
    // The same fd comes back for reading only. An interest in writing left over from the removed
    // pair would make this poll report it, as an eventfd at zero is writable.
    ASSERT_TRUE(set.Add(e.Get(), CWaitSet::kReadable, &reader));
    DrainEventFd(e.Get());
    EXPECT_EQ(set.Poll(s), 0);                   // writability no longer watched
}

// A closed fd drops out of the set by itself; its number, reused by a new
// fd and added again, is watched afresh, and a closed fd is refused.
TEST(PlatformLoop, WaitSetCopesWithClosedAndReusedNumbers)
{
    CWaitSet set;
    int stale = 0, fresh = 0;
    CUniqueFd e = MakeEventFd();
    const int number = e.Get();
    ASSERT_TRUE(set.Add(number, CWaitSet::kReadable, &stale));
    SignalEventFd(number);
    e.Reset();
    CWaitSet::Signalled s;
    EXPECT_EQ(set.Poll(s), 0);
    EXPECT_FALSE(set.Add(number, CWaitSet::kReadable, &fresh));
    e = MakeEventFd();
    // The kernel gives out the lowest free number, so the new eventfd takes the one just closed.
    // The rest of the test depends on that.
    ASSERT_EQ(e.Get(), number);
    ASSERT_TRUE(set.Add(number, CWaitSet::kReadable, &fresh));
    // The stale pair still counts although its fd was closed; the refused add did not. Closing
    // silences a pair, but only Remove or Clear takes it out.
    EXPECT_EQ(set.Count(), 2);
    EXPECT_EQ(set.Poll(s), 0);
    // Both pairs name the same number, so the new file's readiness reaches the old tag first.
    // Hence the need to remove a tag when its fd goes.
    SignalEventFd(number);
    ASSERT_EQ(set.Poll(s), 1);
    EXPECT_EQ(s.fd, number);
    EXPECT_EQ(s.tag, &stale);                    // still the first pair of that number
    set.Remove(&stale);
    ASSERT_EQ(set.Poll(s), 1);
    EXPECT_EQ(s.tag, &fresh);
    set.Clear();
    EXPECT_EQ(set.Count(), 0);
    EXPECT_EQ(set.Poll(s), 0);
    // The fd is still signalled from before Clear, and a fresh add must report it without a new
    // signal.
    ASSERT_TRUE(set.Add(number, CWaitSet::kReadable, &fresh));
    ASSERT_EQ(set.Poll(s), 1);
}

// Remove deregisters the fd at once, while it is still open: a file that
// lives on elsewhere after its fd closed (here a dup, as a child between fork
// and exec holds it) is no longer in the set, and its readiness is not taken
// for the new fd that gets the number.
TEST(PlatformLoop, WaitSetLetsGoOfAHandleBeforeItsFdCloses)
{
    CWaitSet set;
    int old = 0, fresh = 0;
    CUniqueFd e = MakeEventFd();
    const int number = e.Get();
    // Duplicated to a higher number, so that closing e frees its own number while the underlying
    // eventfd stays open. An epoll registration lasts as long as that open file does, not just
    // until the fd is closed.
    const CUniqueFd elsewhere(::fcntl(number, F_DUPFD_CLOEXEC, number + 1));
    ASSERT_TRUE(elsewhere.IsValid());
    ASSERT_TRUE(set.Add(number, CWaitSet::kReadable, &old));
    set.Remove(&old, number);
    e.Reset();
    e = MakeEventFd();
    ASSERT_EQ(e.Get(), number);
    ASSERT_TRUE(set.Add(number, CWaitSet::kReadable, &fresh));
    // Signals the old eventfd through its duplicate. If the set still had it registered, it would
    // be reported under the reused number.
    SignalEventFd(elsewhere.Get());
    CWaitSet::Signalled s;
    EXPECT_EQ(set.Poll(s), 0);
    // Looks at the set's own fd, since Poll could filter out a leftover registration that would
    // still wake a sleeping thread again and again.
    pollfd p{set.Fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0);               // nor does a sleep on the set end for it
    SignalEventFd(number);
    ASSERT_EQ(set.Poll(s), 1);
    EXPECT_EQ(s.tag, &fresh);
}

// Threads with sets of their own make, watch, remove and close handles at
// once, so each number freed by one is soon taken by the other: a set never
// touches a number after its handle left, and each sees only its own.
TEST(PlatformLoop, WaitSetsOfTwoThreadsShareFdNumbers)
{
    constexpr int kRounds = 2000;
    std::atomic<int> wrong{0};
    auto owner = [&] {
        CWaitSet set;
        int tag = 0;
        for (int i = 0; i < kRounds; ++i) {
            CUniqueFd e = MakeEventFd();
            // Failures are counted and checked by the test's own thread after the joins; continue
            // closes e and goes on with the next round.
            if (!set.Add(e.Get(), CWaitSet::kReadable, &tag)) {
                ++wrong;
                continue;
            }
            SignalEventFd(e.Get());
            pollfd p{set.Fd(), POLLIN, 0};
            CWaitSet::Signalled s;
            if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kBound).count())) != 1 ||
                set.Poll(s) != 1 || s.fd != e.Get() || s.tag != &tag)
                ++wrong;
            // Must come before Reset. Once the fd is closed, the other thread may own the number,
            // and a late removal would act on a number that is no longer this thread's.
            set.Remove(&tag, e.Get());
            e.Reset();
        }
        if (set.Count() != 0)
            ++wrong;
    };
    std::thread a(owner), b(owner);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Among many handles, the first signalled one in registration order comes
// out, however the system orders the ready ones.
TEST(PlatformLoop, WaitSetFindsTheFirstAmongMany)
{
    constexpr int kCount = 200;
    std::vector<CUniqueFd> fds;
    std::vector<int> tags(kCount);
    CWaitSet set;
    for (int i = 0; i < kCount; ++i) {
        fds.push_back(MakeEventFd());
        ASSERT_TRUE(set.Add(fds.back().Get(), CWaitSet::kReadable, &tags[static_cast<std::size_t>(i)]));
    }
    // Signals 199, 196 and so on down to 1, so an answer in order of signalling would come out
    // exactly backwards.
    for (int i = kCount - 1; i >= 0; i -= 3)
        SignalEventFd(fds[static_cast<std::size_t>(i)].Get());
    std::vector<int> order;
    CWaitSet::Signalled s;
    while (set.Poll(s) == 1) {
        // Each tag points into tags, so its distance from the start is the registration index.
        // tags has its full size from the beginning, which keeps the addresses fixed.
        order.push_back(static_cast<int>(static_cast<int*>(s.tag) - tags.data()));
        // Draining takes the reported fd out of the running; without it each poll would return the
        // same one and the loop would not end.
        DrainEventFd(s.fd);
    }
    std::vector<int> expected;
    // 199 % 3 is 1, so the expected indices are 1, 4, 7 up to 199, 67 in all.
    for (int i = (kCount - 1) % 3; i < kCount; i += 3)
        expected.push_back(i);
    EXPECT_EQ(order, expected);
}

TEST(PlatformLoop, WaitOutcomes)
{
    CEventLoop loop;
    ASSERT_TRUE(loop.IsValid());
    // The first argument says whether signalled handles may end the wait; the second is the limit
    // in milliseconds.
    EXPECT_EQ(loop.Wait(true, 1), CEventLoop::WaitResult::Timeout);

    int fired = 0;
    CWaitableTimer t([&] { ++fired; });
    t.Arm(&loop.Timers(), 1);
    // The loop wakes for the timer's due time long before its own limit and runs the callback
    // itself, so fired is already 1 on return.
    EXPECT_EQ(loop.Wait(true, 10000), CEventLoop::WaitResult::TimersRan);
    EXPECT_EQ(fired, 1);

    CUniqueFd source = MakeEventFd();
    ASSERT_TRUE(loop.AddSource(source.Get()));
    // Adding a source twice is accepted; the test removes it once at the end.
    ASSERT_TRUE(loop.AddSource(source.Get()));
    SignalEventFd(source.Get());
    EXPECT_EQ(loop.Wait(false, 10000), CEventLoop::WaitResult::Ready);
    CUniqueFd handle = MakeEventFd();
    int tag = 0;
    ASSERT_TRUE(loop.Handles().Add(handle.Get(), CWaitSet::kReadable, &tag));
    // The handles' sleep also ends for a source.
    EXPECT_EQ(loop.Wait(true, 10000), CEventLoop::WaitResult::Ready);
    DrainEventFd(source.Get());
    SignalEventFd(handle.Get());
    EXPECT_EQ(loop.Wait(true, 10000), CEventLoop::WaitResult::Ready);
    // A wait without the handles sleeps through a signalled one.
    EXPECT_EQ(loop.Wait(false, 1), CEventLoop::WaitResult::Timeout);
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
    // Key and fd belong together one to one: a second key for the same fd is refused, and so is a
    // second fd for the same key.
    EXPECT_FALSE(port.Attach(p.a.Get(), &key2));
    EXPECT_FALSE(port.Attach(p.b.Get(), &key1));
    unsigned char buf[64];
    CIoRecord r;
    r.buffer = buf;
    r.length = sizeof buf;
    // The data is waiting before the read starts, yet the result is collected through Poll and not
    // from StartRead, which only says that the read was accepted.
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
    // The peer can receive before any poll, so StartWrite did the send itself. Its completion is
    // queued all the same, and a poll with timeout 0 hands it out.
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
    // Ten bytes meet a buffer of four. The read still completes, with EMSGSIZE, so the reader gets
    // its record back and can tell a cut datagram from a whole one.
    port.StartRead(&key1, &r);
    auto got = PollFor(port, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].error, EMSGSIZE);
}

TEST_F(PortTest, StreamWritesQueueInOrderUntilWritable)
{
    FdPair p = MakePair(SOCK_STREAM);
    // Sixteen writes of 64 KiB make 1 MiB, far above this send buffer, so writes have to wait
    // inside the port until the reader makes room.
    int small = 4096;
    ::setsockopt(p.a.Get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ASSERT_TRUE(port.Attach(p.a.Get(), &key1));
    constexpr int kWrites = 16;
    constexpr std::uint32_t kSize = 64 * 1024;
    std::vector<std::vector<unsigned char>> bufs(kWrites);
    // Sized once and never grown: the port is given the address of each record and must find it
    // there until the write completes.
    std::vector<CIoRecord> recs(kWrites);
    for (int i = 0; i < kWrites; ++i) {
        // Write i is filled with the letter 'A' + i, so the first holds only A and the last only
        // P, and any mixing shows in the received bytes.
        bufs[i].assign(kSize, static_cast<unsigned char>('A' + i));
        recs[i].buffer = bufs[i].data();
        recs[i].length = kSize;
        ASSERT_TRUE(port.StartWrite(&key1, &recs[i]));
    }
    std::atomic<bool> readerOk{true};
    // Reads on its own thread while the test polls the port, as neither side could finish alone.
    // Its end is made blocking first, so recv waits for more data instead of failing.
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
            // Byte number i belongs to write i / 65536: byte 65535 must still be A and byte 65536
            // already B.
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
        // Completions come in the order of the writes, and each reports its full length, however
        // many partial sends it took.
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
    // This read finds nothing and stays pending, so the detach has two things to drop: it and the
    // queued write completion.
    port.StartRead(&key1, &r);
    port.Detach(&key1);
    EXPECT_FALSE(port.IsAttached(&key1));
    EXPECT_FALSE(port.StartRead(&key1, &r));
    ::send(p.b.Get(), "late", 4, 0);
    // Post takes a key that is no longer attached. As the marker is posted after the detach, it
    // has to survive and be the only entry for the key.
    ASSERT_TRUE(port.Post(&key1, nullptr, CCompletionPort::kMarkerBytes));
    auto got = PollFor(port, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].record, nullptr);
    EXPECT_EQ(got[0].bytes, CCompletionPort::kMarkerBytes);
    CompletionEntry e[4];
    // Waits a little longer to show that the datagram sent after the detach does not complete the
    // abandoned read.
    EXPECT_EQ(port.Poll(e, 4, 20), 0);
}

TEST_F(PortTest, PostFromAnotherThreadWakesAWaitingPoll)
{
    // The post may come before or during the poll, and either must deliver it. key2 is never
    // attached; Post passes it through as it is.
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
    // The batch limit holds although 5000 were asked for: 4096 come first, then 904. Entry 903 of
    // the second batch is post 4096 + 903 = 4999, so no post was lost or reordered.
    EXPECT_EQ(port.Poll(batch.data(), 5000, 1000), 904);
    EXPECT_EQ(batch[903].bytes, 4999u);
}

// --- datagrams lent from the port's read-ahead

namespace {

// A lendable read record with its own buffer of `size` bytes (and the
// reader's byte after them).
struct LendRecord {
    explicit LendRecord(std::uint32_t size) : bytes(size + 1, 0)
    {
        r.buffer = bytes.data();
        r.length = size;
        r.lendable = true;
    }
    // Reads through r.received, which is either lent memory or the record's own buffer. The text
    // is therefore good only until the record starts its next read, and its length comes from the
    // entry, not from a NUL.
    std::string Text(const CompletionEntry& e) const
    {
        return std::string(reinterpret_cast<const char*>(r.received), e.bytes);
    }
    std::vector<unsigned char> bytes;
    CIoRecord r;
};

// Reads one datagram of key into rec and returns its entry.
CompletionEntry ReadOne(CCompletionPort& port, void* key, LendRecord& rec)
{
    EXPECT_TRUE(port.StartRead(key, &rec.r));
    auto got = PollFor(port, 1);
    EXPECT_EQ(got.size(), 1u);
    return got.empty() ? CompletionEntry{} : got[0];
}

}  // namespace

TEST_F(PortTest, LentDatagramsStayUntilTheirRecordReadsAgain)
{
    FdPair a = MakePair(SOCK_DGRAM);
    FdPair b = MakePair(SOCK_DGRAM);
    ASSERT_TRUE(port.Attach(a.a.Get(), &key1));
    ASSERT_TRUE(port.Attach(b.a.Get(), &key2));
    LendRecord ra(64), rb(64);
    // Both are sent before the first read, so one read-ahead can pick up the two together and the
    // second read can be served from it.
    ASSERT_EQ(::send(a.b.Get(), "a-first", 7, 0), 7);
    ASSERT_EQ(::send(a.b.Get(), "a-second", 8, 0), 8);
    CompletionEntry e = ReadOne(port, &key1, ra);
    EXPECT_NE(ra.r.received, ra.r.buffer);       // lent, not copied
    EXPECT_EQ(ra.Text(e), "a-first");
    e = ReadOne(port, &key1, ra);
    EXPECT_EQ(ra.Text(e), "a-second");
    // A read-ahead of one, in the slot b's would be read into.
    ASSERT_EQ(::send(a.b.Get(), "a-last", 6, 0), 6);
    e = ReadOne(port, &key1, ra);
    EXPECT_EQ(ra.Text(e), "a-last");
    // a's read-ahead is used up but its last datagram is still held: b's
    // datagrams must not land on it.
    ASSERT_EQ(::send(b.b.Get(), "b-one", 5, 0), 5);
    CompletionEntry eb = ReadOne(port, &key2, rb);
    EXPECT_EQ(rb.Text(eb), "b-one");
    // Reads a's lent memory again after b's read has completed; it would show "b-one" if b had
    // been given the same slot.
    EXPECT_EQ(ra.Text(e), "a-last");
    // Once a reads again the read-ahead is free for b's next datagrams.
    ASSERT_TRUE(port.StartRead(&key1, &ra.r));
    ASSERT_EQ(::send(b.b.Get(), "b-two", 5, 0), 5);
    eb = ReadOne(port, &key2, rb);
    EXPECT_EQ(rb.Text(eb), "b-two");
    EXPECT_NE(rb.r.received, rb.r.buffer);
}

TEST_F(PortTest, LentDatagramOfFullLengthKeepsTheNextIntact)
{
    FdPair a = MakePair(SOCK_DGRAM);
    ASSERT_TRUE(port.Attach(a.a.Get(), &key1));
    LendRecord ra(8);
    ASSERT_EQ(::send(a.b.Get(), "12345678", 8, 0), 8);
    ASSERT_EQ(::send(a.b.Get(), "abcdefgh", 8, 0), 8);
    CompletionEntry e = ReadOne(port, &key1, ra);
    ASSERT_EQ(e.bytes, 8u);
    EXPECT_EQ(ra.Text(e), "12345678");
    // Writes at index 8, just past a datagram of full length. Each lent slot needs that spare
    // byte, or the NUL would wipe the 'a' of a neighbouring "abcdefgh".
    ra.r.received[e.bytes] = 0;                  // the reader's NUL
    e = ReadOne(port, &key1, ra);
    EXPECT_EQ(ra.Text(e), "abcdefgh");
}

TEST_F(PortTest, RecordLentBeforeADetachGivesNothingBackAfterIt)
{
    FdPair a = MakePair(SOCK_DGRAM);
    FdPair b = MakePair(SOCK_DGRAM);
    ASSERT_TRUE(port.Attach(a.a.Get(), &key1));
    ASSERT_TRUE(port.Attach(b.a.Get(), &key2));
    LendRecord ra(64), rb(64);
    ASSERT_EQ(::send(a.b.Get(), "a-old", 5, 0), 5);
    // The entry is not needed; the call leaves ra holding a lent datagram when its key is
    // detached.
    ReadOne(port, &key1, ra);
    port.Detach(&key1);
    // b is lent from a new read-ahead; a's record, attached again, must not
    // hand back b's datagram as if it were its own.
    ASSERT_EQ(::send(b.b.Get(), "b-held", 6, 0), 6);
    CompletionEntry eb = ReadOne(port, &key2, rb);
    ASSERT_NE(rb.r.received, rb.r.buffer);
    ASSERT_TRUE(port.Attach(a.a.Get(), &key1));
    ASSERT_EQ(::send(a.b.Get(), "a-new", 5, 0), 5);
    // Starting this read would normally return ra's loan, but that loan dates from before the
    // detach. Taken as current, it would free the slot rb holds, and "a-new" could overwrite
    // "b-held".
    CompletionEntry e = ReadOne(port, &key1, ra);
    EXPECT_EQ(ra.Text(e), "a-new");
    EXPECT_EQ(rb.Text(eb), "b-held");
}

TEST_F(PortTest, RecordsThatDoNotLendGetTheirOwnCopy)
{
    FdPair a = MakePair(SOCK_DGRAM);
    ASSERT_TRUE(port.Attach(a.a.Get(), &key1));
    LendRecord ra(64);
    ra.r.lendable = false;
    ASSERT_EQ(::send(a.b.Get(), "one", 3, 0), 3);
    ASSERT_EQ(::send(a.b.Get(), "two", 3, 0), 3);
    CompletionEntry e = ReadOne(port, &key1, ra);
    // The first entry is overwritten on purpose: both datagrams go into the same buffer, and only
    // the second is still there to be checked.
    e = ReadOne(port, &key1, ra);
    EXPECT_EQ(ra.r.received, ra.r.buffer);
    // Reads the record's own storage directly, not through received, to show that the bytes really
    // were copied there.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ra.bytes.data()), e.bytes), "two");
}
