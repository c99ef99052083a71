/*
 * Exercises the access functions that read and write SIP headers and bodies through a sip_msg_ctx.
 * A test first creates or parses a message into the context, then sets or gets values, and at
 * times writes the whole message out to check the header lines themselves. Outputs are often
 * preset with stale text to show whether a failed call clears them. Since single-valued headers
 * can be set only once, tests that try several values start a fresh message for each.
 */
#include "sip/message/sip_msg_access.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/CQuorThreadArena.h"

namespace {

// Copies into a std::string, which compares by content and prints readably on failure. The copy
// ends at the first zero byte, so binary bodies are compared another way.
std::string S(const CQuorString& s) { return s.GetBuffer(); }

// Flattens the linked list in order, so one comparison covers both its length and its sequence.
std::vector<std::string> V(const CQuorStringList& list)
{
    std::vector<std::string> out;
    for (auto* n = list.GetHead(); n; n = n->next)
        out.emplace_back(n->value.GetBuffer());
    return out;
}

// The reverse of V: adding at the tail keeps the order of the given values.
CQuorStringList L(const std::vector<std::string>& values)
{
    CQuorStringList list;
    for (const auto& v : values)
        list.AddTail(CQuorString(v.c_str()));
    return list;
}

// Several details are there for the tests: "100REL" in upper case, Require with two values, and
// expires inside the brackets of the Contact. The Content-Length of 16 is the 14 characters of
// "SIP/2.0 200 OK" plus the line break, so a change to the body must change it too.
const char kNotify[] =
    "NOTIFY sip:alice@192.0.2.10:5060 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.0.2.20:5060;branch=z9hG4bKn1\r\n"
    "Max-Forwards: 70\r\n"
    "From: <sip:bob@example.com>;tag=f1\r\n"
    "To: <sip:alice@example.com>;tag=1a2b\r\n"
    "Call-ID: n1@192.0.2.20\r\n"
    "CSeq: 7 NOTIFY\r\n"
    "Event: refer;id=17\r\n"
    "Subscription-State: active;expires=60\r\n"
    "Supported: timer, 100REL\r\n"
    "Require: 100rel, timer\r\n"
    "Contact: <sip:bob@192.0.2.20;expires=60>\r\n"
    "Content-Type: message/sipfrag\r\n"
    "Content-Length: 16\r\n"
    "\r\n"
    "SIP/2.0 200 OK\r\n";

// A response without Contact, User-Agent, credentials or body, for the absent cases. Its qop
// offers two choices, to show which one is reported.
const char k401[] =
    "SIP/2.0 401 Unauthorized\r\n"
    "Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bKr1;received=192.0.2.1\r\n"
    "From: <sip:bob@example.com>;tag=f2\r\n"
    "To: <sip:bob@example.com>;tag=t2\r\n"
    "Call-ID: r1@192.0.2.1\r\n"
    "CSeq: 1 REGISTER\r\n"
    "WWW-Authenticate: Digest realm=\"example.com\", nonce=\"abc123\", opaque=\"op\", qop=\"auth,auth-int\", algorithm=MD5\r\n"
    "Content-Length: 0\r\n"
    "\r\n";

class AccessLayer : public ::testing::Test {
protected:
    void SetUp() override { sip_msg_ctx_init(&ctx); }
    // A failed ASSERT in a helper returns from the helper only; the calling test still runs on.
    void Create() { ASSERT_TRUE(sip_msg_create(&ctx)); }
    void ParseText(const char* text) { ASSERT_TRUE(sip_msg_parse(&ctx, text)); }
    std::string Text()
    {
        CQuorString out;
        // EXPECT, not ASSERT, because ASSERT can be used only in functions that return void.
        EXPECT_TRUE(sip_msg_to_text(&ctx, out));
        return S(out);
    }
    // A minimal request around whatever the test adds.
    void CreateRequest()
    {
        Create();
        ASSERT_TRUE(sip_msg_set_method(&ctx, "OPTIONS"));
        ASSERT_TRUE(sip_msg_set_request_uri(&ctx, "sip:bob@example.com"));
    }

