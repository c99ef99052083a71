/*
 * Gives a thread a queue of posted messages and repeating timers, and runs window callbacks on the
 * thread that pumps it. A post finds its queue through a process-wide registry, joins the queue
 * under that queue's own mutex and makes its epoll descriptor readable. DispatchOne then takes one
 * message, or one due tick when no message waits, and calls the window's procedure after releasing
 * the mutex. Where both locks are held, the registry's comes first. A thread-local holder owns the
 * queue and ends its windows when the thread exits.
 */
#include "platform/MessageWindow.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quor::platform {

namespace {

using Clock = std::chrono::steady_clock;

class CUniqueFd {
public:
    explicit CUniqueFd(int fd = -1) noexcept : m_fd(fd) {}
    CUniqueFd(CUniqueFd&& o) noexcept : m_fd(std::exchange(o.m_fd, -1)) {}
    // The swap leaves the old descriptor in the by-value parameter, whose destructor closes it.
    CUniqueFd& operator=(CUniqueFd o) noexcept { std::swap(m_fd, o.m_fd); return *this; }
    ~CUniqueFd() { if (m_fd >= 0) ::close(m_fd); }
    int Get() const noexcept { return m_fd; }
private:
    int m_fd;
};

struct WindowEntry {
    std::string className;
    WindowProc proc = nullptr;
    void* user = nullptr;
    WindowDiscardProc discard = nullptr;
};

// One repeating timer, identified by window and id together. A tick is not stored as a message:
// DispatchOne makes it once due has passed, so erasing the timer also drops a tick still waiting.
struct WindowTimer {
    std::uint64_t window;
    std::uint32_t id;
    Clock::duration period;
    Clock::time_point due;
};

std::atomic<std::size_t> g_quota{kDefaultWindowMessageQuota};
// Starts at 1 so that 0 stays the "no window" value; never wraps in practice.
std::atomic<std::uint64_t> g_nextHandle{1};

} // namespace

// The windows, messages and timers of one thread. Make sets the descriptors and m_owner before the
// queue is shared, so Fd and OwnedByCaller read them without m_mutex; the remaining state needs
// it.
class CWindowThreadQueue {
public:
    static std::shared_ptr<CWindowThreadQueue> Make();

    int Fd() const { return m_poll.Get(); }
    bool OwnedByCaller() const;

    void AddWindow(std::uint64_t h, WindowEntry entry);
    // Removes the window with its timers; hands back its undispatched messages.
    bool RemoveWindow(std::uint64_t h, std::vector<WindowMessage>& dropped,
                      WindowDiscardProc& discard);
    WindowPostResult Post(const WindowMessage& m);
    bool DispatchOne(Clock::time_point dueBy, std::uint64_t onlyWindow);
    bool SetTimer(std::uint64_t h, std::uint32_t id, std::uint32_t ms);
    bool KillTimer(std::uint64_t h, std::uint32_t id);
    std::size_t Pending();
    // Thread end: every window goes; returns them with their dropped messages.
    void Close(std::vector<std::uint64_t>& windows,
               std::vector<std::pair<WindowDiscardProc, WindowMessage>>& dropped);

private:
    CWindowThreadQueue() = default;
    // Both under m_mutex: the eventfd mirrors "messages not empty" and the
    // timerfd is armed for the earliest due timer, so the epoll fd over both
    // is readable exactly while there is something to dispatch.
    void SyncPostedLocked();
    void RearmLocked();
    // The same, skipped while the timerfd is armed for the earliest due timer
    // and has not expired: a dispatch pass that finds nothing to do makes no
    // system call.
    void RearmIfStaleLocked(Clock::time_point now);

    CUniqueFd m_poll, m_event, m_timer;
    Clock::time_point m_armedFor{};              // the timerfd's due time; zero when disarmed
    std::thread::id m_owner;
    std::mutex m_mutex;
    bool m_closed = false;
    bool m_eventSet = false;
    std::unordered_map<std::uint64_t, WindowEntry> m_windows;
    std::deque<WindowMessage> m_messages;
    std::vector<WindowTimer> m_timers;
};

