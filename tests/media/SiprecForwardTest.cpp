// The recording-server forwarder on its own: what a session call's streams
// send for the packets of a recorded call, in each codec pairing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/CMediaCodecPool.h"
#include "codecs/CMediaCodecPoolLib.h"
#include "media/CCallRecRTP.h"
#include "media/RtpPacket.h"
#include "tests/media/CallTestSupport.h"

using calltest::CodecList;
using calltest::Rtp;

namespace {

// One packet as SendOnStream received it. The bytes are held as a copy, so a test can compare them
// after the forwarder has gone on to other packets.
struct Sent {
    int stream;
    std::string packet;
    std::uint32_t IPv4;
    int port;
};

// The forwarder with its two outputs replaced, so a test sees what would have gone out without a
// network. Forward feeds a packet in, the base class picks the stream and converts the payload,
// and the result comes back through SendOnStream into sent, in sending order.
class Forwarder : public CCallRecRTP {
public:
    std::vector<Sent> sent;
    void Forward(int stream, int codec, bool muted, const std::string& p)
    {
        // The length is passed explicitly because a packet is binary and may contain zero bytes.
        ForwardToStream(stream, codec, muted, reinterpret_cast<const std::uint8_t*>(p.data()), int(p.size()));
    }

protected:
    // Audio between the two call parties is not under test here, so it is dropped and never
    // reaches sent.
    void ForwardToPartner(int, const char*, int) override {}
    void SendOnStream(int stream, std::uint8_t* packet, int length, std::uint32_t IPv4, int port) override
    {
        sent.push_back({stream, std::string(reinterpret_cast<char*>(packet), std::size_t(length)), IPv4, port});
    }
};

// Skips the 12-byte RTP header, which is right only for packets without CSRC entries or an
// extension. A string shorter than 12 bytes makes substr throw.
std::string Payload(const std::string& p) { return p.substr(12); }

// A G.711 packet of a tone, in the codec given.
std::string TonePacket(int codec, std::uint16_t seq, std::uint32_t ts, std::uint32_t ssrc, int samples = 160,
                       bool marker = false)
{
    // The samples run from -9000 to 8910, well inside 16 bits: i = 3 gives (111 - 100) * 90 = 990.
    // A varied signal makes a wrong or skipped conversion show up in the bytes.
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(samples));
    for (int i = 0; i < samples; ++i)
        pcm[std::size_t(i)] = std::int16_t(((i * 37) % 200 - 100) * 90);
    // G.711 takes one byte per sample, so the payload has as many bytes as there are samples.
    std::string payload(std::size_t(samples), '\0');
    CMediaCodecPool::Handle pool;
    CMediaCodecPool::Create(pool);
    // Encodes whole blocks of 160 samples, which are 320 bytes of PCM. With 80 samples the loop
    // does not run and the payload stays zero bytes, enough for a test that looks at headers and
    // sizes.
    for (int at = 0; at + 160 <= samples; at += 160)
        CMediaCodecPool::Encode(pool, codec, pcm.data() + at, 320, reinterpret_cast<std::uint8_t*>(&payload[std::size_t(at)]));
    CMediaCodecPool::Destroy(pool);
    std::string p = Rtp(CQuorCodecList::PayloadTypeOf(codec), seq, ts, ssrc, 0, 0, marker);
    return p + payload;
}

