#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

#include "platform/UniqueFd.h"

namespace quor::platform {

// One thread message: a number and one pointer-sized argument.
struct ThreadMessage {
    std::uint32_t id = 0;
    std::intptr_t param = 0;
};

// The message queue of one thread. Any thread posts; the owning thread takes.
// The eventfd is readable while messages wait, so the owner's loop can sleep
// on it. The queue holds at most a quota of messages, so that a flood shows up
// as a full queue the poster must handle, never as unbounded memory.
//
// A queue starts closed. The owner opens it when its thread starts and closes
// it with TakeOrClose once the final drain finds it empty; a post to a closed
// queue fails, so nothing is accepted that no one will ever take.
class CThreadQueue {
public:
    static constexpr std::size_t kDefaultQuota = 10000;
    // Failed: the wake-up could not be signalled; the message was not queued.
    enum class PostResult { Posted, Full, Closed, Failed };

    CThreadQueue();
    CThreadQueue(const CThreadQueue&) = delete;
    CThreadQueue& operator=(const CThreadQueue&) = delete;

    bool IsValid() const { return m_wake.IsValid(); }
    int Fd() const { return m_wake.Get(); }

    // Empties the queue and opens it, with the quota in force for new queues.
    void Open();
    // Control messages (a quit) pass a full queue; nothing else may.
    PostResult Post(std::uint32_t id, std::intptr_t param, bool overQuota = false);
    // Non-blocking; false when empty.
    bool Take(ThreadMessage& out);
    // As Take, but when the queue is empty it is closed in the same step.
    bool TakeOrClose(ThreadMessage& out);
    bool IsClosed() const;
    std::size_t Count() const;

    // Quota for queues opened from now on. Tests lower it to reach the
    // full-queue paths; 0 restores the default.
    static void SetDefaultQuota(std::size_t quota);
    static std::size_t GetDefaultQuota();

private:
    bool TakeLocked(ThreadMessage& out);

    mutable std::mutex m_mutex;
    std::deque<ThreadMessage> m_messages;
    std::size_t m_quota = kDefaultQuota;
    bool m_closed = true;
    bool m_signalled = false;                    // eventfd counter is above 0
    CUniqueFd m_wake;
};

}  // namespace quor::platform
