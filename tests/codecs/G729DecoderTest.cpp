// The decoder on the standard's test vectors: every frame of every vector
// must give the reference output exactly. A mismatch names its frame and
// the first stage (parameters, synthesis, post-filter, output) that left
// the reference's intermediate values.
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <sstream>

#include "codecs/CG729Codec.h"
#include "codecs/g729/G729Shared.h"
#include "codecs/g729/G729Tables.h"
#include "codecs/g729/g729a.h"
#include "tests/codecs/G729VectorSupport.h"

using namespace g729test;

namespace {

// Words per frame in a .DPAR golden. Those read below are 0 for the bad-frame flag, 1 for the
// parity result, 12 and 16 for the pitch delays, 18 and 19 for the gains, and 20 onwards for A(z).
constexpr int kDparWords = 42;

// Decodes the serial frames stage by stage against the goldens and
// describes the first departure.
std::string FirstDeparture(const std::string& name, const std::vector<int16_t>& bits)
{
    bool ok1, ok2, ok3;
    auto dpar = ReadWords(kGoldenDir + name + ".DPAR", ok1);
    auto syn = ReadWords(kGoldenDir + name + ".SYN", ok2);
    auto pf = ReadWords(kGoldenDir + name + ".PF", ok3);
    // Returned as text, since the result is only added to the message of a check that has already
    // failed.
    if (!ok1 || !ok2 || !ok3)
        return "goldens missing";
    // The replay starts from a fresh decoder at frame 0, because each frame depends on the state
    // left by those before it.
    g729a_decoder* dec = g729a_decoder_create();
    const int frames = static_cast<int>(bits.size()) / kSerialWords;
    std::ostringstream out;
    for (int f = 0; f < frames; f++) {
        const int16_t* serial = &bits[static_cast<size_t>(f) * kSerialWords];
        // Skips the two leading words of the serial frame to reach its 80 bit words.
        const int16_t* bit = serial + 2;
        // One slot more than there are parameters: slot 0 is the bad-frame indicator and parameter
        // i goes to slot i + 1.
        g729::Word16 parm[g729::kPrmSize + 1] = {};
        // A single word of 0 marks the whole frame as erased, because a received zero bit is
        // kBit0.
        for (int i = 0; i < 80; i++)
            if (bit[i] == 0)
                parm[0] = 1;
        // Reads each parameter most significant bit first, with bit moving on across parameters:
        // bits 1, 0, 1 build 1, 2, 5. In an erased frame no word equals kBit1, so the parameters
        // come out as 0.
        for (int i = 0; i < g729::kPrmSize; i++)
            for (int b = 0; b < g729::kParamBits[i]; b++)
                parm[i + 1] = static_cast<g729::Word16>((parm[i + 1] << 1) | (*bit++ == g729::kBit1));
        // Replaces the received parity bit with the result of the check, so it has to follow the
        // unpacking of both the pitch index and the bit.
        parm[4] = g729::CheckPitchParity(parm[3], parm[4]);
        const int16_t* d = &dpar[static_cast<size_t>(f) * kDparWords];
        // Stops at the first stage that differs, since a wrong input here would make the later
        // stages differ as well.
        if (parm[0] != d[0] || parm[4] != d[1]) {
            out << "frame " << f << ": bfi/parity " << parm[0] << "/" << parm[4] << " expected " << d[0] << "/" << d[1];
            break;
        }
        // The frame starts kOrder words into the buffer, which leaves that many words in front of
        // it.
        g729::Word16* synth = dec->synth_buf + g729::kOrder;
        // Fills synth, Az_dec and T2, which are checked in turn and then handed to the
        // post-filter.
        g729::DecodeFrame(dec->decoder, parm, synth, dec->Az_dec, dec->T2);
        if (dec->T2[0] != d[12] || dec->T2[1] != d[16]) {
            out << "frame " << f << ": pitch delays " << dec->T2[0] << "," << dec->T2[1] << " expected " << d[12] << "," << d[16];
            break;
        }
        if (std::memcmp(dec->Az_dec, d + 20, sizeof dec->Az_dec) != 0) {
            out << "frame " << f << ": A(z) differs";
            break;
        }
        // 160 bytes are the frame's 80 samples. The comparison must come before the post-filter,
        // which works in place and overwrites the synthesis.
        if (std::memcmp(synth, &syn[static_cast<size_t>(f) * 80], 160) != 0) {
            out << "frame " << f << ": synthesis differs (gains " << dec->decoder.gain_pitch << "/" << dec->decoder.gain_code
                << " expected " << d[18] << "/" << d[19] << ")";
            break;
        }
        g729::PostFilter(dec->postFilter, synth, dec->Az_dec, dec->T2);
        if (std::memcmp(synth, &pf[static_cast<size_t>(f) * 80], 160) != 0) {
            out << "frame " << f << ": post-filter differs";
            break;
        }
        // Also works in place, so it has to follow the post-filter comparison.
        g729::PostProcess(dec->postProcess, synth, 80);
    }
    g729a_decoder_free(dec);
    std::string s = out.str();
    // If every compared stage agrees, the difference in the final output must arise in
    // post-processing.
    return s.empty() ? "no stage differs before post-processing" : s;
}

struct VectorCase { const char* name; bool throughCodec; };
constexpr VectorCase kVectors[] = {
    {"ALGTHM", true}, {"FIXED", true}, {"LSP", true},     {"PITCH", true},     {"SPEECH", true},
    {"TAME", true},   {"TEST", true},  {"PARITY", true},  {"ERASURE", false},  {"OVERFLOW", false},
};

class G729DecoderVectors : public testing::TestWithParam<VectorCase> {};

// The 10-byte vectors go through a fresh codec object, packet by packet as
// the media engine feeds it; the vectors with erased frames, which bytes
// cannot carry, go through the decoder core with their serial words.
TEST_P(G729DecoderVectors, MatchesReferenceOutput)
{
    const VectorCase& v = GetParam();
    bool okBit, okPst;
    auto bits = ReadWords(kVectorDir + v.name + ".BIT", okBit);
    auto pst = ReadWords(kVectorDir + v.name + ".PST", okPst);
    ASSERT_TRUE(okBit) << "missing " << v.name << ".BIT";
    ASSERT_TRUE(okPst) << "missing " << v.name << ".PST";
    const int frames = static_cast<int>(bits.size()) / kSerialWords;
    // An empty vector would otherwise pass with 0 of 0 frames matching.
    ASSERT_GT(frames, 0);
    std::vector<int16_t> ours(static_cast<size_t>(frames) * kFrameSamples);
    if (v.throughCodec) {
        std::vector<uint8_t> payload(static_cast<size_t>(frames) * 10);
        for (int f = 0; f < frames; f++)
            g729a_serial_to_bytes(&bits[static_cast<size_t>(f) * kSerialWords], &payload[static_cast<size_t>(f) * 10]);
        CG729Codec codec;
        int f = 0;
        // Sends packets of two frames while two remain. With 5 frames the calls start at 0 and 2,
        // and frame 4 goes alone as 10 bytes below.
        for (; f + 2 <= frames; f += 2)
            codec.Decode(&payload[static_cast<size_t>(f) * 10], 20, &ours[static_cast<size_t>(f) * kFrameSamples]);
        if (f < frames)
            codec.Decode(&payload[static_cast<size_t>(f) * 10], 10, &ours[static_cast<size_t>(f) * kFrameSamples]);
    } else {
        g729a_decoder* dec = g729a_decoder_create();
        ASSERT_NE(dec, nullptr);
        for (int f = 0; f < frames; f++)
            g729a_decode_serial(dec, &bits[static_cast<size_t>(f) * kSerialWords], &ours[static_cast<size_t>(f) * kFrameSamples]);
        g729a_decoder_free(dec);
    }
    FrameMatch m = CompareFrames(ours, pst, kFrameSamples);
    // Ties the comparison to the number of frames decoded, so that matched == total cannot hold
    // for only part of the vector.
    EXPECT_EQ(m.total, frames);
    std::cout << v.name << ": " << m.matched << " of " << m.total << " frames match\n";
    // The streamed text is evaluated only when the check fails, so the stage-by-stage replay costs
    // nothing on a pass.
    EXPECT_EQ(m.matched, m.total) << v.name << ": first differing frame " << m.firstBad << "; "
                                  << FirstDeparture(v.name, bits);
}

// The parity check of the 10-byte path flags exactly PARITY's 60 frames
// with a wrong parity bit: 4, 9, ..., 299.
TEST(G729DecoderParity, FlagsTheFramesWithAWrongParityBit)
{
    bool ok;
    auto bits = ReadWords(kVectorDir + "PARITY.BIT", ok);
    ASSERT_TRUE(ok) << "missing PARITY.BIT";
    g729a_decoder* dec = g729a_decoder_create();
    // Holds frame numbers rather than a count, so a flag on the wrong frame shows up as well as a
    // missing one.
    std::vector<int> flagged;
    const int frames = static_cast<int>(bits.size()) / kSerialWords;
    for (int f = 0; f < frames; f++) {
        uint8_t bytes[10];
        int16_t pcm[80];
        g729a_serial_to_bytes(&bits[static_cast<size_t>(f) * kSerialWords], bytes);
        g729a_decode_frame(dec, bytes, pcm);
        // Ten bytes can carry only ones and zeros, never an erasure, so a wrong parity bit must
        // not show up as a bad frame.
        EXPECT_EQ(dec->parm[0], 0) << "frame " << f;
        if (dec->parm[4])
            flagged.push_back(f);
    }
    g729a_decoder_free(dec);
    std::vector<int> expected;
    for (int f = 4; f < frames; f += 5)
        expected.push_back(f);
    EXPECT_EQ(flagged, expected);
    // The expected list is built from the file's own length, so a shortened file could still match
    // it. The count settles that: 4 to 299 in steps of 5 is 60 frames.
    EXPECT_EQ(flagged.size(), 60u);
}

// The generator uses the vector's name as the test name, so names in kVectors must be unique and
// contain only characters that GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(All, G729DecoderVectors, testing::ValuesIn(kVectors),
                         [](const testing::TestParamInfo<VectorCase>& i) { return std::string(i.param.name); });

} // namespace
