/*
 * Converts between RTP header fields and the bytes on the wire, and works out how far a payload
 * moves the timestamp. The helpers put multi-byte values together by shifts, so neither the host's
 * byte order nor the packet's alignment matters. Parsing measures the header and payload against
 * the datagram's length first and fills the result only once both fit.
 */
#include "media/RtpPacket.h"

#include "codecs/CMediaCodecPool.h"

namespace {

uint16_t Read16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t Read32(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void Write32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

constexpr uint8_t kVersionMask = 0xC0;
constexpr uint8_t kVersion2 = 0x80;
constexpr uint8_t kPaddingBit = 0x20;
constexpr uint8_t kExtensionBit = 0x10;
constexpr uint8_t kCsrcCountMask = 0x0F;

} // namespace

void rtp_write_header(uint8_t* out, bool marker, int payloadType, uint16_t sequence, uint32_t timestamp,
                      uint32_t ssrc)
{
    out[0] = kVersion2;
    out[1] = static_cast<uint8_t>((marker ? 0x80 : 0x00) | (payloadType & 0x7F));
    out[2] = static_cast<uint8_t>(sequence >> 8);
    out[3] = static_cast<uint8_t>(sequence);
    Write32(out + 4, timestamp);
    Write32(out + 8, ssrc);
}

int rtp_parse(const uint8_t* data, int length, rtp_header* out)
{
    if (!data || !out || length < kRtpHeaderBytes)
        return -1;
    if ((data[0] & kVersionMask) != kVersion2)
        return -1;

    // Every bound is checked before the bytes behind it are read.
    int header = kRtpHeaderBytes + 4 * (data[0] & kCsrcCountMask);
    if (data[0] & kExtensionBit) {
        if (length < header + 4)
            return -1;
        // The extension's length field counts 32-bit words after its own four bytes: a value of 2
        // on a packet without CSRCs gives 12 + 4 + 8 = 24.
        header += 4 + 4 * Read16(data + header + 2);
    }
    if (length < header)
        return -1;
    // At least 12 bytes are present here, so the last byte exists. A count larger than what
    // follows the header makes the payload negative, which is refused below.
    const int padding = (data[0] & kPaddingBit) ? data[length - 1] : 0;
    const int payload = length - header - padding;
    if (payload <= 0)
        return -1;

    out->marker = (data[1] & 0x80) != 0;
    out->payloadType = data[1] & 0x7F;
    out->sequence = Read16(data + 2);
    out->timestamp = Read32(data + 4);
    out->ssrc = Read32(data + 8);
    out->payloadOffset = header;
    out->payloadLength = payload;
    return 0;
}

uint32_t rtp_timestamp_step(int codecIndex, int encodedBytes)
{
    const int duration = CMediaCodecPool::GetFrameDuration(codecIndex);
    const int frameBytes = CMediaCodecPool::GetFrameBytes(codecIndex);
    if (duration <= 0 || frameBytes <= 0 || encodedBytes < 0)
        return 0;
    // The step counts samples at 8 kHz. Rounding to whole milliseconds first
    // would lose 4 samples on a 100-byte G.711 packet, and the receiver's
    // playout would drift against the audio actually sent.
    const int64_t micros = int64_t{duration} * encodedBytes / frameBytes;
    // With 20000 microseconds and 160 bytes per frame, 100 bytes give 12500 microseconds and a
    // step of 100.
    return static_cast<uint32_t>(micros * 8 / 1000);
}
