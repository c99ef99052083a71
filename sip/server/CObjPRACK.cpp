#include "sip/server/CObjPRACK.h"

#include "sip/server/CCallSIP.h"

void CObjPRACK::OnProvisional(const CMsgSIP& provisional)
{
    if (!provisional.IsRequire100rel())
        return;
    CQuorString rseq;
    if (!provisional.GetRSeq(rseq) || rseq.IsEmpty())
        return;
    if (rseq.Equals(m_lastRSeq))
        return;
    // The PRACK belongs to the early dialog this response makes (RFC 3262
    // section 4): its target and route set first.
    m_leg.UpdateFromProvisional(provisional);
    CMsgSIP prack;
    if (!m_leg.BuildPrack(prack, provisional, "", ""))
        return;
    m_lastRSeq = rseq;
    m_provisional = provisional;
    m_challengeAnswered = false;
    // Sent first, so the kept copy carries the destination its resends go to.
    m_leg.SendMessage(prack);
    m_sent = prack;
    ArmTick(m_sent);
}

namespace {

// The answer to that request, not to an earlier one of its kind.
bool AnswersRequest(const CMsgSIP& response, const CMsgSIP& request)
{
    CQuorString method, sentMethod;
    int number = 0, sentNumber = 0;
    return response.GetCSeqNumber(method, number) && request.GetCSeqNumber(sentMethod, sentNumber) &&
           number == sentNumber;
}

}  // namespace

void CObjPRACK::OnResponse(const CMsgSIP& response)
{
    if (response.GetStatusCode() < 200 || !AnswersRequest(response, m_sent))
        return;
    StopTick();
    if (!response.Is401() && !response.Is407())
        return;
    if (m_challengeAnswered)
        return;
    CQuorString uri, authorization, proxyAuthorization;
    m_sent.GetRequestUri(uri);
    if (!BuildAuthorization(response, "PRACK", m_leg.GetAuthLogin(), m_leg.GetAuthPassword(), uri, authorization,
                            proxyAuthorization))
        return;
    // The same acknowledgement again, under a new CSeq and branch.
    CMsgSIP prack;
    if (!m_leg.BuildPrack(prack, m_provisional, authorization, proxyAuthorization))
        return;
    m_challengeAnswered = true;
    m_leg.SendMessage(prack);
    m_sent = prack;
    ArmTick(m_sent);
}

void CObjPRACK::OnTickResend(const CMsgSIP& message)
{
    CMsgSIP copy(message);
    m_leg.SendMessage(copy);
}
