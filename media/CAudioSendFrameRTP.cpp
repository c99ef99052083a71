#include "media/CAudioSendFrameRTP.h"

#include <cstring>

#include "codecs/CMediaCodecPoolLib.h"
#include "media/CAudioPacketTxRTP.h"
#include "media/RtpPacket.h"

void CAudioSendFrameRTP::Clear()
{
    m_codecs = nullptr;
    m_packet.Clear();
    m_marker = 0;
    m_pcmLength = 0;
    m_encodedLength = 0;
    m_wholePacket = false;
    m_explicitMarker = false;
}

bool CAudioSendFrameRTP::SetPcm(CMediaCodecPoolLib* codecs, const int16_t* pcm, int bytes)
{
    Clear();
    if (bytes < 0 || bytes > kAreaBytes || (bytes > 0 && !pcm))
        return false;
    m_codecs = codecs;
    if (bytes > 0)
        std::memcpy(m_pcm, pcm, static_cast<size_t>(bytes));
    m_pcmLength = bytes;
    return true;
}

bool CAudioSendFrameRTP::FromPcm(CMediaCodecPoolLib* codecs, const int16_t* pcm, int bytes)
{
    return SetPcm(codecs, pcm, bytes);
}

bool CAudioSendFrameRTP::FromPcmWithMarker(CMediaCodecPoolLib* codecs, const int16_t* pcm, int bytes, bool marker)
{
    if (!SetPcm(codecs, pcm, bytes))
        return false;
    m_marker = marker ? 1 : 0;
    m_explicitMarker = true;
    return true;
}

bool CAudioSendFrameRTP::FromPipePacket(CMediaCodecPoolLib* codecs, const uint8_t* packet, int length)
{
    Clear();
    // The packet record gets no codec set: its payload is decoded once, here,
    // into the PCM area, so the codec's state moves on once per packet.
    if (!m_packet.Fill(nullptr, packet, length))
        return false;
    m_codecs = codecs;
    m_marker = m_packet.GetMarker() ? 1 : 0;
    m_wholePacket = true;
    // The PCM area holds 80 ms; a pipe message may carry more than that (up
    // to 4096 bytes of G.711 would decode to over 8000), so such a payload is
    // not decoded into it. The packet itself still goes out whole.
    if (codecs) {
        const int n = codecs->GetPcmSize(m_packet.GetCodecIndex(), m_packet.GetPayloadLength());
        if (n > 0 && n <= kAreaBytes &&
            codecs->Decode(m_packet.GetCodecIndex(), m_packet.GetPayload(), m_packet.GetPayloadLength(), m_pcm))
            m_pcmLength = n;
    }
    return true;
}

int CAudioSendFrameRTP::Encode(int sendCodecIndex)
{
    if (m_encodedLength > 0 || !m_codecs)
        return m_encodedLength;
    // G.711 halves the PCM, the others shrink it more, so the result always
    // fits the encoded area; the check keeps that true for any codec.
    const int n = m_codecs->GetEncodedSize(sendCodecIndex, m_pcmLength);
    if (n <= 0 || n > kAreaBytes)
        return 0;
    if (!m_codecs->Encode(sendCodecIndex, m_pcm, m_pcmLength, m_encoded))
        return 0;
    m_encodedLength = n;
    return n;
}

int CAudioSendFrameRTP::Build(CAudioPacketTxRTP& stream, int sendCodecIndex, int sendPayloadType, uint8_t* out,
                              int capacity)
{
    if (sendCodecIndex < 0 || !out)
        return -1;

    if (m_wholePacket) {
        const int payload = m_packet.GetPayloadLength();
        if (!m_packet.IsFilled() || capacity < kRtpHeaderBytes + payload)
            return -1;
        stream.WriteAudioHeader(m_marker != 0, m_packet.GetPayloadType(), m_packet.GetCodecIndex(), payload, out);
        std::memcpy(out + kRtpHeaderBytes, m_packet.GetPayload(), static_cast<size_t>(payload));
        return kRtpHeaderBytes + payload;
    }

    const int encoded = Encode(sendCodecIndex);
    if (encoded <= 0 || capacity < kRtpHeaderBytes + encoded)
        return -1;
    if (m_explicitMarker)
        stream.WriteAudioHeader(m_marker != 0, sendPayloadType, sendCodecIndex, encoded, out);
    else
        stream.WriteAudioHeaderPending(sendPayloadType, sendCodecIndex, encoded, out);
    std::memcpy(out + kRtpHeaderBytes, m_encoded, static_cast<size_t>(encoded));
    return kRtpHeaderBytes + encoded;
}
