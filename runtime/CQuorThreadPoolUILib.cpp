#include "runtime/CQuorThreadPoolUILib.h"

#include "runtime/CQuorSysUtil.h"
#include "runtime/CQuorThreadUILib.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace {

constexpr int kJobAttach = 1124;
constexpr int kJobCall = 1125;     // p2: a heap TaskCall
constexpr int kJobDetach = 1126;
constexpr int kNoLimit = -1;

struct TaskCall {
    int id;
    void* p1;
    std::intptr_t p2;
};

std::atomic<int> g_liveWorkers{0};

} // namespace

// A pool worker: a framework thread whose calls are the pool's jobs.
class CQuorThreadPoolSysUI : public CQuorThreadUILib {
public:
    CQuorThreadPoolSysUI() { ++g_liveWorkers; }
    ~CQuorThreadPoolSysUI() override
    {
        StopThread();
        --g_liveWorkers;
    }

    std::atomic<int> taskCount{0};
    std::atomic<int> waitHandleCount{0};
    std::atomic<bool> full{false};
    std::atomic<bool> idle{true};

protected:
    void OnThreadStart() override {}
    void OnThreadEnd() override {}
    void OnCall(int id, void* p1, std::intptr_t p2) override;
};

// The binding of one task to one worker.
class CQuorThreadPoolMainUI {
public:
    explicit CQuorThreadPoolMainUI(CQuorThreadPoolUILib* owner) : task(owner) {}

    CQuorThreadPoolSysUI* worker = nullptr;
    // Cleared before a detach that must not reach the task's hooks any more.
    std::atomic<CQuorThreadPoolUILib*> task;

    void RunAttach() { if (auto* t = task.load()) t->OnAttach(); }
    void RunDetach() { if (auto* t = task.load()) t->OnDetach(); }
    void RunCall(int id, void* p1, std::intptr_t p2) { if (auto* t = task.load()) t->OnCall(id, p1, p2); }
};

namespace {

struct PoolRow {
    const char* name;
    int size;          // 0: one slot; n > 0: n slots; n < 0: |n| per processor
    int taskLimit;
    int waitHandleLimit;
    // Held across picking a worker and attaching to it, and across detaching
    // and stopping an idle worker: recording tasks attach from several media
    // threads at once, and the slot array and cursor must not change under a
    // pick, nor a worker be stopped while another task is being given to it.
    std::mutex lock;
    std::vector<CQuorThreadPoolSysUI*> slots;   // empty until first use
    int cursor = -1;
    // Every running worker of the row, in a slot or not.
    std::vector<CQuorThreadPoolSysUI*> live;
};

PoolRow g_rows[] = {
    {"xSocketPoolThreadUI", 1, kNoLimit, 56, {}, {}, -1, {}},
    {"xPipePoolThreadUI", 1, kNoLimit, 56, {}, {}, -1, {}},
    {"xRecordFilePoolThreadUI", 1, 36, kNoLimit, {}, {}, -1, {}},
    {"xRecordMemPoolThreadUI", 1, 36, kNoLimit, {}, {}, -1, {}},
};

PoolRow* FindRow(int row)
{
    if (row < 0 || row >= static_cast<int>(std::size(g_rows)))
        return nullptr;
    return &g_rows[row];
}

int SlotCount(const PoolRow& r)
{
    if (r.size == 0)
        return 1;
    if (r.size > 0)
        return r.size;
    return std::max(1, -r.size * CQuorSysUtil::GetProcessorCount());
}

bool HasRoom(const PoolRow& r, const CQuorThreadPoolSysUI& w)
{
    return (r.taskLimit == kNoLimit || w.taskCount < r.taskLimit) &&
           (r.waitHandleLimit == kNoLimit || w.waitHandleCount < r.waitHandleLimit);
}

// Row lock held. A worker outside every slot that has room again, or null.
CQuorThreadPoolSysUI* FindRoomOutsideSlots(const PoolRow& r)
{
    for (CQuorThreadPoolSysUI* w : r.live) {
        if (HasRoom(r, *w) && std::find(r.slots.begin(), r.slots.end(), w) == r.slots.end())
            return w;
    }
    return nullptr;
}

// Row lock held.
CQuorThreadPoolSysUI* PickWorker(PoolRow& r)
{
    if (r.slots.empty())
        r.slots.assign(static_cast<std::size_t>(SlotCount(r)), nullptr);
    int count = static_cast<int>(r.slots.size());
    r.cursor = r.cursor + 1 < count ? r.cursor + 1 : 0;
    CQuorThreadPoolSysUI*& slot = r.slots[static_cast<std::size_t>(r.cursor)];
    if (slot && slot->full && HasRoom(r, *slot))
        slot->full = false;
    if (!slot || slot->full) {
        // A full worker leaves the slot but keeps running for its tasks; the
        // detach that leaves it idle deletes it. One whose tasks went below
        // the limits takes the slot again before a thread is started: a
        // long-lived task (a listener) keeps its filled worker alive, and
        // with the slot empty every short task after it would start and stop
        // a thread of its own.
        if (CQuorThreadPoolSysUI* again = FindRoomOutsideSlots(r)) {
            again->full = false;
            slot = again;
            return slot;
        }
        auto worker = std::make_unique<CQuorThreadPoolSysUI>();
        if (!worker->StartThread(r.name))
            return nullptr;
        slot = worker.release();
        r.live.push_back(slot);
    }
    return slot;
}

// Row lock held.
void DropFromRow(PoolRow& r, CQuorThreadPoolSysUI* worker)
{
    r.live.erase(std::remove(r.live.begin(), r.live.end(), worker), r.live.end());
    std::replace(r.slots.begin(), r.slots.end(), worker, static_cast<CQuorThreadPoolSysUI*>(nullptr));
    if (std::all_of(r.slots.begin(), r.slots.end(), [](auto* w) { return w == nullptr; })) {
        r.slots.clear();
        r.slots.shrink_to_fit();
        r.cursor = -1;
    }
}

} // namespace

