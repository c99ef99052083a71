// WAV files written by ffmpeg at test time, checked against ffmpeg's own raw
// rendering of the same source.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "media/CMediaWave.h"
#include "runtime/CQuorDataBlock.h"
#include "tests/media/WaveTestSupport.h"
#include "tests/support/PeerTools.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Has ffmpeg write sine tones to WAV files and checks what CMediaWave::Load makes of them. For
// files that must load, the fixture has ffmpeg render the same source again as bare samples, and
// ExpectSamples compares the two byte for byte. Files in another format, or claiming more data
// than they hold, must fail with a set error code. A memory image follows looser rules than a
// file, so some tests load the same bytes both ways.
constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";

class WavePeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(kFfmpeg), kFfmpeg);
    }

    // Runs ffmpeg on a lavfi source with the given output options and file.
    bool Ffmpeg(const std::string& source, const std::string& output)
    {
        // The counter gives each run its own log, so a later command does not overwrite the errors
        // of an earlier one.
        const std::string log = m_dir.File("ffmpeg-" + std::to_string(m_runs++) + ".log");
        // Only the source is quoted. The output text reaches the shell as it is, so it can hold
        // several options or even a redirection, as in the streamed test.
        const std::string cmd = std::string(kFfmpeg) + " -hide_banner -nostdin -loglevel error -y -f lavfi -i '" + source
                              + "' " + output + " 2>" + log;
        const int rc = std::system(cmd.c_str());
        if (rc != 0) {
            const Bytes text = ReadWholeFile(log);
            ADD_FAILURE() << cmd << "\n" << std::string(text.begin(), text.end());
        }
        return rc == 0;
    }

    // The samples ffmpeg renders for the source as bare 16-bit 8 kHz mono PCM.
    Bytes RawOf(const std::string& source, const char* duration)
    {
        const std::string raw = m_dir.File("ref-" + std::to_string(m_runs) + ".raw");
        if (!Ffmpeg(source, std::string("-t ") + duration + " -ac 1 -ar 8000 -f s16le -c:a pcm_s16le " + raw))
            return {};
        return ReadWholeFile(raw);
    }

    static void ExpectSamples(const CMediaWave& wave, const Bytes& raw)
    {
        ASSERT_FALSE(raw.empty());
        // The length is the raw size rounded up to whole 960-byte blocks. For 0.37 s there are
        // 2960 samples or 5920 bytes, and (5920 + 959) / 960 * 960 gives 6720, which leaves 800
        // bytes that must be zero.
        ASSERT_EQ(wave.GetLength(), static_cast<int>((raw.size() + 959) / 960 * 960));
        ASSERT_EQ(std::memcmp(wave.GetData(), raw.data(), raw.size()), 0);
        for (int i = static_cast<int>(raw.size()); i < wave.GetLength(); ++i)
            ASSERT_EQ(wave.GetData()[i], 0);
    }

    static bool HasChunkBeforeData(const Bytes& file, const char* id)
    {
        // Tries every byte offset after the 12-byte RIFF header instead of walking the chunks. A
        // missing name gives -1, so the result is false when either chunk is absent.
        const auto at = [&](const char* name) {
            for (std::size_t i = 12; i + 4 <= file.size(); ++i)
                if (std::memcmp(file.data() + i, name, 4) == 0)
                    return static_cast<long>(i);
            return -1L;
        };
        const long chunk = at(id);
        return chunk > 0 && chunk < at("data");
    }

    // Removes only files whose names came from File or Write, so output paths have to be taken
    // from it or the directory stays behind.
    TempDir m_dir;
    int m_runs = 0;
};

const std::string kSine = "sine=frequency=440:sample_rate=8000";

TEST_F(WavePeer, FileWithListChunkBeforeDataGivesFfmpegsSamples)
{
    const std::string wav = m_dir.File("tagged.wav");
    // An odd-length title makes an odd-sized sub-chunk with its pad byte.
    ASSERT_TRUE(Ffmpeg(kSine, "-t 1 -ac 1 -c:a pcm_s16le -metadata title=abcd " + wav));
    const Bytes file = ReadWholeFile(wav);
    ASSERT_TRUE(HasChunkBeforeData(file, "LIST"));
    const Bytes raw = RawOf(kSine, "1");

    int error = -1;
    auto fromFile = CMediaWave::Load(wav.c_str(), CQuorDataBlock(), error);
    ASSERT_TRUE(fromFile) << "error " << error;
    ExpectSamples(*fromFile, raw);
    auto fromImage = CMediaWave::Load("", CQuorDataBlock(file.data(), static_cast<int>(file.size())), error);
    ASSERT_TRUE(fromImage) << "error " << error;
    ExpectSamples(*fromImage, raw);
}

