/*
 * Runs one SIP dialog as a call leg. Messages from the network enter through OnRequest and
 * OnResponse, which pass them by method to the transaction members such as m_invite and m_bye; API
 * operations enter through Accept, Dial, Hangup and SendStatus. Both sides share the dialog state,
 * the peer address, the local codecs and the crypto settings, so these must be stored before SDP
 * is built or applied. Messages leave through SendMessage, and an armed one comes back through
 * OnTickResend or OnTickTimeout. Close reports the end of the leg a single time and does not free
 * it.
 */
#include "sip/server/CCallSIP.h"

#include "sip/message/CStackBuildLibREC.h"
#include "sip/message/sdp_body.h"
#include "sip/message/sip_header_values.h"
#include "sip/server/CLineSIP.h"
#include "sip/server/CMainServerSIP.h"
#include "sip/server/CUserSIP.h"

// The recording builder exists only for a recording leg, which is why SetExtData and
// BuildStopMetadata test it before use.
CCallSIP::CCallSIP(std::uint32_t callId, const char* sipCallId, bool recording, CMediaLayer* mediaLayer)
    : CSIP(sipCallId),
      CCallMediaRTP(callId, recording, mediaLayer),
      m_sdpBuilder(std::make_shared<CPacketBuildSDP>()),
      m_recBuilder(recording ? std::make_shared<CPacketBuildREC>() : nullptr)
{
}

CCallSIP::~CCallSIP() = default;

// --- operations of the server

bool CCallSIP::Accept(std::uint32_t timeoutWord, const CQuorCodecList& codecs, const CMediaCryptoSDES& crypto,
                      const char* pipeName)
{
    // Stored before answering, because Answer is given the leg's own list and ApplyRemoteSdp
    // intersects that same list with the remote codecs.
    m_localCodecs.Copy(codecs);
    // The remote half is the INVITE's offer; the rest is the API's setting.
    m_crypto.AdoptSettings(crypto);
    // A mismatch returns before the pipe is connected or an answer is sent, so the INVITE is still
    // open and the API can read the reason from the last error.
    if (!m_crypto.IsCryptoMatched()) {
        m_lastError = kErrorCryptoMismatch;
        return false;
    }
    m_pipeName = pipeName ? pipeName : "";
    // The result is not tested: a pipe that cannot be connected does not stop the call from being
    // answered.
    if (!m_pipeName.IsEmpty())
        ConnectCallPipe(m_pipeName);
    return m_invite.Answer(*this, m_localCodecs, timeoutWord);
}

bool CCallSIP::Dial(std::uint32_t timeoutWord, const char* authLogin, const char* authPassword, const char* from,
                    const char* to, const char* requestUri, const CQuorCodecList& codecs,
                    const CMediaCryptoSDES& crypto, const CMsgSIP& prepared)
{
    m_authLogin = authLogin ? authLogin : "";
    m_authPassword = authPassword ? authPassword : "";
    m_localCodecs.Copy(codecs);
    m_crypto = crypto;
    CPeerAddrSIP peer;
    // SendMessage stamps m_peer on each request, so the address must be in place before
    // SendInvite. If the prepared message carries none, the earlier value stays.
    if (prepared.CopySourceAddress(peer))
        m_peer.Assign(peer);
    // The prepared message has no Contact yet (it is built when the INVITE
    // is sent): its user is the one the dialling server gave the leg.
    CQuorString originUser;
    if (!prepared.GetContactUser(originUser))
        originUser = GetContactUser();
    return m_invite.SendInvite(*this, IsSiprec(), originUser, timeoutWord, from, to, requestUri, prepared);
}

