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

    // --- 1-4, registrar
    virtual void OnUnRegisterUser(const char* userName, int flag) {}
    virtual void OnRegisterUser(const char* userName, const char* domain, const char* userAgent, const char* fromIP,
                                int fromPort, std::uint32_t regId) {}
    virtual void OnRegisterUserSuccess(const char* userName, const char* fromIP, int fromPort, std::uint32_t regId) {}
    virtual void OnRegisterUserFailed(const char* userName, const char* fromIP, int fromPort, std::uint32_t regId,
                                      int flag) {}
    // --- 5-10, lines, by LineName
    virtual void OnLineRegisterTrying(const char* lineName) {}
    virtual void OnLineRegisterFailed(const char* lineName, int statusCode, const char* reasonPhrase) {}
    virtual void OnLineRegisterSuccess(const char* lineName) {}
    virtual void OnLineUnRegisterTrying(const char* lineName) {}
    virtual void OnLineUnRegisterFailed(const char* lineName, int statusCode, const char* reasonPhrase) {}
    virtual void OnLineUnRegisterSuccess(const char* lineName) {}
    // --- 11-23, call legs
    virtual void OnIncomingCallUser(std::uint32_t callId, const char* userName, const char* callerName,
                                    const char* callerId, const char* dialNo, const char* fromUri, const char* toUri,
                                    const char* userAgent, const char* fromIP, int fromPort, int remoteCrypto) {}
    virtual void OnIncomingCallLine(std::uint32_t callId, const char* lineName, const char* callerName,
                                    const char* callerId, const char* dialNo, const char* fromUri, const char* toUri,
                                    const char* userAgent, const char* fromIP, int fromPort, int remoteCrypto) {}
    virtual void OnCallCancelled(std::uint32_t callId) {}
    virtual void OnCallAudioLost(std::uint32_t callId) {}
    virtual void OnCallConnecting(std::uint32_t callId, int statusCode, const char* reasonPhrase) {}
    virtual void OnCallFailed(std::uint32_t callId, int statusCode, const char* reasonPhrase, const char* contact) {}
    virtual void OnCallConnected(std::uint32_t callId) {}
    virtual void OnDialCallConnected(std::uint32_t callId) {}
    virtual void OnCallHangup(std::uint32_t callId) {}
    virtual void OnRecvReqTransferCallBlind(std::uint32_t callId, const char* referredByUser, const char* referToUser,
                                            const char* referTo) {}
    virtual void OnRecvReqTransferCallConsult(std::uint32_t callId, std::uint32_t replacedCallId) {}
    virtual void OnDialCallTimeout(std::uint32_t callId) {}
    virtual void OnCallTimeout(std::uint32_t callId) {}
    // --- 24-34, chat and presence; the sender by LineName or UserName
    virtual void OnChatMessageTextLine(std::uint32_t chatMsgId, const char* lineName, const char* msgFrom,
                                       const char* msgTo, const char* msgText, const char* fromIP, int fromPort) {}
    virtual void OnChatMessageTextUser(std::uint32_t chatMsgId, const char* userName, const char* msgFrom,
                                       const char* msgTo, const char* msgText, const char* fromIP, int fromPort) {}
    virtual void OnChatTypingLine(std::uint32_t chatMsgId, const char* lineName, const char* msgFrom,
                                  const char* msgTo, bool active, const char* fromIP, int fromPort) {}
    virtual void OnChatTypingUser(std::uint32_t chatMsgId, const char* userName, const char* msgFrom,
                                  const char* msgTo, bool active, const char* fromIP, int fromPort) {}
    // expiry: the SUBSCRIBE's Expires, -1 without one.
    virtual void OnSubscribeRequestLine(std::uint32_t subscribeId, const char* lineName, int expiry,
                                        const char* text1, const char* text2, const char* text3, const char* text4,
                                        const char* fromIP, int fromPort) {}
    virtual void OnSubscribeRequestUser(std::uint32_t subscribeId, const char* userName, int expiry,
                                        const char* text1, const char* text2, const char* text3, const char* text4,
                                        const char* fromIP, int fromPort) {}
    virtual void OnSubscribeSuccess(std::uint32_t subscribeId) {}
    virtual void OnSubscribeFailed(std::uint32_t subscribeId, int statusCode, const char* reasonPhrase) {}
    virtual void OnChatMessageSuccess(std::uint32_t chatMsgId) {}
    virtual void OnChatMessageFailed(std::uint32_t chatMsgId, int statusCode, const char* reasonPhrase) {}
    virtual void OnChatMessageTimeout(std::uint32_t chatMsgId) {}
    // --- 35-36
    virtual void OnRemoteHoldCall(std::uint32_t callId) {}
    virtual void OnRemoteUnHoldCall(std::uint32_t callId) {}
    // --- 37-38, raised by nothing
    virtual void OnReservedServerEvent37() {}
    virtual void OnReservedServerEvent38() {}
    // --- 39-41
    virtual void OnDiagnosticSentSIP(const char* text, const char* toIP, int toPort) {}
    virtual void OnDiagnosticRecvSIP(const char* text, const char* fromIP, int fromPort) {}
    virtual void OnTimer(std::uint32_t timerId) {}
    // --- 42-46
    virtual void OnDetectedDigitDTMF(std::uint32_t callId, int digit, int type, bool enabled) {}
    virtual void OnPlayWaveDone(std::uint32_t waveId, std::uint32_t callId) {}
    virtual void OnRecordedWave(std::uint32_t callId, const CQuorDataBlock& wav) {}
    virtual void OnDialToneStart(std::uint32_t callId, std::uint32_t waveId) {}
    virtual void OnDialToneStop(std::uint32_t callId, std::uint32_t waveId) {}
    // --- 47, raised by nothing
    virtual void OnServerMainStatus() {}
    // --- 48-50
    virtual void OnUserAdded(const char* userName) {}
    virtual void OnUserRemoved(const char* userName) {}
    virtual void OnCallClosed(std::uint32_t callId) {}
    // --- 51-55, SIPREC
    virtual void OnServerConnectingREC(std::uint32_t callId, int statusCode, const char* reasonPhrase) {}
    virtual void OnServerConnectedREC(std::uint32_t callId) {}
    virtual void OnServerFailedREC(std::uint32_t callId, int statusCode, const char* reasonPhrase) {}
    virtual void OnServerTimeoutREC(std::uint32_t callId) {}
    virtual void OnServerHungupREC(std::uint32_t callId) {}
    // --- 56-58, our own REFER
    virtual void OnSendReqTransferCallTimeout(std::uint32_t callId) {}
    virtual void OnSendReqTransferCallAccepted(std::uint32_t callId) {}
    virtual void OnSendReqTransferCallFailed(std::uint32_t callId, int statusCode, const char* reasonPhrase) {}
    // --- 59-66, our own hold
    virtual void OnHoldCallSuccess(std::uint32_t callId) {}
    virtual void OnHoldCallTrying(std::uint32_t callId) {}
    virtual void OnHoldCallTimeout(std::uint32_t callId) {}
    virtual void OnHoldCallFailed(std::uint32_t callId, int statusCode, const char* reasonPhrase) {}
    virtual void OnUnHoldCallSuccess(std::uint32_t callId) {}
    virtual void OnUnHoldCallTrying(std::uint32_t callId) {}
    virtual void OnUnHoldCallTimeout(std::uint32_t callId) {}
    virtual void OnUnHoldCallFailed(std::uint32_t callId, int statusCode, const char* reasonPhrase) {}
    // --- 67-69
    virtual void OnAttackDetectedScanSIP(const char* reqMethod, const char* addrIP, int addrPort, int addrType) {}
    virtual void OnAttackDetectedFloodSIP(const char* addrIP, int addrPort, int addrType) {}
    virtual void OnAttackDetectedBruteForceSIP(const char* reqMethod, int authFailureCount, const char* addrIP,
                                               int addrPort, int addrType) {}
    // --- 70-73
    virtual void OnSendNotifyMsgSuccess(std::uint32_t notifyId) {}
    virtual void OnSendNotifyMsgFailed(std::uint32_t notifyId, int statusCode, const char* reasonPhrase) {}
    virtual void OnQuorErrorLog(int errorCode, const char* errorText) {}
    virtual void OnCallSessionErrorLog(std::uint32_t callId, int errorCode, const char* errorText) {}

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
