// SIPREC connects against sipp on 127.0.0.1 over UDP: a sipp phone calls
// the agent, the host answers it, plays a tone into it and streams it to a
// recording server, which is a sipp phone registered as a user (digest)
// whose out-of-call scenario answers the recording call, or a sipp behind a
// line. The recording server's scenario checks Require: siprec, the source
// Contact, the multipart body with two sendonly streams and the metadata,
// and the stop metadata of the BYE; it answers with two ports, and tshark
// sees RTP reaching both. A second connect replaces the first; hanging up
// the recorded call ends its recording call first. A refusal (486), silence,
// the recording server's own BYE and an answer without a codec in common
// give the recording events and end only the recording call.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "tests/sip/server/CallSippSupport.h"
#include "tests/support/SiprecRecorder.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace callsipp;

constexpr std::uint32_t kNoCall = CMainServerSIP::kNoCall;

// Polls pred (which may run server operations).
bool Eventually(const std::function<bool()>& pred)
{
    return quor_test::WaitUntil(pred);
}

// How often text occurs in a capture's live listing as a datagram's
// destination port.
std::size_t DatagramsTo(const std::string& listing, int port)
{
    const std::string mark = " " + std::to_string(port) + " Len=";
    std::size_t n = 0;
    for (auto at = listing.find(mark); at != std::string::npos; at = listing.find(mark, at + 1))
        ++n;
    return n;
}

class SiprecSipp : public CallSippFixture {
protected:
    // Runs a server operation on the server thread.
    template <class F>
    auto Op(F f)
    {
        decltype(f(*m_server)) result{};
        On([&] { result = f(*m_server); });
        return result;
    }
    void SetUp() override
    {
        CallSippFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_GT(Open(false), 0);
        AddCatchAll(false, "");
        On([&] {
            ASSERT_TRUE(m_server->AddUser("alice", "secret", ""));
            m_wave = m_server->LoadWave("", ToneWave(8000));
            ASSERT_NE(kNoCall, m_wave);
        });
        ASSERT_TRUE(m_recPorts.Hold());
        m_firstPort = m_recPorts.First();
        m_secondPort = m_recPorts.Second();
    }
    void TearDown() override
    {
        m_sipp.Kill();
        if (m_caller.joinable())
            m_caller.join();
        CallSippFixture::TearDown();
    }

    // The host: decides the registration, answers the phone's call with
    // A-law, plays the tone into it and runs onConnected on it.
    void Host(std::function<void(std::uint32_t recorded)> onConnected)
    {
        React([this, onConnected](const std::string& e) {
            if (e.rfind("register alice ", 0) == 0) {
                const std::uint64_t regId = std::stoull(e.substr(e.rfind(' ') + 1));
                Check(Op([&](CMainServerSIP& s) { return s.AuthRegister(regId); }), "auth");
            } else if (e.rfind("IncomingCall ", 0) == 0) {
                const std::uint32_t id = CallIdOf(e);
                m_recorded = id;
                Check(Op([&](CMainServerSIP& s) { return s.AcceptCall(id, "2", 0, ""); }), "accept");
            } else if (e.rfind("CallConnected ", 0) == 0 && CallIdOf(e) == m_recorded) {
                const std::uint32_t id = CallIdOf(e);
                Check(Op([&](CMainServerSIP& s) { return s.PlayWave(m_wave, id, true, 0); }), "play");
                onConnected(id);
            }
        });
    }
    // A recording call to the registered user alice.
    bool ConnectUser(std::uint32_t recorded, std::uint32_t timeoutWord = 0, const char* codecs = "32")
    {
        return Op([&](CMainServerSIP& s) {
            return s.ConnectToServerRECUser(recorded, "alice", "Agent", "agent", "", "", "", "", codecs, timeoutWord);
        });
    }

    // sipp registering as alice; its out-of-call scenario is the recording
    // server. True once the registration succeeded.
    bool StartRecorder(const char* scenario)
    {
        if (!m_sipp.Start(quortest::SiprecRecorderArgs(m_port, Scenario("uac-register-then-wait.xml"),
                                                       Scenario(scenario), "alice", m_recPorts, m_dir.Path()),
                          m_dir.Path() / "sipp.log"))
            return false;
        return m_target.WaitForEvents("success alice", 1);
    }
    // The phone that calls the agent and plays A-law until our BYE; its run
    // ends on its own thread.
    void StartCaller()
    {
        const auto scenario =
            quortest::WriteSiprecCallerScenario(Scenario("uac-call-play-wait-bye.xml"), m_dir.Path() / "caller");
        m_caller =
            std::thread([this, scenario] { m_callerRc = quortest::RunSiprecCaller(scenario, m_port, m_callerLogs); });
    }
    int WaitCaller()
    {
        if (m_caller.joinable())
            m_caller.join();
        return m_callerRc;
    }

