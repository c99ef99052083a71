#pragma once
#include <cstdint>

#include "media/RtpPacket.h"

// The sending half of one RTP stream: a call's (every source of the call
// shares it) or a SIPREC stream's. One owner on one thread; no locks.
class CAudioPacketTxRTP {
public:
    static constexpr int kEventPayloadBytes = 4;
    static constexpr int kEventPacketBytes = kRtpHeaderBytes + kEventPayloadBytes;

    // Sequence number 1, timestamp and event base 160, marker pending, and a
    // random SSRC below 2^31.
    CAudioPacketTxRTP();

    // Writes the 12-byte header of an audio packet at out with this stream's
    // sequence number, timestamp and SSRC; then the event base takes that
    // timestamp, the sequence number moves on by one (wrapping after 65535)
    // and the timestamp by the step of encodedBytes in the codec of that
    // pool index (rtp_timestamp_step).
    void WriteAudioHeader(bool marker, int payloadType, int codecIndex, int encodedBytes, uint8_t* out);
    // The same with the pending marker, which is set on the first packet
    // written this way only.
    void WriteAudioHeaderPending(int payloadType, int codecIndex, int encodedBytes, uint8_t* out);

    // Writes a whole RFC 2833 event packet (kEventPacketBytes) at out: the
    // header carries the event base as its timestamp. An advancing packet
    // moves the sequence number on; an end packet moves it on too and puts
    // the audio timestamp 2880 (360 ms) past the event base, which itself
    // moves 960 on. Returns the packet length.
    int WriteEventPacket(bool marker, bool end, bool advance, const uint8_t payload[kEventPayloadBytes],
                         int payloadType, uint8_t* out);

    uint32_t GetTimestamp() const { return m_timestamp; }
    uint32_t GetEventBase() const { return m_eventBase; }
    uint16_t GetSequence() const { return m_sequence; }
    uint32_t GetSsrc() const { return m_ssrc; }
    bool IsMarkerPending() const { return m_markerPending; }

private:
    uint32_t m_timestamp = 160;
    uint32_t m_eventBase = 160;
    uint16_t m_sequence = 1;
    uint32_t m_ssrc = 0;
    bool m_markerPending = true;
};
