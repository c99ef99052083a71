// The call-session parts over the real engine and SIP server, on a thread
// standing in for the SIP-layer thread, with sipp as the caller and as the
// registered user the host dials, all on 127.0.0.1. The test thread plays
// the host: it waits for an event in the log and answers on the layer
// thread, as the event window's thread would.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "telephony/CQuorTeleCallSessionParts.h"
#include "telephony/CQuorTeleCallSessionSIP.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/PeerTools.h"
#include "tests/support/SippTools.h"
#include "tests/telephony/LayerPeerSupport.h"
#include "tests/telephony/RecordingParts.h"

using namespace quor_test;

namespace {

// A sipp run on a thread of its own, for a peer the test talks to while it
// runs.
class SippPeer {
public:
    explicit SippPeer(const std::filesystem::path& dir) : m_run(dir) {}
    ~SippPeer() { Join(); }
    void Start(const std::string& args)
    {
        m_thread = std::thread([this, args] { m_rc = m_run.Run(args); });
    }
    // sipp's exit status once it ended.
    int Join()
    {
        if (m_thread.joinable())
            m_thread.join();
        return m_rc;
    }
    long Stat(const char* name) const { return m_run.Stat(name); }
    std::string Logs() const { return m_run.Logs(); }

private:
    quortest::SippRun m_run;
    std::thread m_thread;
    std::atomic<int> m_rc{-1};
};

class PartsPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(quortest::kSipp), quortest::kSipp);
        ASSERT_TRUE(dir.Create("quor-tele-parts"));
        ASSERT_TRUE(layer.Start());
        callerPort = quortest::FreeLoopbackPort(false);
        calleePort = quortest::FreeLoopbackPort(false);
        bool ok = false;
        layer.Run([&] {
            main = std::make_unique<MainObject>(log);
            line = std::make_unique<LineObject>(log);
            reg = std::make_unique<RegisterObject>(log);
            diag = std::make_unique<DiagnosticObject>();
            call = std::make_unique<CallPart>(log);
            hold = std::make_unique<HoldPart>(log);
            tone = std::make_unique<TonePart>(log);
            transfer = std::make_unique<TransferPart>(log);
            sessionMain = std::make_unique<MainPart>(log);
            play = std::make_unique<PlayPart>(log);
            record = std::make_unique<RecordPart>(log);
            if (!main->Initialize(""))
                return;
            for (int attempt = 0; attempt < 5 && port < 0; ++attempt) {
                const int candidate = quortest::FreeLoopbackPort(false);
                if (main->OpenNetworkUDP("127.0.0.1", candidate))
                    port = candidate;
            }
            // The caller's calls come from the server of a line; the
            // callee registers as a user.
            ok = port > 0
              && line->AddLine("callers", 0, "Callers", "carol", "carol", "", "127.0.0.1", "127.0.0.1", callerPort, "",
                               0, "")
              && reg->AddUser("alice", "secret", "") && diag->SetDiagnosticLog(true, true);
        });
        ASSERT_TRUE(ok) << "server start failed";
    }
    void TearDown() override
    {
        layer.Run([&] {
            record.reset();
            play.reset();
            sessionMain.reset();
            transfer.reset();
            tone.reset();
            hold.reset();
            call.reset();
            diag.reset();
            reg.reset();
            line.reset();
            main.reset();
        });
        layer.Stop();
        if (HasFailure())
            for (const std::string& e : log.Calls())
                std::cerr << "  event: " << e << "\n";
    }

    std::string Target() const { return "127.0.0.1:" + std::to_string(port); }
    // The callee registers as alice from calleePort, where it then answers.
    void RegisterCallee()
    {
        quortest::SippRun sipp(dir.Path() / "register");
        std::filesystem::create_directories(dir.Path() / "register");
        ASSERT_EQ(sipp.Run(Target() + " -sf " + Scenario("sip/server", "uac-register-digest.xml") +
                           " -t u1 -s alice -key expires 300 -m 1 -p " + std::to_string(calleePort)),
                  0)
            << sipp.Logs();
        ASSERT_TRUE(log.WaitFor(Line("OnRegisterUserSuccess", "alice", "127.0.0.1")));
    }
    // The session id of the incoming call that the log announces first.
    std::uint32_t WaitIncoming()
    {
        if (!WaitUntil([&] { return !log.Of("EvtIncomingCall").empty(); }))
            return kNoSessionId;
        const std::string e = log.Of("EvtIncomingCall").front();
        return static_cast<std::uint32_t>(std::stol(e.substr(e.find('(') + 1)));
    }
    std::string S(std::uint32_t id) const { return std::to_string(static_cast<std::int32_t>(id)); }
    quortest::TempDir dir;
    LayerThread layer;
    CallLog log;
    int port = -1;
    int callerPort = -1;
    int calleePort = -1;
    std::unique_ptr<MainObject> main;
    std::unique_ptr<LineObject> line;
    std::unique_ptr<RegisterObject> reg;
    std::unique_ptr<DiagnosticObject> diag;
    std::unique_ptr<CallPart> call;
    std::unique_ptr<HoldPart> hold;
    std::unique_ptr<TonePart> tone;
    std::unique_ptr<TransferPart> transfer;
    std::unique_ptr<MainPart> sessionMain;
    std::unique_ptr<PlayPart> play;
    std::unique_ptr<RecordPart> record;
};

