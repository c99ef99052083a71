/*
 * Keeps the sequence number, timestamp and SSRC of one outgoing RTP stream and writes them into
 * packet headers. Audio and event packets draw on the same sequence counter, while the event base
 * remembers where an event starts. Each audio header resets that base.
 */
#include "media/CAudioPacketTxRTP.h"

#include <cstring>

#include "media/RtpPacket.h"
#include "runtime/CQuorSysUtil.h"

CAudioPacketTxRTP::CAudioPacketTxRTP()
{
    CQuorSysUtil::SeedRandomFromTicks();
    m_ssrc = static_cast<uint32_t>(CQuorSysUtil::Random());
}

void CAudioPacketTxRTP::WriteAudioHeader(bool marker, int payloadType, int codecIndex, int encodedBytes,
                                         uint8_t* out)
{
    rtp_write_header(out, marker, payloadType, m_sequence, m_timestamp, m_ssrc);
    // Taken before the timestamp moves on, so an event that follows starts at the time of the last
    // audio packet.
    m_eventBase = m_timestamp;
    ++m_sequence;
    m_timestamp += rtp_timestamp_step(codecIndex, encodedBytes);
}

void CAudioPacketTxRTP::WriteAudioHeaderPending(int payloadType, int codecIndex, int encodedBytes, uint8_t* out)
{
    const bool marker = m_markerPending;
    m_markerPending = false;
    WriteAudioHeader(marker, payloadType, codecIndex, encodedBytes, out);
}

int CAudioPacketTxRTP::WriteEventPacket(bool marker, bool end, bool advance,
                                        const uint8_t payload[kEventPayloadBytes], int payloadType, uint8_t* out)
{
    // Every packet of one event carries the same timestamp (RFC 2833 section
    // 3.5): the receiver tells events apart by it.
    rtp_write_header(out, marker, payloadType, m_sequence, m_eventBase, m_ssrc);
    std::memcpy(out + kRtpHeaderBytes, payload, kEventPayloadBytes);
    if (advance)
        ++m_sequence;
    if (end) {
        ++m_sequence;
        // With an event base of 1600, audio resumes at 4480 and the base becomes 2560.
        m_timestamp = m_eventBase + 2880;
        m_eventBase += 960;
    }
    return kEventPacketBytes;
}
