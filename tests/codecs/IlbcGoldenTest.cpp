// Our iLBC coder against the RFC 3951 reference's outputs: the encoder on each
// input gives the reference bitstream byte for byte, the decoder on the
// reference bitstream gives the reference output sample for sample, in both
// modes (the 30 ms enhancer's carried-over correlation element included).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "codecs/CiLBC.h"
#include "codecs/IlbcCoder.h"
#include "tests/codecs/IlbcFiles.h"

using namespace ilbc_test;

namespace {

struct GoldenCase {
    int file;
    int mode;
};

std::string CaseName(const testing::TestParamInfo<GoldenCase>& info)
{
    return "F0" + std::to_string(info.param.file) + "_" + std::to_string(info.param.mode) + "ms";
}

// Frames of the file to run: all of them, or the first few in the short run.
int FramesToRun(int total)
{
#ifdef ILBC_GOLDEN_FRAMES
    return total < ILBC_GOLDEN_FRAMES ? total : ILBC_GOLDEN_FRAMES;
#else
    return total;
#endif
}

class IlbcGolden : public testing::TestWithParam<GoldenCase> {};

TEST_P(IlbcGolden, EncoderGivesReferenceBitstream)
{
    const auto [file, mode] = GetParam();
    const std::vector<int16_t> input = ReadInput(file);
    const std::vector<uint8_t> golden = ReadBits(file, mode);
    const int blockLen = mode * 8;
    const int frameBytes = mode == 30 ? 50 : 38;
    const int total = static_cast<int>(input.size()) / blockLen;
    ASSERT_EQ(golden.size(), static_cast<size_t>(total * frameBytes));
    const int frames = FramesToRun(total);

    ilbc::IlbcEncoderState encoder;
    ASSERT_EQ(ilbc_encoder_init(&encoder, mode), frameBytes);
    int identical = 0;
    int firstDiff = -1;
    for (int f = 0; f < frames; f++) {
        float block[240];
        for (int i = 0; i < blockLen; i++)
            block[i] = input[f * blockLen + i];
        uint8_t frame[50];
        ilbc_encode_frame(frame, block, &encoder);
        if (std::memcmp(frame, golden.data() + f * frameBytes, frameBytes) == 0)
            identical++;
        else if (firstDiff < 0)
            firstDiff = f;
    }
    std::printf("F0%d %d ms encoder: %d of %d frames identical (first difference at frame %d)\n", file, mode,
                identical, frames, firstDiff);
    // The coder keeps the RFC's float arithmetic, so every frame is the
    // reference's byte for byte.
    EXPECT_GE(identical * 10, frames * 9);
    EXPECT_EQ(identical, frames);
}

TEST_P(IlbcGolden, DecoderGivesReferenceOutput)
{
    const auto [file, mode] = GetParam();
    const std::vector<uint8_t> bits = ReadBits(file, mode);
    const std::vector<int16_t> golden = ReadOutput(file, mode);
    const int blockLen = mode * 8;
    const int frameBytes = mode == 30 ? 50 : 38;
    const int total = static_cast<int>(bits.size()) / frameBytes;
    ASSERT_EQ(golden.size(), static_cast<size_t>(total * blockLen));
    const int frames = FramesToRun(total);

    CiLBC codec;
    std::vector<int16_t> out(frames * blockLen);
    // Frame by frame, as packets arrive.
    for (int f = 0; f < frames; f++)
        codec.Decode(bits.data() + f * frameBytes, frameBytes, out.data() + f * blockLen);
    size_t identical = 0;
    int identicalFrames = 0;
    for (int f = 0; f < frames; f++) {
        bool same = true;
        for (int i = 0; i < blockLen; i++) {
            bool eq = out[f * blockLen + i] == golden[f * blockLen + i];
            identical += eq;
            same = same && eq;
        }
        identicalFrames += same;
    }
    const double snr = Snr(golden, 0, out, 0, out.size());
    std::printf("F0%d %d ms decoder: SNR %.2f dB, %zu of %zu samples identical, %d of %d frames identical\n", file,
                mode, snr, identical, out.size(), identicalFrames, frames);
    EXPECT_GE(snr, 27.0);
    EXPECT_EQ(identical, out.size()) << "sample-exact output";
}

std::vector<GoldenCase> AllCases()
{
    std::vector<GoldenCase> cases;
    for (int mode : {20, 30})
        for (int file = 0; file <= 6; file++)
            cases.push_back({file, mode});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Files, IlbcGolden, testing::ValuesIn(AllCases()), CaseName);

} // namespace