TEST_F(PartsPeer, AcceptWithEmptyDialArgumentsAnswersTheCaller)
{
    SippPeer caller(dir.Path());
    caller.Start(Target() + " -sf " + Scenario("sip/server", "uac-call-basic.xml") + " -t u1 -s 100 -m 1 -p " +
                 std::to_string(callerPort));
    const std::uint32_t s = WaitIncoming();
    ASSERT_NE(s, kNoSessionId) << caller.Logs();
    bool accepted = false;
    layer.Run([&] { accepted = call->AcceptCallSession(s, "", "", "", -1, "", 30, ""); });
    ASSERT_TRUE(accepted) << call->GetLastError();
    ASSERT_TRUE(log.WaitFor(Line("EvtCallSessionConnected", s, 0))) << caller.Logs();
    layer.Run([&] { EXPECT_TRUE(sessionMain->CloseCallSession(s, kCloseByApplication)); });
    EXPECT_EQ(caller.Join(), 0) << caller.Logs();
    ASSERT_TRUE(log.WaitFor(Line("EvtCallSessionClosing", s, 0, kCloseByApplication)));
    EXPECT_EQ(log.Of("EvtCallSessionClosing").size(), 1u);
    const std::string incoming = log.Of("EvtIncomingCall").front();
    EXPECT_TRUE(incoming.ends_with(",1,callers)")) << incoming << ": from the line, by its name";
}

TEST_F(PartsPeer, AcceptByDialRingsTheUserAndAnswersTheCallerAfterIt)
{
    RegisterCallee();
    SippPeer callee(dir.Path() / "callee");
    std::filesystem::create_directories(dir.Path() / "callee");
    callee.Start("-sf " + Scenario("sip/server", "uas-call-answer.xml") + " -t u1 -m 1 -p " +
                 std::to_string(calleePort));
    SippPeer caller(dir.Path());
    caller.Start(Target() + " -sf " + Scenario("telephony", "uac-call-wait-answer.xml") + " -t u1 -s 200 -m 1 -p " +
                 std::to_string(callerPort));
    const std::uint32_t s = WaitIncoming();
    ASSERT_NE(s, kNoSessionId) << caller.Logs();
    bool accepted = false;
    layer.Run([&] { accepted = call->AcceptCallSession(s, "Carol", "carol", "alice", 0, "alice", 30, ""); });
    ASSERT_TRUE(accepted) << call->GetLastError();
    ASSERT_TRUE(log.WaitFor(Line("EvtCallSessionConnected", s, 0))) << caller.Logs() << callee.Logs();
    layer.Run([&] { EXPECT_TRUE(sessionMain->CloseCallSession(s, kCloseByApplication)); });
    EXPECT_EQ(caller.Join(), 0) << caller.Logs();
    EXPECT_EQ(callee.Join(), 0) << callee.Logs();
    ASSERT_TRUE(log.WaitFor(Line("EvtCallSessionClosing", s, 0, kCloseByApplication)));
    EXPECT_EQ(log.Of("EvtCallSessionClosing").size(), 1u);
    EXPECT_EQ(log.Of("EvtCallSessionConnecting"),
              (std::vector<std::string>{Line("EvtCallSessionConnecting", s, 1, 100, "Trying"),
                                        Line("EvtCallSessionConnecting", s, 1, 180, "Ringing")}));
    // In the order the server sent and received them: the INVITE to alice,
    // her 200, and only then the 200 that answers the caller.
    std::lock_guard lock(diag->mutex);
    auto at = [&](const char* direction, const std::string& first, const std::string& inside) {
        for (std::size_t i = 0; i < diag->both.size(); ++i)
            if (diag->both[i].rfind(std::string(direction) + first, 0) == 0
                && diag->both[i].find(inside) != std::string::npos)
                return static_cast<long>(i);
        return -1L;
    };
    const long invite = at("sent:", "INVITE sip:alice@", "");
    const long calleeAnswer = at("received:", "SIP/2.0 200", "Contact: <sip:bob@");
    const long callerAnswer = at("sent:", "SIP/2.0 200", "CSeq: 1 INVITE");
    EXPECT_GE(invite, 0);
    EXPECT_GT(calleeAnswer, invite);
    EXPECT_GT(callerAnswer, calleeAnswer) << "the caller was answered before alice";
}

