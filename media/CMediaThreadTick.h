#pragma once
#include <cstdint>

#include "runtime/CQuorThreadNodeUI.h"

class CMediaThread;

// The pace of everything a media thread sends: a 30 ms timer whose every
// firing runs three 10 ms steps of 160 bytes. A firing that comes late adds
// the excess to a lag, and every whole 30 ms of lag runs one more round, so
// the audio sent keeps real time on average however the thread is delayed.
// A shorter interval never takes lag away: audio already sent cannot be
// taken back.
//
// Runs on its media thread only, between the thread's jobs.
class CMediaThreadTick : public CQuorThreadTimerNodeUI {
public:
    static constexpr unsigned kPeriodMs = 30;
    static constexpr int kStepsPerRound = 3;
    static constexpr std::uint64_t kStepBytes = 160;

    using Clock = std::uint64_t (*)();

    // clock null: the system's millisecond tick count.
    explicit CMediaThreadTick(CMediaThread* owner, Clock clock = nullptr);
    ~CMediaThreadTick() override;                // stops the timer

    // After every attach and detach, on the media thread: the last call gone
    // runs one final step and stops the timer; a first call starts it with
    // the counter and the lag at 0. Anything else changes nothing.
    void Refresh(bool hasCalls);

    void OnTimer() override;

    bool IsRunning() const { return m_running; }
    std::uint64_t GetCounter() const { return m_counter; }
    std::uint64_t GetLag() const { return m_lag; }

    // For a test that drives the firings itself with its own clock: the
    // state a successful start leaves, without a timer.
    void StartForTest();

protected:
    // One 10 ms step at counter value counter (after the 160 was added).
    virtual void RunStep(std::uint64_t counter);

private:
    void RunRound();
    std::uint64_t Now() const;

    CMediaThread* m_owner;
    Clock m_clock;
    bool m_running = false;
    std::uint64_t m_previous = 0;
    std::uint64_t m_lag = 0;
    std::uint64_t m_counter = 0;
};
