// The media manager and its facade as the SIP server core uses them: the RTP
// port pool, the choice of media threads, the retire sweep, and whole calls
// driven through the facade alone against plain UDP peers on the loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "codecs/CMediaCodecPool.h"
#include "media/CMediaLayerLib.h"
#include "media/CMediaMain.h"
#include "media/CMediaPlayWave.h"
#include "media/CMediaWave.h"
#include "media/CPortPoolRTP.h"
#include "tests/media/CallTestSupport.h"

using namespace calltest;

namespace {

// ------------------------------------------------------------------ port pool

std::vector<int> Drain(CPortPoolRTP& pool)
{
    // Every port taken here stays in use afterwards, since nothing is released. The result keeps
    // the order in which the pool gave the ports, which the ordering tests below compare directly.
    std::vector<int> ports;
    for (int p; (p = pool.TakePort()) >= 0;)
        ports.push_back(p);
    return ports;
}

TEST(PortPool, RangesGiveTheirEvenPorts)
{
    // A range is inclusive at both ends and yields its even ports. An odd start moves up, so 40001
    // to 40006 begins at 40002, and an odd end is simply not reached, so 40000 to 40003 stops at
    // 40002.
    struct Case {
        int start, end;
        std::vector<int> ports;
    } cases[] = {
        {40000, 40003, {40000, 40002}},
        {40001, 40006, {40002, 40004, 40006}},
        {40004, 40004, {40004}},
        {40005, 40005, {}},
        {50000, 40000, {}},   // start above end: nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        CPortPoolRTP pool;
        // True is expected for the two cases without a port as well: an empty range is accepted
        // here and shows up later, when a port is asked for.
        EXPECT_TRUE(pool.SetListenPortRange(c.start, c.end));
        std::vector<int> got = Drain(pool);
        // Sorted first, so the case checks which ports come and not in what order.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.ports);
        // An exhausted pool answers -1 again and again; Drain already met it once to end its loop.
        EXPECT_EQ(pool.TakePort(), -1);
    }
}

TEST(PortPool, BoundsOutsideTheRangeFallBackToTheWholeRange)
{
    CPortPoolRTP pool;
    pool.SetListenPortRange(80, 70000);
    EXPECT_EQ(pool.GetStart(), 1024);
    EXPECT_EQ(pool.GetEnd(), 65535);
    // The even ports run from 1024 to 65534, as 65535 is odd: 64510 / 2 + 1 = 32256.
    EXPECT_EQ(pool.GetFreeCount(), (65534 - 1024) / 2 + 1);
    // Each bound is judged by itself and the two are not swapped: 70000 as a start becomes 1024
    // and 80 as an end becomes 65535.
    pool.SetListenPortRange(70000, 80);
    EXPECT_EQ(pool.GetStart(), 1024);
    EXPECT_EQ(pool.GetEnd(), 65535);
}

TEST(PortPool, ShuffledHoldsEveryPortOnceAscendingStartsAtTheCursor)
{
    CPortPoolRTP pool;
    pool.SetListenPortRange(20000, 20999);
    pool.Rebuild(true);
    std::vector<int> shuffled = Drain(pool);
    std::vector<int> sorted = shuffled;
    std::sort(sorted.begin(), sorted.end());
    // The range 20000 to 20999 has 500 even ports. A set drops duplicates, so its size shows that
    // no port was handed out twice.
    EXPECT_EQ(std::set<int>(sorted.begin(), sorted.end()).size(), 500u);
    EXPECT_NE(shuffled, sorted);   // 500! orders; this one is not the sorted one

    // All 500 ports were drained above, so getting 20500 next also shows that a rebuild makes
    // taken ports available again.
    pool.RebuildAt(20500);
    EXPECT_FALSE(pool.IsShuffled());
    EXPECT_EQ(pool.TakePort(), 20500);
    EXPECT_EQ(pool.TakePort(), 20502);
    // 20999 lies within the range but is odd, so no entry matches it and the order starts from the
    // bottom at 20000.
    pool.RebuildAt(20999);   // no such port: the lowest comes first
    EXPECT_EQ(pool.TakePort(), 20000);
}

TEST(PortPool, ReleasedPortComesBackOnlyAfterThePortsAheadOfIt)
{
    CPortPoolRTP pool;
    // Four ports: 30000, 30002, 30004 and 30006. The plain rebuild that follows puts them in
    // ascending order, which the exact comparisons below need.
    pool.SetListenPortRange(30000, 30007);
    pool.Rebuild(false);
    EXPECT_EQ(pool.TakePort(), 30000);
    EXPECT_TRUE(pool.IsInUse(30000));
    pool.ReleasePort(30000);
    EXPECT_FALSE(pool.IsInUse(30000));
    // A released port joins the end of the queue, so a port that was just closed is the last to be
    // used again.
    EXPECT_EQ(Drain(pool), (std::vector<int>{30002, 30004, 30006, 30000}));
    // A port the pool never handed out, or one released twice, is not added.
    pool.ReleasePort(30000);
    pool.ReleasePort(30000);
    pool.ReleasePort(12345);
    // The drain left all four ports in use. Of the three releases only the first changes anything:
    // the second finds 30000 already free, and 12345 is outside the range.
    EXPECT_EQ(pool.GetFreeCount(), 1);
}

// ------------------------------------------------------------------ facade

struct Callback {
    char kind;   // u unloaded, d done, t digit, l lost, m memory, e error
    // Kept as bare pointers for comparison. A call may already be deleted when its entry is read,
    // so tests compare the address and do not follow it.
    CMediaWave* wave;
    CCallPoolRTP* call;
    // The meaning depends on kind: for a digit it is code * 10 + kind of detection, for a memory
    // recording the tag of the image, for an error its code, and otherwise 0.
    int number;
    std::string data;
};

// Turns each callback into a log entry that the test thread can wait for or count. Callbacks and
// waiting tests run on different threads, so access to the log goes through m_mutex.
class TestLayer : public CMediaLayerLib {
public:
    void OnWaveUnloaded(CMediaWave* wave) override { Add({'u', wave, nullptr, 0, {}}); }
    void OnPlayWaveDone(CMediaWave* wave, CCallPoolRTP* call) override { Add({'d', wave, call, 0, {}}); }
    // Packs two values into one number: digit 5 of kind 0 is stored as 50. The two can be told
    // apart as long as the kind is below 10.
    void OnDetectedDigitDTMF(CCallPoolRTP* call, int code, int kind) override { Add({'t', nullptr, call, code * 10 + kind, {}}); }
    void OnAudioSessionLost(CCallPoolRTP* call, CCallPoolRTP*, int) override { Add({'l', nullptr, call, 0, {}}); }
    void OnRecordedWaveMemory(CCallPoolRTP* call, const CQuorDataBlock& image) override
    {
        // The bytes are copied into the entry with an explicit length, because a wave image
        // contains zero bytes and the test reads it after the callback has returned.
        Add({'m', nullptr, call, image.GetTag(),
             std::string(reinterpret_cast<const char*>(image.GetData()), std::size_t(image.GetLength()))});
    }
    void OnCallMediaError(CCallPoolRTP* call, int code, const char*) override { Add({'e', nullptr, call, code, {}}); }

