#pragma once
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "platform/UniqueFd.h"
#include "platform/WaitableTimer.h"

struct epoll_event;

namespace quor::platform {

// A thread's wait handles: (fd, tag) pairs in registration order, each with
// the readiness that counts as signalled for it (errors and hang-ups always
// do). One fd may be added any number of times, by the same tag or others.
//
// The fds stay registered with one epoll set from Add to Remove, so neither
// a poll nor a sleep of the loop costs anything per handle that is not
// ready: a worker holding many idle connections pays only for those that
// have something to say. An fd the system cannot watch (a regular file, a
// closed fd) is refused at Add. Owner thread only.
//
// An fd leaves the set (Remove, Clear) before it is closed. Its number is
// the process's: the moment it is closed another thread may get it for a
// new file, and a Remove after that deregisters a number that names
// someone else's file. Nor does a close always drop the registration: the
// system keeps it while the file lives on elsewhere (a dup, a child between
// fork and exec), and a file no longer reachable by its number cannot be
// deregistered, so it stays in the set and its readiness is taken for
// whatever next gets that number here.
class CWaitSet {
public:
    static constexpr unsigned kReadable = 1;
    static constexpr unsigned kWritable = 2;

    struct Signalled {
        int fd = -1;
        void* tag = nullptr;
    };

    // wakeFd, when valid, is watched beside the handles: the set's own fd
    // is readable while it is, so one sleep on Fd() also ends for it. It is
    // never reported by Poll.
    explicit CWaitSet(int wakeFd = -1);
    ~CWaitSet();
    CWaitSet(const CWaitSet&) = delete;
    CWaitSet& operator=(const CWaitSet&) = delete;

    // Appends the pair; false when the system refuses the fd.
    bool Add(int fd, unsigned events, void* tag);
    // Removes every pair of tag with fd; every pair of tag when fd is -1.
    void Remove(void* tag, int fd = -1);
    // Removes every pair.
    void Clear();
    int Count() const { return m_count; }

    // Without waiting: 1 with the first signalled pair in registration
    // order, 0 when none is signalled, -1 when polling fails.
    int Poll(Signalled& out);
    // Readable while a pair is signalled or the wake fd is readable; -1
    // while the set holds no pair.
    int Fd() const { return m_count > 0 ? m_epoll.Get() : -1; }

private:
    struct Pair {
        std::uint64_t order;
        unsigned events;
        void* tag;
    };
    // The pairs of one fd in registration order, and the readiness the
    // system watches for them all.
    struct Watched {
        std::uint32_t watching = 0;
        std::vector<Pair> pairs;
    };

    bool Open();
    // Makes the system watch what the fd's pairs ask for now; drops the fd
    // from the set when it has none left, at once, while the caller still
    // holds the fd open.
    void Rewatch(int fd, Watched& w);

    int m_wakeFd;
    CUniqueFd m_epoll;
    std::unordered_map<int, Watched> m_fds;
    // Every tag's fds, one entry per pair, so a tag leaves without a search
    // through the other tags' pairs.
    std::unordered_map<void*, std::vector<int>> m_tags;
    std::vector<epoll_event> m_ready;             // room for every fd at once
    std::uint64_t m_nextOrder = 0;
    int m_count = 0;
};

// The waiting part of one thread's loop: an epoll set of the thread's own
// sources (its message queue, its completion port, its window queue), the
// thread's timer heap, and the thread's wait handles. Owner thread only.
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

    CWaitSet& Handles() { return m_handles; }
    // Without waiting, the first signalled wait handle (CWaitSet::Poll).
    int PollHandles(CWaitSet::Signalled& out) { return m_handles.Poll(out); }

    // Sleeps until a source is ready (or, with withHandles, a wait handle
    // is) or timeoutMs has passed. This is the alertable point: timers that
    // fall due meanwhile run here, and end the wait once they have.
    WaitResult Wait(bool withHandles, int timeoutMs);
    // Runs the timers already due; the other alertable point, for loops that
    // poll without sleeping. Returns how many ran.
    int RunDueTimers();

    CTimerHeap& Timers() { return m_timers; }

private:
    CUniqueFd m_epoll;
    std::vector<int> m_sources;
    // Watches m_epoll beside the handles: a sleep on the handles also ends
    // for a source.
    CWaitSet m_handles;
    CTimerHeap m_timers;
};

}  // namespace quor::platform
