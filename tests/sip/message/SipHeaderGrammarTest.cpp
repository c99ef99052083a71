/*
 * Runs tables of header texts through the SIP parsers, writers and setters. An accepted text is
 * usually parsed, checked part by part, written and parsed again, so what a writer produces must
 * be readable by its own parser; refused texts must return -1. The setter tests work on a whole
 * message and check what empty, repeated and refused values do to its fields and its state.
 * Records are created by their init function before parsing and live in the fixture's arena, so no
 * test frees them.
 */
#include "tests/sip/message/SipGrammarFixture.h"

#include "sip/message/sip_headers.h"
#include "sip/message/sip_uri.h"

namespace {

class SipHeaderGrammar : public SipGrammarTest {
protected:
    sip_message* msg = nullptr;
    // Each test starts with a fresh message; if the init fails, the fatal assertion keeps the test
    // body from running on a null pointer.
    void SetUp() override { ASSERT_EQ(sip_message_init(&msg, &arena), 0); }

    std::string UriText(const sip_uri* uri)
    {
        char* t = nullptr;
        return uri && sip_uri_to_str(uri, &t, &arena) == 0 ? t : "<none>";
    }
};

// --- name-addr

struct NameAddrCase {
    const char* name;
    const char* text;
    const char* display;    // "-" for none
    const char* uri;
    // In the joined form of the fixture's Params: ";lr;x=1" is expected as "lr,x=1".
    const char* params;
    const char* written;    // null: same as text
};

// Rows with a written text show what the writer normalises: it adds missing angle brackets, puts
// one space before "<", and leading blanks and an empty user are gone. Without brackets,
// parameters belong to the header, so "sip:carol@h;tag=77" gives the uri "sip:carol@h" and the
// parameter tag=77. Inside brackets they stay with the uri, as lr and transport do, and only what
// follows ">" goes to the header.
constexpr NameAddrCase kNameAddrs[] = {
    {"angle_only", "<sip:alice@example.com>", "-", "sip:alice@example.com", "", nullptr},
    {"quoted_display_kept_with_quotes", "\"Alice A.\" <sip:alice@h>;tag=1a2b", "\"Alice A.\"", "sip:alice@h",
     "tag=1a2b", nullptr},
    {"quoted_display_with_escaped_quote", "\"say \\\"hi\\\"\" <sip:a@h>", "\"say \\\"hi\\\"\"", "sip:a@h", "",
     nullptr},
    {"quoted_display_with_comma", "\"Doe, John\" <sip:j@h>", "\"Doe, John\"", "sip:j@h", "", nullptr},
    {"unquoted_two_words", "Bob Smith <sip:bob@h>", "Bob Smith", "sip:bob@h", "", nullptr},
    {"unquoted_display_without_space", "Bob<sip:bob@h>", "Bob", "sip:bob@h", "", "Bob <sip:bob@h>"},
    {"no_angle_with_tag", "sip:carol@h;tag=77", "-", "sip:carol@h", "tag=77", "<sip:carol@h>;tag=77"},
    {"uri_params_inside_angle", "<sip:a@h;lr;transport=tcp>;expires=60", "-", "sip:a@h;lr;transport=tcp",
     "expires=60", nullptr},
    {"param_without_value", "<sip:a@h>;lr;x=1", "-", "sip:a@h", "lr,x=1", nullptr},
    {"leading_spaces", "   <sip:a@h>", "-", "sip:a@h", "", "<sip:a@h>"},
    {"tel_uri", "<tel:+15550123>", "-", "tel:+15550123", "", nullptr},
    {"ipv6_uri", "<sip:[2001:db8::5]:5070>", "-", "sip:[2001:db8::5]:5070", "", nullptr},
    {"empty_user_dropped", "<sip:@hh>", "-", "sip:hh", "", "<sip:hh>"},
};

TEST_F(SipHeaderGrammar, NameAddrParseWriteParse)
{
    for (const auto& c : kNameAddrs) {
        // All rows share one test, so the trace names the row that failed. A failed ASSERT ends
        // the whole loop and leaves the later rows unchecked.
        SCOPED_TRACE(c.name);
        sip_name_addr* na = nullptr;
        ASSERT_EQ(sip_name_addr_init(&na, &arena), 0);
        ASSERT_EQ(sip_name_addr_from_str(na, c.text, &arena), 0);
        // Null is shown as "-", which keeps a missing display name apart from an empty one. Quotes
        // and backslashes are part of the stored name, not stripped from it.
        EXPECT_EQ(na->display_name ? std::string(na->display_name) : "-", c.display);
        EXPECT_EQ(UriText(na->uri), c.uri);
        EXPECT_EQ(Params(na->params), c.params);
        char* out = nullptr;
        ASSERT_EQ(sip_name_addr_to_str(na, &out, &arena), 0);
        EXPECT_EQ(Str(out), c.written ? c.written : c.text);

        sip_name_addr* again = nullptr;
        ASSERT_EQ(sip_name_addr_init(&again, &arena), 0);
        // The second pass reads the written text, not the source, and is compared with it:
        // "Bob<sip:bob@h>" may gain a space once, but writing again must change nothing more.
        ASSERT_EQ(sip_name_addr_from_str(again, out, &arena), 0);
        char* out2 = nullptr;
        ASSERT_EQ(sip_name_addr_to_str(again, &out2, &arena), 0);
        EXPECT_EQ(Str(out2), Str(out));
    }
}

struct Bad { const char* name; const char* text; };
// A uri needs at least six characters, counted after an empty user is dropped. "sip:h" has five
// and is refused; "sip:@h" has six but shrinks to the same five, while "sip:@hh" in the table
// above still leaves the six of "sip:hh" and passes.
constexpr Bad kBadNameAddrs[] = {
    {"empty", ""},
    {"blanks", "   "},
    {"quoted_display_without_angle", "\"Bob\" sip:bob@h"},
    {"unclosed_quote", "\"Bob <sip:bob@h>"},
    {"angle_at_end", "\"Bob\" <"},
    {"only_display_characters", "alice"},
    {"uri_shorter_than_six", "<sip:h>"},
    {"uri_shorter_than_six_once_empty_user_goes", "<sip:@h>"},
    {"missing_close_angle", "<sip:alice@h"},
    {"uri_does_not_parse", "<nocolonhere>"},
    {"empty_param_before_next", "<sip:a@h>;x=;y"},
    {"empty_param_name", "<sip:a@h>;;x"},
    {"line_break_in_display_name", "\"A\r\nB\" <sip:a@h>"},
    {"line_break_in_params", "<sip:a@h>;tag=1\nX: y"},
};

TEST_F(SipHeaderGrammar, NameAddrRefused)
{
    for (const auto& c : kBadNameAddrs) {
        SCOPED_TRACE(c.name);
        sip_name_addr* na = nullptr;
        // A new record for each row, so whatever a refused text left behind cannot influence the
        // next one.
        ASSERT_EQ(sip_name_addr_init(&na, &arena), 0);
        EXPECT_EQ(sip_name_addr_from_str(na, c.text, &arena), -1);
    }
}

TEST_F(SipHeaderGrammar, GenericParamValueRules)
{
    // Params prints "=" as soon as a value is not null, so the expected "tag" for ";tag=" means
    // that the value is null; an empty string would show as "tag=".
    struct { const char* text; int rc; const char* params; } cases[] = {
        {";tag=1;lr", 0, "tag=1,lr"},
        {";tag=", 0, "tag"},            // empty at the end: no value
        {";tag=  ", 0, "tag"},
        {";x=,", 0, "x"},               // blank up to a comma: no value
        {";x=;y", -1, ""},              // empty before another ";"
        {";x= ;y", -1, ""},
        {"; a = b ", 0, "a=b"},         // trimmed
        {";x=\"a;b, c\" ;y", 0, "x=\"a;b, c\",y"},   // separators inside a quoted value
        {";x=\"a\\\"b\"", 0, "x=\"a\\\"b\""},          // a quoted pair
        {";x=a b", 0, "x=a b"},
        {";x\"y=1", -1, ""},           // a name is a token
        {";a b=1", -1, ""},
        {";x=a\"b\"", -1, ""},          // a quote opens only a whole value
        {";x=\"a\"b", -1, ""},
        {";x=\"ab", -1, ""},
        {";", -1, ""},
        {";=v", -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        sip_list* l = nullptr;
        ASSERT_EQ(sip_list_init(&l, &arena), 0);
        EXPECT_EQ(sip_params_parse(l, c.text, &arena), c.rc);
        // What the list holds after a refusal is not part of the rule, so it is compared only
        // after success.
        if (c.rc == 0) {
            EXPECT_EQ(Params(l), c.params);
        }
    }
}

TEST_F(SipHeaderGrammar, ContactStarAndLists)
{
    ASSERT_EQ(sip_set_contact(msg, "*", &arena), 0);
    const sip_name_addr* star = static_cast<const sip_name_addr*>(sip_list_get(msg->contacts, 0));
    ASSERT_NE(star, nullptr);
    // The star is stored as a contact without a uri, so code that walks the contacts has to check
    // uri before using it. sip_contact_to_str turns such an entry back into "*".
    EXPECT_EQ(star->uri, nullptr);
    char* out = nullptr;
    ASSERT_EQ(sip_contact_to_str(star, &out, &arena), 0);
    EXPECT_STREQ(out, "*");
    ASSERT_EQ(sip_set_contact(msg, "<sip:a@h>;expires=0", &arena), 0);
    EXPECT_EQ(msg->contacts->count, 2);
    ASSERT_EQ(sip_contact_to_str(static_cast<const sip_name_addr*>(sip_list_get(msg->contacts, 1)), &out, &arena), 0);
    EXPECT_STREQ(out, "<sip:a@h>;expires=0");
    // A refused contact must not leave a half-built entry behind, so the count stays at 2.
    EXPECT_EQ(sip_set_contact(msg, "bogus", &arena), -1);
    EXPECT_EQ(msg->contacts->count, 2);
}

// --- setter table: empty values, second occurrences, refusals

using Setter = int (*)(sip_message*, const char*, sip_arena*);
// The setters checked here share one signature, which lets a single loop apply the same rules to
// all rows.
struct SetterCase {
    const char* name;
    Setter set;
    const char* good;
    const char* bad;        // null: every text is accepted
    bool single;
};

// With single set, the message has one place for the value and a second call returns -1, even for
// the same text; otherwise each call appends to a list. Content-Type and Accept are tested
// separately because they follow other rules: an unreadable Content-Type returns 0, and an empty
// Accept adds an entry.
const SetterCase kSetters[] = {
    {"from", sip_set_from, "<sip:a@h>;tag=1", "nonsense", true},
    {"to", sip_set_to, "\"B\" <sip:b@h>", "\"B\" sip:b@h", true},
    {"call_id", sip_set_call_id, "abc@host", "@host", true},
    {"cseq", sip_set_cseq, "1 INVITE", "1", true},
    {"content_length", sip_set_content_length, "12", nullptr, true},
    {"mime_version", sip_set_mime_version, "1.0", nullptr, true},
    {"contact", sip_set_contact, "<sip:a@h>", "x", false},
    {"route", sip_set_route, "<sip:p@h;lr>", "<sip:h>", false},
    {"record_route", sip_set_record_route, "<sip:p@h;lr>", "<sip:p@h", false},
    {"via", sip_set_via, "SIP/2.0/UDP h;branch=z9hG4bK1", "SIP/2.0/UDP", false},
    {"accept_encoding", sip_set_accept_encoding, "gzip;q=0.5", ";q=1", false},
    {"accept_language", sip_set_accept_language, "en", ";q", false},
    {"error_info", sip_set_error_info, "<sip:e@h>;x", "sip:e@h", false},
    {"allow", sip_set_allow, "INVITE", nullptr, false},
    {"content_encoding", sip_set_content_encoding, "gzip", nullptr, false},
};

TEST_F(SipHeaderGrammar, SetterRules)
{
    for (const auto& c : kSetters) {
        SCOPED_TRACE(c.name);
        sip_message* m = nullptr;
        ASSERT_EQ(sip_message_init(&m, &arena), 0);
        // The null and empty calls come before the first good value, because only an untouched
        // message can show that its state is still 3.
        EXPECT_EQ(c.set(m, nullptr, &arena), 0);
        EXPECT_EQ(c.set(m, "", &arena), 0);
        EXPECT_EQ(m->state, 3) << "an ignored value changes nothing";
        if (c.bad) {
            EXPECT_EQ(c.set(m, c.bad, &arena), -1);
        }
        EXPECT_EQ(c.set(m, c.good, &arena), 0);
        // Storing a value moves the state from 3 to 2, so the state tells whether a setter changed
        // the message.
        EXPECT_EQ(m->state, 2);
        EXPECT_EQ(c.set(m, c.good, &arena), c.single ? -1 : 0);
        // A line break would start a header of its own.
        EXPECT_EQ(c.set(m, "x\r\nInjected: 1", &arena), -1);
    }
}

TEST_F(SipHeaderGrammar, LineBreaksNeverReachAHeader)
{
    // The three texts use CR LF inside quotes, a lone LF among the parameters and a lone CR in an
    // unquoted name: each of these counts as a line break, wherever it stands.
    const char* texts[] = {
        "\"Eve\r\nX-Evil: 1\" <sip:e@h>",
        "\"Eve\" <sip:e@h>;tag=1\nX-Evil: 1",
        "Eve\r <sip:e@h>",
    };
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        sip_message* m = nullptr;
        ASSERT_EQ(sip_message_init(&m, &arena), 0);
        EXPECT_EQ(sip_set_from(m, t, &arena), -1);
        EXPECT_EQ(sip_set_to(m, t, &arena), -1);
        EXPECT_EQ(sip_set_contact(m, t, &arena), -1);
        // After the refusals the message must look as if no setter had been called: no from, no
        // to, no contact and the state of a new message.
        EXPECT_EQ(m->from, nullptr);
        EXPECT_EQ(m->to, nullptr);
        EXPECT_EQ(m->contacts->count, 0);
        EXPECT_EQ(m->state, 3);
    }
}

// --- Via

struct ViaCase {
    const char* name;
    const char* text;
    // "-" stands for a null field, here as in the table of names.
    const char* version, *transport, *host, *port, *params, *comment;
    // Null means that the writer must return the source text unchanged.
    const char* written;
};

// An IPv6 host is stored without its brackets, and the writer puts them back: "[2001:db8::9]:5070"
// is held as host "2001:db8::9" and port "5070". Code that joins host and port by itself has to
// add them too. An empty value at the end is dropped together with its "=", so "rport=" is written
// as "rport". The version is kept as read, and 3.0 is accepted just like 2.0.
constexpr ViaCase kVias[] = {
    {"udp_with_branch", "SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK776", "2.0", "UDP", "10.0.0.1", "5060",
     "branch=z9hG4bK776", "-", nullptr},
    {"received_without_value_then_branch", "SIP/2.0/UDP h;received;branch=z9hG4bKx", "2.0", "UDP", "h", "-",
     "received,branch=z9hG4bKx", "-", nullptr},
    {"rport_empty_value_at_end", "SIP/2.0/UDP h;branch=b;rport=", "2.0", "UDP", "h", "-", "branch=b,rport", "-",
     "SIP/2.0/UDP h;branch=b;rport"},
    {"ipv6_with_port", "SIP/2.0/TCP [2001:db8::9]:5070;branch=b", "2.0", "TCP", "2001:db8::9", "5070", "branch=b",
     "-", nullptr},
    {"ipv6_without_port", "SIP/2.0/UDP [::1];branch=b", "2.0", "UDP", "::1", "-", "branch=b", "-", nullptr},
    {"comment_after_params", "SIP/2.0/UDP h:5060;branch=b (proxy one)", "2.0", "UDP", "h", "5060", "branch=b",
     "proxy one", nullptr},
    {"spaced_out", "SIP / 2.0 / UDP  h : 5060 ;branch=b", "2.0", "UDP", "h", "5060", "branch=b", "-",
     "SIP/2.0/UDP h:5060;branch=b"},
    {"quoted_param_value", "SIP/2.0/UDP h;branch=b;x=\"a;b,c\"", "2.0", "UDP", "h", "-", "branch=b,x=\"a;b,c\"", "-",
     nullptr},
    {"other_version_kept", "SIP/3.0/TLS host;branch=b", "3.0", "TLS", "host", "-", "branch=b", "-", nullptr},
};

TEST_F(SipHeaderGrammar, ViaParseWriteParse)
{
    for (const auto& c : kVias) {
        SCOPED_TRACE(c.name);
        sip_via* v = nullptr;
        ASSERT_EQ(sip_via_init(&v, &arena), 0);
        ASSERT_EQ(sip_via_parse(v, c.text, &arena), 0);
        // Null becomes "-", so an absent port or comment differs from an empty one.
        auto field = [](const char* s) { return s ? std::string(s) : "-"; };
        EXPECT_EQ(field(v->version), c.version);
        EXPECT_EQ(field(v->transport), c.transport);
        EXPECT_EQ(field(v->host), c.host);
        EXPECT_EQ(field(v->port), c.port);
        EXPECT_EQ(Params(v->params), c.params);
        EXPECT_EQ(field(v->comment), c.comment);
        char* out = nullptr;
        ASSERT_EQ(sip_via_to_str(v, &out, &arena), 0);
        EXPECT_EQ(Str(out), c.written ? c.written : c.text);
        sip_via* again = nullptr;
        ASSERT_EQ(sip_via_init(&again, &arena), 0);
        // The written form must be readable again and stay the same, which matters for rows such
        // as "spaced_out", where the first writing removes blanks.
        ASSERT_EQ(sip_via_parse(again, out, &arena), 0);
        char* out2 = nullptr;
        ASSERT_EQ(sip_via_to_str(again, &out2, &arena), 0);
        EXPECT_EQ(Str(out2), Str(out));
    }
}

// Each row spoils one part of the line. In the last one the parameter name runs up to the first
// "=", which makes it 0c093", uri; the quote inside keeps it from being a token, so the whole Via
// is refused.
constexpr Bad kBadVias[] = {
    {"line_break", "SIP/2.0/UDP h;branch=b\r\nX: y"},
    {"no_slash", "SIP 2.0 UDP h"},
    {"one_slash", "SIP/2.0 h"},
    {"empty_version", "SIP//UDP h"},
    {"nothing_after_second_slash", "SIP/2.0/"},
    {"no_space_after_transport", "SIP/2.0/UDP"},
    {"no_host", "SIP/2.0/UDP ;branch=b"},
    {"empty_port", "SIP/2.0/UDP h:;branch=b"},
    {"port_not_digits", "SIP/2.0/UDP [::1]:[;branch=b"},
    {"port_with_letters", "SIP/2.0/UDP h:50a;branch=b"},
    {"unclosed_bracket", "SIP/2.0/UDP [::1;branch=b"},
    {"empty_bracket", "SIP/2.0/UDP []:5060"},
    {"unclosed_comment", "SIP/2.0/UDP h (x"},
    {"empty_comment", "SIP/2.0/UDP h ()"},
    {"bad_param", "SIP/2.0/UDP h;=x"},
    {"quote_in_param_name", "SIP/2.0/UDP h:5060;0c093\", uri=, realm=\"r\""},
};

TEST_F(SipHeaderGrammar, ViaRefused)
{
    for (const auto& c : kBadVias) {
        SCOPED_TRACE(c.name);
        sip_via* v = nullptr;
        ASSERT_EQ(sip_via_init(&v, &arena), 0);
        EXPECT_EQ(sip_via_parse(v, c.text, &arena), -1);
    }
}

TEST_F(SipHeaderGrammar, ViaWriterNeedsItsParts)
{
    sip_via* v = nullptr;
    ASSERT_EQ(sip_via_init(&v, &arena), 0);
    char* out = nullptr;
    // The writer refuses the record until version, transport and host are all set. Port, comment
    // and parameters are optional and simply left out, as the final text shows.
    EXPECT_EQ(sip_via_to_str(v, &out, &arena), -1);
    v->version = sip_strdup("2.0", &arena);
    v->transport = sip_strdup("UDP", &arena);
    EXPECT_EQ(sip_via_to_str(v, &out, &arena), -1);
    v->host = sip_strdup("h", &arena);
    EXPECT_EQ(sip_via_to_str(v, &out, &arena), 0);
    EXPECT_STREQ(out, "SIP/2.0/UDP h");
}

// --- CSeq, Call-ID

TEST_F(SipHeaderGrammar, CSeqAndCallId)
{
    // The limit is on the value, not on the number of digits: 00000000001 and 99999999999 both
    // have eleven, but only the first fits. 4294967295 is the largest 32-bit value and the next
    // number is refused. 184467440737095516160 is ten times 2 to the 64th, so a 64-bit sum checked
    // only at the end would have wrapped to 0 and passed. Accepted numbers stay text and keep
    // their leading zeros.
    struct { const char* text; int rc; const char* number; const char* method; } cseqs[] = {
        {"314159 INVITE", 0, "314159", "INVITE"},
        {"  2   BYE ", 0, "2", "BYE"},
        {"1", -1, "", ""},
        {"1 ", -1, "", ""},
        // 1*DIGIT LWS Method, the number one 32-bit value: nothing may stand
        // behind the method, since answers copy the CSeq as it stands.
        {"1\tINVITE", 0, "1", "INVITE"},
        {"0 X-ext.m!%*_+`'~", 0, "0", "X-ext.m!%*_+`'~"},
        {"4294967295 NOTIFY", 0, "4294967295", "NOTIFY"},
        {"4294967296 NOTIFY", -1, "", ""},
        {"00000000001 INVITE", 0, "00000000001", "INVITE"},
        {"99999999999 INVITE", -1, "", ""},
        {"184467440737095516160 INVITE", -1, "", ""},
        {"10 CACANCEL sip:agent@192.0.2.10 SIP/2.0", -1, "", ""},
        {"10 INVITE INVITE", -1, "", ""},
        {"-1 INVITE", -1, "", ""},
        {"+1 INVITE", -1, "", ""},
        {"1a INVITE", -1, "", ""},
        {"INVITE 1", -1, "", ""},
        {"1 IN;VITE", -1, "", ""},
        {"1 <INVITE>", -1, "", ""},
        {"1 \"INVITE\"", -1, "", ""},
        {"1,2 INVITE", -1, "", ""},
    };
    for (const auto& c : cseqs) {
        SCOPED_TRACE(c.text);
        sip_cseq* cs = nullptr;
        ASSERT_EQ(sip_cseq_init(&cs, &arena), 0);
        ASSERT_EQ(sip_cseq_parse(cs, c.text, &arena), c.rc);
        // The assertion above has already confirmed the expected refusal, and a refused record has
        // no fields worth reading.
        if (c.rc)
            continue;
        EXPECT_EQ(Str(cs->number), c.number);
        EXPECT_EQ(Str(cs->method), c.method);
        char* out = nullptr;
        ASSERT_EQ(sip_cseq_to_str(cs, &out, &arena), 0);
        sip_cseq* again = nullptr;
        ASSERT_EQ(sip_cseq_init(&again, &arena), 0);
        ASSERT_EQ(sip_cseq_parse(again, out, &arena), 0);
        // The parts are compared instead of the text, since the blanks in "  2   BYE " need not
        // survive the writing.
        EXPECT_EQ(Str(again->number), c.number);
        EXPECT_EQ(Str(again->method), c.method);
    }

    // A Call-ID without "@" is complete and leaves host null, which Str shows as "<null>". Once
    // there is an "@", both sides must be filled, so "num@" is refused rather than read as an id
    // without host.
    struct { const char* text; int rc; const char* number; const char* host; const char* written; } ids[] = {
        {"a84b4c76e66710@pc33.atlanta.com", 0, "a84b4c76e66710", "pc33.atlanta.com", nullptr},
        {"f81d4fae7dec11d0", 0, "f81d4fae7dec11d0", "<null>", nullptr},
        {"x @ y", 0, "x", "y", "x@y"},
        {"@host", -1, "", "", nullptr},
        {"num@", -1, "", "", nullptr},
    };
    for (const auto& c : ids) {
        SCOPED_TRACE(c.text);
        sip_call_id* id = nullptr;
        ASSERT_EQ(sip_call_id_init(&id, &arena), 0);
        ASSERT_EQ(sip_call_id_parse(id, c.text, &arena), c.rc);
        if (c.rc)
            continue;
        EXPECT_EQ(Str(id->number), c.number);
        EXPECT_EQ(Str(id->host), c.host);
        char* out = nullptr;
        ASSERT_EQ(sip_call_id_to_str(id, &out, &arena), 0);
        EXPECT_EQ(Str(out), c.written ? c.written : c.text);
        sip_call_id* again = nullptr;
        ASSERT_EQ(sip_call_id_init(&again, &arena), 0);
        ASSERT_EQ(sip_call_id_parse(again, out, &arena), 0);
        EXPECT_EQ(Str(again->host), Str(id->host));
    }
}

// --- Content-Type, Accept

TEST_F(SipHeaderGrammar, ContentTypeForms)
{
    // The writer puts "; " before a parameter however the source spaced it. The slash has to come
    // before the first semicolon: in "text;x=a/b" it belongs to the parameter value, so the
    // subtype is missing and the text is refused.
    struct { const char* text; int rc; const char* written; } cases[] = {
        {"application/sdp", 0, "application/sdp"},
        {"multipart/mixed;boundary=unique-boundary-1", 0, "multipart/mixed; boundary=unique-boundary-1"},
        {"text/plain ; charset=utf-8", 0, "text/plain; charset=utf-8"},
        {"application", -1, nullptr},
        {"/sdp", -1, nullptr},
        {"application/", -1, nullptr},
        {"text;x=a/b", -1, nullptr},
        {"text/plain;;x", -1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        sip_content_type* ct = nullptr;
        ASSERT_EQ(sip_content_type_init(&ct, &arena), 0);
        ASSERT_EQ(sip_content_type_parse(ct, c.text, &arena), c.rc);
        if (c.rc)
            continue;
        char* out = nullptr;
        ASSERT_EQ(sip_content_type_to_str(ct, &out, &arena), 0);
        EXPECT_EQ(Str(out), c.written);
        sip_content_type* again = nullptr;
        ASSERT_EQ(sip_content_type_init(&again, &arena), 0);
        ASSERT_EQ(sip_content_type_parse(again, out, &arena), 0);
        char* out2 = nullptr;
        ASSERT_EQ(sip_content_type_to_str(again, &out2, &arena), 0);
        EXPECT_EQ(Str(out2), Str(out));
    }
}

TEST_F(SipHeaderGrammar, ContentTypeThatDoesNotParseIsDropped)
{
    // The setter reports success for a text it could not read, so a caller learns of the loss only
    // from the null content_type. The dropped text does not take up the single place either: the
    // next good value is stored.
    EXPECT_EQ(sip_set_content_type(msg, "garbage", &arena), 0);
    EXPECT_EQ(msg->content_type, nullptr);
    EXPECT_EQ(sip_set_content_type(msg, "application/sdp", &arena), 0);
    ASSERT_NE(msg->content_type, nullptr);
    EXPECT_EQ(sip_set_content_type(msg, "text/plain", &arena), -1);
    // The refused second value must not replace the first.
    EXPECT_STREQ(msg->content_type->subtype, "sdp");
}

TEST_F(SipHeaderGrammar, ContentTypeParamWithoutValueCannotBeWritten)
{
    sip_content_type* ct = nullptr;
    ASSERT_EQ(sip_content_type_init(&ct, &arena), 0);
    // A flag without a value is accepted by the parser but cannot be written, unlike ";lr" behind
    // a name-addr. A message that parsed well can therefore still fail when it is written.
    ASSERT_EQ(sip_content_type_parse(ct, "text/plain;flag", &arena), 0);
    char* out = nullptr;
    EXPECT_EQ(sip_content_type_to_str(ct, &out, &arena), -1);
}

TEST_F(SipHeaderGrammar, EmptyAcceptIsOneEmptyEntry)
{
    // Unlike the setters in the table, this one stores an empty value as an entry of its own,
    // which is written as a single blank. With "nothing" refused for its missing slash, the list
    // ends with two entries.
    EXPECT_EQ(sip_set_accept(msg, "", &arena), 0);
    EXPECT_EQ(sip_set_accept(msg, "application/sdp", &arena), 0);
    EXPECT_EQ(sip_set_accept(msg, "nothing", &arena), -1);
    ASSERT_EQ(msg->accepts->count, 2);
    char* out = nullptr;
    ASSERT_EQ(sip_accept_to_str(static_cast<const sip_content_type*>(sip_list_get(msg->accepts, 0)), &out, &arena), 0);
    EXPECT_STREQ(out, " ");
    ASSERT_EQ(sip_accept_to_str(static_cast<const sip_content_type*>(sip_list_get(msg->accepts, 1)), &out, &arena), 0);
    EXPECT_STREQ(out, "application/sdp");
}

// --- elements and plain values

TEST_F(SipHeaderGrammar, ElementsAndInfos)
{
    // The info form requires angle brackets and keeps them in the element. Parameters start only
    // after ">", so in "<sip:not-in-service@h;x=1>;y" the x=1 stays inside the element and y is
    // the only parameter. The plain form ends its element at the first semicolon and trims blanks
    // around it.
    struct { const char* text; bool info; int rc; const char* element; const char* params; } cases[] = {
        {"gzip;q=0.8", false, 0, "gzip", "q=0.8"},
        {" en-US ", false, 0, "en-US", ""},
        {";q=1", false, -1, "", ""},
        {"<http://www.example.com/alice/photo.jpg> ;purpose=icon", true, 0,
         "<http://www.example.com/alice/photo.jpg>", "purpose=icon"},
        {"<sip:not-in-service@h;x=1>;y", true, 0, "<sip:not-in-service@h;x=1>", "y"},
        {"sip:e@h", true, -1, "", ""},
        {"<", true, -1, "", ""},
        {"<sip:e@h", true, -1, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        sip_element* el = nullptr;
        ASSERT_EQ(sip_element_init(&el, &arena), 0);
        int rc = c.info ? sip_element_parse_info(el, c.text, &arena) : sip_element_parse(el, c.text, &arena);
        ASSERT_EQ(rc, c.rc);
        if (rc)
            continue;
        EXPECT_EQ(Str(el->element), c.element);
        EXPECT_EQ(Params(el->params), c.params);
        char* out = nullptr;
        // The writer is chosen by the same flag as the parser, since each form has its own pair.
        ASSERT_EQ((c.info ? sip_info_to_str : sip_element_to_str)(el, &out, &arena), 0);
        sip_element* again = nullptr;
        ASSERT_EQ(sip_element_init(&again, &arena), 0);
        ASSERT_EQ(c.info ? sip_element_parse_info(again, out, &arena) : sip_element_parse(again, out, &arena), 0);
        EXPECT_EQ(Str(again->element), c.element);
        EXPECT_EQ(Params(again->params), c.params);
    }
}

TEST_F(SipHeaderGrammar, PlainValuesAreKeptAsTheyStand)
{
    EXPECT_EQ(sip_set_allow(msg, "INVITE", &arena), 0);
    EXPECT_EQ(sip_set_allow(msg, "ACK", &arena), 0);
    EXPECT_EQ(msg->allows->count, 2);
    EXPECT_EQ(sip_set_content_length(msg, "0", &arena), 0);
    // A second Content-Length is refused even when it repeats the first.
    EXPECT_EQ(sip_set_content_length(msg, "0", &arena), -1);
    char* out = nullptr;
    ASSERT_EQ(sip_value_to_str(msg->content_length, &out, &arena), 0);
    EXPECT_STREQ(out, "0");
    // The writer hands out a copy, so a caller that changes the text does not change the message.
    EXPECT_NE(out, msg->content_length->value);
    sip_value* v = nullptr;
    ASSERT_EQ(sip_value_init(&v, &arena), 0);
    // The parser itself refuses an empty text, whereas the setters in the table return 0 for one.
    EXPECT_EQ(sip_value_parse(v, "", &arena), -1);
}

} // namespace
