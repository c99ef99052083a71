#include "sip/server/CLineReg.h"

#include <algorithm>

#include "sip/message/sip_header_values.h"
#include "sip/message/sip_identifiers.h"
#include "sip/server/CSeqSequenceSIP.h"

std::uint32_t CLineReg::FollowingCSeq(std::uint32_t value)
{
    return CSeqSequenceSIP::Following(value);
}

int CLineReg::NextCSeq()
{
    // One sequence for every line of the process (RFC 3261 section 10.2.4
    // only asks that it grows within a Call-ID).
    static CSeqSequenceSIP sequence;
    return sequence.Next();
}

CLineReg::CLineReg(std::uint32_t lineId) : m_lineId(lineId) {}

int CLineReg::RefreshDelay(const CMsgSIP& response)
{
    int delay;
    const int expires = response.GetExpires();
    if (expires > 0) {
        delay = expires - kRefreshMargin;
    } else {
        const int contactExpires = response.GetContactExpires();
        delay = contactExpires > 0 ? contactExpires - kRefreshMargin : kRefreshWithoutExpiry;
    }
    return std::max(delay, 1);
}

bool CLineReg::Start(std::int64_t now, int expiry, const char* login, const char* password,
                     const char* addressOfRecord, const CMsgSIP& prepared)
{
    ResetCount();
    m_server.Assign(prepared.TransportAddr().GetPeerAddr());
    m_expiry = expiry;
    m_addressOfRecord = addressOfRecord;
    m_login = login;
    m_password = password;
    sip_new_tag(m_fromTag);
    NewAttempt();
    m_registering = 1;
    m_firstTryingRegister = 0;
    return SendNew(now);
}

bool CLineReg::UnRegister(std::int64_t now, const char* login, const char* password, const char* addressOfRecord,
                          const CMsgSIP& prepared)
{
    if (prepared.TransportAddr().GetPeerAddr().HasRecord())
        m_server.Assign(prepared.TransportAddr().GetPeerAddr());
    m_expiry = 0;
    m_addressOfRecord = addressOfRecord;
    m_login = login;
    m_password = password;
    NewAttempt();
    m_registering = 0;
    m_firstTryingUnRegister = 0;
    return SendNew(now);
}

void CLineReg::NewAttempt()
{
    m_challenges = 0;
    m_authorization.Empty();
    m_proxyAuthorization.Empty();
    m_answeredNonce.Empty();
}

bool CLineReg::Build(CMsgSIP& out)
{
    CQuorString host, user, display;
    int port = 0;
    if (!sip_name_addr_get_host_user(m_addressOfRecord, host, port, user, display) || host.IsEmpty())
        return false;
    CQuorString uri, from;
    uri.Format("sip:%s:%d", host.GetBuffer(), port);
    sip_name_addr_add_tag(m_addressOfRecord, m_fromTag, from);
    if (from.IsEmpty())
        return false;
    out.SetAddress(m_server);
    if (!out.SetMethod("REGISTER") || !out.SetRequestUri(uri) || !out.SetContactUser(user, "") ||
        !out.SetFrom(from) || !out.SetToUri(m_addressOfRecord))
        return false;
    if (!m_authorization.IsEmpty() || !m_proxyAuthorization.IsEmpty())
        out.SetAuthorization(m_authorization, m_proxyAuthorization);
    if (m_callId.IsEmpty())
        sip_new_call_id(m_callId);
    out.SetCallId(m_callId);
    out.SetExpires(m_expiry);
    m_lastCSeq = NextCSeq();
    out.SetCSeqNumber("REGISTER", m_lastCSeq);
    CQuorString branch;
    out.SetBranch(branch);
    out.SetMaxForwards("70");
    return true;
}

bool CLineReg::SendNew(std::int64_t now)
{
    CMsgSIP request;
    if (!Build(request))
        return false;
    // A send that fails now (no listener yet, no route) is retried by the resends.
    Send(request);
    StartTiming(kKindAnswer, kResendSeconds, kAnswerDeadlineSeconds, now, &request);
    return true;
}

