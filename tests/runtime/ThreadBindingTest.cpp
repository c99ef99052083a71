/*
 * Binds wait handles, storage objects, timers, a completion port and message windows to a running
 * framework thread and checks when and in what order it serves them. Registration acts on the
 * calling thread, so it is done in the onStart hook or in a function sent over with RunOn; the
 * attempts from the test's own thread are refused. RunOn waits for its job, which lets the test
 * read what the worker recorded without a lock. Results that depend on timing are awaited with
 * WaitUntil. Objects bound to the worker have to be stopped, detached or destroyed before the
 * locals they refer to go away.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <unistd.h>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/CompletionPort.h"
#include "platform/MessageWindow.h"
#include "platform/UniqueFd.h"
#include "tests/runtime/ThreadTestSupport.h"

using namespace quor_test;
using quor::platform::CCompletionPort;
using quor::platform::CompletionEntry;
using quor::platform::CUniqueFd;

namespace {

// Runs f on the worker and waits for it.
void RunOn(TestThread& t, const std::function<void()>& f)
{
    // Only a pointer to f travels with the job, so f must live until the job is done, which the
    // waiting post ensures. The id -1 is understood by the onCall of BindingTest alone, so a test
    // that replaces onCall cannot use RunOn. A failed ASSERT leaves this helper, not the calling
    // test.
    auto* fn = const_cast<std::function<void()>*>(&f);
    ASSERT_TRUE(t.PostCall(-1, fn, 0, true, false));
}

class BindingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Other ids are accepted and do nothing, so a test can post id 0 just to learn whether the
        // thread still takes jobs.
        t.onCall = [](int id, void* p1, std::intptr_t) {
            if (id == -1)
                (*static_cast<std::function<void()>*>(p1))();
        };
    }
    // As a fixture member the thread outlives the locals of a test body. A test whose onEnd hook
    // captures locals by reference therefore stops the thread itself before it returns.
    TestThread t;
};

// Reads its eventfd back to 0 and records which fd fired, on the worker.
class RecordingNode : public CQuorThreadNodeUI {
public:
    explicit RecordingNode(std::vector<int>* log) : m_log(log) {}
    void OnSignaled(int handle) override
    {
        // An eventfd stays readable until its counter is read. Without this the loop could find
        // the same handle ready again, and log would hold more entries than there were signals.
        quor::platform::DrainEventFd(handle);
        m_log->push_back(handle);
    }

private:
    std::vector<int>* m_log;
};

}  // namespace

TEST_F(BindingTest, SignalledHandlesAreServedInRegistrationOrder)
{
    ASSERT_TRUE(t.StartThread("xWait"));
    CUniqueFd fds[3] = {quor::platform::MakeEventFd(), quor::platform::MakeEventFd(), quor::platform::MakeEventFd()};
    std::vector<int> log;                        // worker only, read after a sync post
    std::unique_ptr<RecordingNode> node;
    RunOn(t, [&] {
        node = std::make_unique<RecordingNode>(&log);
        // Registered as 2, 1, 0, against the order of the array, so that serving by array index
        // could not pass for serving by registration.
        for (int i = 2; i >= 0; --i)
            CQuorThreadUILib::AddWaitHandle(node.get(), fds[i].Get());
    });
    // All three are signalled while the worker is busy, so one pass sees them all.
    Gate release;
    std::function<void()> block = [&] {
        // The worker signals the handles itself, inside one job, so it cannot return to its wait
        // between two of them.
        for (auto& f : fds)
            quor::platform::SignalEventFd(f.Get());
        release.Wait();
    };
    // This post does not wait, so block and release must stay alive until the job has run. The
    // RunOn calls below queue behind it and return after it is over.
    ASSERT_TRUE(t.PostCall(-1, &block, 0, false, false));
    release.Open();
    int count = 0;
    // The handles are served in some later pass of the loop, so the count is polled. Each probe
    // reads log on the worker, the thread that also writes it.
    ASSERT_TRUE(WaitUntil([&] {
        RunOn(t, [&] { count = static_cast<int>(log.size()); });
        return count == 3;
    }));
    RunOn(t, [&] {
        EXPECT_EQ(log, (std::vector<int>{fds[2].Get(), fds[1].Get(), fds[0].Get()}));
        // The node goes on the worker, where its handles are registered, and before fds closes
        // them.
        node.reset();
    });
}

TEST_F(BindingTest, WaitListBookkeeping)
{
    ASSERT_TRUE(t.StartThread("xWaitList"));
    CUniqueFd a = quor::platform::MakeEventFd(), b = quor::platform::MakeEventFd();
    std::vector<int> log;
    RunOn(t, [&] {
        auto n1 = std::make_unique<RecordingNode>(&log);
        RecordingNode n2(&log);
        // The list holds pairs of node and handle without merging duplicates: n1 with a and b, and
        // n2 with a twice, make four entries.
        CQuorThreadUILib::AddWaitHandle(n1.get(), a.Get());
        CQuorThreadUILib::AddWaitHandle(n1.get(), b.Get());
        CQuorThreadUILib::AddWaitHandle(&n2, a.Get());
        CQuorThreadUILib::AddWaitHandle(&n2, a.Get());
        EXPECT_EQ(CQuorThreadUILib::GetWaitHandleCount(), 4);
        CQuorThreadUILib::RemoveWaitHandle(&n2, b.Get());   // never registered
        EXPECT_EQ(CQuorThreadUILib::GetWaitHandleCount(), 4);
        CQuorThreadUILib::RemoveWaitHandle(&n2, a.Get());   // both of its pairs
        EXPECT_EQ(CQuorThreadUILib::GetWaitHandleCount(), 2);
        n1.reset();                                         // a node takes its handles along
        EXPECT_EQ(CQuorThreadUILib::GetWaitHandleCount(), 0);
        // The path leads to the running test binary, so a regular file is at hand without creating
        // one. The refused call must leave no entry behind.
        const CUniqueFd file(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(file.IsValid());
        EXPECT_FALSE(CQuorThreadUILib::AddWaitHandle(&n2, file.Get()));   // a regular file never waits
        EXPECT_EQ(CQuorThreadUILib::GetWaitHandleCount(), 0);
    });
    // The test's thread is not a framework thread: adding a handle fails here, and the count is 0
    // although the worker exists.
    RecordingNode outside(&log);
    EXPECT_FALSE(CQuorThreadUILib::AddWaitHandle(&outside, a.Get()));
    EXPECT_EQ(CQuorThreadUILib::GetWaitHandleCount(), 0);
}

namespace {

class CountingStorage : public CQuorThreadStorageUI {
public:
    CountingStorage(std::vector<int>* log, int id) : m_log(log), m_id(id) {}
    // Logging from the destructor shows both when the thread deletes its storage and in which
    // order.
    ~CountingStorage() override { m_log->push_back(m_id); }

private:
    std::vector<int>* m_log;
    int m_id;
};

}  // namespace

TEST_F(BindingTest, StorageGoesAfterTheFinalDrainInOrder)
{
    std::vector<int> log;                        // worker only until the thread ended
    t.onStart = [&] {
        // A successful call hands the object over to the thread, which deletes it. When the call
        // returns false, as for orphan below, the caller still owns the object.
        CQuorThreadUILib::AddThreadStorage(new CountingStorage(&log, 1));
        CQuorThreadUILib::AddThreadStorage(new CountingStorage(&log, 2));
    };
    t.onCall = [&](int, void*, std::intptr_t) { log.push_back(0); };
    t.onEnd = [&] { log.push_back(9); };
    ASSERT_TRUE(t.StartThread("xStorage"));
    ASSERT_TRUE(t.PostCall(0, nullptr, 0, false, false));
    t.StopThread();
    // The job accepted before the stop logs 0, the storages go in the order they were added, and
    // OnThreadEnd logs 9 last. A job can therefore still use the thread's storage, while
    // OnThreadEnd cannot.
    EXPECT_EQ(log, (std::vector<int>{0, 1, 2, 9}));
    CountingStorage* orphan = new CountingStorage(&log, 5);
    EXPECT_FALSE(CQuorThreadUILib::AddThreadStorage(orphan));
    delete orphan;
}

// --- timers

namespace {

class CountingTimer : public CQuorThreadTimerNodeUI {
public:
    // The timer has to stop while fired and onTimer still exist. Left to a base class destructor,
    // a tick on the worker could reach members that are already gone.
    ~CountingTimer() override { StopTimer(); }
    void OnTimer() override
    {
        // Counted before the callback, so a test that sees the new count may find onTimer still
        // running. ForeignStopWaitsForARunningOnTimer makes use of that.
        ++fired;
        if (onTimer)
            onTimer();
    }
    std::atomic<int> fired{0};
    std::function<void()> onTimer;
};

}  // namespace

TEST_F(BindingTest, TimerKeepsFiringUntilStopped)
{
    ASSERT_TRUE(t.StartThread("xTimer"));
    CountingTimer timer;
    EXPECT_FALSE(CQuorThreadTimerNodeUI::StartTimer(&timer, 10));   // not a framework thread
    RunOn(t, [&] { EXPECT_TRUE(CQuorThreadTimerNodeUI::StartTimer(&timer, 10)); });
    EXPECT_EQ(timer.GetPeriod(), 10);
    ASSERT_TRUE(WaitUntil([&] { return timer.fired.load() >= 3; }));
    timer.StopTimer();                           // from a foreign thread
    EXPECT_FALSE(timer.IsTimerRunning());
    // -1 marks a stopped timer. 0 could not serve for that, since a timer may be started with a
    // period of 0.
    EXPECT_EQ(timer.GetPeriod(), -1);
    const int after = timer.fired.load();
    // The empty job makes a round trip through the worker, so a tick already under way there would
    // show in the count compared next.
    RunOn(t, [] {});
    EXPECT_EQ(timer.fired.load(), after);
}

TEST_F(BindingTest, BusyThreadDelaysItsTimer)
{
    ASSERT_TRUE(t.StartThread("xBusyTimer"));
    CountingTimer timer;
    RunOn(t, [&] { CQuorThreadTimerNodeUI::StartTimer(&timer, 1); });
    // The due time passes while the worker is inside a job; the timer
    // fires only once the worker waits again.
    std::function<void()> busy = [&] {
        // The timer may have fired before this job began, so the comparison is with the count at
        // entry, not with 0. At a period of 1 ms many ticks fall due during the 50 ms, but OnTimer
        // needs this same thread.
        const int before = timer.fired.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(timer.fired.load(), before);
    };
    RunOn(t, busy);
    EXPECT_TRUE(WaitUntil([&] { return timer.fired.load() >= 2; }));
    timer.StopTimer();
}

TEST_F(BindingTest, ForeignStopWaitsForARunningOnTimer)
{
    ASSERT_TRUE(t.StartThread("xTimerStop"));
    // The stop comes after 1, 2 or 3 ticks, depending on round % 3, and the period of 0 keeps the
    // ticks close together. Over 50 rounds it meets the callback at varying points.
    for (int round = 0; round < 50; ++round) {
        auto timer = std::make_unique<CountingTimer>();
        std::atomic<bool> inside{false};
        std::vector<int> touched;                // written only inside OnTimer
        timer->onTimer = [&] {
            inside = true;
            touched.push_back(1);
            inside = false;
        };
        RunOn(t, [&] { CQuorThreadTimerNodeUI::StartTimer(timer.get(), 0); });
        WaitUntil([&] { return timer->fired.load() >= 1 + round % 3; });
        // The explicit reset matters: timer is declared before inside and touched, so at the end
        // of the round it would be destroyed after them, and a tick could still write to dead
        // locals.
        timer.reset();                           // stop and free from this thread
        EXPECT_FALSE(inside.load());
    }
}

// --- completion port binding

namespace {

// Keeps the port flooded: every batch posts as many entries again.
class FloodNode : public CQuorThreadAsyncNodeIOCP {
public:
    explicit FloodNode(CCompletionPort* port) : m_port(port) {}
    void DispatchCompletions(const CompletionEntry* entries, unsigned count) override
    {
        (void)entries;
        batches.fetch_add(1);
        if (count == CCompletionPort::kMaxBatch)
            fullBatches.fetch_add(1);
        unsigned prev = maxBatch.load();
        // On failure compare_exchange_weak loads the stored value into prev. The loop ends when
        // count has been stored or a value at least as large is found.
        while (count > prev && !maxBatch.compare_exchange_weak(prev, count)) {
        }
        // Posts kMaxBatch entries whatever the size of the batch just taken, so the backlog cannot
        // shrink while flooding is set.
        if (flooding.load()) {
            for (unsigned i = 0; i < CCompletionPort::kMaxBatch; ++i)
                m_port->Post(this, nullptr, i);
        }
    }
    std::atomic<bool> flooding{true};
    std::atomic<int> batches{0};
    std::atomic<int> fullBatches{0};
    std::atomic<unsigned> maxBatch{0};

private:
    CCompletionPort* m_port;
};

}  // namespace

TEST_F(BindingTest, TimerFiresBetweenFullCompletionBatches)
{
    // Declared before node, and so destroyed after it, because node keeps a plain pointer to the
    // port.
    CCompletionPort port;
    FloodNode node(&port);
    CountingTimer timer;
    CUniqueFd handle = quor::platform::MakeEventFd();
    std::vector<int> signalled;
    RecordingNode waitNode(&signalled);
    t.onStart = [&] {
        // Done in onStart, on the worker. StartThread returns after this hook, so the port is
        // bound before the first entry is posted.
        CQuorThreadUILib::AttachCompletionPort(&node, &port);
        // Bound to a port, the thread no longer looks at its wait handles.
        CQuorThreadUILib::AddWaitHandle(&waitNode, handle.Get());
        CQuorThreadTimerNodeUI::StartTimer(&timer, 30);
    };
    t.onEnd = [&] { timer.StopTimer(); };
    ASSERT_TRUE(t.StartThread("xMediaThread"));
    quor::platform::SignalEventFd(handle.Get());
    for (unsigned i = 0; i < CCompletionPort::kMaxBatch; ++i)
        port.Post(&node, nullptr, i);
    // The flood feeds itself, so the loop never goes idle; the timer still
    // runs, at the port polls between batches.
    ASSERT_TRUE(WaitUntil([&] { return node.fullBatches.load() >= 5; }));
    // Both counts are taken with the flood running. Five more ticks need about 150 ms, and more
    // full batches in that time show that timer and completions take turns on one thread.
    const int firedBefore = timer.fired.load();
    const int batchesBefore = node.fullBatches.load();
    EXPECT_TRUE(WaitUntil([&] { return timer.fired.load() >= firedBefore + 5; }));
    EXPECT_GT(node.fullBatches.load(), batchesBefore);
    EXPECT_EQ(node.maxBatch.load(), static_cast<unsigned>(CCompletionPort::kMaxBatch));
    node.flooding = false;
    t.StopThread();
    EXPECT_TRUE(signalled.empty());
    EXPECT_EQ(t.GetLoopCounters().idleTicks, 0u);
}

TEST_F(BindingTest, PortBoundThreadGetsNoIdleTick)
{
    CCompletionPort port;
    FloodNode node(&port);
    node.flooding = false;
    t.onStart = [&] { CQuorThreadUILib::AttachCompletionPort(&node, &port); };
    ASSERT_TRUE(t.StartThread("xPortIdle"));
    // Waiting for three idle waits first makes the zero below mean something: the thread has been
    // idle, and still no tick came.
    ASSERT_TRUE(WaitUntil([&] { return t.GetLoopCounters().idleWaits >= 3; }));
    EXPECT_EQ(t.GetLoopCounters().idleTicks, 0u);
    // A post still wakes the port wait at once.
    int ran = 0;
    RunOn(t, [&] { ran = 1; });
    EXPECT_EQ(ran, 1);
    // The node unbinds the port when it goes.
    RunOn(t, [&] {
        // Attaching other takes over the binding from node. When other is destroyed at the end of
        // this job, the thread is left without a port and does not go back to node.
        FloodNode other(&port);
        CQuorThreadUILib::AttachCompletionPort(&other, &port);
    });
    // This entry names node, but the thread no longer polls the port, so node still has no batch
    // after a full round trip.
    port.Post(&node, nullptr, 1);
    RunOn(t, [] {});
    EXPECT_EQ(node.batches.load(), 0);
    t.StopThread();
}

// --- windows of a framework thread

namespace {

struct WindowLog {
    // Guards seen, which the window procedure fills on the worker while the test's thread looks at
    // its size.
    std::mutex mutex;
    std::vector<std::uintptr_t> seen;
};

std::intptr_t LogProc(void* user, const quor::platform::WindowMessage& m)
{
    // user is the pointer given to CreateMessageWindow, so the log must outlive the window. The
    // tests number their messages in wParam, and that number is what gets logged.
    auto* log = static_cast<WindowLog*>(user);
    std::lock_guard lock(log->mutex);
    log->seen.push_back(m.wParam);
    return 0;
}

}  // namespace

TEST_F(BindingTest, LoopDispatchesItsWindowsAndDrainsThemAtTheEnd)
{
    WindowLog log;
    std::atomic<std::uint64_t> window{0};
    std::vector<std::uintptr_t> atEnd;
    t.onStart = [&] {
        // The window is created in onStart because the loop of the creating thread is to dispatch
        // its messages. The handle goes through an atomic integer to reach the test's thread.
        window = static_cast<std::uint64_t>(quor::platform::CreateMessageWindow("TestWnd", &LogProc, &log));
    };
    t.onEnd = [&] {
        std::lock_guard lock(log.mutex);
        // Copying here freezes what had been dispatched when OnThreadEnd ran; a message served
        // later would be missing from atEnd.
        atEnd = log.seen;
    };
    ASSERT_TRUE(t.StartThread("xWindowLoop"));
    const auto w = static_cast<quor::platform::WindowHandle>(window.load());
    // The thread sleeps in its idle wait; a window message alone wakes it.
    ASSERT_EQ(quor::platform::PostWindowMessage(w, 0x400, 1, 0), quor::platform::WindowPostResult::Posted);
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(log.mutex);
        return log.seen.size() == 1;
    }));
    // Messages still queued when the thread stops are dispatched before
    // OnThreadEnd.
    Gate entered, release;
    std::function<void()> block = [&] {
        entered.Open();
        release.Wait();
    };
    ASSERT_TRUE(t.PostCall(-1, &block, 0, false, false));
    // The worker must be inside block before the messages are posted, or it could dispatch them at
    // once and nothing would be left for the stop.
    entered.Wait();
    for (std::uintptr_t i = 2; i <= 4; ++i)
        ASSERT_EQ(quor::platform::PostWindowMessage(w, 0x400, i, 0), quor::platform::WindowPostResult::Posted);
    // StopThread waits for the worker, which is held in block, so it needs a thread of its own. A
    // refused post shows that the stop has begun; releasing the worker after that keeps messages 2
    // to 4 queued until then.
    std::thread stopper([&] { t.StopThread(); });
    ASSERT_TRUE(WaitUntil([&] { return !t.PostCall(0, nullptr, 0, false, false); }));
    release.Open();
    stopper.join();
    EXPECT_EQ(atEnd, (std::vector<std::uintptr_t>{1, 2, 3, 4}));
}

// --- real I/O through a bound port

namespace {

// Keeps one read outstanding on a pipe and collects what arrives.
class PipeReader : public CQuorThreadAsyncNodeIOCP {
public:
    PipeReader(CCompletionPort* port, int fd) : m_port(port)
    {
        // The port is given the address of the record, which points at m_buffer. Both are members,
        // so they stay in place while a read is outstanding.
        m_record.buffer = m_buffer;
        m_record.length = sizeof m_buffer;
        m_port->Attach(fd, this);
        m_port->StartRead(this, &m_record);
    }
    // Detaching comes first, while m_record and m_buffer still exist, because an outstanding read
    // refers to them.
    ~PipeReader() override { m_port->Detach(this); }
    void DispatchCompletions(const CompletionEntry* entries, unsigned count) override
    {
        for (unsigned i = 0; i < count; ++i) {
            // Entries of another record, failed reads and reads of 0 bytes are passed over. On a
            // pipe, 0 bytes mean that the write end is closed. No new read is started for them.
            if (entries[i].record != &m_record || entries[i].error != 0 || entries[i].bytes == 0)
                continue;
            std::lock_guard lock(mutex);
            text.append(reinterpret_cast<char*>(m_buffer), entries[i].bytes);
            // Started after the bytes have been copied to text, since the next read writes into
            // the same buffer.
            m_port->StartRead(this, &m_record);
        }
    }
    std::mutex mutex;
    std::string text;

private:
    CCompletionPort* m_port;
    quor::platform::CIoRecord m_record;
    unsigned char m_buffer[16];
};

}  // namespace

TEST_F(BindingTest, PortThreadReadsWhatArrivesWhileItSleeps)
{
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    CUniqueFd readEnd(fds[0]), writeEnd(fds[1]);
    CCompletionPort port;
    std::unique_ptr<PipeReader> reader;
    t.onStart = [&] {
        reader = std::make_unique<PipeReader>(&port, readEnd.Get());
        CQuorThreadUILib::AttachCompletionPort(reader.get(), &port);
    };
    // The reader is destroyed on the worker at the end of the thread, while the port and the pipe
    // it uses still exist.
    t.onEnd = [&] { reader.reset(); };
    ASSERT_TRUE(t.StartThread("xPipeReader"));
    const std::string message = "one whole RTP packet per pipe message";
    // Sent byte by byte, so the pieces depend on timing. The message has 37 bytes and the buffer
    // 16, so at least three reads are needed and the reader must keep restarting.
    for (char c : message) {
        ASSERT_EQ(::write(writeEnd.Get(), &c, 1), 1);
    }
    EXPECT_TRUE(WaitUntil([&] {
        std::lock_guard lock(reader->mutex);
        return reader->text == message;
    }));
    t.StopThread();
}
