// The responses chat and presence give to what they received, built on
// their own from parsed requests: which To tag they carry, what they copy
// from the request, and that a request they cannot answer leaves the
// caller's message as it was.
#include <gtest/gtest.h>

#include <string>

#include "runtime/CQuorThreadArena.h"
#include "sip/message/CMsgSIP.h"
#include "sip/server/chat_answer.h"
#include "tests/sip/server/ProbeServerSupport.h"

namespace {

using servertest::Header;
using servertest::Source;
using servertest::StartLine;
using servertest::Text;

// An empty toTag leaves the To header without a tag parameter. Text in extra goes in just before
// Content-Length, so it must consist of whole header lines, each ending in CR LF.
std::string RequestText(const std::string& toTag, const std::string& extra)
{
    // Two Via headers with different branches let a test see whether the whole list is copied or
    // just the top one.
    return "SUBSCRIBE sip:bob@example.com SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 10.1.1.5:5062;branch=z9hG4bKa1\r\n"
           "Via: SIP/2.0/UDP 10.1.1.9:5060;branch=z9hG4bKa0\r\n"
           "Record-Route: <sip:10.1.1.7;lr>\r\n"
           "From: \"Alice\" <sip:alice@example.com>;tag=ph1\r\n"
           "To: <sip:bob@example.com>" + (toTag.empty() ? "" : ";tag=" + toTag) + "\r\n"
           "Call-ID: answer-1@10.1.1.5\r\n"
           "CSeq: 7 SUBSCRIBE\r\n"
           "Contact: <sip:alice@10.1.1.5:5062>\r\n"
           "Max-Forwards: 70\r\n" + extra +
           "Content-Length: 0\r\n\r\n";
}

class ChatAnswer : public ::testing::Test {
protected:
    CMsgSIP Request(const std::string& toTag = "", const std::string& extra = "")
    {
        CMsgSIP request;
        const std::string text = RequestText(toTag, extra);
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns one. After a failed parse the test goes on with whatever the
        // request then holds.
        EXPECT_TRUE(request.Parse(text.c_str())) << text;
        return request;
    }

