// Our iLBC against ffmpeg's independent decoder, run as an outside program: it
// decodes our bitstreams (in the iLBC storage format) as closely to our own
// decoder as it decodes the RFC reference's bitstreams to the reference's
// output, at the same lag; and our encoder followed by our decoder scores
// against the input as the reference's coder does. The figures are measured
// as the goldens' notes give them, and the reference's equal the notes'.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "codecs/CiLBC.h"
#include "tests/codecs/IlbcFiles.h"
#include "tests/support/PeerTools.h"

namespace {

namespace fs = std::filesystem;
using namespace ilbc_test;

struct PeerCase {
    int file;
    int mode;
};

std::string CaseName(const testing::TestParamInfo<PeerCase>& info)
{
    return "F0" + std::to_string(info.param.file) + "_" + std::to_string(info.param.mode) + "ms";
}

class IlbcFfmpeg : public testing::TestWithParam<PeerCase> {
protected:
    void SetUp() override
    {
        QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(quortest::kFfmpeg), quortest::kFfmpeg);
        ASSERT_TRUE(m_tmp.Create("quor-ilbc"));
    }

    // ffmpeg's decoding of frames of the mode, given the storage header.
    std::vector<int16_t> FfmpegDecode(const std::vector<uint8_t>& frames, int mode, const char* name)
    {
        const std::string header = mode == 30 ? "#!iLBC30\n" : "#!iLBC20\n";
        std::vector<uint8_t> file(header.begin(), header.end());
        file.insert(file.end(), frames.begin(), frames.end());
        const fs::path in = m_tmp.Path() / (std::string(name) + ".lbc");
        const fs::path out = m_tmp.Path() / (std::string(name) + ".raw");
        quortest::WriteFile(in, file.data(), file.size());
        EXPECT_TRUE(quortest::RunFfmpeg(m_tmp.Path(), {"-f", "ilbc", "-i", in.string(), "-f", "s16le", "-acodec",
                                                       "pcm_s16le", "-ac", "1", "-ar", "8000", out.string()}));
        return ToSamples(quortest::ReadFile(out));
    }

    quortest::TempDir m_tmp;
};

// The lag in -120..120 at which late[n + lag] best matches early[n], found on
// four seconds from sample skip on.
int BestLag(const std::vector<int16_t>& early, const std::vector<int16_t>& late, size_t skip)
{
    const size_t from = skip + 120;
    const size_t n = std::min(early.size(), late.size());
    EXPECT_GT(n, from + 240);
    if (n <= from + 240)
        return 0;
    const size_t window = std::min<size_t>(n - from - 120, 32000);
    int best = 0;
    double bestSnr = -1e9;
    for (int lag = -120; lag <= 120; lag++) {
        const double snr = Snr(late, from + lag, early, from, window);
        if (snr > bestSnr) {
            bestSnr = snr;
            best = lag;
        }
    }
    return best;
}

// The SNR of early[n] against late[n + lag] (lag 0 or more) for every n from
// skip on that late holds, as the goldens' notes measure it: the signal is
// early's when signalEarly is set, else late's.
double SnrAtLag(const std::vector<int16_t>& early, const std::vector<int16_t>& late, int lag, size_t skip,
                bool signalEarly)
{
    EXPECT_GE(lag, 0);
    const size_t end = std::min(early.size(), late.size() - static_cast<size_t>(lag));
    EXPECT_GT(end, skip);
    if (lag < 0 || end <= skip)
        return -1e9;
    return signalEarly ? Snr(early, skip, late, skip + lag, end - skip) : Snr(late, skip + lag, early, skip, end - skip);
}

// The goldens' notes, per file and mode: ffmpeg's decoding of the reference
// bitstream against the reference output, and the reference coder against
// its input (first two frames skipped, dB).
struct Published {
    double ffmpegVsReference;
    double referenceVsInput;
};
const Published kPublished[2][7] = {
    {{15.70, 7.98}, {15.25, 11.10}, {14.76, 12.79}, {12.89, -0.05}, {16.89, 7.63}, {17.04, 7.20}, {16.80, 7.63}},
    {{15.06, 7.94}, {15.09, 10.93}, {15.46, 12.31}, {13.17, -0.24}, {16.73, 7.54}, {16.82, 7.16}, {16.61, 7.53}},
};

