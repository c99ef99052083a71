// Line registrations against a registrar played by the test: the REGISTERs
// the pool sends are caught before the transport, the answers are made from
// them, and the 2 s passes are stepped by hand. What each answer does
// (success and refresh, trying, challenges, failures, time-outs), which
// answers are ignored, and what the REGISTERs carry.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/CQuorThreadArena.h"
#include "sip/message/CMsgSIP.h"
#include "sip/server/CLineReg.h"
#include "sip/server/CLineRegPool.h"
#include "sip/server/CMainServerSIP.h"
#include "tests/sip/server/ProbeServerSupport.h"
#include "tests/sip/server/ServerTestSupport.h"

namespace {

// One recorded callback. Events without a status or reason store 0 and an empty string, so a test
// has to check the name before status or reason can mean anything.
struct LineEvent {
    std::string name;
    std::uint32_t line;
    int status;
    std::string reason;
};

// The trying steps come through the poster, the others through the target.
class LineTarget : public IServerEventSIP, public IServerEventPosterSIP {
public:
    // Handing out itself as the poster puts both kinds of event into the same vector in order of
    // arrival, which is what lets EventNames compare a trying step and its outcome as one
    // sequence.
    IServerEventPosterSIP* GetEventPoster() override { return this; }
    void OnDiagnosticSentSIP(const char*, const char*, int) override {}
    void OnDiagnosticRecvSIP(const char*, const char*, int) override {}
    void OnQuorErrorCode(std::uint32_t, int, const char*) override {}
    void OnLineRegisterTrying(std::uint32_t id) override { events.push_back({"RegisterTrying", id, 0, ""}); }
    void OnLineRegisterFailed(std::uint32_t id, int status, const char* reason) override
    {
        // The reason is copied into a std::string here, so the tests can read it after the
        // callback has returned. It must not be null, because a std::string can't be built from a
        // null pointer.
        events.push_back({"RegisterFailed", id, status, reason});
    }
    void OnLineRegisterSuccess(std::uint32_t id) override { events.push_back({"RegisterSuccess", id, 0, ""}); }
    void OnLineUnRegisterTrying(std::uint32_t id) override { events.push_back({"UnRegisterTrying", id, 0, ""}); }
    void OnLineUnRegisterFailed(std::uint32_t id, int status, const char* reason) override
    {
        events.push_back({"UnRegisterFailed", id, status, reason});
    }
    void OnLineUnRegisterSuccess(std::uint32_t id) override { events.push_back({"UnRegisterSuccess", id, 0, ""}); }
    std::vector<LineEvent> events;
};

using ProbeServer = servertest::CapturingServer;
using servertest::CSeqOf;
using servertest::Field;
using servertest::Text;

// The display name and angle brackets are part of the value. The To header must carry this text
// unchanged, and the From header must begin with it, followed by the tag.
constexpr const char* kAor = "\"Line One\" <sip:alice@example.com>";

// The answer a registrar gives to request, with the extra header lines.
CMsgSIP Answer(const CMsgSIP& request, int status, const char* reason, const std::string& extra = "")
{
    // From, Call-ID and CSeq are taken from the request, because the pool decides by them whether
    // an answer belongs to the REGISTER in progress. The Via is a fixed one and doesn't repeat the
    // request's branch, so the answers taken in these tests are matched without it. Each header
    // line in extra must bring its own CRLF, since Content-Length follows it directly.
    std::string text = "SIP/2.0 " + std::to_string(status) + " " + reason + "\r\n" +
                       "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bKline\r\n" +
                       "From: " + Field(request, &CMsgSIP::GetFromUri) + "\r\n" +
                       "To: " + Field(request, &CMsgSIP::GetToUri) + ";tag=reg1\r\n" +
                       "Call-ID: " + Field(request, &CMsgSIP::GetCallId) + "\r\n" +
                       "CSeq: " + std::to_string(CSeqOf(request)) + " REGISTER\r\n" + extra +
                       "Content-Length: 0\r\n\r\n";
    CMsgSIP answer;
    // An EXPECT and not an ASSERT, because the fatal form can be used only in functions that
    // return void.
    EXPECT_TRUE(answer.Parse(text.c_str())) << text;
    return answer;
}

// The text in more goes straight behind the closing quote of the nonce, so it has to start with a
// comma. For example, n1 with ", stale=true" ends the header as nonce="n1", stale=true and a CRLF.
std::string Challenge(const char* nonce, bool proxy = false, const char* more = "")
{
    return std::string(proxy ? "Proxy-Authenticate" : "WWW-Authenticate") + ": Digest realm=\"example.com\", nonce=\"" +
           nonce + "\"" + more + "\r\n";
}

// Every test body runs on the server's thread in one job. The tick is
// stopped after the start: the test steps the pool.
class LineReg : public servertest::CapturingServerTest<ProbeServer, LineTarget> {
protected:
    void Prepare() override
    {
        const bool open = m_server->OpenNetwork(0, "127.0.0.1", 0, "");
        // Stopped before the result of the open is asserted, because a failed ASSERT leaves this
        // method at once and the tick would still be running.
        m_server->StopTick();
        ASSERT_TRUE(open);
    }

