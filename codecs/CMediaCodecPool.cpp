/*
 * Maps a fixed codec index to a codec object and to that codec's packet figures. Coding calls go
 * from the handle to the pool's slot table and on to the codec's virtual method; an empty handle,
 * an empty slot or a bad index makes them return false. Queries on payload types and packet sizes
 * read constant tables, so they also work without a pool.
 */
#include "codecs/CMediaCodecPool.h"

#include <new>

namespace {

// Rows stand in codec index order. The columns must agree with each other: 160 A-law bytes of 125
// microseconds make 20 ms, as do two G.729 frames of 10000.
struct CodecTraits {
    int payloadType;
    int frameDuration;   // microseconds
    int frameBytes;      // encoded bytes per frame
    int pcmPacket;       // PCM bytes per packet
    int payloadPacket;   // payload bytes per packet
};

// A G.711 "frame" is one sample: 125 microseconds, one byte.
constexpr CodecTraits kTraits[kCodecCount] = {
    {3, 20000, 33, 320, 33},   // GSM 06.10
    {98, 30000, 50, 480, 50},  // iLBC, 30 ms packets
    {8, 125, 1, 320, 160},     // A-law
    {0, 125, 1, 320, 160},     // mu-law
    {18, 10000, 10, 320, 20},  // G.729 A, two frames per packet
};

constexpr bool ValidIndex(int index)
{
    return index >= 0 && index < kCodecCount;
}

} // namespace

// The slots point at this object's own members, in index order. A copied pool would point into the
// one it came from, hence the deleted copy operations.
CMediaCodecPool::CMediaCodecPool()
    : m_codecs{&m_gsm, &m_ilbc, &m_alaw, &m_ulaw, &m_g729}
{
}

CMediaCodecPool::~CMediaCodecPool() = default;

void CMediaCodecPool::Create(Handle& handle)
{
    // The nothrow form turns a failed allocation into an empty handle instead of an exception. A
    // pool the handle already held is destroyed by reset.
    handle.reset(new (std::nothrow) CMediaCodecPool());
}

void CMediaCodecPool::Destroy(Handle& handle)
{
    handle.reset();
}

CCodec* CMediaCodecPool::GetCodec(int index) const
{
    return ValidIndex(index) ? m_codecs[index] : nullptr;
}

bool CMediaCodecPool::Encode(const Handle& handle, int index, const int16_t* pcm, int pcmBytes, uint8_t* out)
{
    CCodec* codec = handle ? handle->GetCodec(index) : nullptr;
    if (!codec)
        return false;
    codec->Encode(pcm, pcmBytes, out);
    return true;
}

bool CMediaCodecPool::Decode(const Handle& handle, int index, const uint8_t* payload, int payloadBytes, int16_t* pcm)
{
    CCodec* codec = handle ? handle->GetCodec(index) : nullptr;
    if (!codec)
        return false;
    codec->Decode(payload, payloadBytes, pcm);
    return true;
}

int CMediaCodecPool::GetPcmSize(const Handle& handle, int index, int payloadBytes)
{
    CCodec* codec = handle ? handle->GetCodec(index) : nullptr;
    return codec ? codec->GetPcmSize(payloadBytes) : 0;
}

int CMediaCodecPool::GetPayloadSize(const Handle& handle, int index)
{
    if (!ValidIndex(index))
        return 0;
    CCodec* codec = handle ? handle->GetCodec(index) : nullptr;
    // With no codec to ask, the table still gives the packet size, so an empty handle yields 50
    // for iLBC.
    return codec ? codec->GetPayloadSize() : kTraits[index].payloadPacket;
}

void CMediaCodecPool::ResetAll(const Handle& handle)
{
    if (!handle)
        return;
    for (CCodec* codec : handle->m_codecs)
        if (codec)
            codec->Reset();
}

int CMediaCodecPool::IndexFromPayloadType(int payloadType)
{
    // 0, 3, 8 and 18 are static RTP payload types; 98 is in the dynamic range and stands for iLBC
    // only by agreement between the two ends.
    switch (payloadType) {
    case 0: return kCodecPCMU;
    case 3: return kCodecGSM;
    case 8: return kCodecPCMA;
    case 18: return kCodecG729;
    case 98: return kCodecILBC;
    default: return kCodecNone;
    }
}

int CMediaCodecPool::GetPayloadType(int index)
{
    return ValidIndex(index) ? kTraits[index].payloadType : -1;
}

int CMediaCodecPool::GetFrameDuration(int index)
{
    return ValidIndex(index) ? kTraits[index].frameDuration : -1;
}

int CMediaCodecPool::GetFrameBytes(int index)
{
    return ValidIndex(index) ? kTraits[index].frameBytes : -1;
}

int CMediaCodecPool::GetPcmPacketSize(int index)
{
    return ValidIndex(index) ? kTraits[index].pcmPacket : -1;
}

int CMediaCodecPool::GetEncodedSize(int index, int pcmBytes)
{
    // Whole packets only; 0 tells the caller not to encode.
    if (pcmBytes < 0)
        return 0;
    // 960 bytes of iLBC give 960 / 480 * 50 = 100. 640 bytes give 0 here, although CiLBC itself
    // would code them as two 20 ms blocks. G.729 is counted in single frames, so 160 bytes, half a
    // packet, give 10.
    switch (index) {
    case kCodecGSM: return pcmBytes % 320 == 0 ? pcmBytes / 320 * 33 : 0;
    case kCodecILBC: return pcmBytes % 480 == 0 ? pcmBytes / 480 * 50 : 0;
    case kCodecPCMA:
    case kCodecPCMU: return pcmBytes % 320 == 0 ? pcmBytes / 2 : 0;
    case kCodecG729: return pcmBytes % 160 == 0 ? pcmBytes / 160 * 10 : 0;
    default: return 0;
    }
}

// True when both or neither are iLBC: GSM with G.729 matches, GSM with iLBC does not.
bool CMediaCodecPool::IsSamePayload(int a, int b)
{
    // Same packet length: every codec but iLBC packs 20 ms.
    return (a == kCodecILBC) == (b == kCodecILBC);
}
