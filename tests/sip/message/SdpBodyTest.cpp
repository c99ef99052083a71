/*
 * Checks what the SDP reader makes of a received description: codecs, port, address, direction and
 * SDES key, plus the two helpers that turn directions into text. Most tests append media lines to
 * a common session head, parse the result into the fixture's single sdp_body and put one question
 * to it. Output arguments start with marker values, because the functions differ in whether a
 * failure leaves an output alone or resets it. Reads need an earlier successful parse, and parsing
 * needs an arena on the current thread.
 */
#include <gtest/gtest.h>

#include <string>

#include "media/CMediaCryptoSDES.h"
#include "runtime/CQuorCodecList.h"
#include "runtime/CQuorThreadArena.h"
#include "sip/message/sdp_body.h"

namespace {

// Just enough of a session to parse. It has no c= line and no attributes, and the address and
// direction cases rely on that.
const std::string kHead = "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\nt=0 0\r\n";
// Handled as plain text: the tests expect it back exactly as it stood in the line.
const char* kKey = "WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz";

class SdpBody : public ::testing::Test {
protected:
    // Returns the address of m_body, so a second call overwrites what an earlier pointer showed.
    // The check is not fatal, since a fatal one cannot be used in a function that returns a value;
    // after a failed parse the caller's reads then fail too.
    sdp_body* Parse(const std::string& text)
    {
        sdp_body_init(&m_body);
        EXPECT_TRUE(sdp_body_parse(&m_body, text.c_str())) << text;
        return &m_body;
    }
    // Flattens the list so that a table can state content and order in one text: the entries (2,
    // 8) and (3, 0) become "2/8 3/0".
    static std::string Codecs(const CQuorCodecList& list)
    {
        std::string out;
        for (int i = 0; i < list.GetCount(); ++i) {
            int index = -1, type = -1;
            list.GetAt(i, index, type);
            out += (out.empty() ? "" : " ") + std::to_string(index) + "/" + std::to_string(type);
        }
        return out;
    }

