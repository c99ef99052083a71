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
#include "tests/support/AnyPort.h"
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

// An RTP packet that tshark read in a capture.
struct RtpSeen {
    double time = 0;     // the capture's stamp, seconds since the epoch
    std::string type;    // the payload type
    std::string payload;
};

// Every RTP packet sent to port in the capture, in capture order.
std::vector<RtpSeen> RtpTo(const std::filesystem::path& capture, int port)
{
    const std::string p = std::to_string(port);
    const quortest::ShellResult shark =
        quortest::RunShell(std::string(quortest::kTshark) + " -r " + capture.string() + " -d udp.port==" + p +
                           ",rtp -Y 'rtp && udp.dstport==" + p +
                           "' -T fields -e frame.time_epoch -e rtp.p_type -e rtp.payload 2>/dev/null");
    EXPECT_EQ(shark.status, 0) << "tshark could not read " << capture;
    std::vector<RtpSeen> out;
    std::istringstream rows(shark.output);
    for (std::string row; std::getline(rows, row);) {
        std::istringstream cells(row);
        RtpSeen packet;
        std::string time, hex;
        std::getline(cells, time, '\t');
        std::getline(cells, packet.type, '\t');
        std::getline(cells, hex);
        packet.time = std::strtod(time.c_str(), nullptr);
        for (std::size_t i = 0; i + 1 < hex.size(); i += (i + 2 < hex.size() && hex[i + 2] == ':' ? 3 : 2))
            packet.payload += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        out.push_back(std::move(packet));
    }
    return out;
}

