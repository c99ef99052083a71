// The server objects over the real engine and SIP server, on a framework
// thread standing in for the SIP-layer thread, against real peers on
// 127.0.0.1: sipp registering with digest, kamailio as the registrar of a
// line, tshark reading what went over the wire.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "telephony/CQuorTeleCallSessionSIP.h"
#include "telephony/CQuorTeleServerObjects.h"
#include "tests/runtime/ThreadTestSupport.h"
#include "tests/support/AnyPort.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/PeerTools.h"
#include "tests/support/SippTools.h"
#include "tests/telephony/LayerPeerSupport.h"
#include "tests/telephony/RecordingParts.h"

using namespace quor_test;

namespace {

constexpr const char* kKamailio = "/usr/sbin/kamailio";

// The SIP texts of a capture of port's datagrams, as tshark read them: those
// sent from port and those sent to it, each in capture order.
void WireTexts(const std::filesystem::path& capture, int port, std::vector<std::string>& sent,
               std::vector<std::string>& received)
{
    // The filter matches the port at either end, so the source port is printed as well to tell the
    // direction. The two fields come as one row, parted by a tab, with the payload in hex.
    const quortest::ShellResult shark = quortest::RunShell(
        std::string(quortest::kTshark) + " -r " + capture.string() + " -Y 'udp.port==" + std::to_string(port) +
        "' -T fields -e udp.srcport -e udp.payload 2>/dev/null");
    // An ASSERT needs a function returning void, which is why the texts come back by reference. A
    // failure leaves this function but not the test that called it.
    ASSERT_EQ(shark.status, 0);
    std::istringstream lines(shark.output);
    for (std::string row; std::getline(lines, row);) {
        const std::size_t tab = row.find('\t');
        ASSERT_NE(tab, std::string::npos) << row;
        std::string bytes;
        // Two hex digits make one byte. With port 5080 the row "5080", tab, "4f4b" gives the text
        // OK, filed under sent because its source port is the one asked for. A lone last digit
        // would be left out.
        for (std::size_t i = tab + 1; i + 1 < row.size(); i += 2)
            bytes += static_cast<char>(std::stoi(row.substr(i, 2), nullptr, 16));
        (std::stoi(row.substr(0, tab)) == port ? sent : received).push_back(bytes);
    }
}

// The first line of each text, a retransmission (a text byte for byte the
// same as an earlier one) left out: on a busy machine an ACK can come after
// the 200's first resend, and the 200 and the ACK then go out again.
std::vector<std::string> StartLines(const std::vector<std::string>& texts)
{
    // Whole texts are compared, so two different messages with the same first line both stay. The
    // texts 100, 180, 200 and the same 200 again give three lines.
    std::vector<std::string> out;
    for (std::size_t i = 0; i < texts.size(); ++i)
        if (std::find(texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(i), texts[i]) ==
            texts.begin() + static_cast<std::ptrdiff_t>(i))
            out.push_back(texts[i].substr(0, texts[i].find("\r\n")));
    return out;
}

// The server objects are made, used and destroyed on the layer thread by way of OnLayer. The test
// thread follows them through log, and through diag's lists under its mutex.
class ServerObjectsPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(layer.Start());
        OnLayer([&] {
            main = std::make_unique<MainObject>(log);
            line = std::make_unique<LineObject>(log);
            reg = std::make_unique<RegisterObject>(log);
            diag = std::make_unique<DiagnosticObject>();
            tick = std::make_unique<TickObject>(log);
            notify = std::make_unique<NotifyObject>(log);
        });
        ASSERT_TRUE(dir.Create("quor-tele-objects"));
    }
    void TearDown() override
    {
        // The objects go on the thread they were made on, so this has to come before layer.Stop().
        // The call parts go first and are null in tests that take no calls, where reset does
        // nothing.
        OnLayer([&] {
            call.reset();
            sessionMain.reset();
            main.reset();
            line.reset();
            reg.reset();
            diag.reset();
            tick.reset();
            notify.reset();
        });
        layer.Stop();
        if (HasFailure())
            for (const std::string& e : log.Calls())
                std::cerr << "  event: " << e << "\n";
    }
    // Returns after f has run, so f may capture locals by reference and the test may read what it
    // set. An ASSERT inside f ends f alone, and the test goes on after this call.
    void OnLayer(const std::function<void()>& f)
    {
        ASSERT_TRUE(layer.Run(f));
    }
    // On the layer thread: the server started with a UDP listener on a port
    // of its own.
    int StartServer()
    {
        // Stays -1 when the server cannot be initialised, which is why tests check for a port
        // above 0.
        int port = -1;
        OnLayer([&] {
            if (!main->Initialize(""))
                return;
            // The lambda opens the listener on the port it is handed, so the port returned is one
            // the server itself holds.
            port = quortest::OpenOnAnyPort(false, [&](int any) { return main->OpenNetworkUDP("127.0.0.1", any); });
        });
        return port;
    }
    LayerThread layer;
    // Declared before the objects that are given it, so it is still there when they go.
    CallLog log;
    quortest::TempDir dir;
    std::unique_ptr<MainObject> main;
    std::unique_ptr<LineObject> line;
    std::unique_ptr<RegisterObject> reg;
    std::unique_ptr<DiagnosticObject> diag;
    std::unique_ptr<TickObject> tick;
    std::unique_ptr<NotifyObject> notify;
    // Made by the tests that take calls.
    std::unique_ptr<CallPart> call;
    std::unique_ptr<MainPart> sessionMain;
};

