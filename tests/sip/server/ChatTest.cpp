// Chat messages inside the server object: MESSAGEs are fed in as parsed
// messages from made-up sources, everything the server sends is caught
// before the transport, and the 2 s and 60 s ticks are stepped by hand (the
// server's own tick is stopped after the start).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "runtime/CQuorThreadArena.h"
#include "sip/message/CMsgSIP.h"
#include "sip/message/sip_digest.h"
#include "sip/server/CChatMsgSIP.h"
#include "sip/server/CChatSubScrbSIP.h"
#include "sip/server/CLineSIP.h"
#include "sip/server/CMainServerSIP.h"
#include "tests/sip/server/ChatTestSupport.h"
#include "tests/sip/server/ProbeServerSupport.h"

namespace {

using servertest::ChatTarget;
using ChatServer = servertest::CapturingServer;
using servertest::CSeqOf;
using servertest::Field;
using servertest::QuotedParam;
using servertest::Source;
using servertest::Text;

// With no field changed this is one plain text from alice to bob. Feeding the same values twice
// makes byte-identical requests, which is how the tests make a retransmission. A changed callId
// makes a new message, a raised cseq a new request under the same Call-ID. contactUser is apart
// from from, so a test can change the Contact alone.
struct Msg {
    std::string from = "alice";
    std::string to = "bob";
    std::string callId = "chat-1@10.1.1.5";
    int cseq = 1;
    std::string contentType = "text/plain";
    std::string body = "hello there";
    std::string authorization;
    std::string contactUser = "alice";
};

// The Via branch comes from the CSeq alone, so cseq 2 gives z9hG4bKm2. Messages that differ only
// in Call-ID share a branch, and the tests still expect them to be kept as separate messages.
std::string MessageText(const Msg& m)
{
    std::string t = "MESSAGE sip:" + m.to + "@example.com SIP/2.0\r\n"
                    "Via: SIP/2.0/UDP 10.1.1.5:5062;branch=z9hG4bKm" + std::to_string(m.cseq) + "\r\n"
                    "From: <sip:" + m.from + "@example.com>;tag=ph1\r\n"
                    "To: <sip:" + m.to + "@example.com>\r\n"
                    "Call-ID: " + m.callId + "\r\n"
                    "CSeq: " + std::to_string(m.cseq) + " MESSAGE\r\n"
                    "Contact: <sip:" + m.contactUser + "@10.1.1.5:5062>\r\n"
                    "Max-Forwards: 70\r\n";
    // An empty authorization or contentType leaves its header out altogether instead of sending it
    // without a value.
    if (!m.authorization.empty())
        t += "Authorization: " + m.authorization + "\r\n";
    if (!m.contentType.empty())
        t += "Content-Type: " + m.contentType + "\r\n";
    // Content-Length is counted from the body here, so a test may set any body without keeping a
    // length in step.
    return t + "Content-Length: " + std::to_string(m.body.size()) + "\r\n\r\n" + m.body;
}

// The answer a phone gives to one of our MESSAGEs.
CMsgSIP Answer(const CMsgSIP& request, int status, const char* reason, const std::string& extra = "",
               int cseq = -1)
{
    // Call-ID, From and To are copied from the request, since the server finds the message an
    // answer belongs to by its Call-ID and CSeq. A negative cseq means the request's own; any
    // other value makes an answer to a CSeq of the caller's choice. extra goes in as it is, so
    // each header in it must bring its own line end.
    std::string text = "SIP/2.0 " + std::to_string(status) + " " + reason + "\r\n" +
                       "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bKx\r\n" +
                       "From: " + Field(request, &CMsgSIP::GetFromUri) + "\r\n" +
                       "To: " + Field(request, &CMsgSIP::GetToUri) + ";tag=ph2\r\n" +
                       "Call-ID: " + Field(request, &CMsgSIP::GetCallId) + "\r\n" +
                       "CSeq: " + std::to_string(cseq < 0 ? CSeqOf(request) : cseq) + " MESSAGE\r\n" + extra +
                       "Content-Length: 0\r\n\r\n";
    CMsgSIP answer;
    // EXPECT and not ASSERT, because a gtest ASSERT can only stand in a function that returns
    // void.
    EXPECT_TRUE(answer.Parse(text.c_str())) << text;
    // This is the source alice is registered from, also when the request went to bob at 5064. The
    // tests that use Answer do not depend on which address it came from.
    answer.SetAddress(Source(5062));
    return answer;
}

// The fixture gives each test a started server with three users and the helpers to drive it. The
// helpers touch the server and its list of sent messages inside On, and give back copies that the
// test can compare outside it.
class ChatTest : public servertest::CapturingServerTest<ChatServer, ChatTarget> {
protected:
    void Prepare() override
    {
        m_server->StopTick();
        CUserPool& users = m_server->GetUserPool();
        ASSERT_TRUE(users.AddUser("alice", "secret", ""));
        ASSERT_TRUE(users.AddUser("bob", "pw", ""));
        // carol exists but is left without a registration. The send errors need such a user, and
        // the stream tests register her themselves with a TCP or TLS address.
        ASSERT_TRUE(users.AddUser("carol", "pw", ""));
        CMsgSIP reg;
        ASSERT_TRUE(reg.Parse("REGISTER sip:example.com SIP/2.0\r\n"
                              "Via: SIP/2.0/UDP 10.1.1.5:5062;branch=z9hG4bKr1\r\n"
                              "From: <sip:alice@example.com>;tag=r1\r\n"
                              "To: <sip:alice@example.com>\r\n"
                              "Call-ID: reg-1\r\nCSeq: 1 REGISTER\r\n"
                              "Contact: <sip:alice@10.1.1.5:5062>\r\nContent-Length: 0\r\n\r\n"));
        ASSERT_TRUE(users.SetRegistered(&reg, users.FindUser("alice"), Source(5062), 3600, 1));
        ASSERT_TRUE(users.SetRegistered(&reg, users.FindUser("bob"), Source(5064), 3600, 2));
    }
    // The chat object is asked for at each call. A reference kept over a Stop and Start would
    // point to the object of the earlier start.
    CChatMsgSIP& Chat() { return *m_server->GetChat(); }

    // Feeds one MESSAGE from source; the texts of what went out.
    std::vector<std::string> Feed(const Msg& m, const CPeerAddrSIP& source = Source(5062))
    {
        std::vector<std::string> out;
        On([&] {
            // Clearing first makes the result hold just what this one message caused to be sent.
            // It also means that a Feed throws away whatever an earlier step left in sent.
            m_server->sent.clear();
            CMsgSIP message;
            // An ASSERT inside the lambda leaves only the lambda. On a parse error Feed therefore
            // returns an empty list, which a test could take for silence, but the failure itself
            // is already recorded.
            ASSERT_TRUE(message.Parse(MessageText(m).c_str()));
            message.SetAddress(source);
            m_server->OnMessage(message);
            for (const CMsgSIP& s : m_server->sent)
                out.push_back(Text(s));
        });
        return out;
    }
    void Response(const CMsgSIP& answer)
    {
        // OnMessage takes a message it may change, while the tests like to pass a temporary. After
        // this call sent holds only the server's reaction to the answer, so a SentCount of 1 right
        // after it means one new request went out.
        On([&] {
            m_server->sent.clear();
            m_server->OnMessage(const_cast<CMsgSIP&>(answer));
        });
    }
    void Ticks(int code, int n)
    {
        // Unlike Feed and Response, this does not clear sent. Copies add up over several calls,
        // and a test that counts only the resends has to clear the list itself before the first
        // tick.
        On([&] {
            for (int i = 0; i < n; ++i)
                m_server->OnTickCode(code);
        });
    }
    // The id of the last "chat" event; 0 without one.
    std::uint32_t LastChatId()
    {
        // The search runs from the newest event back. The prefix "chat " with its blank and small
        // letter does not match events such as ChatMessageSuccess. From "chat 7 102 1 ..." the
        // text after five characters is read up to the next blank, which gives 7.
        auto events = m_target.Events();
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->rfind("chat ", 0) == 0)
                return static_cast<std::uint32_t>(std::stoul(it->substr(5)));
        // Zero can stand for "no event" because the server does not give it out as an id, which
        // ReceivedAndSentIdsNeverMeet checks over 600 ids.
        return 0;
    }
    std::vector<std::string> Matching(const std::string& prefix)
    {
        // The match is by prefix over the events gathered so far, oldest first. "ChatMessage"
        // therefore takes in the success, failure, trying and timeout events together, and a test
        // that expects exactly one of them also shows that no other outcome was reported.
        std::vector<std::string> out;
        for (auto& e : m_target.Events())
            if (e.rfind(prefix, 0) == 0)
                out.push_back(e);
        return out;
    }
    // A text MESSAGE to bob sent through the server; its id.
    std::uint32_t SendToBob(int kind = 102, const char* text = "hi bob")
    {
        std::uint32_t id = 0;
        On([&] {
            // sent is emptied before the send, so LastSent is this message and SentCount starts at
            // 1 when it went out. For the typing kinds 100 and 101 the text is not put on the
            // wire.
            m_server->sent.clear();
            id = m_server->SendChatMessageUser("alice", "bob", kind, text);
        });
        return id;
    }
    CMsgSIP LastSent()
    {
        // The message is copied out, so it stays usable after a later step clears sent. With
        // nothing sent the ASSERT leaves the lambda and an empty message comes back along with the
        // failure.
        CMsgSIP m;
        On([&] {
            ASSERT_FALSE(m_server->sent.empty());
            m = m_server->sent.back();
        });
        return m;
    }
    size_t SentCount()
    {
        size_t n = 0;
        On([&] { n = m_server->sent.size(); });
        return n;
    }

