// sipp as a phone that standalone NOTIFYs reach over UDP and TCP, sent to a
// registered user and through a line: answered 200, refused with 481,
// ringing before its 200, or left unanswered. The server runs its real
// tick; sipp checks the Event header the host configured and the empty
// body. Every NOTIFY the server sent is read back by tshark's SIP dissector.
#include <gtest/gtest.h>

#include <thread>
#include <tuple>
#include <vector>

#include "sip/server/CSocketHandleSIP.h"
#include "tests/sip/server/ServerTestSupport.h"
#include "tests/support/PeerTools.h"
#include "tests/support/SipTshark.h"
#include "tests/support/SippTools.h"

namespace {

using namespace servertest;

std::string Scenario(const char* name)
{
    return std::string(QUOR_SOURCE_DIR) + "/tests/sip/server/scenarios/" + name;
}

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

// Every case over UDP; over TCP the cases through the line (the user cases
// would need a phone registered over its own TCP connection).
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

}  // namespace