TEST_F(ServerObjectsPeer, UserAgentAndSessionNameReadBackWhatIsInForce)
{
    OnLayer([&] {
        EXPECT_TRUE(main->GetUserAgentName().IsEmpty()) << "no server yet";
        // The getter returns text, so a missing server shows as an empty string, and the error
        // code gives the reason.
        EXPECT_EQ(main->GetLastError(), 212);
        EXPECT_TRUE(main->GetSessionNameSDP().IsEmpty());
        ASSERT_TRUE(main->Initialize(""));
        EXPECT_STREQ(main->GetUserAgentName().GetBuffer(), "QuorServerAiSDK/v2.0.0.2") << "the default";
        ASSERT_TRUE(main->SetUserAgentName("Tester/1.0"));
        EXPECT_STREQ(main->GetUserAgentName().GetBuffer(), "Tester/1.0");
        ASSERT_TRUE(main->SetSessionNameSDP("QuorTestSession"));
        EXPECT_STREQ(main->GetSessionNameSDP().GetBuffer(), "QuorTestSession");
    });
}

TEST_F(ServerObjectsPeer, TimerRaisesItsIdUntilKilled)
{
    ASSERT_GT(StartServer(), 0);
    OnLayer([&] { ASSERT_TRUE(tick->SetTimer(7, 100)); });
    ASSERT_TRUE(log.WaitFor("OnTimer(7)", 3));
    OnLayer([&] {
        ASSERT_TRUE(tick->KillTimer(7));
        // A second timer after the kill: its events travel behind any of the
        // first that were already on their way.
        ASSERT_TRUE(tick->SetTimer(8, 100));
    });
    ASSERT_TRUE(log.WaitFor("OnTimer(8)", 3));
    OnLayer([&] { EXPECT_TRUE(tick->KillTimer(8)); });
    // Events of timer 7 are tolerated up to the first one of timer 8, as they may have been under
    // way at the kill. The order 7, 7, 8, 8 passes, while 7, 8, 7 fails.
    bool eightSeen = false;
    for (const std::string& c : log.Calls()) {
        eightSeen = eightSeen || c == "OnTimer(8)";
        EXPECT_FALSE(eightSeen && c == "OnTimer(7)") << "timer 7 went on after KillTimer";
    }
}

