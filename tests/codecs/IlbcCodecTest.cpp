// The iLBC codec object: mode selection from lengths, buffers of several
// frames, clamping, concealment of bad frames, Reset; and the coder's tables
// against the RFC 3951 table file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/CMediaCodecPool.h"
#include "codecs/CiLBC.h"
#include "codecs/IlbcCoder.h"
#include "codecs/IlbcTables.h"
#include "tests/codecs/IlbcFiles.h"

using namespace ilbc_test;

namespace {

// Speech of the first reference input, so the coder sees real signal.
std::vector<int16_t> Speech(size_t samples)
{
    // Starts 8000 samples in, one second at 8 kHz, so a request for 480 samples needs an input of
    // at least 8480.
    std::vector<int16_t> in = ReadInput(1);
    EXPECT_GE(in.size(), 8000 + samples);
    return std::vector<int16_t>(in.begin() + 8000, in.begin() + 8000 + samples);
}

// Walks the table file block by block, finds the coder's array by the block's name and compares
// the values in order. A name with no entry in the maps ends the test.
TEST(IlbcTables, EqualTheTableFile)
{
    // The flag tells the element type hidden by the void pointer: true for float, false for int.
    // It picks the cast in the comparison below, so it must match the array's real type.
    std::map<std::string, std::pair<const void*, bool>> ours = {
        {"hpi_zero_coefsTbl", {ilbc::kHpInZero, true}}, {"hpi_pole_coefsTbl", {ilbc::kHpInPole, true}},
        {"hpo_zero_coefsTbl", {ilbc::kHpOutZero, true}}, {"hpo_pole_coefsTbl", {ilbc::kHpOutPole, true}},
        {"lpFilt_coefsTbl", {ilbc::kDownFilter, true}}, {"state_sq3Tbl", {ilbc::kStateLevels, true}},
        {"state_frgqTbl", {ilbc::kStateMaxLevels, true}}, {"search_rangeTbl", {ilbc::kSearchRange, false}},
        {"stMemLTbl", {&ilbc::kStateCbMem, false}}, {"memLfTbl", {ilbc::kSubCbMem, false}},
        {"cbfiltersTbl", {ilbc::kCbFilter, true}}, {"gain_sq3Tbl", {ilbc::kGain3, true}},
        {"gain_sq4Tbl", {ilbc::kGain4, true}}, {"gain_sq5Tbl", {ilbc::kGain5, true}},
        {"polyphaserTbl", {ilbc::kPolyphase, true}}, {"enh_plocsTbl", {ilbc::kEnhBlockCentres, true}},
        {"dim_lsfCbTbl", {ilbc::kLsfSplitDim, false}}, {"size_lsfCbTbl", {ilbc::kLsfSplitSize, false}},
        {"lsfmeanTbl", {ilbc::kLsfMean, true}}, {"lsf_weightTbl_30ms", {ilbc::kLsfWeight30, true}},
        {"lsf_weightTbl_20ms", {ilbc::kLsfWeight20, true}}, {"lpc_winTbl", {ilbc::kLpcWindow, true}},
        {"lpc_asymwinTbl", {ilbc::kLpcAsymWindow, true}}, {"lpc_lagwinTbl", {ilbc::kLpcLagWindow, true}},
        {"lsfCbTbl", {ilbc::kLsfCodebook, true}},
    };
    // These addresses inside kBits20 serve as field positions. The same field of kBits30 is
    // reached by adding its offset to the start of that object, which works because both are
    // BitAllocation.
    const std::map<std::string, const int*> ulp = {
        {"lsf_bits", &ilbc::kBits20.lsf[0][0]}, {"start_bits", ilbc::kBits20.start},
        {"startfirst_bits", ilbc::kBits20.startFirst}, {"scale_bits", ilbc::kBits20.scale},
        {"state_bits", ilbc::kBits20.state}, {"extra_cb_index", &ilbc::kBits20.extraIndex[0][0]},
        {"extra_cb_gain", &ilbc::kBits20.extraGain[0][0]}, {"cb_index", &ilbc::kBits20.index[0][0][0]},
        {"cb_gain", &ilbc::kBits20.gain[0][0][0]},
    };
    const auto ulpOffset = [](const int* p20) {
        return reinterpret_cast<const char*>(p20) - reinterpret_cast<const char*>(&ilbc::kBits20);
    };

    const std::vector<uint8_t> bytes = ReadFile(DataDir() + "tables.txt");
    std::istringstream file(std::string(bytes.begin(), bytes.end()));
    std::string line;
    int blocks = 0;
    size_t values = 0;
    // A block is a header line "name type dims" and then lines of values up to a blank line or the
    // end of the file. The line "constants" ends the tables.
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        if (line == "constants")
            break;
        // Only the name is used further on. The number of values read, not dims, decides how many
        // elements are compared, with arrays of several dimensions taken flat, row after row.
        std::istringstream head(line);
        std::string name, type, dims;
        head >> name >> type >> dims;
        std::vector<std::string> vals;
        while (std::getline(file, line) && !line.empty()) {
            std::istringstream in(line);
            std::string v;
            while (in >> v)
                vals.push_back(v);
        }
        SCOPED_TRACE(name);
        blocks++;
        values += vals.size();
        // A dotted name is a field of a bit allocation: "ULP_30msTbl.lsf_bits" takes kBits30 and
        // the offset of lsf, while another prefix takes kBits20.
        if (const size_t dot = name.find('.'); dot != std::string::npos) {
            const ilbc::BitAllocation& alloc = name.substr(0, dot) == "ULP_30msTbl" ? ilbc::kBits30 : ilbc::kBits20;
            auto it = ulp.find(name.substr(dot + 1));
            ASSERT_NE(it, ulp.end());
            const int* p = reinterpret_cast<const int*>(reinterpret_cast<const char*>(&alloc) + ulpOffset(it->second));
            for (size_t i = 0; i < vals.size(); i++)
                EXPECT_EQ(p[i], std::stoi(vals[i])) << i;
            continue;
        }
        auto it = ours.find(name);
        ASSERT_NE(it, ours.end());
        for (size_t i = 0; i < vals.size(); i++) {
            // The decimal text is read as double, narrowed to float and compared without
            // tolerance, so a table value must be the very float the file's text gives.
            if (it->second.second)
                EXPECT_EQ(static_cast<const float*>(it->second.first)[i], static_cast<float>(std::stod(vals[i]))) << i;
            else
                EXPECT_EQ(static_cast<const int*>(it->second.first)[i], std::stoi(vals[i])) << i;
        }
    }
    // Nine allocation fields in two modes give 18 blocks, and the plain tables are the 25 entries
    // of ours. Without this count a file with no blocks would pass the loop unnoticed.
    EXPECT_EQ(blocks, 18 + 25);
    EXPECT_GT(values, 1088u + 480u);
    // The coder's own constants that the file also gives.
    EXPECT_EQ(ilbc::kCbMem, 147);
    EXPECT_EQ(ilbc::kEnhBufLen, 640);
}