// The mute type selects the direction: 0 mutes the received stream, 1 the sent one, 2 both. Other
// values, negative ones included, must mute nothing.
TEST(SiprecTables, MuteTypesAndTheirStreams)
{
    struct Case {
        int type;
        bool sent;
        bool received;
    } cases[] = {{-1, false, false}, {0, false, true}, {1, true, false}, {2, true, true}, {3, false, false},
                 {-7, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(CCallRecRTP::IsMuted(c.type, CCallRecRTP::kStreamSent), c.sent);
        EXPECT_EQ(CCallRecRTP::IsMuted(c.type, CCallRecRTP::kStreamReceived), c.received);
    }
}

// Tries each pairing of codec indices. iLBC is compatible with itself alone, while the other
// codecs can be paired freely, and an index of -1 is refused rather than used for a lookup.
TEST(SiprecTables, FrameCompatiblePairs)
{
    for (int source = 0; source < kCodecCount; ++source)
        for (int stream = 0; stream < kCodecCount; ++stream) {
            const bool ilbc = source == kCodecILBC || stream == kCodecILBC;
            EXPECT_EQ(CCallRecRTP::IsFrameCompatible(source, stream), ilbc ? source == stream : true)
                << source << "->" << stream;
        }
    EXPECT_FALSE(CCallRecRTP::IsFrameCompatible(-1, kCodecPCMU));
    EXPECT_FALSE(CCallRecRTP::IsFrameCompatible(kCodecPCMU, 5));
    // Silence can be written as one repeated byte in the two G.711 laws. GSM packs 160 samples
    // into a 33-byte frame, so no such byte exists and -1 says so.
    EXPECT_EQ(CCallRecRTP::SilenceByteOf(kCodecPCMU), 0xFF);
    EXPECT_EQ(CCallRecRTP::SilenceByteOf(kCodecPCMA), 0xD5);
    EXPECT_EQ(CCallRecRTP::SilenceByteOf(kCodecGSM), -1);
}

// Starts each test with both streams set up for mu-law on different ports, so a packet sent to the
// wrong stream is noticed. A test that needs another codec calls SetupStream again for that
// stream.
class SiprecForward : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The address is loopback in network byte order, as a little-endian machine holds it in an
        // integer.
        fwd.SetupStream(CCallRecRTP::kStreamSent, 0x0100007F, 7000, CodecList(kCodecPCMU));
        fwd.SetupStream(CCallRecRTP::kStreamReceived, 0x0100007F, 7002, CodecList(kCodecPCMU));
    }
    Forwarder fwd;
};

// With equal codecs the whole packet must pass unchanged, header included: sequence numbers 10 and
// 500, the timestamps, the SSRCs and the marker are not rewritten.
TEST_F(SiprecForward, SameCodecGoesOutByteForByteOnItsStream)
{
    const std::string sentPacket = TonePacket(kCodecPCMU, 10, 1600, 0xAAAA0001, 160, true);
    const std::string recvPacket = TonePacket(kCodecPCMU, 500, 99999, 0xBBBB0002);
    fwd.Forward(CCallRecRTP::kStreamSent, kCodecPCMU, false, sentPacket);
    fwd.Forward(CCallRecRTP::kStreamReceived, kCodecPCMU, false, recvPacket);
    ASSERT_EQ(fwd.sent.size(), 2u);
    EXPECT_EQ(fwd.sent[0].stream, CCallRecRTP::kStreamSent);
    EXPECT_EQ(fwd.sent[0].packet, sentPacket);
    EXPECT_EQ(fwd.sent[0].port, 7000);
    EXPECT_EQ(fwd.sent[1].stream, CCallRecRTP::kStreamReceived);
    EXPECT_EQ(fwd.sent[1].packet, recvPacket);
    EXPECT_EQ(fwd.sent[1].port, 7002);
}

