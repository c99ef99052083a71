#pragma once
#include <cstdint>

#include "runtime/QuorEventFields.h"

// The one table of the SIP layer's events on their way from the SIP-layer
// thread to the event window's thread. Each row: name (the record code is
// Evt<name>, the delivery On<name>, the poster Post<name>), record code,
// queue, form, parameters, arguments, and the record fields
// (CSIPLayerExEventData, r) that carry the arguments, in the arguments'
// order. The codes, the deliveries of ISIPLayerExEvents, the posters of
// CQuorSIPLayerExEventUI with their packing, its choice of queue and its
// Deliver switch are generated from it.
//
// Queues: Ordered (the window's ordered queue, delivered ahead of the
// plain message that follows it: the registrar, the main road of a call and
// the error logs) or Plain.
// Forms: Post (a poster packs the record) or Relay (no poster: the window
// makes the record itself, as the closed event after a closing one).
// Codes 100 (run a callback), 109 (call session closing) and 152 (recorded
// wave, which carries a buffer) are written by hand in the same places.
#define QUOR_SIP_LAYER_EVENTS(EV)                                                                                     \
    EV(RegisterUser, 101, Ordered, Post,                                                                               \
       (const char* userName, const char* domain, const char* userAgent, const char* fromIP, std::int32_t fromPort,    \
        std::uint32_t regId),                                                                                          \
       (userName, domain, userAgent, fromIP, fromPort, regId), (r.Text1, r.Text2, r.Text3, r.Text4, r.Num1, r.Num2))   \
    EV(RegisterUserSuccess, 102, Ordered, Post,                                                                        \
       (const char* userName, const char* fromIP, std::int32_t fromPort, std::uint32_t regId),                         \
       (userName, fromIP, fromPort, regId), (r.Text1, r.Text2, r.Num1, r.Num2))                                        \
    EV(RegisterUserFailed, 103, Ordered, Post,                                                                         \
       (const char* userName, const char* fromIP, std::int32_t fromPort, std::uint32_t regId, std::int32_t reason),    \
       (userName, fromIP, fromPort, regId, reason), (r.Text1, r.Text2, r.Num1, r.Num2, r.Num10))                       \
    EV(UnRegisterUser, 104, Ordered, Post,                                                                             \
       (const char* userName, std::int32_t reason),                                                                    \
       (userName, reason), (r.Text1, r.Num10))                                                                         \
    EV(IncomingCall, 105, Ordered, Post,                                                                               \
       (std::uint32_t sessionId, const char* callerName, const char* callerId, const char* dialNo,                     \
        std::int32_t fromPeerType, const char* fromPeerName, const char* userAgent, const char* fromIP,                \
        std::int32_t fromPort),                                                                                        \
       (sessionId, callerName, callerId, dialNo, fromPeerType, fromPeerName, userAgent, fromIP, fromPort), (r.Num1,    \
        r.Text1, r.Text2, r.Text3, r.Num2, r.Text4, r.Text5, r.Text6, r.Num3))                                         \
    EV(CallSessionConnecting, 106, Ordered, Post,                                                                      \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode, const char* reasonPhrase),                 \
       (sessionId, leg, statusCode, reasonPhrase), (r.Num1, r.Num2, r.Num3, r.Text1))                                  \
    EV(CallSessionFailed, 107, Ordered, Post,                                                                          \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode, const char* reasonPhrase,                  \
        const char* contact),                                                                                          \
       (sessionId, leg, statusCode, reasonPhrase, contact), (r.Num1, r.Num2, r.Num3, r.Text1, r.Text2))                \
    EV(CallSessionConnected, 108, Ordered, Post, (std::uint32_t sessionId), (sessionId), (r.Num1))                     \
    EV(CallSessionLost, 110, Plain, Post,                                                                              \
       (std::uint32_t sessionId, std::int32_t leg),                                                                    \
       (sessionId, leg), (r.Num1, r.Num2))                                                                             \
    EV(CallSessionHangup, 111, Ordered, Post,                                                                          \
       (std::uint32_t sessionId, std::int32_t leg),                                                                    \
       (sessionId, leg), (r.Num1, r.Num2))                                                                             \
    EV(CallSessionTimeout, 112, Ordered, Post,                                                                         \
       (std::uint32_t sessionId, std::int32_t leg),                                                                    \
       (sessionId, leg), (r.Num1, r.Num2))                                                                             \
    EV(CallSessionCancelled, 113, Ordered, Post, (std::uint32_t sessionId), (sessionId), (r.Num1))                     \
    EV(RemoteHoldCall, 114, Plain, Post,                                                                               \
       (std::uint32_t sessionId, std::int32_t leg),                                                                    \
       (sessionId, leg), (r.Num1, r.Num2))                                                                             \
    EV(RemoteUnHoldCall, 115, Plain, Post,                                                                             \
       (std::uint32_t sessionId, std::int32_t leg),                                                                    \
       (sessionId, leg), (r.Num1, r.Num2))                                                                             \
    EV(RecvReqTransferCallBlind, 116, Plain, Post,                                                                     \
       (std::uint32_t sessionId, std::int32_t leg, const char* referredByUser, const char* otherParty,                 \
        const char* referToUser),                                                                                      \
       (sessionId, leg, referredByUser, otherParty, referToUser), (r.Num1, r.Num2, r.Text1, r.Text2, r.Text3))         \
    EV(RecvReqTransferCallConsult, 117, Plain, Post,                                                                   \
       (std::uint32_t sessionId, std::uint32_t sessionIdAgain, std::uint32_t otherSessionId, std::int32_t leg,         \
        std::int32_t otherLeg, std::int32_t otherSessionLeg, const char* legParty, const char* otherLegParty,          \
        const char* replacedOtherParty),                                                                               \
       (sessionId, sessionIdAgain, otherSessionId, leg, otherLeg, otherSessionLeg, legParty, otherLegParty,            \
        replacedOtherParty), (r.Num1, r.Num2, r.Num3, r.Num4, r.Num5, r.Num6, r.Text1, r.Text2, r.Text3))              \
    EV(TransferCallConnecting, 118, Plain, Post,                                                                       \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t number, std::int32_t statusCode,                       \
        const char* reasonPhrase),                                                                                     \
       (sessionId, leg, number, statusCode, reasonPhrase), (r.Num1, r.Num2, r.Num3, r.Num4, r.Text1))                  \
    EV(TransferCallFailed, 119, Plain, Post,                                                                           \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t number, std::int32_t statusCode,                       \
        const char* reasonPhrase),                                                                                     \
       (sessionId, leg, number, statusCode, reasonPhrase), (r.Num1, r.Num2, r.Num3, r.Num4, r.Text1))                  \
    EV(TransferCallTimeout, 120, Plain, Post,                                                                          \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t number),                                               \
       (sessionId, leg, number), (r.Num1, r.Num2, r.Num3))                                                             \
    EV(TransferCallConnected, 121, Plain, Post,                                                                        \
       (std::uint32_t sessionId, std::int32_t leg),                                                                    \
       (sessionId, leg), (r.Num1, r.Num2))                                                                             \
    EV(LineRegisterTrying, 122, Plain, Post, (const char* lineName), (lineName), (r.Text1))                            \
    EV(LineRegisterFailed, 123, Plain, Post,                                                                           \
       (const char* lineName, std::int32_t statusCode, const char* reasonPhrase),                                      \
       (lineName, statusCode, reasonPhrase), (r.Text1, r.Num1, r.Text2))                                               \
    EV(LineRegisterSuccess, 124, Plain, Post, (const char* lineName), (lineName), (r.Text1))                           \
    EV(LineUnRegisterTrying, 125, Plain, Post, (const char* lineName), (lineName), (r.Text1))                          \
    EV(LineUnRegisterFailed, 126, Plain, Post,                                                                         \
       (const char* lineName, std::int32_t statusCode, const char* reasonPhrase),                                      \
       (lineName, statusCode, reasonPhrase), (r.Text1, r.Num1, r.Text2))                                               \
    EV(LineUnRegisterSuccess, 127, Plain, Post, (const char* lineName), (lineName), (r.Text1))                         \
    EV(ChatMessageText, 128, Plain, Post,                                                                              \
       (std::uint32_t chatMsgId, const char* msgFrom, const char* msgTo, const char* msgText,                          \
        std::int32_t fromPeerType, const char* fromPeerName, const char* fromIP, std::int32_t fromPort),               \
       (chatMsgId, msgFrom, msgTo, msgText, fromPeerType, fromPeerName, fromIP, fromPort), (r.Num1, r.Text1,           \
        r.Text2, r.Text3, r.Num2, r.Text4, r.Text5, r.Num3))                                                           \
    EV(ChatTyping, 129, Plain, Post,                                                                                   \
       (std::uint32_t chatMsgId, const char* msgFrom, const char* msgTo, std::int32_t active,                          \
        std::int32_t fromPeerType, const char* fromPeerName, const char* fromIP, std::int32_t fromPort),               \
       (chatMsgId, msgFrom, msgTo, active, fromPeerType, fromPeerName, fromIP, fromPort), (r.Num1, r.Text1, r.Text2,   \
        r.Num10, r.Num2, r.Text3, r.Text4, r.Num3))                                                                    \
    EV(SubscribeRequest, 130, Plain, Post,                                                                             \
       (std::uint32_t subscribeId, const char* msgFrom, const char* msgTo, std::int32_t fromPeerType,                  \
        const char* fromPeerName, const char* fromIP, std::int32_t fromPort),                                          \
       (subscribeId, msgFrom, msgTo, fromPeerType, fromPeerName, fromIP, fromPort), (r.Num1, r.Text1, r.Text2,         \
        r.Num2, r.Text3, r.Text4, r.Num3))                                                                             \
    EV(ChatMessageSuccess, 131, Plain, Post, (std::uint32_t chatMsgId), (chatMsgId), (r.Num1))                         \
    EV(ChatMessageFailed, 132, Plain, Post,                                                                            \
       (std::uint32_t chatMsgId, std::int32_t statusCode, const char* reasonPhrase),                                   \
       (chatMsgId, statusCode, reasonPhrase), (r.Num1, r.Num2, r.Text1))                                               \
    EV(ChatMessageTimeout, 133, Plain, Post, (std::uint32_t chatMsgId), (chatMsgId), (r.Num1))                         \
    EV(DiagnosticSentSIP, 134, Plain, Post,                                                                            \
       (const char* sipText, const char* address, std::int32_t port),                                                  \
       (sipText, address, port), (r.Text1, r.Text2, r.Num1))                                                           \
    EV(DiagnosticRecvSIP, 135, Plain, Post,                                                                            \
       (const char* sipText, const char* address, std::int32_t port),                                                  \
       (sipText, address, port), (r.Text1, r.Text2, r.Num1))                                                           \
    EV(DetectedDigitDTMF, 136, Ordered, Post,                                                                          \
       (std::uint32_t sessionId, std::int32_t leg, const char* digitDTMF, std::int32_t typeDTMF),                      \
       (sessionId, leg, digitDTMF, typeDTMF), (r.Num1, r.Num2, r.Text1, r.Num3))                                       \
    EV(Timer, 137, Plain, Post, (std::uint32_t timerId), (timerId), (r.Num1))                                          \
    EV(DialToneStarted, 140, Plain, Post,                                                                              \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t waveId),                                               \
       (sessionId, leg, waveId), (r.Num1, r.Num2, r.Num3))                                                             \
    EV(DialToneStopped, 141, Plain, Post,                                                                              \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t waveId),                                               \
       (sessionId, leg, waveId), (r.Num1, r.Num2, r.Num3))                                                             \
    EV(PlayWaveDone, 142, Ordered, Post,                                                                               \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t waveId),                                               \
       (sessionId, leg, waveId), (r.Num1, r.Num2, r.Num3))                                                             \
    EV(ServerConnectingREC, 160, Plain, Post,                                                                          \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode, const char* reasonPhrase),                 \
       (sessionId, leg, statusCode, reasonPhrase), (r.Num1, r.Num7, r.Num8, r.Text1))                                  \
    EV(ServerConnectedREC, 161, Plain, Post,                                                                           \
       (std::uint32_t sessionId, std::int32_t leg),                                                                    \
       (sessionId, leg), (r.Num1, r.Num7))                                                                             \
    EV(ServerFailedREC, 162, Plain, Post,                                                                              \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode, const char* reasonPhrase),                 \
       (sessionId, leg, statusCode, reasonPhrase), (r.Num1, r.Num7, r.Num8, r.Text1))                                  \
    EV(ServerTimeoutREC, 163, Plain, Post,                                                                             \
       (std::uint32_t sessionId, std::int32_t leg),                                                                    \
       (sessionId, leg), (r.Num1, r.Num7))                                                                             \
    EV(ServerHungupREC, 164, Plain, Post,                                                                              \
       (std::uint32_t sessionId, std::int32_t leg),                                                                    \
       (sessionId, leg), (r.Num1, r.Num7))                                                                             \
    EV(SendReqTransferCallTimeout, 165, Plain, Post,                                                                   \
       (std::uint32_t sessionId, std::int32_t leg),                                                                    \
       (sessionId, leg), (r.Num1, r.Num7))                                                                             \
    EV(SendReqTransferCallAccepted, 166, Plain, Post,                                                                  \
       (std::uint32_t sessionId, std::int32_t leg),                                                                    \
       (sessionId, leg), (r.Num1, r.Num7))                                                                             \
    EV(SendReqTransferCallFailed, 167, Plain, Post,                                                                    \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode, const char* reasonPhrase),                 \
       (sessionId, leg, statusCode, reasonPhrase), (r.Num1, r.Num7, r.Num8, r.Text1))                                  \
    EV(SubscribeFailed, 172, Plain, Post,                                                                              \
       (std::uint32_t subscribeId, std::int32_t statusCode, const char* reasonPhrase),                                 \
       (subscribeId, statusCode, reasonPhrase), (r.Num1, r.Num2, r.Text1))                                             \
    EV(SubscribeSuccess, 173, Plain, Post, (std::uint32_t subscribeId), (subscribeId), (r.Num1))                       \
    EV(CallSessionClosed, 175, Plain, Relay,                                                                           \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t reasonCode),                                           \
       (sessionId, leg, reasonCode), (r.Num1, r.Num2, r.Num3))                                                         \
    EV(SendNotifyMsgSuccess, 176, Plain, Post, (std::uint32_t notifyId), (notifyId), (r.Num1))                         \
    EV(SendNotifyMsgFailed, 177, Plain, Post,                                                                          \
       (std::uint32_t notifyId, std::int32_t statusCode, const char* reasonPhrase),                                    \
       (notifyId, statusCode, reasonPhrase), (r.Num1, r.Num7, r.Text1))                                                \
    EV(ServerMainStatus, 178, Plain, Post,                                                                             \
       (std::int32_t value1, std::int32_t value2),                                                                     \
       (value1, value2), (r.Num1, r.Num2))                                                                             \
    EV(QuorErrorLog, 179, Ordered, Post,                                                                               \
       (const char* sourceName, std::int32_t errorCode, const char* errorMsg),                                         \
       (sourceName, errorCode, errorMsg), (r.Text1, r.Num1, r.Text2))                                                  \
    EV(CallSessionErrorLog, 180, Ordered, Post,                                                                        \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t errorCode, const char* errorMsg),                      \
       (sessionId, leg, errorCode, errorMsg), (r.Num1, r.Num7, r.Num8, r.Text1))                                       \
    EV(HoldCallSuccess, 185, Plain, Post,                                                                              \
       (std::uint32_t sessionId, std::int32_t leg),                                                                    \
       (sessionId, leg), (r.Num1, r.Num7))                                                                             \
    EV(HoldCallTrying, 186, Plain, Post,                                                                               \
       (std::uint32_t sessionId, std::int32_t leg),                                                                    \
       (sessionId, leg), (r.Num1, r.Num7))                                                                             \
    EV(HoldCallFailed, 187, Plain, Post,                                                                               \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode, const char* reasonPhrase),                 \
       (sessionId, leg, statusCode, reasonPhrase), (r.Num1, r.Num7, r.Num8, r.Text1))                                  \
    EV(HoldCallTimeout, 188, Plain, Post,                                                                              \
       (std::uint32_t sessionId, std::int32_t leg),                                                                    \
       (sessionId, leg), (r.Num1, r.Num7))                                                                             \
    EV(UnHoldCallSuccess, 189, Plain, Post,                                                                            \
       (std::uint32_t sessionId, std::int32_t leg),                                                                    \
       (sessionId, leg), (r.Num1, r.Num7))                                                                             \
    EV(UnHoldCallTrying, 190, Plain, Post,                                                                             \
       (std::uint32_t sessionId, std::int32_t leg),                                                                    \
       (sessionId, leg), (r.Num1, r.Num7))                                                                             \
    EV(UnHoldCallFailed, 191, Plain, Post,                                                                             \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode, const char* reasonPhrase),                 \
       (sessionId, leg, statusCode, reasonPhrase), (r.Num1, r.Num7, r.Num8, r.Text1))                                  \
    EV(UnHoldCallTimeout, 192, Plain, Post,                                                                            \
       (std::uint32_t sessionId, std::int32_t leg),                                                                    \
       (sessionId, leg), (r.Num1, r.Num7))                                                                             \
    EV(AttackDetectedScanSIP, 193, Plain, Post,                                                                        \
       (const char* reqMethod, const char* addrIP, std::int32_t addrPort, std::int32_t addrType),                      \
       (reqMethod, addrIP, addrPort, addrType), (r.Text1, r.Text2, r.Num7, r.Num8))                                    \
    EV(AttackDetectedFloodSIP, 194, Plain, Post,                                                                       \
       (const char* addrIP, std::int32_t addrPort, std::int32_t addrType),                                             \
       (addrIP, addrPort, addrType), (r.Text1, r.Num7, r.Num8))                                                        \
    EV(AttackDetectedBruteForceSIP, 195, Plain, Post,                                                                  \
       (const char* reqMethod, std::int32_t authFailureCount, const char* addrIP, std::int32_t addrPort,               \
        std::int32_t addrType),                                                                                        \
       (reqMethod, authFailureCount, addrIP, addrPort, addrType), (r.Text1, r.Num7, r.Text2, r.Num8, r.Num9))

