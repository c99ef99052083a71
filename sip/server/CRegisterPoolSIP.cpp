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
    CQuorString contactUser;
    if (!request.GetContactUser(contactUser) || contactUser.IsEmpty())
        return;
    CQuorString callId;
    if (!request.GetCallId(callId) || callId.IsEmpty())
        return;

    const CPeerAddrSIP& source = request.TransportAddr().GetPeerAddr();
    CUserSIP* found = FindRegisteredUser(contactUser, source);
    CRegisterSIP* transaction = m_byCallId.Lookup(callId);

    if (found && found->IsRegistered() && request.GetExpires() != 0 && !request.IsContactExpiresZero()) {
        const int expiry = registrar_granted_expiry(request, m_expirySetting);
        CQuorString tag;
        if (transaction)
            tag = transaction->GetToTag();
        else
            sip_new_tag(tag);
        CMsgSIP response;
        if (registrar_build_response(request, 200, "OK", tag, expiry, nullptr, source, response))
            Send(response);
        RefreshRegistered(found, source, expiry);
        return;
    }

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
