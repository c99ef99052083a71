#include "media/CMediaThreadTick.h"

#include "media/CMediaThread.h"
#include "runtime/CQuorSysUtil.h"

CMediaThreadTick::CMediaThreadTick(CMediaThread* owner, Clock clock) : m_owner(owner), m_clock(clock) {}

CMediaThreadTick::~CMediaThreadTick()
{
    StopTimer();
}

std::uint64_t CMediaThreadTick::Now() const
{
    return m_clock ? m_clock() : CQuorSysUtil::TickCount64();
}

void CMediaThreadTick::Refresh(bool hasCalls)
{
    if (!hasCalls && m_running) {
        // The step lets the recorders and DTMF of the call just gone finish
        // what they hold before the thread falls silent.
        m_counter += kStepBytes;
        RunStep(m_counter);
        m_running = false;
        StopTimer();
        return;
    }
    if (hasCalls && !m_running) {
        if (!StartTimer(this, kPeriodMs))
            return;
        StartForTest();
    }
}

void CMediaThreadTick::StartForTest()
{
    m_counter = 0;
    m_lag = 0;
    m_previous = Now();
    m_running = true;
}

void CMediaThreadTick::RunRound()
{
    for (int i = 0; i < kStepsPerRound; ++i) {
        m_counter += kStepBytes;
        RunStep(m_counter);
    }
}

void CMediaThreadTick::OnTimer()
{
    if (!m_running)
        return;
    RunRound();
    const std::uint64_t now = Now();
    // The clock is monotonic; should it ever step back, the interval counts
    // as on time rather than as an enormous lag.
    const std::uint64_t elapsed = now >= m_previous ? now - m_previous : 0;
    m_previous = now;
    if (elapsed > kPeriodMs)
        m_lag += elapsed - kPeriodMs;
    while (m_lag >= kPeriodMs) {
        RunRound();
        m_lag -= kPeriodMs;
    }
}

void CMediaThreadTick::RunStep(std::uint64_t counter)
{
    if (m_owner)
        m_owner->RunTickStep(counter);
}
