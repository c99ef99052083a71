#pragma once
#include "codecs/CCodec.h"

// G.711 mu-law (PCMU, RTP payload type 0, pool index 3). Stateless.
class CG711uCodec final : public CCodec {
public:
    CG711uCodec() = default;
    ~CG711uCodec() = default;

    void Encode(const int16_t* pcm, int pcmBytes, uint8_t* out) override;
    int GetPcmSize(int payloadBytes) override;
    void Decode(const uint8_t* payload, int payloadBytes, int16_t* pcm) override;
    int GetPayloadSize() override;
    void Reset() override;
};
