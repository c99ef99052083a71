// Wave playback of a call: blocks of the playing list, volume, mixing of
// several waves with saturation, loop and end of a wave, the frames each mode
// hands to the call's wave source, and the users of waves and entries.
// Expected audio is computed here sample by sample; expected G.711 bytes
// come from the table coder, not from the path under test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "codecs/CMediaCodecPool.h"
#include "codecs/G711.h"
#include "media/CCallPlayWave.h"
#include "media/CMediaWave.h"
#include "media/CMediaWaveEntry.h"
#include "runtime/CQuorDataBlock.h"

// Under AddressSanitizer the frames of returned functions stay poisoned: a
// call that outlives the entries its items point at then touches them in a
// frame gone by, and that is reported on every run instead of only when
// another frame happens to reuse the memory.
extern "C" const char* __asan_default_options()
{
    return "detect_stack_use_after_return=1";
}

namespace {

using Samples = std::vector<std::int16_t>;

// A wave loaded from raw PCM, as the cache loads a memory block that is no
// WAV image.
std::unique_ptr<CMediaWave> MakeWave(const Samples& pcm)
{
    int error = -1;
    auto wave = CMediaWave::Load("", CQuorDataBlock(pcm.data(), static_cast<int>(pcm.size() * 2)), error);
    EXPECT_TRUE(wave);
    EXPECT_EQ(error, 0);
    return wave;
}

Samples Constant(int samples, std::int16_t v)
{
    return Samples(static_cast<size_t>(samples), v);
}

// Every sample different, so a shifted or repeated block shows.
Samples Ramp(int samples, int start = 0)
{
    Samples s(static_cast<size_t>(samples));
    for (int i = 0; i < samples; ++i)
        s[static_cast<size_t>(i)] = static_cast<std::int16_t>((start + i * 37) % 20000 - 10000);
    return s;
}

Samples Slice(const Samples& s, int fromByte, int bytes)
{
    return Samples(s.begin() + fromByte / 2, s.begin() + (fromByte + bytes) / 2);
}

std::vector<std::uint8_t> Ulaw(const Samples& pcm)
{
    std::vector<std::uint8_t> out(pcm.size());
    g711_ulaw_encode(pcm.data(), static_cast<int>(pcm.size()), out.data());
    return out;
}

struct Report {
    char kind;   // 'r' removed (played out), 'w' wrapped, 's' stopped
    CMediaWave* wave;
    int tick;
};

// A call as the player sees it: the wave source, the pipe flag and the
// event reports, each recorded with the tick it came in. Like the manager,
// it adds a wave user for every play and takes one for every removal and stop.
class FakeCall : public CCallPlayWave {
public:
    struct Frame {
        std::vector<std::uint8_t> encoded;   // empty for a mix-mode frame
        Samples pcm;
        int tick;
    };

    std::vector<Frame> frames;
    std::vector<Report> reports;
    std::vector<bool> pipeFlags;
    int tick = 0;

