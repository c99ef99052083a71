// G.729 Annex A against two independent implementations: libbcg729 (linked)
// and ffmpeg's decoder (run as a program). Neither is bit-exact with the
// standard, so the yardstick is what each makes of the standard's own
// frames against the standard's output, measured in the same run; frames
// crossing between them and us must do as well.
#include <gtest/gtest.h>

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/CG729Codec.h"
#include "codecs/g729/g729a.h"
#include "tests/codecs/G729VectorSupport.h"
#include "tests/support/PeerTools.h"

using namespace g729test;

namespace {

namespace fs = std::filesystem;

// Ratio of the reference's energy to the energy of the difference, in dB, over the shorter of the
// two lengths. An error of 10 on samples of 1000 gives 10 * log10(10000) = 40 dB. Equal signals
// get a finite 200 in place of a division by zero. Empty input gets 200 too, so the tests compare
// lengths before they trust a ratio.
double Snr(const std::vector<int16_t>& ref, const std::vector<int16_t>& x)
{
    double sig = 0, err = 0;
    for (size_t i = 0; i < ref.size() && i < x.size(); i++) {
        double d = static_cast<double>(ref[i]) - x[i];
        sig += static_cast<double>(ref[i]) * ref[i];
        err += d * d;
    }
    if (err == 0)
        return 200;
    return 10 * std::log10(sig / err);
}

// Packs each frame of kSerialWords serial words into 10 bytes, the form all three decoders take,
// and hands back the expected output through pst. EXPECT is used because ASSERT cannot return from
// a function with a result.
std::vector<uint8_t> BytesOfVector(const char* name, std::vector<int16_t>* pst)
{
    bool okBit, okPst;
    auto bits = ReadWords(kVectorDir + name + ".BIT", okBit);
    *pst = ReadWords(kVectorDir + name + ".PST", okPst);
    EXPECT_TRUE(okBit && okPst) << "missing vector " << name;
    const size_t frames = bits.size() / kSerialWords;
    std::vector<uint8_t> bytes(frames * 10);
    for (size_t f = 0; f < frames; f++)
        g729a_serial_to_bytes(&bits[f * kSerialWords], &bytes[f * 10]);
    return bytes;
}

// Ten bytes become 80 samples, hence the factor 8. A new codec for each call means no decoder
// state carries over from an earlier stream.
std::vector<int16_t> OurDecode(const std::vector<uint8_t>& frames)
{
    CG729Codec codec;
    std::vector<int16_t> pcm(frames.size() * 8);
    codec.Decode(frames.data(), static_cast<int>(frames.size()), pcm.data());
    return pcm;
}

std::vector<uint8_t> OurEncode(const std::vector<int16_t>& pcm)
{
    CG729Codec codec;
    const size_t frames = pcm.size() / 80;
    std::vector<uint8_t> out(frames * 10);
    // The length is in bytes of PCM, 160 for a frame of 80 samples, not in samples.
    codec.Encode(pcm.data(), static_cast<int>(frames * 160), out.data());
    return out;
}

// One context serves the whole stream, since each frame decodes from the state left by the one
// before. The input must be whole 10-byte frames. The three zeros mark each frame as received, not
// SID and not an RFC 3389 payload.
std::vector<int16_t> BcgDecode(const std::vector<uint8_t>& frames)
{
    bcg729DecoderChannelContextStruct* ctx = initBcg729DecoderChannel();
    std::vector<int16_t> pcm(frames.size() * 8);
    for (size_t f = 0; f * 10 < frames.size(); f++)
        bcg729Decoder(ctx, &frames[f * 10], 10, 0, 0, 0, &pcm[f * 80]);
    closeBcg729DecoderChannel(ctx);
    return pcm;
}

std::vector<uint8_t> BcgEncode(const std::vector<int16_t>& pcm)
{
    // 0 turns voice activity detection off. With it on, frames could be shorter than 10 bytes and
    // the fixed spacing in out would not hold.
    bcg729EncoderChannelContextStruct* ctx = initBcg729EncoderChannel(0);
    const size_t frames = pcm.size() / 80;
    std::vector<uint8_t> out(frames * 10);
    for (size_t f = 0; f < frames; f++) {
        uint8_t len = 0;
        bcg729Encoder(ctx, &pcm[f * 80], &out[f * 10], &len);
        EXPECT_EQ(len, 10);
    }
    closeBcg729EncoderChannel(ctx);
    return out;
}

std::vector<int16_t> SpeechInput()
{
    bool ok;
    auto pcm = ReadWords(kVectorDir + "SPEECH.IN", ok);
    EXPECT_TRUE(ok) << "missing SPEECH.IN";
    // Cuts the input to whole frames, which is what both encoders code.
    pcm.resize(pcm.size() / 80 * 80);
    return pcm;
}

// The decoders' output lags the input by the encoder's look-ahead.
constexpr int kCodecDelay = 40;

// Drops the first kCodecDelay output samples and the last kCodecDelay input samples, so out[40] is
// compared with input[0]. Both signals must be at least that long.
double SnrAgainstInput(const std::vector<int16_t>& input, const std::vector<int16_t>& out)
{
    std::vector<int16_t> aligned(out.begin() + kCodecDelay, out.end());
    return Snr(std::vector<int16_t>(input.begin(), input.end() - kCodecDelay), aligned);
}

// ffmpeg runs once per decoding, on files in one folder for the suite; the
// yardsticks are measured once.
class G729Peers : public testing::Test {
protected:
    // The folder must exist before FfmpegDecode runs, because that writes its files there. An
    // early return leaves s_ready false, and SetUp acts on it for each test.
    static void SetUpTestSuite()
    {
        s_tmp = new quortest::TempDir;
        if (!quortest::ToolInstalled(quortest::kFfmpeg) || !s_tmp->Create("quor-g729"))
            return;
        std::vector<int16_t> pst;
        auto itu = BytesOfVector("SPEECH", &pst);
        s_input = SpeechInput();
        s_bcgYardstick = Snr(pst, BcgDecode(itu));
        s_ffmpegYardstick = Snr(pst, FfmpegDecode(itu));
        s_ituVsInput = SnrAgainstInput(s_input, pst);
        std::cout << "yardsticks on the standard's SPEECH frames against its output: libbcg729 "
                  << s_bcgYardstick << " dB, ffmpeg " << s_ffmpegYardstick << " dB; its output against the input "
                  << s_ituVsInput << " dB\n";
        s_ready = true;
    }

