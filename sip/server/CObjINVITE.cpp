#include "sip/server/CObjINVITE.h"

#include "runtime/CQuorErrorCatalog.h"
#include "sip/message/sdp_body.h"
#include "sip/message/sip_header_values.h"
#include "sip/message/sip_identifiers.h"
#include "sip/server/CCallSIP.h"
#include "sip/server/sip_digest_check.h"

namespace {

// The URI of a name-addr ("\"A\" <sip:a@h>" gives "sip:a@h"); the text itself
// when it has no angle brackets.
CQuorString UriOf(const CQuorString& nameAddr)
{
    const int open = nameAddr.Find('<');
    if (open < 0)
        return nameAddr;
    const int close = nameAddr.Find('>', open + 1);
    if (close < 0)
        return nameAddr.Mid(open + 1);
    return nameAddr.Mid(open + 1, close - open - 1);
}

bool HasBody(const CMsgSIP& message)
{
    CQuorString body;
    return message.GetBody(body) && !body.IsEmpty();
}

// The direction of the offer's audio stream, "sendrecv" when it names none.
CQuorString OfferDirection(const CMsgSIP& offer)
{
    CQuorString direction;
    if (!offer.GetDirectionSDP(direction))
        direction = "sendrecv";
    return direction;
}

}  // namespace

// ---------------------------------------------------------------- incoming INVITE

bool CObjINVITE::OnInvite(CCallSIP& leg, const CMsgSIP& invite)
{
    // 1. The top Via's branch names this INVITE for its CANCEL and ACK.
    CQuorString branch;
    if (!CCallSIP::TopViaBranch(invite, branch))
        return false;
    m_branch = branch;

    // 2. The dialog as the answering side.
    if (!leg.SetupFromInvite(invite))
        return false;

    // 3. What the caller accepts back.
    CQuorString acceptError;
    if (!invite.CheckAccept(acceptError)) {
        CMsgSIP refusal;
        if (leg.BuildResponse(refusal, invite, 406, acceptError, "", "")) {
            leg.SetFinalAllowed(false);
            leg.SendAndArm(refusal, CCallSIP::kTimerFinalError);
        }
        return true;
    }

    // 4. An offer we cannot take any codec from.
    if (HasBody(invite)) {
        CQuorCodecList offered;
        if (!invite.GetAudioCodecsSDP(offered) || !offered.HasEntries()) {
            CMsgSIP refusal;
            if (leg.BuildResponse(refusal, invite, 488, "Not Acceptable Here", "", "")) {
                leg.SetFinalAllowed(false);
                leg.SendAndArm(refusal, CCallSIP::kTimerFinalError);
            }
            return true;
        }
    }

    // 5.
    m_direction = kIncoming;
    m_received = invite;
    m_hasReceived = true;

    // 6.
    if (leg.GetState() == CSIP::kConfirmed) {
        OnReInvite(leg, invite);
        return true;
    }

    // 7. After our final answer the transaction has no provisional state
    // left to repeat (RFC 3261 section 17.2.1): only the final goes again.
    const int state = leg.GetState();
    if (state != CSIP::kAnswered && state != CSIP::kRefused) {
        if (m_userAgent.IsEmpty())
            invite.GetUserAgent(m_userAgent);
        CMsgSIP trying;
        if (leg.BuildResponse(trying, invite, 100, "Trying", "", "")) {
            leg.SendMessage(trying);
            leg.MarkSent(100);
        }
    }

    // 8.
    if (leg.NeedsDigest() && state == CSIP::kIdle) {
        bool challenged = false;
        if (!CheckCredentials(leg, invite, challenged))
            return false;
        if (challenged)
            return true;
    }

    // 9.
    switch (state) {
    case CSIP::kIdle: {
        leg.SetState(CSIP::kIncoming);
        CMediaCryptoSDES offered;
        unsigned tag = 1;
        if (invite.GetCryptoSDP(offered, &tag)) {
            leg.Crypto().SetRemoteCrypto(offered);
            leg.SetCryptoTag(tag);
        }
        CQuorString from, to, fromUser, fromDisplay, toUser, toDisplay;
        invite.GetFromUri(from);
        invite.GetToUri(to);
        invite.GetFromUserDisplay(fromUser, fromDisplay);
        invite.GetToUserDisplay(toUser, toDisplay);
        leg.OnIncomingCall(&leg, invite, leg.GetSourceType(), leg.GetSourceUser(), leg.GetSourceLineId(),
                           fromDisplay, fromUser, toUser, UriOf(from), UriOf(to), m_userAgent,
                           leg.GetCrypto().GetRemoteState());
        break;
    }
    case CSIP::kAnswered:
        if (m_byeOnAck) {
            // Closed meanwhile: the 200 goes again, its give-up stays as it was.
            if (const CMsgSIP* answer = leg.GetSlotMessage(0)) {
                CMsgSIP copy(*answer);
                leg.SendMessage(copy);
            }
        } else {
            SendAnswer(leg, 0);
        }
        break;
    case CSIP::kRefused: {
        CMsgSIP refusal;
        if (leg.BuildCallResponse(refusal, invite, 480, "Temporarily Unavailable", ""))
            leg.SendMessage(refusal);
        break;
    }
    default:
        break;
    }
    return true;
}

