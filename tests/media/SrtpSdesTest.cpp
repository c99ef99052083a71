/*
 * Checks SRTP keyed through SDP, from the choice of key to the packets on the wire. The settings
 * tests decide whether a call encrypts, whether it matches its peer and which key it answers with.
 * The key text then goes into a CQuorLibSRTP session, whose packets are exchanged with a
 * PeerSession, a separate libsrtp session, so both ends must agree on format and key. Sessions
 * need the library started: the Srtp fixture does this around each test, while the SrtpLibrary
 * tests make the calls themselves and expect the count to be zero when they begin.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <srtp2/srtp.h>

#if QUOR_SRTP_OVER_NSS
#include <nss.h>
#endif

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "media/CMediaCryptoSDES.h"
#include "media/CQuorLibSRTP.h"
#include "media/QuorSrtpLibrary.h"
#include "media/SdesKey.h"
#include "tests/media/SrtpPeerSupport.h"

namespace {

using srtptest::FreshAttributeKey;
using srtptest::PeerSession;

// A 16-byte AES key and a 14-byte salt make 30 bytes, which Base64 writes as exactly 40
// characters. As 30 is a multiple of 3 there is no padding, so '=' is refused like any other
// foreign character.
bool IsBase64Key(const std::string& key)
{
    if (key.size() != 40)
        return false;
    for (char c : key)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/'))
            return false;
    return true;
}

// ---------------------------------------------------------------- settings

enum class Api { SdpForced, SdpFree, NoneForced, NoneFree };
// Unknown means the peer's SDP has not been seen, which is different from an SDP seen without a
// key. The test leaves SetRemote uncalled for it.
enum class Peer { Unknown, NoKey, Key };

// One combination of our setting and the peer's offer, with the outcome expected once the call has
// adopted the setting.
struct NegotiationCase {
    const char* name;
    Api api;
    Peer peer;
    bool matched;      // IsCryptoMatched after the peer's SDP
    bool localAfter;   // local crypto once the call adopted the settings
    bool answerKey;    // the answer carries a key
};
// A mismatch needs a forced setting and a peer known to want the opposite; an unknown peer always
// matches. SDP keeps local crypto on whatever the peer does. None turns it on in one case, when it
// is not forced and the peer sent a key. In each row the answer carries a key exactly when local
// crypto is on.
constexpr NegotiationCase kNegotiation[] = {
    {"sdp_free_peer_no_key", Api::SdpFree, Peer::NoKey, true, true, true},
    {"sdp_forced_peer_no_key", Api::SdpForced, Peer::NoKey, false, true, true},
    {"none_free_peer_key", Api::NoneFree, Peer::Key, true, true, true},
    {"none_forced_peer_key", Api::NoneForced, Peer::Key, false, false, false},
    {"none_forced_peer_no_key", Api::NoneForced, Peer::NoKey, true, false, false},
    {"sdp_forced_peer_key", Api::SdpForced, Peer::Key, true, true, true},
    {"sdp_forced_unknown", Api::SdpForced, Peer::Unknown, true, true, true},
    {"none_forced_unknown", Api::NoneForced, Peer::Unknown, true, false, false},
    {"none_free_unknown", Api::NoneFree, Peer::Unknown, true, false, false},
};

TEST(MediaCryptoSDES, NegotiationTable)
{
    for (const auto& c : kNegotiation) {
        SCOPED_TRACE(c.name);
        // Two objects play the two roles: server holds the configured setting and call holds what
        // the peer offered.
        CMediaCryptoSDES server;
        switch (c.api) {
        case Api::SdpForced: server.SetCryptoSDP(true); break;
        case Api::SdpFree: server.SetCryptoSDP(false); break;
        case Api::NoneForced: server.SetCryptoNone(true); break;
        case Api::NoneFree: server.SetCryptoNone(false); break;
        }
        CMediaCryptoSDES call;
        if (c.peer == Peer::NoKey)
            call.SetRemote(0, "");
        else if (c.peer == Peer::Key)
            call.SetRemote(1, "WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^20|1:4");
        // The peer's half is in place before the settings are adopted, because the outcome depends
        // on both: a free None turns crypto on only if the peer's key is already known.
        call.AdoptSettings(server);
        EXPECT_EQ(call.IsCryptoMatched(), c.matched);
        EXPECT_EQ(call.IsLocalCrypto(), c.localAfter);
        const std::string key = call.GetAnswerKey().GetBuffer();
        EXPECT_EQ(!key.empty(), c.answerKey);
        if (c.answerKey) {
            EXPECT_TRUE(IsBase64Key(key)) << "key of " << key.size() << " characters";
        }
        // Adopting the settings must leave the remote half as the peer's SDP set it.
        EXPECT_EQ(call.IsRemoteCrypto(), c.peer == Peer::Key);
    }
}

// A new object has no key, is not forced, and reports remote state -1 for a peer not yet heard
// from, which counts as matched. Resetting must lead back to this state.
TEST(MediaCryptoSDES, DefaultAndReset)
{
    CMediaCryptoSDES s;
    EXPECT_FALSE(s.IsForced());
    EXPECT_FALSE(s.IsLocalCrypto());
    EXPECT_EQ(s.GetRemoteState(), -1);
    EXPECT_TRUE(s.GetRemoteKey().IsEmpty());
    EXPECT_TRUE(s.GetAnswerKey().IsEmpty());
    EXPECT_TRUE(s.IsCryptoMatched());

    // Fills both the local and the remote half first, so the reset has something to clear.
    s.SetCryptoSDP(true);
    s.SetRemote(1, "abc");
    (void)s.GetLocalKey();
    // A null source means reset; a real one is copied, as the next test shows.
    s.AssignOrReset(nullptr);
    EXPECT_FALSE(s.IsForced());
    EXPECT_FALSE(s.IsLocalCrypto());
    EXPECT_EQ(s.GetRemoteState(), -1);
    EXPECT_TRUE(s.GetRemoteKey().IsEmpty());
}

// The local key must stay the same for the life of the setting. If a later call or a copy made a
// new one, the SDP would announce one key and the media would use another.
TEST(MediaCryptoSDES, KeyMadeOnceAndKeptByCopies)
{
    CMediaCryptoSDES a;
    a.SetCryptoSDP(false);
    const std::string first = a.GetLocalKey().GetBuffer();
    EXPECT_TRUE(IsBase64Key(first));
    EXPECT_EQ(first, a.GetLocalKey().GetBuffer());
    CMediaCryptoSDES b(a);
    EXPECT_EQ(first, b.GetLocalKey().GetBuffer());
    CMediaCryptoSDES c;
    // Assignment carries the key as the copy constructor does, and the answer key of the copy is
    // that same local key.
    c.AssignOrReset(&a);
    EXPECT_EQ(first, c.GetAnswerKey().GetBuffer());

    // A second object makes a key of its own.
    CMediaCryptoSDES other;
    other.SetCryptoSDP(false);
    // Two random 30-byte keys being equal is too unlikely to disturb the test.
    EXPECT_NE(first, other.GetLocalKey().GetBuffer());

    // None drops the key; switching back makes a new one.
    a.SetCryptoNone(false);
    EXPECT_TRUE(a.GetAnswerKey().IsEmpty());
    a.SetCryptoSDP(false);
    EXPECT_NE(first, a.GetLocalKey().GetBuffer());
}

// What was parsed from the peer's SDP must not bring its own local side along: parsed is forced
// and has crypto on, yet the call stays unforced with local crypto off.
TEST(MediaCryptoSDES, SetRemoteCryptoTakesOnlyTheRemoteHalf)
{
    CMediaCryptoSDES parsed;
    parsed.SetCryptoSDP(true);
    parsed.SetRemote(1, "key-text");
    CMediaCryptoSDES call;
    call.SetRemoteCrypto(parsed);
    EXPECT_EQ(call.GetRemoteState(), 1);
    EXPECT_STREQ(call.GetRemoteKey().GetBuffer(), "key-text");
    EXPECT_FALSE(call.IsForced());
    EXPECT_FALSE(call.IsLocalCrypto());
}

// ---------------------------------------------------------------- key text

TEST(SdesKey, Base64KnownVectors)
{
    // Lengths of 1, 2, 3 and 6 bytes cover two padding characters, one, and none.
    struct { const char* plain; const char* encoded; } rows[] = {
        {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.plain);
        const auto* p = reinterpret_cast<const uint8_t*>(r.plain);
        const int n = static_cast<int>(std::strlen(r.plain));
        EXPECT_STREQ(sdes_base64_encode(p, n).GetBuffer(), r.encoded);
        uint8_t out[16] = {};
        // The decoder returns the number of real bytes without padding: "Zg==" gives 1, not 3.
        EXPECT_EQ(sdes_base64_decode(r.encoded, out, sizeof out), n);
        EXPECT_EQ(std::memcmp(out, p, n), 0);
    }
}

TEST(SdesKey, AttributeText)
{
    // The peer session looks for this same text in front of the key, so a change here breaks the
    // SRTP tests as well.
    EXPECT_STREQ(sdes_crypto_attribute("KEY").GetBuffer(), "1 AES_CM_128_HMAC_SHA1_80 inline:KEY");
}

// ---------------------------------------------------------------- SRTP

// An RTP packet: version 2, the payload type, sequence number, timestamp, SSRC
// and a payload that changes with the sequence number.
std::vector<uint8_t> RtpPacket(uint16_t seq, uint32_t ssrc = 0x11223344, int payload = 160)
{
    std::vector<uint8_t> p(12 + payload);
    // Version 2 with no padding, extension or CSRC entries, so the header is exactly 12 bytes.
    p[0] = 0x80;
    p[1] = 0x00;
    p[2] = uint8_t(seq >> 8);
    p[3] = uint8_t(seq);
    // Each packet stands for 160 samples, so sequence number 5 is stamped 800.
    const uint32_t ts = seq * 160u;
    p[4] = uint8_t(ts >> 24); p[5] = uint8_t(ts >> 16); p[6] = uint8_t(ts >> 8); p[7] = uint8_t(ts);
    p[8] = uint8_t(ssrc >> 24); p[9] = uint8_t(ssrc >> 16); p[10] = uint8_t(ssrc >> 8); p[11] = uint8_t(ssrc);
    // Byte i is i * 7 + seq modulo 256, so packets with neighbouring numbers differ throughout and
    // one decrypted in place of another is noticed. For seq 100, byte 30 is 310 - 256 = 54.
    for (int i = 0; i < payload; ++i)
        p[12 + i] = uint8_t(i * 7 + seq);
    return p;
}

// What a session makes of a packet: protected or unprotected, the bytes;
// empty when the session refuses it.
std::vector<uint8_t> Protected(CQuorLibSRTP& session, const std::vector<uint8_t>& plain)
{
    const uint8_t* out = nullptr;
    int outLength = 0;
    // An empty result can stand for refusal because a packet that gets through still has at least
    // its 12-byte header.
    if (!session.Protect(plain.data(), int(plain.size()), &out, &outLength))
        return {};
    // The session supplies the pointer and the caller does not free it, so the bytes are copied
    // before the session is used again.
    return std::vector<uint8_t>(out, out + outLength);
}

// Takes the packet by value, so the caller's wire bytes stay as they were whatever the session
// does with its input.
std::vector<uint8_t> Unprotected(CQuorLibSRTP& session, std::vector<uint8_t> wire)
{
    const uint8_t* out = nullptr;
    int outLength = 0;
    if (!session.Unprotect(wire.data(), int(wire.size()), &out, &outLength))
        return {};
    return std::vector<uint8_t>(out, out + outLength);
}

// Each test gets a started library, which the peer's direct libsrtp calls need too. Sessions are
// locals of the test body, so they are gone before TearDown releases the library.
class Srtp : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(quor_srtp_startup()); }
    void TearDown() override { quor_srtp_shutdown(); }
};

TEST_F(Srtp, OurProtectTheirUnprotect)
{
    CMediaCryptoSDES settings;
    settings.SetCryptoSDP(false);
    CQuorLibSRTP ours;
    // The answer key and the local key are the same text, so our session and the peer's are keyed
    // alike although each is given it through a different getter.
    ASSERT_TRUE(ours.SetLocalKey(settings.GetAnswerKey()));
    PeerSession peer(sdes_crypto_attribute(settings.GetLocalKey()).GetBuffer(), true);

    for (uint16_t seq = 1000; seq < 1010; ++seq) {
        const auto plain = RtpPacket(seq);
        const uint8_t* out = nullptr;
        int outLength = 0;
        ASSERT_TRUE(ours.Protect(plain.data(), int(plain.size()), &out, &outLength));
        // A 172-byte packet becomes 182 bytes: the payload keeps its length under counter mode and
        // the tag is appended.
        EXPECT_EQ(outLength, int(plain.size()) + 10);   // the 80-bit tag
        std::vector<uint8_t> wire(out, out + outLength);
        // Compares the 160 payload bytes alone. The RTP header is authenticated but stays
        // readable, so including it would say nothing about encryption.
        EXPECT_NE(std::vector<uint8_t>(wire.begin() + 12, wire.begin() + 172),
                  std::vector<uint8_t>(plain.begin() + 12, plain.end()));
        ASSERT_TRUE(peer.Unprotect(wire)) << seq;
        EXPECT_EQ(wire, plain);
    }
}

TEST_F(Srtp, TheirProtectOurUnprotect)
{
    const std::string key = FreshAttributeKey();
    // False makes this an outbound session, as the peer is the sender here.
    PeerSession peer(sdes_crypto_attribute(key.c_str()).GetBuffer(), false);

    // The key reaches us as the SDP analyser leaves it: the text after
    // "inline:", lifetime and key index included.
    CMediaCryptoSDES settings;
    settings.SetRemote(1, (key + "|2^31|1:1").c_str());
    CQuorLibSRTP ours;
    ASSERT_TRUE(ours.SetRemoteKey(settings.GetRemoteKey()));

    for (uint16_t seq = 7; seq < 17; ++seq) {
        const auto plain = RtpPacket(seq, 0xCAFEBABE);
        // The peer encrypts in place, so plain is kept aside for the comparison.
        auto wire = plain;
        ASSERT_TRUE(peer.Protect(wire));
        const uint8_t* out = nullptr;
        int outLength = 0;
        ASSERT_TRUE(ours.Unprotect(wire.data(), int(wire.size()), &out, &outLength)) << seq;
        EXPECT_EQ(std::vector<uint8_t>(out, out + outLength), plain);
    }
}

// The receiver has a valid key, just not the sender's, so the session starts and the refusal comes
// from the authentication tag.
TEST_F(Srtp, WrongKeyIsRejected)
{
    PeerSession peer(sdes_crypto_attribute(FreshAttributeKey().c_str()).GetBuffer(), false);
    CQuorLibSRTP ours;
    ASSERT_TRUE(ours.SetRemoteKey(FreshAttributeKey().c_str()));
    auto wire = RtpPacket(1);
    ASSERT_TRUE(peer.Protect(wire));
    const uint8_t* out = nullptr;
    int outLength = 0;
    EXPECT_FALSE(ours.Unprotect(wire.data(), int(wire.size()), &out, &outLength));
}

TEST_F(Srtp, ReplayedAndDamagedPacketsAreRejected)
{
    const std::string key = FreshAttributeKey();
    PeerSession peer(sdes_crypto_attribute(key.c_str()).GetBuffer(), false);
    CQuorLibSRTP ours;
    ASSERT_TRUE(ours.SetRemoteKey(key.c_str()));
    const uint8_t* out = nullptr;
    int outLength = 0;

    // All six packets, numbered 100 to 105, are protected in advance so that they can be delivered
    // repeated, altered or late.
    std::vector<std::vector<uint8_t>> wire;
    for (uint16_t seq = 100; seq < 106; ++seq) {
        wire.push_back(RtpPacket(seq));
        ASSERT_TRUE(peer.Protect(wire.back()));
    }
    EXPECT_TRUE(ours.Unprotect(wire[0].data(), int(wire[0].size()), &out, &outLength));
    EXPECT_TRUE(ours.Unprotect(wire[1].data(), int(wire[1].size()), &out, &outLength));
    EXPECT_FALSE(ours.Unprotect(wire[1].data(), int(wire[1].size()), &out, &outLength)) << "replay";
    // Packet 100 is no longer the newest one received, so the receiver has to remember more than
    // the last sequence number.
    EXPECT_FALSE(ours.Unprotect(wire[0].data(), int(wire[0].size()), &out, &outLength)) << "older replay";

    auto damaged = wire[2];
    // Byte 20 is payload byte 8. One flipped bit there must fail the tag check, and working on a
    // copy leaves the original for later.
    damaged[20] ^= 0x01;
    EXPECT_FALSE(ours.Unprotect(damaged.data(), int(damaged.size()), &out, &outLength)) << "damaged";
    auto cut = wire[3];
    // With 181 bytes, the last ten no longer line up with the tag the sender wrote.
    cut.resize(cut.size() - 1);
    EXPECT_FALSE(ours.Unprotect(cut.data(), int(cut.size()), &out, &outLength)) << "tag cut short";

    // The good packets after them still decrypt, the damaged one's original too.
    for (int i : {2, 3, 4, 5}) {
        EXPECT_TRUE(ours.Unprotect(wire[i].data(), int(wire[i].size()), &out, &outLength)) << i;
        EXPECT_EQ(std::vector<uint8_t>(out, out + outLength), RtpPacket(uint16_t(100 + i)));
    }
}

// Without a key both directions must refuse rather than pass the packet through in the clear.
TEST_F(Srtp, NoKeyNoSession)
{
    CQuorLibSRTP ours;
    const auto plain = RtpPacket(1);
    const uint8_t* out = nullptr;
    int outLength = 0;
    EXPECT_FALSE(ours.Protect(plain.data(), int(plain.size()), &out, &outLength));
    EXPECT_FALSE(ours.Unprotect(plain.data(), int(plain.size()), &out, &outLength));
    EXPECT_FALSE(ours.Protect(plain.data(), 0, &out, &outLength));

    ASSERT_TRUE(ours.SetLocalKey(FreshAttributeKey().c_str()));
    EXPECT_TRUE(ours.Protect(plain.data(), int(plain.size()), &out, &outLength));
    // Reset discards the key, so the same call that has just succeeded must now fail.
    ours.Reset();
    EXPECT_FALSE(ours.HasLocalKey());
    EXPECT_FALSE(ours.Protect(plain.data(), int(plain.size()), &out, &outLength));
}

// Re-keying mid-call: the next packet uses the new key.
TEST_F(Srtp, ResetAndNewKeyRekeys)
{
    CQuorLibSRTP ours;
    const std::string first = FreshAttributeKey();
    const std::string second = FreshAttributeKey();
    ASSERT_TRUE(ours.SetLocalKey(first.c_str()));
    const auto plain = RtpPacket(5);
    const uint8_t* out = nullptr;
    int outLength = 0;
    ASSERT_TRUE(ours.Protect(plain.data(), int(plain.size()), &out, &outLength));

    ours.Reset();
    ASSERT_TRUE(ours.SetLocalKey(second.c_str()));
    // A new sequence number keeps this an ordinary next packet of the same stream, with the key as
    // the only difference.
    const auto next = RtpPacket(6);
    ASSERT_TRUE(ours.Protect(next.data(), int(next.size()), &out, &outLength));
    std::vector<uint8_t> wire(out, out + outLength);
    PeerSession oldPeer(sdes_crypto_attribute(first.c_str()).GetBuffer(), true);
    // The peer unprotects in place, so the attempt with the old key works on a copy and leaves
    // wire whole for the new one.
    auto copy = wire;
    EXPECT_FALSE(oldPeer.Unprotect(copy));
    PeerSession newPeer(sdes_crypto_attribute(second.c_str()).GetBuffer(), true);
    EXPECT_TRUE(newPeer.Unprotect(wire));
}

// Buffers grow to the largest packet seen; lengths outside one datagram fail.
TEST_F(Srtp, PacketSizes)
{
    const std::string key = FreshAttributeKey();
    CQuorLibSRTP ours;
    ASSERT_TRUE(ours.SetLocalKey(key.c_str()));
    PeerSession peer(sdes_crypto_attribute(key.c_str()).GetBuffer(), true);
    uint16_t seq = 1;
    // 0 gives a bare 12-byte header, 60000 comes close to the datagram limit, and 20 comes last to
    // show that a small packet is still right after a large one.
    for (int payload : {0, 1, 160, 1400, 60000, 20}) {
        SCOPED_TRACE(payload);
        const auto plain = RtpPacket(seq++, 0x01020304, payload);
        const uint8_t* out = nullptr;
        int outLength = 0;
        ASSERT_TRUE(ours.Protect(plain.data(), int(plain.size()), &out, &outLength));
        std::vector<uint8_t> wire(out, out + outLength);
        ASSERT_TRUE(peer.Unprotect(wire));
        EXPECT_EQ(wire, plain);
    }
    // One byte more than 65536, so it cannot be a UDP datagram. The 0x80 filling makes the first
    // byte read as RTP version 2, so the short packets below do not fail on their version.
    std::vector<uint8_t> huge(65537, 0x80);
    const uint8_t* out = nullptr;
    int outLength = 0;
    EXPECT_FALSE(ours.Protect(huge.data(), int(huge.size()), &out, &outLength));
    EXPECT_FALSE(ours.Protect(huge.data(), -5, &out, &outLength));
    CQuorLibSRTP receiver;
    ASSERT_TRUE(receiver.SetRemoteKey(key.c_str()));
    EXPECT_FALSE(receiver.Unprotect(huge.data(), 4, &out, &outLength));    // shorter than a header
    EXPECT_FALSE(receiver.Unprotect(huge.data(), 22, &out, &outLength));   // header and a tag, no valid tag
}

// One way of writing the key. The accepted flag is the expected result of setting the key and also
// of decrypting a packet with it.
struct InlineKeyCase { const char* name; std::string text; bool accepted; };

TEST_F(Srtp, InlineKeyForms)
{
    const std::string key = FreshAttributeKey();
    // Text from the first '|' on is not part of the key, and the first 40 characters must supply
    // 30 bytes. Longer text is accepted and its surplus ignored, while 32 characters give just 24
    // bytes and are refused, as are 36 characters followed by padding.
    const InlineKeyCase cases[] = {
        {"plain", key, true},
        {"lifetime", key + "|2^20", true},
        {"lifetime_and_mki", key + "|2^20|1:4", true},
        {"mki_only", key + "|1:4", true},
        {"empty", "", false},
        {"one_char_short", key.substr(0, 39), false},
        {"short_with_padding", key.substr(0, 36) + "==", false},
        {"short_then_lifetime", key.substr(0, 32) + "|2^20", false},
        {"garbage", "!!!!", false},
        {"longer_than_needed", key + "AAAA", true},
        {"very_long", key + std::string(400, 'A'), true},
    };
    // Every accepted form keys a session that the far side, keyed with the
    // 40-character key alone, understands.
    PeerSession peer(sdes_crypto_attribute(key.c_str()).GetBuffer(), false);
    // One peer session serves all the cases, so each needs a fresh sequence number, while our side
    // starts anew each time.
    uint16_t seq = 300;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CQuorLibSRTP ours;
        EXPECT_EQ(ours.SetRemoteKey(c.text.c_str()), c.accepted);
        EXPECT_EQ(ours.HasRemoteKey(), c.accepted);
        auto wire = RtpPacket(seq++);
        ASSERT_TRUE(peer.Protect(wire));
        const uint8_t* out = nullptr;
        int outLength = 0;
        // Trying a packet shows that an accepted key is the right one, not merely that its text
        // was parsed, and that a refused one leaves no usable session behind.
        EXPECT_EQ(ours.Unprotect(wire.data(), int(wire.size()), &out, &outLength), c.accepted);
    }
    CQuorLibSRTP ours;
    EXPECT_FALSE(ours.SetRemoteKey(nullptr));
}

// Both halves of the component start and stop the library; one half's stop
// must not end the other's sessions.
TEST(SrtpLibrary, StartupIsCounted)
{
    // Relies on earlier tests having paired their startups and shutdowns, since the count belongs
    // to the whole process.
    ASSERT_EQ(quor_srtp_startup_count(), 0);
    ASSERT_TRUE(quor_srtp_startup());   // SIP half
    ASSERT_TRUE(quor_srtp_startup());   // AI half
    EXPECT_EQ(quor_srtp_startup_count(), 2);

    const std::string key = FreshAttributeKey();
    CQuorLibSRTP sender;
    CQuorLibSRTP receiver;
    ASSERT_TRUE(sender.SetLocalKey(key.c_str()));
    ASSERT_TRUE(receiver.SetRemoteKey(key.c_str()));
    const auto plain = RtpPacket(1);
    // Protected while both halves hold the library and unprotected after one has let go, so the
    // receiver's session has to live across the first shutdown.
    const std::vector<uint8_t> wire = Protected(sender, plain);
    ASSERT_FALSE(wire.empty());

    quor_srtp_shutdown();               // the AI half stops first
    EXPECT_EQ(quor_srtp_startup_count(), 1);

    // The SIP half keeps working: its sessions and new ones.
    EXPECT_EQ(Unprotected(receiver, wire), plain);
    // A session created after the first shutdown needs the library still running, not merely old
    // sessions left alone.
    CQuorLibSRTP late;
    ASSERT_TRUE(late.SetLocalKey(key.c_str()));
    EXPECT_FALSE(Protected(late, RtpPacket(2)).empty());

    // The sessions are released while the library is still up, before the last shutdown ends it.
    sender.Reset();
    receiver.Reset();
    late.Reset();
    quor_srtp_shutdown();
    EXPECT_EQ(quor_srtp_startup_count(), 0);
    quor_srtp_shutdown();               // unmatched: ignored
    EXPECT_EQ(quor_srtp_startup_count(), 0);
}

#if QUOR_SRTP_OVER_NSS
// libsrtp2 on NSS would start NSS for each of its sessions with the smallest
// tables, and the cost of every packet would grow with the streams alive. The
// count holds NSS started from the first startup to the last shutdown, so
// libsrtp2 finds it started, and lets it go at the end for the next start.
TEST(SrtpLibrary, HoldsNssFromTheFirstStartupToTheLastShutdown)
{
    ASSERT_EQ(quor_srtp_startup_count(), 0);
    // NSS must not be running yet, or the checks below could not tell who started it.
    ASSERT_FALSE(NSS_IsInitialized());
    // The second round shows that NSS can be started again after a complete shutdown.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(quor_srtp_startup());
        EXPECT_TRUE(NSS_IsInitialized());     // before any session
        ASSERT_TRUE(quor_srtp_startup());
        const std::string key = FreshAttributeKey();
        {
            // Both sessions end with this block, so the next check finds NSS held by the startup
            // count alone.
            CQuorLibSRTP sender;
            CQuorLibSRTP receiver;
            ASSERT_TRUE(sender.SetLocalKey(key.c_str()));
            ASSERT_TRUE(receiver.SetRemoteKey(key.c_str()));
            const auto plain = RtpPacket(7);
            EXPECT_EQ(Unprotected(receiver, Protected(sender, plain)), plain);
        }
        EXPECT_TRUE(NSS_IsInitialized());     // no session alive, still held
        quor_srtp_shutdown();
        EXPECT_TRUE(NSS_IsInitialized());     // one count left
        quor_srtp_shutdown();
        // The last shutdown brings the count to zero and must release NSS, which the next round
        // needs for a fresh start.
        EXPECT_FALSE(NSS_IsInitialized());
    }
}
#endif

} // namespace
