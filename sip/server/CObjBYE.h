#pragma once
#include "runtime/CQuorString.h"
#include "sip/message/CMsgSIP.h"
#include "sip/server/CDigestAuth.h"

class CCallSIP;

// A one-message retransmission timer of the BYE and PRACK transactions,
// stepped every 2 s after the leg's four slots: armed with count -2, it
// resends at six steps and gives up at the seventh.
class CTickBYE {
public:
    virtual ~CTickBYE() = default;
    void ArmTick(const CMsgSIP& message);
    void StopTick() { m_stopped = true; }
    bool IsTickRunning() const { return !m_stopped; }
    int GetTickCount() const { return m_count; }
    void StepTick();

protected:
    virtual void OnTickGiveUp() = 0;
    virtual void OnTickResend(const CMsgSIP& message) = 0;

private:
    CMsgSIP m_message;
    int m_count = 0;
    bool m_stopped = true;
};

// The BYE transaction of a call leg: ends a confirmed call from either side.
// Server thread only.
class CObjBYE : public CTickBYE, public CDigestAuth {
public:
    static constexpr int kIdle = 0;
    static constexpr int kSent = 12;             // our BYE sent
    static constexpr int kAnswered = 13;         // a received BYE answered
    static constexpr int kReceived = 14;         // a BYE received, not yet answered

    explicit CObjBYE(CCallSIP& leg) : m_leg(leg) {}

    // Local end of a confirmed call; metadata (a recording call) becomes the
    // BYE's body. False, with error 220 on the leg when no BYE could be built.
    bool Hangup(const char* metadata);
    void OnBye(const CMsgSIP& bye);
    void OnResponse(const CMsgSIP& response);
    int GetState() const { return m_state; }

protected:
    void OnTickGiveUp() override;
    void OnTickResend(const CMsgSIP& message) override;

private:
    void Finish(int reason);

    CCallSIP& m_leg;
    int m_state = kIdle;
    bool m_finished = false;
    CMsgSIP m_sent;
    CMsgSIP m_received;
};