// Ends the leg in the way its dialog state requires. A confirmed call, or one whose BYE has
// already arrived, is left to m_bye and is not closed here; the other states close at once, after
// a refusal or a CANCEL where one is due.
bool CCallSIP::Hangup()
{
    m_connected = false;
    StopDeadline();
    // Media goes first, so no audio flows while the signalling below is still being resent. The
    // stop metadata does not need it, as it comes from the recording builder.
    DeleteCallMedia();
    // The other side's BYE waits for this close, whatever the dialog state
    // it came in (a BYE may overtake the ACK of our 200).
    if (m_bye.GetState() == CObjBYE::kReceived)
        return m_bye.Hangup("");
    switch (GetState()) {
    case kAnswered:
        m_invite.OnClosedWhileAnswered(*this);
        Close(kCloseApi);
        return true;
    case kIncoming:
    case kIncomingAlt:
        // The state must be kRefused when kTimerFinalError runs out, because OnTickTimeout resets
        // the dialog only in that state.
        SetState(kRefused);
        // If SendStatus has already sent a response of 300 or above, m_finalAllowed is false and
        // the leg closes without a second final answer.
        if (m_finalAllowed && m_invite.HasKeptInvite()) {
            TakeServerHeaders(kCallResponse);
            CMsgSIP refusal;
            if (BuildCallResponse(refusal, m_invite.GetKeptInvite(), 480, "Temporarily Unavailable", "")) {
                m_finalAllowed = false;
                SendAndArm(refusal, kTimerFinalError);
            }
        }
        Close(kCloseApi);
        return true;
    case kConfirmed: {
        CQuorString metadata;
        BuildStopMetadata(metadata);
        return m_bye.Hangup(metadata);
    }
    case kInviteSent:
    case kInviteAuthSent:
    case kTrying:
    case kRinging:
        // A CANCEL must carry the branch of the INVITE it cancels, or the other side cannot match
        // the two (RFC 3261).
        m_cancel.SendCancel(*this, m_invite.GetBranch());
        Close(kCloseApi);
        return true;
    default:
        Close(kCloseApi);
        return true;
    }
}

// Types 0 and 3 share the RFC 2833 detector, where 3 also sets parseNegotiated; 1 only sets a
// flag, 2 is in-band detection, and -1 with enable false switches everything off. Enabling -1 or
// passing an unknown type changes nothing and still returns true.
bool CCallSIP::SetDetectDigit(int type, bool enable)
{
    bool ok = true;
    switch (type) {
    case 0:
    case 3:
        ok = DetectDigitRFC2833(enable, type == 3);
        // The flag keeps what was requested, even when the media layer refuses; the refusal shows
        // in the return value and the last error.
        m_detectRFC2833 = enable;
        break;
    case 1:
        m_detectINFO = enable;
        break;
    case 2:
        ok = DetectDigitInBand(enable);
        m_detectInBand = enable;
        break;
    case -1:
        if (enable)
            return true;
        DetectDigitRFC2833(false, false);
        DetectDigitInBand(false);
        m_detectRFC2833 = m_detectINFO = m_detectInBand = false;
        break;
    default:
        return true;
    }
    if (!ok)
        m_lastError = CCallMediaRTP::GetLastError();
    return ok;
}

bool CCallSIP::WasSent(int status) const
{
    switch (status) {
    case 100: return m_sent100;
    case 180: return m_sent180;
    case 183: return m_sent183;
    default: return false;
    }
}

// Only 100, 180 and 183 are remembered, so MarkSent(486) has no effect and WasSent(486) stays
// false.
void CCallSIP::MarkSent(int status)
{
    switch (status) {
    case 100: m_sent100 = true; break;
    case 180: m_sent180 = true; break;
    case 183: m_sent183 = true; break;
    default: break;
    }
}

// --- messages of the dialog

bool CCallSIP::TopViaBranch(const CMsgSIP& message, CQuorString& branch)
{
    // Emptied first, so a message without a readable Via leaves no branch of an earlier call
    // behind.
    branch.Empty();
    CQuorStringList vias;
    CQuorString host;
    int port = 0;
    return message.GetVias(vias) && !vias.IsEmpty() &&
           sip_via_get_host_port_branch(vias.GetHead()->value, host, port, branch);
}