TEST_F(ServerObjectsPeer, PhoneRegistersWithDigestAndTheDiagnosticsMatchTheWire)
{
    QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(quortest::kSipp), quortest::kSipp);
    QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(quortest::kTshark), quortest::kTshark);
    const int port = StartServer();
    ASSERT_GT(port, 0);
    // The user and the diagnostics are in place before sipp sends anything. The capture starts
    // before it too, so both records cover the same messages.
    OnLayer([&] {
        ASSERT_TRUE(reg->AddUser("alice", "secret", ""));
        ASSERT_TRUE(diag->SetDiagnosticLog(true, true));
    });
    quortest::LoopbackCapture capture;
    ASSERT_TRUE(capture.Start(dir.Path(), "udp", port)) << capture.Log();
    quortest::SippRun sipp(dir.Path());
    const int local = quortest::FreeLoopbackPort(false);
    // One call from one UDP socket. sipp checks the replies against the scenario and ends with 0
    // if the call went through.
    const int rc = sipp.Run("127.0.0.1:" + std::to_string(port) + " -sf " + Scenario("sip/server", "uac-register-digest.xml") +
                            " -t u1 -s alice -key expires 300 -m 1 -p " + std::to_string(local));
    EXPECT_EQ(rc, 0) << sipp.Logs();
    EXPECT_EQ(sipp.Stat("SuccessfulCall(C)"), 1) << sipp.Logs();
    // sipp can be done before the last event has been delivered, so its exit does not prove that
    // the log is complete.
    ASSERT_TRUE(log.WaitFor("OnRegisterUserSuccess(alice,127.0.0.1)"));
    OnLayer([&] { ASSERT_TRUE(diag->SetDiagnosticLog(false, false)); });
    ASSERT_TRUE(capture.Stop()) << capture.Log();

    // The whole list is compared, so an extra event would fail too. Two REGISTERs arrive, the
    // second with credentials after the 401, yet OnRegisterUser is raised once.
    EXPECT_EQ(log.Calls(), (std::vector<std::string>{"OnRegisterUser(alice,127.0.0.1,127.0.0.1)", "AuthRegister(true,0)",
                                                     "OnRegisterUserSuccess(alice,127.0.0.1)"}));

    // What tshark read on the wire, one SIP message per datagram, against
    // the texts the diagnostic events reported, in both directions.
    std::vector<std::string> wireSent, wireReceived;
    WireTexts(capture.File(), port, wireSent, wireReceived);
    // The diagnostic events travel apart from the registration events, so
    // the last of them may still be on its way.
    WaitUntil([&] {
        // Locked anew at each look, which lets the events add their texts in between. If the wait
        // runs out, the comparisons below show what is absent.
        std::lock_guard lock(diag->mutex);
        // At least as many, not exactly: a surplus text ends the wait as well and then fails the
        // comparison.
        return diag->sent.size() >= wireSent.size() && diag->received.size() >= wireReceived.size();
    });
    std::lock_guard lock(diag->mutex);
    EXPECT_EQ(wireReceived.size(), 2u) << "two REGISTERs";
    EXPECT_GE(wireSent.size(), 2u) << "a 401 and a 200 at least";
    EXPECT_EQ(diag->received, wireReceived);
    EXPECT_EQ(diag->sent, wireSent);
}

