#pragma once
#include <cstdint>
#include <memory>

#include "codecs/CCodec.h"
#include "codecs/CG610Codec.h"
#include "codecs/CG711aCodec.h"
#include "codecs/CG711uCodec.h"
#include "codecs/CiLBC.h"
#include "codecs/CG729Codec.h"

// Codec index: the fixed numbering shared by the SDP layer, the media engine
// and the recorders; also the digits of a codec list string.
enum : int {
    kCodecNone = -1,
    kCodecGSM = 0,      // GSM 06.10 full rate, payload type 3
    kCodecILBC = 1,     // iLBC, payload type 98
    kCodecPCMA = 2,     // G.711 A-law, payload type 8
    kCodecPCMU = 3,     // G.711 mu-law, payload type 0
    kCodecG729 = 4,     // G.729 Annex A, payload type 18
    kCodecCount = 5,
};

// One instance of every codec, for one owner on one thread (no locks). A slot
// whose coder is not built in has no codec: coding through it fails (nothing
// is written, GetPcmSize is 0), so callers drop that audio.
class CMediaCodecPool {
public:
    using Handle = std::unique_ptr<CMediaCodecPool>;

    CMediaCodecPool(const CMediaCodecPool&) = delete;
    CMediaCodecPool& operator=(const CMediaCodecPool&) = delete;
    ~CMediaCodecPool();

    // A new pool into the handle; the handle stays empty when allocation fails.
    static void Create(Handle& handle);
    // Destroys and frees the pool; an empty handle is left alone.
    static void Destroy(Handle& handle);

    // Per-codec operations; the index must be 0 to 4 (callers test for -1).
    // Encode and Decode return false, writing nothing, for an empty slot or a
    // bad index.
    static bool Encode(const Handle& handle, int index, const int16_t* pcm, int pcmBytes, uint8_t* out);
    static bool Decode(const Handle& handle, int index, const uint8_t* payload, int payloadBytes, int16_t* pcm);
    static int GetPcmSize(const Handle& handle, int index, int payloadBytes);
    static int GetPayloadSize(const Handle& handle, int index);
    static void ResetAll(const Handle& handle);

    // Tables that need no pool.
    static int IndexFromPayloadType(int payloadType);
    static int GetPayloadType(int index);             // -1 for any other index
    static int GetFrameDuration(int index);           // microseconds
    static int GetFrameBytes(int index);              // encoded bytes per frame
    static int GetPcmPacketSize(int index);           // PCM bytes per packet
    static int GetEncodedSize(int index, int pcmBytes);
    // Both indexes must be 0 to 4: one packet of a's audio makes one of b's.
    static bool IsSamePayload(int a, int b);

    // The codec of a slot, or null when the slot has no coder or the index is bad.
    CCodec* GetCodec(int index) const;

private:
    CMediaCodecPool();

    // Members in index order, so they are destroyed in the reverse order.
    CG610Codec m_gsm;
    CiLBC m_ilbc;
    CG711aCodec m_alaw;
    CG711uCodec m_ulaw;
    CG729Codec m_g729;
    CCodec* m_codecs[kCodecCount];
};
