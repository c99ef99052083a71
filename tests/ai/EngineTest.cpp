/*
 * Drives the engine through its public calls with scripted peers and checks what it makes of them:
 * ports, settings, the thread each peer hook runs on, and the events its owner receives. A test
 * calls Start first, since the engine refuses work without its thread, and then acts on session
 * ids. Peer hooks leave lines such as "input 5 xMediaThread Hello" in the script's log. Events
 * arrive through the window queue, so a test runs Pump until the owner has recorded them. One test
 * uses the real peer class instead of the scripted one.
 */
#include "ai/CQuorServerMainOpenAI.h"

#include "media/QuorSrtpLibrary.h"
#include "platform/MessageWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/ai/RecordingOwner.h"
#include "tests/ai/TestPeer.h"

using namespace std::chrono_literals;
using QuorServerOpenAI::CQuorServerMainOpenAI;
namespace qp = quor::platform;

namespace {

// Script and owner are declared before the engine because the engine and its peers refer to both
// until they are destroyed. TearDown runs after the test body, so a hook that refers to a body's
// local variables must have done its work before the body ends.
class EngineTest : public ::testing::Test {
protected:
    aitest::PeerScript script;
    aitest::Recorder owner;
    std::unique_ptr<CQuorServerMainOpenAI> engine;

    void SetUp() override
    {
        engine = std::make_unique<CQuorServerMainOpenAI>(&owner);
        engine->SetPeerFactory(aitest::TestPeer::Factory(script));
    }
    void TearDown() override { engine.reset(); }

    void Start()
    {
        // The thread comes first: Initialize fails without it, and the first test relies on that.
        ASSERT_TRUE(engine->StartEngineThread());
        ASSERT_TRUE(engine->Create());
        ASSERT_TRUE(engine->Initialize());
    }
    // Runs the window queue on the test's own thread, for at most 20 seconds, so a missing event
    // fails the test instead of hanging it.
    bool Pump(const std::function<bool()>& done) { return qp::RunWindowQueueUntil(done, 20s); }

