// GSM 06.10 through the codec pool, checked against ffmpeg: its own decoder
// ("gsm", written apart from libgsm) reads our frames, and its libgsm encoder
// writes frames that ours reads. ffmpeg runs as an outside program on raw
// files in a temporary folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "codecs/CG610Codec.h"
#include "codecs/CMediaCodecPool.h"
#include "codecs/CMediaCodecPoolLib.h"
#include "tests/support/PeerTools.h"

namespace {

namespace fs = std::filesystem;

using quortest::kFfmpeg;
using quortest::ReadFile;
using quortest::WriteFile;

constexpr int kFrameSamples = 160;
constexpr int kFramePcm = 320;
constexpr int kFrameBytes = 33;
constexpr double kPi = 3.14159265358979323846;

// Something like speech for a coder: a gliding tone with a second partial, a
// slow syllable envelope, a little noise, and some frames of silence.
std::vector<int16_t> SpeechLike(int frames, unsigned seed)
{
    std::mt19937 noise(seed);
    std::uniform_int_distribution<int> hiss(-300, 300);
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * kFrameSamples);
    double phase = 0;
    for (size_t i = 0; i < pcm.size(); ++i) {
        const double t = static_cast<double>(i) / 8000.0;
        const double f = 180.0 + 120.0 * std::sin(2 * kPi * 0.7 * t);
        phase += 2 * kPi * f / 8000.0;
        const double envelope = 0.5 + 0.5 * std::sin(2 * kPi * 3.0 * t);
        const bool pause = (i / kFrameSamples) % 23 == 11;
        double v = pause ? 0 : envelope * (9000 * std::sin(phase) + 3000 * std::sin(3.1 * phase)) + hiss(noise);
        pcm[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
    return pcm;
}

std::vector<int16_t> Tone(double hz, double amplitude, int frames)
{
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * kFrameSamples);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * kPi * hz * static_cast<double>(i) / 8000.0)));
    return pcm;
}

std::vector<uint8_t> EncodeAll(CMediaCodecPoolLib& lib, const std::vector<int16_t>& pcm)
{
    const int pcmBytes = static_cast<int>(pcm.size() * 2);
    std::vector<uint8_t> out(static_cast<size_t>(lib.GetEncodedSize(kCodecGSM, pcmBytes)));
    EXPECT_EQ(out.size(), pcm.size() / kFrameSamples * kFrameBytes);
    EXPECT_TRUE(lib.Encode(kCodecGSM, pcm.data(), pcmBytes, out.data()));
    return out;
}

std::vector<int16_t> DecodeAll(CMediaCodecPoolLib& lib, const std::vector<uint8_t>& frames)
{
    const int payloadBytes = static_cast<int>(frames.size());
    std::vector<int16_t> pcm(static_cast<size_t>(lib.GetPcmSize(kCodecGSM, payloadBytes)) / 2);
    EXPECT_EQ(pcm.size(), frames.size() / kFrameBytes * kFrameSamples);
    EXPECT_TRUE(lib.Decode(kCodecGSM, frames.data(), payloadBytes, pcm.data()));
    return pcm;
}

double Energy(const int16_t* pcm, size_t n)
{
    double sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += static_cast<double>(pcm[i]) * pcm[i];
    return sum;
}

