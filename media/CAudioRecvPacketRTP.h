#pragma once
#include <cstdint>
#include <vector>

#include "media/RtpPacket.h"

class CMediaCodecPoolLib;

// One received RTP packet on its way to the recorder, the pipe and the SIPREC
// forwarder: an owned copy of the datagram, its parsed header, the codec of
// its payload type and, made on first use, its decoded PCM. Belongs to the
// call's media thread, like the codec set it decodes with.
class CAudioRecvPacketRTP {
public:
    CAudioRecvPacketRTP() = default;
    CAudioRecvPacketRTP(const CAudioRecvPacketRTP&) = delete;
    CAudioRecvPacketRTP& operator=(const CAudioRecvPacketRTP&) = delete;

    // Copies and parses the datagram and maps its payload type to a codec
    // index. False, with the record emptied, when the datagram does not parse
    // or its payload type has no codec. codecs is the owning call's codec set
    // and must outlive the record; it may be null (no PCM is then decoded).
    bool Fill(CMediaCodecPoolLib* codecs, const uint8_t* data, int length);
    void Clear();

    bool IsFilled() const { return m_codecIndex >= 0; }
    const uint8_t* GetPacket() const { return m_packet.data(); }
    int GetPacketLength() const { return static_cast<int>(m_packet.size()); }
    bool GetMarker() const { return m_header.marker; }
    int GetPayloadType() const { return m_header.payloadType; }
    uint16_t GetSequence() const { return m_header.sequence; }
    uint32_t GetTimestamp() const { return m_header.timestamp; }
    uint32_t GetSsrc() const { return m_header.ssrc; }
    const uint8_t* GetPayload() const { return m_packet.data() + m_header.payloadOffset; }
    int GetPayloadLength() const { return m_header.payloadLength; }
    int GetCodecIndex() const { return m_codecIndex; }

    // A silent record yields zeros of the decoded length instead of audio.
    void SetSilent(bool silent) { m_silent = silent; }
    bool IsSilent() const { return m_silent; }

    // The payload as PCM, decoded with the codec of its index through the
    // call's codec set the first time it is asked for (the codec's state
    // moves on then, once). Its length in bytes goes to *bytes; 0 and null
    // when the codec makes no PCM of that payload length (not whole frames).
    const int16_t* GetDecodedPcm(int* bytes);

private:
    CMediaCodecPoolLib* m_codecs = nullptr;
    std::vector<uint8_t> m_packet;
    rtp_header m_header{};
    int m_codecIndex = -1;
    bool m_silent = false;
    bool m_decoded = false;
    std::vector<int16_t> m_pcm;   // the decoded audio
    std::vector<int16_t> m_zeros; // what a silent record yields
};