bool CCallSIP::MatchesMessage(const CMsgSIP& message) const
{
    if (!message.IsRequest())
        return MatchesResponse(message);
    if (message.IsCancel()) {
        // A CANCEL is a transaction of its own INVITE: same Call-ID, same branch.
        CQuorString callId, branch;
        message.GetCallId(callId);
        // The empty test matters: a CANCEL without a branch would otherwise equal the empty branch
        // of a leg that has no INVITE branch yet.
        return TopViaBranch(message, branch) && !branch.IsEmpty() && callId.Equals(GetCallIdText()) &&
               branch.Equals(m_invite.GetBranch());
    }
    return MatchesRequest(message);
}

bool CCallSIP::OnRequest(const CMsgSIP& request, bool newLeg)
{
    if (request.IsInvite())
        return OnInviteRequest(request, newLeg);
    // Only an INVITE can open a dialog, so a new leg refuses any other method before a transaction
    // member sees it.
    if (newLeg)
        return false;
    if (request.IsAck()) {
        CQuorCodecList codecs;
        // The ACK carries the SDP answer when our 200 made the offer. The stored codecs are
        // replaced only if the body yields some.
        if (request.GetAudioCodecsSDP(codecs))
            m_remoteCodecs.Copy(codecs);
        m_invite.OnAck(*this, request);
    } else if (request.IsCancel()) {
        m_cancel.OnCancel(*this, request, m_invite.GetKeptInvite());
    } else if (request.IsBye()) {
        // The first argument means off: once the BYE is in, missing audio is expected and must not
        // be reported as a loss.
        SetAudioLostDetection(true, false);
        m_bye.OnBye(request);
    } else if (request.IsRefer()) {
        m_refer.OnRefer(request);
    } else if (request.IsNotify()) {
        if (request.IsEventRefer())
            m_refer.OnNotify(request);
        else
            AnswerOk(request);
    } else if (request.IsInfo() || request.IsUpdate()) {
        AnswerOk(request);
    } else if (request.IsPrack()) {
        // The PRACK confirms a reliable provisional response, so its resending has to end here.
        StopSlot(kSlotPrack);
        AnswerOk(request);
    } else {
        return false;
    }
    return true;
}

bool CCallSIP::OnInviteRequest(const CMsgSIP& invite, bool newLeg)
{
    if (newLeg) {
        CUserSIP* user = nullptr;
        CLineSIP* line = nullptr;
        int sourceType = 255;
        bool scanned = false;
        if (!ClassifySource(invite, user, line, sourceType, &scanned)) {
            // A phone nobody knows is told so at once instead of resending
            // its INVITE for 32 s; a scanner hears nothing.
            CMsgSIP forbidden;
            if (!scanned && invite.BuildResponse(403, "Forbidden", forbidden))
                Send(forbidden);
            return false;
        }
        // Type and pointer are tested together, so a classified source without its user or line
        // object is refused instead of dereferenced.
        if (sourceType == kSourceUser && user)
            SetSourceUser(*user);
        else if (sourceType == kSourceLine && line)
            SetSourceLine(*line);
        else
            return false;
    }
    // Without a Contact our requests of the dialog would go to our own
    // address (RFC 3261 section 8.1.1.8 makes it mandatory in an INVITE),
    // and one that is no SIP URI could not be their request URI.
    CQuorString contact;
    invite.GetContact(contact);
    if (!CSIP::IsTargetUri(contact)) {
        CMsgSIP bad;
        if (invite.BuildResponse(400, "Bad Request", bad))
            Send(bad);
        return false;
    }
    if (newLeg) {
        CQuorString requestUri, host;
        int port = 0;
        invite.GetRequestUri(requestUri);
        // A line's server address, set just above by SetSourceLine, takes precedence; the host of
        // the request URI is only the fallback.
        if (sip_name_addr_get_host_port(requestUri, host, port) && !host.IsEmpty() && !HasReferHost())
            SetReferHost(host, port);
    }
    CPeerAddrSIP peer;
    if (invite.CopySourceAddress(peer))
        m_peer.Assign(peer);
    CQuorCodecList codecs;
    if (invite.GetAudioCodecsSDP(codecs))
        m_remoteCodecs.Copy(codecs);
    return m_invite.OnInvite(*this, invite);
}

