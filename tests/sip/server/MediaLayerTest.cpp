// The media layer over a recording engine: the call and wave maps, the
// errors of unknown ids and of the engine, the adaptations to the facade
// (codec index to payload type, the recording arguments, the unload result),
// the local-address cache, and the engine's callbacks turned into server
// events. The call's own glue (CCallMediaRTP) is checked through a leg.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "FakeMediaLayer.h"
#include "media/CMediaCryptoSDES.h"
#include "runtime/CQuorCodecList.h"
#include "runtime/CQuorDataBlock.h"
#include "sip/server/CCallPoolSIP.h"
#include "sip/server/CMainServerSIP.h"
#include "sip/server/CMediaChannelTable.h"

namespace {

using servertest::FakeMediaLayer;
using Lines = std::vector<std::string>;

// Writes each event it keeps as one line of text, so that a test can compare what happened, and in
// which order, with a single list. It is both the event target and the poster that the target
// hands out, so events posted through either role end in the same list. The two diagnostic events
// are dropped and leave no line.
class MediaEvents : public IServerEventSIP, public IServerEventPosterSIP {
public:
    Lines lines;
    // Asked while an event is being handled, not afterwards, so a line can show the state of the
    // call's channel at that moment. When it is not set, the answer counts as no media.
    std::function<bool(std::uint32_t)> media;

    void OnDiagnosticSentSIP(const char*, const char*, int) override {}
    void OnDiagnosticRecvSIP(const char*, const char*, int) override {}
    void OnQuorErrorCode(std::uint32_t id, int code, const char* text) override
    {
        // The id is printed as a signed number, so the all-ones id of an error without a call
        // reads as -1, as in "error -1 210 engine".
        lines.push_back("error " + std::to_string(static_cast<int>(id)) + " " + std::to_string(code) + " " + text);
    }
    IServerEventPosterSIP* GetEventPoster() override { return this; }
    void OnDetectedDigitDTMF(std::uint32_t id, int digit, int type, bool on) override
    {
        lines.push_back("digit " + std::to_string(id) + " " + std::to_string(digit) + " t" + std::to_string(type) +
                        " on=" + std::to_string(on));
    }
    void OnCallAudioLost(std::uint32_t id) override
    {
        // The suffix records whether the call still had its channel when the event arrived. That
        // pins the order of the delete and the event, which the id alone could not show.
        lines.push_back("audio-lost " + std::to_string(id) + (media && media(id) ? " [media]" : " [no media]"));
    }
    void OnPlayWaveDone(std::uint32_t wave, std::uint32_t call) override
    {
        // The call is cast to a signed number and the wave is not: a finished wave keeps its id,
        // while the call may be gone and then prints as -1.
        lines.push_back("wave-done " + std::to_string(wave) + " " + std::to_string(static_cast<int>(call)));
    }
    void OnRecordedWave(std::uint32_t call, const CQuorDataBlock& image) override
    {
        lines.push_back("recorded " + std::to_string(call) + " " + std::to_string(image.GetLength()));
    }
};

class TestServer : public CMainServerSIP {
public:
    // Sets the event target without calling Start, so the tests get the server's call pool and its
    // events with no server running.
    explicit TestServer(IServerEventSIP* target) { SetEventTarget(target); }
};

class MediaLayerFixture : public ::testing::Test {
protected:
    MediaLayerFixture()
    {
        // The lambda reads the fixture's layer when an event arrives. It is set in the
        // constructor's body, after the members, the layer among them, have been built.
        events.media = [this](std::uint32_t id) { return layer.HasCallMedia(id); };
    }
    // Declared before the server, which takes its address: members are built in this order and
    // destroyed in reverse, so the target outlives the server that points to it.
    MediaEvents events;
    TestServer server{&events};
    FakeMediaLayer layer;
};

CQuorCodecList Codecs(const char* text)
{
    CQuorCodecList list;
    list.Parse(text);
    return list;
}

// Stands for "no call" or "no wave" in the arguments below, and is what a failed load returns. It
// is not the same as an unknown id such as 9, which is an error.
constexpr std::uint32_t kNone = CMediaLayer::kNone;

} // namespace

