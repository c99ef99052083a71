/*
 * Adapts the shared mu-law table lookups to the codec interface, turning PCM byte counts into
 * sample counts.
 */
#include "codecs/CG711uCodec.h"

#include "codecs/G711.h"

void CG711uCodec::Encode(const int16_t* pcm, int pcmBytes, uint8_t* out)
{
    // 320 PCM bytes are 160 samples and give 160 codes.
    g711_ulaw_encode(pcm, pcmBytes / 2, out);
}

int CG711uCodec::GetPcmSize(int payloadBytes)
{
    return payloadBytes * 2;
}

void CG711uCodec::Decode(const uint8_t* payload, int payloadBytes, int16_t* pcm)
{
    g711_ulaw_decode(payload, payloadBytes, pcm);
}

int CG711uCodec::GetPayloadSize()
{
    return 160;
}

void CG711uCodec::Reset()
{
}
