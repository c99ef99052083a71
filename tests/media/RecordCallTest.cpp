#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/CMediaCodecPoolLib.h"
#include "media/CAudioRecvPacketRTP.h"
#include "media/CAudioSendFrameRTP.h"
#include "media/CRecordCall.h"
#include "media/CRecordJitterBuffer.h"
#include "media/CRecordMemThread.h"
#include "media/RtpPacket.h"
#include "runtime/CQuorDataBlock.h"
#include "tests/media/RecordTestSupport.h"

namespace {

using namespace recordtest;

// A 20 ms frame whose every sample is its mark, so a block read back tells
// which frame it came from.
std::vector<std::int16_t> Frame(int mark, int bytes = 320)
{
    return std::vector<std::int16_t>(static_cast<std::size_t>(bytes / 2), static_cast<std::int16_t>(mark));
}

void PushFrame(CRecordJitterBuffer& jb, int seq, std::uint32_t ts, int mark, bool marker = false)
{
    const auto pcm = Frame(mark);
    jb.Push(marker, static_cast<std::uint16_t>(seq), ts, pcm.data(), static_cast<int>(pcm.size() * 2));
}

// The marks of the blocks the buffer gives, 0 for a step without a block.
std::vector<int> ReadMarks(CRecordJitterBuffer& jb, int steps)
{
    std::vector<int> marks;
    for (int i = 0; i < steps; ++i) {
        std::int16_t block[80];
        if (jb.ReadBlock(reinterpret_cast<std::uint8_t*>(block))) {
            EXPECT_TRUE(std::all_of(block, block + 80, [&](std::int16_t s) { return s == block[0]; }));
            marks.push_back(block[0]);
        } else {
            marks.push_back(0);
        }
    }
    return marks;
}

std::vector<int> Repeat(const std::vector<int>& marks, int times = 2)
{
    std::vector<int> out;
    for (int m : marks)
        for (int i = 0; i < times; ++i)
            out.push_back(m);
    return out;
}

TEST(RecordJitterBuffer, GivesNothingUntilTenFramesAreHeld)
{
    CRecordJitterBuffer jb;
    for (int i = 1; i <= 9; ++i)
        PushFrame(jb, i, i * 160, i);
    EXPECT_EQ(ReadMarks(jb, 1), std::vector<int>{0});
    PushFrame(jb, 10, 1600, 10);
    EXPECT_FALSE(jb.IsPrefilling() && jb.GetFramesHeld() < 10);
    // Each 20 ms frame makes two 10 ms blocks.
    EXPECT_EQ(ReadMarks(jb, 4), Repeat({1, 2}));
}

TEST(RecordJitterBuffer, ReorderedFramesLeaveInTimestampOrder)
{
    CRecordJitterBuffer jb;
    const int order[] = {3, 1, 2, 6, 4, 5, 9, 10, 7, 8};
    for (int k : order)
        PushFrame(jb, k, 1000 + k * 160, k);
    EXPECT_EQ(ReadMarks(jb, 20), Repeat({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST(RecordJitterBuffer, TimestampWrapSortsAfterTheFramesBeforeIt)
{
    CRecordJitterBuffer jb;
    // Ten frames across the wrap of the 32-bit timestamp, one that wrapped
    // arriving before the last two from before the wrap.
    const std::uint32_t base = 0xFFFFFFFFu - 5 * 160 + 1;
    const int order[] = {1, 2, 3, 4, 7, 5, 6, 8, 9, 10};
    for (int k : order)
        PushFrame(jb, k, base + static_cast<std::uint32_t>((k - 1) * 160), k);
    EXPECT_EQ(ReadMarks(jb, 20), Repeat({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST(RecordJitterBuffer, ExtensionKeepsCountingAcrossWraps)
{
    CRecordJitterBuffer jb;
    struct Case {
        const char* name;
        std::uint32_t ts;
        std::uint64_t extended;
    };
    const Case cases[] = {
        {"first", 0xF0000000u, 0xF0000000ull},
        {"slightly_late_high", 0xEFFFFF00u, 0xEFFFFF00ull},
        {"after_wrap", 0x00000100u, 0x100000100ull},
        {"late_from_before_wrap", 0xFFFFFF00u, 0xFFFFFF00ull},
        {"on_after_wrap", 0x40000000u, 0x140000000ull},
        {"top_of_second_epoch", 0xC0000010u, 0x1C0000010ull},
        {"second_wrap", 0x00000010u, 0x200000010ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(jb.ExtendTimestamp(c.ts), c.extended);
    }
}

TEST(RecordJitterBuffer, OneMissingFrameIsCoveredByTheLastOneOnce)
{
    CRecordJitterBuffer jb;
    for (int k = 1; k <= 12; ++k)
        if (k != 6)
            PushFrame(jb, k, k * 160, k);
    EXPECT_EQ(ReadMarks(jb, 22), Repeat({1, 2, 3, 4, 5, 5, 7, 8, 9, 10, 11}));
}

// Sequence numbers are compared modulo 2^16: a gap right at the wrap is one
// missing frame, neither 65535 of them nor a frame from the past.
TEST(RecordJitterBuffer, GapStraddlingTheSequenceWrapIsConcealedOnce)
{
    struct Case { const char* name; int missing; };
    const Case cases[] = {{"zero_missing", 0}, {"max_missing", 65535}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRecordJitterBuffer jb;
        // Frames 65530 .. 65535, 0 .. 5 with one frame gone; marks 1 .. 12.
        for (int k = 0; k < 12; ++k) {
            const int seq = (65530 + k) & 0xFFFF;
            if (seq != c.missing)
                PushFrame(jb, seq, 0xFFFF0000u + std::uint32_t(k) * 160u, k + 1);
        }
        const int gone = (c.missing - 65530 + 65536) % 65536 + 1;   // the lost frame's mark
        std::vector<int> marks;
        for (int m = 1; m < 12; ++m)
            marks.push_back(m == gone ? gone - 1 : m);
        EXPECT_EQ(ReadMarks(jb, 22), Repeat(marks));
    }
}

TEST(RecordJitterBuffer, FiveMissingFramesEndConcealmentAndPrefillAgain)
{
    CRecordJitterBuffer jb;
    for (int k = 1; k <= 20; ++k)
        if (k < 6 || k > 10)
            PushFrame(jb, k, k * 160, k);
    // 15 frames held; frame 5 stands in four times for 6 to 9, then the
    // buffer gives up and waits for ten frames again.
    std::vector<int> expected = Repeat({1, 2, 3, 4, 5, 5, 5, 5, 5});
    expected.push_back(0);
    EXPECT_EQ(ReadMarks(jb, 19), expected);
    EXPECT_TRUE(jb.IsPrefilling());
    for (int k = 21; k <= 24; ++k)
        PushFrame(jb, k, k * 160, k);
    EXPECT_EQ(ReadMarks(jb, 2), Repeat({11}));
}

TEST(RecordJitterBuffer, MarkerPlaysOutTheHeldFramesAndPrefillsAgain)
{
    CRecordJitterBuffer jb;
    for (int k = 1; k <= 3; ++k)
        PushFrame(jb, k, k * 160, k);
    PushFrame(jb, 4, 10000, 40, true);
    EXPECT_TRUE(jb.IsPrefilling());
    EXPECT_EQ(jb.GetFramesHeld(), 1);
    std::vector<int> expected = Repeat({1, 2, 3});
    expected.push_back(0);
    EXPECT_EQ(ReadMarks(jb, 7), expected);
}

// Far more held than the depth ever reaches: the next pop catches up by
// dropping the oldest frames.
TEST(RecordJitterBuffer, DeepBufferDropsTheOldestToCatchUp)
{
    CRecordJitterBuffer jb;
    for (int k = 1; k <= 40; ++k)
        PushFrame(jb, k, k * 160, k);
    // Three frames dropped, the next one played.
    EXPECT_EQ(ReadMarks(jb, 2), Repeat({4}));
    EXPECT_EQ(jb.GetFramesHeld(), 36);
    EXPECT_EQ(jb.GetTargetDepth(), 10);
}

TEST(RecordJitterBuffer, MoreThanAThousandFramesStartOver)
{
    CRecordJitterBuffer jb;
    jb.Push(false, 0, 0, nullptr, 0);   // nothing to read, nothing popped
    for (int k = 1; k <= 1000; ++k)
        PushFrame(jb, k, k * 160, k);
    EXPECT_EQ(jb.GetFramesHeld(), 1001);
    PushFrame(jb, 1001, 1001 * 160, 1);   // dropped, and everything with it
    EXPECT_EQ(jb.GetFramesHeld(), 0);
    EXPECT_EQ(jb.GetReadyBytes(), 0);
    EXPECT_TRUE(jb.IsPrefilling());
}

// A call recording whose hand-offs are kept here instead of going to a task.
class HandOffRecorder : public CRecordCall {
public:
    ~HandOffRecorder() override { StopRecord(); }
    void WriteLegs(const char* received, const char* sent, int length) override
    {
        lengths.push_back(length);
        rx.insert(rx.end(), received, received + length);
        tx.insert(tx.end(), sent, sent + length);
    }
    std::vector<int> lengths;
    Bytes rx, tx;
};

struct ChunkCase {
    const char* name;
    int chunkSize;
    int stepsPerHandOff;   // 0: only at the stop
};

constexpr ChunkCase kChunkCases[] = {
    {"chunk_3200_every_20_steps", 3200, 20},
    {"chunk_3000_rounded_to_3040", 3000, 19},
    {"chunk_160_every_step", 160, 1},
    {"no_limit_for_memory", -1, 0},
};

class ChunkTable : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(ChunkTable, HandsOffAfterTheRightNumberOfSteps)
{
    const ChunkCase& c = GetParam();
    CRecordMemThread unused;   // names a task; the hand-offs stay in the recorder
    HandOffRecorder rec;
    rec.StartRecord(nullptr, &unused, c.chunkSize);
    constexpr int kSteps = 100;
    for (int i = 0; i < kSteps; ++i) {
        rec.OnTick();
        const std::size_t expected = c.stepsPerHandOff ? static_cast<std::size_t>(i / c.stepsPerHandOff) : 0;
        ASSERT_EQ(rec.lengths.size(), expected) << "after step " << i + 1;
    }
    rec.StopRecord();
    int total = 0;
    for (int n : rec.lengths) {
        EXPECT_LE(n, c.stepsPerHandOff ? c.stepsPerHandOff * 160 : kSteps * 160);
        total += n;
    }
    EXPECT_EQ(total, kSteps * 160);
    EXPECT_FALSE(rec.IsRecording());
}

INSTANTIATE_TEST_SUITE_P(Chunks, ChunkTable, ::testing::ValuesIn(kChunkCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(RecordCall, WithoutReceivedAudioTheReceivedLegIsSilence)
{
    CRecordMemThread unused;
    HandOffRecorder rec;
    rec.StartRecord(nullptr, &unused, 3200);
    const Bytes sent = Leg(160 * 30, 33, 9000);
    for (int i = 0; i < 30; ++i) {
        rec.OnSentPcm(reinterpret_cast<const std::int16_t*>(sent.data() + i * 160), 160);
        rec.OnTick();
    }
    rec.StopRecord();
    EXPECT_EQ(rec.rx, Bytes(160 * 30, 0));
    EXPECT_EQ(rec.tx, sent);
}

TEST(RecordCall, PausedTimeIsNotRecorded)
{
    CRecordMemThread unused;
    HandOffRecorder rec;
    rec.StartRecord(nullptr, &unused, 160);
    const auto a = Frame(7, 160);
    rec.OnSentPcm(a.data(), 160);
    rec.OnTick();
    rec.SetPause(1);
    EXPECT_EQ(rec.GetPauseMode(), 1);
    const std::size_t before = rec.tx.size();
    for (int i = 0; i < 50; ++i) {
        const auto pcm = Frame(99);
        rec.OnReceivedPcm(false, static_cast<std::uint16_t>(i), static_cast<std::uint32_t>(i * 160), pcm.data(), 320);
        rec.OnSentPcm(pcm.data(), 320);
        rec.OnTick();
    }
    rec.SetPause(0);
    const auto b = Frame(8, 160);
    rec.OnSentPcm(b.data(), 160);
    rec.OnTick();
    rec.StopRecord();
    EXPECT_LE(before, 160u);
    const Bytes expectedTx = [&] {
        Bytes out = ToBytes(a);
        const Bytes second = ToBytes(b);
        out.insert(out.end(), second.begin(), second.end());
        return out;
    }();
    EXPECT_EQ(rec.tx, expectedTx);
    EXPECT_EQ(rec.rx, Bytes(320, 0));
}

// Stopping writes out what the call already gave: received frames still
// short of the prefill and the last partial block of sent audio.
TEST(RecordCall, StopRecordsEverythingAlreadyGiven)
{
    CRecordMemThread unused;
    HandOffRecorder rec;
    rec.StartRecord(nullptr, &unused, 3200);
    for (int k = 1; k <= 3; ++k) {
        const auto pcm = Frame(k);
        rec.OnReceivedPcm(false, static_cast<std::uint16_t>(k), static_cast<std::uint32_t>(k * 160), pcm.data(), 320);
    }
    const auto sent = Frame(5, 400);   // two blocks and a half
    rec.OnSentPcm(sent.data(), 400);
    rec.StopRecord();
    ASSERT_EQ(rec.rx.size(), 6u * 160);
    const auto rx = Samples(rec.rx);
    for (std::size_t i = 0; i < rx.size(); ++i)
        ASSERT_EQ(rx[i], static_cast<std::int16_t>(1 + i / 160)) << i;
    Bytes expectedTx = ToBytes(sent);
    expectedTx.resize(6 * 160, 0);
    EXPECT_EQ(rec.tx, expectedTx);
}

// The whole road with a real task: RTP records in, a stereo memory image out.
TEST(RecordCall, FramesOfTheCallReachTheMemoryImage)
{
    CMediaCodecPoolLib codecs;
    CRecordMemThread task;
    ASSERT_TRUE(task.OpenMemoryRecording(1));
    CRecordCall rec;
    rec.StartRecord(nullptr, &task, -1);
    Bytes expectedRx, expectedTx;
    for (int k = 0; k < 40; ++k) {
        std::uint8_t packet[12 + 160];
        rtp_write_header(packet, k == 0, 0, static_cast<std::uint16_t>(100 + k), static_cast<std::uint32_t>(k * 160),
                         0x1234);
        for (int i = 0; i < 160; ++i)
            packet[12 + i] = static_cast<std::uint8_t>(0x10 + (k * 3 + i) % 0x60);
        CAudioRecvPacketRTP received;
        ASSERT_TRUE(received.Fill(&codecs, packet, sizeof packet));
        int bytes = 0;
        const std::int16_t* pcm = received.GetDecodedPcm(&bytes);
        ASSERT_EQ(bytes, 320);
        const auto* pb = reinterpret_cast<const std::uint8_t*>(pcm);
        expectedRx.insert(expectedRx.end(), pb, pb + bytes);
        const Bytes out = Leg(320, 17 + k, 5000, k * 160);
        CAudioSendFrameRTP sent;
        ASSERT_TRUE(sent.FromPcm(&codecs, reinterpret_cast<const std::int16_t*>(out.data()), 320));
        expectedTx.insert(expectedTx.end(), out.begin(), out.end());
        rec.OnFrames(&received, &sent);
        rec.OnTick();
        rec.OnTick();
    }
    rec.StopRecord();
    CQuorDataBlock image;
    ASSERT_TRUE(task.TakeImage(image));
    task.Close();
    const Bytes img(image.GetData(), image.GetData() + image.GetLength());
    ASSERT_GE(img.size(), 46u);
    const auto frames = Samples(Bytes(img.begin() + 46, img.end()));
    ASSERT_EQ(frames.size() % 2, 0u);
    std::vector<std::int16_t> rx, tx;
    for (std::size_t i = 0; i < frames.size(); i += 2) {
        rx.push_back(frames[i]);
        tx.push_back(frames[i + 1]);
    }
    // The sent leg runs from the first step; the received one starts once
    // the buffer has prefilled, so it is silence before that and all frames
    // follow, in order.
    // The stop plays out the nine frames still held: 18 more steps.
    Bytes txBytes = ToBytes(tx);
    ASSERT_EQ(txBytes.size(), 98u * 160u);
    EXPECT_EQ(Bytes(txBytes.begin(), txBytes.begin() + static_cast<long>(expectedTx.size())), expectedTx);
    EXPECT_EQ(Bytes(txBytes.begin() + static_cast<long>(expectedTx.size()), txBytes.end()), Bytes(18 * 160, 0));
    Bytes rxBytes = ToBytes(rx);
    const auto first = std::find_if(rxBytes.begin(), rxBytes.end(), [](std::uint8_t b) { return b != 0; });
    const std::size_t lead = static_cast<std::size_t>(first - rxBytes.begin()) / 160 * 160;
    EXPECT_EQ(lead, 18u * 160u);   // nine frames held, the tenth starts the play
    ASSERT_GE(rxBytes.size(), lead + expectedRx.size());
    EXPECT_EQ(Bytes(rxBytes.begin() + static_cast<long>(lead), rxBytes.begin() + static_cast<long>(lead + expectedRx.size())),
              expectedRx);
}

} // namespace

namespace {

// Feeds the buffer one 20 ms frame per step (two blocks read), in a pattern
// of per-step arrivals; returns the target depth after the steps.
int DepthAfter(CRecordJitterBuffer& jb, int steps, int& seq, const std::function<int(int)>& arrivals)
{
    for (int step = 0; step < steps; ++step) {
        for (int n = arrivals(step); n > 0; --n, ++seq)
            PushFrame(jb, seq, static_cast<std::uint32_t>(seq) * 160, 1 + seq % 100);
        std::uint8_t block[CRecordJitterBuffer::kBlockBytes];
        jb.ReadBlock(block);
        jb.ReadBlock(block);
    }
    return jb.GetTargetDepth();
}

}  // namespace

// A steady stream on a shallow buffer lets the depth shrink, two frames per
// adaptation, down to four and no further.
TEST(RecordJitterBuffer, SteadyStreamShrinksTheDepthToTheMinimum)
{
    CRecordJitterBuffer jb;
    int seq = 1;
    DepthAfter(jb, 1, seq, [](int) { return 10; });
    DepthAfter(jb, 7, seq, [](int) { return 0; });   // two frames left: shallower than any depth
    ASSERT_EQ(jb.GetFramesHeld(), 2);
    std::vector<int> depths;
    for (int cycle = 0; cycle < 8; ++cycle)
        depths.push_back(DepthAfter(jb, 100, seq, [](int) { return 1; }));
    EXPECT_EQ(depths, (std::vector<int>{8, 6, 4, 4, 4, 4, 4, 4}));
}

// Bursty arrival runs the buffer dry twice in every adaptation period: the
// depth grows two frames a time up to thirty and no further.
TEST(RecordJitterBuffer, BurstsGrowTheDepthToTheMaximum)
{
    CRecordJitterBuffer jb;
    int seq = 1;
    std::vector<int> depths;
    // Twenty frames at once every 21 steps: the buffer runs dry once per
    // burst and never holds thirty (which would make it drop instead).
    int step = 0;
    const auto bursts = [&](int) { return step++ % 21 == 0 ? 20 : 0; };
    for (int cycle = 0; cycle < 14; ++cycle)
        depths.push_back(DepthAfter(jb, 100, seq, bursts));
    EXPECT_EQ(depths, (std::vector<int>{12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 30, 30, 30, 30}));
}