    // The ports the peers bound, in order, from the log.
    std::vector<int> Bound()
    {
        std::vector<int> ports;
        for (const std::string& l : script.Log())
            if (l.rfind("bind ", 0) == 0 && l.find("refused") == std::string::npos)
                ports.push_back(std::stoi(l.substr(l.rfind('|') + 1)));
        return ports;
    }
    bool Accept(std::uint64_t id, int timeout = 0)
    {
        return engine->AcceptCallSession(id, "\\\\.\\pipe\\p", "sk-test", u"Be brief.", "gpt-realtime", "alloy", 1.0,
                                         timeout);
    }
    std::vector<std::string> LogOf(const char* hook)
    {
        std::vector<std::string> out;
        // The space after the hook makes the match exact: "create" does not pick up the
        // "create-pipe" lines.
        for (const std::string& l : script.Log())
            if (l.rfind(std::string(hook) + " ", 0) == 0)
                out.push_back(l);
        return out;
    }
};

// Each operation is called before any thread exists, and a few again after the thread has stopped.
// None may make a peer, and each that returns a result returns false. The expected count stays 0
// even after Start, because initializing makes no peers.
TEST_F(EngineTest, EveryOperationFailsWithoutTheThread)
{
    EXPECT_FALSE(engine->Initialize());
    EXPECT_FALSE(engine->SetListenPortRangeRTP(2000, 3000));
    EXPECT_FALSE(engine->SetNetworkMediaRTP("", 20000));
    engine->AddNetworkRouteRTP("10.0.0.1");
    EXPECT_FALSE(engine->ActivateSemanticVAD(1, "high"));
    EXPECT_FALSE(engine->ActivateAcousticVAD(1, -1, -1, -1));
    EXPECT_FALSE(engine->InputTranscriptOpenAI(1, true, "", ""));
    EXPECT_FALSE(Accept(1));
    engine->CloseCallSession(1);
    EXPECT_FALSE(engine->UpdateSessionOpenAI(1, u"x", 1.0));
    EXPECT_FALSE(engine->SendInputOpenAI(1, u"x"));
    EXPECT_FALSE(engine->AddFunctionOpenAI(1, "f", u"d"));
    engine->RemoveFunctionOpenAI(1, "f");
    engine->RemoveFunctionAllOpenAI(1);
    EXPECT_FALSE(engine->AddFunctionParamOpenAI(1, "f", "p", "string", u"d"));
    EXPECT_FALSE(engine->AddFunctionParamEnumOpenAI(1, "f", "p", u"v"));
    EXPECT_FALSE(engine->SendFunctionResultOpenAI(1, "c", u"o"));
    EXPECT_FALSE(engine->AddVectorStoreSearchOpenAI(1, "s", u"d", "vs_1", u"", 5));
    engine->RemoveVectorStoreSearchOpenAI(1, "s");
    engine->RemoveVectorStoreSearchAllOpenAI(1);
    engine->UnInitialize();
    EXPECT_EQ(script.made, 0);
    // And again once the thread has come and gone.
    Start();
    engine->UnInitialize();
    engine->StopThread();
    EXPECT_FALSE(engine->SendInputOpenAI(1, u"x"));
    EXPECT_FALSE(engine->Initialize());
    EXPECT_EQ(script.made, 0);
}

// The first three values go into ActivateAcousticVAD; those named want are what the peer must hold
// afterwards.
struct VadCase {
    const char* name;
    double threshold;
    int prefix, silence;
    double wantThreshold;
    int wantPrefix, wantSilence;
};

// Just -1 asks for the default, field by field: 0.5, 200 and 500. A threshold of -0.5 is passed on
// as it is, which shows that the check is for that one value and not for a negative sign, and
// zeroes are values as well.
constexpr VadCase kVadCases[] = {
    {"all_defaults", -1.0, -1, -1, 0.5, 200, 500},
    {"negative_threshold_kept", -0.5, 10, 20, -0.5, 10, 20},
    {"zeroes_kept", 0.0, 0, 0, 0.0, 0, 0},
    {"only_padding_default", 0.7, -1, 800, 0.7, 200, 800},
};

TEST_F(EngineTest, TurnDetectionAndTranscriptionSettings)
{
    std::vector<QuorServerOpenAI::CPeerPoolRTC*> peers;
    script.onDestroy = nullptr;
    // This factory also notes each peer, so the test can read its settings directly. The pointers
    // own nothing; the engine destroys the peers.
    engine->SetPeerFactory([this, &peers](std::uint64_t id, QuorServerOpenAI::CPeerPool& pool) {
        auto* p = new aitest::TestPeer(id, pool, script);
        peers.push_back(p);
        return p;
    });
    Start();
    std::uint64_t id = 100;
    for (const VadCase& c : kVadCases) {
        SCOPED_TRACE(c.name);
        // Semantic first, then acoustic on the same session: the kind must change while the
        // eagerness stays.
        ASSERT_TRUE(engine->ActivateSemanticVAD(id, "high"));
        ASSERT_TRUE(engine->ActivateAcousticVAD(id, c.threshold, c.prefix, c.silence));
        const auto& td = peers.back()->turnDetection;
        // 10 is the kind the acoustic call sets, 11 the semantic one's.
        EXPECT_EQ(td.kind, 10);
        EXPECT_EQ(td.threshold, c.wantThreshold);
        EXPECT_EQ(td.prefixPaddingMs, c.wantPrefix);
        EXPECT_EQ(td.silenceDurationMs, c.wantSilence);
        EXPECT_STREQ(td.eagerness.GetBuffer(), "high");   // kept
        ++id;
    }
    // Semantic VAD keeps the acoustic values.
    ASSERT_TRUE(engine->ActivateAcousticVAD(7, 0.25, 100, 900));
    ASSERT_TRUE(engine->ActivateSemanticVAD(7, "low"));
    const auto& td = peers.back()->turnDetection;
    EXPECT_EQ(td.kind, 11);
    EXPECT_EQ(td.threshold, 0.25);
    EXPECT_EQ(td.prefixPaddingMs, 100);
    EXPECT_EQ(td.silenceDurationMs, 900);
    EXPECT_STREQ(td.eagerness.GetBuffer(), "low");

    // When transcription is switched on, an empty model or noise reduction selects its default.
    ASSERT_TRUE(engine->InputTranscriptOpenAI(7, true, "", ""));
    EXPECT_STREQ(peers.back()->transcriptionModel.GetBuffer(), "gpt-4o-transcribe");
    EXPECT_STREQ(peers.back()->noiseReduction.GetBuffer(), "near_field");
    ASSERT_TRUE(engine->InputTranscriptOpenAI(7, true, "whisper-1", "far_field"));
    EXPECT_STREQ(peers.back()->transcriptionModel.GetBuffer(), "whisper-1");
    EXPECT_STREQ(peers.back()->noiseReduction.GetBuffer(), "far_field");
    // Switching off clears both settings even though names are given with the call.
    ASSERT_TRUE(engine->InputTranscriptOpenAI(7, false, "whisper-1", "far_field"));
    EXPECT_TRUE(peers.back()->transcriptionModel.IsEmpty());
    EXPECT_TRUE(peers.back()->noiseReduction.IsEmpty());
    // Ids 100 to 103 from the table and id 7. Repeated calls for an id must find its peer again.
    EXPECT_EQ(script.made, 5);   // one peer per session id
}

TEST_F(EngineTest, PortRangeAndStartPort)
{
    Start();
    ASSERT_TRUE(engine->SetNetworkMediaRTP("", 20000));
    for (std::uint64_t id = 1; id <= 3; ++id)
        ASSERT_TRUE(Accept(id));
    // Ports are handed out in steps of two from the start port.
    EXPECT_EQ(Bound(), (std::vector<int>{20000, 20002, 20004}));

    // Out-of-range ends fall back to 1024 and 65535: after the last port
    // allocation wraps round to the first.
    ASSERT_TRUE(engine->SetListenPortRangeRTP(80, 70000));
    ASSERT_TRUE(engine->SetNetworkMediaRTP("", 65534));
    ASSERT_TRUE(Accept(4));
    ASSERT_TRUE(Accept(5));
    // 65534 is the last even port up to 65535, so session 5 gets the first of the list, 1024. Had
    // 80 been accepted as the lower end, a smaller port would show here.
    EXPECT_EQ(Bound(), (std::vector<int>{20000, 20002, 20004, 65534, 1024}));

    // From 1024 to 1030 in steps of two there are four ports: 1024, 1026, 1028 and 1030, one each
    // for sessions 6 to 9.
    ASSERT_TRUE(engine->SetListenPortRangeRTP(1024, 1030));
    ASSERT_TRUE(engine->SetNetworkMediaRTP("", 1024));
    for (std::uint64_t id = 6; id <= 9; ++id)
        ASSERT_TRUE(Accept(id));
    EXPECT_FALSE(Accept(10));   // the range is used up
    // A closed session's port goes back to the end of the list.
    engine->CloseCallSession(7);
    ASSERT_TRUE(Accept(11));
    const std::vector<int> ports = Bound();
    // The first five binds belong to the steps above. Session 7 held 1026, the second port, so
    // session 11 gets 1026 again as the only free one.
    EXPECT_EQ(std::vector<int>(ports.begin() + 5, ports.end()), (std::vector<int>{1024, 1026, 1028, 1030, 1026}));

    // A start port outside the list: allocation starts at its head.
    ASSERT_TRUE(engine->SetListenPortRangeRTP(3000, 3010));
    // 5000 is not between 3000 and 3010, yet the call succeeds.
    ASSERT_TRUE(engine->SetNetworkMediaRTP("", 5000));
    ASSERT_TRUE(Accept(12));
    EXPECT_EQ(Bound().back(), 3000);
}

TEST_F(EngineTest, AddressAnnouncedToTheService)
{
    Start();
    ASSERT_TRUE(engine->SetNetworkMediaRTP("", 20000));
    ASSERT_TRUE(Accept(1));
    ASSERT_TRUE(engine->SetNetworkMediaRTP("192.0.2.5", 20000));
    ASSERT_TRUE(Accept(2));
    engine->AddNetworkRouteRTP("198.51.100.7");
    ASSERT_TRUE(Accept(3));
    engine->AddNetworkRouteRTP("");
    ASSERT_TRUE(Accept(4));
    const auto binds = LogOf("bind");
    ASSERT_EQ(binds.size(), 4u);
    // After the thread name come the local address, the announced address and the port. An empty
    // local address is announced as 127.0.0.1. A route replaces the local address in the
    // announcement but not in the bind, and an empty route takes it back.
    EXPECT_EQ(binds[0], "bind 1 xQuorServerThreadOpenAI |127.0.0.1|20000");
    // Setting the media address starts allocation at 20000 again, although session 1 still has
    // that number. Adding a route does not, so sessions 3 and 4 go on with 20002 and 20004.
    EXPECT_EQ(binds[1], "bind 2 xQuorServerThreadOpenAI 192.0.2.5|192.0.2.5|20000");
    EXPECT_EQ(binds[2], "bind 3 xQuorServerThreadOpenAI 192.0.2.5|198.51.100.7|20002");
    EXPECT_EQ(binds[3], "bind 4 xQuorServerThreadOpenAI 192.0.2.5|192.0.2.5|20004");
}

TEST_F(EngineTest, RefusedPortsAreGivenBackAndTheNextTried)
{
    Start();
    script.refusedPorts = {1024, 1026};
    ASSERT_TRUE(engine->SetListenPortRangeRTP(1024, 1030));
    ASSERT_TRUE(engine->SetNetworkMediaRTP("", 1024));
    ASSERT_TRUE(Accept(1));
    // 1024 and 1026 were tried and refused first, which makes three bind lines for session 1 in
    // all.
    EXPECT_EQ(Bound(), std::vector<int>{1028});
    // Every free port refused: each goes back and comes round again, until
    // the attempts run out.
    script.refusedPorts = {1024, 1026, 1030};
    EXPECT_FALSE(Accept(2));
    // Session 1 left three lines. Session 2 then goes round its three refused ports until 2000
    // attempts are used up, so a port list that never yields cannot hold the engine thread
    // forever.
    EXPECT_EQ(LogOf("bind").size(), 3u + 2000u);
    script.refusedPorts.clear();
    // Works only if the failed attempts put every port back into the list.
    ASSERT_TRUE(Accept(3));
    const std::vector<int> ports = Bound();
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_NE(ports[1], 1028);   // still held by the first session
}

// Follows a peer through its life: created and bound on the engine thread, moved to a media thread
// once the answer arrives, and retired on close. Every operation must run on the thread that has
// the peer at that time.
TEST_F(EngineTest, AnsweredSessionRunsOnAMediaThread)
{
    Start();
    ASSERT_TRUE(engine->InputTranscriptOpenAI(5, true, "whisper-1", ""));
    ASSERT_TRUE(Accept(5));
    // Events are posted rather than called directly, so the owner has them only after the queue
    // has run.
    ASSERT_TRUE(Pump([&] { return owner.calls.size() >= 2; }));
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"progress 5", "ringing 5"}));
    EXPECT_TRUE(script.Has("create 5 xQuorServerThreadOpenAI gpt-realtime|alloy|sk-test"));
    EXPECT_TRUE(script.Has("accept 5 xMediaThread answer-sdp pipe=\\\\.\\pipe\\p"));

    EXPECT_TRUE(engine->SendInputOpenAI(5, u"Hello"));
    EXPECT_TRUE(engine->UpdateSessionOpenAI(5, u"New prompt", 1.5));
    EXPECT_TRUE(engine->SendFunctionResultOpenAI(5, "call_9", u"{\"ok\":true}"));
    // The line is looked for right after the call, without Pump: the call returns only after the
    // peer's hook has run on the media thread.
    EXPECT_TRUE(script.Has("input 5 xMediaThread Hello"));
    // The update carries the settings kept in the peer along with the new prompt: the model given
    // before, the default noise reduction in place of the empty one, kind 11 though no VAD call
    // was made, and the 1.5 of this call.
    EXPECT_TRUE(script.Has("update 5 xMediaThread New prompt|whisper-1|near_field|11|1.500000"));
    EXPECT_TRUE(script.Has("output 5 xMediaThread call_9:{\"ok\":true}"));

    // The peer's own failure to send must come back through the thread change as the call's
    // result.
    script.sendOk = false;
    EXPECT_FALSE(engine->SendInputOpenAI(5, u"lost"));
    EXPECT_FALSE(engine->UpdateSessionOpenAI(5, u"lost", 1.0));
    EXPECT_FALSE(engine->SendFunctionResultOpenAI(5, "c", u"lost"));

    engine->CloseCallSession(5);
    EXPECT_TRUE(script.Has("close-pipe 5 xMediaThread"));
    EXPECT_EQ(script.destroyed, 0);   // retired, not freed
    // The same id later names a fresh, idle peer.
    script.sendOk = true;
    // Shows that the closed peer is no longer found under its id: the input runs on the engine
    // thread, where a new peer starts, and made rises to 2.
    EXPECT_TRUE(engine->SendInputOpenAI(5, u"idle"));
    EXPECT_TRUE(script.Has("input 5 xQuorServerThreadOpenAI idle"));
    EXPECT_EQ(script.made, 2);
}

