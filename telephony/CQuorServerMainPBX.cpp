#include "telephony/CQuorServerMainPBX.h"

#include <utility>

#include "telephony/CQuorServerLibPBX.h"

CQuorServerMainPBX::CQuorServerMainPBX(CQuorServerLibPBX& owner, CQuorSIPLayerExThreadUI::MainFactory factory) :
    m_owner(owner), m_events(std::make_unique<CQuorSIPLayerExEventUI>()),
    m_thread(std::make_unique<CQuorSIPLayerExThreadUI>(std::move(factory)))
{
    m_thread->SetEventObject(m_events.get());
    m_thread->Start();
}

CQuorServerMainPBX::~CQuorServerMainPBX()
{
    // The thread goes first: its end hook takes the layer below down, and
    // whatever that still posts lands in the event object, which frees it
    // undelivered when it goes next.
    m_thread.reset();
    m_events.reset();
}

// --- live sessions

void CQuorServerMainPBX::AddLiveSession(std::uint32_t sessionId, std::int32_t reasonCode)
{
    {
        std::lock_guard lock(m_liveLock);
        m_liveSessions.RemoveKey(sessionId);
        m_liveSessions.SetAtNew(sessionId);
    }
    m_owner.OnCallSessionCreated(sessionId, reasonCode);
}

void CQuorServerMainPBX::ClearLiveSessions()
{
    std::lock_guard lock(m_liveLock);
    m_liveSessions.RemoveAll();
}

std::uint32_t CQuorServerMainPBX::GetLiveSessionCount() const
{
    std::lock_guard lock(m_liveLock);
    return m_liveSessions.GetCount();
}

bool CQuorServerMainPBX::IsLiveSession(std::uint32_t sessionId) const
{
    std::lock_guard lock(m_liveLock);
    return m_liveSessions.Contains(sessionId);
}

// --- deliveries

void CQuorServerMainPBX::OnIncomingCall(std::uint32_t sessionId, const char* callerName, const char* callerId,
                                        const char* dialNo, std::int32_t fromPeerType, const char* fromPeerName,
                                        const char* userAgent, const char* fromIP, std::int32_t fromPort)
{
    // One record gives both, so the layer above always hears of the session
    // before it hears of the call.
    AddLiveSession(sessionId, 0);
    m_owner.OnIncomingCall(sessionId, callerName, callerId, dialNo, fromPeerType, fromPeerName, userAgent, fromIP,
                           fromPort);
}

void CQuorServerMainPBX::OnCallSessionClosed(std::uint32_t sessionId, std::int32_t leg, std::int32_t reasonCode)
{
    // A session never created (or emptied by Initialize or UnInitialize), or
    // one already closed, is not reported again.
    if (!IsLiveSession(sessionId))
        return;
    m_owner.OnCallSessionClosed(sessionId, leg, reasonCode);
    std::lock_guard lock(m_liveLock);
    m_liveSessions.RemoveKey(sessionId);
}

void CQuorServerMainPBX::OnRegisterUser(const char* userName, const char* domain, const char* userAgent,
                                        const char* fromIP, std::int32_t fromPort, std::uint32_t regId)
{
    m_owner.OnRegisterUser(userName, domain, userAgent, fromIP, fromPort, regId);
}

void CQuorServerMainPBX::OnRegisterUserSuccess(const char* userName, const char* fromIP, std::int32_t fromPort,
                                               std::uint32_t regId)
{
    m_owner.OnRegisterUserSuccess(userName, fromIP, fromPort, regId);
}

void CQuorServerMainPBX::OnRegisterUserFailed(const char* userName, const char* fromIP, std::int32_t fromPort,
                                              std::uint32_t regId, std::int32_t reason)
{
    m_owner.OnRegisterUserFailed(userName, fromIP, fromPort, regId, reason);
}

void CQuorServerMainPBX::OnUnRegisterUser(const char* userName, std::int32_t reason)
{
    m_owner.OnUnRegisterUser(userName, reason);
}

void CQuorServerMainPBX::OnCallSessionConnecting(std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode,
                                                 const char* reasonPhrase)
{
    m_owner.OnCallSessionConnecting(sessionId, leg, statusCode, reasonPhrase);
}

void CQuorServerMainPBX::OnCallSessionFailed(std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode,
                                             const char* reasonPhrase, const char* contact)
{
    m_owner.OnCallSessionFailed(sessionId, leg, statusCode, reasonPhrase, contact);
}

void CQuorServerMainPBX::OnCallSessionConnected(std::uint32_t sessionId)
{
    m_owner.OnCallSessionConnected(sessionId);
}

