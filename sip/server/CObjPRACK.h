#pragma once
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

    void OnProvisional(const CMsgSIP& provisional);
    void OnResponse(const CMsgSIP& response);

protected:
    void OnTickGiveUp() override {}
    void OnTickResend(const CMsgSIP& message) override;

private:
    CCallSIP& m_leg;
    CMsgSIP m_sent;
};