TEST_F(EngineTest, AnIdlePeerSendsNothing)
{
    // The real peer class before any answer: no data channel, every send fails.
    engine->SetPeerFactory(nullptr);
    Start();
    EXPECT_FALSE(engine->SendInputOpenAI(3, u"hi"));
    EXPECT_FALSE(engine->UpdateSessionOpenAI(3, u"p", 1.0));
    EXPECT_FALSE(engine->SendFunctionResultOpenAI(3, "c", u"o"));
    // A key no request may carry: the create call fails before anything is sent.
    EXPECT_FALSE(engine->AcceptCallSession(3, "\\\\.\\pipe\\p", "sk-\nbroken", u"Be brief.", "gpt-realtime",
                                           "alloy", 1.0));
    // Settings are just stored for a later accept, so they succeed on an idle peer and even after
    // a failed one.
    EXPECT_TRUE(engine->ActivateSemanticVAD(3, ""));
}

TEST_F(EngineTest, AnAnswerThatCannotBeAppliedIsReported)
{
    script.acceptOk = false;
    Start();
    // Accept is true all the same, since the request was started; the bad answer is reported
    // afterwards through the owner's events.
    ASSERT_TRUE(Accept(8));
    ASSERT_TRUE(Pump([&] { return owner.calls.size() >= 4; }));
    EXPECT_EQ(owner.calls,
              (std::vector<std::string>{
                  "progress 8", "ringing 8",
                  "error 8 Event WebRTC: Msg: Accept Answer Failed SDP, Type: , Code: QuorVoIP_WebRTC, Param: answer-sdp",
                  "failed 8 Accept Answer Failed SDP"}));
    // The peer is on the media thread all the same, and leaves it on close.
    EXPECT_TRUE(engine->SendInputOpenAI(8, u"x"));
    EXPECT_TRUE(script.Has("input 8 xMediaThread x"));
    engine->CloseCallSession(8);
    EXPECT_TRUE(script.Has("close-pipe 8 xMediaThread"));
}

