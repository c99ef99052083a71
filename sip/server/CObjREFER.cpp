#include "sip/server/CObjREFER.h"

#include <climits>
#include <cstring>

#include "sip/message/sip_header_values.h"
#include "sip/server/CCallSIP.h"

// --- our transfer

bool CObjREFER::BuildRefer(CMsgSIP& refer, const char* authorization, const char* proxyAuthorization)
{
    return m_leg.BuildRefer(refer, m_target, m_replaces, authorization, proxyAuthorization);
}

bool CObjREFER::SendRefer(const char* target, const char* replaces)
{
    m_target = target ? target : "";
    m_replaces = replaces ? replaces : "";
    CMsgSIP refer;
    if (!BuildRefer(refer, "", "")) {
        m_leg.SetLastError(CCallSIP::kErrorBuildRefer);
        return false;
    }
    m_challengeAnswered = false;
    m_sending = true;
    // Sent first, so the kept copy carries its destination.
    m_leg.SendAndArm(refer, CCallSIP::kTimerRefer);
    m_sent = refer;
    return true;
}

namespace {

// A response to that very request: its CSeq number (a later REFER of ours
// makes the answers to an earlier one stale).
bool Answers(const CMsgSIP& response, const CMsgSIP& request)
{
    CQuorString method, requestMethod;
    int number = 0, requestNumber = 0;
    return response.GetCSeqNumber(method, number) && request.GetCSeqNumber(requestMethod, requestNumber) &&
           number == requestNumber;
}

} // namespace

void CObjREFER::OnResponse(const CMsgSIP& response)
{
    if (!m_sending || !Answers(response, m_sent))
        return;
    const int status = response.GetStatusCode();
    // A provisional answer changes nothing: the REFER still waits for its
    // final one, and a 100 is no refusal.
    if (status < 200)
        return;
    m_leg.StopSlot(0);
    m_leg.StopSlot3();
    CQuorString reason;
    response.GetReasonPhrase(reason);
    if (response.Is2xx()) {
        m_sending = false;
        m_leg.OnSendReqTransferCallAccepted(&m_leg);
        return;
    }
    if (response.Is401() || response.Is407()) {
        CQuorString uri, authorization, proxyAuthorization;
        m_sent.GetRequestUri(uri);
        CMsgSIP refer;
        // One challenge per transfer is answered; one that cannot be answered
        // (a leg without a login has no credentials to give) or a second one
        // ends the transfer where the referrer can see it.
        if (m_challengeAnswered || m_leg.GetAuthLogin().IsEmpty() ||
            !BuildAuthorization(response, "REFER", m_leg.GetAuthLogin(), m_leg.GetAuthPassword(), uri,
                                authorization, proxyAuthorization) ||
            !BuildRefer(refer, authorization, proxyAuthorization)) {
            Failed(status, reason);
            return;
        }
        m_challengeAnswered = true;
        m_leg.SendAndArm(refer, CCallSIP::kTimerRefer);
        m_sent = refer;
        return;
    }
    Failed(status, reason);
}

void CObjREFER::Failed(int status, const char* reason)
{
    m_sending = false;
    m_leg.OnSendReqTransferCallFailed(&m_leg, status, reason);
}

void CObjREFER::OnTimeout()
{
    m_sending = false;
    m_leg.OnSendReqTransferCallTimeout(&m_leg);
}

bool CObjREFER::ReadSipfrag(const char* body, int& code, CQuorString& reason)
{
    if (!body)
        return false;
    const char* first = std::strchr(body, ' ');
    const char* second = first ? std::strchr(first + 1, ' ') : nullptr;
    if (!second)
        return false;
    long value = 0;
    for (const char* p = first + 1; p < second; ++p) {
        if (*p < '0' || *p > '9') {
            value = 0;
            break;
        }
        value = value * 10 + (*p - '0');
        if (value > INT_MAX) {
            value = 0;
            break;
        }
    }
    code = static_cast<int>(value);
    const char* end = std::strstr(second + 1, "\r\n");
    reason.SetString(second + 1, static_cast<int>(end ? end - (second + 1) : std::strlen(second + 1)));
    return true;
}

void CObjREFER::OnNotify(const CMsgSIP& notify)
{
    CMsgSIP ok;
    if (m_leg.BuildResponse(ok, notify, 200, "OK", "", ""))
        m_leg.SendMessage(ok);
    CQuorString body, reason;
    notify.GetBody(body);
    int code = 0;
    if (!ReadSipfrag(body, code, reason))
        return;
    if (code >= 200 && code <= 299) {
        // The other side now talks to the target: this leg is done.
        if (m_leg.GetState() != CSIP::kIdle)
            m_leg.Bye().ReportHangupOnce();
        m_leg.Hangup();
    } else if (code >= 300 && code <= 699) {
        m_leg.OnSendReqTransferCallFailed(&m_leg, code, reason);
    }
}

// --- their transfer

bool CObjREFER::Answer(int status, const char* reason)
{
    CMsgSIP response;
    if (!m_leg.BuildResponse(response, m_received, status, reason, "", ""))
        return false;
    m_leg.SendMessage(response);
    return true;
}

void CObjREFER::SendNotify()
{
    CMsgSIP notify;
    if (!m_leg.BuildReferNotify(notify, static_cast<int>(m_receivedCSeq)))
        return;
    m_leg.SendMessage(notify);
    m_leg.ArmNotify(notify);
}

void CObjREFER::OnRefer(const CMsgSIP& refer)
{
    CQuorString method;
    int cseq = -1;
    if (!refer.GetCSeqNumber(method, cseq) || cseq < 0)
        return;
    if (m_state != kNone && cseq == m_receivedCSeq) {
        // A retransmission: the answer given is given again.
        if (m_state == kAccepted) {
            Answer(202, "Accepted");
            SendNotify();
        } else if (m_state == kRejected) {
            Answer(403, "Forbidden");
        }
        return;
    }
    // A Refer-To that names no target cannot be followed; saying 202 would
    // tell the referrer the transfer is under way.
    CQuorString referTo, targetUser, callId, toTag, fromTag;
    if (!refer.GetReferTo(referTo) || referTo.IsEmpty() ||
        !sip_refer_to_parse_replaces(referTo, targetUser, callId, toTag, fromTag)) {
        CMsgSIP bad;
        if (m_leg.BuildResponse(bad, refer, 400, "Bad Request", "", ""))
            m_leg.SendMessage(bad);
        return;
    }
    m_received = refer;
    m_receivedCSeq = cseq;
    m_state = kWaiting;
    CQuorString referredBy, host, referrer, display;
    int port = 0;
    if (refer.GetReferredBy(referredBy) && !referredBy.IsEmpty())
        sip_name_addr_get_host_user(referredBy, host, port, referrer, display);
    if (callId.IsEmpty())
        m_leg.OnRecvReqTransferCallBlind(&m_leg, referrer, targetUser, referTo);
    else
        m_leg.OnRecvReqTransferCallConsult(&m_leg, callId, toTag, fromTag);
}

bool CObjREFER::Accept()
{
    if (m_state != kWaiting) {
        m_leg.SetLastError(kErrorTransferRequest);
        return false;
    }
    Answer(202, "Accepted");
    SendNotify();
    m_state = kAccepted;
    return true;
}

bool CObjREFER::Reject()
{
    if (m_state != kWaiting) {
        m_leg.SetLastError(kErrorNoSuchValue);
        return false;
    }
    Answer(403, "Forbidden");
    m_state = kRejected;
    return true;
}

void CObjREFER::ClearIncoming()
{
    m_state = kNone;
    m_receivedCSeq = -1;
}
