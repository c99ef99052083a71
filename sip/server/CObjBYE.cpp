#include "sip/server/CObjBYE.h"

#include "sip/server/CCallSIP.h"

void CTickBYE::ArmTick(const CMsgSIP& message)
{
    m_message = message;
    m_count = -2;
    m_stopped = false;
}

void CTickBYE::StepTick()
{
    if (m_stopped)
        return;
    if (m_count > 9) {
        m_stopped = true;
        OnTickGiveUp();
        return;
    }
    OnTickResend(m_message);
    m_count += 2;
}

bool CObjBYE::Hangup(const char* metadata)
{
    if (m_state == kReceived) {
        CMsgSIP ok;
        if (!m_leg.BuildResponse(ok, m_received, 200, "OK", "", "")) {
            m_leg.SetLastError(CCallSIP::kErrorBuildResponse);
            return false;
        }
        m_leg.SendMessage(ok);
        m_state = kAnswered;
        Finish(CCallSIP::kCloseApi);
        return true;
    }
    if (m_state != kIdle)
        return false;
    m_leg.TakeServerHeaders(CCustomHeader::kBye);
    const bool built = CQuorString::IsEmptyText(metadata) ? m_leg.BuildBye(m_sent, "", "", "", "", "")
                                                          : m_leg.BuildByeRec(m_sent, "", "", metadata);
    if (!built) {
        m_leg.SetLastError(CCallSIP::kErrorBuildBye);
        return false;
    }
    m_state = kSent;
    m_leg.SendMessage(m_sent);
    ArmTick(m_sent);
    return true;
}

void CObjBYE::OnBye(const CMsgSIP& bye)
{
    (void)bye;
}

void CObjBYE::OnResponse(const CMsgSIP& response)
{
    (void)response;
}

void CObjBYE::OnTickGiveUp()
{
    m_leg.ResetDialog();
    if (m_state == kSent)
        Finish(CCallSIP::kCloseByeGaveUp);
}

void CObjBYE::OnTickResend(const CMsgSIP& message)
{
    CMsgSIP copy(message);
    m_leg.SendMessage(copy);
}

void CObjBYE::Finish(int reason)
{
    if (m_finished)
        return;
    m_finished = true;
    StopTick();
    m_leg.ResetDialog();
    m_leg.Close(reason);
}