    // Declared before m_body and so destroyed after it; without it every Parse would fail.
    CQuorScopedArena m_arena;
    sdp_body m_body{};
};

// --- parsing

TEST_F(SdpBody, ParseRefusesEmptyAndBrokenText)
{
    sdp_body_init(&m_body);
    EXPECT_FALSE(sdp_body_parse(&m_body, nullptr));
    EXPECT_FALSE(sdp_body_parse(&m_body, ""));
    EXPECT_FALSE(sdp_body_parse(&m_body, "no description here"));
    EXPECT_FALSE(sdp_body_parse(&m_body, "v=0\r\ns=-\r\nt=0 0\r\n"));   // no o= line
    // A refused text leaves no half-built description behind.
    EXPECT_EQ(m_body.sdp, nullptr);
}

TEST_F(SdpBody, ContentHeadersBeforeTheDescriptionAreDropped)
{
    // The announced length of 99 does not match the 67 bytes that follow, so the result cannot
    // depend on it.
    sdp_body* body = Parse("Content-Type: application/sdp\r\nContent-Length: 99\r\n\r\n" + kHead +
                           "m=audio 4000 RTP/AVP 0\r\n");
    int port = 0;
    EXPECT_TRUE(sdp_body_get_audio_port(body, 0, &port));
    EXPECT_EQ(port, 4000);
}

TEST_F(SdpBody, ParseNeedsAThreadArena)
{
    // The fixture's arena is taken off the thread for one parse and put back before the result is
    // checked, so the fixture ends with the arena it started with.
    CQuorThreadArena* previous = CQuorThreadArena::Current();
    CQuorThreadArena::SetCurrent(nullptr);
    sdp_body_init(&m_body);
    bool parsed = sdp_body_parse(&m_body, (kHead + "m=audio 4000 RTP/AVP 0\r\n").c_str());
    CQuorThreadArena::SetCurrent(previous);
    EXPECT_FALSE(parsed);
}

// --- codecs and telephone events

struct CodecCase {
    const char* name;
    std::string media;       // from the first m= line on
    int stream;
    const char* codecs;      // "index/type ..."
    int telephoneEvent;      // -2: left as it was
};

// Index 2 goes with payload type 8 (PCMA) and index 3 with type 0 (PCMU). Other types, such as 18,
// 3 or opus, are dropped, and the rest keep the order of the m= line, each once. Entries must be
// bare digits: "+0" does not count as 0. The stream number counts audio lines only, so stream 1
// skips the video line between two audio ones. An event of -1 means that the stream exists but
// offers none; -2 means that there was no such stream.
const CodecCase kCodecCases[] = {
    {"g729_pcma_pcmu_event",
     "m=audio 4000 RTP/AVP 18 8 0 101\r\na=rtpmap:18 G729/8000\r\na=rtpmap:8 PCMA/8000\r\n"
     "a=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-16\r\n",
     0, "2/8 3/0", 101},
    {"static_types_without_rtpmap", "m=audio 4000 RTP/AVP 0 8\r\n", 0, "3/0 2/8", -1},
    {"order_of_the_m_line", "m=audio 4000 RTP/AVP 8 3 0\r\n", 0, "2/8 3/0", -1},
    {"names_fold_case", "m=audio 4000 RTP/AVP 0 96\r\na=rtpmap:96 Telephone-Event/8000\r\n", 0, "3/0", 96},
    {"entry_that_is_not_a_number", "m=audio 4000 RTP/AVP abc 8\r\n", 0, "2/8", -1},
    {"signed_entry_is_no_number", "m=audio 4000 RTP/AVP +0 -0 8\r\n", 0, "2/8", -1},
    {"only_non_numbers", "m=audio 4000 RTP/AVP x y\r\n", 0, "", -1},
    {"repeated_payload_type_once", "m=audio 4000 RTP/AVP 0 0 8 8\r\n", 0, "3/0 2/8", -1},
    {"unknown_dynamic_types_only", "m=audio 4000 RTP/AVP 97 99\r\na=rtpmap:97 opus/48000/2\r\n", 0, "", -1},
    {"event_rtpmap_without_number_ignored",
     "m=audio 4000 RTP/AVP 0 101\r\na=rtpmap: telephone-event/8000\r\na=rtpmap:101 telephone-event/8000\r\n", 0,
     "3/0", 101},
    {"second_audio_stream", "m=audio 4000 RTP/AVP 0\r\nm=video 5000 RTP/AVP 31\r\nm=audio 6000 RTP/AVP 8 0\r\n", 1,
     "2/8 3/0", -1},
    {"video_first_then_audio", "m=video 5000 RTP/AVP 0\r\nm=audio 6000 RTP/AVP 8\r\n", 0, "2/8", -1},
    {"no_such_stream", "m=audio 4000 RTP/AVP 0\r\n", 1, "", -2},
    {"only_video", "m=video 5000 RTP/AVP 31\r\n", 0, "", -2},
};

class SdpBodyCodecs : public SdpBody, public ::testing::WithParamInterface<CodecCase> {};

TEST_P(SdpBodyCodecs, MatchesTable)
{
    const CodecCase& c = GetParam();
    sdp_body* body = Parse(kHead + c.media);
    CQuorCodecList list;
    // Starts at a value the reader does not give, so an untouched output can be told from the -1
    // it writes when no event is offered.
    int event = -2;
    sdp_body_get_audio_codecs(body, c.stream, list, &event);
    EXPECT_EQ(Codecs(list), c.codecs);
    EXPECT_EQ(event, c.telephoneEvent);
}

INSTANTIATE_TEST_SUITE_P(Table, SdpBodyCodecs, ::testing::ValuesIn(kCodecCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(SdpBody, CodecsAppendToAListThatHasEntries)
{
    sdp_body* body = Parse(kHead + "m=audio 4000 RTP/AVP 0\r\n");
    CQuorCodecList list;
    // Type 8 is not on the m= line, so finding it in the result shows that earlier entries are
    // kept and new ones go behind them. The null event pointer is allowed.
    list.Add(2, 8);
    sdp_body_get_audio_codecs(body, 0, list, nullptr);
    EXPECT_EQ(Codecs(list), "2/8 3/0");
}

// --- port, address, direction

TEST_F(SdpBody, Port)
{
    // Port 0 is a valid answer; in SDP it marks a refused or disabled stream. From "49170/2" only
    // the number before the slash counts. A word or a number above 65535 fails.
    struct Row {
        const char* media;
        bool ok;
        int port;
    } rows[] = {
        {"m=audio 49170 RTP/AVP 0\r\n", true, 49170},
        {"m=audio 0 RTP/AVP 0\r\n", true, 0},
        {"m=audio 49170/2 RTP/AVP 0\r\n", true, 49170},
        {"m=audio port RTP/AVP 0\r\n", false, -1},
        {"m=audio 70000 RTP/AVP 0\r\n", false, -1},
        {"m=video 49170 RTP/AVP 31\r\n", false, -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.media);
        sdp_body* body = Parse(kHead + r.media);
        // A failed read must leave this -1 in place.
        int port = -1;
        EXPECT_EQ(sdp_body_get_audio_port(body, 0, &port), r.ok);
        EXPECT_EQ(port, r.port);
    }
}

TEST_F(SdpBody, ConnectionAddress)
{
    // The session's c= line wins over one in a media block. Without it only the first m= block is
    // looked at, whatever its media: a video block counts here, and an address that appears only
    // in the second block is not found.
    struct Row {
        const char* name;
        std::string text;
        bool ok;
        const char* address;
    } rows[] = {
        {"session_level_wins",
         "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 198.51.100.7\r\nt=0 0\r\n"
         "m=audio 4000 RTP/AVP 0\r\nc=IN IP4 203.0.113.9\r\n",
         true, "198.51.100.7"},
        {"first_media_line", kHead + "m=video 4000 RTP/AVP 31\r\nc=IN IP4 203.0.113.9\r\nc=IN IP4 203.0.113.10\r\n",
         true, "203.0.113.9"},
        {"only_a_later_media_line", kHead + "m=audio 4000 RTP/AVP 0\r\nm=audio 4002 RTP/AVP 0\r\nc=IN IP4 203.0.113.9\r\n",
         false, ""},
        {"none", kHead + "m=audio 4000 RTP/AVP 0\r\n", false, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        sdp_body* body = Parse(r.text);
        // Unlike the port, the address is emptied on failure, so an old value cannot pass for a
        // new one.
        CQuorString address("stale");
        EXPECT_EQ(sdp_body_get_connection_address(body, address), r.ok);
        EXPECT_STREQ(address, r.address);
    }
}

TEST_F(SdpBody, Direction)
{
    // The first direction attribute of the chosen stream wins and comes back in lower case, so
    // SendOnly reads as "sendonly". Other attributes before it are skipped. A session-level
    // direction is not taken over by the stream, and the call then returns false.
    struct Row {
        const char* name;
        std::string text;
        int stream;
        bool ok;
        const char* direction;
    } rows[] = {
        {"stream_attribute", kHead + "m=audio 4000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=SendOnly\r\n", 0, true,
         "sendonly"},
        {"first_of_several", kHead + "m=audio 4000 RTP/AVP 0\r\na=inactive\r\na=sendrecv\r\n", 0, true, "inactive"},
        {"session_level_not_looked_at",
         "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\nt=0 0\r\na=sendonly\r\nm=audio 4000 RTP/AVP 0\r\n", 0, false, ""},
        {"second_stream", kHead + "m=audio 4000 RTP/AVP 0\r\na=sendonly\r\nm=audio 4002 RTP/AVP 0\r\na=recvonly\r\n",
         1, true, "recvonly"},
        {"no_stream", kHead + "m=audio 4000 RTP/AVP 0\r\na=sendonly\r\n", 1, false, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        sdp_body* body = Parse(r.text);
        CQuorString direction;
        EXPECT_EQ(sdp_body_get_direction(body, r.stream, direction), r.ok);
        EXPECT_STREQ(direction, r.direction);
    }
    // Asks about the first audio stream, in any letter case; a description with only a video
    // stream answers false.
    EXPECT_TRUE(sdp_body_is_sendonly(Parse(kHead + "m=audio 4000 RTP/AVP 0\r\na=SENDONLY\r\n")));
    EXPECT_FALSE(sdp_body_is_sendonly(Parse(kHead + "m=audio 4000 RTP/AVP 0\r\na=sendrecv\r\n")));
    EXPECT_FALSE(sdp_body_is_sendonly(Parse(kHead + "m=video 4000 RTP/AVP 0\r\na=sendonly\r\n")));
}

// --- SDES

struct CryptoCase {
    const char* name;
    std::string media;
    int stream;
    bool ok;
    // The remote state after the call: 1 with a key held, 0 without one, -1 when the stream is
    // absent or its crypto line has no inline part.
    int state;
    std::string key;
    unsigned tag;
};

// Only the SHA1_80 suite is accepted; a SHA1_32 line is passed over and the next one tried, so the
// tag is that of the line used, 2 in tag_of_the_accepted_line. Lifetime and index stay part of the
// key text. The return value alone does not prove a key: an empty inline part returns true with
// state 0, so callers must look at the state too. The tag falls back to 1 when no line is accepted
// or its tag is not a number.
const CryptoCase kCryptoCases[] = {
    {"offered_key", std::string("m=audio 4000 RTP/SAVP 0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:") + kKey + "\r\n",
     0, true, 1, kKey, 1},
    {"lifetime_and_index_kept",
     std::string("m=audio 4000 RTP/SAVP 0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:") + kKey + "|2^20|1:1\r\n", 0,
     true, 1, std::string(kKey) + "|2^20|1:1", 1},
    {"suite_and_inline_fold_case",
     std::string("m=audio 4000 RTP/SAVP 0\r\na=Crypto:3 aes_cm_128_hmac_sha1_80 INLINE:") + kKey + "\r\n", 0, true, 1,
     kKey, 3},
    {"tag_of_the_accepted_line",
     std::string("m=audio 4000 RTP/SAVP 0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_32 inline:") + kKey +
         "\r\na=crypto:2 AES_CM_128_HMAC_SHA1_80 inline:" + kKey + "\r\n",
     0, true, 1, kKey, 2},
    {"only_sha1_32", std::string("m=audio 4000 RTP/SAVP 0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_32 inline:") + kKey + "\r\n",
     0, false, 0, "", 1},
    {"no_crypto_line", "m=audio 4000 RTP/AVP 0\r\n", 0, false, 0, "", 1},
    {"no_stream", "m=audio 4000 RTP/AVP 0\r\n", 1, false, -1, "", 1},
    {"no_inline", "m=audio 4000 RTP/SAVP 0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 key:abc\r\n", 0, false, -1, "", 1},
    {"empty_key", "m=audio 4000 RTP/SAVP 0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:\r\n", 0, true, 0, "", 1},
    {"inline_at_the_end", "m=audio 4000 RTP/SAVP 0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline\r\n", 0, true, 0, "", 1},
    {"tag_that_is_not_a_number",
     std::string("m=audio 4000 RTP/SAVP 0\r\na=crypto:x AES_CM_128_HMAC_SHA1_80 inline:") + kKey + "\r\n", 0, true, 1,
     kKey, 1},
};

class SdpBodyCrypto : public SdpBody, public ::testing::WithParamInterface<CryptoCase> {};

TEST_P(SdpBodyCrypto, MatchesTable)
{
    const CryptoCase& c = GetParam();
    sdp_body* body = Parse(kHead + c.media);
    CMediaCryptoSDES crypto;
    // Every row starts with a key already set, to prove that a failed read replaces it and does
    // not leave it in use.
    crypto.SetRemote(1, "stale");
    // In no row is 99 expected, so the tag is written even when the call fails.
    unsigned tag = 99;
    EXPECT_EQ(sdp_body_get_audio_crypto(body, c.stream, crypto, &tag), c.ok);
    EXPECT_EQ(crypto.GetRemoteState(), c.state);
    EXPECT_STREQ(crypto.GetRemoteKey(), c.key.c_str());
    EXPECT_EQ(tag, c.tag);
}

INSTANTIATE_TEST_SUITE_P(Table, SdpBodyCrypto, ::testing::ValuesIn(kCryptoCases),
                         [](const auto& i) { return std::string(i.param.name); });

// --- direction helpers

TEST(SdpDirection, AnswerAndText)
{
    // The answer mirrors the offer: sendonly and recvonly swap, the other two stay. Letter case
    // does not matter, but the whole word must match, so "sendonlyx" is treated like an absent
    // direction and gives sendrecv, as do null and the empty text.
    struct Row {
        const char* offered;
        const char* answer;
    } rows[] = {
        {"sendonly", "recvonly"}, {"SendOnly", "recvonly"}, {"recvonly", "sendonly"}, {"RECVONLY", "sendonly"},
        {"sendrecv", "sendrecv"}, {"inactive", "inactive"}, {"Inactive", "inactive"}, {"", "sendrecv"},
        {nullptr, "sendrecv"},    {"sendonlyx", "sendrecv"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.offered ? r.offered : "(null)");
        EXPECT_STREQ(sdp_answer_direction(r.offered), r.answer);
    }
    EXPECT_STREQ(sdp_direction_text(0), "sendrecv");
    EXPECT_STREQ(sdp_direction_text(1), "sendonly");
    EXPECT_STREQ(sdp_direction_text(2), "recvonly");
    EXPECT_STREQ(sdp_direction_text(3), "inactive");
    // A number outside 0 to 3 gives an empty text and not null, so the result can be used as a
    // string without a check.
    EXPECT_STREQ(sdp_direction_text(4), "");
    EXPECT_STREQ(sdp_direction_text(-1), "");
}

TEST_F(SdpBody, ReadsOfAnUnparsedOrReleasedBodyFail)
{
    // Initialised but never parsed: each read has to fail cleanly instead of following the null
    // description.
    sdp_body_init(&m_body);
    CQuorString text;
    int port = 0;
    CMediaCryptoSDES crypto;
    EXPECT_FALSE(sdp_body_get_audio_port(&m_body, 0, &port));
    EXPECT_FALSE(sdp_body_get_connection_address(&m_body, text));
    EXPECT_FALSE(sdp_body_get_direction(&m_body, 0, text));
    EXPECT_FALSE(sdp_body_get_audio_crypto(&m_body, 0, crypto));
    // The same state as for a stream that does not exist.
    EXPECT_EQ(crypto.GetRemoteState(), -1);

    sdp_body* body = Parse(kHead + "m=audio 4000 RTP/AVP 0\r\n");
    // The release gives up the description, not the struct, which is the fixture's own member; the
    // pointer stays valid and the next read simply fails.
    sdp_body_release(body);
    EXPECT_FALSE(sdp_body_get_audio_port(body, 0, &port));
}

}  // namespace
