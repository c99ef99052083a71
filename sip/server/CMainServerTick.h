#pragma once
#include <cstdint>

#include "runtime/CQuorThreadNodeUI.h"

// The one clock of the SIP server: a 500 ms timer of the server thread,
// counted in milliseconds since the last start and split into tick codes of
// fixed periods, each in phase with that start:
//   200 every second, 201 every 2 s, 202 every 10 s, 203 every 20 s,
//   204 every 30 s, 205 every minute, 206 every 4 minutes.
// Everything runs on the thread that called StartTick, with no lock.
class CMainServerTick : public CQuorThreadTimerNodeUI {
public:
    static constexpr unsigned int kPeriodMs = 500;

    CMainServerTick() = default;
    ~CMainServerTick() override;                 // stops the timer first

    // Counter back to 0, then the timer armed on the calling framework thread;
    // false when it cannot be armed there.
    bool StartTick();
    void StopTick();

    std::uint64_t GetTickMs() const { return m_tickMs; }

    // One 500 ms step; the timer calls it, and tests step the clock by hand
    // through it.
    void OnTimer() override;

protected:
    // On the server thread, the counter already advanced.
    virtual void OnTick500(std::uint64_t nowMs) = 0;
    virtual void OnTickCode(int code) { (void)code; }

private:
    std::uint64_t m_tickMs = 0;
};
