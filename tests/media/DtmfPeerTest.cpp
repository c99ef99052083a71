// In-band DTMF tones heard by ffmpeg: each tone goes through a narrow band
// pass at every DTMF frequency, and ffmpeg's astats measures what passes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "media/CToneGenDTMF.h"
#include "tests/media/WaveTestSupport.h"
#include "tests/support/PeerTools.h"

namespace {

// Writes each generated tone to a raw file, lets one ffmpeg run measure it in eight narrow bands,
// and checks that the two expected bands stand out. Levels builds the filter graph, runs it
// through the shell and picks the eight levels out of the log text. The frequency table ties it
// together: its order gives the graph's branches, the slots of the level array and the indices in
// the tone table, so they must change together.
constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";
// Row frequencies take indices 0 to 3 and column frequencies 4 to 7.
constexpr int kFrequencies[8] = {697, 770, 852, 941, 1209, 1336, 1477, 1633};

class DtmfPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(kFfmpeg), kFfmpeg);
    }

    // RMS levels (dBFS) of the raw tone after two 20 Hz wide band passes at
    // each DTMF frequency, all in one ffmpeg run; false when ffmpeg fails or
    // a level is missing.
    bool Levels(const std::string& raw, double (&level)[8])
    {
        std::string graph = "asplit=8";
        std::string outputs;
        for (int i = 0; i < 8; ++i)
            graph += "[a" + std::to_string(i) + "]";
        for (int i = 0; i < 8; ++i) {
            const std::string f = std::to_string(kFrequencies[i]);
            const std::string band = "bandpass=f=" + f + ":width_type=h:w=20";
            // The instance name, such as astats@f697, is repeated in ffmpeg's log prefix, which is
            // how the parsing below tells the eight results apart.
            graph += ";[a" + std::to_string(i) + "]" + band + "," + band + ",astats@f" + f
                   + "=measure_overall=RMS_level:measure_perchannel=none[o" + std::to_string(i) + "]";
            outputs += " -map '[o" + std::to_string(i) + "]' -f null -";
        }
        // The raw file has no header, so format, rate and channel count must be given. ffmpeg logs
        // to stderr, and popen reads only stdout, hence the redirection.
        const std::string cmd = std::string(kFfmpeg) + " -hide_banner -nostdin -nostats -f s16le -ar 8000 -ac 1 -i "
                              + raw + " -filter_complex '" + graph + "'" + outputs + " 2>&1";
        std::FILE* p = ::popen(cmd.c_str(), "r");
        if (!p)
            return false;
        std::string out;
        char buf[512];
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        const int rc = ::pclose(p);
        bool ok = rc == 0;
        for (int i = 0; ok && i < 8; ++i) {
            const std::string key = "[astats@f" + std::to_string(kFrequencies[i]) + " @";
            const auto at = out.find(key);
            // Searching from the branch's own prefix keeps a level of another branch printed
            // earlier from being taken. A prefix that was not found passes its npos on.
            const auto value = at == std::string::npos ? at : out.find("RMS level dB:", at);
            ok = value != std::string::npos;
            // 13 is the length of "RMS level dB:"; strtod skips the blanks that follow it.
            if (ok)
                level[i] = std::strtod(out.c_str() + value + 13, nullptr);
        }
        if (!ok)
            ADD_FAILURE() << cmd << "\n" << out;
        return ok;
    }

    TempDir m_dir;
};

struct ToneCase {
    const char* name;
    int code;
    int low;    // index into kFrequencies
    int high;
};
// Digit 5, for example, has low 1 and high 5, which are 770 and 1336 Hz.
constexpr ToneCase kTones[] = {
    {"0", 0, 3, 5},  {"1", 1, 0, 4},  {"2", 2, 0, 5},  {"3", 3, 0, 6},  {"4", 4, 1, 4},   {"5", 5, 1, 5},
    {"6", 6, 1, 6},  {"7", 7, 2, 4},  {"8", 8, 2, 5},  {"9", 9, 2, 6},  {"*", 10, 3, 4},  {"#", 11, 3, 6},
    {"A", 12, 0, 7}, {"B", 13, 1, 7}, {"C", 14, 2, 7}, {"D", 15, 3, 7},
};

TEST_F(DtmfPeer, BandPassesHearTheTwoTones)
{
    for (const ToneCase& c : kTones) {
        SCOPED_TRACE(c.name);
        std::vector<std::int16_t> tone(CToneGenDTMF::kToneSamples);
        ASSERT_TRUE(CToneGenDTMF::MakeTone(c.code, tone.data()));
        std::vector<std::uint8_t> bytes(tone.size() * 2);
        for (size_t i = 0; i < tone.size(); ++i) {
            // Low byte first, to match s16le: a sample of -256 is 0xFF00 and becomes 0x00, 0xFF.
            bytes[2 * i] = static_cast<std::uint8_t>(tone[i] & 0xFF);
            bytes[2 * i + 1] = static_cast<std::uint8_t>((tone[i] >> 8) & 0xFF);
        }
        const std::string raw = m_dir.Write(std::string("tone-") + std::to_string(c.code) + ".raw", bytes);
        double level[8] = {};
        ASSERT_TRUE(Levels(raw, level));
        for (int i = 0; i < 8; ++i) {
            if (i == c.low || i == c.high)
                continue;
            // 20 dB is a tenfold amplitude; each tone must clear every foreign band by itself, so
            // one strong tone cannot hide a weak one.
            EXPECT_GT(level[c.low], level[i] + 20) << kFrequencies[i] << " Hz";
            EXPECT_GT(level[c.high], level[i] + 20) << kFrequencies[i] << " Hz";
        }
        // Equal tones: no twist worth the name between the two.
        EXPECT_NEAR(level[c.low], level[c.high], 1.5);
    }
}

} // namespace
