#pragma once
#include <cstdint>

#include "runtime/CQuorByteBuffer.h"
#include "runtime/CQuorDataBlock.h"
#include "runtime/CQuorHash.h"
#include "runtime/CQuorString.h"
#include "telephony/CQuorTeleCallSessionRoot.h"
#include "telephony/CQuorTeleCallSessionPart.h"

class CQuorTeleCallSessionSIP;

// Part 6: waves played into legs; the end of a wave goes to the part that
// started it, so this part hears only its own.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
class CQuorTelePlayCall : public CQuorTeleCallSessionPart {
public:
    CQuorTelePlayCall();

    // The wave id, or 0xFFFFFFFF. An empty buffer loads the file.
    std::uint32_t LoadWave(const char* fileName, const CQuorByteBuffer& memory);
    // leg -1: both legs of the session.
    bool PlayWave(std::uint32_t sessionId, std::int32_t leg, std::uint32_t waveId, bool loop, std::int32_t position);
    bool StopWave(std::uint32_t sessionId, std::int32_t leg, std::uint32_t waveId);
    bool SetWaveVolume(std::uint32_t sessionId, std::int32_t leg, std::uint32_t waveId, std::int32_t volume);
    bool SetPlayWaveMode(std::uint32_t sessionId, std::int32_t leg, std::int32_t value);

    void OnPlayWaveDone(std::uint32_t sessionId, std::int32_t leg, std::uint32_t waveId) override;

    virtual void EvtPlayWaveDone(std::uint32_t sessionId, std::int32_t leg, std::uint32_t waveId) {}
};
#pragma GCC diagnostic pop
