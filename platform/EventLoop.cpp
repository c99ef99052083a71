#include "platform/EventLoop.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <sys/epoll.h>

namespace quor::platform {

namespace {

// Marks the wake fd's entry in a wait set; a handle's entry carries its fd.
constexpr std::uint64_t kWakeKey = std::numeric_limits<std::uint64_t>::max();

std::uint32_t EpollEvents(unsigned events)
{
    std::uint32_t e = 0;
    if (events & CWaitSet::kReadable)
        e |= EPOLLIN | EPOLLPRI;
    if (events & CWaitSet::kWritable)
        e |= EPOLLOUT;
    return e;
}

bool IsSignalled(unsigned events, std::uint32_t ready)
{
    return (ready & (EpollEvents(events) | EPOLLERR | EPOLLHUP)) != 0;
}

bool Control(int epoll, int op, int fd, std::uint32_t events, std::uint64_t key)
{
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = key;
    return ::epoll_ctl(epoll, op, fd, &ev) == 0;
}

}  // namespace

// --- wait set

CWaitSet::CWaitSet(int wakeFd) : m_wakeFd(wakeFd) {}

CWaitSet::~CWaitSet() = default;

bool CWaitSet::Open()
{
    if (m_epoll.IsValid())
        return true;
    CUniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
    if (!epoll.IsValid())
        return false;
    if (m_wakeFd >= 0 && !Control(epoll.Get(), EPOLL_CTL_ADD, m_wakeFd, EPOLLIN, kWakeKey))
        return false;
    m_epoll = std::move(epoll);
    return true;
}

bool CWaitSet::Add(int fd, unsigned events, void* tag)
{
    if (fd < 0 || !Open())
        return false;
    const auto key = static_cast<std::uint64_t>(static_cast<unsigned>(fd));
    auto it = m_fds.find(fd);
    if (it == m_fds.end()) {
        const std::uint32_t watching = EpollEvents(events);
        if (!Control(m_epoll.Get(), EPOLL_CTL_ADD, fd, watching, key))
            return false;
        it = m_fds.emplace(fd, Watched{}).first;
        it->second.watching = watching;
    } else {
        // Modified even when the readiness asked for is unchanged: should a
        // caller have closed an earlier fd of this number while still added
        // and the number now name another file, that file is added afresh.
        const std::uint32_t watching = it->second.watching | EpollEvents(events);
        if (!Control(m_epoll.Get(), EPOLL_CTL_MOD, fd, watching, key) &&
            (errno != ENOENT || !Control(m_epoll.Get(), EPOLL_CTL_ADD, fd, watching, key)))
            return false;
        it->second.watching = watching;
    }
    it->second.pairs.push_back(Pair{m_nextOrder++, events, tag});
    m_tags[tag].push_back(fd);
    ++m_count;
    // Every fd may be ready at once, besides the wake fd; a poll must see
    // them all to know which came first.
    if (m_ready.size() < m_fds.size() + 1)
        m_ready.resize(std::max(m_fds.size() + 1, 2 * m_ready.size()));
    return true;
}

void CWaitSet::Remove(void* tag, int fd)
{
    auto t = m_tags.find(tag);
    if (t == m_tags.end())
        return;
    std::vector<int>& fds = t->second;
    std::vector<int> gone;
    if (fd < 0) {
        gone.swap(fds);
        // An fd the tag added twice is listed twice.
        std::sort(gone.begin(), gone.end());
        gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
    } else {
        const auto mine = std::remove(fds.begin(), fds.end(), fd);
        if (mine == fds.end())
            return;
        fds.erase(mine, fds.end());
        gone.push_back(fd);
    }
    if (fds.empty())
        m_tags.erase(t);
    for (int f : gone) {
        auto w = m_fds.find(f);
        if (w == m_fds.end())
            continue;
        std::vector<Pair>& pairs = w->second.pairs;
        const auto kept = std::remove_if(pairs.begin(), pairs.end(), [tag](const Pair& p) { return p.tag == tag; });
        m_count -= static_cast<int>(pairs.end() - kept);
        pairs.erase(kept, pairs.end());
        Rewatch(f, w->second);
    }
}

void CWaitSet::Rewatch(int fd, Watched& w)
{
    if (w.pairs.empty()) {
        // Now, not at a later pass: the caller closes the fd once it has
        // left, and after that the number is no longer ours to name.
        ::epoll_ctl(m_epoll.Get(), EPOLL_CTL_DEL, fd, nullptr);
        m_fds.erase(fd);
        return;
    }
    std::uint32_t watching = 0;
    for (const Pair& p : w.pairs)
        watching |= EpollEvents(p.events);
    if (watching != w.watching && Control(m_epoll.Get(), EPOLL_CTL_MOD, fd, watching, static_cast<unsigned>(fd)))
        w.watching = watching;
}

void CWaitSet::Clear()
{
    // Closing the set drops every registration at once.
    m_epoll.Reset();
    m_fds.clear();
    m_tags.clear();
    m_count = 0;
}

int CWaitSet::Poll(Signalled& out)
{
    if (m_count == 0)
        return 0;
    int n;
    do {
        n = ::epoll_wait(m_epoll.Get(), m_ready.data(), static_cast<int>(m_ready.size()), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return -1;
    // The system hands the ready fds back in no particular order; the pair
    // registered first among them is the one reported.
    std::uint64_t first = std::numeric_limits<std::uint64_t>::max();
    for (int i = 0; i < n; ++i) {
        const epoll_event& ev = m_ready[static_cast<std::size_t>(i)];
        if (ev.data.u64 == kWakeKey)
            continue;
        const int fd = static_cast<int>(ev.data.u64);
        auto w = m_fds.find(fd);
        if (w == m_fds.end())
            continue;
        for (const Pair& p : w->second.pairs) {
            if (!IsSignalled(p.events, ev.events))
                continue;
            if (p.order < first) {
                first = p.order;
                out = Signalled{fd, p.tag};
            }
            break;
        }
    }
    return first != std::numeric_limits<std::uint64_t>::max() ? 1 : 0;
}

// --- event loop

CEventLoop::CEventLoop() : m_epoll(::epoll_create1(EPOLL_CLOEXEC)), m_handles(m_epoll.Get()) {}

bool CEventLoop::AddSource(int fd)
{
    if (std::find(m_sources.begin(), m_sources.end(), fd) != m_sources.end())
        return true;
    if (!Control(m_epoll.Get(), EPOLL_CTL_ADD, fd, EPOLLIN, static_cast<unsigned>(fd)))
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

int CEventLoop::RunDueTimers()
{
    if (m_timers.NextDue() < 0)
        return 0;
    return m_timers.RunDue(MonotonicNowNs());
}

CEventLoop::WaitResult CEventLoop::Wait(bool withHandles, int timeoutMs)
{
    const std::int64_t deadline = MonotonicNowNs() + static_cast<std::int64_t>(timeoutMs) * 1000000;
    // The handles' set holds the sources' set too, so one sleep serves both.
    const int set = withHandles && m_handles.Fd() >= 0 ? m_handles.Fd() : m_epoll.Get();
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
        epoll_event ev[8];
        const int n = ::epoll_wait(set, ev, 8, ms);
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