    // Declared before the context, so the arena is constructed first and destroyed last.
    CQuorScopedArena arena;
    sip_msg_ctx ctx;
};

TEST_F(AccessLayer, ParseRefusesEmptyAndBrokenText)
{
    EXPECT_FALSE(sip_msg_parse(&ctx, ""));
    EXPECT_FALSE(sip_msg_parse(&ctx, nullptr));
    // A status of 0 is no valid status line, so the parse is refused and the context is left
    // without a message.
    EXPECT_FALSE(sip_msg_parse(&ctx, "SIP/2.0 0 Zero\r\n\r\n"));
    EXPECT_EQ(ctx.msg, nullptr);
}

TEST_F(AccessLayer, OperationsWithoutMessageFailQuietly)
{
    // The preset "x" shows that a getter clears its output even when there is no message to read.
    CQuorString out("x");
    EXPECT_FALSE(sip_msg_get_call_id(&ctx, out));
    EXPECT_TRUE(out.IsEmpty());
    EXPECT_FALSE(sip_msg_set_user_agent(&ctx, "ua"));
    EXPECT_FALSE(sip_msg_to_text(&ctx, out));
}

TEST_F(AccessLayer, StatusOutsideRangeKeepsRequest)
{
    for (int code : {99, 700, 0, -1}) {
        SCOPED_TRACE(code);
        Create();
        // The setter reports success for a code outside 100 to 699 but leaves the message a
        // request, so the status getter then fails. The -5 proves that the getter writes 0 and
        // does not leave the variable alone.
        EXPECT_TRUE(sip_msg_set_status(&ctx, code));
        int got = -5;
        EXPECT_FALSE(sip_msg_get_status(&ctx, got));
        EXPECT_EQ(got, 0);
    }
    Create();
    // 699 is the highest code accepted; the loop above tried 700.
    sip_msg_set_status(&ctx, 699);
    int got = 0;
    EXPECT_TRUE(sip_msg_get_status(&ctx, got));
    EXPECT_EQ(got, 699);
}

TEST_F(AccessLayer, NotifyGivesEventAndSubscriptionStateInAnyOrder)
{
    ParseText(kNotify);
    CQuorString event, state, require, text, tag, expires;
    EXPECT_TRUE(sip_msg_get_event(&ctx, event));
    EXPECT_EQ(S(event), "refer;id=17");
    EXPECT_TRUE(sip_msg_get_subscription_state(&ctx, state));
    EXPECT_EQ(S(state), "active;expires=60");
    // Supported lists "100REL" as its second value: it is found behind "timer" and whatever its
    // case.
    EXPECT_TRUE(sip_msg_supports_100rel(&ctx));
    EXPECT_TRUE(sip_msg_requires_100rel(&ctx));
    EXPECT_TRUE(sip_msg_get_require(&ctx, require));
    // Only the first value of "100rel, timer" is returned.
    EXPECT_EQ(S(require), "100rel");
    EXPECT_TRUE(sip_msg_get_to(&ctx, text, tag));
    // The text keeps its tag parameter, and the tag is given a second time on its own.
    EXPECT_EQ(S(text), "<sip:alice@example.com>;tag=1a2b");
    EXPECT_EQ(S(tag), "1a2b");
    // The expires parameter inside the URI runs to the closing bracket.
    EXPECT_TRUE(sip_msg_get_contact_expires(&ctx, expires));
    EXPECT_EQ(S(expires), "60>");
    CQuorString body;
    EXPECT_TRUE(sip_msg_get_body(&ctx, body));
    EXPECT_EQ(S(body), "SIP/2.0 200 OK\r\n");
}

TEST_F(AccessLayer, AbsentHeadersGiveFalseAndEmpty)
{
    ParseText(k401);
    CQuorString out("stale");
    EXPECT_FALSE(sip_msg_get_user_agent(&ctx, out));
    EXPECT_TRUE(out.IsEmpty());
    EXPECT_FALSE(sip_msg_get_contact(&ctx, out));
    EXPECT_FALSE(sip_msg_get_contact_expires(&ctx, out));
    EXPECT_FALSE(sip_msg_get_body(&ctx, out));
    EXPECT_FALSE(sip_msg_supports_100rel(&ctx));
    EXPECT_FALSE(sip_msg_has_authorization(&ctx));
    CQuorString u, r, n, uri, resp;
    EXPECT_FALSE(sip_msg_get_credentials(&ctx, u, r, n, uri, resp));
    // A list getter treats an absent header as success with an empty list, where the single-value
    // getters above return false. The old entry must be gone.
    CQuorStringList list = L({"old"});
    EXPECT_TRUE(sip_msg_get_accepts(&ctx, list));
    EXPECT_TRUE(list.IsEmpty());
}

TEST_F(AccessLayer, ChallengeComesWithoutQuotesAndQopAsAuth)
{
    ParseText(k401);
    CQuorString realm, qop, nonce, opaque;
    EXPECT_TRUE(sip_msg_get_www_challenge(&ctx, realm, qop, nonce, opaque));
    EXPECT_EQ(S(realm), "example.com");
    // The offered "auth,auth-int" is reported as plain "auth".
    EXPECT_EQ(S(qop), "auth");
    EXPECT_EQ(S(nonce), "abc123");
    EXPECT_EQ(S(opaque), "op");
    // The challenge came in WWW-Authenticate, so the proxy getter finds none. It must also clear
    // the realm that the call before it filled in.
    EXPECT_FALSE(sip_msg_get_proxy_challenge(&ctx, realm, qop, nonce, opaque));
    EXPECT_TRUE(realm.IsEmpty());
}

TEST_F(AccessLayer, ToAndFromWithAndWithoutTag)
{
    struct Case {
        const char* name;
        const char* text;
        const char* tag;
        const char* written;
    } cases[] = {
        {"no_tag", "<sip:bob@example.com>", "", "<sip:bob@example.com>"},
        {"null_tag", "<sip:bob@example.com>", nullptr, "<sip:bob@example.com>"},
        {"new_tag", "<sip:bob@example.com>", "x9", "<sip:bob@example.com>;tag=x9"},
        {"tag_after_other_param", "Bob <sip:bob@example.com>;p=1", "x9", "Bob <sip:bob@example.com>;p=1;tag=x9"},
        {"text_keeps_its_own_tag", "<sip:bob@example.com>;tag=1a2b", "x9", "<sip:bob@example.com>;tag=1a2b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new message for each row, since a second To or From on the same message would be
        // refused.
        CreateRequest();
        // A null tag acts like an empty one: none is added. A tag already in the text wins over
        // the argument, so "1a2b" stays and "x9" is dropped.
        ASSERT_TRUE(sip_msg_set_to(&ctx, c.text, c.tag));
        CQuorString text, tag;
        ASSERT_TRUE(sip_msg_get_to(&ctx, text, tag));
        EXPECT_EQ(S(text), c.written);
        ASSERT_TRUE(sip_msg_set_from(&ctx, c.text, c.tag));
        ASSERT_TRUE(sip_msg_get_from(&ctx, text, tag));
        EXPECT_EQ(S(text), c.written);
    }
}

TEST_F(AccessLayer, SecondSingleValuedHeaderIsRefused)
{
    CreateRequest();
    EXPECT_TRUE(sip_msg_set_to(&ctx, "<sip:a@h.example>", ""));
    // The second value is refused and does not replace the first; the getters at the end find the
    // first To, Call-ID and CSeq still in place.
    EXPECT_FALSE(sip_msg_set_to(&ctx, "<sip:b@h.example>", ""));
    EXPECT_TRUE(sip_msg_set_call_id(&ctx, "c1@h"));
    EXPECT_FALSE(sip_msg_set_call_id(&ctx, "c2@h"));
    EXPECT_TRUE(sip_msg_set_call_id(&ctx, ""));           // empty: nothing done
    EXPECT_TRUE(sip_msg_set_cseq(&ctx, "1 OPTIONS"));
    EXPECT_FALSE(sip_msg_set_cseq(&ctx, "2 OPTIONS"));
    CQuorString id, cseq, method, to, tag;
    EXPECT_TRUE(sip_msg_get_call_id(&ctx, id));
    EXPECT_EQ(S(id), "c1@h");
    EXPECT_TRUE(sip_msg_get_cseq(&ctx, cseq, method));
    EXPECT_EQ(S(cseq), "1 OPTIONS");
    EXPECT_EQ(S(method), "OPTIONS");
    EXPECT_TRUE(sip_msg_get_to(&ctx, to, tag));
    EXPECT_EQ(S(to), "<sip:a@h.example>");
}

TEST_F(AccessLayer, UnparsableValuesAreRefused)
{
    CreateRequest();
    EXPECT_FALSE(sip_msg_set_to(&ctx, "", "t"));
    EXPECT_FALSE(sip_msg_set_to(&ctx, "<>", ""));
    EXPECT_FALSE(sip_msg_set_cseq(&ctx, "1"));
    // A refused CSeq leaves nothing half built behind. Otherwise the valid one on the next line
    // would be turned away as a second CSeq.
    EXPECT_EQ(ctx.msg->cseq, nullptr);
    EXPECT_TRUE(sip_msg_set_cseq(&ctx, "1 OPTIONS"));
}

TEST_F(AccessLayer, SetContactReplacesEveryContact)
{
    ParseText("REGISTER sip:h SIP/2.0\r\nContact: <sip:a@h>, <sip:b@h>\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(ctx.msg->contacts->count, 2);
    // An empty text still removes the existing contacts and adds none, so it serves to clear them.
    EXPECT_TRUE(sip_msg_set_contact(&ctx, ""));
    EXPECT_EQ(ctx.msg->contacts->count, 0);
    EXPECT_TRUE(sip_msg_set_contact(&ctx, "*"));
    CQuorString contact;
    EXPECT_TRUE(sip_msg_get_contact(&ctx, contact));
    EXPECT_EQ(S(contact), "*");
    // The count is 1 and not 2 because the "*" is replaced. Here expires stands behind the
    // bracket, so it reads as a clean "3600".
    EXPECT_TRUE(sip_msg_set_contact(&ctx, "<sip:c@h>;expires=3600"));
    EXPECT_EQ(ctx.msg->contacts->count, 1);
    CQuorString expires;
    EXPECT_TRUE(sip_msg_get_contact_expires(&ctx, expires));
    EXPECT_EQ(S(expires), "3600");
}

TEST_F(AccessLayer, ListsRoundTripInOrder)
{
    CreateRequest();
    // An entry that does not parse is skipped, and the call still succeeds with the remaining ones
    // in order; true does not mean that every entry was taken.
    EXPECT_TRUE(sip_msg_set_vias(&ctx, L({"SIP/2.0/UDP h1:5060;branch=z9hG4bK1", "not a via",
                                           "SIP/2.0/TCP h2;branch=z9hG4bK2"})));
    CQuorStringList out;
    EXPECT_TRUE(sip_msg_get_vias(&ctx, out));
    EXPECT_EQ(V(out), (std::vector<std::string>{"SIP/2.0/UDP h1:5060;branch=z9hG4bK1", "SIP/2.0/TCP h2;branch=z9hG4bK2"}));
    // Setting Vias replaces the whole list; if it appended, three entries would come back.
    EXPECT_TRUE(sip_msg_set_vias(&ctx, L({"SIP/2.0/UDP h3;branch=z9hG4bK3"})));
    EXPECT_TRUE(sip_msg_get_vias(&ctx, out));
    EXPECT_EQ(V(out), (std::vector<std::string>{"SIP/2.0/UDP h3;branch=z9hG4bK3"}));

    // The empty entry is passed over and leaves no blank route between the two proxies.
    EXPECT_TRUE(sip_msg_set_record_routes(&ctx, L({"<sip:p1.example;lr>", "", "<sip:p2.example;lr>"})));
    EXPECT_TRUE(sip_msg_get_record_routes(&ctx, out));
    EXPECT_EQ(V(out), (std::vector<std::string>{"<sip:p1.example;lr>", "<sip:p2.example;lr>"}));

    EXPECT_TRUE(sip_msg_add_accepts(&ctx, L({"application/sdp", "text/plain"})));
    EXPECT_TRUE(sip_msg_get_accepts(&ctx, out));
    EXPECT_EQ(V(out), (std::vector<std::string>{"application/sdp", "text/plain"}));
    EXPECT_TRUE(sip_msg_add_accept_encodings(&ctx, L({"identity"})));
    EXPECT_TRUE(sip_msg_get_accept_encodings(&ctx, out));
    EXPECT_EQ(V(out), (std::vector<std::string>{"identity"}));
}

TEST_F(AccessLayer, AuthorizationSendsOnlyProxyWhenBothAreSet)
{
    const char* auth = "Digest username=\"bob\", realm=\"r\", nonce=\"n1\", uri=\"sip:h\", response=\"00\"";
    const char* proxy = "Digest username=\"bob\", realm=\"pr\", nonce=\"n2\", uri=\"sip:h\", response=\"11\"";
    CreateRequest();
    // With both given, the proxy credentials win and the others are not written at all.
    EXPECT_TRUE(sip_msg_set_authorization(&ctx, auth, proxy));
    EXPECT_EQ(ctx.msg->authorizations->count, 0);
    EXPECT_EQ(ctx.msg->proxy_authorizations->count, 1);
    // A fresh message, so the proxy credentials set above cannot affect the checks that follow.
    CreateRequest();
    EXPECT_TRUE(sip_msg_set_authorization(&ctx, auth, ""));
    EXPECT_TRUE(sip_msg_has_authorization(&ctx));
    CQuorString u, r, n, uri, resp;
    EXPECT_TRUE(sip_msg_get_credentials(&ctx, u, r, n, uri, resp));
    EXPECT_EQ(S(u) + "|" + S(r) + "|" + S(n) + "|" + S(uri) + "|" + S(resp), "bob|r|n1|sip:h|00");
    // Two empty texts mean nothing to add and succeed, while a scheme without parameters is
    // refused.
    EXPECT_TRUE(sip_msg_set_authorization(&ctx, "", ""));
    EXPECT_FALSE(sip_msg_set_authorization(&ctx, "Digest", ""));
}

TEST_F(AccessLayer, OtherHeadersUseTheFixedSpellings)
{
    CreateRequest();
    // The results of these setters are not checked here; a header that failed to be set would show
    // up as missing from the text below.
    sip_msg_set_rack(&ctx, "1 1 INVITE");
    sip_msg_set_subscription_state(&ctx, "active");
    sip_msg_set_rseq(&ctx, "5");
    sip_msg_set_user_agent(&ctx, "");                       // empty: nothing added
    sip_msg_add_supported_100rel(&ctx);
    sip_msg_add_require_100rel(&ctx);
    ASSERT_TRUE(sip_msg_set_to(&ctx, "<sip:bob@example.com>", ""));
    ASSERT_TRUE(sip_msg_set_from(&ctx, "<sip:al@example.com>", "f"));
    const std::string text = Text();
    // Searching with the line breaks on both sides pins the whole line, spelling and value
    // included, so a match in the middle of another header does not count.
    EXPECT_NE(text.find("\r\nRACK: 1 1 INVITE\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\nSubscription-state: active\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\nRSeq: 5\r\n"), std::string::npos) << text;
    // One search over both lines also fixes their order and that nothing stands between them.
    EXPECT_NE(text.find("\r\nSupported: 100rel\r\nRequire: 100rel\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("User-Agent"), std::string::npos) << text;
    CQuorString got;
    EXPECT_TRUE(sip_msg_get_subscription_state(&ctx, got));   // found whatever the spelling
    EXPECT_EQ(S(got), "active");
}

TEST_F(AccessLayer, ValuesWithLineBreaksNeverBecomeHeaderLines)
{
    CreateRequest();
    // A line break in the value would end the header and start a forged one, so the setter refuses
    // the value outright.
    EXPECT_FALSE(sip_msg_set_user_agent(&ctx, "ua\r\nVia: SIP/2.0/UDP evil"));
    EXPECT_FALSE(sip_msg_set_reason(&ctx, "OK\r\nX: y"));
    // The custom headers are judged pair by pair: a line break in the value drops X-Bad, one in
    // the name drops the third, and the call still returns true. X-Good goes out with the blanks
    // around its value trimmed.
    EXPECT_TRUE(sip_msg_add_custom_headers(&ctx, L({"X-Good", "X-Bad", "X-Name\r\nInjected"}),
                                           L({" fine ", "a\r\nVia: evil", "v"})));
    ASSERT_TRUE(sip_msg_set_to(&ctx, "<sip:bob@example.com>", ""));
    ASSERT_TRUE(sip_msg_set_from(&ctx, "<sip:al@example.com>", "f"));
    const std::string text = Text();
    EXPECT_NE(text.find("\r\nX-Good: fine\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("evil"), std::string::npos) << text;
    EXPECT_EQ(text.find("Injected"), std::string::npos) << text;
}

TEST_F(AccessLayer, CustomHeadersWalkListsInStep)
{
    CreateRequest();
    // The walk ends with the shorter list: X-C has no value and is not written. The tab and the
    // blank around "X-A" are trimmed off.
    EXPECT_TRUE(sip_msg_add_custom_headers(&ctx, L({"\tX-A ", "X-B", "X-C"}), L({"1", "2"})));
    ASSERT_TRUE(sip_msg_set_to(&ctx, "<sip:bob@example.com>", ""));
    ASSERT_TRUE(sip_msg_set_from(&ctx, "<sip:al@example.com>", "f"));
    const std::string text = Text();
    EXPECT_NE(text.find("\r\nX-A: 1\r\nX-B: 2\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("X-C"), std::string::npos) << text;
}

TEST_F(AccessLayer, AllowIsOneLine)
{
    CreateRequest();
    EXPECT_TRUE(sip_msg_set_allow(&ctx));
    ASSERT_TRUE(sip_msg_set_to(&ctx, "<sip:bob@example.com>", ""));
    ASSERT_TRUE(sip_msg_set_from(&ctx, "<sip:al@example.com>", "f"));
    // The methods are joined by commas in a fixed order; the line breaks in the search prove that
    // they share one Allow line.
    EXPECT_NE(Text().find("\r\nAllow: ACK, INFO, BYE, CANCEL, INVITE, NOTIFY, OPTIONS, REFER, REGISTER, MESSAGE, "
                          "SUBSCRIBE\r\n"),
              std::string::npos);
}

TEST_F(AccessLayer, BodyRoundTrip)
{
    CreateRequest();
    // An empty body is accepted but adds no body part, so the count stays 0.
    EXPECT_TRUE(sip_msg_set_body(&ctx, ""));
    EXPECT_EQ(ctx.msg->bodies->count, 0);
    EXPECT_TRUE(sip_msg_set_body(&ctx, "v=0\r\n"));
    CQuorString body;
    EXPECT_TRUE(sip_msg_get_body(&ctx, body));
    EXPECT_EQ(S(body), "v=0\r\n");
}

TEST_F(AccessLayer, BodyWithZeroBytesKeepsEveryOctetButIsNoText)
{
    CreateRequest();
    const char bytes[] = {'a', 0, 'b', 0, 0, 'c'};
    // The length is passed explicitly, because a text would end at the zero in index 1 and keep
    // just the "a" of these six bytes.
    ASSERT_TRUE(sip_msg_set_body(&ctx, bytes, sizeof bytes));
    CQuorDataBlock section;
    ASSERT_TRUE(sip_msg_get_body_section(&ctx, section));
    ASSERT_EQ(section.GetLength(), static_cast<int>(sizeof bytes));
    // memcmp looks at all six bytes, the zeros included, where a string comparison would stop at
    // the first zero.
    EXPECT_EQ(0, std::memcmp(section.GetData(), bytes, sizeof bytes));
    // Its text would end at the first zero byte, short of its Content-Length.
    CQuorString text("unchanged");
    EXPECT_FALSE(sip_msg_to_text(&ctx, text));
    // The refused conversion leaves the output as it was, unlike the getters, which empty theirs
    // on failure.
    EXPECT_EQ(S(text), "unchanged");
}

}  // namespace
