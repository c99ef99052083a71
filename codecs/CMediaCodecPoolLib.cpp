/*
 * Holds one codec pool and forwards calls to it by codec index. The pool is made in the
 * constructor, and if that fails the object can still be used: coding then returns false and the
 * size queries return 0.
 */
#include "codecs/CMediaCodecPoolLib.h"

CMediaCodecPoolLib::CMediaCodecPoolLib()
{
    CMediaCodecPool::Create(m_pool);
}

CMediaCodecPoolLib::~CMediaCodecPoolLib()
{
    CMediaCodecPool::Destroy(m_pool);
}

bool CMediaCodecPoolLib::Encode(int index, const int16_t* pcm, int pcmBytes, uint8_t* out)
{
    return CMediaCodecPool::Encode(m_pool, index, pcm, pcmBytes, out);
}

bool CMediaCodecPoolLib::Decode(int index, const uint8_t* payload, int payloadBytes, int16_t* pcm)
{
    return CMediaCodecPool::Decode(m_pool, index, payload, payloadBytes, pcm);
}

int CMediaCodecPoolLib::GetEncodedSize(int index, int pcmBytes) const
{
    // 0 stops the caller before it encodes through a slot with no coder.
    if (!m_pool || !m_pool->GetCodec(index))
        return 0;
    return CMediaCodecPool::GetEncodedSize(index, pcmBytes);
}

int CMediaCodecPoolLib::GetPcmSize(int index, int payloadBytes) const
{
    return CMediaCodecPool::GetPcmSize(m_pool, index, payloadBytes);
}

void CMediaCodecPoolLib::ResetCodecs()
{
    // Works on the codecs in place, so the pool and any codec pointers taken from it remain valid.
    CMediaCodecPool::ResetAll(m_pool);
}