    // n is the total since the layer was built, not the number of new callbacks. To wait for a
    // second event of a kind, pass 2. False means that kBound ran out first.
    bool WaitFor(char kind, std::size_t n)
    {
        std::unique_lock lock(m_mutex);
        // The predicate is tested before the first sleep, so a callback that arrived before the
        // wait began still counts.
        return m_cv.wait_for(lock, kBound, [&] { return CountLocked(kind) >= n; });
    }
    std::size_t Count(char kind)
    {
        std::lock_guard lock(m_mutex);
        return CountLocked(kind);
    }
    std::vector<Callback> Snapshot()
    {
        std::lock_guard lock(m_mutex);
        return m_log;
    }

private:
    void Add(Callback c)
    {
        {
            // The inner block ends the lock before the notify, so a woken waiter does not run
            // straight into a mutex that is still held.
            std::lock_guard lock(m_mutex);
            m_log.push_back(std::move(c));
        }
        m_cv.notify_all();
    }
    // The caller must hold m_mutex. WaitFor uses this instead of Count because the mutex is not
    // recursive and is already locked there.
    std::size_t CountLocked(char kind) const
    {
        return std::size_t(std::count_if(m_log.begin(), m_log.end(), [&](const Callback& c) { return c.kind == kind; }));
    }
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Callback> m_log;
};

// Waits, one arrival at a time, until what the wire holds satisfies done.
template <class Pred>
bool WaitUntil(const Log& log, Pred done)
{
    for (;;) {
        // The count is read before the snapshot. A packet that lands between the two makes the
        // count exceed seen, so the wait below returns at once instead of missing it.
        const std::size_t seen = log.Count();
        if (done(log.Snapshot()))
            return true;
        // When no further packet comes in time, the log gets one last look and that decides the
        // result.
        if (!log.WaitForCount(seen + 1))
            return done(log.Snapshot());
    }
}

int CountIf(const std::vector<std::string>& packets, const std::function<bool(const std::string&)>& pred)
{
    return int(std::count_if(packets.begin(), packets.end(), pred));
}

// Byte 12 is where the payload starts after a plain RTP header, and 0xFF is the mu-law code for a
// zero sample. A packet with nothing but a header does not count as silent.
bool IsSilentPcmu(const std::string& p) { return p.size() > 12 && p.find_first_not_of('\xFF', 12) == std::string::npos; }

// A wave image of n bytes of a steady tone, raw PCM.
CQuorDataBlock ToneImage(int bytes, int amplitude = 8000)
{
    // Two bytes make one 16-bit sample, so 320 bytes are 160 samples, which is 20 ms at 8000
    // samples a second.
    std::vector<std::int16_t> pcm(std::size_t(bytes / 2));
    // A square wave with a period of 16 samples: eight high, eight low. A frame of 160 samples
    // holds exactly ten periods, so each 20 ms frame of the tone is identical; the wave playing
    // test relies on that.
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = std::int16_t((i % 16 < 8) ? amplitude : -amplitude);
    return CQuorDataBlock(pcm.data(), bytes);
}

// Three threads take part. The test body runs on the gtest thread, calls into the layer are run on
// engine, which plays the server core, and the far-end sockets are opened, used for sending and
// destroyed on far.
class MediaEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(engine.Start("xQuorServerThreadSIP"));
        ASSERT_TRUE(far.Start("xFarEndThread"));
        engine.Run([&] {
            layer = std::make_unique<TestLayer>();
            ASSERT_TRUE(layer->Initialize());
            main = layer->GetMediaMain();
            // The loopback address keeps the calls' sockets on this machine. Tests that depend on
            // particular port numbers set their own range afterwards.
            main->SetNetworkMediaRTP("127.0.0.1", -1);
        });
        far.Run([&] {
            for (auto& w : wires) {
                w = std::make_unique<WireSocket>();
                // Port 0 lets the system choose a free port, so parallel runs do not collide;
                // WirePort tells a test which one it got.
                ASSERT_TRUE(w->OpenSocket("127.0.0.1", 0, true));
            }
        });
    }
    // The layer is shut down before the sockets go, each on the thread that created it. The check
    // on layer covers a SetUp that stopped before the layer was built.
    void TearDown() override
    {
        engine.Run([&] {
            if (layer) {
                layer->UnInitialize();
                layer.reset();
            }
        });
        far.Run([&] {
            for (auto& w : wires)
                w.reset();
        });
    }
    template <class Fn>
    void OnEngine(Fn&& fn)
    {
        // Callers capture locals by reference and read them right after, which relies on Run
        // returning only when the job is done. An ASSERT inside such a job leaves the job alone,
        // and the test body goes on.
        engine.Run(std::function<void()>(fn));
    }
    // Every operation posted to the call's media thread before it has run.
    void Sync(CCallPoolRTP* call)
    {
        // A stop-record operation serves as the marker because the calls synced in these tests are
        // not recording. On a call that records, it would not be a neutral choice.
        OnEngine([&] { main->PostToCall(call, MediaOp::kStopRecord, call, 0); });
    }
    CCallPoolRTP* NewCall(int id, bool unbound = false)
    {
        CCallPoolRTP* call = nullptr;
        OnEngine([&] { call = layer->CreateCallMedia(id, unbound); });
        return call;
    }
    int OpenPort(CCallPoolRTP* call)
    {
        // Stays -1 if the open fails; the failed EXPECT is reported but the test continues with
        // that value.
        int port = -1;
        OnEngine([&] { EXPECT_TRUE(layer->OpenMediaPort(call, port)); });
        return port;
    }
    void Remote(CCallPoolRTP* call, int port, int codec = kCodecPCMU, int stream = 0)
    {
        // 101 is the payload type agreed for telephone events, and the empty crypto object means
        // that no key is given. The stream number matters for a session call, which has one remote
        // for each leg.
        OnEngine([&] { layer->SetRemoteMedia(call, stream, Loopback(), port, CodecList(codec), 101, CMediaCryptoSDES()); });
    }
    int WirePort(int i) { return wires[std::size_t(i)]->GetListenPort(); }
    // A datagram to the call's port from wire i.
    void SendTo(int i, int port, const std::string& p)
    {
        far.Run([&] { wires[std::size_t(i)]->SendTo(p.data(), int(p.size()), int(Loopback()), port); });
    }

    // The threads are declared first and therefore destroyed last, after the layer and the sockets
    // that are used on them.
    IoThread engine;
    IoThread far;
    std::unique_ptr<TestLayer> layer;
    CMediaMain* main = nullptr;
    std::unique_ptr<WireSocket> wires[4];
};

