#include "sip/server/CQuorServerMainSIP.h"

#include "sip/server/CMainServerApiSIP.h"
#include "sip/server/CQuorServerLibSIP.h"

using QuorThreadCall::Call;
using QuorServerOperationsSIP::Failure;

CQuorServerMainSIP::CQuorServerMainSIP(CQuorServerLibSIP* target, NoThread) : m_target(target)
{
    // Attached before the server exists, so no event can be posted before
    // the receiving thread is known.
    StartEvents();
}

CQuorServerMainSIP::CQuorServerMainSIP(CQuorServerLibSIP* target) : CQuorServerMainSIP(target, NoThread{})
{
    StartThreadEx(kThreadName, kStackSize, true);
}

CQuorServerMainSIP::~CQuorServerMainSIP()
{
    StopEvents();
    StopThread();
}

void CQuorServerMainSIP::DoCreateServerApi()
{
    m_api = std::make_unique<CMainServerApiSIP>(this);
}

void CQuorServerMainSIP::DoDestroyServerApi()
{
    m_api.reset();
}

// --- the callers' side: a frame on the stack, one synchronous job, the
// result narrowed to the operation's kind

namespace {

template <class R>
R Narrow(std::intptr_t result)
{
    if constexpr (std::is_same_v<R, bool>)
        return (result & 0xFF) != 0;
    else if constexpr (std::is_same_v<R, std::uint32_t>)
        return static_cast<std::uint32_t>(result);
    else if constexpr (std::is_same_v<R, int>)
        return static_cast<int>(result);
    else if constexpr (std::is_same_v<R, CQuorString>)
        return QuorThreadCall::TakeText(result);
    else
        (void)result;
}

template <class R>
std::intptr_t Initial()
{
    if constexpr (std::is_same_v<R, std::uint32_t>)
        return static_cast<std::intptr_t>(0xFFFFFFFFu);
    else
        return 0;
}

}  // namespace

#define QUOR_SIP_DEFINE_PROXY(name, kind, queue, caller, params, args)                                                 \
    QUOR_SIP_RESULT(kind) CQuorServerMainSIP::name params                                                              \
    {                                                                                                                  \
        using R = QUOR_SIP_RESULT(kind);                                                                               \
        return Narrow<R>(Call<&CQuorServerMainSIP::Do##name>::Run(*this, this, QUOR_SIP_DIRECT(queue),                 \
                                                                  Initial<R>() QUOR_SIP_TAIL args));                   \
    }
QUOR_SIP_SERVER_OPERATIONS(QUOR_SIP_DEFINE_PROXY)
#undef QUOR_SIP_DEFINE_PROXY

// --- the server thread's side

#define QUOR_SIP_DEFINE_DO(name, kind, queue, caller, params, args)                                                    \
    QUOR_SIP_RESULT(kind) CQuorServerMainSIP::Do##name params                                                          \
    {                                                                                                                  \
        if (!m_api)                                                                                                    \
            return Failure<QUOR_SIP_RESULT(kind)>();                                                                   \
        return m_api->name args;                                                                                       \
    }
QUOR_SIP_SERVER_OPERATIONS(QUOR_SIP_DEFINE_DO)
#undef QUOR_SIP_DEFINE_DO

// --- events, on the receiving thread

void CQuorServerMainSIP::OnRegisterUser(const char* userName, const char* domain, const char* userAgent,
                                        const char* fromIP, int fromPort, std::uint32_t regId)
{
    if (m_target)
        m_target->OnRegisterUser(userName, domain, userAgent, fromIP, fromPort, regId);
}

void CQuorServerMainSIP::OnRegisterUserSuccess(const char* userName, const char* fromIP, int fromPort,
                                               std::uint32_t regId)
{
    if (m_target)
        m_target->OnRegisterUserSuccess(userName, fromIP, fromPort, regId);
}

void CQuorServerMainSIP::OnRegisterUserFailed(const char* userName, const char* fromIP, int fromPort,
                                              std::uint32_t regId, int flag)
{
    if (m_target)
        m_target->OnRegisterUserFailed(userName, fromIP, fromPort, regId, flag);
}