bool CObjINVITE::IsNonceIssued(const char* nonce) const
{
    return m_nonces.IsIssued(nonce);
}

void CObjINVITE::Challenge(CCallSIP& leg, const CMsgSIP& invite, bool stale)
{
    CQuorString challenge;
    CMsgSIP unauthorized;
    if (invite.BuildDigestChallenge(m_nonces.Issue(), challenge, stale) &&
        leg.BuildResponse(unauthorized, invite, 401, "UnAuthorized", "", challenge))
        leg.SendMessage(unauthorized);
    // A pure timer: the caller's new INVITE is the answer, never a resend of ours.
    leg.ArmPureTimer(CCallSIP::kTimerChallenge);
}

bool CObjINVITE::CheckCredentials(CCallSIP& leg, const CMsgSIP& invite, bool& challenged)
{
    challenged = false;
    if (!invite.HasAuthorization()) {
        Challenge(leg, invite, false);
        challenged = true;
        return true;
    }

    CDigestCredentialsSIP cred;
    const char* refusal = nullptr;
    CDigestNonceSIP* nonce = nullptr;
    // The nonce's count is taken on a copy and kept only when the password
    // passes: a wrong guess uses up nothing of the real phone's answer.
    CDigestNonceSIP admitted;
    if (!cred.Read(invite) || !cred.FitsRequest(invite)) {
        refusal = "Forbidden";
    } else if (!cred.user.EqualsNoCase(leg.GetAuthLogin())) {
        refusal = "Does not match";
    } else if (!(nonce = m_nonces.Find(cred.nonce))) {
        // Not a challenge of ours: a guess or a replay from elsewhere.
        leg.ReportAuthFailure(invite);
        return false;
    } else if (const CDigestNonceSIP::Admission admission = (admitted = *nonce).Admit(cred);
               admission != CDigestNonceSIP::kAdmitted) {
        // A nonce past its lifetime, or an answer already used: a new
        // challenge, which the phone that knows the password answers.
        Challenge(leg, invite, admission == CDigestNonceSIP::kStale);
        challenged = true;
        return true;
    } else if (CDigestCredentialsSIP asLogin = cred;
               // The digest is the source's login's, whatever letter case
               // the phone wrote its user name in.
               (asLogin.user = leg.GetAuthLogin(), !asLogin.Check(leg.GetAuthPassword(), "INVITE"))) {
        refusal = "Forbidden (Bad auth)";
    } else {
        *nonce = admitted;
    }
    if (refusal) {
        CMsgSIP forbidden;
        if (leg.BuildResponse(forbidden, invite, 403, refusal, "", ""))
            leg.SendMessage(forbidden);
        leg.ReportAuthFailure(invite);
        return false;
    }
    leg.ReportAuthSuccess(invite);
    // The challenge is answered: its timer would otherwise cancel a call
    // that is ringing by then.
    if (leg.IsSlotRunning(0) && leg.GetSlotTimerId(0) == CCallSIP::kTimerChallenge)
        leg.StopSlot(0);
    return true;
}

