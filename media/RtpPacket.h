#pragma once
#include <cstdint>

// RTP (RFC 3550) as the media engine writes and reads it. Sent packets carry
// the fixed 12-byte header only: version 2, no padding, no extension, no
// CSRC. Received packets may carry any of those; the parser skips them.
constexpr int kRtpHeaderBytes = 12;

// The fields of a received packet, and where its payload lies inside it.
struct rtp_header {
    bool marker;
    int payloadType;          // 0 to 127
    uint16_t sequence;
    uint32_t timestamp;
    uint32_t ssrc;
    int payloadOffset;        // from the first byte of the packet
    int payloadLength;        // at least 1
};

// Writes the 12-byte header at out, in network byte order.
void rtp_write_header(uint8_t* out, bool marker, int payloadType, uint16_t sequence, uint32_t timestamp,
                      uint32_t ssrc);

// Parses a datagram of length bytes: 0 with out filled, or -1 with out left
// alone. Refused: fewer than 12 bytes, a version other than 2, a CSRC list or
// header extension that runs past the end, and a packet that leaves no
// payload once the padding count (its last byte, when the padding bit is
// set) is taken off. Never reads outside [data, data + length).
int rtp_parse(const uint8_t* data, int length, rtp_header* out);

// How far the RTP timestamp (8 kHz) moves for a payload of that many bytes in
// the codec of that pool index: the samples the payload lasts, (frame
// duration x bytes / frame bytes) microseconds x 8 / 1000. 0 for an unknown
// index or a negative length.
uint32_t rtp_timestamp_step(int codecIndex, int encodedBytes);
