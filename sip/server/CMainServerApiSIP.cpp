#include "sip/server/CMainServerApiSIP.h"

#include "sip/message/CQuorStackBuildLibSDP.h"
#include "sip/server/CMainServerSIP.h"
#include "sip/server/CQuorServerEventSIP.h"

using Self = CMainServerApiSIP;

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

bool Self::CheckStarted()
{
    if (m_started)
        return true;
    Fail(kErrorNotStarted);
    return false;
}

void Self::Fail(int code)
{
    m_server->SetQuorErrorCode(code);
}

void Self::Stop()
{
    m_started = false;
    m_server->Stop();
    m_known.RemoveAll();
}

void Self::AddKnown(std::uint32_t callId)
{
    m_known.SetAtNew(callId, -1);
}

// ---------------------------------------------------------------- lifecycle

bool Self::Initialize(std::uint64_t value)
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

void Self::UnInitialize()
{
    Stop();
}

int Self::GetQuorErrorCode()
{
    return m_server->GetQuorErrorCode();
}

// ---------------------------------------------------------------- settings

bool Self::OpenNetwork(int transport, const char* listenIP, int listenPort, const char* certificate)
{
    if (!CheckStarted())
        return false;
    return m_server->OpenNetwork(transport, listenIP, listenPort, certificate);
}

void Self::CloseNetwork(int transport)
{
    if (m_started)
        m_server->CloseNetwork(transport);
}

bool Self::SetUserAgentName(const char* name)
{
    if (!CheckStarted())
        return false;
    m_server->SetUserAgentName(name);
    return true;
}

CQuorString Self::GetUserAgentName()
{
    // The text SetUserAgentName set, so the layer above can read back what
    // every outgoing message carries.
    if (!CheckStarted())
        return CQuorString();
    return m_server->GetUserAgent();
}

CQuorString Self::GetSessionNameSDP()
{
    if (!CheckStarted())
        return CQuorString();
    return sdp_get_session_name();
}

bool Self::AttackDetectScanSIP(const char* domain)
{
    if (!CheckStarted())
        return false;
    return m_server->AttackDetectScanSIP(domain);
}

bool Self::AttackDetectFloodSIP(int requestLimit)
{
    if (!CheckStarted())
        return false;
    return m_server->AttackDetectFloodSIP(requestLimit);
}

bool Self::AttackDetectBruteForceSIP(int failureCount, int intervalSeconds)
{
    if (!CheckStarted())
        return false;
    return m_server->AttackDetectBruteForceSIP(failureCount, intervalSeconds);
}

// ---------------------------------------------------------------- upward: as given

void Self::OnDiagnosticSentSIP(const char* text, const char* toIP, int toPort)
{
    m_poster->PostDiagnosticSentSIP(text, toIP, toPort);
}

void Self::OnDiagnosticRecvSIP(const char* text, const char* fromIP, int fromPort)
{
    m_poster->PostDiagnosticRecvSIP(text, fromIP, fromPort);
}

void Self::OnQuorErrorCode(std::uint32_t callId, int errorCode, const char* errorText)
{
    m_poster->PostQuorErrorCode(callId, errorCode, errorText);
}

void Self::OnLineRegisterTrying(std::uint32_t lineId)
{
    m_poster->PostLineRegisterTrying(lineId);
}

void Self::OnLineRegisterFailed(std::uint32_t lineId, int statusCode, const char* reasonPhrase)
{
    m_poster->PostLineRegisterFailed(lineId, statusCode, reasonPhrase);
}

void Self::OnLineRegisterSuccess(std::uint32_t lineId)
{
    m_poster->PostLineRegisterSuccess(lineId);
}

void Self::OnLineUnRegisterTrying(std::uint32_t lineId)
{
    m_poster->PostLineUnRegisterTrying(lineId);
}

void Self::OnLineUnRegisterFailed(std::uint32_t lineId, int statusCode, const char* reasonPhrase)
{
    m_poster->PostLineUnRegisterFailed(lineId, statusCode, reasonPhrase);
}