namespace {

// Where a post from any thread finds the queue of a window's thread. The
// shared_ptr keeps a queue alive for a post that races with its thread's end.
struct Registry {
    std::shared_mutex mutex;
    std::unordered_map<std::uint64_t, std::shared_ptr<CWindowThreadQueue>> windows;
};

Registry& GetRegistry()
{
    static Registry* registry = new Registry;   // outlives thread-exit cleanup
    return *registry;
}

// Returns its own reference, so the queue outlives the registry lock and the caller can use it
// without holding that lock.
std::shared_ptr<CWindowThreadQueue> FindQueue(std::uint64_t h)
{
    Registry& r = GetRegistry();
    std::shared_lock lock(r.mutex);
    auto it = r.windows.find(h);
    return it == r.windows.end() ? nullptr : it->second;
}

// Ends the thread's windows when the thread ends, whatever loop it ran.
struct ThreadQueueHolder {
    std::shared_ptr<CWindowThreadQueue> queue;
    ~ThreadQueueHolder()
    {
        if (!queue)
            return;
        std::vector<std::uint64_t> windows;
        std::vector<std::pair<WindowDiscardProc, WindowMessage>> dropped;
        // Close comes first: from then on a post that still finds the queue in the registry gets
        // NoWindow, so nothing is added after the dropped messages were collected. The callbacks
        // run once both locks are released.
        queue->Close(windows, dropped);
        {
            Registry& r = GetRegistry();
            std::unique_lock lock(r.mutex);
            for (auto h : windows)
                r.windows.erase(h);
        }
        for (auto& [discard, m] : dropped)
            discard(m);
        queue.reset();
    }
};

thread_local ThreadQueueHolder t_queue;

timespec ToTimespec(Clock::time_point t)
{
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    if (ns <= 0)
        ns = 1;   // a zero value would disarm the timer instead of firing it
    timespec ts;
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    return ts;
}

} // namespace

std::shared_ptr<CWindowThreadQueue> CWindowThreadQueue::Make()
{
    std::shared_ptr<CWindowThreadQueue> q(new CWindowThreadQueue);
    q->m_poll = CUniqueFd(::epoll_create1(EPOLL_CLOEXEC));
    q->m_event = CUniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    // steady_clock is CLOCK_MONOTONIC, so due times translate directly.
    q->m_timer = CUniqueFd(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
    if (q->m_poll.Get() < 0 || q->m_event.Get() < 0 || q->m_timer.Get() < 0)
        return nullptr;
    // An epoll descriptor can itself be polled, so an outside loop watches one fd for messages and
    // timers alike.
    for (int fd : {q->m_event.Get(), q->m_timer.Get()}) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        if (::epoll_ctl(q->m_poll.Get(), EPOLL_CTL_ADD, fd, &ev) != 0)
            return nullptr;
    }
    q->m_owner = std::this_thread::get_id();
    return q;
}

bool CWindowThreadQueue::OwnedByCaller() const
{
    return m_owner == std::this_thread::get_id();
}

// The counter moves between 0 and 1: three posts into an empty queue write once, and taking the
// last message reads once, which makes the eventfd unreadable again. Needed after each change to
// m_messages.
void CWindowThreadQueue::SyncPostedLocked()
{
    bool want = !m_messages.empty();
    if (want == m_eventSet)
        return;
    if (want) {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(m_event.Get(), &one, sizeof one);
    } else {
        std::uint64_t value;
        [[maybe_unused]] auto n = ::read(m_event.Get(), &value, sizeof value);
    }
    m_eventSet = want;
}

// Arms a single expiry; it_interval stays zero because DispatchOne works out the repeats. The
// timerfd is not read anywhere: setting it again clears its expiry count and so ends its
// readability. An absolute time already past expires at once, so an overdue timer still wakes the
// poller.
void CWindowThreadQueue::RearmLocked()
{
    itimerspec arm{};   // all zero: disarmed, which also clears a stale expiry
    m_armedFor = Clock::time_point{};
    if (!m_timers.empty()) {
        auto earliest = std::min_element(m_timers.begin(), m_timers.end(),
                                         [](const auto& a, const auto& b) { return a.due < b.due; });
        arm.it_value = ToTimespec(earliest->due);
        m_armedFor = earliest->due;
    }
    ::timerfd_settime(m_timer.Get(), TFD_TIMER_ABSTIME, &arm, nullptr);
}

