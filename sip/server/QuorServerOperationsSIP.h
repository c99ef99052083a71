/*
 * Generates code from one list: QUOR_SIP_SERVER_OPERATIONS(OP) hands each row to the macro given
 * as OP, and the small macros after it turn a row's words into types, constants or text. OP takes
 * seven arguments, and the last two are parenthesised so that the commas inside them do not split
 * them. Nothing separates the rows, so OP supplies its own semicolons or commas. The result, queue
 * and caller words are pasted into macro names, so each must be spelled exactly like its helper
 * here. Failure<R>() gives the matching value for a call that cannot run.
 */
#pragma once
#include <cstdint>
#include <type_traits>

#include "runtime/CQuorDataBlock.h"
#include "runtime/CQuorString.h"

// The one table of the server operations that cross from the SIP-layer
// thread to the SIP server thread. Each row: name, result kind, the server
// thread's queue, who calls it, parameters, arguments. The server-thread
// object's slots, proxies and Do operations, the API object's slots and the
// library object's plain operations are generated from it, and the tests
// walk it, so none of them can drift from the others.
//
// Result kinds and the value a caller gets when the call cannot run:
//   Bool   bool            false
//   Id     std::uint32_t   0xFFFFFFFF (-1)
//   Number int             0
//   Text   CQuorString     empty
//   None   void
// Queues: Direct (the thread's locked direct queue) or Message.
// Callers: Lib (the library object has an operation of that name and
// signature), Wrapped (the library object offers it in other forms), Layer
// (the layer above runs it on the server-thread object itself).
// Api: Pass (the API object runs the server's operation of the same name and
// arguments once the server is started, else yields the failure value) or
// Hand (it checks or converts more, written in CMainServerApiSIP.cpp).
// Out-texts and buffers travel as pointers to the caller's own objects,
// which the server thread reads or writes while the caller waits. The rows
// keep the order of the server thread's virtual operations.
#define QUOR_SIP_SERVER_OPERATIONS(OP)                                                                                \
    OP(AddNetworkRouteSIP, Bool, Message, Lib, Hand, (const char* assignedIP, const char* routerIP),                   \
       (assignedIP, routerIP))                                                                                         \
    OP(AddNetworkRouteRTP, Bool, Message, Lib, Hand, (const char* assignedIP, const char* routerIP),                   \
       (assignedIP, routerIP))                                                                                         \
    OP(OpenNetwork, Bool, Message, Wrapped, Pass, (int transport, const char* listenIP, int listenPort,                \
                                                  const char* certificate),                                            \
       (transport, listenIP, listenPort, certificate))                                                                 \
    OP(CloseNetwork, None, Message, Layer, Hand, (int transport), (transport))                                         \
    OP(SetListenPortRangeRTP, Bool, Message, Lib, Pass, (int startPort, int endPort), (startPort, endPort))            \
    OP(SetNetworkMediaRTP, Bool, Message, Lib, Pass, (const char* listenIP, int startPort), (listenIP, startPort))     \
    OP(UnInitialize, None, Message, Layer, Hand, (), ())                                                               \
    OP(Initialize, Bool, Message, Lib, Hand, (std::uint64_t value), (value))                                           \
    OP(CryptoMediaNONE, None, Message, Layer, Hand, (bool forced), (forced))                                           \
    OP(CryptoMediaSDP, None, Message, Layer, Hand, (bool forced), (forced))                                            \
    OP(AcceptCall, Bool, Direct, Wrapped, Pass, (std::uint32_t callId, const char* codecList,                          \
                                                 std::uint32_t timeoutWord,                                            \
                                                 const char* pipeName),                                                \
       (callId, codecList, timeoutWord, pipeName))                                                                     \
    OP(CloseCall, Bool, Direct, Lib, Pass, (std::uint32_t callId), (callId))                                           \
    OP(GetQuorErrorCode, Number, Message, Lib, Hand, (), ())                                                           \
    OP(ReInviteCall, Bool, Message, Wrapped, Pass, (std::uint32_t callId, const char* fromDisplay,                     \
                                                    const char* fromUser,                                              \
                                                   const char* codecList, int direction, std::uint32_t timeoutWord),   \
       (callId, fromDisplay, fromUser, codecList, direction, timeoutWord))                                             \
    OP(DialCallUser, Id, Direct, Wrapped, Hand, (const char* userName, const char* text1, const char* text2,           \
                                                const char* text3, const char* text4, const char* text5,               \
                                                const char* text6, const char* codecList, std::uint32_t timeoutWord),  \
       (userName, text1, text2, text3, text4, text5, text6, codecList, timeoutWord))                                   \
    OP(DialCallLine, Id, Direct, Wrapped, Hand, (std::uint32_t lineId, const char* text1, const char* text2,           \
                                                const char* text3, const char* text4, const char* text5,               \
                                                const char* text6, const char* codecList, std::uint32_t timeoutWord),  \
       (lineId, text1, text2, text3, text4, text5, text6, codecList, timeoutWord))                                     \
    OP(SendStatusResponse, Bool, Direct, Lib, Hand, (std::uint32_t callId, int statusCode, const char* reasonPhrase,   \
                                                    const char* contactUri, bool* finalSent, const char* codecList),   \
       (callId, statusCode, reasonPhrase, contactUri, finalSent, codecList))                                           \
    OP(RegisterLine, Bool, Message, Lib, Pass, (std::uint32_t lineId, int expire), (lineId, expire))                   \
    OP(UnRegisterLine, Bool, Message, Lib, Pass, (std::uint32_t lineId), (lineId))                                     \
    OP(AddLine, Bool, Message, Lib, Pass, (std::uint32_t lineId, int lineType, const char* displayName,                \
                                          const char* userName, const char* authLogin, const char* authPassword,       \
                                          const char* domainRealm, const char* serverAddr, int serverPort),            \
       (lineId, lineType, displayName, userName, authLogin, authPassword, domainRealm, serverAddr, serverPort))        \
    OP(RemoveLine, None, Message, Lib, Hand, (std::uint32_t lineId), (lineId))                                         \
    OP(AddUser, Bool, Message, Lib, Hand, (const char* userName, const char* password, const char* codecList),         \
       (userName, password, codecList))                                                                                \
    OP(RemoveUser, None, Message, Lib, Hand, (const char* userName), (userName))                                       \
    OP(GetUserCodecList, Bool, Message, Lib, Hand, (const char* userName, CQuorString* codecList), (userName,          \
                                                    codecList))                                                        \
    OP(RegisterUserExpiry, Bool, Message, Layer, Hand, (int expiry), (expiry))                                         \
    OP(AttachRegister, Bool, Direct, Lib, Pass, (std::uint32_t regId, const char* userName), (regId, userName))        \
    OP(AuthRegister, Bool, Message, Lib, Pass, (std::uint32_t regId), (regId))                                         \
    OP(AcceptRegister, Bool, Direct, Lib, Pass, (std::uint32_t regId), (regId))                                        \
    OP(RejectRegister, Bool, Direct, Lib, Pass, (std::uint32_t regId, int statusCode, const char* reasonPhrase),       \
       (regId, statusCode, reasonPhrase))                                                                              \
    OP(LoadWave, Id, Direct, Lib, Hand, (const char* fileName, const CQuorDataBlock* memory), (fileName, memory))      \
    OP(UnloadWave, None, Direct, Layer, Hand, (std::uint32_t waveId), (waveId))                                        \
    OP(SetPlayWaveMode, Bool, Direct, Lib, Pass, (std::uint32_t callId, int mode), (callId, mode))                     \
    OP(PlayWave, Bool, Direct, Lib, Pass, (std::uint32_t waveId, std::uint32_t callId, bool loop, int startPosition),  \
       (waveId, callId, loop, startPosition))                                                                          \
    OP(StopWave, Bool, Direct, Lib, Pass, (std::uint32_t waveId, std::uint32_t callId), (waveId, callId))              \
    OP(SetWaveVolume, Bool, Direct, Lib, Pass, (std::uint32_t waveId, std::uint32_t callId, int volume),               \
       (waveId, callId, volume))                                                                                       \
    OP(AcceptTransferCall, Bool, Message, Lib, Pass, (std::uint32_t callId), (callId))                                 \
    OP(RejectTransferCall, Bool, Message, Lib, Pass, (std::uint32_t callId), (callId))                                 \
    OP(SendDigitDTMF, Bool, Message, Lib, Hand, (int type, std::uint32_t callId, int digit), (type, callId, digit))    \
    OP(DetectDigitDTMF, Bool, Direct, Lib, Hand, (int type, std::uint32_t callId, bool enable), (type, callId, enable))\
    OP(AudioSessionLost, Bool, Message, Lib, Pass, (bool enable, int timeoutSeconds), (enable, timeoutSeconds))        \
    OP(EnableEarlyMedia, Bool, Direct, Lib, Pass, (std::uint32_t callId), (callId))                                    \
    OP(DisableEarlyMedia, Bool, Direct, Lib, Pass, (std::uint32_t callId), (callId))                                   \
    OP(SetTimer, Bool, Message, Lib, Pass, (std::uint32_t timerId, int milliseconds), (timerId, milliseconds))         \
    OP(KillTimer, Bool, Message, Lib, Pass, (std::uint32_t timerId), (timerId))                                        \
    OP(GetCallCodecSend, Number, Message, Lib, Pass, (std::uint32_t callId), (callId))                                 \
    OP(GetCallCodecRecv, Number, Message, Lib, Pass, (std::uint32_t callId), (callId))                                 \
    OP(SetDiagnosticLog, Bool, Message, Lib, Hand, (bool receiveFlag, bool sendFlag), (receiveFlag, sendFlag))         \
    OP(SendReqTransferCallBlind, Bool, Message, Lib, Pass, (std::uint32_t callId, const char* toUserName),             \
       (callId, toUserName))                                                                                           \
    OP(SendReqTransferCallConsult, Bool, Message, Lib, Pass, (std::uint32_t callId, std::uint32_t toCallId),           \
       (callId, toCallId))                                                                                             \
    OP(HoldCall, Bool, Message, Wrapped, Pass, (std::uint32_t callId, bool hold), (callId, hold))                      \
    OP(SetUserAgentName, Bool, Message, Lib, Hand, (const char* name), (name))                                         \
    OP(GetUserAgentName, Text, Message, Lib, Hand, (), ())                                                             \
    OP(SetSessionNameSDP, Bool, Message, Lib, Hand, (const char* name), (name))                                        \
    OP(GetSessionNameSDP, Text, Message, Layer, Hand, (), ())                                                          \
    OP(RespondChatMessage, Bool, Message, Wrapped, Hand, (int kind, std::uint32_t chatMsgId, int statusCode,           \
                                                         const char* reasonPhrase, const char* text1,                  \
                                                         const char* text2),                                           \
       (kind, chatMsgId, statusCode, reasonPhrase, text1, text2))                                                      \
    OP(SendChatMessage, Id, Message, Wrapped, Hand, (int route, std::uint32_t lineId, const char* msgFrom,             \
                                                    const char* msgTo, int kind, const char* messageText),             \
       (route, lineId, msgFrom, msgTo, kind, messageText))                                                             \
    OP(ReSendReqSubscribeUser, Bool, Message, Lib, Pass, (std::uint32_t subscribeId, const char* userName,             \
                                                         const char* text),                                            \
       (subscribeId, userName, text))                                                                                  \
    OP(ReSendReqSubscribeLine, Bool, Message, Lib, Pass, (std::uint32_t subscribeId, std::uint32_t lineId,             \
                                                         const char* text),                                            \
       (subscribeId, lineId, text))                                                                                    \
    OP(SendReqSubscribeUser, Id, Message, Lib, Pass, (const char* userName, const char* text), (userName, text))       \
    OP(SendReqSubscribeLine, Id, Message, Lib, Pass, (std::uint32_t lineId, const char* text), (lineId, text))         \
    OP(SendSubscribeStatusResponse, Bool, Message, Lib, Pass, (std::uint32_t subscribeId, int statusCode,              \
                                                              const char* reasonPhrase),                               \
       (subscribeId, statusCode, reasonPhrase))                                                                        \
    OP(AddCustomHeader, Bool, Message, Lib, Pass, (int kind, const char* name, const char* value), (kind, name, value))\
    OP(RemoveCustomHeader, Bool, Message, Lib, Pass, (int kind, const char* name), (kind, name))                       \
    OP(RemoveCustomHeaderAll, Bool, Message, Lib, Pass, (int kind), (kind))                                            \
    OP(GetCallIdSIP, Text, Message, Lib, Pass, (std::uint32_t callId), (callId))                                       \
    OP(MuteCallVoice, Bool, Message, Lib, Pass, (std::uint32_t callId, bool listen, bool speak), (callId, listen,      \
                                                 speak))                                                               \
    OP(GetCallCodecList, Text, Message, Wrapped, Pass, (std::uint32_t callId, bool local), (callId, local))            \
    OP(SetExtDataREC, Bool, Message, Lib, Pass, (std::uint32_t callId, const char* text), (callId, text))              \
    OP(ConnectToServerRECUser, Bool, Message, Lib, Pass, (std::uint32_t callId, const char* userName,                  \
                                                          const char* text1,                                           \
                                                         const char* text2, const char* text3, const char* text4,      \
                                                         const char* text5, const char* text6, const char* codecList,  \
                                                         std::uint32_t timeoutWord),                                   \
       (callId, userName, text1, text2, text3, text4, text5, text6, codecList, timeoutWord))                           \
    OP(ConnectToServerRECLine, Bool, Message, Lib, Pass, (std::uint32_t callId, std::uint32_t lineId,                  \
                                                          const char* text1,                                           \
                                                         const char* text2, const char* text3, const char* text4,      \
                                                         const char* text5, const char* text6, const char* codecList,  \
                                                         std::uint32_t timeoutWord),                                   \
       (callId, lineId, text1, text2, text3, text4, text5, text6, codecList, timeoutWord))                             \
    OP(SetCallMediaOption, Bool, Message, Layer, Hand, (std::uint32_t callId, int muteType), (callId, muteType))       \
    OP(SendAudioData, Bool, Direct, Lib, Hand, (std::uint32_t callId, const CQuorDataChunk* pcm), (callId, pcm))       \
    OP(GetUserAgentNameCall, Text, Message, Lib, Pass, (std::uint32_t callId), (callId))                               \
    OP(SetRecordFormat, Bool, Direct, Lib, Hand, (int format), (format))                                               \
    OP(StartRecordCall, Bool, Direct, Lib, Pass, (const char* fileName, std::uint32_t callId, int option),             \
       (fileName, callId, option))                                                                                     \
    OP(StopRecordCall, Bool, Direct, Lib, Pass, (std::uint32_t callId), (callId))                                      \
    OP(MuteCallServerREC, Bool, Direct, Lib, Hand, (int pause, std::uint32_t callId), (pause, callId))                 \
    OP(SendNotifyMsgUser, Id, Message, Lib, Pass, (const char* userName, const char* text1, const char* text2),        \
       (userName, text1, text2))                                                                                       \
    OP(SendNotifyMsgLine, Id, Message, Lib, Pass, (std::uint32_t lineId, const char* text1, const char* text2),        \
       (lineId, text1, text2))                                                                                         \
    OP(AttackDetectScanSIP, Bool, Message, Lib, Pass, (const char* domain), (domain))                                  \
    OP(AttackDetectFloodSIP, Bool, Message, Lib, Pass, (int requestLimit), (requestLimit))                             \
    OP(AttackDetectBruteForceSIP, Bool, Message, Lib, Pass, (int failureCount, int intervalSeconds),                   \
       (failureCount, intervalSeconds))