void Self::OnLineUnRegisterSuccess(std::uint32_t lineId)
{
    m_poster->PostLineUnRegisterSuccess(lineId);
}

void Self::OnAttackDetectedScanSIP(const char* reqMethod, const char* addrIP, int addrPort, int addrType)
{
    m_poster->PostAttackDetectedScanSIP(reqMethod, addrIP, addrPort, addrType);
}

void Self::OnAttackDetectedFloodSIP(const char* addrIP, int addrPort, int addrType)
{
    m_poster->PostAttackDetectedFloodSIP(addrIP, addrPort, addrType);
}

void Self::OnAttackDetectedBruteForceSIP(const char* reqMethod, int authFailureCount, const char* addrIP,
                                         int addrPort, int addrType)
{
    m_poster->PostAttackDetectedBruteForceSIP(reqMethod, authFailureCount, addrIP, addrPort, addrType);
}

void Self::OnTimer(std::uint32_t timerId)
{
    m_poster->PostTimer(timerId);
}

void Self::OnSendReqTransferCallTimeout(std::uint32_t callId)
{
    m_poster->PostSendReqTransferCallTimeout(callId);
}

void Self::OnSendReqTransferCallAccepted(std::uint32_t callId)
{
    m_poster->PostSendReqTransferCallAccepted(callId);
}

void Self::OnSendReqTransferCallFailed(std::uint32_t callId, int status, const char* reason)
{
    m_poster->PostSendReqTransferCallFailed(callId, status, reason);
}

void Self::OnHoldCallSuccess(std::uint32_t callId)
{
    m_poster->PostHoldCallSuccess(callId);
}

void Self::OnHoldCallTrying(std::uint32_t callId)
{
    m_poster->PostHoldCallTrying(callId);
}

void Self::OnHoldCallFailed(std::uint32_t callId, int status, const char* reason)
{
    m_poster->PostHoldCallFailed(callId, status, reason);
}

void Self::OnUnHoldCallSuccess(std::uint32_t callId)
{
    m_poster->PostUnHoldCallSuccess(callId);
}

void Self::OnUnHoldCallTrying(std::uint32_t callId)
{
    m_poster->PostUnHoldCallTrying(callId);
}

void Self::OnUnHoldCallFailed(std::uint32_t callId, int status, const char* reason)
{
    m_poster->PostUnHoldCallFailed(callId, status, reason);
}

void Self::OnCallClosed(std::uint32_t callId)
{
    m_poster->PostCallClosed(callId);
}

void Self::OnRegisterUser(const char* userName, const char* domain, const char* userAgent, const char* fromIP,
                          int fromPort, std::uint64_t regId)
{
    m_poster->PostRegisterUser(userName, domain, userAgent, fromIP, fromPort, static_cast<std::uint32_t>(regId));
}

void Self::OnRegisterUserSuccess(const char* userName, const char* fromIP, int fromPort, std::uint64_t regId)
{
    m_poster->PostRegisterUserSuccess(userName, fromIP, fromPort, static_cast<std::uint32_t>(regId));
}

void Self::OnRegisterUserFailed(const char* userName, const char* fromIP, int fromPort, std::uint64_t regId,
                                int flag)
{
    m_poster->PostRegisterUserFailed(userName, fromIP, fromPort, static_cast<std::uint32_t>(regId), flag);
}

void Self::OnUnRegisterUser(const char* userName, int flag)
{
    m_poster->PostUnRegisterUser(userName, flag);
}

// ---------------------------------------------------------------- upward: the known call ids

void Self::OnIncomingCallLine(std::uint32_t callId, std::uint32_t lineId, const char* callerName,
                              const char* callerUser, const char* calledUser, const char* fromUri, const char* toUri,
                              const char* userAgent, const char* fromIP, int fromPort, int remoteCrypto)
{
    RemoveKnown(callId);
    AddKnown(callId);
    m_poster->PostIncomingCallLine(callId, lineId, callerName, callerUser, calledUser, fromUri, toUri, userAgent,
                                   fromIP, fromPort, remoteCrypto);
}