// Called when DispatchOne found no tick to give, though the timerfd may have expired for a timer
// that lies after the caller's cutoff. Armed for 105 with now at 130, it is set again; with now at
// 102 it is left alone.
void CWindowThreadQueue::RearmIfStaleLocked(Clock::time_point now)
{
    if (m_timers.empty() ? m_armedFor == Clock::time_point{} : m_armedFor > now) {
        auto earliest = std::min_element(m_timers.begin(), m_timers.end(),
                                         [](const auto& a, const auto& b) { return a.due < b.due; });
        // The empty test must come first, since min_element then returns end().
        if (m_timers.empty() || earliest->due == m_armedFor)
            return;
    }
    RearmLocked();
}

void CWindowThreadQueue::AddWindow(std::uint64_t h, WindowEntry entry)
{
    std::lock_guard lock(m_mutex);
    m_windows.emplace(h, std::move(entry));
}

// Window, messages and timers go in one locked step, so no dispatch meets a message without its
// window. A second call for the same handle returns false and hands back nothing, so no message is
// discarded twice.
bool CWindowThreadQueue::RemoveWindow(std::uint64_t h, std::vector<WindowMessage>& dropped,
                                      WindowDiscardProc& discard)
{
    std::lock_guard lock(m_mutex);
    auto it = m_windows.find(h);
    if (it == m_windows.end())
        return false;
    discard = it->second.discard;
    m_windows.erase(it);
    // Posting order survives on both sides: from A1 B1 A2 B2 with window A removed, B1 B2 stay and
    // A1 A2 are dropped.
    auto keep = std::stable_partition(m_messages.begin(), m_messages.end(),
                                      [h](const WindowMessage& m) { return static_cast<std::uint64_t>(m.window) != h; });
    dropped.assign(keep, m_messages.end());
    m_messages.erase(keep, m_messages.end());
    std::erase_if(m_timers, [h](const WindowTimer& t) { return t.window == h; });
    SyncPostedLocked();
    RearmLocked();
    return true;
}

// Looks the window up again because it may have been removed since the caller found it in the
// registry. With the default quota of 10000, a post is accepted while 9999 messages wait and
// refused at 10000.
WindowPostResult CWindowThreadQueue::Post(const WindowMessage& m)
{
    std::lock_guard lock(m_mutex);
    if (m_closed || !m_windows.count(static_cast<std::uint64_t>(m.window)))
        return WindowPostResult::NoWindow;
    if (m_messages.size() >= g_quota.load(std::memory_order_relaxed))
        return WindowPostResult::QuotaFull;
    m_messages.push_back(m);
    SyncPostedLocked();
    return WindowPostResult::Posted;
}

// Takes at most one item under the lock and runs it afterwards. Timers due later than dueBy are
// passed over; time_point::max() sets no such cutoff. A nonzero onlyWindow takes the oldest
// message of that window and ignores timers, while 0, which is no window's handle, serves them
// all.
bool CWindowThreadQueue::DispatchOne(Clock::time_point dueBy, std::uint64_t onlyWindow)
{
    WindowMessage m{};
    WindowProc proc = nullptr;
    void* user = nullptr;
    {
        std::lock_guard lock(m_mutex);
        if (onlyWindow != 0) {
            auto it = std::find_if(m_messages.begin(), m_messages.end(), [onlyWindow](const WindowMessage& x) {
                return static_cast<std::uint64_t>(x.window) == onlyWindow;
            });
            if (it == m_messages.end())
                return false;
            m = *it;
            m_messages.erase(it);
            SyncPostedLocked();
        } else if (!m_messages.empty()) {
            m = m_messages.front();
            m_messages.pop_front();
            SyncPostedLocked();
        } else {
            auto now = Clock::now();
            auto limit = std::min(now, dueBy);
            WindowTimer* next = nullptr;
            // The earliest due time wins: a timer that has ticked moves past now and so queues
            // behind those still overdue.
            for (auto& t : m_timers)
                if (t.due <= limit && (!next || t.due < next->due))
                    next = &t;
            if (!next) {
                RearmIfStaleLocked(now);
                return false;
            }
            // Every period already elapsed folds into this one tick; the
            // timer keeps its schedule rather than drifting by the delay.
            auto behind = (now - next->due) / next->period + 1;
            // With period 10, due 100 and now 137, behind is 37 / 10 + 1 = 4 and due becomes 140.
            // The + 1 moves due past now even when the tick is exactly on time.
            next->due += behind * next->period;
            m = WindowMessage{WindowHandle{next->window}, kWindowTimerMessage, next->id, 0};
            RearmLocked();
        }
        auto it = m_windows.find(static_cast<std::uint64_t>(m.window));
        if (it == m_windows.end())
            return true;   // cannot happen: a window's removal takes its messages along
        // Copied out because the procedure may destroy its own window, which erases this entry.
        proc = it->second.proc;
        user = it->second.user;
    }
    if (proc)
        proc(user, m);
    return true;
}

