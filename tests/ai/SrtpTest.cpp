// SRTP of the WebRTC leg against plain libsrtp2 sessions keyed as the
// remote side would key them from the same 60 exported bytes.
#include <gtest/gtest.h>

#include <numeric>

#include "ai/CMainSRTP.h"
#include "media/QuorSrtpLibrary.h"
#include "tests/ai/SrtpTestSupport.h"

using namespace quortest;

namespace {

// Brings the SRTP library up once before the first test and down after the last one, so that no
// single test has to do it.
class SrtpLibraryEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(quor_srtp_startup()); }
    void TearDown() override { quor_srtp_shutdown(); }
};
// Registered during static initialization, ahead of the test run. GoogleTest takes ownership of
// the object, so nothing here deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SrtpLibraryEnvironment);

// Fills the 60 bytes, two 16-byte keys and two 14-byte salts, with rising values: seed 1 gives 1
// to 60. No value repeats within the block, so a key or salt taken from the wrong offset cannot
// pass unnoticed.
std::vector<std::uint8_t> ExportBytes(std::uint8_t seed)
{
    std::vector<std::uint8_t> keys(60);
    std::iota(keys.begin(), keys.end(), seed);
    return keys;
}

TEST(WebSrtp, ServerRoleTakesTheClientKeysInboundAndItsOwnOutbound)
{
    const auto keys = ExportBytes(1);
    RecordingSRTP owner;
    auto& srtp = *owner.GetMainSRTP();
    // The last argument selects the server role: packets coming in are opened with the client's
    // half and packets going out are sealed with the server's.
    ASSERT_TRUE(srtp.SetKeys(keys.data(), 60, true));

    ReferenceSrtp clientOut(SideKey(keys, true), false);
    ASSERT_TRUE(clientOut.ok);
    const auto plain = MakeRtp(100, 0x11223344);
    auto packet = clientOut.Protect(plain);
    ASSERT_FALSE(packet.empty());
    // Taken before the packet is opened, because libsrtp2 decrypts in place and the check with the
    // other half needs the sealed bytes.
    auto copy = packet;
    srtp.UnprotectRTP(packet.data(), static_cast<int>(packet.size()));
    ASSERT_EQ(owner.decodedRtp.size(), 1u);
    EXPECT_EQ(owner.decodedRtp[0], plain);

    // The same packet is no good to a session keyed with the server's half.
    ReferenceSrtp serverIn(SideKey(keys, false), true);
    EXPECT_FALSE(serverIn.Unprotect(copy));

    // What goes out is keyed with the server's half, and only that opens it.
    const auto ours = MakeRtp(7, 0xCAFE0001, 160);
    srtp.ProtectRTP(ours.data(), static_cast<int>(ours.size()));
    ASSERT_EQ(owner.encoded.size(), 1u);
    // The sealed packet grows by the 10 bytes of the 80-bit authentication tag: 12 + 160 bytes
    // become 182.
    EXPECT_EQ(owner.encoded[0].size(), ours.size() + 10);
    auto sent = owner.encoded[0];
    auto sentCopy = sent;
    ReferenceSrtp clientIn(SideKey(keys, true), true);
    EXPECT_FALSE(clientIn.Unprotect(sentCopy));
    // The same session has already refused a packet above; that failure must not keep it from
    // opening this one.
    EXPECT_TRUE(serverIn.Unprotect(sent));
    EXPECT_EQ(sent, ours);
}

// The mirror of the server case: with false as the role, the packet sealed with the server's half
// is the one that has to open.
TEST(WebSrtp, ClientRoleSwapsTheHalves)
{
    const auto keys = ExportBytes(9);
    RecordingSRTP owner;
    ASSERT_TRUE(owner.GetMainSRTP()->SetKeys(keys.data(), 60, false));
    ReferenceSrtp serverOut(SideKey(keys, false), false);
    auto packet = serverOut.Protect(MakeRtp(1, 5));
    owner.GetMainSRTP()->UnprotectRTP(packet.data(), static_cast<int>(packet.size()));
    EXPECT_EQ(owner.decodedRtp.size(), 1u);
    EXPECT_EQ(owner.rtpFailed, 0);
}

TEST(WebSrtp, ReplayAndTamperingAreDropped)
{
    const auto keys = ExportBytes(3);
    RecordingSRTP owner;
    ASSERT_TRUE(owner.GetMainSRTP()->SetKeys(keys.data(), 60, true));
    ReferenceSrtp clientOut(SideKey(keys, true), false);
    const auto packet = clientOut.Protect(MakeRtp(500, 77));
    // Two separate copies of one sealed packet, since opening the first rewrites its buffer and
    // the second has to arrive unchanged to count as a replay.
    auto first = packet, again = packet;
    owner.GetMainSRTP()->UnprotectRTP(first.data(), static_cast<int>(first.size()));
    owner.GetMainSRTP()->UnprotectRTP(again.data(), static_cast<int>(again.size()));
    EXPECT_EQ(owner.decodedRtp.size(), 1u);
    // The second arrival carries sequence number 500 again and is dropped as a replay, through the
    // same failure callback that a bad packet uses.
    EXPECT_EQ(owner.rtpFailed, 1);

    auto tampered = clientOut.Protect(MakeRtp(501, 77));
    // Byte 20 lies behind the 12-byte header, in the payload. The sequence number 501 is new, so
    // it is the authentication that has to refuse this packet.
    tampered[20] ^= 1;
    owner.GetMainSRTP()->UnprotectRTP(tampered.data(), static_cast<int>(tampered.size()));
    EXPECT_EQ(owner.rtpFailed, 2);
    // Shorter than an RTP header. This packet and the null one after it must each report one
    // failure, which takes the count from 2 to 4.
    std::uint8_t tiny[4] = {0x80, 0, 0, 1};
    owner.GetMainSRTP()->UnprotectRTP(tiny, 4);
    owner.GetMainSRTP()->UnprotectRTP(nullptr, 0);
    EXPECT_EQ(owner.rtpFailed, 4);
}