void CQuorServerMainSIP::OnUnRegisterUser(const char* userName, int flag)
{
    if (m_target)
        m_target->OnUnRegisterUser(userName, flag);
}

void CQuorServerMainSIP::OnLineRegisterTrying(std::uint32_t lineId)
{
    if (m_target)
        m_target->OnLineRegisterTrying(lineId);
}

void CQuorServerMainSIP::OnLineRegisterFailed(std::uint32_t lineId, int statusCode, const char* reasonPhrase)
{
    if (m_target)
        m_target->OnLineRegisterFailed(lineId, statusCode, reasonPhrase);
}

void CQuorServerMainSIP::OnLineRegisterSuccess(std::uint32_t lineId)
{
    if (m_target)
        m_target->OnLineRegisterSuccess(lineId);
}

void CQuorServerMainSIP::OnLineUnRegisterTrying(std::uint32_t lineId)
{
    if (m_target)
        m_target->OnLineUnRegisterTrying(lineId);
}

void CQuorServerMainSIP::OnLineUnRegisterFailed(std::uint32_t lineId, int statusCode, const char* reasonPhrase)
{
    if (m_target)
        m_target->OnLineUnRegisterFailed(lineId, statusCode, reasonPhrase);
}

void CQuorServerMainSIP::OnLineUnRegisterSuccess(std::uint32_t lineId)
{
    if (m_target)
        m_target->OnLineUnRegisterSuccess(lineId);
}

void CQuorServerMainSIP::OnIncomingCallLine(std::uint32_t callId, std::uint32_t lineId, const char* callerName,
                                            const char* callerUser, const char* calledUser, const char* fromUri,
                                            const char* toUri, const char* userAgent, const char* fromIP, int fromPort,
                                            int remoteCrypto)
{
    if (m_target)
        m_target->OnIncomingCallLine(callId, lineId, callerName, callerUser, calledUser, fromUri, toUri, userAgent,
                                     fromIP, fromPort, remoteCrypto);
}

void CQuorServerMainSIP::OnIncomingCallUser(std::uint32_t callId, const char* userName, const char* callerName,
                                            const char* callerUser, const char* calledUser, const char* fromUri,
                                            const char* toUri, const char* userAgent, const char* fromIP, int fromPort,
                                            int remoteCrypto)
{
    if (m_target)
        m_target->OnIncomingCallUser(callId, userName, callerName, callerUser, calledUser, fromUri, toUri, userAgent,
                                     fromIP, fromPort, remoteCrypto);
}

void CQuorServerMainSIP::OnCallCancelled(std::uint32_t callId)
{
    if (m_target)
        m_target->OnCallCancelled(callId);
}

void CQuorServerMainSIP::OnDialCallConnected(std::uint32_t callId)
{
    if (m_target)
        m_target->OnDialCallConnected(callId);
}

void CQuorServerMainSIP::OnCallConnected(std::uint32_t callId)
{
    if (m_target)
        m_target->OnCallConnected(callId);
}

void CQuorServerMainSIP::OnCallConnecting(std::uint32_t callId, int statusCode, const char* reasonPhrase)
{
    if (m_target)
        m_target->OnCallConnecting(callId, statusCode, reasonPhrase);
}

void CQuorServerMainSIP::OnCallFailed(std::uint32_t callId, int statusCode, const char* reasonPhrase,
                                      const char* contact)
{
    if (m_target)
        m_target->OnCallFailed(callId, statusCode, reasonPhrase, contact);
}

void CQuorServerMainSIP::OnPlayWaveDone(std::uint32_t waveId, std::uint32_t callId)
{
    if (m_target)
        m_target->OnPlayWaveDone(waveId, callId);
}

void CQuorServerMainSIP::OnDetectedDigitDTMF(std::uint32_t callId, int digit, int type, bool flag)
{
    if (m_target)
        m_target->OnDetectedDigitDTMF(callId, digit, type, flag);
}

void CQuorServerMainSIP::OnCallAudioLost(std::uint32_t callId)
{
    if (m_target)
        m_target->OnCallAudioLost(callId);
}

