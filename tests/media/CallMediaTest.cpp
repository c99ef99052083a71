#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "codecs/CMediaCodecPool.h"
#include "media/CMediaThreadTick.h"
#include "media/QuorSrtpLibrary.h"
#include "runtime/CQuorDataBlock.h"
#include "tests/media/CallTestSupport.h"

using namespace calltest;

namespace {

// ------------------------------------------------------------------ tick

std::uint64_t g_now = 0;
std::uint64_t FakeClock() { return g_now; }

// Counts the steps of each firing instead of running a thread's calls.
class CountingTick : public CMediaThreadTick {
public:
    CountingTick() : CMediaThreadTick(nullptr, &FakeClock) {}
    std::vector<std::uint64_t> steps;

protected:
    void RunStep(std::uint64_t counter) override { steps.push_back(counter); }
};

struct TickCase {
    const char* name;
    std::vector<std::uint64_t> intervals;      // ms between firings
    std::vector<std::size_t> stepsPerFiring;
    std::uint64_t lagAfter;
};

const TickCase kTickCases[] = {
    {"on_time", {30, 30, 30}, {3, 3, 3}, 0},
    // 65 ms late: two more rounds, 5 ms of lag left.
    {"late_95ms", {95}, {9}, 5},
    // Early firings take no lag away.
    {"early_then_late", {10, 20, 50}, {3, 3, 3}, 20},
    // Lag adds up over slightly late firings until a whole round is owed.
    {"creeping_lag", {40, 40, 40, 40}, {3, 3, 6, 3}, 10},
    {"very_late_300ms", {300}, {30}, 0},
};

class TickRounds : public ::testing::TestWithParam<TickCase> {};

TEST_P(TickRounds, LateWakesCatchUpInWholeRounds)
{
    const TickCase& c = GetParam();
    g_now = 1000;
    CountingTick tick;
    tick.StartForTest();
    std::uint64_t expectedCounter = 0;
    for (std::size_t i = 0; i < c.intervals.size(); ++i) {
        g_now += c.intervals[i];
        tick.steps.clear();
        tick.OnTimer();
        ASSERT_EQ(tick.steps.size(), c.stepsPerFiring[i]) << "firing " << i;
        for (std::uint64_t s : tick.steps) {
            expectedCounter += 160;
            EXPECT_EQ(s, expectedCounter);
        }
    }
    EXPECT_EQ(tick.GetLag(), c.lagAfter);
}

INSTANTIATE_TEST_SUITE_P(Table, TickRounds, ::testing::ValuesIn(kTickCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(TickStartStop, LastDetachRunsOneStepAndAttachRestartsTheCounter)
{
    IoThread thread;
    ASSERT_TRUE(thread.Start("xMediaThread"));
    g_now = 5000;
    std::unique_ptr<CountingTick> tick;
    thread.Run([&] {
        tick = std::make_unique<CountingTick>();
        tick->Refresh(true);
    });
    thread.Run([&] {
        EXPECT_TRUE(tick->IsRunning());
        EXPECT_TRUE(tick->IsTimerRunning());
        // Firings driven by hand, not by the timer: stop it first.
        tick->StopTimer();
        tick->steps.clear();
        g_now += 30;
        tick->OnTimer();
        EXPECT_EQ(tick->steps.size(), 3u);
        tick->steps.clear();
        tick->Refresh(true);                    // still calls: nothing changes
        EXPECT_TRUE(tick->steps.empty());
        tick->Refresh(false);                   // the last call went
        ASSERT_EQ(tick->steps.size(), 1u);
        EXPECT_EQ(tick->steps[0], 640u);
        EXPECT_FALSE(tick->IsRunning());
        tick->Refresh(false);
        EXPECT_EQ(tick->steps.size(), 1u);
        tick->Refresh(true);
        EXPECT_TRUE(tick->IsRunning());
        EXPECT_EQ(tick->GetCounter(), 0u);
        tick->StopTimer();
        tick->steps.clear();
        g_now += 30;
        tick->OnTimer();
        EXPECT_EQ(tick->steps.front(), 160u);
        tick.reset();
    });
}

// ------------------------------------------------------------------ calls

class CallMedia : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(quor_srtp_startup());
        ASSERT_TRUE(engine.Start("xQuorServerThreadSIP"));
        ASSERT_TRUE(far.Start("xFarEndThread"));
        ASSERT_TRUE(ai.Start("xAiMediaThread"));
        poster.SetTarget(&events);
        engine.Run([&] { ASSERT_TRUE(poster.AttachThread()); });
        CMediaRunnableUI::SetInstance(&poster);
        far.Run([&] {
            wire = std::make_unique<WireSocket>();
            ASSERT_TRUE(wire->OpenSocket("127.0.0.1", 0, true));
            spoof = std::make_unique<WireSocket>();
            ASSERT_TRUE(spoof->OpenSocket("127.0.0.1", 0, true));
        });
    }
    void TearDown() override
    {
        for (auto& c : calls)
            DeleteCall(c.first, c.second);
        calls.clear();
        ai.Run([&] { pipes.clear(); });
        far.Run([&] {
            wire.reset();
            spoof.reset();
        });
        for (auto* t : threads)
            delete t;
        threads.clear();
        CMediaRunnableUI::SetInstance(nullptr);
        engine.Run([&] { poster.DetachThread(); });
        quor_srtp_shutdown();
    }

    TestMediaThread* NewThread()
    {
        auto* t = new TestMediaThread;
        EXPECT_TRUE(t->Start());
        threads.push_back(t);
        return t;
    }

    // Made and opened on the engine's thread, then bound to the media thread.
    CCallPoolRTP* NewCall(CMediaThread* media, bool open = true)
    {
        CCallPoolRTP* call = nullptr;
        engine.Run([&] {
            call = new CCallPoolRTP(int(calls.size()));
            if (open) {
                EXPECT_TRUE(call->Open("127.0.0.1", 0));
            }
            CMediaOperation op;
            op.call = call;
            EXPECT_TRUE(media->PostOperation(MediaOp::kAttach, &op, 0));
            call->GetThreadLink().thread = media;
        });
        calls.emplace_back(call, media);
        return call;
    }
    void DeleteCall(CCallPoolRTP* call, CMediaThread* media)
    {
        engine.Run([&] {
            CMediaOperation op;
            op.call = call;
            EXPECT_TRUE(media->PostOperation(MediaOp::kDetach, &op, 0));
            delete call;
        });
    }
    void Post(CMediaThread* media, int code, CMediaOperation* op, std::intptr_t p2 = 0)
    {
        engine.Run([&] { EXPECT_TRUE(media->PostOperation(code, op, p2)); });
    }
    void SetRemote(CCallPoolRTP* call, CMediaThread* media, int port, int codec = kCodecPCMU,
                   const CMediaCryptoSDES& crypto = CMediaCryptoSDES())
    {
        auto* op = new CMediaOperation;
        op->call = call;
        op->remoteIPv4 = Loopback();
        op->remotePort = port;
        op->codecs = CodecList(codec);
        op->crypto = crypto;
        Post(media, MediaOp::kRemoteMedia, op);
    }
    // Waits until the media thread has run everything posted before.
    void Sync(TestMediaThread* media, CCallPoolRTP*)
    {
        EXPECT_TRUE(media->RunOn([] {}));
    }
    EchoPipe* ConnectEcho(CCallPoolRTP* call, CMediaThread* media)
    {
        const std::string name = UniquePipeName("call");
        EchoPipe* pipe = nullptr;
        ai.Run([&] {
            pipes.push_back(std::make_unique<EchoPipe>());
            pipe = pipes.back().get();
            EXPECT_TRUE(pipe->CreatePipe(name.c_str()));
        });
        bool ok = false;
        engine.Run([&] { ok = call->ConnectPipe(name.c_str()); });
        EXPECT_TRUE(ok);
        engine.Run([&] { EXPECT_TRUE(media->PostOperation(MediaOp::kReadPipe, call, 0)); });
        return pipe;
    }
    void SendFrom(WireSocket& s, const std::string& p, int port)
    {
        far.Run([&] { s.SendTo(p.data(), int(p.size()), int(Loopback()), port); });
    }
    int WirePort(WireSocket& s)
    {
        int port = 0;
        far.Run([&] { port = s.GetListenPort(); });
        return port;
    }
    // The call's audio on the wire without the priming frames (silence) and
    // the event packets.
    static std::vector<std::string> Audio(const std::vector<std::string>& wire, std::uint8_t fill)
    {
        std::vector<std::string> out;
        for (const auto& p : wire)
            if (p.size() > 12 && std::uint8_t(p[12]) == fill)
                out.push_back(p);
        return out;
    }
    static std::size_t CountAudio(const std::vector<std::string>& wire, std::uint8_t fill)
    {
        std::size_t n = 0;
        for (const auto& p : wire)
            n += p.size() > 12 && std::uint8_t(p[12]) == fill;
        return n;
    }
    // Waits until n packets whose payload starts with fill arrived at s.
    bool WaitForAudio(WireSocket& s, std::uint8_t fill, std::size_t n,
                      std::chrono::steady_clock::duration bound = kBound)
    {
        return s.wire.WaitUntil([&](const std::vector<std::string>& wire) { return CountAudio(wire, fill) >= n; },
                                bound);
    }

    // A call with its remote media set and its pipe to an echo end, once its
    // priming silence went out and the pipe hold-off that the priming set
    // has been used up by warm-up packets (fill 0x44): from then on every
    // pipe packet goes out. The logs start empty.
    CCallPoolRTP* StartCall(TestMediaThread* media, EchoPipe** pipeOut, int codec = kCodecPCMU)
    {
        CCallPoolRTP* call = NewCall(media);
        SetRemote(call, media, WirePort(*wire), codec);
        EchoPipe* pipe = ConnectEcho(call, media);
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        bool primed = false;
        while (!primed && std::chrono::steady_clock::now() < deadline) {
            Sync(media, call);
            media->RunOn([&] { primed = call->GetPrimingSteps() <= 0 && !call->IsOnListDTMF(); });
        }
        EXPECT_TRUE(primed);
        int hold = 0;
        Sync(media, call);
        media->RunOn([&] { hold = call->GetPipeHoldOff(); });
        const int pt = CQuorCodecList::PayloadTypeOf(codec);
        for (int i = 0; i < hold; ++i)
            SendFrom(*wire, Rtp(pt, std::uint16_t(50000 + i), 160u * i, 0x44, 160, 0x44), call->GetListenPort());
        EXPECT_TRUE(pipe->messages.WaitForCount(std::size_t(hold)));
        // The echoes are on their way back through the pipe.
        while (hold > 0 && std::chrono::steady_clock::now() < deadline) {
            Sync(media, call);
            media->RunOn([&] { hold = call->GetPipeHoldOff(); });
        }
        EXPECT_EQ(hold, 0);
        pipe->messages.Clear();
        *pipeOut = pipe;
        return call;
    }

    IoThread engine;
    IoThread far;
    IoThread ai;
    EventLog events;
    CMediaRunnableUI poster;
    std::unique_ptr<WireSocket> wire;
    std::unique_ptr<WireSocket> spoof;
    std::vector<std::unique_ptr<EchoPipe>> pipes;
    std::vector<CMediaThread*> threads;
    std::vector<std::pair<CCallPoolRTP*, CMediaThread*>> calls;
};

TEST_F(CallMedia, ThreadChoiceWith201Calls)
{
    CQuorList<CMediaThread*> list;
    TestMediaThread* first = NewThread();
    list.AddTail(first);
    for (int i = 0; i < 200; ++i)
        NewCall(first, false);
    EXPECT_EQ(first->GetCallCount(), 200);
    int error = 0;
    engine.Run([&] {
        // 200 calls: the first thread still takes the next one.
        EXPECT_EQ(CMediaThread::ChooseThread(list, 4, &error), first);
    });
    NewCall(first, false);
    EXPECT_EQ(first->GetCallCount(), 201);
    engine.Run([&] {
        // Only one thread allowed: the least loaded, which is the first.
        EXPECT_EQ(CMediaThread::ChooseThread(list, 1, &error), first);
        EXPECT_EQ(list.GetCount(), 1);
        // Room for another: a new thread, which then takes the calls.
        CMediaThread* second = CMediaThread::ChooseThread(list, 2, &error);
        ASSERT_NE(second, nullptr);
        EXPECT_NE(second, first);
        EXPECT_EQ(list.GetCount(), 2);
        EXPECT_EQ(CMediaThread::ChooseThread(list, 2, &error), second);
        threads.push_back(second);
    });
    EXPECT_EQ(error, 0);
    // Detaching one brings the first back under the limit.
    DeleteCall(calls.back().first, first);
    calls.pop_back();
    EXPECT_EQ(first->GetCallCount(), 200);
    engine.Run([&] { EXPECT_EQ(CMediaThread::ChooseThread(list, 2, &error), first); });
}

TEST_F(CallMedia, AudioLossWatchFiresOnlyAfterSilenceAcrossTwoChecks)
{
    TestMediaThread* media = NewThread();
    EchoPipe* pipe = nullptr;
    CCallPoolRTP* call = StartCall(media, &pipe);
    auto* on = new CMediaOperation;
    on->call = call;
    on->flag1 = 0;                              // not suspended: the watch is on
    Post(media, MediaOp::kAudioLostCheck, on);
    const int port = call->GetListenPort();

    // A packet between every two checks: never lost.
    for (int i = 0; i < 4; ++i) {
        SendFrom(*wire, Rtp(0, std::uint16_t(i + 1), 160u * i, 7, 160, 0x55), port);
        ASSERT_TRUE(pipe->messages.WaitForCount(std::size_t(i + 1)));
        engine.Run([&] { EXPECT_TRUE(media->PostOperation(MediaOp::kInactivityTick, call, 0)); });
        Sync(media, call);
    }
    auto lostCount = [&] {
        // Events go through the engine's thread: a job posted after the
        // check's event runs after its delivery.
        Sync(media, call);
        engine.Run([] {});
        std::size_t lost = 0;
        for (const auto& e : events.Snapshot()) {
            if (e.code == CMediaRunnableUI::kAudioLost) {
                ++lost;
                EXPECT_EQ(e.p1, call);
            }
        }
        return lost;
    };
    EXPECT_EQ(lostCount(), 0u);
    // Silence since the last check, which had seen a packet: the next check
    // finds no packet between the two and reports; then arm, report, ...
    const std::size_t expected[] = {1, 1, 2, 2, 3};
    for (std::size_t n : expected) {
        engine.Run([&] { EXPECT_TRUE(media->PostOperation(MediaOp::kInactivityTick, call, 0)); });
        ASSERT_TRUE(events.WaitFor(CMediaRunnableUI::kAudioLost, n));
        EXPECT_EQ(lostCount(), n);
    }

    // Suspended: silence is never reported.
    auto* off = new CMediaOperation;
    off->call = call;
    off->flag1 = 1;
    Post(media, MediaOp::kAudioLostCheck, off);
    for (int i = 0; i < 4; ++i)
        engine.Run([&] { EXPECT_TRUE(media->PostOperation(MediaOp::kInactivityTick, call, 0)); });
    EXPECT_EQ(lostCount(), 3u);
}

TEST_F(CallMedia, OneSpoofedDatagramDoesNotMoveTheCallsAudio)
{
    TestMediaThread* media = NewThread();
    CCallPoolRTP* call = NewCall(media);
    const int port = call->GetListenPort();
    // The SDP names the spoofing socket's port; the peer really sends from
    // the wire socket (symmetric RTP behind NAT).
    SetRemote(call, media, WirePort(*spoof));
    Sync(media, call);
    const std::uint32_t peerSsrc = 0x1234;
    const std::uint32_t forgedSsrc = 0x9999;
    // Every audio packet the call takes reaches the pipe: counting the
    // pipe's messages tells when the call has handled what was sent.
    EchoPipe* pipe = ConnectEcho(call, media);
    Sync(media, call);
    std::size_t handled = 0;
    auto sendAudio = [&](WireSocket& from, const std::string& p) {
        SendFrom(from, p, port);
        ASSERT_TRUE(pipe->messages.WaitForCount(++handled));
    };
    auto remotePort = [&] {
        int p = 0;
        media->RunOn([&] { p = call->GetRemotePort(); });
        return p;
    };
    const int wirePort = WirePort(*wire);
    const int spoofPort = WirePort(*spoof);

    // A datagram of a payload type the call does not know latches nothing;
    // a valid one latches at once.
    SendFrom(*wire, Rtp(96, 1, 160, peerSsrc, 160, 0x11), port);
    sendAudio(*wire, Rtp(0, 2, 320, peerSsrc, 160, 0x12));
    EXPECT_EQ(pipe->messages.Snapshot()[0][12], char(0x12));
    ASSERT_EQ(remotePort(), wirePort);

    // One forged datagram from another port: the audio stays.
    sendAudio(*spoof, Rtp(0, 500, 80000, forgedSsrc, 160, 0x13));
    sendAudio(*wire, Rtp(0, 3, 480, peerSsrc, 160, 0x14));
    EXPECT_EQ(remotePort(), wirePort);
    // A burst from the new place with changing SSRCs does not move it either.
    for (int i = 0; i < 10; ++i)
        sendAudio(*spoof, Rtp(0, std::uint16_t(600 + i), 90000u + 160u * i, forgedSsrc + i, 160, 0x15));
    EXPECT_EQ(remotePort(), wirePort);
    // The peer's binding really moved: several packets in a row, one SSRC.
    for (int i = 0; i < CCallRTP::kRelatchPackets; ++i) {
        if (i == CCallRTP::kRelatchPackets - 1) {
            EXPECT_EQ(remotePort(), wirePort);
        }
        sendAudio(*spoof, Rtp(0, std::uint16_t(4 + i), 640u + 160u * i, peerSsrc, 160, 0x16));
    }
    EXPECT_EQ(remotePort(), spoofPort);
}

// A call that hands nothing to a pipe still knows the codec of what it last
// received: its SIPREC forward of the received side needs it.
TEST_F(CallMedia, ACallWithoutAPipeKnowsTheCodecItLastReceived)
{
    TestMediaThread* media = NewThread();
    CCallPoolRTP* call = NewCall(media);
    SetRemote(call, media, WirePort(*wire));
    Sync(media, call);
    auto received = [&] {
        int codec = -2;
        media->RunOn([&] { codec = call->GetRecvCodecIndex(); });
        return codec;
    };
    EXPECT_EQ(-1, received());
    const int port = call->GetListenPort();
    int codec = -1;
    for (int i = 0; i < 400 && codec == -1; ++i) {
        SendFrom(*wire, Rtp(0, std::uint16_t(1 + i), 160u * i, 0x4321, 160, 0x21), port);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        codec = received();
    }
    EXPECT_EQ(kCodecPCMU, codec);
}

TEST_F(CallMedia, PipeEchoesPacketsUnderTheCallsOwnStreamAndDropsShortMessages)
{
    TestMediaThread* media = NewThread();
    EchoPipe* pipe = nullptr;
    CCallPoolRTP* call = StartCall(media, &pipe);
    const int port = call->GetListenPort();

    // A caller's packets, one of the largest message the pipe carries.
    std::vector<std::string> sent;
    for (int i = 0; i < 5; ++i)
        sent.push_back(Rtp(0, std::uint16_t(65533 + i), 1000u + 160u * i, 0xABCD, 160, 0x55));
    sent.push_back(Rtp(0, 3, 1800, 0xABCD, 4096 - 12, 0x55));
    sent.push_back(Rtp(0, 4, 2000, 0xABCD, 160, 0x55));
    for (const auto& p : sent)
        SendFrom(*wire, p, port);
    ASSERT_TRUE(pipe->messages.WaitForCount(sent.size()));
    EXPECT_EQ(pipe->messages.Snapshot(), sent);   // to the AI half exactly as received
    ASSERT_TRUE(WaitForAudio(*wire, 0x55, sent.size())) << [&] {
        std::string d;
        for (const auto& p : wire->wire.Snapshot())
            d += std::to_string(p.size()) + "/" + std::to_string(std::uint8_t(p[12])) + "/" + std::to_string(Seq(p)) + " ";
        int hold = 0;
        Sync(media, call);
        media->RunOn([&] { hold = call->GetPipeHoldOff(); });
        return d + " hold " + std::to_string(hold);
    }();

    const auto back = Audio(wire->wire.Snapshot(), 0x55);
    ASSERT_EQ(back.size(), sent.size());
    for (std::size_t i = 0; i < back.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(back[i].size(), sent[i].size());
        EXPECT_EQ(back[i].substr(12), sent[i].substr(12));
        EXPECT_EQ(Ssrc(back[i]), call->GetStream().GetSsrc());
        if (i > 0) {
            EXPECT_EQ(std::uint16_t(Seq(back[i]) - Seq(back[i - 1])), 1);
            // Samples of the previous packet: 160, and 4084 for the big one.
            EXPECT_EQ(Ts(back[i]) - Ts(back[i - 1]), std::uint32_t(sent[i - 1].size() - 12));
        }
    }

    // Too short for an RTP header: dropped and counted, nothing sent.
    const std::size_t before = wire->wire.Count();
    ai.Run([&] { pipe->WritePipe("\x80\x00\x00", 3); });
    // The message reaches the media thread through the pipe, not through
    // its job queue: look again until it was counted, or the bound ran out.
    std::uint64_t dropped = 0;
    for (const auto deadline = std::chrono::steady_clock::now() + kBound;
         dropped == 0 && std::chrono::steady_clock::now() < deadline;)
        media->RunOn([&] { dropped = call->GetPipeShortDropped(); });
    EXPECT_EQ(dropped, 1u);
    // A whole packet behind it on the pipe is the next thing on the wire.
    const std::string next = Rtp(0, 5, 2160, 0xABCD, 160, 0x66);
    ai.Run([&] { pipe->WritePipe(next.data(), int(next.size())); });
    ASSERT_TRUE(WaitForAudio(*wire, 0x66, 1));
    const auto after = wire->wire.Snapshot();
    ASSERT_EQ(after.size(), before + 1);
    EXPECT_EQ(after.back().substr(12), next.substr(12));
}

struct MuteCase {
    const char* name;
    int codec;
    bool listen;
    bool speak;
    std::uint8_t toPipe;
    std::uint8_t toCaller;
};
const MuteCase kMuteCases[] = {
    {"none_pcmu", kCodecPCMU, false, false, 0x55, 0x55},
    {"speak_pcmu", kCodecPCMU, false, true, 0xFF, 0xFF},
    {"listen_pcmu", kCodecPCMU, true, false, 0x55, 0xFF},
    {"speak_pcma", kCodecPCMA, false, true, 0xD5, 0xD5},
    {"listen_pcma", kCodecPCMA, true, false, 0x55, 0xD5},
};

TEST_F(CallMedia, MuteSendsTheCodecsSilenceWithTheSameTiming)
{
    TestMediaThread* media = NewThread();
    for (const auto& c : kMuteCases) {
        SCOPED_TRACE(c.name);
        EchoPipe* pipe = nullptr;
        CCallPoolRTP* call = StartCall(media, &pipe, c.codec);
        const int port = call->GetListenPort();
        engine.Run([&] { call->SetMuteVoice(c.listen, c.speak); });
        Sync(media, call);
        far.Run([&] { wire->wire.Clear(); });
        const int pt = CQuorCodecList::PayloadTypeOf(c.codec);
        for (int i = 0; i < 3; ++i)
            SendFrom(*wire, Rtp(pt, std::uint16_t(10 + i), 160u * i, 0x77, 160, 0x55), port);
        ASSERT_TRUE(pipe->messages.WaitForCount(3));
        for (const auto& m : pipe->messages.Snapshot()) {
            EXPECT_EQ(m.size(), 172u);
            EXPECT_EQ(std::string(160, char(c.toPipe)), m.substr(12));
        }
        ASSERT_TRUE(WaitForAudio(*wire, c.toCaller, 3));
        const auto back = Audio(wire->wire.Snapshot(), c.toCaller);
        for (std::size_t i = 1; i < back.size(); ++i)
            EXPECT_EQ(Ts(back[i]) - Ts(back[i - 1]), 160u);
    }
}

// Two media threads carry calls at once while the engine's thread changes
// their settings: the sanitizer stage runs this one.
TEST_F(CallMedia, CallsOnTwoMediaThreads)
{
    TestMediaThread* one = NewThread();
    TestMediaThread* two = NewThread();
    struct Leg {
        CCallPoolRTP* call;
        TestMediaThread* media;
        EchoPipe* pipe;
        int port;
    };
    std::vector<Leg> legs;
    for (int i = 0; i < 4; ++i) {
        TestMediaThread* media = i % 2 ? two : one;
        EchoPipe* pipe = nullptr;
        CCallPoolRTP* call = StartCall(media, &pipe);
        legs.push_back({call, media, pipe, call->GetListenPort()});
    }
    for (auto& l : legs)
        Sync(l.media, l.call);
    EXPECT_EQ(one->GetCallCount(), 2);
    EXPECT_EQ(two->GetCallCount(), 2);
    constexpr int kPackets = 40;
    std::thread settings([&] {
        for (int i = 0; i < kPackets; ++i)
            engine.Run([&] {
                for (auto& l : legs) {
                    l.call->SetMuteVoice(false, false);
                    (void)l.call->GetRecvCodecIndex();
                    (void)l.call->GetSendCodecIndex();
                    auto* op = new CMediaOperation;
                    op->call = l.call;
                    op->flag1 = 0;
                    l.media->PostOperation(MediaOp::kAudioLostCheck, op, 0);
                }
            });
    });
    std::vector<std::uint32_t> ssrcs;
    for (auto& l : legs) {
        std::uint32_t ssrc = 0;
        l.media->RunOn([&] { ssrc = l.call->GetStream().GetSsrc(); });
        ssrcs.push_back(ssrc);
    }
    auto echoesOf = [&](const std::vector<std::string>& wire, std::size_t leg) {
        std::size_t n = 0;
        for (const auto& p : wire)
            n += p.size() > 12 && std::uint8_t(p[12]) == 0x55 && Ssrc(p) == ssrcs[leg];
        return n;
    };
    // A round at a time: every leg's echo is back before the next round goes
    // out, so however slowly the threads run, no socket buffer ever holds
    // more than a few datagrams and loopback UDP has no reason to drop one.
    // A missing echo is a fault of the call, not of the network.
    bool allBack = true;
    for (int i = 0; i < kPackets && allBack; ++i) {
        for (auto& l : legs)
            SendFrom(*wire, Rtp(0, std::uint16_t(i), 160u * i, 0x42, 160, 0x55), l.port);
        const std::size_t rounds = std::size_t(i) + 1;
        allBack = wire->wire.WaitUntil([&](const std::vector<std::string>& wire) {
            for (std::size_t leg = 0; leg < legs.size(); ++leg)
                if (echoesOf(wire, leg) < rounds)
                    return false;
            return true;
        });
    }
    settings.join();
    ASSERT_TRUE(allBack) << [&] {
        std::string d;
        const auto onWire = wire->wire.Snapshot();
        for (std::size_t leg = 0; leg < legs.size(); ++leg) {
            const Leg& l = legs[leg];
            int hold = -1;
            l.media->RunOn([&] { hold = l.call->GetPipeHoldOff(); });
            d += "pipe " + std::to_string(l.pipe->messages.Count()) + " back " +
                 std::to_string(echoesOf(onWire, leg)) + " hold " + std::to_string(hold) + "; ";
        }
        return d;
    }();
    for (auto& l : legs)
        EXPECT_EQ(l.pipe->messages.Count(), std::size_t(kPackets));
}

} // namespace