    std::uint32_t RecordingOf(std::uint32_t recorded)
    {
        return Op([&](CMainServerSIP& s) { return s.GetRecPairs().RecordingOf(recorded); });
    }
    bool LegOpen(std::uint32_t id)
    {
        return Op([&](CMainServerSIP& s) { return s.GetCallPool().Find(id) != nullptr; });
    }
    std::size_t Count(const std::string& prefix)
    {
        std::size_t n = 0;
        for (const auto& e : m_target.Events())
            n += e.rfind(prefix, 0) == 0;
        return n;
    }
    // The SIPREC INVITEs we sent, and the BYEs that carried stop metadata,
    // each once however often it went.
    std::vector<std::string> RecInvites()
    {
        std::vector<std::string> out;
        for (const auto& s : SentOnceStarting("INVITE "))
            if (Header(s, "Require") == "siprec")
                out.push_back(s);
        return out;
    }
    std::vector<std::string> StopByes()
    {
        std::vector<std::string> out;
        for (const auto& s : SentOnceStarting("BYE "))
            if (Header(s, "Content-Type") == "application/rs-metadata+xml")
                out.push_back(s);
        return out;
    }
    std::string RecorderLogs() { return UasLogs() + quortest::ReadText(m_dir.Path() / "actions.log"); }
    // What the server saw while a recording sent nothing, a line each: the
    // first lines of a failure are what a loaded run's summary keeps.
    std::string MediaFacts()
    {
        std::string out = "\nevents:";
        for (const auto& e : m_target.Events())
            out += " | " + e;
        out += "\nerrors:";
        for (const auto& e : m_target.Errors())
            out += " | " + e;
        out += "\nreceived:";
        for (const auto& d : m_target.Diagnostics())
            if (!d.sent)
                out += " | " + StartLine(d.text) + " (" + Header(d.text, "CSeq") + ")";
        return out;
    }

    void Check(bool ok, const std::string& what)
    {
        if (!ok) {
            std::lock_guard lock(m_mutex);
            m_failures.push_back(what);
        }
    }
    std::vector<std::string> Failures()
    {
        std::lock_guard lock(m_mutex);
        return m_failures;
    }

    std::uint32_t m_wave = kNoCall;
    std::atomic<std::uint32_t> m_recorded{kNoCall};
    quortest::SiprecRecorderPorts m_recPorts;
    int m_firstPort = -1;
    int m_secondPort = -1;
    std::thread m_caller;
    std::atomic<int> m_callerRc{-1};
    std::string m_callerLogs;
    std::mutex m_mutex;
    std::vector<std::string> m_failures;
};