TEST_F(MediaLayerFixture, AChannelIsMadeOncePerCallAndDeletedOnce)
{
    EXPECT_TRUE(layer.CreateCallMedia(4, false));
    // The second create for call 4 succeeds because the channel exists already. The engine is not
    // asked again, so two lines are expected for three calls.
    EXPECT_TRUE(layer.CreateCallMedia(4, false));
    EXPECT_TRUE(layer.CreateCallMedia(5, true));
    EXPECT_EQ(layer.calls, (Lines{"create 4 unbound=0", "create 5 unbound=1"}));
    EXPECT_EQ(layer.GetChannelCount(), 2u);

    layer.calls.clear();
    // Of the three deletes just the first finds a channel and reaches the engine. Deleting again,
    // or deleting an id that was never used, is harmless, so callers need not check first.
    layer.DeleteCallMedia(4);
    layer.DeleteCallMedia(4);
    layer.DeleteCallMedia(77);                   // never had one
    EXPECT_EQ(layer.calls, (Lines{"delete 4"}));
    EXPECT_FALSE(layer.HasCallMedia(4));
    EXPECT_TRUE(layer.HasCallMedia(5));
}

TEST_F(MediaLayerFixture, AFailedCreateLeavesTheEnginesErrorAndNoChannel)
{
    // An entry in fails makes the fake refuse the operation of that name, and engineError is the
    // code the engine then gives, which the layer has to pass on.
    layer.fails["create"] = true;
    layer.engineError = 203;
    EXPECT_FALSE(layer.CreateCallMedia(4, false));
    EXPECT_EQ(layer.GetLastError(), 203);
    // The refused call must not stay in the map. If it did, the later create would find it and
    // return true without asking the engine.
    EXPECT_FALSE(layer.HasCallMedia(4));
    layer.fails["create"] = false;
    EXPECT_TRUE(layer.CreateCallMedia(4, false));   // a later try works
}

