/*
 * Converts between 16-bit samples and G.711 codes by table. During compilation the compress
 * functions run over 16384 representative samples and the expand functions over the 256 codes,
 * which fills the four tables. At run time the encode and decode functions share one lookup loop
 * and differ only in the table and index function they pass. The tables are constant-initialised,
 * so they are ready before any start-up code runs.
 */
#include "codecs/G711.h"

#include <array>

namespace {

// Undoes the 14-bit masking: 8192 and above stand for negative numbers. Index 16383 reads as -1
// and gives -7, the far end of the samples -4 to -7 that share it.
constexpr int IndexSample(unsigned index)
{
    int q = static_cast<int>(index & 0x3FFFu);
    if (q >= 8192)
        q -= 16384;
    // Only the sample -32768 has this index, and the general formula would give -32771, outside 16
    // bits.
    if (q == -8192)
        return -32768;
    return q >= 0 ? 4 * q : 4 * q - 3;
}

// G.191 works on the 12 (A-law) or 14 (mu-law) most significant bits and
// takes the one's complement of a negative sample, so -1 sits with 0.
constexpr uint8_t AlawCompress(int sample)
{
    // Values up to 15 are coded as they are; larger ones are halved until they fit 16 to 31,
    // counting the halvings in the exponent. For 1000, 62 is halved to 31 with exponent 2, giving
    // 15 + 32 = 0x2F, then 0xAF with the sign bit and 0xFA after the XOR.
    int ix = sample < 0 ? (~sample) >> 4 : sample >> 4;
    if (ix > 15) {
        int exponent = 1;
        while (ix > 16 + 15) {
            ix >>= 1;
            ++exponent;
        }
        ix -= 16;
        ix += exponent << 4;
    }
    if (sample >= 0)
        ix |= 0x80;
    return static_cast<uint8_t>(ix ^ 0x55);
}

constexpr uint8_t UlawCompress(int sample)
{
    // The bias of 33 lets the top set bit name the segment. For 1000, 250 + 33 = 283 lies in
    // segment 4, so high is 4, low is 15 - 1 = 14, and the code is 0x4E, or 0xCE with the sign
    // bit.
    int magnitude = (sample < 0 ? (~sample) >> 2 : sample >> 2) + 33;
    // The largest samples reach 8191 + 33 = 8224, which would count as a ninth segment and make
    // high negative.
    if (magnitude > 0x1FFF)
        magnitude = 0x1FFF;
    int segment = 1;
    for (int i = magnitude >> 6; i != 0; i >>= 1)
        ++segment;
    const int high = 8 - segment;
    const int low = 15 - ((magnitude >> segment) & 0x0F);
    int code = (high << 4) | low;
    if (sample >= 0)
        code |= 0x80;
    return static_cast<uint8_t>(code);
}

constexpr int16_t AlawExpand(uint8_t code)
{
    const int ix = (code ^ 0x55) & 0x7F;
    const int exponent = ix >> 4;
    int mantissa = ix & 0x0F;
    if (exponent > 0)
        mantissa += 16;
    // Adding 8, half of the 16-wide step, puts the result in the middle of its interval. 0xFA has
    // mantissa 31 and exponent 2, so 504 is doubled to 1008.
    mantissa = (mantissa << 4) + 8;
    if (exponent > 1)
        mantissa <<= exponent - 1;
    return static_cast<int16_t>(code > 127 ? mantissa : -mantissa);
}

constexpr int16_t UlawExpand(uint8_t code)
{
    const int sign = code < 0x80 ? -1 : 1;
    const int inverted = ~code & 0xFF;
    const int exponent = (inverted >> 4) & 0x07;
    const int mantissa = inverted & 0x0F;
    const int step = 4 << (exponent + 1);
    // step / 2 centres the value and 4 * 33 removes the encoder's bias at 16-bit scale: 0xCE gives
    // 1024 + 64 + 32 - 132 = 988.
    return static_cast<int16_t>(sign * ((0x80 << exponent) + step * mantissa + step / 2 - 4 * 33));
}

template <uint8_t (*Compress)(int)>
constexpr std::array<uint8_t, 16384> MakeEncodeTable()
{
    std::array<uint8_t, 16384> table{};
    for (unsigned i = 0; i < 16384; ++i)
        table[i] = Compress(IndexSample(i));
    return table;
}

template <int16_t (*Expand)(uint8_t)>
constexpr std::array<int16_t, 256> MakeDecodeTable()
{
    std::array<int16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i)
        table[i] = Expand(static_cast<uint8_t>(i));
    return table;
}

static_assert(AlawCompress(0) == 0xD5 && UlawCompress(0) == 0xFF, "positive zero at index 0");
// A-law has no code for exact zero: its smallest steps expand to -8 and 8, while 0xFF in mu-law
// gives 0.
static_assert(AlawExpand(0x55) == -8 && AlawExpand(0xD5) == 8 && AlawExpand(0x2A) == -32256);
static_assert(UlawExpand(0xFF) == 0 && UlawExpand(0x80) == 32124 && UlawExpand(0x00) == -32124);

} // namespace

// Defined from the compile-time tables; the header's extern declarations give
// them external linkage.
alignas(64) constinit const std::array<uint8_t, 16384> g711_alaw_encode_table = MakeEncodeTable<AlawCompress>();
alignas(64) constinit const std::array<uint8_t, 16384> g711_ulaw_encode_table = MakeEncodeTable<UlawCompress>();
alignas(64) constinit const std::array<int16_t, 256> g711_alaw_decode_table = MakeDecodeTable<AlawExpand>();
alignas(64) constinit const std::array<int16_t, 256> g711_ulaw_decode_table = MakeDecodeTable<UlawExpand>();

int g711_index_sample(unsigned index) { return IndexSample(index); }

namespace {

// No branch per sample: one division, one mask, one load. The work goes in
// blocks of a fixed count so the compiler can vectorise them at -O2.
constexpr int kBlock = 16;

// __restrict promises that the buffers do not overlap, so coding in place is not allowed. A count
// of 0 or less writes nothing.
template <class In, class Out, class Entry>
inline void Lookup(const In* __restrict in, int count, Out* __restrict out, const Entry* __restrict table,
                   unsigned (*index)(In))
{
    int k = 0;
    for (; k + kBlock <= count; k += kBlock)
        for (int j = 0; j < kBlock; ++j)
            out[k + j] = static_cast<Out>(table[index(in[k + j])]);
    // Takes what is left after the full blocks: 100 samples make six blocks of 16 and four single
    // steps.
    for (; k < count; ++k)
        out[k] = static_cast<Out>(table[index(in[k])]);
}

inline unsigned SampleIndex(int16_t sample) { return g711_sample_index(sample); }
// A byte cannot pass 255, so it needs no mask to index a 256-entry table.
inline unsigned CodeIndex(uint8_t code) { return code; }

} // namespace

void g711_alaw_encode(const int16_t* pcm, int samples, uint8_t* out)
{
    Lookup(pcm, samples, out, g711_alaw_encode_table.data(), SampleIndex);
}

void g711_ulaw_encode(const int16_t* pcm, int samples, uint8_t* out)
{
    Lookup(pcm, samples, out, g711_ulaw_encode_table.data(), SampleIndex);
}

void g711_alaw_decode(const uint8_t* codes, int count, int16_t* pcm)
{
    Lookup(codes, count, pcm, g711_alaw_decode_table.data(), CodeIndex);
}

void g711_ulaw_decode(const uint8_t* codes, int count, int16_t* pcm)
{
    Lookup(codes, count, pcm, g711_ulaw_decode_table.data(), CodeIndex);
}
