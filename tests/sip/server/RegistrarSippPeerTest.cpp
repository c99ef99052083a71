// sipp as a phone registering against the server over UDP and TCP, its
// digest computed by sipp's own [authentication]. A host thread answers
// every OnRegisterUser the way AuthRegister does (transaction by
// registration id, user by account name, Authenticate) after checking that
// the transaction still waits for it, no final answer sent. What the
// server sent is read back by tshark's SIP dissector.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "sip/server/CRegisterSIP.h"
#include "tests/sip/server/ServerTestSupport.h"
#include "tests/sip/server/SippServerSupport.h"
#include "tests/support/PeerTools.h"
#include "tests/support/SipTshark.h"
#include "tests/support/SippTools.h"

namespace {

using namespace servertest;

struct RegistrarCase {
    const char* name;
    const char* scenario;
    int setting;                      // the registrar's expiry setting
    int expires;                      // what sipp asks for
    const char* events;               // the host's events, kinds joined by ","
    const char* statuses;             // the final answers sent, in order, joined by ","
    int granted;                      // Expires of the first 200, -1 when none
    const char* forbidden;            // the start line every 403 must have
    bool replay;                      // the last answered REGISTER is sent again from another port
};

constexpr const char* kBadAuth = "SIP/2.0 403 Forbidden (Bad auth)";
constexpr RegistrarCase kCases[] = {
    // A refresh is challenged and its answer refreshes without the host.
    {"register_refresh_unregister_register", "uac-register-refresh-unregister.xml", 30, 3600,
     "register,success,unregister,register,success", "401,200,401,200,401,200,401,200", 30, kBadAuth, false},
    {"setting_minus_one_grants_what_is_asked", "uac-register-digest.xml", -1, 600, "register,success", "401,200",
     600, kBadAuth, false},
    {"wrong_password", "uac-register-wrong-password.xml", 30, 3600, "register,failed", "401,403", -1, kBadAuth,
     false},
    {"other_login_than_to_user", "uac-register-other-login.xml", 30, 3600, "", "401,403", -1,
     "SIP/2.0 403 Does not match", false},
    {"unregister_unknown", "uac-unregister-unknown-404.xml", 30, 0, "", "404", -1, kBadAuth, false},
    // Contact user "alice-7f3a": registered as alice, the INVITE challenged
    // as hers, the un-REGISTER removes the binding.
    {"generated_contact_user", "uac-register-generated-contact.xml", 30, 3600, "register,success,unregister",
     "401,200,401,401,200", 30, kBadAuth, false},
    {"unknown_source_invite", "uac-invite-unknown-403.xml", 30, 3600, "", "403", -1, "SIP/2.0 403 Forbidden", false},
    // A captured REGISTER sent again from another port: challenged, the
    // binding stays with the phone.
    {"replayed_register", "uac-register-digest.xml", 30, 600, "register,success", "401,200,401", 30, kBadAuth,
     true},
};

std::string Join(const std::vector<std::string>& items)
{
    std::string out;
    for (const auto& s : items)
        out += (out.empty() ? "" : ",") + s;
    return out;
}

class RegistrarSipp : public ServerFixture,
                      public ::testing::WithParamInterface<std::tuple<RegistrarCase, TransportCase>> {
protected:
    void SetUp() override
    {
        QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(quortest::kSipp), quortest::kSipp);
        ServerFixture::SetUp();
        ASSERT_TRUE(m_dir.Create("quor-registrar-sipp"));
        m_run = std::make_unique<quortest::SippRun>(m_dir.Path());
        OnServer([&] {
            ASSERT_TRUE(m_server->GetUserPool().AddUser("alice", "secret", "32"));
            ASSERT_TRUE(m_server->GetUserPool().AddUser("bob", "hunter2", ""));
            m_server->GetRegisterPool().SetExpiry(std::get<0>(GetParam()).setting);
            m_server->SetDiagnostics(true, true);
        });
        m_host = std::thread([this] { Host(); });
    }
    void TearDown() override
    {
        m_stop = true;
        m_target.Notify();
        if (m_host.joinable())
            m_host.join();
        ServerFixture::TearDown();
    }

    // Answers each "register" event with Authenticate, as AuthRegister does.
    void Host()
    {
        size_t handled = 0;
        while (!m_stop) {
            m_target.WaitFor([&] { return m_stop || m_target.events.size() > handled; });
            const auto events = m_target.Events();
            for (; handled < events.size(); ++handled) {
                if (events[handled].rfind("register ", 0) != 0)
                    continue;
                const std::uint64_t id = std::stoull(events[handled].substr(events[handled].rfind(' ') + 1));
                m_thread.Run([&] {
                    // No final answer went out since the credentials came:
                    // the transaction still waits for this decision.
                    CRegisterSIP* t = m_server->GetRegisterPool().FindByRegId(id);
                    if (!t || !t->IsWaitingForHost())
                        ++m_sentBeforeDecision;
                    CUserSIP* user = t ? m_server->GetUserPool().FindUser(t->GetAccountName()) : nullptr;
                    if (!t || !user || t->Authenticate(user) != 0)
                        ++m_decisionErrors;
                });
            }
        }
    }

