// The server's call operations, as the layer above calls them, against sipp
// on 127.0.0.1 over UDP and TCP: a sipp call rung with early media (180,
// then a 183 with SDP) and answered with the host's answer header and
// User-Agent, which sipp's regular expressions check, then closed twice; a
// call dialled through a line to a sipp that answers, its remote codec list
// taken from the answer, its Contact user the one the dial named; a call dialled to a user that a sipp phone registered with
// digest, reaching the phone at its registered address; hold, unhold and a
// re-INVITE with a new local party and direction on a dialled call; over
// UDP a wave, an RFC 2833 digit and a memory recording on a dialled call. tshark reads
// everything the server sent.
#include <gtest/gtest.h>

#include <atomic>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>

#include "tests/sip/server/CallSippSupport.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace callsipp;

constexpr std::uint32_t kNoCall = CMainServerSIP::kNoCall;

// The last word of an event text: the registration id of "register ...".
std::uint64_t LastNumber(const std::string& event)
{
    const auto space = event.rfind(' ');
    return std::stoull(event.substr(space + 1));
}

class CallOpsSipp : public CallSippFixture, public ::testing::WithParamInterface<TransportCase> {
protected:
    bool Tcp() const { return GetParam().sipp[0] == 't'; }

    // Runs a server operation on the server thread.
    template <class F>
    auto Op(F f)
    {
        decltype(f(*m_server)) result{};
        On([&] { result = f(*m_server); });
        return result;
    }

    std::mutex m_mutex;
    std::vector<std::string> m_failures;
    void Check(bool ok, const std::string& what)
    {
        if (!ok) {
            std::lock_guard lock(m_mutex);
            m_failures.push_back(what);
        }
    }
};

TEST_P(CallOpsSipp, RungWithEarlyMediaAnsweredWithTheHostsHeaderThenClosedTwice)
{
    ASSERT_GT(Open(Tcp()), 0);
    AddCatchAll(Tcp(), "");
    ASSERT_TRUE(Op([](CMainServerSIP& s) { return s.AddCustomHeader(4, "Organization", "answered-by-host"); }));
    ASSERT_TRUE(Op([](CMainServerSIP& s) { return s.SetUserAgentName("QuorOpsTest/1.0"); }));
    // Written by the host's thread after its first close, which can end the
    // call before this second one ran: the test waits for it, not for CallClosed alone.
    std::atomic<int> secondClose{0};
    React([&](const std::string& e) {
        const std::uint32_t id = CallIdOf(e);
        if (e.rfind("IncomingCall ", 0) == 0) {
            Check(Op([&](CMainServerSIP& s) { return s.EnableEarlyMedia(id); }), "early media");
            bool final = true;
            Check(Op([&](CMainServerSIP& s) { return s.SendStatusResponse(id, 180, "Ringing", "", final, "32"); }),
                  "180");
            Check(!final, "a 180 is no final response");
            Check(Op([&](CMainServerSIP& s) { return s.AcceptCall(id, "32", 0, ""); }), "accept");
        } else if (e.rfind("CallConnected ", 0) == 0) {
            Check(Op([&](CMainServerSIP& s) { return s.CloseCall(id); }), "close");
            Op([&](CMainServerSIP& s) {
                secondClose = s.CloseCall(id) ? -1 : s.GetQuorErrorCode();
                return true;
            });
        }
    });
    EXPECT_EQ(0, RunUac("uac-call-early-media.xml", GetParam().sipp)) << m_uacLogs;
    EXPECT_EQ(1, m_uacSuccess) << m_uacLogs;
    ASSERT_TRUE(m_target.WaitForEvents("CallClosed", 1));
    ASSERT_TRUE(quor_test::WaitUntil([&] { return secondClose.load() != 0; }));
    EXPECT_EQ(std::vector<std::string>(), m_failures);
    EXPECT_EQ(222, secondClose.load());
    EXPECT_EQ(1u, SentStartingOnceThere("SIP/2.0 180").size());
    const auto early = SentStarting("SIP/2.0 183");
    ASSERT_EQ(1u, early.size());
    EXPECT_EQ("sendrecv", Header(early[0], "P-Early-Media"));
    EXPECT_EQ("", Header(early[0], "Organization")) << "kind 4 belongs to the 200 only";
    const auto answers = SentStarting("SIP/2.0 200");
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ("answered-by-host", Header(answers[0], "Organization"));
    EXPECT_EQ(1u, SentStartingOnceThere("BYE ").size());
    CheckWithTshark();
}