TEST_F(SiprecForward, OtherCodecIsTranscodedKeepingTheHeader)
{
    // Setting the stream up a second time replaces its mu-law codec with A-law.
    fwd.SetupStream(CCallRecRTP::kStreamReceived, 0x0100007F, 7002, CodecList(kCodecPCMA));
    const std::string in = TonePacket(kCodecPCMU, 77, 4242, 0xBBBB0002, 160, true);
    fwd.Forward(CCallRecRTP::kStreamReceived, kCodecPCMU, false, in);
    ASSERT_EQ(fwd.sent.size(), 1u);
    const std::string& out = fwd.sent[0].packet;
    // Both laws use one byte per sample, so the packet keeps its size of 172 bytes.
    ASSERT_EQ(out.size(), in.size());
    rtp_header h{};
    ASSERT_EQ(rtp_parse(reinterpret_cast<const std::uint8_t*>(out.data()), int(out.size()), &h), 0);
    // 8 is the static RTP payload type of PCMA. It is the one header field that changes; the
    // checks below hold the others to their input values.
    EXPECT_EQ(h.payloadType, 8);
    EXPECT_TRUE(h.marker);
    EXPECT_EQ(h.sequence, 77);
    EXPECT_EQ(h.timestamp, 4242u);
    EXPECT_EQ(h.ssrc, 0xBBBB0002u);
    // The pool's own mu-law decode and A-law encode of the same bytes.
    CMediaCodecPoolLib pool;
    std::int16_t pcm[160];
    std::uint8_t alaw[160];
    ASSERT_TRUE(pool.Decode(kCodecPCMU, reinterpret_cast<const std::uint8_t*>(in.data()) + 12, 160, pcm));
    ASSERT_TRUE(pool.Encode(kCodecPCMA, pcm, 320, alaw));
    EXPECT_EQ(Payload(out), std::string(reinterpret_cast<char*>(alaw), 160));
}

TEST_F(SiprecForward, MutedStreamsCarryTheirCodecsSilence)
{
    struct Case {
        int source;
        int streamCodec;
        unsigned char silence;
    } cases[] = {{kCodecPCMU, kCodecPCMU, 0xFF}, {kCodecPCMA, kCodecPCMA, 0xD5}};
    // A new forwarder for each case keeps codec state and recorded packets of one case out of the
    // next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        Forwarder f;
        f.SetupStream(CCallRecRTP::kStreamReceived, 1, 1, CodecList(c.streamCodec));
        f.Forward(CCallRecRTP::kStreamReceived, c.source, true, TonePacket(c.source, 1, 160, 9));
        ASSERT_EQ(f.sent.size(), 1u);
        EXPECT_EQ(Payload(f.sent[0].packet), std::string(160, char(c.silence)));
    }
    // Transcoded, a muted stream carries its own codec's silence, whichever
    // law the recorded call speaks (A-law's silence byte is not a zero level).
    const Case transcoded[] = {{kCodecPCMU, kCodecPCMA, 0xD5}, {kCodecPCMA, kCodecPCMU, 0xFF}};
    // Silence has to be written in the stream's own law after any conversion. A-law 0xD5 decodes
    // to level 8, which mu-law encodes as 0xFE, so merely transcoding a silent source would miss
    // the expected 0xFF.
    for (const auto& c : transcoded) {
        SCOPED_TRACE(c.source);
        Forwarder f;
        f.SetupStream(CCallRecRTP::kStreamSent, 1, 1, CodecList(c.streamCodec));
        f.Forward(CCallRecRTP::kStreamSent, c.source, true, TonePacket(c.source, 1, 160, 9));
        ASSERT_EQ(f.sent.size(), 1u);
        EXPECT_EQ(Payload(f.sent[0].packet), std::string(160, char(c.silence)));
    }
}

TEST_F(SiprecForward, GsmSourceIsDecodedAndEncodedWhole)
{
    // 160 samples of GSM 06.10 in one 33-byte frame.
    CMediaCodecPoolLib pool;
    std::int16_t pcm[160];
    // A square wave that changes sign every 20 samples, starting at -8000.
    for (int i = 0; i < 160; ++i)
        pcm[i] = std::int16_t(8000 * ((i / 20) % 2 ? 1 : -1));
    std::uint8_t gsm[33];
    ASSERT_TRUE(pool.Encode(kCodecGSM, pcm, 320, gsm));
    const std::string in = Rtp(3, 5, 800, 0x11, 0, 0) + std::string(reinterpret_cast<char*>(gsm), 33);
    fwd.Forward(CCallRecRTP::kStreamSent, kCodecGSM, false, in);
    ASSERT_EQ(fwd.sent.size(), 1u);
    // The 33-byte frame holds 20 ms, which becomes 160 bytes of mu-law. One packet in gives one
    // packet out, so sequence number 5 is kept.
    EXPECT_EQ(fwd.sent[0].packet.size(), 12u + 160u);
    EXPECT_EQ(calltest::PayloadType(fwd.sent[0].packet), 0);
    EXPECT_EQ(calltest::Seq(fwd.sent[0].packet), 5);
}