// A period of 3 ms is raised to 10, so the first tick comes due 10 ms from now. Restarting
// replaces due as well, which drops a tick that was already waiting.
bool CWindowThreadQueue::SetTimer(std::uint64_t h, std::uint32_t id, std::uint32_t ms)
{
    std::lock_guard lock(m_mutex);
    if (!m_windows.count(h))
        return false;
    ms = std::max(ms, kMinWindowTimerMs);
    Clock::duration period = std::chrono::milliseconds(ms);
    auto due = Clock::now() + period;
    auto it = std::find_if(m_timers.begin(), m_timers.end(),
                           [&](const WindowTimer& t) { return t.window == h && t.id == id; });
    if (it != m_timers.end()) {
        it->period = period;
        it->due = due;
    } else {
        m_timers.push_back(WindowTimer{h, id, period, due});
    }
    RearmLocked();
    return true;
}

bool CWindowThreadQueue::KillTimer(std::uint64_t h, std::uint32_t id)
{
    std::lock_guard lock(m_mutex);
    auto n = std::erase_if(m_timers, [&](const WindowTimer& t) { return t.window == h && t.id == id; });
    RearmLocked();
    return n != 0;
}

std::size_t CWindowThreadQueue::Pending()
{
    std::lock_guard lock(m_mutex);
    return m_messages.size();
}

// The discard callbacks leave paired with their messages because m_windows is cleared here and
// they must run without the lock. The handles are returned so that the caller can erase them from
// the registry after this lock is released, which keeps the lock order.
void CWindowThreadQueue::Close(std::vector<std::uint64_t>& windows,
                               std::vector<std::pair<WindowDiscardProc, WindowMessage>>& dropped)
{
    std::lock_guard lock(m_mutex);
    m_closed = true;
    for (auto& [h, entry] : m_windows)
        windows.push_back(h);
    for (auto& m : m_messages) {
        auto it = m_windows.find(static_cast<std::uint64_t>(m.window));
        if (it != m_windows.end() && it->second.discard)
            dropped.emplace_back(it->second.discard, m);
    }
    m_windows.clear();
    m_messages.clear();
    m_timers.clear();
    SyncPostedLocked();
    RearmLocked();
}

CWindowThreadQueue* CurrentWindowQueue()
{
    return t_queue.queue.get();
}

// A failed Make leaves the holder empty, so the next call tries again.
CWindowThreadQueue* EnsureCurrentWindowQueue()
{
    if (!t_queue.queue)
        t_queue.queue = CWindowThreadQueue::Make();
    return t_queue.queue.get();
}

int WindowQueueFd(CWindowThreadQueue* queue)
{
    return queue ? queue->Fd() : -1;
}

bool WindowQueueDispatchOne(CWindowThreadQueue* queue)
{
    return queue && queue->DispatchOne(Clock::time_point::max(), 0);
}

// The window enters the queue before the registry, so a post that finds the handle also finds the
// window. The queue's lock is already released when the registry's is taken.
WindowHandle CreateMessageWindow(const char* className, WindowProc proc, void* user,
                                 WindowDiscardProc discard)
{
    CWindowThreadQueue* q = EnsureCurrentWindowQueue();
    if (!q)
        return kNoWindow;
    std::uint64_t h = g_nextHandle.fetch_add(1, std::memory_order_relaxed);
    q->AddWindow(h, WindowEntry{className ? className : "", proc, user, discard});
    Registry& r = GetRegistry();
    std::unique_lock lock(r.mutex);
    r.windows.emplace(h, t_queue.queue);
    return WindowHandle{h};
}