TEST_P(CallOpsSipp, DialledThroughALineTakesTheAnswersCodecs)
{
    ASSERT_GT(Open(Tcp()), 0);
    const int uasPort = quortest::FreeLoopbackPort(Tcp());
    ASSERT_TRUE(StartUas("uas-call-answer.xml", GetParam().sipp, uasPort)) << UasLogs();
    ASSERT_TRUE(Op([&](CMainServerSIP& s) {
        return s.AddLine(5, Tcp() ? 1 : 0, "Line", "alice", "alice", "secret", "127.0.0.1", "127.0.0.1", uasPort);
    }));
    std::string remoteList;
    React([&](const std::string& e) {
        const std::uint32_t id = CallIdOf(e);
        if (e.rfind("DialCallConnected ", 0) == 0) {
            remoteList = Op([&](CMainServerSIP& s) { return std::string(s.GetCallCodecList(id, false).GetBuffer()); });
            Check(Op([&](CMainServerSIP& s) { return s.CloseCall(id); }), "close");
        }
    });
    const std::uint32_t id = Op([this](CMainServerSIP& s) {
        const std::uint32_t dialled = s.DialCallLine(5, "Agent", "agent", "Line", "alice", "alice", "bob", "32", 0);
        KeepSipCallId(dialled);
        return dialled;
    });
    ASSERT_NE(kNoCall, id) << Op([](CMainServerSIP& s) { return s.GetQuorErrorCode(); });
    EXPECT_EQ(0, WaitUas()) << UasLogs();
    ASSERT_TRUE(m_target.WaitForEvents("CallClosed " + std::to_string(id), 1));
    EXPECT_EQ(std::vector<std::string>(), m_failures);
    EXPECT_EQ(ExpectedEvents(id, {"CallConnecting 100", "CallConnecting 180", "DialCallConnected"}),
              m_target.EventsOf(id));
    // sipp answered mu-law first, then A-law.
    EXPECT_EQ("32", remoteList);
    const auto invites = SentStarting("INVITE ");
    ASSERT_EQ(1u, invites.size());
    EXPECT_EQ(0u, StartLine(invites[0]).rfind("INVITE sip:bob@127.0.0.1:" + std::to_string(uasPort), 0))
        << StartLine(invites[0]);
    EXPECT_NE(std::string::npos, Header(invites[0], "From").find("\"Agent\" <sip:agent@127.0.0.1>"))
        << Header(invites[0], "From");
    EXPECT_NE(std::string::npos, Header(invites[0], "Contact").find("sip:alice@")) << invites[0];
    CheckWithTshark();
}

TEST_P(CallOpsSipp, HoldUnholdAndAReInviteWithANewPartyAndDirection)
{
    ASSERT_GT(Open(Tcp()), 0);
    const int uasPort = quortest::FreeLoopbackPort(Tcp());
    ASSERT_TRUE(StartUas("uas-call-hold-unhold-reinvite.xml", GetParam().sipp, uasPort)) << UasLogs();
    ASSERT_TRUE(Op([&](CMainServerSIP& s) {
        return s.AddLine(5, Tcp() ? 1 : 0, "Line", "alice", "alice", "secret", "127.0.0.1", "127.0.0.1", uasPort);
    }));
    React([&](const std::string& e) {
        const std::uint32_t id = CallIdOf(e);
        if (e.rfind("DialCallConnected ", 0) == 0) {
            Check(Op([&](CMainServerSIP& s) { return s.HoldCall(id, true); }), "hold");
        } else if (e.rfind("HoldCallSuccess ", 0) == 0) {
            Check(Op([&](CMainServerSIP& s) { return s.HoldCall(id, false); }), "unhold");
        } else if (e.rfind("UnHoldCallSuccess ", 0) == 0) {
            // Direction 3 is inactive; "2" leaves A-law alone in our offer.
            Check(Op([&](CMainServerSIP& s) { return s.ReInviteCall(id, "Desk", "desk", "2", 3, 0); }), "re-INVITE");
        }
    });
    const std::uint32_t id = Op([this](CMainServerSIP& s) {
        const std::uint32_t dialled = s.DialCallLine(5, "Agent", "agent", "Line", "alice", "alice", "bob", "32", 0);
        KeepSipCallId(dialled);
        return dialled;
    });
    ASSERT_NE(kNoCall, id);
    // The ACK of the re-INVITE's 200 is the fourth ACK we send.
    ASSERT_TRUE(m_target.WaitFor([&] {
        size_t acks = 0;
        for (const auto& d : m_target.diagnostics)
            acks += d.sent && StartLine(d.text).rfind("ACK ", 0) == 0;
        return acks >= 4;
    })) << UasLogs();
    EXPECT_TRUE(Op([&](CMainServerSIP& s) { return s.CloseCall(id); }));
    EXPECT_EQ(0, WaitUas()) << UasLogs();
    EXPECT_EQ(std::vector<std::string>(), m_failures);
    EXPECT_EQ(ExpectedEvents(id, {"CallConnecting 100", "DialCallConnected", "HoldCallTrying", "HoldCallSuccess",
                                        "UnHoldCallTrying", "UnHoldCallSuccess"}),
              m_target.EventsOf(id));
    const auto invites = SentStarting("INVITE ");
    ASSERT_EQ(4u, invites.size());
    EXPECT_NE(std::string::npos, invites[3].find("m=audio ")) << invites[3];
    EXPECT_NE(std::string::npos, invites[3].find(" RTP/AVP 8 ")) << invites[3];
    EXPECT_EQ(std::string::npos, invites[3].find("PCMU")) << invites[3];
    CheckWithTshark();
}