TEST_F(WavePeer, ShortFileIsPaddedToWholeBlocks)
{
    const std::string wav = m_dir.File("short.wav");
    ASSERT_TRUE(Ffmpeg(kSine, "-t 0.37 -ac 1 -c:a pcm_s16le -bitexact " + wav));
    const Bytes raw = RawOf(kSine, "0.37");
    // Guards the test itself: a length that filled whole blocks would leave no padding to check.
    // Here the remainder is 160.
    ASSERT_NE(raw.size() % 960, 0u);
    int error = -1;
    auto wave = CMediaWave::Load(wav.c_str(), CQuorDataBlock(), error);
    ASSERT_TRUE(wave) << "error " << error;
    ExpectSamples(*wave, raw);
}

TEST_F(WavePeer, StreamedWavWithUnknownSizes)
{
    // Written to a pipe, ffmpeg cannot go back to fill in the sizes and
    // leaves them at their largest value. A file that claims more than it
    // holds is refused; a memory image keeps what it holds.
    const std::string wav = m_dir.File("streamed.wav");
    ASSERT_TRUE(Ffmpeg(kSine, "-t 0.5 -ac 1 -c:a pcm_s16le -f wav - > " + wav));
    const Bytes file = ReadWholeFile(wav);
    ASSERT_GT(file.size(), 8u);
    // Byte 4 is the low byte of the RIFF size, so this checks that ffmpeg did leave the size
    // unfilled.
    ASSERT_EQ(file[4], 0xFF);
    const Bytes raw = RawOf(kSine, "0.5");

    int error = 0;
    EXPECT_FALSE(CMediaWave::Load(wav.c_str(), CQuorDataBlock(), error));
    EXPECT_EQ(error, 207);
    auto fromImage = CMediaWave::Load("", CQuorDataBlock(file.data(), static_cast<int>(file.size())), error);
    ASSERT_TRUE(fromImage) << "error " << error;
    ExpectSamples(*fromImage, raw);
}

TEST_F(WavePeer, OtherFormatsAreRefused)
{
    struct Case { const char* name; const char* options; };
    // The source is already 8 kHz, so each row departs from the accepted format in one respect:
    // rate, channel count or sample encoding.
    const Case cases[] = {
        {"rate_22050", "-ar 22050 -ac 1 -c:a pcm_s16le"},
        {"stereo", "-ac 2 -c:a pcm_s16le"},
        {"alaw", "-ac 1 -c:a pcm_alaw"},
        {"float", "-ac 1 -c:a pcm_f32le"},
        {"eight_bit", "-ac 1 -c:a pcm_u8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string wav = m_dir.File(std::string(c.name) + ".wav");
        ASSERT_TRUE(Ffmpeg(kSine, std::string("-t 0.2 ") + c.options + " " + wav));
        // Starts at 0 so that the 208 below can only have been set by Load.
        int error = 0;
        EXPECT_FALSE(CMediaWave::Load(wav.c_str(), CQuorDataBlock(), error));
        EXPECT_EQ(error, 208);
    }
}

TEST_F(WavePeer, ImageAtAnotherRatePlaysRawHeaderIncluded)
{
    const std::string wav = m_dir.File("r22050.wav");
    ASSERT_TRUE(Ffmpeg(kSine, "-t 0.2 -ar 22050 -ac 1 -c:a pcm_s16le " + wav));
    const Bytes file = ReadWholeFile(wav);
    int error = -1;
    auto wave = CMediaWave::Load("", CQuorDataBlock(file.data(), static_cast<int>(file.size())), error);
    ASSERT_TRUE(wave);
    // The expected samples are the whole file, header bytes too, since Load takes this image as
    // bare samples instead of refusing it.
    ExpectSamples(*wave, file);
}

TEST_F(WavePeer, CutShortFileIsRefused)
{
    const std::string wav = m_dir.File("whole.wav");
    ASSERT_TRUE(Ffmpeg(kSine, "-t 1 -ac 1 -c:a pcm_s16le " + wav));
    Bytes file = ReadWholeFile(wav);
    // The data chunk still claims the 16000 bytes of one second, but only a little over 8000 bytes
    // of file remain.
    file.resize(file.size() / 2);
    const std::string cut = m_dir.Write("cut.wav", file);
    int error = 0;
    EXPECT_FALSE(CMediaWave::Load(cut.c_str(), CQuorDataBlock(), error));
    EXPECT_EQ(error, 207);
}

}  // namespace
