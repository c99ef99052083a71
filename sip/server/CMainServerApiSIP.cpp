#include "sip/server/CMainServerApiSIP.h"

#include <cstring>

#include "sip/message/CQuorStackBuildLibSDP.h"
#include "sip/server/CMainServerSIP.h"
#include "sip/server/CQuorServerEventSIP.h"

CMainServerApiSIP::CMainServerApiSIP(CQuorServerEventSIP* poster)
    : m_poster(poster), m_direct(poster), m_server(std::make_unique<CMainServerSIP>())
{
}

CMainServerApiSIP::~CMainServerApiSIP()
{
    // The server's legs may still report while it goes; nothing is known
    // any more by then, and the poster drops what the receiver stopped.
    m_server.reset();
    m_known.RemoveAll();
}

bool CMainServerApiSIP::CheckStarted()
{
    if (m_started)
        return true;
    Fail(kErrorNotStarted);
    return false;
}

void CMainServerApiSIP::Fail(int code)
{
    m_server->SetQuorErrorCode(code);
}

bool CMainServerApiSIP::FailWith(int code)
{
    Fail(code);
    return false;
}

bool CMainServerApiSIP::IsTooLong(const char* userName)
{
    return userName && std::strlen(userName) > static_cast<std::size_t>(kMaxUserName);
}

void CMainServerApiSIP::Stop()
{
    m_started = false;
    m_server->Stop();
    m_known.RemoveAll();
}

void CMainServerApiSIP::AddKnown(std::uint32_t callId)
{
    m_known.SetAtNew(callId, -1);
}

// ---------------------------------------------------------------- lifecycle

bool CMainServerApiSIP::Initialize(std::uint64_t value)
{
    (void)value;
    Stop();
    if (m_server->Start(this)) {
        m_started = true;
        return true;
    }
    // The server's own error stays for GetQuorErrorCode.
    Stop();
    return false;
}

void CMainServerApiSIP::UnInitialize()
{
    Stop();
}

int CMainServerApiSIP::GetQuorErrorCode()
{
    return m_server->GetQuorErrorCode();
}

// ---------------------------------------------------------------- settings

bool CMainServerApiSIP::AddNetworkRouteSIP(const char* assignedIP, const char* routerIP)
{
    if (!CheckStarted())
        return false;
    // The server keeps its own copies: the caller's texts live only while it waits.
    const CQuorString assigned(assignedIP ? assignedIP : "");
    const CQuorString router(routerIP ? routerIP : "");
    return m_server->AddNetworkRouteSIP(assigned, router);
}

bool CMainServerApiSIP::AddNetworkRouteRTP(const char* assignedIP, const char* routerIP)
{
    if (!CheckStarted())
        return false;
    const CQuorString assigned(assignedIP ? assignedIP : "");
    const CQuorString router(routerIP ? routerIP : "");
    return m_server->AddNetworkRouteRTP(assigned, router);
}

void CMainServerApiSIP::CloseNetwork(int transport)
{
    if (m_started)
        m_server->CloseNetwork(transport);
}

void CMainServerApiSIP::CryptoMediaNONE(bool forced)
{
    // A setting of the server, kept across starts: no started test.
    m_server->CryptoSetting().SetCryptoNone(forced);
}

void CMainServerApiSIP::CryptoMediaSDP(bool forced)
{
    m_server->CryptoSetting().SetCryptoSDP(forced);
}

bool CMainServerApiSIP::SetDiagnosticLog(bool receiveFlag, bool sendFlag)
{
    if (!CheckStarted())
        return false;
    m_server->SetDiagnosticLog(receiveFlag, sendFlag);
    return true;
}

bool CMainServerApiSIP::SetUserAgentName(const char* name)
{
    if (!CheckStarted())
        return false;
    m_server->SetUserAgentName(name);
    return true;
}

CQuorString CMainServerApiSIP::GetUserAgentName()
{
    // The text SetUserAgentName set, so the layer above can read back what
    // every outgoing message carries.
    if (!CheckStarted())
        return CQuorString();
    return m_server->GetUserAgent();
}

