// CG729Codec and its coder states: sizes, lazy state, Reset, packets of
// several frames, independent instances, the parity check and the LSP
// stability step. The decoder's output is judged against the standard's
// SPEECH vector, which the vector tests show it decodes exactly.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codecs/CG729Codec.h"
#include "codecs/CMediaCodecPool.h"
#include "codecs/CMediaCodecPoolLib.h"
#include "codecs/g729/G729Shared.h"
#include "codecs/g729/G729Tables.h"
#include "codecs/g729/g729a.h"
#include "tests/codecs/G729VectorSupport.h"

using namespace g729test;

namespace {

// The first frames of a vector as 10-byte frames, and the reference output.
struct Vector {
    // Ten bytes per frame, so frame f starts at byte f * 10.
    std::vector<uint8_t> payload;
    std::vector<int16_t> pst;
    // Can be lower than the number asked for when the vector is short.
    int frames = 0;
};

// Failures to read are recorded with EXPECT, which lets a function with a return value carry on,
// so the calling test is marked failed but still runs.
Vector LoadVector(const char* name, int maxFrames)
{
    Vector v;
    bool okBit, okPst;
    auto bits = ReadWords(kVectorDir + name + ".BIT", okBit);
    auto pst = ReadWords(kVectorDir + name + ".PST", okPst);
    EXPECT_TRUE(okBit && okPst) << "missing vector " << name;
    // The integer division drops a trailing partial frame, and everything below is sized from this
    // count.
    v.frames = std::min(maxFrames, static_cast<int>(bits.size()) / kSerialWords);
    v.payload.resize(static_cast<size_t>(v.frames) * 10);
    for (int f = 0; f < v.frames; f++)
        g729a_serial_to_bytes(&bits[static_cast<size_t>(f) * kSerialWords], &v.payload[static_cast<size_t>(f) * 10]);
    // The reference is cut to the same frames so that whole vectors can be compared with ==. The
    // min keeps the end iterator inside pst when the .PST is shorter than the .BIT.
    v.pst.assign(pst.begin(), pst.begin() + std::min(pst.size(), static_cast<size_t>(v.frames) * kFrameSamples));
    return v;
}

// The step is in bytes and should be a multiple of 10, since the codec decodes nothing from a
// packet with a partial frame. The codec is taken by reference and not reset, so its state carries
// from packet to packet and on into the caller's next use.
std::vector<int16_t> DecodeInSteps(CG729Codec& codec, const std::vector<uint8_t>& payload, int step)
{
    std::vector<int16_t> pcm(payload.size() * 8);
    for (size_t off = 0; off < payload.size(); off += static_cast<size_t>(step)) {
        // The last packet takes what is left: 50 bytes in steps of 20 go as 20, 20 and 10.
        int n = static_cast<int>(std::min(payload.size() - off, static_cast<size_t>(step)));
        // Ten bytes give 80 samples, so each byte stands for 8 and byte offset 20 writes from
        // sample 160.
        codec.Decode(&payload[off], n, &pcm[off * 8]);
    }
    return pcm;
}

TEST(G729Codec, Sizes)
{
    CG729Codec codec;
    // Both sizes are in bytes: 10 bytes code 80 samples, which are 160 bytes of PCM. A length of
    // 15 must give 0 rather than be rounded down to one frame.
    struct { int payload; int pcm; } cases[] = {{20, 320}, {10, 160}, {15, 0}, {0, 0}, {-10, 0}, {30, 480}};
    for (auto c : cases) {
        SCOPED_TRACE(c.payload);
        EXPECT_EQ(codec.GetPcmSize(c.payload), c.pcm);
    }
    EXPECT_EQ(codec.GetPayloadSize(), 20);
}

TEST(G729Codec, WholeFramesOnly)
{
    CG729Codec codec;
    std::vector<int16_t> pcm(160, 1000);
    // The buffer is twice the size of the expected output, and its filler shows any byte written
    // where none should be.
    std::vector<uint8_t> out(40, 0xAB);
    // Encode takes its length in bytes, not samples, so 100 is less than one frame of 160 bytes.
    codec.Encode(pcm.data(), 100, out.data());
    EXPECT_EQ(out, std::vector<uint8_t>(40, 0xAB)) << "100 bytes code nothing";
    codec.Encode(pcm.data(), 320, out.data());
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 20, out.end()), std::vector<uint8_t>(20, 0xAB)) << "320 bytes write 20";

    Vector v = LoadVector("SPEECH", 2);
    std::vector<int16_t> back(200, 77);
    // Twelve bytes hold one whole frame and two bytes more, yet the packet is refused as a whole.
    // It must leave the decoder state alone too, because the next call is compared with the output
    // of a decoder that starts at frame 0.
    codec.Decode(v.payload.data(), 12, back.data());
    EXPECT_EQ(back, std::vector<int16_t>(200, 77)) << "12 bytes decode nothing";
    codec.Decode(v.payload.data(), 20, back.data());
    EXPECT_EQ(std::vector<int16_t>(back.begin(), back.begin() + 160), v.pst);
    EXPECT_EQ(std::vector<int16_t>(back.begin() + 160, back.end()), std::vector<int16_t>(40, 77));
}

