// The digest check the chat peer tests lean on: it must pass a right answer
// and name each way a wrong one differs, or those tests would check nothing.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/SipDigestCheck.h"

namespace {

// MD5(MD5("alice:example.com:secret"):abc123:MD5("REGISTER:sip:example.com")),
// worked out apart from this helper.
constexpr const char* kGood = "Digest username=\"alice\", realm=\"example.com\", nonce=\"abc123\", "
                              "uri=\"sip:example.com\", response=\"d1d211daa2e0d7f43de25792410f5057\", algorithm=MD5";

// Holds the same values that went into the response of kGood; changing one of them here means
// working out that hash again.
const quortest::DigestChallenge kChallenge{"alice", "secret", "example.com", "abc123", "REGISTER", "sip:example.com"};

// Bytes such as 00 and 04 in the first digest also show that each byte gives two digits, with its
// leading zero kept.
TEST(SipDigestCheck, Md5HexOfAKnownText)
{
    EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", quortest::Md5Hex(""));
    EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", quortest::Md5Hex("abc"));
}

// The second pass leaves the uri open, so it is checked for its scheme alone. The response still
// agrees because it is recomputed with the uri found in the credentials.
TEST(SipDigestCheck, ARightAnswerHasNoFault)
{
    EXPECT_EQ("", quortest::DigestAnswerFaults(kGood, kChallenge));
    quortest::DigestChallenge anyUri = kChallenge;
    anyUri.uri.clear();
    EXPECT_EQ("", quortest::DigestAnswerFaults(kGood, anyUri));
}

// Each case spoils one thing, either in the credentials or in the challenge they are checked
// against, and names a fault that must then appear.
TEST(SipDigestCheck, EachWrongPartIsNamed)
{
    struct Case {
        const char* name;
        quortest::DigestChallenge challenge;
        std::string credentials;
        const char* fault;   // a line the faults must hold
    };
    // Replaces the first place where from occurs in kGood. from must occur there: otherwise find
    // gives npos and replace throws out_of_range.
    const auto with = [](const char* from, const char* to) {
        std::string text = kGood;
        return text.replace(text.find(from), std::string(from).size(), to);
    };
    // For these the credentials stay right and the challenge changes. The recomputed hash is then
    // a different one, so the expected text of the password and method cases stops before it.
    quortest::DigestChallenge otherPassword = kChallenge, otherMethod = kChallenge, anyUri = kChallenge;
    otherPassword.password = "wrong";
    otherMethod.method = "MESSAGE";
    anyUri.uri.clear();
    // A wrong user, realm or nonce gives one fault, since the response is recomputed from the
    // challenge's values and still agrees. A changed uri gives two, because the credentials' uri
    // goes into the recomputed hash.
    const Case cases[] = {
        {"password", otherPassword, kGood, "response is \"d1d211daa2e0d7f43de25792410f5057\", not \""},
        {"method", otherMethod, kGood, "response is \"d1d211daa2e0d7f43de25792410f5057\", not \""},
        {"user", kChallenge, with("username=\"alice\"", "username=\"bob\""),
         "username is \"bob\", not \"alice\"\n"},
        {"realm", kChallenge, with("realm=\"example.com\"", "realm=\"example.net\""),
         "realm is \"example.net\", not \"example.com\"\n"},
        {"nonce", kChallenge, with("nonce=\"abc123\"", "nonce=\"abc124\""), "nonce is \"abc124\", not \"abc123\"\n"},
        {"uri", kChallenge, with("uri=\"sip:example.com\"", "uri=\"sip:other.example\""),
         "uri is \"sip:other.example\", not \"sip:example.com\"\n"},
        {"scheme_of_uri", anyUri, with("uri=\"sip:example.com\"", "uri=\"example.com\""),
         "uri \"example.com\" is no SIP URI\n"},
        {"upper_case_response", kChallenge,
         with("d1d211daa2e0d7f43de25792410f5057", "D1DA9F4FDFBCA799C602495DFCF2BEE5"),
         "response is \"D1DA9F4FDFBCA799C602495DFCF2BEE5\", not \"d1d211daa2e0d7f43de25792410f5057\"\n"},
        {"no_response", kChallenge, with(", response=\"d1d211daa2e0d7f43de25792410f5057\"", ""),
         "response is \"\", not \"d1d211daa2e0d7f43de25792410f5057\"\n"},
        {"qop", kChallenge, with(", algorithm=MD5", ", algorithm=MD5, qop=auth, nc=00000001, cnonce=\"c1\""),
         "qop, cnonce or nc given to a challenge without qop\n"},
        {"not_digest", kChallenge, "Basic YWxpY2U6c2VjcmV0", "not Digest credentials: \"Basic YWxpY2U6c2VjcmV0\"\n"},
        {"empty", kChallenge, "", "not Digest credentials: \"\"\n"},
    };
    for (const Case& c : cases) {
        const std::string faults = quortest::DigestAnswerFaults(c.credentials, c.challenge);
        // Looks for the fault within the whole text, as a case may raise others beside it; the
        // case name and the full text are printed on failure.
        EXPECT_NE(std::string::npos, faults.find(c.fault)) << c.name << ": " << faults;
    }
}

// The names are chosen to overlap: cnonce comes before nonce and ends in it, and username ends in
// "name". A plain text search would return "c1" for nonce and "alice" for name.
TEST(SipDigestCheck, ParamsAreTakenWholeAndQuoted)
{
    const std::string credentials = "Digest cnonce=\"c1\", nonce=\"n1\", username=\"alice\", response=\"r\"";
    EXPECT_EQ("n1", quortest::DigestParam(credentials, "nonce"));
    EXPECT_EQ("c1", quortest::DigestParam(credentials, "cnonce"));
    EXPECT_EQ("", quortest::DigestParam(credentials, "name"));
    EXPECT_EQ("", quortest::DigestParam(credentials, "realm"));
}

}  // namespace
