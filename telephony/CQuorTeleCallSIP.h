#pragma once
#include <cstdint>

#include "runtime/CQuorByteBuffer.h"
#include "runtime/CQuorDataBlock.h"
#include "runtime/CQuorHash.h"
#include "runtime/CQuorString.h"
#include "telephony/CQuorTeleCallSessionRoot.h"
#include "telephony/CQuorTeleCallSessionPart.h"

class CQuorTeleCallSessionSIP;

// Part 0: accepting, dialling and rejecting calls, and the call events.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
class CQuorTeleCallSIP : public CQuorTeleCallSessionPart {
public:
    CQuorTeleCallSIP();

    // Accepts the incoming leg; with dialNo, a peer kind and toPeerName all
    // given it first dials that peer as the session's second leg, and the
    // caller is accepted once the peer answers. timeout serves the dial only.
    bool AcceptCallSession(std::uint32_t sessionId, const char* callerName, const char* callerId, const char* dialNo,
                           std::int32_t peerKind, const char* toPeerName, std::uint32_t timeout,
                           const char* pipeName);
    // The new session's id, or 0xFFFFFFFF.
    std::uint32_t DialCallSession(const char* callerName, const char* callerId, const char* dialNo,
                                  std::int32_t peerKind, const char* toPeerName, std::uint32_t timeout);
    bool RejectCallSession(std::uint32_t sessionId, std::int32_t statusCode, const char* reasonPhrase);
    bool ReInviteCall(std::uint32_t sessionId, std::int32_t leg, const char* fromDisplayName, const char* fromUser,
                      const char* codecList, std::int32_t direction, std::uint32_t timeout);
    bool GetCallPeer(std::uint32_t sessionId, std::int32_t leg, std::int32_t& peerKind, CQuorString& peerName);
    bool SendAudioData(std::uint32_t sessionId, std::int32_t leg, const CQuorByteBuffer& pcm);
    bool SetRelayDisabled(std::uint32_t sessionId, bool disable);

    void OnIncomingCall(std::uint32_t sessionId, const char* callerName, const char* callerId, const char* dialNo,
                        std::int32_t peerKind, const char* peerName, const char* userAgent, const char* fromIP,
                        int fromPort) override;
    void OnCallCancelled(std::uint32_t sessionId, std::int32_t leg) override;
    void OnCallConnecting(std::uint32_t sessionId, std::int32_t leg, int statusCode,
                          const char* reasonPhrase) override;
    void OnCallFailed(std::uint32_t sessionId, std::int32_t leg, int statusCode, const char* reasonPhrase,
                      const char* contact) override;
    void OnCallConnected(std::uint32_t sessionId, std::int32_t leg) override;
    // With leg -1 the session is complete; otherwise a leg this part dialled
    // for an incoming session answered and the caller at leg is accepted.
    // When that fails the session ends as failed (reason 5).
    void OnDialCallConnected(std::uint32_t sessionId, std::int32_t leg) override;
    void OnCallTimeout(std::uint32_t sessionId, std::int32_t leg) override;
    void OnDialCallTimeout(std::uint32_t sessionId, std::int32_t leg) override;
    void OnCallAudioLost(std::uint32_t sessionId, std::int32_t leg) override;
    void OnCallHangup(std::uint32_t sessionId, std::int32_t leg) override;
    void OnCallSessionErrorLog(std::uint32_t sessionId, std::int32_t leg, int errorCode,
                               const char* errorText) override;

    // Outgoing.
    virtual void EvtIncomingCall(std::uint32_t sessionId, const char* callerName, const char* callerId,
                                 const char* dialNo, std::int32_t peerKind, const char* peerName,
                                 const char* userAgent, const char* fromIP, int fromPort) {}
    virtual void EvtCallSessionConnecting(std::uint32_t sessionId, std::int32_t leg, int statusCode,
                                          const char* reasonPhrase) {}
    virtual void EvtCallSessionFailed(std::uint32_t sessionId, std::int32_t leg, int statusCode,
                                      const char* reasonPhrase, const char* contact) {}
    virtual void EvtCallSessionConnected(std::uint32_t sessionId, std::int32_t leg) {}
    virtual void EvtCallSessionLost(std::uint32_t sessionId, std::int32_t leg) {}
    virtual void EvtCallSessionHangup(std::uint32_t sessionId, std::int32_t leg) {}
    virtual void EvtCallSessionTimeout(std::uint32_t sessionId, std::int32_t leg) {}
    virtual void EvtCallSessionCancelled(std::uint32_t sessionId, std::int32_t leg) {}
    virtual void EvtCallSessionErrorLog(std::uint32_t sessionId, std::int32_t leg, int errorCode,
                                        const char* errorText) {}
};
#pragma GCC diagnostic pop
