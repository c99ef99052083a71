/*
 * Runs the SIP server object: it starts and stops the parts, drives them from a periodic tick,
 * routes parsed messages and passes their reports to the host. A message enters at OnMessage and
 * is offered to the call leg, registrar, chat or subscription code that may own it; requests
 * nobody takes mostly get a fixed answer here. Reports come back through the On... methods, which
 * send nothing while no event target is set. The target is set by Start and cleared by Stop, so it
 * also marks the time in which the host hears anything. Failures leave their number in
 * m_lastError.
 */
#include "sip/server/CMainServerSIP.h"

#include "runtime/CQuorString.h"
#include "sip/server/CCallSIP.h"
#include "sip/message/sip_header_values.h"
#include "sip/server/CMainHandleSIP.h"

// The server registers itself as the current one before any message can arrive. The chat object is
// made here too, so chat calls made before Start find one; Start replaces it.
CMainServerSIP::CMainServerSIP()
{
    CMainHandleSIP::SetCurrentServer(this);
    m_crypto.SetCryptoNone(false);
    m_chat = std::make_unique<CChatMsgSIP>(*this);
}

CMainServerSIP::~CMainServerSIP()
{
    // No parsed message and no tick may reach a half-destroyed server.
    CMainServerTick::StopTick();
    CloseAllNetworks();
    CQuorTeleTickWnd::StopTimers();
    // The legs' destructors delete their channels without up-calls; a later
    // server of this thread sets itself again.
    if (CMainHandleSIP::GetCurrentServer() == this)
        CMainHandleSIP::SetCurrentServer(nullptr);
}

// A null target is refused before anything is changed. After that, each failure goes through Stop,
// which undoes the steps already taken and clears the target again, so a failed start leaves no
// half-running server.
bool CMainServerSIP::Start(IServerEventSIP* target)
{
    if (!target) {
        m_lastError = kErrorStart;
        return false;
    }
    m_target = target;
    // The application-timer window is made by the first SetTimer, on this
    // same thread; the tick must arm now.
    if (!CMainServerTick::StartTick()) {
        // The error is written after Stop, so nothing that Stop calls can replace it.
        Stop();
        m_lastError = kErrorStart;
        return false;
    }
    if (!m_mediaLayer.Initialize()) {
        // Read before Stop, because Stop uninitialises the media layer that holds this number.
        const int error = m_mediaLayer.GetLastError();
        Stop();
        m_lastError = error;
        return false;
    }
    // Messages of an earlier start are nobody's to answer any more.
    m_chat = std::make_unique<CChatMsgSIP>(*this);
    ClearRoutes();
    SetDiagnostics(false, false);
    // Sockets open last: by then the target, tick, media layer and fresh chat object are in place
    // for the first message that arrives.
    StartSockets();
    return true;
}

// Also serves as the clean-up of a failed Start, so it has to work when only some parts were
// started. The order matters: ticks end first so that no periodic work runs into the teardown, and
// the target is cleared last so that reports raised on the way still reach the host.
void CMainServerSIP::Stop()
{
    CMainServerTick::StopTick();
    // The calls' media must go while the media layer is still up; the next line takes that layer
    // down.
    m_calls.DeleteAllMedia();
    m_mediaLayer.UnInitialize();
    CloseAllNetworks();
    CQuorTeleTickWnd::StopTimers();
    m_recPairs.Clear();
    // Custom headers are settings of one run: added again after the next start.
    m_customHeaders.Clear();
    m_notifies.Clear();
    ReleaseSharedSdp();
    m_target = nullptr;
}

// ---------------------------------------------------------------- attack detection

bool CMainServerSIP::AttackDetectScanSIP(const char* domain)
{
    SetDomain(domain);
    return true;
}

bool CMainServerSIP::AttackDetectFloodSIP(std::int32_t limit)
{
    // The limit is stored unsigned, so a negative one becomes very large: -1 turns into
    // 4294967295.
    CAttackFloodSIP::SetLimit(static_cast<std::uint32_t>(limit));
    return true;
}

bool CMainServerSIP::AttackDetectBruteForceSIP(std::int32_t limit, std::int32_t intervalSeconds)
{
    CAttackBruteForceSIP::SetLimit(static_cast<std::uint32_t>(limit), intervalSeconds);
    return true;
}

// Called from tick code 206, so the flood counters and the failed logins are purged in the same
// pass.
void CMainServerSIP::PurgeAttackCounters()
{
    CAttackFloodSIP::Purge();
    PurgeAuthFailures();
}

