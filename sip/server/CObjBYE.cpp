/*
 * Ends a call leg by BYE, whichever side hangs up first. Hangup sends our BYE from kIdle, or
 * answers the stored one in kReceived; OnBye stores the peer's BYE and reports it, leaving the 200
 * to a later Hangup. Our BYE is repeated by the steps of CTickBYE until OnResponse accepts a final
 * answer or the steps run out. These paths meet in Finish, which closes the leg once.
 */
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
    // The count is -2, 0, 2, 4, 6 and 8 on the first six steps, each of which may resend; it is
    // then 10, so the seventh step gives up. Steps count even when IsResentOnStep holds the
    // message back.
    if (m_count > 9) {
        m_stopped = true;
        OnTickGiveUp();
        return;
    }
    if (CCallTick::IsResentOnStep(m_message))
        OnTickResend(m_message);
    m_count += 2;
}

// --- our BYE

bool CObjBYE::Hangup(const char* metadata)
{
    if (m_state == kReceived) {
        // When the 200 cannot be built the state stays kReceived, so Hangup can be called again.
        if (!AnswerOk(m_received)) {
            m_leg.SetLastError(CCallSIP::kErrorBuildResponse);
            return false;
        }
        m_state = kAnswered;
        Finish(CCallSIP::kCloseApi);
        return true;
    }
    if (m_state != kIdle)
        return false;
    // Kept because the answer to a challenge builds the BYE anew with the same metadata.
    m_metadata = metadata ? metadata : "";
    m_leg.TakeServerHeaders(CCustomHeader::kBye);
    if (!BuildBye("", "")) {
        m_leg.SetLastError(CCallSIP::kErrorBuildBye);
        return false;
    }
    m_state = kSent;
    m_leg.SendMessage(m_sent);
    ArmTick(m_sent);
    return true;
}

bool CObjBYE::BuildBye(const char* authorization, const char* proxyAuthorization)
{
    CMsgSIP bye;
    const bool built = m_metadata.IsEmpty()
                           ? m_leg.BuildBye(bye, authorization, proxyAuthorization, "", "", "")
                           : m_leg.BuildByeRec(bye, authorization, proxyAuthorization, m_metadata);
    // A failed build leaves m_sent as the BYE that last went out.
    if (built)
        m_sent = bye;
    return built;
}

void CObjBYE::OnResponse(const CMsgSIP& response)
{
    if (m_state != kSent || m_finished)
        return;
    const int status = response.GetStatusCode();
    if (status < 200)
        return;
    if (response.Is2xx()) {
        Finish(CCallSIP::kCloseByeAnswered);
        return;
    }
    if (response.Is401() || response.Is407()) {
        // Only one challenge is answered. After a second one, or when the new BYE cannot be built,
        // the resends run on and the leg ends by another final answer or by the give-up.
        if (m_challengeAnswered)
            return;
        CQuorString uri, authorization, proxyAuthorization;
        m_sent.GetRequestUri(uri);
        if (!BuildAuthorization(response, "BYE", m_leg.GetAuthLogin(), m_leg.GetAuthPassword(), uri, authorization,
                                proxyAuthorization))
            return;
        if (!BuildBye(authorization, proxyAuthorization))
            return;
        m_challengeAnswered = true;
        m_leg.SendMessage(m_sent);
        // Restarts the count at -2, so the BYE with credentials gets its own full run of steps.
        ArmTick(m_sent);
        return;
    }
    Finish(CCallSIP::kCloseByeRefused);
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

// --- their BYE

void CObjBYE::OnBye(const CMsgSIP& bye)
{
    switch (m_state) {
    case kAnswered:
        // A retransmission: our 200 was lost.
        AnswerOk(bye);
        return;
    case kReceived:
        // Still waiting for the layer above; it hears of the BYE once.
        return;
    case kSent:
        // Both sides hung up at once. The layer above closed the call
        // already, so there is nothing to wait for: the BYE is answered now,
        // and ours still ends the leg by its own answer or time-out.
        AnswerOk(bye);
        return;
    default:
        break;
    }
    // The whole request is kept, since Hangup builds the 200 from it later.
    m_received = bye;
    m_state = kReceived;
    ReportHangupOnce();
}

void CObjBYE::ReportHangupOnce()
{
    if (m_hangupReported)
        return;
    m_hangupReported = true;
    m_leg.RaiseHangup();
}

bool CObjBYE::AnswerOk(const CMsgSIP& bye)
{
    CMsgSIP ok;
    if (!m_leg.BuildResponse(ok, bye, 200, "OK", "", ""))
        return false;
    m_leg.SendMessage(ok);
    return true;
}

void CObjBYE::Finish(int reason)
{
    if (m_finished)
        return;
    // Set before Close, so a call that comes back into Finish from there returns at once.
    m_finished = true;
    StopTick();
    m_leg.ResetDialog();
    m_leg.Close(reason);
}
