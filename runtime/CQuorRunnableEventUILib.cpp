#include "runtime/CQuorRunnableEventUILib.h"

#include "platform/MessageWindow.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

using quor::platform::WindowHandle;
using quor::platform::WindowMessage;
using quor::platform::WindowPostResult;
using quor::platform::kNoWindow;

namespace {

constexpr const char* kWindowClass = "CSysRunnableEventWnd";
constexpr std::uint32_t kEventMessage = 1125;     // wParam: the record
constexpr std::uint32_t kOrderedMessage = 1126;   // take one record of the ordered queue
constexpr std::uint32_t kRepostTimerId = 1001;
constexpr std::uint32_t kRepostTimerMs = 4000;

struct EventRecord {
    int id;
    std::intptr_t param;
    void* object;
};
using RecordPtr = std::unique_ptr<EventRecord>;

} // namespace

class CSysRunnableEventWnd {
public:
    explicit CSysRunnableEventWnd(CQuorRunnableEventUILib* owner) : m_owner(owner) {}
    ~CSysRunnableEventWnd();

    bool Create();
    void Destroy();
    bool IsCreated() const { return m_window.load() != kNoWindow; }
    bool PostEvent(int id, std::intptr_t param, void* object);
    bool PostEventQueued(int id, std::intptr_t param, void* object);

private:
    static std::intptr_t WindowProc(void* user, const WindowMessage& m);
    static void Discard(const WindowMessage& m);
    void Handle(const WindowMessage& m);
    void FinishDestroy(WindowHandle w);
    void RepostOverflow(WindowHandle w);
    RecordPtr PopOrdered();
    RecordPtr PopOverflow();
    void Deliver(RecordPtr record);

    CQuorRunnableEventUILib* m_owner;
    // Serialises the posts with each other, with the re-posting of the
    // overflow queue and with Destroy: a record goes to the overflow queue
    // whenever that queue is not empty, so the order of posting survives.
    std::mutex m_lock;
    std::atomic<WindowHandle> m_window{kNoWindow};
    std::deque<RecordPtr> m_overflow;
    std::deque<RecordPtr> m_ordered;
    // Mirror "not empty" of the two queues, written under m_lock, so that the
    // window procedure skips the lock in the common case of empty queues. A
    // record missed that way is announced by a message of its own (ordered)
    // or moves on with the next message or timer tick (overflow).
    std::atomic<bool> m_hasOverflow{false};
    std::atomic<bool> m_hasOrdered{false};
    std::thread::id m_thread;   // under m_lock
    // Window thread only.
    int m_depth = 0;
    WindowHandle m_closing = kNoWindow;
};

CSysRunnableEventWnd::~CSysRunnableEventWnd()
{
    // Destroying frees the records that the windows' messages carry.
    for (WindowHandle w : {m_window.exchange(kNoWindow), std::exchange(m_closing, kNoWindow)})
        if (w != kNoWindow)
            quor::platform::DestroyMessageWindow(w);
}

bool CSysRunnableEventWnd::Create()
{
    Destroy();
    WindowHandle w = quor::platform::CreateMessageWindow(kWindowClass, WindowProc, this, Discard);
    if (w == kNoWindow)
        return false;
    quor::platform::SetWindowTimer(w, kRepostTimerId, kRepostTimerMs);
    std::lock_guard lock(m_lock);
    m_thread = std::this_thread::get_id();
    m_window = w;
    return true;
}

void CSysRunnableEventWnd::Destroy()
{
    WindowHandle w;
    bool ownThread;
    {
        std::lock_guard lock(m_lock);
        w = m_window.exchange(kNoWindow);
        ownThread = m_thread == std::this_thread::get_id();
    }
    if (w == kNoWindow)
        return;
    if (!ownThread) {
        // Only the window's thread may deliver; what waits is dropped.
        quor::platform::DestroyMessageWindow(w);
        return;
    }
    quor::platform::KillWindowTimer(w, kRepostTimerId);
    if (m_depth > 0) {
        // Delivering the rest now would overtake the record whose OnEvent is
        // still running; the outermost dispatch finishes once it returns.
        m_closing = w;
        return;
    }
    FinishDestroy(w);
}

void CSysRunnableEventWnd::FinishDestroy(WindowHandle w)
{
    while (quor::platform::DispatchWindowMessageOf(w)) {
    }
    // Records whose message never made it (full queue) are delivered too, in
    // the order the window would have used.
    while (RecordPtr record = PopOverflow()) {
        if (RecordPtr first = PopOrdered())
            Deliver(std::move(first));
        Deliver(std::move(record));
    }
    while (RecordPtr record = PopOrdered())
        Deliver(std::move(record));
    quor::platform::DestroyMessageWindow(w);
}