    // The test's own thread parses and prints messages too.
    CQuorScopedArena m_arena;
};

// ---------------------------------------------------------------- the kinds and the documents

TEST(ChatKinds, ContentTypeAndStateDecide)
{
    // The kinds are 100 for typing, 101 for idle, 102 for text and 103 for everything else. The
    // first two need both the is-composing type and a known state in the body; the text rows are
    // decided by the type, with parameters and letter case ignored.
    struct Case {
        const char* type;
        const char* body;
        int kind;
    };
    const Case cases[] = {
        {"text/plain", "hi", 102},
        {"TEXT/HTML; charset=utf-8", "<b>hi</b>", 102},
        {"application/im-iscomposing+xml", "<isComposing><state>active</state></isComposing>", 100},
        {"Application/IM-isComposing+XML", "<STATE>Idle</STATE>", 101},
        // An is-composing notice without a state we know is nothing to tell.
        {"application/im-iscomposing+xml", "<state>paused</state>", 103},
        // "text/" inside another type still counts as text, as it is read ignoring structure.
        {"application/json", "{\"a\":1}", 103},
        {"", "plain body", 103},
        {"message/cpim", "x", 103},
    };
    // The values are streamed into the failure message because all rows share this one line, and
    // without them a failure would not tell which row broke.
    for (const Case& c : cases)
        EXPECT_EQ(c.kind, CChatMsgSIP::ClassifyBody(c.type, c.body)) << c.type << " / " << c.body;
}

TEST(ChatKinds, TypingDocumentsByteForByte)
{
    // The comparison covers the line ends too. The refresh line ends in a bare CR here and the
    // last inner line of the idle document in a bare LF, so an editor or a clean-up that evens out
    // line ends in either place breaks the match.
    EXPECT_STREQ("<?xml version='1.0' encoding='UTF-8'?>\r\n"
                 "<isComposing xmlns=\"urn:ietf:params:xml:ns:im-iscomposing\" "
                 "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\r\n"
                 "    <state>active</state>\r\n"
                 "    <contenttype>text/html</contenttype>\r\n"
                 "    <refresh>10</refresh>\r"
                 "</isComposing>",
                 CChatMsgSIP::TypingDocument(100));
    EXPECT_STREQ("<?xml version='1.0' encoding='UTF-8'?>\r\n"
                 "<isComposing xmlns=\"urn:ietf:params:xml:ns:im-iscomposing\" "
                 "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\r\n"
                 "    <state>idle</state>\r\n"
                 "    <contenttype>text/html</contenttype>\n"
                 "</isComposing>",
                 CChatMsgSIP::TypingDocument(101));
    // Only the typing kinds have a document. For a text the result is null, so a caller must look
    // at the kind or the pointer before using it.
    EXPECT_EQ(nullptr, CChatMsgSIP::TypingDocument(102));
    // Our own notices are read back as the kinds they are.
    EXPECT_EQ(100, CChatMsgSIP::ClassifyBody("application/im-iscomposing+xml", CChatMsgSIP::TypingDocument(100)));
    EXPECT_EQ(101, CChatMsgSIP::ClassifyBody("application/im-iscomposing+xml", CChatMsgSIP::TypingDocument(101)));
}

// ---------------------------------------------------------------- receiving

TEST_F(ChatTest, TextFromUserWaitsForHostThenEveryCopyGets202)
{
    Msg m;
    // Nothing goes out yet: the server passes the text to the host as an event and holds its
    // answer until the host decides.
    EXPECT_TRUE(Feed(m).empty());
    auto chats = Matching("chat ");
    ASSERT_EQ(1u, chats.size());
    const std::uint32_t id = LastChatId();
    // The whole event line is compared, so a field added, dropped or moved in the event shows up
    // here and not only in the tests that read the id.
    EXPECT_EQ("chat " + std::to_string(id) + " 102 1 -1 alice alice bob hello there", chats[0]);
    // A retransmission before the host answers: no answer, no second event.
    EXPECT_TRUE(Feed(m).empty());
    EXPECT_EQ(1u, Matching("chat ").size());

    std::vector<std::string> accepted;
    On([&] {
        m_server->sent.clear();
        // Called with the id alone, this accepts the message. The forms with more arguments reject
        // it with a status or ask the sender for credentials.
        EXPECT_TRUE(m_server->RespondChatMessage(id));
        for (auto& s : m_server->sent) {
            accepted.push_back(Text(s));
            // The transport writes the Contact's host; the user is the sender's.
            CMsgSIP written = s;
            written.BuildContact("192.0.2.1", 5060, "");
            EXPECT_EQ("alice", Field(written, &CMsgSIP::GetContactUser));
        }
    });
    ASSERT_EQ(1u, accepted.size());
    EXPECT_EQ("SIP/2.0 202 Accepted", servertest::StartLine(accepted[0]));
    const std::string to = servertest::Header(accepted[0], "To");
    // The request had no tag in its To, so the tag seen here was added by the server. It is kept
    // in to, because the repeated answer has to carry the same one.
    EXPECT_NE(std::string::npos, to.find(";tag=")) << to;
    EXPECT_EQ("1 MESSAGE", servertest::Header(accepted[0], "CSeq"));

    // The message is still held after the answer, and that is what lets the server repeat the 202
    // by itself. Without it the copy would count as a new message and reach the host a second
    // time.
    auto again = Feed(m);
    ASSERT_EQ(1u, again.size());
    EXPECT_EQ("SIP/2.0 202 Accepted", servertest::StartLine(again[0]));
    // The same answer: the same To tag.
    EXPECT_EQ(to, servertest::Header(again[0], "To"));
}

TEST_F(ChatTest, TypingAndOtherBodies)
{
    Msg idle;
    idle.contentType = "application/im-iscomposing+xml";
    idle.body = "<?xml version='1.0'?><isComposing><state>idle</state></isComposing>";
    EXPECT_TRUE(Feed(idle).empty());
    auto chats = Matching("chat ");
    ASSERT_EQ(1u, chats.size());
    EXPECT_EQ(0u, chats[0].find("chat " + std::to_string(LastChatId()) + " 101 1 ")) << chats[0];

    // The new Call-ID matters: under the first one and the same CSeq this body would be taken for
    // a retransmission of the idle notice and its type would not be looked at.
    Msg json;
    json.callId = "chat-json";
    json.contentType = "application/json";
    json.body = "{\"x\":1}";
    // No event reaches the host with it, so nobody could answer it later:
    // 480 at once, and again for its retransmission.
    for (int i = 0; i < 2; ++i) {
        auto answers = Feed(json);
        ASSERT_EQ(1u, answers.size());
        EXPECT_EQ("SIP/2.0 480 Temporarily Unavailable", servertest::StartLine(answers[0]));
    }
    // Still the one event of the idle notice, so neither the JSON message nor its copy reached the
    // host.
    EXPECT_EQ(1u, Matching("chat ").size());
    std::uint32_t received = 0;
    On([&] { received = Chat().GetReceivedCount(); });
    // Two messages for three requests, since the retransmission of the JSON one found the entry
    // already there. A message answered at once is kept just like one that waits for the host.
    EXPECT_EQ(2u, received);
    // Kept until the second sweep takes it.
    Ticks(205, 1);
    On([&] { EXPECT_EQ(2u, Chat().GetReceivedCount()); });
    Ticks(205, 1);
    On([&] { EXPECT_EQ(0u, Chat().GetReceivedCount()); });
}

