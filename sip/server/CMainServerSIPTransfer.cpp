// The transfer operations of the SIP server: our REFERs, blind and
// attended, and the answers to a REFER received.
#include "sip/server/CMainServerSIP.h"

#include "sip/server/CCallSIP.h"

bool CMainServerSIP::SendReqTransferCallBlind(std::uint32_t callId, const char* target)
{
    CCallSIP* leg = FindLeg(callId);
    if (!leg)
        return false;
    if (!leg->IsConnected())
        return Fail(kErrorNotConnected);
    leg->TakeServerHeaders(CCustomHeader::kRefer);
    return leg->Refer().SendRefer(target ? target : "", "") || Fail(leg->GetLastError());
}

bool CMainServerSIP::SendReqTransferCallConsult(std::uint32_t callId, std::uint32_t otherCallId)
{
    CCallSIP* leg = FindLeg(callId);
    if (!leg)
        return false;
    CCallSIP* other = FindLeg(otherCallId);
    if (!other)
        return false;
    if (!leg->IsConnected() || !other->IsConnected())
        return Fail(kErrorNotConnected);
    // RFC 3891: the other dialog as its remote party sees it, so the
    // transferee's INVITE with Replaces matches at the target.
    CQuorString replaces;
    replaces.Format("%s;to-tag=%s;from-tag=%s", other->GetSipCallId().GetBuffer(),
                    other->GetRemoteTag().GetBuffer(), other->GetLocalTag().GetBuffer());
    CQuorString target = other->GetRemotePartyNoPort();
    if (target.IsEmpty() || target.Find('@') < 0)
        return Fail(kErrorBadToUri);
    leg->TakeServerHeaders(CCustomHeader::kRefer);
    return leg->Refer().SendRefer(target, replaces) || Fail(leg->GetLastError());
}

bool CMainServerSIP::AcceptTransferCall(std::uint32_t callId)
{
    CCallSIP* leg = FindLeg(callId);
    if (!leg)
        return false;
    return leg->Refer().Accept() || Fail(leg->GetLastError());
}

bool CMainServerSIP::RejectTransferCall(std::uint32_t callId)
{
    CCallSIP* leg = FindLeg(callId);
    if (!leg)
        return false;
    return leg->Refer().Reject() || Fail(leg->GetLastError());
}
