#include "telephony/CQuorSIPLayerExAdapters.h"

#include "telephony/CQuorTeleCallSessionSIP.h"
#include "telephony/CSIPLayerExMain.h"

namespace {

constexpr std::int32_t kErrLibraryInit = 212;   // "Failed to initialize QuorVoIP Library"

// Ids and wave ids cross the event records as the 32-bit numbers the
// records hold.
std::int32_t AsNumber(std::uint32_t id)
{
    return static_cast<std::int32_t>(id);
}

}  // namespace

// An adapter whose main object is not set yet passes nothing up.
#define QUOR_PASS_UP(call)        \
    do {                          \
        if (m_layerMain)          \
            m_layerMain->call;    \
    } while (false)

// ==================================================================== main

bool CQuorMainSIP::AddCustomHeader(std::int32_t messageKind, const char* headerName, const char* value)
{
    return Forwarded(QuorTeleFlatSIP::AddCustomHeader(messageKind, headerName, value));
}

bool CQuorMainSIP::RemoveCustomHeader(std::int32_t messageKind, const char* headerName)
{
    return Forwarded(QuorTeleFlatSIP::RemoveCustomHeader(messageKind, headerName));
}

bool CQuorMainSIP::RemoveCustomHeaderAll(std::int32_t messageKind)
{
    return Forwarded(QuorTeleFlatSIP::RemoveCustomHeaderAll(messageKind));
}

bool CQuorMainSIP::AttackDetectScanSIP(const char* domainName)
{
    return Forwarded(QuorTeleFlatSIP::AttackDetectScanSIP(domainName));
}

bool CQuorMainSIP::AttackDetectFloodSIP(std::int32_t reqRecvLimit)
{
    return Forwarded(QuorTeleFlatSIP::AttackDetectFloodSIP(reqRecvLimit));
}

bool CQuorMainSIP::AttackDetectBruteForceSIP(std::int32_t failureCount, std::int32_t failureInterval)
{
    return Forwarded(QuorTeleFlatSIP::AttackDetectBruteForceSIP(failureCount, failureInterval));
}

void CQuorMainSIP::UnInitialize()
{
    QuorTeleFlatSIP::UnInitialize();
}

void CQuorMainSIP::OnServerMainStatus()
{
    QUOR_PASS_UP(OnServerMainStatus(0, 0));
}

void CQuorMainSIP::OnAttackDetectedScanSIP(const char* reqMethod, const char* addrIP, int addrPort, int addrType)
{
    QUOR_PASS_UP(OnAttackDetectedScanSIP(reqMethod, addrIP, addrPort, addrType));
}

void CQuorMainSIP::OnAttackDetectedFloodSIP(const char* addrIP, int addrPort, int addrType)
{
    QUOR_PASS_UP(OnAttackDetectedFloodSIP(addrIP, addrPort, addrType));
}

void CQuorMainSIP::OnAttackDetectedBruteForceSIP(const char* reqMethod, int authFailureCount, const char* addrIP,
                                                 int addrPort, int addrType)
{
    QUOR_PASS_UP(OnAttackDetectedBruteForceSIP(reqMethod, authFailureCount, addrIP, addrPort, addrType));
}

void CQuorMainSIP::OnQuorErrorLog(int errorCode, const char* errorText)
{
    QUOR_PASS_UP(OnQuorErrorLog("", errorCode, errorText));
}

// =================================================================== lines

void CQuorLineSIP::OnLineRegisterTrying(const char* lineName)
{
    QUOR_PASS_UP(OnLineRegisterTrying(lineName));
}

void CQuorLineSIP::OnLineRegisterFailed(const char* lineName, int statusCode, const char* reasonPhrase)
{
    QUOR_PASS_UP(OnLineRegisterFailed(lineName, statusCode, reasonPhrase));
}

void CQuorLineSIP::OnLineRegisterSuccess(const char* lineName)
{
    QUOR_PASS_UP(OnLineRegisterSuccess(lineName));
}

void CQuorLineSIP::OnLineUnRegisterTrying(const char* lineName)
{
    QUOR_PASS_UP(OnLineUnRegisterTrying(lineName));
}

