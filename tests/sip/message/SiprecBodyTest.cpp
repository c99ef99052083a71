/*
 * Checks, by exact string comparison, the two-part INVITE body and the stop metadata that
 * CPacketBuildREC writes, and the XML escaping of party texts. The fixture's Build and Stop turn a
 * builder's output into std::string, Split cuts a body at its delimiters, and Between and Count
 * pick values out of the pieces. A builder keeps ids, labels, times and the SDP version between
 * calls, so tests about resending or stopping must call the same object again. Ids come from a
 * counter shared by all builders, so only one test pins their values; the others compare ids with
 * each other.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/CMediaCryptoSDES.h"
#include "runtime/CQuorCodecList.h"
#include "runtime/CQuorThreadArena.h"
#include "sip/message/CPacketBuildREC.h"
#include "sip/message/sdp_body.h"
#include "sip/message/sip_xml.h"

namespace {

// Every text between open and close, in order.
std::vector<std::string> Between(const std::string& text, const std::string& open, const std::string& close)
{
    // The search resumes at the close text, not behind it, so one character can close a value and
    // open the next. With a space as both open and close, "a 1 2 IN" gives "1" and then "2"; "IN"
    // has no space after it and is left out.
    std::vector<std::string> out;
    for (std::size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
        at += open.size();
        std::size_t end = text.find(close, at);
        // An open text that is never closed ends the search, and what was found before it is still
        // returned.
        if (end == std::string::npos)
            break;
        out.push_back(text.substr(at, end - at));
        at = end;
    }
    return out;
}

std::size_t Count(const std::string& text, const std::string& what)
{
    // Matches do not overlap, as each search starts behind the last match. The searched text must
    // not be empty: the position would then never move on and the loop would not end.
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// The SDP part and the metadata part of an INVITE body.
struct Parts {
    std::string sdp;
    std::string metadataHeaders;
    std::string metadata;
};
Parts Split(const std::string& body)
{
    // Where the start, the middle delimiter or the end does not match, the result has empty
    // strings, so a test can detect bad framing by an empty sdp.
    Parts p;
    const std::string first = "--unique-boundary-1\r\nContent-Type: application/sdp\r\n\r\n";
    // The line break in front of a delimiter belongs to the delimiter, not to the part. The SDP
    // therefore still ends with the line break of its own last line after the cut.
    const std::string second = "\r\n--unique-boundary-1\r\n";
    const std::string last = "\r\n--unique-boundary-1--\r\n";
    if (body.rfind(first, 0) != 0 || !body.ends_with(last))
        return p;
    std::size_t mid = body.find(second, first.size());
    if (mid == std::string::npos)
        return p;
    p.sdp = body.substr(first.size(), mid - first.size());
    std::size_t headersEnd = body.find("\r\n\r\n", mid + second.size());
    // Neither the line break after the last header nor the blank line is included, so the headers
    // compare without a trailing line break.
    p.metadataHeaders = body.substr(mid + second.size(), headersEnd - mid - second.size());
    // The metadata starts 4 characters past headersEnd, the length of the blank line's "\r\n\r\n",
    // and its length is what remains once the closing delimiter is taken off.
    p.metadata = body.substr(headersEnd + 4, body.size() - last.size() - headersEnd - 4);
    return p;
}

class SiprecBody : public ::testing::Test {
protected:
    std::string Build(CPacketBuildREC& rec, int port = 6000, const char* first = "alice",
                      const char* second = "bob")
    {
        CQuorString body;
        CQuorCodecList codecs;
        codecs.Parse("32");
        std::string firstAddress = std::string("sip:") + first + "@example.com";
        std::string secondAddress = std::string("sip:") + second + "@example.net";
        // EXPECT and not ASSERT, because gtest's fatal checks return without a value and so cannot
        // stand in a function that returns a string. After a failure the caller still gets
        // whatever the buffer holds.
        EXPECT_TRUE(rec.BuildBody(first, firstAddress.c_str(), second, secondAddress.c_str(), "", "sendonly",
                                  "192.0.2.5", "192.0.2.5", port, codecs, CMediaCryptoSDES(), body));
        return std::string(body.GetBuffer());
    }
    std::string Stop(CPacketBuildREC& rec)
    {
        // Needs the builder that already wrote the INVITE, since the tests compare the ids, labels
        // and stream times of both texts.
        CQuorString out;
        EXPECT_TRUE(rec.BuildStopMetadata(out));
        return std::string(out.GetBuffer());
    }

    // Opened and closed with the fixture, so it outlives every builder and string declared in a
    // test body.
    CQuorScopedArena m_arena;
};

TEST_F(SiprecBody, MultipartFraming)
{
    CPacketBuildREC rec;
    std::string body = Build(rec);
    // The first search misses the closing delimiter, where two dashes follow the name instead of a
    // line break. The third counts every form, so 2 + 1 = 3 shows that no stray delimiter is left.
    EXPECT_EQ(Count(body, "--unique-boundary-1\r\n"), 2u);
    EXPECT_EQ(Count(body, "--unique-boundary-1--"), 1u);
    EXPECT_EQ(Count(body, "--unique-boundary-1"), 3u);
    Parts p = Split(body);
    ASSERT_FALSE(p.sdp.empty()) << body;
    EXPECT_TRUE(p.sdp.rfind("v=0\r\n", 0) == 0);
    EXPECT_EQ(p.metadataHeaders,
              "Content-Type: application/rs-metadata+xml\r\nContent-Disposition: recording-session");
    EXPECT_TRUE(p.metadata.rfind("<?xml version='1.0' encoding='UTF-8'?><recording xmlns='urn:ietf:params:xml:ns:recording'>"
                                 "<datamode>complete</datamode><session id=\"", 0) == 0)
        << p.metadata;
    EXPECT_TRUE(p.metadata.ends_with("</stream></recording>"));
    // The metadata is one single line, which also means that no MIME delimiter can start a line
    // inside it.
    EXPECT_EQ(p.metadata.find('\n'), std::string::npos);
}

TEST_F(SiprecBody, TwoSendOnlyStreamsWithLabelsThatTheMetadataNames)
{
    // Set before the builder exists, so the ids are known: 1000 for the session, 1001 and 1002 for
    // the first participant and its stream, 1003 and 1004 for the second pair, then 1005 and 1006
    // for the labels.
    std::uint32_t saved = CStackBuildLibREC::ExchangeIdCounterForTest(1000);
    CPacketBuildREC rec;
    std::string body = Build(rec);
    // Put back before the checks, so an ASSERT that leaves the test early cannot leave the counter
    // pinned for later tests.
    CStackBuildLibREC::ExchangeIdCounterForTest(saved);
    Parts p = Split(body);

    // One search over both media sections also fixes their order and that nothing stands between
    // them. The second stream takes the port after the first, 6001 after 6000.
    EXPECT_NE(p.sdp.find("\r\nm=audio 6000 RTP/AVP 0 8\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"
                         "a=sendonly\r\na=label:1005\r\n"
                         "m=audio 6001 RTP/AVP 0 8\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"
                         "a=sendonly\r\na=label:1006\r\n"),
              std::string::npos)
        << p.sdp;
    EXPECT_TRUE(p.sdp.ends_with("a=label:1006\r\n"));
    EXPECT_EQ(p.sdp.find("telephone-event"), std::string::npos);
    EXPECT_EQ(p.sdp.find("crypto"), std::string::npos);
    EXPECT_NE(p.sdp.find("\r\ns=QuorSoft\r\n"), std::string::npos);

    // The SDP must also be readable by the sdp_body parser, which has to find both streams under
    // the indexes 0 and 1.
    sdp_body sdp;
    sdp_body_init(&sdp);
    ASSERT_TRUE(sdp_body_parse(&sdp, p.sdp.c_str()));
    for (int n = 0; n < 2; ++n) {
        CQuorString direction;
        int port = 0;
        EXPECT_TRUE(sdp_body_get_direction(&sdp, n, direction));
        EXPECT_STREQ(direction, "sendonly");
        EXPECT_TRUE(sdp_body_get_audio_port(&sdp, n, &port));
        EXPECT_EQ(port, 6000 + n);
    }

    // Labels tie the two parts together: the a=label values of the SDP must return in the metadata
    // in the same order.
    std::vector<std::string> labels = Between(p.metadata, "<label>", "</label>");
    EXPECT_EQ(labels, (std::vector<std::string>{"1005", "1006"}));
    EXPECT_EQ(rec.GetBuilder().GetLabel(0), "1005");
    std::vector<std::string> streams = Between(p.metadata, "<stream id=\"", "\"");
    std::vector<std::string> sends = Between(p.metadata, "<send>", "</send>");
    EXPECT_EQ(streams.size(), 2u);
    // Equal lists mean that the first participant sends the first stream and the second
    // participant the second.
    EXPECT_EQ(sends, streams);
    std::vector<std::string> sessions = Between(p.metadata, "<session id=\"", "\"");
    ASSERT_EQ(sessions.size(), 1u);
    // Only the start of an id is compared, since the counter value is followed by more text that
    // the test does not fix.
    EXPECT_TRUE(sessions[0].rfind("1000", 0) == 0) << sessions[0];
    EXPECT_TRUE(sessions[0].ends_with("=="));
    std::vector<std::string> participants = Between(p.metadata, "<participant id=\"", "\"");
    ASSERT_EQ(participants.size(), 2u);
    EXPECT_TRUE(participants[0].rfind("1001", 0) == 0);
    EXPECT_TRUE(streams[0].rfind("1002", 0) == 0);
    EXPECT_TRUE(participants[1].rfind("1003", 0) == 0);
    EXPECT_TRUE(streams[1].rfind("1004", 0) == 0);
    EXPECT_EQ(Count(p.metadata, "session=\"" + sessions[0] + "\""), 4u);
    EXPECT_EQ(Between(p.metadata, "<name>", "</name>"), (std::vector<std::string>{"alice", "bob"}));
    EXPECT_EQ(Between(p.metadata, "<nameID aor=\"", "\""),
              (std::vector<std::string>{"sip:alice@example.com", "sip:bob@example.net"}));
    EXPECT_EQ(Between(p.metadata, "<apkt:callingParty>", "</apkt:callingParty>"),
              (std::vector<std::string>{"true", "false"}));
    // Session, two participants and two streams each have one time. The stop test relies on the
    // streams' times being the last two.
    EXPECT_EQ(Count(p.metadata, "<associate-time>"), 5u);
    EXPECT_EQ(Count(p.metadata, "<mode>separate</mode>"), 2u);
}

TEST_F(SiprecBody, SendingAgainKeepsIdsLabelsAndVersion)
{
    CPacketBuildREC rec;
    std::string first = Build(rec);
    std::string again = Build(rec);
    // Whole bodies are compared, so the times must be kept as well, even if the clock moves on
    // between the two calls.
    EXPECT_EQ(again, first);

    // Another port is new SDP content: the version rises, the metadata stays.
    std::string moved = Build(rec, 6100);
    Parts a = Split(first), b = Split(moved);
    EXPECT_EQ(b.metadata, a.metadata);
    std::string oa = Between(a.sdp, "o=", "\r\n")[0], ob = Between(b.sdp, "o=", "\r\n")[0];
    EXPECT_NE(oa, ob);
    // With a space on both sides, Between finds the second field of the o= line first, which is
    // the session id. The new version is thus expected to be that id plus one: an id of 7 asks for
    // " 8 IN IP4" in the moved line.
    unsigned long version = std::stoul(Between(oa, " ", " ")[0]);
    EXPECT_NE(ob.find(" " + std::to_string(version + 1) + " IN IP4"), std::string::npos) << ob;

    // The stop metadata names what the INVITE carried.
    std::string stop = Stop(rec);
    EXPECT_EQ(Between(stop, "<label>", "</label>"), Between(a.metadata, "<label>", "</label>"));
    // The space before id keeps longer attribute names that end in "id" out. The list holds
    // session, participant and stream ids in document order, so the order has to match too.
    EXPECT_EQ(Between(stop, " id=\"", "\""), Between(a.metadata, " id=\"", "\""));
}

TEST_F(SiprecBody, StopMetadata)
{
    CPacketBuildREC rec;
    Parts invite = Split(Build(rec, 6000, "carol", "dave"));
    std::string stop = Stop(rec);
    EXPECT_TRUE(stop.rfind("<?xml version='1.0' encoding='UTF-8'?><recording xmlns='urn:ietf:params:xml:ns:recording'>"
                           "<datamode>partial</datamode><session id=\"",
                           0) == 0)
        << stop;
    EXPECT_TRUE(stop.ends_with("</recording>"));
    // The stop metadata is bare XML: it has neither delimiters nor part headers, so Split cannot
    // be used on it.
    EXPECT_EQ(stop.find("--unique-boundary-1"), std::string::npos);
    EXPECT_EQ(stop.find("Content-"), std::string::npos);
    EXPECT_EQ(stop.find("extensiondata"), std::string::npos);
    EXPECT_EQ(Count(stop, "<disassociate-time>"), 3u);   // session and both participants
    EXPECT_EQ(Count(stop, "<associate-time>"), 2u);      // the streams
    EXPECT_EQ(Between(stop, "<stream id=\"", "\"").size(), 2u);
    EXPECT_EQ(Between(stop, "<session id=\"", "\""), Between(invite.metadata, "<session id=\"", "\""));
    EXPECT_EQ(Between(stop, "<participant id=\"", "\""), Between(invite.metadata, "<participant id=\"", "\""));
    EXPECT_EQ(Between(stop, "<send>", "</send>"), Between(invite.metadata, "<send>", "</send>"));
    EXPECT_EQ(Between(stop, "<name>", "</name>"), (std::vector<std::string>{"carol", "dave"}));
    // The streams keep the association time of the INVITE.
    std::vector<std::string> inviteTimes = Between(invite.metadata, "<associate-time>", "</associate-time>");
    // Indexes 3 and 4 are the last two of the five association times in the INVITE, those of the
    // streams.
    EXPECT_EQ(Between(stop, "<associate-time>", "</associate-time>"),
              (std::vector<std::string>{inviteTimes[3], inviteTimes[4]}));
    for (const std::string& t : Between(stop, "<disassociate-time>", "</disassociate-time>"))
        EXPECT_EQ(t.size(), 19u) << t;   // YYYY-MM-DDTHH:MM:SS
}

TEST_F(SiprecBody, TwoRecordingsAtOnceGetDifferentIds)
{
    // Both builders are alive at the same time, as with two calls being recorded together.
    CPacketBuildREC a, b;
    Parts pa = Split(Build(a)), pb = Split(Build(b));
    std::vector<std::string> ida = Between(pa.metadata, " id=\"", "\"");
    std::vector<std::string> idb = Between(pb.metadata, " id=\"", "\"");
    // One session, two participants and two streams. Every id of one body is then compared with
    // every id of the other, whatever element it belongs to.
    ASSERT_EQ(ida.size(), 5u);
    for (const std::string& id : ida)
        for (const std::string& other : idb)
            EXPECT_NE(id, other);
    EXPECT_NE(Between(pa.metadata, "<label>", "</label>"), Between(pb.metadata, "<label>", "</label>"));
}

TEST_F(SiprecBody, ExtensionText)
{
    // The flag tells whether the text must appear in the metadata. Refused texts do not make
    // BuildBody fail; the body is then built as if no text had been set.
    struct Row {
        const char* name;
        const char* text;
        bool written;
    } rows[] = {
        {"custom_element", "<extensiondata xmlns:x=\"urn:example:ext\"><x:tenant>42</x:tenant></extensiondata>", true},
        {"plain_text", "call from the front desk", true},
        {"unbalanced", "<extensiondata><x>", false},
        {"undeclared_prefix", "<x:tenant>42</x:tenant>", false},
        {"bare_ampersand", "a & b", false},
        {"ends_the_mime_part", "<a>\r\n--unique-boundary-1--\r\n</a>", false},
        {"doctype", "<!DOCTYPE a>", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A new builder for each row, so that no text from an earlier row can remain in it.
        CPacketBuildREC rec;
        rec.SetExtData(r.text);
        Parts p = Split(Build(rec));
        if (r.written) {
            // The text goes in once per participant, hence 2, and takes the place of the default
            // apkt element. The loop below makes sure that both copies are not in the same
            // participant.
            EXPECT_EQ(Count(p.metadata, r.text), 2u);
            EXPECT_EQ(p.metadata.find("apkt"), std::string::npos);
            for (const std::string& participant : Between(p.metadata, "<participant ", "</participant>"))
                EXPECT_EQ(Count(participant, r.text), 1u);
        } else {
            EXPECT_EQ(p.metadata.find(r.text), std::string::npos);
            // After a refusal the default element is back, one for each participant.
            EXPECT_EQ(Count(p.metadata, "<apkt:callingParty>"), 2u);
        }
        // The stop metadata never carries extension elements.
        EXPECT_EQ(Stop(rec).find(r.text), std::string::npos);
    }
    CPacketBuildREC rec;
    rec.SetExtData("<a/>");
    // An empty text removes the one set before, so the default elements are written again.
    rec.SetExtData("");
    EXPECT_EQ(Count(Split(Build(rec)).metadata, "<apkt:callingParty>"), 2u);
}

TEST_F(SiprecBody, PartyTextsAreEscaped)
{
    CPacketBuildREC rec;
    CQuorString body;
    CQuorCodecList codecs;
    codecs.Parse("3");
    // The second name would close its element and open another participant if written raw, and the
    // second address holds a line break followed by a closing delimiter.
    ASSERT_TRUE(rec.BuildBody("Eve <evil> & \"co\" 'x'", "sip:eve@example.com;p=\"<&>\"", "</name><participant>",
                              "sip:b@h\r\n--unique-boundary-1--", "", "sendonly", "192.0.2.5", "192.0.2.5", 6000,
                              codecs, CMediaCryptoSDES(), body));
    std::string text(body.GetBuffer());
    // A delimiter counts only at the start of a line (RFC 2046 section 5.1.1).
    EXPECT_EQ(Count(text, "\r\n--unique-boundary-1"), 2u);
    Parts p = Split(text);
    EXPECT_EQ(Between(p.metadata, "<name>", "</name>"),
              (std::vector<std::string>{"Eve &lt;evil&gt; &amp; &quot;co&quot; &apos;x&apos;",
                                        "&lt;/name&gt;&lt;participant&gt;"}));
    // Quotes inside a value are written as &quot;, so the next plain quote is the real end of the
    // attribute.
    EXPECT_EQ(Between(p.metadata, "aor=\"", "\""),
              (std::vector<std::string>{"sip:eve@example.com;p=&quot;&lt;&amp;&gt;&quot;",
                                        "sip:b@h&#13;&#10;--unique-boundary-1--"}));
    EXPECT_EQ(Count(p.metadata, "<participant "), 2u);
}

TEST_F(SiprecBody, NoOriginAddressNoBody)
{
    CPacketBuildREC rec;
    // Starts with old content to show that a failed build empties the output instead of leaving it
    // for the caller to send.
    CQuorString body("stale");
    CQuorCodecList codecs;
    codecs.Parse("3");
    EXPECT_FALSE(rec.BuildBody("a", "sip:a@h", "b", "sip:b@h", "", "sendonly", "", "", 6000, codecs,
                               CMediaCryptoSDES(), body));
    EXPECT_TRUE(body.IsEmpty());
}

// --- the XML helpers

TEST(SipXml, Escape)
{
    // Each byte that is not part of valid UTF-8 becomes one U+FFFD, so "\xE5\xB1" gives two, while
    // a well-formed but forbidden character such as U+FFFE gives one. The literals are split
    // before "b" because a hex escape would otherwise take that letter as a further digit.
    struct Row {
        const char* name;
        const char* in;
        const char* out;
    } rows[] = {
        {"specials", "<a href=\"x\">&'</a>", "&lt;a href=&quot;x&quot;&gt;&amp;&apos;&lt;/a&gt;"},
        {"utf8_kept", "Zo\xC3\xAB \xE5\xB1\xB1\xE7\x94\xB0 \xF0\x9F\x8E\xB5", "Zo\xC3\xAB \xE5\xB1\xB1\xE7\x94\xB0 \xF0\x9F\x8E\xB5"},
        {"line_ends_and_tab", "a\tb\r\nc", "a&#9;b&#13;&#10;c"},
        {"controls_replaced", "a\x01\x1F" "b", "a\xEF\xBF\xBD\xEF\xBF\xBD" "b"},
        {"latin1_byte", "caf\xE9!", "caf\xEF\xBF\xBD!"},
        {"truncated_sequence", "x\xE5\xB1", "x\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong_slash", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"noncharacter_fffe", "\xEF\xBF\xBE", "\xEF\xBF\xBD"},
        {"beyond_10ffff", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"empty", "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The bracket shows that the escaped text is appended to what the string already holds.
        CQuorString out("[");
        sip_xml_escape(r.in, out);
        EXPECT_EQ(std::string(out.GetBuffer()), std::string("[") + r.out);
    }
    // A null text appends nothing and leaves the string as it was.
    CQuorString out("kept");
    sip_xml_escape(nullptr, out);
    EXPECT_STREQ(out, "kept");
}

}  // namespace
