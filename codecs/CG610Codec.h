#pragma once
#include <cstdint>

#include "codecs/CCodec.h"

struct gsm_state;

// GSM 06.10 full rate (RTP payload type 3, pool index 0) on libgsm: 160-sample
// frames (20 ms, 320 PCM bytes) to the 33-byte frames of RFC 3551. Encoder and
// decoder each keep one libgsm state, made by the first Encode or Decode after
// construction or Reset; the codec holds no process-wide state.
class CG610Codec final : public CCodec {
public:
    static constexpr int kFrameSamples = 160;
    static constexpr int kFramePcmBytes = 320;
    static constexpr int kFrameBytes = 33;

    CG610Codec();
    ~CG610Codec();
    CG610Codec(const CG610Codec&) = delete;
    CG610Codec& operator=(const CG610Codec&) = delete;

    // Whole 320-byte frames are coded; a trailing partial frame is not.
    void Encode(const int16_t* pcm, int pcmBytes, uint8_t* out) override;
    int GetPcmSize(int payloadBytes) override;
    // Whole 33-byte frames are decoded; a trailing partial frame is not. A frame
    // without the GSM signature (top nibble 0xD) decodes to 160 zero samples
    // and leaves the decoder state as it was.
    void Decode(const uint8_t* payload, int payloadBytes, int16_t* pcm) override;
    int GetPayloadSize() override;
    void Reset() override;

private:
    using EncodeRoutine = void (CG610Codec::*)(const int16_t*, int, uint8_t*);
    using DecodeRoutine = void (CG610Codec::*)(const uint8_t*, int, int16_t*);

    void EncodeFirst(const int16_t* pcm, int pcmBytes, uint8_t* out);
    void EncodeFrames(const int16_t* pcm, int pcmBytes, uint8_t* out);
    void DecodeFirst(const uint8_t* payload, int payloadBytes, int16_t* pcm);
    void DecodeFrames(const uint8_t* payload, int payloadBytes, int16_t* pcm);

    gsm_state* m_encoder = nullptr;
    gsm_state* m_decoder = nullptr;
    // The first call after construction or Reset runs the routine that makes
    // the state; it then points the pointer at the plain routine, so later
    // packets pay no test for the state.
    EncodeRoutine m_encode = &CG610Codec::EncodeFirst;
    DecodeRoutine m_decode = &CG610Codec::DecodeFirst;
};
