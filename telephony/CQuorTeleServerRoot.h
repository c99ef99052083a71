#pragma once
#include <cstdint>
#include <memory>

#include "runtime/CQuorDataBlock.h"
#include "telephony/QuorServerExOperationsSIP.h"

class CQuorServerExSIP;

// The fixed slot of each telephony server object in its thread's engine.
enum TeleServerSlot : std::int32_t {
    kSlotTeleMain = 0,
    kSlotTeleLine = 1,
    kSlotTeleChat = 2,
    kSlotTeleRegister = 3,
    kSlotTeleDiagnosticLog = 4,
    kSlotTeleTick = 5,
    kSlotCallSession = 6,
    kSlotTeleNotify = 7,
    kTeleServerSlotCount = 8,
};

// The engine's events, in the order of their slots: name (the operation is
// On<name>), parameters, arguments. The base's operations below and the
// tests' recording server object are generated from it.
#define QUOR_TELE_SERVER_EVENTS(S)                                                                                     \
    /* --- 1-4, registrar */                                                                                           \
    S(UnRegisterUser, (const char* userName, int flag), (userName, flag))                                              \
    S(RegisterUser, (const char* userName, const char* domain, const char* userAgent, const char* fromIP,              \
      int fromPort, std::uint32_t regId), (userName, domain, userAgent, fromIP, fromPort, regId))                      \
    S(RegisterUserSuccess, (const char* userName, const char* fromIP, int fromPort, std::uint32_t regId), (userName,   \
      fromIP, fromPort, regId))                                                                                        \
    S(RegisterUserFailed, (const char* userName, const char* fromIP, int fromPort, std::uint32_t regId, int flag),     \
      (userName, fromIP, fromPort, regId, flag))                                                                       \
    /* --- 5-10, lines, by LineName */                                                                                 \
    S(LineRegisterTrying, (const char* lineName), (lineName))                                                          \
    S(LineRegisterFailed, (const char* lineName, int statusCode, const char* reasonPhrase), (lineName, statusCode,     \
      reasonPhrase))                                                                                                   \
    S(LineRegisterSuccess, (const char* lineName), (lineName))                                                         \
    S(LineUnRegisterTrying, (const char* lineName), (lineName))                                                        \
    S(LineUnRegisterFailed, (const char* lineName, int statusCode, const char* reasonPhrase), (lineName, statusCode,   \
      reasonPhrase))                                                                                                   \
    S(LineUnRegisterSuccess, (const char* lineName), (lineName))                                                       \
    /* --- 11-23, call legs */                                                                                         \
    S(IncomingCallUser, (std::uint32_t callId, const char* userName, const char* callerName, const char* callerId,     \
      const char* dialNo, const char* fromUri, const char* toUri, const char* userAgent, const char* fromIP,           \
      int fromPort, int remoteCrypto), (callId, userName, callerName, callerId, dialNo, fromUri, toUri, userAgent,     \
      fromIP, fromPort, remoteCrypto))                                                                                 \
    S(IncomingCallLine, (std::uint32_t callId, const char* lineName, const char* callerName, const char* callerId,     \
      const char* dialNo, const char* fromUri, const char* toUri, const char* userAgent, const char* fromIP,           \
      int fromPort, int remoteCrypto), (callId, lineName, callerName, callerId, dialNo, fromUri, toUri, userAgent,     \
      fromIP, fromPort, remoteCrypto))                                                                                 \
    S(CallCancelled, (std::uint32_t callId), (callId))                                                                 \
    S(CallAudioLost, (std::uint32_t callId), (callId))                                                                 \
    S(CallConnecting, (std::uint32_t callId, int statusCode, const char* reasonPhrase), (callId, statusCode,           \
      reasonPhrase))                                                                                                   \
    S(CallFailed, (std::uint32_t callId, int statusCode, const char* reasonPhrase, const char* contact), (callId,      \
      statusCode, reasonPhrase, contact))                                                                              \
    S(CallConnected, (std::uint32_t callId), (callId))                                                                 \
    S(DialCallConnected, (std::uint32_t callId), (callId))                                                             \
    S(CallHangup, (std::uint32_t callId), (callId))                                                                    \
    S(RecvReqTransferCallBlind, (std::uint32_t callId, const char* referredByUser, const char* referToUser,            \
      const char* referTo), (callId, referredByUser, referToUser, referTo))                                            \
    S(RecvReqTransferCallConsult, (std::uint32_t callId, std::uint32_t replacedCallId), (callId, replacedCallId))      \
    S(DialCallTimeout, (std::uint32_t callId), (callId))                                                               \
    S(CallTimeout, (std::uint32_t callId), (callId))                                                                   \
    /* --- 24-34, chat and presence; the sender by LineName or UserName */                                             \
    S(ChatMessageTextLine, (std::uint32_t chatMsgId, const char* lineName, const char* msgFrom, const char* msgTo,     \
      const char* msgText, const char* fromIP, int fromPort), (chatMsgId, lineName, msgFrom, msgTo, msgText, fromIP,   \
      fromPort))                                                                                                       \
    S(ChatMessageTextUser, (std::uint32_t chatMsgId, const char* userName, const char* msgFrom, const char* msgTo,     \
      const char* msgText, const char* fromIP, int fromPort), (chatMsgId, userName, msgFrom, msgTo, msgText, fromIP,   \
      fromPort))                                                                                                       \
    S(ChatTypingLine, (std::uint32_t chatMsgId, const char* lineName, const char* msgFrom, const char* msgTo,          \
      bool active, const char* fromIP, int fromPort), (chatMsgId, lineName, msgFrom, msgTo, active, fromIP, fromPort)) \
    S(ChatTypingUser, (std::uint32_t chatMsgId, const char* userName, const char* msgFrom, const char* msgTo,          \
      bool active, const char* fromIP, int fromPort), (chatMsgId, userName, msgFrom, msgTo, active, fromIP, fromPort)) \
    /* expiry: the SUBSCRIBE's Expires, -1 without one. */                                                             \
    S(SubscribeRequestLine, (std::uint32_t subscribeId, const char* lineName, int expiry, const char* text1,           \
      const char* text2, const char* text3, const char* text4, const char* fromIP, int fromPort), (subscribeId,        \
      lineName, expiry, text1, text2, text3, text4, fromIP, fromPort))                                                 \
    S(SubscribeRequestUser, (std::uint32_t subscribeId, const char* userName, int expiry, const char* text1,           \
      const char* text2, const char* text3, const char* text4, const char* fromIP, int fromPort), (subscribeId,        \
      userName, expiry, text1, text2, text3, text4, fromIP, fromPort))                                                 \
    S(SubscribeSuccess, (std::uint32_t subscribeId), (subscribeId))                                                    \
    S(SubscribeFailed, (std::uint32_t subscribeId, int statusCode, const char* reasonPhrase), (subscribeId,            \
      statusCode, reasonPhrase))                                                                                       \
    S(ChatMessageSuccess, (std::uint32_t chatMsgId), (chatMsgId))                                                      \
    S(ChatMessageFailed, (std::uint32_t chatMsgId, int statusCode, const char* reasonPhrase), (chatMsgId, statusCode,  \
      reasonPhrase))                                                                                                   \
    S(ChatMessageTimeout, (std::uint32_t chatMsgId), (chatMsgId))                                                      \
    /* --- 35-36 */                                                                                                    \
    S(RemoteHoldCall, (std::uint32_t callId), (callId))                                                                \
    S(RemoteUnHoldCall, (std::uint32_t callId), (callId))                                                              \
    /* --- 37-38, raised by nothing */                                                                                 \
    S(ReservedServerEvent37, (), ())                                                                                   \
    S(ReservedServerEvent38, (), ())                                                                                   \
    /* --- 39-41 */                                                                                                    \
    S(DiagnosticSentSIP, (const char* text, const char* toIP, int toPort), (text, toIP, toPort))                       \
    S(DiagnosticRecvSIP, (const char* text, const char* fromIP, int fromPort), (text, fromIP, fromPort))               \
    S(Timer, (std::uint32_t timerId), (timerId))                                                                       \
    /* --- 42-46 */                                                                                                    \
    S(DetectedDigitDTMF, (std::uint32_t callId, int digit, int type, bool enabled), (callId, digit, type, enabled))    \
    S(PlayWaveDone, (std::uint32_t waveId, std::uint32_t callId), (waveId, callId))                                    \
    S(RecordedWave, (std::uint32_t callId, const CQuorDataBlock& wav), (callId, wav))                                  \
    S(DialToneStart, (std::uint32_t callId, std::uint32_t waveId), (callId, waveId))                                   \
    S(DialToneStop, (std::uint32_t callId, std::uint32_t waveId), (callId, waveId))                                    \
    /* --- 47, raised by nothing */                                                                                    \
    S(ServerMainStatus, (), ())                                                                                        \
    /* --- 48-50 */                                                                                                    \
    S(UserAdded, (const char* userName), (userName))                                                                   \
    S(UserRemoved, (const char* userName), (userName))                                                                 \
    S(CallClosed, (std::uint32_t callId), (callId))                                                                    \
    /* --- 51-55, SIPREC */                                                                                            \
    S(ServerConnectingREC, (std::uint32_t callId, int statusCode, const char* reasonPhrase), (callId, statusCode,      \
      reasonPhrase))                                                                                                   \
    S(ServerConnectedREC, (std::uint32_t callId), (callId))                                                            \
    S(ServerFailedREC, (std::uint32_t callId, int statusCode, const char* reasonPhrase), (callId, statusCode,          \
      reasonPhrase))                                                                                                   \
    S(ServerTimeoutREC, (std::uint32_t callId), (callId))                                                              \
    S(ServerHungupREC, (std::uint32_t callId), (callId))                                                               \
    /* --- 56-58, our own REFER */                                                                                     \
    S(SendReqTransferCallTimeout, (std::uint32_t callId), (callId))                                                    \
    S(SendReqTransferCallAccepted, (std::uint32_t callId), (callId))                                                   \
    S(SendReqTransferCallFailed, (std::uint32_t callId, int statusCode, const char* reasonPhrase), (callId,            \
      statusCode, reasonPhrase))                                                                                       \
    /* --- 59-66, our own hold */                                                                                      \
    S(HoldCallSuccess, (std::uint32_t callId), (callId))                                                               \
    S(HoldCallTrying, (std::uint32_t callId), (callId))                                                                \
    S(HoldCallTimeout, (std::uint32_t callId), (callId))                                                               \
    S(HoldCallFailed, (std::uint32_t callId, int statusCode, const char* reasonPhrase), (callId, statusCode,           \
      reasonPhrase))                                                                                                   \
    S(UnHoldCallSuccess, (std::uint32_t callId), (callId))                                                             \
    S(UnHoldCallTrying, (std::uint32_t callId), (callId))                                                              \
    S(UnHoldCallTimeout, (std::uint32_t callId), (callId))                                                             \
    S(UnHoldCallFailed, (std::uint32_t callId, int statusCode, const char* reasonPhrase), (callId, statusCode,         \
      reasonPhrase))                                                                                                   \
    /* --- 67-69 */                                                                                                    \
    S(AttackDetectedScanSIP, (const char* reqMethod, const char* addrIP, int addrPort, int addrType), (reqMethod,      \
      addrIP, addrPort, addrType))                                                                                     \
    S(AttackDetectedFloodSIP, (const char* addrIP, int addrPort, int addrType), (addrIP, addrPort, addrType))          \
    S(AttackDetectedBruteForceSIP, (const char* reqMethod, int authFailureCount, const char* addrIP, int addrPort,     \
      int addrType), (reqMethod, authFailureCount, addrIP, addrPort, addrType))                                        \
    /* --- 70-73 */                                                                                                    \
    S(SendNotifyMsgSuccess, (std::uint32_t notifyId), (notifyId))                                                      \
    S(SendNotifyMsgFailed, (std::uint32_t notifyId, int statusCode, const char* reasonPhrase), (notifyId, statusCode,  \
      reasonPhrase))                                                                                                   \
    S(QuorErrorLog, (int errorCode, const char* errorText), (errorCode, errorText))                                    \
    S(CallSessionErrorLog, (std::uint32_t callId, int errorCode, const char* errorText), (callId, errorCode,           \
      errorText))