// ---------------------------------------------------------------- re-INVITE and remote hold

bool CObjINVITE::IsHoldOffer(const CMsgSIP& message, bool& hold)
{
    hold = false;
    if (!HasBody(message))
        return false;
    sdp_body body;
    sdp_body_init(&body);
    if (!message.ParseBodySDP(body))
        return false;
    CQuorString address;
    sdp_body_get_connection_address(&body, address);
    hold = sdp_body_is_sendonly(&body) || address.Equals("0.0.0.0");
    sdp_body_release(&body);
    return true;
}

bool CObjINVITE::DetectRemoteHold(CCallSIP& leg, const CMsgSIP& offer)
{
    bool hold = false;
    if (!IsHoldOffer(offer, hold))
        return false;
    if (hold && !m_remoteHold) {
        m_remoteHold = true;
        leg.StopCallMedia();
        leg.OnRemoteHoldCall(&leg);
        return true;
    }
    if (!hold && m_remoteHold) {
        m_remoteHold = false;
        leg.ApplyRemoteSdp(offer);
        leg.OnRemoteUnHoldCall(&leg);
        return true;
    }
    return false;
}

void CObjINVITE::OnReInvite(CCallSIP& leg, const CMsgSIP& invite)
{
    leg.StopSlots0And3();
    bool hold = false;
    const bool hasOffer = IsHoldOffer(invite, hold);
    const char* direction = (hasOffer && OfferDirection(invite).Equals("sendonly")) ? "recvonly" : "sendrecv";
    if (!DetectRemoteHold(leg, invite) && hasOffer && !hold)
        leg.ApplyRemoteSdp(invite);
    CMsgSIP ok;
    if (!leg.BuildResponse(ok, invite, 200, "OK", "", ""))
        return;
    if (!leg.SetOfferSdp(ok, direction, m_contactUser))
        return;
    leg.SendAndArm(ok, CCallSIP::kTimerAnswer);
}

// ---------------------------------------------------------------- answering

bool CObjINVITE::Answer(CCallSIP& leg, const CQuorCodecList& codecs, std::uint32_t timeoutWord)
{
    if (!m_hasReceived) {
        leg.SetLastError(CCallSIP::kErrorSendResponse);
        return false;
    }
    // 1.
    m_received.GetContactUser(m_contactUser);
    // 2. The codecs both sides have, in the offer's order with its types.
    CQuorCodecList local;
    local.Copy(codecs);
    CQuorCodecList offered;
    if (m_received.GetAudioCodecsSDP(offered) && offered.HasEntries()) {
        local.Intersect(offered);
        if (!local.HasEntries()) {
            leg.SetLastError(CCallSIP::kErrorNoCodec);
            return false;
        }
    }
    leg.SetLocalCodecs(local);
    // 3.
    if (!leg.WasSent(180) && !leg.WasSent(183)) {
        CMsgSIP ringing;
        if (leg.BuildResponse(ringing, m_received, 180, "Ringing", "", "")) {
            leg.SendMessage(ringing);
            leg.MarkSent(180);
        }
    }
    // 4., 5.
    leg.SetState(CSIP::kAnswered);
    return SendAnswer(leg, timeoutWord);
}

bool CObjINVITE::SendAnswer(CCallSIP& leg, std::uint32_t timeoutWord)
{
    CMsgSIP ok;
    if (!leg.BuildAnswerOk(ok, m_received, "")) {
        leg.SetLastError(CCallSIP::kErrorBuildResponse);
        return false;
    }
    const CQuorString direction(sdp_answer_direction(OfferDirection(m_received)));
    if (!leg.SetOfferSdp(ok, direction, m_contactUser))
        return false;
    leg.SendWithTimeout(ok, CCallSIP::kTimerAnswer, timeoutWord);
    return true;
}