bool CMainServerApiSIP::SetSessionNameSDP(const char* name)
{
    if (!CheckStarted())
        return false;
    m_server->SetSessionNameSDP(name);
    return true;
}

CQuorString CMainServerApiSIP::GetSessionNameSDP()
{
    if (!CheckStarted())
        return CQuorString();
    return sdp_get_session_name();
}

bool CMainServerApiSIP::SetRecordFormat(int format)
{
    if (!CheckStarted())
        return false;
    m_server->SetRecordFormat(format);
    return true;
}

// ---------------------------------------------------------------- users and registrations

bool CMainServerApiSIP::AddUser(const char* userName, const char* password, const char* codecList)
{
    if (IsTooLong(userName))
        return FailWith(kErrorLoginLength);
    return CheckStarted() && m_server->AddUser(userName, password, codecList);
}

void CMainServerApiSIP::RemoveUser(const char* userName)
{
    if (IsTooLong(userName) || !m_started)
        return;
    m_server->RemoveUser(userName);
}

bool CMainServerApiSIP::GetUserCodecList(const char* userName, CQuorString* codecList)
{
    if (IsTooLong(userName))
        return FailWith(kErrorLoginLength);
    if (!CheckStarted())
        return false;
    CQuorString list;
    if (!m_server->GetUserCodecList(userName, list))
        return false;
    if (codecList)
        *codecList = list;
    return true;
}

bool CMainServerApiSIP::RegisterUserExpiry(int expiry)
{
    // A setting of the registrar, kept across starts: no started test.
    return m_server->RegisterUserExpiry(expiry);
}

// ---------------------------------------------------------------- lines

void CMainServerApiSIP::RemoveLine(std::uint32_t lineId)
{
    if (m_started)
        m_server->RemoveLine(lineId);
}

// ---------------------------------------------------------------- waves

std::uint32_t CMainServerApiSIP::LoadWave(const char* fileName, const CQuorDataBlock* memory)
{
    if (!CheckStarted())
        return kNoId;
    static const CQuorDataBlock kNoData;
    return m_server->LoadWave(fileName, memory ? *memory : kNoData);
}

void CMainServerApiSIP::UnloadWave(std::uint32_t waveId)
{
    if (m_started)
        m_server->UnloadWave(waveId);
}

// ---------------------------------------------------------------- media of a call

bool CMainServerApiSIP::SetCallMediaOption(std::uint32_t callId, int muteType)
{
    return CheckStarted() && m_server->SetCallMuteREC(callId, muteType);
}

bool CMainServerApiSIP::SendAudioData(std::uint32_t callId, const CQuorDataChunk* pcm)
{
    if (!CheckStarted())
        return false;
    static const CQuorDataChunk kNoData;
    return m_server->SendAudioData(callId, pcm ? *pcm : kNoData);
}

bool CMainServerApiSIP::MuteCallServerREC(int pause, std::uint32_t callId)
{
    return CheckStarted() && m_server->PauseRecordCall(pause, callId);
}

// ---------------------------------------------------------------- calls

bool CMainServerApiSIP::SendStatusResponse(std::uint32_t callId, int statusCode, const char* reasonPhrase,
                                           const char* contactUri, bool* finalSent, const char* codecList)
{
    bool sent = false;
    const bool ok = CheckStarted() && m_server->SendStatusResponse(callId, statusCode, reasonPhrase, contactUri,
                                                                   sent, codecList);
    if (finalSent)
        *finalSent = sent;
    return ok;
}

std::uint32_t CMainServerApiSIP::DialCallUser(const char* userName, const char* text1, const char* text2,
                                              const char* text3, const char* text4, const char* text5,
                                              const char* text6, const char* codecList, std::uint32_t timeoutWord)
{
    if (!CheckStarted())
        return kNoId;
    const std::uint32_t callId =
        m_server->DialCallUser(userName, text1, text2, text3, text4, text5, text6, codecList, timeoutWord);
    if (callId != kNoId)
        AddKnown(callId);
    return callId;
}