TEST_F(MediaEngine, InitializeStartsOneThreadAndUnInitializeReturnsToTheBuiltState)
{
    OnEngine([&] {
        EXPECT_TRUE(main->IsInitialized());
        EXPECT_EQ(main->GetMediaThreadCount(), 1);
        EXPECT_GE(main->GetMaxMediaThreads(), 1);
        EXPECT_EQ(CMediaMain::Instance(), main);
        // The same manager object is read after the shutdown and after the second Initialize, so
        // main remains valid across both.
        layer->UnInitialize();
        EXPECT_EQ(main->GetMediaThreadCount(), 0);
        EXPECT_EQ(main->GetLiveCallCount(), 0);
        ASSERT_TRUE(layer->Initialize());
        EXPECT_EQ(main->GetMediaThreadCount(), 1);
        // The address set in SetUp does not survive the restart, so it has to be set again before
        // calls can be expected to use it.
        EXPECT_TRUE(main->GetMediaListenIP().IsEmpty());
        main->SetNetworkMediaRTP("127.0.0.1", -1);
    });
}

TEST_F(MediaEngine, OpenMediaPortTwiceGivesTheSamePortAndDeleteReturnsIt)
{
    CCallPoolRTP* call = NewCall(1);
    ASSERT_NE(call, nullptr);
    OnEngine([&] {
        // The range is set after the call was created, which works because a call takes its port
        // only when OpenMediaPort runs.
        main->GetPortPool().SetListenPortRange(42000, 42099);
        int first = -1, second = -1;
        ASSERT_TRUE(layer->OpenMediaPort(call, first));
        ASSERT_TRUE(layer->OpenMediaPort(call, second));
        EXPECT_EQ(first, second);
        EXPECT_EQ(first % 2, 0);
        // One port in use after two opens: the second open returned the existing port instead of
        // taking another.
        EXPECT_EQ(main->GetPortPool().GetInUseCount(), 1);
        CQuorString addr;
        layer->GetLocalMediaAddr(call, "127.0.0.1", addr);
        EXPECT_EQ(addr, CQuorString("127.0.0.1"));
        layer->DeleteCallMedia(call);
        // The port is back as soon as the delete returns, although the call object itself may
        // still wait for the sweep. The range 42000 to 42099 has 50 even ports, all free again.
        EXPECT_EQ(main->GetPortPool().GetInUseCount(), 0);
        EXPECT_EQ(main->GetPortPool().GetFreeCount(), 50);
    });
}