    bool Play(CMediaWaveEntry& entry, bool loop, int start = 0)
    {
        entry.wave->AddUser();
        return PlayWave(&entry, loop, start);
    }
    void Tick(int n = 1)
    {
        for (int i = 0; i < n; ++i) {
            ++tick;
            TickPlayWave();
        }
    }
    int Count(char kind) const
    {
        return static_cast<int>(std::count_if(reports.begin(), reports.end(),
                                              [kind](const Report& r) { return r.kind == kind; }));
    }
    Samples AllPcm() const
    {
        Samples all;
        for (const Frame& f : frames)
            all.insert(all.end(), f.pcm.begin(), f.pcm.end());
        return all;
    }

protected:
    void SendWaveEncodedFrame(const std::uint8_t* frame, int frameBytes, const std::int16_t* pcm,
                              int pcmBytes) override
    {
        frames.push_back({std::vector<std::uint8_t>(frame, frame + frameBytes), Samples(pcm, pcm + pcmBytes / 2), tick});
    }
    void SendWavePcmFrame(const std::int16_t* pcm, int pcmBytes) override
    {
        frames.push_back({{}, Samples(pcm, pcm + pcmBytes / 2), tick});
    }
    void SetDeliverToPipe(bool deliver) override { pipeFlags.push_back(deliver); }
    void ReportWaveRemoved(CMediaWave* wave) override
    {
        reports.push_back({'r', wave, tick});
        wave->RemoveUser();
    }
    void ReportWaveWrapped(CMediaWave* wave) override { reports.push_back({'w', wave, tick}); }
    void ReportWaveStopped(CMediaWave* wave) override
    {
        reports.push_back({'s', wave, tick});
        wave->RemoveUser();
    }
};

// The waves of a media thread and its entries of them. The items of a call
// point at their entries and give their users back when the call goes, so
// the entries must outlive every call that plays them, as the thread's do:
// declared before the calls, this is destroyed after them.
class WaveEntries {
public:
    CMediaWaveEntry& Add(const Samples& pcm)
    {
        m_waves.push_back(MakeWave(pcm));
        return m_entries.emplace_back(m_waves.back().get());
    }

private:
    std::vector<std::unique_ptr<CMediaWave>> m_waves;
    std::deque<CMediaWaveEntry> m_entries;   // grows without moving an entry
};

// A call whose remote media was set with G.711 mu-law. Calls a test makes
// beside it are its locals, gone before the entries are.
struct Fixture : ::testing::Test {
    WaveEntries entries;
    FakeCall call;
    void SetUp() override { call.SetEncoderCodec(kCodecPCMU); }
};

// --- volume

TEST(WaveVolume, Factors)
{
    EXPECT_DOUBLE_EQ(CMediaPlayWave::VolumeFactor(0), 1.0);
    EXPECT_NEAR(CMediaPlayWave::VolumeFactor(100), 55.6, 0.05);
    EXPECT_NEAR(CMediaPlayWave::VolumeFactor(1), 1.041, 1e-12);
    EXPECT_DOUBLE_EQ(CMediaPlayWave::VolumeFactor(-50), 0.5);
    EXPECT_DOUBLE_EQ(CMediaPlayWave::VolumeFactor(-1), 0.99);
    EXPECT_DOUBLE_EQ(CMediaPlayWave::VolumeFactor(-99), 0.01);
    EXPECT_DOUBLE_EQ(CMediaPlayWave::VolumeFactor(-100), 0.0);
    // Steps of one grow the gain by 4.1 % each.
    for (int v = 1; v <= 100; ++v)
        EXPECT_NEAR(CMediaPlayWave::VolumeFactor(v) / CMediaPlayWave::VolumeFactor(v - 1), 1.041, 1e-9) << v;
}

struct ScaleCase {
    const char* name;
    std::int16_t in;
    int volume;
    std::int16_t out;
};
constexpr ScaleCase kScaleCases[] = {
    {"unchanged", 1234, 0, 1234},
    {"loudest_saturates_up", 1000, 100, 32767},
    {"loudest_saturates_down", -1000, 100, -32768},
    {"loudest_small_sample", 100, 100, 5560},
    {"plus_ten", 1000, 10, 1495},
    {"half", 1000, -50, 500},
    {"half_rounds_up_away", 3, -50, 2},
    {"half_rounds_down_away", -3, -50, -2},
    {"quieter", 30001, -10, 27001},
    {"silent", 32767, -100, 0},
    {"silent_negative", -32768, -100, 0},
};

TEST(WaveVolume, ScaleTable)
{
    for (const ScaleCase& c : kScaleCases) {
        SCOPED_TRACE(c.name);
        std::int16_t v = c.in;
        CMediaPlayWave::ScalePcm(&v, &v, 1, c.volume);
        // Computed here independently for the rows that do not saturate.
        const double want = std::clamp(c.in * (c.volume > 0 ? std::pow(1.041, c.volume) : (c.volume + 100) / 100.0),
                                       -32768.0, 32767.0);
        EXPECT_EQ(v, c.out);
        EXPECT_EQ(v, static_cast<std::int16_t>(std::round(want)));
    }
}

TEST_F(Fixture, VolumeStepsThroughPlayback)
{
    CMediaPlayWave::ScalePcm(nullptr, nullptr, 0, 5);   // nothing to scale
    const Samples pcm = Constant(480, 1000);
    CMediaWaveEntry& entry = entries.Add(pcm);
    call.SetPlayMode(CMediaPlayWave::kModeMix);
    ASSERT_TRUE(call.Play(entry, true));
    struct Step { int set; int sample; };
    const Step steps[] = {{200, 32767}, {100, 32767}, {-50, 500}, {-300, 0}, {-100, 0}, {0, 1000}, {10, 1495}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.set);
        call.SetWaveVolume(&entry, s.set);
        EXPECT_EQ(call.FindItem(&entry)->volume, std::clamp(s.set, -100, 100));
        call.frames.clear();
        call.Tick(2);
        ASSERT_EQ(call.frames.size(), 1u);
        for (std::int16_t v : call.frames[0].pcm)
            ASSERT_EQ(v, s.sample);
    }
}