void CQuorServerMainPBX::OnCallSessionLost(std::uint32_t sessionId, std::int32_t leg)
{
    m_owner.OnCallSessionLost(sessionId, leg);
}

void CQuorServerMainPBX::OnCallSessionHangup(std::uint32_t sessionId, std::int32_t leg)
{
    m_owner.OnCallSessionHangup(sessionId, leg);
}

void CQuorServerMainPBX::OnCallSessionTimeout(std::uint32_t sessionId, std::int32_t leg)
{
    m_owner.OnCallSessionTimeout(sessionId, leg);
}

void CQuorServerMainPBX::OnCallSessionCancelled(std::uint32_t sessionId)
{
    m_owner.OnCallSessionCancelled(sessionId);
}

void CQuorServerMainPBX::OnRemoteHoldCall(std::uint32_t sessionId, std::int32_t leg)
{
    m_owner.OnRemoteHoldCall(sessionId, leg);
}

void CQuorServerMainPBX::OnRemoteUnHoldCall(std::uint32_t sessionId, std::int32_t leg)
{
    m_owner.OnRemoteUnHoldCall(sessionId, leg);
}

void CQuorServerMainPBX::OnRecvReqTransferCallBlind(std::uint32_t sessionId, std::int32_t leg,
                                                    const char* referredByUser, const char* otherParty,
                                                    const char* referToUser)
{
    m_owner.OnRecvReqTransferCallBlind(sessionId, leg, referredByUser, otherParty, referToUser);
}

void CQuorServerMainPBX::OnRecvReqTransferCallConsult(std::uint32_t sessionId, std::uint32_t sessionIdAgain,
                                                      std::uint32_t otherSessionId, std::int32_t leg,
                                                      std::int32_t otherLeg, std::int32_t otherSessionLeg,
                                                      const char* legParty, const char* otherLegParty,
                                                      const char* replacedOtherParty)
{
    m_owner.OnRecvReqTransferCallConsult(sessionId, sessionIdAgain, otherSessionId, leg, otherLeg, otherSessionLeg,
                                         legParty, otherLegParty, replacedOtherParty);
}

void CQuorServerMainPBX::OnTransferCallConnecting(std::uint32_t sessionId, std::int32_t leg, std::int32_t number,
                                                  std::int32_t statusCode, const char* reasonPhrase)
{
    m_owner.OnTransferCallConnecting(sessionId, leg, number, statusCode, reasonPhrase);
}

void CQuorServerMainPBX::OnTransferCallFailed(std::uint32_t sessionId, std::int32_t leg, std::int32_t number,
                                              std::int32_t statusCode, const char* reasonPhrase)
{
    m_owner.OnTransferCallFailed(sessionId, leg, number, statusCode, reasonPhrase);
}

void CQuorServerMainPBX::OnTransferCallTimeout(std::uint32_t sessionId, std::int32_t leg, std::int32_t number)
{
    m_owner.OnTransferCallTimeout(sessionId, leg, number);
}

void CQuorServerMainPBX::OnTransferCallConnected(std::uint32_t sessionId, std::int32_t leg)
{
    m_owner.OnTransferCallConnected(sessionId, leg);
}

void CQuorServerMainPBX::OnLineRegisterTrying(const char* lineName)
{
    m_owner.OnLineRegisterTrying(lineName);
}

void CQuorServerMainPBX::OnLineRegisterFailed(const char* lineName, std::int32_t statusCode, const char* reasonPhrase)
{
    m_owner.OnLineRegisterFailed(lineName, statusCode, reasonPhrase);
}

void CQuorServerMainPBX::OnLineRegisterSuccess(const char* lineName)
{
    m_owner.OnLineRegisterSuccess(lineName);
}

void CQuorServerMainPBX::OnLineUnRegisterTrying(const char* lineName)
{
    m_owner.OnLineUnRegisterTrying(lineName);
}

void CQuorServerMainPBX::OnLineUnRegisterFailed(const char* lineName, std::int32_t statusCode, const char* reasonPhrase)
{
    m_owner.OnLineUnRegisterFailed(lineName, statusCode, reasonPhrase);
}

void CQuorServerMainPBX::OnLineUnRegisterSuccess(const char* lineName)
{
    m_owner.OnLineUnRegisterSuccess(lineName);
}

void CQuorServerMainPBX::OnChatMessageText(std::uint32_t chatMsgId, const char* msgFrom, const char* msgTo,
                                           const char* msgText, std::int32_t fromPeerType, const char* fromPeerName,
                                           const char* fromIP, std::int32_t fromPort)
{
    m_owner.OnChatMessageText(chatMsgId, msgFrom, msgTo, msgText, fromPeerType, fromPeerName, fromIP, fromPort);
}