// The accept's timeout word bounds the set-up from the service's answer on:
// its low half in seconds, else the peer's own bound. Nothing is bounded
// before an answer, nor after the close.
TEST_F(EngineTest, TheAcceptsTimeoutBoundsTheSetUpFromTheAnswer)
{
    constexpr int kOwnBoundMs = QuorServerOpenAI::CPeerPoolRTC::kSetupBoundSeconds * 1000;
    struct Case {
        const char* name;
        int timeout;
        int periodMs;
    };
    // (5 << 16) | 2 is 327682, whose low half is 2, hence 2000 ms. 5 << 16 has a low half of 0 and
    // counts as no bound given. For -1 the peer's own bound applies too, not the 65535 seconds its
    // low half would read as.
    constexpr Case kCases[] = {
        {"none", 0, kOwnBoundMs},
        {"negative", -1, kOwnBoundMs},
        {"seconds", 30, 30000},
        {"low_half_with_a_high_half", (5 << 16) | 2, 2000},
        {"high_half_only", 5 << 16, kOwnBoundMs},
    };
    std::vector<QuorServerOpenAI::CPeerPoolRTC*> peers;
    engine->SetPeerFactory([this, &peers](std::uint64_t id, QuorServerOpenAI::CPeerPool& pool) {
        peers.push_back(new aitest::TestPeer(id, pool, script));
        return peers.back();
    });
    Start();
    std::uint64_t id = 1;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Accept(id, c.timeout));
        EXPECT_EQ(peers.back()->GetSetupTimerPeriod(), c.periodMs);
        engine->CloseCallSession(id);
        // -1 means that no timer runs. The pointer can still be read after the close because a
        // closed peer is retired and not yet destroyed.
        EXPECT_EQ(peers.back()->GetSetupTimerPeriod(), -1);
        ++id;
    }
    // Without an answer no timer may start, even though the accept names 30 seconds.
    script.answerAtOnce = false;
    ASSERT_TRUE(Accept(id, 30));
    EXPECT_EQ(peers.back()->GetSetupTimerPeriod(), -1);
}