TEST(G729Codec, PacketsSplitAcrossCallsEqualOneCall)
{
    Vector v = LoadVector("SPEECH", 200);
    // Each way of splitting needs its own codec, as the reference output only follows from a fresh
    // state. The 2000 bytes go in one call, 100 calls and 200 calls.
    CG729Codec whole, pairs, singles;
    EXPECT_EQ(DecodeInSteps(whole, v.payload, static_cast<int>(v.payload.size())), v.pst);
    EXPECT_EQ(DecodeInSteps(pairs, v.payload, 20), v.pst);
    EXPECT_EQ(DecodeInSteps(singles, v.payload, 10), v.pst);
}

TEST(G729Codec, ResetStartsAFreshDecoder)
{
    Vector v = LoadVector("SPEECH", 60);
    CG729Codec codec;
    codec.Reset();  // a codec that coded nothing
    // The reference starts at the first frame of the stream, so it can only be matched from the
    // initial state. That makes it a check of Reset as well as of decoding.
    EXPECT_EQ(DecodeInSteps(codec, v.payload, 20), v.pst);
    codec.Reset();
    EXPECT_EQ(DecodeInSteps(codec, v.payload, 20), v.pst);
    // Without Reset the state carries on, and the same frames sound different.
    EXPECT_NE(DecodeInSteps(codec, v.payload, 20), v.pst);
}

TEST(G729Codec, ResetStartsAFreshEncoder)
{
    std::vector<int16_t> pcm(800);
    // A fixed signal between -2000 and 2000, the same on every run. The arithmetic is unsigned,
    // and the cast brings wrapped values back to negative ones: i = 0 gives -2000, i = 1 gives
    // 3918 - 2000 = 1918.
    for (size_t i = 0; i < pcm.size(); i++)
        pcm[i] = static_cast<int16_t>((i * 7919) % 4001 - 2000);
    CG729Codec codec;
    std::vector<uint8_t> first(100), again(100), split(100);
    codec.Encode(pcm.data(), 1600, first.data());
    codec.Reset();
    codec.Encode(pcm.data(), 1600, again.data());
    EXPECT_EQ(first, again);
    codec.Reset();
    // Five packets of 160 samples cover the same 800 samples, and their 20-byte results lie end to
    // end like those of the single call.
    for (int k = 0; k < 5; k++)
        codec.Encode(&pcm[static_cast<size_t>(k) * 160], 320, &split[static_cast<size_t>(k) * 20]);
    EXPECT_EQ(first, split);
}

TEST(G729Codec, InterleavedDecodersEqualEachAlone)
{
    Vector a = LoadVector("SPEECH", 300);
    Vector b = LoadVector("LSP", 300);
    CG729Codec da, db;
    std::vector<int16_t> outA(a.pst.size()), outB(b.pst.size());
    // Taking turns after every frame would let any state shared by the two objects spill from one
    // stream into the other. The bound is fixed, so both vectors must hold at least 300 frames.
    for (int f = 0; f < 300; f++) {
        da.Decode(&a.payload[static_cast<size_t>(f) * 10], 10, &outA[static_cast<size_t>(f) * 80]);
        db.Decode(&b.payload[static_cast<size_t>(f) * 10], 10, &outB[static_cast<size_t>(f) * 80]);
    }
    EXPECT_EQ(outA, a.pst);
    EXPECT_EQ(outB, b.pst);
}

