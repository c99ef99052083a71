/*
 * Counts failed authentications per peer key and passes a source that reaches the limit to
 * OnBruteForceDetected. The counter table exists only while a usable limit is set; without it the
 * events and the purge do nothing. SetLimit replaces the table, so earlier counts are lost.
 */
#include "sip/server/CAttackBruteForceSIP.h"

#include "sip/message/sip_identifiers.h"

void CAttackBruteForceSIP::SetLimit(std::uint32_t limit, std::int32_t intervalSeconds)
{
    // In 64 bits: a large interval times 1,000 would overflow 32.
    if (intervalSeconds == 0)
        m_windowMs = 1000;
    else if (intervalSeconds < 0)
        m_windowMs = kNoWindow;
    else
        m_windowMs = static_cast<std::int64_t>(intervalSeconds) * 1000;
    m_limit = limit;
    m_counters = CAttackCounterTableSIP::ForLimit(limit);
}

void CAttackBruteForceSIP::OnAuthFailure(const CMsgSIP& request)
{
    // Tested here too, so that the tick count is not read while detection is off.
    if (m_counters)
        OnAuthFailure(request, static_cast<std::int64_t>(sip_tick_count()));
}

void CAttackBruteForceSIP::OnAuthFailure(const CMsgSIP& request, std::int64_t nowMs)
{
    if (!m_counters)
        return;
    const CPeerAddrSIP& peer = request.TransportAddr().GetPeerAddr();
    CQuorString key;
    peer.GetKey(key);
    const std::uint32_t failures = m_counters->Count(key, nowMs, m_windowMs, m_limit);
    // Zero means below the limit. Reaching it resets the counter, so a source that keeps failing
    // is reported again only after another full count.
    if (!failures)
        return;
    CQuorString method, ip;
    int port = 0, transport = -1;
    request.GetMethod(method);
    peer.GetAddrEx(ip, port, transport);
    OnBruteForceDetected(method, failures, ip, port, transport);
}

void CAttackBruteForceSIP::OnAuthSuccess(const CMsgSIP& request)
{
    if (!m_counters)
        return;
    CQuorString key;
    request.TransportAddr().GetPeerAddr().GetKey(key);
    m_counters->Remove(key);
}

void CAttackBruteForceSIP::PurgeAuthFailures()
{
    if (m_counters)
        m_counters->Purge();
}
