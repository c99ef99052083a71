#pragma once
#include <cstdint>

#include "runtime/CQuorByteBuffer.h"
#include "runtime/CQuorDataBlock.h"
#include "runtime/CQuorHash.h"
#include "runtime/CQuorString.h"
#include "telephony/CQuorTeleCallSessionRoot.h"
#include "telephony/CQuorTeleCallSessionPart.h"

class CQuorTeleCallSessionSIP;

// Part 4: transfers by REFER. A received REFER is remembered per session
// until the host accepts or rejects it or the session ends; the results of
// our own REFER are the root's events, which the adapter implements.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
class CQuorTeleTransferCall : public CQuorTeleCallSessionPart {
public:
    static constexpr std::uint32_t kBuckets = 512;

    CQuorTeleTransferCall();

    // Needs a blind REFER received for the session (else 256). With dialNo,
    // a peer kind and toPeerName all given the pending transfer is only
    // forgotten; otherwise the REFER is accepted and its leg closed.
    bool AcceptTransferCall(std::uint32_t sessionId, const char* callerName, const char* callerId,
                            const char* dialNo, std::int32_t peerKind, const char* toPeerName);
    // Needs a REFER with Replaces received in sessionA for a leg of sessionB
    // (else 256); the two remote parties end up joined in sessionA.
    bool AcceptTransferCallConsult(std::uint32_t sessionA, std::uint32_t sessionB);
    // Rejects the pending blind and consult REFERs of the session; false
    // with 256 when there is none.
    bool RejectTransferCall(std::uint32_t sessionId);
    bool SendReqTransferCallBlind(std::uint32_t sessionId, std::int32_t leg, const char* target);
    bool SendReqTransferCallConsult(std::uint32_t sessionA, std::int32_t legA, std::uint32_t sessionB,
                                    std::int32_t legB);

    // The pending entries, -1 when none.
    std::int32_t BlindLeg(std::uint32_t sessionId) const;
    std::int32_t ConsultLegA(std::uint32_t sessionId) const;
    std::int32_t ConsultLegB(std::uint32_t sessionId) const;

    void OnRecvReqTransferCallBlind(std::uint32_t sessionId, std::int32_t leg, const char* referredByUser,
                                    const char* otherParty, const char* referToUser) override;
    void OnRecvReqTransferCallConsult(std::uint32_t sessionA, std::uint32_t sessionB, std::int32_t legA,
                                      std::int32_t legB, const char* party, const char* otherParty,
                                      const char* replacedOtherParty) override;
    void OnCallSessionClosing(std::uint32_t sessionId, std::int32_t leg, std::int32_t reason) override;
    // Events of a leg this part dialled. Nothing in this system makes it
    // the owner of one; they are passed up as transfer progress.
    void OnCallConnecting(std::uint32_t sessionId, std::int32_t leg, int statusCode,
                          const char* reasonPhrase) override;
    void OnCallFailed(std::uint32_t sessionId, std::int32_t leg, int statusCode, const char* reasonPhrase,
                      const char* contact) override;
    void OnDialCallTimeout(std::uint32_t sessionId, std::int32_t leg) override;
    void OnDialCallConnected(std::uint32_t sessionId, std::int32_t leg) override;

    // Outgoing.
    virtual void EvtRecvReqTransferCallBlind(std::uint32_t sessionId, std::int32_t leg, const char* referredByUser,
                                             const char* otherParty, const char* referToUser) {}
    // sessionId twice, then the replaced leg's session, the leg that got the
    // REFER, the other leg of its session and the leg of the other session
    // that stays.
    virtual void EvtRecvReqTransferCallConsult(std::uint32_t sessionId, std::uint32_t sessionIdAgain,
                                               std::uint32_t otherSessionId, std::int32_t leg,
                                               std::int32_t otherLeg, std::int32_t otherSessionLeg,
                                               const char* party, const char* otherParty,
                                               const char* replacedOtherParty) {}
    virtual void EvtTransferCallConnecting(std::uint32_t sessionId, std::int32_t leg, std::int32_t number,
                                           int statusCode, const char* reasonPhrase) {}
    virtual void EvtTransferCallFailed(std::uint32_t sessionId, std::int32_t leg, std::int32_t number,
                                       int statusCode, const char* reasonPhrase) {}
    virtual void EvtTransferCallTimeout(std::uint32_t sessionId, std::int32_t leg, std::int32_t number) {}
    virtual void EvtTransferCallConnected(std::uint32_t sessionId, std::int32_t leg) {}

private:
    static std::int32_t Entry(const CQuorHash<std::uint32_t, std::int32_t>& table, std::uint32_t sessionId);

    CQuorHash<std::uint32_t, std::int32_t> m_blind{kBuckets};
    CQuorHash<std::uint32_t, std::int32_t> m_consultA{kBuckets};
    CQuorHash<std::uint32_t, std::int32_t> m_consultB{kBuckets};
};
#pragma GCC diagnostic pop
