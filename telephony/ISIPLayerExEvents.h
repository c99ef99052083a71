#pragma once
#include <cstdint>

#include "runtime/CQuorByteBuffer.h"

// Deliveries of the event records, one per event code: the PBX implementation
// object implements them and raises its owner's event operation; tests record
// them. Called on the event window's thread, one record at a time; texts and
// the buffer are valid for the duration of the call.
class ISIPLayerExEvents {
public:
    virtual ~ISIPLayerExEvents() = default;

    virtual void OnRegisterUser(const char* userName, const char* domain, const char* userAgent, const char* fromIP,
                                std::int32_t fromPort, std::uint32_t regId) = 0;   // 101
    virtual void OnRegisterUserSuccess(const char* userName, const char* fromIP, std::int32_t fromPort,
                                       std::uint32_t regId) = 0;   // 102
    virtual void OnRegisterUserFailed(const char* userName, const char* fromIP, std::int32_t fromPort,
                                      std::uint32_t regId, std::int32_t reason) = 0;   // 103
    virtual void OnUnRegisterUser(const char* userName, std::int32_t reason) = 0;   // 104
    virtual void OnIncomingCall(std::uint32_t sessionId, const char* callerName, const char* callerId,
                                const char* dialNo, std::int32_t fromPeerType, const char* fromPeerName,
                                const char* userAgent, const char* fromIP, std::int32_t fromPort) = 0;   // 105
    virtual void OnCallSessionConnecting(std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode,
                                         const char* reasonPhrase) = 0;   // 106
    virtual void OnCallSessionFailed(std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode,
                                     const char* reasonPhrase, const char* contact) = 0;   // 107
    virtual void OnCallSessionConnected(std::uint32_t sessionId) = 0;   // 108
    virtual void OnCallSessionLost(std::uint32_t sessionId, std::int32_t leg) = 0;   // 110
    virtual void OnCallSessionHangup(std::uint32_t sessionId, std::int32_t leg) = 0;   // 111
    virtual void OnCallSessionTimeout(std::uint32_t sessionId, std::int32_t leg) = 0;   // 112
    virtual void OnCallSessionCancelled(std::uint32_t sessionId) = 0;   // 113
    virtual void OnRemoteHoldCall(std::uint32_t sessionId, std::int32_t leg) = 0;   // 114
    virtual void OnRemoteUnHoldCall(std::uint32_t sessionId, std::int32_t leg) = 0;   // 115
    virtual void OnRecvReqTransferCallBlind(std::uint32_t sessionId, std::int32_t leg, const char* referredByUser,
                                            const char* otherParty, const char* referToUser) = 0;   // 116
    virtual void OnRecvReqTransferCallConsult(std::uint32_t sessionId, std::uint32_t sessionIdAgain,
                                              std::uint32_t otherSessionId, std::int32_t leg, std::int32_t otherLeg,
                                              std::int32_t otherSessionLeg, const char* legParty,
                                              const char* otherLegParty, const char* replacedOtherParty) = 0;   // 117
    virtual void OnTransferCallConnecting(std::uint32_t sessionId, std::int32_t leg, std::int32_t number,
                                          std::int32_t statusCode, const char* reasonPhrase) = 0;   // 118
    virtual void OnTransferCallFailed(std::uint32_t sessionId, std::int32_t leg, std::int32_t number,
                                      std::int32_t statusCode, const char* reasonPhrase) = 0;   // 119
    virtual void OnTransferCallTimeout(std::uint32_t sessionId, std::int32_t leg, std::int32_t number) = 0;   // 120
    virtual void OnTransferCallConnected(std::uint32_t sessionId, std::int32_t leg) = 0;   // 121
    virtual void OnLineRegisterTrying(const char* lineName) = 0;   // 122
    virtual void OnLineRegisterFailed(const char* lineName, std::int32_t statusCode,
                                      const char* reasonPhrase) = 0;   // 123
    virtual void OnLineRegisterSuccess(const char* lineName) = 0;   // 124
    virtual void OnLineUnRegisterTrying(const char* lineName) = 0;   // 125
    virtual void OnLineUnRegisterFailed(const char* lineName, std::int32_t statusCode,
                                        const char* reasonPhrase) = 0;   // 126
    virtual void OnLineUnRegisterSuccess(const char* lineName) = 0;   // 127
    virtual void OnChatMessageText(std::uint32_t chatMsgId, const char* msgFrom, const char* msgTo, const char* msgText,
                                   std::int32_t fromPeerType, const char* fromPeerName, const char* fromIP,
                                   std::int32_t fromPort) = 0;   // 128
    virtual void OnChatTyping(std::uint32_t chatMsgId, const char* msgFrom, const char* msgTo, std::int32_t active,
                              std::int32_t fromPeerType, const char* fromPeerName, const char* fromIP,
                              std::int32_t fromPort) = 0;   // 129
    virtual void OnSubscribeRequest(std::uint32_t subscribeId, const char* msgFrom, const char* msgTo,
                                    std::int32_t fromPeerType, const char* fromPeerName, const char* fromIP,
                                    std::int32_t fromPort) = 0;   // 130
    virtual void OnChatMessageSuccess(std::uint32_t chatMsgId) = 0;   // 131
    virtual void OnChatMessageFailed(std::uint32_t chatMsgId, std::int32_t statusCode,
                                     const char* reasonPhrase) = 0;   // 132
    virtual void OnChatMessageTimeout(std::uint32_t chatMsgId) = 0;   // 133
    virtual void OnDiagnosticSentSIP(const char* sipText, const char* address, std::int32_t port) = 0;   // 134
    virtual void OnDiagnosticRecvSIP(const char* sipText, const char* address, std::int32_t port) = 0;   // 135
    virtual void OnDetectedDigitDTMF(std::uint32_t sessionId, std::int32_t leg, const char* digitDTMF,
                                     std::int32_t typeDTMF) = 0;   // 136
    virtual void OnTimer(std::uint32_t timerId) = 0;   // 137
    virtual void OnDialToneStarted(std::uint32_t sessionId, std::int32_t leg, std::int32_t waveId) = 0;   // 140
    virtual void OnDialToneStopped(std::uint32_t sessionId, std::int32_t leg, std::int32_t waveId) = 0;   // 141
    virtual void OnPlayWaveDone(std::uint32_t sessionId, std::int32_t leg, std::int32_t waveId) = 0;   // 142
    virtual void OnRecordedWave(std::uint32_t sessionId, std::int32_t leg, const CQuorByteBuffer& buffer) = 0;   // 152
    virtual void OnServerConnectingREC(std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode,
                                       const char* reasonPhrase) = 0;   // 160
    virtual void OnServerConnectedREC(std::uint32_t sessionId, std::int32_t leg) = 0;   // 161
    virtual void OnServerFailedREC(std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode,
                                   const char* reasonPhrase) = 0;   // 162
    virtual void OnServerTimeoutREC(std::uint32_t sessionId, std::int32_t leg) = 0;   // 163
    virtual void OnServerHungupREC(std::uint32_t sessionId, std::int32_t leg) = 0;   // 164
    virtual void OnSendReqTransferCallTimeout(std::uint32_t sessionId, std::int32_t leg) = 0;   // 165
    virtual void OnSendReqTransferCallAccepted(std::uint32_t sessionId, std::int32_t leg) = 0;   // 166
    virtual void OnSendReqTransferCallFailed(std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode,
                                             const char* reasonPhrase) = 0;   // 167
    virtual void OnSubscribeFailed(std::uint32_t subscribeId, std::int32_t statusCode,
                                   const char* reasonPhrase) = 0;   // 172
    virtual void OnSubscribeSuccess(std::uint32_t subscribeId) = 0;   // 173
    virtual void OnCallSessionClosed(std::uint32_t sessionId, std::int32_t leg, std::int32_t reasonCode) = 0;   // 175
    virtual void OnSendNotifyMsgSuccess(std::uint32_t notifyId) = 0;   // 176
    virtual void OnSendNotifyMsgFailed(std::uint32_t notifyId, std::int32_t statusCode,
                                       const char* reasonPhrase) = 0;   // 177
    virtual void OnServerMainStatus(std::int32_t value1, std::int32_t value2) = 0;   // 178
    virtual void OnQuorErrorLog(const char* sourceName, std::int32_t errorCode, const char* errorMsg) = 0;   // 179
    virtual void OnCallSessionErrorLog(std::uint32_t sessionId, std::int32_t leg, std::int32_t errorCode,
                                       const char* errorMsg) = 0;   // 180
    virtual void OnHoldCallSuccess(std::uint32_t sessionId, std::int32_t leg) = 0;   // 185
    virtual void OnHoldCallTrying(std::uint32_t sessionId, std::int32_t leg) = 0;   // 186
    virtual void OnHoldCallFailed(std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode,
                                  const char* reasonPhrase) = 0;   // 187
    virtual void OnHoldCallTimeout(std::uint32_t sessionId, std::int32_t leg) = 0;   // 188
    virtual void OnUnHoldCallSuccess(std::uint32_t sessionId, std::int32_t leg) = 0;   // 189
    virtual void OnUnHoldCallTrying(std::uint32_t sessionId, std::int32_t leg) = 0;   // 190
    virtual void OnUnHoldCallFailed(std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode,
                                    const char* reasonPhrase) = 0;   // 191
    virtual void OnUnHoldCallTimeout(std::uint32_t sessionId, std::int32_t leg) = 0;   // 192
    virtual void OnAttackDetectedScanSIP(const char* reqMethod, const char* addrIP, std::int32_t addrPort,
                                         std::int32_t addrType) = 0;   // 193
    virtual void OnAttackDetectedFloodSIP(const char* addrIP, std::int32_t addrPort,
                                          std::int32_t addrType) = 0;   // 194
    virtual void OnAttackDetectedBruteForceSIP(const char* reqMethod, std::int32_t authFailureCount, const char* addrIP,
                                               std::int32_t addrPort, std::int32_t addrType) = 0;   // 195
};