TEST(WebSrtp, SrtcpUnprotectsOnTheInboundSession)
{
    const auto keys = ExportBytes(20);
    RecordingSRTP owner;
    ASSERT_TRUE(owner.GetMainSRTP()->SetKeys(keys.data(), 60, true));
    ReferenceSrtp clientOut(SideKey(keys, true), false);
    // A receiver report without blocks.
    const std::vector<std::uint8_t> rtcp = {0x80, 0xC9, 0x00, 0x01, 0x00, 0x00, 0x00, 0x4D};
    auto packet = clientOut.ProtectRtcp(rtcp);
    ASSERT_FALSE(packet.empty());
    // Audio first, so both kinds share the one inbound session.
    auto audio = clientOut.Protect(MakeRtp(1, 77));
    owner.GetMainSRTP()->UnprotectRTP(audio.data(), static_cast<int>(audio.size()));
    owner.GetMainSRTP()->UnprotectRTCP(packet.data(), static_cast<int>(packet.size()));
    ASSERT_EQ(owner.decodedRtcp.size(), 1u);
    EXPECT_EQ(owner.decodedRtcp[0], rtcp);
    // Six bytes are less than the 8-byte start of an RTCP packet, so the call has to end in the
    // RTCP failure callback.
    owner.GetMainSRTP()->UnprotectRTCP(packet.data(), 6);
    EXPECT_EQ(owner.rtcpFailed, 1);
}

// Opening a session before SetKeys has to fail, and every packet call must then report through its
// own failure callback, so that each of the three counters reaches exactly 1.
TEST(WebSrtp, WithoutKeysEveryPacketFails)
{
    RecordingSRTP owner;
    auto& srtp = *owner.GetMainSRTP();
    EXPECT_FALSE(srtp.OpenInbound());
    EXPECT_FALSE(srtp.OpenOutbound());
    auto rtp = MakeRtp(1, 1);
    srtp.UnprotectRTP(rtp.data(), static_cast<int>(rtp.size()));
    srtp.UnprotectRTCP(rtp.data(), static_cast<int>(rtp.size()));
    srtp.ProtectRTP(rtp.data(), static_cast<int>(rtp.size()));
    EXPECT_EQ(owner.rtpFailed, 1);
    EXPECT_EQ(owner.rtcpFailed, 1);
    EXPECT_EQ(owner.encodeFailed, 1);
    const auto keys = ExportBytes(1);
    // One byte short of the 60 needed: the block is refused as a whole, and the outbound session
    // still cannot be opened afterwards.
    EXPECT_FALSE(srtp.SetKeys(keys.data(), 59, true));
    EXPECT_FALSE(srtp.OpenOutbound());
}

TEST(WebSrtp, AfterResetTheNextKeysReopenTheSessions)
{
    // The two blocks hold 40 to 99 and 90 to 149. They overlap in value but not at the same
    // offset, so the old keys cannot open what the new ones sealed.
    const auto oldKeys = ExportBytes(40), newKeys = ExportBytes(90);
    RecordingSRTP owner;
    auto& srtp = *owner.GetMainSRTP();
    ASSERT_TRUE(srtp.SetKeys(oldKeys.data(), 60, true));
    const auto rtp = MakeRtp(10, 0xABCD, 160);
    srtp.ProtectRTP(rtp.data(), static_cast<int>(rtp.size()));
    ASSERT_EQ(owner.encoded.size(), 1u);

    srtp.Reset();
    srtp.ProtectRTP(rtp.data(), static_cast<int>(rtp.size()));
    EXPECT_EQ(owner.encodeFailed, 1);            // keys are gone with the reset

    ASSERT_TRUE(srtp.SetKeys(newKeys.data(), 60, true));
    // The same packet, sequence number 10, goes out again. This works because the session is a new
    // one with no memory of what was sent under the old keys.
    srtp.ProtectRTP(rtp.data(), static_cast<int>(rtp.size()));
    ASSERT_EQ(owner.encoded.size(), 2u);
    auto packet = owner.encoded[1];
    ReferenceSrtp newIn(SideKey(newKeys, false), true);
    EXPECT_TRUE(newIn.Unprotect(packet));
    // The buffer grows for a larger packet and keeps working.
    const auto big = MakeRtp(11, 0xABCD, 1000);
    // The sealed packet is now 12 + 1000 + 10 = 1022 bytes, against 182 before. Its sequence
    // number 11 follows on, so the receiving session does not take it for a replay.
    srtp.ProtectRTP(big.data(), static_cast<int>(big.size()));
    ASSERT_EQ(owner.encoded.size(), 3u);
    auto bigPacket = owner.encoded[2];
    EXPECT_TRUE(newIn.Unprotect(bigPacket));
    EXPECT_EQ(bigPacket, big);
}

}  // namespace