std::uint32_t CMainServerApiSIP::DialCallLine(std::uint32_t lineId, const char* text1, const char* text2,
                                              const char* text3, const char* text4, const char* text5,
                                              const char* text6, const char* codecList, std::uint32_t timeoutWord)
{
    if (!CheckStarted())
        return kNoId;
    const std::uint32_t callId =
        m_server->DialCallLine(lineId, text1, text2, text3, text4, text5, text6, codecList, timeoutWord);
    if (callId != kNoId)
        AddKnown(callId);
    return callId;
}

bool CMainServerApiSIP::SendDigitDTMF(int type, std::uint32_t callId, int digit)
{
    if (!CheckStarted())
        return false;
    // Event codes 0 to 16 only: a negative one would name no tone either.
    if (digit < 0 || digit > kMaxDigit)
        return FailWith(kErrorDtmfDigit);
    if (type == -1)
        type = kDtmfRfc2833;
    if (type != kDtmfRfc2833 && type != kDtmfInBand)
        return FailWith(kErrorDtmfType);
    return m_server->SendDigitDTMF(type, callId, digit);
}

bool CMainServerApiSIP::DetectDigitDTMF(int type, std::uint32_t callId, bool enable)
{
    if (!CheckStarted())
        return false;
    if (callId == kNoId)
        return false;
    return m_server->DetectDigitDTMF(type, callId, enable);
}

// The recording call stays unknown above: its call events are the pair's
// business, and only its close and removal travel up.

// ---------------------------------------------------------------- chat, presence, NOTIFY

bool CMainServerApiSIP::RespondChatMessage(int kind, std::uint32_t chatMsgId, int statusCode, const char* reasonPhrase,
                                           const char* text1, const char* text2)
{
    if (!CheckStarted())
        return false;
    switch (kind) {
    case kChatAcceptWithLogin:
        return m_server->RespondChatMessage(chatMsgId, text1, text2);
    case kChatAccept:
        return m_server->RespondChatMessage(chatMsgId);
    case kChatReject:
        return m_server->RespondChatMessage(chatMsgId, statusCode, reasonPhrase);
    default:
        return FailWith(kErrorBadValue);
    }
}

std::uint32_t CMainServerApiSIP::SendChatMessage(int route, std::uint32_t lineId, const char* msgFrom,
                                                 const char* msgTo, int kind, const char* messageText)
{
    if (!CheckStarted())
        return kNoId;
    switch (route) {
    case kRouteUser:
        return m_server->SendChatMessageUser(msgFrom, msgTo, kind, messageText);
    case kRouteLine:
        return m_server->SendChatMessageLine(lineId, msgFrom, msgTo, kind, messageText);
    default:
        FailWith(kErrorBadValue);
        return kNoId;
    }
}

// ---------------------------------------------------------------- upward: as given

void CMainServerApiSIP::OnDiagnosticSentSIP(const char* text, const char* toIP, int toPort)
{
    m_poster->PostDiagnosticSentSIP(text, toIP, toPort);
}

void CMainServerApiSIP::OnDiagnosticRecvSIP(const char* text, const char* fromIP, int fromPort)
{
    m_poster->PostDiagnosticRecvSIP(text, fromIP, fromPort);
}

void CMainServerApiSIP::OnQuorErrorCode(std::uint32_t callId, int errorCode, const char* errorText)
{
    m_poster->PostQuorErrorCode(callId, errorCode, errorText);
}

void CMainServerApiSIP::OnLineRegisterTrying(std::uint32_t lineId)
{
    m_poster->PostLineRegisterTrying(lineId);
}

void CMainServerApiSIP::OnLineRegisterFailed(std::uint32_t lineId, int statusCode, const char* reasonPhrase)
{
    m_poster->PostLineRegisterFailed(lineId, statusCode, reasonPhrase);
}

