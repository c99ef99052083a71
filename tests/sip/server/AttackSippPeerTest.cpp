// sipp as scanner and flooder against the server object over UDP: an
// OPTIONS whose To names an IP host gets no answer and one scan event, while
// the same peer's OPTIONS to the expected domain is answered; a burst from
// one source port raises flood events at the limit and every request is
// still answered.
#include <gtest/gtest.h>

#include "tests/sip/server/ServerTestSupport.h"
#include "tests/sip/server/SippServerSupport.h"
#include "tests/support/PeerTools.h"
#include "tests/support/SippTools.h"

namespace {

using namespace servertest;

class AttackSipp : public ServerFixture {
protected:
    void SetUp() override
    {
        QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(quortest::kSipp), quortest::kSipp);
        ServerFixture::SetUp();
        ASSERT_TRUE(m_dir.Create("quor-attack-sipp"));
        m_run = std::make_unique<quortest::SippRun>(m_dir.Path());
        m_port = Open(0);
        ASSERT_GT(m_port, 0);
        OnServer([&] { m_server->SetDiagnostics(false, true); });
    }
    int RunSipp(const char* scenario, int calls, int rate, int localPort)
    {
        return m_run->Run("127.0.0.1:" + std::to_string(m_port) + " -sf " + Scenario(scenario) + " -t u1 -m " +
                          std::to_string(calls) + " -r " + std::to_string(rate) + " -p " + std::to_string(localPort));
    }
    quortest::TempDir m_dir;
    std::unique_ptr<quortest::SippRun> m_run;
    int m_port = -1;
};

TEST_F(AttackSipp, ScanOfAnIpHostIsUnansweredAndReportedOnce)
{
    OnServer([&] { EXPECT_TRUE(m_server->AttackDetectScanSIP("quor.example")); });
    const int local = quortest::FreeLoopbackPort(false);
    EXPECT_EQ(0, RunSipp("uac-options-scan-then-domain.xml", 1, 1, local)) << m_run->Logs();
    EXPECT_EQ(1, m_run->Stat("SuccessfulCall(C)")) << m_run->Logs();
    ASSERT_TRUE(m_target.WaitForEvents("AttackDetectedScanSIP"));
    EXPECT_EQ((std::vector<std::string>{"AttackDetectedScanSIP OPTIONS 127.0.0.1 " + std::to_string(local) + " 0"}),
              m_target.Events());
    // The answer to the second OPTIONS was the only message the server sent;
    // its report reaches the target after sipp has the answer itself.
    EXPECT_TRUE(m_target.WaitFor([&] {
        for (const auto& d : m_target.diagnostics)
            if (d.sent)
                return true;
        return false;
    }));
    EXPECT_EQ(1u, m_target.CountSent());
}

TEST_F(AttackSipp, BurstFromOnePortRaisesFloodEventsAtTheLimit)
{
    constexpr int kLimit = 5;
    constexpr int kCalls = 40;
    OnServer([&] { EXPECT_TRUE(m_server->AttackDetectFloodSIP(kLimit)); });
    const int local = quortest::FreeLoopbackPort(false);
    EXPECT_EQ(0, RunSipp("uac-options-burst.xml", kCalls, 1000, local)) << m_run->Logs();
    EXPECT_EQ(kCalls, m_run->Stat("SuccessfulCall(C)")) << "a flood is reported, not dropped\n" << m_run->Logs();
    ASSERT_TRUE(m_target.WaitForEvents("AttackDetectedFloodSIP"));
    const size_t floods = m_target.CountEvents("AttackDetectedFloodSIP");
    // Each report needs kLimit requests inside one window (a closing request
    // is not counted), so there are at most kCalls / kLimit of them.
    EXPECT_LE(floods, static_cast<size_t>(kCalls / kLimit));
    for (const std::string& e : m_target.Events())
        EXPECT_EQ("AttackDetectedFloodSIP 127.0.0.1 " + std::to_string(local) + " 0", e);
    // A source below the limit is never reported.
    OnServer([&] { EXPECT_TRUE(m_server->AttackDetectFloodSIP(1000)); });
    const int other = quortest::FreeLoopbackPort(false);
    EXPECT_EQ(0, RunSipp("uac-options-burst.xml", 10, 1000, other)) << m_run->Logs();
    EXPECT_EQ(floods, m_target.CountEvents("AttackDetectedFloodSIP"));
}

}  // namespace
