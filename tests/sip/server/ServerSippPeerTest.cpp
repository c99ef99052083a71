// sipp against the server object over UDP (one socket) and TCP (one
// connection, and one connection per call): OPTIONS gets 200 with our
// User-Agent, an unknown method 405, a call-quality PUBLISH nothing. What
// the server sent is read back by tshark's SIP dissector. Closing the TCP
// listener while sipp loads UDP loses no answer.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "tests/sip/server/ServerTestSupport.h"
#include "tests/sip/server/SippServerSupport.h"
#include "tests/support/PeerTools.h"
#include "tests/support/SipTshark.h"
#include "tests/support/SippTools.h"

namespace {

using namespace servertest;

// One row per test instance: a sipp scenario, how sipp carries it, and how many answers each call
// should draw.
struct SippCase {
    const char* name;
    const char* scenario;
    // The first letter also picks the listener the test opens: t gives transport 1 (TCP), anything
    // else transport 0 (UDP).
    const char* transport;       // sipp -t
    // Rows that leave this out expect one sent message per call.
    int answersPerCall = 1;
};

constexpr SippCase kCases[] = {
    {"options_udp", "uac-options-user-agent.xml", "u1"},
    {"options_tcp_one_connection", "uac-options-user-agent.xml", "t1"},
    {"options_tcp_connection_per_call", "uac-options-user-agent.xml", "tn"},
    {"unknown_method_udp", "uac-unknown-method-405.xml", "u1"},
    {"unknown_method_tcp_one_connection", "uac-unknown-method-405.xml", "t1"},
    {"unknown_method_tcp_connection_per_call", "uac-unknown-method-405.xml", "tn"},
    {"publish_rtcpxr_udp", "uac-publish-rtcpxr-silent.xml", "u1"},
    {"publish_rtcpxr_tcp_one_connection", "uac-publish-rtcpxr-silent.xml", "t1"},
    {"publish_rtcpxr_tcp_connection_per_call", "uac-publish-rtcpxr-silent.xml", "tn"},
    {"answers_marked_udp", "uac-answers-marked.xml", "u1", 3},
    {"answers_marked_tcp", "uac-answers-marked.xml", "t1", 3},
};

constexpr int kCalls = 100;

class ServerSipp : public ServerFixture, public ::testing::WithParamInterface<SippCase> {
protected:
    void SetUp() override
    {
        QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(quortest::kSipp), quortest::kSipp);
        ServerFixture::SetUp();
        ASSERT_TRUE(m_dir.Create("quor-server-sipp"));
        m_run = std::make_unique<quortest::SippRun>(m_dir.Path());
    }
    // Declared before m_run, so it is destroyed after the run that was given its path.
    quortest::TempDir m_dir;
    std::unique_ptr<quortest::SippRun> m_run;
};

TEST_P(ServerSipp, EveryCallGetsTheAnswerItExpects)
{
    const SippCase& c = GetParam();
    // For "tn" the first letter is t, so Open(1) is called; for "u1" it is Open(0). Open answers
    // -1 on failure, which the next check catches.
    const bool tcp = c.transport[0] == 't';
    const int port = Open(tcp ? 1 : 0);
    ASSERT_GT(port, 0);
    OnServer([&] { m_server->SetDiagnostics(false, true); });
    const int local = quortest::FreeLoopbackPort(tcp);
    // sipp stops after 100 calls (-m) and starts 200 a second (-r), so placing them takes about
    // half a second.
    const int rc = m_run->Run("127.0.0.1:" + std::to_string(port) + " -sf " + Scenario(c.scenario) + " -t " +
                             c.transport + " -m " + std::to_string(kCalls) + " -r 200 -buff_size 4194304 -p " +
                             std::to_string(local));
    EXPECT_EQ(0, rc) << m_run->Logs();
    EXPECT_EQ(kCalls, m_run->Stat("SuccessfulCall(C)")) << m_run->Logs();
    EXPECT_EQ(0, m_run->Stat("FailedCall(C)")) << m_run->Logs();
    // OnServer returns only after its closure has run on the server thread, so the list of sent
    // messages is read after recording was switched off there.
    OnServer([&] { m_server->SetDiagnostics(false, false); });

    // Asked for only here, so the sipp checks above have already been made when tshark is absent.
    if (!quortest::ToolInstalled(quortest::kTshark)) {
        QUOR_REQUIRE_PEER_TOOL(false, quortest::kTshark);
    }
    std::vector<std::string> sent;
    // Diagnostics() returns a copy taken under the target's lock. Received messages would share
    // that list, so only the sent ones are picked.
    for (const auto& d : m_target.Diagnostics())
        if (d.sent)
            sent.push_back(d.text);
    // An exact count catches extra messages as well as lost ones: 100 * 3 = 300 for the
    // answers_marked rows, 100 for the others.
    EXPECT_EQ(kCalls * c.answersPerCall, static_cast<int>(sent.size()));
    EXPECT_EQ("", quortest::CheckSipWithTshark(sent));
    EXPECT_TRUE(m_target.Errors().empty());
}