bool CSysRunnableEventWnd::PostEvent(int id, std::intptr_t param, void* object)
{
    std::lock_guard lock(m_lock);
    WindowHandle w = m_window.load();
    if (w == kNoWindow)
        return false;
    auto record = std::make_unique<EventRecord>(EventRecord{id, param, object});
    if (m_overflow.empty()) {
        auto rc = quor::platform::PostWindowMessage(w, kEventMessage, reinterpret_cast<std::uintptr_t>(record.get()), 0);
        if (rc == WindowPostResult::Posted) {
            record.release();   // the message owns it now
            return true;
        }
        if (rc != WindowPostResult::QuotaFull)
            return false;
    }
    m_overflow.push_back(std::move(record));
    m_hasOverflow = true;
    return true;
}

bool CSysRunnableEventWnd::PostEventQueued(int id, std::intptr_t param, void* object)
{
    std::lock_guard lock(m_lock);
    WindowHandle w = m_window.load();
    if (w == kNoWindow)
        return false;
    m_ordered.push_back(std::make_unique<EventRecord>(EventRecord{id, param, object}));
    m_hasOrdered = true;
    // A lost announcement loses nothing: any later message of the window
    // takes the record along.
    quor::platform::PostWindowMessage(w, kOrderedMessage, 0, 0);
    return true;
}

void CSysRunnableEventWnd::RepostOverflow(WindowHandle w)
{
    if (!m_hasOverflow)
        return;
    std::lock_guard lock(m_lock);
    while (!m_overflow.empty()) {
        EventRecord* record = m_overflow.front().get();
        auto rc = quor::platform::PostWindowMessage(w, kEventMessage, reinterpret_cast<std::uintptr_t>(record), 0);
        if (rc != WindowPostResult::Posted)
            break;   // stays at the head
        m_overflow.front().release();
        m_overflow.pop_front();
    }
    m_hasOverflow = !m_overflow.empty();
}

RecordPtr CSysRunnableEventWnd::PopOrdered()
{
    if (!m_hasOrdered)
        return nullptr;
    std::lock_guard lock(m_lock);
    if (m_ordered.empty())
        return nullptr;
    RecordPtr record = std::move(m_ordered.front());
    m_ordered.pop_front();
    m_hasOrdered = !m_ordered.empty();
    return record;
}

RecordPtr CSysRunnableEventWnd::PopOverflow()
{
    std::lock_guard lock(m_lock);
    if (m_overflow.empty())
        return nullptr;
    RecordPtr record = std::move(m_overflow.front());
    m_overflow.pop_front();
    m_hasOverflow = !m_overflow.empty();
    return record;
}

void CSysRunnableEventWnd::Deliver(RecordPtr record)
{
    m_owner->OnEvent(record->id, record->param, record->object);
}

void CSysRunnableEventWnd::Handle(const WindowMessage& m)
{
    RepostOverflow(m.window);
    if (m.message == kEventMessage) {
        RecordPtr carried(reinterpret_cast<EventRecord*>(m.wParam));
        if (RecordPtr first = PopOrdered()) {
            Deliver(std::move(first));
            RepostOverflow(m.window);
        }
        if (carried)
            Deliver(std::move(carried));
    } else if (m.message == kOrderedMessage) {
        if (RecordPtr record = PopOrdered())
            Deliver(std::move(record));
    }
    // The repost timer needs nothing beyond the re-post above.
}

std::intptr_t CSysRunnableEventWnd::WindowProc(void* user, const WindowMessage& m)
{
    auto* self = static_cast<CSysRunnableEventWnd*>(user);
    ++self->m_depth;
    self->Handle(m);
    if (--self->m_depth == 0 && self->m_closing != kNoWindow)
        self->FinishDestroy(std::exchange(self->m_closing, kNoWindow));
    return 0;
}

void CSysRunnableEventWnd::Discard(const WindowMessage& m)
{
    if (m.message == kEventMessage)
        delete reinterpret_cast<EventRecord*>(m.wParam);
}

CQuorRunnableEventUILib::CQuorRunnableEventUILib() : m_wnd(std::make_unique<CSysRunnableEventWnd>(this)) {}

CQuorRunnableEventUILib::~CQuorRunnableEventUILib() = default;

bool CQuorRunnableEventUILib::Create()
{
    return m_wnd->Create();
}

void CQuorRunnableEventUILib::Destroy()
{
    m_wnd->Destroy();
}

bool CQuorRunnableEventUILib::IsCreated() const
{
    return m_wnd->IsCreated();
}

bool CQuorRunnableEventUILib::PostEvent(int id, std::intptr_t param, void* object)
{
    return m_wnd->PostEvent(id, param, object);
}

bool CQuorRunnableEventUILib::PostEventQueued(int id, std::intptr_t param, void* object)
{
    return m_wnd->PostEventQueued(id, param, object);
}