TEST_F(ServerObjectsPeer, DiagnosticsOfAWholeCallMatchTheWire)
{
    QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(quortest::kSipp), quortest::kSipp);
    QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(quortest::kTshark), quortest::kTshark);
    const int port = StartServer();
    ASSERT_GT(port, 0);
    // Picked before the caller starts, because the line has to name the port its calls will come
    // from.
    const int callerPort = quortest::FreeLoopbackPort(false);
    OnLayer([&] {
        call = std::make_unique<CallPart>(log);
        sessionMain = std::make_unique<MainPart>(log);
        // The caller's calls come from the server of a line.
        ASSERT_TRUE(line->AddLine("callers", 0, "Callers", "carol", "carol", "", "127.0.0.1", "127.0.0.1", callerPort,
                                  "", 0, ""));
        ASSERT_TRUE(diag->SetDiagnosticLog(true, true));
    });
    // Everything the server sends or receives, whoever the peer.
    quortest::LoopbackCapture capture;
    ASSERT_TRUE(capture.Start(dir.Path(), "udp", port)) << capture.Log();
    quortest::PeerProcess caller;
    // Runs beside the test, unlike the registration above, since the test has to answer and close
    // the call meanwhile. With the two timeout options a stuck call ends sipp with an error
    // instead of holding up the test.
    ASSERT_TRUE(caller.Start({quortest::kSipp, "127.0.0.1:" + std::to_string(port), "-sf",
                              Scenario("sip/server", "uac-call-basic.xml"), "-t", "u1", "-s", "100", "-m", "1", "-i",
                              "127.0.0.1", "-p", std::to_string(callerPort), "-mp",
                              std::to_string(quortest::FreeLoopbackPort(false)), "-nostdin", "-timeout", "60s",
                              "-timeout_error"},
                             dir.Path() / "caller.log"));
    ASSERT_TRUE(WaitUntil([&] { return !log.Of("EvtIncomingCall").empty(); })) << caller.Log();
    const std::string incoming = log.Of("EvtIncomingCall").front();
    // The session number stands right after the bracket, and stol stops at the first character
    // that is not a digit: text beginning "EvtIncomingCall(12" gives 12 if a separator follows.
    const auto s = static_cast<std::uint32_t>(std::stol(incoming.substr(incoming.find('(') + 1)));
    OnLayer([&] { ASSERT_TRUE(call->AcceptCallSession(s, "", "", "", -1, "", 30, "")) << call->GetLastError(); });
    // The close waits for the connection. A call ended before it was answered would not give the
    // BYE expected below.
    ASSERT_TRUE(log.WaitFor(Line("EvtCallSessionConnected", s, 0))) << caller.Log();
    OnLayer([&] { EXPECT_TRUE(sessionMain->CloseCallSession(s, kCloseByApplication)); });
    EXPECT_EQ(caller.Wait(std::chrono::seconds(60)), 0) << caller.Log();
    ASSERT_TRUE(log.WaitFor(Line("EvtCallSessionClosing", s, 0, kCloseByApplication)));
    // Stopped after sipp has ended and the closing event has come, so that the last 200 is in the
    // capture.
    ASSERT_TRUE(capture.Stop()) << capture.Log();

    std::vector<std::string> wireSent, wireReceived;
    WireTexts(capture.File(), port, wireSent, wireReceived);
    WaitUntil([&] {
        std::lock_guard lock(diag->mutex);
        return diag->sent.size() >= wireSent.size() && diag->received.size() >= wireReceived.size();
    });
    OnLayer([&] { ASSERT_TRUE(diag->SetDiagnosticLog(false, false)); });
    std::lock_guard lock(diag->mutex);
    const std::vector<std::string> in = StartLines(wireReceived);
    const std::vector<std::string> out = StartLines(wireSent);
    // From the caller come the INVITE, the ACK and the 200 that answers the server's BYE. The
    // check is fatal because the lines below index the list.
    ASSERT_EQ(in.size(), 3u) << ::testing::PrintToString(in);
    // With 0 as its start, rfind looks at the beginning alone, so this tests a prefix and leaves
    // the rest of the line open.
    EXPECT_EQ(in[0].rfind("INVITE sip:100@127.0.0.1", 0), 0u) << in[0];
    EXPECT_EQ(in[1].rfind("ACK sip:", 0), 0u) << in[1];
    EXPECT_EQ(in[2], "SIP/2.0 200 OK");
    ASSERT_EQ(out.size(), 4u) << ::testing::PrintToString(out);
    EXPECT_EQ(out[0], "SIP/2.0 100 Trying");
    EXPECT_EQ(out[1], "SIP/2.0 180 Ringing");
    EXPECT_EQ(out[2], "SIP/2.0 200 OK");
    EXPECT_EQ(out[3].rfind("BYE sip:", 0), 0u) << out[3];
    // Byte for byte, in the order they went over the wire.
    EXPECT_EQ(diag->received, wireReceived);
    // The full lists are compared here, not those from StartLines, so a resent message has to be
    // reported as often as it went out.
    EXPECT_EQ(diag->sent, wireSent);
}

