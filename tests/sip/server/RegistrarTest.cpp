// The registrar inside the server object: REGISTERs are fed in as parsed
// messages from made-up sources, the answers are caught before the
// transport, and the host's decisions are made the way the server
// operations make them (transaction by registration id, user by account
// name). The tick is stepped by hand through the two sweeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/CQuorSocketAddr.h"
#include "platform/SystemInfo.h"
#include "runtime/CQuorThreadArena.h"
#include "sip/message/CMsgSIP.h"
#include "sip/message/sip_digest.h"
#include "sip/server/CMainServerSIP.h"
#include "sip/server/CRegisterSIP.h"
#include "tests/sip/server/ProbeServerSupport.h"
#include "tests/sip/server/ServerTestSupport.h"
#include "tests/support/SipDigestCheck.h"

namespace {

using servertest::RecordingTarget;
using RegistrarServer = servertest::CapturingServer;
using servertest::QuotedParam;
using servertest::Source;

struct Reg {
    std::string user = "alice";
    std::string domain = "example.com";
    std::string callId = "reg-1@10.1.1.5";
    int cseq = 1;
    std::string contactUser = "alice";
    int expires = -2;                        // -2: no Expires header
    std::string contactParams;
    std::string authorization;               // whole value, empty for none
};

std::string Text(const Reg& r)
{
    std::string t = "REGISTER sip:" + r.domain + " SIP/2.0\r\n"
                    "Via: SIP/2.0/UDP 10.1.1.5:5062;branch=z9hG4bKreg" + std::to_string(r.cseq) + ";rport\r\n"
                    "From: <sip:" + r.user + "@" + r.domain + ">;tag=ph1\r\n"
                    "To: <sip:" + r.user + "@" + r.domain + ">\r\n"
                    "Call-ID: " + r.callId + "\r\n"
                    "CSeq: " + std::to_string(r.cseq) + " REGISTER\r\n"
                    "User-Agent: DeskPhone/1.0\r\n";
    if (r.contactUser.empty())
        t += "Contact: <sip:10.1.1.5:5062>" + r.contactParams + "\r\n";
    else
        t += "Contact: <sip:" + r.contactUser + "@10.1.1.5:5062;ob>" + r.contactParams + "\r\n";
    if (r.expires != -2)
        t += "Expires: " + std::to_string(r.expires) + "\r\n";
    if (!r.authorization.empty())
        t += "Authorization: " + r.authorization + "\r\n";
    return t + "Content-Length: 0\r\n\r\n";
}

// The credentials a phone sends for a challenge, computed from the password.
std::string Credentials(const std::string& user, const std::string& password, const std::string& realm,
                        const std::string& nonce, const std::string& uri = "sip:example.com")
{
    CQuorString response;
    digest_server_response(user.c_str(), password.c_str(), "REGISTER", uri.c_str(), realm.c_str(), nonce.c_str(),
                           response);
    return "Digest username=\"" + user + "\", realm=\"" + realm + "\", nonce=\"" + nonce + "\", uri=\"" + uri +
           "\", response=\"" + response.GetBuffer() + "\", algorithm=MD5";
}

class RegistrarTest : public servertest::CapturingServerTest<RegistrarServer, RecordingTarget> {
protected:
    void Prepare() override
    {
        ASSERT_TRUE(m_server->GetUserPool().AddUser("alice", "secret", "32"));
        ASSERT_TRUE(m_server->GetUserPool().AddUser("bob", "hunter2", ""));
    }

    // Feeds one REGISTER from source; the statuses and texts of what went out.
    std::vector<std::string> Feed(const Reg& r, const CPeerAddrSIP& source = Source(5062))
    {
        std::vector<std::string> out;
        On([&] {
            m_server->sent.clear();
            CMsgSIP m;
            ASSERT_TRUE(m.Parse(Text(r).c_str()));
            m.SetAddress(source);
            m_server->OnMessage(m);
            for (const CMsgSIP& s : m_server->sent) {
                CQuorString text;
                EXPECT_TRUE(s.ToText(text));
                out.push_back(text.GetBuffer());
            }
        });
        return out;
    }
    // The host's AuthRegister, AcceptRegister, RejectRegister and AttachRegister.
    int Decide(std::uint64_t regId, const std::function<int(CRegisterSIP&, CUserPool&)>& decision)
    {
        int result = -1;
        On([&] {
            CRegisterSIP* t = m_server->GetRegisterPool().FindByRegId(regId);
            result = t ? decision(*t, m_server->GetUserPool()) : CRegisterSIP::kErrorNoRegId;
        });
        return result;
    }
    // The server's AuthRegister and AcceptRegister: 0 or the error they left.
    int Authenticate(std::uint64_t regId)
    {
        int result = -1;
        On([&] { result = m_server->AuthRegister(regId) ? 0 : m_server->GetQuorErrorCode(); });
        return result;
    }
    int Accept(std::uint64_t regId)
    {
        int result = -1;
        On([&] { result = m_server->AcceptRegister(regId) ? 0 : m_server->GetQuorErrorCode(); });
        return result;
    }
    // The registration id of the last "register" event.
    std::uint64_t LastRegId()
    {
        auto events = m_target.Events();
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->rfind("register ", 0) == 0)
                return std::stoull(it->substr(it->rfind(' ') + 1));
        return 0;
    }
    // REGISTER, 401, REGISTER with credentials: the registration id the host got.
    std::uint64_t Challenge(Reg r, const std::string& password, const CPeerAddrSIP& source = Source(5062))
    {
        auto first = Feed(r, source);
        EXPECT_EQ(2u, first.size());
        if (first.size() != 2)
            return 0;
        const std::string www = servertest::Header(first[1], "WWW-Authenticate");
        r.cseq++;
        r.authorization = Credentials(r.user, password, QuotedParam(www, "realm"), QuotedParam(www, "nonce"));
        const size_t before = m_target.Events().size();
        auto second = Feed(r, source);
        EXPECT_EQ(1u, second.size());                   // only the 100: the host decides
        EXPECT_EQ(before + 1, m_target.Events().size());
        return LastRegId();
    }
    // An INVITE from the phone at port 5062 with this Contact user: the user
    // ClassifySource gives it, on the server thread (null when it finds none).
    CUserSIP* ClassifyPhoneInvite(const std::string& contactUser)
    {
        CUserSIP* user = nullptr;
        On([&] {
            CMsgSIP invite;
            const std::string text =
                "INVITE sip:bob@example.com SIP/2.0\r\nVia: SIP/2.0/UDP 10.1.1.5:5062;branch=z9hG4bKi\r\n"
                "From: <sip:alice@example.com>;tag=i1\r\nTo: <sip:bob@example.com>\r\n"
                "Call-ID: inv-1\r\nCSeq: 1 INVITE\r\nContact: <sip:" + contactUser + "@10.1.1.5:5062>\r\n"
                "Content-Length: 0\r\n\r\n";
            ASSERT_TRUE(invite.Parse(text.c_str()));
            invite.SetAddress(Source(5062));
            CLineSIP* line = nullptr;
            int type = 0;
            EXPECT_TRUE(m_server->ClassifySource(invite, user, line, type));
            EXPECT_EQ(CMainServerSIP::kSourceUser, type);
        });
        return user;
    }
    bool IsRegistered(const char* name)
    {
        bool registered = false;
        On([&] {
            CUserSIP* u = m_server->GetUserPool().FindUser(name);
            registered = u && u->IsRegistered();
        });
        return registered;
    }
};

