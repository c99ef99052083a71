#include "sip/server/CQuorServerMainSIP.h"

#include "sip/server/CMainServerApiSIP.h"
#include "sip/server/CQuorServerLibSIP.h"

using QuorThreadCall::Call;
using QuorServerOperationsSIP::Failure;
using Self = CQuorServerMainSIP;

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

void Self::DoCreateServerApi()
{
    m_api = std::make_unique<CMainServerApiSIP>(this);
}

void Self::DoDestroyServerApi()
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

#define QUOR_SIP_DEFINE_PROXY(name, kind, queue, caller, params, args)                                       \
    QUOR_SIP_RESULT(kind) Self::name params                                                                   \
    {                                                                                                         \
        using R = QUOR_SIP_RESULT(kind);                                                                      \
        return Narrow<R>(Call<&Self::Do##name>::Run(*this, this, QUOR_SIP_DIRECT(queue),                     \
                                                    Initial<R>() QUOR_SIP_TAIL args));                        \
    }
QUOR_SIP_SERVER_OPERATIONS(QUOR_SIP_DEFINE_PROXY)
#undef QUOR_SIP_DEFINE_PROXY

// --- the server thread's side

#define QUOR_SIP_DEFINE_DO(name, kind, queue, caller, params, args)                                          \
    QUOR_SIP_RESULT(kind) Self::Do##name params                                                               \
    {                                                                                                         \
        if (!m_api)                                                                                           \
            return Failure<QUOR_SIP_RESULT(kind)>();                                                          \
        return m_api->name args;                                                                              \
    }
QUOR_SIP_SERVER_OPERATIONS(QUOR_SIP_DEFINE_DO)
#undef QUOR_SIP_DEFINE_DO

// --- events, on the receiving thread

void Self::OnRegisterUser(const char* userName, const char* domain, const char* userAgent, const char* fromIP,
                          int fromPort, std::uint32_t regId)
{
    if (m_target)
        m_target->OnRegisterUser(userName, domain, userAgent, fromIP, fromPort, regId);
}

void Self::OnRegisterUserSuccess(const char* userName, const char* fromIP, int fromPort, std::uint32_t regId)
{
    if (m_target)
        m_target->OnRegisterUserSuccess(userName, fromIP, fromPort, regId);
}

void Self::OnRegisterUserFailed(const char* userName, const char* fromIP, int fromPort, std::uint32_t regId,
                                int flag)
{
    if (m_target)
        m_target->OnRegisterUserFailed(userName, fromIP, fromPort, regId, flag);
}

void Self::OnUnRegisterUser(const char* userName, int flag)
{
    if (m_target)
        m_target->OnUnRegisterUser(userName, flag);
}

void Self::OnLineRegisterTrying(std::uint32_t lineId)
{
    if (m_target)
        m_target->OnLineRegisterTrying(lineId);
}

void Self::OnLineRegisterFailed(std::uint32_t lineId, int statusCode, const char* reasonPhrase)
{
    if (m_target)
        m_target->OnLineRegisterFailed(lineId, statusCode, reasonPhrase);
}

void Self::OnLineRegisterSuccess(std::uint32_t lineId)
{
    if (m_target)
        m_target->OnLineRegisterSuccess(lineId);
}

void Self::OnLineUnRegisterTrying(std::uint32_t lineId)
{
    if (m_target)
        m_target->OnLineUnRegisterTrying(lineId);
}

void Self::OnLineUnRegisterFailed(std::uint32_t lineId, int statusCode, const char* reasonPhrase)
{
    if (m_target)
        m_target->OnLineUnRegisterFailed(lineId, statusCode, reasonPhrase);
}

void Self::OnLineUnRegisterSuccess(std::uint32_t lineId)
{
    if (m_target)
        m_target->OnLineUnRegisterSuccess(lineId);
}

void Self::OnIncomingCallLine(std::uint32_t callId, std::uint32_t lineId, const char* callerName,
                              const char* callerUser, const char* calledUser, const char* fromUri, const char* toUri,
                              const char* userAgent, const char* fromIP, int fromPort, int remoteCrypto)
{
    if (m_target)
        m_target->OnIncomingCallLine(callId, lineId, callerName, callerUser, calledUser, fromUri, toUri, userAgent,
                                     fromIP, fromPort, remoteCrypto);
}