void CMainServerSIP::OnLineRegisterFailed(std::uint32_t lineId, int statusCode, const char* reasonPhrase)
{
    if (m_target)
        m_target->OnLineRegisterFailed(lineId, statusCode, reasonPhrase);
}

// Of the four line registration reports this is the only one that looks the line up first. The
// failure and unregister reports go out even when the line has already been removed.
void CMainServerSIP::OnLineRegisterSuccess(std::uint32_t lineId)
{
    // A line removed while its REGISTER was out is not registered for the
    // host, whatever its server answered.
    if (m_target && m_lines.Find(lineId))
        m_target->OnLineRegisterSuccess(lineId);
}

void CMainServerSIP::OnLineUnRegisterFailed(std::uint32_t lineId, int statusCode, const char* reasonPhrase)
{
    if (m_target)
        m_target->OnLineUnRegisterFailed(lineId, statusCode, reasonPhrase);
}

void CMainServerSIP::OnLineUnRegisterSuccess(std::uint32_t lineId)
{
    if (m_target)
        m_target->OnLineUnRegisterSuccess(lineId);
}

void CMainServerSIP::OnScanDetected(const char* method, const char* ip, int port, int transport)
{
    if (m_target)
        m_target->OnAttackDetectedScanSIP(method, ip, port, transport);
}

void CMainServerSIP::OnFloodDetected(const char* ip, int port, int transport)
{
    if (m_target)
        m_target->OnAttackDetectedFloodSIP(ip, port, transport);
}

void CMainServerSIP::OnBruteForceDetected(const char* method, std::uint32_t failures, const char* ip, int port,
                                          int transport)
{
    if (m_target)
        m_target->OnAttackDetectedBruteForceSIP(method, static_cast<int>(failures), ip, port, transport);
}

// ---------------------------------------------------------------- standalone NOTIFY

std::uint32_t CMainServerSIP::SendNotifyMsgLine(std::uint32_t lineId, const char* fromUser, const char* targetUser)
{
    // The headers are handed over before each send, so custom headers added or cleared since the
    // last NOTIFY take effect on this one.
    m_notifies.SetHeaders(m_customHeaders);
    const std::uint32_t id = m_notifies.SendLine(m_lines, lineId, fromUser, targetUser);
    if (id == CNotifyMsgPool::kNoId)
        m_lastError = m_notifies.GetLastError();
    return id;
}

std::uint32_t CMainServerSIP::SendNotifyMsgUser(const char* userName, const char* fromUser, const char* targetUser)
{
    m_notifies.SetHeaders(m_customHeaders);
    const std::uint32_t id = m_notifies.SendUser(m_users, userName, fromUser, targetUser);
    if (id == CNotifyMsgPool::kNoId)
        m_lastError = m_notifies.GetLastError();
    return id;
}

// ---------------------------------------------------------------- tick and timers

void CMainServerSIP::OnTick500(std::uint64_t nowMs)
{
    m_calls.StepDeadlines(nowMs);
}

// Each code stands for one group of periodic jobs. Code 201 steps whatever may have to send again,
// 202 keeps registrations current, and the rest are sweeps. An unknown code does nothing.
void CMainServerSIP::OnTickCode(int code)
{
    switch (code) {
    case 201:
        m_calls.StepRetransmit();
        m_lineRegs.Tick();
        m_general.Tick();
        m_notifies.Tick();
        if (m_chat)
            m_chat->TickSend();
        m_subscriptions.Tick();
        break;
    case 202:
        m_lineRegs.KeepAlive();
        m_users.SweepExpired();
        break;
    case 203:
        // Legs that OnCallClosed did not retire at once are freed here.
        m_calls.FreeClosed();
        break;
    case 204:
        m_subscriptions.Expire();
        break;
    case 205:
        m_registrations.Sweep();
        m_digitInfo.Sweep();
        if (m_chat)
            m_chat->Sweep();
        break;
    case 206:
        // Covers legs that never reached a connected state; OnCallConnected and
        // OnDialCallConnected take a leg out of this group with LeaveUnconnected.
        m_calls.SweepUnconnected();
        PurgeAttackCounters();
        break;
    default:
        break;
    }
}

void CMainServerSIP::OnAppTimer(unsigned int timerId)
{
    if (m_target)
        m_target->OnTimer(timerId);
}

// ---------------------------------------------------------------- notifications