// Share of the signal's energy at one frequency (Goertzel, window length n).
double ShareAt(const int16_t* pcm, size_t n, double hz)
{
    const double w = 2 * kPi * hz / 8000.0;
    const double c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < n; ++i) {
        const double s0 = pcm[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;   // |X(f)|^2
    // 1 for a pure sine at that frequency, near 0 far from it.
    return 2 * power / static_cast<double>(n) / Energy(pcm, n);
}

// --- sizes and framing

TEST(Gsm, SizesTable)
{
    CG610Codec codec;
    struct { int payload; int pcm; } rows[] = {
        {33, 320}, {66, 640}, {32, 0}, {34, 0}, {0, 0}, {-33, 0}, {3300, 32000}, {1, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.payload);
        EXPECT_EQ(codec.GetPcmSize(r.payload), r.pcm);
    }
    EXPECT_EQ(codec.GetPayloadSize(), 33);

    CMediaCodecPoolLib lib;
    EXPECT_EQ(lib.GetPcmSize(kCodecGSM, 66), 640);
    EXPECT_EQ(lib.GetPcmSize(kCodecGSM, 34), 0);
    EXPECT_EQ(lib.GetEncodedSize(kCodecGSM, 640), 66);
    EXPECT_EQ(lib.GetEncodedSize(kCodecGSM, 330), 0);
    EXPECT_EQ(lib.GetEncodedSize(kCodecGSM, 160), 0);
    EXPECT_EQ(CMediaCodecPool::GetPayloadSize(lib.GetPool(), kCodecGSM), 33);
    EXPECT_EQ(CMediaCodecPool::GetPayloadType(kCodecGSM), 3);
    EXPECT_EQ(CMediaCodecPool::IndexFromPayloadType(3), kCodecGSM);
}

TEST(Gsm, EncodeWritesWholeFramesWithSignature)
{
    CMediaCodecPoolLib lib;
    const auto pcm = SpeechLike(2, 1);
    std::vector<uint8_t> out(70, 0xA5);
    ASSERT_TRUE(lib.Encode(kCodecGSM, pcm.data(), 640, out.data()));
    EXPECT_EQ(out[0] >> 4, 0xD);
    EXPECT_EQ(out[33] >> 4, 0xD);
    for (size_t i = 66; i < out.size(); ++i)
        EXPECT_EQ(out[i], 0xA5) << "byte " << i;
}

// Lengths that are not whole frames: only the whole frames are coded, and
// nothing is written past them.
TEST(Gsm, PartialFramesAreNotCoded)
{
    const auto pcm = SpeechLike(3, 2);
    struct { const char* name; int pcmBytes; int written; } encodeRows[] = {
        {"one_and_a_bit", 330, 33}, {"just_short", 318, 0}, {"none", 0, 0},
        {"odd_byte", 641, 66},      {"negative", -320, 0},
    };
    for (const auto& r : encodeRows) {
        SCOPED_TRACE(r.name);
        CG610Codec codec;
        std::vector<uint8_t> out(100, 0x5A);
        codec.Encode(pcm.data(), r.pcmBytes, out.data());
        for (int i = 0; i < r.written; i += kFrameBytes)
            EXPECT_EQ(out[i] >> 4, 0xD);
        for (size_t i = static_cast<size_t>(r.written); i < out.size(); ++i)
            ASSERT_EQ(out[i], 0x5A) << "byte " << i;
    }

    CG610Codec encoder;
    std::vector<uint8_t> frames(99);
    encoder.Encode(pcm.data(), 960, frames.data());
    struct { const char* name; int payloadBytes; int samples; } decodeRows[] = {
        {"one_and_a_bit", 34, 160}, {"just_short", 32, 0}, {"two_and_most", 98, 320},
        {"none", 0, 0},             {"negative", -33, 0},
    };
    for (const auto& r : decodeRows) {
        SCOPED_TRACE(r.name);
        CG610Codec codec;
        std::vector<int16_t> back(500, 0x1234);
        codec.Decode(frames.data(), r.payloadBytes, back.data());
        for (size_t i = static_cast<size_t>(r.samples); i < back.size(); ++i)
            ASSERT_EQ(back[i], 0x1234) << "sample " << i;
    }
}

// --- state

TEST(Gsm, ResetStartsFreshState)
{
    CMediaCodecPoolLib lib;
    const auto pcm = SpeechLike(5, 3);
    const auto first = EncodeAll(lib, pcm);
    const auto continued = EncodeAll(lib, pcm);
    lib.ResetCodecs();
    const auto afterReset = EncodeAll(lib, pcm);
    EXPECT_EQ(first, afterReset);
    EXPECT_NE(first, continued);   // the state carried on from the first run

    // Carrying on is the same as one long run: two calls equal one.
    std::vector<int16_t> twice(pcm);
    twice.insert(twice.end(), pcm.begin(), pcm.end());
    CMediaCodecPoolLib other;
    const auto oneRun = EncodeAll(other, twice);
    std::vector<uint8_t> joined(first);
    joined.insert(joined.end(), continued.begin(), continued.end());
    EXPECT_EQ(oneRun, joined);

    // The decoder likewise.
    const auto d1 = DecodeAll(lib, first);
    const auto d2 = DecodeAll(lib, first);
    lib.ResetCodecs();
    EXPECT_EQ(DecodeAll(lib, first), d1);
    EXPECT_NE(d1, d2);
}

// Two pools never share coder state: interleaving them changes nothing.
TEST(Gsm, PoolsKeepTheirOwnState)
{
    const auto a = SpeechLike(6, 4);
    const auto b = Tone(440, 6000, 6);
    CMediaCodecPoolLib alone;
    const auto aAlone = EncodeAll(alone, a);

    CMediaCodecPoolLib p1, p2;
    std::vector<uint8_t> aMixed(aAlone.size()), scratch(kFrameBytes);
    for (int f = 0; f < 6; ++f) {
        ASSERT_TRUE(p1.Encode(kCodecGSM, a.data() + f * kFrameSamples, kFramePcm, aMixed.data() + f * kFrameBytes));
        ASSERT_TRUE(p2.Encode(kCodecGSM, b.data() + f * kFrameSamples, kFramePcm, scratch.data()));
    }
    EXPECT_EQ(aMixed, aAlone);
}

// A frame without the signature decodes to silence and leaves the state as
// it was, so the frames after it decode as if it had not been there.
TEST(Gsm, RejectedFrameDoesNotStopTheNext)
{
    CMediaCodecPoolLib enc;
    const auto good = EncodeAll(enc, SpeechLike(2, 5));

    std::vector<uint8_t> withBad(good.begin(), good.begin() + kFrameBytes);
    std::vector<uint8_t> bad(kFrameBytes, 0x5C);   // top nibble 5
    withBad.insert(withBad.end(), bad.begin(), bad.end());
    withBad.insert(withBad.end(), good.begin() + kFrameBytes, good.end());

    CMediaCodecPoolLib d1, d2;
    const auto clean = DecodeAll(d1, good);
    std::vector<int16_t> mixed(3 * kFrameSamples, 0x4321);
    ASSERT_TRUE(d2.Decode(kCodecGSM, withBad.data(), 3 * kFrameBytes, mixed.data()));
    EXPECT_TRUE(std::equal(clean.begin(), clean.begin() + kFrameSamples, mixed.begin()));
    EXPECT_TRUE(std::all_of(mixed.begin() + kFrameSamples, mixed.begin() + 2 * kFrameSamples,
                            [](int16_t s) { return s == 0; }));
    EXPECT_TRUE(std::equal(clean.begin() + kFrameSamples, clean.end(), mixed.begin() + 2 * kFrameSamples));
}

// A tone keeps its level and its pitch through the coder.
TEST(Gsm, ToneKeepsEnergy)
{
    struct { double hz; double amplitude; } rows[] = {{300, 4000}, {1000, 8000}, {2500, 12000}, {1000, 300}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.hz);
        SCOPED_TRACE(r.amplitude);
        CMediaCodecPoolLib lib;
        const auto in = Tone(r.hz, r.amplitude, 50);
        const auto out = DecodeAll(lib, EncodeAll(lib, in));
        ASSERT_EQ(out.size(), in.size());
        // The coder settles within a few frames; judge the rest.
        const size_t skip = 5 * kFrameSamples, n = in.size() - skip;
        const double ratio = Energy(out.data() + skip, n) / Energy(in.data() + skip, n);
        EXPECT_GT(ratio, 0.5);   // within 3 dB
        EXPECT_LT(ratio, 2.0);
        EXPECT_GT(ShareAt(out.data() + skip, n, r.hz), 0.8);
    }
}

