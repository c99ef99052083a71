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

bool CCallSIP::IsDetectDigitOn(int type) const
{
    switch (type) {
    case 0:
    case 3: return m_detectRFC2833;
    case 1: return m_detectINFO;
    case 2: return m_detectInBand;
    default: return false;
    }
}

void CCallSIP::SetDetectDigitFlag(int type, bool on)
{
    switch (type) {
    case 0:
    case 3: m_detectRFC2833 = on; break;
    case 1: m_detectINFO = on; break;
    case 2: m_detectInBand = on; break;
    default: break;
    }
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