void CMainServerApiSIP::OnLineRegisterSuccess(std::uint32_t lineId)
{
    m_poster->PostLineRegisterSuccess(lineId);
}

void CMainServerApiSIP::OnLineUnRegisterTrying(std::uint32_t lineId)
{
    m_poster->PostLineUnRegisterTrying(lineId);
}

void CMainServerApiSIP::OnLineUnRegisterFailed(std::uint32_t lineId, int statusCode, const char* reasonPhrase)
{
    m_poster->PostLineUnRegisterFailed(lineId, statusCode, reasonPhrase);
}

void CMainServerApiSIP::OnLineUnRegisterSuccess(std::uint32_t lineId)
{
    m_poster->PostLineUnRegisterSuccess(lineId);
}

void CMainServerApiSIP::OnAttackDetectedScanSIP(const char* reqMethod, const char* addrIP, int addrPort, int addrType)
{
    m_poster->PostAttackDetectedScanSIP(reqMethod, addrIP, addrPort, addrType);
}

void CMainServerApiSIP::OnAttackDetectedFloodSIP(const char* addrIP, int addrPort, int addrType)
{
    m_poster->PostAttackDetectedFloodSIP(addrIP, addrPort, addrType);
}

void CMainServerApiSIP::OnAttackDetectedBruteForceSIP(const char* reqMethod, int authFailureCount, const char* addrIP,
                                                      int addrPort, int addrType)
{
    m_poster->PostAttackDetectedBruteForceSIP(reqMethod, authFailureCount, addrIP, addrPort, addrType);
}

void CMainServerApiSIP::OnTimer(std::uint32_t timerId)
{
    m_poster->PostTimer(timerId);
}

void CMainServerApiSIP::OnSendReqTransferCallTimeout(std::uint32_t callId)
{
    m_poster->PostSendReqTransferCallTimeout(callId);
}

void CMainServerApiSIP::OnSendReqTransferCallAccepted(std::uint32_t callId)
{
    m_poster->PostSendReqTransferCallAccepted(callId);
}

void CMainServerApiSIP::OnSendReqTransferCallFailed(std::uint32_t callId, int status, const char* reason)
{
    m_poster->PostSendReqTransferCallFailed(callId, status, reason);
}

void CMainServerApiSIP::OnHoldCallSuccess(std::uint32_t callId)
{
    m_poster->PostHoldCallSuccess(callId);
}

void CMainServerApiSIP::OnHoldCallTrying(std::uint32_t callId)
{
    m_poster->PostHoldCallTrying(callId);
}

void CMainServerApiSIP::OnHoldCallFailed(std::uint32_t callId, int status, const char* reason)
{
    m_poster->PostHoldCallFailed(callId, status, reason);
}

void CMainServerApiSIP::OnUnHoldCallSuccess(std::uint32_t callId)
{
    m_poster->PostUnHoldCallSuccess(callId);
}

void CMainServerApiSIP::OnUnHoldCallTrying(std::uint32_t callId)
{
    m_poster->PostUnHoldCallTrying(callId);
}

void CMainServerApiSIP::OnUnHoldCallFailed(std::uint32_t callId, int status, const char* reason)
{
    m_poster->PostUnHoldCallFailed(callId, status, reason);
}

void CMainServerApiSIP::OnCallClosed(std::uint32_t callId)
{
    m_poster->PostCallClosed(callId);
}

void CMainServerApiSIP::OnRegisterUser(const char* userName, const char* domain, const char* userAgent,
                                       const char* fromIP, int fromPort, std::uint64_t regId)
{
    m_poster->PostRegisterUser(userName, domain, userAgent, fromIP, fromPort, static_cast<std::uint32_t>(regId));
}

void CMainServerApiSIP::OnRegisterUserSuccess(const char* userName, const char* fromIP, int fromPort,
                                              std::uint64_t regId)
{
    m_poster->PostRegisterUserSuccess(userName, fromIP, fromPort, static_cast<std::uint32_t>(regId));
}

