/*
 * Compares digest responses with values fixed in advance, both through the buffer-based
 * digest_build_response and through the functions that work on CQuorString. The response depends
 * on the client nonce, so the table test replaces the context's generator with one that copies
 * g_cnonce, set anew for each row. The remaining tests cover the running count, the default client
 * nonce, the form without qop and null arguments.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/CQuorThreadArena.h"
#include "sip/message/sip_digest.h"

namespace {

// The generator hook receives only a buffer and its size, so the wanted value reaches it through
// this global.
const char* g_cnonce = "0a4f113b";

void FixedCnonce(char* out, std::size_t size)
{
    std::snprintf(out, size, "%s", g_cnonce);
}

// Expected values were computed independently (Python hashlib) from the same
// inputs; the first is the worked example of RFC 2617 section 3.5.
struct DigestCase {
    const char* name;
    const char* user;
    const char* realm;
    const char* password;
    const char* method;
    const char* uri;
    const char* nonce;
    int countBefore;      // -1: no qop
    // An empty text turns qop off whatever the count is: the row that starts from 5 expects no nc
    // and a count that stays 5.
    const char* qop;
    const char* nc;       // expected nc text
    const char* response;
};

// The count goes up before it is written as eight hex digits: 0 gives "00000001" and 9 gives
// "0000000a", where decimal digits would read "00000010".
constexpr DigestCase kCases[] = {
    {"rfc2617_worked_example", "Mufasa", "testrealm@host.com", "Circle Of Life", "GET", "/dir/index.html",
     "dcd98b7102dd2f0e8b11d0f600bfb0c093", 0, "auth", "00000001", "6629fae49393a05397450978507c4ef1"},
    {"rfc2617_inputs_without_qop", "Mufasa", "testrealm@host.com", "Circle Of Life", "GET", "/dir/index.html",
     "dcd98b7102dd2f0e8b11d0f600bfb0c093", -1, "auth", "", "670fd8c2df070c60b045671b8b24ff02"},
    {"empty_qop_means_no_qop", "alice", "example.com", "secret", "REGISTER", "sip:example.com", "abc123", 5, "",
     "", "d1d211daa2e0d7f43de25792410f5057"},
    // Credentials that sipp computed for the corpus REGISTER
    // (tests/sip/message/corpus/02-register-auth-03-register.sip).
    {"sipp_register_credentials", "alice", "example.com", "secret", "REGISTER", "sip:127.0.0.1:54091",
     "8f3a1c0d9b7e6a5f", 0, "auth", "00000001", "a0c1b297fe4f50ec73ee4380a36c08c2"},
    {"tenth_response_nc_is_hex", "alice", "example.com", "secret", "REGISTER", "sip:example.com", "abc123", 9,
     "auth", "0000000a", "778311766df3eade992a989b087ba083"},
};

class DigestTable : public ::testing::TestWithParam<DigestCase> {};

TEST_P(DigestTable, MatchesIndependentValue)
{
    const DigestCase& c = GetParam();
    // The sipp row was computed with another client nonce, and the response hashes that value in.
    // The row is picked by its name, so renaming it in the table means changing this line too.
    g_cnonce = std::strcmp(c.name, "sipp_register_credentials") == 0 ? "6b8b4567" : "0a4f113b";
    digest_ctx ctx;
    digest_ctx_init(&ctx);
    // Set after digest_ctx_init, so that the initialisation cannot overwrite the hook.
    ctx.make_cnonce = &FixedCnonce;
    char response[kDigestHexLength + 1];
    // Both buffers start as "x", so the rows without qop prove that the call empties them and does
    // not merely leave them alone.
    char nc[kDigestNcSize] = "x";
    char cnonce[kDigestCnonceSize] = "x";
    int count = c.countBefore;
    ASSERT_EQ(0, digest_build_response(&ctx, response, c.user, c.password, c.method, c.uri, c.realm, c.nonce,
                                       &count, c.qop, nc, cnonce));
    EXPECT_STREQ(c.response, response);
    EXPECT_STREQ(c.nc, nc);
    bool withQop = c.countBefore != -1 && c.qop[0];
    EXPECT_STREQ(withQop ? g_cnonce : "", cnonce);
    EXPECT_EQ(withQop ? c.countBefore + 1 : c.countBefore, count);
}

INSTANTIATE_TEST_SUITE_P(Table, DigestTable, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(Digest, CountRunsOneToTenInHex)
{
    CQuorScopedArena arena;
    int count = 0;
    CQuorString nc, cnonce;
    const char* expected[] = {"00000001", "00000002", "00000003", "00000004", "00000005",
                              "00000006", "00000007", "00000008", "00000009", "0000000a"};
    // The count is carried from call to call by the function itself, so ten calls from 0 end at
    // 10.
    for (const char* e : expected) {
        CQuorString r = digest_calc_response("u", "p", "INVITE", "sip:h", "r", "n", count, "auth", nc, cnonce);
        EXPECT_EQ(32, r.GetLength());
        EXPECT_STREQ(e, nc.GetBuffer());
    }
    EXPECT_EQ(10, count);
}

TEST(Digest, DefaultCnonceIsHexAndVaries)
{
    CQuorScopedArena arena;
    int count = 0;
    CQuorString nc, a, b;
    digest_calc_response("u", "p", "INVITE", "sip:h", "r", "n", count, "auth", nc, a);
    digest_calc_response("u", "p", "INVITE", "sip:h", "r", "n", count, "auth", nc, b);
    // This has to stop the test, because the loop over the characters below would pass on an empty
    // string.
    ASSERT_FALSE(a.IsEmpty());
    EXPECT_FALSE(a == b);
    for (const char* p = a.GetBuffer(); *p; ++p)
        EXPECT_TRUE(std::strchr("0123456789abcdef", *p)) << a.GetBuffer();
}

TEST(Digest, ServerResponseIsTheResponseWithoutQop)
{
    CQuorScopedArena arena;
    CQuorString expected;
    // The inputs and the result are those of the table row with an empty qop, which ties this
    // function to the same calculation.
    ASSERT_TRUE(digest_server_response("alice", "secret", "REGISTER", "sip:example.com", "example.com", "abc123",
                                       expected));
    EXPECT_STREQ("d1d211daa2e0d7f43de25792410f5057", expected.GetBuffer());
}

TEST(Digest, NullTextsCountAsEmpty)
{
    // MD5(MD5("::") + "::" + MD5(":")), computed independently (Python hashlib).
    char response[kDigestHexLength + 1];
    // Without qop no client nonce is needed, so the context, the count and both output buffers may
    // be null as well.
    ASSERT_EQ(0, digest_build_response(nullptr, response, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr));
    EXPECT_STREQ("4a3d55f6612f2a6fac981540f5a0a7c2", response);
    char empty[kDigestHexLength + 1];
    ASSERT_EQ(0, digest_build_response(nullptr, empty, "", "", "", "", "", "", nullptr, "", nullptr, nullptr));
    EXPECT_STREQ(response, empty);
}

} // namespace
