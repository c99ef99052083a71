#pragma once
#include <cstdint>
#include <type_traits>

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
#define QUOR_SIP_SERVER_OPERATIONS(OP)                                                                              \
    OP(OpenNetwork, Bool, Message, Wrapped, (int transport, const char* listenIP, int listenPort,                \
                                             const char* certificate),                                             \
       (transport, listenIP, listenPort, certificate))                                                             \
    OP(CloseNetwork, None, Message, Layer, (int transport), (transport))                                           \
    OP(UnInitialize, None, Message, Layer, (), ())                                                                 \
    OP(Initialize, Bool, Message, Lib, (std::uint64_t value), (value))                                             \
    OP(GetQuorErrorCode, Number, Message, Lib, (), ())                                                             \
    OP(SetUserAgentName, Bool, Message, Lib, (const char* name), (name))                                           \
    OP(GetUserAgentName, Text, Message, Lib, (), ())                                                               \
    OP(GetSessionNameSDP, Text, Message, Layer, (), ())                                                            \
    OP(AttackDetectScanSIP, Bool, Message, Lib, (const char* domain), (domain))                                    \
    OP(AttackDetectFloodSIP, Bool, Message, Lib, (int requestLimit), (requestLimit))                               \
    OP(AttackDetectBruteForceSIP, Bool, Message, Lib, (int failureCount, int intervalSeconds),                     \
       (failureCount, intervalSeconds))

#define QUOR_SIP_RESULT_Bool bool
#define QUOR_SIP_RESULT_Id std::uint32_t
#define QUOR_SIP_RESULT_Number int
#define QUOR_SIP_RESULT_Text CQuorString
#define QUOR_SIP_RESULT_None void
#define QUOR_SIP_RESULT(kind) QUOR_SIP_RESULT_##kind

#define QUOR_SIP_DIRECT_Direct true
#define QUOR_SIP_DIRECT_Message false
#define QUOR_SIP_DIRECT(queue) QUOR_SIP_DIRECT_##queue

// OP_IF_LIB(OP) keeps only the rows of caller Lib.
#define QUOR_SIP_IF_Lib(...) __VA_ARGS__
#define QUOR_SIP_IF_Wrapped(...)
#define QUOR_SIP_IF_Layer(...)
#define QUOR_SIP_IF_LIB(caller, ...) QUOR_SIP_IF_##caller(__VA_ARGS__)

// (a, b) -> , a, b   and   () -> nothing
#define QUOR_SIP_TAIL(...) __VA_OPT__(, ) __VA_ARGS__
#define QUOR_SIP_UNPAREN(...) __VA_ARGS__

namespace QuorServerOperationsSIP {

enum class Kind { Bool, Id, Number, Text, None };

// What an operation of each kind yields when it cannot run.
template <class R>
R Failure()
{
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