void CMainServerApiSIP::OnRegisterUserFailed(const char* userName, const char* fromIP, int fromPort,
                                             std::uint64_t regId, int flag)
{
    m_poster->PostRegisterUserFailed(userName, fromIP, fromPort, static_cast<std::uint32_t>(regId), flag);
}

void CMainServerApiSIP::OnUnRegisterUser(const char* userName, int flag)
{
    m_poster->PostUnRegisterUser(userName, flag);
}

// ---------------------------------------------------------------- upward: the known call ids

void CMainServerApiSIP::OnIncomingCallLine(std::uint32_t callId, std::uint32_t lineId, const char* callerName,
                                           const char* callerUser, const char* calledUser, const char* fromUri,
                                           const char* toUri, const char* userAgent, const char* fromIP, int fromPort,
                                           int remoteCrypto)
{
    RemoveKnown(callId);
    AddKnown(callId);
    m_poster->PostIncomingCallLine(callId, lineId, callerName, callerUser, calledUser, fromUri, toUri, userAgent,
                                   fromIP, fromPort, remoteCrypto);
}

void CMainServerApiSIP::OnIncomingCallUser(std::uint32_t callId, const char* userName, const char* callerName,
                                           const char* callerUser, const char* calledUser, const char* fromUri,
                                           const char* toUri, const char* userAgent, const char* fromIP, int fromPort,
                                           int remoteCrypto)
{
    RemoveKnown(callId);
    AddKnown(callId);
    m_poster->PostIncomingCallUser(callId, userName, callerName, callerUser, calledUser, fromUri, toUri, userAgent,
                                   fromIP, fromPort, remoteCrypto);
}

void CMainServerApiSIP::OnCallRemoved(std::uint32_t callId)
{
    RemoveKnown(callId);
    m_poster->PostCallRemoved(callId);
}

void CMainServerApiSIP::OnCallCancelled(std::uint32_t callId)
{
    if (IsKnownCall(callId))
        m_poster->PostCallCancelled(callId);
}

void CMainServerApiSIP::OnDialCallConnected(std::uint32_t callId)
{
    if (IsKnownCall(callId))
        m_poster->PostDialCallConnected(callId);
}

void CMainServerApiSIP::OnCallConnected(std::uint32_t callId)
{
    if (IsKnownCall(callId))
        m_poster->PostCallConnected(callId);
}

void CMainServerApiSIP::OnCallConnecting(std::uint32_t callId, int status, const char* reason)
{
    if (IsKnownCall(callId))
        m_poster->PostCallConnecting(callId, status, reason);
}

void CMainServerApiSIP::OnCallFailed(std::uint32_t callId, int status, const char* reason, const char* contact)
{
    if (IsKnownCall(callId))
        m_poster->PostCallFailed(callId, status, reason, contact);
}

void CMainServerApiSIP::OnDetectedDigitDTMF(std::uint32_t callId, int digit, int type, bool enabled)
{
    if (IsKnownCall(callId))
        m_poster->PostDetectedDigitDTMF(callId, digit, type, enabled);
}

void CMainServerApiSIP::OnCallAudioLost(std::uint32_t callId)
{
    if (IsKnownCall(callId))
        m_poster->PostCallAudioLost(callId);
}

void CMainServerApiSIP::OnRecvReqTransferCallBlind(std::uint32_t callId, const char* referredByUser,
                                                   const char* referToUser, const char* referTo)
{
    if (IsKnownCall(callId))
        m_poster->PostRecvReqTransferCallBlind(callId, referredByUser, referToUser, referTo);
}

void CMainServerApiSIP::OnRecvReqTransferCallConsult(std::uint32_t callId, std::uint32_t replacedCallId)
{
    if (IsKnownCall(callId))
        m_poster->PostRecvReqTransferCallConsult(callId, replacedCallId);
}

void CMainServerApiSIP::OnRemoteHoldCall(std::uint32_t callId)
{
    if (IsKnownCall(callId))
        m_poster->PostRemoteHoldCall(callId);
}

