/*
 * Checks how 8000 Hz mono wave audio is loaded, from a file or from an image in memory, and how
 * encoded frames are served from it. Inputs are built chunk by chunk; file tests write them to a
 * temporary directory, memory tests wrap them in a data block. CMediaWave::Load takes both a path
 * and a block, and a block with data wins. The two follow different rules: the file reader refuses
 * unusable input with an error number, while a memory image it does not recognise is played whole.
 * Later tests request frames by codec and position, also from several threads, and check when a
 * wave may be freed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "codecs/CMediaCodecPool.h"
#include "codecs/CMediaCodecPoolLib.h"
#include "media/CMediaWave.h"
#include "media/CWaveLoad.h"
#include "runtime/CQuorDataBlock.h"
#include "tests/media/WaveTestSupport.h"

namespace {

using Bytes = WavBuilder::Bytes;

// Gives 12 bytes of RIFF header, 24 of format chunk and 8 of data header, so the samples start at
// offset 44. Tests that patch bytes of this image rely on those offsets.
Bytes PcmWav(const Bytes& samples)
{
    return WavBuilder().Chunk("fmt ", WavBuilder::Fmt()).Chunk("data", samples).Build();
}

CQuorDataBlock Block(const Bytes& b)
{
    return CQuorDataBlock(b.data(), static_cast<int>(b.size()));
}

// Expects the wave to hold expected, then zeros up to the next 960-byte block.
void ExpectPadded(const CMediaWave& wave, const Bytes& expected)
{
    // Integer division rounds up to whole blocks: 1000 bytes give 1959 / 960 = 2 blocks, or 1920
    // bytes, while 960 gives 1919 / 960 = 1 and stays as it is.
    const int padded = static_cast<int>((expected.size() + 959) / 960 * 960);
    ASSERT_EQ(wave.GetLength(), padded);
    ASSERT_EQ(std::memcmp(wave.GetData(), expected.data(), expected.size()), 0);
    for (int i = static_cast<int>(expected.size()); i < padded; ++i)
        ASSERT_EQ(wave.GetData()[i], 0) << "at " << i;
}

// The empty block is what sends Load to the file.
std::unique_ptr<CMediaWave> LoadFile(const std::string& path, int& error)
{
    return CMediaWave::Load(path.c_str(), CQuorDataBlock(), error);
}

// --- padding

struct PadCase { int bytes; int padded; };
constexpr PadCase kPadCases[] = {{1, 960}, {320, 960}, {959, 960}, {960, 960}, {961, 1920}, {1000, 1920}, {2880, 2880}};

TEST(WavePadding, FileAndImageRoundUpToWholeBlocks)
{
    TempDir dir;
    for (const auto& c : kPadCases) {
        SCOPED_TRACE(c.bytes);
        const Bytes pcm = RampPcm(c.bytes);
        const Bytes image = PcmWav(pcm);
        int error = -1;
        auto fromFile = LoadFile(dir.Write("p" + std::to_string(c.bytes) + ".wav", image), error);
        ASSERT_TRUE(fromFile);
        EXPECT_EQ(error, 0);
        EXPECT_EQ(fromFile->GetLength(), c.padded);
        ExpectPadded(*fromFile, pcm);
        // An image under 50 bytes is no image: it plays raw, header included.
        auto fromMemory = CMediaWave::Load("", Block(image), error);
        ASSERT_TRUE(fromMemory);
        // Just the 1-byte case falls under the limit, so there the header itself is expected as
        // sound. From 320 bytes up the header is recognised and left out.
        ExpectPadded(*fromMemory, image.size() >= 50 ? pcm : image);
    }
}

TEST(WavePadding, ThousandBytesEndInNineHundredTwentyZeros)
{
    const Bytes pcm(1000, 0x55);
    int error = -1;
    auto wave = CMediaWave::Load(nullptr, Block(PcmWav(pcm)), error);
    ASSERT_TRUE(wave);
    ASSERT_EQ(wave->GetLength(), 1920);
    EXPECT_TRUE(std::all_of(wave->GetData(), wave->GetData() + 1000, [](std::uint8_t b) { return b == 0x55; }));
    EXPECT_TRUE(std::all_of(wave->GetData() + 1000, wave->GetData() + 1920, [](std::uint8_t b) { return b == 0; }));
}

// --- file reader: accepted layouts

struct LayoutCase { const char* name; Bytes image; Bytes samples; };

// Valid variations in chunk order, chunk length and size fields. Each case carries the samples it
// must yield, so a reader that skips wrongly or picks another chunk is caught by its bytes even
// when it reports success.
std::vector<LayoutCase> AcceptedLayouts()
{
    const Bytes pcm = RampPcm(1234);
    // Three bytes, so a pad byte follows in the file. A reader that skipped by the stated length
    // alone would look for the next chunk one byte early.
    const Bytes odd{'a', 'b', 'c'};
    Bytes longFmt = WavBuilder::Fmt();
    longFmt.insert(longFmt.end(), {0, 0});     // cbSize of an 18-byte format
    std::vector<LayoutCase> cases;
    cases.push_back({"plain", PcmWav(pcm), pcm});
    cases.push_back({"data_before_fmt", WavBuilder().Chunk("data", pcm).Chunk("fmt ", WavBuilder::Fmt()).Build(), pcm});
    cases.push_back({"odd_list_chunk_padded",
                     WavBuilder().Chunk("fmt ", WavBuilder::Fmt()).Chunk("LIST", odd).Chunk("data", pcm).Build(), pcm});
    cases.push_back({"odd_chunk_before_fmt",
                     WavBuilder().Chunk("junk", odd).Chunk("fmt ", WavBuilder::Fmt()).Chunk("data", pcm).Build(), pcm});
    cases.push_back({"eighteen_byte_fmt", WavBuilder().Chunk("fmt ", longFmt).Chunk("data", pcm).Build(), pcm});
    cases.push_back({"odd_data_length", PcmWav(RampPcm(321)), RampPcm(321)});
    // A RIFF size beyond the end of the file is tolerated, whereas a data size beyond it is
    // refused below.
    cases.push_back({"riff_size_too_large",
                     WavBuilder().Chunk("fmt ", WavBuilder::Fmt()).Chunk("data", pcm).Build(0xFFFFFFFFu), pcm});
    cases.push_back({"trailing_chunk_after_data",
                     WavBuilder().Chunk("fmt ", WavBuilder::Fmt()).Chunk("data", pcm).Chunk("cue ", odd).Build(), pcm});
    return cases;
}

TEST(WaveFile, AcceptedLayoutsGiveTheSamples)
{
    TempDir dir;
    for (const auto& c : AcceptedLayouts()) {
        SCOPED_TRACE(c.name);
        int error = -1;
        auto wave = LoadFile(dir.Write(std::string(c.name) + ".wav", c.image), error);
        ASSERT_TRUE(wave) << "error " << error;
        EXPECT_EQ(error, 0);
        ExpectPadded(*wave, c.samples);
    }
}

// --- file reader: refused files

struct RefusedCase { const char* name; Bytes image; int error; };

// Error 207 goes with a structure that is broken or incomplete, 208 with a format chunk that can
// be read but describes audio that is not accepted.
std::vector<RefusedCase> RefusedFiles()
{
    const Bytes pcm = RampPcm(1000);
    const Bytes good = PcmWav(pcm);
    Bytes fmt14 = WavBuilder::Fmt();
    fmt14.resize(14);
    const std::string text = "This is a text file and not a wave at all.\n";
    std::vector<RefusedCase> c;
    c.push_back({"empty_file", {}, 207});
    c.push_back({"text_file", Bytes(text.begin(), text.end()), 207});
    c.push_back({"header_only", Bytes(good.begin(), good.begin() + 12), 207});
    c.push_back({"riff_not_wave", [&] { Bytes b = good; std::memcpy(b.data() + 8, "AVI ", 4); return b; }(), 207});
    c.push_back({"rate_22050", WavBuilder().Chunk("fmt ", WavBuilder::Fmt(1, 1, 22050)).Chunk("data", pcm).Build(), 208});
    c.push_back({"stereo", WavBuilder().Chunk("fmt ", WavBuilder::Fmt(1, 2)).Chunk("data", pcm).Build(), 208});
    c.push_back({"eight_bit", WavBuilder().Chunk("fmt ", WavBuilder::Fmt(1, 1, 8000, 8)).Chunk("data", pcm).Build(), 208});
    c.push_back({"alaw_tag", WavBuilder().Chunk("fmt ", WavBuilder::Fmt(6, 1, 8000, 8)).Chunk("data", pcm).Build(), 208});
    c.push_back({"extensible_tag", WavBuilder().Chunk("fmt ", WavBuilder::Fmt(0xFFFE)).Chunk("data", pcm).Build(), 208});
    c.push_back({"fmt_too_short", WavBuilder().Chunk("fmt ", fmt14).Chunk("data", pcm).Build(), 207});
    c.push_back({"no_fmt", WavBuilder().Chunk("data", pcm).Build(), 207});
    c.push_back({"no_data", WavBuilder().Chunk("fmt ", WavBuilder::Fmt()).Build(), 207});
    c.push_back({"empty_data", WavBuilder().Chunk("fmt ", WavBuilder::Fmt()).Chunk("data", {}).Build(), 207});
    c.push_back({"upper_case_ids_are_other_chunks",
                 WavBuilder().Chunk("FMT ", WavBuilder::Fmt()).Chunk("DATA", pcm).Build(), 207});
    // The data chunk still claims 1000 bytes and 900 are left. A file like this is refused, while
    // a memory image keeps what is there.
    c.push_back({"truncated_in_data", Bytes(good.begin(), good.end() - 100), 207});
    c.push_back({"data_size_huge",
                 WavBuilder().Chunk("fmt ", WavBuilder::Fmt()).Chunk("data", pcm, 0xFFFFFFF0u).Build(), 207});
    // The list claims far more than its two bytes, so the real data chunk lies within the claimed
    // span and must not be found.
    c.push_back({"list_size_past_end_hides_data",
                 WavBuilder().Chunk("fmt ", WavBuilder::Fmt()).Chunk("LIST", {'x', 'y'}, 0x7FFFFFFFu, false)
                     .Chunk("data", pcm).Build(), 207});
    c.push_back({"fmt_size_past_end",
                 WavBuilder().Chunk("fmt ", WavBuilder::Fmt(), 0xFFFFFFFFu).Chunk("data", pcm).Build(), 207});
    // The size field is little-endian, and 2 is less than the 4 bytes of the form name alone.
    c.push_back({"riff_size_too_small_for_form", [&] { Bytes b = good; b[4] = 2; b[5] = b[6] = b[7] = 0; return b; }(), 207});
    // The form name (4) and the format chunk (24) end the RIFF just before the data chunk, so
    // intact samples behind that point do not count.
    c.push_back({"riff_ends_before_data",
                 WavBuilder().Chunk("fmt ", WavBuilder::Fmt()).Chunk("data", pcm).Build(4 + 24), 207});
    return c;
}

TEST(WaveFile, DamagedAndForeignFilesAreRefused)
{
    TempDir dir;
    for (const auto& c : RefusedFiles()) {
        SCOPED_TRACE(c.name);
        int error = 0;
        auto wave = LoadFile(dir.Write(std::string(c.name) + ".wav", c.image), error);
        EXPECT_FALSE(wave);
        EXPECT_EQ(error, c.error);
    }
}

// Error 206 means the file could not be opened, and an empty or null path is treated the same way.
// error is reset before each call so that a leftover value cannot pass.
TEST(WaveFile, MissingOrUnnamedFileCannotBeOpened)
{
    TempDir dir;
    int error = 0;
    EXPECT_FALSE(LoadFile(dir.Path() + "/absent.wav", error));
    EXPECT_EQ(error, 206);
    error = 0;
    EXPECT_FALSE(CMediaWave::Load("", CQuorDataBlock(), error));
    EXPECT_EQ(error, 206);
    error = 0;
    EXPECT_FALSE(CMediaWave::Load(nullptr, CQuorDataBlock(), error));
    EXPECT_EQ(error, 206);
}

// One reader is used twice: the refused stereo file must leave no data, and the good file must
// then load normally. Its length is 8 and not 960, because padding is added by CMediaWave and not
// by this reader.
TEST(WaveFile, FailedReaderKeepsNoData)
{
    TempDir dir;
    CWaveFileRead reader;
    EXPECT_EQ(reader.Read(dir.Write("s.wav", WavBuilder().Chunk("fmt ", WavBuilder::Fmt(1, 2)).Chunk("data", RampPcm(8)).Build()).c_str()), 208);
    EXPECT_EQ(reader.GetError(), 208);
    EXPECT_EQ(reader.GetData(), nullptr);
    EXPECT_EQ(reader.GetLength(), 0);
    EXPECT_EQ(reader.Read(dir.Write("g.wav", PcmWav(RampPcm(8))).c_str()), 0);
    EXPECT_EQ(reader.GetLength(), 8);
    EXPECT_EQ(reader.GetFormat().samplesPerSec, 8000u);
}

// --- memory images

Bytes WithDataAt(int offset, const Bytes& pcm)
{
    // A junk chunk pushes "data" to the wanted offset (offset >= 44).
    Bytes junk(static_cast<std::size_t>(offset - 44), 'j');
    // 44 is the RIFF header (12), the format chunk (24) and the junk header (8), so offset 199
    // needs 155 junk bytes. The junk gets no pad byte; with one, an odd length would move "data"
    // one place further.
    return WavBuilder().Chunk("fmt ", WavBuilder::Fmt()).Chunk("junk", junk, -1, false).Chunk("data", pcm).Build();
}

// raw means that the whole block, header included, is taken as samples, and the case's samples
// field is then unused. Unlike in a file, stereo or 22050 Hz is no error here but plays raw, chunk
// names match in other letter cases, and the sample width is not checked.
TEST(WaveMemory, RulesOfTheImage)
{
    const Bytes pcm = RampPcm(600);
    struct Case { const char* name; Bytes image; bool raw; Bytes samples; };
    Bytes upperData = PcmWav(pcm);
    std::memcpy(upperData.data() + 36, "DaTa", 4);
    Bytes upperFmt = PcmWav(pcm);
    std::memcpy(upperFmt.data() + 12, "FMT ", 4);
    Bytes odd_rates = WavBuilder().Chunk("fmt ", WavBuilder::Fmt(1, 1, 8000, 8)).Chunk("data", pcm).Build();
    Bytes longer = WavBuilder().Chunk("fmt ", WavBuilder::Fmt()).Chunk("data", pcm, 100000).Build();
    Bytes tiny = PcmWav(RampPcm(4));                                       // 48 bytes
    // The chunks take 64 bytes and the raw tail 8, so at 72 the image is over the 50-byte limit.
    // "data" is there, but nothing follows its length field.
    Bytes dataAtEnd = WavBuilder().Chunk("fmt ", WavBuilder::Fmt()).Chunk("junk", Bytes(20, 'j'))
                          .Raw({'d', 'a', 't', 'a', 1, 0, 0, 0}).Build();
    std::vector<Case> cases = {
        {"plain", PcmWav(pcm), false, pcm},
        {"data_any_case", upperData, false, pcm},
        {"fmt_upper_case", upperFmt, false, pcm},
        {"only_tag_channels_rate_checked", odd_rates, false, pcm},
        {"data_at_position_199", WithDataAt(199, pcm), false, pcm},
        {"data_at_position_200_is_raw", WithDataAt(200, pcm), true, {}},
        {"length_past_image_keeps_what_is_there", longer, false, pcm},
        {"stereo_plays_raw", WavBuilder().Chunk("fmt ", WavBuilder::Fmt(1, 2)).Chunk("data", pcm).Build(), true, {}},
        {"rate_22050_plays_raw", WavBuilder().Chunk("fmt ", WavBuilder::Fmt(1, 1, 22050)).Chunk("data", pcm).Build(), true, {}},
        {"under_fifty_bytes_is_raw", tiny, true, {}},
        {"no_room_for_samples_is_raw", dataAtEnd, true, {}},
        {"plain_pcm", RampPcm(777), true, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        int error = -1;
        auto wave = CMediaWave::Load("/nonexistent/never-read.wav", Block(c.image), error);
        ASSERT_TRUE(wave) << "error " << error;
        EXPECT_EQ(error, 0);
        ExpectPadded(*wave, c.raw ? c.image : c.samples);
    }
}

TEST(WaveMemory, LastDataNameInTheFirstPositionsWins)
{
    // "data" inside a LIST text ahead of the real chunk: the later one counts.
    const Bytes pcm = RampPcm(500);
    const Bytes text{'d', 'a', 't', 'a', 'x', 'x', 'x', 'x'};
    // The first "data" is at offset 44, inside the list, and the real one at 52. Taking the first
    // would read "xxxx" as a length and start the samples at the real chunk's header.
    const Bytes image = WavBuilder().Chunk("fmt ", WavBuilder::Fmt()).Chunk("LIST", text).Chunk("data", pcm).Build();
    int error = -1;
    auto wave = CMediaWave::Load("", Block(image), error);
    ASSERT_TRUE(wave);
    ExpectPadded(*wave, pcm);
}

TEST(WaveMemory, EmptyDataChunkIsRefused)
{
    // The 16 extra bytes bring the image to 60, so it does not count as too short. A recognised
    // image with a zero data length is an error and does not fall back to raw.
    const Bytes image = WavBuilder().Chunk("fmt ", WavBuilder::Fmt()).Chunk("data", {}).Raw(Bytes(16, 1)).Build();
    int error = 0;
    EXPECT_FALSE(CMediaWave::Load("", Block(image), error));
    EXPECT_EQ(error, 207);
}

TEST(WaveMemory, ImageWinsOverFile)
{
    TempDir dir;
    const std::string file = dir.Write("f.wav", PcmWav(RampPcm(2000)));
    int error = -1;
    auto wave = CMediaWave::Load(file.c_str(), Block(PcmWav(RampPcm(100))), error);
    ASSERT_TRUE(wave);
    // 100 bytes pad to 960; the file's 2000 would have given 2880.
    EXPECT_EQ(wave->GetLength(), 960);
}

// --- encoded frames

class WaveFrames : public ::testing::Test {
protected:
    // 48000 bytes are exactly 50 blocks, so the wave gets no padding and holds 150 packets of 320
    // bytes. Samples stay below 9500 in size, within 16 bits, and are stored low byte first.
    void SetUp() override
    {
        m_pcm.resize(48000);                    // 3 s of a tone with some noise
        for (std::size_t i = 0; i < m_pcm.size() / 2; ++i) {
            const int s = static_cast<int>(9000.0 * std::sin(static_cast<double>(i) * 0.3)) + static_cast<int>(i * 37 % 500);
            m_pcm[2 * i] = static_cast<std::uint8_t>(s);
            m_pcm[2 * i + 1] = static_cast<std::uint8_t>(s >> 8);
        }
        int error = -1;
        m_wave = CMediaWave::Load("", Block(PcmWav(m_pcm)), error);
        ASSERT_TRUE(m_wave);
    }
    Bytes m_pcm;
    std::unique_ptr<CMediaWave> m_wave;
};

// GSM and iLBC carry state from frame to frame, so the reference encoder is new for each codec and
// walks the wave from position 0. The frames agree only if the wave's own encoder has the same
// history behind it.
TEST_F(WaveFrames, AgreeWithEncodingThePcmInOrder)
{
    for (int codec : {kCodecGSM, kCodecILBC, kCodecPCMA, kCodecPCMU}) {
        SCOPED_TRACE(codec);
        CMediaCodecPoolLib direct;
        const int packet = CMediaCodecPool::GetPcmPacketSize(codec);
        const int encodedBytes = direct.GetEncodedSize(codec, packet);
        ASSERT_GT(encodedBytes, 0);
        Bytes expected(static_cast<std::size_t>(encodedBytes));
        for (int pos = 0; pos < m_wave->GetLength(); pos += packet) {
            ASSERT_TRUE(direct.Encode(codec, reinterpret_cast<const std::int16_t*>(m_wave->GetData() + pos), packet,
                                      expected.data()));
            const std::uint8_t* frame = nullptr;
            const std::uint8_t* pcm = nullptr;
            int frameBytes = 0, pcmBytes = 0;
            ASSERT_TRUE(m_wave->GetEncodedFrame(codec, pos, frame, frameBytes, pcm, pcmBytes)) << pos;
            ASSERT_EQ(frameBytes, encodedBytes);
            ASSERT_EQ(pcmBytes, packet);
            // The PCM comes back as a pointer into the wave, not as a copy, so it is valid no
            // longer than the wave.
            ASSERT_EQ(pcm, m_wave->GetData() + pos);
            ASSERT_EQ(std::memcmp(frame, expected.data(), expected.size()), 0) << "frame at " << pos;
        }
    }
}

// The addresses must match, not just the bytes: a second request returns the frame already stored.
TEST_F(WaveFrames, StoredFrameIsReturnedAgain)
{
    const std::uint8_t *a = nullptr, *b = nullptr, *pcm = nullptr;
    int n = 0, p = 0;
    ASSERT_TRUE(m_wave->GetEncodedFrame(kCodecPCMU, 640, a, n, pcm, p));
    ASSERT_TRUE(m_wave->GetEncodedFrame(kCodecPCMU, 640, b, n, pcm, p));
    EXPECT_EQ(a, b);
}

// A position must be a multiple of the codec's packet size and lie inside the wave, so 320 is
// valid for PCMA but not for iLBC. On refusal the sizes stay as they were, which the starting
// value -7 makes visible.
TEST_F(WaveFrames, PositionsOutsideThePacketGridGiveNothing)
{
    struct Case { const char* name; int codec; int pos; };
    const int len = m_wave->GetLength();
    const Case cases[] = {
        {"not_a_packet_start", kCodecPCMA, 160},
        {"negative", kCodecPCMA, -320},
        {"at_the_end", kCodecPCMA, len},
        {"past_the_end", kCodecGSM, len + 320},
        {"codec_none", kCodecNone, 0},
        {"codec_out_of_range", kCodecCount, 0},
        {"ilbc_not_a_packet_start", kCodecILBC, 320},
        {"g729_not_a_packet_start", kCodecG729, 160},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint8_t* frame = reinterpret_cast<const std::uint8_t*>(this);
        const std::uint8_t* pcm = frame;
        int frameBytes = -7, pcmBytes = -7;
        EXPECT_FALSE(m_wave->GetEncodedFrame(c.codec, c.pos, frame, frameBytes, pcm, pcmBytes));
        EXPECT_EQ(frameBytes, -7);
        EXPECT_EQ(pcmBytes, -7);
    }
    // The last packet of the padded wave still encodes.
    const std::uint8_t *frame = nullptr, *pcm = nullptr;
    int frameBytes = 0, pcmBytes = 0;
    EXPECT_TRUE(m_wave->GetEncodedFrame(kCodecPCMA, len - 320, frame, frameBytes, pcm, pcmBytes));
    // G.729 is built in: a packet is two 10-byte frames.
    EXPECT_TRUE(m_wave->GetEncodedFrame(kCodecG729, 320, frame, frameBytes, pcm, pcmBytes));
    EXPECT_EQ(frameBytes, 20);
    EXPECT_EQ(pcmBytes, 320);
}

TEST_F(WaveFrames, ThreadsAskingAtOnceGetOneFramePerPosition)
{
    // G.711 is stateless, so every thread must see the same bytes at the
    // same address whichever thread encoded the frame.
    constexpr int kThreads = 8;
    const int packets = m_wave->GetLength() / 320;
    // Each thread writes to its own row, so no lock is needed, and the joins come before the first
    // read.
    std::vector<std::vector<const std::uint8_t*>> seen(kThreads, std::vector<const std::uint8_t*>(static_cast<std::size_t>(packets)));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < packets; ++k) {
                // Gives each thread its own order. Thread 0 steps by 7 and reaches all 150
                // packets; thread 1 steps by 14 from 1 and meets the 75 odd ones, so its other
                // slots stay null and are skipped in the comparison.
                const int n = (k * (t + 1) * 7 + t) % packets;
                const std::uint8_t *frame = nullptr, *pcm = nullptr;
                int frameBytes = 0, pcmBytes = 0;
                if (m_wave->GetEncodedFrame(kCodecPCMA, n * 320, frame, frameBytes, pcm, pcmBytes))
                    seen[static_cast<std::size_t>(t)][static_cast<std::size_t>(n)] = frame;
            }
        });
    for (auto& th : threads)
        th.join();
    CMediaCodecPoolLib direct;
    // 320 bytes of PCM are 160 samples, and G.711 makes one byte of each.
    Bytes expected(160);
    for (int n = 0; n < packets; ++n) {
        const std::uint8_t* first = seen[0][static_cast<std::size_t>(n)];
        if (!first)
            continue;
        ASSERT_TRUE(direct.Encode(kCodecPCMA, reinterpret_cast<const std::int16_t*>(m_wave->GetData() + n * 320), 320,
                                  expected.data()));
        ASSERT_EQ(std::memcmp(first, expected.data(), 160), 0);
        for (int t = 1; t < kThreads; ++t) {
            const std::uint8_t* other = seen[static_cast<std::size_t>(t)][static_cast<std::size_t>(n)];
            if (other) {
                ASSERT_EQ(other, first);
            }
        }
    }
}

// --- unloading and users

TEST(WaveUsers, FreedOnlyWhenMarkedAndUnused)
{
    int error = -1;
    auto wave = CMediaWave::Load("", Block(RampPcm(10)), error);
    ASSERT_TRUE(wave);
    EXPECT_FALSE(wave->CanFree());
    wave->AddUser();
    wave->AddUser();
    wave->MarkForUnload();
    EXPECT_TRUE(wave->IsUnloadRequested());
    wave->RemoveUser();
    EXPECT_FALSE(wave->CanFree());
    wave->RemoveUser();
    EXPECT_TRUE(wave->CanFree());
    // One removal more than was added: the count stops at 0 instead of going negative.
    wave->RemoveUser();
    EXPECT_EQ(wave->GetUserCount(), 0);
    // A new user is still accepted after the mark and makes CanFree false again, so an earlier
    // true answer does not last.
    wave->AddUser();
    EXPECT_FALSE(wave->CanFree());
}

}  // namespace