    // A fixture member, so it is there before the test body starts and outlives the messages
    // declared in it.
    CQuorScopedArena m_arena;
};

TEST_F(ChatAnswer, ToTagByRequestAndGivenTag)
{
    struct Case {
        const char* name;
        const char* requestTag;
        const char* givenTag;
        const char* to;
    };
    // The tag already in the request wins over the given one, and an empty given tag adds no tag
    // parameter at all.
    const Case cases[] = {
        {"untagged_to_takes_given_tag", "", "our5", "<sip:bob@example.com>;tag=our5"},
        {"tagged_to_keeps_its_own", "ph2", "our5", "<sip:bob@example.com>;tag=ph2"},
        {"empty_given_tag_adds_none", "", "", "<sip:bob@example.com>"},
        {"tagged_to_without_given_tag", "ph2", "", "<sip:bob@example.com>;tag=ph2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMsgSIP answer;
        // Both builders get the same input and must produce the same To header, so a change to the
        // tag rule in only one of them fails here.
        ASSERT_TRUE(chat_build_answer(Request(c.requestTag), 200, "OK", c.givenTag, Source(5062), answer));
        EXPECT_EQ(c.to, Header(Text(answer), "To"));
        CMsgSIP final;
        ASSERT_TRUE(chat_build_request_answer(Request(c.requestTag), 200, "OK", c.givenTag, nullptr, Source(5062),
                                              final));
        EXPECT_EQ(c.to, Header(Text(final), "To"));
    }
}

TEST_F(ChatAnswer, CopiesTheRequestAndAnswersItsSource)
{
    CMsgSIP answer;
    ASSERT_TRUE(chat_build_answer(Request("", "Expires: 600\r\n"), 202, "Accepted", "our5", Source(5070, "10.1.1.6"),
                                  answer));
    const std::string text = Text(answer);
    EXPECT_EQ("SIP/2.0 202 Accepted", StartLine(text));
    EXPECT_EQ("answer-1@10.1.1.5", Header(text, "Call-ID")) << text;
    EXPECT_EQ("\"Alice\" <sip:alice@example.com>;tag=ph1", Header(text, "From")) << text;
    EXPECT_EQ("7 SUBSCRIBE", Header(text, "CSeq")) << text;
    EXPECT_EQ("<sip:10.1.1.7;lr>", Header(text, "Record-Route")) << text;
    EXPECT_NE(std::string::npos, text.find("branch=z9hG4bKa1")) << text;
    EXPECT_NE(std::string::npos, text.find("branch=z9hG4bKa0")) << text;
    // The transport writes the Contact's host; the user is the one who sent the request.
    CMsgSIP written = answer;
    // Done on a copy, since the address check below still needs the answer as it was built.
    written.BuildContact("192.0.2.1", 5060, "");
    EXPECT_EQ("alice", servertest::Field(written, &CMsgSIP::GetContactUser));
    // Expires and challenges belong to the answers of the request itself.
    EXPECT_EQ("", Header(text, "Expires")) << text;
    EXPECT_EQ("", Header(text, "WWW-Authenticate")) << text;

    CQuorString ip;
    int port = 0, transport = -1;
    ASSERT_TRUE(answer.TransportAddr().GetPeerAddr().GetAddrEx(ip, port, transport));
    EXPECT_STREQ("10.1.1.6", ip.GetBuffer());
    EXPECT_EQ(5070, port);
}

TEST_F(ChatAnswer, RequestAnswerAddsExpiresAndChallenge)
{
    struct Case {
        const char* name;
        const char* extra;
        int status;
        const char* expires;
        bool challenged;
    };
    // Expires is copied whatever the status, and a value of 0 is kept apart from a missing header.
    // The nonce is passed in every case, so it is the status 401 that decides on the challenge.
    const Case cases[] = {
        {"accepted_with_expires", "Expires: 600\r\n", 202, "600", false},
        {"accepted_without_expires", "", 202, "", false},
        {"zero_expires_is_kept", "Expires: 0\r\n", 200, "0", false},
        {"unauthorized_carries_challenge", "Expires: 600\r\n", 401, "600", true},
        {"forbidden_carries_none", "", 403, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMsgSIP answer;
        ASSERT_TRUE(chat_build_request_answer(Request("", c.extra), c.status, "Reason", "our5", "nonce77",
                                              Source(5062), answer));
        const std::string text = Text(answer);
        EXPECT_EQ(c.expires, Header(text, "Expires")) << text;
        const std::string challenge = Header(text, "WWW-Authenticate");
        if (c.challenged) {
            EXPECT_EQ("nonce77", servertest::QuotedParam(challenge, "nonce")) << text;
            // The realm is the domain used in the request's URIs. No separate argument supplies
            // it.
            EXPECT_EQ("example.com", servertest::QuotedParam(challenge, "realm")) << text;
        } else {
            EXPECT_EQ("", challenge) << text;
        }
    }
}

TEST_F(ChatAnswer, UnanswerableRequestLeavesOutAlone)
{
    CMsgSIP before;
    // Starts from a complete answer and not an empty message, so a builder that writes part of its
    // result before failing changes the text and is noticed.
    ASSERT_TRUE(chat_build_answer(Request(), 200, "OK", "our5", Source(5062), before));
    const std::string kept = Text(before);

    // A reason that would break into a header of its own is no reason.
    const char* broken = "Bad\r\nX-Injected: 1";
    CMsgSIP out = before;
    EXPECT_FALSE(chat_build_answer(Request(), 603, broken, "our5", Source(5062), out));
    EXPECT_EQ(kept, Text(out));
    // The same message goes through the failing calls one after another and must still read as the
    // first answer after each.
    EXPECT_FALSE(chat_build_request_answer(Request(), 603, broken, "our5", nullptr, Source(5062), out));
    EXPECT_EQ(kept, Text(out));
    // A 401 whose challenge cannot be built is not sent half made.
    EXPECT_FALSE(chat_build_request_answer(Request(), 401, "Unauthorized", "our5", "bad\r\nnonce", Source(5062),
                                           out));
    EXPECT_EQ(kept, Text(out));
}

}  // namespace