void CQuorLineSIP::OnLineUnRegisterFailed(const char* lineName, int statusCode, const char* reasonPhrase)
{
    QUOR_PASS_UP(OnLineUnRegisterFailed(lineName, statusCode, reasonPhrase));
}

void CQuorLineSIP::OnLineUnRegisterSuccess(const char* lineName)
{
    QUOR_PASS_UP(OnLineUnRegisterSuccess(lineName));
}

// ==================================================================== chat

void CQuorChatSIP::OnSubscribeSuccess(std::uint32_t subscribeId)
{
    QUOR_PASS_UP(OnSubscribeSuccess(subscribeId));
}

void CQuorChatSIP::OnSubscribeFailed(std::uint32_t subscribeId, int statusCode, const char* reasonPhrase)
{
    QUOR_PASS_UP(OnSubscribeFailed(subscribeId, statusCode, reasonPhrase));
}

void CQuorChatSIP::EvtChatMessageText(std::uint32_t chatMsgId, const char* msgFrom, const char* msgTo,
                                      const char* msgText, std::int32_t peerKind, const char* peerName,
                                      const char* fromIP, int fromPort)
{
    QUOR_PASS_UP(OnChatMessageText(chatMsgId, msgFrom, msgTo, msgText, peerKind, peerName, fromIP, fromPort));
}

void CQuorChatSIP::EvtChatTyping(std::uint32_t chatMsgId, const char* msgFrom, const char* msgTo, bool active,
                                 std::int32_t peerKind, const char* peerName, const char* fromIP, int fromPort)
{
    QUOR_PASS_UP(OnChatTyping(chatMsgId, msgFrom, msgTo, active ? 1 : 0, peerKind, peerName, fromIP, fromPort));
}

void CQuorChatSIP::EvtSubscribeRequest(std::uint32_t subscribeId, const char* msgFrom, const char* msgTo,
                                       std::int32_t peerKind, const char* peerName, const char* fromIP,
                                       int fromPort)
{
    QUOR_PASS_UP(OnSubscribeRequest(subscribeId, msgFrom, msgTo, peerKind, peerName, fromIP, fromPort));
}

void CQuorChatSIP::EvtChatMessageSuccess(std::uint32_t chatMsgId)
{
    QUOR_PASS_UP(OnChatMessageSuccess(chatMsgId));
}

void CQuorChatSIP::EvtChatMessageFailed(std::uint32_t chatMsgId, int statusCode, const char* reasonPhrase)
{
    QUOR_PASS_UP(OnChatMessageFailed(chatMsgId, statusCode, reasonPhrase));
}

void CQuorChatSIP::EvtChatMessageTimeout(std::uint32_t chatMsgId)
{
    QUOR_PASS_UP(OnChatMessageTimeout(chatMsgId));
}

// =============================================================== registrar

bool CQuorRegisterSIP::RegisterUserExpiry(std::int32_t expiry)
{
    return Forwarded(QuorTeleFlatSIP::RegisterUserExpiry(expiry));
}

void CQuorRegisterSIP::OnUnRegisterUser(const char* userName, int flag)
{
    QUOR_PASS_UP(OnUnRegisterUser(userName, flag));
}

void CQuorRegisterSIP::OnRegisterUser(const char* userName, const char* domain, const char* userAgent,
                                      const char* fromIP, int fromPort, std::uint32_t regId)
{
    QUOR_PASS_UP(OnRegisterUser(userName, domain, userAgent, fromIP, fromPort, regId));
}

void CQuorRegisterSIP::OnRegisterUserSuccess(const char* userName, const char* fromIP, int fromPort,
                                             std::uint32_t regId)
{
    QUOR_PASS_UP(OnRegisterUserSuccess(userName, fromIP, fromPort, regId));
}

void CQuorRegisterSIP::OnRegisterUserFailed(const char* userName, const char* fromIP, int fromPort,
                                            std::uint32_t regId, int flag)
{
    QUOR_PASS_UP(OnRegisterUserFailed(userName, fromIP, fromPort, regId, flag));
}

// ============================================================= diagnostics

void CQuorDiagnosticLog::EvtDiagnosticSentSIP(const char* text, const char* toIP, int toPort)
{
    QUOR_PASS_UP(OnDiagnosticSentSIP(text, toIP, toPort));
}

