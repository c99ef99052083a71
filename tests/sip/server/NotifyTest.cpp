// Standalone NOTIFYs against a peer played by the test: the requests the
// pool sends are caught before the transport, answers are made from them,
// and the 2 s steps are taken by hand. What each answer reports, how often
// an unanswered NOTIFY goes out, what the request carries, and the errors
// of the two send forms.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sip/message/CMsgSIP.h"
#include "sip/server/CLineSIP.h"
#include "sip/server/CMainServerSIP.h"
#include "sip/server/CNotifyMsg.h"
#include "sip/server/CNotifyMsgPool.h"
#include "sip/server/CSeqSequenceSIP.h"
#include "tests/sip/server/ProbeServerSupport.h"
#include "tests/sip/server/ServerTestSupport.h"
#include "tests/support/SocketAddrSupport.h"

namespace {

// "success <id>" or "failed <id> <status> <reason>".
class NotifyTarget : public IServerEventSIP, public IServerEventPosterSIP {
public:
    // Diagnostics and error codes are dropped here, so the list a test compares holds nothing but
    // NOTIFY outcomes.
    void OnDiagnosticSentSIP(const char*, const char*, int) override {}
    void OnDiagnosticRecvSIP(const char*, const char*, int) override {}
    void OnQuorErrorCode(std::uint32_t, int, const char*) override {}
    // The target is its own poster, so both outcome calls land in this object and events keeps
    // them in the order they were reported.
    IServerEventPosterSIP* GetEventPoster() override { return this; }
    void OnSendNotifyMsgSuccess(std::uint32_t id) override { events.push_back("success " + std::to_string(id)); }
    void OnSendNotifyMsgFailed(std::uint32_t id, int status, const char* reason) override
    {
        events.push_back("failed " + std::to_string(id) + " " + std::to_string(status) + " " + reason);
    }
    std::vector<std::string> events;
};

using ProbeServer = servertest::CapturingServer;
using servertest::Field;
using servertest::Text;

// Gives the number first, as in "5 NOTIFY", so the text can go back unchanged into the CSeq line
// of an answer.
std::string CSeqText(const CMsgSIP& m)
{
    CQuorString method;
    int n = -1;
    m.GetCSeqNumber(method, n);
    return std::to_string(n) + " " + method.GetBuffer();
}

// The answer a phone gives to request.
CMsgSIP Answer(const CMsgSIP& request, int status, const char* reason)
{
    // Branch, From, Call-ID and CSeq are copied from the request, because an answer is matched by
    // what it repeats. The From text read back already includes its tag, so only To has one added,
    // as the answering side does.
    std::string text = "SIP/2.0 " + std::to_string(status) + " " + reason + "\r\n" +
                       "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=" + Field(request, &CMsgSIP::GetBranch) + "\r\n" +
                       "From: " + Field(request, &CMsgSIP::GetFromUri) + "\r\n" +
                       "To: " + Field(request, &CMsgSIP::GetToUri) + ";tag=ph1\r\n" +
                       "Call-ID: " + Field(request, &CMsgSIP::GetCallId) + "\r\n" +
                       "CSeq: " + CSeqText(request) + "\r\n" + "Content-Length: 0\r\n\r\n";
    CMsgSIP answer;
    // A non-fatal check, since ASSERT cannot be used in a function that returns a value. On a
    // failed parse the text is printed and the caller goes on with the unusable answer.
    EXPECT_TRUE(answer.Parse(text.c_str())) << text;
    return answer;
}

std::string RegisterText(const char* user)
{
    std::string u = user;
    return "REGISTER sip:example.com SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 10.1.1.5:5062;branch=z9hG4bKnreg\r\n"
           "From: <sip:" + u + "@example.com>;tag=r1\r\n"
           "To: <sip:" + u + "@example.com>\r\n"
           "Call-ID: nreg-" + u + "@10.1.1.5\r\n"
           "CSeq: 1 REGISTER\r\n"
           "Contact: <sip:" + u + "@10.1.1.5:5062>\r\n"
           "Content-Length: 0\r\n\r\n";
}

// Both send forms return this when they fail, so a test checks for it before it looks at sent.
constexpr std::uint32_t kNoId = CNotifyMsgPool::kNoId;

// The server on a framework thread of its own, its tick stopped; each test
// body runs there in one job. A registered user "alice" and the line 7
// (user "front" at 127.0.0.1:5070) are there from the start.
class Notify : public servertest::CapturingServerTest<ProbeServer, NotifyTarget> {
protected:
    void Prepare() override
    {
        // With the server's own timer stopped, Ticks is the one source of steps, and the send
        // counts below can be exact numbers.
        m_server->StopTick();
        ASSERT_TRUE(m_server->OpenNetwork(0, "127.0.0.1", 0, ""));
        CUserPool& users = m_server->GetUserPool();
        CMsgSIP reg;
        // Bob gets an account but no registration. The error table needs a user who is known yet
        // has no address.
        ASSERT_TRUE(users.AddUser("alice", "pw", "") && users.AddUser("bob", "pw", "") &&
                    reg.Parse(RegisterText("alice").c_str()));
        const CPeerAddrSIP phone(quortest::UnownedHandle("10.1.1.5", 5062, 0, 7));
        ASSERT_TRUE(users.SetRegistered(&reg, users.FindUser("alice"), phone, 300, 1));
        ASSERT_EQ(0, m_server->GetLines().Add(new CLineSIP(7, 0, "\"Front Desk\" <sip:front@example.com>", "front",
                                                           "frontlogin", "pw", "example.com", "127.0.0.1", 5070)));
    }