void CObjINVITE::OnClosedWhileAnswered(CCallSIP& leg)
{
    m_byeOnAck = true;
    // A closed leg leaves the 500 ms checks, so neither the slot-3 limit nor
    // the dialog deadline would end the wait for the ACK: the 200 moves to
    // slot 0, which gives up after its six resends.
    if (const CMsgSIP* answer = leg.GetSlotMessage(CCallTick::kSlotLimited)) {
        const CMsgSIP copy(*answer);
        leg.StopSlot3();
        leg.ArmResend(CCallSIP::kTimerAnswer, copy);
    }
}

void CObjINVITE::OnAnswerTimeout(CCallSIP& leg)
{
    if (leg.GetState() == CSIP::kConfirmed)
        return;
    if (m_byeOnAck) {
        m_byeOnAck = false;
        leg.StopSlots0And3();
        leg.SetState(CSIP::kConfirmed);
        leg.Bye().Hangup("");
        return;
    }
    leg.SetState(CSIP::kIdle);
}

// ---------------------------------------------------------------- ACK

void CObjINVITE::OnAck(CCallSIP& leg, const CMsgSIP& ack)
{
    if (leg.GetState() == CSIP::kAnswered) {
        if (!leg.IsInviteCSeq(ack))
            return;
        leg.StopSlots0And3();
        leg.SetState(CSIP::kConfirmed);
        if (m_byeOnAck) {
            m_byeOnAck = false;
            leg.StopDeadline();
            leg.Bye().Hangup("");
            return;
        }
        leg.ApplyRemoteSdp(HasBody(ack) ? ack : m_received);
        Connect(leg);
        return;
    }
    // The ACK of our 401 ends no wait: the caller's INVITE with credentials
    // does, and without one the challenge timer cancels the call.
    if (!(leg.IsSlotRunning(0) && leg.GetSlotTimerId(0) == CCallSIP::kTimerChallenge))
        leg.StopSlots0And3();
    else
        leg.StopSlot3();
    switch (leg.GetState()) {
    case CSIP::kConfirmed: {
        const CMsgSIP& offer = HasBody(ack) ? ack : m_received;
        if (HasBody(offer) && !DetectRemoteHold(leg, offer)) {
            bool hold = false;
            if (IsHoldOffer(offer, hold) && !hold)
                leg.ApplyRemoteSdp(offer);
        }
        leg.StopDeadline();
        m_received = CMsgSIP();
        m_hasReceived = false;
        break;
    }
    case CSIP::kEnding:
        leg.ConfirmCallEnd(&leg);
        break;
    case CSIP::kRefused:
        leg.ResetDialog();
        break;
    default:
        break;
    }
}

void CObjINVITE::Connect(CCallSIP& leg)
{
    leg.StopDeadline();
    leg.SetAudioLostDetection(false, false);
    leg.SetConnected(true);
    if (m_direction == kOutgoing) {
        m_sent = CMsgSIP();
        leg.OnDialCallConnected(&leg);
    } else {
        m_received = CMsgSIP();
        m_hasReceived = false;
        leg.OnCallConnected(&leg);
    }
}

// ---------------------------------------------------------------- outgoing INVITE

bool CObjINVITE::SendInvite(CCallSIP& leg, bool siprec, const char* originUser, std::uint32_t timeoutWord,
                            const char* from, const char* to, const char* requestUri, const CMsgSIP& first)
{
    m_contactUser = originUser ? originUser : "";
    m_dialFrom = from ? from : "";
    m_dialTo = to ? to : "";
    m_dialUri = requestUri ? requestUri : "";
    m_siprec = siprec;
    // The Contact of the INVITE carries the origin user too.
    leg.SetContactUser(m_contactUser);
    // The prepared message carries the destination; the builders keep it.
    CMsgSIP invite(first);
    CQuorString branch;
    const bool built = siprec ? leg.BuildInviteRec(invite, m_dialFrom, m_dialTo, m_dialUri, "", "", branch)
                              : leg.BuildInvite(invite, m_dialFrom, m_dialTo, m_dialUri, "", "", "", "", branch);
    if (!built) {
        leg.SetLastError(CCallSIP::kErrorBuildInvite);
        return false;
    }
    const bool offered = siprec ? leg.SetOfferRec(invite, m_contactUser)
                                : leg.SetOfferSdp(invite, "sendrecv", m_contactUser);
    if (!offered)
        return false;
    m_sent = invite;
    m_branch = branch;
    m_purpose = kPurposePlain;
    m_direction = kOutgoing;
    leg.SetState(CSIP::kInviteSent);
    leg.SendWithTimeout(invite, CCallSIP::kTimerInvite, timeoutWord);
    return true;
}

