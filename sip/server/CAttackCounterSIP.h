#pragma once
#include <cstdint>
#include <memory>

#include "runtime/CQuorHash.h"
#include "runtime/CQuorString.h"

// One source's count in a detector: the source is the peer address key
// ("port:ip:connection"), so every source port of a host counts apart.
struct CAttackCounterSIP {
    // A window length under which no window ever opens: every event counts.
    static constexpr std::int64_t kNoWindow = -1;

    std::uint8_t idle = 0;             // set by a purge, cleared by the next request
    std::uint32_t count = 0;
    std::int64_t windowStartMs = -1;   // system tick milliseconds; -1: no window open

    // One event of the source at nowMs. With no window open, the event opens
    // one with count 1 and is not tested; one more than windowMs after the
    // start closes the window with count 0 and is not counted; any other
    // adds 1 and is tested. The count when it reached limit, the window then
    // closed with count 0; 0 otherwise.
    std::uint32_t Step(std::int64_t nowMs, std::int64_t windowMs, std::uint32_t limit);
};

// The counters of one detector, owned by it. An idle source leaves in two
// purge passes: the first marks it, the second deletes it unless a request
// of that source cleared the mark in between. SIP server thread only.
class CAttackCounterTableSIP {
public:
    static constexpr std::uint32_t kBuckets = 2048;

    // A new, empty table for a detector's limit; null for 0 and 0xFFFFFFFF
    // (-1), which switch the detector off.
    static std::unique_ptr<CAttackCounterTableSIP> ForLimit(std::uint32_t limit);

    CAttackCounterTableSIP() : m_counters(kBuckets) {}
    ~CAttackCounterTableSIP() { Clear(); }
    CAttackCounterTableSIP(const CAttackCounterTableSIP&) = delete;
    CAttackCounterTableSIP& operator=(const CAttackCounterTableSIP&) = delete;

    // The source's counter, made with count 0 and no window when absent; its
    // idle mark cleared. Null for an empty key.
    CAttackCounterSIP* Touch(const char* key);
    // Touch, then Step: the count at which the source reached limit, else 0.
    std::uint32_t Count(const char* key, std::int64_t nowMs, std::int64_t windowMs, std::uint32_t limit);
    void Remove(const char* key);
    void Purge();
    void Clear() { m_counters.DeleteAll(); }
    std::uint32_t GetCount() const { return m_counters.GetCount(); }
    const CAttackCounterSIP* Find(const char* key) const { return m_counters.Lookup(key); }

private:
    CQuorHash<CQuorString, CAttackCounterSIP*> m_counters;
};
