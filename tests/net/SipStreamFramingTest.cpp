/*
 * Checks that SIP messages are cut out of a byte stream by their header block and Content-Length,
 * however the bytes arrive. sip_stream_next_message takes one unit off the front of the buffer it
 * is given: a whole message, a keep-alive as a lone \r\n, or an empty string when nothing can be
 * delivered. The table test compares one call's result and the buffer it leaves; the stream tests
 * append chunks to one buffer and drain it after each, so an unfinished message must wait there
 * for its missing bytes. The last test calls sip_stream_cut, which tells waiting from a fault with
 * a named reason.
 */
#include "net/sip_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/CQuorThreadArena.h"

namespace {

// extraHeaders must be empty or whole lines that end in \r\n, because just the blank line is added
// after it. No Content-Length is put in, so a case can leave it out or give a wrong one.
std::string Request(const std::string& extraHeaders, const std::string& body)
{
    return "OPTIONS sip:bob@example.com SIP/2.0\r\n"
           "Via: SIP/2.0/TCP 192.0.2.1:5060;branch=z9hG4bK1\r\n"
           "Call-ID: 1@192.0.2.1\r\n"
           "CSeq: 1 OPTIONS\r\n" +
           extraHeaders + "\r\n" + body;
}

std::string WithLength(const std::string& body)
{
    return Request("Content-Length: " + std::to_string(body.size()) + "\r\n", body);
}

// Runs the socket layer's loop: every result until an empty one; results of
// 8 characters or fewer (keep-alives) are dropped.
void Drain(CQuorString& buffer, std::vector<std::string>& out)
{
    for (;;) {
        CQuorString next = sip_stream_next_message(buffer);
        if (next.IsEmpty())
            return;
        if (next.GetLength() > 8)
            out.emplace_back(next.GetBuffer());
    }
}

// Cuts are offsets into the whole stream in ascending order, not chunk lengths: {3, 10} on 20
// bytes appends bytes 0-2, 3-9 and 10-19. The stream must hold no zero byte, as the chunks are
// passed as C strings.
std::vector<std::string> FeedInChunks(const std::string& stream, const std::vector<size_t>& cuts)
{
    CQuorString buffer;
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t cut : cuts) {
        buffer.Append(stream.substr(from, cut - from).c_str());
        from = cut;
        Drain(buffer, out);
    }
    buffer.Append(stream.substr(from).c_str());
    Drain(buffer, out);
    // Matching messages alone would not show bytes that were left behind, so the buffer must also
    // end up empty.
    EXPECT_TRUE(buffer.IsEmpty()) << "left over: " << buffer.GetBuffer();
    return out;
}

// The name becomes part of the test's name, so it must be unique and hold just letters, digits and
// underscores.
struct FrameCase {
    const char* name;
    std::string buffer;
    std::string result;      // expected result of one call
    std::string rest;        // expected buffer afterwards
};