TEST_F(PartsPeer, RemoteHoldIsReportedAndHoldMusicNeedsAWave)
{
    SippPeer caller(dir.Path());
    caller.Start(Target() + " -sf " + Scenario("sip/server", "uac-call-remote-hold.xml") + " -t u1 -s 400 -m 1 -p " +
                 std::to_string(callerPort));
    const std::uint32_t s = WaitIncoming();
    ASSERT_NE(s, kNoSessionId) << caller.Logs();
    layer.Run([&] { ASSERT_TRUE(call->AcceptCallSession(s, "", "", "", -1, "", 30, "")); });
    ASSERT_TRUE(log.WaitFor(Line("EvtRemoteHoldCall", s, 0))) << caller.Logs();
    layer.Run([&] {
        EXPECT_EQ(hold->HoldingLeg(s), 0);
        EXPECT_TRUE(hold->PlayHoldWave(s)) << "no hold wave yet: nothing to play";
    });
    ASSERT_TRUE(log.WaitFor(Line("EvtRemoteUnHoldCall", s, 0))) << caller.Logs();
    layer.Run([&] { EXPECT_TRUE(sessionMain->CloseCallSession(s, kCloseByApplication)); });
    EXPECT_EQ(caller.Join(), 0) << caller.Logs();
    ASSERT_TRUE(log.WaitFor(Line("EvtCallSessionClosing", s, 0, kCloseByApplication)));
    layer.Run([&] { EXPECT_EQ(hold->HoldingLeg(s), -1) << "the closed leg took its entry"; });
}

TEST_F(PartsPeer, OurHoldAndUnholdOfADialledUser)
{
    RegisterCallee();
    SippPeer callee(dir.Path() / "callee");
    std::filesystem::create_directories(dir.Path() / "callee");
    // The scenario checks the re-INVITEs: sendonly to hold, sendrecv to
    // take the call off hold.
    callee.Start("-sf " + Scenario("telephony", "uas-call-hold-unhold.xml") + " -t u1 -m 1 -p " +
                 std::to_string(calleePort));
    std::uint32_t s = kNoSessionId;
    layer.Run([&] { s = call->DialCallSession("Host", "host", "alice", 0, "alice", 30); });
    ASSERT_NE(s, kNoSessionId) << callee.Logs();
    ASSERT_TRUE(log.WaitFor(Line("EvtCallSessionConnected", s, -1))) << callee.Logs();
    layer.Run([&] { ASSERT_TRUE(hold->HoldCall(s, 1)) << hold->GetLastError(); });
    ASSERT_TRUE(log.WaitFor(Line("Hold.OnHoldCallSuccess", s, 1))) << callee.Logs();
    layer.Run([&] { ASSERT_TRUE(hold->UnHoldCall(s, 1)) << hold->GetLastError(); });
    ASSERT_TRUE(log.WaitFor(Line("Hold.OnUnHoldCallSuccess", s, 1))) << callee.Logs();
    layer.Run([&] { EXPECT_TRUE(sessionMain->CloseCallSession(s, kCloseByApplication)); });
    EXPECT_EQ(callee.Join(), 0) << callee.Logs();
    EXPECT_TRUE(log.Of("Hold.OnHoldCallFailed").empty());
    EXPECT_TRUE(log.Of("Hold.OnUnHoldCallFailed").empty());
}