// The window leaves the queue first, so a post that still finds it in the registry gets NoWindow.
// q keeps the queue alive throughout, and the discards run in posting order after the locks are
// released.
bool DestroyMessageWindow(WindowHandle window)
{
    auto h = static_cast<std::uint64_t>(window);
    auto q = FindQueue(h);
    if (!q)
        return false;
    std::vector<WindowMessage> dropped;
    WindowDiscardProc discard = nullptr;
    bool removed = q->RemoveWindow(h, dropped, discard);
    {
        Registry& r = GetRegistry();
        std::unique_lock lock(r.mutex);
        r.windows.erase(h);
    }
    if (discard)
        for (auto& m : dropped)
            discard(m);
    return removed;
}

bool IsMessageWindow(WindowHandle window)
{
    return FindQueue(static_cast<std::uint64_t>(window)) != nullptr;
}

WindowPostResult PostWindowMessage(WindowHandle window, std::uint32_t message,
                                   std::uintptr_t wParam, std::intptr_t lParam)
{
    // The registry's shared lock keeps the queue alive across the post, which
    // spares the hot path a reference count. No path takes the registry lock
    // while holding a queue's lock, so the nesting cannot deadlock.
    Registry& r = GetRegistry();
    std::shared_lock lock(r.mutex);
    auto it = r.windows.find(static_cast<std::uint64_t>(window));
    if (it == r.windows.end())
        return WindowPostResult::NoWindow;
    return it->second->Post(WindowMessage{window, message, wParam, lParam});
}

// Timers are left to the ordinary pump, even when one of this window is due.
bool DispatchWindowMessageOf(WindowHandle window)
{
    auto h = static_cast<std::uint64_t>(window);
    auto q = FindQueue(h);
    if (!q || !q->OwnedByCaller())
        return false;
    return q->DispatchOne(Clock::time_point::max(), h);
}

bool SetWindowTimer(WindowHandle window, std::uint32_t id, std::uint32_t ms)
{
    auto h = static_cast<std::uint64_t>(window);
    auto q = FindQueue(h);
    return q && q->SetTimer(h, id, ms);
}

bool KillWindowTimer(WindowHandle window, std::uint32_t id)
{
    auto h = static_cast<std::uint64_t>(window);
    auto q = FindQueue(h);
    return q && q->KillTimer(h, id);
}

std::size_t DispatchPending()
{
    CWindowThreadQueue* q = CurrentWindowQueue();
    if (!q)
        return 0;
    // A timer rescheduled during this call lies after the cutoff, so a tick
    // handler slower than its period cannot keep this call running.
    auto cutoff = Clock::now();
    std::size_t n = 0;
    // For example, with the cutoff at 100, a timer of period 10 due at 95 ticks and moves to 105.
    // If its procedure takes 30, the timer is overdue again but lies after the cutoff, so it waits
    // for the next call.
    while (q->DispatchOne(cutoff, 0))
        ++n;
    return n;
}

// done() is asked again after each dispatch and each poll. As a poll lasts 1000 ms at most, a
// condition that another thread sets without posting is still noticed. Without a queue there is no
// wait at all.
bool RunWindowQueueUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    CWindowThreadQueue* q = EnsureCurrentWindowQueue();
    auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (q && q->DispatchOne(Clock::time_point::max(), 0))
            continue;
        auto now = Clock::now();
        if (now >= deadline)
            return done();
        if (!q)
            return done();
        // Rounded up: with 0.3 ms left, truncation would give poll a timeout of 0 and spin until
        // the deadline.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        pollfd p{q->Fd(), POLLIN, 0};
        int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (rc < 0 && errno != EINTR)
            return done();
    }
    return true;
}

// Lowering the quota drops nothing already queued; posts are refused until fewer messages wait
// than the new value.
void SetWindowMessageQuota(std::size_t quota)
{
    g_quota.store(quota, std::memory_order_relaxed);
}

std::size_t GetWindowMessageQuota()
{
    return g_quota.load(std::memory_order_relaxed);
}

std::size_t PendingWindowMessageCount()
{
    CWindowThreadQueue* q = CurrentWindowQueue();
    return q ? q->Pending() : 0;
}

} // namespace quor::platform
