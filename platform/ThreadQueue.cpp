#include "platform/ThreadQueue.h"

#include <atomic>
#include <iterator>

namespace quor::platform {

namespace {
std::atomic<std::size_t> g_defaultQuota{CThreadQueue::kDefaultQuota};
}

void CThreadQueue::SetDefaultQuota(std::size_t quota)
{
    g_defaultQuota.store(quota == 0 ? kDefaultQuota : quota);
}

std::size_t CThreadQueue::GetDefaultQuota()
{
    return g_defaultQuota.load();
}

CThreadQueue::CThreadQueue() : m_wake(MakeEventFd()) {}

void CThreadQueue::Open()
{
    std::lock_guard lock(m_mutex);
    m_messages.clear();
    m_quota = g_defaultQuota.load();
    m_closed = false;
    DrainEventFd(m_wake.Get());
    m_signalled = false;
}

CThreadQueue::PostResult CThreadQueue::Post(std::uint32_t id, std::intptr_t param, bool overQuota)
{
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return PostResult::Closed;
        if (!overQuota && m_messages.size() >= m_quota)
            return PostResult::Full;
        // Only the first message needs to wake the owner: it keeps taking
        // until it finds the queue empty, and that is when the eventfd is
        // drained.
        wake = !m_signalled;
        m_signalled = true;
        m_messages.push_back(ThreadMessage{id, param});
    }
    // Signalled after the lock is let go: the owner that the write wakes
    // takes at once, and would otherwise sleep again on the lock of a poster
    // still inside the write. An owner that empties the queue before the
    // write lands only sees one wake-up too many.
    if (!wake || SignalEventFd(m_wake.Get()))
        return PostResult::Posted;
    // No wake-up is coming: the message is taken back unless the owner,
    // which polls the queue on every turn, has it already.
    std::lock_guard lock(m_mutex);
    m_signalled = false;
    for (auto it = m_messages.rbegin(); it != m_messages.rend(); ++it) {
        if (it->id == id && it->param == param) {
            m_messages.erase(std::next(it).base());
            return PostResult::Failed;
        }
    }
    return PostResult::Posted;
}

bool CThreadQueue::TakeLocked(ThreadMessage& out)
{
    if (m_messages.empty()) {
        if (m_signalled) {
            DrainEventFd(m_wake.Get());
            m_signalled = false;
        }
        return false;
    }
    out = m_messages.front();
    m_messages.pop_front();
    return true;
}

bool CThreadQueue::Take(ThreadMessage& out)
{
    std::lock_guard lock(m_mutex);
    return TakeLocked(out);
}

bool CThreadQueue::TakeOrClose(ThreadMessage& out)
{
    std::lock_guard lock(m_mutex);
    if (TakeLocked(out))
        return true;
    m_closed = true;
    return false;
}

bool CThreadQueue::IsClosed() const
{
    std::lock_guard lock(m_mutex);
    return m_closed;
}

std::size_t CThreadQueue::Count() const
{
    std::lock_guard lock(m_mutex);
    return m_messages.size();
}

}  // namespace quor::platform
