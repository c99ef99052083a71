// G.711 encode and decode of 20 ms frames (160 samples) through the codec
// pool, each as a ratio against a plain table lookup loop measured in the same
// run. Options: --reps N (repetitions, median reported), --min-ms M.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "bench/GoogleBenchSupport.h"
#include "codecs/CMediaCodecPoolLib.h"

namespace {

// 20 ms at 8 kHz: 320 bytes of 16-bit PCM, or 160 bytes of G.711 codes.
constexpr int kFrameSamples = 160;

// A 20 ms frame that walks the whole sample range, so every segment is hit.
std::vector<int16_t> MakeFrame()
{
    // A fast sine under a slow envelope that rises from about 0.2 to 1 near sample 125. The
    // product stays within 32000 either way, so the cast cannot overflow, and every benchmark gets
    // the same frame.
    std::vector<int16_t> frame(kFrameSamples);
    for (int k = 0; k < kFrameSamples; ++k)
        frame[k] = static_cast<int16_t>(32000.0 * std::sin(k * 0.37) * std::sin(k * 0.011 + 0.2));
    return frame;
}

// Times only the codec call; the pool and the frame are set up before the loop. The input length
// is in bytes, hence the factor 2.
void Encode(benchmark::State& state, int index)
{
    CMediaCodecPoolLib lib;
    const auto frame = MakeFrame();
    uint8_t out[kFrameSamples];
    for (auto _ : state) {
        lib.Encode(index, frame.data(), kFrameSamples * 2, out);
        // Together with the next line this keeps the compiler from dropping writes to a buffer
        // nobody reads.
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
}

void Decode(benchmark::State& state, int index)
{
    CMediaCodecPoolLib lib;
    const auto frame = MakeFrame();
    uint8_t codes[kFrameSamples];
    // Encoding with the same index first gives the decoder real codes for this frame.
    lib.Encode(index, frame.data(), kFrameSamples * 2, codes);
    int16_t out[kFrameSamples];
    for (auto _ : state) {
        lib.Decode(index, codes, kFrameSamples, out);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
}

// The index selects the codec in the pool: 2 for A-law, 3 for mu-law.
void BM_AlawEncode(benchmark::State& state) { Encode(state, 2); }
void BM_UlawEncode(benchmark::State& state) { Encode(state, 3); }
void BM_AlawDecode(benchmark::State& state) { Decode(state, 2); }
void BM_UlawDecode(benchmark::State& state) { Decode(state, 3); }

// The reference: the same frame through a bare 14-bit table, indexed by a shift.
void BM_LookupEncodeRef(benchmark::State& state)
{
    // 16384 entries cover every 16-bit sample shifted right by 2: -4 becomes 65532 and then 16383,
    // the last index. The contents are arbitrary, as only the cost of the lookup counts.
    std::vector<uint8_t> table(16384);
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = static_cast<uint8_t>(i * 7);
    const auto frame = MakeFrame();
    uint8_t out[kFrameSamples];
    for (auto _ : state) {
        const uint8_t* t = table.data();
        for (int k = 0; k < kFrameSamples; ++k)
            out[k] = t[static_cast<uint16_t>(frame[k]) >> 2];
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
}

void BM_LookupDecodeRef(benchmark::State& state)
{
    std::vector<int16_t> table(256);
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = static_cast<int16_t>(i * 129);
    const auto frame = MakeFrame();
    uint8_t codes[kFrameSamples];
    // The low byte of each sample serves as a code, so it always falls within the 256 entries.
    for (int k = 0; k < kFrameSamples; ++k)
        codes[k] = static_cast<uint8_t>(frame[k]);
    int16_t out[kFrameSamples];
    for (auto _ : state) {
        const int16_t* t = table.data();
        for (int k = 0; k < kFrameSamples; ++k)
            out[k] = t[codes[k]];
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
}

// The function names registered here are the strings main looks results up by, so a rename must be
// made in both places.
BENCHMARK(BM_AlawEncode);
BENCHMARK(BM_UlawEncode);
BENCHMARK(BM_LookupEncodeRef);
BENCHMARK(BM_AlawDecode);
BENCHMARK(BM_UlawDecode);
BENCHMARK(BM_LookupDecodeRef);

} // namespace

int main(int argc, char** argv)
{
    const auto ns = quorbench::RunCollected(argc, argv);
    auto figure = [&](const char* name, const char* ref, const char* label) {
        return quorbench::PrintRatio(ns, name, ref, label, "ns_per_frame");
    };
    // Keeps the highest of the four ratios, the codec direction that does worst against its own
    // table loop.
    double worst = 0;
    worst = std::max(worst, figure("BM_AlawEncode", "BM_LookupEncodeRef", "g711 alaw_encode"));
    worst = std::max(worst, figure("BM_UlawEncode", "BM_LookupEncodeRef", "g711 ulaw_encode"));
    worst = std::max(worst, figure("BM_AlawDecode", "BM_LookupDecodeRef", "g711 alaw_decode"));
    worst = std::max(worst, figure("BM_UlawDecode", "BM_LookupDecodeRef", "g711 ulaw_decode"));
    std::printf("g711 summary worst_ratio=%.2f frame_samples=%d\n", worst, kFrameSamples);
    return 0;
}
