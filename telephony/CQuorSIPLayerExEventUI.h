#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "runtime/CQuorPipeErrorHandler.h"
#include "runtime/CQuorRunnableEventUILib.h"
#include "runtime/CQuorSocketErrorHandler.h"
#include "runtime/CQuorSystemErrorHandler.h"
#include "telephony/CSIPLayerExEventData.h"
#include "telephony/ISIPLayerExEvents.h"

// Carries every event of the SIP layer to the thread that created its window
// and hands it to the target there. From construction on it is the
// process-wide sink of system and socket errors, and it is the pipe-error sink
// of the pipes it is handed; errors become records 179 like any event, so
// they are lost while no window exists.
//
// Posters run on any thread. Records of the ordered codes go through the
// window's ordered queue (message 1126), the others as message 1125; the
// window delivers one ordered record per message before the record a 1125
// message carries. A record whose post fails is freed and the poster returns
// false.
class CQuorSIPLayerExEventUI : public CQuorRunnableEventUILib,
                               public CQuorSocketErrorHandler,
                               public CQuorSystemErrorHandler,
                               public CQuorPipeErrorHandler {
public:
    CQuorSIPLayerExEventUI();
    // Frees every record still on its way without delivering it. Posters of
    // the SIP-layer thread must have stopped; the error sinks leave first.
    ~CQuorSIPLayerExEventUI() override;

    // Sets the target and makes the window on the calling thread; false when
    // the window cannot be made.
    bool Create(ISIPLayerExEvents* target);
    // Delivers what is still queued, then ends the window (on the window's
    // thread; elsewhere the records wait to be freed with this object).
    void Destroy();

    // Code 100: callback(arg1, arg2) on the window's thread. When the record
    // is dropped undelivered, discard(arg1, arg2) runs instead, on whatever
    // thread drops it. On false neither runs and the arguments stay the
    // caller's.
    bool PostRunCallback(SIPLayerExEventCallback callback, void* arg1, void* arg2, SIPLayerExEventCallback discard);

    bool PostRegisterUser(const char* userName, const char* domain, const char* userAgent, const char* fromIP,
                          std::int32_t fromPort, std::uint32_t regId);
    bool PostRegisterUserSuccess(const char* userName, const char* fromIP, std::int32_t fromPort, std::uint32_t regId);
    bool PostRegisterUserFailed(const char* userName, const char* fromIP, std::int32_t fromPort, std::uint32_t regId,
                                std::int32_t reason);
    bool PostUnRegisterUser(const char* userName, std::int32_t reason);
    bool PostIncomingCall(std::uint32_t sessionId, const char* callerName, const char* callerId, const char* dialNo,
                          std::int32_t fromPeerType, const char* fromPeerName, const char* userAgent,
                          const char* fromIP, std::int32_t fromPort);
    bool PostCallSessionConnecting(std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode,
                                   const char* reasonPhrase);
    bool PostCallSessionFailed(std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode,
                               const char* reasonPhrase, const char* contact);
    bool PostCallSessionConnected(std::uint32_t sessionId);
    bool PostCallSessionClosing(std::uint32_t sessionId, std::int32_t leg, std::int32_t reasonCode);
    bool PostCallSessionLost(std::uint32_t sessionId, std::int32_t leg);
    bool PostCallSessionHangup(std::uint32_t sessionId, std::int32_t leg);
    bool PostCallSessionTimeout(std::uint32_t sessionId, std::int32_t leg);
    bool PostCallSessionCancelled(std::uint32_t sessionId);
    bool PostRemoteHoldCall(std::uint32_t sessionId, std::int32_t leg);
    bool PostRemoteUnHoldCall(std::uint32_t sessionId, std::int32_t leg);
    bool PostRecvReqTransferCallBlind(std::uint32_t sessionId, std::int32_t leg, const char* referredByUser,
                                      const char* otherParty, const char* referToUser);
    bool PostRecvReqTransferCallConsult(std::uint32_t sessionId, std::uint32_t sessionIdAgain,
                                        std::uint32_t otherSessionId, std::int32_t leg, std::int32_t otherLeg,
                                        std::int32_t otherSessionLeg, const char* legParty, const char* otherLegParty,
                                        const char* replacedOtherParty);
    bool PostTransferCallConnecting(std::uint32_t sessionId, std::int32_t leg, std::int32_t number,
                                    std::int32_t statusCode, const char* reasonPhrase);
    bool PostTransferCallFailed(std::uint32_t sessionId, std::int32_t leg, std::int32_t number, std::int32_t statusCode,
                                const char* reasonPhrase);
    bool PostTransferCallTimeout(std::uint32_t sessionId, std::int32_t leg, std::int32_t number);
    bool PostTransferCallConnected(std::uint32_t sessionId, std::int32_t leg);
    bool PostLineRegisterTrying(const char* lineName);
    bool PostLineRegisterFailed(const char* lineName, std::int32_t statusCode, const char* reasonPhrase);
    bool PostLineRegisterSuccess(const char* lineName);
    bool PostLineUnRegisterTrying(const char* lineName);
    bool PostLineUnRegisterFailed(const char* lineName, std::int32_t statusCode, const char* reasonPhrase);
    bool PostLineUnRegisterSuccess(const char* lineName);
    bool PostChatMessageText(std::uint32_t chatMsgId, const char* msgFrom, const char* msgTo, const char* msgText,
                             std::int32_t fromPeerType, const char* fromPeerName, const char* fromIP,
                             std::int32_t fromPort);
    bool PostChatTyping(std::uint32_t chatMsgId, const char* msgFrom, const char* msgTo, std::int32_t active,
                        std::int32_t fromPeerType, const char* fromPeerName, const char* fromIP, std::int32_t fromPort);
    bool PostSubscribeRequest(std::uint32_t subscribeId, const char* msgFrom, const char* msgTo,
                              std::int32_t fromPeerType, const char* fromPeerName, const char* fromIP,
                              std::int32_t fromPort);
    bool PostChatMessageSuccess(std::uint32_t chatMsgId);
    bool PostChatMessageFailed(std::uint32_t chatMsgId, std::int32_t statusCode, const char* reasonPhrase);
    bool PostChatMessageTimeout(std::uint32_t chatMsgId);
    bool PostDiagnosticSentSIP(const char* sipText, const char* address, std::int32_t port);
    bool PostDiagnosticRecvSIP(const char* sipText, const char* address, std::int32_t port);
    bool PostDetectedDigitDTMF(std::uint32_t sessionId, std::int32_t leg, const char* digitDTMF, std::int32_t typeDTMF);
    bool PostTimer(std::uint32_t timerId);
    bool PostDialToneStarted(std::uint32_t sessionId, std::int32_t leg, std::int32_t waveId);
    bool PostDialToneStopped(std::uint32_t sessionId, std::int32_t leg, std::int32_t waveId);
    bool PostPlayWaveDone(std::uint32_t sessionId, std::int32_t leg, std::int32_t waveId);
    bool PostRecordedWave(std::uint32_t sessionId, std::int32_t leg, const std::uint8_t* bufferData,
                          std::int32_t bufferLength);
    bool PostServerConnectingREC(std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode,
                                 const char* reasonPhrase);
    bool PostServerConnectedREC(std::uint32_t sessionId, std::int32_t leg);
    bool PostServerFailedREC(std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode,
                             const char* reasonPhrase);
    bool PostServerTimeoutREC(std::uint32_t sessionId, std::int32_t leg);
    bool PostServerHungupREC(std::uint32_t sessionId, std::int32_t leg);
    bool PostSendReqTransferCallTimeout(std::uint32_t sessionId, std::int32_t leg);
    bool PostSendReqTransferCallAccepted(std::uint32_t sessionId, std::int32_t leg);
    bool PostSendReqTransferCallFailed(std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode,
                                       const char* reasonPhrase);
    bool PostSubscribeFailed(std::uint32_t subscribeId, std::int32_t statusCode, const char* reasonPhrase);
    bool PostSubscribeSuccess(std::uint32_t subscribeId);
    bool PostSendNotifyMsgSuccess(std::uint32_t notifyId);
    bool PostSendNotifyMsgFailed(std::uint32_t notifyId, std::int32_t statusCode, const char* reasonPhrase);
    bool PostServerMainStatus(std::int32_t value1, std::int32_t value2);
    bool PostQuorErrorLog(const char* sourceName, std::int32_t errorCode, const char* errorMsg);
    bool PostCallSessionErrorLog(std::uint32_t sessionId, std::int32_t leg, std::int32_t errorCode,
                                 const char* errorMsg);
    bool PostHoldCallSuccess(std::uint32_t sessionId, std::int32_t leg);
    bool PostHoldCallTrying(std::uint32_t sessionId, std::int32_t leg);
    bool PostHoldCallFailed(std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode,
                            const char* reasonPhrase);
    bool PostHoldCallTimeout(std::uint32_t sessionId, std::int32_t leg);
    bool PostUnHoldCallSuccess(std::uint32_t sessionId, std::int32_t leg);
    bool PostUnHoldCallTrying(std::uint32_t sessionId, std::int32_t leg);
    bool PostUnHoldCallFailed(std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode,
                              const char* reasonPhrase);
    bool PostUnHoldCallTimeout(std::uint32_t sessionId, std::int32_t leg);
    bool PostAttackDetectedScanSIP(const char* reqMethod, const char* addrIP, std::int32_t addrPort,
                                   std::int32_t addrType);
    bool PostAttackDetectedFloodSIP(const char* addrIP, std::int32_t addrPort, std::int32_t addrType);
    bool PostAttackDetectedBruteForceSIP(const char* reqMethod, std::int32_t authFailureCount, const char* addrIP,
                                         std::int32_t addrPort, std::int32_t addrType);

    void OnSocketError(int code, const char* text) override;
    void OnSystemError(int code, const char* text) override;
    void OnPipeError(int code, const char* text) override;

    static bool IsOrderedCode(std::int32_t code);
    // Records posted and not yet delivered or freed, for tests.
    std::size_t GetRecordsInFlight() const;

protected:
    void OnEvent(int id, std::intptr_t param, void* object) override;

private:
    static std::unique_ptr<CSIPLayerExEventData> NewRecord(SIPLayerExEvent code);
    bool Send(std::unique_ptr<CSIPLayerExEventData> record);
    static void Drop(CSIPLayerExEventData* record);
    void Deliver(CSIPLayerExEventData& record);

    ISIPLayerExEvents* m_target = nullptr;   // window thread
    std::atomic<bool> m_discarding{false};
    // Every record between a successful post and its delivery, so that none
    // is lost with a window ended elsewhere or with this object. A poster
    // holds the lock from its post to the insert, so a delivery never looks
    // before the record is listed.
    mutable std::mutex m_flightLock;
    std::unordered_set<CSIPLayerExEventData*> m_inFlight;
};