void CQuorDiagnosticLog::EvtDiagnosticRecvSIP(const char* text, const char* fromIP, int fromPort)
{
    QUOR_PASS_UP(OnDiagnosticRecvSIP(text, fromIP, fromPort));
}

// ================================================================== timers

void CQuorTick::OnTimer(std::uint32_t timerId)
{
    QUOR_PASS_UP(OnTimer(timerId));
}

// ================================================================== notify

void CQuorNotifySIP::OnSendNotifyMsgSuccess(std::uint32_t notifyId)
{
    QUOR_PASS_UP(OnSendNotifyMsgSuccess(notifyId));
}

void CQuorNotifySIP::OnSendNotifyMsgFailed(std::uint32_t notifyId, int statusCode, const char* reasonPhrase)
{
    QUOR_PASS_UP(OnSendNotifyMsgFailed(notifyId, statusCode, reasonPhrase));
}

// =================================================================== calls

void CQuorCallSIP::EvtIncomingCall(std::uint32_t sessionId, const char* callerName, const char* callerId,
                                   const char* dialNo, std::int32_t peerKind, const char* peerName,
                                   const char* userAgent, const char* fromIP, int fromPort)
{
    QUOR_PASS_UP(
        OnIncomingCall(sessionId, callerName, callerId, dialNo, peerKind, peerName, userAgent, fromIP, fromPort));
}

void CQuorCallSIP::EvtCallSessionConnecting(std::uint32_t sessionId, std::int32_t leg, int statusCode,
                                            const char* reasonPhrase)
{
    QUOR_PASS_UP(OnCallSessionConnecting(sessionId, leg, statusCode, reasonPhrase));
}

void CQuorCallSIP::EvtCallSessionFailed(std::uint32_t sessionId, std::int32_t leg, int statusCode,
                                        const char* reasonPhrase, const char* contact)
{
    QUOR_PASS_UP(OnCallSessionFailed(sessionId, leg, statusCode, reasonPhrase, contact));
}

// The host hears of a connected session as a whole, not of the leg.
void CQuorCallSIP::EvtCallSessionConnected(std::uint32_t sessionId, std::int32_t)
{
    QUOR_PASS_UP(OnCallSessionConnected(sessionId));
}

void CQuorCallSIP::EvtCallSessionLost(std::uint32_t sessionId, std::int32_t leg)
{
    QUOR_PASS_UP(OnCallSessionLost(sessionId, leg));
}

void CQuorCallSIP::EvtCallSessionHangup(std::uint32_t sessionId, std::int32_t leg)
{
    QUOR_PASS_UP(OnCallSessionHangup(sessionId, leg));
}

void CQuorCallSIP::EvtCallSessionTimeout(std::uint32_t sessionId, std::int32_t leg)
{
    QUOR_PASS_UP(OnCallSessionTimeout(sessionId, leg));
}

void CQuorCallSIP::EvtCallSessionCancelled(std::uint32_t sessionId, std::int32_t)
{
    QUOR_PASS_UP(OnCallSessionCancelled(sessionId));
}

void CQuorCallSIP::EvtCallSessionErrorLog(std::uint32_t sessionId, std::int32_t leg, int errorCode,
                                          const char* errorText)
{
    QUOR_PASS_UP(OnCallSessionErrorLog(sessionId, leg, errorCode, errorText));
}

// ==================================================================== DTMF

bool CQuorDigitDTMF::SendDigitDTMF(std::uint32_t sessionId, std::int32_t leg, std::int32_t typeDTMF,
                                   std::int32_t digit)
{
    CQuorTeleCallSessionSIP* manager = CQuorTeleCallSessionSIP::Get();
    if (!manager) {
        m_sendError = kErrLibraryInit;
        return false;
    }
    if (manager->SendDigitDTMF(sessionId, leg, typeDTMF, digit))
        return true;
    m_sendError = manager->GetLastError();
    return false;
}

void CQuorDigitDTMF::EvtDetectedDigitDTMF(std::uint32_t sessionId, std::int32_t leg, const char* digits,
                                          std::int32_t type)
{
    QUOR_PASS_UP(OnDetectedDigitDTMF(sessionId, leg, digits, type));
}

