/*
 * Holds one macro table of requests and a small set of macros that turn a row's answer word into a
 * C++ type; it emits no code until a user passes in a row macro. That macro must take eight
 * arguments, and the parentheses around the list columns keep the commas inside from splitting
 * them. Parameters, arguments and record fields match by position alone, so the three lists of a
 * row must change together: DialCallSession takes its timeout from Id, its last field. Codes must
 * stay unique, since two equal case labels in one switch do not compile.
 */
#pragma once
#include <cstdint>

#include "runtime/CQuorByteBuffer.h"
#include "runtime/CQuorString.h"
#include "runtime/QuorEventFields.h"

// The one table of the requests that the SIP-layer thread runs from their
// records. Each row: name (the request operation of ISIPLayerExRequests and
// the record code Req<name>), code, answer, parameters, arguments, the
// record fields (CSIPLayerExRequestData, r) the thread reads them from, in
// the parameters' order, the caller and what the main object runs. The codes,
// the request operations of the interface and of the main object with their
// bodies, the callers' request operations of the thread object with their
// packing, and the cases of CQuorSIPLayerExThreadUI::Dispatch are generated
// from it.
//
// Answers, and where the thread leaves them for the waiting caller:
//   Bool, Int, Text         through the job's result location
//   RecBool, RecInt, RecText in the record (BoolResult, IntResult, TextResult)
//   None                    nothing
// Callers: Call (the thread object has a request operation of that name and
// parameters, which packs the record on its stack and posts it through the
// message queue), Queued (the same through the queued-post queue: the
// answers to registrations and calls), Hand (its own, written by hand in
// CQuorSIPLayerExThreadUI.cpp) or None (no caller in the product; tests
// post it themselves).
// Main: what the main object CSIPLayerExMain runs: (Kept, member, operation)
// the adapter's operation, its failure's error number kept for request 102
// (KeptId, KeptNumber and KeptText the same for an id, number or text
// answer); (Plain, member, operation) the adapter's operation, nothing kept;
// (Flat, operation) the engine's flat operation; (Hand) written by hand in
// CSIPLayerExMain.cpp.
// A request with parameters needs its record; without one it is not run.
// Requests the thread runs before the table (callbacks 147, audio 185, the
// crypto settings 181 and 182, the record format 189) and the three network
// closes (177 to 179, one operation with the transport) are written by hand.
#define QUOR_SIP_LAYER_REQUESTS(RQ)                                                                                    \
    RQ(Initialize, 100, Bool,                                                                                          \
       (const char* domainRealm, void* sink), (domainRealm, sink), (r->Text1, r->Sink), Hand, (Hand))                  \
    RQ(UnInitialize, 101, None, (), (), (), Hand, (Hand))                                                              \
    RQ(GetLastError, 102, Int, (), (), (), Hand, (Hand))                                                               \
    RQ(AddUser, 103, Bool,                                                                                             \
       (const char* userName, const char* password, const char* audioCodecList),                                       \
       (userName, password, audioCodecList), (r->Text1, r->Text2, r->Text3), Call, (Kept, m_registerSIP, AddUser))     \
    RQ(RemoveUser, 104, None, (const char* userName), (userName), (r->Text1), Call, (Flat, RemoveUser))                \
    RQ(RegisterUserExpiry, 105, Bool,                                                                                  \
       (std::int32_t expiry), (expiry), (r->Num1), Call, (Kept, m_registerSIP, RegisterUserExpiry))                    \
    RQ(AcceptRegister, 106, Bool,                                                                                      \
       (std::uint32_t regId), (regId), (r->Id), Queued, (Kept, m_registerSIP, AcceptRegister))                         \
    RQ(RejectRegister, 107, Bool,                                                                                      \
       (std::uint32_t regId, std::int32_t statusCode, const char* reasonPhrase), (regId, statusCode, reasonPhrase),    \
       (r->Id, r->Id2, r->Text2), Queued, (Kept, m_registerSIP, RejectRegister))                                       \
    RQ(AuthRegister, 108, Bool, (std::uint32_t regId), (regId), (r->Id), Queued, (Kept, m_registerSIP, AuthRegister))  \
    RQ(AddLine, 109, Bool,                                                                                             \
       (const char* lineName, std::int32_t lineType, const char* displayName, const char* userName,                    \
        const char* authLogin, const char* authPwd, const char* domainRealm, const char* serverAddr,                   \
        std::int32_t serverPort, const char* reserved, std::int32_t reservedNumber, const char* audioCodecList),       \
       (lineName, lineType, displayName, userName, authLogin, authPwd, domainRealm, serverAddr, serverPort, reserved,  \
        reservedNumber, audioCodecList),                                                                               \
       (r->Text1, r->Num1, r->Text2, r->Text3, r->Text4, r->Text5, r->Text6, r->Text7, r->Num2, r->Text8, r->Num3,     \
        r->Text9), Hand, (Kept, m_lineSIP, AddLine))                                                                   \
    RQ(RemoveLine, 110, None, (const char* lineName), (lineName), (r->Text1), Call, (Flat, RemoveLine))                \
    RQ(RegisterLine, 111, Bool,                                                                                        \
       (const char* lineName, std::int32_t expire), (lineName, expire), (r->Text1, r->Num1), Call,                     \
       (Kept, m_lineSIP, RegisterLine))                                                                                \
    RQ(UnRegisterLine, 112, Bool,                                                                                      \
       (const char* lineName), (lineName), (r->Text1), Call, (Kept, m_lineSIP, UnRegisterLine))                        \
    RQ(AcceptCallSession, 113, Bool,                                                                                   \
       (std::uint32_t sessionId, const char* callerName, const char* callerId, const char* dialNo,                     \
        std::int32_t toPeerType, const char* toPeerName, std::int32_t timeout, const char* pipeName),                  \
       (sessionId, callerName, callerId, dialNo, toPeerType, toPeerName, timeout, pipeName),                           \
       (r->Id, r->Text1, r->Text2, r->Text3, r->Num1, r->Text4, r->Id2, r->Text5), Queued, (Hand))                     \
    RQ(RejectCallSession, 114, Bool,                                                                                   \
       (std::uint32_t sessionId, std::int32_t statusCode, const char* reasonPhrase),                                   \
       (sessionId, statusCode, reasonPhrase), (r->Id, r->Id2, r->Text1), Queued,                                       \
       (Kept, m_callSIP, RejectCallSession))                                                                           \
    RQ(CloseCallSession, 115, Bool,                                                                                    \
       (std::uint32_t sessionId, std::int32_t reason), (sessionId, reason), (r->Id, r->Id2), Hand, (Hand))             \
    RQ(DialCallSession, 116, Int,                                                                                      \
       (const char* callerName, const char* callerId, const char* dialNo, std::int32_t toPeerType,                     \
        const char* toPeerName, std::uint32_t timeout),                                                                \
       (callerName, callerId, dialNo, toPeerType, toPeerName, timeout),                                                \
       (r->Text1, r->Text2, r->Text3, r->Num1, r->Text4, r->Id), Queued, (KeptId, m_callSIP, DialCallSession))         \
    RQ(AcceptTransferCall, 117, Bool,                                                                                  \
       (std::uint32_t sessionId, const char* dialNo, std::int32_t toPeerType, const char* toPeerName),                 \
       (sessionId, dialNo, toPeerType, toPeerName), (r->Id, r->Text3, r->Num1, r->Text4), Call,                        \
       (Kept, m_transferCall, AcceptTransferCall))                                                                     \
    RQ(AcceptTransferCallConsult, 118, Bool,                                                                           \
       (std::uint32_t sessionId, std::int32_t otherSessionId), (sessionId, otherSessionId), (r->Id, r->Id2), Call,     \
       (Hand))                                                                                                         \
    RQ(RejectTransferCall, 119, None,                                                                                  \
       (std::uint32_t sessionId), (sessionId), (r->Id), Call, (Plain, m_transferCall, RejectTransferCall))             \
    RQ(PlayWaveLoop, 120, Bool,                                                                                        \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t waveId, bool loop, std::int32_t startPosition),        \
       (sessionId, leg, waveId, loop, startPosition), (r->Id, r->Id2, r->Num4, r->Flag1, r->Num1), None, (Hand))       \
    RQ(StopWave, 121, Bool,                                                                                            \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t waveId), (sessionId, leg, waveId),                     \
       (r->Id, r->Id2, r->Num4), None, (Hand))                                                                         \
    RQ(StartRecordCall, 122, Bool,                                                                                     \
       (std::uint32_t sessionId, std::int32_t leg, const char* fileName, std::int32_t value),                          \
       (sessionId, leg, fileName, value), (r->Id, r->Id2, r->Text1, r->Num1), None,                                    \
       (Kept, m_recordCall, StartRecordCall))                                                                          \
    RQ(StopRecordCall, 123, Bool,                                                                                      \
       (std::uint32_t sessionId, std::int32_t leg), (sessionId, leg), (r->Id, r->Id2), None,                           \
       (Kept, m_recordCall, StopRecordCall))                                                                           \
    RQ(MuteRecordCall, 124, Bool,                                                                                      \
       (std::uint32_t sessionId, std::int32_t leg, bool mute), (sessionId, leg, mute), (r->Id, r->Id2, r->Flag1),      \
       None, (Kept, m_recordCall, PauseRecordCall))                                                                    \
    RQ(LoadWave, 125, Int,                                                                                             \
       (const char* fileName, const CQuorByteBuffer& data), (fileName, data), (r->Text1, r->Buffer), None,             \
       (KeptId, m_playCall, LoadWave))                                                                                 \
    RQ(RemoveWave, 126, None, (std::uint32_t waveId), (waveId), (r->Id), None, (Flat, UnloadWave))                     \
    RQ(SetHoldWave, 127, Bool, (const char* fileName), (fileName), (r->Text1), None, (Kept, m_holdCall, SetHoldWave))  \
    RQ(RemoveHoldWave, 128, None, (), (), (), None, (Plain, m_holdCall, RemoveHoldWave))                               \
    RQ(PlayHoldWave, 129, Bool,                                                                                        \
       (std::uint32_t sessionId), (sessionId), (r->Id), None, (Kept, m_holdCall, PlayHoldWave))                        \
    RQ(StopHoldWave, 130, Bool,                                                                                        \
       (std::uint32_t sessionId), (sessionId), (r->Id), None, (Kept, m_holdCall, StopHoldWave))                        \
    RQ(AcceptChatMessage, 131, Bool,                                                                                   \
       (std::uint32_t chatMsgId, std::int32_t toPeerType, const char* toPeerName),                                     \
       (chatMsgId, toPeerType, toPeerName), (r->Id, r->Num1, r->Text1), Call, (Kept, m_chatSIP, AcceptChatMessage))    \
    RQ(RejectChatMessage, 132, None,                                                                                   \
       (std::uint32_t chatMsgId, std::int32_t statusCode, const char* reasonPhrase),                                   \
       (chatMsgId, statusCode, reasonPhrase), (r->Id, r->Id2, r->Text1), Call, (Plain, m_chatSIP, RejectChatMessage))  \
    RQ(ReSendReqSubscribe, 133, Bool,                                                                                  \
       (std::uint32_t subscribeId, const char* text1, const char* text2, std::int32_t peerKind, const char* text3),    \
       (subscribeId, text1, text2, peerKind, text3), (r->Id, r->Text1, r->Text2, r->Num1, r->Text3), None,             \
       (Kept, m_chatSIP, ReSendReqSubscribe))                                                                          \
    RQ(RemoveSubscribe, 134, None,                                                                                     \
       (std::uint32_t subscribeId), (subscribeId), (r->Id), None, (Plain, m_chatSIP, RemoveSubscribe))                 \
    RQ(AudioSessionLost, 135, Bool,                                                                                    \
       (bool enable, std::uint32_t timeout), (enable, timeout), (r->Flag1, r->Id), Call,                               \
       (Kept, m_mainSIP, AudioSessionLost))                                                                            \
    RQ(SetTimer, 136, Bool,                                                                                            \
       (std::uint32_t timerId, std::int32_t interval), (timerId, interval), (r->Id, r->Id2), None,                     \
       (Kept, m_tick, SetTimer))                                                                                       \
    RQ(KillTimer, 137, Bool, (std::uint32_t timerId), (timerId), (r->Id), None, (Kept, m_tick, KillTimer))             \
    RQ(SetUserAgentName, 138, Bool, (const char* name), (name), (r->Text1), Call, (Kept, m_mainSIP, SetUserAgentName)) \
    RQ(GetUserAgentName, 139, Text, (), (), (), Call, (KeptText, m_mainSIP, GetUserAgentName))                         \
    RQ(SetSessionNameSDP, 140, Bool,                                                                                   \
       (const char* name), (name), (r->Text1), Call, (Kept, m_mainSIP, SetSessionNameSDP))                             \
    RQ(GetSessionNameSDP, 141, Text, (), (), (), Call, (KeptText, m_mainSIP, GetSessionNameSDP))                       \
    RQ(SendDigitDTMF, 142, Bool,                                                                                       \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t typeDTMF, std::int32_t digit),                         \
       (sessionId, leg, typeDTMF, digit), (r->Id, r->Id2, r->Num1, r->Num2), Call, (Hand))                             \
    RQ(DetectDigitDTMF, 143, Bool,                                                                                     \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t typeDTMF, bool enable, std::int32_t milliSecTimeout),  \
       (sessionId, leg, typeDTMF, enable, milliSecTimeout), (r->Id, r->Id2, r->Num1, r->Flag1, r->Num2), Call,         \
       (Kept, m_digitDTMF, DetectDigitDTMF))                                                                           \
    RQ(EnableEarlyMedia, 144, Bool,                                                                                    \
       (bool enable, std::uint32_t sessionId, std::int32_t value), (enable, sessionId, value),                         \
       (r->Flag1, r->Id, r->Id2), None, (Hand))                                                                        \
    RQ(SetDiagnosticLog, 145, Bool,                                                                                    \
       (bool sent, bool received), (sent, received), (r->Flag1, r->Flag2), None,                                       \
       (Kept, m_diagnosticLog, SetDiagnosticLog))                                                                      \
    RQ(CallSessionSendStatusResponse, 146, Bool,                                                                       \
       (std::uint32_t sessionId, std::int32_t statusCode, const char* reasonPhrase, const char* contactURI),           \
       (sessionId, statusCode, reasonPhrase, contactURI), (r->Id, r->Id2, r->Text1, r->Text2), Queued,                 \
       (Kept, m_callMain, CallSessionSendStatusResponse))                                                              \
    RQ(AddCustomHeader, 148, Bool,                                                                                     \
       (std::int32_t messageKind, const char* headerName, const char* value), (messageKind, headerName, value),        \
       (r->Num1, r->Text1, r->Text2), None, (Kept, m_mainSIP, AddCustomHeader))                                        \
    RQ(RemoveCustomHeader, 149, Bool,                                                                                  \
       (std::int32_t messageKind, const char* headerName), (messageKind, headerName), (r->Num1, r->Text1), None,       \
       (Kept, m_mainSIP, RemoveCustomHeader))                                                                          \
    RQ(RemoveCustomHeaderAll, 150, Bool,                                                                               \
       (std::int32_t messageKind), (messageKind), (r->Num1), None, (Kept, m_mainSIP, RemoveCustomHeaderAll))           \
    RQ(GetCallCodec, 152, Int,                                                                                         \
       (std::uint32_t sessionId, std::int32_t leg, bool send), (sessionId, leg, send), (r->Id, r->Id2, r->Flag1),      \
       None, (KeptNumber, m_callMain, GetCallCodec))                                                                   \
    RQ(GetValue, 153, Int, (), (), (), None, (Hand))                                                                   \
    RQ(GetLineCount, 154, Int, (), (), (), None, (Hand))                                                               \
    RQ(GetCallIdSIP, 155, RecText,                                                                                     \
       (std::uint32_t sessionId, std::int32_t leg), (sessionId, leg), (r->Id, r->Id2), None,                           \
       (KeptText, m_callMain, GetCallIdSIP))                                                                           \
    RQ(SetNetworkMediaRTP, 156, Bool,                                                                                  \
       (const char* listenIP, std::uint32_t listenStartPort), (listenIP, listenStartPort), (r->Text1, r->Id), Call,    \
       (Hand))                                                                                                         \
    RQ(SetListenPortRangeRTP, 157, Bool,                                                                               \
       (std::uint32_t listenStartPort, std::int32_t listenEndPort), (listenStartPort, listenEndPort),                  \
       (r->Id, r->Id2), Call, (Hand))                                                                                  \
    RQ(SendChatMessageText, 158, Int,                                                                                  \
       (bool textMessage, bool typing, const char* msgFrom, const char* msgTo, const char* msgText,                    \
        std::int32_t toPeerType, const char* toPeerName),                                                              \
       (textMessage, typing, msgFrom, msgTo, msgText, toPeerType, toPeerName),                                         \
       (r->Flag1, r->Flag2, r->Text1, r->Text2, r->Text3, r->Num1, r->Text4), Hand,                                    \
       (KeptId, m_chatSIP, SendChatMessageText))                                                                       \
    RQ(CallSessionMuteVoice, 159, RecBool,                                                                             \
       (std::uint32_t sessionId, std::int32_t leg, bool listen, bool speak), (sessionId, leg, listen, speak),          \
       (r->Id, r->Id2, r->Flag1, r->Flag2), Call, (Hand))                                                              \
    RQ(SetWaveVolume, 160, Bool,                                                                                       \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t waveId, std::int32_t volume),                          \
       (sessionId, leg, waveId, volume), (r->Id, r->Id2, r->Num4, r->Num1), None, (Hand))                              \
    RQ(ConnectToServerREC, 161, RecBool,                                                                               \
       (std::uint32_t sessionId, std::int32_t leg, const char* callerName, const char* callerId, const char* dialNo,   \
        std::int32_t toPeerType, const char* toPeerName, std::int32_t timeout),                                        \
       (sessionId, leg, callerName, callerId, dialNo, toPeerType, toPeerName, timeout),                                \
       (r->Id, r->Id2, r->Text1, r->Text2, r->Text3, r->Num4, r->Text4, r->Num5), Call, (Hand))                        \
    RQ(SetExtDataREC, 162, RecBool,                                                                                    \
       (std::uint32_t sessionId, std::int32_t leg, const char* extData), (sessionId, leg, extData),                    \
       (r->Id, r->Id2, r->Text1), Call, (Kept, m_serverREC, SetExtDataREC))                                            \
    RQ(SetPlayWaveMode, 163, Bool,                                                                                     \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t value), (sessionId, leg, value),                       \
       (r->Id, r->Id2, r->Num1), None, (Kept, m_playCall, SetPlayWaveMode))                                            \
    RQ(GetUserAgentNameCall, 164, RecText,                                                                             \
       (std::uint32_t sessionId, std::int32_t leg), (sessionId, leg), (r->Id, r->Id2), Call,                           \
       (KeptText, m_callMain, GetUserAgentNameCall))                                                                   \
    RQ(SendReqTransferCallBlind, 165, RecBool,                                                                         \
       (std::uint32_t sessionId, std::int32_t leg, const char* toUserName), (sessionId, leg, toUserName),              \
       (r->Id, r->Id2, r->Text1), Call, (Kept, m_transferCall, SendReqTransferCallBlind))                              \
    RQ(SendReqTransferCallConsult, 166, RecBool,                                                                       \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t toSessionId, std::int32_t toLeg),                      \
       (sessionId, leg, toSessionId, toLeg), (r->Id, r->Id2, r->Num4, r->Num5), Call, (Hand))                          \
    RQ(CallGetInfo, 167, RecBool,                                                                                      \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t& number, CQuorString& text),                           \
       (sessionId, leg, number, text), (r->Id, r->Id2, r->IntResult, r->TextResult), None,                             \
       (Kept, m_callSIP, GetCallPeer))                                                                                 \
    RQ(AddNetworkRouteSIP, 168, Bool,                                                                                  \
       (const char* assignedIP, const char* routerIP), (assignedIP, routerIP), (r->Text1, r->Text2), Call,             \
       (Kept, m_mainSIP, AddNetworkRouteSIP))                                                                          \
    RQ(AddNetworkRouteRTP, 169, Bool,                                                                                  \
       (const char* assignedIP, const char* routerIP), (assignedIP, routerIP), (r->Text1, r->Text2), Call,             \
       (Kept, m_mainSIP, AddNetworkRouteRTP))                                                                          \
    RQ(SendReqSubscribe, 170, Int,                                                                                     \
       (const char* text1, const char* text2, std::int32_t peerKind, const char* text3),                               \
       (text1, text2, peerKind, text3), (r->Text1, r->Text2, r->Num1, r->Text3), None,                                 \
       (KeptId, m_chatSIP, SendReqSubscribe))                                                                          \
    RQ(ReInviteCall, 171, RecBool,                                                                                     \
       (std::uint32_t sessionId, std::int32_t leg, const char* fromDisplayName, const char* fromUser,                  \
        const char* audioCodecList, std::int32_t direction, std::int32_t timeout),                                     \
       (sessionId, leg, fromDisplayName, fromUser, audioCodecList, direction, timeout),                                \
       (r->Id, r->Id2, r->Text1, r->Text2, r->Text3, r->Num1, r->Num4), None, (Hand))                                  \
    RQ(GetCallCount, 172, Int, (), (), (), None, (Hand))                                                               \
    RQ(SendNotifyMsg, 173, RecInt,                                                                                     \
       (const char* text1, const char* text2, std::uint32_t peerKind, const char* text3),                              \
       (text1, text2, peerKind, text3), (r->Text1, r->Text2, r->Id, r->Text3), None, (Hand))                           \
    RQ(OpenNetworkUDP, 174, Bool,                                                                                      \
       (const char* listenIP, std::int32_t listenPort), (listenIP, listenPort), (r->Text1, r->Num1), Call,             \
       (Kept, m_mainSIP, OpenNetworkUDP))                                                                              \
    RQ(OpenNetworkTCP, 175, Bool,                                                                                      \
       (const char* listenIP, std::int32_t listenPort), (listenIP, listenPort), (r->Text1, r->Num1), Call,             \
       (Kept, m_mainSIP, OpenNetworkTCP))                                                                              \
    RQ(OpenNetworkTLS, 176, Bool,                                                                                      \
       (const char* listenIP, std::int32_t listenPort, const char* certPEM), (listenIP, listenPort, certPEM),          \
       (r->Text1, r->Num1, r->Text2), Call, (Kept, m_mainSIP, OpenNetworkTLS))                                         \
    RQ(CallSetFlag, 180, Bool,                                                                                         \
       (std::uint32_t sessionId, bool flag), (sessionId, flag), (r->Id, r->Flag1), None,                               \
       (Kept, m_callSIP, SetRelayDisabled))                                                                            \
    RQ(MuteCallServerREC, 184, RecBool,                                                                                \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t muteType), (sessionId, leg, muteType),                 \
       (r->Id, r->Id2, r->Num1), Call, (Kept, m_serverREC, MuteCallServerREC))                                         \
    RQ(AttachRegister, 186, Bool,                                                                                      \
       (std::uint32_t regId, const char* userName), (regId, userName), (r->Id, r->Text1), Queued,                      \
       (Kept, m_registerSIP, AttachRegister))                                                                          \
    RQ(HoldCall, 187, RecBool,                                                                                         \
       (std::uint32_t sessionId, std::int32_t leg), (sessionId, leg), (r->Id, r->Id2), None,                           \
       (Kept, m_holdCall, HoldCall))                                                                                   \
    RQ(UnHoldCall, 188, RecBool,                                                                                       \
       (std::uint32_t sessionId, std::int32_t leg), (sessionId, leg), (r->Id, r->Id2), None,                           \
       (Kept, m_holdCall, UnHoldCall))                                                                                 \
    RQ(AttackDetectScanSIP, 190, RecBool,                                                                              \
       (const char* domainName), (domainName), (r->Text1), Call, (Kept, m_mainSIP, AttackDetectScanSIP))               \
    RQ(AttackDetectFloodSIP, 191, RecBool,                                                                             \
       (std::int32_t reqRecvLimit), (reqRecvLimit), (r->Num1), Call, (Kept, m_mainSIP, AttackDetectFloodSIP))          \
    RQ(AttackDetectBruteForceSIP, 192, RecBool,                                                                        \
       (std::int32_t failureCount, std::int32_t failureInterval), (failureCount, failureInterval),                     \
       (r->Num1, r->Num2), Call, (Kept, m_mainSIP, AttackDetectBruteForceSIP))

