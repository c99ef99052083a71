#pragma once
#include <cstdint>

#include "codecs/CMediaCodecPool.h"

// Owns exactly one codec pool for the lifetime of its owner (a call's audio,
// a loaded wave, one recording write). Not shared between threads.
class CMediaCodecPoolLib {
public:
    CMediaCodecPoolLib();
    ~CMediaCodecPoolLib();
    CMediaCodecPoolLib(const CMediaCodecPoolLib&) = delete;
    CMediaCodecPoolLib& operator=(const CMediaCodecPoolLib&) = delete;

    // False, with nothing written, when the pool could not be made or the
    // codec of that index is not built in.
    bool Encode(int index, const int16_t* pcm, int pcmBytes, uint8_t* out);
    bool Decode(int index, const uint8_t* payload, int payloadBytes, int16_t* pcm);
    // 0 also when that codec is not built in, so the caller does not encode.
    int GetEncodedSize(int index, int pcmBytes) const;
    int GetPcmSize(int index, int payloadBytes) const;
    void ResetCodecs();

    const CMediaCodecPool::Handle& GetPool() const { return m_pool; }

private:
    CMediaCodecPool::Handle m_pool;
};
