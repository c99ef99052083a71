#pragma once
#include <cstdint>

#include "runtime/QuorEventFields.h"

// The one table of the SIP layer's events on their way from the SIP-layer
// thread to the event window's thread. Each row: name (the record code is
// Evt<name>, the delivery On<name>, the poster Post<name>), record code,
// queue, form, parameters, arguments, the record fields
// (CSIPLayerExEventData, r) that carry the arguments, in the arguments'
// order, then how its adapter passes it up and what the PBX object does
// with it. The codes, the deliveries of ISIPLayerExEvents, the posters of
// CQuorSIPLayerExEventUI with their packing, its choice of queue and its
// Deliver switch, the main object's event operations, the adapters' hooks,
// the PBX object's deliveries and its owner's event operations are
// generated from it.
//
// Queues: Ordered (the window's ordered queue, delivered ahead of the
// plain message that follows it: the registrar, the main road of a call and
// the error logs) or Plain.
// Forms: Post (a poster packs the record) or Relay (no poster: the window
// makes the record itself, as the closed event after a closing one).
// Up: how the adapter of the telephony object that raises the event
// (telephony/CQuorSIPLayerExAdapters.h) passes it up to the main object:
// (Up, class, hook), the adapter's override hook takes the row's
// parameters and hands them on as they are; (As, class, hook, (parameters)),
// the same with the hook's own parameters, converted to the row's as C++
// converts them; (Hand), written by hand in CQuorSIPLayerExAdapters.cpp;
// (None), no adapter raises it. The Up and As overrides are declared in
// their class from the table too (SIPLayerExAdapterHooks.h).
// Pbx: Pass (the PBX object's owner, CQuorServerLibPBX, has an event
// operation of the same name and parameters, which the PBX object's
// delivery, CQuorServerMainPBX, raises with the record's values), Hand (the
// same operation, but the delivery does more, written in
// CQuorServerMainPBX.cpp) or Other (the owner's operation takes the wave id
// unsigned; operation and delivery are written by hand).
// Codes 100 (run a callback), 109 (call session closing) and 152 (recorded
// wave, which carries a buffer) are written by hand in the same places.
#define QUOR_SIP_LAYER_EVENTS(EV)                                                                                      \
    EV(RegisterUser, 101, Ordered, Post,                                                                               \
       (const char* userName, const char* domain, const char* userAgent, const char* fromIP, std::int32_t fromPort,    \
        std::uint32_t regId),                                                                                          \
       (userName, domain, userAgent, fromIP, fromPort, regId), (r.Text1, r.Text2, r.Text3, r.Text4, r.Num1, r.Num2),   \
       (Up, CQuorRegisterSIP, OnRegisterUser), Pass)                                                                   \
    EV(RegisterUserSuccess, 102, Ordered, Post,                                                                        \
       (const char* userName, const char* fromIP, std::int32_t fromPort, std::uint32_t regId),                         \
       (userName, fromIP, fromPort, regId), (r.Text1, r.Text2, r.Num1, r.Num2),                                        \
       (Up, CQuorRegisterSIP, OnRegisterUserSuccess), Pass)                                                            \
    EV(RegisterUserFailed, 103, Ordered, Post,                                                                         \
       (const char* userName, const char* fromIP, std::int32_t fromPort, std::uint32_t regId, std::int32_t reason),    \
       (userName, fromIP, fromPort, regId, reason), (r.Text1, r.Text2, r.Num1, r.Num2, r.Num10),                       \
       (Up, CQuorRegisterSIP, OnRegisterUserFailed), Pass)                                                             \
    EV(UnRegisterUser, 104, Ordered, Post,                                                                             \
       (const char* userName, std::int32_t reason),                                                                    \
       (userName, reason), (r.Text1, r.Num10), (Up, CQuorRegisterSIP, OnUnRegisterUser), Pass)                         \
    EV(IncomingCall, 105, Ordered, Post,                                                                               \
       (std::uint32_t sessionId, const char* callerName, const char* callerId, const char* dialNo,                     \
        std::int32_t fromPeerType, const char* fromPeerName, const char* userAgent, const char* fromIP,                \
        std::int32_t fromPort),                                                                                        \
       (sessionId, callerName, callerId, dialNo, fromPeerType, fromPeerName, userAgent, fromIP, fromPort), (r.Num1,    \
        r.Text1, r.Text2, r.Text3, r.Num2, r.Text4, r.Text5, r.Text6, r.Num3),                                         \
       (Up, CQuorCallSIP, EvtIncomingCall), Hand)                                                                      \
    EV(CallSessionConnecting, 106, Ordered, Post,                                                                      \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode, const char* reasonPhrase),                 \
       (sessionId, leg, statusCode, reasonPhrase), (r.Num1, r.Num2, r.Num3, r.Text1),                                  \
       (Up, CQuorCallSIP, EvtCallSessionConnecting), Pass)                                                             \
    EV(CallSessionFailed, 107, Ordered, Post,                                                                          \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode, const char* reasonPhrase,                  \
        const char* contact),                                                                                          \
       (sessionId, leg, statusCode, reasonPhrase, contact), (r.Num1, r.Num2, r.Num3, r.Text1, r.Text2),                \
       (Up, CQuorCallSIP, EvtCallSessionFailed), Pass)                                                                 \
    EV(CallSessionConnected, 108, Ordered, Post, (std::uint32_t sessionId), (sessionId), (r.Num1),                     \
       (As, CQuorCallSIP, EvtCallSessionConnected, (std::uint32_t sessionId, std::int32_t)), Pass)                     \
    EV(CallSessionLost, 110, Plain, Post,                                                                              \
       (std::uint32_t sessionId, std::int32_t leg),                                                                    \
       (sessionId, leg), (r.Num1, r.Num2), (Up, CQuorCallSIP, EvtCallSessionLost), Pass)                               \
    EV(CallSessionHangup, 111, Ordered, Post,                                                                          \
       (std::uint32_t sessionId, std::int32_t leg),                                                                    \
       (sessionId, leg), (r.Num1, r.Num2), (Up, CQuorCallSIP, EvtCallSessionHangup), Pass)                             \
    EV(CallSessionTimeout, 112, Ordered, Post,                                                                         \
       (std::uint32_t sessionId, std::int32_t leg),                                                                    \
       (sessionId, leg), (r.Num1, r.Num2), (Up, CQuorCallSIP, EvtCallSessionTimeout), Pass)                            \
    EV(CallSessionCancelled, 113, Ordered, Post, (std::uint32_t sessionId), (sessionId), (r.Num1),                     \
       (As, CQuorCallSIP, EvtCallSessionCancelled, (std::uint32_t sessionId, std::int32_t)), Pass)                     \
    EV(RemoteHoldCall, 114, Plain, Post,                                                                               \
       (std::uint32_t sessionId, std::int32_t leg),                                                                    \
       (sessionId, leg), (r.Num1, r.Num2), (Up, CQuorHoldCall, EvtRemoteHoldCall), Pass)                               \
    EV(RemoteUnHoldCall, 115, Plain, Post,                                                                             \
       (std::uint32_t sessionId, std::int32_t leg),                                                                    \
       (sessionId, leg), (r.Num1, r.Num2), (Up, CQuorHoldCall, EvtRemoteUnHoldCall), Pass)                             \
    EV(RecvReqTransferCallBlind, 116, Plain, Post,                                                                     \
       (std::uint32_t sessionId, std::int32_t leg, const char* referredByUser, const char* otherParty,                 \
        const char* referToUser),                                                                                      \
       (sessionId, leg, referredByUser, otherParty, referToUser), (r.Num1, r.Num2, r.Text1, r.Text2, r.Text3),         \
       (Up, CQuorTransferCall, EvtRecvReqTransferCallBlind), Pass)                                                     \
    EV(RecvReqTransferCallConsult, 117, Plain, Post,                                                                   \
       (std::uint32_t sessionId, std::uint32_t sessionIdAgain, std::uint32_t otherSessionId, std::int32_t leg,         \
        std::int32_t otherLeg, std::int32_t otherSessionLeg, const char* legParty, const char* otherLegParty,          \
        const char* replacedOtherParty),                                                                               \
       (sessionId, sessionIdAgain, otherSessionId, leg, otherLeg, otherSessionLeg, legParty, otherLegParty,            \
        replacedOtherParty), (r.Num1, r.Num2, r.Num3, r.Num4, r.Num5, r.Num6, r.Text1, r.Text2, r.Text3),              \
       (Up, CQuorTransferCall, EvtRecvReqTransferCallConsult), Pass)                                                   \
    EV(TransferCallConnecting, 118, Plain, Post,                                                                       \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t number, std::int32_t statusCode,                       \
        const char* reasonPhrase),                                                                                     \
       (sessionId, leg, number, statusCode, reasonPhrase), (r.Num1, r.Num2, r.Num3, r.Num4, r.Text1),                  \
       (Up, CQuorTransferCall, EvtTransferCallConnecting), Pass)                                                       \
    EV(TransferCallFailed, 119, Plain, Post,                                                                           \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t number, std::int32_t statusCode,                       \
        const char* reasonPhrase),                                                                                     \
       (sessionId, leg, number, statusCode, reasonPhrase), (r.Num1, r.Num2, r.Num3, r.Num4, r.Text1),                  \
       (Up, CQuorTransferCall, EvtTransferCallFailed), Pass)                                                           \
    EV(TransferCallTimeout, 120, Plain, Post,                                                                          \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t number),                                               \
       (sessionId, leg, number), (r.Num1, r.Num2, r.Num3), (Up, CQuorTransferCall, EvtTransferCallTimeout), Pass)      \
    EV(TransferCallConnected, 121, Plain, Post,                                                                        \
       (std::uint32_t sessionId, std::int32_t leg),                                                                    \
       (sessionId, leg), (r.Num1, r.Num2), (Up, CQuorTransferCall, EvtTransferCallConnected), Pass)                    \
    EV(LineRegisterTrying, 122, Plain, Post, (const char* lineName), (lineName), (r.Text1),                            \
       (Up, CQuorLineSIP, OnLineRegisterTrying), Pass)                                                                 \
    EV(LineRegisterFailed, 123, Plain, Post,                                                                           \
       (const char* lineName, std::int32_t statusCode, const char* reasonPhrase),                                      \
       (lineName, statusCode, reasonPhrase), (r.Text1, r.Num1, r.Text2),                                               \
       (Up, CQuorLineSIP, OnLineRegisterFailed), Pass)                                                                 \
    EV(LineRegisterSuccess, 124, Plain, Post, (const char* lineName), (lineName), (r.Text1),                           \
       (Up, CQuorLineSIP, OnLineRegisterSuccess), Pass)                                                                \
    EV(LineUnRegisterTrying, 125, Plain, Post, (const char* lineName), (lineName), (r.Text1),                          \
       (Up, CQuorLineSIP, OnLineUnRegisterTrying), Pass)                                                               \
    EV(LineUnRegisterFailed, 126, Plain, Post,                                                                         \
       (const char* lineName, std::int32_t statusCode, const char* reasonPhrase),                                      \
       (lineName, statusCode, reasonPhrase), (r.Text1, r.Num1, r.Text2),                                               \
       (Up, CQuorLineSIP, OnLineUnRegisterFailed), Pass)                                                               \
    EV(LineUnRegisterSuccess, 127, Plain, Post, (const char* lineName), (lineName), (r.Text1),                         \
       (Up, CQuorLineSIP, OnLineUnRegisterSuccess), Pass)                                                              \
    EV(ChatMessageText, 128, Plain, Post,                                                                              \
       (std::uint32_t chatMsgId, const char* msgFrom, const char* msgTo, const char* msgText,                          \
        std::int32_t fromPeerType, const char* fromPeerName, const char* fromIP, std::int32_t fromPort),               \
       (chatMsgId, msgFrom, msgTo, msgText, fromPeerType, fromPeerName, fromIP, fromPort), (r.Num1, r.Text1,           \
        r.Text2, r.Text3, r.Num2, r.Text4, r.Text5, r.Num3), (Up, CQuorChatSIP, EvtChatMessageText), Pass)             \
    EV(ChatTyping, 129, Plain, Post,                                                                                   \
       (std::uint32_t chatMsgId, const char* msgFrom, const char* msgTo, std::int32_t active,                          \
        std::int32_t fromPeerType, const char* fromPeerName, const char* fromIP, std::int32_t fromPort),               \
       (chatMsgId, msgFrom, msgTo, active, fromPeerType, fromPeerName, fromIP, fromPort), (r.Num1, r.Text1, r.Text2,   \
        r.Num10, r.Num2, r.Text3, r.Text4, r.Num3),                                                                    \
       (As, CQuorChatSIP, EvtChatTyping,                                                                               \
        (std::uint32_t chatMsgId, const char* msgFrom, const char* msgTo, bool active, std::int32_t fromPeerType,      \
         const char* fromPeerName, const char* fromIP, std::int32_t fromPort)), Pass)                                  \
    EV(SubscribeRequest, 130, Plain, Post,                                                                             \
       (std::uint32_t subscribeId, const char* msgFrom, const char* msgTo, std::int32_t fromPeerType,                  \
        const char* fromPeerName, const char* fromIP, std::int32_t fromPort),                                          \
       (subscribeId, msgFrom, msgTo, fromPeerType, fromPeerName, fromIP, fromPort), (r.Num1, r.Text1, r.Text2,         \
        r.Num2, r.Text3, r.Text4, r.Num3), (Up, CQuorChatSIP, EvtSubscribeRequest), Pass)                              \
    EV(ChatMessageSuccess, 131, Plain, Post, (std::uint32_t chatMsgId), (chatMsgId), (r.Num1),                         \
       (Up, CQuorChatSIP, EvtChatMessageSuccess), Pass)                                                                \
    EV(ChatMessageFailed, 132, Plain, Post,                                                                            \
       (std::uint32_t chatMsgId, std::int32_t statusCode, const char* reasonPhrase),                                   \
       (chatMsgId, statusCode, reasonPhrase), (r.Num1, r.Num2, r.Text1),                                               \
       (Up, CQuorChatSIP, EvtChatMessageFailed), Pass)                                                                 \
    EV(ChatMessageTimeout, 133, Plain, Post, (std::uint32_t chatMsgId), (chatMsgId), (r.Num1),                         \
       (Up, CQuorChatSIP, EvtChatMessageTimeout), Pass)                                                                \
    EV(DiagnosticSentSIP, 134, Plain, Post,                                                                            \
       (const char* sipText, const char* address, std::int32_t port),                                                  \
       (sipText, address, port), (r.Text1, r.Text2, r.Num1), (Up, CQuorDiagnosticLog, EvtDiagnosticSentSIP), Pass)     \
    EV(DiagnosticRecvSIP, 135, Plain, Post,                                                                            \
       (const char* sipText, const char* address, std::int32_t port),                                                  \
       (sipText, address, port), (r.Text1, r.Text2, r.Num1), (Up, CQuorDiagnosticLog, EvtDiagnosticRecvSIP), Pass)     \
    EV(DetectedDigitDTMF, 136, Ordered, Post,                                                                          \
       (std::uint32_t sessionId, std::int32_t leg, const char* digitDTMF, std::int32_t typeDTMF),                      \
       (sessionId, leg, digitDTMF, typeDTMF), (r.Num1, r.Num2, r.Text1, r.Num3),                                       \
       (Up, CQuorDigitDTMF, EvtDetectedDigitDTMF), Pass)                                                               \
    EV(Timer, 137, Plain, Post, (std::uint32_t timerId), (timerId), (r.Num1), (Up, CQuorTick, OnTimer), Pass)          \
    EV(DialToneStarted, 140, Plain, Post,                                                                              \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t waveId),                                               \
       (sessionId, leg, waveId), (r.Num1, r.Num2, r.Num3),                                                             \
       (As, CQuorDialTone, EvtDialToneStarted,                                                                         \
        (std::uint32_t sessionId, std::int32_t leg, std::uint32_t waveId)), Other)                                     \
    EV(DialToneStopped, 141, Plain, Post,                                                                              \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t waveId),                                               \
       (sessionId, leg, waveId), (r.Num1, r.Num2, r.Num3),                                                             \
       (As, CQuorDialTone, EvtDialToneStopped,                                                                         \
        (std::uint32_t sessionId, std::int32_t leg, std::uint32_t waveId)), Other)                                     \
    EV(PlayWaveDone, 142, Ordered, Post,                                                                               \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t waveId),                                               \
       (sessionId, leg, waveId), (r.Num1, r.Num2, r.Num3),                                                             \
       (As, CQuorPlayCall, EvtPlayWaveDone, (std::uint32_t sessionId, std::int32_t leg, std::uint32_t waveId)), Other) \
    EV(ServerConnectingREC, 160, Plain, Post,                                                                          \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode, const char* reasonPhrase),                 \
       (sessionId, leg, statusCode, reasonPhrase), (r.Num1, r.Num7, r.Num8, r.Text1),                                  \
       (Up, CQuorServerREC, OnServerConnectingREC), Pass)                                                              \
    EV(ServerConnectedREC, 161, Plain, Post,                                                                           \
       (std::uint32_t sessionId, std::int32_t leg),                                                                    \
       (sessionId, leg), (r.Num1, r.Num7), (Up, CQuorServerREC, OnServerConnectedREC), Pass)                           \
    EV(ServerFailedREC, 162, Plain, Post,                                                                              \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode, const char* reasonPhrase),                 \
       (sessionId, leg, statusCode, reasonPhrase), (r.Num1, r.Num7, r.Num8, r.Text1),                                  \
       (Up, CQuorServerREC, OnServerFailedREC), Pass)                                                                  \
    EV(ServerTimeoutREC, 163, Plain, Post,                                                                             \
       (std::uint32_t sessionId, std::int32_t leg),                                                                    \
       (sessionId, leg), (r.Num1, r.Num7), (Up, CQuorServerREC, OnServerTimeoutREC), Pass)                             \
    EV(ServerHungupREC, 164, Plain, Post,                                                                              \
       (std::uint32_t sessionId, std::int32_t leg),                                                                    \
       (sessionId, leg), (r.Num1, r.Num7), (Up, CQuorServerREC, OnServerHungupREC), Pass)                              \
    EV(SendReqTransferCallTimeout, 165, Plain, Post,                                                                   \
       (std::uint32_t sessionId, std::int32_t leg),                                                                    \
       (sessionId, leg), (r.Num1, r.Num7), (Up, CQuorTransferCall, OnSendReqTransferCallTimeout), Pass)                \
    EV(SendReqTransferCallAccepted, 166, Plain, Post,                                                                  \
       (std::uint32_t sessionId, std::int32_t leg),                                                                    \
       (sessionId, leg), (r.Num1, r.Num7), (Up, CQuorTransferCall, OnSendReqTransferCallAccepted), Pass)               \
    EV(SendReqTransferCallFailed, 167, Plain, Post,                                                                    \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode, const char* reasonPhrase),                 \
       (sessionId, leg, statusCode, reasonPhrase), (r.Num1, r.Num7, r.Num8, r.Text1),                                  \
       (Up, CQuorTransferCall, OnSendReqTransferCallFailed), Pass)                                                     \
    EV(SubscribeFailed, 172, Plain, Post,                                                                              \
       (std::uint32_t subscribeId, std::int32_t statusCode, const char* reasonPhrase),                                 \
       (subscribeId, statusCode, reasonPhrase), (r.Num1, r.Num2, r.Text1),                                             \
       (Up, CQuorChatSIP, OnSubscribeFailed), Pass)                                                                    \
    EV(SubscribeSuccess, 173, Plain, Post, (std::uint32_t subscribeId), (subscribeId), (r.Num1),                       \
       (Up, CQuorChatSIP, OnSubscribeSuccess), Pass)                                                                   \
    EV(CallSessionClosed, 175, Plain, Relay,                                                                           \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t reasonCode),                                           \
       (sessionId, leg, reasonCode), (r.Num1, r.Num2, r.Num3), (None), Hand)                                           \
    EV(SendNotifyMsgSuccess, 176, Plain, Post, (std::uint32_t notifyId), (notifyId), (r.Num1),                         \
       (Up, CQuorNotifySIP, OnSendNotifyMsgSuccess), Pass)                                                             \
    EV(SendNotifyMsgFailed, 177, Plain, Post,                                                                          \
       (std::uint32_t notifyId, std::int32_t statusCode, const char* reasonPhrase),                                    \
       (notifyId, statusCode, reasonPhrase), (r.Num1, r.Num7, r.Text1),                                                \
       (Up, CQuorNotifySIP, OnSendNotifyMsgFailed), Pass)                                                              \
    EV(ServerMainStatus, 178, Plain, Post,                                                                             \
       (std::int32_t value1, std::int32_t value2),                                                                     \
       (value1, value2), (r.Num1, r.Num2), (Hand), Pass)                                                               \
    EV(QuorErrorLog, 179, Ordered, Post,                                                                               \
       (const char* sourceName, std::int32_t errorCode, const char* errorMsg),                                         \
       (sourceName, errorCode, errorMsg), (r.Text1, r.Num1, r.Text2), (Hand), Pass)                                    \
    EV(CallSessionErrorLog, 180, Ordered, Post,                                                                        \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t errorCode, const char* errorMsg),                      \
       (sessionId, leg, errorCode, errorMsg), (r.Num1, r.Num7, r.Num8, r.Text1),                                       \
       (Up, CQuorCallSIP, EvtCallSessionErrorLog), Pass)                                                               \
    EV(HoldCallSuccess, 185, Plain, Post,                                                                              \
       (std::uint32_t sessionId, std::int32_t leg),                                                                    \
       (sessionId, leg), (r.Num1, r.Num7), (Up, CQuorHoldCall, OnHoldCallSuccess), Pass)                               \
    EV(HoldCallTrying, 186, Plain, Post,                                                                               \
       (std::uint32_t sessionId, std::int32_t leg),                                                                    \
       (sessionId, leg), (r.Num1, r.Num7), (Up, CQuorHoldCall, OnHoldCallTrying), Pass)                                \
    EV(HoldCallFailed, 187, Plain, Post,                                                                               \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode, const char* reasonPhrase),                 \
       (sessionId, leg, statusCode, reasonPhrase), (r.Num1, r.Num7, r.Num8, r.Text1),                                  \
       (Up, CQuorHoldCall, OnHoldCallFailed), Pass)                                                                    \
    EV(HoldCallTimeout, 188, Plain, Post,                                                                              \
       (std::uint32_t sessionId, std::int32_t leg),                                                                    \
       (sessionId, leg), (r.Num1, r.Num7), (Up, CQuorHoldCall, OnHoldCallTimeout), Pass)                               \
    EV(UnHoldCallSuccess, 189, Plain, Post,                                                                            \
       (std::uint32_t sessionId, std::int32_t leg),                                                                    \
       (sessionId, leg), (r.Num1, r.Num7), (Up, CQuorHoldCall, OnUnHoldCallSuccess), Pass)                             \
    EV(UnHoldCallTrying, 190, Plain, Post,                                                                             \
       (std::uint32_t sessionId, std::int32_t leg),                                                                    \
       (sessionId, leg), (r.Num1, r.Num7), (Up, CQuorHoldCall, OnUnHoldCallTrying), Pass)                              \
    EV(UnHoldCallFailed, 191, Plain, Post,                                                                             \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode, const char* reasonPhrase),                 \
       (sessionId, leg, statusCode, reasonPhrase), (r.Num1, r.Num7, r.Num8, r.Text1),                                  \
       (Up, CQuorHoldCall, OnUnHoldCallFailed), Pass)                                                                  \
    EV(UnHoldCallTimeout, 192, Plain, Post,                                                                            \
       (std::uint32_t sessionId, std::int32_t leg),                                                                    \
       (sessionId, leg), (r.Num1, r.Num7), (Up, CQuorHoldCall, OnUnHoldCallTimeout), Pass)                             \
    EV(AttackDetectedScanSIP, 193, Plain, Post,                                                                        \
       (const char* reqMethod, const char* addrIP, std::int32_t addrPort, std::int32_t addrType),                      \
       (reqMethod, addrIP, addrPort, addrType), (r.Text1, r.Text2, r.Num7, r.Num8),                                    \
       (Up, CQuorMainSIP, OnAttackDetectedScanSIP), Pass)                                                              \
    EV(AttackDetectedFloodSIP, 194, Plain, Post,                                                                       \
       (const char* addrIP, std::int32_t addrPort, std::int32_t addrType),                                             \
       (addrIP, addrPort, addrType), (r.Text1, r.Num7, r.Num8), (Up, CQuorMainSIP, OnAttackDetectedFloodSIP), Pass)    \
    EV(AttackDetectedBruteForceSIP, 195, Plain, Post,                                                                  \
       (const char* reqMethod, std::int32_t authFailureCount, const char* addrIP, std::int32_t addrPort,               \
        std::int32_t addrType),                                                                                        \
       (reqMethod, authFailureCount, addrIP, addrPort, addrType), (r.Text1, r.Num7, r.Text2, r.Num8, r.Num9),          \
       (Up, CQuorMainSIP, OnAttackDetectedBruteForceSIP), Pass)