TEST_F(MediaEngine, EmptyRangeFailsEveryOpenWith200)
{
    CCallPoolRTP* call = NewCall(1);
    OnEngine([&] {
        // A range of one odd number contains no even port, so the pool is empty from the start.
        main->GetPortPool().SetListenPortRange(43001, 43001);
        // Starts at a value that is neither a port of the range nor -1, so the check shows that a
        // failed open overwrites the output.
        int port = 7;
        EXPECT_FALSE(layer->OpenMediaPort(call, port));
        EXPECT_EQ(port, -1);
        EXPECT_EQ(layer->GetLastErrorCode(), 200);
    });
}

TEST_F(MediaEngine, PortsTakenByOthersAreSkipped)
{
    // A socket of someone else on an even port, the first of the range.
    WireSocket squatter;
    far.Run([&] {
        // The system may pick an odd port, so the socket is opened again until an even one comes
        // up. The limit of 65000 leaves room for the five numbers added to it below.
        for (int i = 0; i < 100; ++i) {
            ASSERT_TRUE(squatter.OpenSocket("127.0.0.1", 0, true));
            if (squatter.GetListenPort() % 2 == 0 && squatter.GetListenPort() < 65000)
                break;
        }
    });
    const int taken = squatter.GetListenPort();
    ASSERT_EQ(taken % 2, 0);
    CCallPoolRTP* call = NewCall(1);
    OnEngine([&] {
        // Three even ports, for example 40000, 40002 and 40004 if 40000 is taken. Naming the taken
        // port as the start in the next call makes the pool offer it first, so the failed bind
        // really happens.
        main->GetPortPool().SetListenPortRange(taken, taken + 5);
        main->SetNetworkMediaRTP("127.0.0.1", taken);
        int port = -1;
        ASSERT_TRUE(layer->OpenMediaPort(call, port));
        EXPECT_NE(port, taken);
        EXPECT_GT(port, taken);
        // The port that would not bind went back to the pool.
        EXPECT_FALSE(main->GetPortPool().IsInUse(taken));
        layer->DeleteCallMedia(call);
    });
    far.Run([&] { squatter.CloseSocket(); });
}

TEST_F(MediaEngine, TheCallAfterTwoHundredAndOneGoesToANewThreadWhileOneMayStart)
{
    // Must come before the calls are created, as the limit is consulted when a new call looks for
    // a thread.
    OnEngine([&] { main->SetMaxMediaThreads(2); });
    std::vector<CCallPoolRTP*> calls;
    for (int i = 0; i < 202; ++i)
        calls.push_back(NewCall(i));
    OnEngine([&] {
        EXPECT_EQ(main->GetMediaThreadCount(), 2);
        CMediaThread* first = main->GetMediaThread(0);
        for (int i = 0; i < 201; ++i)
            ASSERT_EQ(calls[std::size_t(i)]->GetMediaThread(), first) << i;
        // The first thread accepts 201 calls, indexes 0 to 200. Index 201 finds it full and causes
        // the second thread to start.
        EXPECT_EQ(calls[201]->GetMediaThread(), main->GetMediaThread(1));
        EXPECT_EQ(first->GetCallCount(), 201);
        // No third thread may start; the first thread with room takes it.
        CCallPoolRTP* next = layer->CreateCallMedia(999, false);
        EXPECT_EQ(next->GetMediaThread(), main->GetMediaThread(1));
        layer->DeleteCallMedia(next);
        // Deleting a call lowers its thread's count at once, without an explicit sweep, so the
        // place is free for the next call.
        EXPECT_EQ(main->GetMediaThread(1)->GetCallCount(), 1);
        for (auto* c : calls)
            layer->DeleteCallMedia(c);
        EXPECT_EQ(first->GetCallCount(), 0);
    });
}

TEST_F(MediaEngine, WithOneThreadAllowedThe202ndCallStaysOnTheFirst)
{
    OnEngine([&] { main->SetMaxMediaThreads(1); });
    std::vector<CCallPoolRTP*> calls;
    for (int i = 0; i < 202; ++i)
        calls.push_back(NewCall(i));
    OnEngine([&] {
        EXPECT_EQ(main->GetMediaThreadCount(), 1);
        // The figure of 201 steers the choice of a thread and is not a hard cap: with no other
        // thread allowed, the first one takes call 202 as well.
        EXPECT_EQ(calls.back()->GetMediaThread(), main->GetMediaThread(0));
        for (auto* c : calls)
            layer->DeleteCallMedia(c);
    });
}