void CMainServerSIP::OnCallTimeout(CCallSIP* leg)
{
    if (m_target)
        m_target->OnCallTimeout(leg->GetCallId());
}

void CMainServerSIP::OnCallConnected(CCallSIP* leg)
{
    // Done before the report and even without a target, or the unconnected sweep of tick code 206
    // could still pick up a call that is in progress.
    m_calls.LeaveUnconnected(leg);
    if (m_target)
        m_target->OnCallConnected(leg->GetCallId());
}

void CMainServerSIP::OnDialCallConnected(CCallSIP* leg)
{
    m_calls.LeaveUnconnected(leg);
    if (m_target)
        m_target->OnDialCallConnected(leg->GetCallId());
    // The recording pairs are told after the host, so the leg's own event goes out before any
    // recording event this may cause. The connecting, failed, timeout and hangup reports keep the
    // same order.
    m_recPairs.OnConnected(leg->GetCallId());
}

void CMainServerSIP::OnCallConnecting(CCallSIP* leg, int status, const char* reason)
{
    if (m_target)
        m_target->OnCallConnecting(leg->GetCallId(), status, reason ? reason : "");
    m_recPairs.OnConnecting(leg->GetCallId(), status, reason ? reason : "");
}

// The contact goes to the host only; the recording pairs get just the status and reason. Null
// texts become empty ones, so the target need not test for null.
void CMainServerSIP::OnCallFailed(CCallSIP* leg, int status, const char* reason, const char* contact)
{
    if (m_target)
        m_target->OnCallFailed(leg->GetCallId(), status, reason ? reason : "", contact ? contact : "");
    m_recPairs.OnFailed(leg->GetCallId(), status, reason ? reason : "");
}

void CMainServerSIP::OnDialCallTimeout(CCallSIP* leg)
{
    if (m_target)
        m_target->OnDialCallTimeout(leg->GetCallId());
    m_recPairs.OnTimeout(leg->GetCallId());
}

void CMainServerSIP::OnCallHangup(CCallSIP* leg)
{
    if (m_target)
        m_target->OnCallHangup(leg->GetCallId());
    m_recPairs.OnHungup(leg->GetCallId());
}

// Recording reports carry the id of the recorded call and go through the event poster, not the
// target, so they skip the known-call filter that the target applies. Without a poster they are
// dropped. The four methods below work the same way.
void CMainServerSIP::OnServerConnectingREC(std::uint32_t recordedId, int status, const char* reason)
{
    if (IServerEventPosterSIP* poster = GetEventPoster())
        poster->OnServerConnectingREC(recordedId, status, reason ? reason : "");
}

void CMainServerSIP::OnServerConnectedREC(std::uint32_t recordedId)
{
    if (IServerEventPosterSIP* poster = GetEventPoster())
        poster->OnServerConnectedREC(recordedId);
}

void CMainServerSIP::OnServerFailedREC(std::uint32_t recordedId, int status, const char* reason)
{
    if (IServerEventPosterSIP* poster = GetEventPoster())
        poster->OnServerFailedREC(recordedId, status, reason ? reason : "");
}

void CMainServerSIP::OnServerTimeoutREC(std::uint32_t recordedId)
{
    if (IServerEventPosterSIP* poster = GetEventPoster())
        poster->OnServerTimeoutREC(recordedId);
}

void CMainServerSIP::OnServerHungupREC(std::uint32_t recordedId)
{
    if (IServerEventPosterSIP* poster = GetEventPoster())
        poster->OnServerHungupREC(recordedId);
}

void CMainServerSIP::CloseRecordingCall(std::uint32_t callId)
{
    // This close is internal work. Its failure must not replace the error number of the host's own
    // last operation, so the old number is put back. A call that is already gone is left alone.
    const int kept = m_lastError;
    if (m_calls.Find(callId))
        CloseCall(callId);
    m_lastError = kept;
}

// True means the leg has been retired here and the caller must not go on using it as a live leg;
// false leaves it in the pool. Reasons 1 and 3 retire it, so reason 2, for example, returns false.
// The host is told first, while the leg can still give its id.
bool CMainServerSIP::OnCallClosed(CCallSIP* leg, int reason)
{
    if (m_target)
        m_target->OnCallClosed(leg->GetCallId());
    // Our BYE ended the dialog (answered or given up): no retransmission of
    // it can come, so the leg need not wait for the closing sweep.
    if (reason != 1 && reason != 3)
        return false;
    m_calls.Retire(leg);
    return true;
}

