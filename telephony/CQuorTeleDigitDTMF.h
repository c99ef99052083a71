#pragma once
#include <cstdint>

#include "runtime/CQuorHash.h"
#include "runtime/CQuorString.h"
#include "telephony/CQuorTeleCallSessionRoot.h"
#include "telephony/CQuorTeleTickDigitDTMF.h"

// Digits collected for one (session, leg, type) while its timer runs.
struct CQuorTeleDigitPending {
    std::uint32_t sessionId = 0;
    std::int32_t leg = -1;
    CQuorString digits;
    std::int32_t type = -1;
    // Set by a tick that found no new digit since the one before.
    bool idle = false;
};

// Call-session part 1: switches DTMF detection of a session leg on and off,
// reports detected digits one by one or, with a timeout, collected into one
// text once a whole timer period has passed without a new digit, and relays
// the digits of a type whose detection is off to the session's other leg.
//
// DTMF types: 0 RFC 2833, 1 SIP INFO, 2 in-band, 3 RFC 2833 with option;
// -1 stands for all of them.
//
// SIP-layer thread only: the operations, the manager's events and the timer
// ticks all run there.
class CQuorTeleDigitDTMF : public CQuorTeleCallSessionRoot, public CQuorTeleTickDigitDTMF {
public:
    static constexpr std::int32_t kMinTimeoutMs = 500;

    // Makes the thread's call-session manager when there is none and takes
    // slot 1 in it.
    CQuorTeleDigitDTMF();
    // Takes the thread's manager down with it, as every part does.
    ~CQuorTeleDigitDTMF() override;

    // timeoutMs -1 reports each digit at once; any other value collects the
    // digits with a timer of that period (at least 500 ms). False with the
    // manager's error when the manager refuses; a refused start leaves no
    // timer behind.
    bool DetectDigitDTMF(std::uint32_t sessionId, std::int32_t leg, std::int32_t type, bool enable,
                         std::int32_t timeoutMs);
    std::int32_t GetLastError() const { return m_lastError; }
    std::uint32_t GetPendingCount() const { return m_pending.GetCount(); }

    void OnDetectedDigitDTMF(std::uint32_t sessionId, std::int32_t leg, int digit, int type, bool enabled) override;
    void OnCallLegClosed(std::uint32_t sessionId, std::int32_t leg, std::int32_t peerKind,
                         const char* peerName) override;

    // The digits, one character each of "0123456789*#ABCDR".
    virtual void EvtDetectedDigitDTMF(std::uint32_t sessionId, std::int32_t leg, const char* digits,
                                      std::int32_t type) = 0;

protected:
    void OnDigitTimeout(std::uint32_t sessionId, std::int32_t leg, std::int32_t type) override;

private:
    // The timers and pending digits of the leg, for one type or for every
    // type (-1), with the manager's detection switched off first when asked.
    void StopDetection(std::uint32_t sessionId, std::int32_t leg, std::int32_t type, bool tellManager);
    void DropPending(std::uint32_t sessionId, std::int32_t leg, std::int32_t type);
    // The digit to the other leg in the form the server can send: RFC 2833
    // for the RFC 2833 and INFO types, in-band when the far side took no
    // telephone-event, in-band for in-band.
    void Relay(std::uint32_t sessionId, std::int32_t leg, int digit, int type);
    bool Fail();

    CQuorHash<CQuorString, CQuorTeleDigitPending*> m_pending;
    std::int32_t m_lastError = 0;
};
