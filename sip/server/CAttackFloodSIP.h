#pragma once
#include <cstdint>
#include <memory>

#include "sip/message/CMsgSIP.h"
#include "sip/server/CAttackCounterSIP.h"

// Counts the requests of each source in windows of one second and reports a
// source whose count within a window reaches the limit; the window then
// starts over. It only reports: the request is dispatched all the same. Off
// at construction. SIP server thread only.
class CAttackFloodSIP {
public:
    static constexpr std::int64_t kWindowMs = 1000;

    virtual ~CAttackFloodSIP() = default;

    // 0 or 0xFFFFFFFF (-1) switch off; any other limit starts a new, empty
    // table, so counting restarts.
    void SetLimit(std::uint32_t limit);
    bool IsFloodOn() const { return m_counters != nullptr; }
    std::uint32_t GetLimit() const { return m_limit; }

    // One request of its source, at the system tick count or at nowMs.
    void OnRequest(const CMsgSIP& request);
    void OnRequest(const CMsgSIP& request, std::int64_t nowMs);

    // Tick 206: sources with no request since the last purge are deleted,
    // the others marked.
    void Purge();

    // The table, for tests; null when off.
    const CAttackCounterTableSIP* GetFloodCounters() const { return m_counters.get(); }

protected:
    // On the server thread, inside OnRequest.
    virtual void OnFloodDetected(const char* ip, int port, int transport) = 0;

private:
    std::uint32_t m_limit = 0;
    std::unique_ptr<CAttackCounterTableSIP> m_counters;
};