void Self::OnIncomingCallUser(std::uint32_t callId, const char* userName, const char* callerName,
                              const char* callerUser, const char* calledUser, const char* fromUri, const char* toUri,
                              const char* userAgent, const char* fromIP, int fromPort, int remoteCrypto)
{
    RemoveKnown(callId);
    AddKnown(callId);
    m_poster->PostIncomingCallUser(callId, userName, callerName, callerUser, calledUser, fromUri, toUri, userAgent,
                                   fromIP, fromPort, remoteCrypto);
}

void Self::OnCallRemoved(std::uint32_t callId)
{
    RemoveKnown(callId);
    m_poster->PostCallRemoved(callId);
}

void Self::OnCallCancelled(std::uint32_t callId)
{
    if (IsKnownCall(callId))
        m_poster->PostCallCancelled(callId);
}

void Self::OnDialCallConnected(std::uint32_t callId)
{
    if (IsKnownCall(callId))
        m_poster->PostDialCallConnected(callId);
}

void Self::OnCallConnected(std::uint32_t callId)
{
    if (IsKnownCall(callId))
        m_poster->PostCallConnected(callId);
}

void Self::OnCallConnecting(std::uint32_t callId, int status, const char* reason)
{
    if (IsKnownCall(callId))
        m_poster->PostCallConnecting(callId, status, reason);
}

void Self::OnCallFailed(std::uint32_t callId, int status, const char* reason, const char* contact)
{
    if (IsKnownCall(callId))
        m_poster->PostCallFailed(callId, status, reason, contact);
}

void Self::OnDetectedDigitDTMF(std::uint32_t callId, int digit, int type, bool enabled)
{
    if (IsKnownCall(callId))
        m_poster->PostDetectedDigitDTMF(callId, digit, type, enabled);
}

void Self::OnCallAudioLost(std::uint32_t callId)
{
    if (IsKnownCall(callId))
        m_poster->PostCallAudioLost(callId);
}

void Self::OnRecvReqTransferCallBlind(std::uint32_t callId, const char* referredByUser, const char* referToUser,
                                      const char* referTo)
{
    if (IsKnownCall(callId))
        m_poster->PostRecvReqTransferCallBlind(callId, referredByUser, referToUser, referTo);
}

void Self::OnRecvReqTransferCallConsult(std::uint32_t callId, std::uint32_t replacedCallId)
{
    if (IsKnownCall(callId))
        m_poster->PostRecvReqTransferCallConsult(callId, replacedCallId);
}

void Self::OnRemoteHoldCall(std::uint32_t callId)
{
    if (IsKnownCall(callId))
        m_poster->PostRemoteHoldCall(callId);
}

void Self::OnRemoteUnHoldCall(std::uint32_t callId)
{
    if (IsKnownCall(callId))
        m_poster->PostRemoteUnHoldCall(callId);
}

void Self::OnDialCallTimeout(std::uint32_t callId)
{
    if (IsKnownCall(callId))
        m_poster->PostDialCallTimeout(callId);
}

void Self::OnCallTimeout(std::uint32_t callId)
{
    if (IsKnownCall(callId))
        m_poster->PostCallTimeout(callId);
}

void Self::OnCallHangup(std::uint32_t callId)
{
    if (IsKnownCall(callId))
        m_poster->PostCallHangup(callId);
}

// ---------------------------------------------------------------- upward: chat and presence by kind

void Self::OnChatMessageIncoming(std::uint32_t id, int kind, int sourceType, std::uint32_t lineId,
                                 const char* userName, const char* firstText, const char* toUser, const char* fromUri,
                                 const char* toUri, const char* body, const char* fromIP, int fromPort)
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

void Self::OnSubscribeRequestIncoming(std::uint32_t id, int sourceType, std::uint32_t lineId, const char* userName,
                                      const char* text1, const char* text2, const char* text3, const char* text4,
                                      const char* fromIP, int fromPort)
{
    if (sourceType == CMainServerSIP::kSourceUser)
        m_poster->PostSubscribeRequestUser(id, userName, text1, text2, text3, text4, fromIP, fromPort);
    else if (sourceType == CMainServerSIP::kSourceLine)
        m_poster->PostSubscribeRequestLine(id, lineId, text1, text2, text3, text4, fromIP, fromPort);
}

