#include "sip/server/CObjCANCEL.h"

#include "sip/server/CCallSIP.h"

void CObjCANCEL::OnCancel(CCallSIP& leg, const CMsgSIP& cancel, const CMsgSIP& invite)
{
    // A connected call is ended by BYE, never by CANCEL (RFC 3261 section 9.2).
    const int state = leg.GetState();
    if (leg.IsConnected() || state == CSIP::kConfirmed)
        return;
    CMsgSIP ok;
    if (leg.BuildResponse(ok, cancel, 200, "OK", "", ""))
        leg.SendMessage(ok);
    // Once our final response is out the INVITE cannot be ended any more: the
    // CANCEL gets its 200 and changes nothing. A 487 after our 200 would
    // contradict it, and a repeated CANCEL must not end the call twice. In
    // the idle state a running challenge timer tells that our 401 answered it.
    const bool challenged = state == CSIP::kIdle && leg.IsSlotRunning(0) &&
                            leg.GetSlotTimerId(0) == CCallSIP::kTimerChallenge;
    const bool finalSent = challenged || state == CSIP::kAnswered || state == CSIP::kRefused || state == CSIP::kEnding ||
                           !leg.IsFinalAllowed() || !leg.Invite().HasKeptInvite();
    if (finalSent)
        return;
    leg.SetState(CSIP::kEnding);
    CMsgSIP terminated;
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
