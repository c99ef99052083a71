/*
 * Holds one user's credentials, registration and place in the root/attached tree, and addresses
 * requests to the registered phone. Attached records read credentials through GetTopRoot, so a
 * password change on the root reaches them at once. The remaining expiry is not ticked down while
 * a sweep counter is set: it is worked out from m_expiry, m_sweepBase and the counter, and those
 * three must change together.
 */
#include "sip/server/CUserSIP.h"

#include "sip/message/sip_header_values.h"
#include "sip/message/sip_identifiers.h"

CUserSIP::CUserSIP(const char* name, const char* codecs, const char* password)
    : m_codecs(codecs), m_name(name), m_contactUser(name), m_authUser(name), m_password(password)
{
}

// Codecs and password stay empty here, since the getters read the root's while m_root is set.
CUserSIP::CUserSIP(CUserSIP* root, const char* name) : m_name(name), m_authUser(name)
{
    Attach(root, name);
}

CUserSIP::~CUserSIP()
{
    Detach();
}

void CUserSIP::Attach(CUserSIP* root, const char* name)
{
    if (!root || root == this)
        return;
    // Detach also cuts loose the entries attached to this record and clears its peer address.
    if (m_root)
        Detach();
    m_root = root;
    m_name = name;
    m_contactUser = root->m_name;
    // The returned nodes are kept so that Detach can remove exactly this record's places without a
    // search.
    m_attachedPos = root->m_attached.AddTail(this);
    m_attachedNamePos = root->m_attachedNames.AddTail(CQuorString(name));
}

void CUserSIP::Detach()
{
    if (m_root) {
        // This shortens the root's list, which is what ends the pool's loop over GetFirstAttached
        // when it deletes a root user.
        m_root->m_attached.RemoveAt(m_attachedPos);
        m_root->m_attachedNames.RemoveAt(m_attachedNamePos);
        m_attachedPos = nullptr;
        m_attachedNamePos = nullptr;
        m_root = nullptr;
    }
    // Entries still attached here keep their own records; the pool deletes
    // them, and until then they must not reach back into this one.
    for (auto* n = m_attached.GetHead(); n; n = n->next) {
        CUserSIP* entry = n->value;
        entry->m_root = nullptr;
        entry->m_attachedPos = nullptr;
        entry->m_attachedNamePos = nullptr;
    }
    m_attached.RemoveAll();
    m_attachedNames.RemoveAll();
    m_peer.Assign(CPeerAddrSIP());
}

void CUserSIP::SetPasswordCodecs(const char* password, const char* codecs)
{
    m_password = password;
    m_codecs = codecs;
}

const CUserSIP* CUserSIP::GetTopRoot() const
{
    const CUserSIP* u = this;
    // Attach refuses to chain a record to itself, and the pool never attaches
    // to an attached entry; the bound only guards against a broken chain.
    for (int i = 0; u->m_root && i < 64; ++i)
        u = u->m_root;
    return u;
}

const CQuorString& CUserSIP::GetAuthUser() const
{
    return m_root ? GetTopRoot()->m_authUser : m_authUser;
}

const CQuorString& CUserSIP::GetPassword() const
{
    return m_root ? GetTopRoot()->m_password : m_password;
}

const CQuorString& CUserSIP::GetCodecs() const
{
    return m_root ? GetTopRoot()->m_codecs : m_codecs;
}

void CUserSIP::SetPeer(const CPeerAddrSIP& peer)
{
    m_peer.Assign(peer);
    m_connectionId = (peer.IsTCP() || peer.IsTLS()) ? peer.GetConnectionId() : 0;
}

void CUserSIP::Register(const CMsgSIP& request, const CPeerAddrSIP& peer, int expiry)
{
    // Reset first, so that a request without a usable Via does not keep the host of an earlier
    // registration.
    m_contactHost = "0.0.0.0";
    CQuorStringList vias;
    if (request.GetVias(vias) && !vias.IsEmpty()) {
        CQuorString host;
        int port = 0;
        if (sip_via_get_host_port(vias.GetHead()->value, host, port) && !host.IsEmpty())
            m_contactHost = host;
    }
    m_expiry = expiry;
    m_sweepBase = m_sweeps ? *m_sweeps : 0;
    m_registered = true;
    m_registerTime = sip_time_now();
    SetPeer(peer);
    CQuorString domain;
    // Without a To host the domain of the previous registration stays.
    if (request.GetToHost(domain))
        m_domain = domain;
    request.GetContact(m_contact);
}

// Contact host, domain, Contact value and register time stay as the last Register left them.
void CUserSIP::Refresh(const CPeerAddrSIP& peer, int expiry)
{
    m_expiry = expiry;
    m_sweepBase = m_sweeps ? *m_sweeps : 0;
    m_registered = true;
    SetPeer(peer);
}

