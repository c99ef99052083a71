/*
 * Runs one timer per object, driven by Tick: StartTiming sets the resend time and the deadline,
 * and Tick calls OnResend or OnDeadline when they are reached.
 */
#include "sip/server/CLineRegTick.h"

void CLineRegTick::StartTiming(std::uint8_t kind, std::int32_t resendSeconds, std::int32_t deadlineSeconds,
                               std::int64_t now, const CMsgSIP* request)
{
    m_active = 1;
    m_kind = kind;
    m_resendInterval = resendSeconds;
    m_nextResend = now + (resendSeconds > 0 ? resendSeconds : 0);
    // Started at 10 with a 2 s resend and a 16 s deadline, it resends from 12 to 24 and ends at
    // 26.
    m_deadline = now + deadlineSeconds;
    if (request)
        m_request = *request;
}

void CLineRegTick::Tick(std::int64_t now)
{
    m_now = now;
    if (!m_active)
        return;
    if (now >= m_deadline) {
        // Cleared before the call, so that a timing started inside OnDeadline stays active.
        m_active = 0;
        OnDeadline(m_kind);
        return;
    }
    if (m_resendInterval == kNoResend || now < m_nextResend)
        return;
    m_nextResend = now + m_resendInterval;
    // A copy: the resend may start a new timing that replaces the kept request.
    const CMsgSIP request = m_request;
    OnResend(m_kind, request);
}
