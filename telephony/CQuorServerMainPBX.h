#pragma once
#include <cstdint>
#include <memory>
#include <mutex>

#include "runtime/CQuorHash.h"
#include "telephony/CQuorSIPLayerExEventUI.h"
#include "telephony/CQuorSIPLayerExThreadUI.h"
#include "telephony/ISIPLayerExEvents.h"

class CQuorServerLibPBX;

// What a PBX object owns: its SIP-layer thread, its event object and the set
// of live sessions. Nothing of it is process-wide, so two PBX objects side by
// side never see each other's callbacks or records.
//
// The deliveries (ISIPLayerExEvents) run on the event window's thread and
// raise the owner's event operations; 105 and 175 keep the live-session set.
// The SIP-layer thread posts its events straight to the event object, which
// request 100 hands it as the sink.
class CQuorServerMainPBX final : public ISIPLayerExEvents {
public:
    static constexpr std::uint32_t kLiveSessionBuckets = 8192;

    CQuorServerMainPBX(CQuorServerLibPBX& owner, CQuorSIPLayerExThreadUI::MainFactory factory);
    ~CQuorServerMainPBX() override;

    CQuorSIPLayerExThreadUI& Thread() { return *m_thread; }
    CQuorSIPLayerExEventUI& EventObject() { return *m_events; }

    // Enters the id (once, whatever was there) and raises
    // OnCallSessionCreated(id, reason).
    void AddLiveSession(std::uint32_t sessionId, std::int32_t reasonCode);
    void ClearLiveSessions();
    std::uint32_t GetLiveSessionCount() const;
    bool IsLiveSession(std::uint32_t sessionId) const;

