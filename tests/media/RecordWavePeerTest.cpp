// Recordings of every type, to a file and to a memory image, read back by
// ffprobe and ffmpeg: the stream must be what the type promises, and the
// samples ffmpeg decodes must be the two legs mixed or side by side.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "media/CRecordCall.h"
#include "media/CRecordFileThread.h"
#include "media/CRecordMemThread.h"
#include "media/CWaveFileWriteALL.h"
#include "runtime/CQuorDataBlock.h"
#include "tests/media/RecordTestSupport.h"
#include "tests/support/PeerTools.h"

namespace {

using namespace recordtest;

constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";
constexpr const char* kFfprobe = "/usr/bin/ffprobe";

class RecordPeer : public ::testing::TestWithParam<TypeInfo> {
protected:
    void SetUp() override
    {
        QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled("/usr/bin/ffmpeg"), "/usr/bin/ffmpeg");
        QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled("/usr/bin/ffprobe"), "/usr/bin/ffprobe");
    }
    int Run(const std::string& cmd)
    {
        const std::string log = m_dir.File("tool-" + std::to_string(m_runs++) + ".log");
        const int rc = std::system((cmd + " >" + log + " 2>&1").c_str());
        if (rc != 0)
            ADD_FAILURE() << cmd << "\n" << std::string(ReadFile(log).begin(), ReadFile(log).end());
        return rc;
    }

    // codec_name, channels and sample_rate of the file's one audio stream.
    std::string Probe(const std::string& wav)
    {
        const std::string out = m_dir.File("probe-" + std::to_string(m_runs) + ".txt");
        Run(std::string(kFfprobe) + " -v error -show_entries stream=codec_name,channels,sample_rate"
            " -of default=noprint_wrappers=1 '" + wav + "' -o '" + out + "'");
        const Bytes b = ReadFile(out);
        return std::string(b.begin(), b.end());
    }

    // The file decoded by ffmpeg to bare 16-bit PCM, channels interleaved.
    Bytes Decode(const std::string& wav)
    {
        const std::string raw = m_dir.File("decoded-" + std::to_string(m_runs) + ".raw");
        Run(std::string(kFfmpeg) + " -nostdin -y -v error -i '" + wav + "' -f s16le -acodec pcm_s16le '" + raw + "'");
        return ReadFile(raw);
    }

    void Check(const TypeInfo& t, const std::string& wav, const Bytes& expectedPcm)
    {
        std::ostringstream probe;
        probe << "codec_name=" << t.ffmpegCodec << "\nsample_rate=8000\nchannels=" << t.channels << "\n";
        EXPECT_EQ(Probe(wav), probe.str());
        const Bytes decoded = Decode(wav);
        ASSERT_EQ(decoded.size(), expectedPcm.size());
        const Bytes file = ReadFile(wav);
        const Bytes data(file.begin() + 46, file.end());
        if (t.bitsPerSample == 16) {
            EXPECT_EQ(decoded, expectedPcm);
            return;
        }
        // G.711 keeps about 13 bits: every sample comes back within half a
        // quantisation step of its source, and the channels stay apart.
        const auto got = Samples(decoded);
        const auto want = Samples(expectedPcm);
        for (std::size_t i = 0; i < got.size(); ++i)
            ASSERT_LE(std::abs(got[i] - want[i]), std::abs(want[i]) / 32 + 16) << "sample " << i;
        EXPECT_EQ(data.size(), got.size());
    }

    TempDir m_dir;
    int m_runs = 0;
};

// Hand-offs as a call makes them: whole chunks, a last short chunk.
constexpr int kHandOffs[] = {3200, 3200, 1600, 480, 160};

TEST_P(RecordPeer, FileRecordingReadsBack)
{
    const TypeInfo& t = GetParam();
    const std::string wav = m_dir.File("file.wav");
    CRecordFileThread task;
    ASSERT_TRUE(task.OpenFileRecording(wav.c_str(), t.type));
    Bytes expected;
    int phase = 0;
    for (int n : kHandOffs) {
        const Bytes rx = Leg(n, 80, 24000, phase);
        const Bytes tx = Leg(n, 27, 16000, phase);
        phase += n / 2;
        ASSERT_TRUE(task.WriteLegs(rx.data(), tx.data(), n));
        const Bytes pcm = ExpectedPcm(t.channels == 2, rx, tx);
        expected.insert(expected.end(), pcm.begin(), pcm.end());
    }
    task.Close();
    Check(t, wav, expected);
}