    CLineRegPool& Pool() { return m_server->GetLineRegistrations(); }
    // A request prepared by the caller: the server address alone.
    static CMsgSIP Prepared(int port = 5060)
    {
        CQuorSocketAddrHandle handle;
        // The number is the same address as the text beside it: its lowest byte 0x7f is 127 and
        // its highest byte is 1, which is network byte order as a little-endian machine reads it.
        handle.AttachNew(new CQuorSocketAddr(0x0100007f, "127.0.0.1", port, 0), 3);
        CMsgSIP prepared;
        prepared.SetAddress(CPeerAddrSIP(handle));
        return prepared;
    }
    // The pool reports a success only for a line of the server's table.
    bool Register(std::uint32_t line = 1, int expiry = 300, const char* aor = kAor)
    {
        // The line is added only when the table doesn't have it yet, so a second Register of the
        // same id goes straight to the pool. If AddLine fails, the method returns false without
        // touching the pool, and the pool's last error then says nothing about this call.
        if (!m_server->GetLines().Find(line) &&
            !m_server->AddLine(line, 0, "Line One", "alice", "alice-login", "secret", "example.com", "127.0.0.1", 5060))
            return false;
        return Pool().Register(line, expiry, "alice-login", "secret", aor, Prepared());
    }
    void Ticks(int n)
    {
        for (int i = 0; i < n; ++i)
            Pool().Tick();
    }
    // OnMessage takes a non-const reference, hence the cast. The answer is handled before the call
    // returns, so the tests can look at sent and events on the next line.
    void Respond(const CMsgSIP& answer) { m_server->OnMessage(const_cast<CMsgSIP&>(answer)); }
    // Needs at least one captured REGISTER. The result is a reference to whatever is newest at the
    // time of the call, so tests that compare two REGISTERs copy the first one before they cause
    // the second.
    const CMsgSIP& Last() { return m_server->sent.back(); }
    std::vector<std::string> EventNames()
    {
        std::vector<std::string> names;
        for (auto& e : m_target.events)
            names.push_back(e.name);
        return names;
    }
};

using NameList = std::vector<std::string>;

TEST_F(LineReg, FirstRegisterCarriesTheLineAndAFreshDialog)
{
    // An ASSERT that fails in here ends only this lambda, not the test function around it. That is
    // enough because the whole body lives inside it.
    On([&] {
        ASSERT_TRUE(Register(1, 300));
        ASSERT_EQ(1u, m_server->sent.size());
        const CMsgSIP& r = Last();
        EXPECT_EQ("REGISTER", Field(r, &CMsgSIP::GetMethod));
        // The Request-URI is made from the address of record: the display name and the user are
        // dropped and only scheme and host stay.
        EXPECT_EQ("sip:example.com", Field(r, &CMsgSIP::GetRequestUri));
        EXPECT_EQ(kAor, Field(r, &CMsgSIP::GetToUri));
        const std::string from = Field(r, &CMsgSIP::GetFromUri);
        // A position of 0 means the From starts with the address of record and then the tag. The
        // To above equals the address alone, since a first REGISTER has no remote tag yet.
        EXPECT_EQ(0u, from.find(std::string(kAor) + ";tag=")) << from;
        EXPECT_FALSE(Field(r, &CMsgSIP::GetCallId).empty());
        EXPECT_EQ(300, r.GetExpires());
        EXPECT_FALSE(Field(r, &CMsgSIP::GetBranch).empty());
        const std::string text = Text(r);
        EXPECT_NE(std::string::npos, text.find("Max-Forwards: 70")) << text;
        // Login and password were given to Register, but no credentials go out until the server
        // has sent a challenge.
        EXPECT_EQ(std::string::npos, text.find("Authorization")) << text;
        int kind = 0, transport = 0, port = 0;
        CQuorString ip;
        CPeerAddrSIP peer;
        // The destination comes from the prepared request, so 5060 here is the default port of
        // Prepared and not something read from the address of record.
        ASSERT_TRUE(r.GetDestination(kind, transport, ip, port, peer));
        EXPECT_EQ(5060, port);
        EXPECT_TRUE(m_target.events.empty());
    });
}

TEST_F(LineReg, RequestUriKeepsAPortOtherThan5060)
{
    On([&] {
        // The port in the Request-URI comes from the address of record. The prepared request still
        // points at 5060, so the two ports are independent of each other.
        ASSERT_TRUE(Register(1, 60, "<sip:bob@example.com:5070>"));
        EXPECT_EQ("sip:example.com:5070", Field(Last(), &CMsgSIP::GetRequestUri));
    });
}

TEST_F(LineReg, UnparsableAddressOfRecordFailsWith218AndKeepsNothing)
{
    On([&] {
        // The fixture adds the line before it calls the pool, and 218 below shows that the refusal
        // came from the pool and not from AddLine.
        EXPECT_FALSE(Register(1, 60, "not a uri <"));
        EXPECT_EQ(218, Pool().GetLastError());
        EXPECT_EQ(0u, Pool().GetCount());
        EXPECT_TRUE(m_server->sent.empty());
        // The address is a good one this time, so the failure can only come from the absent
        // registration: the refused Register must not leave a half-made object that UnRegister
        // would find.
        EXPECT_FALSE(Pool().UnRegister(1, "a", "b", kAor, Prepared()));
        EXPECT_EQ(242, Pool().GetLastError()) << "no registration object";
    });
}

TEST_F(LineReg, SilentServerGetsSevenResendsThenTimeout)
{
    On([&] {
        ASSERT_TRUE(Register());
        const std::string branch = Field(Last(), &CMsgSIP::GetBranch);
        const int cseq = CSeqOf(Last());
        Ticks(1);
        EXPECT_EQ(1u, m_server->sent.size()) << "the first pass after the send passes";
        // Passes 2 to 8 each resend once, which makes 1 + 7 = 8 messages. The ninth pass below
        // sends nothing and reports the time-out instead.
        Ticks(7);
        ASSERT_EQ(8u, m_server->sent.size());
        for (const CMsgSIP& r : m_server->sent) {
            // A resend belongs to the same transaction, so branch and CSeq must stay as they were.
            // A new CSeq would make an answer to the earlier copy look outdated.
            EXPECT_EQ(branch, Field(r, &CMsgSIP::GetBranch)) << "resent unchanged";
            EXPECT_EQ(cseq, CSeqOf(r));
        }
        EXPECT_TRUE(m_target.events.empty());
        Ticks(1);
        EXPECT_EQ(8u, m_server->sent.size());
        ASSERT_EQ(NameList{"RegisterFailed"}, EventNames());
        // No answer has arrived at all, so status and reason are made up locally by the pool.
        EXPECT_EQ(408, m_target.events[0].status);
        EXPECT_EQ("Fail to register (time out)", m_target.events[0].reason);
        Ticks(20);
        EXPECT_EQ(8u, m_server->sent.size()) << "nothing after the failure";
    });
}

TEST_F(LineReg, TryingStopsResendsAndBoundsTheWaitAt20Seconds)
{
    On([&] {
        ASSERT_TRUE(Register());
        Ticks(2);                                    // one resend
        ASSERT_EQ(2u, m_server->sent.size());
        Respond(Answer(Last(), 100, "Trying"));
        Respond(Answer(Last(), 100, "Trying"));
        // Another provisional answer neither raises an event nor ends the wait.
        Respond(Answer(Last(), 180, "Ringing"));
        EXPECT_EQ(NameList{"RegisterTrying"}, EventNames()) << "only the first 100 tells";
        Ticks(10);                                   // counts 4 .. 22: 20 s after the 100 at 4
        EXPECT_EQ(2u, m_server->sent.size());
        EXPECT_EQ(NameList{"RegisterTrying"}, EventNames());
        // This is the pass of count 24, and 24 - 4 = 20 reaches the limit. The wait is measured
        // from the 100 and not from the first send.
        Ticks(1);
        // The extra parentheses keep the comma between the braces from being taken as a separator
        // of macro arguments.
        ASSERT_EQ((NameList{"RegisterTrying", "RegisterFailed"}), EventNames());
        EXPECT_EQ(408, m_target.events[1].status);
    });
}

TEST_F(LineReg, SuccessSchedulesTheRefreshOnTheSameCallId)
{
    On([&] {
        ASSERT_TRUE(Register(1, 20));
        // A copy, because the refresh becomes the last message and is compared with this one field
        // by field.
        const CMsgSIP first = Last();
        Respond(Answer(first, 200, "OK", "Expires: 20\r\n"));
        ASSERT_EQ(NameList{"RegisterSuccess"}, EventNames());
        // Refresh 15 s after the 200 at count 0: due at the pass of count 16.
        Ticks(8);
        EXPECT_EQ(1u, m_server->sent.size());
        Ticks(1);
        ASSERT_EQ(2u, m_server->sent.size());
        const CMsgSIP& refresh = Last();
        EXPECT_EQ(Field(first, &CMsgSIP::GetCallId), Field(refresh, &CMsgSIP::GetCallId));
        EXPECT_EQ(Field(first, &CMsgSIP::GetFromUri), Field(refresh, &CMsgSIP::GetFromUri)) << "same From tag";
        EXPECT_EQ(CSeqOf(first) + 1, CSeqOf(refresh));
        // The refresh is a new transaction, so it needs a branch of its own, unlike a resend.
        // Call-ID and From tag stay, which lets the registrar see it as an update of the same
        // registration.
        EXPECT_NE(Field(first, &CMsgSIP::GetBranch), Field(refresh, &CMsgSIP::GetBranch));
        EXPECT_EQ(20, refresh.GetExpires());
        EXPECT_EQ(std::string::npos, Text(refresh).find("Authorization"));
        // This answer has no Expires header, so the lifetime has to be read from the Contact
        // parameter. Both forms count as a success, and each successful refresh raises the event
        // again.
        Respond(Answer(refresh, 200, "OK", "Contact: <sip:alice@127.0.0.1>;expires=20\r\n"));
        EXPECT_EQ((NameList{"RegisterSuccess", "RegisterSuccess"}), EventNames());
    });
}

struct RefreshCase {
    const char* name;
    const char* headers;
    // Seconds from the 200 to the next REGISTER.
    int delay;
};

// The delay is the granted lifetime less 5 seconds, but at least 1: 3600 gives 3595, while 3 would
// give -2 and is raised to 1. A positive Expires header is used first, then a positive expires of
// the Contact, so a header of 0 next to a Contact of 120 gives 115. With neither, the delay is 15.
constexpr RefreshCase kRefreshCases[] = {
    {"expires_3600", "Expires: 3600\r\n", 3595},
    {"expires_3_at_least_1", "Expires: 3\r\n", 1},
    {"no_expires_contact_0", "Contact: <sip:a@127.0.0.1>;expires=0\r\n", 15},
    {"no_expires_no_contact", "", 15},
    {"no_expires_contact_60", "Contact: <sip:a@127.0.0.1>;expires=60\r\n", 55},
    {"expires_0_contact_120", "Expires: 0\r\nContact: <sip:a@127.0.0.1>;expires=120\r\n", 115},
    {"header_wins_over_contact", "Expires: 100\r\nContact: <sip:a@127.0.0.1>;expires=600\r\n", 95},
};

class RefreshDelay : public ::testing::TestWithParam<RefreshCase> {};

TEST_P(RefreshDelay, FromTheAnswer)
{
    // Declared before the message so that it is destroyed after it; there is no server thread here
    // to provide an arena.
    CQuorScopedArena arena;
    const RefreshCase& c = GetParam();
    std::string text = std::string("SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK1\r\n"
                                   "From: <sip:a@example.com>;tag=1\r\nTo: <sip:a@example.com>;tag=2\r\n"
                                   "Call-ID: c1\r\nCSeq: 5 REGISTER\r\n") +
                       c.headers + "Content-Length: 0\r\n\r\n";
    CMsgSIP answer;
    ASSERT_TRUE(answer.Parse(text.c_str()));
    EXPECT_EQ(c.delay, CLineReg::RefreshDelay(answer));
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, RefreshDelay, ::testing::ValuesIn(kRefreshCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LineReg, ChallengeAnsweredWithNextCSeqThenOneSuccess)
{
    On([&] {
        ASSERT_TRUE(Register());
        const CMsgSIP first = Last();
        Respond(Answer(first, 401, "Unauthorized", Challenge("n1", false, ", qop=\"auth\"")));
        ASSERT_EQ(2u, m_server->sent.size());
        const CMsgSIP second = Last();
        EXPECT_EQ(Field(first, &CMsgSIP::GetCallId), Field(second, &CMsgSIP::GetCallId));
        EXPECT_EQ(CSeqOf(first) + 1, CSeqOf(second));
        const std::string text = Text(second);
        // The leading CRLF ties the match to the start of a header line. Without it,
        // Proxy-Authorization would match as well.
        EXPECT_NE(std::string::npos, text.find("\r\nAuthorization: Digest ")) << text;
        EXPECT_NE(std::string::npos, text.find("username=\"alice-login\"")) << text;
        EXPECT_NE(std::string::npos, text.find("nonce=\"n1\"")) << text;
        // The uri in the credentials is the Request-URI of this REGISTER, because the registrar
        // computes its digest over the same value.
        EXPECT_NE(std::string::npos, text.find("uri=\"sip:example.com\"")) << text;
        // The count goes with qop and is 1 because the nonce n1 is used for the first time.
        EXPECT_NE(std::string::npos, text.find("nc=00000001")) << text;
        // A challenge that could be answered is an inner step of the attempt and isn't reported to
        // the target.
        EXPECT_TRUE(m_target.events.empty());
        Respond(Answer(second, 200, "OK", "Expires: 300\r\n"));
        EXPECT_EQ(NameList{"RegisterSuccess"}, EventNames());
        EXPECT_TRUE(Pool().Find(1)->IsRegistered());
    });
}

TEST_F(LineReg, ProxyChallengeGetsProxyAuthorization)
{
    On([&] {
        ASSERT_TRUE(Register());
        // The 407 must be answered in Proxy-Authorization. Credentials under the other header name
        // would be meant for the registrar and not for the proxy.
        Respond(Answer(Last(), 407, "Proxy Authentication Required", Challenge("p1", true)));
        ASSERT_EQ(2u, m_server->sent.size());
        const std::string text = Text(Last());
        EXPECT_NE(std::string::npos, text.find("\r\nProxy-Authorization: Digest ")) << text;
        EXPECT_EQ(std::string::npos, text.find("\r\nAuthorization:")) << text;
        // The registrar behind the proxy challenges next: its answer goes out.
        Respond(Answer(Last(), 401, "Unauthorized", Challenge("w1")));
        ASSERT_EQ(3u, m_server->sent.size());
        const std::string next = Text(Last());
        EXPECT_NE(std::string::npos, next.find("\r\nAuthorization: Digest ")) << next;
        EXPECT_NE(std::string::npos, next.find("nonce=\"w1\"")) << next;
    });
}

struct BoundCase {
    const char* name;
    std::vector<std::string> challenges;      // nonces, in order; "stale:" marks stale=true
    size_t answered;                          // REGISTERs sent in the end
    // True when the last challenge must end the attempt with one RegisterFailed event.
    bool fails;
};

// A repeated nonce means the credentials were refused, unless the server marks it stale. At most
// two challenges in a row are answered: n1 and n2 bring the messages to 3, and n3 ends the attempt
// with the count still at 3.
const BoundCase kBoundCases[] = {
    {"same_nonce_again_fails", {"n1", "n1"}, 2, true},
    {"same_nonce_stale_is_answered", {"n1", "stale:n1"}, 3, false},
    {"third_challenge_in_a_row_fails", {"n1", "n2", "n3"}, 3, true},
    {"challenge_without_nonce_fails", {""}, 1, true},
};

// The parameter comes in through WithParamInterface because LineReg already is a gtest fixture;
// TestWithParam would bring in a second Test base.
class ChallengeBound : public LineReg, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(ChallengeBound, EndsTheAttemptOrAnswers)
{
    const BoundCase& c = GetParam();
    On([&] {
        ASSERT_TRUE(Register());
        for (const std::string& n : c.challenges) {
            const bool stale = n.rfind("stale:", 0) == 0;
            // The marker is 6 characters long, so "stale:n1" becomes the nonce "n1" with
            // stale=true added to the header.
            const std::string nonce = stale ? n.substr(6) : n;
            const std::string header = nonce.empty() ? "WWW-Authenticate: Digest realm=\"example.com\"\r\n"
                                                     : Challenge(nonce.c_str(), false, stale ? ", stale=true" : "");
            // Each challenge answers the newest REGISTER, so its CSeq is current and it can't be
            // dropped as a late answer.
            Respond(Answer(Last(), 401, "Unauthorized", header));
        }
        EXPECT_EQ(c.answered, m_server->sent.size());
        if (c.fails) {
            ASSERT_EQ(NameList{"RegisterFailed"}, EventNames());
            EXPECT_EQ(401, m_target.events[0].status);
            EXPECT_EQ("Unauthorized", m_target.events[0].reason);
            // A silent server would bring a resend by the second pass and a time-out by the ninth,
            // so 20 passes show that the failed attempt has really ended.
            Ticks(20);
            EXPECT_EQ(c.answered, m_server->sent.size()) << "no resends after the failure";
        } else {
            EXPECT_TRUE(m_target.events.empty());
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Table, ChallengeBound, ::testing::ValuesIn(kBoundCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LineReg, AnswersToAnEarlierRegisterAreIgnored)
{
    On([&] {
        ASSERT_TRUE(Register());
        const CMsgSIP first = Last();
        Respond(Answer(first, 401, "Unauthorized", Challenge("n1")));
        Respond(Answer(first, 200, "OK", "Expires: 60\r\n"));   // late, for the CSeq before
        // A late final error must be ignored just like the late success. If it were taken, it
        // would end an attempt whose second REGISTER is still waiting for its answer.
        Respond(Answer(first, 403, "Forbidden"));
        EXPECT_TRUE(m_target.events.empty());
        Respond(Answer(Last(), 200, "OK", "Expires: 60\r\n"));
        Respond(Answer(Last(), 200, "OK", "Expires: 60\r\n"));  // a copy of the taken answer
        EXPECT_EQ(NameList{"RegisterSuccess"}, EventNames());
    });
}

TEST_F(LineReg, FinalErrorsFailWithTheirStatus)
{
    On([&] {
        ASSERT_TRUE(Register());
        // A redirect isn't treated as a step of its own: it ends the attempt like a 4xx or 5xx,
        // with the status and reason of the answer passed on.
        Respond(Answer(Last(), 302, "Moved Temporarily"));
        ASSERT_EQ(NameList{"RegisterFailed"}, EventNames());
        EXPECT_EQ(302, m_target.events[0].status);
        EXPECT_EQ("Moved Temporarily", m_target.events[0].reason);
        ASSERT_TRUE(Register(2));
        Respond(Answer(Last(), 503, "Service Unavailable"));
        ASSERT_EQ(2u, m_target.events.size());
        EXPECT_EQ(2u, m_target.events[1].line);
        EXPECT_EQ(503, m_target.events[1].status);
    });
}

TEST_F(LineReg, UnRegisterSuccessAndRefusal)
{
    On([&] {
        ASSERT_TRUE(Register(1));
        const CMsgSIP first = Last();
        Respond(Answer(first, 200, "OK", "Expires: 300\r\n"));
        ASSERT_TRUE(Pool().UnRegister(1, "alice-login", "secret", kAor, Prepared()));
        const CMsgSIP un = Last();
        // In SIP, a REGISTER with an expiry of 0 removes the binding. It keeps the Call-ID and
        // takes the next CSeq, so the registrar orders it after the first one.
        EXPECT_EQ(0, un.GetExpires());
        EXPECT_EQ(Field(first, &CMsgSIP::GetCallId), Field(un, &CMsgSIP::GetCallId));
        EXPECT_EQ(CSeqOf(first) + 1, CSeqOf(un));
        Respond(Answer(un, 100, "Trying"));
        Respond(Answer(un, 200, "OK"));
        EXPECT_EQ((NameList{"RegisterSuccess", "UnRegisterTrying", "UnRegisterSuccess"}), EventNames());
        // The registration object stays in the pool after the un-register. This Find and the
        // second UnRegister below both depend on it.
        EXPECT_FALSE(Pool().Find(1)->IsRegistered());
        // 200 passes are 400 s. The refresh for 300 s would have been due after 295 s, so a
        // refresh that was still scheduled would show up as a third message.
        Ticks(200);
        EXPECT_EQ(2u, m_server->sent.size()) << "an un-registered line refreshes nothing";

        ASSERT_TRUE(Pool().UnRegister(1, "alice-login", "secret", kAor, Prepared()));
        Respond(Answer(Last(), 403, "Forbidden here"));
        ASSERT_EQ(4u, m_target.events.size());
        EXPECT_EQ("UnRegisterFailed", m_target.events[3].name);
        EXPECT_EQ(403, m_target.events[3].status);
        EXPECT_EQ("Forbidden here", m_target.events[3].reason);
    });
}

TEST_F(LineReg, UnRegisterTimeoutHasItsOwnText)
{
    On([&] {
        ASSERT_TRUE(Register(1));
        Respond(Answer(Last(), 200, "OK", "Expires: 300\r\n"));
        ASSERT_TRUE(Pool().UnRegister(1, "alice-login", "secret", kAor, Prepared()));
        // The schedule is the one for registering: one idle pass, seven resends, then the failure
        // on the ninth. The refresh due after 295 s is too far away to interfere.
        Ticks(9);
        ASSERT_EQ(2u, m_target.events.size());
        EXPECT_EQ("UnRegisterFailed", m_target.events[1].name);
        EXPECT_EQ(408, m_target.events[1].status);
        EXPECT_EQ("Fail to un-register (time out)", m_target.events[1].reason);
    });
}

TEST_F(LineReg, RegisterAgainReplacesAndRemoveSendsNothing)
{
    On([&] {
        ASSERT_TRUE(Register(1));
        const CMsgSIP first = Last();
        ASSERT_TRUE(Register(1));
        EXPECT_EQ(1u, Pool().GetCount());
        EXPECT_NE(Field(first, &CMsgSIP::GetCallId), Field(Last(), &CMsgSIP::GetCallId)) << "a new Call-ID";
        // Answers find their registration by Call-ID, so this one matches nothing. The new attempt
        // must not count as successful because the old one was accepted.
        Respond(Answer(first, 200, "OK"));
        EXPECT_TRUE(m_target.events.empty()) << "the replaced registration's Call-ID is gone";
        // Dropping the registration is purely local: no REGISTER with expiry 0 goes out, and the
        // resends of the pending one stop. The two messages counted below are the two Register
        // calls.
        Pool().Remove(1);
        EXPECT_EQ(0u, Pool().GetCount());
        Ticks(20);
        EXPECT_EQ(2u, m_server->sent.size());
        EXPECT_TRUE(m_target.events.empty());
    });
}

TEST_F(LineReg, TwoLinesShareOneCSeqSequence)
{
    On([&] {
        ASSERT_TRUE(Register(1));
        const int a = CSeqOf(Last());
        ASSERT_TRUE(Register(2, 300, "<sip:bob@example.com>"));
        const int b = CSeqOf(Last());
        Respond(Answer(m_server->sent[0], 401, "Unauthorized", Challenge("x")));
        const int c = CSeqOf(Last());
        EXPECT_EQ(a + 1, b);
        EXPECT_EQ(b + 1, c);
    });
}

TEST(LineRegCSeq, StaysBelow2To31AndNeverZero)
{
    EXPECT_EQ(2u, CLineReg::FollowingCSeq(1));
    EXPECT_EQ(0x7FFFFFFFu, CLineReg::FollowingCSeq(0x7FFFFFFEu));
    // The largest 31-bit value is followed by 1 and not by 0, so a CSeq of 0 is never produced,
    // not even from 0 itself.
    EXPECT_EQ(1u, CLineReg::FollowingCSeq(0x7FFFFFFFu));
    EXPECT_EQ(1u, CLineReg::FollowingCSeq(0));
    const int first = CLineReg::NextCSeq();
    EXPECT_GT(first, 0);
    // The start lies at least about 2^20 numbers below the wrap, so a running process doesn't
    // reach it soon. The 64 leaves room for numbers that other tests have already drawn in this
    // process. The bound is computed in long long because 2^31 doesn't fit an int.
    EXPECT_LT(static_cast<long long>(first), (1LL << 31) - (1LL << 20) + 64);
}

}  // namespace
