#include "codecs/CG610Codec.h"

#include <gsm.h>

#include <cstring>

static_assert(sizeof(gsm_signal) == sizeof(int16_t), "libgsm samples are 16-bit PCM");

CG610Codec::CG610Codec() = default;

CG610Codec::~CG610Codec()
{
    if (m_encoder)
        gsm_destroy(m_encoder);
    if (m_decoder)
        gsm_destroy(m_decoder);
}

void CG610Codec::Encode(const int16_t* pcm, int pcmBytes, uint8_t* out)
{
    (this->*m_encode)(pcm, pcmBytes, out);
}

int CG610Codec::GetPcmSize(int payloadBytes)
{
    if (payloadBytes < 0 || payloadBytes % kFrameBytes != 0)
        return 0;
    return payloadBytes / kFrameBytes * kFramePcmBytes;
}

void CG610Codec::Decode(const uint8_t* payload, int payloadBytes, int16_t* pcm)
{
    (this->*m_decode)(payload, payloadBytes, pcm);
}

int CG610Codec::GetPayloadSize()
{
    return kFrameBytes;
}

void CG610Codec::Reset()
{
    if (m_encoder) {
        gsm_destroy(m_encoder);
        m_encoder = nullptr;
    }
    if (m_decoder) {
        gsm_destroy(m_decoder);
        m_decoder = nullptr;
    }
    m_encode = &CG610Codec::EncodeFirst;
    m_decode = &CG610Codec::DecodeFirst;
}

void CG610Codec::EncodeFirst(const int16_t* pcm, int pcmBytes, uint8_t* out)
{
    // No options: the standard 33-byte frame, not the 65-byte WAV49 pair.
    m_encoder = gsm_create();
    if (!m_encoder) {
        // The callers send what was written: zero bytes carry no GSM signature,
        // so a receiver drops them instead of playing noise.
        if (pcmBytes > 0)
            std::memset(out, 0, static_cast<size_t>(pcmBytes / kFramePcmBytes) * kFrameBytes);
        return;
    }
    m_encode = &CG610Codec::EncodeFrames;
    EncodeFrames(pcm, pcmBytes, out);
}

void CG610Codec::EncodeFrames(const int16_t* pcm, int pcmBytes, uint8_t* out)
{
    // libgsm takes a non-const sample pointer; a copy keeps the caller's
    // buffer out of its reach.
    gsm_signal frame[kFrameSamples];
    for (int left = pcmBytes; left >= kFramePcmBytes; left -= kFramePcmBytes) {
        std::memcpy(frame, pcm, sizeof frame);
        gsm_encode(m_encoder, frame, out);
        pcm += kFrameSamples;
        out += kFrameBytes;
    }
}

void CG610Codec::DecodeFirst(const uint8_t* payload, int payloadBytes, int16_t* pcm)
{
    m_decoder = gsm_create();
    if (!m_decoder) {
        if (payloadBytes > 0)
            std::memset(pcm, 0, static_cast<size_t>(payloadBytes / kFrameBytes) * kFramePcmBytes);
        return;
    }
    m_decode = &CG610Codec::DecodeFrames;
    DecodeFrames(payload, payloadBytes, pcm);
}

void CG610Codec::DecodeFrames(const uint8_t* payload, int payloadBytes, int16_t* pcm)
{
    // libgsm takes a non-const frame pointer, so it reads from a copy.
    gsm_frame frame;
    for (int left = payloadBytes; left >= kFrameBytes; left -= kFrameBytes) {
        std::memcpy(frame, payload, sizeof frame);
        // libgsm refuses a frame without the signature before it touches the
        // state and leaves the samples unwritten; silence takes their place.
        if (gsm_decode(m_decoder, frame, pcm) != 0)
            std::memset(pcm, 0, kFramePcmBytes);
        payload += kFrameBytes;
        pcm += kFrameSamples;
    }
}
