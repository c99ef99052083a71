/*
 * Counts events per source key and tells when a count reaches the limit. Count gets the counter
 * from Touch, which creates it if needed and clears its idle mark, and then lets Step advance it.
 * Purge removes counters whose mark has stayed set since an earlier pass.
 */
#include "sip/server/CAttackCounterSIP.h"

std::uint32_t CAttackCounterSIP::Step(std::int64_t nowMs, std::int64_t windowMs, std::uint32_t limit)
{
    if (windowMs != kNoWindow) {
        if (windowStartMs < 0) {
            windowStartMs = nowMs;
            count = 1;
            return 0;
        }
        if (nowMs - windowStartMs > windowMs) {
            // This event only closes the old window; the next one opens a new one.
            windowStartMs = -1;
            count = 0;
            return 0;
        }
    }
    // With limit 3 and window 1000, events at 0, 100 and 200 return 0, 0 and 3; one at 300 opens a
    // new window.
    if (++count < limit)
        return 0;
    const std::uint32_t reached = count;
    windowStartMs = -1;
    count = 0;
    return reached;
}

std::unique_ptr<CAttackCounterTableSIP> CAttackCounterTableSIP::ForLimit(std::uint32_t limit)
{
    if (limit == 0 || limit == 0xFFFFFFFFu)
        return nullptr;
    return std::make_unique<CAttackCounterTableSIP>();
}

CAttackCounterSIP* CAttackCounterTableSIP::Touch(const char* key)
{
    if (CQuorString::IsEmptyText(key))
        return nullptr;
    CAttackCounterSIP* counter = m_counters.Lookup(key);
    if (!counter) {
        counter = new CAttackCounterSIP;
        if (!m_counters.SetAtNew(key, counter)) {
            // The table did not take the counter, so it is still owned here.
            delete counter;
            return nullptr;
        }
    }
    counter->idle = 0;
    return counter;
}

std::uint32_t CAttackCounterTableSIP::Count(const char* key, std::int64_t nowMs, std::int64_t windowMs,
                                            std::uint32_t limit)
{
    CAttackCounterSIP* counter = Touch(key);
    return counter ? counter->Step(nowMs, windowMs, limit) : 0;
}

void CAttackCounterTableSIP::Remove(const char* key)
{
    CAttackCounterSIP* counter = nullptr;
    // Detach hands the pointer back, and the counter is then freed here.
    if (m_counters.Detach(key, counter))
        delete counter;
}

void CAttackCounterTableSIP::Purge()
{
    auto pos = m_counters.GetStartPosition();
    while (pos) {
        auto* node = m_counters.GetNextNode(pos);
        if (node->value->idle) {
            // The walk has already moved past this entry, so removing it is safe.
            CQuorString key = node->key;
            // Passes a copy of the key, since Remove takes out the entry holding the original.
            Remove(key);
        } else {
            node->value->idle = 1;
        }
    }
}
