#pragma once
#include "runtime/CQuorString.h"
#include "sip/message/CMsgSIP.h"
#include "sip/server/CDigestAuth.h"

class CCallSIP;

// A one-message retransmission timer of the BYE and PRACK transactions,
// stepped every 2 s after the leg's four slots: armed with count -2, it
// resends at six steps and gives up at the seventh, so the message goes
// out seven times in all (once over TCP and TLS, CCallTick::IsResentOnStep).
class CTickBYE {
public:
    virtual ~CTickBYE() = default;
    // Keeps a copy of message; the first send is the caller's.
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
// A BYE from the other side is reported at once, but answered only when the
// layer above closes the call, so the call's end is its decision. Server
// thread only; the handlers may close the leg, never destroy it.
class CObjBYE : public CTickBYE, public CDigestAuth {
public:
    static constexpr int kIdle = 0;
    static constexpr int kSent = 12;             // our BYE sent
    static constexpr int kAnswered = 13;         // a received BYE answered
    static constexpr int kReceived = 14;         // a BYE received, not yet answered

    explicit CObjBYE(CCallSIP& leg) : m_leg(leg) {}

    // Local end of the call; metadata (a recording call) becomes the BYE's
    // body. With a BYE received and waiting, that BYE is answered instead.
    // False, with error 220 (or 232) on the leg, when nothing could be built;
    // false without action when our BYE is already under way or done.
    bool Hangup(const char* metadata);
    void OnBye(const CMsgSIP& bye);
    void OnResponse(const CMsgSIP& response);
    // The layer above hears once per leg that the other side ended the
    // call, by its BYE or by a transfer that succeeded.
    void ReportHangupOnce();
    int GetState() const { return m_state; }
    bool IsFinished() const { return m_finished; }
    bool IsHangupReported() const { return m_hangupReported; }

protected:
    void OnTickGiveUp() override;
    void OnTickResend(const CMsgSIP& message) override;

private:
    // The BYE with the given credentials (both empty for the first one).
    bool BuildBye(const char* authorization, const char* proxyAuthorization);
    bool AnswerOk(const CMsgSIP& bye);
    void Finish(int reason);

    CCallSIP& m_leg;
    int m_state = kIdle;
    bool m_finished = false;
    bool m_hangupReported = false;
    // Our BYE answered one challenge already; a further one is left to the
    // timer, so a server that keeps challenging cannot keep us sending.
    bool m_challengeAnswered = false;
    CQuorString m_metadata;
    CMsgSIP m_sent;
    CMsgSIP m_received;
};