TEST_F(MediaEngine, DeletedCallsWaitForTheSweep)
{
    // Everything happens in one engine job, so no other job on that thread can come between a
    // delete and the counts that follow it.
    OnEngine([&] {
        CCallPoolRTP* a = layer->CreateCallMedia(1, false);
        layer->DeleteCallMedia(a);
        CCallPoolRTP* b = layer->CreateCallMedia(2, false);
        EXPECT_EQ(main->GetLiveCallCount(), 1);
        EXPECT_EQ(main->GetRetiredCount(), 1);
        EXPECT_FALSE(main->IsLiveCall(a));
        EXPECT_NE(a, b);   // a is still held, so b cannot be at its address
        layer->DeleteCallMedia(a);   // a second delete of a retired call does nothing
        EXPECT_EQ(main->GetRetiredCount(), 1);
        main->SweepRetired();
        EXPECT_EQ(main->GetRetiredCount(), 0);
        EXPECT_TRUE(main->IsLiveCall(b));
        layer->DeleteCallMedia(b);
    });
}

// An unbound call has no media thread. Settings are therefore visible on the very next line
// without a Sync, while operations that need a thread, such as playing or dialling, return false.
TEST_F(MediaEngine, UnboundCallRunsItsSettersAtOnceButPlaysAndDialsNothing)
{
    CCallPoolRTP* call = NewCall(5, true);
    ASSERT_NE(call, nullptr);
    OnEngine([&] {
        EXPECT_FALSE(call->IsBound());
        CMediaWave* wave = layer->LoadWave("", ToneImage(960));
        ASSERT_NE(wave, nullptr);
        EXPECT_FALSE(layer->PlayWave(wave, call, false, 0));
        EXPECT_FALSE(layer->StopWave(nullptr, call));
        EXPECT_FALSE(layer->SetWaveVolume(wave, call, 5));
        EXPECT_FALSE(layer->SendDigitDTMF(false, call, 1));
        EXPECT_EQ(layer->GetLastErrorCode(), 211);
        EXPECT_EQ(layer->GetSendCodecIndex(call), -1);
        CQuorDataChunk pcm(nullptr, 640);
        EXPECT_FALSE(layer->SendAudioData(call, pcm));   // no send codec yet: dropped
        layer->SetRemoteMedia(call, 0, Loopback(), 4000, CodecList(kCodecPCMA), 101, CMediaCryptoSDES());
        EXPECT_EQ(layer->GetSendCodecIndex(call), kCodecPCMA);
        EXPECT_TRUE(layer->SendAudioData(call, pcm));
        // The chunk offered before a codec was known left nothing behind: the queue holds 640
        // bytes and not 1280.
        EXPECT_EQ(call->GetPcmQueueBytes(), 640);
        EXPECT_TRUE(layer->SetPlayWaveMode(call, 1));
        EXPECT_EQ(call->GetPlayMode(), 1);
        EXPECT_TRUE(layer->MuteCallServerREC(call, 2));
        EXPECT_EQ(call->GetServerRecMute(), 2);
        layer->StopCallMedia(call);
        EXPECT_FALSE(call->IsStarted());
        bool freed = false;
        layer->UnloadWave(wave, freed);
        // The refused PlayWave did not count as a user of the wave, so the unload can free it
        // immediately.
        EXPECT_TRUE(freed);
        layer->DeleteCallMedia(call);
    });
}

TEST_F(MediaEngine, SetWaveVolumeClampsAndUnloadWaitsForTheLastOfTwoCalls)
{
    CCallPoolRTP* a = NewCall(1);
    CCallPoolRTP* b = NewCall(2);
    CMediaWave* wave = nullptr;
    OnEngine([&] {
        wave = layer->LoadWave("", ToneImage(96000));   // 6 s: plays until stopped
        ASSERT_NE(wave, nullptr);
        ASSERT_TRUE(layer->PlayWave(wave, a, true, 0));
        ASSERT_TRUE(layer->PlayWave(wave, b, true, 0));
        // The wave now has three users: one from a and two from b. Stopping a and completing b's
        // restart give back two, so one remains and keeps the wave loaded.
        ASSERT_TRUE(layer->PlayWave(wave, b, true, 0));   // restart: its extra user goes back
        EXPECT_TRUE(layer->SetWaveVolume(wave, a, 250));
        // A null wave addresses whatever the call is playing. Values far outside any sensible
        // volume are accepted with true rather than refused.
        EXPECT_TRUE(layer->SetWaveVolume(nullptr, b, -300));
    });
    OnEngine([&] {
        // Preset to the opposite of the expected answer, so a call that left it untouched would
        // fail the check.
        bool freed = true;
        layer->UnloadWave(wave, freed);
        EXPECT_FALSE(freed);
        EXPECT_TRUE(layer->StopWave(wave, a));
    });
    // a's stop and b's restart are both given back; b still plays it. The
    // empty job runs after the events the two waited operations let through.
    Sync(a);
    Sync(b);
    OnEngine([] {});
    EXPECT_EQ(layer->Count('u'), 0u);
    // This takes away the last user. As the unload was already requested, the wave is freed now
    // and reported through OnWaveUnloaded.
    OnEngine([&] { EXPECT_TRUE(layer->StopWave(nullptr, b)); });
    ASSERT_TRUE(layer->WaitFor('u', 1));
    OnEngine([&] {
        EXPECT_FALSE(main->IsCachedWave(wave));
        layer->DeleteCallMedia(a);
        layer->DeleteCallMedia(b);
    });
}