TEST_F(RegistrarTest, ChallengeThenHostAuthenticates)
{
    Reg r;
    auto first = Feed(r);
    ASSERT_EQ(2u, first.size());
    EXPECT_EQ("SIP/2.0 100 Trying", servertest::StartLine(first[0]));
    EXPECT_EQ("SIP/2.0 401 Unauthorized", servertest::StartLine(first[1]));
    const std::string www = servertest::Header(first[1], "WWW-Authenticate");
    EXPECT_EQ("example.com", QuotedParam(www, "realm"));
    EXPECT_FALSE(QuotedParam(www, "nonce").empty());
    // qop lets the registrar tell a replayed answer by its nonce count.
    EXPECT_EQ("auth", QuotedParam(www, "qop"));
    EXPECT_EQ(std::string::npos, www.find("stale"));
    // The top Via is marked with the source; the To gets the transaction's tag.
    EXPECT_NE(std::string::npos, servertest::Header(first[1], "Via").find("received=10.1.1.5"));
    EXPECT_NE(std::string::npos, servertest::Header(first[1], "To").find(";tag="));
    EXPECT_EQ(std::string::npos, servertest::Header(first[0], "To").find(";tag="));
    EXPECT_TRUE(m_target.Events().empty());

    r.cseq = 2;
    r.authorization = Credentials("alice", "secret", "example.com", QuotedParam(www, "nonce"));
    auto second = Feed(r);
    ASSERT_EQ(1u, second.size());
    ASSERT_EQ(1u, m_target.Events().size());
    const std::uint64_t id = LastRegId();
    EXPECT_EQ("register alice example.com DeskPhone/1.0 10.1.1.5 5062 " + std::to_string(id), m_target.Events()[0]);

    On([this] { m_server->sent.clear(); });
    EXPECT_EQ(0, Authenticate(id));
    On([this] {
        ASSERT_EQ(1u, m_server->sent.size());
        CQuorString text;
        m_server->sent[0].ToText(text);
        const std::string ok = text.GetBuffer();
        EXPECT_EQ("SIP/2.0 200 OK", servertest::StartLine(ok));
        EXPECT_EQ("30", servertest::Header(ok, "Expires"));
        // The binding that was registered, not an address of the server.
        EXPECT_EQ("<sip:alice@10.1.1.5:5062;ob>;expires=30", servertest::Header(ok, "Contact"));
        EXPECT_EQ(1, m_server->successes);
    });
    EXPECT_EQ("success alice 10.1.1.5 5062 " + std::to_string(id), m_target.Events().back());
    EXPECT_TRUE(IsRegistered("alice"));
    // A second decision on the answered transaction changes nothing.
    EXPECT_EQ(CRegisterSIP::kErrorNoRegId, Authenticate(id));
    EXPECT_EQ(CRegisterSIP::kErrorNoRegId, Authenticate(id + 100000));
}

// The bytes a load generator sent when its scenario nested a field inside
// its authentication keyword: the keyword broke apart into a line that is no
// header, so the whole request is refused before the registrar sees it (no
// answer, no event), while the first REGISTER of the same scenario, and the
// second with its credentials in an Authorization header, register.
TEST_F(RegistrarTest, ScenarioRequestWithABrokenCredentialLineIsRefusedWhole)
{
    const std::string first = "REGISTER sip:127.0.0.1:34145 SIP/2.0\r\n"
                              "Via: SIP/2.0/UDP 127.0.0.1:5061;branch=z9hG4bK-3935-1-0;rport\r\n"
                              "From: <sip:alice@127.0.0.1>;tag=3935b1\r\n"
                              "To: <sip:alice@127.0.0.1>\r\n"
                              "Call-ID: 1-3935@127.0.0.1\r\n"
                              "CSeq: 1 REGISTER\r\n"
                              "Contact: <sip:alice@127.0.0.1:5061>\r\n"
                              "Expires: 3600\r\n"
                              "Max-Forwards: 70\r\n"
                              "Content-Length: 0\r\n\r\n";
    const auto second = [&](const std::string& credentialLine) {
        std::string t = first;
        t.replace(t.find("z9hG4bK-3935-1-0"), 16, "z9hG4bK-3935-1-3");
        t.replace(t.find("CSeq: 1"), 7, "CSeq: 2");
        t.insert(t.find("Content-Length"), credentialLine + "\r\n");
        return t;
    };
    const auto feed = [&](const std::string& text, bool& parsed) {
        std::vector<std::string> out;
        On([&] {
            m_server->sent.clear();
            CMsgSIP m;
            parsed = m.Parse(text.c_str());
            if (!parsed)
                return;
            m.SetAddress(Source(5061, "127.0.0.1"));
            m_server->OnMessage(m);
            for (const CMsgSIP& sent : m_server->sent) {
                CQuorString answer;
                EXPECT_TRUE(sent.ToText(answer));
                out.push_back(answer.GetBuffer());
            }
        });
        return out;
    };
    bool parsed = false;
    const auto challenge = feed(first, parsed);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(2u, challenge.size());
    EXPECT_EQ("SIP/2.0 401 Unauthorized", servertest::StartLine(challenge[1]));
    const std::string www = servertest::Header(challenge[1], "WWW-Authenticate");
    EXPECT_EQ("127.0.0.1", QuotedParam(www, "realm"));

    EXPECT_TRUE(feed(second("alice[authentication username= password=secret]"), parsed).empty());
    EXPECT_FALSE(parsed) << "a line without a colon is no header";
    EXPECT_TRUE(m_target.Events().empty());

    const auto trying = feed(second("Authorization: " + Credentials("alice", "secret", "127.0.0.1", QuotedParam(www, "nonce"),
                                                                    "sip:127.0.0.1:34145")),
                             parsed);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(1u, trying.size());
    EXPECT_EQ("SIP/2.0 100 Trying", servertest::StartLine(trying[0]));
    ASSERT_EQ(1u, m_target.Events().size());
    EXPECT_EQ(0, Authenticate(LastRegId()));
    EXPECT_TRUE(IsRegistered("alice"));
}