// The recording pair is dropped before the host hears of the removal, so no pair refers to the leg
// by then. The leg must still be valid here, since its id is read from it.
void CMainServerSIP::OnCallRemoved(CCallSIP* leg)
{
    m_recPairs.Remove(leg->GetCallId());
    if (m_target)
        m_target->OnCallRemoved(leg->GetCallId());
}

void CMainServerSIP::OnIncomingCall(CCallSIP* leg, const CMsgSIP& request, int sourceType, const char* userName,
                                    std::uint32_t lineId, const char* callerName, const char* callerUser,
                                    const char* calledUser, const char* fromUri, const char* toUri,
                                    const char* userAgent, int remoteCrypto)
{
    if (!m_target)
        return;
    CQuorString ip;
    int port = 0;
    request.GetSourceAddress(ip, port);
    auto text = [](const char* t) { return t ? t : ""; };
    // Type 1 reports a user's call by user name and type 2 a line's call by line id. With any
    // other type no event is sent.
    if (sourceType == 1)
        m_target->OnIncomingCallUser(leg->GetCallId(), text(userName), text(callerName), text(callerUser),
                                     text(calledUser), text(fromUri), text(toUri), text(userAgent), ip.GetBuffer(),
                                     port, remoteCrypto);
    else if (sourceType == 2)
        m_target->OnIncomingCallLine(leg->GetCallId(), lineId, text(callerName), text(callerUser), text(calledUser),
                                     text(fromUri), text(toUri), text(userAgent), ip.GetBuffer(), port,
                                     remoteCrypto);
}

void CMainServerSIP::OnCallCancelled(CCallSIP* leg)
{
    if (m_target)
        m_target->OnCallCancelled(leg->GetCallId());
}

void CMainServerSIP::OnRemoteHoldCall(CCallSIP* leg)
{
    if (m_target)
        m_target->OnRemoteHoldCall(leg->GetCallId());
}

void CMainServerSIP::OnRemoteUnHoldCall(CCallSIP* leg)
{
    if (m_target)
        m_target->OnRemoteUnHoldCall(leg->GetCallId());
}

void CMainServerSIP::OnHoldCallTrying(CCallSIP* leg)
{
    if (m_target)
        m_target->OnHoldCallTrying(leg->GetCallId());
}

void CMainServerSIP::OnHoldCallSuccess(CCallSIP* leg)
{
    if (m_target)
        m_target->OnHoldCallSuccess(leg->GetCallId());
}

void CMainServerSIP::OnHoldCallFailed(CCallSIP* leg, int status, const char* reason)
{
    if (m_target)
        m_target->OnHoldCallFailed(leg->GetCallId(), status, reason ? reason : "");
}

void CMainServerSIP::OnUnHoldCallTrying(CCallSIP* leg)
{
    if (m_target)
        m_target->OnUnHoldCallTrying(leg->GetCallId());
}

void CMainServerSIP::OnUnHoldCallSuccess(CCallSIP* leg)
{
    if (m_target)
        m_target->OnUnHoldCallSuccess(leg->GetCallId());
}

void CMainServerSIP::OnUnHoldCallFailed(CCallSIP* leg, int status, const char* reason)
{
    if (m_target)
        m_target->OnUnHoldCallFailed(leg->GetCallId(), status, reason ? reason : "");
}

void CMainServerSIP::OnSendReqTransferCallAccepted(CCallSIP* leg)
{
    if (m_target)
        m_target->OnSendReqTransferCallAccepted(leg->GetCallId());
}

void CMainServerSIP::OnSendReqTransferCallFailed(CCallSIP* leg, int status, const char* reason)
{
    if (m_target)
        m_target->OnSendReqTransferCallFailed(leg->GetCallId(), status, reason ? reason : "");
}

void CMainServerSIP::OnSendReqTransferCallTimeout(CCallSIP* leg)
{
    if (m_target)
        m_target->OnSendReqTransferCallTimeout(leg->GetCallId());
}

void CMainServerSIP::OnRecvReqTransferCallBlind(CCallSIP* leg, const char* referredByUser, const char* referToUser,
                                                const char* referTo)
{
    if (m_target)
        m_target->OnRecvReqTransferCallBlind(leg->GetCallId(), referredByUser ? referredByUser : "",
                                             referToUser ? referToUser : "", referTo ? referTo : "");
}