void Self::OnIncomingCallUser(std::uint32_t callId, const char* userName, const char* callerName,
                              const char* callerUser, const char* calledUser, const char* fromUri, const char* toUri,
                              const char* userAgent, const char* fromIP, int fromPort, int remoteCrypto)
{
    if (m_target)
        m_target->OnIncomingCallUser(callId, userName, callerName, callerUser, calledUser, fromUri, toUri, userAgent,
                                     fromIP, fromPort, remoteCrypto);
}

void Self::OnCallCancelled(std::uint32_t callId)
{
    if (m_target)
        m_target->OnCallCancelled(callId);
}

void Self::OnDialCallConnected(std::uint32_t callId)
{
    if (m_target)
        m_target->OnDialCallConnected(callId);
}

void Self::OnCallConnected(std::uint32_t callId)
{
    if (m_target)
        m_target->OnCallConnected(callId);
}

void Self::OnCallConnecting(std::uint32_t callId, int statusCode, const char* reasonPhrase)
{
    if (m_target)
        m_target->OnCallConnecting(callId, statusCode, reasonPhrase);
}

void Self::OnCallFailed(std::uint32_t callId, int statusCode, const char* reasonPhrase, const char* contact)
{
    if (m_target)
        m_target->OnCallFailed(callId, statusCode, reasonPhrase, contact);
}

void Self::OnPlayWaveDone(std::uint32_t waveId, std::uint32_t callId)
{
    if (m_target)
        m_target->OnPlayWaveDone(waveId, callId);
}

void Self::OnDetectedDigitDTMF(std::uint32_t callId, int digit, int type, bool flag)
{
    if (m_target)
        m_target->OnDetectedDigitDTMF(callId, digit, type, flag);
}

void Self::OnCallAudioLost(std::uint32_t callId)
{
    if (m_target)
        m_target->OnCallAudioLost(callId);
}

void Self::OnRecvReqTransferCallBlind(std::uint32_t callId, const char* referredByUser, const char* referToUser,
                                      const char* referTo)
{
    if (m_target)
        m_target->OnRecvReqTransferCallBlind(callId, referredByUser, referToUser, referTo);
}

void Self::OnRecvReqTransferCallConsult(std::uint32_t callId, std::uint32_t replacedCallId)
{
    if (m_target)
        m_target->OnRecvReqTransferCallConsult(callId, replacedCallId);
}

void Self::OnRemoteHoldCall(std::uint32_t callId)
{
    if (m_target)
        m_target->OnRemoteHoldCall(callId);
}

void Self::OnRemoteUnHoldCall(std::uint32_t callId)
{
    if (m_target)
        m_target->OnRemoteUnHoldCall(callId);
}

void Self::OnDialCallTimeout(std::uint32_t callId)
{
    if (m_target)
        m_target->OnDialCallTimeout(callId);
}

void Self::OnCallTimeout(std::uint32_t callId)
{
    if (m_target)
        m_target->OnCallTimeout(callId);
}

void Self::OnTimer(std::uint32_t timerId)
{
    if (m_target)
        m_target->OnTimer(timerId);
}

void Self::OnDiagnosticSentSIP(const char* text, const char* toIP, int toPort)
{
    if (m_target)
        m_target->OnDiagnosticSentSIP(text, toIP, toPort);
}

void Self::OnDiagnosticRecvSIP(const char* text, const char* fromIP, int fromPort)
{
    if (m_target)
        m_target->OnDiagnosticRecvSIP(text, fromIP, fromPort);
}

void Self::OnSendReqTransferCallTimeout(std::uint32_t callId)
{
    if (m_target)
        m_target->OnSendReqTransferCallTimeout(callId);
}

void Self::OnSendReqTransferCallAccepted(std::uint32_t callId)
{
    if (m_target)
        m_target->OnSendReqTransferCallAccepted(callId);
}

void Self::OnSendReqTransferCallFailed(std::uint32_t callId, int statusCode, const char* reasonPhrase)
{
    if (m_target)
        m_target->OnSendReqTransferCallFailed(callId, statusCode, reasonPhrase);
}

void Self::OnHoldCallSuccess(std::uint32_t callId)
{
    if (m_target)
        m_target->OnHoldCallSuccess(callId);
}

void Self::OnHoldCallTrying(std::uint32_t callId)
{
    if (m_target)
        m_target->OnHoldCallTrying(callId);
}

