#pragma once
#include "runtime/CQuorString.h"
#include "sip/message/CMsgSIP.h"
#include "sip/server/CDigestAuth.h"
#include "sip/server/CObjBYE.h"

class CCallSIP;

// The PRACK timer has the BYE timer's rule.
using CTickPRACK = CTickBYE;

// The PRACK transaction of a call leg: acknowledges reliable provisional
// responses to our INVITE (RFC 3262). Server thread only.
class CObjPRACK : public CTickPRACK, public CDigestAuth {
public:
    explicit CObjPRACK(CCallSIP& leg) : m_leg(leg) {}

    // A 180 or 183 to our INVITE; only one that requires 100rel is answered.
    void OnProvisional(const CMsgSIP& provisional);
    void OnResponse(const CMsgSIP& response);
    const CMsgSIP& GetSent() const { return m_sent; }

protected:
    // The other side resends its response until a PRACK reaches it; our
    // next one answers that.
    void OnTickGiveUp() override {}
    void OnTickResend(const CMsgSIP& message) override;

private:
    CCallSIP& m_leg;
    CMsgSIP m_sent;
    // The response m_sent acknowledges, for its re-send with credentials.
    CMsgSIP m_provisional;
    // The RSeq of the last response acknowledged: its retransmissions get no
    // PRACK of their own (RFC 3262 section 4), ours is resent by the timer.
    CQuorString m_lastRSeq;
    // Each PRACK answers at most one challenge.
    bool m_challengeAnswered = false;
};
