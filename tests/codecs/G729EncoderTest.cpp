// The encoder against the standard's test vectors: every .IN through a fresh
// encoder must give its .BIT word for word. A mismatch names the first
// frame and the first parameter that differs, read against the reference's
// own parameters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "codecs/CG729Codec.h"
#include "codecs/g729/G729Core.h"
#include "codecs/g729/g729a.h"
#include "tests/codecs/G729VectorSupport.h"

namespace {

using namespace g729test;

constexpr const char* kEncoderVectors[] = {"ALGTHM", "FIXED", "LSP", "PITCH", "SPEECH", "TAME", "TEST"};
constexpr int kEncRecordWords = 73;  // reference encoder record per frame
constexpr int kEncParamsAt = 40;     // its 11 parameters start here
const char* const kParamNames[g729::kPrmSize] = {"L0L1", "L2L3", "P1", "P0", "C1", "S1",
                                                 "GA1GB1", "P2", "C2", "S2", "GA2GB2"};

struct Vector {
    std::vector<int16_t> in;
    std::vector<int16_t> bit;
    std::vector<int16_t> enc;
    int frames = 0;
};

Vector Load(const std::string& name)
{
    Vector v;
    bool okIn = false, okBit = false, okEnc = false;
    v.in = ReadWords(kVectorDir + name + ".IN", okIn);
    v.bit = ReadWords(kVectorDir + name + ".BIT", okBit);
    v.enc = ReadWords(kGoldenDir + name + ".ENC", okEnc);
    EXPECT_TRUE(okIn && okBit && okEnc) << "missing vector files of " << name;
    // Whole frames only; a trailing partial frame of .IN is dropped.
    v.frames = static_cast<int>(v.in.size()) / kFrameSamples;
    EXPECT_EQ(static_cast<size_t>(v.frames) * kSerialWords, v.bit.size()) << name;
    return v;
}

// One frame of the serial stream, as the encoder writes it.
std::vector<int16_t> EncodeSerial(g729a_encoder* enc, const int16_t* pcm)
{
    uint8_t bytes[kG729FrameBytes];
    g729a_encode_frame(enc, pcm, bytes);
    return std::vector<int16_t>(enc->serial, enc->serial + kSerialWords);
}

std::string FirstDifference(const g729a_encoder* enc, const Vector& v, int frame)
{
    const int16_t* ref = &v.enc[static_cast<size_t>(frame) * kEncRecordWords + kEncParamsAt];
    for (int i = 0; i < g729::kPrmSize; i++)
        if (enc->prm[i] != ref[i])
            return std::string(kParamNames[i]) + " is " + std::to_string(enc->prm[i]) + ", reference " +
                   std::to_string(ref[i]);
    return "serial framing";
}

class G729EncoderVector : public ::testing::TestWithParam<const char*> {};

TEST_P(G729EncoderVector, FreshEncoderGivesTheBitstream)
{
    const std::string name = GetParam();
    Vector v = Load(name);
    ASSERT_GT(v.frames, 0);
    g729a_encoder* enc = g729a_encoder_create();
    ASSERT_NE(enc, nullptr);
    int matched = 0, firstBad = -1;
    std::string why;
    for (int f = 0; f < v.frames; f++) {
        std::vector<int16_t> serial = EncodeSerial(enc, &v.in[static_cast<size_t>(f) * kFrameSamples]);
        bool same = std::memcmp(serial.data(), &v.bit[static_cast<size_t>(f) * kSerialWords],
                                kSerialWords * sizeof(int16_t)) == 0;
        if (same) {
            matched++;
        } else if (firstBad < 0) {
            firstBad = f;
            why = FirstDifference(enc, v, f);
        }
    }
    g729a_encoder_free(enc);
    std::cout << name << ": " << matched << " of " << v.frames << " frames match the bitstream\n";
    EXPECT_EQ(matched, v.frames) << name << ": " << matched << " of " << v.frames
                                 << " frames bit-exact; first differing frame " << firstBad << " (" << why << ")";
}

INSTANTIATE_TEST_SUITE_P(Vectors, G729EncoderVector, ::testing::ValuesIn(kEncoderVectors),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// Through the codec object, in packets of two frames, each 10-byte frame
// is the frame's 80 bits of .BIT, most significant bit first.
TEST_P(G729EncoderVector, CodecPacketsCarryTheBitstreamBits)
{
    const std::string name = GetParam();
    Vector v = Load(name);
    const int frames = v.frames;
    ASSERT_GT(frames, 0);
    std::vector<uint8_t> expected(static_cast<size_t>(frames) * kG729FrameBytes);
    for (int f = 0; f < frames; f++)
        for (int k = 0; k < 80; k++)
            if (v.bit[static_cast<size_t>(f) * kSerialWords + 2 + k] == g729::kBit1)
                expected[static_cast<size_t>(f) * 10 + k / 8] |= static_cast<uint8_t>(0x80 >> (k % 8));

    CG729Codec codec;
    std::vector<uint8_t> out(expected.size());
    // Two-frame packets, and a last single frame where the count is odd.
    for (int f = 0; f < frames; f += 2) {
        int n = std::min(2, frames - f);
        codec.Encode(&v.in[static_cast<size_t>(f) * kFrameSamples], n * CG729Codec::kFramePcmBytes,
                     &out[static_cast<size_t>(f) * 10]);
    }
    int matched = 0, firstBad = -1;
    for (int f = 0; f < frames; f++) {
        if (std::memcmp(&out[static_cast<size_t>(f) * 10], &expected[static_cast<size_t>(f) * 10], 10) == 0)
            matched++;
        else if (firstBad < 0)
            firstBad = f;
    }
    std::cout << name << ": " << matched << " of " << frames << " 10-byte frames match\n";
    EXPECT_EQ(matched, frames) << name << ": " << matched << " of " << frames
                               << " 10-byte frames equal; first differing frame " << firstBad;
}

// The RTP form of the first SPEECH frame, as written out for that vector.
TEST(G729Encoder, FirstSpeechFrameBytes)
{
    Vector v = Load("SPEECH");
    ASSERT_GE(v.frames, 2);
    CG729Codec codec;
    uint8_t out[CG729Codec::kPacketBytes] = {};
    codec.Encode(v.in.data(), 2 * CG729Codec::kFramePcmBytes, out);
    const uint8_t frame0[10] = {0x1a, 0xc1, 0x00, 0xa0, 0x00, 0xfa, 0xc2, 0xff, 0xfd, 0x50};
    EXPECT_EQ(std::memcmp(out, frame0, sizeof frame0), 0);
}

// Two encoders fed two vectors frame by frame in turn give, each, what
// they give alone: no coder memory is shared between instances.
TEST(G729Encoder, InterleavedEncodersEqualEachAlone)
{
    Vector a = Load("SPEECH");
    Vector b = Load("PITCH");
    int frames = std::min(a.frames, b.frames);
    ASSERT_GT(frames, 0);
    auto alone = [frames](const Vector& v) {
        std::vector<std::vector<int16_t>> out;
        g729a_encoder* enc = g729a_encoder_create();
        for (int f = 0; f < frames; f++)
            out.push_back(EncodeSerial(enc, &v.in[static_cast<size_t>(f) * kFrameSamples]));
        g729a_encoder_free(enc);
        return out;
    };
    std::vector<std::vector<int16_t>> aloneA = alone(a), aloneB = alone(b);
    g729a_encoder* ea = g729a_encoder_create();
    g729a_encoder* eb = g729a_encoder_create();
    ASSERT_TRUE(ea && eb);
    int same = 0, firstBad = -1;
    for (int f = 0; f < frames; f++) {
        bool ok = EncodeSerial(ea, &a.in[static_cast<size_t>(f) * kFrameSamples]) == aloneA[f];
        ok = EncodeSerial(eb, &b.in[static_cast<size_t>(f) * kFrameSamples]) == aloneB[f] && ok;
        if (ok)
            same++;
        else if (firstBad < 0)
            firstBad = f;
    }
    g729a_encoder_free(ea);
    g729a_encoder_free(eb);
    EXPECT_EQ(same, frames) << "first differing frame " << firstBad;
}

} // namespace
