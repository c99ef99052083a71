// sipp as a phone registering against the server over UDP and TCP, its
// digest computed by sipp's own [authentication]. A host thread answers
// every OnRegisterUser the way AuthRegister does (transaction by
// registration id, user by account name, Authenticate) after checking that
// the transaction still waits for it, no final answer sent. What the
// server sent is read back by tshark's SIP dissector.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <memory>
#include <thread>

#include "sip/server/CRegisterSIP.h"
#include "tests/sip/server/ProbeServerSupport.h"
#include "tests/sip/server/ServerTestSupport.h"
#include "tests/sip/server/SippServerSupport.h"
#include "tests/support/PeerTools.h"
#include "tests/support/SipDigestCheck.h"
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
    const char* counts = "";          // the nc of each answering REGISTER ("-": none), joined by ","
    const char* sippArgs = "";        // more of sipp's options
    int calls = 1;                    // sipp's calls, one after the other from the same port
    const char* staleAt = "";         // the CSeq of the REGISTER that meets its nonce past the lifetime
    int stale = 0;                    // how many challenges say stale=true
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
    // One nonce serves the refreshes that count up on it.
    {"nonce_count_rises", "uac-register-nonce-count.xml", 30, 3600, "register,success", "401,200,200,200", 30,
     kBadAuth, false, "00000001,00000002,00000003"},
    // Another realm, then another digest uri: refused before the host hears.
    {"other_realm_then_other_uri", "uac-register-other-space.xml", 30, 3600, "", "401,403,401,403", -1,
     "SIP/2.0 403 Forbidden", false, "-,00000001", " -auth_uri sip:elsewhere.example"},
    // A second registration of the phone, under a new Call-ID and without
    // credentials, while its binding holds: challenged like the first, its
    // answer refreshes without the host.
    {"new_call_id_refresh_challenged", "uac-register-digest.xml", 30, 600, "register,success", "401,200,401,200",
     30, kBadAuth, false, "00000001,00000001", "", 2},
    // The answer reaches the server after its nonce's lifetime: a new
    // challenge with stale=true, whose answer goes to the host.
    {"stale_nonce_answered_again", "uac-register-stale-nonce.xml", 30, 3600, "register,success", "401,401,200", 30,
     kBadAuth, false, "00000001,00000001", "", 1, "2 REGISTER", 1},
};

std::string Join(const std::vector<std::string>& items)
{
    std::string out;
    for (const auto& s : items)
        out += (out.empty() ? "" : ",") + s;
    return out;
}

