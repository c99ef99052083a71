// Messages that RFC 3261's grammar allows, written the way other SIP
// implementations write them: each parses, is written, parses again and is
// written to the same text, so every field survived; the message data object
// takes the same text and writes a message that parses again. The written
// texts also go through tshark's SIP dissector (SipTsharkCheck.cpp). The
// malformed counterparts stay refused.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sip/message/CMsgDataSIP.h"
#include "sip/message/sip_msg_access.h"
#include "tests/sip/message/SipTestUtil.h"

using namespace siptest;

namespace {

const std::string kHead =
    "Via: SIP/2.0/UDP pc33.atlanta.example.com;branch=z9hG4bK776asdhds\n"
    "Max-Forwards: 70\n"
    "To: Bob <sip:bob@biloxi.example.com>\n"
    "From: Alice <sip:alice@atlanta.example.com>;tag=1928301774\n"
    "Call-ID: a84b4c76e66710@pc33.atlanta.example.com\n";

std::string Invite(const std::string& headers)
{
    return "INVITE sip:bob@biloxi.example.com SIP/2.0\n" + kHead + "CSeq: 314159 INVITE\n" + headers;
}

struct RoundTripCase {
    const char* name;
    std::string text;                            // "\n" becomes CR LF unless raw
    bool raw;
    std::function<void(const sip_message*)> check;   // run on both parses
};

std::string DisplayOf(const sip_name_addr* na)
{
    return na && na->display_name ? std::string(na->display_name, sip_name_addr_display_length(na)) : "<null>";
}

std::string UserOf(const sip_uri* uri)
{
    return uri && uri->user ? std::string(uri->user, sip_uri_user_length(uri)) : "<null>";
}

const std::string kBinaryPart = std::string("\x01\x02\r\n\xff\xfe\r\r\n\n--not-the-boundary\r\n\x7f", 26);

const std::vector<RoundTripCase>& Cases()
{
    static const std::vector<RoundTripCase> cases = {
        {"folding_in_every_allowed_place",
         "INVITE sip:bob@biloxi.example.com SIP/2.0\n"
         "Via: SIP/2.0/UDP pc33.atlanta.example.com\n ;branch=z9hG4bK776asdhds\n"
         "Via:\n SIP/2.0/TCP 10.0.0.7:5060;\n\tbranch=z9hG4bKa\n"
         "Max-Forwards:\n\t70\n"
         "To: Bob\n <sip:bob@biloxi.example.com>\n"
         "From: Alice <sip:alice@atlanta.example.com>\n  ;tag=1928301774\n"
         "Call-ID: a84b4c76e66710@pc33.atlanta.example.com\n"
         "CSeq: 314159\n INVITE\n"
         "Contact: <sip:alice@pc33.atlanta.example.com>,\n <sip:alice@10.0.0.8>\n"
         "Subject: one\n two\n\t three\n\n",
         false,
         [](const sip_message* m) {
             EXPECT_EQ(2, Count(m->vias));
             EXPECT_EQ(2, Count(m->contacts));
             EXPECT_EQ("INVITE", Str(m->cseq->method));
             EXPECT_EQ("Bob", Str(m->to->display_name));
         }},
        {"lws_around_separators",
         "OPTIONS sip:bob@biloxi.example.com SIP/2.0\n"
         "Via : SIP / 2.0 / UDP pc33.atlanta.example.com ; branch = z9hG4bK776asdhds ; rport\n"
         "Max-Forwards :70\n"
         "To:<sip:bob@biloxi.example.com>\n"
         "From : \"Alice\"   <sip:alice@atlanta.example.com> ; tag = 88\n"
         "Call-ID:a84b4c76e66710\n"
         "CSeq :  63104   OPTIONS\n"
         "Contact : <sip:alice@pc33.atlanta.example.com> ; expires = 60 ; q = 0.5\n"
         "Accept : application/sdp ; level = 1 , text/plain\n\n",
         false,
         [](const sip_message* m) {
             auto* via = At<sip_via>(m->vias, 0);
             EXPECT_EQ("2.0", Str(via->version));
             EXPECT_EQ("UDP", Str(via->transport));
             EXPECT_EQ(2, Count(via->params));
             EXPECT_EQ("\"Alice\"", Str(m->from->display_name));
             EXPECT_EQ(2, Count(m->accepts));
         }},
        {"unusual_tokens_in_method_and_branch",
         "N.x!%*_+`'~- sip:bob@biloxi.example.com SIP/2.0\n"
         "Via: SIP/2.0/UDP pc33.atlanta.example.com;branch=z9hG4bK-.!%*_+`'~x\n"
         "To: <sip:bob@biloxi.example.com>\n"
         "From: <sip:alice@atlanta.example.com>;tag=a-.!%*_+`'~\n"
         "Call-ID: a-.!%*_+`'~()<>:\\\"/[]?{}@host\n"
         "CSeq: 1 N.x!%*_+`'~-\n\n",
         false,
         [](const sip_message* m) {
             EXPECT_EQ("N.x!%*_+`'~-", Str(m->method));
             EXPECT_EQ("z9hG4bK-.!%*_+`'~x", Str(At<sip_param>(At<sip_via>(m->vias, 0)->params, 0)->value));
         }},
        {"quoted_pairs_in_display_name",
         Invite("Contact: \"A \\\"quoted\\\" \\\\ name\\\a\\\x7f\\\x01\" <sip:alice@pc33.atlanta.example.com>\n\n"),
         false,
         [](const sip_message* m) {
             EXPECT_EQ("\"A \\\"quoted\\\" \\\\ name\\\a\\\x7f\\\x01\"", DisplayOf(At<sip_name_addr>(m->contacts, 0)));
         }},
        {"quoted_pair_of_nul_in_display_name",
         Crlf(Invite("Contact: \"nul")) + std::string("\\\0", 2) + Crlf("after\" <sip:alice@host.example>\n\n"),
         true,
         [](const sip_message* m) {
             EXPECT_EQ(std::string("\"nul\\\0after\"", 12), DisplayOf(At<sip_name_addr>(m->contacts, 0)));
         }},
        {"escapes_in_user_and_parameters",
         Invite("Contact: <sip:%61lice%20smith%3b%40x@pc33.atlanta.example.com;p%61ram=v%61l%2f;x=%3d>\n\n"), false,
         [](const sip_message* m) {
             auto* uri = At<sip_name_addr>(m->contacts, 0)->uri;
             EXPECT_EQ("alice smith;@x", UserOf(uri));
             EXPECT_EQ("param", Str(At<sip_param>(uri->params, 0)->name));
             EXPECT_EQ("val/", Str(At<sip_param>(uri->params, 0)->value));
         }},
        {"escaped_nul_in_user",
         Invite("Contact: <sip:a%00b@host.example>\nContact: <sip:a%00c@host.example>\n\n"), false,
         [](const sip_message* m) {
             EXPECT_EQ(std::string("a\0b", 3), UserOf(At<sip_name_addr>(m->contacts, 0)->uri));
             EXPECT_EQ(std::string("a\0c", 3), UserOf(At<sip_name_addr>(m->contacts, 1)->uri));
         }},
        {"unusual_request_uri_scheme",
         "OPTIONS im.x-y+z1:alice@example.com SIP/2.0\n" + kHead + "CSeq: 2 OPTIONS\n\n", false,
         [](const sip_message* m) {
             EXPECT_EQ("im.x-y+z1", Str(m->req_uri->scheme));
             EXPECT_EQ("alice@example.com", Str(m->req_uri->raw));
         }},
        {"tel_and_urn_uris",
         "OPTIONS urn:service:sos SIP/2.0\n" + kHead + "CSeq: 2 OPTIONS\n"
         "Contact: <tel:+1-201-555-0123;ext=1>\n\n",
         false,
         [](const sip_message* m) { EXPECT_EQ("service:sos", Str(m->req_uri->raw)); }},
        {"unknown_auth_scheme",
         "REGISTER sip:registrar.biloxi.example.com SIP/2.0\n" + kHead + "CSeq: 1 REGISTER\n"
         "Authorization: SomeScheme opaque-data=here\n"
         "Proxy-Authorization: Other a=\"b, c\", d=e\n\n",
         false,
         [](const sip_message* m) {
             EXPECT_EQ("SomeScheme", Str(At<sip_auth_credentials>(m->authorizations, 0)->auth_type));
         }},
        {"unknown_challenge_scheme",
         "SIP/2.0 401 Unauthorized\n" + kHead + "CSeq: 1 REGISTER\n"
         "WWW-Authenticate: Bearer realm=\"x\", scope=\"a b\"\n"
         "WWW-Authenticate: NewScheme token68=\n"
         "WWW-Authenticate: Digest future-param=1, other=\"x, y\"\n\n",
         false,
         [](const sip_message* m) {
             EXPECT_EQ(3, Count(m->www_authenticates));
             EXPECT_EQ("future-param=1, other=\"x, y\"", Str(At<sip_auth_challenge>(m->www_authenticates, 2)->raw));
         }},
        {"quoted_parameter_values_holding_separators",
         Invite("Via: SIP/2.0/UDP h.example;branch=z9hG4bK2;x=\"a;b, c (d)\"\n"
                "Contact: <sip:alice@pc33.atlanta.example.com>;+sip.instance=\"<urn:uuid:f81d4fae-7dec>\";"
                "methods=\"INVITE, BYE\" ; expires = 60\n\n"),
         false,
         [](const sip_message* m) {
             auto* via = At<sip_via>(m->vias, 1);
             ASSERT_EQ(2, Count(via->params));
             EXPECT_EQ("\"a;b, c (d)\"", Str(At<sip_param>(via->params, 1)->value));
             auto* c = At<sip_name_addr>(m->contacts, 0);
             ASSERT_EQ(3, Count(c->params));
             EXPECT_EQ("+sip.instance", Str(At<sip_param>(c->params, 0)->name));
             EXPECT_EQ("\"INVITE, BYE\"", Str(At<sip_param>(c->params, 1)->value));
             EXPECT_EQ("60", Str(At<sip_param>(c->params, 2)->value));
         }},
        {"other_header_of_separators_only", Invite("Supported: ;;,,;;,;\nOrganization:\nAllow-Events: abc,d\n\n"),
         false,
         [](const sip_message* m) {
             EXPECT_EQ(";;,,;;,;", Other(m, "supported"));
             EXPECT_EQ("abc,d", Other(m, "allow-events"));
         }},
        {"empty_accept_next_to_types", Invite("Accept:\nAccept: application/sdp\nAccept:\n\n"), false,
         [](const sip_message* m) {
             int typed = 0;
             for (int i = 0; i < Count(m->accepts); ++i)
                 if (At<sip_content_type>(m->accepts, i)->type) {
                     ++typed;
                     EXPECT_EQ("sdp", Str(At<sip_content_type>(m->accepts, i)->subtype));
                 }
             EXPECT_EQ(1, typed);
         }},
        {"empty_accepts_only", Invite("Accept:\nAccept:\n\n"), false,
         [](const sip_message* m) { EXPECT_EQ(nullptr, At<sip_content_type>(m->accepts, 0)->type); }},
        {"compact_forms_and_ipv6",
         "MESSAGE sip:[2001:db8::1]:5070;transport=tcp SIP/2.0\n"
         "v: SIP/2.0/TCP [2001:db8::2]:5060;branch=z9hG4bKc\n"
         "t: <sip:[2001:db8::1]>\nf: <sip:a@[2001:db8::2]>;tag=3\ni: c1\n"
         "CSeq: 5 MESSAGE\nc: text/plain\nl: 5\n\nhello",
         false,
         [](const sip_message* m) {
             EXPECT_EQ("2001:db8::1", Str(m->req_uri->host));
             EXPECT_EQ(1, Count(m->bodies));
         }},
        {"multipart_with_binary_parts_without_mime_version",
         Crlf(Invite("Content-Type: multipart/mixed;boundary=unique-boundary-1\n\n"
                     "--unique-boundary-1\nContent-Type: application/octet-stream\n\n")) +
             kBinaryPart + Crlf("\n--unique-boundary-1\n\n") + kBinaryPart + Crlf("\n--unique-boundary-1--\n"),
         true,
         [](const sip_message* m) {
             ASSERT_EQ(2, Count(m->bodies));
             for (int i = 0; i < 2; ++i) {
                 auto* b = At<sip_body>(m->bodies, i);
                 EXPECT_EQ(kBinaryPart, std::string(b->data, b->length));
             }
             EXPECT_NE(nullptr, At<sip_body>(m->bodies, 0)->content_type);
             EXPECT_EQ(nullptr, At<sip_body>(m->bodies, 1)->content_type);
         }},
    };
    return cases;
}

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {
protected:
    CQuorScopedArena m_arena;
};

TEST_P(RoundTrip, ParsesWritesAndParsesToTheSameFields)
{
    const RoundTripCase& c = GetParam();
    const std::string text = c.raw ? c.text : Crlf(c.text);
    Parsed first = Parse(text);
    ASSERT_NE(nullptr, first.msg) << text;
    c.check(first.msg);
    const std::string written = Serialise(first.msg, &first.arena);
    ASSERT_NE("<failed>", written);
    Parsed second = Parse(written);
    ASSERT_NE(nullptr, second.msg) << written;
    c.check(second.msg);
    EXPECT_EQ(written, Serialise(second.msg, &second.arena));
}

// The message data object takes every text the codec takes (its interface
// is a zero-terminated text, so one that carries a NUL reaches it cut) and
// writes a message that parses again.
TEST_P(RoundTrip, MessageDataObjectTakesAndWritesIt)
{
    const RoundTripCase& c = GetParam();
    const std::string text = c.raw ? c.text : Crlf(c.text);
    if (text.find('\0') != std::string::npos)
        GTEST_SKIP() << "a text with a NUL cannot reach a zero-terminated interface";
    CMsgDataSIP data;
    data.AddRef();
    ASSERT_TRUE(data.Parse(text.c_str())) << text;
    CQuorString out;
    ASSERT_TRUE(data.ToText(out)) << text;
    Parsed back = Parse(std::string(out.GetBuffer(), out.GetLength()));
    EXPECT_NE(nullptr, back.msg) << out.GetBuffer();
    if (back.msg)
        Serialise(back.msg, &back.arena);
}

INSTANTIATE_TEST_SUITE_P(Rfc3261, RoundTrip, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// What the grammar does not allow stays refused.
TEST(RoundTripRefusals, MalformedCounterpartsFail)
{
    CQuorScopedArena arena;
    const std::vector<std::pair<const char*, std::string>> refused = {
        {"unbalanced_quote_in_display_name", Invite("Contact: \"Alice <sip:alice@host.example>\n\n")},
        {"unbalanced_quote_in_split_list", Invite("Contact: <sip:a@h1>, \"x <sip:b@h2>\n\n")},
        {"escaped_closing_quote", Invite("Contact: \"Alice\\\" <sip:alice@host.example>\n\n")},
        {"content_length_past_end", Invite("Content-Type: text/plain\nContent-Length: 10\n\nshort")},
        {"content_length_negative", Invite("Content-Type: text/plain\nContent-Length: -1\n\nx")},
        {"unquoted_display_name_with_separators", Invite("Contact: Alice, Bob; <sip:alice@host.example>\n\n")},
        {"request_uri_in_angle_brackets",
         "OPTIONS <sip:bob@biloxi.example.com> SIP/2.0\n" + kHead + "CSeq: 1 OPTIONS\n\n"},
        // Parts that a written message would read differently: a quote in
        // a Via's protocol, text before its bracketed host, a bracket or
        // quote inside a URI.
        {"quote_in_via_protocol", Invite("Via: SIP/2\"0/UDP h.example;branch=z9hG4bK1\n\n")},
        {"text_before_via_ipv6_host", Invite("Via: SIP/2.0/UDP junk [2001:db8::1]:5060;branch=z9hG4bK1\n\n")},
        {"bracket_as_via_port", Invite("Via: SIP/2.0/UDP [h.example]:[;branch=z9hG4bK1\n\n")},
        {"blank_in_via_host", Invite("Via: SIP/2.0/UDP [2001:db8:: 1]:5060;branch=z9hG4bK1\n\n")},
        // Header parameters are named by tokens and a quote opens only a
        // whole quoted value: a quote anywhere else would pair with another
        // one when the parameters are written back (found by the fuzzer).
        {"quote_inside_via_parameter_name",
         Invite("Via: SIP/2.0/UDP bobspc.biloxi.example.com:5060;0c093\", uri=, realm=\"biloxi.example.com\", "
                "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\n\n")},
        {"quote_inside_contact_parameter_name", Invite("Contact: <sip:a@h.example>;x\"y=, z\"\n\n")},
        {"quote_inside_unquoted_parameter_value", Invite("Contact: <sip:a@h.example>;x=a\"b, c\"\n\n")},
        {"text_after_quoted_parameter_value", Invite("Via: SIP/2.0/UDP h.example;x=\"a\"b;branch=z9hG4bK1\n\n")},
        {"unclosed_quoted_parameter_value", Invite("Via: SIP/2.0/UDP h.example;branch=z9hG4bK1;x=\"ab\n\n")},
        {"blank_inside_parameter_name", Invite("From: <sip:a@h.example>;my tag=1\n\n")},
        {"at_sign_in_request_uri_host",
         "OPTIONS sip:@@bob@biloxi.example.com SIP/2.0\n" + kHead + "CSeq: 1 OPTIONS\n\n"},
        // Lists written joined on one line: a lone quote in one entry would
        // open a string over the commas of the entries after it.
        {"quote_in_allow_method", Invite("Allow: \"\nAllow: OPTIONS\n\n")},
        {"quote_in_accept_type", Invite("Accept: \"x/y\nAccept: text/plain\n\n")},
        {"quote_in_accept_language", Invite("Accept-Language: e\"n\nAccept-Language: fr\n\n")},
        {"angle_bracket_inside_uri", Invite("Contact: <sip:a<b@host.example>\n\n")},
        {"quote_inside_uri", Invite("Contact: <sip:a\"b@host.example>\n\n")},
        {"scheme_starting_with_a_digit", "OPTIONS 1im:bob@biloxi.example.com SIP/2.0\n" + kHead + "CSeq: 1 OPTIONS\n\n"},
        {"scheme_with_other_punctuation", "OPTIONS i_m:bob@biloxi.example.com SIP/2.0\n" + kHead + "CSeq: 1 OPTIONS\n\n"},
    };
    for (const auto& [name, text] : refused)
        EXPECT_EQ(nullptr, Parse(Crlf(text)).msg) << name;
}

} // namespace

namespace {

// Long values of the kinds a sender can make as long as it likes: every
// element arrives, and writing gives the same text back. (How long they take
// is measured by the benchmark, never here.)
TEST(RoundTripLong, ManyUnknownAuthParametersAndContactParameters)
{
    CQuorScopedArena arena;
    std::string digest = "Digest username=\"bob\", realm=\"r\", nonce=\"n\"";
    for (int i = 0; i < 8000; ++i)
        digest += ",a=b";
    std::string contact = "<sip:alice@host.example>";
    for (int i = 0; i < 4000; ++i)
        contact += ";p" + std::to_string(i) + "=v";
    Parsed p = Parse(Crlf(Invite("Authorization: " + digest + "\nContact: " + contact + "\n\n")));
    ASSERT_NE(nullptr, p.msg);
    auto* cr = At<sip_auth_credentials>(p.msg->authorizations, 0);
    EXPECT_EQ("\"n\"", Str(cr->nonce));
    EXPECT_EQ("\"bob\"", Str(cr->username));
    auto* c = At<sip_name_addr>(p.msg->contacts, 0);
    ASSERT_EQ(4000, Count(c->params));
    EXPECT_EQ("p3999", Str(At<sip_param>(c->params, 3999)->name));
    std::string written = Serialise(p.msg, &p.arena);
    EXPECT_NE(std::string::npos, written.find("Contact: " + contact + "\r\n"));
}

} // namespace