void CCallSIP::OnResponse(const CMsgSIP& response)
{
    if (response.IsResponseTo("INVITE")) {
        if (response.Is2xx()) {
            CQuorCodecList codecs;
            if (response.GetAudioCodecsSDP(codecs))
                m_remoteCodecs.Copy(codecs);
        }
        if (response.Is180() || response.Is183())
            m_prack.OnProvisional(response);
        m_invite.OnResponse(*this, response);
    } else if (response.IsResponseTo("CANCEL")) {
        // Any answer to the CANCEL, whatever its status, stops the resending; the INVITE's own
        // final response is handled separately above.
        ResetDialog();
    } else if (response.IsResponseTo("BYE")) {
        m_bye.OnResponse(response);
    } else if (response.IsResponseTo("REFER")) {
        m_refer.OnResponse(response);
    } else if (response.IsResponseTo("NOTIFY")) {
        StopSlot(1);
    } else if (response.IsResponseTo("PRACK")) {
        m_prack.OnResponse(response);
    }
}

void CCallSIP::AnswerOk(const CMsgSIP& request)
{
    CMsgSIP ok;
    if (BuildResponse(ok, request, 200, "OK", "", ""))
        SendMessage(ok);
}

// --- sending

bool CCallSIP::SendMessage(CMsgSIP& message)
{
    // Requests go to the leg's current peer, while a response keeps the address it already
    // carries.
    if (message.IsRequest())
        message.SetAddress(m_peer);
    return Send(message);
}

bool CCallSIP::SendAndArm(CMsgSIP& message, int timerId)
{
    const bool sent = SendMessage(message);
    // Armed even when the first send failed, so a resend can still get through; the return value
    // speaks of the first send alone. A timerId of -1 sends once without resending.
    if (timerId != -1)
        ArmResend(timerId, message);
    return sent;
}

bool CCallSIP::SendWithTimeout(CMsgSIP& message, int timerId, std::uint32_t timeoutWord)
{
    const bool sent = SendMessage(message);
    // The word packs two 16-bit numbers: 0x0005001E is passed on as 5 and 30.
    if (timerId != -1)
        ArmTimeoutWord(timerId, message, static_cast<int>(timeoutWord >> 16), static_cast<int>(timeoutWord & 0xFFFF));
    return sent;
}

void CCallSIP::TakeServerHeaders(int kind)
{
    if (CMainServerSIP* server = GetCurrentServer())
        CopyCustomHeaders(server->GetCustomHeaders(), kind);
}

// --- SDP

