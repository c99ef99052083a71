#pragma once
#include <cstdint>

#include "runtime/CQuorByteBuffer.h"
#include "runtime/CQuorDataBlock.h"
#include "runtime/CQuorHash.h"
#include "runtime/CQuorString.h"
#include "telephony/CQuorTeleCallSessionRoot.h"
#include "telephony/CQuorTeleCallSessionPart.h"

class CQuorTeleCallSessionSIP;

// Part 2: hold, ours and the remote side's, and music on hold. It remembers
// per session which leg last put the call on hold (or took it off), so the
// music goes to the other one. The results of our own hold and unhold are
// the root's events, which the adapter implements.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
class CQuorTeleHoldCall : public CQuorTeleCallSessionPart {
public:
    static constexpr std::uint32_t kBuckets = 1024;

    CQuorTeleHoldCall();

    // Replaces the hold wave by the file's; on failure there is none.
    bool SetHoldWave(const char* fileName);
    void RemoveHoldWave();
    // Without a hold wave: true, nothing played. A session whose legs never
    // reported a hold fails with 253.
    bool PlayHoldWave(std::uint32_t sessionId);
    bool StopHoldWave(std::uint32_t sessionId);
    bool HoldCall(std::uint32_t sessionId, std::int32_t leg);
    bool UnHoldCall(std::uint32_t sessionId, std::int32_t leg);

    std::uint32_t GetHoldWave() const { return m_holdWave; }
    // The leg that last reported a remote hold or unhold; -1 when none.
    std::int32_t HoldingLeg(std::uint32_t sessionId) const;

    void OnRemoteHoldCall(std::uint32_t sessionId, std::int32_t leg) override;
    void OnRemoteUnHoldCall(std::uint32_t sessionId, std::int32_t leg) override;
    void OnCallLegClosed(std::uint32_t sessionId, std::int32_t leg, std::int32_t peerKind,
                         const char* peerName) override;

    virtual void EvtRemoteHoldCall(std::uint32_t sessionId, std::int32_t leg) {}
    virtual void EvtRemoteUnHoldCall(std::uint32_t sessionId, std::int32_t leg) {}

private:
    std::uint32_t m_holdWave = 0xFFFFFFFFu;
    CQuorHash<std::uint32_t, std::int32_t> m_holdLegs{kBuckets};
};
#pragma GCC diagnostic pop