TEST_P(IlbcFfmpeg, DecodesOurBitstreamLikeTheReference)
{
    const auto [file, mode] = GetParam();
    const int blockLen = mode * 8;
    const int frameBytes = mode == 30 ? 50 : 38;
    const std::vector<int16_t> input = ReadInput(file);
    const std::vector<uint8_t> refBits = ReadBits(file, mode);
    const std::vector<int16_t> refOut = ReadOutput(file, mode);
    const int frames = static_cast<int>(input.size()) / blockLen;
    const Published& published = kPublished[mode == 30][file];

    CiLBC encoder, decoder;
    std::vector<uint8_t> ourBits(static_cast<size_t>(frames) * frameBytes);
    std::vector<int16_t> ourOut(static_cast<size_t>(frames) * blockLen);
    for (int f = 0; f < frames; f++) {
        encoder.Encode(input.data() + f * blockLen, blockLen * 2, ourBits.data() + f * frameBytes);
        decoder.Decode(ourBits.data() + f * frameBytes, frameBytes, ourOut.data() + f * blockLen);
    }

    // ffmpeg's start-up burst fills its first two frames.
    const size_t skip = 2 * static_cast<size_t>(blockLen);
    const std::vector<int16_t> ffRef = FfmpegDecode(refBits, mode, "reference");
    const std::vector<int16_t> ffOurs = FfmpegDecode(ourBits, mode, "ours");
    ASSERT_EQ(ffOurs.size(), ourOut.size());
    const int refLag = BestLag(ffRef, refOut, skip);
    const int ourLag = BestLag(ffOurs, ourOut, skip);
    const double refSnr = SnrAtLag(ffRef, refOut, refLag, skip, false);
    const double ourSnr = SnrAtLag(ffOurs, ourOut, ourLag, skip, false);
    // Both coders against the input: ours (encoder and decoder) and the reference's.
    const int inLagRef = BestLag(input, refOut, skip);
    const int inLagOurs = BestLag(input, ourOut, skip);
    const double inSnrRef = SnrAtLag(input, refOut, inLagRef, skip, true);
    const double inSnrOurs = SnrAtLag(input, ourOut, inLagOurs, skip, true);
    std::printf("F0%d %d ms: ffmpeg vs reference output %.2f dB at lag %d (published %.2f), ffmpeg vs ours %.2f dB "
                "at lag %d; against the input: reference %.2f dB at lag %d (published %.2f), ours %.2f dB at lag %d\n",
                file, mode, refSnr, refLag, published.ffmpegVsReference, ourSnr, ourLag, inSnrRef, inLagRef,
                published.referenceVsInput, inSnrOurs, inLagOurs);
    const int delay = mode == 30 ? 80 : 40;
    EXPECT_EQ(refLag, delay);
    EXPECT_EQ(ourLag, delay);
    // The figures are measured as the notes measure them.
    EXPECT_NEAR(refSnr, published.ffmpegVsReference, 0.006);
    EXPECT_NEAR(inSnrRef, published.referenceVsInput, 0.006);
    EXPECT_GE(ourSnr, 12.0);
    EXPECT_GE(ourSnr, refSnr - 1.0);
    EXPECT_EQ(inLagOurs, inLagRef);
    EXPECT_GE(inSnrOurs, published.referenceVsInput - 0.5);
    EXPECT_GE(inSnrOurs, inSnrRef - 0.5);
}

std::vector<PeerCase> AllCases()
{
    std::vector<PeerCase> cases;
    for (int mode : {20, 30})
        for (int file = 0; file <= 6; file++)
            cases.push_back({file, mode});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Files, IlbcFfmpeg, testing::ValuesIn(AllCases()), CaseName);

} // namespace
