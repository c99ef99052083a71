#include "sip/server/CCallSIP.h"

#include "sip/message/sip_identifiers.h"

CCallSIP::CCallSIP(std::uint32_t callId, const char* sipCallId, bool recording, CMediaLayer* mediaLayer)
    : CCallMediaRTP(callId, recording, mediaLayer), m_sipCallId(sipCallId)
{
    if (m_sipCallId.IsEmpty())
        sip_new_call_id(m_sipCallId);
}

CCallSIP::~CCallSIP() = default;

void CCallSIP::Step2s()
{
    CCallTick::Step2s();
}

void CCallSIP::OnTickResend(int timerId, const CMsgSIP& message)
{
    (void)timerId;
    (void)message;
}

void CCallSIP::OnTickTimeout(int timerId)
{
    (void)timerId;
}

void CCallSIP::OnTickDeadline()
{
}
