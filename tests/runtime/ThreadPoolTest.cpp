#include "runtime/CQuorThreadPoolUILib.h"

#include "runtime/CQuorThreadUILib.h"
#include "runtime/CQuorString.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// One fd in the wait list of the thread that makes it, as a socket task's
// event is; leaves the list when destroyed (on that thread), before its fd
// closes, as the socket's event does.
class TestWaitHandle : public CQuorThreadNodeUI {
public:
    TestWaitHandle() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        CQuorThreadUILib::AddWaitHandle(this, m_fd);
    }
    ~TestWaitHandle() override
    {
        CQuorThreadUILib::RemoveWaitHandle(this, m_fd);
        ::close(m_fd);
    }

private:
    int m_fd;
};

// Notes where its hooks ran; optionally holds one wait handle on its worker
// while attached, as a socket task holds its socket's event.
class Task : public CQuorThreadPoolUILib {
public:
    Task(int row, bool holdsHandle) : CQuorThreadPoolUILib(row), m_holdsHandle(holdsHandle) {}
    ~Task() override { Detach(); }

    std::thread::id attachThread;
    std::string threadName;
    std::vector<int> calls;
    int detaches = 0;

protected:
    void OnAttach() override
    {
        attachThread = std::this_thread::get_id();
        threadName = CQuorThreadUILib::GetCurrentThreadName().GetBuffer();
        if (m_holdsHandle)
            m_handle = std::make_unique<TestWaitHandle>();
    }
    void OnDetach() override
    {
        ++detaches;
        m_handle.reset();
    }
    void OnCall(int id, void* p1, std::intptr_t p2) override
    {
        calls.push_back(id);
        if (p1)
            *static_cast<std::intptr_t*>(p1) = p2;
    }

private:
    bool m_holdsHandle;
    std::unique_ptr<TestWaitHandle> m_handle;   // made and freed on the worker
};

// A task whose derived part has no destructor of its own that detaches.
class BareTask : public CQuorThreadPoolUILib {
public:
    using CQuorThreadPoolUILib::CQuorThreadPoolUILib;
    std::atomic<int> detaches{0};

protected:
    void OnAttach() override {}
    void OnDetach() override { ++detaches; }
    void OnCall(int, void*, std::intptr_t) override {}
};

class ThreadPoolTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (int row = 0; row < 4; ++row)
            EXPECT_EQ(CQuorThreadPoolUILib::GetSlotWorkerCount(row), 0) << "row " << row;
        EXPECT_EQ(CQuorThreadPoolUILib::GetLiveWorkerCount(), 0);
    }
};

std::size_t DistinctThreads(const std::vector<std::unique_ptr<Task>>& tasks)
{
    std::set<std::thread::id> ids;
    for (auto& t : tasks)
        ids.insert(t->attachThread);
    return ids.size();
}

} // namespace

struct RowCase {
    const char* name;
    int row;
    const char* threadName;
    bool holdsHandle;
    int perWorker;
};
constexpr RowCase kRowCases[] = {
    {"socket", CQuorThreadPoolUILib::kSocketRow, "xSocketPoolThreadUI", true, 56},
    {"pipe", CQuorThreadPoolUILib::kPipeRow, "xPipePoolThreadUI", true, 56},
    {"record_file", CQuorThreadPoolUILib::kRecordFileRow, "xRecordFilePoolThreadUI", false, 36},
    {"record_mem", CQuorThreadPoolUILib::kRecordMemRow, "xRecordMemPoolThreadUI", false, 36},
};
class PoolSpread : public ThreadPoolTest, public ::testing::WithParamInterface<RowCase> {
protected:
    // As many tasks of the row as one worker takes, each attached.
    void Fill(std::vector<std::unique_ptr<Task>>& tasks)
    {
        const RowCase& c = GetParam();
        for (int i = 0; i < c.perWorker; ++i) {
            tasks.push_back(std::make_unique<Task>(c.row, c.holdsHandle));
            ASSERT_TRUE(tasks.back()->Attach()) << i;
        }
    }
};