void CQuorServerMainSIP::OnRecvReqTransferCallBlind(std::uint32_t callId, const char* referredByUser,
                                                    const char* referToUser, const char* referTo)
{
    if (m_target)
        m_target->OnRecvReqTransferCallBlind(callId, referredByUser, referToUser, referTo);
}

void CQuorServerMainSIP::OnRecvReqTransferCallConsult(std::uint32_t callId, std::uint32_t replacedCallId)
{
    if (m_target)
        m_target->OnRecvReqTransferCallConsult(callId, replacedCallId);
}

void CQuorServerMainSIP::OnRemoteHoldCall(std::uint32_t callId)
{
    if (m_target)
        m_target->OnRemoteHoldCall(callId);
}

void CQuorServerMainSIP::OnRemoteUnHoldCall(std::uint32_t callId)
{
    if (m_target)
        m_target->OnRemoteUnHoldCall(callId);
}

void CQuorServerMainSIP::OnDialCallTimeout(std::uint32_t callId)
{
    if (m_target)
        m_target->OnDialCallTimeout(callId);
}

void CQuorServerMainSIP::OnCallTimeout(std::uint32_t callId)
{
    if (m_target)
        m_target->OnCallTimeout(callId);
}

void CQuorServerMainSIP::OnTimer(std::uint32_t timerId)
{
    if (m_target)
        m_target->OnTimer(timerId);
}

void CQuorServerMainSIP::OnDiagnosticSentSIP(const char* text, const char* toIP, int toPort)
{
    if (m_target)
        m_target->OnDiagnosticSentSIP(text, toIP, toPort);
}

void CQuorServerMainSIP::OnDiagnosticRecvSIP(const char* text, const char* fromIP, int fromPort)
{
    if (m_target)
        m_target->OnDiagnosticRecvSIP(text, fromIP, fromPort);
}

void CQuorServerMainSIP::OnSendReqTransferCallTimeout(std::uint32_t callId)
{
    if (m_target)
        m_target->OnSendReqTransferCallTimeout(callId);
}

void CQuorServerMainSIP::OnSendReqTransferCallAccepted(std::uint32_t callId)
{
    if (m_target)
        m_target->OnSendReqTransferCallAccepted(callId);
}

void CQuorServerMainSIP::OnSendReqTransferCallFailed(std::uint32_t callId, int statusCode, const char* reasonPhrase)
{
    if (m_target)
        m_target->OnSendReqTransferCallFailed(callId, statusCode, reasonPhrase);
}

void CQuorServerMainSIP::OnHoldCallSuccess(std::uint32_t callId)
{
    if (m_target)
        m_target->OnHoldCallSuccess(callId);
}

void CQuorServerMainSIP::OnHoldCallTrying(std::uint32_t callId)
{
    if (m_target)
        m_target->OnHoldCallTrying(callId);
}

void CQuorServerMainSIP::OnHoldCallFailed(std::uint32_t callId, int statusCode, const char* reasonPhrase)
{
    if (!m_target)
        return;
    if (statusCode == -1)
        m_target->OnHoldCallTimeout(callId, statusCode, reasonPhrase);
    else
        m_target->OnHoldCallFailed(callId, statusCode, reasonPhrase);
}

void CQuorServerMainSIP::OnUnHoldCallSuccess(std::uint32_t callId)
{
    if (m_target)
        m_target->OnUnHoldCallSuccess(callId);
}

void CQuorServerMainSIP::OnUnHoldCallTrying(std::uint32_t callId)
{
    if (m_target)
        m_target->OnUnHoldCallTrying(callId);
}

void CQuorServerMainSIP::OnUnHoldCallFailed(std::uint32_t callId, int statusCode, const char* reasonPhrase)
{
    if (!m_target)
        return;
    if (statusCode == -1)
        m_target->OnUnHoldCallTimeout(callId, statusCode, reasonPhrase);
    else
        m_target->OnUnHoldCallFailed(callId, statusCode, reasonPhrase);
}

void CQuorServerMainSIP::OnRecordedWave(std::uint32_t callId, const CQuorDataBlock& wav)
{
    if (m_target)
        m_target->OnRecordedWave(callId, wav);
}