    // --- deliveries
    void OnRegisterUser(const char* userName, const char* domain, const char* userAgent, const char* fromIP,
                        std::int32_t fromPort, std::uint32_t regId) override;
    void OnRegisterUserSuccess(const char* userName, const char* fromIP, std::int32_t fromPort,
                               std::uint32_t regId) override;
    void OnRegisterUserFailed(const char* userName, const char* fromIP, std::int32_t fromPort, std::uint32_t regId,
                              std::int32_t reason) override;
    void OnUnRegisterUser(const char* userName, std::int32_t reason) override;
    void OnIncomingCall(std::uint32_t sessionId, const char* callerName, const char* callerId, const char* dialNo,
                        std::int32_t fromPeerType, const char* fromPeerName, const char* userAgent,
                        const char* fromIP, std::int32_t fromPort) override;
    void OnCallSessionConnecting(std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode,
                                 const char* reasonPhrase) override;
    void OnCallSessionFailed(std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode,
                             const char* reasonPhrase, const char* contact) override;
    void OnCallSessionConnected(std::uint32_t sessionId) override;
    void OnCallSessionLost(std::uint32_t sessionId, std::int32_t leg) override;
    void OnCallSessionHangup(std::uint32_t sessionId, std::int32_t leg) override;
    void OnCallSessionTimeout(std::uint32_t sessionId, std::int32_t leg) override;
    void OnCallSessionCancelled(std::uint32_t sessionId) override;
    void OnRemoteHoldCall(std::uint32_t sessionId, std::int32_t leg) override;
    void OnRemoteUnHoldCall(std::uint32_t sessionId, std::int32_t leg) override;
    void OnRecvReqTransferCallBlind(std::uint32_t sessionId, std::int32_t leg, const char* referredByUser,
                                    const char* otherParty, const char* referToUser) override;
    void OnRecvReqTransferCallConsult(std::uint32_t sessionId, std::uint32_t sessionIdAgain,
                                      std::uint32_t otherSessionId, std::int32_t leg, std::int32_t otherLeg,
                                      std::int32_t otherSessionLeg, const char* legParty, const char* otherLegParty,
                                      const char* replacedOtherParty) override;
    void OnTransferCallConnecting(std::uint32_t sessionId, std::int32_t leg, std::int32_t number,
                                  std::int32_t statusCode, const char* reasonPhrase) override;
    void OnTransferCallFailed(std::uint32_t sessionId, std::int32_t leg, std::int32_t number, std::int32_t statusCode,
                              const char* reasonPhrase) override;
    void OnTransferCallTimeout(std::uint32_t sessionId, std::int32_t leg, std::int32_t number) override;
    void OnTransferCallConnected(std::uint32_t sessionId, std::int32_t leg) override;
    void OnLineRegisterTrying(const char* lineName) override;
    void OnLineRegisterFailed(const char* lineName, std::int32_t statusCode, const char* reasonPhrase) override;
    void OnLineRegisterSuccess(const char* lineName) override;
    void OnLineUnRegisterTrying(const char* lineName) override;
    void OnLineUnRegisterFailed(const char* lineName, std::int32_t statusCode, const char* reasonPhrase) override;
    void OnLineUnRegisterSuccess(const char* lineName) override;
    void OnChatMessageText(std::uint32_t chatMsgId, const char* msgFrom, const char* msgTo, const char* msgText,
                           std::int32_t fromPeerType, const char* fromPeerName, const char* fromIP,
                           std::int32_t fromPort) override;
    void OnChatTyping(std::uint32_t chatMsgId, const char* msgFrom, const char* msgTo, std::int32_t active,
                      std::int32_t fromPeerType, const char* fromPeerName, const char* fromIP,
                      std::int32_t fromPort) override;
    void OnSubscribeRequest(std::uint32_t subscribeId, const char* msgFrom, const char* msgTo,
                            std::int32_t fromPeerType, const char* fromPeerName, const char* fromIP,
                            std::int32_t fromPort) override;
    void OnChatMessageSuccess(std::uint32_t chatMsgId) override;
    void OnChatMessageFailed(std::uint32_t chatMsgId, std::int32_t statusCode, const char* reasonPhrase) override;
    void OnChatMessageTimeout(std::uint32_t chatMsgId) override;
    void OnDiagnosticSentSIP(const char* sipText, const char* address, std::int32_t port) override;
    void OnDiagnosticRecvSIP(const char* sipText, const char* address, std::int32_t port) override;
    void OnDetectedDigitDTMF(std::uint32_t sessionId, std::int32_t leg, const char* digitDTMF,
                             std::int32_t typeDTMF) override;
    void OnTimer(std::uint32_t timerId) override;
    void OnDialToneStarted(std::uint32_t sessionId, std::int32_t leg, std::int32_t waveId) override;
    void OnDialToneStopped(std::uint32_t sessionId, std::int32_t leg, std::int32_t waveId) override;
    void OnPlayWaveDone(std::uint32_t sessionId, std::int32_t leg, std::int32_t waveId) override;
    void OnRecordedWave(std::uint32_t sessionId, std::int32_t leg, const CQuorByteBuffer& buffer) override;
    void OnServerConnectingREC(std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode,
                               const char* reasonPhrase) override;
    void OnServerConnectedREC(std::uint32_t sessionId, std::int32_t leg) override;
    void OnServerFailedREC(std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode,
                           const char* reasonPhrase) override;
    void OnServerTimeoutREC(std::uint32_t sessionId, std::int32_t leg) override;
    void OnServerHungupREC(std::uint32_t sessionId, std::int32_t leg) override;
    void OnSendReqTransferCallTimeout(std::uint32_t sessionId, std::int32_t leg) override;
    void OnSendReqTransferCallAccepted(std::uint32_t sessionId, std::int32_t leg) override;
    void OnSendReqTransferCallFailed(std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode,
                                     const char* reasonPhrase) override;
    void OnSubscribeFailed(std::uint32_t subscribeId, std::int32_t statusCode, const char* reasonPhrase) override;
    void OnSubscribeSuccess(std::uint32_t subscribeId) override;
    void OnCallSessionClosed(std::uint32_t sessionId, std::int32_t leg, std::int32_t reasonCode) override;
    void OnSendNotifyMsgSuccess(std::uint32_t notifyId) override;
    void OnSendNotifyMsgFailed(std::uint32_t notifyId, std::int32_t statusCode, const char* reasonPhrase) override;
    void OnServerMainStatus(std::int32_t value1, std::int32_t value2) override;
    void OnQuorErrorLog(const char* sourceName, std::int32_t errorCode, const char* errorMsg) override;
    void OnCallSessionErrorLog(std::uint32_t sessionId, std::int32_t leg, std::int32_t errorCode,
                               const char* errorMsg) override;
    void OnHoldCallSuccess(std::uint32_t sessionId, std::int32_t leg) override;
    void OnHoldCallTrying(std::uint32_t sessionId, std::int32_t leg) override;
    void OnHoldCallFailed(std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode,
                          const char* reasonPhrase) override;
    void OnHoldCallTimeout(std::uint32_t sessionId, std::int32_t leg) override;
    void OnUnHoldCallSuccess(std::uint32_t sessionId, std::int32_t leg) override;
    void OnUnHoldCallTrying(std::uint32_t sessionId, std::int32_t leg) override;
    void OnUnHoldCallFailed(std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode,
                            const char* reasonPhrase) override;
    void OnUnHoldCallTimeout(std::uint32_t sessionId, std::int32_t leg) override;
    void OnAttackDetectedScanSIP(const char* reqMethod, const char* addrIP, std::int32_t addrPort,
                                 std::int32_t addrType) override;
    void OnAttackDetectedFloodSIP(const char* addrIP, std::int32_t addrPort, std::int32_t addrType) override;
    void OnAttackDetectedBruteForceSIP(const char* reqMethod, std::int32_t authFailureCount, const char* addrIP,
                                       std::int32_t addrPort, std::int32_t addrType) override;

private:
    CQuorServerLibPBX& m_owner;
    // The API thread and the window thread are one in the component; the
    // lock lets a test or another host keep them apart. Never held while an
    // owner operation runs.
    mutable std::mutex m_liveLock;
    CQuorHash<std::uint32_t> m_liveSessions{kLiveSessionBuckets};
    // Made before the thread: it is the error sink from the start, and the
    // thread's deferred callbacks go through it.
    std::unique_ptr<CQuorSIPLayerExEventUI> m_events;
    std::unique_ptr<CQuorSIPLayerExThreadUI> m_thread;
};
