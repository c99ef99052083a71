#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sip/message/sip_headers.h"
#include "tests/sip/message/SipTestUtil.h"

using namespace siptest;

namespace {

const std::string kInviteHead =
    "INVITE sip:bob@biloxi.example.com SIP/2.0\n"
    "Via: SIP/2.0/UDP pc33.atlanta.example.com;branch=z9hG4bK776asdhds\n"
    "To: Bob <sip:bob@biloxi.example.com>\n"
    "From: Alice <sip:alice@atlanta.example.com>;tag=1928301774\n"
    "Call-ID: a84b4c76e66710@pc33.atlanta.example.com\n"
    "CSeq: 314159 INVITE\n";

struct ParseCase {
    const char* name;
    std::string text;                      // "\n" becomes CR LF unless raw
    bool raw;
    bool ok;
    std::function<void(const sip_message*)> check;
};

const std::vector<ParseCase>& Cases()
{
    static const std::vector<ParseCase> cases = {
        {"lower_case_version_is_a_request", "sip/2.0 sip:bob@host SIP/2.0\nCall-ID: a\n\n", false, true,
         [](const sip_message* m) {
             EXPECT_EQ("sip/2.0", Str(m->method));
             EXPECT_EQ(0, m->status_code);
         }},
        {"other_version_is_kept", "OPTIONS sip:bob@host SIP/3.0\n\n", false, true,
         [](const sip_message* m) { EXPECT_EQ("SIP/3.0", Str(m->version)); }},
        {"request_line_needs_two_spaces", "OPTIONS sip:bob@host\n\n", false, false, nullptr},
        {"request_uri_must_parse", "OPTIONS bob SIP/2.0\n\n", false, false, nullptr},
        {"status_with_empty_reason", "SIP/2.0 200 \nCall-ID: a\n\n", false, true,
         [](const sip_message* m) {
             EXPECT_EQ(200, m->status_code);
             EXPECT_EQ("", Str(m->reason));
         }},
        {"status_reason_with_spaces", "SIP/2.0 486 Busy Here\n\n", false, true,
         [](const sip_message* m) { EXPECT_EQ("Busy Here", Str(m->reason)); }},
        {"status_code_zero_fails", "SIP/2.0 0 Nothing\n\n", false, false, nullptr},
        {"status_code_not_numeric_fails", "SIP/2.0 2x0 OK\n\n", false, false, nullptr},
        {"start_line_without_line_end_fails", "OPTIONS sip:bob@host SIP/2.0", true, false, nullptr},
        {"empty_text_fails", "", true, false, nullptr},
        {"folded_header_becomes_one_value", "OPTIONS sip:a@h SIP/2.0\nSubject: hello\n world\n\n", false, true,
         [](const sip_message* m) { EXPECT_EQ("hello   world", Other(m, "subject")); }},
        {"folded_with_tab", "OPTIONS sip:a@h SIP/2.0\nSubject: a\n\tb\n\n", false, true,
         [](const sip_message* m) { EXPECT_EQ("a   b", Other(m, "subject")); }},
        {"two_contacts_split", kInviteHead + "Contact: <sip:a@h1>, <sip:b@h2>\n\n", false, true,
         [](const sip_message* m) { EXPECT_EQ(2, Count(m->contacts)); }},
        {"quoted_comma_not_split", kInviteHead + "Contact: \"Doe, John\" <sip:a@h1>\n\n", false, true,
         [](const sip_message* m) {
             ASSERT_EQ(1, Count(m->contacts));
             EXPECT_EQ("\"Doe, John\"", Str(At<sip_name_addr>(m->contacts, 0)->display_name));
         }},
        {"bracketed_comma_not_split", kInviteHead + "Contact: <sip:a,b@h1>, <sip:c@h2>\n\n", false, true,
         [](const sip_message* m) {
             ASSERT_EQ(2, Count(m->contacts));
             EXPECT_EQ("a,b", Str(At<sip_name_addr>(m->contacts, 0)->uri->user));
         }},
        {"from_not_split_keeps_first",
         "OPTIONS sip:a@h SIP/2.0\nFrom: <sip:one@h>, <sip:two@h>\n\n", false, true,
         [](const sip_message* m) {
             ASSERT_NE(nullptr, m->from);
             EXPECT_EQ("one", Str(m->from->uri->user));
         }},
        {"compact_f_is_split_and_fails_as_second_from",
         "OPTIONS sip:a@h SIP/2.0\nf: <sip:one@h>, <sip:two@h>\n\n", false, false, nullptr},
        {"allow_two_commas_fails", "OPTIONS sip:a@h SIP/2.0\nAllow: INVITE,,BYE\n\n", false, false, nullptr},
        {"allow_leading_comma_fails", "OPTIONS sip:a@h SIP/2.0\nAllow: ,INVITE\n\n", false, false, nullptr},
        {"allow_single_char_last_piece_dropped", "OPTIONS sip:a@h SIP/2.0\nAllow: INVITE,BYE,A\n\n", false, true,
         [](const sip_message* m) {
             ASSERT_EQ(2, Count(m->allows));
             EXPECT_EQ("BYE", Str(At<sip_value>(m->allows, 1)->value));
         }},
        {"allow_space_and_char_last_piece_kept", "OPTIONS sip:a@h SIP/2.0\nAllow: INVITE, A\n\n", false, true,
         [](const sip_message* m) {
             ASSERT_EQ(2, Count(m->allows));
             EXPECT_EQ("A", Str(At<sip_value>(m->allows, 1)->value));
         }},
        {"allow_trailing_comma_dropped", "OPTIONS sip:a@h SIP/2.0\nAllow: INVITE,\n\n", false, true,
         [](const sip_message* m) { EXPECT_EQ(1, Count(m->allows)); }},
        {"unbalanced_quote_in_split_value_fails",
         "OPTIONS sip:a@h SIP/2.0\nContact: \"Doe <sip:a@h>, <sip:b@h>\n\n", false, false, nullptr},
        {"supported_split_into_two_other_headers", "OPTIONS sip:a@h SIP/2.0\nSupported: timer, 100REL\n\n", false,
         true,
         [](const sip_message* m) {
             ASSERT_EQ(2, Count(m->headers));
             EXPECT_EQ("100REL", Str(At<sip_param>(m->headers, 1)->value));
         }},
        {"user_agent_never_split", "OPTIONS sip:a@h SIP/2.0\nUser-Agent: x, y\n\n", false, true,
         [](const sip_message* m) { EXPECT_EQ("x, y", Other(m, "user-agent")); }},
        {"two_content_lengths_fail", "OPTIONS sip:a@h SIP/2.0\nContent-Length: 0\nl: 0\n\n", false, false,
         nullptr},
        {"missing_content_length_becomes_zero", "OPTIONS sip:a@h SIP/2.0\n\n", false, true,
         [](const sip_message* m) {
             ASSERT_NE(nullptr, m->content_length);
             EXPECT_EQ("0", Str(m->content_length->value));
             EXPECT_EQ(SIP_MSG_STATE_CHANGED, m->state);
         }},
        {"sdp_without_content_length_takes_rest",
         kInviteHead + "Content-Type: application/sdp\n\nv=0\ns=-\n", false, true,
         [](const sip_message* m) {
             ASSERT_EQ(1, Count(m->bodies));
             EXPECT_EQ(10u, At<sip_body>(m->bodies, 0)->length);
             EXPECT_EQ("10", Str(m->content_length->value));
         }},
        {"other_type_without_content_length_fails", kInviteHead + "Content-Type: text/plain\n\nhello\n", false,
         false, nullptr},
        {"content_length_larger_than_body_fails",
         kInviteHead + "Content-Type: text/plain\nContent-Length: 50\n\nhello\n", false, false, nullptr},
        {"content_length_overflow_fails_not_wraps",
         kInviteHead + "Content-Type: text/plain\nContent-Length: 18446744073709551621\n\nhello", false, false,
         nullptr},
        {"content_length_negative_fails", kInviteHead + "Content-Type: text/plain\nContent-Length: -1\n\nhello",
         false, false, nullptr},
        {"bytes_beyond_content_length_ignored",
         kInviteHead + "Content-Type: text/plain\nContent-Length: 3\n\nhello", false, true,
         [](const sip_message* m) {
             ASSERT_EQ(1, Count(m->bodies));
             EXPECT_EQ("hel", std::string(At<sip_body>(m->bodies, 0)->data, 3));
         }},
        {"content_length_zero_stores_no_body",
         kInviteHead + "Content-Type: text/plain\nContent-Length: 0\n\nxyz", false, true,
         [](const sip_message* m) { EXPECT_EQ(0, Count(m->bodies)); }},
        {"announced_body_that_never_came_fails",
         kInviteHead + "Content-Type: text/plain\nContent-Length: 5\n\n", false, false, nullptr},
        {"one_byte_body_behind_bare_lf", "MESSAGE sip:a@h SIP/2.0\nContent-Type: text/plain\nl: 1\n\nx", true,
         true,
         [](const sip_message* m) {
             ASSERT_EQ(1, Count(m->bodies));
             EXPECT_EQ('x', At<sip_body>(m->bodies, 0)->data[0]);
         }},
        {"zero_length_body_at_end_of_text", "MESSAGE sip:a@h SIP/2.0\r\nContent-Type: text/plain\r\nl: 0\r\n\r\n",
         true, true, [](const sip_message* m) { EXPECT_EQ(0, Count(m->bodies)); }},
        {"content_type_without_empty_line_fails", kInviteHead + "Content-Type: text/plain\n", false, false,
         nullptr},
        {"no_empty_line_without_body_type_parses", kInviteHead, false, true,
         [](const sip_message* m) { EXPECT_NE(nullptr, m->cseq); }},
        {"body_with_zero_bytes", kInviteHead + "Content-Type: application/octet-stream\nContent-Length: 5\n\n" +
                                     std::string("a\0b\0c", 5),
         false, true,
         [](const sip_message* m) {
             ASSERT_EQ(1, Count(m->bodies));
             EXPECT_EQ(std::string("a\0b\0c", 5), std::string(At<sip_body>(m->bodies, 0)->data, 5));
         }},
        {"unknown_header_stored_lower_case", "OPTIONS sip:a@h SIP/2.0\nX-Custom-Thing: Value One\n\n", false,
         true, [](const sip_message* m) { EXPECT_EQ("Value One", Other(m, "x-custom-thing")); }},
        {"header_without_value_is_null", "OPTIONS sip:a@h SIP/2.0\nSubject:\n\n", false, true,
         [](const sip_message* m) { EXPECT_EQ("<null>", Other(m, "subject")); }},
        {"header_of_blanks_is_empty", "OPTIONS sip:a@h SIP/2.0\nSubject:   \n\n", false, true,
         [](const sip_message* m) { EXPECT_EQ("", Other(m, "subject")); }},
        {"header_line_without_colon_fails", "OPTIONS sip:a@h SIP/2.0\nNoColonHere\n\n", false, false, nullptr},
        {"header_line_starting_with_colon_fails", "OPTIONS sip:a@h SIP/2.0\n: value\n\n", false, false, nullptr},
        {"text_ending_inside_header_line_fails", "OPTIONS sip:a@h SIP/2.0\r\nSubject: x", true, false, nullptr},
        {"compact_forms", "OPTIONS sip:a@h SIP/2.0\nv: SIP/2.0/UDP h;branch=z9hG4bK1\ni: id@h\nf: <sip:a@h>;tag=1\n"
                          "t: <sip:b@h>\nm: <sip:a@h>\nl: 0\ne: gzip\n\n",
         false, true,
         [](const sip_message* m) {
             EXPECT_EQ(1, Count(m->vias));
             ASSERT_NE(nullptr, m->call_id);
             EXPECT_EQ("id", Str(m->call_id->number));
             EXPECT_NE(nullptr, m->from);
             EXPECT_NE(nullptr, m->to);
             EXPECT_EQ(1, Count(m->contacts));
             EXPECT_EQ(1, Count(m->content_encodings));
         }},
        {"other_compact_form_is_other_header", "OPTIONS sip:a@h SIP/2.0\nk: 100rel\n\n", false, true,
         [](const sip_message* m) { EXPECT_EQ("100rel", Other(m, "k")); }},
        {"lf_only_line_ends", "SIP/2.0 180 Ringing\nCSeq: 1 INVITE\n\n", true, true,
         [](const sip_message* m) { EXPECT_EQ("1", Str(m->cseq->number)); }},
        {"multipart_two_parts",
         kInviteHead + "Mime-Version: 1.0\nContent-Type: multipart/mixed;boundary=\"xyz\"\n\n"
                       "--xyz\nContent-Type: application/sdp\n\nv=0\n--xyz\n"
                       "Content-Type: application/rs-metadata+xml\nContent-Disposition: recording-session\n\n"
                       "<x/>\n--xyz--\n",
         false, true,
         [](const sip_message* m) {
             ASSERT_EQ(2, Count(m->bodies));
             auto* a = At<sip_body>(m->bodies, 0);
             auto* b = At<sip_body>(m->bodies, 1);
             ASSERT_NE(nullptr, a->content_type);
             EXPECT_EQ("sdp", Str(a->content_type->subtype));
             EXPECT_EQ("v=0", std::string(a->data, a->length));
             ASSERT_NE(nullptr, b->content_type);
             EXPECT_EQ("rs-metadata+xml", Str(b->content_type->subtype));
             EXPECT_EQ(1, Count(b->headers));
             EXPECT_EQ("<x/>", std::string(b->data, b->length));
         }},
        {"multipart_without_boundary_fails",
         kInviteHead + "Content-Type: multipart/mixed\n\n--xyz\n\nabc\n--xyz--\n", false, false, nullptr},
        {"multipart_without_closing_separator_fails",
         kInviteHead + "Content-Type: multipart/mixed;boundary=xyz\n\n--xyz\nContent-Type: a/b\n\nabc\n", false,
         false, nullptr},
        {"multipart_empty_part_content_fails",
         kInviteHead + "Content-Type: multipart/mixed;boundary=xyz\n\n--xyz\nContent-Type: a/b\n\n\n--xyz--\n",
         false, false, nullptr},
    };
    return cases;
}

class ParseTable : public ::testing::TestWithParam<ParseCase> {
protected:
    CQuorScopedArena m_arena;
};

TEST_P(ParseTable, Outcome)
{
    const ParseCase& c = GetParam();
    Parsed p = Parse(c.raw ? c.text : Crlf(c.text));
    ASSERT_EQ(c.ok ? 0 : -1, p.rc);
    if (c.ok && c.check)
        c.check(p.msg);
}

INSTANTIATE_TEST_SUITE_P(Table, ParseTable, ::testing::ValuesIn(Cases()),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(HeaderTable, ThirtyOneNamesInThirtyOneSlots)
{
    EXPECT_EQ(0, sip_header_table_init());
    EXPECT_EQ(0, sip_header_table_init());       // building again is harmless
    const char* names[] = {"accept", "c", "via", "www-authenticate", "proxy-authentication-info", "l"};
    for (const char* n : names) {
        const sip_header_entry* e = sip_header_find(n);
        ASSERT_NE(nullptr, e) << n;
        EXPECT_STREQ(n, e->name);
    }
    EXPECT_EQ(nullptr, sip_header_find("max-forwards"));
    EXPECT_EQ(nullptr, sip_header_find("Via"));  // the table holds lower-case names only
}

TEST(ParseText, FailedParseLeavesWhatWasStored)
{
    CQuorScopedArena arena;
    sip_arena a{};
    sip_message* m = nullptr;
    ASSERT_EQ(0, sip_message_init(&m, &a));
    std::string text = Crlf("OPTIONS sip:a@h SIP/2.0\nCall-ID: x@y\nAllow: A,,B\n\n");
    EXPECT_EQ(-1, sip_message_parse_text(m, text.data(), text.size(), &a));
    EXPECT_NE(nullptr, m->call_id);
}

TEST(ParseText, OnlyTheGivenLengthIsRead)
{
    CQuorScopedArena arena;
    std::string text = Crlf("OPTIONS sip:a@h SIP/2.0\nCall-ID: x@y\n\n");
    std::string longer = text + "Garbage: not part of it";
    sip_arena a{};
    sip_message* m = nullptr;
    ASSERT_EQ(0, sip_message_init(&m, &a));
    ASSERT_EQ(0, sip_message_parse_text(m, longer.data(), text.size(), &a));
    EXPECT_EQ("<none>", Other(m, "garbage"));
}

TEST(SetHeaderSplit, LowerCasesNameInPlace)
{
    CQuorScopedArena arena;
    sip_arena a{};
    sip_message* m = nullptr;
    ASSERT_EQ(0, sip_message_init(&m, &a));
    char name[] = "X-Thing";
    char value[] = "one";
    ASSERT_EQ(0, sip_set_header_split(m, name, value, &a));
    EXPECT_STREQ("x-thing", name);
    EXPECT_EQ("one", Other(m, "x-thing"));
}

TEST(AddOtherHeader, TrimsAndRefusesNullName)
{
    CQuorScopedArena arena;
    sip_arena a{};
    sip_message* m = nullptr;
    ASSERT_EQ(0, sip_message_init(&m, &a));
    EXPECT_EQ(-1, sip_add_other_header(m, nullptr, "v", &a));
    ASSERT_EQ(0, sip_add_other_header(m, "  Name ", " v ", &a));
    EXPECT_EQ("v", Other(m, "Name"));
    EXPECT_EQ(SIP_MSG_STATE_CHANGED, m->state);
}

} // namespace