void Self::OnHoldCallFailed(std::uint32_t callId, int statusCode, const char* reasonPhrase)
{
    if (!m_target)
        return;
    if (statusCode == -1)
        m_target->OnHoldCallTimeout(callId, statusCode, reasonPhrase);
    else
        m_target->OnHoldCallFailed(callId, statusCode, reasonPhrase);
}

void Self::OnUnHoldCallSuccess(std::uint32_t callId)
{
    if (m_target)
        m_target->OnUnHoldCallSuccess(callId);
}

void Self::OnUnHoldCallTrying(std::uint32_t callId)
{
    if (m_target)
        m_target->OnUnHoldCallTrying(callId);
}

void Self::OnUnHoldCallFailed(std::uint32_t callId, int statusCode, const char* reasonPhrase)
{
    if (!m_target)
        return;
    if (statusCode == -1)
        m_target->OnUnHoldCallTimeout(callId, statusCode, reasonPhrase);
    else
        m_target->OnUnHoldCallFailed(callId, statusCode, reasonPhrase);
}

void Self::OnRecordedWave(std::uint32_t callId, const CQuorDataBlock& wav)
{
    if (m_target)
        m_target->OnRecordedWave(callId, wav);
}

void Self::OnChatMessageSuccess(std::uint32_t chatMsgId, const char* messageText)
{
    if (m_target)
        m_target->OnChatMessageSuccess(chatMsgId, messageText);
}

void Self::OnChatMessageTimeout(std::uint32_t chatMsgId, const char* messageText)
{
    if (m_target)
        m_target->OnChatMessageTimeout(chatMsgId, messageText);
}

void Self::OnChatMessageFailed(std::uint32_t chatMsgId, int statusCode, const char* reasonPhrase,
                               const char* messageText)
{
    if (m_target)
        m_target->OnChatMessageFailed(chatMsgId, statusCode, reasonPhrase, messageText);
}

void Self::OnChatMessageTrying(std::uint32_t chatMsgId, int statusCode, const char* reasonPhrase,
                               const char* messageText)
{
    if (m_target)
        m_target->OnChatMessageTrying(chatMsgId, statusCode, reasonPhrase, messageText);
}

void Self::OnChatTypingSuccess(std::uint32_t chatMsgId, bool active)
{
    if (m_target)
        m_target->OnChatTypingSuccess(chatMsgId, active);
}

void Self::OnChatTypingTimeout(std::uint32_t chatMsgId, bool active)
{
    if (m_target)
        m_target->OnChatTypingTimeout(chatMsgId, active);
}

void Self::OnChatTypingTrying(std::uint32_t chatMsgId, bool active, int statusCode, const char* reasonPhrase)
{
    if (m_target)
        m_target->OnChatTypingTrying(chatMsgId, active, statusCode, reasonPhrase);
}

void Self::OnChatTypingFailed(std::uint32_t chatMsgId, bool active, int statusCode, const char* reasonPhrase)
{
    if (m_target)
        m_target->OnChatTypingFailed(chatMsgId, active, statusCode, reasonPhrase);
}

void Self::OnChatMessageTextLine(std::uint32_t chatMsgId, std::uint32_t lineId, const char* firstText,
                                 const char* toUser, const char* fromUri, const char* toUri, const char* body,
                                 const char* fromIP, int fromPort)
{
    if (m_target)
        m_target->OnChatMessageTextLine(chatMsgId, lineId, firstText, toUser, fromUri, toUri, body, fromIP, fromPort);
}

void Self::OnChatMessageTextUser(std::uint32_t chatMsgId, const char* userName, const char* firstText,
                                 const char* toUser, const char* fromUri, const char* toUri, const char* body,
                                 const char* fromIP, int fromPort)
{
    if (m_target)
        m_target->OnChatMessageTextUser(chatMsgId, userName, firstText, toUser, fromUri, toUri, body, fromIP,
                                        fromPort);
}

void Self::OnChatTypingLine(std::uint32_t chatMsgId, bool active, std::uint32_t lineId, const char* firstText,
                            const char* toUser, const char* fromUri, const char* toUri, const char* fromIP,
                            int fromPort)
{
    if (m_target)
        m_target->OnChatTypingLine(chatMsgId, active, lineId, firstText, toUser, fromUri, toUri, fromIP, fromPort);
}