TEST(G729Codec, PoolSlotFour)
{
    CMediaCodecPoolLib lib;
    Vector v = LoadVector("SPEECH", 4);
    std::vector<int16_t> pcm(320);
    // Four frames of 10 bytes make 320 samples, or 640 bytes.
    EXPECT_EQ(lib.GetPcmSize(kCodecG729, 40), 640);
    EXPECT_TRUE(lib.Decode(kCodecG729, v.payload.data(), 40, pcm.data()));
    EXPECT_EQ(pcm, v.pst);
    // Without this the second decode would go on from the state left by four frames and miss the
    // reference.
    lib.ResetCodecs();
    EXPECT_TRUE(lib.Decode(kCodecG729, v.payload.data(), 40, pcm.data()));
    EXPECT_EQ(pcm, v.pst) << "ResetAll starts the decoder again";
}

// Ten zero bytes are a frame of all-zero parameters, not an erasure.
TEST(G729Codec, ZeroBytesDecodeAsAReceivedFrame)
{
    const uint8_t zeros[10] = {};
    CG729Codec codec;
    std::vector<int16_t> viaCodec(80);
    codec.Decode(zeros, 10, viaCodec.data());

    int16_t serial[kSerialWords];
    g729a_bytes_to_serial(zeros, serial);
    // In serial form a zero bit is the word kBit0, which is not the word 0. That difference is
    // what separates a received frame from an erased one.
    for (int i = 2; i < kSerialWords; i++)
        ASSERT_EQ(serial[i], g729::kBit0);
    g729a_decoder* received = g729a_decoder_create();
    std::vector<int16_t> viaCore(80);
    g729a_decode_serial(received, serial, viaCore.data());
    EXPECT_EQ(received->parm[0], 0) << "bad-frame indicator";
    EXPECT_EQ(viaCodec, viaCore);

    // Overwriting the 80 bit words with 0 turns the same frame into an erased one; the two leading
    // words stay as they are.
    for (int i = 2; i < kSerialWords; i++)
        serial[i] = 0;
    g729a_decoder* erased = g729a_decoder_create();
    std::vector<int16_t> concealed(80);
    g729a_decode_serial(erased, serial, concealed.data());
    EXPECT_EQ(erased->parm[0], 1);
    g729a_decoder_free(received);
    g729a_decoder_free(erased);
}

// Frame bytes of 11 parameters.
std::vector<uint8_t> FrameOf(const int16_t (&prm)[11])
{
    // The parameters are spread into one word per bit, then packed eight to a byte, 80 bits giving
    // 10 bytes.
    int16_t serial[kSerialWords];
    g729a_prm_to_serial(prm, serial);
    std::vector<uint8_t> bytes(10);
    g729a_serial_to_bytes(serial, bytes.data());
    return bytes;
}

TEST(G729Codec, ParityErrorUsesThePreviousPitchDelay)
{
    // Index 100 codes delay 53 in the first subframe.
    int16_t prm[11] = {0, 0, 100, 0, 0, 0, 0, 0, 0, 0, 0};
    // The decoder's parm array is shifted by one, with the bad-frame indicator in slot 0: this
    // parity bit arrives in parm[4], which after decoding holds the result of the check, 0 for a
    // match.
    prm[3] = g729::PitchParity(100);
    {
        g729a_decoder* dec = g729a_decoder_create();
        int16_t pcm[80];
        auto bytes = FrameOf(prm);
        g729a_decode_frame(dec, bytes.data(), pcm);
        EXPECT_EQ(dec->parm[4], 0);
        EXPECT_EQ(dec->T2[0], 53);
        g729a_decoder_free(dec);
    }
    // Flips the bit, 0 to 1 or 1 to 0, while the pitch index stays the same.
    prm[3] = static_cast<int16_t>(1 - prm[3]);
    // A new decoder is needed, as the one above now remembers delays from its own frame.
    g729a_decoder* dec = g729a_decoder_create();
    int16_t pcm[80];
    auto bytes = FrameOf(prm);
    g729a_decode_frame(dec, bytes.data(), pcm);
    EXPECT_EQ(dec->parm[4], 1) << "parity error flagged";
    EXPECT_EQ(dec->T2[0], 60) << "a fresh decoder's previous delay";
    // The second subframe's relative index 0 codes 60 - 5 - 1; the next bad
    // frame repeats that last delay.
    EXPECT_EQ(dec->T2[1], 54);
    g729a_decode_frame(dec, bytes.data(), pcm);
    EXPECT_EQ(dec->T2[0], 54);
    g729a_decoder_free(dec);
}

