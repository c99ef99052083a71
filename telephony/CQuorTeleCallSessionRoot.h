#pragma once
#include <cstdint>

#include "runtime/CQuorDataBlock.h"

// The index of each call-session part in the call-session manager.
enum CallSessionPart : std::int32_t {
    kPartCall = 0,
    kPartDigitDTMF = 1,
    kPartHoldCall = 2,
    kPartDialTone = 3,
    kPartTransferCall = 4,
    kPartCallMain = 5,
    kPartPlayCall = 6,
    kPartRecordCall = 7,
    kPartServerREC = 8,
    kCallSessionPartCount = 9,
};

// The base of the nine call-session parts: the session events the manager
// raises on them, on the SIP-layer thread, no lock held; a part may call the
// manager inside. Every body is empty. Unless said otherwise the first two
// arguments are the session id (0xFFFFFFFF for a leg in no session) and the
// leg index (0 or 1, -1 for none).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
class CQuorTeleCallSessionRoot {
public:
    virtual ~CQuorTeleCallSessionRoot() = default;

    // 1: no leg index; peer kind 0 registered user, 1 line
    virtual void OnIncomingCall(std::uint32_t sessionId, const char* callerName, const char* callerId,
                                const char* dialNo, std::int32_t peerKind, const char* peerName,
                                const char* userAgent, const char* fromIP, int fromPort) {}
    virtual void OnCallCancelled(std::uint32_t sessionId, std::int32_t leg) {}
    virtual void OnCallConnecting(std::uint32_t sessionId, std::int32_t leg, int statusCode,
                                  const char* reasonPhrase) {}
    virtual void OnCallFailed(std::uint32_t sessionId, std::int32_t leg, int statusCode, const char* reasonPhrase,
                              const char* contact) {}
    virtual void OnCallConnected(std::uint32_t sessionId, std::int32_t leg) {}
    // 6: leg is the other leg still waiting to be connected, or -1
    virtual void OnDialCallConnected(std::uint32_t sessionId, std::int32_t leg) {}
    virtual void OnCallTimeout(std::uint32_t sessionId, std::int32_t leg) {}
    virtual void OnDialCallTimeout(std::uint32_t sessionId, std::int32_t leg) {}
    virtual void OnCallAudioLost(std::uint32_t sessionId, std::int32_t leg) {}
    virtual void OnCallHangup(std::uint32_t sessionId, std::int32_t leg) {}
    virtual void OnRemoteHoldCall(std::uint32_t sessionId, std::int32_t leg) {}
    virtual void OnRemoteUnHoldCall(std::uint32_t sessionId, std::int32_t leg) {}
    virtual void OnRecvReqTransferCallBlind(std::uint32_t sessionId, std::int32_t leg, const char* referredByUser,
                                            const char* otherParty, const char* referToUser) {}
    // 14: session A holds the leg that received the REFER, session B the
    // leg it replaces
    virtual void OnRecvReqTransferCallConsult(std::uint32_t sessionA, std::uint32_t sessionB, std::int32_t legA,
                                              std::int32_t legB, const char* party, const char* otherParty,
                                              const char* replacedOtherParty) {}
    virtual void OnDetectedDigitDTMF(std::uint32_t sessionId, std::int32_t leg, int digit, int type,
                                     bool enabled) {}
    virtual void OnPlayWaveDone(std::uint32_t sessionId, std::int32_t leg, std::uint32_t waveId) {}
    virtual void OnRecordedWave(std::uint32_t sessionId, std::int32_t leg, const CQuorDataBlock& wav) {}
    virtual void OnDialToneStart(std::uint32_t sessionId, std::int32_t leg, std::uint32_t waveId) {}
    virtual void OnDialToneStop(std::uint32_t sessionId, std::int32_t leg, std::uint32_t waveId) {}
    // 20
    virtual void OnCallSessionStart(bool outgoing, std::uint32_t sessionId, std::int32_t leg, std::int32_t peerKind,
                                    const char* peerName) {}
    virtual void OnReservedSessionEvent21() {}
    virtual void OnCallLegClosed(std::uint32_t sessionId, std::int32_t leg, std::int32_t peerKind,
                                 const char* peerName) {}
    virtual void OnReservedSessionEvent23() {}
    virtual void OnReservedSessionEvent24() {}
    virtual void OnCallSessionClosing(std::uint32_t sessionId, std::int32_t leg, std::int32_t reason) {}
    // 26: legs are the session's two call ids when it was freed after a
    // close, else both 0xFFFFFFFF
    virtual void OnCallSessionClosed(std::uint32_t sessionId, std::int32_t leg, std::int32_t reason,
                                     std::uint32_t leg0, std::uint32_t leg1) {}
    virtual void OnUserAdded(const char* userName) {}
    virtual void OnUserRemoved(const char* userName) {}
    // 29-33
    virtual void OnServerConnectingREC(std::uint32_t sessionId, std::int32_t leg, int statusCode,
                                       const char* reasonPhrase) {}
    virtual void OnServerConnectedREC(std::uint32_t sessionId, std::int32_t leg) {}
    virtual void OnServerFailedREC(std::uint32_t sessionId, std::int32_t leg, int statusCode,
                                   const char* reasonPhrase) {}
    virtual void OnServerTimeoutREC(std::uint32_t sessionId, std::int32_t leg) {}
    virtual void OnServerHungupREC(std::uint32_t sessionId, std::int32_t leg) {}
    // 34-36
    virtual void OnSendReqTransferCallTimeout(std::uint32_t sessionId, std::int32_t leg) {}
    virtual void OnSendReqTransferCallAccepted(std::uint32_t sessionId, std::int32_t leg) {}
    virtual void OnSendReqTransferCallFailed(std::uint32_t sessionId, std::int32_t leg, int statusCode,
                                             const char* reasonPhrase) {}
    // 37-44
    virtual void OnHoldCallSuccess(std::uint32_t sessionId, std::int32_t leg) {}
    virtual void OnHoldCallTrying(std::uint32_t sessionId, std::int32_t leg) {}
    virtual void OnHoldCallTimeout(std::uint32_t sessionId, std::int32_t leg) {}
    virtual void OnHoldCallFailed(std::uint32_t sessionId, std::int32_t leg, int statusCode,
                                  const char* reasonPhrase) {}
    virtual void OnUnHoldCallSuccess(std::uint32_t sessionId, std::int32_t leg) {}
    virtual void OnUnHoldCallTrying(std::uint32_t sessionId, std::int32_t leg) {}
    virtual void OnUnHoldCallTimeout(std::uint32_t sessionId, std::int32_t leg) {}
    virtual void OnUnHoldCallFailed(std::uint32_t sessionId, std::int32_t leg, int statusCode,
                                    const char* reasonPhrase) {}
    // 45
    virtual void OnCallSessionErrorLog(std::uint32_t sessionId, std::int32_t leg, int errorCode,
                                       const char* errorText) {}
};
#pragma GCC diagnostic pop
