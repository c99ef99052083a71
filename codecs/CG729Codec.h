#pragma once
#include <cstdint>

#include "codecs/CCodec.h"

struct g729a_encoder;
struct g729a_decoder;

// G.729 Annex A (RTP payload type 18, pool index 4): 80-sample frames
// (10 ms, 160 PCM bytes) to 10-byte frames, two frames to a packet. Each
// direction's coder state is made by the first Encode or Decode after
// construction or Reset and carries across packets.
class CG729Codec final : public CCodec {
public:
    static constexpr int kFrameBytes = 10;
    static constexpr int kFramePcmBytes = 160;
    static constexpr int kPacketBytes = 20;

    CG729Codec();
    ~CG729Codec();
    CG729Codec(const CG729Codec&) = delete;
    CG729Codec& operator=(const CG729Codec&) = delete;

    // Codes nothing unless pcmBytes is a positive multiple of 160.
    void Encode(const int16_t* pcm, int pcmBytes, uint8_t* out) override;
    int GetPcmSize(int payloadBytes) override;
    // Decodes nothing unless payloadBytes is a positive multiple of 10.
    void Decode(const uint8_t* payload, int payloadBytes, int16_t* pcm) override;
    int GetPayloadSize() override;
    void Reset() override;

private:
    using EncodeRoutine = void (*)(CG729Codec*, const int16_t*, int, uint8_t*);
    using DecodeRoutine = void (*)(CG729Codec*, const uint8_t*, int, int16_t*);

    static void EncodeFirst(CG729Codec* codec, const int16_t* pcm, int pcmBytes, uint8_t* out);
    static void EncodeFrames(CG729Codec* codec, const int16_t* pcm, int pcmBytes, uint8_t* out);
    static void DecodeFirst(CG729Codec* codec, const uint8_t* payload, int payloadBytes, int16_t* pcm);
    static void DecodeFrames(CG729Codec* codec, const uint8_t* payload, int payloadBytes, int16_t* pcm);

    g729a_decoder* m_decoder = nullptr;
    g729a_encoder* m_encoder = nullptr;
    // The first call after construction or Reset makes the state and points
    // the routine at the plain one, so later packets pay no test for it.
    EncodeRoutine m_encode = &CG729Codec::EncodeFirst;
    DecodeRoutine m_decode = &CG729Codec::DecodeFirst;
};
