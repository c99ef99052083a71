#pragma once
#include "codecs/CCodec.h"

// G.711 A-law (PCMA, RTP payload type 8, pool index 2). Stateless.
class CG711aCodec final : public CCodec {
public:
    CG711aCodec() = default;
    ~CG711aCodec() = default;

    void Encode(const int16_t* pcm, int pcmBytes, uint8_t* out) override;
    int GetPcmSize(int payloadBytes) override;
    void Decode(const uint8_t* payload, int payloadBytes, int16_t* pcm) override;
    int GetPayloadSize() override;
    void Reset() override;
};