// A set-up still incomplete when its bound runs out: the step that did not
// complete, the SIP call's failure and the error, in that order, and the
// peer leaves the pool without anyone closing it (its one port is free for
// the next session). A session created in time is left alone.
TEST_F(EngineTest, ASetUpIncompleteAtItsBoundFailsAndRetiresThePeer)
{
    Start();
    // One single port, so that a later accept succeeds or fails by whether the previous peer has
    // left.
    ASSERT_TRUE(engine->SetListenPortRangeRTP(1024, 1024));
    ASSERT_TRUE(engine->SetNetworkMediaRTP("", 1024));
    // Taken before the accept, so the measured time includes the whole bound and cannot come out
    // shorter than it.
    const auto accepted = std::chrono::steady_clock::now();
    ASSERT_TRUE(Accept(1, 1));
    ASSERT_TRUE(Pump([&] { return owner.calls.size() >= 5; }));
    // The bound ran from the answer, which came within the accept.
    EXPECT_GE(std::chrono::steady_clock::now() - accepted, 1s);
    const std::string step = "Set-up timed out: STUN negotiation did not complete";
    const std::string reason = "AI set-up timed out after 1 s: " + step;
    // The status names the step, and the two events after it repeat the step behind the bound in
    // seconds. The number 133 is the same one the setup-step hook logs below.
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"progress 1", "ringing 1", "status 1 133:" + step,
                                                    "failed 1 " + reason, "error 1 " + reason}));
    // The step was asked of the media thread the peer was bound to, which
    // it left after its reports.
    EXPECT_TRUE(script.Has("setup-step 1 xMediaThread 133"));
    // Waited for, because the peer leaves its thread only after its reports and the line may come
    // later than the fifth event.
    EXPECT_TRUE(Pump([&] { return script.Has("close-pipe 1 xMediaThread"); }));

    script.sessionAtOnce = true;
    // Succeeds only because the timed-out peer gave the one port back.
    ASSERT_TRUE(Accept(2, 1));
    // The bound is still checked for a session that was created in time. The peer answers with
    // step 0, nothing outstanding, and no failure may follow.
    ASSERT_TRUE(Pump([&] { return script.Has("setup-step 2 xMediaThread 0"); }));
    ASSERT_TRUE(Pump([&] { return owner.calls.size() >= 8; }));
    // The first five calls belong to session 1. Just these three for session 2 show that its timer
    // reported nothing.
    EXPECT_EQ(std::vector<std::string>(owner.calls.begin() + 5, owner.calls.end()),
              (std::vector<std::string>{"progress 2", "ringing 2", "accept 2"}));
    EXPECT_TRUE(script.Has("create-pipe 2 xMediaThread"));
    // Still in the pool, on its media thread, holding the one port.
    EXPECT_TRUE(engine->SendInputOpenAI(2, u"x"));
    EXPECT_TRUE(script.Has("input 2 xMediaThread x"));
    EXPECT_FALSE(Accept(3));
    engine->CloseCallSession(2);
    EXPECT_TRUE(script.Has("close-pipe 2 xMediaThread"));
}

