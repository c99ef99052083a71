/*
 * Checks reading and writing of the SIP authentication headers: challenges, credentials and
 * authentication info. Text is parsed into a struct whose fields are arena strings, then written
 * back in a fixed parameter order, and the written text must parse and write to itself again.
 * Quoted values keep their quotes in the fields, so the writer can put them out as they are. The
 * later tests go one level down, to the two functions that read a single parameter, and one level
 * up, to the setters that append parsed headers to a message.
 */
#include "tests/sip/message/SipGrammarFixture.h"

#include "sip/message/sip_auth.h"

namespace {

// Wraps each init, parse and write call so that a test can state input and result in one line. The
// writers turn a failure into "<fails>", which lets success and failure be compared as plain
// strings.
class SipAuthGrammar : public SipGrammarTest {
protected:
    std::string WriteChallenge(const sip_auth_challenge* ch)
    {
        char* out = nullptr;
        return sip_auth_challenge_to_str(ch, &out, &arena) == 0 ? out : "<fails>";
    }
    std::string WriteCredentials(const sip_auth_credentials* cr)
    {
        char* out = nullptr;
        return sip_auth_credentials_to_str(cr, &out, &arena) == 0 ? out : "<fails>";
    }
    std::string WriteInfo(const sip_auth_info* info)
    {
        char* out = nullptr;
        return sip_auth_info_to_str(info, &out, &arena) == 0 ? out : "<fails>";
    }
    // Parses into a fresh challenge and expects the return code rc, 0 unless the caller passes -1
    // for text that must be refused. The checks are EXPECT because ASSERT cannot be used in a
    // function that returns a value. The struct is returned even after a refused parse.
    sip_auth_challenge* Challenge(const char* text, int rc = 0)
    {
        sip_auth_challenge* ch = nullptr;
        EXPECT_EQ(sip_auth_challenge_init(&ch, &arena), 0);
        EXPECT_EQ(sip_auth_challenge_parse(ch, text, &arena), rc) << text;
        return ch;
    }
    sip_auth_credentials* Credentials(const char* text, int rc = 0)
    {
        sip_auth_credentials* cr = nullptr;
        EXPECT_EQ(sip_auth_credentials_init(&cr, &arena), 0);
        EXPECT_EQ(sip_auth_credentials_parse(cr, text, &arena), rc) << text;
        return cr;
    }
    sip_auth_info* Info(const char* text, int rc = 0)
    {
        sip_auth_info* info = nullptr;
        EXPECT_EQ(sip_auth_info_init(&info, &arena), 0);
        EXPECT_EQ(sip_auth_info_parse(info, text, &arena), rc) << text;
        return info;
    }
};

// One challenge with the field values it must give. Quotes belong to the expected values, "<null>"
// stands for a field left unset, and a null written means the writer must reproduce text exactly.
struct ChallengeCase {
    const char* name;
    const char* text;
    const char* realm, *domain, *nonce, *opaque, *stale, *algorithm, *qop;
    const char* written;
};

// The writer's order is realm, domain, nonce, opaque, stale, algorithm, qop, whatever order was
// read. Unknown parameters are skipped on reading and so vanish from the output. An empty opaque
// leaves its field null and is not written. Without a realm, two spaces follow the scheme, and the
// parser has to accept that form as well.
constexpr ChallengeCase kChallenges[] = {
    {"digest_md5_auth", "Digest realm=\"atlanta.com\", nonce=\"84a4cc6f3082121f32b42a2187831a9e\", algorithm=MD5, "
                        "qop=\"auth\"",
     "\"atlanta.com\"", "<null>", "\"84a4cc6f3082121f32b42a2187831a9e\"", "<null>", "<null>", "MD5", "\"auth\"",
     nullptr},
    {"other_order_read_completely", "Digest qop=\"auth,auth-int\", algorithm=MD5, nonce=\"n1\", stale=FALSE, "
                                    "opaque=\"o1\", realm=\"r\", domain=\"sip:h\"",
     "\"r\"", "\"sip:h\"", "\"n1\"", "\"o1\"", "FALSE", "MD5", "\"auth,auth-int\"",
     "Digest realm=\"r\", domain=\"sip:h\", nonce=\"n1\", opaque=\"o1\", stale=FALSE, algorithm=MD5, "
     "qop=\"auth,auth-int\""},
    {"unknown_param_with_quoted_comma_skipped", "Digest realm=\"r\", x-info=\"a, b, c\", nonce=\"n\"",
     "\"r\"", "<null>", "\"n\"", "<null>", "<null>", "<null>", "<null>", "Digest realm=\"r\", nonce=\"n\""},
    {"longer_name_is_not_nonce", "Digest realm=\"r\", noncex=\"bad\", nonce=\"good\"",
     "\"r\"", "<null>", "\"good\"", "<null>", "<null>", "<null>", "<null>", "Digest realm=\"r\", nonce=\"good\""},
    {"empty_opaque_left_empty", "Digest realm=\"r\", nonce=\"n\", opaque=\"\"",
     "\"r\"", "<null>", "\"n\"", "<null>", "<null>", "<null>", "<null>", "Digest realm=\"r\", nonce=\"n\""},
    {"no_realm_two_spaces", "Digest nonce=\"n\", algorithm=MD5",
     "<null>", "<null>", "\"n\"", "<null>", "<null>", "MD5", "<null>", "Digest  nonce=\"n\", algorithm=MD5"},
    {"escaped_quote_in_value", "Digest realm=\"a\\\"b\", nonce=\"n\"",
     "\"a\\\"b\"", "<null>", "\"n\"", "<null>", "<null>", "<null>", "<null>", nullptr},
    {"short_unknown_param_at_the_end", "Digest realm=\"r\", nonce=\"n\", a=b",
     "\"r\"", "<null>", "\"n\"", "<null>", "<null>", "<null>", "<null>", "Digest realm=\"r\", nonce=\"n\""},
    {"case_insensitive_names", "Digest REALM=\"r\", Nonce=\"n\"",
     "\"r\"", "<null>", "\"n\"", "<null>", "<null>", "<null>", "<null>", "Digest realm=\"r\", nonce=\"n\""},
};

TEST_F(SipAuthGrammar, ChallengeParseWriteParse)
{
    for (const auto& c : kChallenges) {
        SCOPED_TRACE(c.name);
        sip_auth_challenge* ch = Challenge(c.text);
        EXPECT_EQ(Str(ch->auth_type), "Digest");
        EXPECT_EQ(Str(ch->realm), c.realm);
        EXPECT_EQ(Str(ch->domain), c.domain);
        EXPECT_EQ(Str(ch->nonce), c.nonce);
        EXPECT_EQ(Str(ch->opaque), c.opaque);
        EXPECT_EQ(Str(ch->stale), c.stale);
        EXPECT_EQ(Str(ch->algorithm), c.algorithm);
        EXPECT_EQ(Str(ch->qop_options), c.qop);
        std::string written = WriteChallenge(ch);
        EXPECT_EQ(written, c.written ? c.written : c.text);
        // The first output may differ from the input in order and content, but from then on the
        // text must be stable: parsing and writing it again gives the same string.
        sip_auth_challenge* again = Challenge(written.c_str());
        EXPECT_EQ(WriteChallenge(again), written);
    }
}

TEST_F(SipAuthGrammar, ChallengeRefused)
{
    // The empty string is an error for the parser, whereas sip_set_www_authenticate accepts it as
    // nothing to add.
    const char* texts[] = {
        "Digest",                           // no space after the scheme
        " Digest realm=\"r\"",              // begins with a space
        "",
        "Digest realm=\"r",                 // unclosed quote
        "Digest realm=\"r\", x=\"a, b",      // unclosed quote in a skipped parameter
        "Digest realm",                     // no "="
        "Digest realm=\"r\", nonce=\"n\",",   // a trailing comma leaves an empty parameter
        "Digest realm=r, nonce=\"n\"",        // unquoted realm must not take the nonce's value
        "Digest realm=\"r\r\nX: 1\"",        // line break
    };
    for (const char* t : texts)
        Challenge(t, -1);
}

// A challenge fresh from init has no scheme, and the writer fails instead of putting out a header
// without one.
TEST_F(SipAuthGrammar, ChallengeWriterNeedsScheme)
{
    sip_auth_challenge* ch = nullptr;
    ASSERT_EQ(sip_auth_challenge_init(&ch, &arena), 0);
    EXPECT_EQ(WriteChallenge(ch), "<fails>");
}

TEST_F(SipAuthGrammar, CredentialsParseWriteParse)
{
    // The parameters stand in the writer's own order, so the output must equal this text. In
    // credentials algorithm, qop and nc are bare tokens, while the other values are quoted.
    const char* text = "Digest username=\"bob\", realm=\"biloxi.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
                       "uri=\"sip:bob@biloxi.com\", response=\"245f23415f11432b3434341c022\", algorithm=MD5, "
                       "cnonce=\"0a4f113b\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", qop=auth, nc=00000001";
    sip_auth_credentials* cr = Credentials(text);
    EXPECT_EQ(Str(cr->username), "\"bob\"");
    EXPECT_EQ(Str(cr->realm), "\"biloxi.com\"");
    EXPECT_EQ(Str(cr->uri), "\"sip:bob@biloxi.com\"");
    EXPECT_EQ(Str(cr->algorithm), "MD5");
    EXPECT_EQ(Str(cr->cnonce), "\"0a4f113b\"");
    EXPECT_EQ(Str(cr->message_qop), "auth");
    EXPECT_EQ(Str(cr->nonce_count), "00000001");
    EXPECT_EQ(WriteCredentials(cr), text);
    EXPECT_EQ(WriteCredentials(Credentials(WriteCredentials(cr).c_str())), text);

    // Another order, the token parameters first.
    sip_auth_credentials* other = Credentials("Digest nc=00000002, qop=auth, response=\"r\", nonce=\"n\", "
                                              "username=\"u\"");
    // The output is reordered, with nc moved from first to last, and parameters that were not
    // given leave no trace.
    EXPECT_EQ(WriteCredentials(other), "Digest username=\"u\", nonce=\"n\", response=\"r\", qop=auth, nc=00000002");

    // Short token values last in the value are read, so the written text
    // reads back with them.
    for (const char* last : {"nc=1", "nc=01", "qop=a"}) {
        SCOPED_TRACE(last);
        // The short parameter is put last on purpose, where no further text follows that could
        // make up for its length.
        std::string shortText = std::string("Digest username=\"u\", nonce=\"n\", ") + last;
        std::string written = WriteCredentials(Credentials(shortText.c_str()));
        EXPECT_NE(written.find(last), std::string::npos) << written;
        EXPECT_EQ(WriteCredentials(Credentials(written.c_str())), written);
    }
    // A value of nothing but a blank is refused, and the whole header with it.
    Credentials("Digest username=\"u\", nc= , nonce=\"n\"", -1);
}

TEST_F(SipAuthGrammar, CredentialsWriterRules)
{
    // A missing username is tolerated and leaves two spaces after the scheme, like a challenge
    // without a realm. A missing nonce is not: the credentials below parse with 0, yet writing
    // them fails.
    sip_auth_credentials* cr = Credentials("Digest realm=\"r\", nonce=\"n\", response=\"x\"");
    EXPECT_EQ(WriteCredentials(cr), "Digest  realm=\"r\", nonce=\"n\", response=\"x\"");
    sip_auth_credentials* noNonce = Credentials("Digest username=\"u\", realm=\"r\"");
    EXPECT_EQ(WriteCredentials(noNonce), "<fails>");
}

TEST_F(SipAuthGrammar, InfoForms)
{
    // This header has no scheme word and starts directly with a parameter. A single one is enough
    // to be written.
    sip_auth_info* only = Info("rspauth=\"6629fae49393a05397450978507c4ef1\"");
    EXPECT_EQ(WriteInfo(only), "rspauth=\"6629fae49393a05397450978507c4ef1\"");

    sip_auth_info* all = Info("nextnonce=\"47364c23432d2e131a5fb210812c\", qop=auth, rspauth=\"d0\", "
                              "cnonce=\"0a4f113b\", nc=00000001");
    EXPECT_EQ(Str(all->nextnonce), "\"47364c23432d2e131a5fb210812c\"");
    EXPECT_EQ(Str(all->qop_options), "auth");
    EXPECT_EQ(Str(all->nonce_count), "00000001");
    std::string written = WriteInfo(all);
    // The writer puts qop first, although nextnonce led the input.
    EXPECT_EQ(written, "qop=auth, nextnonce=\"47364c23432d2e131a5fb210812c\", rspauth=\"d0\", cnonce=\"0a4f113b\", "
                       "nc=00000001");
    EXPECT_EQ(WriteInfo(Info(written.c_str())), written);

    // Shorter than the names tried before it, yet read.
    EXPECT_EQ(WriteInfo(Info("qop=auth")), "qop=auth");

    // With no parameter set there is nothing to write, which counts as a failure and not as an
    // empty string.
    sip_auth_info* none = nullptr;
    ASSERT_EQ(sip_auth_info_init(&none, &arena), 0);
    EXPECT_EQ(WriteInfo(none), "<fails>");
}

// A return of 0 does not mean that a value was read. It also covers a field already filled, text
// too short for the name and another parameter's name, so field and next have to be looked at to
// tell these apart.
TEST_F(SipAuthGrammar, QuotedParamSteps)
{
    char* field = nullptr;
    const char* next = nullptr;
    // Already filled: nothing moves.
    char filled[] = "\"x\"";
    char* f = filled;
    const char* text = " realm=\"r\"";
    // A filled field is neither overwritten nor is the text consumed; even the leading blank stays
    // in front of next.
    EXPECT_EQ(sip_auth_quoted_param("realm", text, &f, &next, &arena), 0);
    EXPECT_EQ(next, text);
    // Too short to hold the name: another parameter.
    EXPECT_EQ(sip_auth_quoted_param("realm", ", real", &field, &next, &arena), 0);
    EXPECT_EQ(field, nullptr);
    // Another name: the position moves past the separators only.
    text = ", nonce=\"n\"";
    EXPECT_EQ(sip_auth_quoted_param("realm", text, &field, &next, &arena), 0);
    // Two characters, the comma and the blank, are passed, which leaves next on the name for the
    // following attempt.
    EXPECT_EQ(next, text + 2);
    EXPECT_EQ(field, nullptr);
    // The value, then the next parameter.
    text = "realm = \"r\" \r\n, nonce=\"n\"";
    // Blanks around "=" are accepted, and the blank and line end after the closing quote are
    // skipped. Here next stops on the comma, while sip_auth_token_param moves beyond it.
    EXPECT_EQ(sip_auth_quoted_param("realm", text, &field, &next, &arena), 0);
    EXPECT_EQ(Str(field), "\"r\"");
    EXPECT_STREQ(next, ", nonce=\"n\"");
    // At the end of the text the value is finished.
    field = nullptr;
    // Trailing blanks do not count as another parameter, so next becomes null, the sign that the
    // text is used up.
    EXPECT_EQ(sip_auth_quoted_param("realm", "realm=\"r\"  ", &field, &next, &arena), 0);
    EXPECT_EQ(next, nullptr);
}

TEST_F(SipAuthGrammar, TokenParamSteps)
{
    char* field = nullptr;
    const char* next = nullptr;
    // Empty text and text without "=" are errors here, unlike the too short ", real" that
    // sip_auth_quoted_param passes over with 0.
    EXPECT_EQ(sip_auth_token_param("stale", "", &field, &next, &arena), -1);
    EXPECT_EQ(sip_auth_token_param("stale", "no equals here", &field, &next, &arena), -1);
    // Too short for this name: left where it stands for a shorter one.
    EXPECT_EQ(sip_auth_token_param("stale", "a=b", &field, &next, &arena), 0);
    EXPECT_STREQ(next, "a=b");
    EXPECT_EQ(field, nullptr);
    // The blanks around the value are not part of it, and next lands on the following name, past
    // both comma and blank.
    EXPECT_EQ(sip_auth_token_param("algorithm", ", algorithm = MD5 , qop=auth", &field, &next, &arena), 0);
    EXPECT_EQ(Str(field), "MD5");
    EXPECT_STREQ(next, "qop=auth");
    field = nullptr;
    EXPECT_EQ(sip_auth_token_param("qop", "qop=auth", &field, &next, &arena), 0);
    EXPECT_EQ(Str(field), "auth");
    // As with a quoted value, null tells the caller that no parameter follows.
    EXPECT_EQ(next, nullptr);
}

TEST_F(SipAuthGrammar, SettersAppendAndRefuseLineBreaks)
{
    sip_message* m = nullptr;
    ASSERT_EQ(sip_message_init(&m, &arena), 0);
    // Null and empty text succeed without effect. This has to be checked before the first real
    // header, because that one turns the state from 3 to 2.
    EXPECT_EQ(sip_set_www_authenticate(m, nullptr, &arena), 0);
    EXPECT_EQ(sip_set_www_authenticate(m, "", &arena), 0);
    EXPECT_EQ(m->state, 3);
    EXPECT_EQ(sip_set_www_authenticate(m, "Digest realm=\"r\", nonce=\"n\"", &arena), 0);
    EXPECT_EQ(sip_set_www_authenticate(m, "Digest realm=\"r2\", nonce=\"n2\"", &arena), 0);
    // The second challenge is appended and does not replace the first, and the two empty calls
    // added nothing.
    EXPECT_EQ(m->www_authenticates->count, 2);
    EXPECT_EQ(m->state, 2);
    EXPECT_EQ(sip_set_proxy_authenticate(m, "Digest realm=\"p\", nonce=\"n\"", &arena), 0);
    EXPECT_EQ(sip_set_authorization(m, "Digest username=\"u\", nonce=\"n\"", &arena), 0);
    EXPECT_EQ(sip_set_proxy_authorization(m, "Digest username=\"u\", nonce=\"n\"", &arena), 0);
    EXPECT_EQ(sip_set_authentication_info(m, "rspauth=\"x\"", &arena), 0);
    EXPECT_EQ(sip_set_proxy_authentication_info(m, "nextnonce=\"y\"", &arena), 0);
    EXPECT_EQ(m->proxy_authenticates->count, 1);
    EXPECT_EQ(m->authorizations->count, 1);
    EXPECT_EQ(m->proxy_authorizations->count, 1);
    EXPECT_EQ(m->authentication_infos->count, 1);
    EXPECT_EQ(m->proxy_authentication_infos->count, 1);
    // The line break would let the rest of the value stand as a header line of its own in a
    // written message, so the setter refuses it even inside quotes.
    EXPECT_EQ(sip_set_authorization(m, "Digest username=\"u\r\nX: 1\", nonce=\"n\"", &arena), -1);
    EXPECT_EQ(sip_set_authorization(m, "Digest", &arena), -1);
    // Still 1: neither refused header was added to the list.
    EXPECT_EQ(m->authorizations->count, 1);
}

} // namespace
