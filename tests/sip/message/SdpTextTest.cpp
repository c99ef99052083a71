/*
 * Checks the SDP text codec in both directions: text is parsed into an sdp_message, its fields are
 * inspected, and the model is written back and compared with the input. The fixture's Parse and
 * Write wrap these two steps and check the expected result code, with one arena handle serving
 * both. Tables cover malformed input and models that the writer must refuse, while other tests
 * call single line parsers and writers or build a model by hand. The last tests read captured
 * offers from data files and compare the number of records in the model with the number of lines
 * in the text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/CQuorThreadArena.h"
#include "sip/message/sdp_message.h"

namespace {

// A thread arena for the codec's blocks and a zeroed handle that uses it.
class SdpText : public ::testing::Test {
protected:
    // Returns the model even when the parse was expected to fail; only a failed init gives null.
    // ParseTable depends on this, as it asserts a model for its failing rows too.
    sdp_message* Parse(const std::string& text, int expected = 0)
    {
        sdp_message* sdp = nullptr;
        EXPECT_EQ(sdp_message_init(&sdp, &m_handle), 0);
        if (!sdp)
            return nullptr;
        EXPECT_EQ(sdp_message_parse(sdp, text.c_str(), &m_handle), expected) << text;
        return sdp;
    }
    // For an expected failure it also checks that the writer left the output pointer null, and
    // returns an empty string. Callers that expect an error can therefore ignore the result.
    std::string Write(const sdp_message* sdp, int expected = 0)
    {
        char* text = nullptr;
        EXPECT_EQ(sdp_message_to_str(sdp, &text, &m_handle), expected);
        if (expected != 0) {
            EXPECT_EQ(text, nullptr);
            return {};
        }
        // A std::string must not be made from a null pointer, so a missing text becomes an empty
        // one and the caller's comparison fails instead.
        return text ? text : "";
    }
    // The lists hold untyped elements and these casts check nothing, so the helper has to fit the
    // list: formats, repeats and phones hold plain strings, media and connections hold records.
    static const char* Text(const sip_list* list, int i) { return static_cast<const char*>(sip_list_get(list, i)); }
    static sdp_media* Media(const sdp_message* sdp, int i) { return static_cast<sdp_media*>(sip_list_get(sdp->media, i)); }
    static sdp_connection* Connection(const sip_list* list, int i)
    {
        return static_cast<sdp_connection*>(sip_list_get(list, i));
    }

    CQuorScopedArena m_arena;
    sip_arena m_handle{};
};

// Stops after s= and has no t= line, which a parse needs. A test can so put b= or c= lines before
// its own t=, or leave t= out to provoke the failure.
const std::string kHead = "v=0\r\no=alice 2890844526 2890844527 IN IP4 192.0.2.10\r\ns=-\r\n";
// Built from kHead, and used in turn by kParseCases. Globals in one source file are initialised in
// the order they are defined, so these three have to stay in this order.
const std::string kMinimal = kHead +
                             "t=0 0\r\n"
                             "m=audio 49170 RTP/AVP 0 8 101\r\n"
                             "a=rtpmap:0 PCMU/8000\r\n"
                             "a=rtpmap:8 PCMA/8000\r\n"
                             "a=rtpmap:101 telephone-event/8000\r\n";

TEST_F(SdpText, MinimalDescriptionRoundTrip)
{
    sdp_message* sdp = Parse(kMinimal);
    ASSERT_NE(sdp, nullptr);
    EXPECT_STREQ(sdp->version, "0");
    EXPECT_STREQ(sdp->origin_user, "alice");
    EXPECT_STREQ(sdp->origin_session_id, "2890844526");
    EXPECT_STREQ(sdp->origin_version, "2890844527");
    EXPECT_STREQ(sdp->origin_net_type, "IN");
    EXPECT_STREQ(sdp->origin_addr_type, "IP4");
    EXPECT_STREQ(sdp->origin_address, "192.0.2.10");
    EXPECT_STREQ(sdp->session_name, "-");
    ASSERT_EQ(sdp->media->count, 1);
    sdp_media* m = Media(sdp, 0);
    EXPECT_STREQ(m->media_type, "audio");
    EXPECT_STREQ(m->port, "49170");
    // Null, not "1", when the m= line has no "/count" after the port.
    EXPECT_EQ(m->port_count, nullptr);
    EXPECT_STREQ(m->proto, "RTP/AVP");
    ASSERT_EQ(m->formats->count, 3);
    EXPECT_STREQ(Text(m->formats, 0), "0");
    EXPECT_STREQ(Text(m->formats, 2), "101");
    ASSERT_EQ(m->attributes->count, 3);
    // Media 0, attribute 2 is the third a= line below the m= line. The name ends at the colon, and
    // the value keeps its payload number and the space.
    sdp_attribute* a = sdp_attribute_get(sdp, 0, 2);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->field, "rtpmap");
    EXPECT_STREQ(a->value, "101 telephone-event/8000");
    // The text must come back byte for byte, so the input has to list its lines in the order in
    // which the writer puts them out.
    EXPECT_EQ(Write(sdp), kMinimal);
}

// Where a c= line lands depends on whether an m= line came before it.
TEST_F(SdpText, ConnectionOfSessionAndOfMedia)
{
    // The session has room for one connection, while a media keeps a list. The first c= line
    // stands above m= and goes to the session; the two below it are appended to the audio media in
    // their order.
    sdp_message* sdp = Parse(kHead +
                             "c=IN IP4 192.0.2.1\r\n"
                             "t=0 0\r\n"
                             "m=audio 4000 RTP/AVP 0\r\n"
                             "c=IN IP4 192.0.2.2\r\n"
                             "c=IN IP4 224.2.1.1/127/3\r\n");
    ASSERT_NE(sdp, nullptr);
    ASSERT_NE(sdp->connection, nullptr);
    EXPECT_STREQ(sdp->connection->address, "192.0.2.1");
    EXPECT_EQ(sdp->connection->ttl, nullptr);
    sdp_media* m = Media(sdp, 0);
    ASSERT_EQ(m->connections->count, 2);
    EXPECT_STREQ(Connection(m->connections, 0)->address, "192.0.2.2");
    sdp_connection* multicast = Connection(m->connections, 1);
    EXPECT_STREQ(multicast->address, "224.2.1.1");
    EXPECT_STREQ(multicast->ttl, "127");
    EXPECT_STREQ(multicast->count, "3");
    EXPECT_NE(Write(sdp).find("c=IN IP4 224.2.1.1/127/3\r\n"), std::string::npos);
}

TEST_F(SdpText, PropertyAttributeHasNoValue)
{
    // A flag such as sendonly has no colon, which the model keeps as a null value. The writer then
    // leaves the colon out; with an empty value instead of null the two forms could not be told
    // apart. A colon with nothing behind it is malformed, see attribute_colon_nothing_after.
    const std::string text = kHead + "t=0 0\r\na=recvonly\r\nm=audio 4000 RTP/AVP 0\r\na=sendonly\r\na=ptime:20\r\n";
    sdp_message* sdp = Parse(text);
    ASSERT_NE(sdp, nullptr);
    sdp_attribute* session = sdp_attribute_get(sdp, -1, 0);
    ASSERT_NE(session, nullptr);
    EXPECT_STREQ(session->field, "recvonly");
    EXPECT_EQ(session->value, nullptr);
    sdp_attribute* media = sdp_attribute_get(sdp, 0, 0);
    ASSERT_NE(media, nullptr);
    EXPECT_EQ(media->value, nullptr);
    EXPECT_STREQ(sdp_attribute_get(sdp, 0, 1)->value, "20");
    EXPECT_EQ(Write(sdp), text);
}

TEST_F(SdpText, AttributeLookupBounds)
{
    sdp_message* sdp = Parse(kMinimal);
    ASSERT_NE(sdp, nullptr);
    // Media index -1 selects the session's attributes, and any lower index finds nothing. kMinimal
    // has one media with three attributes, so media 1 and attribute 3 are the first positions past
    // the end. Each of these misses, and a null message, gives null.
    EXPECT_EQ(sdp_attribute_get(sdp, -1, 0), nullptr);   // no session attributes
    EXPECT_EQ(sdp_attribute_get(sdp, 0, 3), nullptr);
    EXPECT_EQ(sdp_attribute_get(sdp, 0, -1), nullptr);
    EXPECT_EQ(sdp_attribute_get(sdp, 1, 0), nullptr);
    EXPECT_EQ(sdp_attribute_get(sdp, -2, 0), nullptr);
    EXPECT_EQ(sdp_attribute_get(nullptr, 0, 0), nullptr);
    EXPECT_NE(sdp_attribute_get(sdp, 0, 0), nullptr);
}

TEST_F(SdpText, PortCountKeptAndWritten)
{
    // "49170/2" is split at the slash into port and port_count, both kept as text, and joined
    // again by the writer.
    const std::string text = kHead + "t=0 0\r\nm=video 49170/2 RTP/AVP 31\r\n";
    sdp_message* sdp = Parse(text);
    ASSERT_NE(sdp, nullptr);
    EXPECT_STREQ(Media(sdp, 0)->port, "49170");
    EXPECT_STREQ(Media(sdp, 0)->port_count, "2");
    EXPECT_EQ(Write(sdp), text);
}

TEST_F(SdpText, EmptyLineEndsTheDescription)
{
    // Once t= has been read, an empty line ends the description without an error. The m= line
    // behind it is not read, so the parse succeeds with no media. Before t= an empty line is
    // skipped instead, see blank_line_before_time_skipped.
    sdp_message* sdp = Parse(kHead + "t=0 0\r\n\r\nm=audio 4000 RTP/AVP 0\r\n");
    ASSERT_NE(sdp, nullptr);
    EXPECT_EQ(sdp->media->count, 0);
    EXPECT_EQ(sdp->times->count, 1);
}

TEST_F(SdpText, RepeatAfterTime)
{
    // An r= line belongs to the t= line above it, so the first time gets two repeats and the
    // second gets one. The text of a repeat is kept as it is: "7d 1h 0 25h" is not turned into
    // seconds, otherwise the round trip would differ.
    const std::string text = kHead + "t=2873397496 2873404696\r\nr=604800 3600 0 90000\r\nr=7d 1h 0 25h\r\n"
                                     "t=0 0\r\nr=1d 1h 0\r\nm=audio 4000 RTP/AVP 0\r\n";
    sdp_message* sdp = Parse(text);
    ASSERT_NE(sdp, nullptr);
    ASSERT_EQ(sdp->times->count, 2);
    auto* first = static_cast<sdp_time*>(sip_list_get(sdp->times, 0));
    EXPECT_STREQ(first->start, "2873397496");
    EXPECT_STREQ(first->stop, "2873404696");
    ASSERT_EQ(first->repeats->count, 2);
    EXPECT_STREQ(Text(first->repeats, 1), "7d 1h 0 25h");
    auto* second = static_cast<sdp_time*>(sip_list_get(sdp->times, 1));
    EXPECT_EQ(second->repeats->count, 1);
    EXPECT_EQ(Write(sdp), text);
}

TEST_F(SdpText, LongDescriptionIsWrittenWhole)
{
    std::string text = kHead + "t=0 0\r\nm=audio 4000 RTP/AVP 0\r\n";
    for (int i = 0; i < 400; ++i)
        text += "a=x-long-attribute-" + std::to_string(i) + ":some value that takes room\r\n";
    // Makes sure the text stays long if someone shortens the lines. The 400 attributes have 49 to
    // 51 characters each with their line end, 20290 in all, so the writer's output has to grow far
    // beyond a few lines.
    ASSERT_GT(text.size(), 12000u);
    sdp_message* sdp = Parse(text);
    ASSERT_NE(sdp, nullptr);
    EXPECT_EQ(Media(sdp, 0)->attributes->count, 400);
    EXPECT_EQ(Write(sdp), text);
}

// Every line type in its place, written back in the same order.
TEST_F(SdpText, EveryLineTypeRoundTrip)
{
    const std::string text = "v=0\r\n"
                             "o=jdoe 2890844526 2890842807 IN IP4 10.47.16.5\r\n"
                             "s=SDP Seminar\r\n"
                             "i=A Seminar on the session description protocol\r\n"
                             "u=http://www.example.com/seminars/sdp.pdf\r\n"
                             "e=j.doe@example.com (Jane Doe)\r\n"
                             "e=help@example.com\r\n"
                             "p=+1 617 555-6011\r\n"
                             "c=IN IP4 224.2.17.12/127\r\n"
                             "b=CT:128\r\n"
                             "t=2873397496 2873404696\r\n"
                             "r=7d 1h 0 25h\r\n"
                             "z=2882844526 -1h 2898848070 0\r\n"
                             "k=prompt\r\n"
                             "a=recvonly\r\n"
                             "m=audio 49170 RTP/AVP 0\r\n"
                             "i=the audio\r\n"
                             "c=IN IP4 224.2.17.13/127\r\n"
                             "b=AS:64\r\n"
                             "k=clear:secret:with:colons\r\n"
                             "a=ptime:20\r\n"
                             "m=video 51372 RTP/AVP 99\r\n"
                             "a=rtpmap:99 h263-1998/90000\r\n";
    sdp_message* sdp = Parse(text);
    ASSERT_NE(sdp, nullptr);
    // There is an i= line in the session and another below m=audio; the later one must go to the
    // media and leave this one alone.
    EXPECT_STREQ(sdp->info, "A Seminar on the session description protocol");
    EXPECT_STREQ(sdp->zone, "2882844526 -1h 2898848070 0");
    ASSERT_NE(sdp->key, nullptr);
    EXPECT_STREQ(sdp->key->method, "prompt");
    // "k=prompt" has a method only, so data is null. For "clear:secret:with:colons" the first
    // colon alone separates, and the others stay in the data.
    EXPECT_EQ(sdp->key->data, nullptr);
    EXPECT_EQ(sdp->emails->count, 2);
    EXPECT_STREQ(Text(sdp->phones, 0), "+1 617 555-6011");
    EXPECT_STREQ(sdp->connection->ttl, "127");
    EXPECT_EQ(sdp->connection->count, nullptr);
    sdp_media* audio = Media(sdp, 0);
    EXPECT_STREQ(audio->info, "the audio");
    ASSERT_NE(audio->key, nullptr);
    EXPECT_STREQ(audio->key->method, "clear");
    EXPECT_STREQ(audio->key->data, "secret:with:colons");
    auto* bw = static_cast<sdp_bandwidth*>(sip_list_get(audio->bandwidths, 0));
    EXPECT_STREQ(bw->type, "AS");
    EXPECT_STREQ(bw->value, "64");
    EXPECT_EQ(sdp->media->count, 2);
    EXPECT_EQ(Write(sdp), text);
}

struct ParseCase {
    const char* name;
    // A std::string and not a char pointer, so that rows can be put together from kHead and
    // kMinimal.
    std::string text;
    // The expected return value of sdp_message_parse: 0 when the text is accepted, -1 when it is
    // not.
    int result;
    int media;   // media count after a successful parse
};

// Place decides how a line is treated. Noise or a blank line before t= is skipped, while a u= line
// after m= ends the description: the video media behind it is not read, so the count is 1. A line
// in a valid place but with bad content, such as "b=AS", fails the whole parse. CR, LF and CRLF
// all end a line, but the last line needs an end too. In equal_at_very_start, substr(5) cuts off
// "v=0" and its CRLF, so that "=0" takes the place of the version line.
const ParseCase kParseCases[] = {
    {"minimal", kMinimal, 0, 1},
    {"no_origin", "v=0\r\ns=-\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n", -1, 0},
    {"no_time", kHead + "m=audio 4000 RTP/AVP 0\r\n", -1, 0},
    {"first_line_not_version", "o=a 1 1 IN IP4 192.0.2.1\r\nv=0\r\ns=-\r\nt=0 0\r\n", -1, 0},
    {"equal_at_very_start", "=0\r\n" + kMinimal.substr(5), -1, 0},
    {"empty_version", "v=\r\no=a 1 1 IN IP4 192.0.2.1\r\ns=-\r\nt=0 0\r\n", -1, 0},
    {"empty_text", "", -1, 0},
    {"no_equal_at_all", "just some text\r\n", -1, 0},
    {"origin_with_five_fields", "v=0\r\no=a 1 1 IN IP4\r\ns=-\r\nt=0 0\r\n", -1, 0},
    {"origin_double_space", "v=0\r\no=a  1 1 IN IP4 192.0.2.1\r\ns=-\r\nt=0 0\r\n", -1, 0},
    {"session_name_before_origin", "v=0\r\ns=first\r\no=a 1 1 IN IP4 192.0.2.1\r\nt=0 0\r\n", 0, 0},
    {"time_with_one_token", kHead + "t=0\r\n", -1, 0},
    {"attribute_colon_nothing_after", kHead + "t=0 0\r\nm=audio 4000 RTP/AVP 0\r\na=rtpmap:\r\n", -1, 0},
    {"attribute_empty_name", kHead + "t=0 0\r\na=:x\r\n", -1, 0},
    {"formats_two_spaces", kHead + "t=0 0\r\nm=audio 4000 RTP/AVP 0  8\r\n", -1, 0},
    {"formats_trailing_space", kHead + "t=0 0\r\nm=audio 4000 RTP/AVP 0 \r\n", -1, 0},
    {"media_without_format", kHead + "t=0 0\r\nm=audio 4000 RTP/AVP\r\n", -1, 0},
    {"media_port_empty_count", kHead + "t=0 0\r\nm=audio 4000/ RTP/AVP 0\r\n", -1, 0},
    {"bandwidth_without_colon", kHead + "b=AS\r\nt=0 0\r\n", -1, 0},
    {"connection_empty_ttl", kHead + "c=IN IP4 224.2.1.1//3\r\nt=0 0\r\n", -1, 0},
    {"connection_two_fields", kHead + "c=IN IP4\r\nt=0 0\r\n", -1, 0},
    {"last_line_without_line_end", kHead + "t=0 0\r\nm=audio 4000 RTP/AVP 0\r\na=sendrecv", -1, 0},
    {"lf_line_ends", "v=0\no=a 1 1 IN IP4 192.0.2.1\ns=-\nt=0 0\nm=audio 4000 RTP/AVP 0\na=sendrecv\n", 0, 1},
    {"cr_line_ends", "v=0\ro=a 1 1 IN IP4 192.0.2.1\rs=-\rt=0 0\rm=audio 4000 RTP/AVP 0\r", 0, 1},
    {"text_between_lines_skipped", "v=0\r\nnoise\r\no=a 1 1 IN IP4 192.0.2.1\r\ns=-\r\nt=0 0\r\n", 0, 0},
    {"blank_line_before_time_skipped", kHead + "\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n", 0, 1},
    {"line_out_of_place_ends", kHead + "t=0 0\r\nm=audio 4000 RTP/AVP 0\r\nu=http://late\r\nm=video 5000 RTP/AVP 31\r\n", 0, 1},
    {"malformed_line_after_media_fails", kHead + "t=0 0\r\nm=audio 4000 RTP/AVP 0\r\nb=AS\r\n", -1, 0},
    {"end_right_after_time", kHead + "t=0 0\r\n", 0, 0},
    {"two_media", kMinimal + "m=video 5000 RTP/AVP 31\r\na=sendonly\r\n", 0, 2},
    {"attribute_before_media_and_after", kHead + "t=0 0\r\na=group:BUNDLE 0\r\nm=audio 4000 RTP/AVP 0\r\na=mid:0\r\n", 0, 1},
};

TEST_F(SdpText, ParseTable)
{
    for (const auto& c : kParseCases) {
        SCOPED_TRACE(c.name);
        sdp_message* sdp = Parse(c.text, c.result);
        ASSERT_NE(sdp, nullptr);
        // After a failure the model may be filled in part, so its media count is checked for
        // accepted texts only.
        if (c.result == 0) {
            EXPECT_EQ(sdp->media->count, c.media);
        }
    }
}

TEST_F(SdpText, LaterSessionNameReplacesEarlier)
{
    // The s= lines stand on both sides of o=, so this also shows that the two types may come in
    // either order. The second value replaces the first without an error.
    sdp_message* sdp = Parse("v=0\r\ns=first\r\no=a 1 1 IN IP4 192.0.2.1\r\ns=second\r\nt=0 0\r\n");
    ASSERT_NE(sdp, nullptr);
    EXPECT_STREQ(sdp->session_name, "second");
}

// A line parser leaves the position alone for a line of another type.
TEST_F(SdpText, LineParserResults)
{
    sdp_message* sdp = nullptr;
    ASSERT_EQ(sdp_message_init(&sdp, &m_handle), 0);
    const char* text = "a=sendrecv\r\nrest";
    const char* next = nullptr;
    // The three results of a line parser are 1 for a line that was read, 0 for a line of another
    // type and -1 for a malformed one. After a 0 the next position equals the start, so another
    // parser can try the same line.
    EXPECT_EQ(sdp_parse_line_o(sdp, text, &next, &m_handle), 0);
    EXPECT_EQ(next, text);
    // After a 1 the position is behind the line end, here at "rest".
    EXPECT_EQ(sdp_parse_line_a(sdp, text, &next, &m_handle), 1);
    EXPECT_STREQ(next, "rest");
    // A repeat without a time description is malformed.
    EXPECT_EQ(sdp_parse_line_r(sdp, "r=1d 1h 0\r\n", &next, &m_handle), -1);
    // No "=" anywhere: malformed for every parser.
    EXPECT_EQ(sdp_parse_line_m(sdp, "no equal sign\r\n", &next, &m_handle), -1);
    // The line end is its CR or LF and one LF right behind it.
    EXPECT_EQ(sdp_parse_line_a(sdp, "a=x\n\nb=AS:1\r\n", &next, &m_handle), 1);
    // In "a=x\n\nb=AS:1" the first LF is the line end and the second counts as the LF right behind
    // it, so both are taken and the empty line disappears.
    EXPECT_STREQ(next, "b=AS:1\r\n");
    // Here CR is the line end and the first LF belongs to it. The second LF is left over, so the
    // next parser would start at an empty line.
    EXPECT_EQ(sdp_parse_line_a(sdp, "a=y\r\n\nz", &next, &m_handle), 1);
    EXPECT_STREQ(next, "\nz");
    EXPECT_EQ(sdp_parse_line_b(sdp, "b=AS:1\r\n", &next, &m_handle), 1);
    // The m= line above was refused, so there is no media and the b= line goes to the session's
    // list.
    EXPECT_EQ(sdp->bandwidths->count, 1);
}

// The writer refuses a record that lacks a field its line needs, and a field
// that would break into a line of its own.
TEST_F(SdpText, WriterRequiredFields)
{
    struct Row {
        const char* name;
        // Damages one thing in a freshly parsed kMinimal. A plain function pointer is enough
        // because the lambdas capture nothing; the arena is passed in for rows that have to add
        // something.
        void (*spoil)(sdp_message*, sip_arena*);
    };
    const Row rows[] = {
        {"no_version", [](sdp_message* s, sip_arena*) { s->version = nullptr; }},
        {"no_origin_address", [](sdp_message* s, sip_arena*) { s->origin_address = nullptr; }},
        {"no_origin_user", [](sdp_message* s, sip_arena*) { s->origin_user = nullptr; }},
        {"media_without_proto", [](sdp_message* s, sip_arena*) { Media(s, 0)->proto = nullptr; }},
        {"media_without_port", [](sdp_message* s, sip_arena*) { Media(s, 0)->port = nullptr; }},
        {"attribute_without_field",
         [](sdp_message* s, sip_arena*) { sdp_attribute_get(s, 0, 0)->field = nullptr; }},
        {"time_without_stop",
         [](sdp_message* s, sip_arena*) { static_cast<sdp_time*>(sip_list_get(s->times, 0))->stop = nullptr; }},
        {"connection_without_address",
         [](sdp_message* s, sip_arena* a) {
             // kMinimal has no c= line, so the row has to create the connection first and then
             // leave out its address. The bandwidth and key rows work in the same way, as kMinimal
             // has neither.
             sdp_connection_init(&s->connection, a);
             s->connection->net_type = sip_strdup("IN", a);
             s->connection->addr_type = sip_strdup("IP4", a);
         }},
        {"bandwidth_without_value",
         [](sdp_message* s, sip_arena* a) {
             sdp_bandwidth* b = nullptr;
             sdp_bandwidth_init(&b, a);
             b->type = sip_strdup("AS", a);
             sip_list_append(s->bandwidths, b, a);
         }},
        {"key_without_method",
         [](sdp_message* s, sip_arena* a) { sdp_key_init(&Media(s, 0)->key, a); }},
        {"line_break_in_session_name",
         [](sdp_message* s, sip_arena* a) { s->session_name = sip_strdup("x\r\na=injected", a); }},
        {"line_break_in_attribute_value",
         [](sdp_message* s, sip_arena* a) { sdp_attribute_get(s, 0, 1)->value = sip_strdup("8 PCMA\n", a); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Parsed again for each row, because spoil changes the model and a second defect would
        // hide which one made the writer fail.
        sdp_message* sdp = Parse(kMinimal);
        ASSERT_NE(sdp, nullptr);
        row.spoil(sdp, &m_handle);
        // The expected -1 also makes Write check that no text was handed out.
        Write(sdp, -1);
    }
}

// Built field by field, as the SDP builder does.
TEST_F(SdpText, WriteBuiltDescription)
{
    sip_arena* a = &m_handle;
    sdp_message* sdp = nullptr;
    ASSERT_EQ(sdp_message_init(&sdp, a), 0);
    // A new message has null for its strings and its connection, but its lists already exist and
    // are empty, so elements can be appended without a check.
    EXPECT_EQ(sdp->version, nullptr);
    EXPECT_EQ(sdp->connection, nullptr);
    EXPECT_EQ(sdp->media->count, 0);
    Write(sdp, -1);   // no version, no origin

    sdp->version = sip_strdup("0", a);
    sdp->origin_user = sip_strdup("QuorSoft", a);
    sdp->origin_session_id = sip_strdup("1", a);
    sdp->origin_version = sip_strdup("2", a);
    sdp->origin_net_type = sip_strdup("IN", a);
    sdp->origin_addr_type = sip_strdup("IP4", a);
    sdp->origin_address = sip_strdup("192.0.2.5", a);
    // Version and origin are enough for the writer, which leaves out what is not set. The parser
    // is stricter and would refuse this text, because it has no t= line.
    EXPECT_EQ(Write(sdp), "v=0\r\no=QuorSoft 1 2 IN IP4 192.0.2.5\r\n");

    sdp->session_name = sip_strdup("QuorSoft", a);
    ASSERT_EQ(sdp_connection_init(&sdp->connection, a), 0);
    sdp->connection->net_type = sip_strdup("IN", a);
    sdp->connection->addr_type = sip_strdup("IP4", a);
    sdp->connection->address = sip_strdup("192.0.2.5", a);
    sdp_time* t = nullptr;
    // The record is created, filled and then appended. The list keeps the pointer, so the time,
    // the media and the attribute below follow the same three steps.
    ASSERT_EQ(sdp_time_init(&t, a), 0);
    t->start = sip_strdup("0", a);
    t->stop = sip_strdup("0", a);
    // The append returns 1 for the first element, here and for the media below.
    ASSERT_EQ(sip_list_append(sdp->times, t, a), 1);
    sdp_media* m = nullptr;
    ASSERT_EQ(sdp_media_init(&m, a), 0);
    m->media_type = sip_strdup("audio", a);
    m->port = sip_strdup("10000", a);
    m->proto = sip_strdup("RTP/SAVP", a);
    sip_list_append(m->formats, sip_strdup("8", a), a);
    sip_list_append(m->formats, sip_strdup("101", a), a);
    sdp_attribute* attr = nullptr;
    ASSERT_EQ(sdp_attribute_init(&attr, a), 0);
    attr->field = sip_strdup("sendrecv", a);
    sip_list_append(m->attributes, attr, a);
    ASSERT_EQ(sip_list_append(sdp->media, m, a), 1);
    EXPECT_EQ(Write(sdp), "v=0\r\no=QuorSoft 1 2 IN IP4 192.0.2.5\r\ns=QuorSoft\r\nc=IN IP4 192.0.2.5\r\nt=0 0\r\n"
                          "m=audio 10000 RTP/SAVP 8 101\r\na=sendrecv\r\n");

    // A single line writer keeps the text before its position when it fails.
    sdp_text_buffer buffer{nullptr, 0};
    int next = -1;
    ASSERT_EQ(sdp_write_attribute(&buffer, 0, attr, &next, a), 0);
    // "a=sendrecv" has 10 characters and the CRLF two more, so the next line would begin at 12.
    EXPECT_EQ(next, 12);
    EXPECT_STREQ(buffer.data, "a=sendrecv\r\n");
    // An attribute without a name cannot be written, which makes the next call fail at position
    // 12.
    sdp_attribute broken{nullptr, nullptr};
    // next is both the start position and the output. It has to stay 12 after the failure, so that
    // the caller could go on writing from there.
    EXPECT_EQ(sdp_write_attribute(&buffer, next, &broken, &next, a), -1);
    EXPECT_EQ(next, 12);
    // Compares exactly 12 characters, as a failed write only promises the text before its position
    // and not a terminator behind it.
    EXPECT_EQ(std::string(buffer.data, 12), "a=sendrecv\r\n");

    // Empties the lists of the media, yet m and its lists can still be read afterwards, which the
    // two checks below depend on. The media is also still in sdp's list.
    sdp_media_free(m);
    EXPECT_EQ(m->formats->count, 0);
    EXPECT_EQ(m->attributes->count, 0);
}

// A buffer arena that runs out makes the parse fail cleanly.
TEST_F(SdpText, ArenaExhaustionFails)
{
    // The size has to lie between two needs: large enough for sdp_message_init, which must
    // succeed, and too small for parsing kMinimal. If the records grow or shrink, this number may
    // have to follow. The buffer is declared before the arena that uses it and so outlives it.
    alignas(16) char small[700];
    sip_arena tight{};
    sip_arena_use_buffer(&tight, small, sizeof small);
    sdp_message* sdp = nullptr;
    ASSERT_EQ(sdp_message_init(&sdp, &tight), 0);
    EXPECT_EQ(sdp_message_parse(sdp, kMinimal.c_str(), &tight), -1);
}

// --- descriptions captured from real peers

std::string ReadData(const char* name)
{
    // Binary mode keeps the CRLF line ends as they are in the file on every platform; the round
    // trips compare them. A file that cannot be opened gives an empty string, which is why the
    // callers first assert that the text is not empty.
    std::ifstream in(std::string(QUOR_SOURCE_DIR) + "/tests/sip/message/data/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int CountLines(const std::string& text)
{
    // Counts CRLF pairs, stepping over each one found. A last line without a line end is not
    // counted, and neither are lines that end in a lone LF.
    int lines = 0;
    for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2)
        ++lines;
    return lines;
}

// Counts one for each line that the model remembers, so that a line skipped by the parser shows up
// as a difference to CountLines. For kMinimal both give 8: v=, o=, s=, t=, m= and three a= lines.
// A new kind of record in the model has to be added here too.
int CountRecords(const sdp_message* sdp)
{
    int n = 2;   // v= and o=
    n += sdp->session_name ? 1 : 0;
    n += sdp->info ? 1 : 0;
    n += sdp->uri ? 1 : 0;
    n += sdp->emails->count + sdp->phones->count + sdp->bandwidths->count + sdp->attributes->count;
    n += sdp->connection ? 1 : 0;
    n += sdp->zone ? 1 : 0;
    n += sdp->key ? 1 : 0;
    // A time counts as its own t= line plus one for each r= line attached to it.
    for (const sip_list_node* t = sdp->times->head; t; t = t->next)
        n += 1 + static_cast<const sdp_time*>(t->element)->repeats->count;
    for (const sip_list_node* e = sdp->media->head; e; e = e->next) {
        const auto* m = static_cast<const sdp_media*>(e->element);
        // The 1 is the m= line itself; its formats and port count stand on that same line and add
        // nothing.
        n += 1 + (m->info ? 1 : 0) + (m->key ? 1 : 0) + m->connections->count + m->bandwidths->count +
             m->attributes->count;
    }
    return n;
}

// sipp's own offer (its built-in uac scenario, captured once from its INVITE
// to a UDP listener on 127.0.0.1).
TEST_F(SdpText, SippUacOfferParsesAndRoundTrips)
{
    const std::string text = ReadData("sipp-uac-offer.sdp");
    ASSERT_FALSE(text.empty());
    sdp_message* sdp = Parse(text);
    ASSERT_NE(sdp, nullptr);
    EXPECT_EQ(CountRecords(sdp), CountLines(text));   // every line understood
    ASSERT_EQ(sdp->media->count, 1);
    EXPECT_STREQ(Media(sdp, 0)->proto, "RTP/AVP");
    EXPECT_STREQ(Text(Media(sdp, 0)->formats, 0), "0");
    // Read from the session, so the captured offer has its c= line above m=.
    EXPECT_STREQ(sdp->connection->address, "127.0.0.1");
    EXPECT_EQ(Write(sdp), text);
}

// baresip's offer with mandatory SDES-keyed SRTP, captured the same way.
TEST_F(SdpText, BaresipSrtpOfferParsesAndRoundTrips)
{
    const std::string text = ReadData("baresip-srtp-offer.sdp");
    ASSERT_FALSE(text.empty());
    sdp_message* sdp = Parse(text);
    ASSERT_NE(sdp, nullptr);
    // Checked apart from the round trip below, because a mismatch here points at the parser while
    // one there may come from the writer.
    EXPECT_EQ(CountRecords(sdp), CountLines(text));
    ASSERT_EQ(sdp->media->count, 1);
    sdp_media* m = Media(sdp, 0);
    EXPECT_STREQ(m->proto, "RTP/SAVP");
    EXPECT_EQ(m->formats->count, 4);
    EXPECT_EQ(sdp->attributes->count, 1);   // a=tool before the m= line
    bool crypto = false;
    // The loop ends at the first index past the last attribute, where the lookup returns null. The
    // 33 characters compared are the tag "1 ", the 23 of the suite name and " inline:", so the key
    // behind them is not looked at.
    for (int i = 0; sdp_attribute* a = sdp_attribute_get(sdp, 0, i); ++i)
        if (std::strcmp(a->field, "crypto") == 0)
            crypto = std::strncmp(a->value, "1 AES_CM_128_HMAC_SHA1_80 inline:", 33) == 0;
    EXPECT_TRUE(crypto);
    EXPECT_EQ(Write(sdp), text);
}

} // namespace
