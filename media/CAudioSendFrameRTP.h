#pragma once
#include <cstdint>

#include "media/CAudioRecvPacketRTP.h"

class CAudioPacketTxRTP;
class CMediaCodecPoolLib;

// One frame on its way out of a call: PCM from a source of the call (waves,
// queued PCM, priming, tones) to be encoded with the send codec, or a whole
// RTP packet from the pipe whose payload goes out as it came, under the
// call's own sequence number, timestamp and SSRC. Belongs to the call's media
// thread, like the codec set it codes with.
class CAudioSendFrameRTP {
public:
    static constexpr int kAreaBytes = 1280;   // 80 ms of PCM

    CAudioSendFrameRTP() = default;
    CAudioSendFrameRTP(const CAudioSendFrameRTP&) = delete;
    CAudioSendFrameRTP& operator=(const CAudioSendFrameRTP&) = delete;

    // codecs is the owning call's codec set and must outlive the record.
    // PCM of more than kAreaBytes (or a negative length) is refused: false,
    // and the record holds no audio.
    bool FromPcm(CMediaCodecPoolLib* codecs, const int16_t* pcm, int bytes);
    // The same; the packet then carries this marker instead of the pending one.
    bool FromPcmWithMarker(CMediaCodecPoolLib* codecs, const int16_t* pcm, int bytes, bool marker);
    // A whole packet from the pipe: false when it does not parse as RTP or its
    // payload type has no codec. Its payload, decoded with that codec, becomes
    // the PCM; a payload that decodes to more than kAreaBytes leaves the PCM
    // empty and the packet still goes out whole.
    bool FromPipePacket(CMediaCodecPoolLib* codecs, const uint8_t* packet, int length);

    // Encodes the PCM with the send codec unless that was done already.
    // Returns the encoded length, 0 when the codec makes nothing of it.
    int Encode(int sendCodecIndex);

    // Writes the outgoing packet at out and moves the stream state on:
    // a whole packet with its own marker and payload type, advancing the
    // timestamp with its own codec; PCM encoded with the send codec under the
    // send payload type, with the explicit or else the pending marker.
    // Returns the packet length, or -1 with nothing written and the stream
    // untouched when there is no send codec (index below 0), the PCM is not
    // a whole number of the codec's frames, encoding yields nothing, or the
    // packet would not fit in capacity bytes.
    int Build(CAudioPacketTxRTP& stream, int sendCodecIndex, int sendPayloadType, uint8_t* out, int capacity);

    bool IsWholePacket() const { return m_wholePacket; }
    bool HasExplicitMarker() const { return m_explicitMarker; }
    uint8_t GetMarker() const { return m_marker; }
    const int16_t* GetPcm() const { return m_pcm; }
    int GetPcmLength() const { return m_pcmLength; }
    const uint8_t* GetEncoded() const { return m_encoded; }
    int GetEncodedLength() const { return m_encodedLength; }
    // Filled only for a whole packet; its decoded audio is GetPcm, not its own.
    CAudioRecvPacketRTP& GetPacket() { return m_packet; }
    const CAudioRecvPacketRTP& GetPacket() const { return m_packet; }

private:
    void Clear();
    bool SetPcm(CMediaCodecPoolLib* codecs, const int16_t* pcm, int bytes);

    CMediaCodecPoolLib* m_codecs = nullptr;
    CAudioRecvPacketRTP m_packet;
    uint8_t m_marker = 0;
    int16_t m_pcm[kAreaBytes / 2] = {};
    int m_pcmLength = 0;
    uint8_t m_encoded[kAreaBytes] = {};
    int m_encodedLength = 0;
    bool m_wholePacket = false;
    bool m_explicitMarker = false;
};