// gtest appends the returned text to the test name, so each row's name must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Sipp, ServerSipp, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The same preparation as ServerSipp but without a parameter, so that a plain TEST_F can use it.
class ServerSippLoad : public ServerFixture {
protected:
    void SetUp() override
    {
        QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(quortest::kSipp), quortest::kSipp);
        ServerFixture::SetUp();
        ASSERT_TRUE(m_dir.Create("quor-server-sipp-load"));
        m_run = std::make_unique<quortest::SippRun>(m_dir.Path());
    }
    quortest::TempDir m_dir;
    std::unique_ptr<quortest::SippRun> m_run;
};

TEST_F(ServerSippLoad, ClosingTcpUnderUdpLoadLosesNoAnswer)
{
    // At 500 calls a second this load lasts about four seconds, which leaves time to close, reopen
    // and close TCP while sipp is still sending.
    constexpr int kLoad = 2000;
    const int udp = Open(0);
    ASSERT_GT(udp, 0);
    ASSERT_GT(Open(1), 0);
    // Every answer written is copied: the server's own count, apart from
    // what sipp makes of it.
    OnServer([&] { m_server->SetDiagnostics(false, true); });
    // Written by the sipp thread and read only after join(), so it needs no lock.
    int rc = -1;
    std::thread sipp([&] {
        rc = m_run->Run("127.0.0.1:" + std::to_string(udp) + " -sf " + Scenario("uac-options-user-agent.xml") +
                       " -t u1 -m " + std::to_string(kLoad) + " -r 500 -buff_size 4194304 -p " +
                       std::to_string(quortest::FreeLoopbackPort(false)));
    });
    // Closed once the load is well under way, then opened and closed again.
    bool underway = false;
    // Polls at least 1 ms apart, so a load that never starts is given up after 20 seconds or
    // somewhat more.
    for (int i = 0; i < 20000 && !underway; ++i) {
        // The threshold is 2000 / 10 = 200 messages, roughly 0.4 seconds into the load. The
        // counter is atomic, so this thread may read it directly.
        underway = m_server->entered.load() >= kLoad / 10;
        if (!underway)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(underway);
    // The close runs on the thread that also handles the UDP messages, so it takes its turn among
    // them.
    OnServer([&] { m_server->CloseNetwork(1); });
    ASSERT_GT(Open(1), 0);
    OnServer([&] { m_server->CloseNetwork(1); });
    sipp.join();
    // Recording stays on until sipp has ended; switching it off earlier would leave answers
    // uncounted and break the comparison below.
    OnServer([&] { m_server->SetDiagnostics(false, false); });
    // Compared with what entered and not with kLoad, so the check holds however many requests sipp
    // really sent.
    EXPECT_EQ(static_cast<size_t>(m_server->entered.load()), m_target.CountSent())
        << "every OPTIONS that entered was answered";
    EXPECT_EQ(0, rc) << m_run->Logs();
    EXPECT_EQ(kLoad, m_run->Stat("SuccessfulCall(C)")) << m_run->Logs();
    EXPECT_EQ(0, m_run->Stat("FailedCall(C)")) << m_run->Logs();
}

}  // namespace