void CMainServerApiSIP::OnRemoteUnHoldCall(std::uint32_t callId)
{
    if (IsKnownCall(callId))
        m_poster->PostRemoteUnHoldCall(callId);
}

void CMainServerApiSIP::OnDialCallTimeout(std::uint32_t callId)
{
    if (IsKnownCall(callId))
        m_poster->PostDialCallTimeout(callId);
}

void CMainServerApiSIP::OnCallTimeout(std::uint32_t callId)
{
    if (IsKnownCall(callId))
        m_poster->PostCallTimeout(callId);
}

void CMainServerApiSIP::OnCallHangup(std::uint32_t callId)
{
    if (IsKnownCall(callId))
        m_poster->PostCallHangup(callId);
}

// ---------------------------------------------------------------- upward: chat and presence by kind

void CMainServerApiSIP::OnChatMessageIncoming(std::uint32_t id, int kind, int sourceType, std::uint32_t lineId,
                                              const char* userName, const char* firstText, const char* toUser,
                                              const char* fromUri, const char* toUri, const char* body,
                                              const char* fromIP, int fromPort)
{
    constexpr int kTypingActive = 100, kTypingIdle = 101, kText = 102;
    const bool user = sourceType == CMainServerSIP::kSourceUser;
    const bool line = sourceType == CMainServerSIP::kSourceLine;
    if (!user && !line)
        return;
    if (kind == kText) {
        if (user)
            m_poster->PostChatMessageTextUser(id, userName, firstText, toUser, fromUri, toUri, body, fromIP, fromPort);
        else
            m_poster->PostChatMessageTextLine(id, lineId, firstText, toUser, fromUri, toUri, body, fromIP, fromPort);
    } else if (kind == kTypingActive || kind == kTypingIdle) {
        const bool active = kind == kTypingActive;
        if (user)
            m_poster->PostChatTypingUser(id, active, userName, firstText, toUser, fromUri, toUri, fromIP, fromPort);
        else
            m_poster->PostChatTypingLine(id, active, lineId, firstText, toUser, fromUri, toUri, fromIP, fromPort);
    }
}

void CMainServerApiSIP::OnSubscribeRequestIncoming(std::uint32_t id, int sourceType, int expiry, std::uint32_t lineId,
                                                   const char* userName, const char* text1, const char* text2,
                                                   const char* text3, const char* text4, const char* fromIP,
                                                   int fromPort)
{
    if (sourceType == CMainServerSIP::kSourceUser)
        m_poster->PostSubscribeRequestUser(id, userName, expiry, text1, text2, text3, text4, fromIP, fromPort);
    else if (sourceType == CMainServerSIP::kSourceLine)
        m_poster->PostSubscribeRequestLine(id, lineId, expiry, text1, text2, text3, text4, fromIP, fromPort);
}

// ---------------------------------------------------------------- the server core's own posts

void CMainServerApiSIP::DirectPoster::OnLineRegisterTrying(std::uint32_t lineId)
{
    m_poster->PostLineRegisterTrying(lineId);
}

void CMainServerApiSIP::DirectPoster::OnLineUnRegisterTrying(std::uint32_t lineId)
{
    m_poster->PostLineUnRegisterTrying(lineId);
}

void CMainServerApiSIP::DirectPoster::OnPlayWaveDone(std::uint32_t waveId, std::uint32_t callId)
{
    m_poster->PostPlayWaveDone(waveId, callId);
}

void CMainServerApiSIP::DirectPoster::OnRecordedWave(std::uint32_t callId, const CQuorDataBlock& image)
{
    m_poster->PostRecordedWave(callId, image);
}

void CMainServerApiSIP::DirectPoster::OnChatMessageSuccess(std::uint32_t id, const char* text)
{
    m_poster->PostChatMessageSuccess(id, text);
}