// ---------------------------------------------------------------- the server core's own posts

void Self::DirectPoster::OnLineRegisterTrying(std::uint32_t lineId)
{
    m_poster->PostLineRegisterTrying(lineId);
}

void Self::DirectPoster::OnLineUnRegisterTrying(std::uint32_t lineId)
{
    m_poster->PostLineUnRegisterTrying(lineId);
}

void Self::DirectPoster::OnPlayWaveDone(std::uint32_t waveId, std::uint32_t callId)
{
    m_poster->PostPlayWaveDone(waveId, callId);
}

void Self::DirectPoster::OnRecordedWave(std::uint32_t callId, const CQuorDataBlock& image)
{
    m_poster->PostRecordedWave(callId, image);
}

void Self::DirectPoster::OnChatMessageSuccess(std::uint32_t id, const char* text)
{
    m_poster->PostChatMessageSuccess(id, text);
}

void Self::DirectPoster::OnChatMessageTimeout(std::uint32_t id, const char* text)
{
    m_poster->PostChatMessageTimeout(id, text);
}

void Self::DirectPoster::OnChatMessageFailed(std::uint32_t id, int status, const char* reason, const char* text)
{
    m_poster->PostChatMessageFailed(id, status, reason, text);
}

void Self::DirectPoster::OnChatMessageTrying(std::uint32_t id, int status, const char* reason, const char* text)
{
    m_poster->PostChatMessageTrying(id, status, reason, text);
}

void Self::DirectPoster::OnChatTypingSuccess(std::uint32_t id, bool active)
{
    m_poster->PostChatTypingSuccess(id, active);
}

void Self::DirectPoster::OnChatTypingTimeout(std::uint32_t id, bool active)
{
    m_poster->PostChatTypingTimeout(id, active);
}

void Self::DirectPoster::OnChatTypingTrying(std::uint32_t id, bool active, int status, const char* reason)
{
    m_poster->PostChatTypingTrying(id, active, status, reason);
}

void Self::DirectPoster::OnChatTypingFailed(std::uint32_t id, bool active, int status, const char* reason)
{
    m_poster->PostChatTypingFailed(id, active, status, reason);
}

void Self::DirectPoster::OnSubscribeSuccess(std::uint32_t subscribeId)
{
    m_poster->PostSubscribeSuccess(subscribeId);
}

void Self::DirectPoster::OnSubscribeFailed(std::uint32_t subscribeId, int status, const char* reason)
{
    m_poster->PostSubscribeFailed(subscribeId, status, reason);
}

void Self::DirectPoster::OnSendNotifyMsgSuccess(std::uint32_t notifyId)
{
    m_poster->PostSendNotifyMsgSuccess(notifyId);
}

void Self::DirectPoster::OnSendNotifyMsgFailed(std::uint32_t notifyId, int status, const char* reason)
{
    m_poster->PostSendNotifyMsgFailed(notifyId, status, reason);
}

void Self::DirectPoster::OnServerConnectingREC(std::uint32_t callId, int status, const char* reason)
{
    m_poster->PostServerConnectingREC(callId, status, reason);
}

void Self::DirectPoster::OnServerConnectedREC(std::uint32_t callId)
{
    m_poster->PostServerConnectedREC(callId);
}

void Self::DirectPoster::OnServerFailedREC(std::uint32_t callId, int status, const char* reason)
{
    m_poster->PostServerFailedREC(callId, status, reason);
}

void Self::DirectPoster::OnServerTimeoutREC(std::uint32_t callId)
{
    m_poster->PostServerTimeoutREC(callId);
}

void Self::DirectPoster::OnServerHungupREC(std::uint32_t callId)
{
    m_poster->PostServerHungupREC(callId);
}