// --- one wave: end, loop, start positions

TEST_F(Fixture, WaveOf960BytesGivesSixBlocksThenDone)
{
    // Volume 5 takes the block path; scale the expectation here.
    const Samples pcm = Ramp(480);
    CMediaWaveEntry& entry = entries.Add(pcm);
    call.SetPlayMode(CMediaPlayWave::kModeMix);
    ASSERT_TRUE(call.Play(entry, false));
    call.SetWaveVolume(&entry, -5);
    for (int t = 1; t <= 5; ++t) {
        call.Tick();
        ASSERT_TRUE(call.reports.empty()) << t;
    }
    call.Tick();
    ASSERT_EQ(call.reports.size(), 1u);
    EXPECT_EQ(call.reports[0].kind, 'r');
    EXPECT_EQ(call.reports[0].wave, entry.wave);
    EXPECT_EQ(call.GetItemCount(), 0);
    ASSERT_EQ(call.frames.size(), 3u);   // six blocks, three 20 ms frames
    Samples want = pcm;
    for (auto& v : want)
        v = static_cast<std::int16_t>(std::round(v * 0.95));
    EXPECT_EQ(call.AllPcm(), want);
    call.Tick(5);
    EXPECT_EQ(call.frames.size(), 3u);
    EXPECT_EQ(call.reports.size(), 1u);
}

TEST_F(Fixture, SingleWaveSendsItsOwnEncodedFrames)
{
    const Samples pcm = Ramp(480);
    CMediaWaveEntry& entry = entries.Add(pcm);
    ASSERT_TRUE(call.Play(entry, false));
    ASSERT_EQ(call.pipeFlags, std::vector<bool>{false});   // the waves replace the call's audio
    call.Tick(6);
    EXPECT_TRUE(call.reports.empty());
    call.Tick();
    ASSERT_EQ(call.reports.size(), 1u);
    EXPECT_EQ(call.reports[0].kind, 'r');
    EXPECT_EQ(call.reports[0].tick, 7);
    EXPECT_EQ(call.pipeFlags, (std::vector<bool>{false, true}));
    ASSERT_EQ(call.frames.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Samples part = Slice(pcm, i * 320, 320);
        EXPECT_EQ(call.frames[i].pcm, part);
        EXPECT_EQ(call.frames[i].encoded, Ulaw(part));
        EXPECT_EQ(call.frames[i].tick, 1 + 2 * i);
    }
    // The wave's frames serve every call; this call made no encoder.
    EXPECT_FALSE(call.HasEncoder());
}