void CUserSIP::Unregister()
{
    m_contactUser = m_root ? GetTopRoot()->m_name : m_name;
    m_contact.Empty();
    m_expiry = -1;
    m_sweepBase = m_sweeps ? *m_sweeps : 0;
    m_registered = false;
    m_registerTime = -1;
    m_peer.Assign(CPeerAddrSIP());
    m_connectionId = 0;
}

void CUserSIP::CountDown(bool& expired)
{
    // With an expiry of 60, calls one to eight see 60 down to -10 and each take 10 off; the ninth
    // sees -20 and reports expired.
    if (m_expiry < -10) {
        expired = true;
        return;
    }
    expired = false;
    m_expiry -= 10;
}

void CUserSIP::StartCountDown(const std::uint64_t* sweeps)
{
    // Only the pointer is kept, so the counter must outlive the count-down. m_expiry now counts
    // from this sweep.
    m_sweeps = sweeps;
    m_sweepBase = sweeps ? *sweeps : 0;
}

void CUserSIP::StopCountDown()
{
    // GetExpiry needs the counter and the base, so the remainder is stored before both are
    // cleared.
    m_expiry = GetExpiry();
    m_sweeps = nullptr;
    m_sweepBase = 0;
}

int CUserSIP::GetExpiry() const
{
    if (!m_sweeps)
        return m_expiry;
    // Expiry 60 with base 5 and counter 8 leaves 60 - 10 * 3 = 30. The result goes negative once
    // the expiry has passed.
    const std::int64_t left = m_expiry - 10 * static_cast<std::int64_t>(*m_sweeps - m_sweepBase);
    return static_cast<int>(left);
}

std::uint64_t CUserSIP::DueSweep() const
{
    // CountDown finds the record expired at the first call that sees less
    // than -10 left, having taken 10 off at each call before.
    if (m_expiry < -10)
        return m_sweepBase + 1;
    // Expiry 60 gives base + 2 + 70 / 10 = base + 9, the same ninth call as in CountDown. The
    // branch above keeps the sum from being negative here, where division rounding towards zero
    // would give a sweep too late for -11. Widening before the addition avoids overflow for a very
    // large expiry.
    return m_sweepBase + 2 + static_cast<std::uint64_t>((static_cast<std::int64_t>(m_expiry) + 10) / 10);
}

namespace {

const char* FirstNonEmpty(const char* a, const char* b, const char* c = nullptr)
{
    if (!CQuorString::IsEmptyText(a))
        return a;
    if (!CQuorString::IsEmptyText(b))
        return b;
    // The last choice is returned even when it is empty, but the result is never null.
    return c ? c : "";
}

}  // namespace

const char* CUserSIP::ContactUserFor(const char* callerDisplay, const char* callerUser, const char* contactUser)
{
    return FirstNonEmpty(contactUser, callerUser, callerDisplay);
}

bool CUserSIP::AddressRequest(CMsgSIP& request, const char* callerDisplay, const char* callerUser,
                              const char* targetDisplay, const char* targetUser, const char* contactUser,
                              CQuorString& authUser, CQuorString& authPassword) const
{
    CQuorString ip, transport;
    int port = 0;
    int transportNumber = -1;
    if (!m_peer.GetAddrEx(ip, port, transportNumber))
        return false;
    m_peer.GetTransportText(transport);
    transport.MakeLower();

    const char* target = CQuorString::IsEmptyText(targetUser) ? m_contactUser.GetBuffer() : targetUser;
    CQuorString requestUri, from, to;
    // The host comes from the Via of the REGISTER, while port and transport come from the peer
    // address.
    sip_name_addr_build_transport(m_contactHost, port, target, "", "", transport, requestUri);
    const bool callerEmpty = CQuorString::IsEmptyText(callerDisplay) && CQuorString::IsEmptyText(callerUser);
    // A display name alone is enough to make From the caller; the target stands in only when both
    // are empty.
    if (callerEmpty)
        sip_name_addr_build(m_domain, 0, target, targetDisplay, from);
    else
        sip_name_addr_build(m_domain, 0, callerUser, callerDisplay, from);
    sip_name_addr_build(m_domain, 0, target, targetDisplay, to);
    // Up to here request is untouched. A failure in the setters below can leave it partly
    // addressed.
    if (requestUri.IsEmpty() || from.IsEmpty() || to.IsEmpty())
        return false;

    if (!request.SetRequestUri(requestUri) || !request.SetFrom(from) || !request.SetToUri(to))
        return false;
    if (!request.SetContactUser(ContactUserFor(callerDisplay, callerUser, contactUser), ""))
        return false;
    authUser = GetAuthUser();
    authPassword = GetPassword();
    // The credentials are already filled in when this fails, so callers must go by the return
    // value.
    return request.SetAddress(m_peer);
}