TEST_F(PartsPeer, AMemoryRecordingArrivesAsWavAndTheWaveEndGoesToItsPlayer)
{
    QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(quortest::kFfmpeg), quortest::kFfmpeg);
    QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled("/usr/bin/ffprobe"), "/usr/bin/ffprobe");
    const std::filesystem::path tone = dir.Path() / "tone.wav";
    ASSERT_TRUE(quortest::RunFfmpeg(dir.Path(), {"-f", "lavfi", "-i", "sine=frequency=440:duration=0.6", "-ar",
                                                 "8000", "-ac", "1", "-c:a", "pcm_s16le", tone.string()}));
    SippPeer caller(dir.Path());
    caller.Start(Target() + " -sf " + Scenario("sip/server", "uac-call-basic.xml") + " -t u1 -s 500 -m 1 -p " +
                 std::to_string(callerPort));
    const std::uint32_t s = WaitIncoming();
    ASSERT_NE(s, kNoSessionId) << caller.Logs();
    layer.Run([&] { ASSERT_TRUE(call->AcceptCallSession(s, "", "", "", -1, "", 30, "")); });
    ASSERT_TRUE(log.WaitFor(Line("EvtCallSessionConnected", s, 0))) << caller.Logs();
    std::uint32_t wave = kNoSessionId;
    layer.Run([&] {
        wave = play->LoadWave(tone.c_str(), CQuorByteBuffer());
        ASSERT_NE(wave, kNoSessionId) << play->GetLastError();
        ASSERT_TRUE(record->StartRecordCall(s, 0, "", 0)) << record->GetLastError();
        ASSERT_TRUE(play->PlayWave(s, 0, wave, false, 0)) << play->GetLastError();
    });
    ASSERT_TRUE(log.WaitFor(Line("Play.EvtPlayWaveDone", s, 0, wave)));
    EXPECT_TRUE(log.Of("Tone.").empty());
    EXPECT_TRUE(log.Of("Hold.").empty());
    layer.Run([&] { ASSERT_TRUE(record->StopRecordCall(s, 0)) << record->GetLastError(); });
    ASSERT_TRUE(WaitUntil([&] { return !log.Of("EvtRecordedWave").empty(); }));
    const std::filesystem::path recorded = dir.Path() / "recorded.wav";
    {
        std::lock_guard lock(record->mutex);
        ASSERT_GT(record->last.size(), 44u);
        quortest::WriteFile(recorded, record->last.data(), record->last.size());
    }
    const quortest::ShellResult probe = quortest::RunShell(
        "/usr/bin/ffprobe -v error -show_entries format=format_name:stream=codec_type -of default=nw=1 " +
        recorded.string());
    EXPECT_EQ(probe.status, 0) << probe.output;
    EXPECT_NE(probe.output.find("format_name=wav"), std::string::npos) << probe.output;
    EXPECT_NE(probe.output.find("codec_type=audio"), std::string::npos) << probe.output;
    layer.Run([&] { EXPECT_TRUE(sessionMain->CloseCallSession(s, kCloseByApplication)); });
    EXPECT_EQ(caller.Join(), 0) << caller.Logs();
}

