#include "runtime/CQuorThreadShiftUI.h"

#include <algorithm>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct OpenSlot;

// Members join on one thread but may leave on any, and a group may end while
// still open on its thread: one process-wide lock keeps the lists and the
// threads' open-group pointers consistent. Groups are built rarely (one per
// composite), so the lock is never contended in earnest.
std::mutex& GroupLock()
{
    static std::mutex* lock = new std::mutex;   // outlives thread-exit cleanup
    return *lock;
}

// Signalled when a hook returns, for a member leaving on another thread.
std::condition_variable& HookEnded()
{
    static std::condition_variable* cv = new std::condition_variable;
    return *cv;
}

struct RunningHook {
    const CQuorThreadShiftUI* member;
    std::thread::id thread;
};

} // namespace

struct CQuorThreadShiftGroup {
    std::list<CQuorThreadShiftUI*> members;   // construction order
    OpenSlot* openOn = nullptr;                // the thread where it is still open
    int walks = 0;                             // RunGroup calls in progress: they free it last
    std::vector<RunningHook> running;          // hooks being called right now
};

namespace {

struct OpenSlot {
    CQuorThreadShiftGroup* group = nullptr;
    ~OpenSlot()
    {
        // A thread that ends with its group open closes it; the group goes
        // on living with its members.
        std::lock_guard lock(GroupLock());
        if (group)
            group->openOn = nullptr;
        group = nullptr;
    }
};

thread_local OpenSlot t_open;

} // namespace

CQuorThreadShiftUI::CQuorThreadShiftUI()
{
    std::lock_guard lock(GroupLock());
    if (!t_open.group) {
        t_open.group = new CQuorThreadShiftGroup;
        t_open.group->openOn = &t_open;
    }
    m_group = t_open.group;
    m_group->members.push_back(this);
}

namespace {

// Under the lock: frees a group that has neither members nor walks left.
void FreeIfDone(CQuorThreadShiftGroup* group)
{
    if (!group->members.empty() || group->walks > 0)
        return;
    // The group goes, so its thread must not hand it to the next object.
    if (group->openOn)
        group->openOn->group = nullptr;
    delete group;
}

} // namespace

CQuorThreadShiftUI::~CQuorThreadShiftUI()
{
    std::unique_lock lock(GroupLock());
    // A walk on another thread may be inside this member's hook: the object
    // must outlive that call. Its own hook destroying it is the allowed case.
    const auto self = std::this_thread::get_id();
    CQuorThreadShiftGroup* group = m_group;
    HookEnded().wait(lock, [&] {
        return std::none_of(group->running.begin(), group->running.end(),
                            [&](const RunningHook& r) { return r.member == this && r.thread != self; });
    });
    group->members.remove(this);
    FreeIfDone(group);
}

void CQuorThreadShiftUI::CloseGroup()
{
    std::lock_guard lock(GroupLock());
    if (t_open.group)
        t_open.group->openOn = nullptr;
    t_open.group = nullptr;
}

bool CQuorThreadShiftUI::HasOpenGroup()
{
    std::lock_guard lock(GroupLock());
    return t_open.group != nullptr;
}

void CQuorThreadShiftUI::ShiftInGroup()
{
    RunGroup(true);
}

void CQuorThreadShiftUI::ShiftOutGroup()
{
    RunGroup(false);
}

void CQuorThreadShiftUI::RunGroup(bool in)
{
    // The walk goes over a snapshot taken under the lock and calls each hook
    // without it (a hook may build shift objects of its own). A member that
    // left meanwhile, from any thread, is skipped; one that is leaving waits
    // in its destructor until its hook has returned; and the group lives
    // until the walk ends, even when its last member leaves during it (a
    // member may destroy itself in its hook, this one included).
    std::unique_lock lock(GroupLock());
    CQuorThreadShiftGroup* group = m_group;
    const std::vector<CQuorThreadShiftUI*> snapshot(group->members.begin(), group->members.end());
    ++group->walks;
    const auto self = std::this_thread::get_id();
    for (CQuorThreadShiftUI* member : snapshot) {
        if (std::find(group->members.begin(), group->members.end(), member) == group->members.end())
            continue;
        group->running.push_back({member, self});
        lock.unlock();
        if (in)
            member->OnShiftIn();
        else
            member->OnShiftOut();
        lock.lock();
        auto r = std::find_if(group->running.begin(), group->running.end(),
                              [&](const RunningHook& h) { return h.member == member && h.thread == self; });
        group->running.erase(r);
        HookEnded().notify_all();
    }
    --group->walks;
    FreeIfDone(group);
}