TEST_F(MediaEngine, ShortWavePlaysOutReportsDoneAndIsFreedAfterUnload)
{
    CCallPoolRTP* call = NewCall(1);
    const int port = OpenPort(call);
    Remote(call, WirePort(0));
    CMediaWave* wave = nullptr;
    OnEngine([&] {
        // 9600 bytes are 4800 samples, or 30 frames of 160.
        wave = layer->LoadWave("", ToneImage(9600));   // 600 ms
        ASSERT_NE(wave, nullptr);
        ASSERT_TRUE(layer->PlayWave(wave, call, false, 0));
    });
    ASSERT_TRUE(layer->WaitFor('d', 1));
    OnEngine([&] {
        bool freed = false;
        layer->UnloadWave(wave, freed);
        EXPECT_TRUE(freed);   // nobody plays it any more
    });
    // The wave's own mu-law frames reached the far end: 30 of 20 ms.
    CMediaCodecPool::Handle pool;
    // The expected payload comes from the same codec pool the engine uses, so the test compares
    // framing and delivery and does not depend on a second mu-law encoder.
    CMediaCodecPool::Create(pool);
    const CQuorDataBlock image = ToneImage(320);
    std::uint8_t frame[160];
    CMediaCodecPool::Encode(pool, kCodecPCMU, reinterpret_cast<const std::int16_t*>(image.GetData()), 320, frame);
    CMediaCodecPool::Destroy(pool);
    const std::string expected(reinterpret_cast<char*>(frame), 160);
    // 172 bytes are a 12-byte header and 160 samples of mu-law. Comparing the payload leaves out
    // silence packets that may surround the wave.
    auto isWave = [&](const std::string& p) { return p.size() == 172 && p.compare(12, 160, expected) == 0; };
    EXPECT_TRUE(WaitUntil(wires[0]->wire, [&](const auto& got) { return CountIf(got, isWave) >= 30; }));
    // The wait above is content with 30 or more; this demands exactly 30, so a frame that was
    // repeated by then fails the test.
    EXPECT_EQ(CountIf(wires[0]->wire.Snapshot(), isWave), 30);
    EXPECT_GT(port, 0);
    OnEngine([&] { layer->DeleteCallMedia(call); });
}

TEST_F(MediaEngine, DigitsBothWaysAndAudioLoss)
{
    CCallPoolRTP* call = NewCall(1);
    const int port = OpenPort(call);
    Remote(call, WirePort(0));
    OnEngine([&] {
        EXPECT_TRUE(layer->DetectDigitRFC2833(call, true, false));
        // 11 is the telephone-event code for '#'; the codes 0 to 9 are the digits themselves and
        // 10 is '*'.
        EXPECT_TRUE(layer->SendDigitDTMF(false, call, 11));
    });
    // Eight event packets of '#' leave under type 101.
    auto isEvent = [](const std::string& p) { return p.size() == 16 && PayloadType(p) == 101; };
    ASSERT_TRUE(WaitUntil(wires[0]->wire, [&](const auto& got) { return CountIf(got, isEvent) >= 8; }));
    for (const auto& p : wires[0]->wire.Snapshot()) {
        if (isEvent(p)) {
            EXPECT_EQ(std::uint8_t(p[12]), 11);
        }
    }
    // A received event, retransmitted, is one digit.
    for (int i = 0; i < 3; ++i)
        SendTo(0, port, Rtp(101, std::uint16_t(10 + i), 5000, 0x42, 0, 0) + std::string("\x05\x0a\x00\xa0", 4));
    ASSERT_TRUE(layer->WaitFor('t', 1));
    // Digit 5 with kind 0 gives 5 * 10 + 0 = 50.
    EXPECT_EQ(layer->Snapshot().back().number, 50);
    EXPECT_EQ(layer->Snapshot().back().call, call);
    // No packet between two checks of the core's timer: lost.
    OnEngine([&] {
        layer->SetAudioLostDetection(call, false, false);
        // Started only now, with a short interval, so that the earlier waits of this test cannot
        // be taken for a loss of audio.
        ASSERT_TRUE(main->StartTimer(CMediaMainTick::kTimerInactivity, 20));
    });
    ASSERT_TRUE(layer->WaitFor('l', 1));
    OnEngine([&] { main->KillTimer(CMediaMainTick::kTimerInactivity); });
    // Counted at the end rather than right after the first digit, so a late report from one of the
    // repeated packets would also be noticed.
    EXPECT_EQ(layer->Count('t'), 1u);
    OnEngine([&] { layer->DeleteCallMedia(call); });
}

