/*
 * Lists the engine's operations as a macro that applies a caller-supplied macro OP to each row, so
 * one list can yield declarations, forwarding calls or recorders. Parameters and arguments are
 * each parenthesised, which keeps their commas inside one macro argument: a declaration is result,
 * name, params, and a forwarding call is name, args. Both lists must therefore keep the same order
 * and count. AcceptCall has two rows that differ in the codec list, so an expansion that needs one
 * unique identifier per name would clash. The Failure template turns a row's result type into its
 * failure value, so generated code needs no per-operation case.
 */
#pragma once
#include <cstdint>
#include <type_traits>

#include "runtime/CQuorByteBuffer.h"
#include "runtime/CQuorString.h"

// The one table of the telephony engine's operations. The engine's
// interface (CQuorServerExSIP), the flat functions of the SIP-layer thread
// (QuorTeleFlatSIP) and the tests' recording engine are generated from it,
// so none of them can drift from the others.
//
// Each row: name, result, parameters, arguments. Failure is false, -1
// (0xFFFFFFFF for ids) or an empty text; the engine keeps the error number.
// Call ids, wave ids and message ids are unsigned 32-bit; -1 names none.
#define QUOR_TELE_ENGINE_OPERATIONS(OP)                                                                            \
    OP(AcceptCall, bool, (std::uint32_t callId, std::uint32_t timeout, const char* pipeName),                      \
       (callId, timeout, pipeName))                                                                                \
    OP(AcceptCall, bool,                                                                                           \
       (std::uint32_t callId, const char* codecList, std::uint32_t timeout, const char* pipeName),               \
       (callId, codecList, timeout, pipeName))                                                                     \
    OP(AcceptRegister, bool, (std::uint32_t regId), (regId))                                                       \
    OP(AuthRegister, bool, (std::uint32_t regId), (regId))                                                         \
    OP(RejectRegister, bool, (std::uint32_t regId, std::int32_t statusCode, const char* reasonPhrase),           \
       (regId, statusCode, reasonPhrase))                                                                          \
    OP(AttachRegister, bool, (std::uint32_t regId, const char* userName), (regId, userName))                       \
    OP(AddUser, bool, (const char* userName, const char* password, const char* audioCodecList),                  \
       (userName, password, audioCodecList))                                                                       \
    OP(RemoveUser, void, (const char* userName), (userName))                                                       \
    OP(AddLine, bool,                                                                                              \
       (const char* lineName, std::int32_t lineType, const char* displayName, const char* userName,               \
        const char* authLogin, const char* authPwd, const char* domainRealm, const char* serverAddr,              \
        std::int32_t serverPort, const char* reserved, std::int32_t reservedNumber, const char* audioCodecList),  \
       (lineName, lineType, displayName, userName, authLogin, authPwd, domainRealm, serverAddr, serverPort,       \
        reserved, reservedNumber, audioCodecList))                                                                 \
    OP(RemoveLine, void, (const char* lineName), (lineName))                                                       \
    OP(RegisterLine, bool, (const char* lineName, std::int32_t expire), (lineName, expire))                        \
    OP(UnRegisterLine, bool, (const char* lineName), (lineName))                                                   \
    OP(AddNetworkRouteSIP, bool, (const char* assignedIP, const char* routerIP), (assignedIP, routerIP))           \
    OP(AddNetworkRouteRTP, bool, (const char* assignedIP, const char* routerIP), (assignedIP, routerIP))           \
    OP(AddCustomHeader, bool, (std::int32_t kind, const char* name, const char* value), (kind, name, value))       \
    OP(RemoveCustomHeader, bool, (std::int32_t kind, const char* name), (kind, name))                              \
    OP(RemoveCustomHeaderAll, bool, (std::int32_t kind), (kind))                                                   \
    OP(AttackDetectScanSIP, bool, (const char* domainName), (domainName))                                          \
    OP(AttackDetectFloodSIP, bool, (std::int32_t reqRecvLimit), (reqRecvLimit))                                    \
    OP(AttackDetectBruteForceSIP, bool, (std::int32_t failureCount, std::int32_t failureInterval),                \
       (failureCount, failureInterval))                                                                            \
    OP(CloseCall, bool, (std::uint32_t callId), (callId))                                                          \
    OP(DialCallLine, std::uint32_t,                                                                                \
       (const char* lineName, const char* callerName, const char* callerId, const char* codecList,               \
        const char* dialNo, std::uint32_t timeout),                                                                \
       (lineName, callerName, callerId, codecList, dialNo, timeout))                                               \
    OP(DialCallUser, std::uint32_t,                                                                                \
       (const char* userName, const char* text1, const char* text2, const char* text3, const char* text4,        \
        const char* text5, const char* codecList, const char* dialNo, std::uint32_t timeout),                     \
       (userName, text1, text2, text3, text4, text5, codecList, dialNo, timeout))                                  \
    OP(ConnectToServerRECLine, bool,                                                                               \
       (std::uint32_t callId, const char* lineName, const char* callerName, const char* callerId,                \
        const char* dialNo, std::uint32_t timeout),                                                                \
       (callId, lineName, callerName, callerId, dialNo, timeout))                                                  \
    OP(ConnectToServerRECUser, bool,                                                                               \
       (std::uint32_t callId, const char* userName, const char* callerName, const char* callerId,                \
        const char* dialNo, std::uint32_t timeout),                                                                \
       (callId, userName, callerName, callerId, dialNo, timeout))                                                  \
    OP(ReInviteCall, bool,                                                                                         \
       (std::uint32_t callId, const char* fromDisplayName, const char* fromUser, const char* codecList,           \
        std::int32_t direction, std::uint32_t timeout),                                                            \
       (callId, fromDisplayName, fromUser, codecList, direction, timeout))                                         \
    OP(SendStatusResponse, bool,                                                                                   \
       (std::uint32_t callId, std::int32_t statusCode, const char* reasonPhrase, const char* contactURI,          \
        bool& ended),                                                                                              \
       (callId, statusCode, reasonPhrase, contactURI, ended))                                                      \
    OP(EnableEarlyMedia, bool, (std::uint32_t callId, std::uint32_t waveId), (callId, waveId))                     \
    OP(DisableEarlyMedia, bool, (std::uint32_t callId), (callId))                                                  \
    OP(DetectDigitDTMF, bool, (std::int32_t type, std::uint32_t callId, bool enable), (type, callId, enable))      \
    OP(SendDigitDTMF, bool, (std::int32_t type, std::uint32_t callId, std::int32_t digit), (type, callId, digit))  \
    OP(GetCallCodec, std::int32_t, (std::uint32_t callId, bool send), (callId, send))                              \
    OP(GetCallIdSIP, CQuorString, (std::uint32_t callId), (callId))                                                \
    OP(GetCallCodecListLocal, CQuorString, (std::uint32_t callId), (callId))                                       \
    OP(GetCallCodecListRemote, CQuorString, (std::uint32_t callId), (callId))                                      \
    OP(GetUserAgentNameCall, CQuorString, (std::uint32_t callId), (callId))                                        \
    OP(GetUserAgentName, CQuorString, (), ())                                                                      \
    OP(GetSessionNameSDP, CQuorString, (), ())                                                                     \
    OP(GetCallPeer, bool, (std::uint32_t callId, std::int32_t& peerKind, CQuorString& peerName),                 \
       (callId, peerKind, peerName))                                                                               \
    OP(SetDiagnosticLog, bool, (bool sent, bool received), (sent, received))                                       \
    OP(Initialize, bool, (const char* domainRealm), (domainRealm))                                                 \
    OP(UnInitialize, void, (), ())                                                                                 \
    OP(CloseNetwork, void, (std::int32_t transport), (transport))                                                  \
    OP(CryptoMediaNONE, void, (bool forced), (forced))                                                             \
    OP(CryptoMediaSDP, void, (bool forced), (forced))                                                              \
    OP(RegisterUserExpiry, bool, (std::int32_t expiry), (expiry))                                                  \
    OP(GetCallCount, std::int32_t, (), ())                                                                         \
    OP(OpenNetworkUDP, bool, (const char* listenIP, std::int32_t listenPort), (listenIP, listenPort))              \
    OP(OpenNetworkTCP, bool, (const char* listenIP, std::int32_t listenPort), (listenIP, listenPort))              \
    OP(OpenNetworkTLS, bool, (const char* listenIP, std::int32_t listenPort, const char* certPEM),                \
       (listenIP, listenPort, certPEM))                                                                            \
    OP(SetListenPortRangeRTP, bool, (std::int32_t listenStartPort, std::int32_t listenEndPort),                   \
       (listenStartPort, listenEndPort))                                                                           \
    OP(SetNetworkMediaRTP, bool, (const char* listenIP, std::int32_t listenStartPort),                            \
       (listenIP, listenStartPort))                                                                                \
    OP(SetUserAgentName, bool, (const char* name), (name))                                                         \
    OP(SetSessionNameSDP, bool, (const char* name), (name))                                                        \
    OP(AudioSessionLost, bool, (bool enable, std::uint32_t timeout), (enable, timeout))                            \
    OP(SetTimer, bool, (std::uint32_t timerId, std::int32_t interval), (timerId, interval))                        \
    OP(KillTimer, bool, (std::uint32_t timerId), (timerId))                                                        \
    OP(LoadWave, std::uint32_t, (const char* fileName, const CQuorByteBuffer& data), (fileName, data))             \
    OP(UnloadWave, bool, (std::uint32_t waveId), (waveId))                                                         \
    OP(PlayWave, bool, (std::uint32_t waveId, std::uint32_t callId, bool loop, std::int32_t position),            \
       (waveId, callId, loop, position))                                                                           \
    OP(StopWave, bool, (std::uint32_t waveId, std::uint32_t callId), (waveId, callId))                             \
    OP(SetWaveVolume, bool, (std::uint32_t waveId, std::uint32_t callId, std::int32_t volume),                    \
       (waveId, callId, volume))                                                                                   \
    OP(SetPlayWaveMode, bool, (std::uint32_t callId, std::int32_t value), (callId, value))                         \
    OP(SetRecordFormat, bool, (std::int32_t format), (format))                                                     \
    OP(StartRecordCall, bool, (std::uint32_t callId, const char* fileName, std::int32_t format),                  \
       (callId, fileName, format))                                                                                 \
    OP(StopRecordCall, bool, (std::uint32_t callId), (callId))                                                     \
    OP(MuteCallServerREC, bool, (bool pause, std::uint32_t callId), (pause, callId))                               \
    OP(SetCallMediaOption, bool, (std::uint32_t callId, std::int32_t value), (callId, value))                      \
    OP(SendAudioData, bool, (std::uint32_t callId, const CQuorByteBuffer& pcm), (callId, pcm))                     \
    OP(MuteCallVoice, bool, (std::uint32_t callId, bool listen, bool speak), (callId, listen, speak))              \
    OP(SetExtDataREC, bool, (std::uint32_t callId, const char* text), (callId, text))                              \
    OP(HoldCall, bool, (std::uint32_t callId), (callId))                                                           \
    OP(UnHoldCall, bool, (std::uint32_t callId), (callId))                                                         \
    OP(SendReqTransferCallBlind, bool, (std::uint32_t callId, const char* target), (callId, target))               \
    OP(SendReqTransferCallConsult, bool, (std::uint32_t callId, std::uint32_t secondCallId),                      \
       (callId, secondCallId))                                                                                     \
    OP(AcceptTransferCall, bool, (std::uint32_t callId), (callId))                                                 \
    OP(RejectTransferCall, bool, (std::uint32_t callId), (callId))                                                 \
    OP(AcceptChatMessage, bool, (std::uint32_t chatMsgId), (chatMsgId))                                            \
    OP(RejectChatMessage, bool, (std::uint32_t chatMsgId, std::int32_t statusCode, const char* reasonPhrase),    \
       (chatMsgId, statusCode, reasonPhrase))                                                                      \
    OP(SendChatMessageTextLine, std::uint32_t,                                                                     \
       (const char* lineName, const char* msgFrom, const char* msgTo, const char* msgText),                       \
       (lineName, msgFrom, msgTo, msgText))                                                                        \
    OP(SendChatMessageTextUser, std::uint32_t, (const char* userName, const char* msgFrom, const char* msgText),  \
       (userName, msgFrom, msgText))                                                                               \
    OP(SendChatMessageTypingLine, std::uint32_t, (const char* lineName, const char* msgTo, bool active),          \
       (lineName, msgTo, active))                                                                                  \
    OP(SendChatMessageTypingUser, std::uint32_t, (const char* userName, const char* msgFrom, bool active),        \
       (userName, msgFrom, active))                                                                                \
    OP(SendReqSubscribeLine, std::uint32_t, (const char* lineName, const char* text), (lineName, text))            \
    OP(SendReqSubscribeUser, std::uint32_t, (const char* userName, const char* text), (userName, text))            \
    OP(ReSendReqSubscribeLine, bool, (std::uint32_t subscribeId, const char* lineName, const char* text),         \
       (subscribeId, lineName, text))                                                                              \
    OP(ReSendReqSubscribeUser, bool, (std::uint32_t subscribeId, const char* userName, const char* text),         \
       (subscribeId, userName, text))                                                                              \
    OP(SendSubscribeStatusResponse, bool,                                                                          \
       (std::uint32_t subscribeId, std::int32_t statusCode, const char* reasonPhrase),                           \
       (subscribeId, statusCode, reasonPhrase))                                                                    \
    OP(SendNotifyMsgLine, std::uint32_t, (const char* lineName, const char* text1, const char* text2),            \
       (lineName, text1, text2))                                                                                   \
    OP(SendNotifyMsgUser, std::uint32_t, (const char* userName, const char* text1, const char* text2),            \
       (userName, text1, text2))

namespace QuorServerExOperationsSIP {

// What an operation of each result type yields when it fails.
template <class R>
R Failure()
{
    // The constexpr chain keeps only the branch matching R in each instantiation; with a plain if,
    // every return would have to compile for every R, and the bare return at the end would not fit
    // a non-void result. The match is on the exact type: DialCallLine, unsigned, yields
    // 0xFFFFFFFF, while GetCallCount, signed, yields -1, which stays distinct from a count of 0.
    // The last branch serves void rows such as RemoveUser. A row with a new non-void result type,
    // say double, would land there and fail to compile, so it needs its own branch first.
    if constexpr (std::is_same_v<R, bool>)
        return false;
    else if constexpr (std::is_same_v<R, std::uint32_t>)
        return 0xFFFFFFFFu;
    else if constexpr (std::is_same_v<R, std::int32_t>)
        return -1;
    else if constexpr (std::is_same_v<R, CQuorString>)
        return CQuorString();
    else
        return;
}

}  // namespace QuorServerExOperationsSIP