// A generator writes the result type, the name and the parameter column side by side: the HoldCall
// row becomes bool HoldCall(std::uint32_t callId, bool hold). Each kind has a C++ type of its own
// and must keep it, because Failure picks its value by type alone. If Id and Number were both int,
// a dial that could not run would yield 0 in place of 0xFFFFFFFF.
#define QUOR_SIP_RESULT_Bool bool
// Unsigned, so the failure value is 4294967295: a test such as id < 0 is never true, and a plain
// if (id) takes a failure for an id. Compare with Failure<std::uint32_t>() instead. Parameters
// such as callId, lineId and waveId have the same type, so an unchecked failure value passes into
// the next call without a complaint from the compiler.
#define QUOR_SIP_RESULT_Id std::uint32_t
// Signed, unlike Id, and that difference alone steers Failure to 0 for this kind.
// GetQuorErrorCode, GetCallCodecSend and GetCallCodecRecv use it. A caller also sees 0 when the
// call could not run, so a 0 is no proof that the server thread answered.
#define QUOR_SIP_RESULT_Number int
// Text comes back as a CQuorString object, while text parameters go in as const char*, which the
// caller keeps alive until the call returns. A Text row cannot tell an empty text from a call that
// did not run. GetUserCodecList can, because it is a Bool row that writes its text through a
// CQuorString pointer.
#define QUOR_SIP_RESULT_Text CQuorString
// With void a generated body can keep one shape for every kind: C++ allows return f(); in a void
// function when f returns void too, and Failure<void>() is a bare return. The caller learns
// nothing about failure from such a row; RemoveLine, for example, gives no sign of whether it ran.
// The rows of this kind are all Hand.
#define QUOR_SIP_RESULT_None void
// The ## pastes its argument as written, so QUOR_SIP_RESULT(Id) becomes QUOR_SIP_RESULT_Id and
// then std::uint32_t. A word that arrives through a generator macro's parameter is expanded on the
// way, though, so no macro named Bool, Text or None may be defined where the table is used. With
// Bool defined as int, the paste would give QUOR_SIP_RESULT_int, which does not exist here. A
// misspelt kind fails the same way, as an unknown name.
#define QUOR_SIP_RESULT(kind) QUOR_SIP_RESULT_##kind