void CObjINVITE::SendAck(CCallSIP& leg, const CMsgSIP& response)
{
    CMsgSIP ack;
    if (leg.BuildAck(ack, response, m_branch))
        leg.SendMessage(ack);
}

void CObjINVITE::RefuseLateAnswer(CCallSIP& leg)
{
    leg.SetState(CSIP::kConfirmed);
    CQuorString metadata;
    leg.BuildStopMetadata(metadata);
    leg.Bye().Hangup(metadata);
}

void CObjINVITE::FailRecordingAnswer(CCallSIP& leg)
{
    leg.StopDeadline();
    // ApplyRemoteSdp left the cause: a crypto mismatch or no codec to stream.
    const int error = leg.GetLastError();
    // A crypto mismatch was reported where it was found.
    if (error != CCallSIP::kErrorCryptoMismatch)
        leg.OnQuorErrorCode(&leg, leg.GetCallId(), error, "");
    // The recording fails the way a refusal of the recording server does:
    // with the status that tells a media refusal and the text of the cause.
    // The pair of the call closes it, which ends the dialog with BYE.
    const char* text = CQuorErrorCatalog::FindErrorText(error);
    leg.OnCallFailed(&leg, 488, text ? text : "Not Acceptable Here", "");
    // Unpaired (replaced while it rang), nobody else would end it.
    if (leg.Bye().GetState() == CObjBYE::kIdle && !leg.IsClosed())
        RefuseLateAnswer(leg);
}

