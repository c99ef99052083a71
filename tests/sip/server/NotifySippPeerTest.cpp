// sipp as a phone that standalone NOTIFYs reach over UDP and TCP, sent to a
// registered user and through a line: answered 200, refused with 481,
// ringing before its 200, or left unanswered. The server runs its real
// tick; sipp checks the Event header the host configured and the empty
// body. Every NOTIFY the server sent is read back by tshark's SIP dissector.
// A sipp phone that registers with digest itself gets its NOTIFY on the
// flow it registered from; over TCP the capture shows that connection.
#include <gtest/gtest.h>

#include <iostream>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>
#include <vector>

#include "sip/server/CSocketHandleSIP.h"
#include "tests/sip/server/ServerTestSupport.h"
#include "tests/sip/server/SippServerSupport.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/PeerTools.h"
#include "tests/support/SipTshark.h"
#include "tests/support/SippTools.h"

namespace {

using namespace servertest;

// The NOTIFY results as "notify-success <id>" and "notify-failed <id> <status> <reason>".
class NotifyEvents : public RecordingTarget {
public:
    void OnSendNotifyMsgSuccess(std::uint32_t id) override { AddEvent("notify-success " + std::to_string(id)); }
    void OnSendNotifyMsgFailed(std::uint32_t id, int status, const char* reason) override
    {
        AddEvent("notify-failed " + std::to_string(id) + " " + std::to_string(status) + " " + reason);
    }
};

struct NotifyCase {
    const char* name;
    const char* scenario;
    bool line;                 // through the line, else to the registered user
    const char* outcome;       // the event after the id: "success" or "failed <status> <reason>"
    bool silent;               // no answer: twelve NOTIFYs on the wire
};

const NotifyCase kCases[] = {
    {"user_ok", "uas-notify-200.xml", false, "success", false},
    {"line_ok", "uas-notify-200.xml", true, "success", false},
    {"user_481", "uas-notify-481.xml", false, "failed 481 Call/Transaction Does Not Exist", false},
    {"line_ringing_then_ok", "uas-notify-ringing-then-ok.xml", true, "success", false},
    {"user_unanswered", "uas-notify-silent.xml", false, "failed 408 Request Timeout", true},
    {"line_481", "uas-notify-481.xml", true, "failed 481 Call/Transaction Does Not Exist", false},
    {"line_unanswered", "uas-notify-silent.xml", true, "failed 408 Request Timeout", true},
};

struct NotifyTransport {
    const char* name;
    int transport;             // 0 UDP, 1 TCP: the listener, the phone's registration and the line
    const char* sipp;          // sipp -t
    const char* uriTransport;  // the request URI's transport parameter
};
const NotifyTransport kTransports[] = {{"udp", 0, "u1", "udp"}, {"tcp", 1, "t1", "tcp"}};

class NotifySipp : public ::testing::TestWithParam<std::tuple<NotifyCase, NotifyTransport>> {
protected:
    void SetUp() override
    {
        QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(quortest::kSipp), quortest::kSipp);
        ASSERT_TRUE(m_dir.Create("quor-notify-sipp"));
        ASSERT_TRUE(m_thread.IsRunning());
        m_phonePort = quortest::FreeLoopbackPort(Tcp());
        ASSERT_GT(m_phonePort, 0);
        bool ready = false;
        ASSERT_TRUE(m_thread.Run([&] {
            m_server = std::make_unique<CMainServerSIP>();
            if (!m_server->Start(&m_target) || !m_server->OpenNetwork(Transport().transport, "127.0.0.1", 0, ""))
                return;
            m_server->SetDiagnostics(true, true);
            m_server->GetCustomHeaders().Add(CCustomHeader::kNotify, "Event", "check-sync");
            // alice registered from the phone's address, and a line whose server is the phone.
            CUserPool& users = m_server->GetUserPool();
            const std::string port = std::to_string(m_phonePort);
            const std::string reg = "REGISTER sip:example.com SIP/2.0\r\n"
                                    "Via: SIP/2.0/" + std::string(Tcp() ? "TCP" : "UDP") + " 127.0.0.1:" + port +
                                    ";branch=z9hG4bKnsipp\r\n"
                                    "From: <sip:alice@example.com>;tag=r1\r\n"
                                    "To: <sip:alice@example.com>\r\n"
                                    "Call-ID: nsipp-reg@127.0.0.1\r\n"
                                    "CSeq: 1 REGISTER\r\n"
                                    "Contact: <sip:alice@127.0.0.1:" + port + ";transport=" +
                                    Transport().uriTransport + ">\r\n"
                                    "Content-Length: 0\r\n\r\n";
            CMsgSIP request;
            CPeerAddrSIP phone;
            if (!users.AddUser("alice", "pw", "") || !request.Parse(reg.c_str()) ||
                !CSocketHandleSIP().Resolve(Transport().transport, "127.0.0.1", m_phonePort, phone) ||
                !users.SetRegistered(&request, users.FindUser("alice"), phone, 300, 1))
                return;
            ready = m_server->GetLines().Add(new CLineSIP(3, Transport().transport, "<sip:front@example.com>", "front",
                                                          "front", "pw",
                                                          "example.com", "127.0.0.1", m_phonePort)) == 0;
        }));
        ASSERT_TRUE(ready);
    }
    void TearDown() override
    {
        if (m_sipp.joinable())
            m_sipp.join();
        m_thread.Run([&] {
            if (m_server)
                m_server->Stop();
            m_server.reset();
        });
    }