bool CCallSIP::ApplyRemoteSdp(const CMsgSIP& message)
{
    // Checks first and applies last: m_crypto and the media layer stay untouched until both
    // streams have passed. A message without a body succeeds and changes nothing.
    CQuorString text;
    if (!message.GetBody(text))
        return true;
    sdp_body body;
    sdp_body_init(&body);
    if (!sdp_body_parse(&body, text)) {
        sdp_body_release(&body);
        if (IsSiprec())
            m_lastError = kErrorNoCodec;
        return false;
    }
    struct Stream {
        int port = 0;
        CQuorCodecList codecs;
        int events = -1;
        CMediaCryptoSDES crypto;
        unsigned tag = 1;
    } streams[2];
    CQuorString address;
    sdp_body_get_connection_address(&body, address);
    bool matched = true;
    for (int n = 0; n < 2; ++n) {
        Stream& s = streams[n];
        sdp_body_get_audio_port(&body, n, &s.port);
        sdp_body_get_audio_codecs(&body, n, s.codecs, &s.events);
        // Each stream starts from the leg's own settings, so the match test weighs the remote
        // crypto against what this side wants.
        s.crypto = m_crypto;
        sdp_body_get_audio_crypto(&body, n, s.crypto, &s.tag);
        matched = matched && s.crypto.IsCryptoMatched();
    }
    // All that is needed now lies in address and streams, so the returns below have nothing to
    // release.
    sdp_body_release(&body);
    if (!matched) {
        m_lastError = kErrorCryptoMismatch;
        OnQuorErrorCode(this, GetCallId(), kErrorCryptoMismatch, "");
        return false;
    }
    // The codecs both sides have, in the remote order with the remote types.
    CQuorCodecList common[2];
    bool streamed = false;
    bool unusable = false;
    for (int n = 0; n < 2; ++n) {
        common[n].Copy(m_localCodecs);
        common[n].Intersect(streams[n].codecs);
        // Port 0 means a refused stream in SDP and counts for neither flag. Ports 4000 and 0 with
        // a common codec on the first give streamed alone, which a recording call accepts; ports
        // 4000 and 4002 with no common codec on the second set both flags, and it is rejected.
        if (streams[n].port > 0)
            (common[n].HasEntries() ? streamed : unusable) = true;
    }
    // A recording call exists only to stream: an answer that leaves a stream
    // it accepted without a codec, or accepts none, would record nothing.
    if (IsSiprec() && (unusable || !streamed)) {
        m_lastError = kErrorNoCodec;
        return false;
    }
    m_crypto.SetRemoteCrypto(streams[0].crypto);
    m_cryptoTag = streams[0].tag;
    m_eventPayloadType = streams[0].events;
    for (int n = 0; n < 2; ++n)
        SetRemoteMedia(n, address, streams[n].port, common[n], m_eventPayloadType, m_crypto);
    return true;
}

bool CCallSIP::SetOfferSdp(CMsgSIP& message, const char* direction, const char* originUser)
{
    int port = -1;
    // The SDP has to name the RTP port, so it is bound before the offer is put together; no offer
    // leaves without one.
    if (!OpenMediaPort(port) || port <= 0) {
        m_lastError = kErrorNoRtpPort;
        return false;
    }
    // The leg passes itself as the source of the local RTP address, which is asked for when the
    // body is prepared.
    COfferSDP offer(m_sdpBuilder, nullptr, this);
    offer.SetOriginUser(originUser ? originUser : "");
    offer.SetDirection(direction ? direction : "sendrecv");
    offer.SetCodecs(m_localCodecs);
    offer.SetCrypto(m_crypto);
    offer.SetCryptoTag(m_cryptoTag);
    offer.SetAudioPort(port);
    return message.SetOffer(offer);
}

bool CCallSIP::SetOfferRec(CMsgSIP& message, const char* originUser)
{
    int port = -1;
    if (!OpenMediaPort(port) || port <= 0) {
        m_lastError = kErrorNoRtpPort;
        return false;
    }
    CQuorString from, to, firstUser, secondUser, display;
    message.GetFromUri(from);
    message.GetToUri(to);
    // The metadata needs a name for the first party, so a From without a user gets a fixed one. It
    // also serves as the SDP origin user when the caller gives none.
    if (!message.GetFromUserDisplay(firstUser, display) || firstUser.IsEmpty())
        firstUser = "admin";
    message.GetToUserDisplay(secondUser, display);
    COfferSDP offer(nullptr, m_recBuilder, this);
    offer.SetRecordingParties(firstUser, from, secondUser, to);
    offer.SetOriginUser(CQuorString::IsEmptyText(originUser) ? firstUser.GetBuffer() : originUser);
    // A recording client only sends audio to the recorder and expects none back.
    offer.SetDirection("sendonly");
    offer.SetCodecs(m_localCodecs);
    offer.SetCrypto(m_crypto);
    offer.SetAudioPort(port);
    offer.SetContentType(kRecContentType);
    return message.SetOffer(offer);
}