void CObjINVITE::OnResponse(CCallSIP& leg, const CMsgSIP& response)
{
    leg.StopSlots0And3();
    const int status = response.GetStatusCode();
    CQuorString reason;
    response.GetReasonPhrase(reason);
    const int state = leg.GetState();
    // After our CANCEL, our INVITE's time-out or the API's close the call is
    // not wanted any more: whatever answers the INVITE ends there.
    const bool unwanted = state == CSIP::kEnding || (leg.IsClosed() && state != CSIP::kConfirmed);

    if (response.Is2xx()) {
        leg.UpdateFromFinal(response);
        SendAck(leg, response);
        if (unwanted) {
            // RFC 3261 section 15: a 2xx that crossed our CANCEL makes a
            // dialog all the same; it is ended with BYE at once.
            RefuseLateAnswer(leg);
        } else if (state == CSIP::kConfirmed) {
            if (m_purpose == kPurposeHold) {
                if (!m_holdSuccess) {
                    m_holdSuccess = true;
                    leg.OnHoldCallSuccess(&leg);
                }
            } else if (m_purpose == kPurposeUnHold) {
                leg.ApplyRemoteSdp(response);
                if (!m_unholdSuccess) {
                    m_unholdSuccess = true;
                    leg.OnUnHoldCallSuccess(&leg);
                }
            } else {
                leg.StopDeadline();
            }
        } else {
            leg.SetState(CSIP::kConfirmed);
            if (!leg.ApplyRemoteSdp(response) && leg.IsSiprec()) {
                FailRecordingAnswer(leg);
                return;
            }
            Connect(leg);
        }
        return;
    }

    if (unwanted) {
        if (status >= 200)
            SendAck(leg, response);
        return;
    }

    switch (status) {
    case 100:
        if (state == CSIP::kInviteSent || state == CSIP::kInviteAuthSent)
            leg.SetState(CSIP::kTrying);
        leg.OnCallConnecting(&leg, status, reason);
        return;
    case 180:
        leg.UpdateFromProvisional(response);
        if (state == CSIP::kInviteSent || state == CSIP::kInviteAuthSent || state == CSIP::kTrying)
            leg.SetState(CSIP::kRinging);
        if (HasBody(response))
            leg.ApplyRemoteSdp(response);
        leg.OnCallConnecting(&leg, status, reason);
        return;
    case 183:
        leg.UpdateFromProvisional(response);
        if (HasBody(response))
            leg.ApplyRemoteSdp(response);
        leg.OnCallConnecting(&leg, status, reason);
        return;
    case 401:
    case 407:
        if (state == CSIP::kConfirmed) {
            if (!m_reInviteAuthSent) {
                ResendWithCredentials(leg, response);
                return;
            }
            // Credentials already refused once: the re-INVITE fails below.
            break;
        }
        if (state != CSIP::kInviteAuthSent) {
            ResendWithCredentials(leg, response);
            return;
        }
        // A second challenge to credentials already sent: acknowledged and
        // not answered; the dialog deadline ends the attempt.
        SendAck(leg, response);
        return;
    default:
        break;
    }

    if (state == CSIP::kConfirmed && (m_purpose == kPurposeHold || m_purpose == kPurposeUnHold)) {
        if (status >= 200)
            SendAck(leg, response);
        if (status >= 300) {
            if (m_purpose == kPurposeHold)
                leg.OnHoldCallFailed(&leg, status, reason);
            else
                leg.OnUnHoldCallFailed(&leg, status, reason);
        }
        return;
    }
    if (state == CSIP::kConfirmed) {
        // A failed re-INVITE leaves the call as it was (RFC 3261 section 14.1).
        if (status >= 200)
            SendAck(leg, response);
        return;
    }

    if (response.Is3xx())
        leg.SetState(CSIP::kRedirected);
    else if (status >= 400)
        leg.SetState(CSIP::kFailed);
    if (status == 487) {
        SendAck(leg, response);
        return;
    }
    if (response.Is1xx()) {
        leg.OnCallConnecting(&leg, status, reason);
        return;
    }
    SendAck(leg, response);
    CQuorString contact;
    if (response.Is3xx())
        response.GetContact(contact);
    leg.OnCallFailed(&leg, status, reason, contact);
    leg.ResetDialog();
}

void CObjINVITE::ResendWithCredentials(CCallSIP& leg, const CMsgSIP& challenge)
{
    SendAck(leg, challenge);
    CQuorString uri, authorization, proxyAuthorization;
    m_sent.GetRequestUri(uri);
    const bool confirmed = leg.GetState() == CSIP::kConfirmed;
    if (!BuildAuthorization(challenge, "INVITE", leg.GetAuthLogin(), leg.GetAuthPassword(), uri, authorization,
                            proxyAuthorization)) {
        // Nothing to answer the challenge with: it stands as the final answer.
        CQuorString reason;
        challenge.GetReasonPhrase(reason);
        if (confirmed) {
            // A refused re-INVITE leaves the call as it was.
            if (m_purpose == kPurposeHold)
                leg.OnHoldCallFailed(&leg, challenge.GetStatusCode(), reason);
            else if (m_purpose == kPurposeUnHold)
                leg.OnUnHoldCallFailed(&leg, challenge.GetStatusCode(), reason);
            return;
        }
        leg.SetState(CSIP::kFailed);
        leg.OnCallFailed(&leg, challenge.GetStatusCode(), reason, "");
        leg.ResetDialog();
        return;
    }
    CMsgSIP invite(m_sent);
    CQuorString branch;
    bool built = false;
    if (confirmed) {
        // Any re-INVITE stays inside the dialog: a fresh INVITE would start
        // a second call beside the confirmed one.
        built = leg.BuildReInvite(invite, "", "", authorization, proxyAuthorization, branch);
        m_reInviteAuthSent = true;
    } else if (m_siprec) {
        built = leg.BuildInviteRec(invite, m_dialFrom, m_dialTo, m_dialUri, authorization, proxyAuthorization,
                                   branch);
    } else {
        built = leg.BuildInvite(invite, m_dialFrom, m_dialTo, m_dialUri, authorization, proxyAuthorization, "", "",
                                branch);
    }
    if (!built)
        return;
    // The offer of the challenged INVITE goes again.
    invite.Offer().CopyFrom(m_sent.Offer());
    m_sent = invite;
    m_branch = branch;
    if (!confirmed)
        leg.SetState(CSIP::kInviteAuthSent);
    leg.SendAndArm(invite, CCallSIP::kTimerInvite);
}