TEST_F(MediaEngine, MemoryRecordingIsHandedOverWhenTheCallGoes)
{
    CCallPoolRTP* call = NewCall(1);
    OpenPort(call);
    Remote(call, WirePort(0));
    OnEngine([&] {
        // The empty path selects recording to memory. The last argument is the recording type,
        // which comes back as the tag of the image.
        EXPECT_TRUE(layer->StartRecordCall("", call, 3200, 1));
        CQuorDataChunk pcm(ToneImage(3200).GetData(), 3200);
        EXPECT_TRUE(layer->SendAudioData(call, pcm));
    });
    auto isTone = [](const std::string& p) { return p.size() == 172 && !IsSilentPcmu(p); };
    // 3200 bytes of PCM become ten packets of 160 samples. The call is deleted only after they
    // have gone out, so the recording has them.
    ASSERT_TRUE(WaitUntil(wires[0]->wire, [&](const auto& got) { return CountIf(got, isTone) >= 10; }));
    OnEngine([&] { layer->DeleteCallMedia(call); });
    ASSERT_TRUE(layer->WaitFor('m', 1));
    const Callback m = layer->Snapshot().back();
    EXPECT_EQ(m.call, call);
    EXPECT_EQ(m.number, 1);   // the recording type as the image's tag
    ASSERT_GE(m.data.size(), 46u);
    EXPECT_EQ(m.data.substr(0, 4), "RIFF");
    // 46 bytes are counted for the wave header and 3200 for each of the two channels, so at least
    // 6446. More is allowed because recording may run longer than the tone.
    EXPECT_GE(m.data.size(), 46u + 2 * 3200u);   // stereo: the sent leg beside the received
}

TEST_F(MediaEngine, FileRecordingThatCannotOpenFailsWith206)
{
    CCallPoolRTP* call = NewCall(1);
    OnEngine([&] {
        // The directory does not exist, so the file cannot be created. The failure comes back from
        // the call itself and needs no callback.
        EXPECT_FALSE(layer->StartRecordCall("/nonexistent-dir/x/rec.wav", call, -1, 0));
        EXPECT_EQ(layer->GetLastErrorCode(), 206);
        layer->DeleteCallMedia(call);
    });
}

// The recorded call talks to wire 0; the session call streams to wires 1
// (what the call sends) and 2 (what it receives).
TEST_F(MediaEngine, SiprecStreamsCarryBothLegsOfTheRecordedCall)
{
    CCallPoolRTP* recorded = NewCall(1);
    CCallPoolRTP* session = NewCall(2, true);
    const int port = OpenPort(recorded);
    OpenPort(session);
    Remote(recorded, WirePort(0));
    OnEngine([&] { ASSERT_TRUE(layer->LinkCallMedia(recorded, session)); });
    // The session call was created without a thread; linking puts it on the recorded call's
    // thread, so both are served there.
    EXPECT_EQ(session->GetMediaThread(), recorded->GetMediaThread());
    Remote(session, WirePort(1), kCodecPCMU, 0);
    Remote(session, WirePort(2), kCodecPCMU, 1);
    // Ensures that both remotes are in effect on the media thread before the peer talks; otherwise
    // the first packets could arrive with nowhere to go.
    Sync(session);

    // The peer talks: stream 1 gets its packets unchanged.
    std::vector<std::string> spoken;
    for (int k = 0; k < 10; ++k) {
        // Each packet carries its own payload byte, 0x10 to 0x19, so a lost, repeated or reordered
        // packet shows up in the comparison by index.
        spoken.push_back(Rtp(0, std::uint16_t(300 + k), 1000u + 160u * k, 0x5EED, 160, std::uint8_t(0x10 + k)));
        SendTo(0, port, spoken.back());
    }
    ASSERT_TRUE(wires[2]->wire.WaitForCount(10));
    // The session call's marker countdown may set the marker bit; nothing
    // else of a packet changes.
    auto unmarked = [](std::string p) {
        // The marker is the top bit of the second header byte; the mask keeps the payload type in
        // the lower seven bits.
        if (p.size() > 1)
            p[1] = char(std::uint8_t(p[1]) & 0x7F);
        return p;
    };
    const std::vector<std::string> got = wires[2]->wire.Snapshot();
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(unmarked(got[std::size_t(k)]), spoken[std::size_t(k)]) << k;

    // The call talks: stream 0 gets the packets the peer got.
    OnEngine([&] { EXPECT_TRUE(layer->SendAudioData(recorded, CQuorDataChunk(ToneImage(3200).GetData(), 3200))); });
    auto isTone = [](const std::string& p) { return p.size() == 172 && !IsSilentPcmu(p); };
    ASSERT_TRUE(WaitUntil(wires[1]->wire, [&](const auto& g) { return CountIf(g, isTone) >= 10; }));
    ASSERT_TRUE(WaitUntil(wires[0]->wire, [&](const auto& g) { return CountIf(g, isTone) >= 10; }));
    {
        // Keyed by sequence number because the two sockets fill independently and may also hold
        // silence, so positions in the two logs need not match.
        std::map<int, std::string> toPeer;
        for (const auto& p : wires[0]->wire.Snapshot())
            toPeer[Seq(p)] = unmarked(p);
        for (const auto& p : wires[1]->wire.Snapshot()) {
            SCOPED_TRACE(Seq(p));
            ASSERT_EQ(toPeer.count(Seq(p)), 1u);
            EXPECT_EQ(unmarked(p), toPeer[Seq(p)]);
            // The forwarded packets keep the SSRC of the recorded call; the session call does not
            // put its own in.
            EXPECT_EQ(Ssrc(p), recorded->GetStream().GetSsrc());
        }
    }
    // Mute type 0: what the peer says reaches the recorder as silence.
    OnEngine([&] { EXPECT_TRUE(layer->MuteCallServerREC(recorded, 0)); });
    Sync(recorded);
    // Emptied so that the wait for three packets counts only those sent after the mute.
    wires[2]->wire.Clear();
    for (int k = 0; k < 3; ++k)
        SendTo(0, port, Rtp(0, std::uint16_t(400 + k), 9000u + 160u * k, 0x5EED, 160, 0x33));
    ASSERT_TRUE(wires[2]->wire.WaitForCount(3));
    for (const auto& p : wires[2]->wire.Snapshot())
        EXPECT_EQ(p.substr(12), std::string(160, char(0xFF)));

    // Deleting the session call cuts the link; the recorded call goes on.
    OnEngine([&] {
        layer->DeleteCallMedia(session);
        EXPECT_FALSE(recorded->IsForwardToPartner());
        layer->DeleteCallMedia(recorded);
        EXPECT_EQ(main->GetPortPool().GetInUseCount(), 0);
    });
}

