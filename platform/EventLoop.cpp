#include "platform/EventLoop.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/epoll.h>

namespace quor::platform {

namespace {

short PollEvents(unsigned events)
{
    short e = 0;
    if (events & WaitHandle::kReadable)
        e |= POLLIN | POLLPRI;
    if (events & WaitHandle::kWritable)
        e |= POLLOUT;
    return e;
}

bool Signalled(const pollfd& p)
{
    return (p.revents & (p.events | POLLERR | POLLHUP | POLLNVAL)) != 0;
}

}  // namespace

CEventLoop::CEventLoop() : m_epoll(::epoll_create1(EPOLL_CLOEXEC)) {}

bool CEventLoop::AddSource(int fd)
{
    if (std::find(m_sources.begin(), m_sources.end(), fd) != m_sources.end())
        return true;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (::epoll_ctl(m_epoll.Get(), EPOLL_CTL_ADD, fd, &ev) != 0)
        return false;
    m_sources.push_back(fd);
    return true;
}

void CEventLoop::RemoveSource(int fd)
{
    auto it = std::find(m_sources.begin(), m_sources.end(), fd);
    if (it == m_sources.end())
        return;
    m_sources.erase(it);
    ::epoll_ctl(m_epoll.Get(), EPOLL_CTL_DEL, fd, nullptr);
}

int CEventLoop::PollHandles(const WaitHandle* handles, int count)
{
    if (count <= 0)
        return -1;
    std::vector<pollfd>& fds = m_pollfds;
    fds.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        fds[i] = pollfd{handles[i].fd, PollEvents(handles[i].events), 0};
    int n;
    do {
        n = ::poll(fds.data(), fds.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return -2;
    for (int i = 0; n > 0 && i < count; ++i) {
        if (Signalled(fds[i]))
            return i;
    }
    return -1;
}

int CEventLoop::RunDueTimers()
{
    if (m_timers.NextDue() < 0)
        return 0;
    return m_timers.RunDue(MonotonicNowNs());
}

CEventLoop::WaitResult CEventLoop::Wait(const WaitHandle* handles, int count, int timeoutMs)
{
    const std::int64_t deadline = MonotonicNowNs() + static_cast<std::int64_t>(timeoutMs) * 1000000;
    std::vector<pollfd>& fds = m_pollfds;
    if (count > 0) {
        fds.resize(static_cast<std::size_t>(count) + 1);
        for (int i = 0; i < count; ++i)
            fds[i] = pollfd{handles[i].fd, PollEvents(handles[i].events), 0};
        fds[count] = pollfd{m_epoll.Get(), POLLIN, 0};
    }
    for (;;) {
        const std::int64_t now = MonotonicNowNs();
        const std::int64_t due = m_timers.NextDue();
        if (due >= 0 && due <= now) {
            if (m_timers.RunDue(now) > 0)
                return WaitResult::TimersRan;
            continue;
        }
        if (now >= deadline)
            return WaitResult::Timeout;
        std::int64_t until = deadline;
        if (due >= 0 && due < until)
            until = due;
        // Round up, so a wake-up never comes just before the due time and spins.
        const int ms = static_cast<int>((until - now + 999999) / 1000000);
        int n;
        if (count > 0) {
            for (auto& p : fds)
                p.revents = 0;
            n = ::poll(fds.data(), fds.size(), ms);
        } else {
            epoll_event ev[8];
            n = ::epoll_wait(m_epoll.Get(), ev, 8, ms);
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return WaitResult::Failed;
        }
        if (n > 0)
            return WaitResult::Ready;
    }
}

}  // namespace quor::platform