TEST_F(SiprecSipp, ARegisteredRecorderGetsBothStreamsASecondConnectReplacesTheFirst)
{
    QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(quortest::kTshark), quortest::kTshark);
    ASSERT_TRUE(std::filesystem::exists(quortest::kSiprecCallerPcap));
    std::filesystem::create_directories(m_dir.Path() / "cap1");
    std::filesystem::create_directories(m_dir.Path() / "cap2");
    quortest::LoopbackCapture first, second;
    ASSERT_TRUE(first.Start(m_dir.Path() / "cap1", "udp", m_firstPort)) << first.Log();
    ASSERT_TRUE(second.Start(m_dir.Path() / "cap2", "udp", m_secondPort)) << second.Log();
    Host([this](std::uint32_t recorded) { Check(ConnectUser(recorded), "connect"); });
    ASSERT_TRUE(StartRecorder("uas-siprec-answer.xml")) << RecorderLogs();
    StartCaller();
    ASSERT_TRUE(m_target.WaitForEvents("ServerConnectedREC", 1)) << RecorderLogs() << m_callerLogs;
    const std::uint32_t recorded = m_recorded;
    EXPECT_EQ(1u, Count("ServerConnectedREC " + std::to_string(recorded)));
    const std::uint32_t firstRecording = RecordingOf(recorded);
    ASSERT_NE(kNoCall, firstRecording);

    // The caller's A-law and our tone on their two streams.
    const auto streamed = [&](quortest::LoopbackCapture& c, int port) { return DatagramsTo(c.Listing(), port) >= 50; };
    EXPECT_TRUE(Eventually([&] { return streamed(first, m_firstPort) && streamed(second, m_secondPort); }))
        << DatagramsTo(first.Listing(), m_firstPort) << " and " << DatagramsTo(second.Listing(), m_secondPort)
        << " datagrams; recv PT " << Op([&](CMainServerSIP& s) { return s.GetCallCodecRecv(recorded); })
        << MediaFacts();

    // A second connect: the first recording call gets its BYE with the stop
    // metadata, the new one streams on.
    EXPECT_TRUE(ConnectUser(recorded)) << Op([](CMainServerSIP& s) { return s.GetQuorErrorCode(); });
    ASSERT_TRUE(m_target.WaitForEvents("ServerConnectedREC", 2)) << RecorderLogs();
    const std::uint32_t secondRecording = RecordingOf(recorded);
    EXPECT_NE(kNoCall, secondRecording);
    EXPECT_NE(firstRecording, secondRecording);
    EXPECT_TRUE(m_target.WaitForEvents("CallRemoved " + std::to_string(firstRecording), 1)) << "its BYE answered";

    // The host hangs up: the recording call ends first, then the call.
    EXPECT_TRUE(Op([&](CMainServerSIP& s) { return s.CloseCall(recorded); }));
    EXPECT_EQ(0, WaitCaller()) << m_callerLogs;
    EXPECT_TRUE(m_target.WaitForEvents("CallRemoved " + std::to_string(secondRecording), 1)) << RecorderLogs();
    ASSERT_TRUE(first.Stop()) << first.Log();
    ASSERT_TRUE(second.Stop()) << second.Log();
    EXPECT_EQ(std::vector<std::string>(), Failures());
    EXPECT_EQ(0u, Count("ServerFailedREC") + Count("ServerTimeoutREC") + Count("ServerHungupREC"));

    const auto invites = RecInvites();
    ASSERT_EQ(2u, invites.size());
    EXPECT_EQ(0u, StartLine(invites[0]).rfind("INVITE sip:alice@127.0.0.1:", 0)) << StartLine(invites[0]);
    EXPECT_NE(std::string::npos, Header(invites[0], "Contact").find("+sip.src")) << invites[0];
    // The reports of what we sent come on their own road: wait for all three.
    EXPECT_EQ(3u, SentStartingOnceThere("BYE ", 3).size()) << "the two recording calls and the call";
    const auto byes = StopByes();
    ASSERT_EQ(2u, byes.size());
    EXPECT_EQ(Header(invites[0], "Call-ID"), Header(byes[0], "Call-ID"));
    EXPECT_EQ(Header(invites[1], "Call-ID"), Header(byes[1], "Call-ID"));
    const std::string actions = quortest::ReadText(m_dir.Path() / "actions.log");
    std::size_t checked = 0;
    for (auto at = actions.find("REC BYE stop metadata ok"); at != std::string::npos;
         at = actions.find("REC BYE stop metadata ok", at + 1))
        ++checked;
    EXPECT_EQ(2u, checked) << actions;
    EXPECT_EQ(std::string::npos, quortest::ReadText(m_dir.Path() / "errors.log").find("regexp")) << RecorderLogs();

    // RTP on both ports, in the answer's codec.
    for (auto [capture, port] : {std::pair{&first, m_firstPort}, std::pair{&second, m_secondPort}}) {
        SCOPED_TRACE(port);
        const auto fields = m_dir.Path() / ("rtp-" + std::to_string(port) + ".txt");
        const std::string command = std::string(quortest::kTshark) + " -r " + capture->File().string() +
                                    " -d udp.port==" + std::to_string(port) +
                                    ",rtp -Y 'rtp && udp.dstport==" + std::to_string(port) +
                                    "' -T fields -e rtp.p_type > " + fields.string() + " 2>/dev/null";
        ASSERT_EQ(0, std::system(command.c_str()));
        std::istringstream lines(quortest::ReadText(fields));
        int packets = 0, pcmu = 0;
        for (std::string line; std::getline(lines, line);) {
            ++packets;
            pcmu += line == "0";
        }
        EXPECT_GE(packets, 50);
        EXPECT_EQ(packets, pcmu) << "every packet in the answer's codec";
    }
    CheckWithTshark();
}

// The recording server refuses, stays silent, or ends the recording itself:
// the recorded call hears the recording event, only the recording call ends.
struct EndCase {
    const char* name;
    const char* scenario;
    std::uint32_t timeoutWord;
    const char* event;     // the recording event after the recorded call's id
    bool cancel;           // we gave up with a CANCEL
    bool pairUntilRemoved; // the pair outlives the close, until the leg is removed
};
const EndCase kEndCases[] = {
    {"busy_486", "uas-call-busy.xml", 0, "ServerFailedREC %u 486 Busy Here", false, false},
    {"silent", "uas-call-silent.xml", 3, "ServerTimeoutREC %u", true, false},
    {"recorder_bye", "uas-siprec-answer-then-bye.xml", 0, "ServerHungupREC %u", false, true},
};