TEST_P(RecordPeer, MemoryImageReadsBack)
{
    const TypeInfo& t = GetParam();
    CRecordMemThread task;
    ASSERT_TRUE(task.OpenMemoryRecording(t.type));
    Bytes expected;
    int phase = 0;
    for (int n : kHandOffs) {
        const Bytes rx = Leg(n, 64, 30000, phase);
        const Bytes tx = Leg(n, 45, 30000, phase);
        phase += n / 2;
        ASSERT_TRUE(task.WriteLegs(rx.data(), tx.data(), n));
        const Bytes pcm = ExpectedPcm(t.channels == 2, rx, tx);
        expected.insert(expected.end(), pcm.begin(), pcm.end());
    }
    CQuorDataBlock image;
    ASSERT_TRUE(task.TakeImage(image));
    task.Close();
    const std::string wav = m_dir.File("image.wav");
    WriteFile(wav, Bytes(image.GetData(), image.GetData() + image.GetLength()));
    Check(t, wav, expected);
}

// A recording that is still running is a whole WAV file between writes:
// ffmpeg reads exactly the audio written so far.
TEST_P(RecordPeer, RunningRecordingReadsBackBetweenWrites)
{
    const TypeInfo& t = GetParam();
    const std::string wav = m_dir.File("running.wav");
    auto writer = CWaveFileWriteALL::Create(t.type);
    ASSERT_TRUE(writer->Open(wav.c_str()));
    Bytes expected;
    for (int i = 0; i < 3; ++i) {
        const Bytes rx = Leg(1600, 50, 10000, i * 800);
        const Bytes tx = Leg(1600, 70, 12000, i * 800);
        writer->WriteLegs(rx.data(), tx.data(), 1600);
        const Bytes pcm = ExpectedPcm(t.channels == 2, rx, tx);
        expected.insert(expected.end(), pcm.begin(), pcm.end());
        SCOPED_TRACE(i);
        Check(t, wav, expected);
    }
}

// A call recorded through its de-jitter buffer and chunked hand-offs: the
// received frames arrive shuffled in pairs, the sent audio runs from the
// first step, and the file holds both legs, the received one after its
// prefill of nine 20 ms frames.
TEST_P(RecordPeer, CallRecordingReadsBack)
{
    const TypeInfo& t = GetParam();
    const std::string wav = m_dir.File("call.wav");
    CRecordFileThread task;
    ASSERT_TRUE(task.OpenFileRecording(wav.c_str(), t.type));
    Bytes rx, tx;
    {
        CRecordCall call;
        call.StartRecord(&task, nullptr, 3000);
        constexpr int kFrames = 60;
        std::vector<Bytes> frames;
        for (int k = 0; k < kFrames; ++k)
            frames.push_back(Leg(320, 90, 20000, k * 160));
        for (int k = 0; k < kFrames; ++k) {
            // Each pair comes in reversed order.
            const int f = k % 2 == 0 ? (k + 1 < kFrames ? k + 1 : k) : k - 1;
            call.OnReceivedPcm(false, static_cast<std::uint16_t>(65500 + f), static_cast<std::uint32_t>(f * 160),
                               reinterpret_cast<const std::int16_t*>(frames[static_cast<std::size_t>(f)].data()), 320);
            const Bytes out = Leg(320, 31, 12000, k * 160);
            call.OnSentPcm(reinterpret_cast<const std::int16_t*>(out.data()), 320);
            tx.insert(tx.end(), out.begin(), out.end());
            call.OnTick();
            call.OnTick();
        }
        call.StopRecord();
        rx.assign(18 * 160, 0);
        for (const Bytes& f : frames)
            rx.insert(rx.end(), f.begin(), f.end());
        tx.resize(rx.size(), 0);
    }
    task.Close();
    Check(t, wav, ExpectedPcm(t.channels == 2, rx, tx));
}

INSTANTIATE_TEST_SUITE_P(Types, RecordPeer, ::testing::ValuesIn(kTypes),
                         [](const auto& i) { return std::string(i.param.name); });

} // namespace
