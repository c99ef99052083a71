/*
 * Checks both halves of SIP digest authentication: building the credentials that answer a 401 or
 * 407, and comparing a response as a server would. The builder is driven first with the
 * challenge's fields passed one by one, then with a whole parsed response from which it reads them
 * itself. Each build is given two output strings, and the status decides which one is filled. The
 * object also keeps a nonce count that lasts from call to call. The fixed response for alice links
 * the halves: the builder must produce it and the server check must accept it.
 */
#include <gtest/gtest.h>

#include <string>

#include "runtime/CQuorThreadArena.h"
#include "sip/server/CDigestAuth.h"

namespace {

// The target goes in with brackets, user and port, but the digest URI comes out as the bare
// sip:proxy.example. Of the offered list "auth,auth-int" the builder picks auth, and this first
// use of a qop challenge counts as 1.
TEST(DigestAuth, ProxyChallengeFillsOnlyProxyAuthorization)
{
    CQuorScopedArena arena;
    CDigestAuth auth;
    CQuorString a("untouched"), p;
    ASSERT_TRUE(auth.BuildAuthorization(407, "b.example", "auth,auth-int", "n1", "", "INVITE", "bob", "pw",
                                        "<sip:carol@proxy.example:5060>", a, p));
    // The marker text shows that a 407 leaves the other output alone, rather than clearing it.
    EXPECT_STREQ("untouched", a.GetBuffer());
    std::string v = p.GetBuffer();
    EXPECT_NE(std::string::npos, v.find("uri=\"sip:proxy.example\""));
    EXPECT_NE(std::string::npos, v.find("qop=auth, nc=00000001"));
    EXPECT_NE(std::string::npos, v.find("algorithm=MD5"));
    EXPECT_EQ(1u, auth.GetNonceCount());
}

TEST(DigestAuth, UnauthorizedFillsAuthorizationAndCountsUp)
{
    CQuorScopedArena arena;
    CDigestAuth auth;
    CQuorString a, p("untouched");
    // Ten builds on one object with the same nonce bring the count to 10. It is written as eight
    // hex digits, so 0000000a and not 00000010.
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(auth.BuildAuthorization(401, "r", "auth", "n1", "op", "REGISTER", "u", "pw", "sip:reg.example",
                                            a, p));
    EXPECT_STREQ("untouched", p.GetBuffer());
    EXPECT_NE(std::string::npos, std::string(a.GetBuffer()).find("nc=0000000a"));
    // The nonce stays n1, so the return to 00000001 comes from the reset and not from a new
    // challenge.
    auth.ResetCount();
    ASSERT_TRUE(auth.BuildAuthorization(401, "r", "auth", "n1", "", "REGISTER", "u", "pw", "sip:reg.example", a, p));
    EXPECT_NE(std::string::npos, std::string(a.GetBuffer()).find("nc=00000001"));
}

// With no qop the digest takes in no client nonce, so the result is the same on each run and the
// whole header can be compared, order of fields included.
TEST(DigestAuth, WithoutQopNoCountAndNoCnonce)
{
    CQuorScopedArena arena;
    CDigestAuth auth;
    CQuorString a, p;
    ASSERT_TRUE(auth.BuildAuthorization(401, "example.com", "", "abc123", "", "REGISTER", "alice", "secret",
                                        "sip:example.com", a, p));
    EXPECT_STREQ("Digest username=\"alice\", realm=\"example.com\", nonce=\"abc123\", uri=\"sip:example.com\", "
                 "response=\"d1d211daa2e0d7f43de25792410f5057\", algorithm=MD5",
                 a.GetBuffer());
    EXPECT_EQ(0u, auth.GetNonceCount());
    // Two inputs that must be refused: an empty nonce, and a target whose opening quote is never
    // closed.
    EXPECT_FALSE(auth.BuildAuthorization(401, "r", "", "", "", "REGISTER", "u", "p", "sip:h", a, p));
    EXPECT_FALSE(auth.BuildAuthorization(401, "r", "", "n", "", "REGISTER", "u", "p", "\"broken <sip:h>", a, p));
}

} // namespace

#include "sip/server/sip_digest_check.h"