TEST_F(ServerObjectsPeer, LineRegistersAtKamailioUnderTheNameGiven)
{
    QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(kKamailio), kKamailio);
    const int port = StartServer();
    ASSERT_GT(port, 0);
    // Needed before kamailio starts, as both its configuration and the line have to name the port.
    const int kamPort = quortest::FreeLoopbackPort(false);
    const auto cfg = dir.Path() / "kamailio.cfg";
    // The stream is a temporary and is closed at the end of this statement, so the file is
    // complete before kamailio reads it. The configuration answers a REGISTER without valid
    // credentials with a challenge, accepts the password given to AddLine below and keeps
    // registrations in memory. Other methods get a 405.
    std::ofstream(cfg) << "#!KAMAILIO\n"
                          "debug=2\nlog_stderror=yes\nchildren=1\ndisable_tcp=yes\nauto_aliases=no\n"
                          "listen=udp:127.0.0.1:"
                       << kamPort
                       << "\n"
                          "mpath=\"/usr/lib/x86_64-linux-gnu/kamailio/modules/\"\n"
                          "loadmodule \"tm.so\"\nloadmodule \"sl.so\"\nloadmodule \"pv.so\"\nloadmodule \"textops.so\"\n"
                          "loadmodule \"usrloc.so\"\nloadmodule \"registrar.so\"\nloadmodule \"auth.so\"\n"
                          "modparam(\"usrloc\", \"db_mode\", 0)\n"
                          "modparam(\"registrar\", \"min_expires\", 1)\n"
                          "modparam(\"registrar\", \"max_expires\", 600)\n"
                          "request_route {\n"
                          "  if (!is_method(\"REGISTER\")) { sl_send_reply(\"405\", \"Method Not Allowed\"); exit; }\n"
                          "  if (!pv_www_authenticate(\"$td\", \"line-pw\", \"0\")) {\n"
                          "    www_challenge(\"$td\", \"1\"); exit;\n"
                          "  }\n"
                          "  if (!save(\"location\")) { sl_reply_error(); }\n"
                          "}\n";
    quortest::PeerProcess kamailio;
    ASSERT_TRUE(kamailio.Start({kKamailio, "-f", cfg.string(), "-DD", "-E", "-Y", dir.Path().string()},
                               dir.Path() / "kamailio.log", true));
    // A REGISTER sent before kamailio listens would be lost, so the test waits until the port is
    // taken.
    ASSERT_TRUE(WaitUntil([&] { return quortest::LoopbackPortTaken(false, kamPort); })) << kamailio.Log();

    OnLayer([&] {
        ASSERT_TRUE(line->AddLine("Office-Line", 0, "Office", "carol", "carol", "line-pw", "127.0.0.1", "127.0.0.1",
                                  kamPort, "", 0, ""));
        // An unknown name is refused at once with an error code, before anything is sent for the
        // real line.
        EXPECT_FALSE(line->RegisterLine("no-such-line", 60));
        EXPECT_EQ(line->GetLastError(), 253);
        ASSERT_TRUE(line->RegisterLine("office-line", 60)) << "names fold ASCII case";
    });
    EXPECT_TRUE(log.WaitFor("OnLineRegisterSuccess(Office-Line)")) << kamailio.Log();
    // Sent after the wait for the registration's success event, so that there is a registration to
    // take back.
    OnLayer([&] { ASSERT_TRUE(line->UnRegisterLine("Office-Line")); });
    EXPECT_TRUE(log.WaitFor("OnLineUnRegisterSuccess(Office-Line)")) << kamailio.Log();
    // Every line event names the line as AddLine was given it, whatever case
    // the later operations used.
    for (const std::string& e : log.Calls()) {
        if (e.rfind("OnLine", 0) == 0) {
            // The closing bracket is left out of the search, so events with further arguments
            // after the name match as well.
            EXPECT_NE(e.find("(Office-Line"), std::string::npos) << e;
        }
    }
    // Ended after the log has been checked and before TearDown, so the registrar is there for as
    // long as the line uses it.
    kamailio.Terminate(std::chrono::seconds(10));
}

}  // namespace
