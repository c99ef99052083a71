/*
 * Turns the timer messages of a message-only window into OnTimerTick calls on the owner. The first
 * start creates the window with the CTimerTickWnd as its user pointer; WindowProc gets that
 * pointer back and passes on the timer id found in wParam. Stopping ends the window, and a later
 * start makes another.
 */
#include "runtime/CQuorTimerTickLib.h"

#include "platform/MessageWindow.h"

#include <algorithm>
#include <utility>

using quor::platform::WindowHandle;
using quor::platform::WindowMessage;
using quor::platform::kNoWindow;

class CTimerTickWnd {
public:
    explicit CTimerTickWnd(CQuorTimerTickLib* owner) : m_owner(owner) {}
    ~CTimerTickWnd() { StopAll(); }

    bool Start(unsigned int id, int ms)
    {
        if (m_window == kNoWindow) {
            m_window = quor::platform::CreateMessageWindow("TimerTickWnd", WindowProc, this);
            if (m_window == kNoWindow)
                return false;
            m_stopping = false;
        }
        // A negative period becomes 0 before the cast; otherwise -1 would turn into 4294967295 ms.
        return quor::platform::SetWindowTimer(m_window, id, static_cast<unsigned int>(std::max(ms, 0)));
    }

    void Kill(unsigned int id)
    {
        if (m_window != kNoWindow)
            quor::platform::KillWindowTimer(m_window, id);
    }

    void StopAll()
    {
        // With m_window emptied first, a repeated StopAll returns at once and Kill does nothing.
        WindowHandle w = std::exchange(m_window, kNoWindow);
        if (w == kNoWindow)
            return;
        // Set before the drain below, because dispatching a queued tick still enters WindowProc,
        // which would otherwise call the owner, possibly in the middle of its destruction.
        m_stopping = true;
        // Nothing but ticks comes to this window; any that is queued dies
        // with the window, undelivered.
        while (quor::platform::DispatchWindowMessageOf(w)) {
        }
        quor::platform::DestroyMessageWindow(w);
    }

private:
    static std::intptr_t WindowProc(void* user, const WindowMessage& m)
    {
        auto* self = static_cast<CTimerTickWnd*>(user);
        if (m.message == quor::platform::kWindowTimerMessage && !self->m_stopping)
            self->m_owner->OnTimerTick(static_cast<unsigned int>(m.wParam));
        return 0;
    }

    CQuorTimerTickLib* m_owner;
    WindowHandle m_window = kNoWindow;
    bool m_stopping = true;   // until the window exists, and while it is being ended
};

CQuorTimerTickLib::CQuorTimerTickLib() : m_wnd(std::make_unique<CTimerTickWnd>(this)) {}

// Defaulted here, where CTimerTickWnd is a complete type that unique_ptr can delete; that deletion
// runs StopAll.
CQuorTimerTickLib::~CQuorTimerTickLib() = default;

bool CQuorTimerTickLib::StartTimer(unsigned int id, int ms)
{
    return m_wnd->Start(id, ms);
}

void CQuorTimerTickLib::KillTimer(unsigned int id)
{
    m_wnd->Kill(id);
}

void CQuorTimerTickLib::StopAllTimers()
{
    m_wnd->StopAll();
}

void CQuorTimerTickLib::OnTimerTick(unsigned int)
{
}
