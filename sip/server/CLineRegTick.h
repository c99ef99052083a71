#pragma once
#include <cstdint>

#include "sip/message/CMsgSIP.h"

// The timing of a line registration's one outstanding action, counted in the
// seconds of its pool (a count that grows by 2 per 2 s pass): a REGISTER
// waiting for its answer (resent at an interval until a deadline) or a
// registration waiting for its refresh time. SIP server thread only.
class CLineRegTick {
public:
    static constexpr std::uint8_t kKindAnswer = 102;    // waiting for the answer to a REGISTER
    static constexpr std::uint8_t kKindRefresh = 103;   // waiting for the refresh time
    static constexpr std::int32_t kNoResend = -1;

    virtual ~CLineRegTick() = default;

    // Starts the timing at the seconds count now: resends every
    // resendSeconds (kNoResend for none) of a copy of request, when given,
    // and the deadline deadlineSeconds from now.
    void StartTiming(std::uint8_t kind, std::int32_t resendSeconds, std::int32_t deadlineSeconds, std::int64_t now,
                     const CMsgSIP* request);
    void StopTiming() { m_active = 0; }
    bool IsTimingActive() const { return m_active != 0; }
    std::uint8_t GetTimingKind() const { return m_kind; }
    std::int64_t GetDeadline() const { return m_deadline; }

    // One pass at the seconds count now: the deadline first (the timing
    // stops, then OnDeadline), else a due resend of the kept request.
    void Tick(std::int64_t now);

protected:
    // The seconds count of the pass under way (of the last one outside Tick).
    std::int64_t GetTickNow() const { return m_now; }

    // On the server thread, from Tick. The object may start a new timing inside.
    virtual void OnResend(std::uint8_t kind, const CMsgSIP& request) = 0;
    virtual void OnDeadline(std::uint8_t kind) = 0;

private:
    std::uint8_t m_active = 0;
    std::int32_t m_resendInterval = kNoResend;
    std::int64_t m_nextResend = 0;
    std::int64_t m_deadline = 0;
    std::uint8_t m_kind = 0;
    std::int64_t m_now = 0;
    CMsgSIP m_request;
};