TEST_F(Fixture, ReplaceModeWithVolumeEncodesPerCall)
{
    const Samples pcm = Ramp(960);
    CMediaWaveEntry& entry = entries.Add(pcm);
    ASSERT_TRUE(call.Play(entry, false));
    call.SetWaveVolume(&entry, -50);
    call.Tick(4);
    EXPECT_TRUE(call.HasEncoder());
    ASSERT_EQ(call.frames.size(), 2u);
    Samples want = Slice(pcm, 0, 640);
    for (auto& v : want)
        v = static_cast<std::int16_t>(std::round(v * 0.5));
    EXPECT_EQ(call.AllPcm(), want);
    EXPECT_EQ(call.frames[0].encoded, Ulaw(Slice(want, 0, 320)));
    EXPECT_EQ(call.frames[1].encoded, Ulaw(Slice(want, 320, 320)));
    EXPECT_EQ(call.StopWave(nullptr), 1);
    EXPECT_FALSE(call.HasEncoder());   // freed when playing stops
}

TEST_F(Fixture, LoopingWaveReportsEveryWrapAndNeverStops)
{
    const Samples pcm = Ramp(480);
    CMediaWaveEntry& entry = entries.Add(pcm);
    ASSERT_TRUE(call.Play(entry, true));
    call.Tick(60);   // ten passes
    EXPECT_EQ(call.Count('r'), 0);
    EXPECT_EQ(call.Count('w'), 9);   // the tenth is reported on the next step
    EXPECT_EQ(call.GetItemCount(), 1);
    ASSERT_EQ(call.frames.size(), 30u);
    for (size_t i = 0; i < call.frames.size(); ++i)
        ASSERT_EQ(call.frames[i].pcm, Slice(pcm, static_cast<int>(i % 3) * 320, 320)) << i;
    call.Tick();
    EXPECT_EQ(call.Count('w'), 10);
    // The block path reports the wrap on the step that wraps.
    call.SetWaveVolume(&entry, 1);
    call.reports.clear();
    call.RewindWave(&entry);
    call.Tick(60);
    EXPECT_EQ(call.Count('w'), 10);
    EXPECT_EQ(call.Count('r'), 0);
}

struct StartCase {
    const char* name;
    int waveBytes;
    int start;
    int position;
};
constexpr StartCase kStartCases[] = {
    {"rounded_down", 960, 500, 480},   {"at_end", 960, 960, 0},     {"beyond_end", 960, 5000, 0},
    {"negative", 960, -1, 0},          {"block_edge", 960, 800, 800}, {"last_byte", 960, 959, 800},
    {"second_block", 1920, 1000, 960},
};

TEST_F(Fixture, StartPositions)
{
    for (const StartCase& c : kStartCases) {
        SCOPED_TRACE(c.name);
        CMediaWaveEntry& entry = entries.Add(Ramp(c.waveBytes / 2));
        ASSERT_TRUE(call.Play(entry, false, c.start));
        EXPECT_EQ(call.FindItem(&entry)->position, c.position);
        EXPECT_TRUE(call.FindItem(&entry)->playing);
        EXPECT_EQ(call.StopWave(&entry), 1);
    }
}

TEST_F(Fixture, StartInsideAFrameSkipsToTheNextFrame)
{
    // From 160 the first whole 20 ms frame of the wave is the one at 320.
    const Samples pcm = Ramp(480);
    CMediaWaveEntry& entry = entries.Add(pcm);
    ASSERT_TRUE(call.Play(entry, false, 160));
    call.Tick(6);
    ASSERT_EQ(call.frames.size(), 2u);
    EXPECT_EQ(call.frames[0].pcm, Slice(pcm, 320, 320));
    EXPECT_EQ(call.frames[1].pcm, Slice(pcm, 640, 320));
    EXPECT_EQ(call.Count('r'), 1);
}