TEST(Gsm, SilenceStaysQuiet)
{
    CMediaCodecPoolLib lib;
    const std::vector<int16_t> zeros(20 * kFrameSamples, 0);
    const auto out = DecodeAll(lib, EncodeAll(lib, zeros));
    for (int16_t s : out)
        ASSERT_LE(std::abs(s), 64);
}

// --- against ffmpeg

std::vector<int16_t> ToSamples(const std::vector<uint8_t>& bytes)
{
    std::vector<int16_t> s(bytes.size() / 2);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return s;
}

class FfmpegGsm : public ::testing::Test {
protected:
    void SetUp() override
    {
        QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(kFfmpeg), kFfmpeg);
        ASSERT_TRUE(m_tmp.Create("quor-gsm"));
        m_dir = m_tmp.Path();
    }

    // Runs ffmpeg to completion; its output goes to a log that a failure shows.
    bool Run(const std::vector<std::string>& args) { return quortest::RunFfmpeg(m_dir, args); }

    // ffmpeg's own GSM decoder (not libgsm) on a raw stream of 33-byte frames.
    std::vector<int16_t> FfmpegDecode(const std::vector<uint8_t>& frames)
    {
        const fs::path in = m_dir / "in.gsm", out = m_dir / "decoded.raw";
        WriteFile(in, frames.data(), frames.size());
        if (!Run({"-f", "gsm", "-c:a", "gsm", "-i", in.string(), "-f", "s16le", "-c:a", "pcm_s16le", out.string()}))
            return {};
        return ToSamples(ReadFile(out));
    }

    quortest::TempDir m_tmp;
    fs::path m_dir;
};