TEST_F(MediaEngine, LinkFailsWithoutABoundRecordedCall)
{
    CCallPoolRTP* unbound = NewCall(1, true);
    CCallPoolRTP* session = NewCall(2, true);
    OnEngine([&] {
        // The recorded call must have a media thread, since that is the one the session call would
        // join. A null on either side is refused in the same way.
        EXPECT_FALSE(layer->LinkCallMedia(unbound, session));
        EXPECT_FALSE(layer->LinkCallMedia(nullptr, session));
        EXPECT_FALSE(layer->LinkCallMedia(unbound, nullptr));
        layer->DeleteCallMedia(unbound);
        layer->DeleteCallMedia(session);
    });
}

TEST_F(MediaEngine, RelinkingMovesTheSessionCallBetweenThreads)
{
    OnEngine([&] { main->SetMaxMediaThreads(2); });
    std::vector<CCallPoolRTP*> fillers;
    // 201 calls fill the first thread, so the two calls created next land on the second.
    for (int i = 0; i < 201; ++i)
        fillers.push_back(NewCall(100 + i));
    CCallPoolRTP* other = NewCall(1);   // on the second thread
    CCallPoolRTP* session = NewCall(2);   // bound to the second thread too
    CCallPoolRTP* recorded = fillers.front();
    const int sessionPort = OpenPort(session);
    EXPECT_GT(sessionPort, 0);
    // The inode identifies the socket itself and not just its port number, so a socket that was
    // closed and reopened on the same port would be told apart.
    const unsigned long socket = OwnDatagramSocketInode(sessionPort);
    ASSERT_NE(0ul, socket);
    const int port = OpenPort(recorded);
    Remote(recorded, WirePort(0));
    OnEngine([&] {
        ASSERT_NE(session->GetMediaThread(), recorded->GetMediaThread());
        ASSERT_TRUE(layer->LinkCallMedia(other, session));
        // The second link replaces the first: the session call changes threads, and the earlier
        // recorded call stops forwarding to it.
        ASSERT_TRUE(layer->LinkCallMedia(recorded, session));
        EXPECT_EQ(session->GetMediaThread(), recorded->GetMediaThread());
        EXPECT_FALSE(other->IsForwardToPartner());
    });
    // Its own socket all the way: one closed and bound again would leave
    // the port free for whoever binds it in between.
    EXPECT_EQ(socket, OwnDatagramSocketInode(sessionPort));
    Remote(session, WirePort(2), kCodecPCMU, 1);
    Sync(session);
    SendTo(0, port, Rtp(0, 1, 160, 0x99, 160, 0x44));
    ASSERT_TRUE(wires[2]->wire.WaitForCount(1));
    // The packet sent to the recorded call comes out of the moved session call with the peer's
    // SSRC intact, so forwarding works on the new thread.
    EXPECT_EQ(Ssrc(wires[2]->wire.Snapshot()[0]), 0x99u);
    OnEngine([&] {
        // The recorded call is among the fillers and goes here while still linked, before its
        // session call. That is the reverse of the order in the streaming test, and both ports
        // must still come back.
        for (auto* c : fillers)
            layer->DeleteCallMedia(c);
        layer->DeleteCallMedia(other);
        layer->DeleteCallMedia(session);
        EXPECT_EQ(main->GetPortPool().GetInUseCount(), 0);
    });
}

} // namespace
