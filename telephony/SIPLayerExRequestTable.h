#pragma once
#include <cstdint>

#include "runtime/CQuorByteBuffer.h"
#include "runtime/CQuorString.h"
#include "runtime/QuorEventFields.h"

// The one table of the requests that the SIP-layer thread runs from their
// records. Each row: name (the request operation of ISIPLayerExRequests and
// the record code Req<name>), code, answer, parameters, and the record
// fields (CSIPLayerExRequestData, r) the thread reads them from, in the
// parameters' order. The codes, the request operations of the interface and
// of the main object, and the cases of CQuorSIPLayerExThreadUI::Dispatch are
// generated from it.
//
// Answers, and where the thread leaves them for the waiting caller:
//   Bool, Int, Text         through the job's result location
//   RecBool, RecInt, RecText in the record (BoolResult, IntResult, TextResult)
//   None                    nothing
// A request with parameters needs its record; without one it is not run.
// Requests the thread runs before the table (callbacks 147, audio 185, the
// crypto settings 181 and 182, the record format 189) and the three network
// closes (177 to 179, one operation with the transport) are written by hand.
#define QUOR_SIP_LAYER_REQUESTS(RQ)                                                                                   \
    RQ(Initialize, 100, Bool, (const char* domainRealm, void* sink), (r->Text1, r->Sink))                              \
    RQ(UnInitialize, 101, None, (), ())                                                                                \
    RQ(GetLastError, 102, Int, (), ())                                                                                 \
    RQ(AddUser, 103, Bool,                                                                                             \
       (const char* userName, const char* password, const char* audioCodecList),                                       \
       (r->Text1, r->Text2, r->Text3))                                                                                 \
    RQ(RemoveUser, 104, None, (const char* userName), (r->Text1))                                                      \
    RQ(RegisterUserExpiry, 105, Bool, (std::int32_t expiry), (r->Num1))                                                \
    RQ(AcceptRegister, 106, Bool, (std::uint32_t regId), (r->Id))                                                      \
    RQ(RejectRegister, 107, Bool,                                                                                      \
       (std::uint32_t regId, std::int32_t statusCode, const char* reasonPhrase),                                       \
       (r->Id, r->Id2, r->Text2))                                                                                      \
    RQ(AuthRegister, 108, Bool, (std::uint32_t regId), (r->Id))                                                        \
    RQ(AddLine, 109, Bool,                                                                                             \
       (const char* lineName, std::int32_t lineType, const char* displayName, const char* userName,                    \
        const char* authLogin, const char* authPwd, const char* domainRealm, const char* serverAddr,                   \
        std::int32_t serverPort, const char* reserved, std::int32_t reservedNumber, const char* audioCodecList),       \
       (r->Text1, r->Num1, r->Text2, r->Text3, r->Text4, r->Text5, r->Text6, r->Text7, r->Num2, r->Text8, r->Num3,     \
        r->Text9))                                                                                                     \
    RQ(RemoveLine, 110, None, (const char* lineName), (r->Text1))                                                      \
    RQ(RegisterLine, 111, Bool, (const char* lineName, std::int32_t expire), (r->Text1, r->Num1))                      \
    RQ(UnRegisterLine, 112, Bool, (const char* lineName), (r->Text1))                                                  \
    RQ(AcceptCallSession, 113, Bool,                                                                                   \
       (std::uint32_t sessionId, const char* callerName, const char* callerId, const char* dialNo,                     \
        std::int32_t toPeerType, const char* toPeerName, std::int32_t timeout, const char* pipeName),                  \
       (r->Id, r->Text1, r->Text2, r->Text3, r->Num1, r->Text4, r->Id2, r->Text5))                                     \
    RQ(RejectCallSession, 114, Bool,                                                                                   \
       (std::uint32_t sessionId, std::int32_t statusCode, const char* reasonPhrase),                                   \
       (r->Id, r->Id2, r->Text1))                                                                                      \
    RQ(CloseCallSession, 115, Bool, (std::uint32_t sessionId, std::int32_t reason), (r->Id, r->Id2))                   \
    RQ(DialCallSession, 116, Int,                                                                                      \
       (const char* callerName, const char* callerId, const char* dialNo, std::int32_t toPeerType,                     \
        const char* toPeerName, std::uint32_t timeout),                                                                \
       (r->Text1, r->Text2, r->Text3, r->Num1, r->Text4, r->Id))                                                       \
    RQ(AcceptTransferCall, 117, Bool,                                                                                  \
       (std::uint32_t sessionId, const char* dialNo, std::int32_t toPeerType, const char* toPeerName),                 \
       (r->Id, r->Text3, r->Num1, r->Text4))                                                                           \
    RQ(AcceptTransferCallConsult, 118, Bool, (std::uint32_t sessionId, std::int32_t otherSessionId), (r->Id, r->Id2))  \
    RQ(RejectTransferCall, 119, None, (std::uint32_t sessionId), (r->Id))                                              \
    RQ(PlayWaveLoop, 120, Bool,                                                                                        \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t waveId, bool loop, std::int32_t startPosition),        \
       (r->Id, r->Id2, r->Num4, r->Flag1, r->Num1))                                                                    \
    RQ(StopWave, 121, Bool,                                                                                            \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t waveId),                                               \
       (r->Id, r->Id2, r->Num4))                                                                                       \
    RQ(StartRecordCall, 122, Bool,                                                                                     \
       (std::uint32_t sessionId, std::int32_t leg, const char* fileName, std::int32_t value),                          \
       (r->Id, r->Id2, r->Text1, r->Num1))                                                                             \
    RQ(StopRecordCall, 123, Bool, (std::uint32_t sessionId, std::int32_t leg), (r->Id, r->Id2))                        \
    RQ(MuteRecordCall, 124, Bool, (std::uint32_t sessionId, std::int32_t leg, bool mute), (r->Id, r->Id2, r->Flag1))   \
    RQ(LoadWave, 125, Int, (const char* fileName, const CQuorByteBuffer& data), (r->Text1, r->Buffer))                 \
    RQ(RemoveWave, 126, None, (std::uint32_t waveId), (r->Id))                                                         \
    RQ(SetHoldWave, 127, Bool, (const char* fileName), (r->Text1))                                                     \
    RQ(RemoveHoldWave, 128, None, (), ())                                                                              \
    RQ(PlayHoldWave, 129, Bool, (std::uint32_t sessionId), (r->Id))                                                    \
    RQ(StopHoldWave, 130, Bool, (std::uint32_t sessionId), (r->Id))                                                    \
    RQ(AcceptChatMessage, 131, Bool,                                                                                   \
       (std::uint32_t chatMsgId, std::int32_t toPeerType, const char* toPeerName),                                     \
       (r->Id, r->Num1, r->Text1))                                                                                     \
    RQ(RejectChatMessage, 132, None,                                                                                   \
       (std::uint32_t chatMsgId, std::int32_t statusCode, const char* reasonPhrase),                                   \
       (r->Id, r->Id2, r->Text1))                                                                                      \
    RQ(ReSendReqSubscribe, 133, Bool,                                                                                  \
       (std::uint32_t subscribeId, const char* text1, const char* text2, std::int32_t peerKind, const char* text3),    \
       (r->Id, r->Text1, r->Text2, r->Num1, r->Text3))                                                                 \
    RQ(RemoveSubscribe, 134, None, (std::uint32_t subscribeId), (r->Id))                                               \
    RQ(AudioSessionLost, 135, Bool, (bool enable, std::uint32_t timeout), (r->Flag1, r->Id))                           \
    RQ(SetTimer, 136, Bool, (std::uint32_t timerId, std::int32_t interval), (r->Id, r->Id2))                           \
    RQ(KillTimer, 137, Bool, (std::uint32_t timerId), (r->Id))                                                         \
    RQ(SetUserAgentName, 138, Bool, (const char* name), (r->Text1))                                                    \
    RQ(GetUserAgentName, 139, Text, (), ())                                                                            \
    RQ(SetSessionNameSDP, 140, Bool, (const char* name), (r->Text1))                                                   \
    RQ(GetSessionNameSDP, 141, Text, (), ())                                                                           \
    RQ(SendDigitDTMF, 142, Bool,                                                                                       \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t typeDTMF, std::int32_t digit),                         \
       (r->Id, r->Id2, r->Num1, r->Num2))                                                                              \
    RQ(DetectDigitDTMF, 143, Bool,                                                                                     \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t typeDTMF, bool enable,                                 \
        std::int32_t milliSecTimeout),                                                                                 \
       (r->Id, r->Id2, r->Num1, r->Flag1, r->Num2))                                                                    \
    RQ(EnableEarlyMedia, 144, Bool,                                                                                    \
       (bool enable, std::uint32_t sessionId, std::int32_t value),                                                     \
       (r->Flag1, r->Id, r->Id2))                                                                                      \
    RQ(SetDiagnosticLog, 145, Bool, (bool sent, bool received), (r->Flag1, r->Flag2))                                  \
    RQ(CallSessionSendStatusResponse, 146, Bool,                                                                       \
       (std::uint32_t sessionId, std::int32_t statusCode, const char* reasonPhrase, const char* contactURI),           \
       (r->Id, r->Id2, r->Text1, r->Text2))                                                                            \
    RQ(AddCustomHeader, 148, Bool,                                                                                     \
       (std::int32_t messageKind, const char* headerName, const char* value),                                          \
       (r->Num1, r->Text1, r->Text2))                                                                                  \
    RQ(RemoveCustomHeader, 149, Bool, (std::int32_t messageKind, const char* headerName), (r->Num1, r->Text1))         \
    RQ(RemoveCustomHeaderAll, 150, Bool, (std::int32_t messageKind), (r->Num1))                                        \
    RQ(GetCallCodec, 152, Int, (std::uint32_t sessionId, std::int32_t leg, bool send), (r->Id, r->Id2, r->Flag1))      \
    RQ(GetValue, 153, Int, (), ())                                                                                     \
    RQ(GetLineCount, 154, Int, (), ())                                                                                 \
    RQ(GetCallIdSIP, 155, RecText, (std::uint32_t sessionId, std::int32_t leg), (r->Id, r->Id2))                       \
    RQ(SetNetworkMediaRTP, 156, Bool, (const char* listenIP, std::uint32_t listenStartPort), (r->Text1, r->Id))        \
    RQ(SetListenPortRangeRTP, 157, Bool,                                                                               \
       (std::uint32_t listenStartPort, std::int32_t listenEndPort),                                                    \
       (r->Id, r->Id2))                                                                                                \
    RQ(SendChatMessageText, 158, Int,                                                                                  \
       (bool textMessage, bool typing, const char* msgFrom, const char* msgTo, const char* msgText,                    \
        std::int32_t toPeerType, const char* toPeerName),                                                              \
       (r->Flag1, r->Flag2, r->Text1, r->Text2, r->Text3, r->Num1, r->Text4))                                          \
    RQ(CallSessionMuteVoice, 159, RecBool,                                                                             \
       (std::uint32_t sessionId, std::int32_t leg, bool listen, bool speak),                                           \
       (r->Id, r->Id2, r->Flag1, r->Flag2))                                                                            \
    RQ(SetWaveVolume, 160, Bool,                                                                                       \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t waveId, std::int32_t volume),                          \
       (r->Id, r->Id2, r->Num4, r->Num1))                                                                              \
    RQ(ConnectToServerREC, 161, RecBool,                                                                               \
       (std::uint32_t sessionId, std::int32_t leg, const char* callerName, const char* callerId, const char* dialNo,   \
        std::int32_t toPeerType, const char* toPeerName, std::int32_t timeout),                                        \
       (r->Id, r->Id2, r->Text1, r->Text2, r->Text3, r->Num4, r->Text4, r->Num5))                                      \
    RQ(SetExtDataREC, 162, RecBool,                                                                                    \
       (std::uint32_t sessionId, std::int32_t leg, const char* extData),                                               \
       (r->Id, r->Id2, r->Text1))                                                                                      \
    RQ(SetPlayWaveMode, 163, Bool,                                                                                     \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t value),                                                \
       (r->Id, r->Id2, r->Num1))                                                                                       \
    RQ(GetUserAgentNameCall, 164, RecText, (std::uint32_t sessionId, std::int32_t leg), (r->Id, r->Id2))               \
    RQ(SendReqTransferCallBlind, 165, RecBool,                                                                         \
       (std::uint32_t sessionId, std::int32_t leg, const char* toUserName),                                            \
       (r->Id, r->Id2, r->Text1))                                                                                      \
    RQ(SendReqTransferCallConsult, 166, RecBool,                                                                       \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t toSessionId, std::int32_t toLeg),                      \
       (r->Id, r->Id2, r->Num4, r->Num5))                                                                              \
    RQ(CallGetInfo, 167, RecBool,                                                                                      \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t& number, CQuorString& text),                           \
       (r->Id, r->Id2, r->IntResult, r->TextResult))                                                                   \
    RQ(AddNetworkRouteSIP, 168, Bool, (const char* assignedIP, const char* routerIP), (r->Text1, r->Text2))            \
    RQ(AddNetworkRouteRTP, 169, Bool, (const char* assignedIP, const char* routerIP), (r->Text1, r->Text2))            \
    RQ(SendReqSubscribe, 170, Int,                                                                                     \
       (const char* text1, const char* text2, std::int32_t peerKind, const char* text3),                               \
       (r->Text1, r->Text2, r->Num1, r->Text3))                                                                        \
    RQ(ReInviteCall, 171, RecBool,                                                                                     \
       (std::uint32_t sessionId, std::int32_t leg, const char* fromDisplayName, const char* fromUser,                  \
        const char* audioCodecList, std::int32_t direction, std::int32_t timeout),                                     \
       (r->Id, r->Id2, r->Text1, r->Text2, r->Text3, r->Num1, r->Num4))                                                \
    RQ(GetCallCount, 172, Int, (), ())                                                                                 \
    RQ(SendNotifyMsg, 173, RecInt,                                                                                     \
       (const char* text1, const char* text2, std::uint32_t peerKind, const char* text3),                              \
       (r->Text1, r->Text2, r->Id, r->Text3))                                                                          \
    RQ(OpenNetworkUDP, 174, Bool, (const char* listenIP, std::int32_t listenPort), (r->Text1, r->Num1))                \
    RQ(OpenNetworkTCP, 175, Bool, (const char* listenIP, std::int32_t listenPort), (r->Text1, r->Num1))                \
    RQ(OpenNetworkTLS, 176, Bool,                                                                                      \
       (const char* listenIP, std::int32_t listenPort, const char* certPEM),                                           \
       (r->Text1, r->Num1, r->Text2))                                                                                  \
    RQ(CallSetFlag, 180, Bool, (std::uint32_t sessionId, bool flag), (r->Id, r->Flag1))                                \
    RQ(MuteCallServerREC, 184, RecBool,                                                                                \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t muteType),                                             \
       (r->Id, r->Id2, r->Num1))                                                                                       \
    RQ(AttachRegister, 186, Bool, (std::uint32_t regId, const char* userName), (r->Id, r->Text1))                      \
    RQ(HoldCall, 187, RecBool, (std::uint32_t sessionId, std::int32_t leg), (r->Id, r->Id2))                           \
    RQ(UnHoldCall, 188, RecBool, (std::uint32_t sessionId, std::int32_t leg), (r->Id, r->Id2))                         \
    RQ(AttackDetectScanSIP, 190, RecBool, (const char* domainName), (r->Text1))                                        \
    RQ(AttackDetectFloodSIP, 191, RecBool, (std::int32_t reqRecvLimit), (r->Num1))                                     \
    RQ(AttackDetectBruteForceSIP, 192, RecBool,                                                                        \
       (std::int32_t failureCount, std::int32_t failureInterval),                                                      \
       (r->Num1, r->Num2))

#define QUOR_SIP_LAYER_ANSWER_Bool bool
#define QUOR_SIP_LAYER_ANSWER_RecBool bool
#define QUOR_SIP_LAYER_ANSWER_Int std::int32_t
#define QUOR_SIP_LAYER_ANSWER_RecInt std::int32_t
#define QUOR_SIP_LAYER_ANSWER_Text CQuorString
#define QUOR_SIP_LAYER_ANSWER_RecText CQuorString
#define QUOR_SIP_LAYER_ANSWER_None void
#define QUOR_SIP_LAYER_ANSWER(answer) QUOR_SIP_LAYER_ANSWER_##answer
