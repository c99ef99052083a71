/*
 * Checks the text of SDP offers, from exact lines down to session ids, versions and crypto
 * attributes. The fixture's Build makes an offer through BuildOffer, and Line and OriginOf cut the
 * result apart so that a test can look at one field. Two things outlive a single builder, the
 * session name and the session counter, so tests that change them put them back. The later tests
 * feed a built offer to the sdp_body reader and compare what it finds with what went in.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "media/CMediaCryptoSDES.h"
#include "runtime/CQuorCodecList.h"
#include "runtime/CQuorThreadArena.h"
#include "sip/message/CPacketBuildSDP.h"
#include "sip/message/sdp_body.h"

using QuorStackLibSIP::CQuorStackBuildLibSDP;

namespace {

// In the codec text used here 3 gives payload 0 and 2 gives payload 8, in the order written, so
// "23" offers 8 before 0. A 9 adds no audio payload; 101 stands last in each of these offers.
CQuorCodecList Codecs(const char* text)
{
    CQuorCodecList list;
    list.Parse(text);
    return list;
}

// Searches for the line break in front of the prefix, so a prefix inside another line does not
// match. The very first line of the text, v=, has no break before it and cannot be found this way.
// A missing line gives an empty string.
std::string Line(const std::string& sdp, const char* prefix)
{
    std::size_t at = sdp.find(std::string("\r\n") + prefix);
    if (at == std::string::npos)
        return {};
    at += 2;
    return sdp.substr(at, sdp.find("\r\n", at) - at);
}

// The fields of the o= line.
struct Origin {
    std::string user, id, version, rest;
};
Origin OriginOf(const std::string& sdp)
{
    std::string o = Line(sdp, "o=");
    Origin r;
    std::size_t a = o.find(' '), b = o.find(' ', a + 1), c = o.find(' ', b + 1);
    r.user = o.substr(2, a - 2);
    r.id = o.substr(a + 1, b - a - 1);
    r.version = o.substr(b + 1, c - b - 1);
    r.rest = o.substr(c + 1);
    return r;
}

class SdpBuild : public ::testing::Test {
protected:
    std::string Build(CQuorStackBuildLibSDP& builder, const char* direction = "sendrecv", int port = 4000,
                      const char* codecs = "32", const char* user = "alice", const char* origin = "192.0.2.5")
    {
        // Starts with text in it, so that the check below also proves that a failed build clears
        // the output instead of leaving the old content.
        CQuorString out("stale");
        CQuorCodecList list = Codecs(codecs);
        bool ok = builder.BuildOffer(user, direction, "192.0.2.5", origin, port, list, m_crypto, out);
        EXPECT_EQ(ok, !out.IsEmpty());
        return std::string(out.GetBuffer());
    }
    // The session name is shared by the whole process. Without this reset a name set in one test
    // would show up in the exact texts that other tests expect.
    void TearDown() override { sdp_set_session_name("QuorSoft"); }

    // BuildOffer needs a current thread arena, as NoThreadArenaNoSdp shows. Declared before
    // m_crypto, it is constructed first and destroyed last.
    CQuorScopedArena m_arena;
    CMediaCryptoSDES m_crypto;
};

TEST_F(SdpBuild, ExactTextOfAPlainOffer)
{
    CQuorStackBuildLibSDP builder;
    std::string sdp = Build(builder);
    Origin o = OriginOf(sdp);
    EXPECT_EQ(sdp, "v=0\r\n"
                   "o=alice " + o.id + " " + o.id + " IN IP4 192.0.2.5\r\n"
                   "s=QuorSoft\r\n"
                   "c=IN IP4 192.0.2.5\r\n"
                   "t=0 0\r\n"
                   "m=audio 4000 RTP/AVP 0 8 101\r\n"
                   "a=rtpmap:0 PCMU/8000\r\n"
                   "a=rtpmap:8 PCMA/8000\r\n"
                   "a=rtpmap:101 telephone-event/8000\r\n"
                   "a=fmtp:101 0-16\r\n"
                   "a=sendrecv\r\n");
    EXPECT_EQ(o.id, std::string(builder.GetSessionId()));
}

TEST_F(SdpBuild, SessionIdFromTheCounter)
{
    // The id is the counter, raised by one, followed by four digits from 0 to 8. The counter runs
    // from 10 to 429494: 429494 goes back to 10, and 3 is lifted to 10. The largest id is
    // therefore 4294948888, which still fits into 32 bits (4294967295).
    struct Row {
        const char* name;
        std::uint32_t counterBefore;
        const char* prefix;
        std::uint32_t counterAfter;
    } rows[] = {
        {"first_of_the_process", 10, "11", 11},
        {"wraps_to_ten", 429494, "10", 10},
        {"below_ten_raised", 3, "10", 10},
        {"largest", 429493, "429494", 429494},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Sets the counter to the row's start value and keeps the real one, which is put back
        // after the build.
        std::uint32_t saved = CQuorStackBuildLibSDP::ExchangeSessionCounterForTest(r.counterBefore);
        CQuorStackBuildLibSDP builder;
        std::string sdp = Build(builder);
        // One call both restores the counter and returns the value the build left. It comes before
        // the ASSERT below, which would leave the test with the counter still changed.
        EXPECT_EQ(CQuorStackBuildLibSDP::ExchangeSessionCounterForTest(saved), r.counterAfter);
        std::string id = OriginOf(sdp).id;
        // Must hold before the substr calls, because size() - 4 would wrap around on a shorter id.
        ASSERT_EQ(id.size(), std::string(r.prefix).size() + 4) << id;
        EXPECT_EQ(id.substr(0, id.size() - 4), r.prefix);
        for (char c : id.substr(id.size() - 4))
            EXPECT_TRUE(c >= '0' && c <= '8') << id;
        EXPECT_EQ(OriginOf(sdp).version, id);
    }
}

TEST_F(SdpBuild, VersionRisesOnlyWithChangedContent)
{
    CQuorStackBuildLibSDP builder;
    std::string first = Build(builder);
    unsigned long id = std::stoul(OriginOf(first).id);
    // Each offer is compared with the one just before it, not with all earlier ones. Going back to
    // port 4000 therefore counts as a change and gives id + 2, although the first offer had the
    // same content. Letter case in the direction is ignored by the comparison, so SENDRECV keeps
    // the version.
    struct Step {
        const char* name;
        int port;
        const char* direction;
        unsigned long version;
    } steps[] = {
        {"same_again", 4000, "sendrecv", id},
        {"port_changed", 4002, "sendrecv", id + 1},
        {"same_as_before", 4002, "sendrecv", id + 1},
        {"port_back", 4000, "sendrecv", id + 2},
        {"case_only_is_no_change", 4000, "SENDRECV", id + 2},
        {"hold", 4000, "sendonly", id + 3},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        std::string sdp = Build(builder, s.direction, s.port);
        EXPECT_EQ(OriginOf(sdp).id, std::to_string(id));
        EXPECT_EQ(OriginOf(sdp).version, std::to_string(s.version));
        EXPECT_EQ(builder.GetSessionVersion(), s.version);
    }
}

TEST_F(SdpBuild, TwoBuildersGetDifferentSessionIds)
{
    CQuorStackBuildLibSDP a, b;
    std::string ida = OriginOf(Build(a)).id;
    std::string idb = OriginOf(Build(b)).id;
    // The last four digits are cut off, so the difference has to come from the counter part.
    EXPECT_NE(ida.substr(0, ida.size() - 4), idb.substr(0, idb.size() - 4));
}

TEST_F(SdpBuild, SessionName)
{
    EXPECT_STREQ(sdp_get_session_name(), "QuorSoft");
    sdp_set_session_name("Lumo PBX");
    CQuorStackBuildLibSDP builder;
    EXPECT_EQ(Line(Build(builder), "s="), "s=Lumo PBX");
    // An empty name and a null name have the same effect: the s= line is left out and the offer is
    // still built.
    sdp_set_session_name("");
    EXPECT_STREQ(sdp_get_session_name(), "");
    std::string sdp = Build(builder);
    EXPECT_EQ(Line(sdp, "s="), "");
    // Line returns an empty string for a failed build too, so this shows that the offer exists and
    // only lacks its s= line.
    EXPECT_NE(sdp.find("\r\nc=IN IP4"), std::string::npos);
    sdp_set_session_name(nullptr);
    EXPECT_EQ(Line(Build(builder), "s="), "");
    // A line break in the name would start a line of its own in the offer, so the whole build is
    // refused.
    sdp_set_session_name("two\r\nlines");
    EXPECT_EQ(Build(builder), "");
}

// The server thread replaces the name while the build thread reads it: every
// offer carries one whole name or the other.
TEST_F(SdpBuild, SessionNameReplacedWhileBuilding)
{
    std::atomic<bool> done{false};
    std::thread setter([&] {
        for (int i = 0; !done.load(); ++i)
            sdp_set_session_name(i % 2 ? "first name of some length" : "second");
    });
    CQuorStackBuildLibSDP builder;
    for (int i = 0; i < 2000; ++i) {
        std::string s = Line(Build(builder), "s=");
        // The default name is allowed as well, because the first builds may run before the setter
        // has stored anything.
        ASSERT_TRUE(s == "s=first name of some length" || s == "s=second" || s == "s=QuorSoft") << s;
    }
    done = true;
    // The setter reads done by reference, so it has to end before done goes out of scope. Joining
    // here also makes the reset in TearDown the last write to the name.
    setter.join();
}

TEST_F(SdpBuild, FieldEdgeCases)
{
    // expectLine is matched as the beginning of a line, so "o=- " checks the user alone. It is
    // null in the rows that must fail.
    struct Row {
        const char* name;
        const char* user;
        const char* origin;
        const char* direction;
        const char* codecs;
        bool ok;
        const char* expectLine;
    } rows[] = {
        {"empty_user_dash", "", "192.0.2.5", "sendrecv", "3", true, "o=- "},
        {"no_origin_address", "alice", "", "sendrecv", "3", false, nullptr},
        {"no_direction", "alice", "192.0.2.5", "", "3", true, "m=audio 4000 RTP/AVP 0 101"},
        {"direction_as_given", "alice", "192.0.2.5", "Inactive", "3", true, "a=Inactive"},
        {"line_break_in_direction", "alice", "192.0.2.5", "send\r\nrecv", "3", false, nullptr},
        {"only_telephone_events", "alice", "192.0.2.5", "sendrecv", "9", true, "m=audio 4000 RTP/AVP 101"},
        {"alaw_first", "alice", "192.0.2.5", "sendrecv", "23", true, "m=audio 4000 RTP/AVP 8 0 101"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CQuorStackBuildLibSDP builder;
        CQuorCodecList list = Codecs(r.codecs);
        CQuorString out;
        EXPECT_EQ(builder.BuildOffer(r.user, r.direction, "192.0.2.5", r.origin, 4000, list, m_crypto, out), r.ok);
        std::string sdp(out.GetBuffer());
        // Leaves the row before expectLine is used, since a null pointer must not be added to a
        // std::string.
        if (!r.ok) {
            EXPECT_EQ(sdp, "");
            continue;
        }
        EXPECT_NE(sdp.find(std::string("\r\n") + r.expectLine), std::string::npos) << sdp;
        // With an empty direction no direction attribute is written, so the telephone-event fmtp
        // line is the last one.
        if (std::string(r.name) == "no_direction") {
            EXPECT_TRUE(sdp.ends_with("a=fmtp:101 0-16\r\n")) << sdp;
        }
    }
}

TEST_F(SdpBuild, AttributeBeyondTheLastMediaAddsNothing)
{
    CQuorStackBuildLibSDP builder;
    builder.PrepareSessionId();
    ASSERT_TRUE(builder.StartMessage("192.0.2.5"));
    int media = -1;
    ASSERT_TRUE(builder.AddMedia("audio", 4000, m_crypto, media));
    EXPECT_EQ(media, 0);
    // Index 0 is the only media here. An index past it reports success but adds nothing, while -1
    // in the next line addresses the session part above the first m= line.
    EXPECT_TRUE(builder.AddAttribute(1, "sendonly", nullptr));
    EXPECT_TRUE(builder.AddAttribute(-1, "tool", "x"));
    // One call yields two things: the 18 at the end of the m= line and the a=rtpmap:18 line.
    EXPECT_TRUE(builder.AddPayload(0, "18", "G729/8000"));
    EXPECT_TRUE(builder.AddAttribute(0, "fmtp", "18 annexb=no"));
    ASSERT_TRUE(builder.SetOriginAndVersion("bob", "192.0.2.6"));
    CQuorString out;
    ASSERT_TRUE(builder.ToText(out));
    std::string sdp(out.GetBuffer());
    EXPECT_EQ(sdp.find("a=sendonly"), std::string::npos);
    EXPECT_NE(sdp.find("t=0 0\r\na=tool:x\r\nm=audio 4000 RTP/AVP 18\r\na=rtpmap:18 G729/8000\r\na=fmtp:18 annexb=no\r\n"),
              std::string::npos)
        << sdp;
}

// --- SDES

struct CryptoCase {
    const char* name;
    bool forced;
    bool local;
    // Handed to SetRemote: 1 goes with a key from the peer, 0 and -1 with an empty key.
    int remote;
    unsigned tag;
    const char* profile;
    bool attribute;
    // The local crypto state once the offer is built. It differs from local where an unforced
    // "off" follows a peer that offers crypto.
    bool localAfter;
};

const CryptoCase kCryptoCases[] = {
    {"off", false, false, -1, 1, "RTP/AVP", false, false},
    {"on", false, true, -1, 1, "RTP/SAVP", true, true},
    {"forced_off_peer_offers", true, false, 1, 1, "RTP/AVP", false, false},
    {"unforced_off_follows_peer", false, false, 1, 1, "RTP/SAVP", true, true},
    {"answer_repeats_tag", false, true, 1, 7, "RTP/SAVP", true, true},
    {"forced_on_peer_has_none", true, true, 0, 1, "RTP/SAVP", true, true},
};

class SdpBuildCrypto : public SdpBuild, public ::testing::WithParamInterface<CryptoCase> {};

TEST_P(SdpBuildCrypto, MatchesTable)
{
    const CryptoCase& c = GetParam();
    CMediaCryptoSDES crypto;
    if (c.local)
        crypto.SetCryptoSDP(c.forced);
    else
        crypto.SetCryptoNone(c.forced);
    crypto.SetRemote(c.remote, c.remote == 1 ? "WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz" : "");
    CQuorStackBuildLibSDP builder;
    CQuorString out;
    ASSERT_TRUE(builder.BuildOffer("alice", "sendrecv", "192.0.2.5", "192.0.2.5", 4000, Codecs("3"), crypto, out,
                                   c.tag));
    std::string sdp(out.GetBuffer());
    EXPECT_EQ(Line(sdp, "m="), std::string("m=audio 4000 ") + c.profile + " 0 101");
    EXPECT_EQ(crypto.IsLocalCrypto(), c.localAfter);
    std::string line = Line(sdp, "a=crypto");
    if (!c.attribute) {
        EXPECT_EQ(line, "");
        return;
    }
    std::string key(crypto.GetLocalKey().GetBuffer());
    // The suite uses a 16 byte key and a 14 byte salt; these 30 bytes make 40 base64 characters
    // without padding.
    EXPECT_EQ(key.size(), 40u);
    EXPECT_EQ(line, "a=crypto:" + std::to_string(c.tag) + " AES_CM_128_HMAC_SHA1_80 inline:" + key);
    EXPECT_EQ(sdp.substr(sdp.size() - line.size() - 2), line + "\r\n");   // the last line

    // The peer reads back the key and the tag we wrote.
    sdp_body body;
    sdp_body_init(&body);
    ASSERT_TRUE(sdp_body_parse(&body, sdp.c_str()));
    CMediaCryptoSDES peer;
    // Starts at 0, a tag that no row uses, so a reader that leaves it untouched is noticed.
    unsigned tag = 0;
    EXPECT_TRUE(sdp_body_get_audio_crypto(&body, 0, peer, &tag));
    EXPECT_STREQ(peer.GetRemoteKey(), key.c_str());
    EXPECT_EQ(tag, c.tag);
}

// The row names become parts of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, SdpBuildCrypto, ::testing::ValuesIn(kCryptoCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(SdpBuild, KeyStaysAcrossOffersOfTheSameState)
{
    CMediaCryptoSDES crypto;
    crypto.SetCryptoSDP(false);
    CQuorStackBuildLibSDP builder;
    CQuorString a, b;
    ASSERT_TRUE(builder.BuildOffer("alice", "sendrecv", "192.0.2.5", "192.0.2.5", 4000, Codecs("3"), crypto, a));
    ASSERT_TRUE(builder.BuildOffer("alice", "sendrecv", "192.0.2.5", "192.0.2.5", 4000, Codecs("3"), crypto, b));
    // Equal texts mean the same key and the same version; a newly drawn key would change the
    // a=crypto line and raise the version in o=.
    EXPECT_STREQ(a, b);
}

TEST_F(SdpBuild, WhatWeBuildTheAnalyserReadsBack)
{
    CPacketBuildSDP packet;
    CQuorString out;
    ASSERT_TRUE(packet.BuildOffer("alice", "sendonly", "0.0.0.0", "192.0.2.5", 5004, Codecs("23"), m_crypto, out));
    sdp_body body;
    sdp_body_init(&body);
    ASSERT_TRUE(sdp_body_parse(&body, out));
    CQuorCodecList list;
    int event = -1;
    sdp_body_get_audio_codecs(&body, 0, list, &event);
    // The telephone event is not part of the codec list; it comes back separately as payload 101.
    EXPECT_STREQ(list.ToString(), "23");
    EXPECT_EQ(event, 101);
    int port = 0;
    EXPECT_TRUE(sdp_body_get_audio_port(&body, 0, &port));
    EXPECT_EQ(port, 5004);
    CQuorString text;
    EXPECT_TRUE(sdp_body_get_connection_address(&body, text));
    EXPECT_STREQ(text, "0.0.0.0");
    EXPECT_TRUE(sdp_body_is_sendonly(&body));
    // The counter part has at least two digits, since it starts at 10, and four more follow: at
    // least 6.
    EXPECT_EQ(packet.GetBuilder().GetSessionId().GetLength() >= 6, true);
}

TEST_F(SdpBuild, NoThreadArenaNoSdp)
{
    CQuorThreadArena* previous = CQuorThreadArena::Current();
    CQuorThreadArena::SetCurrent(nullptr);
    bool ok;
    {
        // Both objects are created and deleted inside this block, so their whole life passes
        // without a thread arena.
        auto* builder = new CQuorStackBuildLibSDP;
        auto* out = new CQuorString;
        ok = builder->BuildOffer("alice", "sendrecv", "192.0.2.5", "192.0.2.5", 4000, CQuorCodecList(), m_crypto, *out);
        EXPECT_TRUE(out->IsEmpty());
        delete out;
        delete builder;
    }
    // Has to happen before the fixture is torn down, and before a later test on this thread relies
    // on the arena.
    CQuorThreadArena::SetCurrent(previous);
    EXPECT_FALSE(ok);
}

}  // namespace