TEST_P(PoolSpread, WorkerFillsUpThenTheNextTaskGetsAFreshOne)
{
    const RowCase& c = GetParam();
    std::vector<std::unique_ptr<Task>> tasks;
    ASSERT_NO_FATAL_FAILURE(Fill(tasks));
    EXPECT_EQ(tasks.front()->threadName, c.threadName);
    EXPECT_EQ(DistinctThreads(tasks), 1u);
    EXPECT_EQ(CQuorThreadPoolUILib::GetLiveWorkerCount(), 1);

    tasks.push_back(std::make_unique<Task>(c.row, c.holdsHandle));
    ASSERT_TRUE(tasks.back()->Attach());
    EXPECT_EQ(DistinctThreads(tasks), 2u);
    EXPECT_NE(tasks.back()->attachThread, tasks.front()->attachThread);
    EXPECT_EQ(tasks.back()->threadName, c.threadName);
    EXPECT_EQ(CQuorThreadPoolUILib::GetLiveWorkerCount(), 2);
    EXPECT_EQ(CQuorThreadPoolUILib::GetSlotWorkerCount(c.row), 1);   // the full one left its slot

    // The full worker goes with its last task, though it is no longer in a slot.
    tasks.pop_back();
    EXPECT_EQ(CQuorThreadPoolUILib::GetLiveWorkerCount(), 1);
    tasks.clear();
}
TEST_P(PoolSpread, FilledWorkerWithRoomAgainIsTakenBeforeANewThread)
{
    // The first task stays, as a listener stays on its worker.
    const RowCase& c = GetParam();
    std::vector<std::unique_ptr<Task>> tasks;
    ASSERT_NO_FATAL_FAILURE(Fill(tasks));
    {
        Task passing(c.row, c.holdsHandle);
        ASSERT_TRUE(passing.Attach());
        EXPECT_NE(passing.attachThread, tasks.front()->attachThread);
    }
    // The fresh worker went with its only task; the filled one had none
    // leave yet and stays full.
    EXPECT_EQ(CQuorThreadPoolUILib::GetLiveWorkerCount(), 1);
    tasks.pop_back();

    // Short tasks now share the filled worker: no thread per task.
    for (int i = 0; i < 3; ++i) {
        Task shortLived(c.row, c.holdsHandle);
        ASSERT_TRUE(shortLived.Attach());
        EXPECT_EQ(shortLived.attachThread, tasks.front()->attachThread) << i;
        EXPECT_EQ(CQuorThreadPoolUILib::GetLiveWorkerCount(), 1) << i;
    }
    // Full again at the limit: the next gets a worker of its own.
    tasks.push_back(std::make_unique<Task>(c.row, c.holdsHandle));
    ASSERT_TRUE(tasks.back()->Attach());
    EXPECT_EQ(DistinctThreads(tasks), 1u);
    Task past(c.row, c.holdsHandle);
    ASSERT_TRUE(past.Attach());
    EXPECT_NE(past.attachThread, tasks.front()->attachThread);
    past.Detach();
    tasks.clear();
}
INSTANTIATE_TEST_SUITE_P(Table, PoolSpread, ::testing::ValuesIn(kRowCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(ThreadPoolTest, OnlyTaskLeavingStopsTheWorkerAndFreesTheRow)
{
    Task t(CQuorThreadPoolUILib::kRecordFileRow, false);
    ASSERT_TRUE(t.Attach());
    EXPECT_EQ(CQuorThreadPoolUILib::GetSlotWorkerCount(CQuorThreadPoolUILib::kRecordFileRow), 1);
    t.Detach();
    EXPECT_EQ(t.detaches, 1);
    EXPECT_FALSE(t.IsAttached());
    EXPECT_EQ(CQuorThreadPoolUILib::GetSlotWorkerCount(CQuorThreadPoolUILib::kRecordFileRow), 0);
    EXPECT_EQ(CQuorThreadPoolUILib::GetLiveWorkerCount(), 0);
    // The row comes back on the next attach.
    ASSERT_TRUE(t.Attach());
    EXPECT_EQ(CQuorThreadPoolUILib::GetLiveWorkerCount(), 1);
}

TEST_F(ThreadPoolTest, WaitingCallReturnsAfterOnCallRan)
{
    Task t(CQuorThreadPoolUILib::kSocketRow, false);
    ASSERT_TRUE(t.Attach());
    std::intptr_t onStack = 0;
    ASSERT_TRUE(t.PostCall(5, &onStack, 42, true));
    EXPECT_EQ(onStack, 42);
    ASSERT_TRUE(t.PostCall(6, nullptr, 0, false));
    ASSERT_TRUE(t.PostCall(7, nullptr, 0, true));   // runs after 6 on the same worker
    EXPECT_EQ(t.calls, (std::vector<int>{5, 6, 7}));
}

TEST_F(ThreadPoolTest, DetachedTaskRefusesCalls)
{
    Task t(CQuorThreadPoolUILib::kRecordMemRow, false);
    EXPECT_FALSE(t.PostCall(1, nullptr, 0, false));
    ASSERT_TRUE(t.Attach());
    t.Detach();
    EXPECT_FALSE(t.PostCall(1, nullptr, 0, true));
    t.Detach();   // a second detach does nothing
    EXPECT_EQ(t.detaches, 1);
    EXPECT_TRUE(t.calls.empty());
}

TEST_F(ThreadPoolTest, UnknownRowCannotAttach)
{
    Task t(7, false);
    EXPECT_FALSE(t.Attach());
    EXPECT_FALSE(t.PostCall(1, nullptr, 0, true));
}

TEST_F(ThreadPoolTest, ReattachDetachesFirst)
{
    Task t(CQuorThreadPoolUILib::kRecordFileRow, false);
    ASSERT_TRUE(t.Attach());
    ASSERT_TRUE(t.Attach());
    EXPECT_EQ(t.detaches, 1);
    EXPECT_EQ(CQuorThreadPoolUILib::GetLiveWorkerCount(), 1);
}

TEST_F(ThreadPoolTest, DestroyingAnAttachedTaskSkipsItsGoneHooks)
{
    auto t = std::make_unique<BareTask>(CQuorThreadPoolUILib::kSocketRow);
    ASSERT_TRUE(t->Attach());
    ASSERT_TRUE(t->PostCall(1, nullptr, 0, true));
    t.reset();   // the base detaches without calling the gone OnDetach
}

TEST_F(ThreadPoolTest, ConcurrentAttachAndDetachFromManyThreads)
{
    constexpr int kThreads = 8, kRounds = 40;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int n = 0; n < kThreads; ++n)
        threads.emplace_back([&, n] {
            int row = n % 4;   // recording rows and the handle-holding socket and pipe rows
            std::vector<std::unique_ptr<Task>> mine;
            for (int i = 0; i < kRounds; ++i) {
                mine.push_back(std::make_unique<Task>(row, row < 2));
                if (!mine.back()->Attach() || !mine.back()->PostCall(i, nullptr, 0, true))
                    ++failures;
                if (i % 3 == 2) {
                    mine[std::size_t(i) / 2]->Detach();
                    mine.erase(mine.begin() + i / 2);
                }
            }
            for (auto& t : mine)
                if (t->calls.size() != 1)
                    ++failures;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures, 0);
}
