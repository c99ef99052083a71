#include "sip/server/CRegisterPoolSIP.h"

#include "sip/message/sip_identifiers.h"
#include "sip/server/CUserSIP.h"

CRegisterPoolSIP::CRegisterPoolSIP()
{
    m_byRegId.InitHashTable(kBuckets);
    m_byCallId.InitHashTable(kBuckets);
    m_counter = sip_random32() & 0xFFFFu;
    if (m_counter == 0)
        m_counter = 100;
}

CRegisterPoolSIP::~CRegisterPoolSIP()
{
    RemoveAll();
}

void CRegisterPoolSIP::RemoveAll()
{
    m_byCallId.RemoveAll();
    m_byRegId.DeleteAll();
}

std::uint64_t CRegisterPoolSIP::NextRegId()
{
    // After a wrap ids may repeat; one still in use is skipped.
    for (int tries = 0; tries < 50000; ++tries) {
        if (++m_counter == 0)
            ++m_counter;
        if (!m_byRegId.Contains(m_counter))
            return m_counter;
    }
    return 0;
}

CRegisterSIP* CRegisterPoolSIP::FindByRegId(std::uint64_t regId) const
{
    return m_byRegId.Lookup(regId);
}

CRegisterSIP* CRegisterPoolSIP::FindByCallId(const char* callId) const
{
    return m_byCallId.Lookup(callId);
}

void CRegisterPoolSIP::OnRegister(const CMsgSIP& request)
{
    CQuorString callId;
    if (!request.GetCallId(callId) || callId.IsEmpty())
        return;
    const CPeerAddrSIP& source = request.TransportAddr().GetPeerAddr();

    // A Contact whose user is empty names no binding anyone could reach;
    // "*" only ever removes bindings (RFC 3261 section 10.2.2). A REGISTER
    // without any Contact asks for the bindings (section 10.2.3).
    CQuorString contact, contactUser, aor;
    request.GetContact(contact);
    contact.Trim();
    const bool wildcard = contact == "*";
    if ((!contact.IsEmpty() && !wildcard && !request.GetContactUser(contactUser)) || !request.GetToUser(aor)) {
        CQuorString tag;
        sip_new_tag(tag);
        CMsgSIP response;
        if (registrar_build_response(request, 400, "Bad Request", tag, -1, nullptr, source, response))
            Send(response);
        return;
    }

    // The address-of-record is the To (RFC 3261 section 10.3): phones put
    // all kinds of text into their Contact user.
    CUserSIP* found = FindRegisteredUser(aor, source);
    CRegisterSIP* transaction = m_byCallId.Lookup(callId);
    if (!transaction) {
        const std::uint64_t id = NextRegId();
        if (id == 0)
            return;
        transaction = new CRegisterSIP(callId, id);
        m_byRegId.SetAtNew(id, transaction);
        m_byCallId.SetAtNew(callId, transaction);
    }
    transaction->SetExpirySetting(m_expirySetting);
    transaction->Process(request, found);
}

void CRegisterPoolSIP::Sweep()
{
    for (auto pos = m_byRegId.GetStartPosition(); pos;) {
        std::uint64_t id = 0;
        CRegisterSIP* transaction = nullptr;
        m_byRegId.GetNextAssoc(pos, id, transaction);
        if (!transaction->IsDone()) {
            transaction->SetDone(true);
            continue;
        }
        CRegisterSIP* byCall = nullptr;
        if (m_byCallId.Lookup(transaction->GetCallId(), byCall) && byCall == transaction)
            m_byCallId.RemoveKey(transaction->GetCallId());
        m_byRegId.RemoveKey(id);
        delete transaction;
    }
}
