#include "sip/server/CRegisterSIP.h"

#include <memory>

#include "sip/message/sip_header_values.h"
#include "sip/message/sip_identifiers.h"
#include "sip/server/CUserSIP.h"
#include "sip/server/sip_digest_check.h"

namespace {

constexpr int kDefaultExpiry = 30;

// The name-addr of a Contact value without its header parameters: the
// bracketed URI with whatever display name is before it, or a bare URI up to
// its first ";" (RFC 3261 section 20.10: there its parameters are the header's).
CQuorString ContactBinding(const CQuorString& contact)
{
    const char* text = contact.GetBuffer();
    bool quoted = false;
    for (int i = 0; text[i]; ++i) {
        const char c = text[i];
        if (c == '\\' && quoted && text[i + 1]) {
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == '<' && !quoted) {
            const int close = contact.Find('>', i);
            return close < 0 ? CQuorString() : contact.Left(close + 1);
        }
    }
    const int semicolon = contact.Find(';');
    CQuorString uri = semicolon < 0 ? contact : contact.Left(semicolon);
    uri.Trim();
    if (uri.IsEmpty() || uri == "*")
        return CQuorString();
    return "<" + uri + ">";
}

CQuorString TopVia(const CMsgSIP& request)
{
    CQuorStringList vias;
    request.GetVias(vias);
    return vias.IsEmpty() ? CQuorString() : vias.GetAt(vias.GetHead());
}

bool IsUnregistration(const CMsgSIP& request)
{
    return request.GetExpires() == 0 || request.IsContactExpiresZero();
}

}  // namespace

int registrar_granted_expiry(const CMsgSIP& request, int setting)
{
    const int asked = request.GetExpires();
    if (asked < 0)
        return kDefaultExpiry;
    return setting == -1 ? asked : setting;
}

bool registrar_build_response(const CMsgSIP& request, int status, const char* reason, const char* toTag,
                              int expiry, const char* nonce, const CPeerAddrSIP& peer, CMsgSIP& out,
                              bool stale)
{
    CQuorString to, text, toUser;
    if (!request.GetToUri(to) || to.IsEmpty() || !request.GetToUser(toUser))
        return false;
    CMsgSIP response;
    response.SetAddress(peer);
    if (!response.SetStatusCode(status) || !response.SetReasonPhrase(reason))
        return false;
    request.GetCallId(text);
    if (!response.SetCallId(text))
        return false;
    const bool tagged = status == 100 || request.HasToTag() || CQuorString::IsEmptyText(toTag);
    if (tagged) {
        if (!response.SetToUri(to))
            return false;
    } else {
        // The tag joined to the To as an answer's is, on the heap: a To the
        // writer wrote keeps its mark and is written without a parse.
        const auto withTag = std::make_unique<CQuorString>();
        sip_name_addr_add_tag(to, toTag, *withTag);
        if (!(withTag->IsEmpty() ? response.SetTo(to, toTag) : response.SetToUri(*withTag)))
            return false;
    }
    request.GetFromUri(text);
    if (!response.SetFrom(text))
        return false;
    CQuorStringList vias;
    request.GetVias(vias);
    if (!response.SetVias(vias))
        return false;
    CQuorString ip;
    int port = 0;
    if (!vias.IsEmpty() && peer.GetAddrIP(ip, port))
        response.SetViaReceived(ip, port);
    request.GetCSeq(text);
    if (!response.SetCSeq(text))
        return false;

    if (status == 200 && expiry != -1) {
        response.SetExpires(expiry);
        CQuorString contact;
        request.GetContact(contact);
        const CQuorString binding = ContactBinding(contact);
        if (!binding.IsEmpty()) {
            CQuorString value;
            value.Format("%s;expires=%d", binding.GetBuffer(), expiry);
            if (!response.SetContact(value))
                return false;
        } else {
            CQuorString extra;
            extra.Format("expires=%d", expiry);
            response.SetContactUser(toUser, extra);
        }
    }
    if (status == 401) {
        CQuorString challenge;
        if (!request.BuildDigestChallenge(nonce, challenge, stale) || !response.SetWwwAuthenticate(challenge))
            return false;
    }
    out = response;
    return true;
}

CRegisterSIP::CRegisterSIP(const char* callId, std::uint64_t regId) : m_callId(callId), m_regId(regId)
{
    sip_new_tag(m_toTag);
}