TEST_F(Fixture, InactivePlayerNeitherSendsNorMoves)
{
    FakeCall fresh;   // no remote media yet
    const Samples pcm = Ramp(480);
    CMediaWaveEntry& entry = entries.Add(pcm);
    ASSERT_TRUE(fresh.Play(entry, false));
    fresh.Tick(10);
    EXPECT_TRUE(fresh.frames.empty());
    EXPECT_EQ(fresh.FindItem(&entry)->position, 0);
    fresh.SetEncoderCodec(kCodecPCMU);
    fresh.Tick(2);
    ASSERT_EQ(fresh.frames.size(), 1u);
    EXPECT_EQ(fresh.frames[0].pcm, Slice(pcm, 0, 320));
    fresh.DeactivatePlayer();
    fresh.Tick(2);
    EXPECT_EQ(fresh.frames.size(), 1u);
    EXPECT_EQ(fresh.FindItem(&entry)->position, 320);
    fresh.StopWave(nullptr);
}

TEST_F(Fixture, CodecWithoutCoderSendsNothingAndKeepsNoBacklog)
{
    // Every slot of the pool has a coder now; a stream without a codec is
    // the one that cannot encode.
    call.SetEncoderCodec(kCodecNone);
    CMediaWaveEntry& entry = entries.Add(Ramp(960));
    ASSERT_TRUE(call.Play(entry, true));
    call.SetWaveVolume(&entry, 3);
    call.Tick(100);
    EXPECT_TRUE(call.frames.empty());
    EXPECT_LT(call.GetBufferedBytes(), 480);
}

TEST_F(Fixture, ThirtyMillisecondFrames)
{
    call.SetEncoderCodec(kCodecILBC);
    call.SetPlayMode(CMediaPlayWave::kModeMix);
    const Samples pcm = Ramp(960);
    CMediaWaveEntry& entry = entries.Add(pcm);
    ASSERT_TRUE(call.Play(entry, false));
    call.Tick(12);
    ASSERT_EQ(call.frames.size(), 4u);
    for (const auto& f : call.frames)
        EXPECT_EQ(f.pcm.size(), 240u);
    EXPECT_EQ(call.AllPcm(), pcm);
}

// --- several waves

TEST_F(Fixture, TwoFullScaleWavesSaturateInsteadOfWrapping)
{
    CMediaWaveEntry& a = entries.Add(Constant(480, 30000));
    CMediaWaveEntry& b = entries.Add(Constant(480, 20000));
    call.SetPlayMode(CMediaPlayWave::kModeMix);
    ASSERT_TRUE(call.Play(a, false));
    ASSERT_TRUE(call.Play(b, false));
    call.Tick(2);
    ASSERT_EQ(call.frames.size(), 1u);
    for (std::int16_t v : call.frames[0].pcm)
        ASSERT_EQ(v, 32767);

    FakeCall down;
    down.SetEncoderCodec(kCodecPCMU);
    down.SetPlayMode(CMediaPlayWave::kModeMix);
    CMediaWaveEntry& c = entries.Add(Constant(480, -32768));
    CMediaWaveEntry& d = entries.Add(Constant(480, -1));
    ASSERT_TRUE(down.Play(c, false));
    ASSERT_TRUE(down.Play(d, false));
    down.Tick(2);
    ASSERT_EQ(down.frames.size(), 1u);
    for (std::int16_t v : down.frames[0].pcm)
        ASSERT_EQ(v, -32768);
}

TEST_F(Fixture, WavesOfDifferentLengthsMixThenTheLongerGoesOn)
{
    const Samples shortPcm = Ramp(480, 5);
    const Samples longPcm = Ramp(960, 11);
    CMediaWaveEntry& s = entries.Add(shortPcm);
    CMediaWaveEntry& l = entries.Add(longPcm);
    ASSERT_TRUE(call.Play(s, false));
    ASSERT_TRUE(call.Play(l, false));
    EXPECT_EQ(call.pipeFlags, std::vector<bool>{false});   // evaluated once, for the first wave
    call.Tick(13);
    ASSERT_EQ(call.Count('r'), 2);
    EXPECT_EQ(call.reports[0].wave, s.wave);
    EXPECT_EQ(call.reports[0].tick, 6);
    EXPECT_EQ(call.reports[1].wave, l.wave);
    EXPECT_EQ(call.pipeFlags, (std::vector<bool>{false, true}));

    Samples want = longPcm;
    for (size_t i = 0; i < shortPcm.size(); ++i)
        want[i] = static_cast<std::int16_t>(std::clamp(shortPcm[i] + longPcm[i], -32768, 32767));
    // Mixed blocks are encoded per call; the longer wave alone then sends
    // its own frames.
    ASSERT_EQ(call.frames.size(), 6u);
    EXPECT_EQ(call.AllPcm(), want);
    for (const auto& f : call.frames)
        EXPECT_EQ(f.encoded, Ulaw(f.pcm));
}