TEST_F(SiprecForward, HalfPacketsAreReframedAndNumberedByTheStream)
{
    // 10 ms G.711 packets do not make a whole 20 ms packet of the other law:
    // they are cut again, two into one, numbered from 1 after the setup.
    fwd.SetupStream(CCallRecRTP::kStreamReceived, 1, 1, CodecList(kCodecPCMA));
    // Six packets of 80 samples, numbered 900 to 905 and stamped 8000 to 8400. Together they hold
    // 480 samples, enough for three packets of 160.
    for (int k = 0; k < 6; ++k)
        fwd.Forward(CCallRecRTP::kStreamReceived, kCodecPCMU, false,
                    TonePacket(kCodecPCMU, std::uint16_t(900 + k), 8000u + 80u * k, 0x77, 80, k == 0));
    ASSERT_EQ(fwd.sent.size(), 3u);
    for (std::size_t i = 0; i < fwd.sent.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string& p = fwd.sent[i].packet;
        EXPECT_EQ(p.size(), 12u + 160u);
        EXPECT_EQ(calltest::Seq(p), i + 1);
        // The marker of the first input packet must survive the reframing and appear on the first
        // output packet alone.
        EXPECT_EQ(calltest::Marker(p), i == 0);
        EXPECT_EQ(calltest::Ssrc(p), 0x77u);
        EXPECT_EQ(calltest::PayloadType(p), 8);
        // Stamped with the timestamp of the packet that completed it.
        EXPECT_EQ(calltest::Ts(p), 8000u + 80u * (2 * i + 1));
    }
}

// One forwarder is taken through its states in order, so each step depends on the setup or stop
// before it.
TEST_F(SiprecForward, NothingWithoutAStreamCodecWhenStoppedOrForAnUnknownSource)
{
    Forwarder f;
    f.Forward(CCallRecRTP::kStreamSent, kCodecPCMU, false, TonePacket(kCodecPCMU, 1, 160, 9));
    EXPECT_TRUE(f.sent.empty());   // never set up: not active
    f.SetupStream(CCallRecRTP::kStreamReceived, 1, 1, CodecList(kCodecPCMU));
    f.Forward(CCallRecRTP::kStreamSent, kCodecPCMU, false, TonePacket(kCodecPCMU, 1, 160, 9));
    EXPECT_TRUE(f.sent.empty());   // active, but stream 0 has no codec
    // The stream is ready here, so the unknown source codec by itself must stop the packet.
    f.Forward(CCallRecRTP::kStreamReceived, -1, false, TonePacket(kCodecPCMU, 1, 160, 9));
    EXPECT_TRUE(f.sent.empty());
    f.StopForwarding();
    f.Forward(CCallRecRTP::kStreamReceived, kCodecPCMU, false, TonePacket(kCodecPCMU, 1, 160, 9));
    EXPECT_TRUE(f.sent.empty());
    // A datagram that is no RTP still goes out when no codec change is needed,
    // and is dropped when it would have to be decoded.
    f.SetupStream(CCallRecRTP::kStreamReceived, 1, 1, CodecList(kCodecPCMU));
    // Six bytes are less than an RTP header, so there is no payload to silence: the datagram
    // passes unchanged although mute is requested.
    f.Forward(CCallRecRTP::kStreamReceived, kCodecPCMU, true, std::string(6, 'x'));
    ASSERT_EQ(f.sent.size(), 1u);
    EXPECT_EQ(f.sent[0].packet, std::string(6, 'x'));
    f.Forward(CCallRecRTP::kStreamReceived, kCodecPCMA, false, std::string(6, 'x'));
    // Still the one packet from before, so the A-law datagram was dropped.
    EXPECT_EQ(f.sent.size(), 1u);
}

} // namespace