void CQuorServerMainSIP::OnChatMessageSuccess(std::uint32_t chatMsgId, const char* messageText)
{
    if (m_target)
        m_target->OnChatMessageSuccess(chatMsgId, messageText);
}

void CQuorServerMainSIP::OnChatMessageTimeout(std::uint32_t chatMsgId, const char* messageText)
{
    if (m_target)
        m_target->OnChatMessageTimeout(chatMsgId, messageText);
}

void CQuorServerMainSIP::OnChatMessageFailed(std::uint32_t chatMsgId, int statusCode, const char* reasonPhrase,
                                             const char* messageText)
{
    if (m_target)
        m_target->OnChatMessageFailed(chatMsgId, statusCode, reasonPhrase, messageText);
}

void CQuorServerMainSIP::OnChatMessageTrying(std::uint32_t chatMsgId, int statusCode, const char* reasonPhrase,
                                             const char* messageText)
{
    if (m_target)
        m_target->OnChatMessageTrying(chatMsgId, statusCode, reasonPhrase, messageText);
}

void CQuorServerMainSIP::OnChatTypingSuccess(std::uint32_t chatMsgId, bool active)
{
    if (m_target)
        m_target->OnChatTypingSuccess(chatMsgId, active);
}

void CQuorServerMainSIP::OnChatTypingTimeout(std::uint32_t chatMsgId, bool active)
{
    if (m_target)
        m_target->OnChatTypingTimeout(chatMsgId, active);
}

void CQuorServerMainSIP::OnChatTypingTrying(std::uint32_t chatMsgId, bool active, int statusCode,
                                            const char* reasonPhrase)
{
    if (m_target)
        m_target->OnChatTypingTrying(chatMsgId, active, statusCode, reasonPhrase);
}

void CQuorServerMainSIP::OnChatTypingFailed(std::uint32_t chatMsgId, bool active, int statusCode,
                                            const char* reasonPhrase)
{
    if (m_target)
        m_target->OnChatTypingFailed(chatMsgId, active, statusCode, reasonPhrase);
}

void CQuorServerMainSIP::OnChatMessageTextLine(std::uint32_t chatMsgId, std::uint32_t lineId, const char* firstText,
                                               const char* toUser, const char* fromUri, const char* toUri,
                                               const char* body, const char* fromIP, int fromPort)
{
    if (m_target)
        m_target->OnChatMessageTextLine(chatMsgId, lineId, firstText, toUser, fromUri, toUri, body, fromIP, fromPort);
}

void CQuorServerMainSIP::OnChatMessageTextUser(std::uint32_t chatMsgId, const char* userName, const char* firstText,
                                               const char* toUser, const char* fromUri, const char* toUri,
                                               const char* body, const char* fromIP, int fromPort)
{
    if (m_target)
        m_target->OnChatMessageTextUser(chatMsgId, userName, firstText, toUser, fromUri, toUri, body, fromIP,
                                        fromPort);
}

void CQuorServerMainSIP::OnChatTypingLine(std::uint32_t chatMsgId, bool active, std::uint32_t lineId,
                                          const char* firstText, const char* toUser, const char* fromUri,
                                          const char* toUri, const char* fromIP, int fromPort)
{
    if (m_target)
        m_target->OnChatTypingLine(chatMsgId, active, lineId, firstText, toUser, fromUri, toUri, fromIP, fromPort);
}

void CQuorServerMainSIP::OnChatTypingUser(std::uint32_t chatMsgId, bool active, const char* userName,
                                          const char* firstText, const char* toUser, const char* fromUri,
                                          const char* toUri, const char* fromIP, int fromPort)
{
    if (m_target)
        m_target->OnChatTypingUser(chatMsgId, active, userName, firstText, toUser, fromUri, toUri, fromIP, fromPort);
}

void CQuorServerMainSIP::OnSubscribeRequestLine(std::uint32_t subscribeId, std::uint32_t lineId, int expiry,
                                                const char* text1, const char* text2, const char* text3,
                                                const char* text4, const char* fromIP, int fromPort)
{
    if (m_target)
        m_target->OnSubscribeRequestLine(subscribeId, lineId, expiry, text1, text2, text3, text4, fromIP, fromPort);
}

