/*
 * Turns a received datagram into a record that owns its bytes, and decodes the payload on request.
 * Fill must succeed before there is any PCM to ask for, and each Fill discards what the previous
 * packet left.
 */
#include "media/CAudioRecvPacketRTP.h"

#include "codecs/CMediaCodecPool.h"
#include "codecs/CMediaCodecPoolLib.h"

bool CAudioRecvPacketRTP::Fill(CMediaCodecPoolLib* codecs, const uint8_t* data, int length)
{
    // Emptying first means that a failed Fill leaves IsFilled false instead of showing the
    // previous packet.
    Clear();
    rtp_header header{};
    if (rtp_parse(data, length, &header) != 0)
        return false;
    const int index = CMediaCodecPool::IndexFromPayloadType(header.payloadType);
    if (index < 0)
        return false;
    m_packet.assign(data, data + length);
    m_header = header;
    m_codecIndex = index;
    m_codecs = codecs;
    return true;
}

void CAudioRecvPacketRTP::Clear()
{
    // The buffers keep their capacity, so a record that is filled packet
    // after packet stops allocating once it has seen the largest.
    m_codecs = nullptr;
    m_packet.clear();
    m_header = rtp_header{};
    m_codecIndex = -1;
    m_silent = false;
    m_decoded = false;
    m_pcm.clear();
    m_zeros.clear();
}

const int16_t* CAudioRecvPacketRTP::GetDecodedPcm(int* bytes)
{
    if (!m_decoded && IsFilled() && m_codecs) {
        // Set before decoding, so a failed decode is not tried again and cannot move the codec's
        // state twice.
        m_decoded = true;
        const int n = m_codecs->GetPcmSize(m_codecIndex, GetPayloadLength());
        if (n > 0) {
            m_pcm.resize(static_cast<size_t>(n) / 2);
            if (!m_codecs->Decode(m_codecIndex, GetPayload(), GetPayloadLength(), m_pcm.data()))
                m_pcm.clear();
        }
    }
    const int n = static_cast<int>(m_pcm.size() * 2);
    if (bytes)
        *bytes = n;
    if (n == 0)
        return nullptr;
    if (!m_silent)
        return m_pcm.data();
    // Zeros live in their own buffer, so turning silence off again brings back the decoded audio.
    m_zeros.assign(m_pcm.size(), 0);
    return m_zeros.data();
}
