/*
 * Unbinds nodes from the calling thread's context and runs periodic timers on that thread's loop.
 * StartTimer arms a timer in the loop's heap; Fire calls OnTimer and arms it again until StopTimer
 * takes it away. The mutex guards the timer and its period, and is released while OnTimer runs.
 */
#include "runtime/CQuorThreadNodeUI.h"

#include "platform/WaitableTimer.h"
#include "runtime/CQuorThreadContext.h"

CQuorThreadNodeUI::~CQuorThreadNodeUI()
{
    CQuorThreadContext* ctx = CQuorThreadContext::Current();
    if (!ctx)
        return;
    if (ctx->portNode == this) {
        if (ctx->port)
            ctx->loop.RemoveSource(ctx->port->Fd());
        ctx->port = nullptr;
        ctx->portNode = nullptr;
        return;
    }
    ctx->WaitList().Remove(this);
}

CQuorThreadTimerNodeUI::CQuorThreadTimerNodeUI() = default;

CQuorThreadTimerNodeUI::~CQuorThreadTimerNodeUI()
{
    StopTimer();
}

bool CQuorThreadTimerNodeUI::StartTimer(CQuorThreadTimerNodeUI* node, unsigned int ms)
{
    CQuorThreadContext* ctx = CQuorThreadContext::Current();
    if (!node || !ctx)
        return false;
    // Comes before the lock because StopTimer takes the same non-recursive mutex.
    node->StopTimer();
    std::lock_guard lock(node->m_mutex);
    node->m_timer = std::make_unique<quor::platform::CWaitableTimer>([node] { node->Fire(); });
    node->m_heap = &ctx->loop.Timers();
    node->m_period = static_cast<int>(ms);
    node->m_timer->Arm(node->m_heap, ms);
    return true;
}

void CQuorThreadTimerNodeUI::StopTimer()
{
    std::unique_ptr<quor::platform::CWaitableTimer> timer;
    {
        std::lock_guard lock(m_mutex);
        // Once moved out, m_timer is null, so a concurrent Fire either skips OnTimer or does not
        // re-arm after it.
        timer = std::move(m_timer);
        m_period = -1;
    }
    // Outside the lock: a foreign stop waits here for an OnTimer under way,
    // and that callback takes the lock to decide whether to re-arm.
    if (timer)
        timer->Cancel();
}

bool CQuorThreadTimerNodeUI::IsTimerRunning() const
{
    std::lock_guard lock(m_mutex);
    return m_timer != nullptr;
}

int CQuorThreadTimerNodeUI::GetPeriod() const
{
    std::lock_guard lock(m_mutex);
    return m_period;
}

void CQuorThreadTimerNodeUI::Fire()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_timer)
            return;
    }
    OnTimer();
    std::lock_guard lock(m_mutex);
    // Counted from the end of OnTimer, so a slow OnTimer stretches the period.
    if (m_timer && !m_timer->Arm(m_heap, static_cast<unsigned>(m_period))) {
        m_timer.reset();
        m_period = -1;
    }
}