void Self::OnChatTypingUser(std::uint32_t chatMsgId, bool active, const char* userName, const char* firstText,
                            const char* toUser, const char* fromUri, const char* toUri, const char* fromIP,
                            int fromPort)
{
    if (m_target)
        m_target->OnChatTypingUser(chatMsgId, active, userName, firstText, toUser, fromUri, toUri, fromIP, fromPort);
}

void Self::OnSubscribeRequestLine(std::uint32_t subscribeId, std::uint32_t lineId, int expiry, const char* text1,
                                  const char* text2, const char* text3, const char* text4, const char* fromIP,
                                  int fromPort)
{
    if (m_target)
        m_target->OnSubscribeRequestLine(subscribeId, lineId, expiry, text1, text2, text3, text4, fromIP, fromPort);
}

void Self::OnSubscribeRequestUser(std::uint32_t subscribeId, const char* userName, int expiry, const char* text1,
                                  const char* text2, const char* text3, const char* text4, const char* fromIP,
                                  int fromPort)
{
    if (m_target)
        m_target->OnSubscribeRequestUser(subscribeId, userName, expiry, text1, text2, text3, text4, fromIP, fromPort);
}

void Self::OnSubscribeSuccess(std::uint32_t subscribeId)
{
    if (m_target)
        m_target->OnSubscribeSuccess(subscribeId);
}

void Self::OnSubscribeFailed(std::uint32_t subscribeId, int statusCode, const char* reasonPhrase)
{
    if (m_target)
        m_target->OnSubscribeFailed(subscribeId, statusCode, reasonPhrase);
}

void Self::OnServerConnectingREC(std::uint32_t callId, int statusCode, const char* reasonPhrase)
{
    if (m_target)
        m_target->OnServerConnectingREC(callId, statusCode, reasonPhrase);
}

void Self::OnServerConnectedREC(std::uint32_t callId)
{
    if (m_target)
        m_target->OnServerConnectedREC(callId);
}

void Self::OnServerFailedREC(std::uint32_t callId, int statusCode, const char* reasonPhrase)
{
    if (m_target)
        m_target->OnServerFailedREC(callId, statusCode, reasonPhrase);
}

void Self::OnServerTimeoutREC(std::uint32_t callId)
{
    if (m_target)
        m_target->OnServerTimeoutREC(callId);
}

void Self::OnServerHungupREC(std::uint32_t callId)
{
    if (m_target)
        m_target->OnServerHungupREC(callId);
}

void Self::OnAttackDetectedScanSIP(const char* reqMethod, const char* addrIP, int addrPort, int addrType)
{
    if (m_target)
        m_target->OnAttackDetectedScanSIP(reqMethod, addrIP, addrPort, addrType);
}

void Self::OnAttackDetectedFloodSIP(const char* addrIP, int addrPort, int addrType)
{
    if (m_target)
        m_target->OnAttackDetectedFloodSIP(addrIP, addrPort, addrType);
}

void Self::OnAttackDetectedBruteForceSIP(const char* reqMethod, int authFailureCount, const char* addrIP,
                                         int addrPort, int addrType)
{
    if (m_target)
        m_target->OnAttackDetectedBruteForceSIP(reqMethod, authFailureCount, addrIP, addrPort, addrType);
}

void Self::OnCallHangup(std::uint32_t callId)
{
    if (m_target)
        m_target->OnCallHangup(callId);
}

void Self::OnCallClosed(std::uint32_t callId)
{
    if (m_target)
        m_target->OnCallClosed(callId);
}

void Self::OnCallRemoved(std::uint32_t callId)
{
    if (m_target)
        m_target->OnCallRemoved(callId);
}

void Self::OnSendNotifyMsgSuccess(std::uint32_t notifyId)
{
    if (m_target)
        m_target->OnSendNotifyMsgSuccess(notifyId);
}

void Self::OnSendNotifyMsgFailed(std::uint32_t notifyId, int statusCode, const char* reasonPhrase)
{
    if (m_target)
        m_target->OnSendNotifyMsgFailed(notifyId, statusCode, reasonPhrase);
}

void Self::OnQuorErrorCode(std::uint32_t callId, int errorCode, const char* errorText)
{
    if (m_target)
        m_target->OnQuorErrorCode(callId, errorCode, errorText);
}
