/*
 * Exercises the webrtc_sdp C interface by parsing session descriptions, building them call by call
 * and writing them back to text. Small helpers wrap a model in an owning pointer and check the
 * result code of init, parse and write, so the tests deal mostly in strings. A table settles where
 * a text parses, ends early or fails; the tests after it cover field placement, round trips, add
 * operations, refused writes and the model's lifetime. Each test makes its own models, because a
 * model takes one parse and must be fresh for it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "ai/webrtc_sdp.h"
#include "runtime/CQuorThreadArena.h"

namespace {

// Makes unique_ptr release the model through webrtc_sdp_free; the default deleter would call
// delete on an object that webrtc_sdp_init made.
struct ModelFree {
    void operator()(webrtc_sdp* m) const { webrtc_sdp_free(m); }
};
using Model = std::unique_ptr<webrtc_sdp, ModelFree>;

Model NewModel()
{
    webrtc_sdp* m = nullptr;
    EXPECT_EQ(webrtc_sdp_init(&m), 0);
    return Model(m);
}

// The model is returned even when the parse fails, so a caller that passes a non-zero expected
// code should not count on its contents. The text is streamed into the failure message to show
// which input went wrong.
Model Parsed(const std::string& text, int expected = 0)
{
    Model m = NewModel();
    EXPECT_EQ(webrtc_sdp_parse(m.get(), text.c_str()), expected) << text;
    return m;
}

// Copies the C text into a string and frees the original, so the caller owns nothing extra. When a
// failure is expected the output pointer must have stayed null, and the null check keeps it out of
// the std::string constructor, where it would be undefined behaviour.
std::string Written(const webrtc_sdp* m, int expected = 0)
{
    char* text = nullptr;
    EXPECT_EQ(webrtc_sdp_write(m, &text), expected);
    std::string out = text ? text : "";
    if (expected != 0) {
        EXPECT_EQ(text, nullptr);
    }
    webrtc_sdp_text_free(text);
    return out;
}

// List elements are untyped and this cast is unchecked: the caller has to know that the list holds
// text, as a media's formats do.
const char* Text(const sip_list* list, int i)
{
    return static_cast<const char*>(sip_list_get(list, i));
}

const sdp_attribute* Attr(const sip_list* list, int i)
{
    return static_cast<const sdp_attribute*>(sip_list_get(list, i));
}

// Stops before the time line on purpose: each case adds its own, which lets one row leave it out
// and lets other texts put a c= line in between.
const std::string kHead = "v=0\r\no=- 42 0 IN IP4 0.0.0.0\r\ns=-\r\n";

// Parse outcome of whole texts: where the order ends the description and
// where a line breaks it.
struct ParseCase {
    const char* name;
    std::string text;
    int result;
    // Rows with result -1 hold 0 here and in the next field, and neither number is compared for
    // them.
    int media;        // media count after a successful parse
    int attributes;   // session attributes after a successful parse
};

// A line that is out of order or unknown ends the description with success, while a bad line in
// its proper place fails it. In out_of_order_ends_with_success, a=one is counted, the second s=
// comes too late and stops the parse, and a=two is never reached: result 0 with one attribute.
const ParseCase kParseCases[] = {
    {"minimal", kHead + "t=0 0\r\n", 0, 0, 0},
    {"lf_only_like_crlf", "v=0\no=- 42 0 IN IP4 0.0.0.0\ns=-\nt=0 0\na=x\nm=audio 9 RTP/AVP 0\na=y\n", 0, 1, 1},
    {"last_line_without_end", kHead + "t=0 0\r\na=tool", 0, 0, 1},
    {"no_time_line_fails", kHead + "a=sendrecv\r\nm=audio 9 RTP/AVP 0\r\n", -1, 0, 0},
    {"version_not_first_fails", "o=- 42 0 IN IP4 0.0.0.0\r\nv=0\r\nt=0 0\r\n", -1, 0, 0},
    {"origin_missing_fails", "v=0\r\ns=-\r\nt=0 0\r\n", -1, 0, 0},
    {"origin_short_fails", "v=0\r\no=- 42 0 IN IP4\r\ns=-\r\nt=0 0\r\n", -1, 0, 0},
    {"session_name_before_origin_fails", "v=0\r\ns=-\r\no=- 42 0 IN IP4 0.0.0.0\r\nt=0 0\r\n", -1, 0, 0},
    {"empty_value_fails", kHead + "t=0 0\r\na=\r\n", -1, 0, 0},
    {"time_without_stop_fails", kHead + "t=0\r\n", -1, 0, 0},
    {"malformed_media_fails", kHead + "t=0 0\r\nm=audio 9\r\n", -1, 0, 0},
    {"out_of_order_ends_with_success", kHead + "t=0 0\r\na=one\r\ns=again\r\na=two\r\n", 0, 0, 1},
    {"unknown_type_ends_with_success", kHead + "t=0 0\r\nx=foo\r\na=two\r\n", 0, 0, 0},
    {"line_without_equal_ends_it", kHead + "t=0 0\r\ngarbage\r\na=two\r\n", 0, 0, 0},
    {"empty_line_ends_it", kHead + "t=0 0\r\n\r\na=two\r\n", 0, 0, 0},
    {"malformed_line_after_order_end_is_not_read", kHead + "t=0 0\r\nx=1\r\nm=audio\r\n", 0, 0, 0},
    {"media_after_media", kHead + "t=0 0\r\nm=audio 9 RTP/AVP 0\r\nm=video 9 RTP/AVP 96\r\n", 0, 2, 0},
    {"session_line_inside_media_ends_it", kHead + "t=0 0\r\nm=audio 9 RTP/AVP 0\r\nt=1 2\r\nm=video 9 RTP/AVP 96\r\n",
     0, 1, 0},
    {"empty_text_fails", "", -1, 0, 0},
};

class SdpParseOutcome : public ::testing::TestWithParam<ParseCase> {};

TEST_P(SdpParseOutcome, MatchesTable)
{
    const ParseCase& c = GetParam();
    Model m = Parsed(c.text, c.result);
    if (c.result == 0) {
        EXPECT_EQ(m->message->media->count, c.media);
        EXPECT_EQ(m->message->attributes->count, c.attributes);
    }
}

// The row name becomes the suffix of the test name, so names must be unique and keep to letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, SdpParseOutcome, ::testing::ValuesIn(kParseCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(WebRtcSdp, LinesLandWhereTheOrderPutsThem)
{
    const std::string text = "v=0\r\n"
                             "o=jdoe 2890844526 2890842807 IN IP4 10.47.16.5\r\n"
                             "s=SDP Seminar\r\n"
                             "i=A Seminar\r\n"
                             "u=http://www.example.com/seminars/sdp.pdf\r\n"
                             "e=j.doe@example.com (Jane Doe)\r\n"
                             "e=second@example.com\r\n"
                             "p=+1 617 555-6011\r\n"
                             "c=IN IP4 224.2.17.12/127/3\r\n"
                             "b=CT:128\r\n"
                             "t=2873397496 2873404696\r\n"
                             "r=604800 3600 0 90000\r\n"
                             "r=7d 1h 0 25h\r\n"
                             "t=0 0\r\n"
                             "z=2882844526 -1h 2898848070 0\r\n"
                             "k=prompt\r\n"
                             "a=recvonly\r\n"
                             "m=audio 49170/2 RTP/AVP 0\r\n"
                             "i=media title\r\n"
                             "c=IN IP4 192.0.2.1\r\n"
                             "c=IN IP4 192.0.2.2\r\n"
                             "b=AS:64\r\n"
                             "k=clear:secret\r\n"
                             "a=rtpmap:0 PCMU/8000\r\n";
    // This text has to stay in the exact form the writer produces, since the last check compares
    // the output with it byte for byte.
    Model m = Parsed(text);
    const sdp_message* s = m->message;
    EXPECT_STREQ(s->origin_address, "10.47.16.5");
    EXPECT_STREQ(s->info, "A Seminar");
    EXPECT_EQ(s->emails->count, 2);
    ASSERT_NE(s->connection, nullptr);
    EXPECT_STREQ(s->connection->ttl, "127");
    EXPECT_STREQ(s->connection->count, "3");
    ASSERT_EQ(s->times->count, 2);
    const auto* first = static_cast<const sdp_time*>(sip_list_get(s->times, 0));
    const auto* second = static_cast<const sdp_time*>(sip_list_get(s->times, 1));
    // An r= line belongs to the t= line before it. Both stand ahead of the second t=, hence 2
    // repeats for the first time and 0 for the second.
    EXPECT_EQ(first->repeats->count, 2);
    EXPECT_EQ(second->repeats->count, 0);
    EXPECT_STREQ(s->zone, "2882844526 -1h 2898848070 0");
    ASSERT_NE(s->key, nullptr);
    EXPECT_STREQ(s->key->method, "prompt");
    // k=prompt has no colon, so it yields a method and null data; the media's k=clear:secret
    // yields the data "secret".
    EXPECT_EQ(s->key->data, nullptr);
    sdp_media* media = webrtc_sdp_get_media(m.get(), 0);
    ASSERT_NE(media, nullptr);
    EXPECT_STREQ(media->port, "49170");
    EXPECT_STREQ(media->port_count, "2");
    EXPECT_STREQ(media->info, "media title");
    // A media section keeps a list of connections, so its two c= lines both survive, whereas the
    // session has a single connection pointer.
    EXPECT_EQ(media->connections->count, 2);
    EXPECT_EQ(media->bandwidths->count, 1);
    ASSERT_NE(media->key, nullptr);
    EXPECT_STREQ(media->key->data, "secret");
    EXPECT_EQ(webrtc_sdp_get_media(m.get(), 1), nullptr);
    // Written back in the same order, byte for byte.
    EXPECT_EQ(Written(m.get()), text);
}

TEST(WebRtcSdp, DataChannelLineParsesAndWritesBack)
{
    const std::string line = "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n";
    Model m = Parsed(kHead + "t=0 0\r\n" + line);
    sdp_media* media = webrtc_sdp_get_media(m.get(), 0);
    ASSERT_NE(media, nullptr);
    EXPECT_STREQ(media->media_type, "application");
    EXPECT_STREQ(media->port, "9");
    EXPECT_STREQ(media->proto, "UDP/DTLS/SCTP");
    ASSERT_EQ(media->formats->count, 1);
    EXPECT_STREQ(Text(media->formats, 0), "webrtc-datachannel");

    // Built with the format inside the protocol text and no format list.
    Model built = NewModel();
    webrtc_sdp* b = built.get();
    ASSERT_EQ(webrtc_sdp_set_text(b, &b->message->version, "0"), 0);
    // Walks three origin fields through pointers to members. They need some text, as a missing
    // origin user, for one, makes the writer fail.
    for (char* sdp_message::*slot : {&sdp_message::origin_user, &sdp_message::origin_session_id,
                                      &sdp_message::origin_version})
        ASSERT_EQ(webrtc_sdp_set_text(b, &(b->message->*slot), "-"), 0);
    ASSERT_EQ(webrtc_sdp_set_text(b, &b->message->origin_net_type, "IN"), 0);
    ASSERT_EQ(webrtc_sdp_set_text(b, &b->message->origin_addr_type, "IP4"), 0);
    ASSERT_EQ(webrtc_sdp_set_text(b, &b->message->origin_address, "0.0.0.0"), 0);
    sdp_media* channel = nullptr;
    // The format travels behind a space in the protocol argument, and the written line must still
    // equal the parsed one, with no stray space after it.
    ASSERT_EQ(webrtc_sdp_new_media(b, "application", "9", "UDP/DTLS/SCTP webrtc-datachannel", &channel), 0);
    // Success is 1 here, not 0 as in the calls around it. The attribute added next goes to index
    // 0, which is this media.
    ASSERT_EQ(webrtc_sdp_add_media(b, channel), 1);
    ASSERT_EQ(webrtc_sdp_add_attribute(b, 0, "rtcp-mux", nullptr), 0);
    // Neither a session name nor a time was set; the writer leaves out both lines instead of
    // failing.
    EXPECT_EQ(Written(b), "v=0\r\no=- - - IN IP4 0.0.0.0\r\n" + line + "a=rtcp-mux\r\n");
}

TEST(WebRtcSdp, PropertyAttributeHasNoColon)
{
    Model m = Parsed(kHead + "t=0 0\r\na=rtcp-mux\r\na=ice-options:trickle\r\na=group:BUNDLE a:b\r\n");
    const sip_list* attrs = m->message->attributes;
    ASSERT_EQ(attrs->count, 3);
    EXPECT_STREQ(Attr(attrs, 0)->field, "rtcp-mux");
    // An attribute without a colon has a null value, not an empty one, and the write-back below
    // must not give it a colon.
    EXPECT_EQ(Attr(attrs, 0)->value, nullptr);
    // Split at the first colon only.
    EXPECT_STREQ(Attr(attrs, 2)->field, "group");
    EXPECT_STREQ(Attr(attrs, 2)->value, "BUNDLE a:b");
    EXPECT_EQ(Written(m.get()), kHead + "t=0 0\r\na=rtcp-mux\r\na=ice-options:trickle\r\na=group:BUNDLE a:b\r\n");
}

TEST(WebRtcSdp, TextLongerThanTheFirstBufferIsWrittenWhole)
{
    std::string text = kHead + "t=0 0\r\nm=audio 9 RTP/AVP 0\r\n";
    for (int i = 0; i < 400; ++i)
        text += "a=candidate:" + std::to_string(i) + " 1 UDP 2128609535 192.0.2.1 " + std::to_string(1000 + i) +
                " typ host\r\n";
    // Guards the point of the test: the 400 candidate lines come to 23090 bytes, above the 16384
    // required here, so shortening the loop too far fails at once.
    ASSERT_GT(text.size(), 4096u * 4);
    Model m = Parsed(text);
    const std::string out = Written(m.get());
    EXPECT_EQ(out.size(), text.size());
    EXPECT_EQ(out, text);
}

// Building: indexing of the add operations and what the writer refuses.
TEST(WebRtcSdp, AddOperationsIndexSessionOrExistingMedia)
{
    Model m = Parsed(kHead + "t=0 0\r\nm=audio 9 RTP/AVP 0\r\n");
    webrtc_sdp* s = m.get();
    // Index -1 addresses the session and 0 upwards an existing media. With one media present, 1, 3
    // and -2 are refused.
    EXPECT_EQ(webrtc_sdp_add_attribute(s, -1, "sendrecv", nullptr), 0);
    EXPECT_EQ(webrtc_sdp_add_attribute(s, 0, "mid", "0"), 0);
    EXPECT_EQ(webrtc_sdp_add_attribute(s, 1, "mid", "1"), -1);
    EXPECT_EQ(webrtc_sdp_add_attribute(s, -2, "mid", "1"), -1);
    EXPECT_EQ(webrtc_sdp_add_connection(s, -1, "IN", "IP4", "192.0.2.7"), 0);
    EXPECT_EQ(webrtc_sdp_add_connection(s, 0, "IN", "IP4", "192.0.2.8"), 0);
    EXPECT_EQ(webrtc_sdp_add_connection(s, 3, "IN", "IP4", "192.0.2.9"), -1);
    EXPECT_EQ(webrtc_sdp_add_connection(s, 0, "IN", nullptr, "192.0.2.9"), -1);
    // Also shows that the refused calls left nothing behind, and that the session's c= line is
    // written ahead of t= although it was added after the parse.
    EXPECT_EQ(Written(s), kHead + "c=IN IP4 192.0.2.7\r\nt=0 0\r\na=sendrecv\r\nm=audio 9 RTP/AVP 0\r\n"
                                  "c=IN IP4 192.0.2.8\r\na=mid:0\r\n");
}

TEST(WebRtcSdp, WriterRefusesIncompleteRecords)
{
    struct Case {
        const char* name;
        void (*spoil)(webrtc_sdp*);
    };
    // Each row but the last clears one field the writer needs. The last puts a line break into the
    // session name, which would otherwise start an a= line of its own in the output.
    const Case cases[] = {
        {"no_version", [](webrtc_sdp* s) { webrtc_sdp_set_text(s, &s->message->version, nullptr); }},
        {"no_origin_address", [](webrtc_sdp* s) { webrtc_sdp_set_text(s, &s->message->origin_address, nullptr); }},
        {"no_origin_user", [](webrtc_sdp* s) { webrtc_sdp_set_text(s, &s->message->origin_user, nullptr); }},
        {"media_without_port",
         [](webrtc_sdp* s) { webrtc_sdp_set_text(s, &webrtc_sdp_get_media(s, 0)->port, nullptr); }},
        {"media_without_protocol",
         [](webrtc_sdp* s) { webrtc_sdp_set_text(s, &webrtc_sdp_get_media(s, 0)->proto, nullptr); }},
        {"media_without_name",
         [](webrtc_sdp* s) { webrtc_sdp_set_text(s, &webrtc_sdp_get_media(s, 0)->media_type, nullptr); }},
        {"connection_without_address",
         [](webrtc_sdp* s) { webrtc_sdp_set_text(s, &s->message->connection->address, nullptr); }},
        {"line_break_in_a_field",
         [](webrtc_sdp* s) { webrtc_sdp_set_text(s, &s->message->session_name, "x\r\na=injected"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The text has a connection and a media because the spoil functions dereference both
        // without a check. A fresh model per row keeps one row's damage from causing the next
        // row's failure.
        Model m = Parsed(kHead + "c=IN IP4 192.0.2.1\r\nt=0 0\r\nm=audio 9 RTP/AVP 0\r\n");
        c.spoil(m.get());
        Written(m.get(), -1);
    }
}

TEST(WebRtcSdp, ParseWantsAFreshModel)
{
    Model m = Parsed(kHead + "t=0 0\r\n");
    EXPECT_EQ(webrtc_sdp_parse(m.get(), (kHead + "t=0 0\r\n").c_str()), -1);
    Model built = NewModel();
    // One added attribute is enough for a model to stop counting as fresh, even though nothing was
    // parsed into it.
    ASSERT_EQ(webrtc_sdp_add_attribute(built.get(), -1, "x", nullptr), 0);
    EXPECT_EQ(webrtc_sdp_parse(built.get(), (kHead + "t=0 0\r\n").c_str()), -1);
    EXPECT_EQ(webrtc_sdp_parse(nullptr, "v=0\r\n"), -1);
    webrtc_sdp_free(nullptr);
}

// The model's memory is its own: a model made while a thread arena is bound
// survives that arena's reset and is read and freed on another thread.
TEST(WebRtcSdp, ModelOutlivesTheThreadArena)
{
    Model m;
    {
        CQuorScopedArena arena;
        m = Parsed(kHead + "t=0 0\r\nm=audio 9 RTP/AVP 0\r\na=ice-ufrag:abcd\r\n");
        // A total of zero shows that the parse took nothing from the bound arena, which is why the
        // reset that follows cannot touch the model.
        EXPECT_EQ(arena->GetTotal(), 0u);
        arena->Reset();
    }
    std::string written;
    // The thread works on m and written by reference, so it must be joined before written is
    // compared.
    std::thread other([&] {
        written = Written(m.get());
        m.reset();
    });
    other.join();
    EXPECT_EQ(written, kHead + "t=0 0\r\nm=audio 9 RTP/AVP 0\r\na=ice-ufrag:abcd\r\n");
    // The binding of the calling thread is left as it was.
    EXPECT_EQ(CQuorThreadArena::Current(), nullptr);
}

TEST(WebRtcSdp, WritingTwiceGivesTheSameText)
{
    Model m = Parsed(kHead + "t=0 0\r\na=x:1\r\n");
    // Writing must leave the model unchanged; a writer that consumed or altered lists would make
    // the two texts differ.
    EXPECT_EQ(Written(m.get()), Written(m.get()));
}

}  // namespace