TEST_F(EngineTest, CreateCallThatCannotStart)
{
    script.createOk = false;
    Start();
    EXPECT_FALSE(Accept(4));
    // The port stays with the peer until it is closed.
    script.createOk = true;
    ASSERT_TRUE(engine->SetListenPortRangeRTP(1024, 1026));
    ASSERT_TRUE(engine->SetNetworkMediaRTP("", 1024));
    script.createOk = false;
    // The create call fails after the port was bound: session 5 keeps 1024 although its accept
    // returned false.
    EXPECT_FALSE(Accept(5));
    script.createOk = true;
    ASSERT_TRUE(Accept(6));
    // 1024 is with session 5 and 1026 with session 6, so nothing is left for session 7 until 5 is
    // closed.
    EXPECT_FALSE(Accept(7));
    engine->CloseCallSession(5);
    ASSERT_TRUE(Accept(7));
    const std::vector<int> ports = Bound();
    // Just three binds for the last four accepts: the refused accept of session 7 found no port to
    // try. The third bind is the 1024 that closing session 5 set free.
    EXPECT_EQ(std::vector<int>(ports.end() - 3, ports.end()), (std::vector<int>{1024, 1026, 1024}));
}

TEST_F(EngineTest, ASecondStartGivesThePeersPortBackFirst)
{
    script.answerAtOnce = false;
    Start();
    ASSERT_TRUE(engine->SetListenPortRangeRTP(1024, 1026));
    ASSERT_TRUE(engine->SetNetworkMediaRTP("", 1024));
    ASSERT_TRUE(Accept(1));
    ASSERT_TRUE(Accept(1));
    // Two ports in all: the other session finds one only when the first
    // start's port came back.
    ASSERT_TRUE(Accept(2));
    EXPECT_FALSE(Accept(3));
    // The second start returns 1024 to the end of the list and takes 1026; session 2 then gets
    // 1024. Had the port not come back, session 2 would have found none.
    EXPECT_EQ(Bound(), (std::vector<int>{1024, 1026, 1024}));
}

TEST_F(EngineTest, ASecondStartOfABoundPeerTakesItOffItsMediaThreadFirst)
{
    Start();
    ASSERT_TRUE(Accept(1));
    ASSERT_TRUE(Pump([&] { return owner.calls.size() >= 2; }));
    // The peer is running on its media thread by now. It has to close its pipe there before the
    // engine thread may bind it again, or two threads would use it at once.
    ASSERT_TRUE(Accept(1));
    ASSERT_TRUE(Pump([&] { return owner.calls.size() >= 4; }));
    const auto log = script.Log();
    std::vector<std::string> steps;
    // "<hook> <session> <thread>...": the hook and its thread.
    for (const std::string& l : log) {
        const size_t a = l.find(' '), b = l.find(' ', a + 1), c = l.find(' ', b + 1);
        const std::string hook = l.substr(0, a);
        if (hook == "bind" || hook == "accept" || hook == "close-pipe")
            steps.push_back(hook + " " + l.substr(b + 1, c == std::string::npos ? std::string::npos : c - b - 1));
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"bind xQuorServerThreadOpenAI", "accept xMediaThread",
                                               "close-pipe xMediaThread", "bind xQuorServerThreadOpenAI",
                                               "accept xMediaThread"}));
    engine->CloseCallSession(1);
}