bool CRegisterSIP::BuildAnswer(const CMsgSIP& request, const Answer& answer, const CPeerAddrSIP& peer,
                              CMsgSIP& out) const
{
    if (!registrar_build_response(request, answer.status, answer.reason, m_toTag, answer.expiry, answer.nonce, peer,
                                  out, answer.stale))
        return false;
    return answer.contact.IsEmpty() || out.SetContact(answer.contact);
}

bool CRegisterSIP::Respond(const CMsgSIP& request, int status, const char* reason, int expiry, const char* nonce,
                           bool stale, const char* contact)
{
    Answer answer{status, reason, expiry, nonce, stale, contact};
    CMsgSIP response;
    if (!BuildAnswer(request, answer, m_peer, response))
        return false;
    Send(response);
    if (status >= 200)
        KeepFinal(request, std::move(answer));
    return true;
}

void CRegisterSIP::KeepFinal(const CMsgSIP& request, Answer&& answer)
{
    request.GetCSeq(m_finalCSeq);
    m_finalVia = TopVia(request);
    request.CopySourceAddress(m_finalSource);
    m_final = std::move(answer);
    m_hasFinal = true;
}

void CRegisterSIP::SendFinalAgain(const CMsgSIP& request)
{
    CMsgSIP response;
    if (BuildAnswer(request, m_final, m_finalSource, response))
        Send(response);
}

bool CRegisterSIP::IsRetransmissionOfFinal(const CMsgSIP& request) const
{
    if (!m_hasFinal)
        return false;
    CQuorString cseq;
    request.GetCSeq(cseq);
    CPeerAddrSIP source;
    request.CopySourceAddress(source);
    // The top Via carries the branch that names the client transaction.
    return cseq == m_finalCSeq && TopVia(request) == m_finalVia && source.IsEqual(m_finalSource);
}

bool CRegisterSIP::Finish(const CMsgSIP& request, int status, const char* reason, int expiry)
{
    const bool sent = Respond(request, status, reason, expiry);
    Close();
    return sent;
}

void CRegisterSIP::Close()
{
    m_done = true;
    m_waiting = false;
    // An answered transaction lives on until the sweep only so that a later
    // REGISTER of its Call-ID finds its tag and nonces: the REGISTER the host
    // was asked about and the digest that answered it are of no further use.
    // The user name stays, as decisions on the transaction still name it.
    m_request.reset();
    CQuorString user = std::move(m_cred.user);
    m_cred = CDigestCredentialsSIP{};
    m_cred.user = std::move(user);
}

void CRegisterSIP::ReportFailure(const CMsgSIP& request)
{
    AuthFailure(request);
}

void CRegisterSIP::ReportSuccess(const CMsgSIP& request)
{
    AuthSuccess(request);
}

bool CRegisterSIP::CheckDigest(const char* password) const
{
    return m_cred.Check(password, "REGISTER");
}

void CRegisterSIP::Challenge(const CMsgSIP& request, bool stale)
{
    Respond(request, 401, "Unauthorized", -1, m_nonces.Issue(), stale);
}

void CRegisterSIP::AnswerQuery(const CMsgSIP& request)
{
    CUserSIP* user = FindUser(m_cred.user);
    if (!user) {
        Finish(request, 404, "Not Found");
        return;
    }
    if (!m_cred.Check(user->GetPassword(), "REGISTER")) {
        Finish(request, 403, "Forbidden (Bad auth)");
        ReportFailure(request);
        return;
    }
    ReportSuccess(request);
    Close();
    // The one binding the user holds, with the seconds it has left.
    const CQuorString binding = ContactBinding(user->GetContact());
    CQuorString value;
    if (user->IsRegistered() && !binding.IsEmpty())
        value.Format("%s;expires=%d", binding.GetBuffer(), user->GetExpiry() > 0 ? user->GetExpiry() : 0);
    Respond(request, 200, "OK", -1, nullptr, false, value);
}

