#pragma once
#include <cstdint>

#include "codecs/CCodec.h"

namespace ilbc {
struct IlbcEncoderState;
struct IlbcDecoderState;
}

// iLBC (RFC 3951; RTP payload type 98, pool index 1) in both frame modes:
// 240-sample blocks (30 ms, 480 PCM bytes) to 50-byte frames and 160-sample
// blocks (20 ms, 320 PCM bytes) to 38-byte frames. Each direction takes its
// mode from the lengths it is given and starts a fresh coder whenever the mode
// changes; the decoder runs with the enhancer on.
class CiLBC final : public CCodec {
public:
    CiLBC();
    ~CiLBC();
    CiLBC(const CiLBC&) = delete;
    CiLBC& operator=(const CiLBC&) = delete;

    void Encode(const int16_t* pcm, int pcmBytes, uint8_t* out) override;
    int GetPcmSize(int payloadBytes) override;
    void Decode(const uint8_t* payload, int payloadBytes, int16_t* pcm) override;
    // One 30 ms frame, whatever mode the coder works in.
    int GetPayloadSize() override;
    void Reset() override;

    // 30 for a multiple of 480 bytes (0 included), else 20 for a multiple of
    // 320, else -1.
    static int EncoderModeFromLength(int pcmBytes);
    // 30 for a multiple of 50 bytes (0 included), else 20 for a multiple of
    // 38, else -1.
    static int DecoderModeFromLength(int payloadBytes);

    // Make sure the direction has a coder of the mode the length selects;
    // false, changing nothing, when the length selects no mode.
    bool PrepareEncoder(int pcmBytes);
    bool PrepareDecoder(int payloadBytes);

    // One block of 160 or 240 samples to its frame; returns the frame bytes.
    static int EncodeBlock(CiLBC& codec, ilbc::IlbcEncoderState& encoder, uint8_t* frame, const int16_t* pcm);
    // One frame to 160 or 240 samples, clamped to 16 bits and truncated.
    static void DecodeBlock(CiLBC& codec, ilbc::IlbcDecoderState& decoder, int16_t* pcm, const uint8_t* frame);

    // The decoder's float to 16-bit conversion: clamp, then truncate toward 0.
    static int16_t ToSample(float value);

    int GetEncoderMode() const { return m_encoderMode; }
    int GetDecoderMode() const { return m_decoderMode; }

private:
    int m_decoderMode = -1;
    int m_encoderMode = -1;
    int m_encoderBlockBytes = 0;
    int m_encoderFrameBytes = 0;
    int m_decoderBlockBytes = 0;
    int m_decoderFrameBytes = 0;
    ilbc::IlbcEncoderState* m_encoder = nullptr;
    ilbc::IlbcDecoderState* m_decoder = nullptr;
};
