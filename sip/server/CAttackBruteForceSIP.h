#pragma once
#include <cstdint>
#include <memory>

#include "sip/message/CMsgSIP.h"
#include "sip/server/CAttackCounterSIP.h"

// Counts the failed digest checks of each source (REGISTER, INVITE, MESSAGE
// and SUBSCRIBE credentials) and reports a source whose count reaches the
// limit within the window; a successful check forgets the source. It only
// reports. Off at construction. SIP server thread only.
class CAttackBruteForceSIP {
public:
    static constexpr std::int64_t kNoWindow = CAttackCounterSIP::kNoWindow;

    virtual ~CAttackBruteForceSIP() = default;

    // Limit 0 or 0xFFFFFFFF (-1) switch off; any other starts a new, empty
    // table. intervalSeconds 0 means one second, -1 no window (failures add
    // up for as long as the source never succeeds), any other value seconds.
    void SetLimit(std::uint32_t limit, std::int32_t intervalSeconds);
    bool IsBruteForceOn() const { return m_counters != nullptr; }
    std::uint32_t GetFailureLimit() const { return m_limit; }
    std::int64_t GetWindowMs() const { return m_windowMs; }

    // One failed check of the request's source, at the system tick count or at nowMs.
    void OnAuthFailure(const CMsgSIP& request);
    void OnAuthFailure(const CMsgSIP& request, std::int64_t nowMs);
    void OnAuthSuccess(const CMsgSIP& request);

    // Tick 206, as the flood counters: a source that failed nothing since the
    // last purge is forgotten at the next.
    void PurgeAuthFailures();

    const CAttackCounterTableSIP* GetAuthCounters() const { return m_counters.get(); }

protected:
    // On the server thread, inside OnAuthFailure.
    virtual void OnBruteForceDetected(const char* method, std::uint32_t failures, const char* ip, int port,
                                      int transport) = 0;

private:
    std::uint32_t m_limit = 0;
    std::int64_t m_windowMs = kNoWindow;
    std::unique_ptr<CAttackCounterTableSIP> m_counters;
};