void CQuorServerMainPBX::OnChatTyping(std::uint32_t chatMsgId, const char* msgFrom, const char* msgTo,
                                      std::int32_t active, std::int32_t fromPeerType, const char* fromPeerName,
                                      const char* fromIP, std::int32_t fromPort)
{
    m_owner.OnChatTyping(chatMsgId, msgFrom, msgTo, active, fromPeerType, fromPeerName, fromIP, fromPort);
}

void CQuorServerMainPBX::OnSubscribeRequest(std::uint32_t subscribeId, const char* msgFrom, const char* msgTo,
                                            std::int32_t fromPeerType, const char* fromPeerName, const char* fromIP,
                                            std::int32_t fromPort)
{
    m_owner.OnSubscribeRequest(subscribeId, msgFrom, msgTo, fromPeerType, fromPeerName, fromIP, fromPort);
}

void CQuorServerMainPBX::OnChatMessageSuccess(std::uint32_t chatMsgId)
{
    m_owner.OnChatMessageSuccess(chatMsgId);
}

void CQuorServerMainPBX::OnChatMessageFailed(std::uint32_t chatMsgId, std::int32_t statusCode, const char* reasonPhrase)
{
    m_owner.OnChatMessageFailed(chatMsgId, statusCode, reasonPhrase);
}

void CQuorServerMainPBX::OnChatMessageTimeout(std::uint32_t chatMsgId)
{
    m_owner.OnChatMessageTimeout(chatMsgId);
}

void CQuorServerMainPBX::OnDiagnosticSentSIP(const char* sipText, const char* address, std::int32_t port)
{
    m_owner.OnDiagnosticSentSIP(sipText, address, port);
}

void CQuorServerMainPBX::OnDiagnosticRecvSIP(const char* sipText, const char* address, std::int32_t port)
{
    m_owner.OnDiagnosticRecvSIP(sipText, address, port);
}

void CQuorServerMainPBX::OnDetectedDigitDTMF(std::uint32_t sessionId, std::int32_t leg, const char* digitDTMF,
                                             std::int32_t typeDTMF)
{
    m_owner.OnDetectedDigitDTMF(sessionId, leg, digitDTMF, typeDTMF);
}

void CQuorServerMainPBX::OnTimer(std::uint32_t timerId)
{
    m_owner.OnTimer(timerId);
}

void CQuorServerMainPBX::OnDialToneStarted(std::uint32_t sessionId, std::int32_t leg, std::int32_t waveId)
{
    m_owner.OnDialToneStarted(sessionId, leg, static_cast<std::uint32_t>(waveId));
}

void CQuorServerMainPBX::OnDialToneStopped(std::uint32_t sessionId, std::int32_t leg, std::int32_t waveId)
{
    m_owner.OnDialToneStopped(sessionId, leg, static_cast<std::uint32_t>(waveId));
}

void CQuorServerMainPBX::OnPlayWaveDone(std::uint32_t sessionId, std::int32_t leg, std::int32_t waveId)
{
    m_owner.OnPlayWaveDone(sessionId, leg, static_cast<std::uint32_t>(waveId));
}

void CQuorServerMainPBX::OnRecordedWave(std::uint32_t sessionId, std::int32_t leg, const CQuorByteBuffer& buffer)
{
    m_owner.OnRecordedWave(sessionId, leg, buffer);
}

void CQuorServerMainPBX::OnServerConnectingREC(std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode,
                                               const char* reasonPhrase)
{
    m_owner.OnServerConnectingREC(sessionId, leg, statusCode, reasonPhrase);
}

void CQuorServerMainPBX::OnServerConnectedREC(std::uint32_t sessionId, std::int32_t leg)
{
    m_owner.OnServerConnectedREC(sessionId, leg);
}

void CQuorServerMainPBX::OnServerFailedREC(std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode,
                                           const char* reasonPhrase)
{
    m_owner.OnServerFailedREC(sessionId, leg, statusCode, reasonPhrase);
}

void CQuorServerMainPBX::OnServerTimeoutREC(std::uint32_t sessionId, std::int32_t leg)
{
    m_owner.OnServerTimeoutREC(sessionId, leg);
}

void CQuorServerMainPBX::OnServerHungupREC(std::uint32_t sessionId, std::int32_t leg)
{
    m_owner.OnServerHungupREC(sessionId, leg);
}

void CQuorServerMainPBX::OnSendReqTransferCallTimeout(std::uint32_t sessionId, std::int32_t leg)
{
    m_owner.OnSendReqTransferCallTimeout(sessionId, leg);
}

