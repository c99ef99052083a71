// The transport's demultiplexer and run statuses, driven in-process: a
// datagram of each kind into a transport in each state of its run.
#include <gtest/gtest.h>

#include <srtp2/srtp.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ai/CQuorWebCOMM.h"
#include "ai/QuorSctpLibrary.h"
#include "media/QuorSrtpLibrary.h"
#include "tests/ai/WebRtcTransportFixture.h"

using namespace quortest;
using QuorWebRTC::CDatagramKindWebRTC;

namespace {

// Exercises a transport by feeding it single datagrams on one media thread and reading back the
// statuses, audio and outgoing packets it leaves behind. Fixture tests bring a fresh transport to
// a chosen state of its run, clear what that cost, act, and then compare what the recording handle
// holds. Two plain tests check the datagram classifier and the status texts by themselves. The
// last test uses a real socket and separate AI, media and sender threads instead of the fixture.
// The SRTP and SCTP libraries have to be started before a transport exists and shut down after it
// is gone.
class WebRtcTransport : public ::testing::Test {
protected:
    // One pair serves the whole suite. Its fingerprint goes into the answer and its certificate
    // into the DTLS client, so the two match unless a test brings another pair.
    static void SetUpTestSuite() { s_client = new TestPair(MakeTestPair()); }
    static void TearDownTestSuite()
    {
        delete s_client;
        s_client = nullptr;
    }
    void SetUp() override
    {
        // ASSERT_TRUE leaves SetUp at the first failure, so no transport is built on a library or
        // thread that did not start.
        ASSERT_TRUE(quor_srtp_startup());
        ASSERT_TRUE(quor_sctp_startup());
        ASSERT_TRUE(m_thread.StartThread("xMediaThread"));
        bool ok = false;
        // The DTLS contexts belong to a thread, so they are made on the one that will run the
        // handshakes. Closing the shift group before and after the construction keeps the
        // transport in a group of its own.
        m_thread.Run([&] {
            ok = QuorWebDTLS::dtls_init_thread_contexts();
            CQuorThreadShiftUI::CloseGroup();
            m_transport = std::make_unique<ProbeTransport>(&m_handle);
            CQuorThreadShiftUI::CloseGroup();
        });
        ASSERT_TRUE(ok);
    }
    void TearDown() override
    {
        // Both objects are destroyed on the thread that used them, which therefore has to be still
        // running; StopThread comes after.
        m_thread.Run([&] {
            m_transport.reset();
            m_client.reset();
        });
        m_thread.StopThread();
        // The demultiplexer test calls TearDown and SetUp again on the same fixture object, so
        // statuses left here would be counted in its next case.
        m_handle.Clear();
        quor_sctp_shutdown();
        quor_srtp_shutdown();
    }
    // Closures write locals by reference that the tests read on the next line, so the tests depend
    // on Run returning only after fn has finished.
    void On(const std::function<void()>& fn) { m_thread.Run(fn); }

    // The transport in state: 0 made, 1 running, 2 ICE done, 3 connected.
    void Bring(int state)
    {
        // The steps add up: state 3 passes through 1 and 2 first. A failed ASSERT_TRUE returns
        // from the lambda, so the steps after it are skipped.
        On([&] {
            if (state >= 1) {
                ASSERT_TRUE(StartRun(*m_transport, *s_client));
            }
            if (state >= 2) {
                ASSERT_TRUE(SelectFarAddress(*m_transport));
            }
            if (state >= 3) {
                m_client = std::make_unique<DtlsClient>(*s_client);
                ASSERT_TRUE(Handshake(*m_transport, *m_client));
            }
        });
        // Drops the statuses raised on the way, so a test counts only what its own actions cause.
        // The transport's own lists, such as responses, are not emptied.
        m_handle.Clear();
    }