// Turns the queue word into a constant the compiler can use, in if constexpr or as a template
// argument, so the choice of queue can be settled at compile time. AcceptCall, marked Direct,
// gives true, and AddLine, marked Message, gives false.
#define QUOR_SIP_DIRECT_Direct true
// The queue cannot be derived from the result kind and has to be read from the row: Text and
// Number rows are all Message, but Bool, Id and None rows occur with both queues.
#define QUOR_SIP_DIRECT_Message false
// The result has two values only, so a third queue would take more than another macro of this
// family: the code that reads the constant would have to change with it.
#define QUOR_SIP_DIRECT(queue) QUOR_SIP_DIRECT_##queue

// OP_IF_LIB(OP) keeps only the rows of caller Lib.
#define QUOR_SIP_IF_Lib(...) __VA_ARGS__
// An empty replacement discards whatever it is given, so a Wrapped row such as OpenNetwork or
// HoldCall leaves no text behind. That holds for a trailing semicolon or comma only if it stands
// inside the guarded arguments; one written after the closing parenthesis remains for every row.
#define QUOR_SIP_IF_Wrapped(...)
// Changing a row's caller from Lib to Layer or Wrapped makes its operation disappear from each
// guarded expansion without any error here. An error appears only where something still uses the
// operation.
#define QUOR_SIP_IF_Layer(...)
// Variadic because the guarded text may hold commas of its own: QUOR_SIP_IF_LIB(Lib, f(a), g(b);)
// becomes QUOR_SIP_IF_Lib(f(a), g(b);) and so f(a), g(b); while the same text after Layer becomes
// nothing. A new caller word needs a macro of its own; without one, the pasted name and its
// arguments stay in the output instead of vanishing.
#define QUOR_SIP_IF_LIB(caller, ...) QUOR_SIP_IF_##caller(__VA_ARGS__)