TEST_P(CallOpsSipp, DialledToAUserThatRegisteredWithDigest)
{
    ASSERT_GT(Open(Tcp()), 0);
    ASSERT_TRUE(Op([](CMainServerSIP& s) { return s.AddUser("alice", "secret", "32"); }));
    // Before the phone registers the user exists but cannot be reached.
    EXPECT_EQ(kNoCall, Op([](CMainServerSIP& s) { return s.DialCallUser("alice", "", "", "", "", "", "", "", 0); }));
    EXPECT_EQ(233, Op([](CMainServerSIP& s) { return s.GetQuorErrorCode(); }));
    std::atomic<std::uint32_t> dialled{kNoCall};
    React([&](const std::string& e) {
        if (e.rfind("register alice ", 0) == 0) {
            const std::uint64_t regId = LastNumber(e);
            Check(Op([&](CMainServerSIP& s) { return s.AuthRegister(regId); }), "auth");
        } else if (e.rfind("success alice ", 0) == 0) {
            dialled = Op([](CMainServerSIP& s) {
                return s.DialCallUser("alice", "Agent", "agent", "", "", "", "", "32", 0);
            });
            Check(dialled != kNoCall, "dial");
        } else if (e.rfind("DialCallConnected ", 0) == 0) {
            Check(Op([&](CMainServerSIP& s) { return s.CloseCall(CallIdOf(e)); }), "close");
        }
    });
    // The phone registers, and its out-of-call scenario answers our INVITE.
    const int phonePort = quortest::FreeLoopbackPort(Tcp());
    ASSERT_TRUE(m_sipp.Start({quortest::kSipp, "127.0.0.1:" + std::to_string(m_port), "-sf",
                              Scenario("uac-register-then-wait.xml"), "-oocsf", Scenario("uas-call-answer.xml"), "-t",
                              GetParam().sipp, "-s", "alice", "-i", "127.0.0.1", "-p", std::to_string(phonePort),
                              "-mp", std::to_string(quortest::FreeLoopbackPort(false)), "-m", "1", "-nostdin",
                              "-timeout", "120s", "-trace_err", "-error_file", (m_dir.Path() / "errors.log").string()},
                             m_dir.Path() / "sipp.log"));
    ASSERT_TRUE(m_target.WaitForEvents("DialCallConnected", 1)) << UasLogs();
    const std::uint32_t id = dialled;
    ASSERT_TRUE(m_target.WaitForEvents("CallClosed " + std::to_string(id), 1)) << UasLogs();
    EXPECT_EQ(std::vector<std::string>(), m_failures);
    const auto invites = SentStarting("INVITE ");
    ASSERT_EQ(1u, invites.size());
    // At the registered address, with its transport.
    EXPECT_EQ("INVITE sip:alice@127.0.0.1:" + std::to_string(phonePort) + ";transport=" + (Tcp() ? "tcp" : "udp") +
                  " SIP/2.0",
              StartLine(invites[0]));
    EXPECT_NE(std::string::npos, Header(invites[0], "From").find("<sip:agent@")) << Header(invites[0], "From");
    // Our BYE was answered: the leg left the table.
    EXPECT_TRUE(m_target.WaitForEvents("CallRemoved " + std::to_string(id), 1));
    CheckWithTshark();
}

// Over UDP: a wave played into a dialled call and an RFC 2833 digit reach
// sipp's media port as one RTP stream without gaps (tshark reads it), and
// the call's memory recording comes back as a WAV image.
class CallOpsMedia : public CallSippFixture {};