std::vector<std::int16_t> ReadSamples(const std::filesystem::path& raw)
{
    const std::vector<std::uint8_t> bytes = quortest::ReadFile(raw);
    std::vector<std::int16_t> out(bytes.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return out;
}

// A sound file as ffmpeg decodes it: 8 kHz mono 16-bit samples.
std::vector<std::int16_t> SamplesOf(const std::filesystem::path& file)
{
    const std::filesystem::path raw = file.string() + ".s16";
    if (!quortest::RunFfmpeg(file.parent_path(), {"-i", file.string(), "-ar", "8000", "-ac", "1", "-f", "s16le",
                                                  raw.string()}))
        return {};
    return ReadSamples(raw);
}

// The G.711 audio of the packets (PCMU and PCMA, telephone events left
// out), decoded by ffmpeg; empty when there is none or the packets mix the
// two laws.
std::vector<std::int16_t> HeardIn(const std::vector<RtpSeen>& packets, const std::filesystem::path& dir,
                                  const std::string& name)
{
    std::string payload, type;
    for (const RtpSeen& packet : packets) {
        if (packet.type != "0" && packet.type != "8")
            continue;
        if (!type.empty() && packet.type != type) {
            ADD_FAILURE() << name << ": PCMU and PCMA in one stream";
            return {};
        }
        type = packet.type;
        payload += packet.payload;
    }
    if (payload.empty())
        return {};
    const std::filesystem::path coded = dir / (name + ".g711");
    const std::filesystem::path raw = dir / (name + ".s16");
    quortest::WriteFile(coded, payload.data(), payload.size());
    if (!quortest::RunFfmpeg(dir, {"-f", type == "0" ? "mulaw" : "alaw", "-ar", "8000", "-ac", "1", "-i",
                                   coded.string(), "-f", "s16le", raw.string()}))
        return {};
    return ReadSamples(raw);
}

// The first offset, a multiple of step, at which heard holds the first n
// samples of wave, each within what G.711 keeps of a sample (a few percent
// of full scale); -1 when there is none.
long FindWave(const std::vector<std::int16_t>& heard, const std::vector<std::int16_t>& wave, std::size_t n,
              std::size_t step)
{
    if (wave.size() < n)
        return -1;
    for (std::size_t at = 0; at + n <= heard.size(); at += step) {
        std::size_t i = 0;
        while (i < n && std::abs(heard[at + i] - wave[i]) < 1200)
            ++i;
        if (i == n)
            return static_cast<long>(at);
    }
    return -1;
}

// The tone must open what the caller heard. Only the call's priming silence
// may come first: up to four 20 ms frames of zeros go out once the remote
// media is set, and a play that reaches the media thread after them (a busy
// machine) follows them.
void ExpectToneOpens(const std::vector<std::int16_t>& heard, const std::vector<std::int16_t>& tone)
{
    constexpr std::size_t kFrame = 160, kPrimingFrames = 4;
    const long at = FindWave(heard, tone, 1600, kFrame);
    ASSERT_GE(at, 0) << "the tone's first 0.2 s were never heard";
    EXPECT_LE(static_cast<std::size_t>(at), kPrimingFrames * kFrame) << "the tone came late";
    // A-law has no zero: its silence decodes to 8 either way.
    for (long i = 0; i < at; ++i)
        ASSERT_LE(std::abs(heard[static_cast<std::size_t>(i)]), 8) << "sample " << i << " before the tone is no silence";
}

// Frames to port in a capture's live listing so far.
std::size_t FramesTo(const quortest::LoopbackCapture& capture, int port)
{
    const std::string text = capture.Listing();
    const std::string mark = " " + std::to_string(port) + " Len=";
    std::size_t n = 0;
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1))
        ++n;
    return n;
}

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
            port = quortest::OpenOnAnyPort(false, [&](int any) { return main->OpenNetworkUDP("127.0.0.1", any); });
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
    // sipp run apart from SippRun, so that its media port is ours to choose
    // and to capture; its screen goes to name.log.
    bool StartSipp(quortest::PeerProcess& sipp, const std::vector<std::string>& args, int mediaPort,
                   const char* name)
    {
        std::vector<std::string> argv{quortest::kSipp};
        argv.insert(argv.end(), args.begin(), args.end());
        for (const std::string& a : {std::string("-i"), std::string("127.0.0.1"), std::string("-mi"),
                                     std::string("127.0.0.1"), std::string("-mp"), std::to_string(mediaPort),
                                     std::string("-nostdin"), std::string("-timeout"), std::string("60s"),
                                     std::string("-timeout_error")})
            argv.push_back(a);
        return sipp.Start(argv, dir.Path() / (std::string(name) + ".log"));
    }
    // The callee that answers nothing: 183, then it waits for our CANCEL.
    bool StartCalleeInProgress(quortest::PeerProcess& callee)
    {
        return StartSipp(callee,
                         {"-sf", Scenario("telephony", "uas-call-progress-cancelled.xml"), "-t", "u1", "-m", "1",
                          "-p", std::to_string(calleePort)},
                         quortest::FreeLoopbackPort(false), "callee");
    }
    void ExpectToneStopsWithTheCall(bool callerCancels);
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
    // The tone as the WAV the engine loads, and as 16-bit samples.
    const std::filesystem::path toneWav = dir.Path() / "tone.wav";
    ASSERT_TRUE(quortest::RunFfmpeg(dir.Path(), {"-f", "lavfi", "-i", "sine=frequency=400:duration=1", "-ar", "8000",
                                                 "-ac", "1", "-c:a", "pcm_s16le", toneWav.string()}));
    const std::vector<std::int16_t> toneSamples = SamplesOf(toneWav);
    RegisterCallee();
    SippPeer callee(dir.Path() / "callee");
    std::filesystem::create_directories(dir.Path() / "callee");
    callee.Start("-sf " + Scenario("telephony", "uas-call-progress-answer.xml") + " -d 2500 -t u1 -m 1 -p " +
                 std::to_string(calleePort));
    const int callerMedia = quortest::FreeLoopbackPort(false);
    quortest::LoopbackCapture capture;
    ASSERT_TRUE(capture.Start(dir.Path(), "udp", callerMedia)) << capture.Log();
    quortest::PeerProcess caller;
    ASSERT_TRUE(StartSipp(caller,
                          {Target(), "-sf", Scenario("telephony", "uac-call-wait-answer.xml"), "-t", "u1", "-s", "600",
                           "-m", "1", "-p", std::to_string(callerPort)},
                          callerMedia, "caller"));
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
    const std::vector<std::int16_t> heard = HeardIn(RtpTo(capture.File(), callerMedia), dir.Path(), "heard");
    ASSERT_GE(heard.size(), 1600u) << "at least 0.2 s of tone before the answer";
    ExpectToneOpens(heard, toneSamples);
}