// (a, b) -> , a, b   and   () -> nothing
#define QUOR_SIP_TAIL(...) __VA_OPT__(, ) __VA_ARGS__
// Strips one pair of parentheses when written directly before a column: with args as (callId,
// mode), QUOR_SIP_UNPAREN args leaves callId, mode. It suits a list that starts there, while
// QUOR_SIP_TAIL continues one: f(x QUOR_SIP_TAIL args) gives f(x, callId, mode), and for
// UnInitialize, whose column is (), just f(x). __VA_OPT__, a C++20 feature, writes the comma only
// when there are arguments; a fixed comma would leave f(x, ), which does not compile.
#define QUOR_SIP_UNPAREN(...) __VA_ARGS__

namespace QuorServerOperationsSIP {

// The enumerators are spelled like the words of the result column, so a macro can turn a row's
// word into Kind::Text and code that walks the table can switch on it. The enum is scoped, which
// keeps short names such as None and Bool out of the namespace. A new kind needs an enumerator
// here, a QUOR_SIP_RESULT_ macro and, for its new type, a branch in Failure.
enum class Kind { Bool, Id, Number, Text, None };

// What an operation of each kind yields when it cannot run.
template <class R>
R Failure()
{
    // The tests compare exact types, so their order does not matter and nothing converts: bool
    // does not match int, and const bool matches no branch. The branches not taken are dropped
    // once R is known; with a plain if, Failure<bool>() would also have to compile return
    // CQuorString(). The last branch serves void. A bare return is an error in a function that has
    // a result, so a type without a branch stops the build instead of yielding a made-up value.
    if constexpr (std::is_same_v<R, bool>)
        return false;
    else if constexpr (std::is_same_v<R, std::uint32_t>)
        return 0xFFFFFFFFu;
    else if constexpr (std::is_same_v<R, int>)
        return 0;
    else if constexpr (std::is_same_v<R, CQuorString>)
        return CQuorString();
    else
        return;
}

}  // namespace QuorServerOperationsSIP