// Turns the SIP dialog named by the phone into one of our call ids. The event is sent even when no
// leg fits, with kNoId as the replaced call, so the host still learns of the transfer request.
void CMainServerSIP::OnRecvReqTransferCallConsult(CCallSIP* leg, const char* replacedSipCallId, const char* toTag,
                                                  const char* fromTag)
{
    if (!m_target)
        return;
    const CCallSIP* replaced = m_calls.FindByCallId(replacedSipCallId ? replacedSipCallId : "");
    const CQuorString to(toTag ? toTag : ""), from(fromTag ? fromTag : "");
    // The Call-ID alone is not enough: both tags must be present and match, the to tag against our
    // local tag and the from tag against the remote one. If the leg has local tag a1 and remote
    // tag b2, then to a1 with from b2 is accepted, while the swapped pair or an empty tag gives
    // kNoId.
    if (replaced && (to.IsEmpty() || from.IsEmpty() || !replaced->GetLocalTag().Equals(to) ||
                     !replaced->GetRemoteTag().Equals(from)))
        replaced = nullptr;
    m_target->OnRecvReqTransferCallConsult(leg->GetCallId(),
                                           replaced ? replaced->GetCallId() : CCallPoolSIP::kNoId);
}

// A digit for a leg that has since gone is dropped. For a live leg the event is sent even when
// detection of this type is off; the last argument tells the target which it is, and leaves the
// decision there.
void CMainServerSIP::OnDetectedDigitDTMF(std::uint32_t callId, int digit, int type)
{
    const CCallSIP* leg = m_calls.Find(callId);
    if (!leg || !m_target)
        return;
    m_target->OnDetectedDigitDTMF(callId, digit, type, leg->IsDetectDigitOn(type));
}

void CMainServerSIP::OnCallAudioLost(std::uint32_t callId)
{
    // The call's media is removed whether or not anyone listens, and before the host is told.
    m_mediaLayer.DeleteCallMedia(callId);
    if (m_target)
        m_target->OnCallAudioLost(callId);
}

void CMainServerSIP::OnQuorErrorCode(std::uint32_t callId, int code, const char* text)
{
    if (m_target)
        m_target->OnQuorErrorCode(callId, code, text ? text : "");
}

void CMainServerSIP::OnChatMessageIncoming(const CMsgSIP& request, std::uint32_t chatMsgId, int kind,
                                           int sourceType, std::uint32_t lineId, const char* userName,
                                           const char* firstText, const char* toUser, const char* fromUri,
                                           const char* toUri, const char* body)
{
    if (!m_target)
        return;
    CQuorString ip;
    int port = 0;
    request.GetSourceAddress(ip, port);
    auto text = [](const char* t) { return t ? t : ""; };
    m_target->OnChatMessageIncoming(chatMsgId, kind, sourceType, lineId, text(userName), text(firstText),
                                    text(toUser), text(fromUri), text(toUri), text(body), ip.GetBuffer(), port);
}

void CMainServerSIP::OnSubscribeRequestIncoming(const CMsgSIP& request, std::uint32_t subscribeId, int sourceType,
                                                int expiry, std::uint32_t lineId, const char* userName,
                                                const char* text1, const char* text2, const char* text3,
                                                const char* text4)
{
    if (!m_target)
        return;
    CQuorString ip;
    int port = 0;
    request.GetSourceAddress(ip, port);
    auto text = [](const char* t) { return t ? t : ""; };
    m_target->OnSubscribeRequestIncoming(subscribeId, sourceType, expiry, lineId, text(userName), text(text1),
                                         text(text2), text(text3), text(text4), ip.GetBuffer(), port);
}

void CMainServerSIP::OnDiagnosticRecv(const char* text, const char* ip, int port)
{
    if (m_target)
        m_target->OnDiagnosticRecvSIP(text, ip, port);
}

void CMainServerSIP::OnDiagnosticSent(const char* text, const char* ip, int port)
{
    if (m_target)
        m_target->OnDiagnosticSentSIP(text, ip, port);
}

void CMainServerSIP::OnErrorReport(int code, const char* text)
{
    // These errors belong to no call, so the call id is sent as 0xFFFFFFFF.
    if (m_target)
        m_target->OnQuorErrorCode(static_cast<std::uint32_t>(-1), code, text);
}

// The one entry for parsed messages. Requests are counted for flood detection before they are
// dispatched, so refused or unanswered ones count as well; responses are not counted.
void CMainServerSIP::OnMessage(CMsgSIP& message)
{
    if (message.IsRequest()) {
        // Counting never drops the request here; the detector reports floods.
        CountFlood(message);
        DispatchRequest(message);
        return;
    }
    DispatchResponse(message);
}

