#pragma once
#include <cstdint>

#include "runtime/CQuorHash.h"
#include "runtime/CQuorString.h"

// One source's count in a detector: the source is the peer address key
// ("port:ip:connection"), so every source port of a host counts apart.
struct CAttackCounterSIP {
    std::uint8_t idle = 0;             // set by a purge, cleared by the next request
    std::uint32_t count = 0;
    std::int64_t windowStartMs = -1;   // system tick milliseconds; -1: no window open
};

// The counters of one detector, owned by it. An idle source leaves in two
// purge passes: the first marks it, the second deletes it unless a request
// of that source cleared the mark in between. SIP server thread only.
class CAttackCounterTableSIP {
public:
    static constexpr std::uint32_t kBuckets = 2048;

    CAttackCounterTableSIP() : m_counters(kBuckets) {}
    ~CAttackCounterTableSIP() { Clear(); }
    CAttackCounterTableSIP(const CAttackCounterTableSIP&) = delete;
    CAttackCounterTableSIP& operator=(const CAttackCounterTableSIP&) = delete;

    // The source's counter, made with count 0 and no window when absent; its
    // idle mark cleared. Null for an empty key.
    CAttackCounterSIP* Touch(const char* key);
    void Remove(const char* key);
    void Purge();
    void Clear() { m_counters.DeleteAll(); }
    std::uint32_t GetCount() const { return m_counters.GetCount(); }
    const CAttackCounterSIP* Find(const char* key) const { return m_counters.Lookup(key); }

private:
    CQuorHash<CQuorString, CAttackCounterSIP*> m_counters;
};
