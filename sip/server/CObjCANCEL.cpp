#include "sip/server/CObjCANCEL.h"

#include "sip/server/CCallSIP.h"

void CObjCANCEL::OnCancel(CCallSIP& leg, const CMsgSIP& cancel, const CMsgSIP& invite)
{
    // A connected call is ended by BYE, never by CANCEL (RFC 3261 section 9.2).
    if (leg.IsConnected())
        return;
    leg.SetState(CSIP::kEnding);
    CMsgSIP ok, terminated;
    if (leg.BuildResponse(ok, cancel, 200, "OK", "", ""))
        leg.SendMessage(ok);
    if (leg.BuildResponse(terminated, invite, 487, "Request Terminated", "", "")) {
        leg.SetFinalAllowed(false);
        leg.SendAndArm(terminated, CCallSIP::kTimerFinalError);
    }
    leg.RaiseCancelled();
}

bool CObjCANCEL::SendCancel(CCallSIP& leg, const char* inviteBranch)
{
    CMsgSIP cancel;
    leg.TakeServerHeaders(CCustomHeader::kCancel);
    if (!leg.BuildCancel(cancel, inviteBranch)) {
        leg.StopSlots0And3();
        leg.SetLastError(CCallSIP::kErrorBuildCancel);
        return false;
    }
    leg.SetState(CSIP::kEnding);
    leg.SendAndArm(cancel, CCallSIP::kTimerCancel);
    return true;
}
