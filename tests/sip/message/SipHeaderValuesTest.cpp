/*
 * Pins the exact text that the SIP header value functions write and read: name-addrs, request
 * URIs, tags, Via, CSeq, Replaces and digest fields. The tests pass literal input and compare the
 * CQuorString results character by character, so a changed parameter order, escape or default port
 * shows up here. Output strings are often reused from one call to the next, which also proves that
 * a call overwrites or empties what an earlier one left. The fixture keeps one scoped arena open
 * around the test body, and larger tables name the failing row through SCOPED_TRACE.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/CQuorThreadArena.h"
#include "sip/message/sip_header_values.h"
#include "sip/message/sip_digest.h"

namespace {

// The arena is a member, so it is open before a test body starts and closes only after the strings
// declared in that body are gone.
class HeaderValues : public ::testing::Test {
protected:
    CQuorScopedArena m_arena;
};

struct DialCase {
    const char* name;
    const char* text;
    const char* expected;
};

// Each row gives a dialled text and the name-addr it must become. A tel or service URN has no
// host, so "unknown" is filled in: "tel:+12345" gives "<sip:+12345@unknown>". The last rows pin
// unusual input: a URN is recognised even behind "sip:", and all that follows it up to the bracket
// becomes the user, hence "sos@host@unknown". A bracket without a scheme is not taken for a
// name-addr and is wrapped whole.
constexpr DialCase kDial[] = {
    {"bare_number", "1002", "<sip:1002>"},
    {"user_at_host", "bob@b.example", "<sip:bob@b.example>"},
    {"tel_number", "tel:+12345", "<sip:+12345@unknown>"},
    {"tel_in_brackets", "<tel:+12345>", "<sip:+12345@unknown>"},
    {"tel_upper_case_scheme", "TEL:+12345", "<sip:+12345@unknown>"},
    {"service_urn", "urn:service:sos", "<sip:sos@unknown>"},
    {"service_urn_in_brackets", "<urn:service:sos.fire>", "<sip:sos.fire@unknown>"},
    {"sip_uri", "sip:bob@b.example", "<sip:bob@b.example>"},
    {"sips_uri", "SIPS:bob@b.example", "<SIPS:bob@b.example>"},
    {"full_name_addr_unchanged", "\"Bob Smith\" <sip:bob@host>", "\"Bob Smith\" <sip:bob@host>"},
    {"upper_case_brackets_unchanged", "Bob <SIPS:bob@host>;p=1", "Bob <SIPS:bob@host>;p=1"},
    {"second_bracket_unchanged", "\"a<b\" <sip:bob@host>", "\"a<b\" <sip:bob@host>"},
    {"urn_inside_name_addr", "<sip:urn:service:sos@host>", "<sip:sos@host@unknown>"},
    {"bracket_without_scheme", "<bob@host>", "<sip:<bob@host>>"},
};

TEST_F(HeaderValues, DialTexts)
{
    for (const DialCase& c : kDial) {
        SCOPED_TRACE(c.name);
        CQuorString out;
        sip_dial_text_to_name_addr(c.text, out);
        EXPECT_STREQ(c.expected, out.GetBuffer());
        // Told apart without converting: a text the conversion keeps as it is.
        EXPECT_EQ(sip_dial_text_is_name_addr(c.text), std::string(c.text) == c.expected);
    }
    // Empty and null texts are not name-addrs; the null call also shows that the check accepts a
    // null pointer.
    EXPECT_FALSE(sip_dial_text_is_name_addr(""));
    EXPECT_FALSE(sip_dial_text_is_name_addr(nullptr));
}

TEST_F(HeaderValues, ParseNameAddr)
{
    // The same outputs serve all four parses, so each check below also depends on the call
    // replacing the earlier values.
    CQuorString host, user, display, maddr, transport;
    int port = 0;
    ASSERT_TRUE(sip_name_addr_parse("sip:alice@host:5070;transport=TCP", host, port, user, display, maddr, transport));
    EXPECT_STREQ("host", host.GetBuffer());
    EXPECT_EQ(5070, port);
    EXPECT_STREQ("alice", user.GetBuffer());
    EXPECT_STREQ("TCP", transport.GetBuffer());
    EXPECT_TRUE(display.IsEmpty());
    EXPECT_TRUE(maddr.IsEmpty());

    // The port still holds 5070 from the first parse, so 5060 proves that a missing port is
    // written as the default and not left alone.
    ASSERT_TRUE(sip_name_addr_parse("sip:alice@host", host, port, user, display, maddr, transport));
    EXPECT_EQ(5060, port);
    ASSERT_TRUE(sip_name_addr_parse("\"Al\" <sip:al;p=1@h:0;maddr=10.0.0.9>", host, port, user, display, maddr,
                                    transport));
    EXPECT_EQ(5060, port);                        // port "0" reads as 5060
    EXPECT_STREQ("al", user.GetBuffer());         // user parameters dropped
    EXPECT_STREQ("Al", display.GetBuffer());
    EXPECT_STREQ("10.0.0.9", maddr.GetBuffer());

    // The quote opened before the display name never closes, so the parse fails. Host and display
    // held "h" and "Al" until now; finding them empty shows that a failed parse clears its
    // outputs.
    EXPECT_FALSE(sip_name_addr_parse("\"unclosed <sip:a@h>", host, port, user, display, maddr, transport));
    EXPECT_TRUE(host.IsEmpty());
    EXPECT_TRUE(display.IsEmpty());
}

// Names and values are parallel lists. A parameter without a value still adds an empty entry to
// the values: "lr" takes index 0 with an empty value, which keeps "udp" at index 1 beside
// "transport". Without that entry the two lists would drift apart.
TEST_F(HeaderValues, ParseParamsInStep)
{
    CQuorString host, user, display;
    CQuorStringList names, values;
    int port = 0;
    ASSERT_TRUE(sip_name_addr_parse_params("<sip:a@h;lr;transport=udp>", host, port, user, display, names, values));
    ASSERT_EQ(2, names.GetCount());
    EXPECT_STREQ("lr", names.GetAtIndex(0).GetBuffer());
    EXPECT_TRUE(values.GetAtIndex(0).IsEmpty());
    EXPECT_STREQ("transport", names.GetAtIndex(1).GetBuffer());
    EXPECT_STREQ("udp", values.GetAtIndex(1).GetBuffer());
}

TEST_F(HeaderValues, BuildNameAddr)
{
    CQuorString out;
    EXPECT_TRUE(sip_name_addr_build("b.example", 5070, "bob", "Bob", out));
    EXPECT_STREQ("\"Bob\" <sip:bob@b.example:5070>", out.GetBuffer());
    // Port 0 leaves out the port, an empty user leaves out the "@", and an empty display name
    // leaves out the quotes and the space after them.
    EXPECT_TRUE(sip_name_addr_build("b.example", 0, "", "", out));
    EXPECT_STREQ("<sip:b.example>", out.GetBuffer());
    // A missing host still returns true, so the return value alone does not tell a caller that
    // there is an address. The earlier "<sip:b.example>" must be gone from the output.
    EXPECT_TRUE(sip_name_addr_build("", 5060, "bob", "", out));
    EXPECT_TRUE(out.IsEmpty());                   // no host, no URI
    EXPECT_TRUE(sip_name_addr_build_transport("h", 0, "u", "", "10.0.0.1", "tcp", out));
    EXPECT_STREQ("<sip:u@h;maddr=10.0.0.1;transport=tcp>", out.GetBuffer());
    // Characters that would break up the user part are percent-escaped: the space (0x20) becomes
    // %20 and "@" (0x40) becomes %40. A bare "@" would end the user early and make "c@h" look like
    // the host.
    EXPECT_TRUE(sip_name_addr_build("h", 0, "a b@c", "", out));
    EXPECT_STREQ("<sip:a%20b%40c@h>", out.GetBuffer());
}

// Only the port goes, even when it is not 5060; display name, brackets and URI parameters stay. An
// empty text is reported as a failure.
TEST_F(HeaderValues, NormaliseDropsPort)
{
    CQuorString out;
    ASSERT_TRUE(sip_name_addr_normalize("\"Al\" <sip:al@host:5080;transport=tcp>", out));
    EXPECT_STREQ("\"Al\" <sip:al@host;transport=tcp>", out.GetBuffer());
    EXPECT_FALSE(sip_name_addr_normalize("", out));
}

// Unlike the name-addr form, a request URI loses its port only when it is 5060: 5080 survives in
// the second row. Brackets, display name, password, user parameters and the "?" headers are
// dropped, and "sips:" is written as "sip:". So "sips:alice:pw@host;lr?subject=x" comes down to
// "sip:alice@host;lr".
TEST_F(HeaderValues, RequestUriNormalise)
{
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"<sip:alice@host:5060>", "sip:alice@host"},
        {"sip:alice@host:5080;transport=tcp", "sip:alice@host:5080;transport=tcp"},
        {"sips:alice:pw@host;lr?subject=x", "sip:alice@host;lr"},
        {"\"Al\" <sip:al;x=1@host>", "sip:al@host"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.in);
        CQuorString out;
        ASSERT_TRUE(sip_request_uri_normalize(c.in, out));
        EXPECT_STREQ(c.out, out.GetBuffer());
    }
}

TEST_F(HeaderValues, Tags)
{
    CQuorString before, tag, out;
    sip_name_addr_split_tag("<sip:a@h>;tag=abc;x=1", before, tag);
    EXPECT_STREQ("<sip:a@h>", before.GetBuffer());
    // The split hands back everything behind ";tag=", so parameters that follow the tag come
    // along: "abc;x=1", not "abc".
    EXPECT_STREQ("abc;x=1", tag.GetBuffer());
    // Without a tag the whole text is the part before it, and the "abc;x=1" of the previous call
    // must be cleared.
    sip_name_addr_split_tag("<sip:a@h>", before, tag);
    EXPECT_STREQ("<sip:a@h>", before.GetBuffer());
    EXPECT_TRUE(tag.IsEmpty());

    // The parameter name is matched without regard to case, so ";TAG=abc" counts as a tag and
    // "zzz" is not used. A second tag would make the header ambiguous.
    sip_name_addr_add_tag("<sip:a@h>;TAG=abc", "zzz", out);
    EXPECT_STREQ("<sip:a@h>;TAG=abc", out.GetBuffer());
    sip_name_addr_add_tag("<sip:a@h>", "x9", out);
    EXPECT_STREQ("<sip:a@h>;tag=x9", out.GetBuffer());
    sip_name_addr_add_new_tag("<sip:a@h>", out);
    // "<sip:a@h>" has 9 characters and ";tag=" has 5, so the generated part starts at offset 14.
    // Its value is not predictable; the length check only proves that it is not empty.
    EXPECT_EQ(0, std::strncmp(out.GetBuffer(), "<sip:a@h>;tag=", 14));
    EXPECT_GT(out.GetLength(), 14);

    // The text has 5 + 2040 + 3 = 2048 characters, and ";tag=t" would make it 2054. The output is
    // emptied, not cut short, since a cut address would be a different one.
    std::string longText = "<sip:" + std::string(2040, 'a') + "@h>";
    sip_name_addr_add_tag(longText.c_str(), "t", out);
    EXPECT_TRUE(out.IsEmpty());                   // over 2,047 characters
}

// The tag is a parameter of the header: a "tag" parameter inside the angle
// brackets belongs to the URI and is neither split off nor taken for one.
TEST_F(HeaderValues, TagsInsideTheUriAreNoHeaderTags)
{
    // Brackets count only outside quotes. In the fourth row the quoted name holds ">", an escaped
    // quote and "<", none of which may open or close the URI. In the last row there are no
    // brackets at all, so ";tag=t" belongs to the header and is split off.
    struct { const char* text; const char* before; const char* tag; const char* tagged; } cases[] = {
        {"<sip:alice@exa;tag=mple.com>;tag=a1", "<sip:alice@exa;tag=mple.com>", "a1",
         "<sip:alice@exa;tag=mple.com>;tag=a1"},
        {"<sip:alice@exa;tag=mple.com>", "<sip:alice@exa;tag=mple.com>", "", "<sip:alice@exa;tag=mple.com>;tag=n7"},
        {"\"a;tag=x\" <sip:a@h>", "\"a;tag=x\" <sip:a@h>", "", "\"a;tag=x\" <sip:a@h>;tag=n7"},
        {"\"a>\\\"<b\" <sip:a@h;tag=u>;tag=t", "\"a>\\\"<b\" <sip:a@h;tag=u>", "t",
         "\"a>\\\"<b\" <sip:a@h;tag=u>;tag=t"},
        {"sip:a@h;tag=t", "sip:a@h", "t", "sip:a@h;tag=t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CQuorString before, tag, out;
        sip_name_addr_split_tag(c.text, before, tag);
        EXPECT_STREQ(c.before, before.GetBuffer());
        EXPECT_STREQ(c.tag, tag.GetBuffer());
        // The "n7" may be appended exactly where the split found no tag. Running both functions on
        // the same text keeps their idea of a header tag in step.
        sip_name_addr_add_tag(c.text, "n7", out);
        EXPECT_STREQ(c.tagged, out.GetBuffer());
    }
}

// A To the writer wrote, its mark carried: the tagged text keeps it only for a
// tag of token characters (then it reads and writes as it stands); an unmarked
// To gives an unmarked text. Heap strings, the only ones that carry a mark.
TEST_F(HeaderValues, TaggingAMarkedNameAddrKeepsTheMark)
{
    // A null in the tagged column means that the tag is generated and only the text in front of it
    // can be compared. In the last row the text already has a tag, so "t1" is not used and the
    // marked text passes through with its mark.
    struct {
        const char* text;
        bool marked;
        const char* tag;
        const char* tagged;
        bool markedOut;
    } cases[] = {
        {"<sip:a@h>", true, "9f3a-x.y", "<sip:a@h>;tag=9f3a-x.y", true},
        {"<sip:a@h>;p=1", true, "", nullptr, true},   // a new tag: hex
        {"<sip:a@h>", true, "a b", "<sip:a@h>;tag=a b", false},
        {"<sip:a@h>", true, "\"q\"", "<sip:a@h>;tag=\"q\"", false},
        {"<sip:a@h>", false, "t1", "<sip:a@h>;tag=t1", false},
        {"<sip:a@h>;tag=old", true, "t1", "<sip:a@h>;tag=old", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + std::string(" ") + c.tag);
        // Elements of a vector lie on the heap, unlike the string locals of the other tests. Both
        // are created up front, so no growth of the vector moves them while they are in use.
        std::vector<CQuorString> heap(2);
        heap[0] = c.text;
        if (c.marked)
            heap[0].MarkText();
        sip_name_addr_add_tag(heap[0], c.tag, heap[1]);
        // The compared prefix has 9 + 4 + 5 = 18 characters: the address, ";p=1" and ";tag=".
        if (c.tagged)
            EXPECT_STREQ(c.tagged, heap[1].GetBuffer());
        else
            EXPECT_EQ(0, std::strncmp(heap[1].GetBuffer(), "<sip:a@h>;p=1;tag=", 18));
        EXPECT_EQ(c.markedOut, heap[1].IsTextMarked());
    }
}

TEST_F(HeaderValues, ViaBuildAndRead)
{
    CQuorString out, host, branch;
    int port = 0;
    // A received port of -1 means none is known: rport is then written bare, as a request to the
    // other side to fill it in.
    ASSERT_TRUE(sip_via_build("UDP", "10.0.0.1", 5060, "z9hG4bKabc", "", -1, out));
    EXPECT_STREQ("SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bKabc;rport", out.GetBuffer());
    // An empty branch still writes the bare name ";branch". A known source port fills rport, and
    // the source address follows as received.
    ASSERT_TRUE(sip_via_build("TCP", "10.0.0.1", 5070, "", "1.2.3.4", 5071, out));
    EXPECT_STREQ("SIP/2.0/TCP 10.0.0.1:5070;branch;rport=5071;received=1.2.3.4", out.GetBuffer());
    // A Via without a transport cannot be built; the call fails and clears the value left by the
    // previous build.
    EXPECT_FALSE(sip_via_build("", "h", 5060, "b", "", -1, out));
    EXPECT_TRUE(out.IsEmpty());

    ASSERT_TRUE(sip_via_add_received("SIP/2.0/UDP h:5060;branch=z9hG4bK1;rport", "1.2.3.4", 5062, out));
    // The client's bare rport is filled, never followed by a second one.
    EXPECT_STREQ("SIP/2.0/UDP h:5060;branch=z9hG4bK1;rport=5062;received=1.2.3.4", out.GetBuffer());
    EXPECT_FALSE(sip_via_add_received("garbage", "1.2.3.4", 5062, out));
    // Ports are written as decimal numbers at every width, the case of the
    // rport name aside.
    for (int p : {0, 1, 9, 10, 99, 100, 5060, 65535, 100000, 2147483647}) {
        // The numbers sit on both sides of a change of width, such as 9 and 10 or 99 and 100, and
        // end at the largest 32-bit int.
        SCOPED_TRACE(p);
        ASSERT_TRUE(sip_via_add_received("SIP/2.0/UDP h:5060;branch=z9hG4bK1;RPort", "", p, out));
        // The name keeps the spelling the client sent, and the empty address adds no received
        // parameter. Here 0 is written as "=0", while the sent-by port below is left out when it
        // is 0.
        EXPECT_EQ(std::string(out.GetBuffer()), "SIP/2.0/UDP h:5060;branch=z9hG4bK1;RPort=" + std::to_string(p));
        ASSERT_TRUE(sip_via_build("UDP", "10.0.0.1", p, "b", "", -1, out));
        const std::string sentBy = p > 0 ? "10.0.0.1:" + std::to_string(p) : "10.0.0.1";     // 0: no port
        EXPECT_EQ(std::string(out.GetBuffer()), "SIP/2.0/UDP " + sentBy + ";branch=b;rport");
    }

    // The branch is found although its name is in upper case, and a sent-by without a port reads
    // as 5060.
    ASSERT_TRUE(sip_via_get_host_port_branch("SIP/2.0/UDP pc33.example;BRANCH=z9hG4bK7", host, port, branch));
    EXPECT_STREQ("pc33.example", host.GetBuffer());
    EXPECT_EQ(5060, port);
    EXPECT_STREQ("z9hG4bK7", branch.GetBuffer());
    ASSERT_TRUE(sip_via_get_host_port("SIP/2.0/TCP 10.0.0.2:5099", host, port));
    EXPECT_EQ(5099, port);
}

// The outputs come method first, the reverse of their order in the text. A number with no method
// behind it is refused.
TEST_F(HeaderValues, CSeqSplit)
{
    CQuorString method, number;
    ASSERT_TRUE(sip_cseq_split("101 INVITE", method, number));
    EXPECT_STREQ("INVITE", method.GetBuffer());
    EXPECT_STREQ("101", number.GetBuffer());
    EXPECT_FALSE(sip_cseq_split("101", method, number));
}

TEST_F(HeaderValues, Replaces)
{
    CQuorString user, callId, toTag, fromTag;
    // The Replaces value arrives percent-escaped inside the URI and must be decoded before it is
    // split: %40 is "@", %3B is ";" and %3D is "=", which gives "callid@host;to-tag=1;from-tag=2".
    ASSERT_TRUE(sip_refer_to_parse_replaces(
        "<sip:carol@c.example?Replaces=callid%40host%3Bto-tag%3D1%3Bfrom-tag%3D2>", user, callId, toTag, fromTag));
    EXPECT_STREQ("carol", user.GetBuffer());
    EXPECT_STREQ("callid@host", callId.GetBuffer());
    EXPECT_STREQ("1", toTag.GetBuffer());
    EXPECT_STREQ("2", fromTag.GetBuffer());

    // A Refer-To without Replaces is still a success. Callers tell it apart by the three empty
    // outputs, which must not keep the values of the previous call; false is for text that is no
    // URI.
    ASSERT_TRUE(sip_refer_to_parse_replaces("<sip:carol@c.example>", user, callId, toTag, fromTag));
    EXPECT_STREQ("carol", user.GetBuffer());
    EXPECT_TRUE(callId.IsEmpty() && toTag.IsEmpty() && fromTag.IsEmpty());
    EXPECT_FALSE(sip_refer_to_parse_replaces("not a uri", user, callId, toTag, fromTag));
}

TEST_F(HeaderValues, ChallengeAndCredentials)
{
    CQuorString out;
    ASSERT_TRUE(sip_build_www_authenticate("b.example", "abc", out));
    EXPECT_STREQ("Digest realm=\"b.example\", nonce=\"abc\", algorithm=MD5, qop=\"auth\"", out.GetBuffer());
    // The stale flag adds its parameter between nonce and algorithm and leaves the rest of the
    // text as it was.
    ASSERT_TRUE(sip_build_www_authenticate("b.example", "abc", out, true));
    EXPECT_STREQ("Digest realm=\"b.example\", nonce=\"abc\", stale=true, algorithm=MD5, qop=\"auth\"", out.GetBuffer());
    // A realm that would close the quoted string early is refused.
    EXPECT_FALSE(sip_build_www_authenticate("b\", stale=true, x=\"", "abc", out));

    // The first argument picks the output: true writes the proxy string, false the other one. The
    // strings preset to "unchanged" prove that the one not picked is left alone, not cleared.
    CQuorString auth("unchanged"), proxy;
    ASSERT_TRUE(sip_build_authorization(true, "bob", "<sip:b.example:5060>", "b.example", "n1", "auth", "00000001",
                                        "c1", "", "0123", auth, proxy));
    EXPECT_STREQ("unchanged", auth.GetBuffer());
    // The URI appears without brackets and without its 5060 port. The empty opaque is left out,
    // while qop and nc are written without quotes.
    EXPECT_STREQ("Digest username=\"bob\", realm=\"b.example\", nonce=\"n1\", uri=\"sip:b.example\", "
                 "response=\"0123\", algorithm=MD5, cnonce=\"c1\", qop=auth, nc=00000001",
                 proxy.GetBuffer());
    CQuorString auth2, proxy2("unchanged");
    // Empty realm, qop, nc and cnonce are omitted, not written as empty parameters, and opaque
    // goes last.
    ASSERT_TRUE(sip_build_authorization(false, "bob", "sip:b.example", "", "n1", "", "", "", "op", "0123", auth2,
                                        proxy2));
    EXPECT_STREQ("unchanged", proxy2.GetBuffer());
    EXPECT_STREQ("Digest username=\"bob\", nonce=\"n1\", uri=\"sip:b.example\", response=\"0123\", "
                 "algorithm=MD5, opaque=\"op\"",
                 auth2.GetBuffer());
}

TEST_F(HeaderValues, DigestResponses)
{
    CQuorString r;
    ASSERT_TRUE(sip_digest_response(r, "alice", "secret", "REGISTER", "sip:example.com", "example.com", "abc123"));
    EXPECT_STREQ("d1d211daa2e0d7f43de25792410f5057", r.GetBuffer());     // independent value

    CQuorString nc, cnonce;
    int count = 9;
    // The count is raised before it is used: 9 goes in, 10 comes back, and nc carries it as eight
    // hex digits, "0000000a".
    ASSERT_TRUE(sip_digest_response_qop(r, "alice", "secret", "REGISTER", "<sip:example.com:5060>", "example.com",
                                        "abc123", count, "auth", nc, cnonce));
    EXPECT_EQ(10, count);
    EXPECT_STREQ("0000000a", nc.GetBuffer());
    ASSERT_FALSE(cnonce.IsEmpty());
    // Recomputed with the returned cnonce over the normalised URI.
    static std::string s_cnonce;
    // The lambda below captures nothing, so it can reach this text only because the variable is
    // static.
    s_cnonce = cnonce.GetBuffer();
    digest_ctx ctx;
    digest_ctx_init(&ctx);
    ctx.make_cnonce = [](char* out, std::size_t size) { std::snprintf(out, size, "%s", s_cnonce.c_str()); };
    // An MD5 digest is 32 hex digits, plus one byte for the terminator.
    char expected[33];
    // Starts at 9 like the first count, so both responses hash the same nc; any other start would
    // give a different digest.
    int again = 9;
    // This call gets the plain "sip:example.com", so equal digests prove that the wrapper hashed
    // the normalised URI and not "<sip:example.com:5060>" as passed.
    ASSERT_EQ(0, digest_build_response(&ctx, expected, "alice", "secret", "REGISTER", "sip:example.com", "example.com",
                                       "abc123", &again, "auth", nullptr, nullptr));
    EXPECT_STREQ(expected, r.GetBuffer());
}

TEST_F(HeaderValues, ValueLargerThanScratchFails)
{
    // A user part of 5000 characters must fail the whole parse and come back empty, not as a
    // shortened user that names someone else.
    std::string big = "<sip:" + std::string(5000, 'u') + "@h>";
    CQuorString host, user, display, maddr, transport;
    int port = 0;
    EXPECT_FALSE(sip_name_addr_parse(big.c_str(), host, port, user, display, maddr, transport));
    EXPECT_TRUE(user.IsEmpty());
}

} // namespace
