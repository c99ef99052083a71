#include "runtime/CQuorThreadShiftUI.h"

#include <list>
#include <mutex>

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

} // namespace

struct CQuorThreadShiftGroup {
    std::list<CQuorThreadShiftUI*> members;   // construction order
    OpenSlot* openOn = nullptr;                // the thread where it is still open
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

CQuorThreadShiftUI::~CQuorThreadShiftUI()
{
    std::lock_guard lock(GroupLock());
    m_group->members.remove(this);
    if (!m_group->members.empty())
        return;
    // The group goes, so its thread must not hand it to the next object.
    if (m_group->openOn)
        m_group->openOn->group = nullptr;
    delete m_group;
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
    // The hooks run without the lock (they may build shift objects of their
    // own); the next member is taken before each call, so a member that
    // destroys itself in its hook does not break the walk.
    std::unique_lock lock(GroupLock());
    std::list<CQuorThreadShiftUI*>& members = m_group->members;
    auto it = members.begin();
    while (it != members.end()) {
        CQuorThreadShiftUI* member = *it++;
        bool more = it != members.end();
        lock.unlock();
        if (in)
            member->OnShiftIn();
        else
            member->OnShiftOut();
        if (!more)
            return;   // the group may have ended with a last member that left
        lock.lock();
    }
}
