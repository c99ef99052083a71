#pragma once
#include <cstdint>

#include "runtime/CQuorHash.h"
#include "runtime/CQuorString.h"
#include "runtime/CQuorTimerTickLib.h"

// One running inter-digit timer of a session leg and DTMF type.
struct CQuorTeleDigitTimer {
    std::uint32_t sessionId = 0;
    std::int32_t leg = -1;
    std::int32_t type = -1;
    std::uint32_t timerId = 0;
    CQuorString key;
};

// The inter-digit timers of the DTMF part: at most one per (session, leg,
// type), found by its timer id when it ticks and by its key when it is
// stopped. The timers are window timers of the thread that starts them (the
// SIP-layer thread); a tick arrives there between other jobs.
//
// SIP-layer thread only, except the timer-id counter, which every such
// thread of the process draws from.
class CQuorTeleTickDigitDTMF : public CQuorTimerTickLib {
public:
    static constexpr std::uint32_t kBuckets = 1024;

    CQuorTeleTickDigitDTMF();
    // Stops every window timer first, so no tick reaches a half-destroyed
    // object.
    ~CQuorTeleTickDigitDTMF() override;

    // "%d-%d-%d" of session id, leg index and type.
    static CQuorString DigitKey(std::uint32_t sessionId, std::int32_t leg, std::int32_t type);
    // The next id of the process-wide counter: never 0 or -1.
    static std::uint32_t NextTimerId();

    // A running timer of the key is stopped first. False when the window
    // timer cannot start; then no record is left, so the digits of the key
    // are reported one by one instead of waiting for a tick that never comes.
    bool StartDigitTimer(std::uint32_t sessionId, std::int32_t leg, std::int32_t type, std::int32_t interval);
    void StopDigitTimer(std::uint32_t sessionId, std::int32_t leg, std::int32_t type);
    bool HasDigitTimer(std::uint32_t sessionId, std::int32_t leg, std::int32_t type) const;
    std::uint32_t GetDigitTimerCount() const { return m_byId.GetCount(); }

protected:
    void OnTimerTick(unsigned int id) override;
    virtual void OnDigitTimeout(std::uint32_t sessionId, std::int32_t leg, std::int32_t type) = 0;

    // Where the window timers are started and killed; tests replace them to
    // drive the ticks with a clock of their own.
    virtual bool StartWindowTimer(unsigned int id, int ms) { return StartTimer(id, ms); }
    virtual void KillWindowTimer(unsigned int id) { KillTimer(id); }

private:
    CQuorHash<std::uint32_t, CQuorTeleDigitTimer*> m_byId;
    CQuorHash<CQuorString, CQuorTeleDigitTimer*> m_byKey;
};
