#include "sip/server/CAttackFloodSIP.h"

#include "sip/message/sip_identifiers.h"

void CAttackFloodSIP::SetLimit(std::uint32_t limit)
{
    m_limit = limit;
    if (limit == 0 || limit == 0xFFFFFFFFu)
        m_counters.reset();
    else
        m_counters = std::make_unique<CAttackCounterTableSIP>();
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
    const CPeerAddrSIP& peer = request.TransportAddr().GetPeerAddr();
    CQuorString key;
    peer.GetKey(key);
    CAttackCounterSIP* counter = m_counters->Touch(key);
    if (!counter)
        return;
    if (counter->windowStartMs < 0) {
        counter->windowStartMs = nowMs;
        counter->count = 1;
        return;
    }
    if (nowMs - counter->windowStartMs > kWindowMs) {
        // This request only closes the old window; the next one opens a new one.
        counter->windowStartMs = -1;
        counter->count = 0;
        return;
    }
    if (++counter->count < m_limit)
        return;
    counter->windowStartMs = -1;
    counter->count = 0;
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
