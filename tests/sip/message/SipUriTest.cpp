/*
 * Runs tables of SIP URI texts through the parser and the writer. An accepted text is parsed,
 * compared field by field and written, and the written form is parsed and written once more; a
 * refused text must make the parser return -1. Parsed fields hold unescaped values, and the writer
 * escapes them again by the rules of the part they stand in. Further tests check the escaping
 * functions on their own, a very long URI, and an arena limited to a fixed buffer.
 */
#include "tests/sip/message/SipGrammarFixture.h"

#include <cstring>

#include "sip/message/sip_uri.h"

namespace {

struct UriCase {
    const char* name;
    const char* text;
    // The params and headers columns do not use "-": they list the parsed entries with commas
    // between them, and an empty string means an empty list.
    const char* scheme, *user, *password, *host, *port, *params, *headers, *raw;
    const char* written;    // null: the same as text
};

// "-" in an expected field means absent (null).
constexpr UriCase kUriCases[] = {
    {"user_host_port_param", "sip:alice@example.com:5070;transport=tcp",
     "sip", "alice", "-", "example.com", "5070", "transport=tcp", "", "-", nullptr},
    {"host_only", "sip:example.com", "sip", "-", "-", "example.com", "-", "", "", "-", nullptr},
    {"sips_upper_case_scheme", "SIPS:bob@host", "SIPS", "bob", "-", "host", "-", "", "", "-", nullptr},
    {"password", "sip:bob:secret@host", "sip", "bob", "secret", "host", "-", "", "", "-", nullptr},
    {"ipv6_with_port", "sip:carol@[2001:db8::1]:5060",
     "sip", "carol", "-", "2001:db8::1", "5060", "", "", "-", nullptr},
    {"ipv6_without_port", "sip:[::1]", "sip", "-", "-", "::1", "-", "", "", "-", nullptr},
    {"ipv6_with_params", "sip:[fe80::2]:5062;lr", "sip", "-", "-", "fe80::2", "5062", "lr", "", "-", nullptr},
    {"tel_scheme_is_raw", "tel:+1-201-555-0123;phone-context=x",
     "tel", "-", "-", "-", "-", "", "", "+1-201-555-0123;phone-context=x", nullptr},
    {"two_letter_scheme_is_raw", "im:someone@example.com",
     "im", "-", "-", "-", "-", "", "", "someone@example.com", nullptr},
    {"sip_like_scheme_parsed", "sipx:host", "sipx", "-", "-", "host", "-", "", "", "-", nullptr},
    // RFC 3986 section 3.1: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ); such
    // a scheme is not a SIP scheme, even when it begins with "sip".
    {"one_letter_scheme_is_raw", "s:host", "s", "-", "-", "-", "-", "", "", "host", nullptr},
    {"digit_in_scheme_is_raw", "s1p:host", "s1p", "-", "-", "-", "-", "", "", "host", nullptr},
    {"dotted_sip_scheme_is_raw", "sip.x-y+z:a@b", "sip.x-y+z", "-", "-", "-", "-", "", "", "a@b", nullptr},
    {"headers", "sip:a@h?subject=hi&priority=urgent",
     "sip", "a", "-", "h", "-", "", "subject=hi,priority=urgent", "-", nullptr},
    {"params_and_headers", "sip:a@h;x=1;lr?h=v", "sip", "a", "-", "h", "-", "x=1,lr", "h=v", "-", nullptr},
    {"escaped_user_space", "sip:john%20doe@h", "sip", "john doe", "-", "h", "-", "", "", "-", nullptr},
    {"escaped_at_in_user", "sip:a%40b@h", "sip", "a@b", "-", "h", "-", "", "", "-", nullptr},
    {"lower_case_escape_written_upper", "sip:a%2fb%3a@h",
     "sip", "a/b:", "-", "h", "-", "", "", "-", "sip:a/b%3A@h"},
    {"escape_in_last_param_value", "sip:h;x=a%3Bb", "sip", "-", "-", "h", "-", "x=a;b", "", "-", nullptr},
    {"obr_obp_read_not_written", "sip:h;x-obr=1;lr;X-OBP",
     "sip", "-", "-", "h", "-", "x-obr=1,lr,X-OBP", "", "-", "sip:h;lr"},
    {"nothing_before_at_means_no_user", "sip:@host", "sip", "-", "-", "host", "-", "", "", "-", "sip:host"},
    {"port_is_any_text", "sip:h:ab", "sip", "-", "-", "h", "ab", "", "", "-", nullptr},
    {"escaped_blank_in_value_is_data", "sip:h?subject=%20x%20", "sip", "-", "-", "h", "-", "", "subject= x ",
     "-", nullptr},
    {"raw_blanks_around_param_trimmed", "sip:h; lr ; x = 1 ", "sip", "-", "-", "h", "-", "lr,x=1", "", "-",
     "sip:h;lr;x=1"},
    {"seven_character_port", "sip:h:1234567", "sip", "-", "-", "h", "1234567", "", "", "-", nullptr},

};

struct BadUri { const char* name; const char* text; };
// Some rows mark a limit against the accepted texts: a port of eight characters is refused where
// seven pass, and "%00" is refused as a parameter value though it is accepted in the user. A raw
// CR or LF is refused because it would end the line the URI is written in.
constexpr BadUri kBadUris[] = {
    {"empty", ""},
    {"no_colon", "sip"},
    {"scheme_starting_with_digit", "1sip:host"},
    {"scheme_with_underscore", "s_p:host"},
    {"raw_too_short", "tel:1"},
    {"colon_without_port", "sip:host:"},
    {"eight_character_port", "sip:host:12345678"},
    {"empty_password", "sip:bob:@host"},
    {"empty_user_with_password", "sip::pw@host"},
    {"empty_host", "sip:bob@"},
    {"empty_host_before_params", "sip:;lr"},
    {"bracket_without_open", "sip:h]"},
    {"brackets_around_a_name", "sip:[host]:5060"},
    {"at_sign_in_port", "sip:@h:@x"},
    {"blank_before_host", "sip: /"},
    {"blank_after_host", "sip:h ;lr"},
    {"at_sign_in_host", "sip:@@bob@h"},
    {"semicolon_after_question_mark", "sip:h?a=b;c"},
    {"param_empty_name", "sip:h;;lr"},
    {"param_empty_value", "sip:h;x="},
    {"header_without_value", "sip:h?a="},
    {"header_without_equals", "sip:h?a"},
    {"param_value_of_blanks", "sip:h;x= ;lr"},
    {"param_value_unescapes_to_nothing", "sip:h;x=%00"},
    {"user_unescapes_to_nothing", "sip:%@h"},
    {"line_feed_in_request_uri", "sip:h\nVia: x"},
    {"carriage_return_in_user", "sip:a\rb@h"},
};

// Gives these tests a suite name of their own on top of the shared fixture, whose arena they use.
class SipUriTable : public SipGrammarTest {};

// A null where text is expected is compared as "<null>", since a std::string must not be built
// from a null pointer.
void ExpectField(const char* expected, const char* actual, const char* what)
{
    SCOPED_TRACE(what);
    if (std::string(expected) == "-")
        EXPECT_EQ(actual, nullptr);
    else
        EXPECT_EQ(actual ? std::string(actual) : "<null>", expected);
}

TEST_F(SipUriTable, ParseWriteParse)
{
    for (const auto& c : kUriCases) {
        SCOPED_TRACE(c.name);
        sip_uri* uri = nullptr;
        ASSERT_EQ(sip_uri_init(&uri, &arena), 0);
        // An ASSERT ends the whole table at the first text the parser rejects, while a wrong field
        // below is reported and the loop goes on.
        ASSERT_EQ(sip_uri_parse(uri, c.text, &arena), 0);
        ExpectField(c.scheme, uri->scheme, "scheme");
        ExpectField(c.user, uri->user, "user");
        ExpectField(c.password, uri->password, "password");
        ExpectField(c.host, uri->host, "host");
        ExpectField(c.port, uri->port, "port");
        ExpectField(c.raw, uri->raw, "raw");
        EXPECT_EQ(Params(uri->params), c.params);
        EXPECT_EQ(Params(uri->headers), c.headers);

        char* text = nullptr;
        ASSERT_EQ(sip_uri_to_str(uri, &text, &arena), 0);
        // In "sip:a%2fb%3a@h" the user is read as "a/b:". A slash may stand as it is in a user but
        // a colon may not, so "sip:a/b%3A@h" is written. The x-obr and X-OBP parameters are parsed
        // but left out of the written text.
        EXPECT_EQ(Str(text), c.written ? c.written : c.text);

        sip_uri* again = nullptr;
        ASSERT_EQ(sip_uri_init(&again, &arena), 0);
        // Reads the writer's own output: even where that differs from the input, a second round
        // must change nothing more.
        ASSERT_EQ(sip_uri_parse(again, text, &arena), 0);
        char* text2 = nullptr;
        ASSERT_EQ(sip_uri_to_str(again, &text2, &arena), 0);
        EXPECT_EQ(Str(text2), Str(text));
    }
}

// An escaped NUL is a legal user octet (RFC 3261 section 25.1): the user
// keeps its counted length, and the NUL is escaped again when written.
TEST_F(SipUriTable, EscapedNulInUserKeepsLength)
{
    for (const char* text : {"sip:%00@h", "sip:a%00b@h", "sip:a%00%00@h"}) {
        SCOPED_TRACE(text);
        sip_uri* uri = nullptr;
        ASSERT_EQ(sip_uri_init(&uri, &arena), 0);
        ASSERT_EQ(sip_uri_parse(uri, text, &arena), 0);
        std::string expect = text + 4;
        expect = expect.substr(0, expect.find('@'));
        std::string decoded;
        for (std::size_t i = 0; i < expect.size(); ++i) {
            // Near the end compare sees only the characters that are left, so fewer than three
            // simply do not match.
            if (expect.compare(i, 3, "%00") == 0) {
                decoded += '\0';
                // With the loop's own step this passes all three characters: "a%00b" gives a, NUL
                // and b.
                i += 2;
            } else {
                decoded += expect[i];
            }
        }
        // The counted length is needed because a C string ends at the first NUL: the user "%00"
        // would look empty.
        EXPECT_EQ(decoded, std::string(uri->user, sip_uri_user_length(uri)));
        char* written = nullptr;
        ASSERT_EQ(sip_uri_to_str(uri, &written, &arena), 0);
        EXPECT_STREQ(text, written);
    }
}

TEST_F(SipUriTable, Refused)
{
    for (const auto& c : kBadUris) {
        SCOPED_TRACE(c.name);
        sip_uri* uri = nullptr;
        ASSERT_EQ(sip_uri_init(&uri, &arena), 0);
        EXPECT_EQ(sip_uri_parse(uri, c.text, &arena), -1);
    }
}

struct UnescapeCase { const char* name; const char* in; const char* out; };
// Two hex digits make one byte, so %41 is A. When only the first character is a digit, it alone
// gives the value and the other character stays. A percent sign with fewer than two characters
// behind it, or with no digit, cuts the text there, which is why "sip:%@h" among the refused texts
// ends up with an empty user.
constexpr UnescapeCase kUnescapeCases[] = {
    {"two_digits", "a%41b", "aAb"},
    {"lower_case_digits", "%2f", "/"},
    {"one_digit_then_other", "%4g", "\x04g"},
    {"percent_near_end_cuts", "ab%4", "ab"},
    {"percent_at_end_cuts", "ab%", "ab"},
    {"no_hex_after_percent_cuts", "ab%zz", "ab"},
    {"plain", "abc", "abc"},
};

TEST(SipUnescape, Table)
{
    for (const auto& c : kUnescapeCases) {
        SCOPED_TRACE(c.name);
        // Unescaping works in place, so the literal is first copied into a writable buffer. An
        // escape only shrinks the text, so the result fits.
        char buf[32];
        strcpy(buf, c.in);
        EXPECT_EQ(sip_unescape(buf), 0);
        EXPECT_STREQ(buf, c.out);
    }
}

TEST_F(SipUriTable, EscapeSetsPerPart)
{
    // What is escaped depends on the part: a semicolon stays in a user but becomes %3B in a
    // password or parameter, and in a header & and = are escaped because they separate entries
    // there. The byte 0xff must give exactly two digits, not those of a sign-extended negative
    // char.
    struct { const char* text; const char* set; const char* out; } cases[] = {
        {"a b@c", SIP_ESCAPE_USER, "a%20b%40c"},
        {"a;b?c/d", SIP_ESCAPE_USER, "a;b?c/d"},
        {"a;b", SIP_ESCAPE_PASSWORD, "a%3Bb"},
        {"x=y;z[1]:2", SIP_ESCAPE_PARAM, "x%3Dy%3Bz[1]:2"},
        {"a?b&c=d", SIP_ESCAPE_HEADER, "a?b%26c%3Dd"},
        {"\xff", SIP_ESCAPE_USER, "%FF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Str(sip_escape(c.text, c.set, &arena)), c.out);
    }
}

TEST_F(SipUriTable, WriterNeedsHostOrRaw)
{
    sip_uri* uri = nullptr;
    ASSERT_EQ(sip_uri_init(&uri, &arena), 0);
    char* text = nullptr;
    // A record fresh from init has neither host nor raw, so there is nothing to write.
    EXPECT_EQ(sip_uri_to_str(uri, &text, &arena), -1);
    uri->raw = sip_strdup("123", &arena);
    EXPECT_EQ(sip_uri_to_str(uri, &text, &arena), -1);   // raw without scheme
    uri->raw = nullptr;
    uri->host = sip_strdup("h", &arena);
    uri->user = sip_strdup("u", &arena);
    ASSERT_EQ(sip_uri_to_str(uri, &text, &arena), 0);
    EXPECT_STREQ(text, "sip:u@h");   // no scheme: sip
}

TEST_F(SipUriTable, LongUriGrowsTheWriter)
{
    std::string text = "sip:user@host";
    // The 200 parameters make a text of 2393 characters, and each value holds a blank that must be
    // escaped again.
    for (int i = 0; i < 200; ++i)
        text += ";p" + std::to_string(i) + "=v%20" + std::to_string(i);
    sip_uri* uri = nullptr;
    ASSERT_EQ(sip_uri_init(&uri, &arena), 0);
    ASSERT_EQ(sip_uri_parse(uri, text.c_str(), &arena), 0);
    EXPECT_EQ(uri->params->count, 200);
    char* out = nullptr;
    ASSERT_EQ(sip_uri_to_str(uri, &out, &arena), 0);
    EXPECT_EQ(Str(out), text);
}

TEST(SipUriBufferArena, FailsCleanlyWhenTheBufferIsFull)
{
    alignas(16) char buffer[256];
    sip_arena arena{};
    sip_arena_use_buffer(&arena, buffer, sizeof buffer);
    sip_uri* uri = nullptr;
    ASSERT_EQ(sip_uri_init(&uri, &arena), 0);
    std::string text = "sip:user@host";
    // The names and values alone come to 470 bytes, more than the 256 of the buffer, so the parser
    // has to run out of room.
    for (int i = 0; i < 40; ++i)
        text += ";param" + std::to_string(i) + "=value";
    EXPECT_EQ(sip_uri_parse(uri, text.c_str(), &arena), -1);
    // Even after the failure the count of used bytes must not have passed the end of the buffer.
    EXPECT_LE(arena.used, sizeof buffer);
}

} // namespace
