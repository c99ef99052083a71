#pragma once
#include "sip/message/CMsgSIP.h"

class CCallSIP;

// The REFER transaction of a call leg: transfers sent and received. Only
// the state that the dialog reset clears is kept so far. Server thread only.
class CObjREFER {
public:
    explicit CObjREFER(CCallSIP& leg) : m_leg(leg) {}

    void OnRefer(const CMsgSIP& refer) { (void)refer; }
    void OnNotify(const CMsgSIP& notify) { (void)notify; }
    void OnResponse(const CMsgSIP& response) { (void)response; }
    // Part of the dialog reset.
    void ClearIncoming() { m_incoming = false; }

private:
    [[maybe_unused]] CCallSIP& m_leg;
    bool m_incoming = false;
};
