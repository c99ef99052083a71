/*
 * Implements one-shot timers as entries in a per-thread heap, whose callbacks run inside RunDue on
 * the calling thread. A timer and its heap entries share one State, whose mutex guards the armed
 * flag, the generation and the firing thread's id. Cancelling or re-arming leaves the old entry in
 * the heap with a stale generation, to be discarded when NextDue, RunDue or DropStale meets it.
 */
#include "platform/WaitableTimer.h"

#include <algorithm>

namespace quor::platform {

struct CWaitableTimer::State {
    std::mutex mutex;
    std::condition_variable idle;
    std::function<void()> onFire;
    bool armed = false;
    // Bumped by every arm and cancel; a heap entry of an older generation is dead.
    std::uint64_t generation = 0;
    // Thread now inside onFire, 0 when none; Cancel waits on idle for it to return to 0.
    ThreadId firingOn = 0;
};

CWaitableTimer::CWaitableTimer(std::function<void()> onFire) : m_state(std::make_shared<State>())
{
    m_state->onFire = std::move(onFire);
}

CWaitableTimer::~CWaitableTimer()
{
    Cancel();
}

bool CWaitableTimer::Arm(CTimerHeap* heap, unsigned ms)
{
    if (!heap)
        return false;
    std::uint64_t generation;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->armed = true;
        generation = ++m_state->generation;
    }
    // Pushed after the lock is released, because Push may sweep the heap and IsLive locks this
    // same non-recursive mutex. The cast comes first, as a 32-bit product would wrap from 4295 ms
    // up.
    heap->Push(MonotonicNowNs() + static_cast<std::int64_t>(ms) * 1000000, generation, m_state);
    return true;
}

void CWaitableTimer::Cancel()
{
    std::unique_lock lock(m_state->mutex);
    m_state->armed = false;
    ++m_state->generation;
    const ThreadId self = CurrentThreadId();
    if (m_state->firingOn != 0 && m_state->firingOn != self) {
        m_state->idle.wait(lock, [&] { return m_state->firingOn == 0; });
        // The callback that just ended may have armed the timer again.
        m_state->armed = false;
        ++m_state->generation;
    }
}

bool CWaitableTimer::IsArmed() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->armed;
}

bool CTimerHeap::Later(const Entry& a, const Entry& b)
{
    // Reversed, so that the std heap functions keep the earliest due time in front; on a tie the
    // entry pushed first wins.
    return a.due != b.due ? a.due > b.due : a.seq > b.seq;
}

bool CTimerHeap::IsLive(const Entry& e)
{
    std::lock_guard lock(e.state->mutex);
    return e.state->armed && e.state->generation == e.generation;
}

void CTimerHeap::Push(std::int64_t due, std::uint64_t generation, std::shared_ptr<CWaitableTimer::State> state)
{
    // Timers stopped long before their due time leave dead entries behind;
    // sweep them before the heap grows without bound.
    if (m_heap.size() >= 1024)
        DropStale();
    m_heap.push_back(Entry{due, m_seq++, generation, std::move(state)});
    std::push_heap(m_heap.begin(), m_heap.end(), &CTimerHeap::Later);
}

void CTimerHeap::DropStale()
{
    std::erase_if(m_heap, [](const Entry& e) { return !IsLive(e); });
    std::make_heap(m_heap.begin(), m_heap.end(), &CTimerHeap::Later);
}

std::int64_t CTimerHeap::NextDue()
{
    while (!m_heap.empty()) {
        if (IsLive(m_heap.front()))
            return m_heap.front().due;
        std::pop_heap(m_heap.begin(), m_heap.end(), &CTimerHeap::Later);
        m_heap.pop_back();
    }
    return -1;
}

int CTimerHeap::RunDue(std::int64_t now)
{
    int ran = 0;
    // Entries pushed by the callbacks get a seq at or above this limit, so a timer re-arming
    // itself with 0 ms cannot keep the loop going.
    const std::uint64_t seqLimit = m_seq;
    while (!m_heap.empty() && m_heap.front().due <= now && m_heap.front().seq < seqLimit) {
        std::pop_heap(m_heap.begin(), m_heap.end(), &CTimerHeap::Later);
        Entry e = std::move(m_heap.back());
        m_heap.pop_back();
        CWaitableTimer::State& s = *e.state;
        {
            std::lock_guard lock(s.mutex);
            if (!s.armed || s.generation != e.generation)
                continue;
            s.armed = false;
            s.firingOn = CurrentThreadId();
        }
        // Called without the lock, since the callback may arm or cancel its own timer; e keeps the
        // State alive even if the timer is destroyed meanwhile.
        s.onFire();
        {
            std::lock_guard lock(s.mutex);
            s.firingOn = 0;
        }
        s.idle.notify_all();
        ++ran;
    }
    return ran;
}

}  // namespace quor::platform