TEST_F(MediaLayerFixture, EveryForwardOfAnUnknownCallFailsWith251AndReachesNoEngine)
{
    struct Case {
        const char* name;
        std::function<bool()> op;
    };
    // The lambdas below capture these locals by reference, so they are declared before the table
    // and live as long as it does.
    int port = 0;
    CQuorString local;
    // The length is given explicitly because the bytes are zero, and counting up to a terminator
    // would find none.
    const CQuorDataChunk pcm("\0\0\0\0", 4);
    // Every operation is reduced to a bool that must be false. For the last two this means that an
    // unknown call gives payload type 0, which is also the type of mu-law, so a caller has to look
    // at the last error to tell the two apart. Note that PauseRecordCall takes the flag first and
    // the call second.
    const std::vector<Case> cases = {
        {"pipe", [&] { return layer.ConnectCallPipe(9, "p"); }},
        {"inband", [&] { return layer.DetectDigitInBand(9, true); }},
        {"rfc2833", [&] { return layer.DetectDigitRFC2833(9, true, false); }},
        {"port", [&] { return layer.OpenMediaPort(9, port); }},
        {"lostwatch", [&] { return layer.SetAudioLostDetection(9, false, false); }},
        {"recmute", [&] { return layer.MuteCallServerREC(9, 2); }},
        {"mute", [&] { return layer.CallSessionMuteVoice(9, true, false); }},
        {"pause", [&] { return layer.PauseRecordCall(1, 9); }},
        {"record", [&] { return layer.StartRecordCall("a.wav", 9, -1, 0); }},
        {"stoprecord", [&] { return layer.StopRecordCall(9); }},
        {"pcm", [&] { return layer.SendAudioData(9, pcm); }},
        {"playmode", [&] { return layer.SetPlayWaveMode(9, 1); }},
        {"local", [&] { return layer.GetLocalAddrRTP(9, "198.51.100.7", local); }},
        {"link", [&] { return layer.LinkCallMedia(9, 10); }},
        {"recv_pt", [&] { return layer.GetRecvPayloadType(9) != 0; }},
        {"send_pt", [&] { return layer.GetSendPayloadType(9) != 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        layer.calls.clear();
        // With the engine's own code at 0, the 251 expected below cannot have been copied from the
        // engine.
        layer.engineError = 0;
        EXPECT_FALSE(c.op());
        EXPECT_EQ(layer.GetLastError(), CMediaLayer::kErrorUnknownId);
        EXPECT_TRUE(layer.calls.empty());
    }
    // These three do nothing at all, and leave the last error as it was.
    layer.CreateCallMedia(1, false);
    // Provokes a failure on a known call so that the last error holds 200. If one of the three
    // operations below set an error of its own, the 200 would be gone.
    layer.fails["port"] = true;
    layer.engineError = 200;
    EXPECT_FALSE(layer.OpenMediaPort(1, port));
    // Drops what the preparation recorded, so the final check sees the three operations alone.
    layer.calls.clear();
    EXPECT_FALSE(layer.SendDigitDTMF(false, 9, 5));
    layer.SetRemoteMedia(9, 0, 1, 4000, Codecs("3"), 101, CMediaCryptoSDES());
    layer.StopCallMedia(9);
    EXPECT_EQ(layer.GetLastError(), 200);
    EXPECT_TRUE(layer.calls.empty());
}

TEST_F(MediaLayerFixture, TheForwardsReachTheEngineAndItsFailuresTakeItsError)
{
    ASSERT_TRUE(layer.CreateCallMedia(3, false));
    ASSERT_TRUE(layer.CreateCallMedia(8, true));
    layer.calls.clear();
    int port = -1;
    EXPECT_TRUE(layer.ConnectCallPipe(3, "pipe-a"));
    EXPECT_TRUE(layer.DetectDigitInBand(3, true));
    EXPECT_TRUE(layer.DetectDigitRFC2833(3, true, true));
    EXPECT_TRUE(layer.SendDigitDTMF(true, 3, 11));
    EXPECT_TRUE(layer.OpenMediaPort(3, port));
    EXPECT_EQ(port, 40000);
    layer.SetRemoteMedia(3, 0, 0x0100007f, 4000, Codecs("32"), 101, CMediaCryptoSDES());
    EXPECT_TRUE(layer.SetAudioLostDetection(3, true, false));
    EXPECT_TRUE(layer.MuteCallServerREC(3, 2));
    EXPECT_TRUE(layer.CallSessionMuteVoice(3, true, false));
    // The server's record format is the facade's chunk size, the option its
    // recording type.
    EXPECT_TRUE(layer.StartRecordCall("call.wav", 3, 96000, 4));
    EXPECT_TRUE(layer.StartRecordCall("", 3, -1, 1));
    EXPECT_TRUE(layer.PauseRecordCall(1, 3));
    EXPECT_TRUE(layer.StopRecordCall(3));
    EXPECT_TRUE(layer.SendAudioData(3, CQuorDataChunk("\1\2\3\4", 4)));
    EXPECT_TRUE(layer.SetPlayWaveMode(3, 1));
    EXPECT_TRUE(layer.LinkCallMedia(3, 8));
    layer.StopCallMedia(3);
    // One line per call, in call order, so a forward that is missing, doubled or has swapped
    // arguments shows up. In "mute 3 10" the last part is the two flags, 1 and 0, not the number
    // ten.
    EXPECT_EQ(layer.calls, (Lines{"pipe 3 pipe-a", "inband 3 1", "rfc2833 3 1 1", "digit 3 inband=1 11", "port 3",
                                  "remote 3 s0 ip=16777343 port=4000 codecs=32 te=101", "lostwatch 3 suspend=1",
                                  "recmute 3 2", "mute 3 10", "record 3 'call.wav' chunk=96000 type=4",
                                  "record 3 '' chunk=-1 type=1", "pause 3 1", "stoprecord 3", "pcm 3 4",
                                  "playmode 3 1", "link 3 8", "stop 3"}));

    // Each round makes one operation fail and expects the engine's code, 206, as the last error.
    // The calls are known here, so the layer's own 251 must not appear.
    for (const char* op : {"pipe", "record", "digit", "port", "link"}) {
        SCOPED_TRACE(op);
        layer.fails[op] = true;
        layer.engineError = 206;
        // Starts as true, so the check below passes only if the operation itself returned false.
        bool ok = true;
        if (std::string(op) == "pipe")
            ok = layer.ConnectCallPipe(3, "x");
        else if (std::string(op) == "record")
            ok = layer.StartRecordCall("f.wav", 3, -1, 0);
        else if (std::string(op) == "digit")
            ok = layer.SendDigitDTMF(false, 3, 1);
        else if (std::string(op) == "port")
            ok = layer.OpenMediaPort(3, port);
        else
            ok = layer.LinkCallMedia(3, 8);
        EXPECT_FALSE(ok);
        EXPECT_EQ(layer.GetLastError(), 206);
        // Restored so that the next round fails because of its own entry alone.
        layer.fails[op] = false;
    }
}

TEST_F(MediaLayerFixture, PayloadTypesComeFromTheEnginesCodecIndexes)
{
    ASSERT_TRUE(layer.CreateCallMedia(3, false));
    struct Case {
        int index;
        int payloadType;
    };
    // The engine's index is not the RTP payload type: index 3 is mu-law with type 0, 2 is A-law
    // with type 8, 0 is GSM with type 3 and 4 is G.729 with type 18. An index of -1, no codec,
    // stays -1 and must not turn into 0, which is a valid type.
    for (Case c : {Case{3, 0}, Case{2, 8}, Case{0, 3}, Case{4, 18}, Case{-1, -1}}) {
        SCOPED_TRACE(c.index);
        layer.recvCodecIndex = c.index;
        layer.sendCodecIndex = c.index;
        EXPECT_EQ(layer.GetRecvPayloadType(3), c.payloadType);
        EXPECT_EQ(layer.GetSendPayloadType(3), c.payloadType);
    }
}

TEST_F(MediaLayerFixture, WavesGetIdsAndEachOperationChecksItsTargets)
{
    ASSERT_TRUE(layer.CreateCallMedia(3, false));
    CQuorDataBlock memory;
    EXPECT_EQ(layer.LoadWave("a.wav", memory), 1u);
    memory.Assign("\0\0\0\0", 4);
    EXPECT_EQ(layer.LoadWave("", memory), 2u);
    layer.fails["load"] = true;
    layer.engineError = 207;
    // A failed load gives kNone rather than an id and leaves no entry behind, which is why the
    // count below is still 2.
    EXPECT_EQ(layer.LoadWave("missing.wav", CQuorDataBlock()), kNone);
    EXPECT_EQ(layer.GetLastError(), 207);
    layer.fails["load"] = false;
    EXPECT_EQ(layer.GetWaveCount(), 2u);

    layer.calls.clear();
    // The wave and call ids are turned into the engine's objects before the call, and the fake
    // prints them back as w1 and 3. The loop flag and the start position, 960, pass unchanged.
    EXPECT_TRUE(layer.PlayWave(1, 3, true, 960));
    EXPECT_TRUE(layer.PlayWave(2, kNone, false, 0));          // no call: the engine decides
    EXPECT_TRUE(layer.StopWave(kNone, 3));                    // every wave of the call
    EXPECT_TRUE(layer.RewindWave(1, kNone));
    EXPECT_TRUE(layer.SetWaveVolume(2, 3, -20));
    EXPECT_EQ(layer.calls, (Lines{"play w1 3 loop=1 at=960", "play w2 none loop=0 at=0", "stopwave none 3",
                                  "rewind w1 none", "volume w2 3 -20"}));

    layer.calls.clear();
    struct Bad {
        const char* name;
        std::function<bool()> op;
    };
    // Both ids are checked before the engine is reached. Playing needs a real wave, so kNone is
    // refused there although StopWave accepts it, and an unknown id is refused in either position.
    const std::vector<Bad> bad = {
        {"play_without_wave", [&] { return layer.PlayWave(kNone, 3, false, 0); }},
        {"play_unknown_wave", [&] { return layer.PlayWave(9, 3, false, 0); }},
        {"play_unknown_call", [&] { return layer.PlayWave(1, 9, false, 0); }},
        {"stop_unknown_wave", [&] { return layer.StopWave(9, 3); }},
        {"rewind_unknown_call", [&] { return layer.RewindWave(1, 9); }},
        {"volume_unknown_wave", [&] { return layer.SetWaveVolume(9, kNone, 0); }},
        {"unload_unknown", [&] { return layer.UnloadWave(9); }},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        EXPECT_FALSE(b.op());
        EXPECT_EQ(layer.GetLastError(), CMediaLayer::kErrorUnknownId);
    }
    EXPECT_TRUE(layer.calls.empty());
}

TEST_F(MediaLayerFixture, AWaveStillPlayingKeepsItsIdUntilTheEngineReportsItUnloaded)
{
    const std::uint32_t playing = layer.LoadWave("a.wav", CQuorDataBlock());
    const std::uint32_t idle = layer.LoadWave("b.wav", CQuorDataBlock());
    // Makes the fake behave like an engine that cannot free the wave yet. UnloadWave then returns
    // false, which here means "not yet", and the id must stay valid.
    layer.unloadFrees = false;
    EXPECT_FALSE(layer.UnloadWave(playing));
    EXPECT_TRUE(layer.HasWave(playing));
    // The later callback names the wave by the engine's object. The layer maps it back to the id
    // and drops the entry, and without this step the id would stay in the map.
    layer.OnWaveUnloaded(layer.WaveHandle(1));
    EXPECT_FALSE(layer.HasWave(playing));

    layer.unloadFrees = true;
    EXPECT_TRUE(layer.UnloadWave(idle));
    EXPECT_FALSE(layer.HasWave(idle));
    EXPECT_EQ(layer.GetWaveCount(), 0u);
    // Ids are not handed out twice.
    EXPECT_EQ(layer.LoadWave("c.wav", CQuorDataBlock()), 3u);
}

TEST_F(MediaLayerFixture, TheEnginesCallbacksBecomeServerEvents)
{
    ASSERT_TRUE(layer.CreateCallMedia(1, false));
    const std::uint32_t wave = layer.LoadWave("a.wav", CQuorDataBlock());
    CCallSIP* leg = nullptr;
    ASSERT_TRUE(server.GetCallPool().FindOrCreate(false, "cb@h", leg));
    // The channel made above and the leg in the server's pool have to share id 1, because the
    // callbacks turn the engine's object into a call id and the event carries that id.
    ASSERT_EQ(leg->GetCallId(), 1u);
    leg->SetDetectDigitFlag(2, true);
    CQuorDataBlock image("RIFF", 4);

    // A finished wave is reported even when its call is null, with -1 for the call, but a wave the
    // layer has no id for gives no event.
    layer.OnPlayWaveDone(layer.WaveHandle(1), layer.Handle(1));
    layer.OnPlayWaveDone(layer.WaveHandle(1), nullptr);       // the call's media went since
    layer.OnPlayWaveDone(layer.WaveHandle(7), layer.Handle(1));   // a wave without an id: nothing
    layer.OnDetectedDigitDTMF(layer.Handle(1), 11, 2);
    layer.OnRecordedWaveMemory(layer.Handle(1), image);
    layer.OnCallMediaError(layer.Handle(1), 209, "srtp");
    layer.OnCallMediaError(nullptr, 210, "engine");
    // Loses the channel as well as raising the event: the line expected for it ends in "[no
    // media]", so the channel is already deleted when the target hears of the loss.
    layer.OnAudioSessionLost(layer.Handle(1), layer.Handle(1), 0);
    // Once the channel is gone the call's object maps to no call.
    layer.OnAudioSessionLost(layer.Handle(1), layer.Handle(1), 0);
    // Recordings and digits of an object that no longer maps to a call are dropped, whereas an
    // engine error without a call is still reported, with -1.
    layer.OnRecordedWaveMemory(layer.Handle(1), image);
    layer.OnDetectedDigitDTMF(layer.Handle(1), 1, 0);
    // Eleven callbacks give seven lines. The four silent ones are the unknown wave and the three
    // that come after the channel is gone.
    EXPECT_EQ(events.lines, (Lines{"wave-done " + std::to_string(wave) + " 1", "wave-done 1 -1", "digit 1 11 t2 on=1",
                                   "recorded 1 4", "error 1 209 srtp", "error -1 210 engine",
                                   "audio-lost 1 [no media]"}));
}

TEST_F(MediaLayerFixture, TheLocalRtpAddressIsCachedUntilTheRoutesOrTheEngineChange)
{
    ASSERT_TRUE(layer.CreateCallMedia(1, false));
    layer.localAddress = "10.0.0.5";
    CQuorString local;
    ASSERT_TRUE(layer.GetLocalAddrRTP(1, "198.51.100.7", local));
    EXPECT_STREQ(local.GetBuffer(), "10.0.0.5");
    ASSERT_TRUE(layer.GetLocalAddrRTP(1, "198.51.100.7", local));
    // The second answer for the same remote address came from the cache, so the engine was asked
    // once for two calls.
    EXPECT_EQ(layer.localAddrQueries, 1);

    // A new route empties the cache: the next answer follows it.
    ASSERT_TRUE(layer.AddRoute("10.0.0.5", "203.0.113.10"));
    ASSERT_TRUE(layer.GetLocalAddrRTP(1, "198.51.100.7", local));
    EXPECT_STREQ(local.GetBuffer(), "203.0.113.10");
    EXPECT_EQ(layer.localAddrQueries, 2);
    layer.ClearRoutes();
    ASSERT_TRUE(layer.GetLocalAddrRTP(1, "198.51.100.7", local));
    EXPECT_STREQ(local.GetBuffer(), "10.0.0.5");
    EXPECT_EQ(layer.localAddrQueries, 3);

    // A socket that gives no address yet is asked again next time.
    CQuorString none;
    // Uses a remote address not asked for before, so no cached answer can hide the failure. The
    // failure itself is not cached either, and the retry reaches the engine and succeeds.
    layer.fails["local"] = true;
    EXPECT_FALSE(layer.GetLocalAddrRTP(1, "192.0.2.99", none));
    layer.fails["local"] = false;
    EXPECT_TRUE(layer.GetLocalAddrRTP(1, "192.0.2.99", none));

    // A start and a stop forget the cache, the routes, and (the stop) every id.
    layer.AddRoute("10.0.0.5", "203.0.113.10");
    EXPECT_TRUE(layer.Initialize());
    ASSERT_TRUE(layer.GetLocalAddrRTP(1, "198.51.100.7", local));
    EXPECT_STREQ(local.GetBuffer(), "10.0.0.5");
    EXPECT_EQ(layer.GetAddressCacheCount(), 1u);
    layer.LoadWave("w.wav", CQuorDataBlock());
    layer.UnInitialize();
    EXPECT_EQ(layer.GetAddressCacheCount(), 0u);
    EXPECT_EQ(layer.GetChannelCount(), 0u);
    EXPECT_EQ(layer.GetWaveCount(), 0u);
}

TEST(MediaLayer, AStoppedEngineMakesNoChannel)
{
    // The real layer, not the fake, and never initialized. A create then fails with 203 and must
    // leave no entry, or a later create would take the call for one that has its channel.
    CMediaLayer stopped;
    EXPECT_FALSE(stopped.CreateCallMedia(1, false));
    EXPECT_EQ(stopped.GetLastError(), 203);
    EXPECT_FALSE(stopped.CreateCallMedia(2, true));
    EXPECT_EQ(stopped.GetChannelCount(), 0u);
}

TEST_F(MediaLayerFixture, AFailedStartKeepsTheEnginesError)
{
    layer.fails["initialize"] = true;
    layer.engineError = 202;
    EXPECT_FALSE(layer.Initialize());
    EXPECT_EQ(layer.GetLastError(), 202);
}

TEST_F(MediaLayerFixture, TheInactivityCheckRunsOnTimer102InMilliseconds)
{
    // The caller gives seconds and the engine takes milliseconds, so 30 becomes 30000. Zero is
    // accepted when switching the check off, but switching it on with 0 is refused before the
    // engine is reached, hence two lines for three calls.
    EXPECT_TRUE(layer.AudioSessionLost(true, 30));
    EXPECT_TRUE(layer.AudioSessionLost(false, 0));
    EXPECT_FALSE(layer.AudioSessionLost(true, 0));
    EXPECT_EQ(layer.GetLastError(), CMediaLayer::kErrorBadValue);
    EXPECT_EQ(layer.calls, (Lines{"inactivity 1 30000", "inactivity 0 0"}));
}

// ---------------------------------------------------------------- through a leg

TEST_F(MediaLayerFixture, ALegsMediaGlueNamesItsCallAndReadsOnlyDottedAddresses)
{
    // A pool of its own over the fixture's layer. As a local it is destroyed before the layer it
    // points to.
    CCallPoolSIP pool{&layer};
    CCallSIP* leg = pool.CreateOutgoing(false);
    ASSERT_NE(leg, nullptr);
    // Creating the outgoing leg has already made its channel, with no separate call to
    // CreateCallMedia.
    ASSERT_TRUE(leg->HasCallMedia());
    int port = 0;
    EXPECT_TRUE(leg->OpenMediaPort(port));
    EXPECT_EQ(port, 40000);
    layer.calls.clear();

    const CMediaCryptoSDES crypto;
    EXPECT_TRUE(leg->SetRemoteMedia(0, "127.0.0.1", 4000, Codecs("3"), 101, crypto));
    EXPECT_TRUE(leg->SetRemoteMedia(0, "0.0.0.0", 4000, Codecs("3"), 101, crypto));     // a hold
    // A host name is refused, not resolved, and an empty codec list is refused as well. Refused
    // calls add no line, so the layer sees just the two dotted addresses. The zero address has to
    // get through as ip=0 and must not be taken for a failed parse.
    EXPECT_FALSE(leg->SetRemoteMedia(0, "peer.example", 4000, Codecs("3"), 101, crypto));
    EXPECT_FALSE(leg->SetRemoteMedia(0, "127.0.0.1", 4000, CQuorCodecList(), 101, crypto));
    EXPECT_FALSE(leg->SetRemoteMedia(0, "", 4000, Codecs("3"), 101, crypto));
    EXPECT_EQ(layer.calls, (Lines{"remote 1 s0 ip=16777343 port=4000 codecs=3 te=101",
                                  "remote 1 s0 ip=0 port=4000 codecs=3 te=101"}));

    layer.calls.clear();
    EXPECT_TRUE(leg->StartRecordCall("r.wav", -1, 2));
    EXPECT_TRUE(leg->PlayWave(layer.LoadWave("a.wav", CQuorDataBlock()), false, 0));
    EXPECT_FALSE(leg->PlayWave(42, false, 0));
    // The leg hands on the layer's last error, so a caller that holds a leg need not know the
    // layer.
    EXPECT_EQ(leg->GetMediaError(), CMediaLayer::kErrorUnknownId);
    CQuorString local;
    EXPECT_TRUE(leg->GetLocalAddrRTP("198.51.100.7", local));
    EXPECT_STREQ(local.GetBuffer(), "192.0.2.10");

    leg->DeleteCallMedia();
    EXPECT_FALSE(leg->HasCallMedia());
    EXPECT_FALSE(leg->OpenMediaPort(port));
    // A failed call resets its output: port held 40000 and local held an address from the earlier
    // calls, and neither old value may survive.
    EXPECT_EQ(port, -1);
    EXPECT_FALSE(leg->GetLocalAddrRTP("198.51.100.7", local));
    EXPECT_TRUE(local.IsEmpty());
    // Removes the line of the delete made above, so the count at the end sees only what freeing
    // the leg does.
    layer.calls.clear();
    pool.Retire(leg);
    pool.StepRetransmit();                       // freed: a second delete finds nothing
    EXPECT_EQ(layer.Count("delete"), 0);
}

// Ids are given in two steps: NextId picks one and keeps it pending, and Register binds an object
// to it and uses it up. A Register with no pending id gives kNoId.
TEST(MediaChannelTable, IdsWrapPastZeroAndAllOnesAndSkipThoseInUse)
{
    CMediaChannelTable<int> table;
    // Only the addresses of these matter, as the table maps objects by pointer.
    int objects[4] = {};
    EXPECT_EQ(table.NextId(), 1u);
    EXPECT_EQ(table.Register(&objects[0]), 1u);
    EXPECT_EQ(table.NextId(), 2u);
    EXPECT_EQ(table.Register(&objects[1]), 2u);
    EXPECT_EQ(table.Register(&objects[2]), CMediaChannelTable<int>::kNoId);   // no pending id
    EXPECT_EQ(table.FindId(&objects[1]), 2u);
    EXPECT_EQ(table.FindById(1), &objects[0]);

    // The counter holds the last id tried, so the next one is one higher, 0xFFFFFFFE, the highest
    // that can be given out.
    table.SetCounterForTest(0xFFFFFFFDu);
    EXPECT_EQ(table.NextId(), 0xFFFFFFFEu);
    EXPECT_EQ(table.Register(&objects[2]), 0xFFFFFFFEu);
    EXPECT_EQ(table.NextId(), 3u);               // past all-ones and 0, over 1 and 2
    // Removal works from either side: by object it returns the id, by id it returns the object. A
    // second removal finds nothing and returns kNoId or null.
    EXPECT_EQ(table.RemoveChannel(&objects[0]), 1u);
    EXPECT_EQ(table.RemoveById(2), &objects[1]);
    EXPECT_EQ(table.RemoveById(2), nullptr);
    EXPECT_EQ(table.RemoveChannel(&objects[0]), CMediaChannelTable<int>::kNoId);
    // Each refusal has a single cause: objects[3] is not registered yet, so the id is at fault
    // here, and id 5 is free, so in the next line it is the object.
    EXPECT_FALSE(table.Add(0xFFFFFFFEu, &objects[3]));   // the id is taken
    EXPECT_FALSE(table.Add(5, &objects[2]));             // the object is registered
}

TEST(MediaChannelTable, FiftyThousandIdsInUseAfterTheWrapGiveNone)
{
    CMediaChannelTable<int> table;
    // One object for each id a search may try. Static storage keeps an array of this size off the
    // stack.
    static int objects[CMediaChannelTable<int>::kMaxProbes];
    for (int& o : objects) {
        ASSERT_NE(table.NextId(), CMediaChannelTable<int>::kNoId);
        ASSERT_NE(table.Register(&o), CMediaChannelTable<int>::kNoId);
    }
    // Puts the counter just before the wrap, so the search starts again at 1 and meets the ids
    // taken above. It gives up after kMaxProbes tries instead of going on through the rest of the
    // range.
    table.SetCounterForTest(0xFFFFFFFEu);
    EXPECT_EQ(table.NextId(), CMediaChannelTable<int>::kNoId);
    table.RemoveById(30000);
    // Starts the search from the same place again. It passes the 29999 ids in use before 30000 and
    // finds the freed one within the limit.
    table.SetCounterForTest(0xFFFFFFFEu);
    EXPECT_EQ(table.NextId(), 30000u);
    // An empty table after the wrap starts again at 1.
    table.Clear();
    table.SetCounterForTest(0xFFFFFFFEu);
    EXPECT_EQ(table.NextId(), 1u);
}