// The base of the telephony server objects. The engine of the thread hands
// each SIP server event down through these operations (on the SIP-layer
// thread, no lock held; an object may call any engine operation inside), to
// the object registered for its feature. Every body is empty, so the
// parameters of the defaults are unused by design.
//
// The engine exists once per thread: the first server object built on a
// thread makes it (and with it the SIP server thread); it lives while any
// slot holds an object and goes when the last one leaves.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
class CQuorTeleServerRoot {
public:
    CQuorTeleServerRoot();
    // Leaves the first slot that holds this object; when no slot holds an
    // object any more the engine of the thread is destroyed.
    virtual ~CQuorTeleServerRoot();
    CQuorTeleServerRoot(const CQuorTeleServerRoot&) = delete;
    CQuorTeleServerRoot& operator=(const CQuorTeleServerRoot&) = delete;

#define QUOR_TELE_DECLARE_SLOT(name, params, args) virtual void On##name params {}
    QUOR_TELE_SERVER_EVENTS(QUOR_TELE_DECLARE_SLOT)
#undef QUOR_TELE_DECLARE_SLOT

    // --- the thread's engine

    // Stores object in the slot of this thread's engine; a later registration
    // for the same slot replaces the earlier one. False without an engine or
    // for a slot outside 0-7.
    static bool RegisterServerObject(CQuorTeleServerRoot* object, std::int32_t slot);
    // The engine of the calling thread, null when no server object made one.
    static CQuorServerExSIP* GetEngine();

    // What makes a thread's engine. By default the SIP server library's
    // telephony engine; tests put a stand-in in its place for the thread.
    using EngineFactory = std::unique_ptr<CQuorServerExSIP> (*)();
    // Per thread; returns the previous factory. Null restores the default.
    static EngineFactory SetEngineFactory(EngineFactory factory);
};
#pragma GCC diagnostic pop

// The flat API: one free function per engine operation, on the engine of the
// calling thread. Each fails with its failure value when the thread has no
// engine. Used on the SIP-layer thread, where the server objects keep the
// engine alive.
namespace QuorTeleFlatSIP {

#define QUOR_TELE_DECLARE_FLAT(name, result, params, args) result name params;
QUOR_TELE_ENGINE_OPERATIONS(QUOR_TELE_DECLARE_FLAT)
#undef QUOR_TELE_DECLARE_FLAT

bool RegisterServerObject(CQuorTeleServerRoot* object, std::int32_t slot);
// The engine's last error number; 0 without an engine.
std::int32_t GetEngineLastError();

}  // namespace QuorTeleFlatSIP