    static TestPair* s_client;
    // Declared ahead of m_transport, which is given its address and so must not outlive it.
    RecordingHandle m_handle;
    ClosureThread m_thread;
    std::unique_ptr<ProbeTransport> m_transport;
    std::unique_ptr<DtlsClient> m_client;
};

TestPair* WebRtcTransport::s_client = nullptr;

TEST(WebRtcDatagramKind, FirstByteNamesTheProtocol)
{
    struct Case {
        unsigned char first;
        CDatagramKindWebRTC kind;
    };
    // The values sit on both sides of each border: 0-3 is STUN, 20-63 DTLS, 128-191 RTP, and the
    // gaps between and above are kOther. For example 19 is still kOther while 20 is DTLS.
    const Case cases[] = {
        {0, CDatagramKindWebRTC::kStun},    {3, CDatagramKindWebRTC::kStun},    {4, CDatagramKindWebRTC::kOther},
        {19, CDatagramKindWebRTC::kOther},  {20, CDatagramKindWebRTC::kDtls},   {63, CDatagramKindWebRTC::kDtls},
        {64, CDatagramKindWebRTC::kOther},  {127, CDatagramKindWebRTC::kOther}, {128, CDatagramKindWebRTC::kRtp},
        {191, CDatagramKindWebRTC::kRtp},   {192, CDatagramKindWebRTC::kOther}, {255, CDatagramKindWebRTC::kOther},
    };
    for (const Case& c : cases) {
        const unsigned char d[2] = {c.first, 0};
        EXPECT_EQ(QuorWebRTC::webrtc_classify_datagram(d, 2), c.kind) << int(c.first);
    }
    // An empty datagram has no first byte to look at; null with length 0 has to give kOther.
    EXPECT_EQ(QuorWebRTC::webrtc_classify_datagram(nullptr, 0), CDatagramKindWebRTC::kOther);
}

TEST(WebRtcStatusText, EveryCodeHasItsText)
{
    EXPECT_STREQ(QuorWebRTC::webrtc_status_text(101), "WebRTC: Offer created successfully");
    EXPECT_STREQ(QuorWebRTC::webrtc_status_text(114), "STUN negotiation failed: ");
    EXPECT_STREQ(QuorWebRTC::webrtc_status_text(124), "SCTP encountered an error: ");
    EXPECT_STREQ(QuorWebRTC::webrtc_status_text(132), "Failed to encode RTCP packet");
    EXPECT_STREQ(QuorWebRTC::webrtc_status_text(134), "Set-up timed out: DTLS handshake did not complete");
    for (int code = 101; code <= 136; ++code)
        EXPECT_STRNE(QuorWebRTC::webrtc_status_text(code), "") << code;
    // The codes just outside 101-136 give an empty string, not a null pointer: EXPECT_STREQ would
    // fail on null against "".
    EXPECT_STREQ(QuorWebRTC::webrtc_status_text(100), "");
    EXPECT_STREQ(QuorWebRTC::webrtc_status_text(137), "");
}

// A datagram of each kind into each state; what the transport made of it.
TEST_F(WebRtcTransport, DemultiplexerTakesOnlyWhatTheStateAllows)
{
    struct Case {
        const char* name;
        int state;
        std::vector<std::uint8_t> datagram;     // empty: the far side's binding request
        bool answered;                           // a binding response went out
        std::vector<int> raised;
        std::vector<int> absent;
    };
    std::vector<std::uint8_t> hello;            // a ClientHello
    {
        // The client's first step writes its ClientHello without any peer, so a genuine one can be
        // had before a transport is involved. at(0) throws if the client produced nothing.
        DtlsClient c(*s_client);
        c.Step();
        hello = c.TakeOutput().at(0);
    }
    std::vector<std::uint8_t> rtp = MakeRtp(1, 160, 0x01020304, 1);
    std::vector<std::uint8_t> rtcp = rtp;
    // The first byte stays 0x80, the same as in the RTP packet, so only the second byte can tell
    // the two apart: 0xC8 is 200, while the RTP cases carry 0x00 and 0x80.
    rtcp[1] = 0xC8;                              // sender report with the marker bit
    std::vector<std::uint8_t> rtpMarked = rtp;
    rtpMarked[1] = 0x80;                         // payload type 0 with the marker bit
    // 0x40 is 64, the first value above the DTLS range, so this datagram is of no known kind.
    const std::vector<std::uint8_t> other = {0x40, 1, 2, 3, 4, 5, 6, 7};

    // Statuses spent while the state was reached (107 and 110 from state 2
    // on) are not listed; a binding request's answer is counted instead.
    const Case cases[] = {
        {"before_answer_stun", 0, {}, false, {}, {107, 110, 112}},
        {"before_answer_dtls", 0, hello, false, {}, {107, 119}},
        {"before_answer_rtp", 0, rtp, false, {}, {107, 116}},
        {"checking_stun_taken", 1, {}, true, {107, 110, 112}, {}},
        {"checking_dtls_ignored", 1, hello, false, {107}, {119, 118}},
        {"checking_rtp_ignored", 1, rtp, false, {107}, {116, 115, 126}},
        {"ice_done_dtls_starts_handshake", 2, hello, false, {119, 118}, {}},
        {"ice_done_rtp_ignored", 2, rtp, false, {}, {116, 119, 126}},
        {"ice_done_other_ignored", 2, other, false, {}, {119}},
        {"ice_done_stun_still_answered", 2, {}, true, {112}, {119}},
        {"connected_c8_is_srtcp", 3, rtcp, false, {115, 130}, {116, 126}},
        {"connected_00_is_srtp", 3, rtp, false, {116, 126}, {115, 130}},
        {"connected_80_is_srtp", 3, rtpMarked, false, {116, 126}, {115, 130}},
        {"connected_stun_answered", 3, {}, true, {112}, {116}},
        {"connected_other_dropped", 3, other, false, {}, {115, 116, 126, 130}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework has already run SetUp once, and it runs TearDown once more after the last
        // case. Tearing down first therefore keeps the library startups and shutdowns paired while
        // each case gets a new transport.
        TearDown();
        SetUp();
        Bring(c.state);
        size_t responses = 0;
        On([&] {
            // Reaching the state may already have left responses in the list, so the case is
            // judged by the growth across one Feed. The binding request is built here because it
            // needs the transport of this case.
            responses = m_transport->responses.size();
            m_transport->Feed(c.datagram.empty() ? FarRequest(*m_transport, 0x21) : c.datagram);
            responses = m_transport->responses.size() - responses;
        });
        EXPECT_EQ(responses, c.answered ? 1u : 0u);
        // Listed codes must come exactly once. A code in neither list is not checked here, which
        // leaves room for side reports.
        for (int code : c.raised)
            EXPECT_EQ(m_handle.Count(code), 1) << code << "\n" << m_handle.Describe();
        for (int code : c.absent)
            EXPECT_EQ(m_handle.Count(code), 0) << code << "\n" << m_handle.Describe();
        // A case that raises nothing is held to more than its absent list: the handle must have
        // received no status at all.
        if (c.state == 0 || c.raised.empty()) {
            EXPECT_TRUE(m_handle.Statuses().empty()) << m_handle.Describe();
        }
    }
}

TEST_F(WebRtcTransport, StatusesOfARunComeOnceAndEveryRunAgain)
{
    Bring(1);
    // All three requests are answered, hence three responses below, yet 107, 110 and 112 are each
    // reported once. The RTP in between must not raise 107 again.
    On([&] {
        for (int i = 0; i < 3; ++i) {
            m_transport->Feed(FarRequest(*m_transport, static_cast<unsigned char>(0x30 + i)));
            m_transport->Feed(MakeRtp(1, 2, 3, 4));
        }
    });
    EXPECT_EQ(m_handle.Count(107), 1);
    EXPECT_EQ(m_handle.Count(110), 1);
    EXPECT_EQ(m_handle.Count(112), 1);
    EXPECT_EQ(m_transport->responses.size(), 3u);
    // A second answer: 103, 106, 105, and the once-statuses again.
    m_handle.Clear();
    // The transport is still running when the second answer arrives, so the old run is stopped
    // first; that is the 106 between 103 and 105.
    On([&] {
        ASSERT_TRUE(StartRun(*m_transport, *s_client));
        m_transport->Feed(FarRequest(*m_transport, 0x40));
    });
    const std::vector<int> codes = m_handle.Codes();
    // Has to be an ASSERT, as the three lines below index into the vector.
    ASSERT_GE(codes.size(), 3u) << m_handle.Describe();
    EXPECT_EQ(codes[0], 103);
    EXPECT_EQ(codes[1], 106);
    EXPECT_EQ(codes[2], 105);
    EXPECT_EQ(m_handle.Count(111), 1);
    EXPECT_EQ(m_handle.Count(107), 1);
    EXPECT_EQ(m_handle.Count(112), 1);
}

TEST_F(WebRtcTransport, AnswerNeedsAnOpenSocketAndAReadableText)
{
    // The answer itself is good here, so the refusal can only come from the socket not being
    // ready, and it is silent. With the socket open, unreadable text is refused with 104 alone.
    On([&] {
        m_transport->SetNotReady();
        EXPECT_FALSE(m_transport->AcceptAnswer(FarAnswer(s_client->fingerprint).c_str()));
    });
    EXPECT_TRUE(m_handle.Statuses().empty());
    On([&] {
        m_transport->SetOpened("127.0.0.1", 9);
        EXPECT_FALSE(m_transport->AcceptAnswer("not an answer"));
    });
    EXPECT_EQ(m_handle.Codes(), std::vector<int>{104});
    EXPECT_FALSE(m_transport->IsRunning());
    EXPECT_FALSE(m_transport->IsEnabled());
}

TEST_F(WebRtcTransport, ProtectedRtpBeforeSelectionIsNotSent)
{
    Bring(1);
    std::vector<std::uint8_t> packet = MakeRtp(5, 800, 1, 2);
    // No far address is selected yet: the packet gets as far as 127, but nothing goes out and 108
    // stays away. The same packet sent after the selection produces 108 and one entry in rtpOut.
    On([&] { m_transport->OnEncodedRTP(packet.data(), static_cast<int>(packet.size())); });
    EXPECT_EQ(m_handle.Count(127), 1);
    EXPECT_EQ(m_handle.Count(108), 0);
    EXPECT_TRUE(m_transport->rtpOut.empty());
    On([&] {
        ASSERT_TRUE(SelectFarAddress(*m_transport));
        m_transport->OnEncodedRTP(packet.data(), static_cast<int>(packet.size()));
    });
    EXPECT_EQ(m_handle.Count(108), 1);
    EXPECT_EQ(m_transport->rtpOut.size(), 1u);
}

TEST_F(WebRtcTransport, ConnectedTransportCarriesSrtpBothWaysWithOurSsrc)
{
    Bring(3);
    EXPECT_TRUE(m_transport->IsDtlsDone());
    // The far side's SRTP, keyed from its own export as the client.
    const Bytes keys = m_client->Export();
    // The DTLS-SRTP export holds client key, server key, client salt, server salt, at offsets 0,
    // 16, 32 and 46 of 60 bytes. libsrtp wants one key with its salt behind it, 16 + 14 = 30
    // bytes. The far side is the DTLS client, so it protects with the client half and unprotects
    // with the server half.
    auto session = [&](bool clientWrites) {
        unsigned char key[30];
        std::memcpy(key, keys.data() + (clientWrites ? 0 : 16), 16);
        std::memcpy(key + 16, keys.data() + (clientWrites ? 32 : 46), 14);
        srtp_policy_t policy;
        // Zeroing also leaves policy.next null, which ends libsrtp's list of policies.
        std::memset(&policy, 0, sizeof policy);
        srtp_crypto_policy_set_rtp_default(&policy.rtp);
        srtp_crypto_policy_set_rtcp_default(&policy.rtcp);
        policy.ssrc.type = clientWrites ? ssrc_any_outbound : ssrc_any_inbound;
        policy.key = key;
        policy.window_size = 128;
        srtp_t s = nullptr;
        EXPECT_EQ(srtp_create(&s, &policy), srtp_err_status_ok);
        return s;
    };
    srtp_t farOut = session(true);
    srtp_t farIn = session(false);
    std::vector<std::uint8_t> plain = MakeRtp(7, 1120, 0x0A0B0C0D, 3);
    std::vector<std::uint8_t> wire = plain;
    // srtp_protect works in place and appends its tag, so the buffer needs spare room: 172 bytes
    // grow to 182 with the default 10-byte tag. n comes back as the real length and the buffer is
    // cut to it.
    wire.resize(plain.size() + 16);
    int n = static_cast<int>(plain.size());
    ASSERT_EQ(srtp_protect(farOut, wire.data(), &n), srtp_err_status_ok);
    wire.resize(static_cast<size_t>(n));
    On([&] { m_transport->Feed(wire); });
    ASSERT_EQ(m_handle.Audio().size(), 1u) << m_handle.Describe();
    // Inbound audio is handed up exactly as the far side made it, its SSRC included.
    EXPECT_EQ(m_handle.Audio()[0], plain);
    EXPECT_EQ(m_handle.Count(125), 1);

    bool sent = false;
    On([&] { sent = m_transport->SendRTP(plain.data(), static_cast<int>(plain.size())); });
    ASSERT_TRUE(sent);
    ASSERT_EQ(m_transport->rtpOut.size(), 1u);
    std::vector<std::uint8_t> back = m_transport->rtpOut[0];
    int m = static_cast<int>(back.size());
    ASSERT_EQ(srtp_unprotect(farIn, back.data(), &m), srtp_err_status_ok);
    back.resize(static_cast<size_t>(m));
    const std::uint32_t ssrc = m_transport->GetSSRC();
    // Outbound, the transport puts its own SSRC into bytes 8-11, high byte first. Sequence number,
    // timestamp and payload have to arrive unchanged, so only these four bytes differ from plain.
    std::vector<std::uint8_t> expected = plain;
    expected[8] = static_cast<std::uint8_t>(ssrc >> 24);
    expected[9] = static_cast<std::uint8_t>(ssrc >> 16);
    expected[10] = static_cast<std::uint8_t>(ssrc >> 8);
    expected[11] = static_cast<std::uint8_t>(ssrc);
    EXPECT_EQ(back, expected);
    EXPECT_EQ(m_handle.Count(127), 1);
    srtp_dealloc(farOut);
    srtp_dealloc(farIn);
    // Too short for a header: nothing is protected.
    On([&] { sent = m_transport->SendRTP(plain.data(), 11); });
    // The fixed RTP header is 12 bytes, so 11 is the longest length that must be refused.
    EXPECT_FALSE(sent);
}

TEST_F(WebRtcTransport, NoRtpIsSentBeforeTheKeys)
{
    Bring(2);
    const std::vector<std::uint8_t> plain = MakeRtp(1, 1, 1, 1);
    // Starts as true so that the false below has to come from SendRTP. The address is already
    // selected in state 2, which leaves the keys as the only thing wanting.
    bool sent = true;
    On([&] { sent = m_transport->SendRTP(plain.data(), static_cast<int>(plain.size())); });
    EXPECT_FALSE(sent);
    EXPECT_EQ(m_handle.Count(127), 0);
}

TEST_F(WebRtcTransport, WrongClientCertificateNeverYieldsKeys)
{
    const TestPair other = MakeTestPair();
    // Bring would use the same pair on both sides and clear the statuses, so the steps are written
    // out. The answer carries the fingerprint of s_client while the client presents the
    // certificate of other: the handshake starts (119) but never reaches 120 or 121.
    On([&] {
        ASSERT_TRUE(StartRun(*m_transport, *s_client));
        ASSERT_TRUE(SelectFarAddress(*m_transport));
        DtlsClient impostor(other);
        EXPECT_FALSE(Handshake(*m_transport, impostor));
    });
    EXPECT_EQ(m_handle.Count(119), 1);
    EXPECT_EQ(m_handle.Count(121), 0);
    EXPECT_EQ(m_handle.Count(120), 0);
    EXPECT_FALSE(m_transport->IsDtlsDone());
}

TEST_F(WebRtcTransport, ResetStopsReadingAndReportsTheStopOnce)
{
    Bring(3);
    // The second Reset finds nothing running and adds no 106. The request fed afterwards must
    // leave no status either, since the codes are compared as a whole list.
    On([&] {
        m_transport->Reset();
        m_transport->Reset();
        m_transport->Feed(FarRequest(*m_transport, 0x50));
    });
    EXPECT_EQ(m_handle.Codes(), std::vector<int>{106});
    EXPECT_FALSE(m_transport->IsIceDone());
    EXPECT_FALSE(m_transport->IsDtlsDone());
    EXPECT_EQ(m_transport->GetRemotePort(), -1);
    EXPECT_FALSE(m_transport->GetMainSCTP()->IsSocketOpen());
}

// Made and opened on one thread, shifted in on another that runs it while
// datagrams arrive, shifted out there (which resets it) and destroyed on the
// first: every step on the thread the object expects.
TEST(WebRtcTransportThreads, ShiftedBetweenThreadsUnderTraffic)
{
    ASSERT_TRUE(quor_srtp_startup());
    ASSERT_TRUE(quor_sctp_startup());
    {
        // The inner scope ends the handle and the threads before the libraries are shut down
        // below.
        TransportThreads threads;
        ASSERT_TRUE(threads.Start());
        std::string offer;
        std::unique_ptr<RecordingHandle> handle = threads.MakeOpened(&offer);
        ASSERT_NE(handle, nullptr);
        ASSERT_FALSE(offer.empty());
        // The socket was opened with port 0, so the port the system chose has to be asked for.
        const int port = handle->GetTransport().GetLocalPort();
        const TestPair client = MakeTestPair();
        ASSERT_TRUE(threads.Attach(*handle, FarAnswer(client.fingerprint)));

        // A sender thread floods the transport's port with datagrams of every kind.
        std::atomic<bool> stop{false};
        // Run holds its caller until the flood is over, so the framework thread is driven from a
        // separate std::thread and the test thread stays free. From here to the join only EXPECT
        // is used: returning early with sender unjoined would end the process.
        std::thread sender([&] {
            ClosureThread out;
            if (!out.StartThread("xTrafficTest"))
                return;
            out.Run([&] {
                CQuorThreadShiftUI::CloseGroup();
                struct Sink : QuorSocketWebRTC::CQuorSocketLibUDP {
                    void OnRecvData(const char*, int, const char*, int, int) override {}
                } sink;
                QuorSocketWebRTC::CQuorSocketMainUDP socket(&sink);
                CQuorThreadShiftUI::CloseGroup();
                if (!socket.OpenSocket("127.0.0.1", 0))
                    return;
                socket.ShiftInGroup();
                const std::vector<std::uint8_t> rtp = MakeRtp(1, 2, 3, 4);
                // A well-formed DTLS 1.2 record header (type 22, epoch and sequence 0, length 1)
                // with a single body byte, so it is classed as DTLS but holds no complete
                // handshake message.
                const std::vector<std::uint8_t> dtls = {22, 0xFE, 0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0};
                // The count bounds the flood even if stop is never set: at most 2000 rounds of two
                // datagrams.
                for (int i = 0; i < 2000 && !stop.load(); ++i) {
                    socket.SendTo(reinterpret_cast<const char*>(rtp.data()), static_cast<int>(rtp.size()),
                                  Ipv4("127.0.0.1"), port);
                    socket.SendTo(reinterpret_cast<const char*>(dtls.data()), static_cast<int>(dtls.size()),
                                  Ipv4("127.0.0.1"), port);
                }
                socket.ShiftOutGroup();
            });
        });
        EXPECT_TRUE(handle->WaitStatus(107)) << handle->Describe();
        // Work from the owner's side while the datagrams come in.
        for (int i = 0; i < 20; ++i)
            threads.OnMedia([&] { handle->GetTransport().SendMessage(CQuorStringW(u"{}")); });
        stop.store(true);
        // The closure refers to stop and port on this stack, so the sender has to finish before
        // they go.
        sender.join();
        // Needs both threads alive, since it shifts out on the media thread and destroys on the AI
        // thread; they are stopped only afterwards.
        threads.Release(handle);
        EXPECT_EQ(handle, nullptr);
        threads.media.StopThread();
        threads.ai.StopThread();
    }
    quor_sctp_shutdown();
    quor_srtp_shutdown();
}

}  // namespace
