// G.729 Annex A encoder and decoder time per 10 ms frame, each against
// libbcg729 on the same 60 s of speech in the same run.
//
//   g729_bench [--reps N] [--min-ms M] [--only PASS] [speech files...]
//
// Input: 16-bit 8 kHz PCM files (default: the standard's SPEECH, PITCH,
// TEST, FIXED and TAME inputs), cut to 6000 frames. --only PASS (ours-encode,
// ours-decode, bcg729-encode, bcg729-decode) runs that one pass once, for
// counting instructions: valgrind --tool=callgrind --collect-atstart=no
// --toggle-collect=quor_g729_bench_pass g729_bench --only ours-encode
extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "codecs/CG729Codec.h"

namespace {

constexpr int kFrames = 6000;  // 60 s
constexpr int kFrameSamples = 80;

std::vector<int16_t> g_speech;
std::vector<uint8_t> g_frames;
std::vector<int16_t> g_out;

bool LoadSpeech(const std::vector<std::string>& files)
{
    for (const std::string& f : files) {
        std::ifstream in(f, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", f.c_str());
            return false;
        }
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t n = bytes.size() / 2 / kFrameSamples * kFrameSamples;
        for (size_t i = 0; i < n && g_speech.size() < static_cast<size_t>(kFrames) * kFrameSamples; i++)
            g_speech.push_back(static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8)));
    }
    if (g_speech.size() < static_cast<size_t>(kFrames) * kFrameSamples) {
        std::fprintf(stderr, "need %d frames of speech, have %zu\n", kFrames, g_speech.size() / kFrameSamples);
        return false;
    }
    return true;
}

enum Pass { kOursEncode, kOursDecode, kBcgEncode, kBcgDecode, kPassCount };
const char* const kPassNames[kPassCount] = {"ours-encode", "ours-decode", "bcg729-encode", "bcg729-decode"};

} // namespace

// One pass over the 60 s; not inlined, so that an instruction counter can
// collect exactly it.
extern "C" __attribute__((noinline)) void quor_g729_bench_pass(int which)
{
    switch (which) {
    case kOursEncode: {
        CG729Codec codec;
        codec.Encode(g_speech.data(), kFrames * 160, g_frames.data());
        break;
    }
    case kOursDecode: {
        CG729Codec codec;
        codec.Decode(g_frames.data(), kFrames * 10, g_out.data());
        break;
    }
    case kBcgEncode: {
        bcg729EncoderChannelContextStruct* ctx = initBcg729EncoderChannel(0);
        std::vector<uint8_t> out(10);
        for (int f = 0; f < kFrames; f++) {
            uint8_t len = 0;
            bcg729Encoder(ctx, &g_speech[static_cast<size_t>(f) * kFrameSamples], out.data(), &len);
        }
        closeBcg729EncoderChannel(ctx);
        break;
    }
    case kBcgDecode: {
        bcg729DecoderChannelContextStruct* ctx = initBcg729DecoderChannel();
        for (int f = 0; f < kFrames; f++)
            bcg729Decoder(ctx, &g_frames[static_cast<size_t>(f) * 10], 10, 0, 0, 0, &g_out[static_cast<size_t>(f) * kFrameSamples]);
        closeBcg729DecoderChannel(ctx);
        break;
    }
    default:
        break;
    }
}

int main(int argc, char** argv)
{
    int reps = 9, minMs = 1;
    quorbench::ReadRepsMinMs(argc, argv, reps, minMs);
    std::string only;
    std::vector<std::string> files;
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--reps") || !std::strcmp(argv[i], "--min-ms")) {
            i++;
        } else if (!std::strcmp(argv[i], "--only") && i + 1 < argc) {
            only = argv[++i];
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.empty()) {
        const std::string dir = QUOR_SOURCE_DIR "/../shared/codecs/g729a/vectors/";
        for (const char* n : {"SPEECH", "PITCH", "TEST", "FIXED", "TAME"})
            files.push_back(dir + n + ".IN");
    }
    if (!LoadSpeech(files))
        return 1;
    g_frames.resize(static_cast<size_t>(kFrames) * 10);
    g_out.resize(static_cast<size_t>(kFrames) * kFrameSamples);
    // Both decoders read the frames of our encoder.
    {
        CG729Codec codec;
        codec.Encode(g_speech.data(), kFrames * 160, g_frames.data());
    }

    if (!only.empty()) {
        for (int p = 0; p < kPassCount; p++)
            if (only == kPassNames[p]) {
                quor_g729_bench_pass(p);
                return 0;
            }
        std::fprintf(stderr, "unknown pass %s\n", only.c_str());
        return 1;
    }

    // The four passes take turns within each repetition, so that a change
    // of load on a shared machine weighs on ours and on libbcg729 alike; the
    // ratio is the median of the repetitions' own ratios.
    std::vector<double> times[kPassCount], encRatios, decRatios;
    for (int r = 0; r < reps; r++) {
        double rep[kPassCount];
        for (int p = 0; p < kPassCount; p++) {
            rep[p] = quorbench::MedianPerOp(1, minMs, 1, [p](long n) {
                const double t0 = quorbench::CpuNs();
                for (long i = 0; i < n; i++)
                    quor_g729_bench_pass(p);
                return quorbench::CpuNs() - t0;
            }) / kFrames;
            times[p].push_back(rep[p]);
        }
        encRatios.push_back(rep[kOursEncode] / rep[kBcgEncode]);
        decRatios.push_back(rep[kOursDecode] / rep[kBcgDecode]);
    }
    double perFrame[kPassCount];
    for (int p = 0; p < kPassCount; p++)
        perFrame[p] = quorbench::Median(times[p]);
    const double encRatio = quorbench::Median(encRatios);
    const double decRatio = quorbench::Median(decRatios);
    std::printf("g729 encode ns_per_frame=%.1f bcg729_ns_per_frame=%.1f ratio=%.3f\n", perFrame[kOursEncode],
                perFrame[kBcgEncode], encRatio);
    std::printf("g729 decode ns_per_frame=%.1f bcg729_ns_per_frame=%.1f ratio=%.3f\n", perFrame[kOursDecode],
                perFrame[kBcgDecode], decRatio);
    std::printf("g729 frames=%d encode_ratio=%.3f decode_ratio=%.3f\n", kFrames, encRatio, decRatio);
    return 0;
}