TEST_F(RegistrarTest, WrongPasswordIsForbiddenAndCounted)
{
    const std::uint64_t id = Challenge(Reg{}, "wrong");
    ASSERT_NE(0u, id);
    On([this] { m_server->sent.clear(); });
    EXPECT_EQ(0, Authenticate(id));
    On([this] {
        ASSERT_EQ(1u, m_server->sent.size());
        EXPECT_EQ(403, m_server->sent[0].GetStatusCode());
        CQuorString reason;
        m_server->sent[0].GetReasonPhrase(reason);
        EXPECT_STREQ("Forbidden (Bad auth)", reason.GetBuffer());
        EXPECT_EQ(1, m_server->failures);
        EXPECT_EQ(0, m_server->successes);
    });
    EXPECT_EQ("failed alice 10.1.1.5 5062 " + std::to_string(id) + " 0", m_target.Events().back());
    EXPECT_FALSE(IsRegistered("alice"));
}

TEST_F(RegistrarTest, CredentialsThatCannotStand)
{
    struct Case {
        const char* name;
        std::string authorization;
        const char* status;
    };
    const Case cases[] = {
        {"other_user_than_to", Credentials("bob", "hunter2", "example.com", "n"), "SIP/2.0 403 Does not match"},
        {"no_response_field", "Digest username=\"alice\", realm=\"example.com\", nonce=\"n\", uri=\"sip:example.com\"",
         "SIP/2.0 403 Forbidden"},
        {"foreign_nonce", Credentials("alice", "secret", "example.com", "not-ours"), "SIP/2.0 401 Unauthorized"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reg r;
        r.callId = "bad-" + std::to_string(n++);
        r.authorization = c.authorization;
        auto out = Feed(r);
        ASSERT_EQ(2u, out.size());
        EXPECT_EQ(c.status, servertest::StartLine(out[1]));
    }
    EXPECT_TRUE(m_target.Events().empty());
}

TEST_F(RegistrarTest, RefreshIsAuthenticatedWithoutAskingTheHost)
{
    const std::uint64_t id = Challenge(Reg{}, "secret");
    ASSERT_EQ(0, Authenticate(id));
    const size_t events = m_target.Events().size();

    // A refresh without credentials, even from the registered source and
    // with a new Call-ID, is challenged: a spoofed UDP source must not keep
    // the registration alive.
    Reg refresh;
    refresh.callId = "reg-refresh@10.1.1.5";
    refresh.cseq = 3;
    refresh.expires = 3600;
    auto out = Feed(refresh);
    ASSERT_EQ(2u, out.size());
    EXPECT_EQ("SIP/2.0 401 Unauthorized", servertest::StartLine(out[1]));
    const std::string www = servertest::Header(out[1], "WWW-Authenticate");

    // Its answer with the password the host checked once refreshes at once.
    refresh.cseq = 4;
    refresh.authorization = Credentials("alice", "secret", "example.com", QuotedParam(www, "nonce"));
    out = Feed(refresh);
    ASSERT_EQ(2u, out.size());
    EXPECT_EQ("SIP/2.0 200 OK", servertest::StartLine(out[1]));
    // The setting (30) holds against the 3600 asked for.
    EXPECT_EQ("30", servertest::Header(out[1], "Expires"));
    EXPECT_EQ(events, m_target.Events().size());

    // The same answer sent again from another port is challenged, and the
    // binding stays where it was.
    refresh.cseq = 5;
    auto moved = Feed(refresh, Source(5999));
    ASSERT_EQ(2u, moved.size());
    EXPECT_EQ("SIP/2.0 401 Unauthorized", servertest::StartLine(moved[1]));
    EXPECT_EQ(events, m_target.Events().size());
    On([this] {
        EXPECT_NE(nullptr, m_server->GetUserPool().FindRegistered("alice", Source(5062)));
        EXPECT_EQ(nullptr, m_server->GetUserPool().FindRegistered("alice", Source(5999)));
    });
}

// The credentials of a phone that answers with qop auth, computed apart from
// the server's digest code.
std::string QopCredentials(const std::string& user, const std::string& password, const std::string& realm,
                           const std::string& nonce, const std::string& nc, const std::string& uri = "sip:example.com",
                           const std::string& algorithm = "MD5")
{
    const std::string cnonce = "0a4f113b";
    const std::string ha1 = quortest::Md5Hex(user + ":" + realm + ":" + password);
    const std::string ha2 = quortest::Md5Hex("REGISTER:" + uri);
    const std::string response = quortest::Md5Hex(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2);
    return "Digest username=\"" + user + "\", realm=\"" + realm + "\", nonce=\"" + nonce + "\", uri=\"" + uri +
           "\", response=\"" + response + "\", algorithm=" + algorithm + ", cnonce=\"" + cnonce +
           "\", qop=auth, nc=" + nc;
}

// One nonce answered again and again, as a phone refreshing and as a replay:
// each answer needs a nonce count above the last, an answer without qop
// serves once, and credentials for another realm, resource or algorithm are
// refused whole.
TEST_F(RegistrarTest, NonceCountsRealmUriAndAlgorithm)
{
    Reg r;
    r.callId = "reg-nc@10.1.1.5";
    auto first = Feed(r);
    ASSERT_EQ(2u, first.size());
    const std::string nonce = QuotedParam(servertest::Header(first[1], "WWW-Authenticate"), "nonce");

    struct Step {
        const char* what;
        std::string authorization;
        const char* expect;                  // start line of the last answer; "" for the host's question
    };
    const Step steps[] = {
        {"nc 1", QopCredentials("alice", "secret", "example.com", nonce, "00000001"), ""},
        {"nc 1 again", QopCredentials("alice", "secret", "example.com", nonce, "00000001"),
         "SIP/2.0 401 Unauthorized"},
        // Registered now: an answer that passes with the password refreshes.
        {"nc 2", QopCredentials("alice", "secret", "example.com", nonce, "00000002"), "SIP/2.0 200 OK"},
        {"nc 1 below", QopCredentials("alice", "secret", "example.com", nonce, "00000001"),
         "SIP/2.0 401 Unauthorized"},
        {"without qop", Credentials("alice", "secret", "example.com", nonce), "SIP/2.0 200 OK"},
        {"without qop again", Credentials("alice", "secret", "example.com", nonce), "SIP/2.0 401 Unauthorized"},
        {"other realm", QopCredentials("alice", "secret", "elsewhere.example", nonce, "00000003"),
         "SIP/2.0 403 Forbidden"},
        {"other uri", QopCredentials("alice", "secret", "example.com", nonce, "00000004", "sip:elsewhere.example"),
         "SIP/2.0 403 Forbidden"},
        {"other algorithm", QopCredentials("alice", "secret", "example.com", nonce, "00000005", "sip:example.com",
                                           "SHA-256"),
         "SIP/2.0 403 Forbidden"},
        {"nc 6", QopCredentials("alice", "secret", "example.com", nonce, "00000006"), "SIP/2.0 200 OK"},
    };
    int cseq = 1;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        r.cseq = ++cseq;
        r.authorization = step.authorization;
        const size_t events = m_target.Events().size();
        auto out = Feed(r);
        if (*step.expect == 0) {
            ASSERT_EQ(1u, out.size());
            EXPECT_EQ(events + 1, m_target.Events().size());
            EXPECT_EQ(0, Authenticate(LastRegId()));
        } else {
            ASSERT_EQ(2u, out.size());
            EXPECT_EQ(step.expect, servertest::StartLine(out[1]));
            EXPECT_EQ(events, m_target.Events().size());
        }
    }
}