    // The last REGISTER with credentials the server received, sent again
    // byte for byte from another port: it must be challenged, and alice
    // stays registered from the phone's port only.
    void Replay(bool tcp, int serverPort, int phonePort)
    {
        std::string captured;
        for (const auto& d : m_target.Diagnostics())
            if (!d.sent && d.text.rfind("REGISTER ", 0) == 0 && d.text.find("Authorization:") != std::string::npos)
                captured = d.text;
        ASSERT_FALSE(captured.empty());
        std::vector<std::string> answers;
        if (tcp) {
            TcpClient client(serverPort);
            ASSERT_TRUE(client.Send(captured));
            for (int i = 0; i < 2; ++i)
                answers.push_back(client.ReadHeaders());
        } else {
            UdpPeer peer;
            ASSERT_TRUE(peer.SendTo(serverPort, captured));
            for (int i = 0; i < 2; ++i)
                answers.push_back(peer.Receive());
        }
        EXPECT_EQ("SIP/2.0 100 Trying", StartLine(answers[0]));
        EXPECT_EQ("SIP/2.0 401 Unauthorized", StartLine(answers[1]));
        OnServer([&] {
            CUserSIP* alice = m_server->GetUserPool().FindUser("alice");
            ASSERT_NE(nullptr, alice);
            EXPECT_TRUE(alice->IsRegistered());
            CQuorString ip;
            int port = 0;
            alice->GetPeerAddr().GetAddrIP(ip, port);
            EXPECT_EQ(phonePort, port);
        });
    }

    quortest::TempDir m_dir;
    std::unique_ptr<quortest::SippRun> m_run;
    std::thread m_host;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_sentBeforeDecision{0};
    std::atomic<int> m_decisionErrors{0};
};

TEST_P(RegistrarSipp, PhoneRegistersAgainstTheHostsDecisions)
{
    const RegistrarCase& c = std::get<0>(GetParam());
    const TransportCase& t = std::get<1>(GetParam());
    const bool tcp = t.sipp[0] == 't';
    const int port = Open(tcp ? 1 : 0);
    ASSERT_GT(port, 0);
    const int local = quortest::FreeLoopbackPort(tcp);
    const int rc = m_run->Run("127.0.0.1:" + std::to_string(port) + " -sf " + Scenario(c.scenario) + " -t " + t.sipp +
                             " -s alice -key expires " + std::to_string(c.expires) + " -m 1 -p " +
                             std::to_string(local));
    EXPECT_EQ(0, rc) << m_run->Logs();
    EXPECT_EQ(1, m_run->Stat("SuccessfulCall(C)")) << m_run->Logs();
    if (c.replay)
        Replay(tcp, port, local);
    OnServer([&] { m_server->SetDiagnostics(false, false); });

    std::vector<std::string> kinds;
    for (const auto& e : m_target.Events())
        kinds.push_back(e.substr(0, e.find(' ')));
    EXPECT_EQ(c.events, Join(kinds));
    EXPECT_EQ(0, m_sentBeforeDecision.load());
    EXPECT_EQ(0, m_decisionErrors.load());

    std::vector<std::string> sent, finals;
    int granted = -1;
    for (const auto& d : m_target.Diagnostics()) {
        if (!d.sent)
            continue;
        sent.push_back(d.text);
        const std::string line = StartLine(d.text);
        const std::string status = line.substr(8, 3);
        if (status == "100")
            continue;
        finals.push_back(status);
        if (status == "200" && granted == -1)
            granted = std::atoi(Header(d.text, "Expires").c_str());
        if (status == "403") {
            EXPECT_EQ(c.forbidden, line);
        }
        if (status == "404") {
            EXPECT_EQ("SIP/2.0 404 Not Found", line);
        }
    }
    EXPECT_EQ(c.statuses, Join(finals));
    EXPECT_EQ(c.granted, granted);
    if (std::string(c.events).find("unregister") != std::string::npos) {
        EXPECT_NE(std::string::npos, Join(m_target.Events()).find("unregister alice 0"));
    }

    if (!quortest::ToolInstalled(quortest::kTshark)) {
        QUOR_REQUIRE_PEER_TOOL(false, quortest::kTshark);
    }
    EXPECT_EQ("", quortest::CheckSipWithTshark(sent));
}

INSTANTIATE_TEST_SUITE_P(Sipp, RegistrarSipp, ::testing::Combine(::testing::ValuesIn(kCases),
                                                                  ::testing::ValuesIn(kTransports)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