// The host closes the session while the tone plays, or the caller gives up:
// the tone's stop is raised once, and no tone goes to the caller after it.
void PartsPeer::ExpectToneStopsWithTheCall(bool callerCancels)
{
    QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(quortest::kFfmpeg), quortest::kFfmpeg);
    QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(quortest::kTshark), quortest::kTshark);
    const std::filesystem::path toneWav = dir.Path() / "tone.wav";
    ASSERT_TRUE(quortest::RunFfmpeg(dir.Path(), {"-f", "lavfi", "-i", "sine=frequency=400:duration=1", "-ar", "8000",
                                                 "-ac", "1", "-c:a", "pcm_s16le", toneWav.string()}));
    const std::vector<std::int16_t> toneSamples = SamplesOf(toneWav);
    RegisterCallee();
    quortest::PeerProcess callee;
    ASSERT_TRUE(StartCalleeInProgress(callee));
    const int callerMedia = quortest::FreeLoopbackPort(false);
    quortest::LoopbackCapture capture;
    ASSERT_TRUE(capture.Start(dir.Path(), "udp", callerMedia)) << capture.Log();
    quortest::PeerProcess caller;
    // The cancelling caller listens to the tone for 1.5 s first.
    ASSERT_TRUE(StartSipp(caller,
                          {Target(), "-sf",
                           Scenario("telephony", callerCancels ? "uac-call-progress-cancel.xml"
                                                               : "uac-call-progress-refused.xml"),
                           "-d", "1500", "-t", "u1", "-s", "700", "-m", "1", "-p", std::to_string(callerPort)},
                          callerMedia, "caller"));
    const std::uint32_t s = WaitIncoming();
    ASSERT_NE(s, kNoSessionId) << caller.Log();
    std::uint32_t wave = kNoSessionId;
    layer.Run([&] {
        wave = play->LoadWave(toneWav.c_str(), CQuorByteBuffer());
        ASSERT_NE(wave, kNoSessionId) << play->GetLastError();
        ASSERT_TRUE(tone->EnableEarlyMedia(s, wave)) << tone->GetLastError();
        ASSERT_TRUE(call->AcceptCallSession(s, "Carol", "carol", "alice", 0, "alice", 30, "")) << call->GetLastError();
    });
    ASSERT_TRUE(log.WaitFor(Line("EvtDialToneStarted", s, 0, wave))) << caller.Log() << callee.Log();
    if (!callerCancels) {
        // A good part of the tone first: 25 packets are half a second.
        ASSERT_TRUE(WaitUntil([&] { return FramesTo(capture, callerMedia) >= 25; })) << capture.Listing();
        layer.Run([&] { EXPECT_TRUE(sessionMain->CloseCallSession(s, kCloseByApplication)); });
    }
    ASSERT_TRUE(log.WaitFor(Line("EvtDialToneStopped", s, 0, wave))) << caller.Log() << callee.Log();
    EXPECT_EQ(caller.Wait(std::chrono::seconds(60)), 0) << caller.Log();
    EXPECT_EQ(callee.Wait(std::chrono::seconds(60)), 0) << callee.Log();
    const std::int32_t reason = callerCancels ? kCloseCancelled : kCloseByApplication;
    ASSERT_TRUE(log.WaitFor(Line("EvtCallSessionClosing", s, 0, reason)));
    // Twice the tone's length: a tone still looping would show in it.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    ASSERT_TRUE(capture.Stop()) << capture.Log();
    EXPECT_EQ(log.Of("EvtDialTone"), (std::vector<std::string>{Line("EvtDialToneStarted", s, 0, wave),
                                                               Line("EvtDialToneStopped", s, 0, wave)}));
    EXPECT_EQ(log.Of("EvtCallSessionCancelled").size(), callerCancels ? 1u : 0u);
    EXPECT_EQ(log.Of("EvtCallSessionClosing").size(), 1u);

    const double stoppedAt = tone->stoppedAt;
    const std::vector<RtpSeen> packets = RtpTo(capture.File(), callerMedia);
    std::vector<RtpSeen> before, after;
    for (const RtpSeen& packet : packets)
        (packet.time <= stoppedAt ? before : after).push_back(packet);
    const std::vector<std::int16_t> heard = HeardIn(before, dir.Path(), "heard");
    ASSERT_GE(heard.size(), 4000u) << "half a second of tone at least";
    ExpectToneOpens(heard, toneSamples);
    // The stop travels to the media thread as a job, behind the rounds it
    // may owe a loaded machine, so what it sent just before taking the stop
    // may be stamped a little after the event; a tone that went on would
    // still be sending a second later.
    for (const RtpSeen& packet : after)
        EXPECT_LT(packet.time - stoppedAt, 1.0) << after.size() << " packets after the stop";
}

TEST_F(PartsPeer, ClosingTheSessionStopsTheDialTone)
{
    ExpectToneStopsWithTheCall(false);
}

TEST_F(PartsPeer, TheCallersCancelStopsTheDialTone)
{
    ExpectToneStopsWithTheCall(true);
}