    const NotifyCase& Case() const { return std::get<0>(GetParam()); }
    const NotifyTransport& Transport() const { return std::get<1>(GetParam()); }
    bool Tcp() const { return Transport().transport == 1; }

    // sipp as the phone, in the background; true once its socket is bound.
    bool StartPhone(const char* scenario)
    {
        m_run = std::make_unique<quortest::SippRun>(m_dir.Path());
        m_sipp = std::thread([this, s = Scenario(scenario)] {
            m_rc = m_run->Run("-sf " + s + " -p " + std::to_string(m_phonePort) + " -t " + Transport().sipp +
                              " -m 1 -trace_logs -log_file " +
                              (m_dir.Path() / "actions.log").string());
        });
        for (int i = 0; i < 400; ++i) {
            if (quortest::LoopbackPortTaken(Tcp(), m_phonePort))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }

    quortest::TempDir m_dir;
    ServerThread m_thread;
    NotifyEvents m_target;
    std::unique_ptr<CMainServerSIP> m_server;
    std::unique_ptr<quortest::SippRun> m_run;
    std::thread m_sipp;
    int m_rc = -1;
    int m_phonePort = -1;
};

TEST_P(NotifySipp, OutcomeReachesTheHostOnce)
{
    const NotifyCase& c = Case();
    ASSERT_TRUE(StartPhone(c.scenario));
    std::uint32_t id = 0;
    m_thread.Run([&] {
        id = c.line ? m_server->SendNotifyMsgLine(3, "", "") : m_server->SendNotifyMsgUser("alice", "", "");
    });
    ASSERT_NE(0xFFFFFFFFu, id);
    const std::string expected = std::string("notify-") + c.outcome;
    const std::string prefix = expected.substr(0, expected.find(' '));
    ASSERT_TRUE(m_target.WaitForEvents(prefix, 1, std::chrono::seconds(90))) << m_run->Logs();
    m_sipp.join();
    EXPECT_EQ(0, m_rc) << m_run->Logs();
    EXPECT_EQ(1, m_run->Stat("SuccessfulCall(C)")) << m_run->Logs();
    EXPECT_NE(std::string::npos, quortest::ReadText(m_dir.Path() / "actions.log").find("Event check-sync"))
        << quortest::ReadText(m_dir.Path() / "actions.log");
    // One more step of the tick: a late report would show by now.
    m_thread.Run([&] {
        m_server->OnTickCode(201);
        m_server->SetDiagnostics(false, false);
    });
    std::string result = expected;
    result.insert(result.find(' ') == std::string::npos ? result.size() : result.find(' '), " " + std::to_string(id));
    EXPECT_EQ(std::vector<std::string>{result}, m_target.Events());

    // What went out, and what came back in order.
    std::vector<std::string> notifies;
    bool ringingSeen = false;
    size_t afterRinging = 0;
    for (const auto& d : m_target.Diagnostics()) {
        if (!d.sent && StartLine(d.text).rfind("SIP/2.0 180", 0) == 0)
            ringingSeen = true;
        if (!d.sent || StartLine(d.text).rfind("NOTIFY ", 0) != 0)
            continue;
        notifies.push_back(d.text);
        afterRinging += ringingSeen;
        EXPECT_EQ(Header(notifies[0], "Call-ID"), Header(d.text, "Call-ID"));
        EXPECT_EQ(Header(notifies[0], "CSeq"), Header(d.text, "CSeq"));
        EXPECT_EQ("check-sync", Header(d.text, "Event"));
    }
    ASSERT_FALSE(notifies.empty());
    if (c.silent) {
        // Resent over UDP only; over TCP it goes once, the 408 as late.
        EXPECT_EQ(Tcp() ? 1u : 12u, notifies.size());
    }
    EXPECT_EQ(0u, afterRinging) << "a provisional answer stops the resends";
    const std::string from = Header(notifies[0], "From");
    EXPECT_NE(std::string::npos, from.find(c.line ? "<sip:front@example.com>;tag=" : "<sip:alice@example.com>;tag="))
        << from;
    // The Contact names the From user at our listener.
    const std::string contact = Header(notifies[0], "Contact");
    EXPECT_EQ(0u, contact.find(c.line ? "<sip:front@127.0.0.1:" : "<sip:alice@127.0.0.1:")) << contact;
    EXPECT_EQ("sip:" + std::string(c.line ? "front" : "alice") + "@127.0.0.1:" + std::to_string(m_phonePort) +
                  ";transport=" + Transport().uriTransport,
              StartLine(notifies[0]).substr(7, StartLine(notifies[0]).rfind(' ') - 7));

    if (!quortest::ToolInstalled(quortest::kTshark)) {
        QUOR_REQUIRE_PEER_TOOL(false, quortest::kTshark);
    }
    EXPECT_EQ("", quortest::CheckSipWithTshark(notifies));
}

// Every case over UDP; over TCP the cases through the line: a hand-made
// registration has no TCP connection of the phone's to answer on (the
// phone that registers itself is below).
std::vector<std::tuple<NotifyCase, NotifyTransport>> NotifyRuns()
{
    std::vector<std::tuple<NotifyCase, NotifyTransport>> runs;
    for (const NotifyTransport& t : kTransports)
        for (const NotifyCase& c : kCases)
            if (t.transport == 0 || c.line)
                runs.emplace_back(c, t);
    return runs;
}

INSTANTIATE_TEST_SUITE_P(Sipp, NotifySipp, ::testing::ValuesIn(NotifyRuns()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// A phone that registers alice with digest over its own connection to our
// listener, then takes the NOTIFY in its out-of-call scenario. Over TCP the
// NOTIFY goes back on that connection, once.
struct AnswerCase {
    const char* name;
    const char* scenario;      // the phone's out-of-call scenario
    const char* outcome;
    bool silent;
};
const AnswerCase kAnswers[] = {
    {"ok", "uas-notify-200.xml", "success", false},
    {"481", "uas-notify-481.xml", "failed 481 Call/Transaction Does Not Exist", false},
    {"unanswered", "uas-notify-silent.xml", "failed 408 Request Timeout", true},
};

class NotifyRegisteredSipp : public ::testing::TestWithParam<std::tuple<AnswerCase, NotifyTransport>> {
protected:
    void SetUp() override
    {
        QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(quortest::kSipp), quortest::kSipp);
        ASSERT_TRUE(m_dir.Create("quor-notify-reg-sipp"));
        ASSERT_TRUE(m_thread.IsRunning());
        ASSERT_TRUE(m_thread.Run([&] {
            m_server = std::make_unique<CMainServerSIP>();
            if (!m_server->Start(&m_target) || !m_server->OpenNetwork(Transport().transport, "127.0.0.1", 0, ""))
                return;
            m_server->SetDiagnostics(true, true);
            m_server->GetCustomHeaders().Add(CCustomHeader::kNotify, "Event", "check-sync");
            CQuorString ip;
            if (!m_server->AddUser("alice", "secret", "") ||
                !m_server->GetListenAddr(Transport().transport, "127.0.0.1", ip, m_port))
                m_port = -1;
        }));
        ASSERT_GT(m_port, 0);
    }
    void TearDown() override
    {
        m_phone.Kill();
        if (HasFailure())
            std::cerr << "sipp:\n" << m_phone.Log() << "\nsipp errors:\n"
                      << quortest::ReadText(m_dir.Path() / "errors.log") << "\nsipp actions:\n"
                      << quortest::ReadText(m_dir.Path() / "actions.log") << "\n";
        m_thread.Run([&] {
            if (m_server)
                m_server->Stop();
            m_server.reset();
        });
    }

    const AnswerCase& Case() const { return std::get<0>(GetParam()); }
    const NotifyTransport& Transport() const { return std::get<1>(GetParam()); }
    bool Tcp() const { return Transport().transport == 1; }

    quortest::TempDir m_dir;
    ServerThread m_thread;
    NotifyEvents m_target;
    std::unique_ptr<CMainServerSIP> m_server;
    quortest::PeerProcess m_phone;
    int m_port = -1;
};

// The last word of an event text: the registration id of "register ...".
std::uint64_t LastNumber(const std::string& event)
{
    return std::stoull(event.substr(event.rfind(' ') + 1));
}

TEST_P(NotifyRegisteredSipp, ReachesThePhoneOnItsRegistrationFlow)
{
    const AnswerCase& c = Case();
    const int phonePort = quortest::FreeLoopbackPort(Tcp());
    ASSERT_GT(phonePort, 0);
    // Over TCP the wire shows which connection the NOTIFY took: the capture
    // holds our listener's connections only, so one we opened to the phone
    // would not show at all.
    quortest::LoopbackCapture capture;
    if (Tcp()) {
        QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(quortest::kTshark), quortest::kTshark);
        ASSERT_TRUE(capture.Start(m_dir.Path(), "tcp", m_port)) << capture.Log();
    }
    ASSERT_TRUE(m_phone.Start({quortest::kSipp, "127.0.0.1:" + std::to_string(m_port), "-sf",
                               Scenario("uac-register-then-wait.xml"), "-oocsf", Scenario(c.scenario), "-t",
                               Transport().sipp, "-s", "alice", "-i", "127.0.0.1", "-p", std::to_string(phonePort),
                               "-mp", std::to_string(quortest::FreeLoopbackPort(false)), "-m", "1", "-nostdin",
                               "-timeout", "120s", "-trace_err", "-error_file", (m_dir.Path() / "errors.log").string(),
                               "-trace_logs", "-log_file", (m_dir.Path() / "actions.log").string()},
                              m_dir.Path() / "sipp.log"));
    // The host authenticates the digest answer.
    ASSERT_TRUE(m_target.WaitForEvents("register alice ", 1, std::chrono::seconds(60)));
    std::uint64_t regId = 0;
    for (const auto& e : m_target.Events())
        if (e.rfind("register alice ", 0) == 0)
            regId = LastNumber(e);
    bool authed = false;
    m_thread.Run([&] { authed = m_server->AuthRegister(regId); });
    ASSERT_TRUE(authed);
    ASSERT_TRUE(m_target.WaitForEvents("success alice ", 1, std::chrono::seconds(60)));

    std::uint32_t id = 0;
    m_thread.Run([&] { id = m_server->SendNotifyMsgUser("alice", "", ""); });
    ASSERT_NE(0xFFFFFFFFu, id);
    const std::string expected = std::string("notify-") + c.outcome;
    ASSERT_TRUE(m_target.WaitForEvents(expected.substr(0, expected.find(' ')), 1, std::chrono::seconds(90)));
    // The phone saw the configured Event and no body.
    bool seen = false;
    for (int i = 0; i < 400 && !seen; ++i) {
        seen = quortest::ReadText(m_dir.Path() / "actions.log").find("Event check-sync") != std::string::npos;
        if (!seen)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_TRUE(seen);
    m_thread.Run([&] {
        m_server->OnTickCode(201);
        m_server->SetDiagnostics(false, false);
    });
    std::string result = expected;
    result.insert(result.find(' ') == std::string::npos ? result.size() : result.find(' '), " " + std::to_string(id));
    std::vector<std::string> outcomes;
    for (const auto& e : m_target.Events())
        if (e.rfind("notify-", 0) == 0)
            outcomes.push_back(e);
    EXPECT_EQ(std::vector<std::string>{result}, outcomes);

    // Where the phone registered from: the REGISTER that reached us.
    int registeredPort = -1;
    std::vector<std::string> notifies;
    for (const auto& d : m_target.Diagnostics()) {
        if (!d.sent && StartLine(d.text).rfind("REGISTER ", 0) == 0)
            registeredPort = d.port;
        if (!d.sent || StartLine(d.text).rfind("NOTIFY ", 0) != 0)
            continue;
        notifies.push_back(d.text);
        EXPECT_EQ(registeredPort, d.port);
        EXPECT_EQ("check-sync", Header(d.text, "Event"));
    }
    ASSERT_FALSE(notifies.empty());
    if (Tcp()) {
        EXPECT_EQ(1u, notifies.size()) << "a reliable transport carries the NOTIFY once";
    } else if (c.silent) {
        EXPECT_EQ(12u, notifies.size());
    }
    EXPECT_EQ("sip:alice@127.0.0.1:" + std::to_string(registeredPort) + ";transport=" + Transport().uriTransport,
              StartLine(notifies[0]).substr(7, StartLine(notifies[0]).rfind(' ') - 7));
    EXPECT_NE(std::string::npos, Header(notifies[0], "From").find("<sip:alice@127.0.0.1>;tag="))
        << Header(notifies[0], "From");
    EXPECT_EQ(0u, Header(notifies[0], "Contact").find("<sip:alice@127.0.0.1:")) << Header(notifies[0], "Contact");
    QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(quortest::kTshark), quortest::kTshark);
    EXPECT_EQ("", quortest::CheckSipWithTshark(notifies));
    if (!Tcp())
        return;

    // The REGISTERs, the NOTIFY and its answer, one connection.
    ASSERT_TRUE(capture.Stop()) << capture.Log();
    const quortest::ShellResult listing = quortest::RunShell(
        std::string(quortest::kTshark) + " -r " + capture.File().string() + " -n -d tcp.port==" +
        std::to_string(m_port) + ",sip -Y sip -T fields -E separator=/t -E aggregator='|' -e tcp.stream"
        " -e sip.CSeq.method -e sip.Method 2>&1");
    ASSERT_EQ(0, listing.status) << listing.output;
    std::set<std::string> streams;
    int notifiesOnWire = 0, answers = 0;
    std::istringstream lines(listing.output);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::istringstream cols(line);
        for (std::string col; std::getline(cols, col, '\t');)
            f.push_back(col);
        if (f.size() < 2)
            continue;
        streams.insert(f[0]);
        // Column 2 holds the CSeq method of every message in the frame,
        // column 3 the method of its requests only.
        auto count = [](const std::string& list) {
            int n = 0;
            std::istringstream items(list);
            for (std::string m; std::getline(items, m, '|');)
                n += m == "NOTIFY";
            return n;
        };
        const int requests = f.size() > 2 ? count(f[2]) : 0;
        notifiesOnWire += requests;
        answers += count(f[1]) - requests;
    }
    EXPECT_EQ(1u, streams.size()) << listing.output;
    EXPECT_EQ(1, notifiesOnWire) << listing.output;
    EXPECT_EQ(c.silent ? 0 : 1, answers) << listing.output;
}

std::vector<std::tuple<AnswerCase, NotifyTransport>> RegisteredRuns()
{
    std::vector<std::tuple<AnswerCase, NotifyTransport>> runs;
    for (const NotifyTransport& t : kTransports)
        for (const AnswerCase& c : kAnswers)
            runs.emplace_back(c, t);
    return runs;
}

INSTANTIATE_TEST_SUITE_P(Sipp, NotifyRegisteredSipp, ::testing::ValuesIn(RegisteredRuns()),
                         [](const auto& info) {
                             return std::string("user_") + std::get<0>(info.param).name + "_" +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
