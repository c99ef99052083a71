#include "sip/server/CAttackCounterSIP.h"

CAttackCounterSIP* CAttackCounterTableSIP::Touch(const char* key)
{
    if (CQuorString::IsEmptyText(key))
        return nullptr;
    CAttackCounterSIP* counter = m_counters.Lookup(key);
    if (!counter) {
        counter = new CAttackCounterSIP;
        if (!m_counters.SetAtNew(key, counter)) {
            delete counter;
            return nullptr;
        }
    }
    counter->idle = 0;
    return counter;
}

void CAttackCounterTableSIP::Remove(const char* key)
{
    CAttackCounterSIP* counter = nullptr;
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
            Remove(key);
        } else {
            node->value->idle = 1;
        }
    }
}
