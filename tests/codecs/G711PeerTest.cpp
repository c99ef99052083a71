// Our G.711 against ffmpeg's pcm_alaw and pcm_mulaw, run as an outside program
// on raw files in a temporary folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/CMediaCodecPoolLib.h"
#include "tests/support/PeerTools.h"

namespace {

namespace fs = std::filesystem;

using quortest::kFfmpeg;
using quortest::ReadFile;
using quortest::WriteFile;

class FfmpegG711 : public ::testing::Test {
protected:
    void SetUp() override
    {
        QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(kFfmpeg), kFfmpeg);
        ASSERT_TRUE(m_tmp.Create("quor-g711"));
        m_dir = m_tmp.Path();
    }

    // Runs ffmpeg to completion; its output goes to a log that a failure shows.
    bool Run(const std::vector<std::string>& args) { return quortest::RunFfmpeg(m_dir, args); }

    quortest::TempDir m_tmp;
    fs::path m_dir;
};

struct Law {
    const char* name;      // as in the differences file
    int index;             // codec pool index
    const char* format;    // ffmpeg's raw muxer and demuxer
    const char* encoder;
};
constexpr Law kLaws[] = {
    {"alaw", 2, "alaw", "pcm_alaw"},
    {"ulaw", 3, "mulaw", "pcm_mulaw"},
};

// Every one of the 256 codes decodes to the same sample as ffmpeg's decoder.
TEST_F(FfmpegG711, DecodeAllCodes)
{
    std::vector<uint8_t> codes(256);
    for (int i = 0; i < 256; ++i)
        codes[i] = static_cast<uint8_t>(i);
    WriteFile(m_dir / "codes.raw", codes.data(), codes.size());

    CMediaCodecPoolLib lib;
    for (const auto& law : kLaws) {
        SCOPED_TRACE(law.name);
        const fs::path out = m_dir / (std::string(law.name) + "-decoded.raw");
        ASSERT_TRUE(Run({"-f", law.format, "-ar", "8000", "-ac", "1", "-i", (m_dir / "codes.raw").string(),
                         "-f", "s16le", "-c:a", "pcm_s16le", out.string()}));
        const auto bytes = ReadFile(out);
        ASSERT_EQ(bytes.size(), 512u);

        std::vector<int16_t> ours(256);
        ASSERT_TRUE(lib.Decode(law.index, codes.data(), 256, ours.data()));
        for (int i = 0; i < 256; ++i) {
            const int16_t theirs = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
            EXPECT_EQ(ours[i], theirs) << "code 0x" << std::hex << i;
        }
    }
}

struct Difference { int ours; int theirs; };

// The inputs where our coding rule and ffmpeg's part, listed one run per line.
std::map<std::string, std::map<int, Difference>> LoadDifferences()
{
    std::map<std::string, std::map<int, Difference>> result;
    std::ifstream in(std::string(QUOR_SOURCE_DIR) + "/tests/codecs/data/g711-ffmpeg-differences.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string law;
        int first = 0, last = 0;
        unsigned ours = 0, theirs = 0;
        fields >> law >> first >> last >> std::hex >> ours >> theirs;
        for (int s = first; s <= last; ++s)
            result[law][s] = {static_cast<int>(ours), static_cast<int>(theirs)};
    }
    return result;
}

// All 65,536 inputs: equal to ffmpeg's encoder except on the listed inputs,
// where both sides give exactly the listed codes.
TEST_F(FfmpegG711, EncodeFullSweep)
{
    std::vector<int16_t> sweep(65536);
    for (int i = 0; i < 65536; ++i)
        sweep[i] = static_cast<int16_t>(i - 32768);
    WriteFile(m_dir / "sweep.raw", sweep.data(), sweep.size() * 2);

    const auto differences = LoadDifferences();
    ASSERT_EQ(differences.size(), 2u) << "differences file not found or empty";

    CMediaCodecPoolLib lib;
    for (const auto& law : kLaws) {
        SCOPED_TRACE(law.name);
        const fs::path out = m_dir / (std::string(law.name) + "-encoded.raw");
        ASSERT_TRUE(Run({"-f", "s16le", "-ar", "8000", "-ac", "1", "-i", (m_dir / "sweep.raw").string(),
                         "-c:a", law.encoder, "-f", law.format, out.string()}));
        const auto theirs = ReadFile(out);
        ASSERT_EQ(theirs.size(), 65536u);

        // Whole packets, as the pool takes them: 65,536 samples are 409.6
        // packets, so the last partial packet is coded on its own.
        std::vector<uint8_t> ours(65536);
        for (int at = 0; at < 65536; at += 160) {
            const int n = std::min(160, 65536 - at);
            std::vector<int16_t> packet(160, 0);
            std::copy(sweep.begin() + at, sweep.begin() + at + n, packet.begin());
            std::vector<uint8_t> coded(160);
            ASSERT_TRUE(lib.Encode(law.index, packet.data(), 320, coded.data()));
            std::copy(coded.begin(), coded.begin() + n, ours.begin() + at);
        }

        const auto& listed = differences.at(law.name);
        int differing = 0;
        for (int i = 0; i < 65536; ++i) {
            const int sample = i - 32768;
            const auto it = listed.find(sample);
            if (it == listed.end()) {
                EXPECT_EQ(ours[i], theirs[i]) << "sample " << sample;
                continue;
            }
            ++differing;
            EXPECT_EQ(ours[i], it->second.ours) << "sample " << sample;
            EXPECT_EQ(theirs[i], it->second.theirs) << "sample " << sample;
            // Both are neighbouring levels around the sample: a different
            // decision, never a different scale.
            int16_t a = 0, b = 0;
            const uint8_t ca = ours[i], cb = theirs[i];
            lib.Decode(law.index, &ca, 1, &a);
            lib.Decode(law.index, &cb, 1, &b);
            EXPECT_LE(std::min<int>(a, b), sample + 8) << "sample " << sample;
            EXPECT_GE(std::max<int>(a, b), sample - 8) << "sample " << sample;
        }
        EXPECT_EQ(differing, static_cast<int>(listed.size()));
        // The list's size, and its first rule written out: samples -3 to -1
        // code as positive zero, where ffmpeg gives negative zero.
        EXPECT_EQ(differing, law.index == 2 ? 852 : 851);
        for (int sample = -3; sample <= -1; ++sample) {
            ASSERT_TRUE(listed.count(sample)) << sample;
            EXPECT_EQ(listed.at(sample).ours, law.index == 2 ? 0xD5 : 0xFF);
            EXPECT_EQ(listed.at(sample).theirs, law.index == 2 ? 0x55 : 0x7E);
        }
    }
}

} // namespace