TEST_F(RegistrarTest, ExpiredNonceIsStaleAndTheNewOneServes)
{
    Reg r;
    r.callId = "reg-stale@10.1.1.5";
    auto first = Feed(r);
    ASSERT_EQ(2u, first.size());
    const std::string nonce = QuotedParam(servertest::Header(first[1], "WWW-Authenticate"), "nonce");

    const std::uint64_t lifetime = CDigestNonceSIP::GetLifetimeMs();
    CDigestNonceSIP::SetLifetimeMs(0);
    r.cseq = 2;
    r.authorization = QopCredentials("alice", "secret", "example.com", nonce, "00000001");
    auto stale = Feed(r);
    CDigestNonceSIP::SetLifetimeMs(lifetime);
    ASSERT_EQ(2u, stale.size());
    EXPECT_EQ("SIP/2.0 401 Unauthorized", servertest::StartLine(stale[1]));
    const std::string www = servertest::Header(stale[1], "WWW-Authenticate");
    EXPECT_NE(std::string::npos, www.find("stale=true")) << www;
    const std::string fresh = QuotedParam(www, "nonce");
    EXPECT_NE(nonce, fresh);
    EXPECT_TRUE(m_target.Events().empty());

    r.cseq = 3;
    r.authorization = QopCredentials("alice", "secret", "example.com", fresh, "00000001");
    auto answered = Feed(r);
    ASSERT_EQ(1u, answered.size());
    ASSERT_EQ(1u, m_target.Events().size());
    EXPECT_EQ(0, Authenticate(LastRegId()));
    EXPECT_TRUE(IsRegistered("alice"));
}

// A phone whose Contact user is a generated text registers under the user
// of its To, is found by its From, and its un-REGISTER removes the binding.
TEST_F(RegistrarTest, AddressOfRecordIsTheToNotTheContactUser)
{
    Reg r;
    r.contactUser = "alice-7f3a";
    const std::uint64_t id = Challenge(r, "secret");
    ASSERT_EQ(0, Authenticate(id));
    EXPECT_TRUE(IsRegistered("alice"));
    CUserSIP* alice = nullptr;
    On([&] { alice = m_server->GetUserPool().FindUser("alice"); });
    EXPECT_EQ(alice, ClassifyPhoneInvite("alice-7f3a"));

    Reg bye = r;
    bye.cseq = 3;
    bye.expires = 0;
    auto challenged = Feed(bye);
    ASSERT_EQ(2u, challenged.size());
    EXPECT_EQ("SIP/2.0 401 Unauthorized", servertest::StartLine(challenged[1]));
    bye.cseq = 4;
    bye.authorization = QopCredentials("alice", "secret", "example.com",
                                       QuotedParam(servertest::Header(challenged[1], "WWW-Authenticate"), "nonce"),
                                       "00000001");
    auto done = Feed(bye);
    ASSERT_EQ(2u, done.size());
    EXPECT_EQ("SIP/2.0 200 OK", servertest::StartLine(done[1]));
    EXPECT_EQ("unregister alice 0", m_target.Events().back());
    EXPECT_FALSE(IsRegistered("alice"));
}