TEST_F(Fixture, ThreeWavesLoopingAndOneEnding)
{
    CMediaWaveEntry& e1 = entries.Add(Constant(480, 100));
    CMediaWaveEntry& e2 = entries.Add(Constant(960, 20));
    CMediaWaveEntry& e3 = entries.Add(Constant(480, 3));
    call.SetPlayMode(CMediaPlayWave::kModeMix);
    ASSERT_TRUE(call.Play(e1, true));
    ASSERT_TRUE(call.Play(e2, true));
    ASSERT_TRUE(call.Play(e3, false));
    call.Tick(12);
    EXPECT_EQ(call.GetItemCount(), 2);
    ASSERT_EQ(call.frames.size(), 6u);
    for (int i = 0; i < 6; ++i)
        for (std::int16_t v : call.frames[i].pcm)
            ASSERT_EQ(v, i < 3 ? 123 : 120) << i;
    int wraps1 = 0;
    int wraps2 = 0;
    for (const Report& r : call.reports) {
        wraps1 += r.kind == 'w' && r.wave == e1.wave;
        wraps2 += r.kind == 'w' && r.wave == e2.wave;
    }
    EXPECT_EQ(wraps1, 2);
    EXPECT_EQ(wraps2, 1);
    EXPECT_EQ(call.Count('r'), 1);
    EXPECT_EQ(call.StopWave(nullptr), 2);
    EXPECT_EQ(call.Count('s'), 2);
    EXPECT_EQ(call.pipeFlags, (std::vector<bool>{true, true}));   // mix mode keeps the pipe audio
}

TEST_F(Fixture, AllWavesEndedInTheSameStep)
{
    CMediaWaveEntry& e1 = entries.Add(Constant(480, 1));
    CMediaWaveEntry& e2 = entries.Add(Constant(480, 2));
    ASSERT_TRUE(call.Play(e1, false));
    ASSERT_TRUE(call.Play(e2, false));
    call.Tick(6);
    EXPECT_EQ(call.Count('r'), 2);
    EXPECT_EQ(call.GetItemCount(), 0);
    EXPECT_FALSE(call.IsPlayingWaves());
    ASSERT_EQ(call.frames.size(), 3u);
    EXPECT_EQ(call.frames[2].pcm, Constant(160, 3));   // the last block still went out
    EXPECT_FALSE(call.HasEncoder());
    call.Tick(3);
    EXPECT_EQ(call.frames.size(), 3u);
}

// --- users, stop, rewind, mode

TEST_F(Fixture, PlayingTwiceKeepsOneItemAndGivesTheExtraUserBack)
{
    CMediaWaveEntry& entry = entries.Add(Ramp(480));
    ASSERT_TRUE(call.Play(entry, false));
    call.Tick(2);
    ASSERT_TRUE(call.Play(entry, true, 320));   // restarts; keeps the loop flag it had
    EXPECT_EQ(call.GetItemCount(), 1);
    EXPECT_EQ(entry.users.load(), 1);
    // The second play's user went back at once, as a release check.
    EXPECT_EQ(call.Count('s'), 1);
    EXPECT_EQ(entry.wave->GetUserCount(), 1);
    EXPECT_FALSE(call.FindItem(&entry)->loop);
    EXPECT_EQ(call.FindItem(&entry)->position, 320);
    call.Tick(10);
    EXPECT_EQ(call.Count('r'), 1);
    EXPECT_EQ(entry.users.load(), 0);
    EXPECT_EQ(entry.wave->GetUserCount(), 0);
    entry.wave->MarkForUnload();
    EXPECT_TRUE(entry.wave->CanFree());
}

