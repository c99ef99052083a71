#pragma once
#include <cstdint>

// One audio codec of the pool: 8 kHz mono 16-bit PCM in, RTP payload out, and
// back. Codecs are members of their pool and destroyed directly, never through
// this interface, so the destructor is protected and not virtual.
class CCodec {
public:
    // pcmBytes is a whole number of the codec's frames; out holds at least the
    // pool's encoded size for that count.
    virtual void Encode(const int16_t* pcm, int pcmBytes, uint8_t* out) = 0;
    // PCM bytes that a payload of this length decodes to; 0 when the length is
    // not a whole number of frames.
    virtual int GetPcmSize(int payloadBytes) = 0;
    // pcm holds GetPcmSize(payloadBytes) bytes.
    virtual void Decode(const uint8_t* payload, int payloadBytes, int16_t* pcm) = 0;
    // Payload bytes of one packet.
    virtual int GetPayloadSize() = 0;
    // Drops coder state, so that the next Encode or Decode starts fresh.
    virtual void Reset() = 0;

protected:
    CCodec() = default;
    ~CCodec() = default;
    CCodec(const CCodec&) = default;
    CCodec& operator=(const CCodec&) = default;
};