TEST_F(ChatTest, AnswerAfterTheSweepsIsUnknown)
{
    Feed(Msg{});
    const std::uint32_t id = LastChatId();
    // A message is marked by the first pass and deleted by the second. Its age at the end thus
    // lies between one and two sweep periods, depending on how soon after its arrival the first
    // pass came.
    Ticks(205, 2);
    On([&] {
        EXPECT_FALSE(m_server->RespondChatMessage(id));
        EXPECT_EQ(248, m_server->GetQuorErrorCode());
        // An id that was never given out fails with the same code as one that has been swept, so
        // the host cannot tell the two apart from the error.
        EXPECT_FALSE(m_server->RespondChatMessage(id + 1000, 486, "Busy Here"));
        EXPECT_EQ(248, m_server->GetQuorErrorCode());
    });
}

// A text the host never answers still gets its final answer: 480 when the
// sweep that deletes the message takes it, not before the host had a whole
// sweep period.
TEST_F(ChatTest, UnansweredMessageGets480AtTheSweep)
{
    EXPECT_TRUE(Feed(Msg{}).empty());
    ASSERT_EQ(1u, Matching("chat ").size());
    std::vector<std::string> swept;
    // The loop index is also the number of answers expected after that pass: 0 after the first,
    // which only marks the message, and 1 after the second, which answers and deletes it.
    for (int i = 0; i < 2; ++i) {
        On([&] {
            m_server->sent.clear();
            m_server->OnTickCode(205);
            for (const CMsgSIP& sent : m_server->sent)
                swept.push_back(Text(sent));
        });
        EXPECT_EQ(static_cast<size_t>(i), swept.size());
    }
    ASSERT_EQ(1u, swept.size());
    EXPECT_EQ("SIP/2.0 480 Temporarily Unavailable", servertest::StartLine(swept[0]));
    On([&] { EXPECT_EQ(0u, Chat().GetReceivedCount()); });
}

TEST_F(ChatTest, UnknownSourceGetsNothing)
{
    Msg m;
    // The From still says alice, who is registered. The Contact user and the source address belong
    // to nobody the server knows, and the From alone does not get the message in.
    m.contactUser = "mallory";
    EXPECT_TRUE(Feed(m, Source(5999, "10.9.9.9")).empty());
    EXPECT_EQ(0u, Matching("chat ").size());
    // The message is not even stored, so it takes no memory until a sweep and a copy of it is
    // treated in the same way.
    On([&] { EXPECT_EQ(0u, Chat().GetReceivedCount()); });
}

TEST_F(ChatTest, RejectionIsRepeatedAndMustBeFinal)
{
    Feed(Msg{});
    const std::uint32_t id = LastChatId();
    On([&] {
        // A 180 would leave the sender waiting, so a status that is not final is refused with 247.
        // The refusal does not use up the message: the 486 that follows for the same id is
        // accepted.
        EXPECT_FALSE(m_server->RespondChatMessage(id, 180, "Ringing"));
        EXPECT_EQ(247, m_server->GetQuorErrorCode());
        m_server->sent.clear();
        EXPECT_TRUE(m_server->RespondChatMessage(id, 486, "Busy Here"));
        ASSERT_EQ(1u, m_server->sent.size());
        EXPECT_EQ("SIP/2.0 486 Busy Here", servertest::StartLine(Text(m_server->sent[0])));
    });
    // The rejection is kept with the message as the 202 would be, and a copy gets it again without
    // asking the host.
    auto again = Feed(Msg{});
    ASSERT_EQ(1u, again.size());
    EXPECT_EQ("SIP/2.0 486 Busy Here", servertest::StartLine(again[0]));
}

