/*
 * Passes audio to the g711_alaw routines, where each 16-bit sample becomes one payload byte: 320
 * PCM bytes give 160, and back.
 */
#include "codecs/CG711aCodec.h"

#include "codecs/G711.h"

void CG711aCodec::Encode(const int16_t* pcm, int pcmBytes, uint8_t* out)
{
    g711_alaw_encode(pcm, pcmBytes / 2, out);
}

int CG711aCodec::GetPcmSize(int payloadBytes)
{
    return payloadBytes * 2;
}

void CG711aCodec::Decode(const uint8_t* payload, int payloadBytes, int16_t* pcm)
{
    g711_alaw_decode(payload, payloadBytes, pcm);
}

int CG711aCodec::GetPayloadSize()
{
    return 160;
}

void CG711aCodec::Reset()
{
}