void CMainServerSIP::AnswerRequest(const CMsgSIP& request, int status, const char* reason)
{
    CMsgSIP response;
    // If no response can be built from the request, nothing is sent and the caller is not told.
    if (request.BuildResponse(status, reason, response))
        Send(response);
}

// For requests that no leg took. One that the scan test counts gets no answer at all. Otherwise an
// UPDATE with a To tag gets 481, and one without a tag gets a plain 200.
void CMainServerSIP::AnswerWithoutLeg(const CMsgSIP& request)
{
    if (IsScanCounted(request))
        return;
    // A To tag names a dialog; one we do not know has ended or never was
    // (RFC 3261 section 12.2.2).
    if (request.HasToTag())
        AnswerRequest(request, 481, "Call/Transaction Does Not Exist");
    else
        AnswerRequest(request, 200, "OK");
}

// True means the request is finished and must not be dispatched further. ACK and CANCEL are let
// through whatever they require, because RFC 3261 does not allow a Require check to refuse them.
bool CMainServerSIP::RefuseUnsupportedRequire(const CMsgSIP& request)
{
    // The options this server acts on when a request requires them
    // (reliable provisionals, and Replaces for an attended transfer).
    static const char* const kSupported[] = {"100rel", "replaces"};
    CQuorString require;
    if (request.IsAck() || request.IsCancel() || !request.GetRequire(require) || require.IsEmpty())
        return false;
    CQuorStringList options;
    // A leading comma makes a single option split too.
    CQuorString::Split(CQuorString(",") + require, ',', options);
    CQuorString unsupported;
    // Option names are compared without regard to case, and empty pieces, such as the one before
    // the added comma, are skipped. "100rel, foo, bar" becomes "foo, bar" here, and that text goes
    // into the Unsupported header.
    for (auto* pos = options.GetHead(); pos;) {
        CQuorString option = options.GetNext(pos);
        option.Trim();
        if (option.IsEmpty())
            continue;
        bool known = false;
        for (const char* s : kSupported)
            known = known || option.EqualsNoCase(s);
        if (known)
            continue;
        if (!unsupported.IsEmpty())
            unsupported += ", ";
        unsupported += option;
    }
    if (unsupported.IsEmpty())
        return false;
    // RFC 3261 section 8.2.2.3: refused, naming what is not supported.
    CMsgSIP response;
    if (request.BuildResponse(420, "Bad Extension", response) &&
        response.AddCustomHeader("Unsupported", unsupported))
        Send(response);
    // The request is used up even if the 420 could not be built.
    return true;
}

// The first branch that fits decides. In-dialog methods are offered to a leg first, and the answer
// given here is only for requests the leg did not take, so no request is answered twice. Where
// IsScanCounted is true the request stays unanswered.
void CMainServerSIP::DispatchRequest(CMsgSIP& request)
{
    if (RefuseUnsupportedRequire(request))
        return;
    if (request.IsOptions()) {
        if (!IsScanCounted(request))
            AnswerRequest(request, 200, "OK");
    } else if (request.IsUpdate()) {
        if (!OfferToCallLeg(request))
            AnswerWithoutLeg(request);
    } else if (request.IsInfo()) {
        if (!OfferInfoToCallLeg(request))
            AnswerWithoutLeg(request);
    } else if (request.IsRegister()) {
        if (!IsScanCounted(request))
            OfferToRegistrar(request);
    } else if (request.IsInvite()) {
        // An INVITE within a known call goes to its leg. Only if no leg takes it is it tried as a
        // new call.
        if (!OfferToCallLeg(request))
            OfferNewInvite(request);
    } else if (request.IsCancel() || request.IsBye()) {
        // RFC 3261 sections 9.2 and 15.1.2: no such call or transaction.
        if (!OfferToCallLeg(request))
            AnswerRequest(request, 481, "Call/Transaction Does Not Exist");
    } else if (request.IsAck() || request.IsRefer()) {
        // Without a leg these belong to no transaction of ours: no answer.
        OfferToCallLeg(request);
    } else if (request.IsNotify()) {
        // The event package decides the owner: presence belongs to the subscriptions, while any
        // other NOTIFY is offered to the call leg.
        if (request.IsEventPresence())
            OfferToSubscriptions(request);
        else if (!OfferToCallLeg(request))
            AnswerWithoutLeg(request);
    } else if (request.IsSubscribe()) {
        // Presence is the one event package served (RFC 6665 section 4.2.1.1).
        if (request.IsEventPresence())
            OfferToSubscriptions(request);
        else if (!IsScanCounted(request))
            AnswerRequest(request, 489, "Bad Event");
    } else if (request.IsMessage()) {
        OfferToChat(request);
    } else if (request.IsPublish() && request.IsEventRtcpXr()) {
        // Call-quality reports of phones: taken without an answer.
    } else if (request.IsPrack()) {
        // RFC 3262 section 4: a PRACK that matches no provisional.
        if (!OfferToCallLeg(request))
            AnswerRequest(request, 481, "Call/Transaction Does Not Exist");
    } else if (!IsScanCounted(request)) {
        // Reached by unknown methods and also by a PUBLISH for any event other than the
        // call-quality one above.
        AnswerRequest(request, 405, "Method Not Allowed");
    }
}

