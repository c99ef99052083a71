/*
 * Checks the codec pool's size and payload tables, then its G.711 coding down to single samples
 * and codes. The cases sit in constant arrays that the tests walk, with a trace naming the row
 * that failed. Table questions are asked without a pool, while coding goes through a created
 * handle or a local pool object. The last tests read the G.711 lookup tables directly, without any
 * codec object. Throughout, index 2 is A-law and index 3 is mu-law.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/CMediaCodecPool.h"
#include "codecs/CMediaCodecPoolLib.h"
#include "codecs/G711.h"

namespace {

// An index of -1 marks a payload type that no pool slot serves, as with 101 for dtmf.
struct PayloadTypeCase { const char* name; int payloadType; int index; };
constexpr PayloadTypeCase kPayloadTypes[] = {
    {"pcmu", 0, 3},  {"gsm", 3, 0},   {"pcma", 8, 2},        {"g729", 18, 4},
    {"ilbc", 98, 1}, {"dtmf", 101, -1}, {"g722", 9, -1},     {"negative", -1, -1},
    {"cn", 13, -1},  {"dynamic_97", 97, -1}, {"dynamic_99", 99, -1},
};

TEST(CodecPool, IndexFromPayloadType)
{
    for (const auto& c : kPayloadTypes) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CMediaCodecPool::IndexFromPayloadType(c.payloadType), c.index);
        // The way back is asked only for real slots, since -1 stands for many payload types.
        if (c.index >= 0) {
            EXPECT_EQ(CMediaCodecPool::GetPayloadType(c.index), c.payloadType);
        }
    }
}

// Durations are in microseconds and packets in bytes of 16-bit PCM at 8 kHz. G.711 has one-byte
// frames of 125 us, so its 320-byte packet is 160 samples or 20 ms. G.729 frames last 10 ms, so
// the same packet holds two of them. Indexes outside 0 to 4 give -1 from each query.
struct TraitsCase { int index; int duration; int frameBytes; int pcmPacket; };
constexpr TraitsCase kTraits[] = {
    {0, 20000, 33, 320}, {1, 30000, 50, 480}, {2, 125, 1, 320}, {3, 125, 1, 320},
    {4, 10000, 10, 320}, {-1, -1, -1, -1},    {5, -1, -1, -1},  {-7, -1, -1, -1},
};

TEST(CodecPool, FrameTables)
{
    for (const auto& c : kTraits) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(CMediaCodecPool::GetFrameDuration(c.index), c.duration);
        EXPECT_EQ(CMediaCodecPool::GetFrameBytes(c.index), c.frameBytes);
        EXPECT_EQ(CMediaCodecPool::GetPcmPacketSize(c.index), c.pcmPacket);
    }
}

// A PCM length that the codec cannot take gives 0, not -1. G.711 wants whole 320-byte packets, so
// 160 and 322 are refused although both are whole samples. G.729 also takes a single 160-byte
// frame, and iLBC needs 480 bytes, so 320 gives 0.
struct EncodedSizeCase { const char* name; int index; int pcmBytes; int encoded; };
constexpr EncodedSizeCase kEncodedSizes[] = {
    {"g711_half_packet", 2, 160, 0},    {"g711_one_packet", 2, 320, 160},
    {"g711_even_not_packet", 3, 322, 0}, {"g711_two_packets", 3, 640, 320},
    {"g729_one_frame", 4, 160, 10},     {"g729_packet", 4, 320, 20},
    {"g729_odd", 4, 100, 0},            {"ilbc_20ms", 1, 320, 0},
    {"ilbc_30ms", 1, 480, 50},          {"gsm_two_packets", 0, 640, 66},
    {"gsm_odd", 0, 330, 0},             {"zero_bytes", 2, 0, 0},
    {"negative", 2, -320, 0},           {"no_codec", -1, 320, 0},
    {"past_end", 5, 320, 0},
};

TEST(CodecPool, EncodedSize)
{
    for (const auto& c : kEncodedSizes) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CMediaCodecPool::GetEncodedSize(c.index, c.pcmBytes), c.encoded);
    }
}

TEST(CodecPool, SamePayloadTable)
{
    // Index 1 matches only itself, and the other four match each other. This agrees with kTraits,
    // where index 1 alone has a 480-byte packet.
    const int expected[5][5] = {
        {1, 0, 1, 1, 1}, {0, 1, 0, 0, 0}, {1, 0, 1, 1, 1}, {1, 0, 1, 1, 1}, {1, 0, 1, 1, 1},
    };
    for (int a = 0; a < 5; ++a)
        for (int b = 0; b < 5; ++b)
            EXPECT_EQ(CMediaCodecPool::IsSamePayload(a, b), expected[a][b] == 1) << a << "," << b;
}

TEST(CodecPool, G711SlotsThroughThePool)
{
    CMediaCodecPool::Handle pool;
    CMediaCodecPool::Create(pool);
    ASSERT_TRUE(pool);
    EXPECT_EQ(CMediaCodecPool::GetPayloadSize(pool, 2), 160);
    EXPECT_EQ(CMediaCodecPool::GetPayloadSize(pool, 3), 160);
    // Decoded size is two bytes per code and is not tied to whole packets: 161 codes give 322
    // bytes.
    EXPECT_EQ(CMediaCodecPool::GetPcmSize(pool, 2, 161), 322);
    EXPECT_EQ(CMediaCodecPool::GetPcmSize(pool, 3, 0), 0);

    std::vector<int16_t> pcm(160, 1000);
    std::vector<uint8_t> out(160, 0);
    EXPECT_TRUE(CMediaCodecPool::Encode(pool, 2, pcm.data(), 320, out.data()));
    EXPECT_EQ(out[0], 0xFA);
    EXPECT_TRUE(CMediaCodecPool::Encode(pool, 3, pcm.data(), 320, out.data()));
    EXPECT_EQ(out[159], 0xCE);
    CMediaCodecPool::ResetAll(pool);
    CMediaCodecPool::Destroy(pool);
    EXPECT_FALSE(pool);
    CMediaCodecPool::Destroy(pool);   // an empty handle is left alone
}

// Indexes outside the pool fail without touching the output.
TEST(CodecPool, EmptySlotFailsCleanly)
{
    CMediaCodecPoolLib lib;
    std::vector<int16_t> pcm(160, 1234);
    for (int index : {-1, 5}) {
        SCOPED_TRACE(index);
        // Recognisable fill values, so that even a stray write of zeros would show in the
        // comparisons below.
        std::vector<uint8_t> out(64, 0xAB);
        std::vector<int16_t> back(480, 77);
        EXPECT_FALSE(lib.Encode(index, pcm.data(), 320, out.data()));
        EXPECT_FALSE(lib.Decode(index, out.data(), 33, back.data()));
        EXPECT_EQ(lib.GetEncodedSize(index, 320), 0);
        EXPECT_EQ(lib.GetPcmSize(index, 33), 0);
        EXPECT_EQ(out, std::vector<uint8_t>(64, 0xAB));
        EXPECT_EQ(back, std::vector<int16_t>(480, 77));
    }
    // A reset leaves the real slots usable: 320 PCM bytes still give 160 codes.
    lib.ResetCodecs();
    EXPECT_EQ(lib.GetEncodedSize(2, 320), 160);
}

// Samples -3 to -1 share the code of zero, because the division by 4 drops the remainder. The
// first negative code starts at -4, giving 0x55 in A-law and 0x7E in mu-law.
struct SampleCase { const char* name; int16_t sample; uint8_t alaw; uint8_t ulaw; };
constexpr SampleCase kSamples[] = {
    {"zero", 0, 0xD5, 0xFF},        {"plus_3", 3, 0xD5, 0xFF},     {"minus_1", -1, 0xD5, 0xFF},
    {"minus_3", -3, 0xD5, 0xFF},    {"minus_4", -4, 0x55, 0x7E},   {"minus_7", -7, 0x55, 0x7E},
    {"max", 32767, 0xAA, 0x80},     {"min", -32768, 0x2A, 0x00},   {"plus_100", 100, 0xD3, 0xF2},
    {"minus_100", -100, 0x53, 0x72}, {"plus_1000", 1000, 0xFA, 0xCE}, {"minus_1000", -1000, 0x7A, 0x4E},
};

TEST(G711, EncodeEdgeSamples)
{
    CMediaCodecPoolLib lib;
    for (const auto& c : kSamples) {
        SCOPED_TRACE(c.name);
        // A whole packet of the same sample, so the byte count is a valid one.
        std::vector<int16_t> pcm(160, c.sample);
        std::vector<uint8_t> a(160), u(160);
        ASSERT_TRUE(lib.Encode(2, pcm.data(), 320, a.data()));
        ASSERT_TRUE(lib.Encode(3, pcm.data(), 320, u.data()));
        EXPECT_EQ(a[0], c.alaw);
        // The last byte is checked as well as the first, to show that coding reached the end of
        // the packet.
        EXPECT_EQ(a[159], c.alaw);
        EXPECT_EQ(u[0], c.ulaw);
        EXPECT_EQ(u[159], c.ulaw);
    }
}

// A-law has no zero level, so its smallest codes decode to -8 and 8. Mu-law has two zeros, 0xFF
// and 0x7F.
struct CodeCase { const char* name; int index; uint8_t code; int16_t sample; };
constexpr CodeCase kCodes[] = {
    {"alaw_55", 2, 0x55, -8},   {"alaw_d5", 2, 0xD5, 8},       {"alaw_2a", 2, 0x2A, -32256},
    {"alaw_aa", 2, 0xAA, 32256}, {"ulaw_ff", 3, 0xFF, 0},      {"ulaw_7f", 3, 0x7F, 0},
    {"ulaw_80", 3, 0x80, 32124}, {"ulaw_00", 3, 0x00, -32124},
};

TEST(G711, DecodeEdgeCodes)
{
    CMediaCodecPoolLib lib;
    for (const auto& c : kCodes) {
        SCOPED_TRACE(c.name);
        // Starts at 1, which no row expects, so a decoder that writes nothing cannot pass the rows
        // whose sample is 0.
        int16_t out = 1;
        ASSERT_TRUE(lib.Decode(c.index, &c.code, 1, &out));
        EXPECT_EQ(out, c.sample);
    }
}

TEST(G711, DecodeLengths)
{
    CMediaCodecPoolLib lib;
    std::vector<uint8_t> payload(160, 0xD5);
    std::vector<int16_t> pcm(200, 99);
    EXPECT_EQ(lib.GetPcmSize(2, 160), 320);
    ASSERT_TRUE(lib.Decode(2, payload.data(), 160, pcm.data()));
    EXPECT_EQ(pcm[159], 8);
    EXPECT_EQ(pcm[160], 99);   // nothing past 160 samples

    std::vector<int16_t> untouched(4, 99);
    // An empty payload counts as success and writes no sample.
    ASSERT_TRUE(lib.Decode(3, payload.data(), 0, untouched.data()));
    EXPECT_EQ(untouched, std::vector<int16_t>(4, 99));
}

// Decode then encode again: every A-law code comes back; of mu-law all but the
// negative zero 0x7F, which decodes to 0 and returns as 0xFF.
TEST(G711, RoundTripOfEveryCode)
{
    for (int law : {2, 3}) {
        SCOPED_TRACE(law);
        const auto& decode = law == 2 ? g711_alaw_decode_table : g711_ulaw_decode_table;
        const auto& encode = law == 2 ? g711_alaw_encode_table : g711_ulaw_encode_table;
        // The counter is an int because an 8-bit one would wrap at 255 and the loop would not end.
        for (int code = 0; code < 256; ++code) {
            // For A-law 0xD5 the decoded sample is 8, its index is 8 / 4 = 2, and entry 2 must
            // hold 0xD5 again.
            const uint8_t back = encode[g711_sample_index(decode[code])];
            if (law == 3 && code == 0x7F) {
                EXPECT_EQ(back, 0xFF);
            } else {
                EXPECT_EQ(back, code) << std::hex << code;
            }
        }
    }
}

// The sample index rounds toward zero: a shift would put -1 and -5 elsewhere.
TEST(G711, SampleIndexGrid)
{
    // The index is the sample divided by 4, kept as 14 bits: -4 gives -1, stored as 0x3FFF. Going
    // back yields the lowest sample of the group, so -4 and -7 both return -7. Index 0 is the
    // exception: it covers -3 to 3 and returns 0.
    struct { int16_t sample; unsigned index; int representative; } rows[] = {
        {0, 0, 0},         {3, 0, 0},          {-3, 0, 0},         {4, 1, 4},
        {-4, 0x3FFF, -7},  {-7, 0x3FFF, -7},   {-8, 0x3FFE, -11},  {32767, 8191, 32764},
        {-32768, 0x2000, -32768}, {-32767, 0x2001, -32767}, {-32764, 0x2001, -32767},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.sample);
        EXPECT_EQ(g711_sample_index(r.sample), r.index);
        EXPECT_EQ(g711_index_sample(r.index), r.representative);
    }
}

} // namespace
