#pragma once
#include <cstdint>
#include <poll.h>
#include <vector>

#include "platform/UniqueFd.h"
#include "platform/WaitableTimer.h"

namespace quor::platform {

// One fd a thread waits on, with the readiness that counts as signalled
// (errors and hang-ups always do).
struct WaitHandle {
    static constexpr unsigned kReadable = 1;
    static constexpr unsigned kWritable = 2;
    int fd = -1;
    unsigned events = kReadable;
};

// The waiting part of one thread's loop: an epoll set of the thread's own
// sources (its message queue, its completion port, its window queue), the
// thread's timer heap, and an ordered array of wait handles that is polled
// beside the set. Owner thread only.
class CEventLoop {
public:
    enum class WaitResult {
        Timeout,                                 // the limit passed with nothing to do
        TimersRan,                               // at least one timer callback ran
        Ready,                                   // a source or a wait handle is ready
        Failed,                                  // the wait itself failed; errno holds why
    };

    CEventLoop();
    CEventLoop(const CEventLoop&) = delete;
    CEventLoop& operator=(const CEventLoop&) = delete;

    bool IsValid() const { return m_epoll.IsValid(); }

    // A source wakes Wait whenever it is readable. Adding twice is harmless.
    bool AddSource(int fd);
    void RemoveSource(int fd);

    // Without waiting: the index of the first signalled handle in the array's
    // order, -1 when none is, -2 when polling fails.
    int PollHandles(const WaitHandle* handles, int count);

    // Sleeps until a source or a handle is ready or timeoutMs has passed. This
    // is the alertable point: timers that fall due meanwhile run here, and
    // end the wait once they have.
    WaitResult Wait(const WaitHandle* handles, int count, int timeoutMs);
    // Runs the timers already due; the other alertable point, for loops that
    // poll without sleeping. Returns how many ran.
    int RunDueTimers();

    CTimerHeap& Timers() { return m_timers; }

private:
    CUniqueFd m_epoll;
    std::vector<int> m_sources;
    std::vector<pollfd> m_pollfds;        // reused, so a pass allocates nothing
    CTimerHeap m_timers;
};

}  // namespace quor::platform