// The method named in the response picks the owner. Responses to methods not listed, such as
// OPTIONS or UPDATE, are dropped.
void CMainServerSIP::DispatchResponse(CMsgSIP& response)
{
    if (response.IsResponseTo("REGISTER")) {
        OfferToLineRegistrations(response);
    } else if (response.IsResponseTo("SUBSCRIBE")) {
        OfferToSubscriptions(response);
    } else if (response.IsResponseTo("MESSAGE")) {
        OfferToChat(response);
    } else if (response.IsResponseTo("NOTIFY")) {
        // Four parts may have sent a NOTIFY, so each is asked in turn and the first that takes the
        // answer ends the search. The general requests come last, as their result is not looked
        // at.
        if (!OfferToCallLeg(response) && !OfferToSubscriptions(response) && !OfferToStandaloneNotify(response))
            OfferToGeneralRequests(response);
    } else if (response.IsResponseTo("INFO")) {
        // The leg is looked up and nothing is done: INFO answers change no state.
    } else if (response.IsResponseTo("INVITE") || response.IsResponseTo("CANCEL") ||
               response.IsResponseTo("BYE") || response.IsResponseTo("REFER") || response.IsResponseTo("PRACK")) {
        OfferToCallLeg(response);
    }
}

// Finds who sent a request: a registered user, then a line that fits the called name, then a
// catch-all line. On success exactly one of user and line is set. On false both are null, and
// scanCounted, if given, tells a request stopped by the scan test from one that simply has no
// owner.
bool CMainServerSIP::ClassifySource(const CMsgSIP& request, CUserSIP*& user, CLineSIP*& line, int& sourceType,
                                    bool* scanCounted)
{
    user = nullptr;
    line = nullptr;
    sourceType = kSourceNone;
    if (scanCounted)
        *scanCounted = false;
    const CPeerAddrSIP& peer = request.TransportAddr().GetPeerAddr();

    // A phone's requests carry its address-of-record in From; the Contact
    // user is only what the phone chose to be reached at, tried last for
    // phones that put their account name there and something else in From.
    CQuorString fromUser, display, contactUser;
    request.GetFromUserDisplay(fromUser, display);
    request.GetContactUser(contactUser);
    for (const CQuorString* name : {&fromUser, &contactUser}) {
        if (name->IsEmpty())
            continue;
        // The name must fit the address the request came from, and the record found must be
        // registered. With From "sales" unknown and Contact "201" registered at this peer, the
        // first pass finds nothing and the second returns user 201.
        if (CUserSIP* found = m_users.FindRegistered(*name, peer); found && found->IsRegistered()) {
            user = found;
            sourceType = kSourceUser;
            return true;
        }
    }

    // The called name is the user in the request URI; the To user stands in when that is missing
    // or empty.
    CQuorString called;
    if (!request.GetRequestUser(called) || called.IsEmpty())
        request.GetToUser(called);
    if (CLineSIP* found = m_lines.FindForRequest(called, peer)) {
        line = found;
        sourceType = kSourceLine;
        return true;
    }

    // The scan test must come before the catch-all. Asked the other way round, a catch-all line
    // for this peer would accept requests that ought to be counted as a scan.
    if (IsScanCounted(request)) {
        if (scanCounted)
            *scanCounted = true;
        return false;
    }
    if (CLineSIP* catchAll = m_lines.FindCatchAll(peer)) {
        line = catchAll;
        sourceType = kSourceLine;
        return true;
    }
    return false;
}