void CQuorServerMainPBX::OnSendReqTransferCallAccepted(std::uint32_t sessionId, std::int32_t leg)
{
    m_owner.OnSendReqTransferCallAccepted(sessionId, leg);
}

void CQuorServerMainPBX::OnSendReqTransferCallFailed(std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode,
                                                     const char* reasonPhrase)
{
    m_owner.OnSendReqTransferCallFailed(sessionId, leg, statusCode, reasonPhrase);
}

void CQuorServerMainPBX::OnSubscribeFailed(std::uint32_t subscribeId, std::int32_t statusCode, const char* reasonPhrase)
{
    m_owner.OnSubscribeFailed(subscribeId, statusCode, reasonPhrase);
}

void CQuorServerMainPBX::OnSubscribeSuccess(std::uint32_t subscribeId)
{
    m_owner.OnSubscribeSuccess(subscribeId);
}

void CQuorServerMainPBX::OnSendNotifyMsgSuccess(std::uint32_t notifyId)
{
    m_owner.OnSendNotifyMsgSuccess(notifyId);
}

void CQuorServerMainPBX::OnSendNotifyMsgFailed(std::uint32_t notifyId, std::int32_t statusCode,
                                               const char* reasonPhrase)
{
    m_owner.OnSendNotifyMsgFailed(notifyId, statusCode, reasonPhrase);
}

void CQuorServerMainPBX::OnServerMainStatus(std::int32_t value1, std::int32_t value2)
{
    m_owner.OnServerMainStatus(value1, value2);
}

void CQuorServerMainPBX::OnQuorErrorLog(const char* sourceName, std::int32_t errorCode, const char* errorMsg)
{
    m_owner.OnQuorErrorLog(sourceName, errorCode, errorMsg);
}

void CQuorServerMainPBX::OnCallSessionErrorLog(std::uint32_t sessionId, std::int32_t leg, std::int32_t errorCode,
                                               const char* errorMsg)
{
    m_owner.OnCallSessionErrorLog(sessionId, leg, errorCode, errorMsg);
}

void CQuorServerMainPBX::OnHoldCallSuccess(std::uint32_t sessionId, std::int32_t leg)
{
    m_owner.OnHoldCallSuccess(sessionId, leg);
}

void CQuorServerMainPBX::OnHoldCallTrying(std::uint32_t sessionId, std::int32_t leg)
{
    m_owner.OnHoldCallTrying(sessionId, leg);
}

void CQuorServerMainPBX::OnHoldCallFailed(std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode,
                                          const char* reasonPhrase)
{
    m_owner.OnHoldCallFailed(sessionId, leg, statusCode, reasonPhrase);
}

void CQuorServerMainPBX::OnHoldCallTimeout(std::uint32_t sessionId, std::int32_t leg)
{
    m_owner.OnHoldCallTimeout(sessionId, leg);
}

void CQuorServerMainPBX::OnUnHoldCallSuccess(std::uint32_t sessionId, std::int32_t leg)
{
    m_owner.OnUnHoldCallSuccess(sessionId, leg);
}

void CQuorServerMainPBX::OnUnHoldCallTrying(std::uint32_t sessionId, std::int32_t leg)
{
    m_owner.OnUnHoldCallTrying(sessionId, leg);
}

void CQuorServerMainPBX::OnUnHoldCallFailed(std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode,
                                            const char* reasonPhrase)
{
    m_owner.OnUnHoldCallFailed(sessionId, leg, statusCode, reasonPhrase);
}

void CQuorServerMainPBX::OnUnHoldCallTimeout(std::uint32_t sessionId, std::int32_t leg)
{
    m_owner.OnUnHoldCallTimeout(sessionId, leg);
}

void CQuorServerMainPBX::OnAttackDetectedScanSIP(const char* reqMethod, const char* addrIP, std::int32_t addrPort,
                                                 std::int32_t addrType)
{
    m_owner.OnAttackDetectedScanSIP(reqMethod, addrIP, addrPort, addrType);
}

void CQuorServerMainPBX::OnAttackDetectedFloodSIP(const char* addrIP, std::int32_t addrPort, std::int32_t addrType)
{
    m_owner.OnAttackDetectedFloodSIP(addrIP, addrPort, addrType);
}

void CQuorServerMainPBX::OnAttackDetectedBruteForceSIP(const char* reqMethod, std::int32_t authFailureCount,
                                                       const char* addrIP, std::int32_t addrPort, std::int32_t addrType)
{
    m_owner.OnAttackDetectedBruteForceSIP(reqMethod, authFailureCount, addrIP, addrPort, addrType);
}