class SiprecSippEnd : public SiprecSipp, public ::testing::WithParamInterface<EndCase> {};

TEST_P(SiprecSippEnd, TheRecordingEventReachesTheRecordedCallAndOnlyTheRecordingCallEnds)
{
    const EndCase& c = GetParam();
    Host([this, &c](std::uint32_t recorded) { Check(ConnectUser(recorded, c.timeoutWord), "connect"); });
    ASSERT_TRUE(StartRecorder(c.scenario)) << RecorderLogs();
    StartCaller();
    ASSERT_TRUE(m_target.WaitForEvents("CallConnected ", 1)) << m_callerLogs;
    const std::uint32_t recorded = m_recorded;
    char expected[96];
    std::snprintf(expected, sizeof expected, c.event, recorded);
    ASSERT_TRUE(m_target.WaitForEvents(expected, 1, std::chrono::seconds(60))) << RecorderLogs();
    // The recording call: the one leg besides the recorded call.
    std::uint32_t recording = kNoCall;
    for (const auto& e : m_target.Events())
        if (e.rfind("CallConnecting ", 0) == 0 && CallIdOf(e) != recorded)
            recording = CallIdOf(e);
    ASSERT_NE(kNoCall, recording);
    ASSERT_TRUE(m_target.WaitForEvents("CallClosed " + std::to_string(recording), 1)) << RecorderLogs();
    if (c.pairUntilRemoved) {
        // The recording server's BYE was answered; the pair goes with the leg.
        ASSERT_TRUE(m_target.WaitForEvents("CallRemoved " + std::to_string(recording), 1, std::chrono::seconds(90)))
            << RecorderLogs();
    }
    EXPECT_EQ(kNoCall, RecordingOf(recorded)) << "the pair left with its recording call";
    EXPECT_TRUE(LegOpen(recorded));
    EXPECT_EQ(0u, Count("CallClosed " + std::to_string(recorded)));
    EXPECT_EQ(1u, Count("ServerFailedREC") + Count("ServerTimeoutREC") + Count("ServerHungupREC"));
    if (c.cancel)
        EXPECT_FALSE(SentStartingOnceThere("CANCEL ").empty());
    else
        EXPECT_TRUE(SentStarting("CANCEL ").empty());

    EXPECT_TRUE(Op([&](CMainServerSIP& s) { return s.CloseCall(recorded); }));
    EXPECT_EQ(0, WaitCaller()) << m_callerLogs;
    EXPECT_EQ(1u, SentStartingOnceThere("BYE ").size()) << "only the call's: its recording call had ended";
    EXPECT_TRUE(StopByes().empty());
    EXPECT_EQ(std::vector<std::string>(), Failures());
    CheckWithTshark();
}

