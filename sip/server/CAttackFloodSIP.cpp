/*
 * Counts requests per transport peer in a table that exists only while a limit is set, and passes
 * a source that reaches the limit to the OnFloodDetected hook.
 */
#include "sip/server/CAttackFloodSIP.h"

#include "sip/message/sip_identifiers.h"

void CAttackFloodSIP::SetLimit(std::uint32_t limit)
{
    m_limit = limit;
    m_counters = CAttackCounterTableSIP::ForLimit(limit);
}

void CAttackFloodSIP::OnRequest(const CMsgSIP& request)
{
    if (m_counters)
        OnRequest(request, static_cast<std::int64_t>(sip_tick_count()));
}

void CAttackFloodSIP::OnRequest(const CMsgSIP& request, std::int64_t nowMs)
{
    if (!m_counters)
        return;
    // The key comes from the transport peer, not from a SIP header, which the sender could fill in
    // freely.
    const CPeerAddrSIP& peer = request.TransportAddr().GetPeerAddr();
    CQuorString key;
    peer.GetKey(key);
    if (!m_counters->Count(key, nowMs, kWindowMs, m_limit))
        return;
    CQuorString ip;
    int port = 0, transport = -1;
    peer.GetAddrEx(ip, port, transport);
    OnFloodDetected(ip, port, transport);
}

void CAttackFloodSIP::Purge()
{
    if (m_counters)
        m_counters->Purge();
}
