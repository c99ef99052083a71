/*
 * Compares the text the serialiser writes with the exact bytes expected. Many tests fill one
 * message through the fixture, change what the case is about, and read the result as a string in
 * which a refusal shows as "<failed>". A written message keeps its text until it is marked as
 * changed, so a field set by hand after a write needs that mark. Later tests call the writers of a
 * body part, a start line and a header list directly, and the last one parses, writes and parses
 * again.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sip/message/sip_headers.h"
#include "tests/sip/message/SipTestUtil.h"

using namespace siptest;

namespace {

// googletest builds a new fixture for each test, so no header or cached text carries over between
// tests.
class Serialise : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, sip_message_init(&m_msg, &m_a)); }

    // The basic request of the table: Via, From, To, Call-ID, CSeq, Contact.
    void Request()
    {
        // The header setters below run in the reverse of the written order, so the order in the
        // expected text can only come from the serialiser itself.
        m_msg->method = sip_strdup("INVITE", &m_a);
        ASSERT_EQ(0, sip_uri_init(&m_msg->req_uri, &m_a));
        m_msg->req_uri->scheme = sip_strdup("sip", &m_a);
        m_msg->req_uri->user = sip_strdup("bob", &m_a);
        m_msg->req_uri->host = sip_strdup("b.example", &m_a);
        ASSERT_EQ(0, sip_set_contact(m_msg, "<sip:alice@10.0.0.1:5060>", &m_a));
        ASSERT_EQ(0, sip_set_cseq(m_msg, "1 INVITE", &m_a));
        ASSERT_EQ(0, sip_set_call_id(m_msg, "abc@a.example", &m_a));
        ASSERT_EQ(0, sip_set_to(m_msg, "<sip:bob@b.example>", &m_a));
        ASSERT_EQ(0, sip_set_from(m_msg, "<sip:alice@a.example>;tag=1", &m_a));
        ASSERT_EQ(0, sip_set_via(m_msg, "SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK1", &m_a));
    }
    void Response(int code, const char* reason)
    {
        m_msg->status_code = code;
        m_msg->reason = reason ? sip_strdup(reason, &m_a) : nullptr;
        // Both fields are written past the setters. Without this call a second Text() would return
        // the cached text of the status before, such as 200 where 404 is expected.
        sip_message_changed(m_msg);
    }
    // The qualifier is needed: inside the fixture the bare name Serialise means the class, not the
    // helper.
    std::string Text() { return siptest::Serialise(m_msg, &m_a); }

    CQuorScopedArena m_arena;
    sip_arena m_a{};
    sip_message* m_msg = nullptr;
};

TEST_F(Serialise, FixedOrderAndZeroLength)
{
    Request();
    // Without a body the length is a bare 0 after one blank; the padding to five columns applies
    // when there are bytes to count.
    EXPECT_EQ("INVITE sip:bob@b.example SIP/2.0\r\n"
              "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK1\r\n"
              "From: <sip:alice@a.example>;tag=1\r\n"
              "To: <sip:bob@b.example>\r\n"
              "Call-ID: abc@a.example\r\n"
              "CSeq: 1 INVITE\r\n"
              "Contact: <sip:alice@10.0.0.1:5060>\r\n"
              "Content-Length: 0\r\n\r\n",
              Text());
    EXPECT_EQ(SIP_MSG_STATE_SERIALISED, m_msg->state);
}

TEST_F(Serialise, ContentLengthFieldRightAligned)
{
    Request();
    std::string sdp = "v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\ns=-\r\nc=IN IP4 10.0.0.1\r\nt=0 0\r\n"
                      "m=audio 4000 RTP/AVP 0\r\na=x-pad:";
    // The text so far has 93 bytes, so 217 pad characters and the closing CR LF bring it to 312.
    sdp += std::string(312 - sdp.size() - 2, 'p') + "\r\n";
    ASSERT_EQ(312u, sdp.size());
    ASSERT_EQ(0, sip_set_content_type(m_msg, "application/sdp", &m_a));
    ASSERT_EQ(0, sip_set_body(m_msg, sdp.data(), sdp.size(), &m_a));
    std::string t = Text();
    // The number is right-aligned in five columns: one blank after the colon, two of padding, then
    // 312.
    EXPECT_NE(std::string::npos, t.find("\r\nContent-Length:   312\r\n\r\n"));
    EXPECT_EQ(312u, t.size() - (t.find("\r\n\r\n") + 4));
}

TEST_F(Serialise, OtherHeaderNameFirstLetterRaised)
{
    Request();
    // Only the first letter is raised: the f after the hyphen stays small, and a name in capitals
    // is left alone.
    ASSERT_EQ(0, sip_add_other_header(m_msg, "max-forwards", "70", &m_a));
    ASSERT_EQ(0, sip_add_other_header(m_msg, "RACK", "1 1 INVITE", &m_a));
    ASSERT_EQ(0, sip_add_other_header(m_msg, "subject", nullptr, &m_a));
    std::string t = Text();
    EXPECT_NE(std::string::npos, t.find("\r\nMax-forwards: 70\r\n"));
    EXPECT_NE(std::string::npos, t.find("\r\nRACK: 1 1 INVITE\r\n"));
    EXPECT_NE(std::string::npos, t.find("\r\nSubject: \r\n"));
}

TEST_F(Serialise, InfoHeadersComeAfterMimeVersion)
{
    // These two are set before the other headers, Alert-Info first, and are still expected last
    // with Call-Info in front: the order of the calls plays no part.
    ASSERT_EQ(0, sip_set_alert_info(m_msg, "<http://a.example/ring>", &m_a));
    ASSERT_EQ(0, sip_set_call_info(m_msg, "<http://a.example/photo>;purpose=icon", &m_a));
    Request();
    ASSERT_EQ(0, sip_set_mime_version(m_msg, "1.0", &m_a));
    std::string t = Text();
    std::size_t mime = t.find("Mime-Version: 1.0");
    std::size_t call = t.find("Call-Info: ");
    std::size_t alert = t.find("Alert-Info: ");
    ASSERT_NE(std::string::npos, mime);
    EXPECT_LT(t.find("Via: "), mime);
    EXPECT_LT(mime, call);
    EXPECT_LT(call, alert);
}

TEST_F(Serialise, AllowJoinedOnOneLine)
{
    Request();
    ASSERT_EQ(0, sip_set_allow(m_msg, "INVITE", &m_a));
    ASSERT_EQ(0, sip_set_allow(m_msg, "BYE", &m_a));
    EXPECT_NE(std::string::npos, Text().find("\r\nAllow: INVITE, BYE\r\n"));
}

TEST_F(Serialise, MultipartWithMimeVersionIsFramed)
{
    Request();
    ASSERT_EQ(0, sip_set_mime_version(m_msg, "1.0", &m_a));
    ASSERT_EQ(0, sip_set_content_type(m_msg, "multipart/mixed;boundary=\"b0\"", &m_a));
    // This part ends in a CR LF of its own, which is content. The writer adds another before the
    // next delimiter, so a reader that takes that one off gets the five bytes back.
    ASSERT_EQ(0, sip_set_body(m_msg, "v=0\r\n", 5, &m_a));
    ASSERT_EQ(0, sip_set_body(m_msg, "<x/>", 4, &m_a));
    std::string t = Text();
    std::string body = t.substr(t.find("\r\n\r\n") + 4);
    // Parts without header lines begin with the empty line that ends them.
    EXPECT_EQ("\r\n--b0\r\n\r\nv=0\r\n\r\n--b0\r\n\r\n<x/>\r\n--b0--\r\n", body);
    char expect[32];
    // The length counts the framing too: the 9 content bytes become 39 with the delimiters and
    // empty lines.
    std::snprintf(expect, sizeof expect, "Content-Length: %5zu\r\n", body.size());
    EXPECT_NE(std::string::npos, t.find(expect));
}

// A body built whole under a multipart type without Mime-Version carries its
// own delimiters: the bodies follow one another as they stand.
TEST_F(Serialise, MultipartWithoutMimeVersionBackToBack)
{
    Request();
    ASSERT_EQ(0, sip_set_content_type(m_msg, "multipart/mixed;boundary=\"b0\"", &m_a));
    ASSERT_EQ(0, sip_set_body(m_msg, "one", 3, &m_a));
    ASSERT_EQ(0, sip_set_body(m_msg, "two", 3, &m_a));
    std::string t = Text();
    EXPECT_EQ("onetwo", t.substr(t.find("\r\n\r\n") + 4));
    EXPECT_NE(std::string::npos, t.find("Content-Length:     6\r\n"));
}

// Parts of a received multipart body are framed again without Mime-Version,
// and a part without header lines starts with the empty line that ends them.
TEST_F(Serialise, ReceivedPartsFramedWithoutMimeVersion)
{
    Request();
    ASSERT_EQ(0, sip_set_content_type(m_msg, "multipart/mixed;boundary=\"b0\"", &m_a));
    ASSERT_EQ(0, sip_set_body(m_msg, "one", 3, &m_a));
    ASSERT_EQ(0, sip_set_body(m_msg, "two", 3, &m_a));
    // This flag is the only difference from the test before, and it turns the framing on even
    // without Mime-Version.
    m_msg->parts = 1;
    std::string t = Text();
    EXPECT_EQ("\r\n--b0\r\n\r\none\r\n--b0\r\n\r\ntwo\r\n--b0--\r\n", t.substr(t.find("\r\n\r\n") + 4));
    // The opening delimiter with its line ends and empty line takes 10 bytes, the middle one 10
    // and the closing one 10; with two contents of 3 that makes 36.
    EXPECT_NE(std::string::npos, t.find("Content-Length:    36\r\n"));
}

// A part whose content holds a delimiter line would be cut there by any
// reader: such a body is not written, while "--" and the boundary inside a
// line are plain content.
TEST_F(Serialise, PartHoldingItsDelimiterFails)
{
    // The delimiter stands at the very start, after a CR LF, and after a bare LF at the end of the
    // content; all three positions count as the beginning of a line.
    for (const char* content : {"--b0\r\nX", "one\r\n--b0\r\nX", "one\n--b0"}) {
        SCOPED_TRACE(content);
        // Each case needs a fresh message, because sip_set_body adds to the bodies already there
        // instead of replacing them.
        ASSERT_EQ(0, sip_message_init(&m_msg, &m_a));
        Request();
        ASSERT_EQ(0, sip_set_content_type(m_msg, "multipart/mixed;boundary=\"b0\"", &m_a));
        ASSERT_EQ(0, sip_set_body(m_msg, content, std::strlen(content), &m_a));
        m_msg->parts = 1;
        EXPECT_EQ("<failed>", Text());
    }
    ASSERT_EQ(0, sip_message_init(&m_msg, &m_a));
    Request();
    ASSERT_EQ(0, sip_set_content_type(m_msg, "multipart/mixed;boundary=\"b0\"", &m_a));
    // The first line has the delimiter behind an x and the second begins with a single hyphen, so
    // neither begins with "--b0".
    ASSERT_EQ(0, sip_set_body(m_msg, "x--b0 \r\n-b0", 12, &m_a));
    m_msg->parts = 1;
    EXPECT_NE("<failed>", Text());
}

// Several bodies under a type that is not multipart follow one another.
TEST_F(Serialise, BodiesOfOtherTypeBackToBack)
{
    Request();
    ASSERT_EQ(0, sip_set_content_type(m_msg, "text/plain", &m_a));
    ASSERT_EQ(0, sip_set_body(m_msg, "one", 3, &m_a));
    ASSERT_EQ(0, sip_set_body(m_msg, "two", 3, &m_a));
    std::string t = Text();
    EXPECT_EQ("onetwo", t.substr(t.find("\r\n\r\n") + 4));
    EXPECT_NE(std::string::npos, t.find("Content-Length:     6\r\n"));
}

TEST_F(Serialise, BoundaryOver70Fails)
{
    Request();
    ASSERT_EQ(0, sip_set_mime_version(m_msg, "1.0", &m_a));
    // RFC 2046 limits a boundary to 70 characters, and 71 is the first length over it.
    std::string ct = "multipart/mixed;boundary=" + std::string(71, 'b');
    ASSERT_EQ(0, sip_set_content_type(m_msg, ct.c_str(), &m_a));
    ASSERT_EQ(0, sip_set_body(m_msg, "one", 3, &m_a));
    EXPECT_EQ("<failed>", Text());
}

TEST_F(Serialise, StatusOutsideRangeFails)
{
    // 99 and 700 lie just outside the accepted range, whose upper end 699 is written below.
    for (int code : {99, 700, 0}) {
        Response(code, "X");
        EXPECT_EQ("<failed>", Text()) << code;
        // A failed write leaves no text behind and keeps the message marked as changed, so a later
        // call cannot serve a stale result.
        EXPECT_EQ(nullptr, m_msg->text);
        EXPECT_EQ(SIP_MSG_STATE_CHANGED, m_msg->state);
    }
    Response(699, "Y");
    EXPECT_EQ(0u, Text().find("SIP/2.0 699 Y\r\n"));
}

TEST_F(Serialise, EmptyReasonIsWrittenNotDropped)
{
    Response(200, "");
    // The blank after the code belongs to the status line even when no reason follows it (RFC
    // 3261). A null reason is written just like an empty one.
    EXPECT_EQ("SIP/2.0 200 \r\nContent-Length: 0\r\n\r\n", Text());
    Response(404, nullptr);
    EXPECT_EQ("SIP/2.0 404 \r\nContent-Length: 0\r\n\r\n", Text());
}

TEST_F(Serialise, BodySectionOver99999Fails)
{
    Request();
    // 100000 is the first size with six digits, one more than the columns of the length field can
    // hold.
    std::string big(100000, 'x');
    ASSERT_EQ(0, sip_set_content_type(m_msg, "text/plain", &m_a));
    ASSERT_EQ(0, sip_set_body(m_msg, big.data(), big.size(), &m_a));
    EXPECT_EQ("<failed>", Text());
    EXPECT_EQ(nullptr, m_msg->text);
    EXPECT_EQ(0u, m_msg->text_length);
}

TEST_F(Serialise, BodySectionOf99999Fits)
{
    Request();
    std::string big(99999, 'x');
    ASSERT_EQ(0, sip_set_content_type(m_msg, "text/plain", &m_a));
    ASSERT_EQ(0, sip_set_body(m_msg, big.data(), big.size(), &m_a));
    EXPECT_NE(std::string::npos, Text().find("Content-Length: 99999\r\n"));
}

TEST_F(Serialise, CachedTextUntilChanged)
{
    Request();
    std::string first = Text();
    // The pointer is kept as well, because equal texts alone could also come from writing the
    // message twice.
    char* cached = m_msg->text;
    std::string second = Text();
    EXPECT_EQ(first, second);
    EXPECT_EQ(cached, m_msg->text);              // served from the cache
    ASSERT_EQ(0, sip_add_other_header(m_msg, "Expires", "60", &m_a));
    std::string third = Text();
    EXPECT_NE(first, third);
    EXPECT_NE(std::string::npos, third.find("Expires: 60\r\n"));
}

TEST_F(Serialise, CSeqWithoutMethodFails)
{
    Request();
    m_msg->cseq->method = nullptr;
    sip_message_changed(m_msg);
    EXPECT_EQ("<failed>", Text());
}

TEST_F(Serialise, RequestWithoutUriFails)
{
    m_msg->method = sip_strdup("OPTIONS", &m_a);
    EXPECT_EQ("<failed>", Text());
}

TEST(BodyToStr, PartWithHeadersAndType)
{
    CQuorScopedArena arena;
    sip_arena a{};
    sip_body* b = nullptr;
    ASSERT_EQ(0, sip_body_init(&b, &a));
    char* out = nullptr;
    std::uint64_t n = 0;
    // A part needs both a pointer and a length above 0. Each is missing in turn before the
    // complete part is written.
    EXPECT_EQ(-1, sip_body_to_str(b, &out, &n, &a));     // no bytes
    b->data = sip_strdup("abc", &a);
    b->length = 0;
    EXPECT_EQ(-1, sip_body_to_str(b, &out, &n, &a));     // length 0
    b->length = 3;
    ASSERT_EQ(0, sip_content_type_init(&b->content_type, &a));
    ASSERT_EQ(0, sip_content_type_parse(b->content_type, "application/sdp", &a));
    auto* p = static_cast<sip_param*>(sip_arena_alloc(sizeof(sip_param), &a));
    p->name = sip_strdup("content-disposition", &a);
    p->value = sip_strdup("session", &a);
    ASSERT_EQ(1, sip_list_append(b->headers, p, &a));
    ASSERT_EQ(0, sip_body_to_str(b, &out, &n, &a));
    // The type has a field of its own and is written first, under a lower-case name. Headers from
    // the list follow with the first letter raised, then the empty line and the content.
    EXPECT_EQ("content-type: application/sdp\r\nContent-disposition: session\r\n\r\nabc", std::string(out, n));
}

TEST(StartLine, RequestLineDefaultsVersion)
{
    CQuorScopedArena arena;
    Parsed p = Parse(Crlf("OPTIONS sip:a@h SIP/2.0\n\n"));
    ASSERT_NE(nullptr, p.msg);
    p.msg->version = nullptr;
    char* line = nullptr;
    ASSERT_EQ(0, sip_start_line_to_str(p.msg, &line, &p.arena));
    EXPECT_STREQ("OPTIONS sip:a@h SIP/2.0", line);
}

TEST(WriteHeaderLines, OneLinePerValueAndJoined)
{
    CQuorScopedArena arena;
    Parsed p = Parse(Crlf("OPTIONS sip:a@h SIP/2.0\nAllow: A1, B2\n\n"));
    ASSERT_NE(nullptr, p.msg);
    // The list hands out untyped elements, so the writer must match what the list holds; the
    // compiler cannot check this cast.
    sip_value_writer w = [](const void* r, char** out, sip_arena* a) {
        return sip_value_to_str(static_cast<const sip_value*>(r), out, a);
    };
    char* buffer = nullptr;
    int capacity = 0;
    int end = 0;
    // The parser split "A1, B2" into two values, so two lines of 11 bytes are written from offset
    // 0 and end becomes 22. The 7 is the length of "Allow: ".
    ASSERT_EQ(0, sip_write_header_lines(&buffer, &capacity, 0, p.msg->allows, "Allow: ", 7, w, &end, &p.arena));
    EXPECT_EQ("Allow: A1\r\nAllow: B2\r\n", std::string(buffer, end));
    // Starting at 22 puts the joined line behind the first two instead of over them.
    ASSERT_EQ(0, sip_write_header_joined(&buffer, &capacity, end, p.msg->allows, "Allow: ", 7, w, &end, &p.arena));
    EXPECT_EQ("Allow: A1\r\nAllow: B2\r\nAllow: A1, B2\r\n", std::string(buffer, end));
}

} // namespace

namespace {

TEST(MultipartRoundTrip, PartsSurviveParseAndWrite)
{
    CQuorScopedArena arena;
    std::string text = Crlf("INVITE sip:srs@rec.example SIP/2.0\n"
                            "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK9\n"
                            "From: <sip:src@10.0.0.1>;tag=a\n"
                            "To: <sip:srs@rec.example>\n"
                            "Call-ID: rec1@10.0.0.1\n"
                            "CSeq: 1 INVITE\n"
                            "Require: siprec\n"
                            "Mime-Version: 1.0\n"
                            "Content-Type: multipart/mixed;boundary=\"Quor-b1\"\n"
                            "\n"
                            "--Quor-b1\n"
                            "Content-Type: application/sdp\n"
                            "\n"
                            "v=0\n"
                            "o=- 1 1 IN IP4 10.0.0.1\n"
                            "s=-\n"
                            "c=IN IP4 10.0.0.1\n"
                            "t=0 0\n"
                            "m=audio 4000 RTP/AVP 0\n"
                            "a=sendonly\n"
                            "--Quor-b1\n"
                            "Content-Type: application/rs-metadata+xml\n"
                            "Content-Disposition: recording-session\n"
                            "\n"
                            "<recording xmlns='urn:ietf:params:xml:ns:recording:1'/>\n"
                            "--Quor-b1--\n");
    Parsed first = Parse(text);
    ASSERT_NE(nullptr, first.msg);
    ASSERT_EQ(2, Count(first.msg->bodies));
    std::string written = siptest::Serialise(first.msg, &first.arena);
    ASSERT_NE("<failed>", written);
    // Three line ends in a row: the last header's, the empty line's, and the one that opens the
    // first delimiter, which the input does not have.
    EXPECT_NE(std::string::npos, written.find("\r\n\r\n\r\n--Quor-b1\r\ncontent-type: application/sdp\r\n\r\nv=0"));
    EXPECT_EQ(written.size() - written.find("--Quor-b1--\r\n"), 13u);
    Parsed second = Parse(written);
    ASSERT_NE(nullptr, second.msg);
    ASSERT_EQ(2, Count(second.msg->bodies));
    for (int i = 0; i < 2; ++i) {
        auto* a = At<sip_body>(first.msg->bodies, i);
        auto* b = At<sip_body>(second.msg->bodies, i);
        // The CR LF before a delimiter belongs to the delimiter. If the parser kept it as content,
        // each round would make the part two bytes longer and this comparison would fail.
        EXPECT_EQ(std::string(a->data, a->length), std::string(b->data, b->length));
        ASSERT_NE(nullptr, b->content_type);
        EXPECT_STREQ(a->content_type->subtype, b->content_type->subtype);
        EXPECT_EQ(Count(a->headers), Count(b->headers));
    }
}

} // namespace