void CLineReg::OnResend(std::uint8_t, const CMsgSIP& request)
{
    Send(request);
}

void CLineReg::OnDeadline(std::uint8_t kind)
{
    if (kind == kKindRefresh) {
        NewAttempt();
        m_registering = 1;
        m_firstTryingRegister = 0;
        // The address-of-record built the REGISTER before, so it builds again.
        SendNew(GetTickNow());
        return;
    }
    m_registered = 0;
    ResetCount();
    if (m_registering)
        OnLineRegisterFailed(m_lineId, 408, "Fail to register (time out)");
    else
        OnLineUnRegisterFailed(m_lineId, 408, "Fail to un-register (time out)");
}

void CLineReg::OnResponse(const CMsgSIP& response, std::int64_t now)
{
    // Only the REGISTER last sent is answered: a late answer to an earlier
    // one of this Call-ID, or a copy of an answer already taken, decides nothing.
    if (!IsTimingActive() || GetTimingKind() != kKindAnswer)
        return;
    CQuorString method;
    int cseq = -1;
    if (!response.GetCSeqNumber(method, cseq) || cseq != m_lastCSeq)
        return;

    const int status = response.GetStatusCode();
    if (status >= 100 && status < 200) {
        if (status != 100)
            return;
        std::uint8_t& first = m_registering ? m_firstTryingRegister : m_firstTryingUnRegister;
        if (first)
            return;
        first = 1;
        // The server has the request: no more resends, but a bound on the wait.
        StartTiming(kKindAnswer, kNoResend, kTryingDeadlineSeconds, now, nullptr);
        if (m_registering)
            PostLineRegisterTrying(m_lineId);
        else
            PostLineUnRegisterTrying(m_lineId);
        return;
    }
    if (status >= 200 && status < 300) {
        ResetCount();
        m_challenges = 0;
        if (m_registering) {
            m_registered = 1;
            StartTiming(kKindRefresh, kNoResend, RefreshDelay(response), now, nullptr);
            OnLineRegisterSuccess(m_lineId);
        } else {
            StopTiming();
            m_registered = 0;
            OnLineUnRegisterSuccess(m_lineId);
        }
        return;
    }
    if (status == 401 || status == 407) {
        AnswerChallenge(response, now);
        return;
    }
    if (status >= 300 && status < 700) {
        CQuorString reason;
        response.GetReasonPhrase(reason);
        Fail(status, reason);
    }
}

void CLineReg::AnswerChallenge(const CMsgSIP& response, std::int64_t now)
{
    const int status = response.GetStatusCode();
    CQuorString reason, realm, qop, nonce, opaque;
    response.GetReasonPhrase(reason);
    response.GetChallenge(realm, qop, nonce, opaque);
    // A server that keeps challenging would otherwise keep the line sending
    // REGISTERs forever: the same nonce again means the credentials were
    // refused (unless the server says only the nonce was stale), and a run of
    // challenges without an answer ends the attempt as well.
    if (++m_challenges > kMaxChallenges || nonce.IsEmpty() ||
        (nonce.Equals(m_answeredNonce) && !response.IsChallengeStale())) {
        Fail(status, reason);
        return;
    }
    // A REGISTER carries the answer to the latest challenge alone (the
    // message writes one credentials header).
    m_authorization.Empty();
    m_proxyAuthorization.Empty();
    if (!BuildAuthorization(status, realm, qop, nonce, opaque, "REGISTER", m_login, m_password, m_addressOfRecord,
                            m_authorization, m_proxyAuthorization)) {
        Fail(status, reason);
        return;
    }
    m_answeredNonce = nonce;
    if (!SendNew(now))
        Fail(status, reason);
}

void CLineReg::Fail(int statusCode, const char* reasonPhrase)
{
    StopTiming();
    m_registered = 0;
    m_challenges = 0;
    ResetCount();
    if (m_registering)
        OnLineRegisterFailed(m_lineId, statusCode, reasonPhrase);
    else
        OnLineUnRegisterFailed(m_lineId, statusCode, reasonPhrase);
}

void CLineReg::KeepAlive()
{
    if (m_registered)
        SendKeepAlive(m_server);
}
