#include "sip/server/CMainServerTick.h"

CMainServerTick::~CMainServerTick()
{
    // The node's own destructor would stop the timer too late: a firing in
    // between would reach the already destroyed derived part.
    StopTick();
}

bool CMainServerTick::StartTick()
{
    m_tickMs = 0;
    return CQuorThreadTimerNodeUI::StartTimer(this, kPeriodMs);
}

void CMainServerTick::StopTick()
{
    StopTimer();
}

void CMainServerTick::OnTimer()
{
    m_tickMs += kPeriodMs;
    const std::uint64_t now = m_tickMs;
    OnTick500(now);
    if (now % 1000 != 0)
        return;
    const std::uint64_t s = now / 1000;
    OnTickCode(200);
    if (s % 2 == 0)
        OnTickCode(201);
    if (s % 10 == 0)
        OnTickCode(202);
    if (s % 20 == 0)
        OnTickCode(203);
    if (s % 30 == 0)
        OnTickCode(204);
    if (s % 60 == 0) {
        OnTickCode(205);
        if ((s / 60) % 4 == 0)
            OnTickCode(206);
    }
}