void CQuorThreadPoolSysUI::OnCall(int id, void* p1, std::intptr_t p2)
{
    auto* binding = static_cast<CQuorThreadPoolMainUI*>(p1);
    switch (id) {
    case kJobAttach:
        binding->RunAttach();
        ++taskCount;
        waitHandleCount = CQuorThreadUILib::GetWaitHandleCount();
        break;
    case kJobCall: {
        std::unique_ptr<TaskCall> call(reinterpret_cast<TaskCall*>(p2));
        TaskCall c = *call;
        call.reset();
        binding->RunCall(c.id, c.p1, c.p2);
        break;
    }
    case kJobDetach:
        --taskCount;
        binding->RunDetach();
        waitHandleCount = CQuorThreadUILib::GetWaitHandleCount();
        idle = taskCount <= 0 && waitHandleCount == 0;
        break;
    default:
        break;
    }
}

CQuorThreadPoolUILib::CQuorThreadPoolUILib(int row) : m_row(row) {}

CQuorThreadPoolUILib::~CQuorThreadPoolUILib()
{
    DetachBinding(false);
}

bool CQuorThreadPoolUILib::Attach()
{
    Detach();
    PoolRow* r = FindRow(m_row);
    if (!r)
        return false;
    auto binding = std::make_unique<CQuorThreadPoolMainUI>(this);
    std::lock_guard lock(r->lock);
    CQuorThreadPoolSysUI* worker = PickWorker(*r);
    if (!worker)
        return false;
    binding->worker = worker;
    if (!worker->PostCall(kJobAttach, binding.get(), 0, true, false))
        return false;
    if ((r->taskLimit != kNoLimit && worker->taskCount >= r->taskLimit) ||
        (r->waitHandleLimit != kNoLimit && worker->waitHandleCount >= r->waitHandleLimit))
        worker->full = true;
    m_binding = std::move(binding);
    return true;
}

void CQuorThreadPoolUILib::Detach()
{
    DetachBinding(true);
}

void CQuorThreadPoolUILib::DetachBinding(bool runHook)
{
    if (!m_binding)
        return;
    std::unique_ptr<CQuorThreadPoolMainUI> binding = std::move(m_binding);
    if (!runHook)
        binding->task = nullptr;
    PoolRow* r = FindRow(m_row);
    CQuorThreadPoolSysUI* worker = binding->worker;
    std::lock_guard lock(r->lock);
    if (!worker->PostCall(kJobDetach, binding.get(), 0, true, false)) {
        // The worker no longer runs jobs: it leaves the pool. Its other tasks
        // may still name it, so the object itself is left alone.
        worker->TerminateThread();
        DropFromRow(*r, worker);
        return;
    }
    if (!worker->idle)
        return;
    DropFromRow(*r, worker);
    delete worker;   // stops its thread first
}

bool CQuorThreadPoolUILib::IsAttached() const
{
    return m_binding != nullptr;
}

bool CQuorThreadPoolUILib::PostCall(int id, void* p1, std::intptr_t p2, bool wait)
{
    if (!m_binding)
        return false;
    auto call = std::make_unique<TaskCall>(TaskCall{id, p1, p2});
    if (!m_binding->worker->PostCall(kJobCall, m_binding.get(), reinterpret_cast<std::intptr_t>(call.get()), wait, false))
        return false;
    call.release();   // the worker frees it before OnCall
    return true;
}

int CQuorThreadPoolUILib::GetSlotWorkerCount(int row)
{
    PoolRow* r = FindRow(row);
    if (!r)
        return 0;
    std::lock_guard lock(r->lock);
    return static_cast<int>(std::count_if(r->slots.begin(), r->slots.end(), [](auto* w) { return w != nullptr; }));
}

int CQuorThreadPoolUILib::GetLiveWorkerCount()
{
    return g_liveWorkers.load();
}