std::vector<FrameCase> FrameCases()
{
    const std::string m0 = WithLength("");
    const std::string m12 = WithLength("hello world!");
    const std::string spaced = Request("Content-Length:   12\r\n", "hello world!");
    const std::string compact = Request("l: 12\r\n", "hello world!");
    const std::string compactUpper = Request("L:12\r\n", "hello world!");
    const std::string blankBeforeColon = Request("Content-Length \t: 12\r\n", "hello world!");
    const std::string lowerCase = Request("content-LENGTH: 12\r\n", "hello world!");
    const std::string folded = Request("Content-Length:\r\n 12\r\n", "hello world!");
    // Taking the 4 from the longer name would end the message after "hell"; the whole header name
    // has to match, not its tail.
    const std::string decoy = Request("X-Original-Content-Length: 4\r\nContent-Length: 12\r\n", "hello world!");
    const std::string decoyOnly = Request("X-Original-Content-Length: 0\r\n", "");
    const std::string valueDecoy = Request("Subject: see Content-Length: 0\r\n", "");
    // The blank line after Content-Type ends the headers, so the length line behind it is body
    // text and the message counts as having no length.
    const std::string lengthInBody = Request("Content-Type: text/plain\r\n", "Content-Length: 0\r\n\r\n");
    const std::string lengthlessCompactName = Request("Lx: 0\r\n", "");
    const std::string negative = Request("Content-Length: -1\r\n", "");
    // This is 2^32 - 1, the value -1 takes in 32 unsigned bits; the next one does not fit in a
    // signed 64-bit number either.
    const std::string huge = Request("Content-Length: 4294967295\r\n", "");
    const std::string tooLong = Request("Content-Length: 99999999999999999999\r\n", "");
    // An empty result beside a full rest means nothing was taken: the message is incomplete or has
    // no usable length. Three \r\n before m0 leave in one call as a single \r\n, while one lone
    // \r\n is skipped and m0 itself is returned. m0 has no body, so dropping its last two bytes
    // removes the blank line that ends the headers. In the last row a length of 5 delivers "hello"
    // and leaves " world!" behind.
    return {
        {"empty_buffer", "", "", ""},
        {"keepalive_alone", "\r\n\r\n", "\r\n", ""},
        {"keepalive_run_before_message", "\r\n\r\n\r\n" + m0, "\r\n", m0},
        {"single_crlf_before_message", "\r\n" + m0, m0, ""},
        {"header_block_incomplete", m0.substr(0, m0.size() - 2), "", m0.substr(0, m0.size() - 2)},
        {"body_incomplete", m12.substr(0, m12.size() - 1), "", m12.substr(0, m12.size() - 1)},
        {"two_messages_first_only", m12 + m0, m12, m0},
        {"spaces_after_colon", spaced, spaced, ""},
        {"compact_form", compact, compact, ""},
        {"compact_form_upper_case", compactUpper, compactUpper, ""},
        {"blank_before_colon", blankBeforeColon, blankBeforeColon, ""},
        {"name_in_any_case", lowerCase, lowerCase, ""},
        {"folded_value", folded, folded, ""},
        {"longer_name_ending_in_content_length", decoy, decoy, ""},
        {"only_longer_name_never_delivered", decoyOnly, "", decoyOnly},
        {"name_inside_a_value_never_delivered", valueDecoy, "", valueDecoy},
        {"name_inside_the_body_not_taken", lengthInBody, "", lengthInBody},
        {"name_starting_with_l_not_compact", lengthlessCompactName, "", lengthlessCompactName},
        {"negative_length_never_delivered", negative, "", negative},
        {"all_bits_length_never_delivered", huge, "", huge},
        {"overlong_length_never_delivered", tooLong, "", tooLong},
        {"short_length_leaves_surplus", Request("Content-Length: 5\r\n", "hello world!"),
         Request("Content-Length: 5\r\n", "hello"), " world!"},
    };
}

class FrameOneCall : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameOneCall, MatchesTable)
{
    const FrameCase& c = GetParam();
    CQuorString buffer(c.buffer.c_str());
    CQuorString result = sip_stream_next_message(buffer);
    EXPECT_EQ(std::string(result.GetBuffer()), c.result);
    EXPECT_EQ(std::string(buffer.GetBuffer()), c.rest);
}