TEST_F(EngineTest, ClosingUnknownOrClosedSessionsDoesNothing)
{
    Start();
    // Closing looks a session up without making it, unlike the settings and tool calls, which make
    // a peer for an unknown id.
    engine->CloseCallSession(42);
    EXPECT_EQ(script.made, 0);
    ASSERT_TRUE(engine->ActivateSemanticVAD(42, ""));
    engine->CloseCallSession(42);
    // The second close finds no session under the id. Neither close frees the peer; it stays
    // retired.
    engine->CloseCallSession(42);
    EXPECT_EQ(script.made, 1);
    EXPECT_EQ(script.destroyed, 0);
}

TEST_F(EngineTest, ToolOperationsMakeTheirSessionsPeer)
{
    Start();
    EXPECT_TRUE(engine->AddFunctionOpenAI(1, "get_weather", u"Weather"));
    // Functions belong to one session: session 1 has get_weather, but session 2 does not, so a
    // parameter for it is refused. The peer of session 2 is made nevertheless.
    EXPECT_FALSE(engine->AddFunctionParamOpenAI(2, "get_weather", "city", "string", u"City"));
    EXPECT_FALSE(engine->AddFunctionParamEnumOpenAI(2, "get_weather", "city", u"Paris"));
    EXPECT_FALSE(engine->AddFunctionParamEnumOpenAI(2, "", "city", u"Paris"));
    EXPECT_TRUE(engine->AddVectorStoreSearchOpenAI(3, "docs", u"Docs", "vs_1", u"", 5));
    engine->RemoveFunctionOpenAI(4, "get_weather");
    engine->RemoveFunctionAllOpenAI(5);
    engine->RemoveVectorStoreSearchOpenAI(6, "docs");
    engine->RemoveVectorStoreSearchAllOpenAI(7);
    // Ids 1 to 7, with the three calls for id 2 sharing one peer. The remove calls count as well,
    // although they found nothing to remove.
    EXPECT_EQ(script.made, 7);   // each makes its session's peer
}

TEST_F(EngineTest, UnInitializeDestroysEveryPeerAndInitializeStartsOver)
{
    Start();
    ASSERT_TRUE(Accept(1));
    ASSERT_TRUE(engine->ActivateSemanticVAD(2, ""));
    ASSERT_TRUE(Accept(3));
    engine->CloseCallSession(3);
    engine->UnInitialize();
    // Three peers: the running one, the idle one and the one already retired by its close.
    EXPECT_EQ(script.destroyed, 3);
    EXPECT_TRUE(script.Has("close-pipe 1 xMediaThread"));
    // The ports are gone with the peers until Initialize lists them again.
    EXPECT_FALSE(Accept(4));
    // Lists the ports again on the same thread; the peers themselves are made on demand.
    ASSERT_TRUE(engine->Initialize());
    ASSERT_TRUE(Accept(5));
    EXPECT_TRUE(script.Has("accept 5 xMediaThread answer-sdp pipe=\\\\.\\pipe\\p"));
    engine->UnInitialize();
    engine->StopThread();
    // Every peer ever made has been destroyed by now, so none is left to a thread that is gone.
    EXPECT_EQ(script.destroyed, script.made.load());
    // A new thread starts with a new state.
    ASSERT_TRUE(engine->StartEngineThread());
    ASSERT_TRUE(engine->Initialize());
    ASSERT_TRUE(Accept(1));
}