// Our frames, read by ffmpeg's decoder, give the PCM that our decoder gives.
TEST_F(FfmpegGsm, OurFramesDecodeAlikeInFfmpeg)
{
    struct { const char* name; std::vector<int16_t> pcm; } rows[] = {
        {"speech_like", SpeechLike(250, 7)},
        {"tone_1k", Tone(1000, 8000, 50)},
        {"full_scale", Tone(700, 32767, 25)},
        {"silence", std::vector<int16_t>(10 * kFrameSamples, 0)},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.name);
        CMediaCodecPoolLib lib;
        const auto frames = EncodeAll(lib, r.pcm);
        const auto ours = DecodeAll(lib, frames);
        const auto theirs = FfmpegDecode(frames);
        ASSERT_EQ(theirs.size(), ours.size());
        size_t mismatches = 0;
        for (size_t i = 0; i < ours.size(); ++i)
            if (ours[i] != theirs[i] && ++mismatches <= 5)
                ADD_FAILURE() << "sample " << i << ": ours " << ours[i] << ", ffmpeg " << theirs[i];
        EXPECT_EQ(mismatches, 0u);
    }
}

// ffmpeg's libgsm encoder writes the same frames as ours, and those frames
// decode with ours to what ffmpeg's own decoder makes of them.
TEST_F(FfmpegGsm, FfmpegFramesDecodeWithOurs)
{
    const auto pcm = SpeechLike(200, 8);
    const fs::path raw = m_dir / "in.raw", gsm = m_dir / "ffmpeg.gsm";
    WriteFile(raw, pcm.data(), pcm.size() * 2);
    ASSERT_TRUE(Run({"-f", "s16le", "-ar", "8000", "-ac", "1", "-i", raw.string(), "-c:a", "libgsm", "-f", "gsm",
                     gsm.string()}));
    const auto theirFrames = ReadFile(gsm);
    ASSERT_EQ(theirFrames.size(), 200u * kFrameBytes);

    CMediaCodecPoolLib lib;
    EXPECT_EQ(EncodeAll(lib, pcm), theirFrames);

    // Packet by packet, as a call receives them.
    std::vector<int16_t> ours(pcm.size());
    for (size_t f = 0; f < 200; ++f)
        ASSERT_TRUE(lib.Decode(kCodecGSM, theirFrames.data() + f * kFrameBytes, kFrameBytes,
                               ours.data() + f * kFrameSamples));
    EXPECT_EQ(ours, FfmpegDecode(theirFrames));

    // And what comes back is the input, coded: same level overall.
    const size_t skip = 5 * kFrameSamples;
    const double ratio = Energy(ours.data() + skip, ours.size() - skip) / Energy(pcm.data() + skip, pcm.size() - skip);
    EXPECT_GT(ratio, 0.5);
    EXPECT_LT(ratio, 2.0);
}

} // namespace