TEST_F(Fixture, StopOneOrAll)
{
    CMediaWaveEntry& e1 = entries.Add(Ramp(480));
    CMediaWaveEntry& e2 = entries.Add(Ramp(480));
    CMediaWaveEntry& e3 = entries.Add(Ramp(480));
    CMediaWaveEntry never(e3.wave);
    EXPECT_FALSE(call.PlayWave(nullptr, false, 0));
    ASSERT_TRUE(call.Play(e1, true));
    ASSERT_TRUE(call.Play(e2, true));
    ASSERT_TRUE(call.Play(e3, true));
    EXPECT_EQ(call.StopWave(&never), 0);
    EXPECT_TRUE(call.reports.empty());
    EXPECT_EQ(call.StopWave(&e2), 1);
    ASSERT_EQ(call.reports.size(), 1u);
    EXPECT_EQ(call.reports[0].kind, 's');
    EXPECT_EQ(call.reports[0].wave, e2.wave);
    EXPECT_EQ(e2.users.load(), 0);
    EXPECT_EQ(call.pipeFlags, std::vector<bool>{false});
    EXPECT_EQ(call.StopWave(nullptr), 2);
    EXPECT_EQ(call.Count('s'), 3);
    EXPECT_EQ(call.pipeFlags, (std::vector<bool>{false, true}));   // once, when the last went
    for (CMediaWave* w : {e1.wave, e2.wave, e3.wave})
        EXPECT_EQ(w->GetUserCount(), 0);
    EXPECT_EQ(call.StopWave(nullptr), 0);
}

TEST_F(Fixture, RewindOneOrAll)
{
    CMediaWaveEntry& e1 = entries.Add(Ramp(960));
    CMediaWaveEntry& e2 = entries.Add(Ramp(960));
    ASSERT_TRUE(call.Play(e1, false));
    ASSERT_TRUE(call.Play(e2, false));
    call.Tick(3);
    EXPECT_EQ(call.FindItem(&e1)->position, 480);
    call.RewindWave(&e1);
    EXPECT_EQ(call.FindItem(&e1)->position, 0);
    EXPECT_EQ(call.FindItem(&e2)->position, 480);
    call.Tick(1);
    call.RewindWave(nullptr);
    EXPECT_EQ(call.FindItem(&e1)->position, 0);
    EXPECT_EQ(call.FindItem(&e2)->position, 0);
}

TEST_F(Fixture, ModeDecidesThePipeFlagWhenTheFirstWaveStarts)
{
    CMediaWaveEntry& entry = entries.Add(Ramp(480));
    call.SetPlayMode(CMediaPlayWave::kModeMix);
    ASSERT_TRUE(call.Play(entry, false));
    EXPECT_EQ(call.pipeFlags, std::vector<bool>{true});
    // A later change of mode changes how blocks go out, not the flag.
    call.SetPlayMode(CMediaPlayWave::kModeReplace);
    call.Tick(2);
    ASSERT_EQ(call.frames.size(), 1u);
    EXPECT_FALSE(call.frames[0].encoded.empty());
    EXPECT_EQ(call.pipeFlags, std::vector<bool>{true});
}

TEST(PlayWaveLifetime, CallGoneWithWavesReleasesItsEntries)
{
    auto wave = MakeWave(Ramp(480));
    CMediaWaveEntry entry(wave.get());
    {
        FakeCall call;
        ASSERT_TRUE(call.Play(entry, true));
        EXPECT_EQ(entry.users.load(), 1);
    }
    EXPECT_EQ(entry.users.load(), 0);
}

} // namespace
