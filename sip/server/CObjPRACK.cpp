#include "sip/server/CObjPRACK.h"

#include "sip/server/CCallSIP.h"

void CObjPRACK::OnProvisional(const CMsgSIP& provisional)
{
    (void)provisional;
}

void CObjPRACK::OnResponse(const CMsgSIP& response)
{
    (void)response;
    StopTick();
}

void CObjPRACK::OnTickResend(const CMsgSIP& message)
{
    CMsgSIP copy(message);
    m_leg.SendMessage(copy);
}