// A REGISTER without Contact asks for the bindings: after the challenge the
// answer lists the one the user holds; a Contact without a user is refused.
TEST_F(RegistrarTest, BindingQueryAndContactWithoutUser)
{
    const std::uint64_t id = Challenge(Reg{}, "secret");
    ASSERT_EQ(0, Authenticate(id));
    const size_t events = m_target.Events().size();

    const std::string query = "REGISTER sip:example.com SIP/2.0\r\n"
                              "Via: SIP/2.0/UDP 10.1.1.5:5062;branch=z9hG4bKq1;rport\r\n"
                              "From: <sip:alice@example.com>;tag=q1\r\nTo: <sip:alice@example.com>\r\n"
                              "Call-ID: query-1\r\nCSeq: %d REGISTER\r\n%sContent-Length: 0\r\n\r\n";
    auto feedText = [&](const std::string& text) {
        std::vector<std::string> out;
        On([&] {
            m_server->sent.clear();
            CMsgSIP m;
            ASSERT_TRUE(m.Parse(text.c_str()));
            m.SetAddress(Source(5062));
            m_server->OnMessage(m);
            for (const CMsgSIP& s : m_server->sent)
                out.push_back(servertest::Text(s));
        });
        return out;
    };
    auto format = [&](int cseq, const std::string& extra) {
        char buffer[1024];
        std::snprintf(buffer, sizeof buffer, query.c_str(), cseq, extra.c_str());
        return std::string(buffer);
    };
    auto first = feedText(format(1, ""));
    ASSERT_EQ(2u, first.size());
    EXPECT_EQ("SIP/2.0 401 Unauthorized", servertest::StartLine(first[1]));
    const std::string nonce = QuotedParam(servertest::Header(first[1], "WWW-Authenticate"), "nonce");
    auto listed = feedText(format(2, "Authorization: " +
                                         QopCredentials("alice", "secret", "example.com", nonce, "00000001") + "\r\n"));
    ASSERT_EQ(2u, listed.size());
    EXPECT_EQ("SIP/2.0 200 OK", servertest::StartLine(listed[1]));
    EXPECT_EQ(0u, servertest::Header(listed[1], "Contact").find("<sip:alice@10.1.1.5:5062;ob>;expires="))
        << listed[1];
    EXPECT_EQ(events, m_target.Events().size());
    EXPECT_TRUE(IsRegistered("alice"));
}

