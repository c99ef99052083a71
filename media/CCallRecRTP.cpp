/*
 * Turns packets of a recorded call into what one recording stream can take. ForwardToStream copies
 * a packet to m_out and takes the first of three routes that fits: pass it on, encode it one for
 * one under its own sequence and timestamp, or queue its audio and cut new frames. Both streams
 * share m_out, m_sequence and m_markerPending, so calls must not overlap. SetupStream has to come
 * first, as nothing is sent before it.
 */
#include "media/CCallRecRTP.h"

#include <cstring>

#include "codecs/CMediaCodecPool.h"
#include "media/RtpPacket.h"

namespace {
// Largest PCM of one packet: 4096 bytes of G.711 decode to twice as much.
constexpr int kMaxPcmBytes = 2 * CCallRecRTP::kMaxPacket;
} // namespace

// The numberings are crossed: kMuteReceived is 0 but the received stream is 1, so a mute type
// can't be compared with a stream directly.
bool CCallRecRTP::IsMuted(int muteType, int stream)
{
    switch (muteType) {
    case kMuteReceived: return stream == kStreamReceived;
    case kMuteSent: return stream == kStreamSent;
    case kMuteBoth: return true;
    default: return false;
    }
}

bool CCallRecRTP::IsFrameCompatible(int sourceCodec, int streamCodec)
{
    // Checked first so that two equal but unknown indexes, such as -1 and -1, don't pass as
    // compatible.
    if (sourceCodec < 0 || sourceCodec >= kCodecCount || streamCodec < 0 || streamCodec >= kCodecCount)
        return false;
    if (sourceCodec == kCodecILBC || streamCodec == kCodecILBC)
        return sourceCodec == streamCodec;
    return true;
}

int CCallRecRTP::SilenceByteOf(int codecIndex)
{
    if (codecIndex == kCodecPCMU)
        return 0xFF;
    if (codecIndex == kCodecPCMA)
        return 0xD5;
    return -1;
}

int CCallRecRTP::GetStreamCodec(int stream) const
{
    int index = -1;
    int type = -1;
    return m_streams[Index(stream)].codecs.GetAt(0, index, type) ? index : -1;
}

void CCallRecRTP::SetupStream(int stream, std::uint32_t remoteIPv4, int remotePort, const CQuorCodecList& codecs)
{
    Stream& s = m_streams[Index(stream)];
    s.codecs.Copy(codecs);
    s.remoteIPv4 = remoteIPv4;
    s.remotePort = remotePort;
    m_active = true;
    m_sequence = 0;
    m_markerPending = false;
    for (Stream& each : m_streams)
        each.coder.ResetCodecs();
}

// Addresses, codec lists and m_active stay, so an active call keeps streaming, but audio waiting
// for a full frame is lost.
void CCallRecRTP::ResetForwarder()
{
    m_sequence = 0;
    m_markerPending = false;
    for (Stream& s : m_streams) {
        s.coder.ResetCodecs();
        s.frames.Reset();
    }
}

void CCallRecRTP::Send(Stream& s, int stream, int length)
{
    SendOnStream(stream, m_out, length, s.remoteIPv4, s.remotePort);
}

void CCallRecRTP::ForwardToStream(int stream, int sourceCodec, bool muted, const std::uint8_t* packet, int length)
{
    if (!m_active || sourceCodec < 0 || !packet || length <= 0 || length > kMaxPacket)
        return;
    Stream& s = m_streams[Index(stream)];
    int streamCodec = -1;
    int payloadType = -1;
    if (!s.codecs.GetAt(0, streamCodec, payloadType))
        return;

    // SendOnStream may change the buffer it gets, hence the copy. The header is parsed into its
    // own struct and outlives the overwriting of m_out below.
    std::memcpy(m_out, packet, static_cast<std::size_t>(length));
    rtp_header header{};
    const bool parsed = rtp_parse(m_out, length, &header) == 0;
    // A muted packet that goes out as it is carries its codec's silence byte.
    // One that is transcoded is silenced on its decoded audio instead: A-law's
    // silence byte decodes to a small non-zero level, which mu-law would keep
    // as 0xFE rather than its own silence. Codecs without a silence byte are
    // always silenced on their audio.
    bool silencePcm = false;
    if (muted && parsed) {
        const int silence = SilenceByteOf(sourceCodec);
        if (silence >= 0 && sourceCodec == streamCodec)
            std::memset(m_out + header.payloadOffset, silence, static_cast<std::size_t>(header.payloadLength));
        else
            silencePcm = true;
    }

    if (sourceCodec == streamCodec && !silencePcm) {
        Send(s, stream, length);
        return;
    }
    if (!parsed)
        return;

    std::int16_t pcm[kMaxPcmBytes / 2];
    // Sizing before decoding keeps Decode within pcm: 160 bytes of G.711 need 320.
    const int pcmBytes = s.coder.GetPcmSize(sourceCodec, header.payloadLength);
    if (pcmBytes <= 0 || pcmBytes > kMaxPcmBytes ||
        !s.coder.Decode(sourceCodec, m_out + header.payloadOffset, header.payloadLength, pcm))
        return;
    if (silencePcm)
        std::memset(pcm, 0, static_cast<std::size_t>(pcmBytes));

    // A failed encode is not final: pcm is still intact and goes on to re-framing.
    if (IsFrameCompatible(sourceCodec, streamCodec)) {
        const int coded = s.coder.GetEncodedSize(streamCodec, pcmBytes);
        if (coded > 0 && coded + kRtpHeaderBytes <= kMaxPacket &&
            s.coder.Encode(streamCodec, pcm, pcmBytes, m_out + kRtpHeaderBytes)) {
            rtp_write_header(m_out, header.marker, payloadType, header.sequence, header.timestamp, header.ssrc);
            Send(s, stream, kRtpHeaderBytes + coded);
            return;
        }
    }

    // Re-framing: the stream codec's frames are cut from the running audio,
    // numbered by the forwarder and stamped where their audio began.
    if (header.marker)
        s.frames.Reset();
    s.frames.Write(pcm, pcmBytes);
    // The marker can arrive before a full frame is ready, so it is held until one goes out; a
    // later packet without it must not clear it.
    if (!m_markerPending)
        m_markerPending = header.marker;
    const int frameBytes = CMediaCodecPool::GetPcmPacketSize(streamCodec);
    if (frameBytes <= 0 || frameBytes > kMaxPcmBytes)
        return;
    while (s.frames.HasAtLeast(frameBytes)) {
        std::int16_t frame[kMaxPcmBytes / 2];
        s.frames.Read(frame, frameBytes);
        // Samples still queued are subtracted, which spaces frames cut from one packet: with
        // 480-byte frames and 960 bytes queued, the first gets the packet's timestamp minus 240,
        // the second the timestamp itself.
        const std::uint32_t timestamp = header.timestamp - static_cast<std::uint32_t>(s.frames.GetCount() / 2);
        const int coded = s.coder.GetEncodedSize(streamCodec, frameBytes);
        // A frame that can't be encoded uses up no sequence number and leaves the marker pending.
        if (coded <= 0 || coded + kRtpHeaderBytes > kMaxPacket ||
            !s.coder.Encode(streamCodec, frame, frameBytes, m_out + kRtpHeaderBytes))
            continue;
        ++m_sequence;
        rtp_write_header(m_out, m_markerPending, payloadType, static_cast<std::uint16_t>(m_sequence), timestamp,
                         header.ssrc);
        m_markerPending = false;
        Send(s, stream, kRtpHeaderBytes + coded);
    }
}