// The value of name in a Digest credentials text, quoted or not; "" without it.
std::string ParamValue(const std::string& credentials, const std::string& name)
{
    for (size_t at = credentials.find(name + "="); at != std::string::npos;
         at = credentials.find(name + "=", at + 1)) {
        if (at > 0 && std::isalnum(static_cast<unsigned char>(credentials[at - 1])))
            continue;
        size_t start = at + name.size() + 1;
        const bool quoted = start < credentials.size() && credentials[start] == '"';
        if (quoted)
            ++start;
        const size_t end = credentials.find_first_of(quoted ? "\"" : ", \t", start);
        return credentials.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    return "";
}

// The server with alice and bob, its diagnostics on, and a host thread
// that answers every OnRegisterUser.
class RegistrarHost : public ServerFixture {
protected:
    void StartHost(int setting)
    {
        ServerFixture::SetUp();
        OnServer([&] {
            ASSERT_TRUE(m_server->GetUserPool().AddUser("alice", "secret", "32"));
            ASSERT_TRUE(m_server->GetUserPool().AddUser("bob", "hunter2", ""));
            m_server->GetRegisterPool().SetExpiry(setting);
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
        if (m_server)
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

    // alice holds her binding from that port of the loopback.
    void ExpectAliceRegisteredFrom(int port)
    {
        OnServer([&] {
            CUserSIP* alice = m_server->GetUserPool().FindUser("alice");
            ASSERT_NE(nullptr, alice);
            EXPECT_TRUE(alice->IsRegistered());
            CQuorString ip;
            int at = 0;
            alice->GetPeerAddr().GetAddrIP(ip, at);
            EXPECT_EQ(port, at);
        });
    }

    std::thread m_host;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_sentBeforeDecision{0};
    std::atomic<int> m_decisionErrors{0};
};

class RegistrarSipp : public RegistrarHost,
                      public ::testing::WithParamInterface<std::tuple<RegistrarCase, TransportCase>> {
protected:
    void SetUp() override
    {
        QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(quortest::kSipp), quortest::kSipp);
        StartHost(std::get<0>(GetParam()).setting);
        ASSERT_TRUE(m_dir.Create("quor-registrar-sipp"));
        m_run = std::make_unique<quortest::SippRun>(m_dir.Path());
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
        ExpectAliceRegisteredFrom(phonePort);
    }

    quortest::TempDir m_dir;
    std::unique_ptr<quortest::SippRun> m_run;
};

TEST_P(RegistrarSipp, PhoneRegistersAgainstTheHostsDecisions)
{
    const RegistrarCase& c = std::get<0>(GetParam());
    const TransportCase& t = std::get<1>(GetParam());
    const bool tcp = t.sipp[0] == 't';
    const int port = Open(tcp ? 1 : 0);
    ASSERT_GT(port, 0);
    const int local = quortest::FreeLoopbackPort(tcp);
    const std::uint64_t lifetime = CDigestNonceSIP::GetLifetimeMs();
    if (*c.staleAt) {
        // Decided as the REGISTER enters, on the server thread: only the
        // one of that CSeq finds its nonce's lifetime over.
        const std::string at = c.staleAt;
        OnServer([&] {
            m_server->beforeEntry = [at, lifetime](const CMsgSIP& m) {
                CQuorString cseq;
                m.GetCSeq(cseq);
                CDigestNonceSIP::SetLifetimeMs(m.IsRegister() && at == cseq.GetBuffer() ? 0 : lifetime);
            };
        });
    }
    const int rc = m_run->Run("127.0.0.1:" + std::to_string(port) + " -sf " + Scenario(c.scenario) + " -t " + t.sipp +
                             " -s alice -key expires " + std::to_string(c.expires) + " -m " +
                             std::to_string(c.calls) + " -l 1 -p " + std::to_string(local) + c.sippArgs);
    OnServer([&] {
        m_server->beforeEntry = nullptr;
        CDigestNonceSIP::SetLifetimeMs(lifetime);
    });
    EXPECT_EQ(0, rc) << m_run->Logs();
    EXPECT_EQ(c.calls, m_run->Stat("SuccessfulCall(C)")) << m_run->Logs();
    if (c.replay)
        Replay(tcp, port, local);
    OnServer([&] { m_server->SetDiagnostics(false, false); });

    if (*c.counts) {
        std::vector<std::string> counts;
        for (const auto& d : m_target.Diagnostics())
            if (!d.sent && d.text.rfind("REGISTER ", 0) == 0 && d.text.find("Authorization:") != std::string::npos)
                counts.push_back(ParamValue(Header(d.text, "Authorization"), "nc"));
        for (auto& count : counts)
            if (count.empty())
                count = "-";
        EXPECT_EQ(c.counts, Join(counts));
    }

    std::vector<std::string> kinds;
    for (const auto& e : m_target.Events())
        kinds.push_back(e.substr(0, e.find(' ')));
    EXPECT_EQ(c.events, Join(kinds));
    EXPECT_EQ(0, m_sentBeforeDecision.load());
    EXPECT_EQ(0, m_decisionErrors.load());

    std::vector<std::string> sent, finals;
    int granted = -1, stale = 0;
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
        if (status == "401") {
            // Every challenge, of a REGISTER or of the INVITE, offers qop.
            const std::string challenge = Header(d.text, "WWW-Authenticate");
            EXPECT_NE(std::string::npos, challenge.find("qop=\"auth\"")) << d.text;
            stale += challenge.find("stale=true") != std::string::npos;
        }
        if (status == "403") {
            EXPECT_EQ(c.forbidden, line);
        }
        if (status == "404") {
            EXPECT_EQ("SIP/2.0 404 Not Found", line);
        }
    }
    EXPECT_EQ(c.statuses, Join(finals));
    EXPECT_EQ(c.granted, granted);
    EXPECT_EQ(c.stale, stale);
    if (std::string(c.events).find("unregister") != std::string::npos) {
        EXPECT_NE(std::string::npos, Join(m_target.Events()).find("unregister alice 0"));
    }
    // An un-REGISTER last: alice holds no binding.
    if (!kinds.empty() && kinds.back() == "unregister") {
        OnServer([&] { EXPECT_FALSE(m_server->GetUserPool().FindUser("alice")->IsRegistered()); });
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

// A step sipp cannot take, as its [authentication] counts up on every
// answer: an answer that repeats a nonce count it already used. A phone the
// test plays on one UDP port or one TCP connection takes it, and after it,
// on the same binding, a refresh under a new Call-ID without credentials and
// an answer to a nonce whose lifetime ran out (the lifetime set to 0 for
// just that step), which sipp also takes in the cases above. The
// answers are computed here with OpenSSL's MD5, apart from the server's
// digest code.
struct PhoneStep {
    const char* what;
    const char* callId;
    char nonce;                       // 'n' no credentials, 'k' the nonce answered last, 'c' the last challenge's
    const char* nc;
    bool expired;                     // the nonce lifetime is 0 while this step is answered
    const char* answer;               // start line of the final answer
    bool stale;                       // the answer's challenge says stale=true
    bool host;                        // the host is asked (and authenticates)
};

constexpr PhoneStep kPhoneSteps[] = {
    {"first REGISTER", "phone-a", 'n', "", false, "SIP/2.0 401 Unauthorized", false, false},
    {"answer with nc 1", "phone-a", 'c', "00000001", false, "SIP/2.0 200 OK", false, true},
    {"nc 1 once more", "phone-a", 'k', "00000001", false, "SIP/2.0 401 Unauthorized", false, false},
    {"nc 2 on the same nonce", "phone-a", 'k', "00000002", false, "SIP/2.0 200 OK", false, false},
    {"new Call-ID without credentials", "phone-b", 'n', "", false, "SIP/2.0 401 Unauthorized", false, false},
    {"answer after the lifetime", "phone-b", 'c', "00000001", true, "SIP/2.0 401 Unauthorized", true, false},
    {"answer to the fresh nonce", "phone-b", 'c', "00000001", false, "SIP/2.0 200 OK", false, false},
};

class RegistrarPhone : public RegistrarHost, public ::testing::WithParamInterface<TransportCase> {
protected:
    void SetUp() override { StartHost(30); }
};

TEST_P(RegistrarPhone, NonceCountsCallIdsAndLifetime)
{
    const bool tcp = GetParam().sipp[0] == 't';
    const int port = Open(tcp ? 1 : 0);
    ASSERT_GT(port, 0);
    UdpPeer udp;
    std::unique_ptr<TcpClient> stream;
    if (tcp)
        stream = std::make_unique<TcpClient>(port);
    const int local = tcp ? stream->LocalPort() : udp.Port();
    const std::string transport = tcp ? "TCP" : "UDP";
    const std::string uri = "sip:127.0.0.1:" + std::to_string(port);

    std::string challenged, answered;
    int cseq = 0, step = 0;
    for (const PhoneStep& s : kPhoneSteps) {
        SCOPED_TRACE(s.what);
        ++step;
        std::string text = "REGISTER " + uri + " SIP/2.0\r\n"
                           "Via: SIP/2.0/" + transport + " 127.0.0.1:" + std::to_string(local) +
                           ";branch=z9hG4bK-phone-" + std::to_string(step) + ";rport\r\n"
                           "From: <sip:alice@127.0.0.1>;tag=phone\r\nTo: <sip:alice@127.0.0.1>\r\n"
                           "Call-ID: " + s.callId + "\r\nCSeq: " + std::to_string(++cseq) + " REGISTER\r\n"
                           "Contact: <sip:alice-7f3a@127.0.0.1:" + std::to_string(local) +
                           ";transport=" + transport + ">\r\nExpires: 3600\r\n";
        if (s.nonce != 'n') {
            if (s.nonce == 'c')
                answered = challenged;
            const std::string cnonce = "c0ffee" + std::to_string(step);
            const std::string ha1 = quortest::Md5Hex("alice:127.0.0.1:secret");
            const std::string ha2 = quortest::Md5Hex("REGISTER:" + uri);
            const std::string response =
                quortest::Md5Hex(ha1 + ":" + answered + ":" + s.nc + ":" + cnonce + ":auth:" + ha2);
            text += "Authorization: Digest username=\"alice\", realm=\"127.0.0.1\", nonce=\"" + answered +
                    "\", uri=\"" + uri + "\", response=\"" + response + "\", algorithm=MD5, qop=auth, nc=" + s.nc +
                    ", cnonce=\"" + cnonce + "\"\r\n";
        }
        text += "Content-Length: 0\r\n\r\n";

        const std::uint64_t lifetime = CDigestNonceSIP::GetLifetimeMs();
        if (s.expired)
            OnServer([] { CDigestNonceSIP::SetLifetimeMs(0); });
        const size_t events = m_target.Events().size();
        std::vector<std::string> answers;
        if (tcp) {
            ASSERT_TRUE(stream->Send(text));
            for (int i = 0; i < 2; ++i)
                answers.push_back(stream->ReadHeaders());
        } else {
            ASSERT_TRUE(udp.SendTo(port, text));
            for (int i = 0; i < 2; ++i)
                answers.push_back(udp.Receive());
        }
        if (s.expired)
            OnServer([&] { CDigestNonceSIP::SetLifetimeMs(lifetime); });
        EXPECT_EQ("SIP/2.0 100 Trying", StartLine(answers[0]));
        EXPECT_EQ(s.answer, StartLine(answers[1]));
        const std::string www = Header(answers[1], "WWW-Authenticate");
        if (!www.empty()) {
            EXPECT_NE(std::string::npos, www.find("qop=\"auth\"")) << www;
            challenged = QuotedParam(www, "nonce");
        }
        EXPECT_EQ(s.stale, www.find("stale=true") != std::string::npos) << www;
        // "register" and "success" when the host was asked, nothing else.
        EXPECT_EQ(events + (s.host ? 2 : 0), m_target.Events().size());
    }
    EXPECT_EQ(0, m_sentBeforeDecision.load());
    EXPECT_EQ(0, m_decisionErrors.load());
    OnServer([&] { m_server->SetDiagnostics(false, false); });
    ExpectAliceRegisteredFrom(local);
    CheckSentWithTshark(m_target);
}

INSTANTIATE_TEST_SUITE_P(Phone, RegistrarPhone, ::testing::ValuesIn(kTransports),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
