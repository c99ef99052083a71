/*
 * Keeps each registration in two hashes, which must stay in step: Register fills both, Remove and
 * Clear empty both, and objects in the tables are deleted through the line table alone. Responses
 * arrive by Call-ID and ticks by walking the lines, and both pass on the same seconds count.
 */
#include "sip/server/CLineRegPool.h"

#include <vector>

CLineRegPool::CLineRegPool() : m_byCallId(kBuckets), m_byLine(kBuckets) {}

bool CLineRegPool::Register(std::uint32_t lineId, int expiry, const char* login, const char* password,
                            const char* addressOfRecord, const CMsgSIP& prepared)
{
    // The old registration is gone even if the new one then fails.
    Remove(lineId);
    auto* reg = new CLineReg(lineId);
    // Start has to run first: building the first REGISTER creates the Call-ID that serves as the
    // key here. On failure reg is in neither table, so it is deleted directly.
    if (!reg->Start(m_seconds, expiry, login, password, addressOfRecord, prepared) ||
        !m_byCallId.SetAtNew(reg->GetCallId(), reg)) {
        delete reg;
        m_lastError = kErrorRegister;
        return false;
    }
    m_byLine.SetAtNew(lineId, reg);
    return true;
}

bool CLineRegPool::UnRegister(std::uint32_t lineId, const char* login, const char* password,
                              const char* addressOfRecord, const CMsgSIP& prepared)
{
    CLineReg* reg = Find(lineId);
    if (!reg) {
        m_lastError = kErrorNotRegistered;
        return false;
    }
    // The registration stays in both tables, so that the answer still finds it by Call-ID.
    if (!reg->UnRegister(m_seconds, login, password, addressOfRecord, prepared)) {
        m_lastError = kErrorUnRegister;
        return false;
    }
    return true;
}

void CLineRegPool::Remove(std::uint32_t lineId)
{
    CLineReg* reg = nullptr;
    if (!m_byLine.Detach(lineId, reg))
        return;
    // Must come before the delete, since the key is read from reg.
    m_byCallId.RemoveKey(reg->GetCallId());
    delete reg;
}

void CLineRegPool::Clear()
{
    m_byCallId.RemoveAll();
    m_byLine.DeleteAll();
}

bool CLineRegPool::OnResponse(const CMsgSIP& response)
{
    CQuorString callId;
    response.GetCallId(callId);
    CLineReg* reg = m_byCallId.Lookup(callId);
    if (!reg)
        return false;
    reg->OnResponse(response, m_seconds);
    return true;
}

void CLineRegPool::Tick()
{
    // By id, looked up again one by one: an event raised inside a timing may
    // change the table.
    std::vector<std::uint32_t> ids;
    ids.reserve(m_byLine.GetCount());
    for (auto pos = m_byLine.GetStartPosition(); pos;)
        ids.push_back(m_byLine.GetNextNode(pos)->key);
    for (std::uint32_t id : ids)
        if (CLineReg* reg = Find(id))
            reg->Tick(m_seconds);
    // Raised after the pass, so that every line sees the same count. A REGISTER started at count
    // 10 is due for its resend at 12: the next pass still runs at 10, the one after it resends.
    m_seconds += 2;
}

void CLineRegPool::KeepAlive()
{
    for (auto pos = m_byLine.GetStartPosition(); pos;)
        m_byLine.GetNextNode(pos)->value->KeepAlive();
}