// ==================================================================== hold

void CQuorHoldCall::OnHoldCallSuccess(std::uint32_t sessionId, std::int32_t leg)
{
    QUOR_PASS_UP(OnHoldCallSuccess(sessionId, leg));
}

void CQuorHoldCall::OnHoldCallTrying(std::uint32_t sessionId, std::int32_t leg)
{
    QUOR_PASS_UP(OnHoldCallTrying(sessionId, leg));
}

void CQuorHoldCall::OnHoldCallTimeout(std::uint32_t sessionId, std::int32_t leg)
{
    QUOR_PASS_UP(OnHoldCallTimeout(sessionId, leg));
}

void CQuorHoldCall::OnHoldCallFailed(std::uint32_t sessionId, std::int32_t leg, int statusCode,
                                     const char* reasonPhrase)
{
    QUOR_PASS_UP(OnHoldCallFailed(sessionId, leg, statusCode, reasonPhrase));
}

void CQuorHoldCall::OnUnHoldCallSuccess(std::uint32_t sessionId, std::int32_t leg)
{
    QUOR_PASS_UP(OnUnHoldCallSuccess(sessionId, leg));
}

void CQuorHoldCall::OnUnHoldCallTrying(std::uint32_t sessionId, std::int32_t leg)
{
    QUOR_PASS_UP(OnUnHoldCallTrying(sessionId, leg));
}

void CQuorHoldCall::OnUnHoldCallTimeout(std::uint32_t sessionId, std::int32_t leg)
{
    QUOR_PASS_UP(OnUnHoldCallTimeout(sessionId, leg));
}

void CQuorHoldCall::OnUnHoldCallFailed(std::uint32_t sessionId, std::int32_t leg, int statusCode,
                                       const char* reasonPhrase)
{
    QUOR_PASS_UP(OnUnHoldCallFailed(sessionId, leg, statusCode, reasonPhrase));
}

void CQuorHoldCall::EvtRemoteHoldCall(std::uint32_t sessionId, std::int32_t leg)
{
    QUOR_PASS_UP(OnRemoteHoldCall(sessionId, leg));
}

void CQuorHoldCall::EvtRemoteUnHoldCall(std::uint32_t sessionId, std::int32_t leg)
{
    QUOR_PASS_UP(OnRemoteUnHoldCall(sessionId, leg));
}

// =============================================================== dial tone

void CQuorDialTone::EvtDialToneStarted(std::uint32_t sessionId, std::int32_t leg, std::uint32_t waveId)
{
    QUOR_PASS_UP(OnDialToneStarted(sessionId, leg, AsNumber(waveId)));
}

void CQuorDialTone::EvtDialToneStopped(std::uint32_t sessionId, std::int32_t leg, std::uint32_t waveId)
{
    QUOR_PASS_UP(OnDialToneStopped(sessionId, leg, AsNumber(waveId)));
}

// ================================================================ transfer

bool CQuorTransferCall::AcceptTransferCall(std::uint32_t sessionId, const char* dialNo, std::int32_t peerKind,
                                           const char* toPeerName)
{
    return CQuorTeleTransferCall::AcceptTransferCall(sessionId, nullptr, nullptr, dialNo, peerKind, toPeerName);
}

void CQuorTransferCall::OnSendReqTransferCallTimeout(std::uint32_t sessionId, std::int32_t leg)
{
    QUOR_PASS_UP(OnSendReqTransferCallTimeout(sessionId, leg));
}

void CQuorTransferCall::OnSendReqTransferCallAccepted(std::uint32_t sessionId, std::int32_t leg)
{
    QUOR_PASS_UP(OnSendReqTransferCallAccepted(sessionId, leg));
}

void CQuorTransferCall::OnSendReqTransferCallFailed(std::uint32_t sessionId, std::int32_t leg, int statusCode,
                                                    const char* reasonPhrase)
{
    QUOR_PASS_UP(OnSendReqTransferCallFailed(sessionId, leg, statusCode, reasonPhrase));
}

