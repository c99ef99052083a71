/*
 * Runs G.729 Annex A coding through two routine pointers, one per direction. Each pointer starts
 * at a routine that creates the coder state, redirects the pointer and then codes that same
 * packet, so no audio is lost to the set-up. Reset frees both states and puts both pointers back,
 * after which each direction starts again without history.
 */
#include "codecs/CG729Codec.h"

#include "codecs/g729/g729a.h"

CG729Codec::CG729Codec() = default;

CG729Codec::~CG729Codec()
{
    g729a_encoder_free(m_encoder);
    g729a_decoder_free(m_decoder);
}

void CG729Codec::Encode(const int16_t* pcm, int pcmBytes, uint8_t* out)
{
    m_encode(this, pcm, pcmBytes, out);
}

int CG729Codec::GetPcmSize(int payloadBytes)
{
    // A length with a partial frame gives 0. Otherwise 10 bytes become 160, hence the factor 16:
    // 20 give 320.
    if (payloadBytes <= 0 || payloadBytes % kFrameBytes != 0)
        return 0;
    return payloadBytes * 16;
}

void CG729Codec::Decode(const uint8_t* payload, int payloadBytes, int16_t* pcm)
{
    m_decode(this, payload, payloadBytes, pcm);
}

int CG729Codec::GetPayloadSize()
{
    return kPacketBytes;
}

void CG729Codec::Reset()
{
    g729a_encoder_free(m_encoder);
    g729a_decoder_free(m_decoder);
    m_encoder = nullptr;
    m_decoder = nullptr;
    // The pointers must go back with the states, or the plain routines would hand the coder a null
    // state.
    m_encode = &CG729Codec::EncodeFirst;
    m_decode = &CG729Codec::DecodeFirst;
}

void CG729Codec::EncodeFirst(CG729Codec* codec, const int16_t* pcm, int pcmBytes, uint8_t* out)
{
    codec->m_encoder = g729a_encoder_create();
    // Without memory for the state nothing is coded; the next call tries again.
    if (!codec->m_encoder)
        return;
    codec->m_encode = &CG729Codec::EncodeFrames;
    EncodeFrames(codec, pcm, pcmBytes, out);
}

void CG729Codec::EncodeFrames(CG729Codec* codec, const int16_t* pcm, int pcmBytes, uint8_t* out)
{
    int encoded = 0;
    g729a_encode(codec->m_encoder, pcm, pcmBytes, out, &encoded);
}

void CG729Codec::DecodeFirst(CG729Codec* codec, const uint8_t* payload, int payloadBytes, int16_t* pcm)
{
    codec->m_decoder = g729a_decoder_create();
    if (!codec->m_decoder)
        return;
    // Reached only once the state exists, so after a failed creation the next Decode tries again.
    codec->m_decode = &CG729Codec::DecodeFrames;
    DecodeFrames(codec, payload, payloadBytes, pcm);
}

void CG729Codec::DecodeFrames(CG729Codec* codec, const uint8_t* payload, int payloadBytes, int16_t* pcm)
{
    int decoded = 0;
    g729a_decode(codec->m_decoder, payload, payloadBytes, pcm, &decoded);
}