namespace {

struct CheckCase {
    const char* name;
    const char* response;
    bool accepted;
};
// alice/secret for REGISTER sip:example.com in realm example.com, nonce abc123
// (the response computed independently with Python hashlib).
constexpr CheckCase kChecks[] = {
    {"exact_response", "d1d211daa2e0d7f43de25792410f5057", true},
    {"upper_case_hex_is_another_response", "D1D211DAA2E0D7F43DE25792410F5057", false},
    {"one_letter_in_upper_case", "d1d211daa2e0d7f43de25792410f505A", false},
    {"wrong_response", "d1d211daa2e0d7f43de25792410f5058", false},
    {"prefix_only", "d1d211daa2e0d7f4", false},
    {"empty", "", false},
    {"null", nullptr, false},
};

TEST(DigestCheck, ServerComparesTheResponseCaseSensitively)
{
    CQuorScopedArena arena;
    for (const CheckCase& c : kChecks) {
        SCOPED_TRACE(c.name);
        // The comparison is on text, not on the hex value: the same digits in upper case fail. A
        // 16-digit prefix, an empty string and a null pointer are refused as well.
        EXPECT_EQ(c.accepted, digest_server_check("alice", "secret", "REGISTER", "sip:example.com", "example.com",
                                                  "abc123", c.response));
    }
    // Another password gives another response.
    EXPECT_FALSE(digest_server_check("alice", "Secret", "REGISTER", "sip:example.com", "example.com", "abc123",
                                     "d1d211daa2e0d7f43de25792410f5057"));
}

} // namespace

namespace {

// The header goes in verbatim ahead of Content-Length, so it must be empty or end in its own CRLF.
std::string Challenge(int status, const char* header)
{
    std::string reason = status == 401 ? "Unauthorized" : status == 407 ? "Proxy Authentication Required" : "OK";
    std::string text = "SIP/2.0 " + std::to_string(status) + " " + reason +
                       "\r\n"
                       "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bKc1\r\n"
                       "From: <sip:bob@b.example>;tag=f1\r\n"
                       "To: <sip:bob@b.example>;tag=t1\r\n"
                       "Call-ID: chal-1@10.0.0.1\r\n"
                       "CSeq: 2 REGISTER\r\n";
    text += header;
    return text + "Content-Length: 0\r\n\r\n";
}

TEST(DigestAuth, ReadsTheChallengeOfTheResponseItself)
{
    CQuorScopedArena arena;
    struct Case {
        const char* name;
        int status;
        const char* header;
        bool ok;
        // Selects which output should be filled; it matters only when ok is true.
        bool proxy;
        const char* expect;     // in the value that was filled
    };
    const Case cases[] = {
        {"www_no_qop", 401, "WWW-Authenticate: Digest realm=\"b.example\", nonce=\"n401\"\r\n", true, false,
         "nonce=\"n401\""},
        {"www_qop_both", 401,
         "WWW-Authenticate: Digest realm=\"b.example\", nonce=\"n2\", qop=\"auth,auth-int\", opaque=\"op\"\r\n", true,
         false, "qop=auth, nc=00000001"},
        {"proxy", 407, "Proxy-Authenticate: Digest realm=\"p.example\", nonce=\"n407\"\r\n", true, true,
         "realm=\"p.example\""},
        // A 407 whose challenge sits in the wrong header has none.
        {"proxy_in_www_header", 407, "WWW-Authenticate: Digest realm=\"p.example\", nonce=\"n3\"\r\n", false, true,
         ""},
        {"no_challenge", 401, "", false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMsgSIP response;
        ASSERT_TRUE(response.Parse(Challenge(c.status, c.header).c_str()));
        // A new object for each case keeps the count of an earlier one out of the expected
        // nc=00000001.
        CDigestAuth auth;
        CQuorString a("a-untouched"), p("p-untouched");
        EXPECT_EQ(c.ok, auth.BuildAuthorization(response, "REGISTER", "bob", "pw", "sip:b.example", a, p));
        // After a refusal neither output is examined, so these cases say nothing about what they
        // then hold.
        if (!c.ok)
            continue;
        const std::string filled = c.proxy ? p.GetBuffer() : a.GetBuffer();
        const std::string other = c.proxy ? a.GetBuffer() : p.GetBuffer();
        EXPECT_NE(std::string::npos, filled.find(c.expect)) << filled;
        EXPECT_NE(std::string::npos, filled.find("uri=\"sip:b.example\"")) << filled;
        EXPECT_NE(std::string::npos, other.find("untouched"));
    }
}

}  // namespace