TEST_F(RegistrarTest, GrantedExpiryFollowsTheSetting)
{
    struct Case {
        const char* name;
        int setting;
        int expires;
        const char* granted;
    };
    const Case cases[] = {
        {"asked_for_with_minus_one", -1, 600, "600"},
        {"setting_wins", 30, 600, "30"},
        {"no_header_minus_one", -1, -2, "30"},
        {"no_header_setting", 120, -2, "30"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        On([&] { m_server->GetRegisterPool().SetExpiry(c.setting); });
        Reg r;
        r.callId = "exp-" + std::to_string(n++);
        r.expires = c.expires;
        r.contactParams = ";expires=3600";
        const std::uint64_t id = Challenge(r, "secret", Source(6000 + n));
        On([this] { m_server->sent.clear(); });
        ASSERT_EQ(0, Accept(id));
        On([&] {
            ASSERT_EQ(1u, m_server->sent.size());
            CQuorString text;
            m_server->sent[0].ToText(text);
            EXPECT_EQ(c.granted, servertest::Header(text.GetBuffer(), "Expires"));
            // The REGISTER's own expires parameter gives way to the granted one.
            EXPECT_EQ("<sip:alice@10.1.1.5:5062;ob>;expires=" + std::string(c.granted),
                      servertest::Header(text.GetBuffer(), "Contact"));
        });
    }
}

TEST_F(RegistrarTest, UnregisterWithAndWithoutCredentials)
{
    // Unknown source without credentials: 404.
    Reg un;
    un.callId = "un-1";
    un.expires = 0;
    auto unknown = Feed(un);
    ASSERT_EQ(2u, unknown.size());
    EXPECT_EQ("SIP/2.0 404 Not Found", servertest::StartLine(unknown[1]));

    // Register, then un-register within the same Call-ID: 401, then 200.
    const std::uint64_t id = Challenge(Reg{}, "secret");
    ASSERT_EQ(0, Authenticate(id));
    Reg bye;
    bye.cseq = 3;
    bye.contactParams = ";expires=0";
    auto challenged = Feed(bye);
    ASSERT_EQ(2u, challenged.size());
    EXPECT_EQ("SIP/2.0 401 Unauthorized", servertest::StartLine(challenged[1]));
    const std::string www = servertest::Header(challenged[1], "WWW-Authenticate");

    // Credentials of an exchange this transaction did not issue are challenged again.
    bye.cseq = 4;
    bye.authorization = Credentials("alice", "secret", "example.com", "replayed");
    auto replay = Feed(bye);
    ASSERT_EQ(2u, replay.size());
    EXPECT_EQ("SIP/2.0 401 Unauthorized", servertest::StartLine(replay[1]));
    EXPECT_TRUE(IsRegistered("alice"));

    bye.cseq = 5;
    bye.authorization = Credentials("alice", "secret", "example.com", QuotedParam(www, "nonce"));
    auto done = Feed(bye);
    ASSERT_EQ(2u, done.size());
    EXPECT_EQ("SIP/2.0 200 OK", servertest::StartLine(done[1]));
    EXPECT_EQ("0", servertest::Header(done[1], "Expires"));
    EXPECT_EQ("unregister alice 0", m_target.Events().back());
    EXPECT_FALSE(IsRegistered("alice"));

    // Registering again works; its refresh is challenged like every REGISTER.
    Reg again;
    again.callId = "reg-2@10.1.1.5";
    const std::uint64_t second = Challenge(again, "secret");
    ASSERT_EQ(0, Authenticate(second));
    EXPECT_TRUE(IsRegistered("alice"));
    again.cseq = 3;
    auto refresh = Feed(again);
    ASSERT_EQ(2u, refresh.size());
    EXPECT_EQ("SIP/2.0 401 Unauthorized", servertest::StartLine(refresh[1]));
}

TEST_F(RegistrarTest, UnregisterWithTheWrongPassword)
{
    ASSERT_EQ(0, Authenticate(Challenge(Reg{}, "secret")));
    Reg bye;
    bye.cseq = 3;
    bye.expires = 0;
    auto challenged = Feed(bye);
    ASSERT_EQ(2u, challenged.size());
    const std::string www = servertest::Header(challenged[1], "WWW-Authenticate");
    bye.cseq = 4;
    bye.authorization = Credentials("alice", "guess", "example.com", QuotedParam(www, "nonce"));
    auto out = Feed(bye);
    ASSERT_EQ(2u, out.size());
    EXPECT_EQ("SIP/2.0 403 Forbidden (Bad auth)", servertest::StartLine(out[1]));
    EXPECT_TRUE(IsRegistered("alice"));
    On([this] { EXPECT_EQ(1, m_server->failures); });
}

TEST_F(RegistrarTest, ThirtyTwoChallengesRetireTheFirstNonce)
{
    Reg r;
    std::string firstNonce;
    for (int i = 0; i < 32; ++i) {
        r.cseq = i + 1;
        auto out = Feed(r);
        ASSERT_EQ(2u, out.size());
        if (i == 0)
            firstNonce = QuotedParam(servertest::Header(out[1], "WWW-Authenticate"), "nonce");
    }
    On([this] {
        CRegisterSIP* t = m_server->GetRegisterPool().FindByCallId("reg-1@10.1.1.5");
        ASSERT_NE(nullptr, t);
        EXPECT_EQ(CRegisterSIP::kMaxNonces, t->GetNonceCount());
    });
    r.cseq = 40;
    r.authorization = Credentials("alice", "secret", "example.com", firstNonce);
    auto out = Feed(r);
    ASSERT_EQ(2u, out.size());
    EXPECT_EQ("SIP/2.0 401 Unauthorized", servertest::StartLine(out[1]));
    EXPECT_TRUE(m_target.Events().empty());
}

TEST_F(RegistrarTest, RegistrationExpiresAtTheSixthUserSweep)
{
    ASSERT_EQ(0, Authenticate(Challenge(Reg{}, "secret")));
    for (int sweep = 1; sweep <= 5; ++sweep)
        On([this] { m_server->GetUserPool().SweepExpired(); });
    EXPECT_TRUE(IsRegistered("alice"));
    On([this] { m_server->GetUserPool().SweepExpired(); });
    EXPECT_FALSE(IsRegistered("alice"));
    EXPECT_EQ("unregister alice 1", m_target.Events().back());
}

TEST_F(RegistrarTest, TransactionsLiveAtMostTwoSweeps)
{
    Reg waiting;
    waiting.callId = "waits";
    Feed(waiting, Source(7000));
    const std::uint64_t answered = Challenge(Reg{}, "secret");
    ASSERT_EQ(0, Authenticate(answered));
    On([this] {
        CRegisterPoolSIP& pool = m_server->GetRegisterPool();
        EXPECT_EQ(2u, pool.GetCount());
        pool.Sweep();
        // The answered one goes at the first sweep, the waiting one is marked.
        EXPECT_EQ(1u, pool.GetCount());
        EXPECT_NE(nullptr, pool.FindByCallId("waits"));
        pool.Sweep();
        EXPECT_EQ(0u, pool.GetCount());
    });
    // A REGISTER of the Call-ID starts over with a new registration id.
    auto again = Feed(waiting, Source(7000));
    ASSERT_EQ(2u, again.size());
    EXPECT_EQ("SIP/2.0 401 Unauthorized", servertest::StartLine(again[1]));
}

// Phones that register anew under a fresh Call-ID each time leave one answered
// transaction per registration until the next sweep; at thousands of
// registrations a second that is what the process holds, so an answered
// transaction keeps only what a later REGISTER of its Call-ID needs.
TEST_F(RegistrarTest, AnsweredTransactionsKeepLittleUntilTheSweep)
{
    constexpr int kRegistrations = 400;
    constexpr std::size_t kBytesPerAnswered = 1024;
    ASSERT_EQ(0, Authenticate(Challenge(Reg{}, "secret")));
    On([this] { m_server->GetRegisterPool().Sweep(); });
    const std::size_t before = quor::platform::HeapBytesInUse();
    for (int i = 0; i < kRegistrations; ++i) {
        Reg r;
        r.callId = "again-" + std::to_string(i);
        auto first = Feed(r);
        ASSERT_EQ(2u, first.size());
        const std::string www = servertest::Header(first[1], "WWW-Authenticate");
        r.cseq++;
        r.authorization = Credentials(r.user, "secret", QuotedParam(www, "realm"), QuotedParam(www, "nonce"));
        auto second = Feed(r);
        ASSERT_EQ(2u, second.size());
        ASSERT_EQ("SIP/2.0 200 OK", servertest::StartLine(second[1]));
    }
    const std::size_t answered = quor::platform::HeapBytesInUse();
    std::uint32_t count = 0;
    On([&] {
        count = m_server->GetRegisterPool().GetCount();
        m_server->GetRegisterPool().Sweep();
    });
    EXPECT_EQ(static_cast<std::uint32_t>(kRegistrations), count);
    EXPECT_LE(answered - std::min(answered, before), kRegistrations * kBytesPerAnswered)
        << (answered - std::min(answered, before)) / kRegistrations << " bytes per answered transaction";
    On([&] { count = m_server->GetRegisterPool().GetCount(); });
    EXPECT_EQ(0u, count);
}

TEST_F(RegistrarTest, AttachThenAuthenticateRegistersTheEntry)
{
    const std::uint64_t id = Challenge(Reg{}, "secret");
    On([&] {
        // A root user's name cannot be taken by an entry: the pool's error.
        EXPECT_FALSE(m_server->AttachRegister(id, "bob"));
        EXPECT_EQ(252, m_server->GetQuorErrorCode());
        EXPECT_FALSE(m_server->AttachRegister(id + 1000, "alice-desk"));
        EXPECT_EQ(CMainServerSIP::kErrorNoRegId, m_server->GetQuorErrorCode());
        ASSERT_TRUE(m_server->AttachRegister(id, "alice-desk-old"));
        // Attaching again under another name roots the entry at the phone's
        // own account, not at the first entry.
        ASSERT_TRUE(m_server->AttachRegister(id, "alice-desk"));
    });
    EXPECT_EQ(0, Authenticate(id));
    EXPECT_TRUE(IsRegistered("alice-desk"));
    EXPECT_FALSE(IsRegistered("alice"));
    // The host hears the root user's name.
    EXPECT_EQ("success alice 10.1.1.5 5062 " + std::to_string(id), m_target.Events().back());
    CUserSIP* entry = nullptr;
    On([&] {
        entry = m_server->GetUserPool().FindRegistered("alice", Source(5062));
        ASSERT_NE(nullptr, entry);
        EXPECT_STREQ("alice-desk", entry->GetName());
    });
    // Calls from the phone are classified as that entry.
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(entry, ClassifyPhoneInvite("alice"));
}

TEST_F(RegistrarTest, RejectAndMissingUser)
{
    const std::uint64_t id = Challenge(Reg{}, "secret");
    On([this] { m_server->sent.clear(); });
    On([&] { EXPECT_TRUE(m_server->RejectRegister(id, -1, "")); });
    On([this] {
        ASSERT_EQ(1u, m_server->sent.size());
        EXPECT_EQ(403, m_server->sent[0].GetStatusCode());
    });

    // A phone answering for a user the host never added: 404 and 224.
    Reg ghost;
    ghost.user = ghost.contactUser = "ghost";
    ghost.callId = "ghost-1";
    const std::uint64_t ghostId = Challenge(ghost, "any");
    On([this] { m_server->sent.clear(); });
    EXPECT_EQ(224, Authenticate(ghostId));
    On([this] {
        ASSERT_EQ(1u, m_server->sent.size());
        EXPECT_EQ(404, m_server->sent[0].GetStatusCode());
    });
}

TEST_F(RegistrarTest, ContactWithoutUserIsABadRequest)
{
    // No user at all, and one that unescapes to an empty text.
    for (const char* user : {"", "%00"}) {
        SCOPED_TRACE(user);
        Reg r;
        r.contactUser = user;
        auto out = Feed(r);
        ASSERT_EQ(1u, out.size());
        EXPECT_EQ("SIP/2.0 400 Bad Request", servertest::StartLine(out[0]));
        On([this] { EXPECT_EQ(0u, m_server->GetRegisterPool().GetCount()); });
    }
}

TEST(RegistrarResponse, BindingOfContactForms)
{
    CQuorScopedArena arena;
    struct Case {
        const char* contact;
        const char* expect;
    };
    const Case cases[] = {
        {"<sip:a@1.2.3.4:5060>;expires=3600", "<sip:a@1.2.3.4:5060>;expires=30"},
        {"\"A <x>\" <sip:a@1.2.3.4>;q=0.5", "\"A <x>\" <sip:a@1.2.3.4>;expires=30"},
        {"sip:a@1.2.3.4;expires=10", "<sip:a@1.2.3.4>;expires=30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contact);
        CMsgSIP request;
        std::string text = "REGISTER sip:example.com SIP/2.0\r\nVia: SIP/2.0/UDP 1.2.3.4;branch=z9hG4bKb\r\n"
                           "From: <sip:a@example.com>;tag=1\r\nTo: <sip:a@example.com>\r\nCall-ID: b1\r\n"
                           "CSeq: 1 REGISTER\r\nContact: " + std::string(c.contact) + "\r\nContent-Length: 0\r\n\r\n";
        ASSERT_TRUE(request.Parse(text.c_str()));
        CMsgSIP out;
        ASSERT_TRUE(registrar_build_response(request, 200, "OK", "tg", 30, nullptr, Source(5060), out));
        CQuorString contact;
        out.GetContact(contact);
        EXPECT_STREQ(c.expect, contact.GetBuffer());
    }
}

}  // namespace

namespace {

TEST_F(RegistrarTest, RetransmissionWhileTheHostDecidesAsksNothingNew)
{
    Reg r;
    auto first = Feed(r);
    ASSERT_EQ(2u, first.size());
    r.cseq = 2;
    r.authorization =
        Credentials("alice", "secret", "example.com", QuotedParam(servertest::Header(first[1], "WWW-Authenticate"), "nonce"));
    ASSERT_EQ(1u, Feed(r).size());
    auto again = Feed(r);
    ASSERT_EQ(1u, again.size());
    EXPECT_EQ("SIP/2.0 100 Trying", servertest::StartLine(again[0]));
    EXPECT_EQ(1u, m_target.Events().size());
    EXPECT_EQ(0, Authenticate(LastRegId()));
    EXPECT_TRUE(IsRegistered("alice"));
}

// A REGISTER that comes again from the same source after its final answer
// (the answer was lost on the way) gets that answer again, word for word:
// not a new challenge for credentials it already used, and no new question
// to the host. The same bytes from another source are a new request.
TEST_F(RegistrarTest, RetransmissionAfterTheFinalAnswerGetsItAgain)
{
    Reg r;
    r.callId = "reg-retrans@10.1.1.5";
    auto first = Feed(r);
    ASSERT_EQ(2u, first.size());
    // The challenge again: the same nonce, the same tag, no 100 before it.
    auto again = Feed(r);
    ASSERT_EQ(1u, again.size());
    EXPECT_EQ(first[1], again[0]);
    const std::string nonce = QuotedParam(servertest::Header(first[1], "WWW-Authenticate"), "nonce");

    Reg answered = r;
    answered.cseq = 2;
    answered.authorization = QopCredentials("alice", "secret", "example.com", nonce, "00000001");
    ASSERT_EQ(1u, Feed(answered).size());
    ASSERT_EQ(0, Authenticate(LastRegId()));
    const size_t events = m_target.Events().size();
    ASSERT_EQ(2u, events);                                // register, success
    std::string granted;
    On([&] {
        CQuorString text;
        ASSERT_FALSE(m_server->sent.empty());
        m_server->sent.back().ToText(text);
        granted = text.GetBuffer();
    });
    for (int i = 0; i < 2; ++i) {
        auto out = Feed(answered);
        ASSERT_EQ(1u, out.size());
        EXPECT_EQ(granted, out[0]);
    }
    EXPECT_EQ(events, m_target.Events().size());
    EXPECT_TRUE(IsRegistered("alice"));

    // From another port: challenged anew, and the binding stays where it was.
    auto copy = Feed(answered, Source(6000));
    ASSERT_EQ(2u, copy.size());
    EXPECT_EQ("SIP/2.0 401 Unauthorized", servertest::StartLine(copy[1]));
    EXPECT_NE(nonce, QuotedParam(servertest::Header(copy[1], "WWW-Authenticate"), "nonce"));
    EXPECT_EQ(events, m_target.Events().size());
    On([&] {
        CQuorString ip;
        int port = 0;
        m_server->GetUserPool().FindUser("alice")->GetPeerAddr().GetAddrIP(ip, port);
        EXPECT_EQ(5062, port);
    });
}

}  // namespace

namespace {

// The server's own tick, stepped by hand inside one job, so the timer of the
// thread cannot step it meanwhile: codes 202 (every 10 s) and 205 (every
// minute) run the two sweeps.
TEST_F(RegistrarTest, ServerTickExpiresRegistrationsAndSweepsTransactions)
{
    ASSERT_EQ(0, Authenticate(Challenge(Reg{}, "secret")));
    Reg waiting;
    waiting.callId = "left-after-401";
    Feed(waiting, Source(7100));
    std::uint64_t expiredAfter = 0, sweptAfter = 0;
    On([&] {
        const std::uint64_t start = m_server->GetTickMs();
        CUserSIP* alice = m_server->GetUserPool().FindUser("alice");
        for (int i = 0; i < 400 && (!expiredAfter || !sweptAfter); ++i) {
            m_server->OnTimer();
            if (!expiredAfter && !alice->IsRegistered())
                expiredAfter = m_server->GetTickMs() - start;
            if (!sweptAfter && !m_server->GetRegisterPool().FindByCallId("left-after-401"))
                sweptAfter = m_server->GetTickMs() - start;
        }
    });
    // 30 s granted: gone 50 to 60 s later, with flag 1.
    EXPECT_GT(expiredAfter, 50000u);
    EXPECT_LE(expiredAfter, 60000u);
    EXPECT_EQ("unregister alice 1", m_target.Events().back());
    // Waiting for an answer to its 401: marked at one sweep, gone at the next.
    EXPECT_GT(sweptAfter, 60000u);
    EXPECT_LE(sweptAfter, 120000u);
}

}  // namespace

namespace {

// The registrar's failed checks reach the password-guess detector.
TEST_F(RegistrarTest, WrongPasswordsFeedTheBruteForceDetector)
{
    On([this] { m_server->AttackDetectBruteForceSIP(3, 10); });
    for (int i = 0; i < 3; ++i) {
        Reg r;
        r.callId = "guess-" + std::to_string(i);
        ASSERT_EQ(0, Authenticate(Challenge(r, "guess" + std::to_string(i))));
    }
    EXPECT_EQ(1u, m_target.CountEvents("AttackDetectedBruteForceSIP REGISTER 3 10.1.1.5 5062"));
    // A success forgets the source.
    Reg good;
    good.callId = "good";
    ASSERT_EQ(0, Authenticate(Challenge(good, "secret")));
    Reg more;
    more.callId = "guess-again";
    more.user = more.contactUser = "bob";
    ASSERT_EQ(0, Authenticate(Challenge(more, "wrong")));
    EXPECT_EQ(1u, m_target.CountEvents("AttackDetectedBruteForceSIP"));
}

// Whatever status the host rejects with, the phone never hears a success or
// a provisional answer it would wait on: only 3xx-6xx pass, with their reason.
TEST_F(RegistrarTest, RejectStatusOutsideThreeToSixHundredIsForbidden)
{
    struct Case {
        int status;
        const char* reason;
        int sent;
        const char* sentReason;
    };
    const Case cases[] = {
        {-1, "Go away", 403, "Forbidden"},  {200, "OK", 403, "Forbidden"},   {180, "Ringing", 403, "Forbidden"},
        {299, "Odd", 403, "Forbidden"},     {700, "Odd", 403, "Forbidden"},  {486, "", 403, "Forbidden"},
        {302, "Moved", 302, "Moved"},       {486, "Busy Here", 486, "Busy Here"}, {699, "Last", 699, "Last"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        Reg r;
        r.callId = "reject-" + std::to_string(++n);
        const std::uint64_t id = Challenge(r, "secret");
        ASSERT_NE(0u, id);
        On([&] {
            m_server->sent.clear();
            EXPECT_TRUE(m_server->RejectRegister(id, c.status, c.reason));
            ASSERT_EQ(1u, m_server->sent.size());
            EXPECT_EQ(c.sent, m_server->sent[0].GetStatusCode());
            CQuorString reason;
            m_server->sent[0].GetReasonPhrase(reason);
            EXPECT_STREQ(c.sentReason, reason.GetBuffer());
            // Decided: a second decision finds no waiting REGISTER.
            EXPECT_FALSE(m_server->RejectRegister(id, 486, "Busy Here"));
            EXPECT_EQ(CMainServerSIP::kErrorNoRegId, m_server->GetQuorErrorCode());
        });
    }
}

}  // namespace
