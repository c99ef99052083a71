#pragma once
#include <cstdint>

#include "runtime/CQuorByteBuffer.h"
#include "runtime/CQuorDataBlock.h"
#include "runtime/CQuorHash.h"
#include "runtime/CQuorString.h"
#include "telephony/CQuorTeleCallSessionRoot.h"
#include "telephony/CQuorTeleCallSessionPart.h"

class CQuorTeleCallSessionSIP;

// Part 3: the tone an unanswered caller hears while the session's other leg
// rings: armed with EnableEarlyMedia, played looped from the first 180 or
// 183 until the call is answered or closed.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
class CQuorTeleDialTone : public CQuorTeleCallSessionPart {
public:
    CQuorTeleDialTone();

    bool EnableEarlyMedia(std::uint32_t sessionId, std::uint32_t waveId);
    bool DisableEarlyMedia(std::uint32_t sessionId);

    void OnDialToneStart(std::uint32_t sessionId, std::int32_t leg, std::uint32_t waveId) override;
    void OnDialToneStop(std::uint32_t sessionId, std::int32_t leg, std::uint32_t waveId) override;

    virtual void EvtDialToneStarted(std::uint32_t sessionId, std::int32_t leg, std::uint32_t waveId) {}
    virtual void EvtDialToneStopped(std::uint32_t sessionId, std::int32_t leg, std::uint32_t waveId) {}
};
#pragma GCC diagnostic pop
