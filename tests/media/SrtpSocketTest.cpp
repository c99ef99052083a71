/*
 * Checks that RTP sent through CAudioSocket travels encrypted, arrives as plaintext, and is kept
 * back when it is replayed, forged, damaged or arrives while the call is not running. A call is
 * opened on the server thread, then attached, keyed, started and deleted on its media thread.
 * Callbacks on those threads push packets into a locked Log, and the test thread waits on that Log
 * before it compares anything. The far end is a second call or a plain UDP socket, the latter with
 * its own SRTP sessions where encryption is on. One test drives the silence check alone, with no
 * socket opened.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <srtp2/srtp.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/CAudioSocket.h"
#include "media/CMediaCryptoSDES.h"
#include "media/QuorSrtpLibrary.h"
#include "media/SdesKey.h"
#include "net/CQuorSocketLibUDP.h"
#include "platform/Ipv4Address.h"
#include "runtime/CQuorThreadUILib.h"
#include "tests/media/SrtpPeerSupport.h"
#include "tests/net/NetTestSupport.h"

namespace {

using net_test::IoThread;
using srtptest::FreshAttributeKey;
using srtptest::PeerSession;

constexpr auto kBound = std::chrono::seconds(30);

int Loopback()
{
    std::uint32_t a = 0;
    QuorParseIPv4("127.0.0.1", a);
    return static_cast<int>(a);
}

// One callback's record, with its own copy of the bytes so that it outlives the socket's buffer.
// direction has meaning for packet copies, 0 received and 1 sent; the other logs store 0.
struct Seen {
    std::string data;
    int direction = 0;
    std::thread::id thread;
};

// Filled on media threads and read on the test thread, so access to the items goes through
// m_mutex. Records are appended and never removed: the order is that of the callbacks, and a count
// once reached stays reached.
class Log {
public:
    void Add(Seen s)
    {
        {
            std::lock_guard lock(m_mutex);
            m_items.push_back(std::move(s));
        }
        m_cv.notify_all();
    }
    // Returns false if the bound runs out first. The condition is "at least n", so a caller that
    // must rule out extra packets also checks the size of the snapshot.
    bool WaitForCount(std::size_t n) const
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, kBound, [&] { return m_items.size() >= n; });
    }
    std::vector<Seen> Snapshot() const
    {
        std::lock_guard lock(m_mutex);
        return m_items;
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    std::vector<Seen> m_items;
};

// The call object's part: records every slot it is given.
class TestCall : public CAudioSocket {
public:
    Log received;      // slot: an RTP packet received
    Log copies;        // slot: the copy of every packet, both directions
    int audioLost = 0;

protected:
    void OnAudioLost() override { ++audioLost; }
    void OnRecvPacketRTP(const char* p, int len, const char*, int) override
    {
        received.Add({std::string(p, std::size_t(len)), 0, std::this_thread::get_id()});
    }
    void OnCopyPacketRTP(int direction, const char* p, int len) override
    {
        copies.Add({std::string(p, std::size_t(len)), direction, std::this_thread::get_id()});
    }
    void OnSocketErrorRTP(int, const char*) override {}
};

// A plain UDP socket: sees the bytes on the wire and sends raw datagrams.
class WireSocket : public CQuorSocketLibUDP {
public:
    Log wire;

protected:
    void OnRecvData(const char* data, int len, const char*, int, int) override
    {
        wire.Add({std::string(data, std::size_t(len)), 0, std::this_thread::get_id()});
    }
};

// Builds a 12-byte RTP header, version 2 without a marker, and a payload that depends on seq. For
// seq 100 the timestamp is 100 * 160 = 16000, stored as 00 00 3E 80, and the payload starts 100,
// 107, 114. Equal arguments give equal bytes, so a test can rebuild the packet it expects.
std::string RtpPacket(std::uint16_t seq, std::uint32_t ssrc = 0x11223344, int payload = 160)
{
    std::string p(std::size_t(12 + payload), '\0');
    p[0] = char(0x80);
    p[1] = 0x00;
    p[2] = char(seq >> 8);
    p[3] = char(seq);
    const std::uint32_t ts = seq * 160u;
    p[4] = char(ts >> 24); p[5] = char(ts >> 16); p[6] = char(ts >> 8); p[7] = char(ts);
    p[8] = char(ssrc >> 24); p[9] = char(ssrc >> 16); p[10] = char(ssrc >> 8); p[11] = char(ssrc);
    for (int i = 0; i < payload; ++i)
        p[std::size_t(12 + i)] = char(i * 7 + seq);
    return p;
}

// Takes the far end's key alone. A test that also needs our own key reads it with GetLocalKey from
// the returned object before handing that object to the socket.
CMediaCryptoSDES SrtpSettings(const std::string& remoteKey)
{
    CMediaCryptoSDES c;
    c.SetCryptoSDP(true);
    c.SetRemote(1, remoteKey.c_str());
    return c;
}

// a belongs to mediaA, b and wire to mediaB. Sending, keying, starting and deleting go through Run
// on the owning thread, while listen ports are read from other threads too.
class SrtpSocket : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(quor_srtp_startup());
        ASSERT_TRUE(server.Start("xQuorServerThreadSIP"));
        ASSERT_TRUE(mediaA.Start("xMediaThreadA"));
        ASSERT_TRUE(mediaB.Start("xMediaThreadB"));
    }
    // Sockets are deleted first, each on its media thread, and the SRTP library is shut down last,
    // after the sessions' users are gone. The thread members outlive this method, so Run still
    // works here. The null checks are needed because a test opens just some of the three.
    void TearDown() override
    {
        if (a)
            mediaA.Run([&] { delete a; });
        if (b)
            mediaB.Run([&] { delete b; });
        if (wire)
            mediaB.Run([&] { delete wire; });
        quor_srtp_shutdown();
    }

    // Opened on the SIP server thread, attached on the call's media thread.
    TestCall* OpenCall(IoThread& media)
    {
        TestCall* call = nullptr;
        bool ok = false;
        // Run must have finished the lambda when it returns, since call and ok are locals captured
        // by reference and read right after. Port 0 lets the system choose a free port, which
        // tests then ask for with GetListenPort.
        server.Run([&] { call = new TestCall; ok = call->Open("127.0.0.1", 0); });
        EXPECT_TRUE(ok);
        media.Run([&] { call->AttachIOCP(0); });
        return call;
    }
    WireSocket* OpenWire()
    {
        bool ok = false;
        mediaB.Run([&] { wire = new WireSocket; ok = wire->OpenSocket("127.0.0.1", 0, true); });
        EXPECT_TRUE(ok);
        return wire;
    }
    // Needs OpenWire first. Datagrams leave one socket in call order, and the tests that use a
    // last packet as a sentinel build on that.
    void SendRaw(const std::string& datagram, int port)
    {
        mediaB.Run([&] { wire->SendTo(datagram.data(), int(datagram.size()), Loopback(), port); });
    }

    // The plain sentinel is dropped by an SRTP call whether started or not;
    // once it is counted, every datagram sent before it has been handled.
    // Read on the call's thread until it shows, within a generous bound.
    std::uint64_t WaitForDropped(std::uint64_t n)
    {
        // Returns once the count is n or more, or the last count seen when the deadline passes.
        // Callers compare for equality, so a timeout and a surplus drop both fail.
        std::uint64_t dropped = 0;
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        while (dropped < n && std::chrono::steady_clock::now() < deadline)
            mediaA.Run([&] { dropped = a->GetRecvDropped(); });
        return dropped;
    }

    IoThread server;
    IoThread mediaA;
    IoThread mediaB;
    TestCall* a = nullptr;
    TestCall* b = nullptr;
    WireSocket* wire = nullptr;
};

// Two calls with crossed keys: the local key of one is the remote key of the other. Packets 100 to
// 149 must arrive in order, as plaintext, on B's media thread.
TEST_F(SrtpSocket, ProtectedRtpArrivesPlainOnTheOtherThread)
{
    a = OpenCall(mediaA);
    b = OpenCall(mediaB);
    CMediaCryptoSDES sa, sb;
    sa.SetCryptoSDP(true);
    sb.SetCryptoSDP(true);
    const std::string keyA = sa.GetLocalKey().GetBuffer();
    const std::string keyB = sb.GetLocalKey().GetBuffer();
    sa.SetRemote(1, keyB.c_str());
    sb.SetRemote(1, keyA.c_str());
    mediaA.Run([&] { a->SetCrypto(sa); a->Start(); });
    mediaB.Run([&] { b->SetCrypto(sb); b->Start(); });
    const int portB = b->GetListenPort();

    constexpr int kCount = 50;
    mediaA.Run([&] {
        for (int i = 0; i < kCount; ++i) {
            std::string p = RtpPacket(std::uint16_t(100 + i));
            a->SendRTP(p.data(), int(p.size()), Loopback(), portB);
        }
    });
    ASSERT_TRUE(b->received.WaitForCount(kCount));
    const auto got = b->received.Snapshot();
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(got[std::size_t(i)].data, RtpPacket(std::uint16_t(100 + i)));
        EXPECT_EQ(got[std::size_t(i)].thread, mediaB.Id());
    }
    ASSERT_TRUE(b->copies.WaitForCount(kCount));
    EXPECT_EQ(b->copies.Snapshot()[0].direction, 0);
    EXPECT_EQ(b->copies.Snapshot()[0].data, RtpPacket(100));
    // The sender's copies are the plaintext it was given.
    ASSERT_TRUE(a->copies.WaitForCount(kCount));
    EXPECT_EQ(a->copies.Snapshot()[0].direction, 1);
    EXPECT_EQ(a->copies.Snapshot()[0].data, RtpPacket(100));
    // Starts at 1 so that the expected zero has to come from the read on mediaB, not from an
    // untouched variable.
    std::uint64_t dropped = 1;
    mediaB.Run([&] { dropped = b->GetRecvDropped(); });
    EXPECT_EQ(dropped, 0u);
}

TEST_F(SrtpSocket, WhatGoesOnTheWireDecryptsWithAnIndependentSession)
{
    a = OpenCall(mediaA);
    OpenWire();
    CMediaCryptoSDES sa = SrtpSettings(FreshAttributeKey());
    // The key our SDP announced, made before the socket takes its copy.
    const std::string attribute = sdes_crypto_attribute(sa.GetLocalKey().GetBuffer()).GetBuffer();
    mediaA.Run([&] { a->SetCrypto(sa); a->Start(); });
    mediaA.Run([&] {
        std::string p = RtpPacket(7);
        a->SendRTP(p.data(), int(p.size()), Loopback(), wire->GetListenPort());
    });
    ASSERT_TRUE(wire->wire.WaitForCount(1));
    std::string onWire = wire->wire.Snapshot()[0].data;
    // Compared from byte 12 on, because SRTP leaves the RTP header readable and encrypts the
    // payload behind it.
    EXPECT_NE(onWire.substr(12), RtpPacket(7).substr(12));
    // A session made with true opens packets with Unprotect; those made with false below encrypt
    // with Protected.
    PeerSession peer(attribute, true);
    ASSERT_TRUE(peer.Unprotect(onWire));
    EXPECT_EQ(onWire, RtpPacket(7));
}

// One good packet, four that must be refused, then another good one. When the last has arrived,
// those sent before it have been handled, so two received and four dropped accounts for the whole
// sequence.
TEST_F(SrtpSocket, IndependentPeerAcceptedForgedAndReplayedDroppedAndCounted)
{
    a = OpenCall(mediaA);
    OpenWire();
    const std::string peerKey = FreshAttributeKey();
    mediaA.Run([&] { a->SetCrypto(SrtpSettings(peerKey)); a->Start(); });
    const int portA = a->GetListenPort();
    PeerSession peer(sdes_crypto_attribute(peerKey.c_str()).GetBuffer(), false);
    PeerSession forger(sdes_crypto_attribute(FreshAttributeKey().c_str()).GetBuffer(), false);

    const std::string first = peer.Protected(RtpPacket(1));
    SendRaw(first, portA);
    ASSERT_TRUE(a->received.WaitForCount(1));
    EXPECT_EQ(a->received.Snapshot()[0].data, RtpPacket(1));

    SendRaw(first, portA);                                // replayed
    SendRaw(forger.Protected(RtpPacket(2)), portA);         // wrong key
    std::string damaged = peer.Protected(RtpPacket(3));
    // Byte 20 is payload byte 8, behind the 12-byte header. One flipped bit leaves length and
    // header as they were, so the refusal has to come from the authentication tag.
    damaged[20] = char(damaged[20] ^ 1);
    SendRaw(damaged, portA);
    SendRaw(RtpPacket(4), portA);                         // plain RTP to an SRTP call
    SendRaw(peer.Protected(RtpPacket(5)), portA);           // the sentinel
    ASSERT_TRUE(a->received.WaitForCount(2));
    const auto got = a->received.Snapshot();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].data, RtpPacket(5));
    ASSERT_TRUE(a->copies.WaitForCount(2));
    EXPECT_EQ(a->copies.Snapshot().size(), 2u);
    std::uint64_t dropped = 0;
    mediaA.Run([&] { dropped = a->GetRecvDropped(); });
    EXPECT_EQ(dropped, 4u);
}

TEST_F(SrtpSocket, PlainRtpWhenCryptoIsOff)
{
    a = OpenCall(mediaA);
    OpenWire();
    CMediaCryptoSDES off;
    off.SetCryptoNone(true);
    off.SetRemote(0, "");
    mediaA.Run([&] { a->SetCrypto(off); a->Start(); });
    const std::string sent = RtpPacket(9);
    mediaA.Run([&] {
        std::string p = sent;
        a->SendRTP(p.data(), int(p.size()), Loopback(), wire->GetListenPort());
    });
    ASSERT_TRUE(wire->wire.WaitForCount(1));
    EXPECT_EQ(wire->wire.Snapshot()[0].data, sent);
    ASSERT_TRUE(a->copies.WaitForCount(1));
    EXPECT_EQ(a->copies.Snapshot()[0].data, sent);
    EXPECT_EQ(a->copies.Snapshot()[0].direction, 1);

    SendRaw(RtpPacket(10), a->GetListenPort());
    ASSERT_TRUE(a->received.WaitForCount(1));
    EXPECT_EQ(a->received.Snapshot()[0].data, RtpPacket(10));
}

// Takes the call through not started, started, stopped and started again. Encrypted packets 1 and
// 4 come while it is not running and vanish uncounted; plain packets 2 and 5 are counted and act
// as sentinels. Exactly 3 and 6 may be passed up.
TEST_F(SrtpSocket, PacketsBeforeStartAndAfterStopAreNotPassedUp)
{
    a = OpenCall(mediaA);
    OpenWire();
    const std::string peerKey = FreshAttributeKey();
    mediaA.Run([&] { a->SetCrypto(SrtpSettings(peerKey)); });
    const int portA = a->GetListenPort();
    PeerSession peer(sdes_crypto_attribute(peerKey.c_str()).GetBuffer(), false);
    SendRaw(peer.Protected(RtpPacket(1)), portA);
    SendRaw(RtpPacket(2), portA);
    // Two datagrams were sent but one is counted. The wait has to come before Start, or packet 1
    // might still be queued and get through.
    ASSERT_EQ(WaitForDropped(1), 1u);
    mediaA.Run([&] { a->Start(); });
    SendRaw(peer.Protected(RtpPacket(3)), portA);
    ASSERT_TRUE(a->received.WaitForCount(1));
    mediaA.Run([&] { a->Stop(); });
    SendRaw(peer.Protected(RtpPacket(4)), portA);
    SendRaw(RtpPacket(5), portA);
    ASSERT_EQ(WaitForDropped(2), 2u);
    // SetCrypto is not repeated: the keys given before Stop must still open packet 6.
    mediaA.Run([&] { a->Start(); });
    SendRaw(peer.Protected(RtpPacket(6)), portA);
    ASSERT_TRUE(a->received.WaitForCount(2));
    const auto got = a->received.Snapshot();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].data, RtpPacket(3));
    EXPECT_EQ(got[1].data, RtpPacket(6));
    ASSERT_TRUE(a->copies.WaitForCount(2));
    EXPECT_EQ(a->copies.Snapshot().size(), 2u);
}

// After ResetOnAttach the next eight sends carry the RTP marker bit. The short send that fails
// uses up one of them, so seven of the ten good packets are marked: i = 6 still is, i = 7 is not.
TEST_F(SrtpSocket, EightMarkedPacketsAfterAttachAFailedSendStillCounts)
{
    a = OpenCall(mediaA);
    OpenWire();
    CMediaCryptoSDES sa = SrtpSettings(FreshAttributeKey());
    // The key our SDP announced, made before the socket takes its copy.
    const std::string attribute = sdes_crypto_attribute(sa.GetLocalKey().GetBuffer()).GetBuffer();
    mediaA.Run([&] { a->SetCrypto(sa); a->Start(); a->ResetOnAttach(); });
    std::uint64_t sendDropped = 0;
    mediaA.Run([&] {
        // Too short to encrypt: dropped, yet it takes a count and its copy.
        std::string tiny(4, '\x80');
        a->SendRTP(tiny.data(), int(tiny.size()), Loopback(), wire->GetListenPort());
        sendDropped = a->GetSendDropped();
        for (int i = 0; i < 10; ++i) {
            std::string p = RtpPacket(std::uint16_t(20 + i));
            a->SendRTP(p.data(), int(p.size()), Loopback(), wire->GetListenPort());
        }
    });
    EXPECT_EQ(sendDropped, 1u);
    ASSERT_TRUE(wire->wire.WaitForCount(10));
    PeerSession peer(attribute, true);
    const auto onWire = wire->wire.Snapshot();
    ASSERT_EQ(onWire.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        std::string p = onWire[std::size_t(i)].data;
        ASSERT_TRUE(peer.Unprotect(p));
        SCOPED_TRACE(i);
        // RtpPacket leaves byte 1 at zero, so a set top bit came from the socket. The tag covers
        // the header, so the successful Unprotect also shows that the mark was set before the tag
        // was computed.
        EXPECT_EQ((static_cast<unsigned char>(p[1]) & 0x80) != 0, i < 7);
    }
    ASSERT_TRUE(a->copies.WaitForCount(11));
    EXPECT_EQ(a->copies.Snapshot()[0].data.size(), 4u);
}

// Ticks are called straight from the test, so no media thread is involved. With the check on and
// nothing received, the totals after four ticks are 0, 1, 1, 2: a report on the second and on the
// fourth.
TEST(AudioSocketInactivity, SilentStreamReportedEveryOtherTick)
{
    TestCall call;
    call.InactivityTick();
    EXPECT_EQ(call.audioLost, 0);                 // check off
    call.SetInactivityCheck(true);
    const int expected[] = {0, 1, 1, 2};
    for (int tick = 0; tick < 4; ++tick) {
        call.InactivityTick();
        SCOPED_TRACE(tick);
        EXPECT_EQ(call.audioLost, expected[tick]);
    }
    // Two further ticks would have been enough for a third report, so a total still at 2 shows
    // that the check is off.
    call.SetInactivityCheck(false);
    call.InactivityTick();
    call.InactivityTick();
    EXPECT_EQ(call.audioLost, 2);
}

}  // namespace

// A re-INVITE that keeps both keys must keep both sessions: the packets on
// either side of a sequence wrap, and after the re-key, all authenticate
// with the independent peer, in both directions. A changed key takes effect
// from the next packet.
TEST_F(SrtpSocket, ReKeyWithUnchangedKeysAfterASequenceWrapKeepsEveryPacket)
{
    a = OpenCall(mediaA);
    OpenWire();
    const std::string peerKey = FreshAttributeKey();
    CMediaCryptoSDES settings = SrtpSettings(peerKey);
    const std::string ourAttribute = sdes_crypto_attribute(settings.GetLocalKey().GetBuffer()).GetBuffer();
    mediaA.Run([&] { a->SetCrypto(settings); a->Start(); });
    const int portA = a->GetListenPort();
    PeerSession peerIn(ourAttribute, true);
    PeerSession peerOut(sdes_crypto_attribute(peerKey.c_str()).GetBuffer(), false);

    std::uint16_t seq = 65530;
    std::size_t sent = 0;
    // Sends one packet each way per number, with a different SSRC for each direction, then waits
    // for both ends. No packet is left under way when the caller changes the keys.
    auto exchange = [&](int count) {
        for (int i = 0; i < count; ++i, ++seq, ++sent) {
            mediaA.Run([&] {
                std::string p = RtpPacket(seq, 0x5151);
                a->SendRTP(p.data(), int(p.size()), Loopback(), wire->GetListenPort());
            });
            SendRaw(peerOut.Protected(RtpPacket(seq, 0x6161)), portA);
        }
        ASSERT_TRUE(wire->wire.WaitForCount(sent));
        ASSERT_TRUE(a->received.WaitForCount(sent));
    };
    exchange(10);                              // 65530 .. 65535, 0 .. 3
    // SRTP keeps the number of sequence wraps outside the packet and includes it in the tag. By
    // now that number is 1; a session rebuilt from the same keys would begin at 0 and disagree
    // with the peer, so the running sessions must be kept.
    mediaA.Run([&] { a->SetCrypto(settings); });   // the re-INVITE, same keys
    exchange(10);

    const auto wireSeen = wire->wire.Snapshot();
    ASSERT_EQ(wireSeen.size(), sent);
    for (std::size_t i = 0; i < wireSeen.size(); ++i) {
        SCOPED_TRACE(i);
        std::string p = wireSeen[i].data;
        ASSERT_TRUE(peerIn.Unprotect(p));
        // The cast repeats the wrap: i = 6 gives 65536, which becomes 0.
        EXPECT_EQ(p, RtpPacket(std::uint16_t(65530 + i), 0x5151));
    }
    const auto got = a->received.Snapshot();
    ASSERT_EQ(got.size(), sent);
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i].data, RtpPacket(std::uint16_t(65530 + i), 0x6161));
    std::uint64_t dropped = 1;
    mediaA.Run([&] { dropped = a->GetRecvDropped() + a->GetSendDropped(); });
    EXPECT_EQ(dropped, 0u);

    // The peer changes its key: the old one fails from now on, the new one works.
    const std::string newKey = FreshAttributeKey();
    CMediaCryptoSDES changed = settings;
    changed.SetRemote(1, newKey.c_str());
    mediaA.Run([&] { a->SetCrypto(changed); });
    PeerSession peerNew(sdes_crypto_attribute(newKey.c_str()).GetBuffer(), false);
    // seq is now 14 (65530 + 20, wrapped), and both packets use it. The one under the old key goes
    // first, so it has been refused by the time the other arrives, and the dropped count is
    // settled at 1.
    SendRaw(peerOut.Protected(RtpPacket(seq, 0x6161)), portA);
    SendRaw(peerNew.Protected(RtpPacket(seq, 0x7171)), portA);
    ASSERT_TRUE(a->received.WaitForCount(sent + 1));
    EXPECT_EQ(a->received.Snapshot().back().data, RtpPacket(seq, 0x7171));
    mediaA.Run([&] { dropped = a->GetRecvDropped(); });
    EXPECT_EQ(dropped, 1u);
}