    static void TearDownTestSuite()
    {
        delete s_tmp;
        s_tmp = nullptr;
    }

    void SetUp() override
    {
        // The missing tool is dealt with first, so that s_ready being false afterwards points to
        // another cause, such as the folder.
        QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(quortest::kFfmpeg), quortest::kFfmpeg);
        ASSERT_TRUE(s_ready) << "yardsticks could not be measured";
    }

    // Every call reuses the same two file names, so a result must be read back before the next
    // call, as is done here. A failed run returns an empty vector, which the tests' length check
    // turns into a failure.
    static std::vector<int16_t> FfmpegDecode(const std::vector<uint8_t>& frames)
    {
        const fs::path in = s_tmp->Path() / "in.g729", out = s_tmp->Path() / "decoded.raw";
        quortest::WriteFile(in, frames.data(), frames.size());
        if (!quortest::RunFfmpeg(s_tmp->Path(), {"-f", "g729", "-i", in.string(), "-f", "s16le", "-c:a", "pcm_s16le", out.string()}))
            return {};
        auto bytes = quortest::ReadFile(out);
        std::vector<int16_t> s(bytes.size() / 2);
        // Joins little-endian byte pairs: 0xFE, 0xFF gives 65534, which as int16_t is -2.
        for (size_t i = 0; i < s.size(); ++i)
            s[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        return s;
    }

    static inline quortest::TempDir* s_tmp = nullptr;
    static inline bool s_ready = false;
    static inline std::vector<int16_t> s_input;
    static inline double s_bcgYardstick = 0;
    static inline double s_ffmpegYardstick = 0;
    static inline double s_ituVsInput = 0;
};

// A decoder of ours that is right sits as close to each peer as the
// standard's own output does; 1 dB absorbs that the frames differ.
constexpr double kMarginDb = 1.0;

// One set of libbcg729 frames goes through all three decoders, so differences come from decoding
// alone.
TEST_F(G729Peers, Bcg729FramesDecodeWithOurs)
{
    auto frames = BcgEncode(s_input);
    auto ours = OurDecode(frames);
    auto bcg = BcgDecode(frames);
    auto ff = FfmpegDecode(frames);
    ASSERT_EQ(ff.size(), ours.size());
    // The first argument is the reference whose energy is measured.
    const double vsBcg = Snr(bcg, ours), vsFfmpeg = Snr(ours, ff);
    const double oursVsInput = SnrAgainstInput(s_input, ours), bcgVsInput = SnrAgainstInput(s_input, bcg);
    std::cout << "libbcg729's frames: ours against libbcg729 " << vsBcg << " dB, ffmpeg against ours " << vsFfmpeg
              << " dB; against the input ours " << oursVsInput << " dB, libbcg729 " << bcgVsInput << " dB\n";
    // Each limit is relative: a yardstick of 20 dB would demand at least 19 dB here.
    EXPECT_GE(vsBcg, s_bcgYardstick - kMarginDb);
    EXPECT_GE(vsFfmpeg, s_ffmpegYardstick - kMarginDb);
    // The input is compared through libbcg729's own decoding, because its encoder's loss is in
    // both figures.
    EXPECT_GE(oursVsInput, bcgVsInput - kMarginDb);
}

// Our frames, decoded by each peer, come as close to our decoding as the
// standard's frames come to the standard's output.
TEST_F(G729Peers, OurFramesDecodeInPeers)
{
    auto frames = OurEncode(s_input);
    auto ours = OurDecode(frames);
    auto bcg = BcgDecode(frames);
    auto ff = FfmpegDecode(frames);
    ASSERT_EQ(ff.size(), ours.size());
    const double vsBcg = Snr(ours, bcg), vsFfmpeg = Snr(ours, ff), vsInput = SnrAgainstInput(s_input, ours);
    std::cout << "our frames: libbcg729 against ours " << vsBcg << " dB, ffmpeg against ours " << vsFfmpeg
              << " dB; ours against the input " << vsInput << " dB\n";
    EXPECT_GE(vsBcg, s_bcgYardstick - kMarginDb);
    EXPECT_GE(vsFfmpeg, s_ffmpegYardstick - kMarginDb);
    // Here the encoder is ours too, so the bar is how close the standard's output comes to the
    // same input.
    EXPECT_GE(vsInput, s_ituVsInput - kMarginDb);
}

} // namespace
