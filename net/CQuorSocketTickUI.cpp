/*
 * Runs one timer for the whole process that visits every registered client. The first RegisterTick
 * creates the object with its window and timer; each timer message passes through WindowProc to
 * VisitAll, which calls OnTick. When the last client leaves, the object deletes itself, but during
 * a visit that waits until the loop ends. g_tick has no lock, so registering, leaving and visiting
 * belong on one thread.
 */
#include "net/CQuorSocketTickUI.h"

#include <atomic>
#include <vector>

using quor::platform::kNoWindow;
using quor::platform::WindowMessage;

namespace {

CQuorSocketTickUI* g_tick = nullptr;
std::atomic<std::uint32_t> g_periodMs{CQuorSocketTickUI::kDefaultPeriodMs};

constexpr int kErrorNoTick = 269;

// The pointer value is the key, so a lookup never touches the client itself.
std::uint64_t KeyOf(const CQuorSocketTickHandleUI* client)
{
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(client));
}

}  // namespace

CQuorSocketTickUI::CQuorSocketTickUI() = default;

CQuorSocketTickUI::~CQuorSocketTickUI()
{
    if (m_window != kNoWindow) {
        // Ticks already queued go now, while the clients they name still exist.
        while (quor::platform::DispatchWindowMessageOf(m_window)) {
        }
        quor::platform::DestroyMessageWindow(m_window);
    }
}

CQuorSocketTickUI* CQuorSocketTickUI::GetTick()
{
    return g_tick;
}

void CQuorSocketTickUI::SetPeriodForTest(std::uint32_t ms)
{
    g_periodMs.store(ms, std::memory_order_relaxed);
}

bool CQuorSocketTickUI::RegisterTick(CQuorSocketTickHandleUI* client)
{
    if (!client)
        return false;
    if (!g_tick) {
        auto* tick = new CQuorSocketTickUI();
        // Set before the window is made, because Destroy finds the object through g_tick if a step
        // below fails.
        g_tick = tick;
        tick->m_window = quor::platform::CreateMessageWindow("QuorSocketTickUI", WindowProc, tick);
        if (tick->m_window == kNoWindow
            || !quor::platform::SetWindowTimer(tick->m_window, kTimerId, g_periodMs.load(std::memory_order_relaxed))) {
            if (tick->m_nodes.IsEmpty())
                Destroy();
            client->OnTickError(kErrorNoTick);
            return false;
        }
    }
    // Removing first keeps a client that registers twice at one entry, so it gets one OnTick per
    // visit.
    g_tick->m_nodes.RemoveKey(KeyOf(client));
    g_tick->m_nodes.SetAtNew(KeyOf(client), client);
    return true;
}

void CQuorSocketTickUI::LeaveTick(CQuorSocketTickHandleUI* client)
{
    CQuorSocketTickUI* tick = g_tick;
    // The client destructor calls this unconditionally, so a client that never registered or has
    // already left ends here.
    if (!tick || !tick->m_nodes.RemoveKey(KeyOf(client)))
        return;
    if (tick->m_nodes.IsEmpty() && !tick->m_visiting)
        Destroy();
}

bool CQuorSocketTickUI::IsRegistered(const CQuorSocketTickHandleUI* client) const
{
    return m_nodes.Contains(KeyOf(client));
}

void CQuorSocketTickUI::Destroy()
{
    CQuorSocketTickUI* tick = g_tick;
    // Cleared before the delete: the destructor dispatches timer messages still queued, and
    // WindowProc ignores them because tick no longer equals g_tick.
    g_tick = nullptr;
    delete tick;
}

void CQuorSocketTickUI::VisitAll()
{
    // The visit runs over a copy: a client that retires itself leaves the
    // table under the walk, and one that left is not visited after it.
    std::vector<CQuorSocketTickHandleUI*> clients;
    clients.reserve(m_nodes.GetCount());
    for (auto pos = m_nodes.GetStartPosition(); pos;)
        clients.push_back(m_nodes.GetNextNode(pos)->value);
    m_visiting = true;
    for (CQuorSocketTickHandleUI* client : clients) {
        // If A's OnTick takes B out, B is still in the copy but no longer in the table, so it is
        // skipped and its pointer is not used.
        if (m_nodes.Contains(KeyOf(client)))
            client->OnTick();
    }
    m_visiting = false;
    // Does the deletion LeaveTick put off during the visit. No member may be touched after it.
    if (m_nodes.IsEmpty() && g_tick == this)
        Destroy();
}

std::intptr_t CQuorSocketTickUI::WindowProc(void* user, const WindowMessage& message)
{
    auto* tick = static_cast<CQuorSocketTickUI*>(user);
    // The m_visiting test keeps a timer message dispatched from inside an OnTick from starting a
    // second, nested visit.
    if (message.message == quor::platform::kWindowTimerMessage && message.wParam == kTimerId && tick == g_tick
        && !tick->m_visiting)
        tick->VisitAll();
    return 0;
}

CQuorSocketTickHandleUI::~CQuorSocketTickHandleUI()
{
    CQuorSocketTickUI::LeaveTick(this);
}
