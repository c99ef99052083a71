/*
 * Forwards each timer call unchanged to the base class, which keeps all the timer state.
 */
#include "sip/server/CQuorTeleTickWnd.h"

bool CQuorTeleTickWnd::StartTimer(unsigned int id, int ms)
{
    return CQuorTimerTickLib::StartTimer(id, ms);
}

void CQuorTeleTickWnd::KillTimer(unsigned int id)
{
    CQuorTimerTickLib::KillTimer(id);
}

void CQuorTeleTickWnd::StopTimers()
{
    CQuorTimerTickLib::StopAllTimers();
}