struct LengthCase {
    // PCM bytes handed to Encode, two per sample: 480 bytes are 240 samples, or 30 ms.
    int bytes;
    int mode;        // mode the length selects, -1 none
    int written;     // bytes written
};

TEST(IlbcCodec, EncodeLengthsSelectTheMode)
{
    const std::vector<int16_t> pcm = Speech(480);
    // 960 is a multiple of both 480 and 320, and the 30 ms mode must win, giving two frames of 50
    // bytes. 640 fits only 320, and 100 fits neither.
    const LengthCase cases[] = {{480, 30, 50}, {320, 20, 38}, {960, 30, 100}, {640, 20, 76}, {100, -1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        CiLBC codec;
        // The marker fills twice the largest expected payload, so a write past the frame shows up.
        std::vector<uint8_t> out(200, 0xAB);
        codec.Encode(pcm.data(), c.bytes, out.data());
        EXPECT_EQ(codec.GetEncoderMode(), c.mode);
        EXPECT_EQ(CiLBC::EncoderModeFromLength(c.bytes), c.mode);
        // Counts marker bytes from the end backwards, so 200 - untouched is where the output ends.
        // For 480 bytes that is 50, or 49 if the frame's last byte happens to be 0xAB, hence the
        // slack of two below.
        int untouched = 0;
        while (untouched < 200 && out[199 - untouched] == 0xAB)
            untouched++;
        EXPECT_LE(200 - untouched, c.written);
        EXPECT_GE(200 - untouched, c.written - 2);   // a frame may end in 0xAB
    }
    // Zero bytes select the 30 ms mode: a 20 ms encoder is replaced, nothing written.
    CiLBC codec;
    std::vector<uint8_t> out(100, 0xAB);
    codec.Encode(pcm.data(), 320, out.data());
    // Without a 20 ms encoder in place first, the mode of 30 after the empty call would not show a
    // replacement.
    ASSERT_EQ(codec.GetEncoderMode(), 20);
    std::vector<uint8_t> before = out;
    codec.Encode(pcm.data(), 0, out.data());
    EXPECT_EQ(codec.GetEncoderMode(), 30);
    EXPECT_EQ(out, before);
    EXPECT_EQ(CiLBC::DecoderModeFromLength(0), 30);
    // 1900 is 38 frames of 50 bytes and also 50 frames of 38, and the 30 ms reading wins. 76 fits
    // only 38, and 60 fits neither.
    EXPECT_EQ(CiLBC::DecoderModeFromLength(1900), 30);
    EXPECT_EQ(CiLBC::DecoderModeFromLength(76), 20);
    EXPECT_EQ(CiLBC::DecoderModeFromLength(60), -1);
}

TEST(IlbcCodec, PcmAndPayloadSizes)
{
    CiLBC codec;
    // Pairs of payload bytes and PCM bytes. 1900 counts as 38 frames of 480 bytes, 18240, not as
    // 50 frames of 320, which would be 16000. A length that fits no mode gives 0.
    const int cases[][2] = {{50, 480}, {38, 320}, {1900, 18240}, {0, 0}, {39, 0}, {76, 640}, {100, 960}};
    for (const auto& c : cases)
        EXPECT_EQ(codec.GetPcmSize(c[0]), c[1]) << c[0];
    std::vector<int16_t> pcm = Speech(160);
    std::vector<uint8_t> out(38);
    codec.Encode(pcm.data(), 320, out.data());
    EXPECT_EQ(codec.GetPayloadSize(), 50);   // also in the 20 ms mode
    CMediaCodecPool::Handle pool;
    CMediaCodecPool::Create(pool);
    ASSERT_TRUE(pool);
    EXPECT_EQ(pool->GetCodec(kCodecILBC)->GetPayloadSize(), 50);
    EXPECT_EQ(CMediaCodecPool::GetPcmSize(pool, kCodecILBC, 76), 640);
    // 960 PCM bytes are two 30 ms blocks, so two frames of 50 bytes.
    EXPECT_EQ(CMediaCodecPool::GetEncodedSize(kCodecILBC, 960), 100);
}

// Frames of the reference bitstream, for the decoder cases.
std::vector<uint8_t> Frames(int mode, int count)
{
    // Cuts the stream to count whole frames. If the file is too short the check fails the test,
    // and resize pads with zeros so that callers still index inside the buffer.
    std::vector<uint8_t> bits = ReadBits(1, mode);
    const size_t bytes = static_cast<size_t>(count) * (mode == 30 ? 50 : 38);
    EXPECT_GE(bits.size(), bytes);
    bits.resize(bytes);
    return bits;
}

TEST(IlbcCodec, DecodeBuffersOfSeveralFrames)
{
    const std::vector<uint8_t> f30 = Frames(30, 38);
    const std::vector<uint8_t> f20 = Frames(20, 2);

    // 100 bytes: two 30 ms frames, the second from offset 50 into offset 480,
    // as two packets in a row give.
    CiLBC one, two;
    // The offset 480 above is in bytes; in samples the second block starts at 240.
    std::vector<int16_t> joint(480, 0), split(480, 0);
    one.Decode(f30.data(), 100, joint.data());
    two.Decode(f30.data(), 50, split.data());
    two.Decode(f30.data() + 50, 50, split.data() + 240);
    EXPECT_EQ(joint, split);

    // 1900 bytes are 38 frames of the 30 ms mode, 18240 bytes.
    CiLBC big, single;
    // Eight guard samples follow the 38 * 240 = 9120 expected ones, and the first of them must
    // keep its value.
    std::vector<int16_t> all(9120 + 8, 0x5555), each(9120, 0);
    big.Decode(f30.data(), 1900, all.data());
    EXPECT_EQ(big.GetDecoderMode(), 30);
    // One codec takes all the packets in turn, so the outputs agree only if the big call also
    // carries the decoder's history from frame to frame.
    for (int k = 0; k < 38; k++)
        single.Decode(f30.data() + 50 * k, 50, each.data() + 240 * k);
    EXPECT_TRUE(std::equal(each.begin(), each.end(), all.begin()));
    EXPECT_EQ(all[9120], 0x5555);

    // 76 bytes: two 20 ms frames; 60 bytes: nothing.
    CiLBC c20;
    std::vector<int16_t> out20(320 + 4, 0x1234);
    c20.Decode(f20.data(), 76, out20.data());
    EXPECT_EQ(c20.GetDecoderMode(), 20);
    EXPECT_EQ(out20[320], 0x1234);
    std::vector<int16_t> untouched(480, 0x1234);
    // An unusable length must leave both the output and the current 20 ms decoder alone, unlike
    // the empty call further down.
    c20.Decode(f30.data(), 60, untouched.data());
    EXPECT_EQ(untouched, std::vector<int16_t>(480, 0x1234));
    EXPECT_EQ(c20.GetDecoderMode(), 20);
    // 0 bytes select the 30 ms mode: the 20 ms decoder goes, nothing is written,
    // and the next 50 bytes decode as by a fresh codec.
    c20.Decode(f30.data(), 0, untouched.data());
    EXPECT_EQ(c20.GetDecoderMode(), 30);
    EXPECT_EQ(untouched, std::vector<int16_t>(480, 0x1234));
    c20.Decode(f30.data(), 50, untouched.data());
    // The first 240 samples of joint are this same frame decoded by a new codec, so they serve as
    // the reference.
    EXPECT_TRUE(std::equal(untouched.begin(), untouched.begin() + 240, joint.begin()));
}

TEST(IlbcCodec, AlternatingModesRestartTheDecoder)
{
    const std::vector<uint8_t> f30 = Frames(30, 3);
    const std::vector<uint8_t> f20 = Frames(20, 3);
    CiLBC alternating;
    std::vector<int16_t> a(240), b(240);
    // Each call changes the mode, so each must decode as a new codec would, with nothing left over
    // from the last frame of its own mode.
    for (int k = 0; k < 3; k++) {
        alternating.Decode(f20.data() + 38 * k, 38, a.data());
        CiLBC fresh20;
        fresh20.Decode(f20.data() + 38 * k, 38, b.data());
        // Only 160 samples belong to a 20 ms frame; the rest of both buffers is left from the
        // round before.
        EXPECT_TRUE(std::equal(a.begin(), a.begin() + 160, b.begin())) << "20 ms frame " << k;
        alternating.Decode(f30.data() + 50 * k, 50, a.data());
        CiLBC fresh30;
        fresh30.Decode(f30.data() + 50 * k, 50, b.data());
        EXPECT_EQ(a, b) << "30 ms frame " << k;
    }
    // Without a change of mode the history is kept: frame 2 differs from a fresh decode.
    CiLBC steady, fresh;
    std::vector<int16_t> s(720), f(240);
    steady.Decode(f30.data(), 150, s.data());
    fresh.Decode(f30.data() + 100, 50, f.data());
    // Frame 2 starts at sample 2 * 240 = 480 of the steady output.
    EXPECT_FALSE(std::equal(f.begin(), f.end(), s.begin() + 480));
}

TEST(IlbcCodec, ClampsAndTruncates)
{
    // Fractions are cut toward zero, so -1.9 gives -1 where rounding down would give -2. Values
    // beyond the 16-bit range stop at its ends.
    const std::pair<float, int16_t> cases[] = {{40000.7f, 32767}, {-40000.0f, -32768}, {1.9f, 1}, {-1.9f, -1},
                                               {32767.9f, 32767}, {-32768.5f, -32768}, {0.0f, 0}};
    for (const auto& [value, sample] : cases)
        EXPECT_EQ(CiLBC::ToSample(value), sample) << value;
}

// A frame whose empty-frame bit is set, or whose start state lies outside
// the block, is concealed exactly as a lost frame.
TEST(IlbcCodec, BadFramesAreConcealed)
{
    for (int mode : {20, 30}) {
        SCOPED_TRACE(mode);
        const int bytes = mode == 30 ? 50 : 38;
        // The first frame stays intact to give the decoder a history; the damaged copies are made
        // from the second.
        const std::vector<uint8_t> good = Frames(mode, 2);
        std::vector<uint8_t> emptyBit(good.begin() + bytes, good.end());
        // The flag is the last bit of the frame, the lowest of byte 49 in the 30 ms mode and of
        // byte 37 in the 20 ms mode.
        emptyBit[bytes - 1] |= 1;
        // The start field follows the 20 or 40 LSF bits; 0 is out of range.
        std::vector<uint8_t> badStart(good.begin() + bytes, good.end());
        const int startBit = mode == 30 ? 40 : 20;
        const int startBits = mode == 30 ? 3 : 2;
        // Bits count from the top of each byte. In the 30 ms mode bits 40 to 42 are the top three
        // of byte 5; in the 20 ms mode bits 20 and 21 are masks 0x08 and 0x04 of byte 2.
        for (int b = startBit; b < startBit + startBits; b++)
            badStart[b / 8] &= static_cast<uint8_t>(~(0x80 >> (b % 8)));

        for (const auto* bad : {&emptyBit, &badStart}) {
            CiLBC codec;
            std::vector<int16_t> out(2 * mode * 8);
            codec.Decode(good.data(), bytes, out.data());
            codec.Decode(bad->data(), bytes, out.data() + mode * 8);

            // The expected output comes from the frame decoder driven directly: the same good
            // frame, then the bad one with the last argument 0, which declares it lost.
            ilbc::IlbcDecoderState lost;
            ilbc_decoder_init(&lost, mode, 1);
            float block[240];
            ilbc_decode_frame(block, good.data(), &lost, 1);
            ilbc_decode_frame(block, bad->data(), &lost, 0);
            int same = 0;
            // The block is float, so it goes through ToSample to be comparable with the codec's
            // 16-bit output.
            for (int i = 0; i < mode * 8; i++)
                same += out[mode * 8 + i] == CiLBC::ToSample(block[i]);
            EXPECT_EQ(same, mode * 8);
            // And not what the frame decodes to without its fault.
            ilbc_decoder_init(&lost, mode, 1);
            ilbc_decode_frame(block, good.data(), &lost, 1);
            ilbc_decode_frame(block, good.data() + bytes, &lost, 1);
            same = 0;
            for (int i = 0; i < mode * 8; i++)
                same += out[mode * 8 + i] == CiLBC::ToSample(block[i]);
            EXPECT_LT(same, mode * 8);
        }
    }
}

// A good frame after a loss carries the pitch lag the next concealment
// repeats; it must stay a lag of the pitch range (at the full rate), or the
// next lost frame reads history from before the residual it keeps.
TEST(IlbcCodec, LagAfterALossStaysInThePitchRange)
{
    for (int mode : {20, 30}) {
        SCOPED_TRACE(mode);
        const int bytes = mode == 30 ? 50 : 38;
        const int frames = 40;
        const std::vector<uint8_t> coded = Frames(mode, frames);
        ilbc::IlbcDecoderState dec;
        ilbc_decoder_init(&dec, mode, 1);
        float block[240];
        int checked = 0;
        for (int f = 0; f < frames; f++) {
            // Frames run in threes: good, lost, good. The lag is checked on the third, at f = 2,
            // 5, up to 38, which makes 13 checks for 40 frames, equal to 40 / 3.
            const bool lost = f % 3 == 1;
            ilbc_decode_frame(block, coded.data() + f * bytes, &dec, lost ? 0 : 1);
            if (f % 3 == 2) {
                EXPECT_GE(dec.lastLag, 19) << f;
                EXPECT_LE(dec.lastLag, 120) << f;
                checked++;
            }
            // Lost frames are checked too, so concealment itself must not yield infinities or NaN.
            for (int i = 0; i < mode * 8; i++)
                ASSERT_TRUE(std::isfinite(block[i])) << f << " " << i;
        }
        EXPECT_EQ(checked, frames / 3);
    }
}

TEST(IlbcCodec, ResetAndSplitCallsGiveTheSameBytes)
{
    const std::vector<int16_t> pcm = Speech(960);
    for (int bytes : {480, 320}) {
        SCOPED_TRACE(bytes);
        const int frame = bytes == 480 ? 50 : 38;
        CiLBC fresh, used;
        std::vector<uint8_t> a(2 * frame), b(2 * frame), c(2 * frame);
        fresh.Encode(pcm.data(), bytes, a.data());
        // Other speech goes in first to give this encoder a history that Reset must drop. The
        // bytes it writes to b are overwritten after the Reset.
        used.Encode(pcm.data() + 240, bytes, b.data());
        used.Reset();
        EXPECT_EQ(used.GetEncoderMode(), -1);
        EXPECT_EQ(used.GetDecoderMode(), -1);
        used.Encode(pcm.data(), bytes, b.data());
        EXPECT_TRUE(std::equal(a.begin(), a.begin() + frame, b.begin()));

        // Two blocks in one call equal two calls of one block.
        CiLBC once, twice;
        once.Encode(pcm.data(), 2 * bytes, c.data());
        twice.Encode(pcm.data(), bytes, b.data());
        // Lengths are in bytes but the pointer steps in samples, so the second block starts at
        // bytes / 2: sample 240 for 480 bytes, with its frame at byte 50.
        twice.Encode(pcm.data() + bytes / 2, bytes, b.data() + frame);
        EXPECT_EQ(c, b);
    }
}

} // namespace
