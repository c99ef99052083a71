#pragma once
#include "sip/message/CMsgSIP.h"

class CCallSIP;

// The CANCEL transaction of a call leg: answers an incoming CANCEL and
// sends the CANCEL of our INVITE. No state of its own. Server thread only.
class CObjCANCEL {
public:
    // invite is the INVITE the CANCEL names, as the leg kept it.
    void OnCancel(CCallSIP& leg, const CMsgSIP& cancel, const CMsgSIP& invite);
    // False, with error 221 on the leg and slots 0 and 3 stopped, when no
    // CANCEL could be built.
    bool SendCancel(CCallSIP& leg, const char* inviteBranch);
};