// The return type for rows whose answer word is Bool, such as AddUser, whose generated operation
// then returns bool. These macros may stand after the table because a macro body is only looked up
// when it is expanded, not when it is defined. A new answer word in the table needs its own line
// here under the same prefix. Without it the pasted name stays an unknown identifier, and the
// build stops at the first declaration that uses it.
#define QUOR_SIP_LAYER_ANSWER_Bool bool
// The same C++ type as Bool, so an operation such as CallSessionMuteVoice looks no different to
// its caller. The separate word matters to the code that packs, posts and reads back: it tells
// that the answer lies in the record's BoolResult and not in the job's result location. Changing a
// row from one word to the other therefore leaves its signature alone but moves the answer, and
// both the thread's side and the waiting side have to follow. Expansions that need the place must
// use the answer word itself, as the type no longer shows it.
#define QUOR_SIP_LAYER_ANSWER_RecBool bool
// Carries ids, plain numbers and counts alike: DialCallSession keeps its failure as an id answer,
// GetCallCodec as a number answer, and both return this type. The answer is signed, while the
// sessionId parameters and several other id parameters in the table are std::uint32_t. A
// non-negative id, for example 7, keeps its value when it is passed on to such a parameter,
// whereas a negative answer such as -1 would turn into 4294967295. Test the answer before using it
// as an id.
#define QUOR_SIP_LAYER_ANSWER_Int std::int32_t
// Used by a single row, SendNotifyMsg (173), whose number is left in the record's IntResult.
// CallGetInfo also touches IntResult, but as the target of its number parameter, with RecBool as
// its answer. The two uses do not meet, since a record carries one request at a time through this
// table. A row that answered RecInt and also bound IntResult to a reference parameter would have
// two writers for one field, and the later write would win.
#define QUOR_SIP_LAYER_ANSWER_RecInt std::int32_t
// The text answers are CQuorString objects returned by value, unlike the text parameters of the
// table, which are plain const char pointers. The caller of GetUserAgentName or GetSessionNameSDP
// thus holds an object of its own and not a pointer or reference into the request. Keep it that
// way if the type is ever changed: the callers' operations pack their record on the stack, so a
// reference into that record would dangle as soon as the operation returned.
#define QUOR_SIP_LAYER_ANSWER_Text CQuorString
// Chosen by GetCallIdSIP and GetUserAgentNameCall, which ask about one leg of a session and get
// their text through the record's TextResult. CallGetInfo fills the same field in another way: it
// binds TextResult to its CQuorString reference parameter and answers with RecBool, so success and
// text travel in separate fields. For that binding the field has to be a CQuorString that can be
// written, not a const one or a type that merely converts to it.
#define QUOR_SIP_LAYER_ANSWER_RecText CQuorString
// For rows that give nothing back, such as RemoveUser or RejectTransferCall, so their callers
// cannot learn from the call whether the operation succeeded. A void type limits how generated
// bodies may be written: no variable of the answer type can be declared and no result can be
// assigned. A body of the form "return operation(arguments);" still compiles for every answer word
// here, because C++ lets a void function return a void expression. The word None also occurs in
// the caller column, where it has another meaning; only the answer column belongs in this lookup.
#define QUOR_SIP_LAYER_ANSWER_None void
// Pastes the answer word onto the common prefix, and the rescan then replaces the joined name by
// its type: for GetCallCount the word Int becomes QUOR_SIP_LAYER_ANSWER_Int and then std::int32_t.
// An operand of ## is not expanded first, so the argument has to be the bare word; a macro that
// stands for the word would be pasted under its own name. When a row macro hands its answer on,
// however, the word is expanded on the way. A macro called Bool, Int, Text or None that is defined
// where the table is used would therefore change the word and break the lookup.
#define QUOR_SIP_LAYER_ANSWER(answer) QUOR_SIP_LAYER_ANSWER_##answer