// A caller dialled through to a user puts the call on hold: the hold music
// goes to the user's leg, and the caller's leg hears none of it.
TEST_F(PartsPeer, HoldMusicReachesOnlyTheOtherLeg)
{
    QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(quortest::kFfmpeg), quortest::kFfmpeg);
    QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(quortest::kTshark), quortest::kTshark);
    const std::filesystem::path music = dir.Path() / "music.wav";
    // A rising sweep, so that every stretch of it is heard at one place
    // only; 8160 samples, whole 60 ms blocks, so the loader pads nothing and
    // the loop goes straight back to its start.
    ASSERT_TRUE(quortest::RunFfmpeg(dir.Path(), {"-f", "lavfi", "-i", "aevalsrc=0.25*sin(2*PI*(300*t+200*t*t)):s=8000:d=1.02",
                                                 "-ac", "1", "-c:a", "pcm_s16le", music.string()}));
    const std::vector<std::int16_t> musicSamples = SamplesOf(music);
    RegisterCallee();
    const int callerMedia = quortest::FreeLoopbackPort(false);
    const int calleeMedia = quortest::FreeLoopbackPort(false);
    std::filesystem::create_directories(dir.Path() / "caller-leg");
    std::filesystem::create_directories(dir.Path() / "callee-leg");
    quortest::LoopbackCapture callerCapture, calleeCapture;
    ASSERT_TRUE(callerCapture.Start(dir.Path() / "caller-leg", "udp", callerMedia)) << callerCapture.Log();
    ASSERT_TRUE(calleeCapture.Start(dir.Path() / "callee-leg", "udp", calleeMedia)) << calleeCapture.Log();
    quortest::PeerProcess callee, caller;
    ASSERT_TRUE(StartSipp(callee,
                          {"-sf", Scenario("sip/server", "uas-call-answer.xml"), "-t", "u1", "-m", "1", "-p",
                           std::to_string(calleePort)},
                          calleeMedia, "callee"));
    ASSERT_TRUE(StartSipp(caller,
                          {Target(), "-sf", Scenario("telephony", "uac-call-hold-wait.xml"), "-t", "u1", "-s", "800",
                           "-m", "1", "-p", std::to_string(callerPort)},
                          callerMedia, "caller"));
    const std::uint32_t s = WaitIncoming();
    ASSERT_NE(s, kNoSessionId) << caller.Log();
    layer.Run([&] {
        ASSERT_TRUE(call->AcceptCallSession(s, "Carol", "carol", "alice", 0, "alice", 30, "")) << call->GetLastError();
    });
    ASSERT_TRUE(log.WaitFor(Line("EvtCallSessionConnected", s, 0))) << caller.Log() << callee.Log();
    ASSERT_TRUE(log.WaitFor(Line("EvtRemoteHoldCall", s, 0))) << caller.Log();
    const std::size_t calleeBefore = FramesTo(calleeCapture, calleeMedia);
    std::uint32_t holdWave = kNoSessionId;
    layer.Run([&] {
        ASSERT_TRUE(hold->SetHoldWave(music.c_str())) << hold->GetLastError();
        holdWave = hold->GetHoldWave();
        EXPECT_EQ(hold->HoldingLeg(s), 0);
        ASSERT_TRUE(hold->PlayHoldWave(s)) << hold->GetLastError();
    });
    // A second and a half of music: the wave once and into its loop.
    ASSERT_TRUE(WaitUntil([&] { return FramesTo(calleeCapture, calleeMedia) >= calleeBefore + 75; }))
        << calleeCapture.Listing();
    layer.Run([&] {
        EXPECT_TRUE(hold->StopHoldWave(s)) << hold->GetLastError();
        EXPECT_TRUE(sessionMain->CloseCallSession(s, kCloseByApplication));
    });
    EXPECT_EQ(caller.Wait(std::chrono::seconds(60)), 0) << caller.Log();
    EXPECT_EQ(callee.Wait(std::chrono::seconds(60)), 0) << callee.Log();
    ASSERT_TRUE(log.WaitFor(Line("EvtCallSessionClosing", s, 0, kCloseByApplication)));
    ASSERT_TRUE(callerCapture.Stop()) << callerCapture.Log();
    ASSERT_TRUE(calleeCapture.Stop()) << calleeCapture.Log();
    // Every wrap of the loop is reported to the part that started it.
    EXPECT_GE(log.Count(Line("Hold.OnPlayWaveDone", s, 1, holdWave)), 1u);
    EXPECT_TRUE(log.Of("Play.").empty());

    const std::vector<RtpSeen> toCallee = RtpTo(calleeCapture.File(), calleeMedia);
    const std::vector<RtpSeen> toCaller = RtpTo(callerCapture.File(), callerMedia);
    const std::vector<std::int16_t> calleeHeard = HeardIn(toCallee, dir.Path(), "callee-heard");
    const std::vector<std::int16_t> callerHeard = HeardIn(toCaller, dir.Path(), "caller-heard");
    // The whole wave, and right after it its start again.
    ASSERT_EQ(musicSamples.size(), 8160u);
    const long at = FindWave(calleeHeard, musicSamples, musicSamples.size(), 1);
    ASSERT_GE(at, 0) << "the user's leg did not hear the hold wave";
    const std::vector<std::int16_t> rest(calleeHeard.begin() + at + static_cast<long>(musicSamples.size()),
                                         calleeHeard.end());
    EXPECT_EQ(FindWave(rest, musicSamples, 1600, 1), 0) << "the wave did not loop";
    EXPECT_EQ(FindWave(callerHeard, musicSamples, 800, 1), -1) << "the leg that held heard the music";
}

}  // namespace