INSTANTIATE_TEST_SUITE_P(Recorder, SiprecSippEnd, ::testing::ValuesIn(kEndCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The recording server answers mu-law only to our offer of A-law only: the
// recording fails once with the cause, the 2xx is acknowledged and the
// recording call ended with BYE (the recorder's scenario checks its stop
// metadata and answers it), the pair goes and the recorded call stays up
// until the host hangs it up.
TEST_F(SiprecSipp, AnAnswerWithoutACommonCodecFailsTheRecordingAndEndsItsCall)
{
    Host([this](std::uint32_t recorded) { Check(ConnectUser(recorded, 0, "2"), "connect"); });
    ASSERT_TRUE(StartRecorder("uas-siprec-answer.xml")) << RecorderLogs();
    StartCaller();
    ASSERT_TRUE(m_target.WaitForEvents("CallConnected ", 1)) << m_callerLogs;
    const std::uint32_t recorded = m_recorded;
    const std::string failed =
        "ServerFailedREC " + std::to_string(recorded) + " 488 Invalid codec OR no codec found for voice streaming";
    ASSERT_TRUE(m_target.WaitForEvents(failed, 1, std::chrono::seconds(60))) << RecorderLogs();
    std::uint32_t recording = kNoCall;
    for (const auto& e : m_target.Events())
        if (e.rfind("CallConnecting ", 0) == 0 && CallIdOf(e) != recorded)
            recording = CallIdOf(e);
    ASSERT_NE(kNoCall, recording);
    // The recorder answered our BYE: the leg is gone at once.
    ASSERT_TRUE(m_target.WaitForEvents("CallRemoved " + std::to_string(recording), 1, std::chrono::seconds(60)))
        << RecorderLogs();
    EXPECT_EQ(kNoCall, RecordingOf(recorded));
    EXPECT_TRUE(LegOpen(recorded));
    EXPECT_EQ(0u, Count("CallClosed " + std::to_string(recorded)));
    EXPECT_EQ(0u, Count("ServerConnectedREC"));
    EXPECT_EQ(1u, Count("ServerFailedREC"));
    EXPECT_EQ(0u, Count("ServerTimeoutREC") + Count("ServerHungupREC"));

    // The recording call's messages: its INVITE offered A-law only, the 2xx
    // got its ACK, then came the BYE with the stop metadata.
    const auto invites = RecInvites();
    ASSERT_EQ(1u, invites.size());
    const std::string callId = Header(invites[0], "Call-ID");
    EXPECT_EQ(std::string::npos, invites[0].find("PCMU")) << invites[0];
    // (The report of the BYE sent comes on its own road; a resend under load
    // shows as a repeat, which is folded.)
    SentStartingOnceThere("BYE ");
    std::vector<std::string> ofRecording;
    for (const auto& m : Sent()) {
        const std::string method = StartLine(m).substr(0, StartLine(m).find(' '));
        if (Header(m, "Call-ID") == callId && method != "SIP/2.0" &&
            (ofRecording.empty() || ofRecording.back() != method))
            ofRecording.push_back(method);
    }
    EXPECT_EQ((std::vector<std::string>{"INVITE", "ACK", "BYE"}), ofRecording);
    const auto byes = StopByes();
    ASSERT_EQ(1u, byes.size());
    EXPECT_EQ(callId, Header(byes[0], "Call-ID"));
    const std::string actions = quortest::ReadText(m_dir.Path() / "actions.log");
    EXPECT_NE(std::string::npos, actions.find("REC BYE stop metadata ok")) << actions;
    EXPECT_EQ(std::string::npos, quortest::ReadText(m_dir.Path() / "errors.log").find("regexp")) << RecorderLogs();

    // The recorded call is still a call: the host's hang-up ends it.
    EXPECT_TRUE(Op([&](CMainServerSIP& s) { return s.CloseCall(recorded); }));
    EXPECT_EQ(0, WaitCaller()) << m_callerLogs;
    EXPECT_EQ(2u, SentStartingOnceThere("BYE ", 2).size()) << "the recording call's and the call's";
    EXPECT_EQ(std::vector<std::string>(), Failures());
    CheckWithTshark();
}

// Through a line to a sipp recording server: its whole scenario, the
// INVITE's and the BYE's checks included, ends in success.
TEST_F(SiprecSipp, ThroughALineToARecordingServer)
{
    const int uasPort = quortest::FreeLoopbackPort(false);
    ASSERT_TRUE(m_sipp.Start({quortest::kSipp, "-sf", Scenario("uas-siprec-answer.xml"), "-i", "127.0.0.1", "-p",
                              std::to_string(uasPort), "-mp", std::to_string(m_firstPort), "-key", "rec_port2",
                              std::to_string(m_secondPort), "-t", "u1", "-m", "1", "-nostdin", "-timeout", "120s",
                              "-trace_err", "-error_file", (m_dir.Path() / "errors.log").string()},
                             m_dir.Path() / "sipp.log"));
    for (int i = 0; i < 400 && !quortest::LoopbackPortTaken(false, uasPort); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    AddLine(false, uasPort);
    Host([this](std::uint32_t recorded) {
        Check(Op([&](CMainServerSIP& s) {
                  return s.ConnectToServerRECLine(recorded, 5, "Agent", "agent", "", "", "", "rec", "32", 0);
              }),
              "connect");
    });
    StartCaller();
    ASSERT_TRUE(m_target.WaitForEvents("ServerConnectedREC", 1)) << UasLogs() << m_callerLogs;
    const std::uint32_t recorded = m_recorded;
    EXPECT_TRUE(Op([&](CMainServerSIP& s) { return s.CloseCall(recorded); }));
    EXPECT_EQ(0, WaitUas()) << UasLogs();
    EXPECT_EQ(0, WaitCaller()) << m_callerLogs;
    EXPECT_EQ(std::vector<std::string>(), Failures());
    const auto invites = RecInvites();
    ASSERT_EQ(1u, invites.size());
    EXPECT_EQ(0u, StartLine(invites[0]).rfind("INVITE sip:rec@127.0.0.1:" + std::to_string(uasPort), 0))
        << StartLine(invites[0]);
    EXPECT_NE(std::string::npos, Header(invites[0], "From").find("<sip:agent@127.0.0.1>")) << invites[0];
    EXPECT_EQ(1u, StopByes().size());
    CheckWithTshark();
}

}  // namespace