TEST_F(ChatTest, ChallengeThenCredentials)
{
    struct Case {
        const char* name;
        std::string user;
        std::string password;
        std::string status;
        int failures;
        int successes;
    };
    // The host asks for login7 with letmein in every row. The first row fails on the name and the
    // second on the digest, which is why their 403 texts differ. Each outcome must be counted
    // exactly once, as a failure or as a success.
    const Case cases[] = {
        {"other user", "eve", "letmein", "SIP/2.0 403 Does not match", 1, 0},
        {"wrong password", "Login7", "wrong", "SIP/2.0 403 Forbidden (Bad auth)", 1, 0},
        // The login is matched ignoring case; the digest uses the name as sent.
        {"right", "LOGIN7", "letmein", "SIP/2.0 202 Accepted", 0, 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Msg m;
        // Each row needs its own Call-ID, or the server would answer with the outcome of the row
        // before.
        m.callId = "chal-" + std::to_string(++n);
        Feed(m);
        const std::uint32_t id = LastChatId();
        std::string challenge;
        On([&] {
            m_server->sent.clear();
            // The counters run on over the rows, so they are set back before each challenge.
            m_server->failures = m_server->successes = 0;
            // Two texts after the id choose the challenge, while an int and a text choose the
            // rejection. The call only sends the 401; whether the message is accepted is decided
            // when the sender comes back with credentials.
            EXPECT_TRUE(m_server->RespondChatMessage(id, "login7", "letmein"));
            ASSERT_EQ(1u, m_server->sent.size());
            challenge = Text(m_server->sent[0]);
        });
        EXPECT_EQ("SIP/2.0 401 Unauthorized", servertest::StartLine(challenge));
        const std::string www = servertest::Header(challenge, "WWW-Authenticate");
        EXPECT_EQ("example.com", QuotedParam(www, "realm"));
        // A retransmission while the challenge stands gets a new one.
        auto repeat = Feed(m);
        ASSERT_EQ(1u, repeat.size());
        // The copy is answered with a fresh nonce, yet the credentials below use the first one.
        // Both have to stay valid, because the sender may have received either of the two
        // challenges.
        EXPECT_NE(QuotedParam(www, "nonce"), QuotedParam(servertest::Header(repeat[0], "WWW-Authenticate"), "nonce"));

        CQuorString response;
        // The digest is worked out from the name exactly as the row spells it. LOGIN7 passes only
        // if the server hashes the name from the header and not the host's login7.
        digest_server_response(c.user.c_str(), c.password.c_str(), "MESSAGE", "sip:bob@example.com", "example.com",
                               QuotedParam(www, "nonce").c_str(), response);
        // The second attempt keeps the Call-ID and raises the CSeq. With CSeq 1 it would look like
        // another copy of the challenged request.
        m.cseq = 2;
        m.authorization = "Digest username=\"" + c.user + "\", realm=\"example.com\", nonce=\"" +
                          QuotedParam(www, "nonce") + "\", uri=\"sip:bob@example.com\", response=\"" +
                          response.GetBuffer() + "\", algorithm=MD5";
        auto answer = Feed(m);
        ASSERT_EQ(1u, answer.size());
        EXPECT_EQ(c.status, servertest::StartLine(answer[0]));
        On([&] {
            EXPECT_EQ(c.failures, m_server->failures);
            EXPECT_EQ(c.successes, m_server->successes);
        });
        // The outcome stands for the copies that follow.
        auto copy = Feed(m);
        ASSERT_EQ(1u, copy.size());
        EXPECT_EQ(c.status, servertest::StartLine(copy[0]));
    }
}

TEST_F(ChatTest, CredentialsWithoutAKnownNonceOrUnreadable)
{
    Msg m;
    m.authorization = "Digest username=\"alice\", realm=\"example.com\", nonce=\"feedbeef\", "
                      "uri=\"sip:bob@example.com\", response=\"00112233445566778899aabbccddeeff\"";
    // A complete header with a nonce the server never issued gets no answer at all. A SUBSCRIBE in
    // the same position is challenged instead, see PresenceTest.
    EXPECT_TRUE(Feed(m).empty());
    // Now the nonce, uri and response are missing, so there is nothing to look up or check, and
    // this is refused outright with a 403.
    m.authorization = "Digest username=\"alice\", realm=\"example.com\"";
    auto answer = Feed(m);
    ASSERT_EQ(1u, answer.size());
    EXPECT_EQ("SIP/2.0 403 Forbidden", servertest::StartLine(answer[0]));
    EXPECT_EQ(0u, Matching("chat ").size());
}

TEST_F(ChatTest, NoncesAndChallengedMessagesLeaveInTwoPasses)
{
    Feed(Msg{});
    const std::uint32_t id = LastChatId();
    On([&] { EXPECT_TRUE(m_server->RespondChatMessage(id, "a", "b")); });
    Ticks(205, 1);
    On([&] {
        // The challenge left one nonce. As long as it exists the message must stay too, or the
        // sender's credentials would arrive for a message that is gone.
        EXPECT_EQ(1u, Chat().GetNonceCount());
        EXPECT_NE(nullptr, Chat().FindReceived(id));
    });
    // The nonce goes at the second pass; the message, marked only once it
    // has none, two passes later.
    Ticks(205, 1);
    On([&] {
        EXPECT_EQ(0u, Chat().GetNonceCount());
        EXPECT_NE(nullptr, Chat().FindReceived(id));
    });
    // Four passes in all against two for a message without a challenge: the nonce is marked at 1
    // and gone at 2, the message is marked at 3 and gone at 4.
    Ticks(205, 2);
    On([&] { EXPECT_EQ(nullptr, Chat().FindReceived(id)); });
}

TEST_F(ChatTest, EachStartMakesANewChatObject)
{
    Feed(Msg{});
    const std::uint32_t id = LastChatId();
    On([&] {
        m_server->Stop();
        ASSERT_TRUE(m_server->Start(&m_target));
        // The new start sets the server's own tick going again, so it has to be stopped a second
        // time to keep stray sweeps out of the test.
        m_server->StopTick();
        // The held message went with the earlier chat object. Its id is now unknown, and the host
        // gets 248 as it would after a sweep.
        EXPECT_FALSE(m_server->RespondChatMessage(id));
        EXPECT_EQ(248, m_server->GetQuorErrorCode());
    });
}

// ---------------------------------------------------------------- sending

TEST_F(ChatTest, SentTextAnswered200ReportsOneSuccess)
{
    const std::uint32_t id = SendToBob();
    ASSERT_NE(CChatMsgSIP::kNoId, id);
    const CMsgSIP request = LastSent();
    const std::string text = Text(request);
    // The request goes to the address bob registered from, with his own name as the user, and not
    // to the example.com domain.
    EXPECT_EQ(0u, text.find("MESSAGE sip:bob@10.1.1.5:5064")) << text;
    // A text of kind 102 is labelled text/html even when it holds no markup, so a host has to hand
    // over text that reads correctly as HTML.
    EXPECT_EQ("text/html", servertest::Header(text, "Content-Type"));
    EXPECT_EQ("70", servertest::Header(text, "Max-Forwards"));
    EXPECT_NE(std::string::npos, servertest::Header(text, "From").find("sip:alice@")) << text;
    EXPECT_NE(std::string::npos, servertest::Header(text, "From").find(";tag=")) << text;
    // All messages of one chat object carry its single Call-ID, which leaves the CSeq as the only
    // thing that tells their answers apart.
    EXPECT_EQ(std::string(Chat().GetCallId().GetBuffer()), servertest::Header(text, "Call-ID"));
    CMsgSIP written = request;
    written.BuildContact("192.0.2.1", 5060, "");
    EXPECT_EQ("alice", Field(written, &CMsgSIP::GetContactUser));
    EXPECT_NE(std::string::npos, text.find("\r\n\r\nhi bob"));

    Response(Answer(request, 200, "OK"));
    // The second 200 is a retransmission. The event list below must still hold one entry, so the
    // first final answer closes the message.
    Response(Answer(request, 200, "OK"));
    EXPECT_EQ(std::vector<std::string>{"ChatMessageSuccess " + std::to_string(id) + " hi bob"},
              Matching("ChatMessage"));
    // No more resends once answered.
    Ticks(201, 15);
    EXPECT_EQ(0u, SentCount());

    // Another message shares the Call-ID and takes a higher CSeq.
    SendToBob();
    const CMsgSIP second = LastSent();
    EXPECT_EQ(Field(request, &CMsgSIP::GetCallId), Field(second, &CMsgSIP::GetCallId));
    EXPECT_GT(CSeqOf(second), CSeqOf(request));
}

TEST_F(ChatTest, SentTypingNoticesCarryTheDocument)
{
    // The text is handed in to show that it is dropped: the body sent is the fixed document for
    // kind 100.
    const std::uint32_t id = SendToBob(100, "ignored");
    const std::string text = Text(LastSent());
    EXPECT_EQ("application/im-iscomposing+xml", servertest::Header(text, "Content-Type"));
    EXPECT_NE(std::string::npos, text.find(CChatMsgSIP::TypingDocument(100)));
    // LastSent is evaluated before Response clears the list, so the answer is built from the
    // request just sent.
    Response(Answer(LastSent(), 200, "OK"));
    // The last field of the typing events is 1 for an active notice and 0 for an idle one, where
    // the text events carry the text.
    EXPECT_EQ(std::vector<std::string>{"ChatTypingSuccess " + std::to_string(id) + " 1"}, Matching("ChatTyping"));
    const std::uint32_t idle = SendToBob(101, "");
    Response(Answer(LastSent(), 480, "Temporarily Unavailable"));
    EXPECT_EQ("ChatTypingFailed " + std::to_string(idle) + " 0 480 Temporarily Unavailable",
              Matching("ChatTyping").back());
}

TEST_F(ChatTest, UnansweredMessageIsResentElevenTimesThenTimesOut)
{
    const std::uint32_t id = SendToBob();
    const std::string first = Text(LastSent());
    // The original request is taken out of the list, so from here on the count equals the number
    // of copies.
    On([&] { m_server->sent.clear(); });
    for (int tick = 1; tick <= 11; ++tick) {
        Ticks(201, 1);
        EXPECT_EQ(static_cast<size_t>(tick), SentCount()) << tick;
        EXPECT_EQ(0u, Matching("ChatMessageTimeout").size());
    }
    // The copies are the request unchanged.
    EXPECT_EQ(first, Text(LastSent()));
    // The 12th tick sends nothing and ends the message. With the original that makes 12
    // transmissions, and the timeout event must not come before this tick.
    Ticks(201, 1);
    EXPECT_EQ(11u, SentCount());
    EXPECT_EQ(std::vector<std::string>{"ChatMessageTimeout " + std::to_string(id) + " hi bob"},
              Matching("ChatMessageTimeout"));
    // Neither more resend ticks nor the sweep may report the timeout again. The last line counts
    // all ChatMessage events, so a second one of any sort would show.
    Ticks(201, 5);
    Ticks(205, 2);
    EXPECT_EQ(1u, Matching("ChatMessage").size());
}

// Over TCP and TLS the transport delivers the MESSAGE or fails: no copies
// go out, and the timeout comes at the same tick as over UDP.
TEST_F(ChatTest, OverAStreamTransportAMessageGoesOnceAndStillTimesOut)
{
    for (const int transport : {1, 2}) {
        SCOPED_TRACE(transport);
        On([&] {
            CUserPool& users = m_server->GetUserPool();
            CMsgSIP reg;
            ASSERT_TRUE(reg.Parse("REGISTER sip:example.com SIP/2.0\r\n"
                                  "Via: SIP/2.0/TCP 10.1.1.9:5070;branch=z9hG4bKr9\r\n"
                                  "From: <sip:carol@example.com>;tag=r9\r\n"
                                  "To: <sip:carol@example.com>\r\n"
                                  "Call-ID: reg-9\r\nCSeq: 1 REGISTER\r\n"
                                  "Contact: <sip:carol@10.1.1.9:5070;transport=tcp>\r\nContent-Length: 0\r\n\r\n"));
            // The REGISTER text is the same in both rounds and always says TCP. What makes the
            // second round TLS is the transport number in this address.
            const CPeerAddrSIP stream(quortest::UnownedHandle("10.1.1.9", 5070, transport, 7, 3));
            ASSERT_TRUE(users.SetRegistered(&reg, users.FindUser("carol"), stream, 3600, 9));
        });
        std::uint32_t id = 0;
        On([&] {
            m_server->sent.clear();
            id = m_server->SendChatMessageUser("alice", "carol", 102, "over a stream");
        });
        ASSERT_NE(CChatMsgSIP::kNoId, id);
        // This one is the original. The count is not cleared afterwards, so it has to stay at 1
        // through the ticks that would each add a copy over UDP.
        EXPECT_EQ(1u, SentCount());
        Ticks(201, 11);
        EXPECT_EQ(1u, SentCount()) << "no copies";
        EXPECT_EQ(0u, Matching("ChatMessageTimeout " + std::to_string(id)).size());
        Ticks(201, 1);
        // The id is part of the prefix because the timeout of the first round is still in the
        // event list during the second.
        EXPECT_EQ(std::vector<std::string>{"ChatMessageTimeout " + std::to_string(id) + " over a stream"},
                  Matching("ChatMessageTimeout " + std::to_string(id)));
    }
}

TEST_F(ChatTest, TryingOnlyStopsResendsAndTheSweepReportsTheTimeout)
{
    const std::uint32_t id = SendToBob();
    const CMsgSIP request = LastSent();
    // Both provisional answers are passed on to the host. They show that the request arrived,
    // which ends the copies but leaves the outcome open.
    Response(Answer(request, 100, "Trying"));
    Response(Answer(request, 180, "Ringing"));
    EXPECT_EQ((std::vector<std::string>{"ChatMessageTrying " + std::to_string(id) + " 100 Trying | hi bob",
                                        "ChatMessageTrying " + std::to_string(id) + " 180 Ringing | hi bob"}),
              Matching("ChatMessage"));
    On([&] { m_server->sent.clear(); });
    // Without the 100 the timeout would come at tick 12. Thirty ticks show that a provisional
    // answer takes the message off that schedule for good, which leaves only the sweep to end it.
    Ticks(201, 30);
    EXPECT_EQ(0u, SentCount());
    EXPECT_EQ(0u, Matching("ChatMessageTimeout").size());
    Ticks(205, 1);
    EXPECT_EQ(0u, Matching("ChatMessageTimeout").size());
    // The host hears an end before the message is forgotten.
    Ticks(205, 1);
    EXPECT_EQ(std::vector<std::string>{"ChatMessageTimeout " + std::to_string(id) + " hi bob"},
              Matching("ChatMessageTimeout"));
    On([&] { EXPECT_EQ(nullptr, Chat().FindSent(id)); });
}

TEST_F(ChatTest, ProxyChallengeThenSuccess)
{
    const std::uint32_t id = SendToBob();
    const CMsgSIP first = LastSent();
    const CMsgSIP challenge =
        Answer(first, 407, "Proxy Authentication Required",
               "Proxy-Authenticate: Digest realm=\"example.com\", nonce=\"abc123\"\r\n");
    Response(challenge);
    // The challenge is answered without the host: the same message goes out again under a higher
    // CSeq and still reports under the first id.
    ASSERT_EQ(1u, SentCount());
    const CMsgSIP second = LastSent();
    const std::string text = Text(second);
    EXPECT_GT(CSeqOf(second), CSeqOf(first));
    const std::string proxy = servertest::Header(text, "Proxy-Authorization");
    // The credentials are the target user's own.
    EXPECT_EQ("bob", QuotedParam(proxy, "username")) << text;
    EXPECT_EQ("abc123", QuotedParam(proxy, "nonce"));
    CQuorString expected;
    // The uri is taken from the header the server wrote, so the test checks that the digest fits
    // that header without fixing how the uri is built. The password is the one bob was added with.
    digest_server_response("bob", "pw", "MESSAGE", QuotedParam(proxy, "uri").c_str(), "example.com", "abc123",
                           expected);
    EXPECT_EQ(std::string(expected.GetBuffer()), QuotedParam(proxy, "response"));
    // The challenge retransmitted for the first CSeq decides nothing now.
    Response(challenge);
    EXPECT_EQ(0u, SentCount());
    Response(Answer(second, 200, "OK"));
    EXPECT_EQ(std::vector<std::string>{"ChatMessageSuccess " + std::to_string(id) + " hi bob"},
              Matching("ChatMessage"));
}

TEST_F(ChatTest, ChallengesThatCannotEndFailTheMessage)
{
    struct Case {
        const char* name;
        std::vector<std::string> nonces;   // one challenge each, stale=true when the text ends in "!"
        size_t answered;                   // challenges answered before the failure
    };
    // A challenge is answered at most twice, and a nonce already used only if it comes marked
    // stale. In the second row n1 is answered, n1 with stale=true is answered again, and the third
    // challenge fails the message: 2 answers. Without a nonce no credentials can be made, so the
    // first challenge is already the end.
    const Case cases[] = {
        {"same nonce again", {"n1", "n1"}, 1},
        {"same nonce, stale", {"n1", "n1!", "n1"}, 2},
        {"third in a row", {"n1", "n2", "n3"}, 2},
        {"no nonce", {""}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t id = SendToBob();
        CMsgSIP last = LastSent();
        size_t answered = 0;
        for (const std::string& n : c.nonces) {
            const bool stale = !n.empty() && n.back() == '!';
            const std::string nonce = stale ? n.substr(0, n.size() - 1) : n;
            std::string header = "WWW-Authenticate: Digest realm=\"example.com\"";
            if (!nonce.empty())
                header += ", nonce=\"" + nonce + "\"";
            if (stale)
                header += ", stale=true";
            // Each challenge must answer the newest request. The retry has taken a higher CSeq,
            // and a 401 for the older one would be ignored.
            Response(Answer(last, 401, "Unauthorized", header + "\r\n"));
            if (SentCount() == 1) {
                ++answered;
                last = LastSent();
            }
        }
        EXPECT_EQ(c.answered, answered);
        // The events of earlier rows are still in the list, so only the last one is looked at. The
        // id in it ties it to this row.
        EXPECT_EQ("ChatMessageFailed " + std::to_string(id) + " 401 Unauthorized | hi bob",
                  Matching("ChatMessage").back());
    }
}

TEST_F(ChatTest, FailureAnswersAndIgnoredAnswers)
{
    const std::uint32_t id = SendToBob();
    const CMsgSIP request = LastSent();
    // A redirect is not an outcome; resends go on.
    Response(Answer(request, 302, "Moved Temporarily"));
    EXPECT_EQ(0u, Matching("ChatMessage").size());
    // An answer under another Call-ID, or to a CSeq never sent, is nobody's.
    CMsgSIP stranger = Answer(request, 200, "OK");
    stranger.SetCallId("someone-else");
    Response(stranger);
    // The Call-ID is right this time, so this answer can only be turned away by its CSeq.
    Response(Answer(request, 200, "OK", "", CSeqOf(request) + 1000));
    EXPECT_EQ(0u, Matching("ChatMessage").size());
    Response(Answer(request, 404, "Not Found"));
    // The message has already failed with the 404. A late 200 must not turn that into a success,
    // and the list below allows one event only.
    Response(Answer(request, 200, "OK"));
    EXPECT_EQ(std::vector<std::string>{"ChatMessageFailed " + std::to_string(id) + " 404 Not Found | hi bob"},
              Matching("ChatMessage"));
    On([&] { m_server->sent.clear(); });
    Ticks(201, 3);
    EXPECT_EQ(0u, SentCount());
}

TEST_F(ChatTest, SendErrors)
{
    On([&] {
        struct Case {
            const char* to;
            int kind;
            int error;
        };
        // Each row breaks one thing: an unknown user gives 224, a user without a registration 233,
        // and a kind that cannot be sent 229. Kind 103 is among the last, as it is only a result
        // of classifying what came in.
        const Case cases[] = {{"nobody", 102, 224}, {"carol", 102, 233}, {"bob", 99, 229}, {"bob", 103, 229}};
        for (const Case& c : cases) {
            EXPECT_EQ(CChatMsgSIP::kNoId, m_server->SendChatMessageUser("alice", c.to, c.kind, "x")) << c.to;
            EXPECT_EQ(c.error, m_server->GetQuorErrorCode()) << c.to << " " << c.kind;
        }
        EXPECT_EQ(CChatMsgSIP::kNoId, m_server->SendChatMessageLine(77, "alice", "bob", 102, "x"));
        EXPECT_EQ(226, m_server->GetQuorErrorCode());
        // A refused send leaves no entry behind, so no resend or timeout can follow for a message
        // the host was told did not go out.
        EXPECT_EQ(0u, Chat().GetSentCount());
        EXPECT_TRUE(m_server->sent.empty());
    });
}

TEST_F(ChatTest, ThroughALine)
{
    On([&] {
        ASSERT_TRUE(m_server->OpenNetwork(0, "127.0.0.1", 0, ""));
        ASSERT_EQ(0, m_server->GetLines().Add(new CLineSIP(5, 0, "\"Desk\" <sip:desk@example.com>", "desk",
                                                           "desk-login", "pw", "example.com", "127.0.0.1", 5070)));
        // Whatever the set-up may have sent is cleared, so the count below is the MESSAGE alone.
        m_server->sent.clear();
        const std::uint32_t id = m_server->SendChatMessageLine(5, "", "dave", 102, "via line");
        ASSERT_NE(CChatMsgSIP::kNoId, id);
        ASSERT_EQ(1u, m_server->sent.size());
        const std::string text = Text(m_server->sent[0]);
        // Through a line the request goes to the line's own host and port, and dave need not be a
        // user of this server.
        EXPECT_EQ(0u, text.find("MESSAGE sip:dave@127.0.0.1:5070")) << text;
        // Empty caller texts: the line's address of record is the From.
        EXPECT_NE(std::string::npos, servertest::Header(text, "From").find("<sip:desk@example.com>")) << text;
        CMsgSIP written = m_server->sent[0];
        written.BuildContact("192.0.2.1", 5060, "");
        // The Contact takes the line's user name desk, not the desk-login it signs in with.
        EXPECT_EQ("desk", Field(written, &CMsgSIP::GetContactUser));
    });
}

TEST_F(ChatTest, ReceivedAndSentIdsNeverMeet)
{
    std::set<std::uint32_t> ids;
    for (int i = 0; i < 300; ++i) {
        Msg m;
        // A new Call-ID for each round makes 300 separate messages; with one Call-ID there would
        // be a single message and 299 copies.
        m.callId = "many-" + std::to_string(i);
        Feed(m);
        ids.insert(LastChatId());
        const std::uint32_t sent = SendToBob();
        ASSERT_NE(CChatMsgSIP::kNoId, sent);
        ids.insert(sent);
    }
    // Received and sent messages are 300 each, so 600 different values mean that no id was used
    // twice within a kind or across the two. The host can therefore keep both in one table.
    EXPECT_EQ(600u, ids.size());
    EXPECT_EQ(0u, ids.count(0));
    On([&] {
        EXPECT_EQ(300u, Chat().GetReceivedCount());
        EXPECT_EQ(300u, Chat().GetSentCount());
    });
}

// ---------------------------------------------------------------- presence subscriptions

struct Sub {
    std::string from = "alice";
    // The tag takes part in telling dialogs apart. A SUBSCRIBE with the same Call-ID and another
    // tag does not count as a refresh.
    std::string fromTag = "s1";
    std::string to = "carol";
    std::string callId = "sub-1@10.1.1.5";
    int cseq = 1;
    int expires = 600;                 // -1: no Expires header
    std::string authorization;
};

std::string SubscribeText(const Sub& s)
{
    // The Record-Route is there for the tests to find again: the answer to the SUBSCRIBE has to
    // repeat it, and a NOTIFY sent back on this dialog has to carry it as its Route.
    std::string t = "SUBSCRIBE sip:" + s.to + "@example.com SIP/2.0\r\n"
                    "Via: SIP/2.0/UDP 10.1.1.5:5062;branch=z9hG4bKs" + std::to_string(s.cseq) + "\r\n"
                    "From: <sip:" + s.from + "@example.com>;tag=" + s.fromTag + "\r\n"
                    "To: <sip:" + s.to + "@example.com>\r\n"
                    "Call-ID: " + s.callId + "\r\n"
                    "CSeq: " + std::to_string(s.cseq) + " SUBSCRIBE\r\n"
                    "Contact: <sip:" + s.from + "@10.1.1.5:5062>\r\n"
                    "Record-Route: <sip:proxy.example.com;lr>\r\n"
                    "Event: presence\r\n";
    // Zero is a value of its own, since it ends a subscription, so only a negative number leaves
    // the header out.
    if (s.expires >= 0)
        t += "Expires: " + std::to_string(s.expires) + "\r\n";
    if (!s.authorization.empty())
        t += "Authorization: " + s.authorization + "\r\n";
    return t + "Content-Length: 0\r\n\r\n";
}

class PresenceTest : public ChatTest {
protected:
    std::vector<std::string> FeedText(const std::string& text, const CPeerAddrSIP& source = Source(5062))
    {
        // This takes finished text instead of a struct, because the presence tests also feed
        // responses and NOTIFYs. Otherwise it behaves like Feed: it clears sent first and returns
        // what this one message caused.
        std::vector<std::string> out;
        On([&] {
            m_server->sent.clear();
            CMsgSIP message;
            ASSERT_TRUE(message.Parse(text.c_str())) << text;
            message.SetAddress(source);
            m_server->OnMessage(message);
            for (const CMsgSIP& m : m_server->sent)
                out.push_back(Text(m));
        });
        return out;
    }
    std::uint32_t LastSubscribeId()
    {
        auto events = Matching("subscribe ");
        // "subscribe " in small letters is the event for an incoming request and ten characters
        // long. The outcome events of the host's own subscriptions start with a capital S and do
        // not match.
        return events.empty() ? 0 : static_cast<std::uint32_t>(std::stoul(events.back().substr(10)));
    }
    CChatSubScrbSIP& Subs() { return m_server->GetSubscriptions(); }
};

// A presence SUBSCRIBE the host leaves unanswered is refused at the second
// subscription sweep; one of another event package at once with 489.
TEST_F(PresenceTest, UnansweredOrUnknownPackageGetsAFinalAnswer)
{
    EXPECT_TRUE(FeedText(SubscribeText(Sub{})).empty());
    ASSERT_EQ(1u, Matching("subscribe ").size());
    std::vector<std::string> swept;
    // As with the chat sweep, the index is the number of refusals expected so far: none after the
    // first pass and one after the second.
    for (int i = 0; i < 2; ++i) {
        On([&] {
            m_server->sent.clear();
            m_server->OnTickCode(204);
            for (const CMsgSIP& sent : m_server->sent)
                swept.push_back(Text(sent));
        });
        EXPECT_EQ(static_cast<size_t>(i), swept.size());
    }
    ASSERT_EQ(1u, swept.size());
    EXPECT_EQ("SIP/2.0 403 Forbidden", servertest::StartLine(swept[0]));

    // Answered in time: no refusal follows.
    Sub answered;
    answered.callId = "sub-2@10.1.1.5";
    EXPECT_TRUE(FeedText(SubscribeText(answered)).empty());
    const std::uint32_t id = LastSubscribeId();
    On([&] { EXPECT_TRUE(Subs().RespondSubscribe(id, 202, "Accepted")); });
    // sent still holds the 202 at this point, since Ticks does not clear it. The check is
    // therefore for a 403 among the entries and not for an empty list.
    Ticks(204, 2);
    On([&] {
        for (const CMsgSIP& sent : m_server->sent)
            EXPECT_NE("SIP/2.0 403 Forbidden", servertest::StartLine(Text(sent)));
    });

    std::string other = SubscribeText(Sub{});
    // The 15 is the length of "Event: presence", so just that header is exchanged.
    other.replace(other.find("Event: presence"), 15, "Event: dialog");
    auto refused = FeedText(other);
    ASSERT_EQ(1u, refused.size());
    EXPECT_EQ("SIP/2.0 489 Bad Event", servertest::StartLine(refused[0]));
}

// A response of a peer to one of our requests, as text.
std::string ResponseText(const std::string& request, int status, const char* reason, const std::string& toTag,
                         const std::string& extra = "")
{
    // The Via, From, To, Call-ID and CSeq are copied from the request, as a peer has to do. toTag
    // stays empty when the To already has a tag, as in a NOTIFY sent within a dialog; a second tag
    // would spoil the header.
    return "SIP/2.0 " + std::to_string(status) + " " + reason + "\r\n" + "Via: " +
           servertest::Header(request, "Via") + "\r\n" + "From: " + servertest::Header(request, "From") + "\r\n" +
           "To: " + servertest::Header(request, "To") + (toTag.empty() ? "" : ";tag=" + toTag) + "\r\n" +
           "Call-ID: " + servertest::Header(request, "Call-ID") + "\r\n" + "CSeq: " +
           servertest::Header(request, "CSeq") + "\r\n" + extra + "Content-Length: 0\r\n\r\n";
}

TEST_F(PresenceTest, IncomingSubscriptionLivesExpiresPlusThirty)
{
    EXPECT_TRUE(FeedText(SubscribeText(Sub{})).empty());
    const std::uint32_t id = LastSubscribeId();
    ASSERT_NE(0u, id);
    EXPECT_EQ("subscribe " + std::to_string(id) +
                  " 1 -1 alice alice carol <sip:alice@example.com>;tag=s1 <sip:carol@example.com> expiry 600",
              Matching("subscribe ").back());
    On([&] {
        ASSERT_NE(nullptr, Subs().Find(id));
        // The 600 s asked for plus 30 s of grace give 630, so a refresh that arrives slightly late
        // still finds the subscription.
        EXPECT_EQ(630, Subs().Find(id)->GetLifetime());
        EXPECT_EQ(600, Subs().Find(id)->GetExpiry());
    });
    // A refresh on the same dialog keeps the id and renews the lifetime;
    // another From tag on the Call-ID is nobody's refresh.
    Ticks(204, 10);
    // The ten ticks include the refusal of the unanswered request, but the subscription outlives
    // it. The refresh has to find the same entry and set its lifetime back to 630.
    Sub refresh;
    refresh.cseq = 2;
    FeedText(SubscribeText(refresh));
    Sub stranger = refresh;
    stranger.fromTag = "other";
    stranger.cseq = 3;
    // If this were taken as a refresh, the lifetime would drop to 0 + 30 and the subscription
    // would be gone long before the 21 ticks below.
    stranger.expires = 0;
    EXPECT_TRUE(FeedText(SubscribeText(stranger)).empty());
    EXPECT_EQ(2u, Matching("subscribe ").size());
    EXPECT_EQ(id, LastSubscribeId());
    // Steps of 30 use up 630 in 21 ticks, and the next tick removes the entry. Without the renewal
    // it would have gone 12 ticks after the refresh, as ten had already passed.
    Ticks(204, 21);
    On([&] { EXPECT_NE(nullptr, Subs().Find(id)); });
    Ticks(204, 1);
    On([&] { EXPECT_EQ(nullptr, Subs().Find(id)); });
}

// The event carries the SUBSCRIBE's Expires as it came, -1 without one; the
// lifetime is that plus 30 s, or an hour.
TEST_F(PresenceTest, TheRequestEventCarriesTheExpiry)
{
    struct Case {
        int expires;
        const char* event;
        std::int64_t lifetime;
    } cases[] = {
        {600, "expiry 600", 630}, {-1, "expiry -1", 3600}, {0, "expiry 0", 30}, {1, "expiry 1", 31},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        Sub s;
        s.callId = "sub-expiry-" + std::to_string(++n) + "@10.1.1.5";
        s.expires = c.expires;
        EXPECT_TRUE(FeedText(SubscribeText(s)).empty());
        const std::string event = Matching("subscribe ").back();
        // The event text is cut at its last " expiry ", less the leading blank, so the row
        // compares the value without the id in front of it.
        EXPECT_EQ(c.event, event.substr(event.rfind(" expiry ") + 1));
        const std::uint32_t id = LastSubscribeId();
        On([&] {
            ASSERT_NE(nullptr, Subs().Find(id));
            EXPECT_EQ(c.lifetime, Subs().Find(id)->GetLifetime());
            EXPECT_EQ(c.expires, Subs().Find(id)->GetExpiry());
        });
    }
}

TEST_F(PresenceTest, HostAnswersTheIncomingSubscribe)
{
    FeedText(SubscribeText(Sub{}));
    const std::uint32_t id = LastSubscribeId();
    std::string answer;
    On([&] {
        m_server->sent.clear();
        EXPECT_TRUE(m_server->SendSubscribeStatusResponse(id, 200, "OK"));
        ASSERT_EQ(1u, m_server->sent.size());
        answer = Text(m_server->sent[0]);
        EXPECT_FALSE(m_server->SendSubscribeStatusResponse(id + 5000, 200, "OK"));
        EXPECT_EQ(249, m_server->GetQuorErrorCode());
    });
    EXPECT_EQ("SIP/2.0 200 OK", servertest::StartLine(answer));
    EXPECT_NE(std::string::npos, servertest::Header(answer, "To").find(";tag=")) << answer;
    // The answer repeats the Expires of the request, so the subscriber learns how long its
    // subscription was granted.
    EXPECT_EQ("600", servertest::Header(answer, "Expires"));
    EXPECT_EQ("<sip:proxy.example.com;lr>", servertest::Header(answer, "Record-Route"));
}

TEST_F(PresenceTest, HostSubscriptionUnansweredIsSentSixTimesThenFails408)
{
    std::uint32_t id = CChatSubScrbSIP::kNoId;
    On([&] {
        m_server->sent.clear();
        // The first name chooses the registered user whose address the request is sent to, the
        // second is the user in the Request-URI. Here that gives carol at bob's port 5064.
        id = m_server->SendReqSubscribeUser("bob", "carol");
    });
    ASSERT_NE(CChatSubScrbSIP::kNoId, id);
    const std::string first = Text(LastSent());
    EXPECT_EQ(0u, first.find("SUBSCRIBE sip:carol@10.1.1.5:5064")) << first;
    EXPECT_EQ("presence", servertest::Header(first, "Event"));
    EXPECT_EQ("3600", servertest::Header(first, "Expires"));
    EXPECT_EQ("multipart/related, application/rlmi+xml, application/pidf+xml", servertest::Header(first, "Accept"));
    EXPECT_NE(std::string::npos, servertest::Header(first, "From").find(";tag=")) << first;
    On([&] { m_server->sent.clear(); });
    // Five ticks give five copies, which with the original makes six. The sixth tick sends nothing
    // and reports the 408, so this schedule is shorter than the 12 ticks of a MESSAGE.
    Ticks(201, 5);
    EXPECT_EQ(5u, SentCount());
    EXPECT_EQ(0u, Matching("SubscribeFailed").size());
    Ticks(201, 1);
    EXPECT_EQ(5u, SentCount());
    EXPECT_EQ(std::vector<std::string>{"SubscribeFailed " + std::to_string(id) + " 408 Request Timeout"},
              Matching("Subscribe"));
    Ticks(201, 5);
    EXPECT_EQ(5u, SentCount());
    // A finished subscription of the host is removed at the next 204 pass and does not wait for
    // its lifetime to run out.
    Ticks(204, 1);
    On([&] { EXPECT_EQ(nullptr, Subs().Find(id)); });
}

// The schedule runs to its 408 over a stream transport too, without copies.
TEST_F(PresenceTest, HostSubscriptionOverAStreamGoesOnceThenFails408)
{
    On([&] {
        CUserPool& users = m_server->GetUserPool();
        CMsgSIP reg;
        ASSERT_TRUE(reg.Parse("REGISTER sip:example.com SIP/2.0\r\n"
                              "Via: SIP/2.0/TCP 10.1.1.9:5070;branch=z9hG4bKr9\r\n"
                              "From: <sip:carol@example.com>;tag=r9\r\n"
                              "To: <sip:carol@example.com>\r\n"
                              "Call-ID: reg-9\r\nCSeq: 1 REGISTER\r\n"
                              "Contact: <sip:carol@10.1.1.9:5070;transport=tcp>\r\nContent-Length: 0\r\n\r\n"));
        const CPeerAddrSIP stream(quortest::UnownedHandle("10.1.1.9", 5070, 1, 7, 3));
        ASSERT_TRUE(users.SetRegistered(&reg, users.FindUser("carol"), stream, 3600, 9));
    });
    std::uint32_t id = CChatSubScrbSIP::kNoId;
    On([&] {
        m_server->sent.clear();
        // carol supplies the stream address here, and dave is only the name asked for; he is not a
        // user of the server.
        id = m_server->SendReqSubscribeUser("carol", "dave");
    });
    ASSERT_NE(CChatSubScrbSIP::kNoId, id);
    EXPECT_EQ(1u, SentCount());
    Ticks(201, 5);
    EXPECT_EQ(1u, SentCount()) << "no copies";
    EXPECT_EQ(0u, Matching("SubscribeFailed").size());
    Ticks(201, 1);
    EXPECT_EQ(std::vector<std::string>{"SubscribeFailed " + std::to_string(id) + " 408 Request Timeout"},
              Matching("Subscribe"));
}

TEST_F(PresenceTest, HostSubscriptionAnsweredAndItsNotifiesAnswered)
{
    std::uint32_t id = CChatSubScrbSIP::kNoId;
    On([&] { id = m_server->SendReqSubscribeUser("bob", "carol"); });
    const std::string request = Text(LastSent());
    const std::string ok = ResponseText(request, 200, "OK", "bob9", "Expires: 3600\r\n");
    FeedText(ok, Source(5064));
    // The repeated 200 must not report a second success.
    FeedText(ok, Source(5064));
    EXPECT_EQ(std::vector<std::string>{"SubscribeSuccess " + std::to_string(id)}, Matching("Subscribe"));
    On([&] { m_server->sent.clear(); });
    Ticks(201, 6);
    EXPECT_EQ(0u, SentCount());

    // The target's NOTIFY: answered 200 by us, as we are the subscriber.
    const std::string notify = "NOTIFY sip:bob@10.1.1.5:5062 SIP/2.0\r\n"
                               "Via: SIP/2.0/UDP 10.1.1.5:5064;branch=z9hG4bKn1\r\n"
                               "From: " + servertest::Header(request, "To") + ";tag=bob9\r\n"
                               "To: " + servertest::Header(request, "From") + "\r\n"
                               "Call-ID: " + servertest::Header(request, "Call-ID") + "\r\n"
                               "CSeq: 1 NOTIFY\r\nEvent: presence\r\nSubscription-State: active;expires=3600\r\n"
                               "Content-Length: 0\r\n\r\n";
    // Seen from the target the dialog is turned round: its From is our To with the target's tag,
    // and its To is our From with our tag. This has to come before the 204 tick below, which
    // removes the answered subscription.
    auto answers = FeedText(notify, Source(5064));
    ASSERT_EQ(1u, answers.size());
    EXPECT_EQ("SIP/2.0 200 OK", servertest::StartLine(answers[0]));
    // Another tag on the dialog is not the target.
    std::string forged = notify;
    // Both tags are nine characters long, so nothing else in the message changes. The forged
    // NOTIFY gets no answer, not even an error.
    forged.replace(forged.find(";tag=bob9"), 9, ";tag=evil");
    EXPECT_TRUE(FeedText(forged, Source(5070)).empty());
    Ticks(204, 1);
    On([&] { EXPECT_EQ(nullptr, Subs().Find(id)); });
}

TEST_F(PresenceTest, RelayBothWays)
{
    Sub s;
    FeedText(SubscribeText(s));
    const std::uint32_t id = LastSubscribeId();
    On([&] {
        m_server->sent.clear();
        // The incoming subscription is passed on as a new request with its own Call-ID. The server
        // stands between two dialogs from here on and has to translate the headers of whatever
        // crosses.
        EXPECT_TRUE(m_server->ReSendReqSubscribeUser(id, "bob", "carol"));
    });
    const std::string out = Text(LastSent());
    EXPECT_EQ("600", servertest::Header(out, "Expires"));
    EXPECT_NE(servertest::Header(out, "Call-ID"), s.callId);
    // A relay has no resend schedule.
    On([&] { m_server->sent.clear(); });
    // Six ticks would be enough to resend and fail a subscription of the host's own. A relayed one
    // stays quiet, as the subscriber repeats its own request.
    Ticks(201, 6);
    EXPECT_EQ(0u, SentCount());

    // The target's 202 reaches the subscriber as it is.
    auto relayed = FeedText(ResponseText(out, 202, "Accepted Here", "bob7", "Expires: 600\r\n"), Source(5064));
    ASSERT_EQ(1u, relayed.size());
    EXPECT_EQ("SIP/2.0 202 Accepted Here", servertest::StartLine(relayed[0]));
    EXPECT_EQ(s.callId, servertest::Header(relayed[0], "Call-ID"));
    // This To holds the tag the server gave itself towards the subscriber. It is kept because the
    // NOTIFY on that dialog must show the same value as its From.
    const std::string localTo = servertest::Header(relayed[0], "To");

    // The target's NOTIFY reaches the subscriber with its state and body.
    const std::string body = "<?xml version=\"1.0\"?><presence xmlns=\"urn:ietf:params:xml:ns:pidf\" "
                             "entity=\"sip:carol@example.com\"><tuple id=\"t1\"><status><basic>open</basic>"
                             "</status></tuple></presence>";
    const std::string notify = "NOTIFY sip:bob@10.1.1.5:5062 SIP/2.0\r\n"
                               "Via: SIP/2.0/UDP 10.1.1.5:5064;branch=z9hG4bKn2\r\n"
                               "From: " + servertest::Header(out, "To") + ";tag=bob7\r\n"
                               "To: " + servertest::Header(out, "From") + "\r\n"
                               "Call-ID: " + servertest::Header(out, "Call-ID") + "\r\n"
                               "CSeq: 5 NOTIFY\r\nEvent: presence\r\nSubscription-State: active;expires=599\r\n"
                               "Content-Type: application/pidf+xml\r\n"
                               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    auto toSubscriber = FeedText(notify, Source(5064));
    ASSERT_EQ(1u, toSubscriber.size());
    const std::string& n = toSubscriber[0];
    // The headers now belong to the subscriber's dialog: its Call-ID, our side as From and alice
    // with her tag s1 as To. Only the state, the content type and the body are the target's.
    EXPECT_EQ(0u, n.find("NOTIFY sip:alice@example.com SIP/2.0")) << n;
    EXPECT_EQ(s.callId, servertest::Header(n, "Call-ID"));
    EXPECT_EQ(localTo, servertest::Header(n, "From"));
    EXPECT_EQ("<sip:alice@example.com>;tag=s1", servertest::Header(n, "To"));
    EXPECT_EQ("active;expires=599", servertest::Header(n, "Subscription-state"));
    EXPECT_EQ("application/pidf+xml", servertest::Header(n, "Content-Type"));
    EXPECT_EQ("presence", servertest::Header(n, "Event"));
    EXPECT_EQ("<sip:proxy.example.com;lr>", servertest::Header(n, "Route"));
    EXPECT_NE(std::string::npos, n.find("\r\n\r\n" + body));

    // The subscriber's answer goes back to the target.
    auto toTarget = FeedText(ResponseText(n, 200, "OK Fine", ""), Source(5062));
    ASSERT_EQ(1u, toTarget.size());
    EXPECT_EQ("SIP/2.0 200 OK Fine", servertest::StartLine(toTarget[0]));
    EXPECT_EQ("5 NOTIFY", servertest::Header(toTarget[0], "CSeq"));
    EXPECT_EQ(servertest::Header(out, "Call-ID"), servertest::Header(toTarget[0], "Call-ID"));
}

TEST_F(PresenceTest, ExpiryZeroCarriesNoAccept)
{
    Sub s;
    // An Expires of 0 ends a subscription. It must be relayed as 0 and not replaced by the usual
    // 3600, and as no documents are wanted any more there is no Accept.
    s.expires = 0;
    FeedText(SubscribeText(s));
    const std::uint32_t id = LastSubscribeId();
    On([&] { EXPECT_TRUE(m_server->ReSendReqSubscribeUser(id, "bob", "carol")); });
    const std::string out = Text(LastSent());
    EXPECT_EQ("0", servertest::Header(out, "Expires"));
    EXPECT_EQ("", servertest::Header(out, "Accept"));
}

TEST_F(PresenceTest, CredentialsForAnIssuedNonceDoNotMatch)
{
    Sub s;
    s.authorization = "Digest username=\"alice\", realm=\"example.com\", nonce=\"made-up\", "
                      "uri=\"sip:carol@example.com\", response=\"00112233445566778899aabbccddeeff\"";
    auto first = FeedText(SubscribeText(s));
    ASSERT_EQ(1u, first.size());
    // The unknown nonce leads to a challenge with a usable one, so a subscriber holding an
    // outdated nonce can try again.
    EXPECT_EQ("SIP/2.0 401 Unauthorized", servertest::StartLine(first[0]));
    const std::string nonce = QuotedParam(servertest::Header(first[0], "WWW-Authenticate"), "nonce");
    s.cseq = 2;
    // Only the nonce is exchanged; the response digest stays as it was. The request now reaches
    // the check of the credentials, fails there and is counted as one failure.
    s.authorization.replace(s.authorization.find("made-up"), 7, nonce);
    On([&] { m_server->failures = 0; });
    auto second = FeedText(SubscribeText(s));
    ASSERT_EQ(1u, second.size());
    EXPECT_EQ("SIP/2.0 403 Does not match", servertest::StartLine(second[0]));
    On([&] { EXPECT_EQ(1, m_server->failures); });
    // With only a username left the header cannot be checked, so the answer is a plain 403 and no
    // new challenge.
    s.authorization = "Digest username=\"alice\"";
    auto third = FeedText(SubscribeText(s));
    ASSERT_EQ(1u, third.size());
    EXPECT_EQ("SIP/2.0 403 Forbidden", servertest::StartLine(third[0]));
}

TEST_F(PresenceTest, SubscribeErrors)
{
    On([&] {
        // The codes are those of the chat calls: 224 for an unknown user, 233 for one without a
        // registration and 226 for an unknown line. 249 is the counterpart of 248 and stands for
        // an unknown subscription, also when kNoId itself is passed.
        EXPECT_EQ(CChatSubScrbSIP::kNoId, m_server->SendReqSubscribeUser("nobody", "x"));
        EXPECT_EQ(224, m_server->GetQuorErrorCode());
        EXPECT_EQ(CChatSubScrbSIP::kNoId, m_server->SendReqSubscribeUser("carol", "x"));
        EXPECT_EQ(233, m_server->GetQuorErrorCode());
        EXPECT_EQ(CChatSubScrbSIP::kNoId, m_server->SendReqSubscribeLine(77, "x"));
        EXPECT_EQ(226, m_server->GetQuorErrorCode());
        EXPECT_FALSE(m_server->ReSendReqSubscribeUser(4242, "bob", "x"));
        EXPECT_EQ(249, m_server->GetQuorErrorCode());
        EXPECT_FALSE(m_server->ReSendReqSubscribeUser(CChatSubScrbSIP::kNoId, "bob", "x"));
        EXPECT_EQ(249, m_server->GetQuorErrorCode());
        // None of the failed calls may leave an entry, or the sweeps would later report on a
        // subscription the host never got an id for.
        EXPECT_EQ(0u, Subs().GetCount());
        EXPECT_TRUE(m_server->sent.empty());
    });
    // A SUBSCRIBE from nowhere is dropped unanswered.
    Sub s;
    // SubscribeText puts this name into the Contact as well, so neither header nor the source
    // belongs to a known user. The host hears nothing of it either.
    s.from = "mallory";
    EXPECT_TRUE(FeedText(SubscribeText(s), Source(5999, "10.9.9.9")).empty());
    EXPECT_EQ(0u, Matching("subscribe ").size());
}

}  // namespace
