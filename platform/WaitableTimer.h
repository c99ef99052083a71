#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Clock.h"
#include "platform/Thread.h"

namespace quor::platform {

class CTimerHeap;

// A one-shot timer that belongs to one thread's heap: it fires only when that
// thread runs its due timers, which an event loop does only at its alertable
// points, so a busy thread delays its timers instead of being interrupted.
class CWaitableTimer {
public:
    explicit CWaitableTimer(std::function<void()> onFire);
    ~CWaitableTimer();                           // as Cancel
    CWaitableTimer(const CWaitableTimer&) = delete;
    CWaitableTimer& operator=(const CWaitableTimer&) = delete;

    // Arms the timer ms milliseconds from now, replacing an earlier due time.
    // Only on the thread that owns heap, which may be inside this timer's own
    // callback. False for a null heap.
    bool Arm(CTimerHeap* heap, unsigned ms);
    // From any thread. A callback that is running on another thread is waited
    // for, so that the caller may free what the callback uses once this
    // returns; on the firing thread itself it never waits.
    void Cancel();
    bool IsArmed() const;

private:
    friend class CTimerHeap;
    struct State;
    std::shared_ptr<State> m_state;
};

// The due times of one thread's timers; touched only by that thread.
class CTimerHeap {
public:
    CTimerHeap() = default;
    CTimerHeap(const CTimerHeap&) = delete;
    CTimerHeap& operator=(const CTimerHeap&) = delete;

    // Runs the callbacks of every timer due at now, earliest first; timers
    // re-armed by those callbacks wait for a later call. Returns the number
    // that ran.
    int RunDue(std::int64_t now);
    // Due time of the earliest live timer; -1 when none is armed.
    std::int64_t NextDue();

private:
    friend class CWaitableTimer;
    struct Entry {
        std::int64_t due;
        std::uint64_t seq;
        std::uint64_t generation;
        std::shared_ptr<CWaitableTimer::State> state;
    };
    static bool Later(const Entry& a, const Entry& b);
    void Push(std::int64_t due, std::uint64_t generation, std::shared_ptr<CWaitableTimer::State> state);
    void DropStale();
    static bool IsLive(const Entry& e);

    std::vector<Entry> m_heap;
    std::uint64_t m_seq = 0;
};

}  // namespace quor::platform