// ---------------------------------------------------------------- time-outs

void CObjINVITE::OnTimeout(CCallSIP& leg)
{
    if (leg.GetState() == CSIP::kConfirmed) {
        if (m_purpose == kPurposeHold)
            leg.OnHoldCallFailed(&leg, -1, "");
        else if (m_purpose == kPurposeUnHold)
            leg.OnUnHoldCallFailed(&leg, -1, "");
        return;
    }
    if (leg.GetState() == CSIP::kEnding)
        return;
    leg.Cancel().SendCancel(leg, m_branch);
    leg.SetState(CSIP::kEnding);
    leg.OnDialCallTimeout(&leg);
}

void CObjINVITE::OnDeadline(CCallSIP& leg)
{
    if (m_byeOnAck) {
        OnAnswerTimeout(leg);
        return;
    }
    if (m_direction == kOutgoing)
        OnTimeout(leg);
    else
        leg.OnCallTimeout(&leg);
}

void CObjINVITE::OnChallengeTimeout(CCallSIP& leg) { leg.OnCallCancelled(&leg); }

// ---------------------------------------------------------------- hold, unhold, re-INVITE

bool CObjINVITE::SendReInvite(CCallSIP& leg, const char* fromDisplay, const char* fromUser, const char* direction,
                              int purpose, bool limited, std::uint32_t timeoutWord)
{
    if (leg.GetState() != CSIP::kConfirmed) {
        leg.SetLastError(CCallSIP::kErrorNotConnected);
        return false;
    }
    CMsgSIP invite;
    CQuorString branch;
    if (!leg.BuildReInvite(invite, fromUser, fromDisplay, "", "", branch)) {
        leg.SetLastError(CCallSIP::kErrorBuildInvite);
        return false;
    }
    if (!leg.SetOfferSdp(invite, direction, m_contactUser))
        return false;
    m_sent = invite;
    m_branch = branch;
    m_purpose = purpose;
    m_reInviteAuthSent = false;
    if (purpose == kPurposeHold)
        m_holdSuccess = false;
    else if (purpose == kPurposeUnHold)
        m_unholdSuccess = false;
    if (limited)
        leg.SendWithTimeout(invite, CCallSIP::kTimerInvite, timeoutWord);
    else
        leg.SendAndArm(invite, CCallSIP::kTimerInvite);
    return true;
}

bool CObjINVITE::Hold(CCallSIP& leg)
{
    if (!SendReInvite(leg, "", "", "sendonly", kPurposeHold, false, 0))
        return false;
    leg.OnHoldCallTrying(&leg);
    return true;
}

bool CObjINVITE::UnHold(CCallSIP& leg)
{
    if (!SendReInvite(leg, "", "", "sendrecv", kPurposeUnHold, false, 0))
        return false;
    leg.OnUnHoldCallTrying(&leg);
    return true;
}

bool CObjINVITE::ReInvite(CCallSIP& leg, const char* fromDisplay, const char* fromUser, int direction,
                          std::uint32_t timeoutWord)
{
    const char* text = sdp_direction_text(direction);
    return SendReInvite(leg, fromDisplay, fromUser, *text ? text : "sendrecv", kPurposePlain, true, timeoutWord);
}

void CObjINVITE::ResetTransaction()
{
    m_purpose = kPurposePlain;
    m_holdSuccess = false;
    m_unholdSuccess = false;
    m_remoteHold = false;
    m_reInviteAuthSent = false;
    m_byeOnAck = false;
    m_sent = CMsgSIP();
    m_received = CMsgSIP();
    m_hasReceived = false;
}