TEST_F(PartsPeer, DialToneReachesTheCallerBeforeTheAnswerAndStopsWithIt)
{
    QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(quortest::kFfmpeg), quortest::kFfmpeg);
    QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(quortest::kTshark), quortest::kTshark);
    // The tone as 16-bit samples, and as the WAV the engine loads.
    const std::filesystem::path toneWav = dir.Path() / "tone.wav";
    const std::filesystem::path toneRaw = dir.Path() / "tone.s16";
    ASSERT_TRUE(quortest::RunFfmpeg(dir.Path(), {"-f", "lavfi", "-i", "sine=frequency=400:duration=1", "-ar", "8000",
                                                 "-ac", "1", "-c:a", "pcm_s16le", toneWav.string()}));
    ASSERT_TRUE(quortest::RunFfmpeg(dir.Path(), {"-i", toneWav.string(), "-f", "s16le", toneRaw.string()}));
    RegisterCallee();
    SippPeer callee(dir.Path() / "callee");
    std::filesystem::create_directories(dir.Path() / "callee");
    callee.Start("-sf " + Scenario("telephony", "uas-call-progress-answer.xml") + " -d 2500 -t u1 -m 1 -p " +
                 std::to_string(calleePort));
    // The caller runs apart from SippRun so that its media port is ours to
    // choose and to capture.
    const int callerMedia = quortest::FreeLoopbackPort(false);
    quortest::LoopbackCapture capture;
    ASSERT_TRUE(capture.Start(dir.Path(), "udp", callerMedia)) << capture.Log();
    quortest::PeerProcess caller;
    ASSERT_TRUE(caller.Start({quortest::kSipp, Target(), "-sf", Scenario("telephony", "uac-call-wait-answer.xml"), "-t",
                              "u1", "-s", "600", "-m", "1", "-i", "127.0.0.1", "-p", std::to_string(callerPort), "-mi",
                              "127.0.0.1", "-mp", std::to_string(callerMedia), "-nostdin", "-timeout", "60s",
                              "-timeout_error"},
                             dir.Path() / "caller.log"));
    const std::uint32_t s = WaitIncoming();
    ASSERT_NE(s, kNoSessionId) << caller.Log();
    std::uint32_t wave = kNoSessionId;
    layer.Run([&] {
        wave = play->LoadWave(toneWav.c_str(), CQuorByteBuffer());
        ASSERT_NE(wave, kNoSessionId) << play->GetLastError();
        ASSERT_TRUE(tone->EnableEarlyMedia(s, wave)) << tone->GetLastError();
        ASSERT_TRUE(call->AcceptCallSession(s, "Carol", "carol", "alice", 0, "alice", 30, "")) << call->GetLastError();
    });
    ASSERT_TRUE(log.WaitFor(Line("EvtCallSessionConnected", s, 0))) << caller.Log() << callee.Logs();
    ASSERT_TRUE(log.WaitFor(Line("EvtDialToneStopped", s, 0, wave)));
    layer.Run([&] { EXPECT_TRUE(sessionMain->CloseCallSession(s, kCloseByApplication)); });
    EXPECT_EQ(caller.Wait(std::chrono::seconds(60)), 0) << caller.Log();
    EXPECT_EQ(callee.Join(), 0) << callee.Logs();
    ASSERT_TRUE(capture.Stop()) << capture.Log();
    EXPECT_EQ(log.Of("EvtDialTone"), (std::vector<std::string>{Line("EvtDialToneStarted", s, 0, wave),
                                                               Line("EvtDialToneStopped", s, 0, wave)}))
        << "the 180s after the 183 started nothing more";

    // The payload that reached the caller, decoded by ffmpeg, is the tone.
    const quortest::ShellResult shark = quortest::RunShell(
        std::string(quortest::kTshark) + " -r " + capture.File().string() + " -d udp.port==" +
        std::to_string(callerMedia) + ",rtp -Y 'rtp && udp.dstport==" + std::to_string(callerMedia) +
        "' -T fields -e rtp.p_type -e rtp.payload 2>/dev/null");
    ASSERT_EQ(shark.status, 0);
    std::string payload;
    std::string type;
    std::istringstream rows(shark.output);
    for (std::string row; std::getline(rows, row);) {
        const std::size_t tab = row.find('\t');
        ASSERT_NE(tab, std::string::npos) << row;
        type = row.substr(0, tab);
        for (std::size_t i = tab + 1; i + 1 < row.size(); i += (row[i + 2] == ':' ? 3 : 2))
            payload += static_cast<char>(std::stoi(row.substr(i, 2), nullptr, 16));
    }
    ASSERT_GE(payload.size(), 1600u) << "at least 0.2 s of tone before the answer";
    ASSERT_TRUE(type == "0" || type == "8") << type;
    const std::filesystem::path heard = dir.Path() / "heard.g711";
    const std::filesystem::path heardRaw = dir.Path() / "heard.s16";
    quortest::WriteFile(heard, payload.data(), payload.size());
    ASSERT_TRUE(quortest::RunFfmpeg(dir.Path(), {"-f", type == "0" ? "mulaw" : "alaw", "-ar", "8000", "-ac", "1", "-i",
                                                 heard.string(), "-f", "s16le", heardRaw.string()}));
    const std::vector<std::uint8_t> a = quortest::ReadFile(toneRaw);
    const std::vector<std::uint8_t> b = quortest::ReadFile(heardRaw);
    ASSERT_GE(b.size(), 3200u);
    // G.711 keeps each sample within a few percent of full scale.
    int worst = 0;
    for (std::size_t i = 0; i + 1 < 3200 && i + 1 < a.size(); i += 2) {
        const int x = static_cast<std::int16_t>(a[i] | (a[i + 1] << 8));
        const int y = static_cast<std::int16_t>(b[i] | (b[i + 1] << 8));
        worst = std::max(worst, std::abs(x - y));
    }
    EXPECT_LT(worst, 1200) << "the first 0.2 s heard differ from the tone's start";
}

}  // namespace