void CRegisterSIP::Process(const CMsgSIP& request, CUserSIP* found)
{
    // The same REGISTER again from the same source after its final answer
    // lost that answer on the way (RFC 3261 section 17.2.1): it gets the
    // answer again, not a new challenge for credentials it already used.
    // A copy from any other source is a new request and is challenged.
    if (IsRetransmissionOfFinal(request)) {
        SendFinalAgain(request);
        return;
    }
    // A retransmission of the REGISTER the host is deciding on is absorbed
    // (RFC 3261 section 17.2.2): the 100 again, no second question.
    if (m_waiting && m_request) {
        CQuorString kept, cseq;
        m_request->GetCSeq(kept);
        request.GetCSeq(cseq);
        if (kept == cseq) {
            Respond(*m_request, 100, "Trying");
            return;
        }
    }
    const bool unregistration = IsUnregistration(request);
    CQuorString contact;
    request.GetContact(contact);
    const bool query = contact.IsEmpty();
    request.CopySourceAddress(m_peer);
    m_done = false;
    // A new REGISTER replaces whatever the host was asked about.
    m_waiting = false;
    Respond(request, 100, "Trying");

    if (!request.HasAuthorization()) {
        if (unregistration && !found)
            Respond(request, 404, "Not Found");
        else
            Challenge(request);
        return;
    }

    CDigestCredentialsSIP cred;
    if (!cred.Read(request) || !cred.FitsRequest(request)) {
        Finish(request, 403, "Forbidden");
        return;
    }
    CQuorString toUser;
    request.GetToUser(toUser);
    if (!cred.user.EqualsNoCase(toUser)) {
        Finish(request, 403, "Does not match");
        return;
    }
    if (unregistration && (!found || !found->IsRegistered())) {
        Finish(request, 404, "Not Found");
        return;
    }
    // Only an answer to a challenge of this transaction, within the nonce's
    // lifetime and with a nonce count it has not seen, counts: credentials
    // captured elsewhere and sent again get a new challenge.
    CDigestNonceSIP* nonce = m_nonces.Find(cred.nonce);
    if (!nonce) {
        Challenge(request);
        return;
    }
    switch (nonce->Admit(cred)) {
    case CDigestNonceSIP::kStale:
        Challenge(request, true);
        return;
    case CDigestNonceSIP::kReplayed:
        Challenge(request);
        return;
    case CDigestNonceSIP::kAdmitted:
        break;
    }
    m_cred = cred;

    if (unregistration) {
        if (CheckDigest(found->GetPassword())) {
            Finish(request, 200, "OK", 0);
            OnUnRegisterUser(found, 0);
            ReportSuccess(request);
        } else {
            Finish(request, 403, "Forbidden (Bad auth)");
            ReportFailure(request);
        }
        return;
    }
    if (query) {
        AnswerQuery(request);
        return;
    }
    // A refresh of the registration this source holds: the host decided on
    // it once, the password it was checked with decides again.
    if (found && found->IsRegistered() && CheckDigest(found->GetPassword())) {
        const int expiry = registrar_granted_expiry(request, m_expirySetting);
        Finish(request, 200, "OK", expiry);
        RefreshRegistered(found, m_peer, expiry);
        return;
    }
    m_request = std::make_unique<CMsgSIP>(request);
    m_waiting = true;
    CQuorString domain, agent;
    request.GetToHost(domain);
    request.GetUserAgent(agent);
    OnRegisterUser(toUser, domain, agent, m_peer, m_regId);
}

const CQuorString& CRegisterSIP::GetAccountName() const
{
    return m_attachName.IsEmpty() ? m_cred.user : m_attachName;
}

int CRegisterSIP::Register(CUserSIP* user)
{
    // Finishing lets the kept REGISTER go; the success report still needs it.
    const CMsgSIP request = *m_request;
    const int expiry = registrar_granted_expiry(request, m_expirySetting);
    if (!Finish(request, 200, "OK", expiry))
        return kErrorResponse;
    OnRegisterUserSuccess(request, user, m_peer, m_regId, expiry);
    return 0;
}

int CRegisterSIP::Accept(CUserSIP* user)
{
    if (!m_waiting || !m_request || !user)
        return kErrorNoRegId;
    return Register(user);
}

int CRegisterSIP::Authenticate(CUserSIP* user)
{
    if (!m_waiting || !m_request || !user)
        return kErrorNoRegId;
    const CMsgSIP request = *m_request;
    if (CheckDigest(user->GetPassword())) {
        const int error = Register(user);
        if (error == 0)
            ReportSuccess(request);
        return error;
    }
    if (!Finish(request, 403, "Forbidden (Bad auth)"))
        return kErrorResponse;
    OnRegisterUserFailed(user, m_peer, m_regId);
    ReportFailure(request);
    return 0;
}

int CRegisterSIP::Reject(int status, const char* reason)
{
    if (!m_waiting || !m_request)
        return kErrorNoRegId;
    // A rejection must never tell the phone it registered, nor leave it
    // waiting on a provisional answer: anything but a 3xx-6xx is a 403.
    if (status < 300 || status > 699 || CQuorString::IsEmptyText(reason)) {
        status = 403;
        reason = "Forbidden";
    }
    const CMsgSIP request = *m_request;
    return Finish(request, status, reason) ? 0 : kErrorResponse;
}
