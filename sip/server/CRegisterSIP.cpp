#include "sip/server/CRegisterSIP.h"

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
                              int expiry, const char* nonce, const CPeerAddrSIP& peer, CMsgSIP& out)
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
    if (!(tagged ? response.SetToUri(to) : response.SetTo(to, toTag)))
        return false;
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
        if (!request.BuildDigestChallenge(nonce, challenge) || !response.SetWwwAuthenticate(challenge))
            return false;
    }
    out = response;
    return true;
}

CRegisterSIP::CRegisterSIP(const char* callId, std::uint64_t regId) : m_callId(callId), m_regId(regId)
{
    sip_new_tag(m_toTag);
}

const CQuorString& CRegisterSIP::NewNonce()
{
    CQuorString nonce;
    sip_new_nonce(nonce);
    m_nonces.AddTail(nonce);
    if (m_nonces.GetCount() > kMaxNonces)
        m_nonces.RemoveHead();
    return m_nonces.GetTail()->value;
}

bool CRegisterSIP::IsNonceIssued(const char* nonce) const
{
    if (CQuorString::IsEmptyText(nonce))
        return false;
    for (auto* n = m_nonces.GetHead(); n; n = n->next)
        if (n->value == nonce)
            return true;
    return false;
}

bool CRegisterSIP::Respond(const CMsgSIP& request, int status, const char* reason, int expiry, const char* nonce)
{
    CMsgSIP response;
    if (!registrar_build_response(request, status, reason, m_toTag, expiry, nonce, m_peer, response))
        return false;
    Send(response);
    return true;
}

bool CRegisterSIP::Finish(const CMsgSIP& request, int status, const char* reason, int expiry)
{
    m_done = true;
    m_waiting = false;
    return Respond(request, status, reason, expiry);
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
    return digest_server_check(m_credUser, password, "REGISTER", m_credUri, m_credRealm, m_credNonce,
                               m_credResponse);
}

void CRegisterSIP::Process(const CMsgSIP& request, CUserSIP* found)
{
    // A retransmission of the REGISTER the host is deciding on is absorbed
    // (RFC 3261 section 17.2.2): the 100 again, no second question.
    if (m_waiting) {
        CQuorString kept, cseq;
        m_request.GetCSeq(kept);
        request.GetCSeq(cseq);
        if (kept == cseq) {
            Respond(m_request, 100, "Trying");
            return;
        }
    }
    const bool unregistration = IsUnregistration(request);
    request.CopySourceAddress(m_peer);
    m_done = false;
    // A new REGISTER replaces whatever the host was asked about.
    m_waiting = false;
    Respond(request, 100, "Trying");

    if (!request.HasAuthorization()) {
        if (unregistration && !found)
            Respond(request, 404, "Not Found");
        else
            Respond(request, 401, "Unauthorized", -1, NewNonce());
        return;
    }

    CQuorString user, realm, nonce, uri, response;
    if (!request.GetCredentials(user, realm, nonce, uri, response) || user.IsEmpty() || realm.IsEmpty() ||
        nonce.IsEmpty() || uri.IsEmpty() || response.IsEmpty()) {
        Finish(request, 403, "Forbidden");
        return;
    }
    CQuorString toUser;
    request.GetToUser(toUser);
    if (!user.EqualsNoCase(toUser)) {
        Finish(request, 403, "Does not match");
        return;
    }

    if (unregistration) {
        if (!found || !found->IsRegistered()) {
            Finish(request, 404, "Not Found");
            return;
        }
        // Credentials replayed from an earlier exchange must not end a
        // registration: the nonce must be one this transaction issued.
        if (!IsNonceIssued(nonce)) {
            Respond(request, 401, "Unauthorized", -1, NewNonce());
            return;
        }
        m_credUser = user;
        m_credRealm = realm;
        m_credNonce = nonce;
        m_credUri = uri;
        m_credResponse = response;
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

    if (!IsNonceIssued(nonce)) {
        Respond(request, 401, "Unauthorized", -1, NewNonce());
        return;
    }
    m_credUser = user;
    m_credRealm = realm;
    m_credNonce = nonce;
    m_credUri = uri;
    m_credResponse = response;
    m_request = request;
    m_waiting = true;
    CQuorString domain, agent;
    request.GetToHost(domain);
    request.GetUserAgent(agent);
    OnRegisterUser(toUser, domain, agent, m_peer, m_regId);
}

const CQuorString& CRegisterSIP::GetAccountName() const
{
    return m_attachName.IsEmpty() ? m_credUser : m_attachName;
}

int CRegisterSIP::Register(CUserSIP* user)
{
    const int expiry = registrar_granted_expiry(m_request, m_expirySetting);
    if (!Finish(m_request, 200, "OK", expiry))
        return kErrorResponse;
    OnRegisterUserSuccess(m_request, user, m_peer, m_regId, expiry);
    return 0;
}

int CRegisterSIP::Accept(CUserSIP* user)
{
    if (!m_waiting || !user)
        return kErrorNoRegId;
    return Register(user);
}

int CRegisterSIP::Authenticate(CUserSIP* user)
{
    if (!m_waiting || !user)
        return kErrorNoRegId;
    if (CheckDigest(user->GetPassword())) {
        const int error = Register(user);
        if (error == 0)
            ReportSuccess(m_request);
        return error;
    }
    const CMsgSIP request = m_request;
    if (!Finish(request, 403, "Forbidden (Bad auth)"))
        return kErrorResponse;
    OnRegisterUserFailed(user, m_peer, m_regId);
    ReportFailure(request);
    return 0;
}

int CRegisterSIP::Reject(int status, const char* reason)
{
    if (!m_waiting)
        return kErrorNoRegId;
    // A rejection must never tell the phone it registered, nor leave it
    // waiting on a provisional answer: anything but a 3xx-6xx is a 403.
    if (status < 300 || status > 699 || CQuorString::IsEmptyText(reason)) {
        status = 403;
        reason = "Forbidden";
    }
    return Finish(m_request, status, reason) ? 0 : kErrorResponse;
}