    CNotifyMsgPool& Pool() { return m_server->GetNotifyPool(); }
    // Each call is one 2 s step, so Ticks(12) plays 24 seconds of silence without waiting.
    void Ticks(int n)
    {
        for (int i = 0; i < n; ++i)
            m_server->OnTickCode(201);
    }
    // Goes through the server's dispatch, as a received message would, not straight to the pool.
    // OnMessage takes a non-const message, and the cast lets a temporary from Answer be passed.
    // Callers must not hand in an object declared const.
    void Respond(const CMsgSIP& answer) { m_server->OnMessage(const_cast<CMsgSIP&>(answer)); }
    std::uint32_t ToAlice() { return m_server->SendNotifyMsgUser("alice", "", ""); }
};

using Lines = std::vector<std::string>;

TEST_F(Notify, KindSixHeadersAreTheOnlyExtrasAndTheRequestIsComplete)
{
    // The whole body is one job on the server's thread. A failing ASSERT inside leaves just the
    // lambda, which is enough to end the test because nothing follows the call.
    On([&] {
        ASSERT_TRUE(m_server->GetCustomHeaders().Add(CCustomHeader::kNotify, "Event", "check-sync;reboot=false"));
        // Headers of other kinds stay out of the NOTIFY.
        ASSERT_TRUE(m_server->GetCustomHeaders().Add(CCustomHeader::kInvite, "X-Invite-Only", "1"));
        ASSERT_TRUE(m_server->GetCustomHeaders().Add(CCustomHeader::kNotify, "X-Second", "two"));
        const std::uint32_t id = m_server->SendNotifyMsgUser("alice", "server", "");
        ASSERT_NE(kNoId, id);
        ASSERT_EQ(1u, m_server->sent.size());
        // This refers into the sent vector, so nothing more may be sent while r is in use: a
        // further push_back could move the elements.
        const CMsgSIP& r = m_server->sent[0];
        const std::string text = Text(r);
        EXPECT_EQ("NOTIFY", Field(r, &CMsgSIP::GetMethod));
        // The request URI is the Contact from the registration with the transport added, while To
        // further down keeps the user's public address at example.com.
        EXPECT_EQ("sip:alice@10.1.1.5:5062;transport=udp", Field(r, &CMsgSIP::GetRequestUri));
        const std::string from = Field(r, &CMsgSIP::GetFromUri);
        // The tag differs from one NOTIFY to the next, so only the part before it is compared. A
        // find result of 0 means that the header starts with this text.
        EXPECT_EQ(0u, from.find("<sip:server@example.com>;tag=")) << from;
        EXPECT_EQ("<sip:alice@example.com>", Field(r, &CMsgSIP::GetToUri));
        // The number is not known in advance. Cutting at the blank turns "5 NOTIFY" into "
        // NOTIFY", which leaves the method to compare.
        EXPECT_EQ(" NOTIFY", CSeqText(r).substr(CSeqText(r).find(' ')));
        // The pool looks its NOTIFYs up by Call-ID. Finding the sent one there ties the request to
        // the id that the caller was given.
        const CNotifyMsg* kept = Pool().Find(Field(r, &CMsgSIP::GetCallId).c_str());
        ASSERT_NE(nullptr, kept);
        EXPECT_EQ(id, kept->GetNotifyId());
        EXPECT_FALSE(Field(r, &CMsgSIP::GetBranch).empty());
        EXPECT_NE(std::string::npos, text.find("Max-Forwards: 70")) << text;
        const auto event = text.find("Event: check-sync;reboot=false\r\n");
        const auto second = text.find("X-Second: two\r\n");
        ASSERT_NE(std::string::npos, event) << text;
        EXPECT_LT(event, second) << text;
        EXPECT_EQ(std::string::npos, text.find("X-Invite-Only")) << text;
        EXPECT_EQ(std::string::npos, text.find("Subscription-State")) << text;
        EXPECT_EQ("", Field(r, &CMsgSIP::GetBody));
    });
}

TEST_F(Notify, UnansweredIsSentTwelveTimesThenReports408Once)
{
    On([&] {
        const std::uint32_t id = ToAlice();
        ASSERT_NE(kNoId, id);
        // The send itself is the first request and each of the eleven steps adds one: 1 + 11 = 12.
        Ticks(11);
        EXPECT_EQ(12u, m_server->sent.size());
        // A resend must be the same text throughout, with the same branch, Call-ID and CSeq, or
        // the phone would take it for a new request.
        for (const CMsgSIP& r : m_server->sent)
            EXPECT_EQ(Text(m_server->sent[0]), Text(r));
        EXPECT_TRUE(m_target.events.empty());
        // The twelfth step sends nothing more and reports the timeout instead.
        Ticks(1);
        EXPECT_EQ(12u, m_server->sent.size());
        EXPECT_EQ(Lines{"failed " + std::to_string(id) + " 408 Request Timeout"}, m_target.events);
        // The timed-out NOTIFY has left the pool's count at once, but is held apart until the
        // following step frees it.
        EXPECT_EQ(0u, Pool().GetCount());
        EXPECT_EQ(1, Pool().GetTimedOutCount());
        // A late answer finds nothing; the next step frees the object.
        Respond(Answer(m_server->sent[0], 200, "OK"));
        Ticks(1);
        EXPECT_EQ(0, Pool().GetTimedOutCount());
        Ticks(20);
        EXPECT_EQ(12u, m_server->sent.size());
        EXPECT_EQ(1u, m_target.events.size());
    });
}

struct AnswerCase {
    // Becomes part of the test's name, where letters, digits and underscores are allowed, and has
    // to be unique in the table.
    const char* name;
    std::vector<std::pair<int, const char*>> answers;   // given in order, right after the send
    int ticksAfter;                                      // steps taken after the answers
    const char* outcome;                                 // "<id>" stands for the notify id; "" none
    size_t sends;                                        // requests on the wire in all
};

// Rows with 20 steps run well past the twelfth, so a NOTIFY left in the pool after its final
// answer would show up as an extra 408. Rows with 0 steps show that the report comes with the
// answer itself and needs no step.
const AnswerCase kAnswerCases[] = {
    {"Ok", {{200, "OK"}}, 20, "success <id>", 1},
    {"Accepted", {{202, "Accepted"}}, 0, "success <id>", 1},
    {"NoDialog", {{481, "Call/Transaction Does Not Exist"}}, 20, "failed <id> 481 Call/Transaction Does Not Exist", 1},
    {"Redirect", {{302, "Moved Temporarily"}}, 0, "failed <id> 302 Moved Temporarily", 1},
    {"ServerError", {{503, "Service Unavailable"}}, 0, "failed <id> 503 Service Unavailable", 1},
    // A provisional answer stops the resends and reports nothing; the final
    // answer that follows reports once.
    {"RingingThenOk", {{180, "Ringing"}, {200, "OK"}}, 20, "success <id>", 1},
    {"TryingThenBusy", {{100, "Trying"}, {486, "Busy Here"}}, 0, "failed <id> 486 Busy Here", 1},
    {"TwoFinals", {{200, "OK"}, {500, "Server Internal Error"}}, 0, "success <id>", 1},
    // Without its final answer the NOTIFY still times out at the twelfth step.
    {"TryingThenSilence", {{100, "Trying"}}, 11, "", 1},
    {"TryingThenTimeout", {{100, "Trying"}}, 12, "failed <id> 408 Request Timeout", 1},
};

class NotifyAnswers : public Notify, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(NotifyAnswers, ReportOnce)
{
    const AnswerCase& c = GetParam();
    On([&] {
        const std::uint32_t id = ToAlice();
        ASSERT_NE(kNoId, id);
        // A copy, not a reference, so the answers do not depend on what happens to the sent vector
        // later.
        const CMsgSIP request = m_server->sent[0];
        for (const auto& [status, reason] : c.answers)
            Respond(Answer(request, status, reason));
        Ticks(c.ticksAfter);
        std::string outcome = c.outcome;
        // The id is known only after the send. With id 5, "failed <id> 408 Request Timeout" has
        // its mark at position 7, and these four characters become "5".
        if (const auto at = outcome.find("<id>"); at != std::string::npos)
            outcome.replace(at, 4, std::to_string(id));
        // The whole list is compared, so a second report fails the row as surely as a missing one.
        // An empty outcome stands for an empty list, not for one empty line.
        EXPECT_EQ(outcome.empty() ? Lines{} : Lines{outcome}, m_target.events);
        EXPECT_EQ(c.sends, m_server->sent.size());
    });
}

INSTANTIATE_TEST_SUITE_P(Table, NotifyAnswers, ::testing::ValuesIn(kAnswerCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Notify, AnAnswerAfterResendsEndsThem)
{
    On([&] {
        ASSERT_NE(kNoId, ToAlice());
        // One send and three resends make 4. The 183 then holds the count at 4 through three more
        // steps, although the NOTIFY still waits for its final answer.
        Ticks(3);
        ASSERT_EQ(4u, m_server->sent.size());
        Respond(Answer(m_server->sent[0], 183, "Session Progress"));
        Ticks(3);
        EXPECT_EQ(4u, m_server->sent.size());
        Respond(Answer(m_server->sent[0], 200, "OK"));
        EXPECT_EQ(1u, m_target.events.size());
        EXPECT_EQ(0u, Pool().GetCount());
    });
}

TEST_F(Notify, TwoToTheSameUserDifferInCallIdIdAndCSeq)
{
    On([&] {
        const std::uint32_t a = ToAlice();
        const std::uint32_t b = ToAlice();
        ASSERT_NE(kNoId, a);
        ASSERT_NE(kNoId, b);
        EXPECT_NE(a, b);
        ASSERT_EQ(2u, m_server->sent.size());
        // The Call-ID is what leads an answer to its NOTIFY. If two NOTIFYs shared one, an answer
        // could end the wrong one.
        EXPECT_NE(Field(m_server->sent[0], &CMsgSIP::GetCallId), Field(m_server->sent[1], &CMsgSIP::GetCallId));
        EXPECT_NE(CSeqText(m_server->sent[0]), CSeqText(m_server->sent[1]));
        EXPECT_NE(Field(m_server->sent[0], &CMsgSIP::GetFromUri), Field(m_server->sent[1], &CMsgSIP::GetFromUri))
            << "each has a From tag of its own";
        // Each answer reaches its own NOTIFY.
        Respond(Answer(m_server->sent[1], 481, "Gone"));
        Respond(Answer(m_server->sent[0], 200, "OK"));
        // The second NOTIFY is answered first and so is reported first: the reports follow the
        // answers, not the sends.
        EXPECT_EQ((Lines{"failed " + std::to_string(b) + " 481 Gone", "success " + std::to_string(a)}),
                  m_target.events);
    });
}

TEST_F(Notify, ThroughALineFromItsAddressOfRecord)
{
    On([&] {
        // The From user text has no effect through a line; an empty target is the line's user.
        ASSERT_NE(kNoId, m_server->SendNotifyMsgLine(7, "ignored", ""));
        ASSERT_NE(kNoId, m_server->SendNotifyMsgLine(7, "", "desk2"));
        ASSERT_EQ(2u, m_server->sent.size());
        const CMsgSIP& r = m_server->sent[0];
        EXPECT_EQ("sip:front@127.0.0.1:5070;transport=udp", Field(r, &CMsgSIP::GetRequestUri));
        const std::string from = Field(r, &CMsgSIP::GetFromUri);
        EXPECT_EQ(0u, from.find("\"Front Desk\" <sip:front@example.com>;tag=")) << from;
        EXPECT_EQ("<sip:front@example.com>", Field(r, &CMsgSIP::GetToUri));
        // A named target replaces the user part and keeps the line's domain.
        EXPECT_EQ("<sip:desk2@example.com>", Field(m_server->sent[1], &CMsgSIP::GetToUri));
        int kind = 0, transport = -1, port = 0;
        CQuorString ip;
        CPeerAddrSIP peer;
        // The destination is kept apart from the request URI, so it is checked separately. The
        // start values of port and ip differ from the expected ones, and a call that filled in
        // nothing would fail.
        ASSERT_TRUE(r.GetDestination(kind, transport, ip, port, peer));
        EXPECT_EQ(5070, port);
        EXPECT_STREQ("127.0.0.1", ip.GetBuffer());
    });
}

struct ErrorCase {
    const char* name;
    // The table is built before any server exists, so each row takes the server as an argument
    // when its test runs.
    std::function<std::uint32_t(CMainServerSIP&)> send;
    int error;
};

const ErrorCase kErrorCases[] = {
    {"UnknownLine", [](CMainServerSIP& s) { return s.SendNotifyMsgLine(8, "", ""); }, 226},
    {"CatchAllLine",
     [](CMainServerSIP& s) {
         s.GetLines().Add(new CLineSIP(9, 0, "<sip:any@x>", "any", "any", "", "x", CLineSIP::kCatchAllAddress, 0));
         return s.SendNotifyMsgLine(9, "", "");
     },
     229},
    {"UnknownUser", [](CMainServerSIP& s) { return s.SendNotifyMsgUser("carol", "", ""); }, 224},
    {"UserNotRegistered", [](CMainServerSIP& s) { return s.SendNotifyMsgUser("bob", "", ""); }, 233},
    {"FromWithALineBreak", [](CMainServerSIP& s) { return s.SendNotifyMsgUser("alice", "a\r\nX: 1", ""); }, 229},
};

class NotifyErrors : public Notify, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(NotifyErrors, FailWithTheirNumberAndLeaveNothing)
{
    On([&] {
        EXPECT_EQ(kNoId, GetParam().send(*m_server));
        // A failure is told through the return value and this number. The target hears nothing of
        // it, as the empty events list below confirms.
        EXPECT_EQ(GetParam().error, m_server->GetQuorErrorCode());
        EXPECT_EQ(0u, Pool().GetCount());
        EXPECT_TRUE(m_server->sent.empty());
        // Thirteen steps go past the twelfth, so a NOTIFY left behind would have been resent or
        // reported as 408 by then.
        Ticks(13);
        EXPECT_TRUE(m_server->sent.empty());
        EXPECT_TRUE(m_target.events.empty());
    });
}

INSTANTIATE_TEST_SUITE_P(Table, NotifyErrors, ::testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Notify, TargetTextsCannotAddHeaders)
{
    On([&] {
        // A user part is escaped into the URIs; nothing of it becomes a header line.
        ASSERT_NE(kNoId, m_server->SendNotifyMsgUser("alice", "", "a\r\nX-Injected: 1"));
        ASSERT_NE(kNoId, m_server->SendNotifyMsgLine(7, "", "b\nX-Injected: 2"));
        ASSERT_EQ(2u, m_server->sent.size());
        for (const CMsgSIP& r : m_server->sent) {
            const std::string text = Text(r);
            // The words may well appear inside a URI in escaped form. Only directly after a line
            // break would they begin a header, so the search includes the break.
            EXPECT_EQ(std::string::npos, text.find("\nX-Injected")) << text;
            CMsgSIP back;
            EXPECT_TRUE(back.Parse(text.c_str())) << text;
        }
    });
}

TEST_F(Notify, SuccessLeavesTheLastErrorAsItWas)
{
    On([&] {
        EXPECT_EQ(kNoId, m_server->SendNotifyMsgUser("bob", "", ""));
        EXPECT_NE(kNoId, ToAlice());
        // The 233 is left over from the failed send to bob. Callers must therefore look at the
        // returned id first and read the error number only after a failure.
        EXPECT_EQ(233, m_server->GetQuorErrorCode());
    });
}

TEST_F(Notify, AnswersOfOtherRequestsAreNotTaken)
{
    On([&] {
        ASSERT_NE(kNoId, ToAlice());
        CMsgSIP other = Answer(m_server->sent[0], 200, "OK");
        // Everything but the Call-ID still fits the waiting NOTIFY, so this alone must be enough
        // to refuse the answer.
        other.SetCallId("someone-else@10.1.1.5");
        EXPECT_FALSE(Pool().OnResponse(other));
        EXPECT_TRUE(Pool().OnResponse(Answer(m_server->sent[0], 200, "OK")));
        // The first answer took the NOTIFY out of the pool, so the same answer finds nothing the
        // second time and adds no report.
        EXPECT_FALSE(Pool().OnResponse(Answer(m_server->sent[0], 200, "OK")));
        EXPECT_EQ(1u, m_target.events.size());
    });
}

// The last receiver of NOTIFY answers: a general request is sent at once,
// resent on three of the next ticks and then given up; an answer that no
// NOTIFY of the pool takes reaches it through the server's dispatch.
TEST_F(Notify, GeneralRequestsResendThenEndByAnswerOrCount)
{
    On([&] {
        ASSERT_NE(kNoId, ToAlice());
        // The NOTIFY itself is answered, so only the general request resends.
        ASSERT_TRUE(Pool().OnResponse(Answer(m_server->sent[0], 200, "OK")));
        CMsgSIP general;
        // Built from the text of the NOTIFY so that its answers carry the NOTIFY method and pass
        // the pool on their way. The new Call-ID keeps the pool from taking them.
        ASSERT_TRUE(general.Parse(servertest::Text(m_server->sent[0]).c_str()));
        general.SetCallId("general-1@10.1.1.5");
        m_server->sent.clear();
        CReqGENERAL& table = m_server->GetGeneralRequests();
        ASSERT_TRUE(table.Add(general));
        EXPECT_EQ(1u, m_server->sent.size());
        // Add has sent one. The first tick adds none, the next three bring the count to 2, 3 and
        // 4, and the fifth sends nothing and drops the request.
        const size_t expected[] = {1, 2, 3, 4, 4};
        for (size_t n : expected) {
            Ticks(1);
            EXPECT_EQ(n, m_server->sent.size());
        }
        EXPECT_EQ(0u, table.GetCount());

        general.SetCallId("general-2@10.1.1.5");
        ASSERT_TRUE(table.Add(general));
        Ticks(2);
        EXPECT_EQ(1u, table.GetCount());
        Respond(Answer(m_server->sent.back(), 481, "Call/Transaction Does Not Exist"));
        EXPECT_EQ(0u, table.GetCount());
        const size_t sent = m_server->sent.size();
        // Had the request stayed in the table, ticks three and four would each have resent it, so
        // three ticks are enough to show that it is gone.
        Ticks(3);
        EXPECT_EQ(sent, m_server->sent.size());
    });
}

TEST_F(Notify, StopForgetsEveryNotifyAndItsHeaders)
{
    On([&] {
        ASSERT_TRUE(m_server->GetCustomHeaders().Add(CCustomHeader::kNotify, "Event", "check-sync"));
        ASSERT_NE(kNoId, ToAlice());
        // The fixture stops the server again at the end of the test, so Stop has to stand a second
        // call.
        m_server->Stop();
        EXPECT_EQ(0u, Pool().GetCount());
        EXPECT_EQ(0, m_server->GetCustomHeaders().GetCount(CCustomHeader::kNotify));
        Ticks(13);
        EXPECT_EQ(1u, m_server->sent.size());
        // Stopping drops a waiting NOTIFY without a report: the caller gets neither a success nor
        // a 408 for it.
        EXPECT_TRUE(m_target.events.empty());
    });
}

TEST(NotifySequences, CSeqStaysBelow2To31AndNotifyIdsSkip0AndMinus1)
{
    EXPECT_EQ(2u, CSeqSequenceSIP::Following(1));
    EXPECT_EQ(0x7FFFFFFFu, CSeqSequenceSIP::Following(0x7FFFFFFEu));
    // The highest CSeq number is followed by 1, not 0, and a start from 0 also leads to 1.
    EXPECT_EQ(1u, CSeqSequenceSIP::Following(0x7FFFFFFFu));
    EXPECT_EQ(1u, CSeqSequenceSIP::Following(0));
    // The start value is not fixed, so fifty fresh sequences are tried. The bound must stay low
    // enough that the number after the first is always first + 1 and never a wrap.
    for (int i = 0; i < 50; ++i) {
        CSeqSequenceSIP fresh;
        const int first = fresh.Next();
        EXPECT_GT(first, 0);
        EXPECT_LT(static_cast<std::uint32_t>(first), CSeqSequenceSIP::kStartBound);
        EXPECT_EQ(first + 1, fresh.Next());
    }
    const int a = CNotifyMsg::NextCSeq();
    // Earlier tests in the same process may have used up numbers, so the expected value is worked
    // out from the one just taken.
    EXPECT_EQ(static_cast<int>(CSeqSequenceSIP::Following(a)), CNotifyMsg::NextCSeq());

    // Adding 1 to 0xFFFFFFFE gives 0xFFFFFFFF, which is -1 as a signed number, and the next would
    // be 0. Both are skipped, so 1 follows.
    EXPECT_EQ(1u, CNotifyMsg::FollowingNotifyId(0xFFFFFFFEu));
    EXPECT_EQ(1u, CNotifyMsg::FollowingNotifyId(0xFFFFFFFFu));
    EXPECT_EQ(43u, CNotifyMsg::FollowingNotifyId(42));
    std::set<std::uint32_t> ids;
    for (int i = 0; i < 100; ++i) {
        const std::uint32_t id = CNotifyMsg::NextNotifyId();
        EXPECT_NE(0u, id);
        EXPECT_NE(kNoId, id);
        ids.insert(id);
    }
    EXPECT_EQ(100u, ids.size());
}

}  // namespace