TEST(G729Lsp, StabilityOrdersSpacesAndClampsWithOneWarningEach)
{
    g729::Flag ov = 0;
    // The first pair is out of order and both values lie under the floor of 40, so one call goes
    // through all the low-end corrections.
    g729::Word16 low[10] = {10, 5, 1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000};
    testing::internal::CaptureStdout();
    g729::LspStability(low, ov);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "lsp_stability warning Low \n");
    // One swap pass from the first pair, then the floor, then the spacing.
    EXPECT_EQ(low[0], 40);
    // The swap leaves 10 here, which is below 40 + 321 = 361 and is raised to it. The next value,
    // 1000, is already 639 higher and stays.
    EXPECT_EQ(low[1], 40 + 321);
    EXPECT_EQ(low[2], 1000);

    g729::Word16 high[10] = {1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 25000, 30000};
    testing::internal::CaptureStdout();
    g729::LspStability(high, ov);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "lsp_stability warning High \n");
    EXPECT_EQ(high[9], 25681);

    // Ordered, 1000 apart and inside both limits, so nothing needs correcting and nothing may be
    // printed.
    g729::Word16 fine[10] = {1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 10000};
    testing::internal::CaptureStdout();
    g729::LspStability(fine, ov);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// A frame whose LSFs come out below the floor warns once per frame. The
// same frame four times over fills the MA history with its codebook
// vector, so from then on the decoded LSFs are that vector.
TEST(G729Lsp, DecoderWarnsOncePerFrame)
{
    // Finds the first codebook pair that gives a low first LSF; the c0 < 0 in both loop conditions
    // ends both loops at the hit.
    int c0 = -1, c1 = -1;
    for (int i = 0; i < 128 && c0 < 0; i++)
        for (int j = 0; j < 32 && c0 < 0; j++) {
            g729::Flag ov = 0;
            g729::Word16 buf[10];
            for (int k = 0; k < 10; k++)
                buf[k] = static_cast<g729::Word16>(g729::kLspCb1[i][k] + g729::kLspCb2[j][k]);
            g729::LspExpand(buf, g729::kLspGap1, ov);
            g729::LspExpand(buf, g729::kLspGap2, ov);
            // The order test matters: were buf[0] above buf[1], the stability step would swap them
            // before applying its floor.
            if (buf[0] < 40 && buf[0] <= buf[1]) {
                c0 = i;
                c1 = j;
            }
        }
    ASSERT_GE(c0, 0);
    int16_t prm[11] = {};
    prm[0] = static_cast<int16_t>(c0);
    // The search used row j for all ten coefficients, so both 5-bit second-stage indices must be
    // c1. For c1 = 3 this is 96 | 3 = 99.
    prm[1] = static_cast<int16_t>((c1 << 5) | c1);
    prm[2] = 100;
    prm[3] = g729::PitchParity(100);
    auto bytes = FrameOf(prm);
    CG729Codec codec;
    int16_t pcm[80];
    int warned = 0;
    for (int f = 0; f < 8; f++) {
        testing::internal::CaptureStdout();
        codec.Decode(bytes.data(), 10, pcm);
        std::string out = testing::internal::GetCapturedStdout();
        SCOPED_TRACE(f);
        // Two warnings in one frame would be captured as one longer string and fail this
        // comparison.
        if (!out.empty()) {
            EXPECT_EQ(out, "lsp_stability warning Low \n");
            warned++;
        }
        // The first four frames may warn or not while the history fills; from the fifth on a
        // warning is required.
        if (f >= 4) {
            EXPECT_EQ(out, "lsp_stability warning Low \n");
        }
    }
    EXPECT_GE(warned, 4);
}

} // namespace