// The peers are closed, and the media threads stopped, before the engine
// lets go of the transport libraries they use.
TEST_F(EngineTest, DestructionClosesThePeersBeforeTheLibrariesGo)
{
    // The startup count belongs to the process, so the test compares with its value at the start
    // rather than with fixed numbers.
    const int before = quor_srtp_startup_count();
    std::vector<int> heldAtDestroy;
    // Reads the count at the moment each peer is destroyed. Both peers, the running and the idle
    // one, must still see the engine's own startup, before + 1.
    script.onDestroy = [&](std::uint64_t, QuorServerOpenAI::CPeerPool&) {
        heldAtDestroy.push_back(quor_srtp_startup_count());
    };
    Start();
    ASSERT_TRUE(engine->StartTransportLibraries());
    EXPECT_EQ(quor_srtp_startup_count(), before + 1);
    ASSERT_TRUE(Accept(1));
    ASSERT_TRUE(engine->ActivateSemanticVAD(2, ""));
    ASSERT_TRUE(engine->SendInputOpenAI(1, u"x"));
    // Reset here and not in TearDown, because the hook writes to a local vector. Pump is never
    // called in this test, so the events checked at the end can only have been delivered during
    // the destruction.
    engine.reset();
    EXPECT_EQ(heldAtDestroy, (std::vector<int>{before + 1, before + 1}));
    EXPECT_EQ(quor_srtp_startup_count(), before);
    // Events still queued at destruction reached the owner first.
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"progress 1", "ringing 1"}));
}

TEST_F(EngineTest, TwoEnginesKeepTheirEventsApart)
{
    aitest::PeerScript script2;
    aitest::Recorder owner2;
    auto second = std::make_unique<CQuorServerMainOpenAI>(&owner2);
    second->SetPeerFactory(aitest::TestPeer::Factory(script2));
    Start();
    ASSERT_TRUE(second->StartEngineThread());
    ASSERT_TRUE(second->Create());
    ASSERT_TRUE(second->Initialize());
    ASSERT_TRUE(Accept(1));
    ASSERT_TRUE(second->AcceptCallSession(2, "p", "k", u"", "m", "v", 1.0));
    // Both engines post to the same test thread, so one Pump serves both; each owner must receive
    // just the events of its own engine.
    ASSERT_TRUE(Pump([&] { return owner.calls.size() == 2 && owner2.calls.size() == 2; }));
    // Removing one engine must not disturb the other, which takes one more session below and still
    // reports it.
    second.reset();
    ASSERT_TRUE(engine->SetNetworkMediaRTP("", 20000));
    ASSERT_TRUE(Accept(3));
    ASSERT_TRUE(Pump([&] { return owner.calls.size() == 4; }));
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"progress 1", "ringing 1", "progress 3", "ringing 3"}));
    EXPECT_EQ(owner2.calls, (std::vector<std::string>{"progress 2", "ringing 2"}));
}

// Callers drive the engine from two threads while the peers on the media
// threads post an event for every input: run under TSan.
TEST_F(EngineTest, CallersAndMediaThreadsAtOnce)
{
    constexpr int kSessions = 8;
    constexpr int kRounds = 200;
    // Makes the media threads produce one event per input, so that traffic goes both ways at once.
    script.onSendInput = [](QuorServerOpenAI::CPeerPoolRTC& peer) { peer.OnError(u"seen"); };
    Start();
    for (int id = 1; id <= kSessions; ++id)
        ASSERT_TRUE(Accept(static_cast<std::uint64_t>(id)));
    std::atomic<int> sent{0};
    // Steps of two split the sessions: the first caller takes 1, 3, 5 and 7, the second 2, 4, 6
    // and 8. They meet inside the engine but never on the same session.
    auto caller = [&](int first) {
        for (int r = 0; r < kRounds; ++r)
            for (int id = first; id <= kSessions; id += 2) {
                if (engine->SendInputOpenAI(static_cast<std::uint64_t>(id), u"x"))
                    ++sent;
                engine->UpdateSessionOpenAI(static_cast<std::uint64_t>(id), u"p", 1.0);
                engine->ActivateAcousticVAD(static_cast<std::uint64_t>(id), -1, -1, -1);
            }
    };
    std::thread a(caller, 1), b(caller, 2);
    // Two events for each accepted session and one for each input: 2 * 8 + 8 * 200 = 1616.
    const std::size_t want = 2 * kSessions + kSessions * kRounds;
    // The queue is run while the callers are still working. The result is kept instead of
    // asserted, because a fatal assertion would leave the test before the joins, and destroying a
    // joinable std::thread ends the process.
    const bool all = Pump([&] { return owner.calls.size() >= want; });
    a.join();
    b.join();
    // If the first wait ran out while the callers were slow, the queue gets a second period now
    // that no more input can come.
    ASSERT_TRUE(all || Pump([&] { return owner.calls.size() >= want; }));
    EXPECT_EQ(sent, kSessions * kRounds);
    // Closes sessions 1, 4 and 7 and leaves the other five running, so UnInitialize has to destroy
    // both retired and active peers; together they are the eight counted below.
    for (int id = 1; id <= kSessions; id += 3)
        engine->CloseCallSession(static_cast<std::uint64_t>(id));
    engine->UnInitialize();
    EXPECT_EQ(script.destroyed, kSessions);
}

}  // namespace