void CQuorTransferCall::EvtRecvReqTransferCallBlind(std::uint32_t sessionId, std::int32_t leg,
                                                    const char* referredByUser, const char* otherParty,
                                                    const char* referToUser)
{
    QUOR_PASS_UP(OnRecvReqTransferCallBlind(sessionId, leg, referredByUser, otherParty, referToUser));
}

void CQuorTransferCall::EvtRecvReqTransferCallConsult(std::uint32_t sessionId, std::uint32_t sessionIdAgain,
                                                      std::uint32_t otherSessionId, std::int32_t leg,
                                                      std::int32_t otherLeg, std::int32_t otherSessionLeg,
                                                      const char* party, const char* otherParty,
                                                      const char* replacedOtherParty)
{
    QUOR_PASS_UP(OnRecvReqTransferCallConsult(sessionId, sessionIdAgain, otherSessionId, leg, otherLeg,
                                              otherSessionLeg, party, otherParty, replacedOtherParty));
}

void CQuorTransferCall::EvtTransferCallConnecting(std::uint32_t sessionId, std::int32_t leg, std::int32_t number,
                                                  int statusCode, const char* reasonPhrase)
{
    QUOR_PASS_UP(OnTransferCallConnecting(sessionId, leg, number, statusCode, reasonPhrase));
}

void CQuorTransferCall::EvtTransferCallFailed(std::uint32_t sessionId, std::int32_t leg, std::int32_t number,
                                              int statusCode, const char* reasonPhrase)
{
    QUOR_PASS_UP(OnTransferCallFailed(sessionId, leg, number, statusCode, reasonPhrase));
}

void CQuorTransferCall::EvtTransferCallTimeout(std::uint32_t sessionId, std::int32_t leg, std::int32_t number)
{
    QUOR_PASS_UP(OnTransferCallTimeout(sessionId, leg, number));
}

void CQuorTransferCall::EvtTransferCallConnected(std::uint32_t sessionId, std::int32_t leg)
{
    QUOR_PASS_UP(OnTransferCallConnected(sessionId, leg));
}

// ============================================================ session main

void CQuorCallMain::EvtCallSessionClosing(std::uint32_t sessionId, std::int32_t leg, std::int32_t reason,
                                          std::uint32_t, std::uint32_t)
{
    QUOR_PASS_UP(OnCallSessionClosing(sessionId, leg, reason));
}

// ================================================================ playback

void CQuorPlayCall::EvtPlayWaveDone(std::uint32_t sessionId, std::int32_t leg, std::uint32_t waveId)
{
    QUOR_PASS_UP(OnPlayWaveDone(sessionId, leg, AsNumber(waveId)));
}

// =============================================================== recording

void CQuorRecordCall::EvtRecordedWave(std::uint32_t sessionId, std::int32_t leg, const CQuorDataBlock& wav)
{
    QUOR_PASS_UP(OnRecordedWave(sessionId, leg, wav.GetData(), wav.GetLength()));
}

// ================================================================= SIPREC

void CQuorServerREC::OnServerConnectingREC(std::uint32_t sessionId, std::int32_t leg, int statusCode,
                                           const char* reasonPhrase)
{
    QUOR_PASS_UP(OnServerConnectingREC(sessionId, leg, statusCode, reasonPhrase));
}

void CQuorServerREC::OnServerConnectedREC(std::uint32_t sessionId, std::int32_t leg)
{
    QUOR_PASS_UP(OnServerConnectedREC(sessionId, leg));
}

void CQuorServerREC::OnServerFailedREC(std::uint32_t sessionId, std::int32_t leg, int statusCode,
                                       const char* reasonPhrase)
{
    QUOR_PASS_UP(OnServerFailedREC(sessionId, leg, statusCode, reasonPhrase));
}

void CQuorServerREC::OnServerTimeoutREC(std::uint32_t sessionId, std::int32_t leg)
{
    QUOR_PASS_UP(OnServerTimeoutREC(sessionId, leg));
}

void CQuorServerREC::OnServerHungupREC(std::uint32_t sessionId, std::int32_t leg)
{
    QUOR_PASS_UP(OnServerHungupREC(sessionId, leg));
}

#undef QUOR_PASS_UP