namespace {

// The source IP and port of a peer address for an event; empty and 0 without one.
void PeerText(const CPeerAddrSIP& peer, CQuorString& ip, int& port)
{
    port = 0;
    // On failure both values are set again, so nothing the failed call may have left in them
    // reaches an event.
    if (!peer.GetAddrIP(ip, port)) {
        ip.Empty();
        port = 0;
    }
}

}  // namespace

void CMainServerSIP::OnRegisterUser(const char* userName, const char* domain, const char* userAgent,
                                    const CPeerAddrSIP& peer, std::uint64_t regId)
{
    if (!m_target)
        return;
    CQuorString ip;
    int port = 0;
    PeerText(peer, ip, port);
    m_target->OnRegisterUser(userName, domain, userAgent, ip, port, regId);
}

void CMainServerSIP::OnRegisterUserSuccess(const CMsgSIP& request, CUserSIP* user, const CPeerAddrSIP& peer,
                                           std::uint64_t regId, int expiry)
{
    if (!user)
        return;
    // The user is marked registered before the host is told and also without a target, so a host
    // that acts on the event finds the registration in place.
    m_users.SetRegistered(&request, user, peer, expiry, regId);
    if (!m_target)
        return;
    CQuorString ip;
    int port = 0;
    PeerText(peer, ip, port);
    // The name reported is that of the top record, so a registration held by an attached entry
    // appears under the user name the host knows.
    m_target->OnRegisterUserSuccess(user->GetTopRoot()->GetName(), ip, port, regId);
}

void CMainServerSIP::OnRegisterUserFailed(CUserSIP* user, const CPeerAddrSIP& peer, std::uint64_t regId)
{
    if (!user || !m_target)
        return;
    CQuorString ip;
    int port = 0;
    PeerText(peer, ip, port);
    // The last argument is 1 when the failed record is an attached entry and 0 when it is the
    // user's own.
    m_target->OnRegisterUserFailed(user->GetTopRoot()->GetName(), ip, port, regId, user->IsAttached() ? 1 : 0);
}

void CMainServerSIP::OnUnRegisterUser(CUserSIP* user, int flag)
{
    if (!user)
        return;
    // The record may be an attached entry whose deletion is queued; it stays
    // valid until the current job ends.
    const CQuorString name = user->GetTopRoot()->GetName();
    if (user->IsRegistered())
        m_users.Unregister(user);
    if (m_target)
        m_target->OnUnRegisterUser(name, flag);
}

// True means a leg has dealt with the message. A matched response always counts as taken, while
// for a request the leg's own result is returned, and on false the dispatcher may answer in its
// place.
bool CMainServerSIP::OfferToCallLeg(CMsgSIP& message)
{
    CQuorString callId;
    message.GetCallId(callId);
    CCallSIP* leg = m_calls.FindByCallId(callId);
    // A shared Call-ID only finds the candidate; the leg must also recognise the message as its
    // own.
    if (!leg || !leg->MatchesMessage(message))
        return false;
    if (message.IsRequest())
        return leg->OnRequest(message, false);
    leg->OnResponse(message);
    return true;
}

// Works like OfferToCallLeg for requests, but keeps hold of the leg so that the digit can be read
// with its call id. If the leg does not take the INFO, no digit is read from it.
bool CMainServerSIP::OfferInfoToCallLeg(CMsgSIP& request)
{
    CQuorString callId;
    request.GetCallId(callId);
    CCallSIP* leg = m_calls.FindByCallId(callId);
    if (!leg || !leg->MatchesMessage(request) || !leg->OnRequest(request, false))
        return false;
    // The leg has answered; the digit is read after, so a digit event never
    // precedes the 200 that stops the phone's retransmissions.
    m_digitInfo.OnInfo(request, leg->GetCallId());
    return true;
}

// Makes a leg for the Call-ID and gives it the INVITE. The true passed to OnRequest marks a new
// call, where the offers to existing legs pass false.
bool CMainServerSIP::OfferNewInvite(CMsgSIP& request)
{
    CQuorString callId;
    request.GetCallId(callId);
    CCallSIP* leg = nullptr;
    if (!m_calls.FindOrCreate(false, callId, leg) || !leg)
        return false;
    if (leg->OnRequest(request, true))
        return true;
    // A leg that did not take its INVITE is retired at once, so it does not stay in the pool. It
    // must not be used after this.
    m_calls.Retire(leg);
    return false;
}