void CQuorServerMainSIP::OnSubscribeRequestUser(std::uint32_t subscribeId, const char* userName, int expiry,
                                                const char* text1, const char* text2, const char* text3,
                                                const char* text4, const char* fromIP, int fromPort)
{
    if (m_target)
        m_target->OnSubscribeRequestUser(subscribeId, userName, expiry, text1, text2, text3, text4, fromIP, fromPort);
}

void CQuorServerMainSIP::OnSubscribeSuccess(std::uint32_t subscribeId)
{
    if (m_target)
        m_target->OnSubscribeSuccess(subscribeId);
}

void CQuorServerMainSIP::OnSubscribeFailed(std::uint32_t subscribeId, int statusCode, const char* reasonPhrase)
{
    if (m_target)
        m_target->OnSubscribeFailed(subscribeId, statusCode, reasonPhrase);
}

void CQuorServerMainSIP::OnServerConnectingREC(std::uint32_t callId, int statusCode, const char* reasonPhrase)
{
    if (m_target)
        m_target->OnServerConnectingREC(callId, statusCode, reasonPhrase);
}

void CQuorServerMainSIP::OnServerConnectedREC(std::uint32_t callId)
{
    if (m_target)
        m_target->OnServerConnectedREC(callId);
}

void CQuorServerMainSIP::OnServerFailedREC(std::uint32_t callId, int statusCode, const char* reasonPhrase)
{
    if (m_target)
        m_target->OnServerFailedREC(callId, statusCode, reasonPhrase);
}

void CQuorServerMainSIP::OnServerTimeoutREC(std::uint32_t callId)
{
    if (m_target)
        m_target->OnServerTimeoutREC(callId);
}

void CQuorServerMainSIP::OnServerHungupREC(std::uint32_t callId)
{
    if (m_target)
        m_target->OnServerHungupREC(callId);
}

void CQuorServerMainSIP::OnAttackDetectedScanSIP(const char* reqMethod, const char* addrIP, int addrPort, int addrType)
{
    if (m_target)
        m_target->OnAttackDetectedScanSIP(reqMethod, addrIP, addrPort, addrType);
}

void CQuorServerMainSIP::OnAttackDetectedFloodSIP(const char* addrIP, int addrPort, int addrType)
{
    if (m_target)
        m_target->OnAttackDetectedFloodSIP(addrIP, addrPort, addrType);
}

void CQuorServerMainSIP::OnAttackDetectedBruteForceSIP(const char* reqMethod, int authFailureCount, const char* addrIP,
                                                       int addrPort, int addrType)
{
    if (m_target)
        m_target->OnAttackDetectedBruteForceSIP(reqMethod, authFailureCount, addrIP, addrPort, addrType);
}

void CQuorServerMainSIP::OnCallHangup(std::uint32_t callId)
{
    if (m_target)
        m_target->OnCallHangup(callId);
}

void CQuorServerMainSIP::OnCallClosed(std::uint32_t callId)
{
    if (m_target)
        m_target->OnCallClosed(callId);
}

void CQuorServerMainSIP::OnCallRemoved(std::uint32_t callId)
{
    if (m_target)
        m_target->OnCallRemoved(callId);
}

void CQuorServerMainSIP::OnSendNotifyMsgSuccess(std::uint32_t notifyId)
{
    if (m_target)
        m_target->OnSendNotifyMsgSuccess(notifyId);
}

void CQuorServerMainSIP::OnSendNotifyMsgFailed(std::uint32_t notifyId, int statusCode, const char* reasonPhrase)
{
    if (m_target)
        m_target->OnSendNotifyMsgFailed(notifyId, statusCode, reasonPhrase);
}

void CQuorServerMainSIP::OnQuorErrorCode(std::uint32_t callId, int errorCode, const char* errorText)
{
    if (m_target)
        m_target->OnQuorErrorCode(callId, errorCode, errorText);
}