TEST_F(CallOpsMedia, WaveDigitAndRecordingOfADialledCall)
{
    QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(quortest::kTshark), quortest::kTshark);
    ASSERT_GT(Open(false), 0);
    const int uasPort = quortest::FreeLoopbackPort(false);
    const int mediaPort = quortest::FreeLoopbackPort(false);
    quortest::LoopbackCapture capture;
    ASSERT_TRUE(capture.Start(m_dir.Path(), "udp", mediaPort)) << capture.Log();
    ASSERT_TRUE(m_sipp.Start({quortest::kSipp, "-sf", Scenario("uas-call-answer-dtmf.xml"), "-i", "127.0.0.1",
                              "-p", std::to_string(uasPort), "-mp", std::to_string(mediaPort), "-t", "u1",
                              "-m", "1", "-nostdin", "-timeout", "120s", "-trace_err", "-error_file",
                              (m_dir.Path() / "errors.log").string()},
                             m_dir.Path() / "sipp.log"));
    for (int i = 0; i < 400 && !quortest::LoopbackPortTaken(false, uasPort); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::uint32_t wave = kNoCall;
    On([&] {
        ASSERT_TRUE(m_server->AddLine(5, 0, "Line", "alice", "alice", "secret", "127.0.0.1", "127.0.0.1",
                                      uasPort));
        wave = m_server->LoadWave("", ToneWave(8000));
    });
    ASSERT_NE(kNoCall, wave);
    std::vector<std::string> failures;
    React([&](const std::string& e) {
        if (e.rfind("DialCallConnected ", 0) == 0) {
            const std::uint32_t id = CallIdOf(e);
            On([&] {
                if (!m_server->StartRecordCall("", id, 0))
                    failures.push_back("record " + std::to_string(m_server->GetQuorErrorCode()));
                if (!m_server->PlayWave(wave, id, false, 0))
                    failures.push_back("play " + std::to_string(m_server->GetQuorErrorCode()));
                if (!m_server->SendDigitDTMF(0, id, 5))
                    failures.push_back("digit " + std::to_string(m_server->GetQuorErrorCode()));
            });
        } else if (e.rfind("PlayWaveDone ", 0) == 0) {
            std::istringstream words(e);
            std::string name;
            std::uint32_t waveId = 0, id = 0;
            words >> name >> waveId >> id;
            On([&] {
                if (!m_server->StopRecordCall(id))
                    failures.push_back("stop " + std::to_string(m_server->GetQuorErrorCode()));
                if (!m_server->CloseCall(id))
                    failures.push_back("close " + std::to_string(m_server->GetQuorErrorCode()));
            });
        }
    });
    std::uint32_t id = kNoCall;
    On([&] { id = m_server->DialCallLine(5, "Agent", "agent", "Line", "alice", "alice", "bob", "32", 0); });
    ASSERT_NE(kNoCall, id);
    EXPECT_EQ(0, WaitUas()) << UasLogs();
    ASSERT_TRUE(m_target.WaitForEvents("CallClosed " + std::to_string(id), 1));
    EXPECT_TRUE(m_target.WaitForEvents("RecordedWave " + std::to_string(id), 1));
    ASSERT_TRUE(capture.Stop()) << capture.Log();
    EXPECT_EQ(std::vector<std::string>(), failures);

    const auto fields = m_dir.Path() / "rtp.txt";
    const std::string command = std::string(quortest::kTshark) + " -r " + capture.File().string() +
                                " -d udp.port==" + std::to_string(mediaPort) +
                                ",rtp -d rtp.pt==101,rtpevent -Y rtp -T fields -E separator=, -e rtp.ssrc"
                                " -e rtp.seq -e rtp.p_type -e rtpevent.event_id > " +
                                fields.string() + " 2>/dev/null";
    ASSERT_EQ(0, std::system(command.c_str()));
    const std::string listing = quortest::ReadText(fields);
    std::istringstream lines(listing);
    int voice = 0, events = 0, gaps = 0;
    std::string ssrc;
    int previous = -1;
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::stringstream cols(line);
        for (std::string c; std::getline(cols, c, ',');)
            f.push_back(c);
        ASSERT_GE(f.size(), 3u) << line;
        if (ssrc.empty())
            ssrc = f[0];
        EXPECT_EQ(ssrc, f[0]) << "one stream";
        const int seq = std::stoi(f[1]);
        // A telephone-event packet may go out again under its number
        // (RFC 4733 section 2.5.1.4): a repeat, not a gap.
        const bool repeat = seq == previous && f[2] == "101";
        if (previous >= 0 && !repeat && seq != ((previous + 1) & 0xFFFF))
            ++gaps;
        previous = seq;
        voice += f[2] == "0";
        events += f[2] == "101" && f.size() > 3 && f[3] == "5";
    }
    // The wave in 20 ms packets after the digit, until the call closes on
    // the wave's end.
    EXPECT_GE(voice, 20);
    EXPECT_GT(events, 0) << "the digit as telephone-events";
    EXPECT_EQ(0, gaps) << "sequence numbers without a gap\n" << listing;
}

INSTANTIATE_TEST_SUITE_P(Transports, CallOpsSipp, ::testing::ValuesIn(kTransports),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
