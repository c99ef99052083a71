#pragma once
#include <array>
#include <cstdint>

// G.711 A-law and mu-law by table lookup, one code byte per 16-bit sample.
// The tables are constant and shared; the coders keep no state.

// Encode tables are indexed by the sample index: the sample divided by 4
// rounding toward zero, masked to 14 bits. Entry q (read as a signed 14-bit
// number) holds the ITU-T G.191 code of the representative sample 4q for
// q >= 0, 4q - 3 for q < 0, and -32768 for q = -8192.
extern const std::array<uint8_t, 16384> g711_alaw_encode_table;
extern const std::array<uint8_t, 16384> g711_ulaw_encode_table;
// Decode tables: the G.711 expansion of every code byte.
extern const std::array<int16_t, 256> g711_alaw_decode_table;
extern const std::array<int16_t, 256> g711_ulaw_decode_table;

inline unsigned g711_sample_index(int16_t sample)
{
    // A division, not a shift: the shift would round toward minus infinity and
    // move every negative sample that is not a multiple of 4 to the next index.
    return static_cast<unsigned>(sample / 4) & 0x3FFFu;
}

// The representative sample of an encode-table index (see above).
int g711_index_sample(unsigned index);

void g711_alaw_encode(const int16_t* pcm, int samples, uint8_t* out);
void g711_ulaw_encode(const int16_t* pcm, int samples, uint8_t* out);
void g711_alaw_decode(const uint8_t* codes, int count, int16_t* pcm);
void g711_ulaw_decode(const uint8_t* codes, int count, int16_t* pcm);