INSTANTIATE_TEST_SUITE_P(Table, FrameOneCall, ::testing::ValuesIn(FrameCases()),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(StreamFraming, PipelinedMessagesComeOutInOrderThenNothing)
{
    const std::string a = WithLength("first body");
    const std::string b = WithLength("");
    const std::string c = Request("l: 6\r\n", "third!");
    CQuorString buffer((a + b + c).c_str());
    EXPECT_EQ(std::string(sip_stream_next_message(buffer).GetBuffer()), a);
    EXPECT_EQ(std::string(sip_stream_next_message(buffer).GetBuffer()), b);
    EXPECT_EQ(std::string(sip_stream_next_message(buffer).GetBuffer()), c);
    EXPECT_TRUE(sip_stream_next_message(buffer).IsEmpty());
    EXPECT_TRUE(buffer.IsEmpty());
}

TEST(StreamFraming, ResponseWithBodyAndCompactHeaders)
{
    const std::string sdp = "v=0\r\no=- 1 1 IN IP4 192.0.2.4\r\ns=-\r\nc=IN IP4 192.0.2.4\r\nt=0 0\r\n";
    const std::string msg = "SIP/2.0 200 OK\r\nv: SIP/2.0/TCP h;branch=z9hG4bKx\r\ni: c@h\r\n"
                            "c: application/sdp\r\nl: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    // Four bytes of line ends after the message come out as one \r\n and are used up by that
    // single call.
    CQuorString buffer((msg + "\r\n\r\n").c_str());
    EXPECT_EQ(std::string(sip_stream_next_message(buffer).GetBuffer()), msg);
    EXPECT_EQ(std::string(sip_stream_next_message(buffer).GetBuffer()), "\r\n");
    EXPECT_TRUE(buffer.IsEmpty());
}

// A stream of several messages and keep-alives, cut into two chunks at every
// byte offset and into three chunks at every pair of offsets a few bytes
// apart, always yields the same messages in the same order.
TEST(StreamFraming, EverySplitYieldsTheSameMessages)
{
    // The first body holds an empty line, so searching for a blank line instead of counting bytes
    // would cut it short. The third has a longer name with 99 ahead of the real length of 3.
    const std::vector<std::string> messages = {
        WithLength("v=0\r\n\r\nbody with an empty line inside\r\n"),
        Request("l:0\r\n", ""),
        Request("X-Original-Content-Length: 99\r\ncontent-length : 3\r\n", "abc"),
        WithLength(""),
    };
    const std::string stream = "\r\n\r\n" + messages[0] + "\r\n" + messages[1] + "\r\n\r\n\r\n\r\n" +
                               messages[2] + messages[3] + "\r\n\r\n";

    EXPECT_EQ(FeedInChunks(stream, {}), messages);
    for (size_t cut = 1; cut < stream.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        EXPECT_EQ(FeedInChunks(stream, {cut}), messages);
        if (HasFailure())
            return;
    }
    // The bound keeps the third chunk at least one byte long. A middle chunk of 7 bytes is shorter
    // than the name Content-Length, so some cuts spread that name over three chunks.
    for (size_t cut = 1; cut + 7 < stream.size(); ++cut) {
        SCOPED_TRACE("cuts at " + std::to_string(cut) + " and " + std::to_string(cut + 7));
        EXPECT_EQ(FeedInChunks(stream, {cut, cut + 7}), messages);
        if (HasFailure())
            return;
    }
}

TEST(StreamFraming, ByteByByteYieldsTheSameMessages)
{
    const std::vector<std::string> messages = {WithLength("0123456789"), WithLength(""), WithLength("x")};
    const std::string stream = messages[0] + "\r\n\r\n" + messages[1] + messages[2];
    std::vector<size_t> cuts;
    for (size_t cut = 1; cut < stream.size(); ++cut)
        cuts.push_back(cut);
    EXPECT_EQ(FeedInChunks(stream, cuts), messages);
}

// The framing runs on the socket's framework thread, whose stack strings
// take arena memory; results must stay intact until that thread's next reset.
TEST(StreamFraming, WorksWithThreadArena)
{
    // Declared before the strings so that it is destroyed after them.
    CQuorScopedArena arena;
    const std::string a = WithLength("abc");
    CQuorString buffer((a + a).c_str());
    std::vector<std::string> out;
    Drain(buffer, out);
    EXPECT_EQ(out, (std::vector<std::string>{a, a}));
}

// A length that cannot frame the stream is a fault, named for the answer,
// and leaves the buffer as it was; zero bytes in a body are data.
TEST(StreamFraming, CutNamesUnusableLengthsAndKeepsZeroBytes)
{
    struct Case {
        const char* name;
        std::string stream;
        SipStreamCut cut;
        const char* reason;
    };
    // Joined from pieces because a single literal would be read only up to the zero byte. The
    // result is 3 bytes, so WithLength announces 3.
    const std::string zeroBody = std::string("a") + '\0' + "b";
    // 9999 with three bytes present is a wait, as the rest may still come; 70000 is refused at
    // once, before a body arrives. Rows that are no fault expect an empty reason.
    const std::vector<Case> cases = {
        {"negative", Request("Content-Length: -1\r\n", "x"), SipStreamCut::Fault, "Negative Content-Length"},
        {"not_a_number", Request("Content-Length: 1x\r\n", "x"), SipStreamCut::Fault, "Bad Content-Length"},
        {"twice", Request("Content-Length: 0\r\nl: 3\r\n", "abc"), SipStreamCut::Fault, "Duplicate Content-Length"},
        {"past_any_message", Request("Content-Length: 70000\r\n", ""), SipStreamCut::Fault,
         "Content-Length Too Large"},
        {"short_body_waits", Request("Content-Length: 9999\r\n", "abc"), SipStreamCut::None, ""},
        {"zero_bytes_kept", WithLength(zeroBody), SipStreamCut::Message, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string buffer = c.stream;
        std::string out;
        // Starts as null, which EXPECT_STREQ tells from "", so the call has to set a reason even
        // when there is no fault.
        const char* reason = nullptr;
        EXPECT_EQ(c.cut, sip_stream_cut(buffer, out, reason));
        EXPECT_STREQ(c.reason, reason);
        if (c.cut == SipStreamCut::Message) {
            EXPECT_EQ(c.stream, out);
            EXPECT_TRUE(buffer.empty());
        } else {
            EXPECT_EQ(c.stream, buffer);
        }
    }
}

}  // namespace