void CCallSIP::SetExtData(const char* text)
{
    m_extData = text ? text : "";
    if (m_recBuilder)
        m_recBuilder->SetExtData(m_extData);
}

// --- dialog life

void CCallSIP::ResetDialog()
{
    // Stops the slots and the pending transactions but does not call Close or delete media, so the
    // leg itself lives on.
    StopSlot(0);
    StopSlot(1);
    StopSlot3();
    m_refer.ClearIncoming();
    m_invite.ResetTransaction();
    m_earlyMedia = false;
}

void CCallSIP::Close(int reason)
{
    if (m_closed)
        return;
    // Set before the up-call, so a Close made from inside OnCallClosed returns at once and the
    // first reason is the one reported.
    m_closed = true;
    OnCallClosed(this, reason);
}

void CCallSIP::BuildStopMetadata(CQuorString& metadata)
{
    metadata.Empty();
    if (IsSiprec() && m_recBuilder)
        m_recBuilder->BuildStopMetadata(metadata);
}

bool CCallSIP::SendStatus(const CQuorCodecList& codecs, int status, const char* reason, const char* contact,
                          const CMediaCryptoSDES& crypto, bool& finalSent)
{
    // The order of the checks decides the error: 700 gives kErrorResponseCode while ringing in,
    // but kErrorSendResponse once the call is confirmed. Every early return leaves finalSent
    // false.
    finalSent = false;
    const int state = GetState();
    if (status >= 400 && status <= 699 && !m_finalAllowed) {
        m_lastError = kErrorSendResponse;
        return false;
    }
    if ((state == kIncoming || state == kIncomingAlt) && status == 100)
        return true;
    if (state == kConfirmed || state == kIdle || status == 401 || status == 407) {
        m_lastError = kErrorSendResponse;
        return false;
    }
    if (status < 100 || status > 699) {
        m_lastError = kErrorResponseCode;
        return false;
    }
    // Asking again for a provisional response already sent counts as success, and nothing goes
    // out.
    if ((status == 100 || status == 180 || status == 183) && WasSent(status))
        return true;
    if (!m_invite.HasKeptInvite()) {
        m_lastError = kErrorBuildResponse;
        return false;
    }
    const CMsgSIP& invite = m_invite.GetKeptInvite();
    CMsgSIP response;
    if (!BuildCallResponse(response, invite, status, reason ? reason : "", contact ? contact : "")) {
        m_lastError = kErrorBuildResponse;
        return false;
    }
    if (status == 183) {
        // The 183 carries SDP, and SetOfferSdp reads codecs and crypto from the members, so they
        // are stored first.
        m_localCodecs.Copy(codecs);
        m_crypto.AdoptSettings(crypto);
        CQuorString originUser;
        invite.GetContactUser(originUser);
        if (!SetOfferSdp(response, "sendrecv", originUser))
            return false;
        // A reliable 183 (RFC 3262) is resent until its PRACK.
        if (invite.IsSupported100rel())
            SendAndArm(response, kIdPrack);
        else
            SendMessage(response);
        MarkSent(183);
        // The 183 is already sent at this point; false means only that the caller's SDP could not
        // be applied.
        return ApplyRemoteSdp(invite);
    }
    if (status < 200) {
        // A provisional response is repeated only while it waits for its
        // PRACK; resending it from slot 0 would outlast the final answer.
        if (invite.IsSupported100rel() && status == 180)
            SendAndArm(response, kIdPrack);
        else
            SendMessage(response);
    } else {
        SendAndArm(response, kTimerFinalError);
    }
    MarkSent(status);
    if (status >= 300) {
        finalSent = true;
        // From here on a status of 400 to 699 is rejected at the top, and Hangup closes without
        // its 480.
        m_finalAllowed = false;
    }
    return true;
}