void CMainServerApiSIP::DirectPoster::OnChatMessageTimeout(std::uint32_t id, const char* text)
{
    m_poster->PostChatMessageTimeout(id, text);
}

void CMainServerApiSIP::DirectPoster::OnChatMessageFailed(std::uint32_t id, int status, const char* reason,
                                                          const char* text)
{
    m_poster->PostChatMessageFailed(id, status, reason, text);
}

void CMainServerApiSIP::DirectPoster::OnChatMessageTrying(std::uint32_t id, int status, const char* reason,
                                                          const char* text)
{
    m_poster->PostChatMessageTrying(id, status, reason, text);
}

void CMainServerApiSIP::DirectPoster::OnChatTypingSuccess(std::uint32_t id, bool active)
{
    m_poster->PostChatTypingSuccess(id, active);
}

void CMainServerApiSIP::DirectPoster::OnChatTypingTimeout(std::uint32_t id, bool active)
{
    m_poster->PostChatTypingTimeout(id, active);
}

void CMainServerApiSIP::DirectPoster::OnChatTypingTrying(std::uint32_t id, bool active, int status, const char* reason)
{
    m_poster->PostChatTypingTrying(id, active, status, reason);
}

void CMainServerApiSIP::DirectPoster::OnChatTypingFailed(std::uint32_t id, bool active, int status, const char* reason)
{
    m_poster->PostChatTypingFailed(id, active, status, reason);
}

void CMainServerApiSIP::DirectPoster::OnSubscribeSuccess(std::uint32_t subscribeId)
{
    m_poster->PostSubscribeSuccess(subscribeId);
}

void CMainServerApiSIP::DirectPoster::OnSubscribeFailed(std::uint32_t subscribeId, int status, const char* reason)
{
    m_poster->PostSubscribeFailed(subscribeId, status, reason);
}

void CMainServerApiSIP::DirectPoster::OnSendNotifyMsgSuccess(std::uint32_t notifyId)
{
    m_poster->PostSendNotifyMsgSuccess(notifyId);
}

void CMainServerApiSIP::DirectPoster::OnSendNotifyMsgFailed(std::uint32_t notifyId, int status, const char* reason)
{
    m_poster->PostSendNotifyMsgFailed(notifyId, status, reason);
}

void CMainServerApiSIP::DirectPoster::OnServerConnectingREC(std::uint32_t callId, int status, const char* reason)
{
    m_poster->PostServerConnectingREC(callId, status, reason);
}

void CMainServerApiSIP::DirectPoster::OnServerConnectedREC(std::uint32_t callId)
{
    m_poster->PostServerConnectedREC(callId);
}

void CMainServerApiSIP::DirectPoster::OnServerFailedREC(std::uint32_t callId, int status, const char* reason)
{
    m_poster->PostServerFailedREC(callId, status, reason);
}

void CMainServerApiSIP::DirectPoster::OnServerTimeoutREC(std::uint32_t callId)
{
    m_poster->PostServerTimeoutREC(callId);
}

void CMainServerApiSIP::DirectPoster::OnServerHungupREC(std::uint32_t callId)
{
    m_poster->PostServerHungupREC(callId);
}

// The operations of the Pass rows: the server's operation of the same name,
// once the server is started.
#define QUOR_SIP_API_Pass(name, kind, params, args)                                                                   \
    QUOR_SIP_RESULT(kind) CMainServerApiSIP::name params                                                               \
    {                                                                                                                  \
        return CheckStarted() ? m_server->name args : QuorServerOperationsSIP::Failure<QUOR_SIP_RESULT(kind)>();       \
    }
#define QUOR_SIP_API_Hand(name, kind, params, args)
#define QUOR_SIP_DEFINE_API(name, kind, queue, caller, api, params, args) QUOR_SIP_API_##api(name, kind, params, args)
QUOR_SIP_SERVER_OPERATIONS(QUOR_SIP_DEFINE_API)
#undef QUOR_SIP_DEFINE_API
#undef QUOR_SIP_API_Hand
#undef QUOR_SIP_API_Pass