void CCallSIP::SetSourceUser(const CUserSIP& user)
{
    m_sourceType = kSourceUser;
    m_sourceUser = user.GetName();
    m_sourceLineId = static_cast<std::uint32_t>(-1);
    m_peerUser = user.GetName();
    m_peerDisplay = user.GetName();
    m_authLogin = user.GetLoginName();
    m_authPassword = user.GetPassword();
    m_peerPassword = m_authPassword;
    // An empty password switches the digest check off for this user's calls.
    m_needsDigest = !m_authPassword.IsEmpty();
}

void CCallSIP::SetSourceLine(const CLineSIP& line)
{
    m_sourceType = kSourceLine;
    m_sourceLineId = line.GetLineId();
    m_sourceUser.Empty();
    // The line's server is where the transferee reaches numbers through us.
    if (!line.IsCatchAll())
        SetReferHost(line.GetServerAddress(), line.GetServerPort());
    // The catch-all line checks callers against its own login, provided a password is set; for any
    // other line the password is cleared and no digest is asked for.
    if (line.IsCatchAll()) {
        m_authLogin = line.GetAuthLogin();
        m_authPassword = line.GetAuthPassword();
        m_needsDigest = !m_authPassword.IsEmpty();
    } else {
        m_authPassword.Empty();
        m_needsDigest = false;
    }
}

void CCallSIP::SetDialSource(int type, const char* userName, std::uint32_t lineId)
{
    // Records only where the call comes from; the credentials arrive with Dial.
    m_sourceType = type;
    m_sourceUser = userName ? userName : "";
    m_sourceLineId = lineId;
}

// --- timers

void CCallSIP::Step2s()
{
    // A BYE or PRACK first sent from a slot's expiry in this very step waits
    // for the next one, or it would go out twice at once.
    const bool byeRunning = m_bye.IsTickRunning();
    const bool prackRunning = m_prack.IsTickRunning();
    CCallTick::Step2s();
    if (byeRunning)
        m_bye.StepTick();
    if (prackRunning)
        m_prack.StepTick();
}

// Types 0 and 3 read the same flag, so switching on one makes both report on.
bool CCallSIP::IsDetectDigitOn(int type) const
{
    switch (type) {
    case 0:
    case 3: return m_detectRFC2833;
    case 1: return m_detectINFO;
    case 2: return m_detectInBand;
    default: return false;
    }
}

// Changes the flag alone, without the media layer call that SetDetectDigit makes.
void CCallSIP::SetDetectDigitFlag(int type, bool on)
{
    switch (type) {
    case 0:
    case 3: m_detectRFC2833 = on; break;
    case 1: m_detectINFO = on; break;
    case 2: m_detectInBand = on; break;
    default: break;
    }
}

void CCallSIP::OnTickResend(int timerId, const CMsgSIP& message)
{
    (void)timerId;
    // SendMessage may write the address into the message, so the stored one is copied. A resent
    // request thus goes to the current m_peer, even if that changed since the first send.
    CMsgSIP copy(message);
    SendMessage(copy);
}

void CCallSIP::OnTickTimeout(int timerId)
{
    switch (timerId) {
    case kTimerInvite:
        // In the confirmed state only a hold or unhold re-INVITE has a
        // failure to report; the transaction tells.
        m_invite.OnTimeout(*this);
        break;
    case kTimerCancel:
        // A CANCEL that is never answered ends the same way as an answered one.
        ResetDialog();
        break;
    case kTimerFinalError:
        // In any other state the end of the final response's resending changes nothing.
        if (GetState() == kRefused)
            ResetDialog();
        break;
    case kTimerAnswer:
        m_invite.OnAnswerTimeout(*this);
        break;
    case kTimerRefer:
        m_refer.OnTimeout();
        break;
    case kTimerChallenge:
        m_invite.OnChallengeTimeout(*this);
        break;
    default:
        break;
    }
}

void CCallSIP::OnTickDeadline()
{
    // The deadline is the INVITE transaction's to judge; Hangup stops it first, so that an ended
    // leg does not time out as well.
    m_invite.OnDeadline(*this);
}
