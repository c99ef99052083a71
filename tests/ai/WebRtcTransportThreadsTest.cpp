// The transport across threads, for the sanitizers: connected on one media
// thread and then on another while the far side keeps sending, and reset
// while the SCTP library's own thread is posting retransmissions to it.
#include <gtest/gtest.h>

#include <usrsctp.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ai/QuorSctpLibrary.h"
#include "media/QuorSrtpLibrary.h"
#include "net/QuorSocketWebRTC.h"
#include "tests/ai/SctpTestSupport.h"
#include "tests/ai/WebRtcTransportFixture.h"

using namespace quortest;
using namespace std::chrono_literals;

// usrsctp takes its association and socket locks in both orders inside its
// receive-callback path (it drops one around the call); ThreadSanitizer sees
// the inversion inside the library, not in our locking.
extern "C" const char* __tsan_default_suppressions()
{
    return "deadlock:libusrsctp.so\n";
}

namespace {

std::string AnswerFor(const std::string& fingerprint, int port)
{
    std::string answer = FarAnswer(fingerprint);
    const std::string from = " " + std::to_string(kFarPort) + " typ host";
    answer.replace(answer.find(from), from.size(), " " + std::to_string(port) + " typ host");
    return answer;
}

// The service's side on a framework thread of its own with a real UDP socket
// on the loopback: it answers our binding requests, runs a DTLS client
// towards us once it has answered one, and sends junk on request.
class FarPeer : public QuorSocketWebRTC::CQuorSocketLibUDP {
public:
    explicit FarPeer(const TestPair& pair) : m_pair(pair) {}
    ~FarPeer() override { Stop(); }

    bool Start()
    {
        if (!m_thread.StartThread("xFarPeerTest"))
            return false;
        m_running = true;
        bool ok = false;
        m_thread.Run([&] {
            CQuorThreadShiftUI::CloseGroup();
            m_socket = std::make_unique<QuorSocketWebRTC::CQuorSocketMainUDP>(this);
            CQuorThreadShiftUI::CloseGroup();
            ok = m_socket->OpenSocket("127.0.0.1", 0);
            if (ok) {
                m_socket->ShiftInGroup();
                m_port = m_socket->GetLocalPort();
            }
        });
        return ok;
    }
    void Stop()
    {
        if (!m_running)
            return;
        m_running = false;
        m_thread.Run([&] {
            if (m_socket)
                m_socket->ShiftOutGroup();
            m_socket.reset();
            m_client.reset();
        });
        m_thread.StopThread();
    }
    int Port() const { return m_port; }

    // A fresh DTLS client for a run towards our port.
    void Expect(int ourPort)
    {
        m_thread.Run([&] {
            m_client = std::make_unique<DtlsClient>(m_pair);
            m_ourPort = ourPort;
            m_dtlsStarted = false;
        });
    }
    // The client's retransmissions, when its timer has run out.
    void Tick()
    {
        m_thread.Run([&] {
            if (m_client && m_dtlsStarted) {
                m_client->HandleTimeout();
                Flush();
            }
        });
    }
    // Application records (SCTP junk once they are read) and RTP that does
    // not unprotect, n of each.
    void Flood(int n)
    {
        m_thread.Run([&] {
            if (!m_client || !m_client->Done())
                return;
            const std::vector<unsigned char> rtp = MakeRtp(7, 160, 0x1234, 3);
            for (int i = 0; i < n; ++i) {
                m_client->Write("junk that is no SCTP packet");
                Flush();
                Send(rtp.data(), static_cast<int>(rtp.size()));
            }
        });
    }

    void OnRecvData(const char* data, int len, const char*, int sourceIPv4, int sourcePort) override
    {
        const auto* d = reinterpret_cast<const unsigned char*>(data);
        if (len >= 20 && d[0] < 4) {
            const StunBytes request(d, d + len);
            if (ParseStun(request).type != QuorWebSTUN::kBindingRequest)
                return;
            const StunBytes response = SuccessFor(request, kFarPassword, static_cast<std::uint32_t>(sourceIPv4),
                                                  sourcePort);
            Send(response.data(), static_cast<int>(response.size()));
            if (m_client && !m_dtlsStarted) {
                m_dtlsStarted = true;
                m_client->Step();
                Flush();
            }
            return;
        }
        if (len > 0 && d[0] >= 20 && d[0] <= 63 && m_client) {
            m_client->Receive(Bytes(d, d + len));
            Flush();
        }
    }

private:
    void Flush()
    {
        for (const Bytes& record : m_client->TakeOutput())
            Send(record.data(), static_cast<int>(record.size()));
    }
    void Send(const unsigned char* data, int length)
    {
        m_socket->SendTo(reinterpret_cast<const char*>(data), length, Ipv4("127.0.0.1"), m_ourPort);
    }

    const TestPair& m_pair;
    ClosureThread m_thread;
    bool m_running = false;
    std::unique_ptr<QuorSocketWebRTC::CQuorSocketMainUDP> m_socket;   // far thread
    std::unique_ptr<DtlsClient> m_client;                            // far thread
    int m_port = 0;
    int m_ourPort = 0;
    bool m_dtlsStarted = false;
};

// Made and opened on the AI thread, connected on the first media thread,
// shifted out there (net's socket closes, the transport resets) while the
// far side floods it, re-opened on the AI thread and connected again on a
// second media thread, shifted out there too and destroyed on the AI thread.
TEST(WebRtcTransportThreads, ConnectedOnOneMediaThreadThenOnAnother)
{
    ASSERT_TRUE(quor_srtp_startup());
    ASSERT_TRUE(quor_sctp_startup());
    {
        TransportThreads threads;
        ASSERT_TRUE(threads.Start());
        ClosureThread second;
        ASSERT_TRUE(second.StartThread("xMediaThread"));
        bool contexts = false;
        second.Run([&] { contexts = QuorWebDTLS::dtls_init_thread_contexts(); });
        ASSERT_TRUE(contexts);
        const TestPair pair = MakeTestPair();
        FarPeer far(pair);
        ASSERT_TRUE(far.Start());
        std::unique_ptr<RecordingHandle> handle = threads.MakeOpened(nullptr);
        ASSERT_NE(handle, nullptr);

        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE(run);
            ClosureThread& media = run == 1 ? threads.media : second;
            if (run == 2) {
                bool opened = false;
                threads.ai.Run([&] { opened = handle->GetTransport().Open("127.0.0.1", "", 0); });
                ASSERT_TRUE(opened);
            }
            far.Expect(handle->GetTransport().GetLocalPort());
            bool accepted = false;
            media.Run([&] {
                handle->GetTransport().GetSocket().ShiftInGroup();
                accepted = handle->GetTransport().AcceptAnswer(AnswerFor(pair.fingerprint, far.Port()).c_str());
            });
            ASSERT_TRUE(accepted);
            const auto end = std::chrono::steady_clock::now() + 60s;
            while (!handle->WaitStatusCount(121, run, 50ms)) {
                ASSERT_LT(std::chrono::steady_clock::now(), end) << handle->Describe();
                far.Tick();
            }

            std::atomic<bool> stop{false};
            std::thread flood([&] {
                for (int i = 0; i < 200 && !stop.load(); ++i)
                    far.Flood(10);
            });
            ASSERT_TRUE(handle->WaitStatusCount(126, run)) << handle->Describe();
            const std::vector<unsigned char> rtp = MakeRtp(1, 160, 99, 1);
            for (int i = 0; i < 20; ++i)
                media.Run([&] { handle->GetTransport().SendRTP(rtp.data(), static_cast<int>(rtp.size())); });
            media.Run([&] { handle->GetTransport().GetSocket().ShiftOutGroup(); });
            stop.store(true);
            flood.join();
            EXPECT_EQ(handle->Count(106), run);
            EXPECT_FALSE(handle->GetTransport().GetSocket().IsOpen());
        }
        threads.ai.Run([&] { handle.reset(); });
        far.Stop();
        second.StopThread();
        threads.media.StopThread();
        threads.ai.StopThread();
    }
    quor_sctp_shutdown();
    quor_srtp_shutdown();
}

// A transport whose SCTP packets are counted by where they came from: those
// made while the test drives the transport, and those the library's timer
// thread posted to it.
class CountingTransport : public ProbeTransport {
public:
    using ProbeTransport::ProbeTransport;
    void SendPacket(const std::uint8_t* packet, int length) override
    {
        if (!driving)
            posted.fetch_add(1);
        ProbeTransport::SendPacket(packet, length);
    }
    bool driving = false;                        // media thread only
    std::atomic<int> posted{0};
};

// Brings a usrsctp endpoint up against the transport's data channel through
// the in-process DTLS client, all on the media thread but the library's own.
class ChannelLink {
public:
    ChannelLink(ClosureThread& media, CountingTransport& transport, DtlsClient& client)
        : m_media(media), m_transport(transport), m_client(client)
    {
        m_peer.toOurs = [this](Bytes b) {
            std::lock_guard lock(m_mutex);
            if (!cut.load())
                m_queue.push_back(std::move(b));
        };
    }
    ~ChannelLink() { m_peer.Close(); }

    // One round of carrying, both ways.
    void Carry()
    {
        m_media.Run([&] {
            m_transport.driving = true;
            std::deque<Bytes> in;
            {
                std::lock_guard lock(m_mutex);
                in.swap(m_queue);
            }
            for (const Bytes& packet : in) {
                SSL_write(m_client.Get(), packet.data(), static_cast<int>(packet.size()));
                for (const Bytes& record : m_client.TakeOutput())
                    m_transport.Feed(record);
            }
            std::vector<std::vector<std::uint8_t>> out;
            out.swap(m_transport.dtlsOut);
            if (!cut.load()) {
                for (const auto& d : out)
                    m_client.Receive(d);
                for (const Bytes& data : m_client.ReadAll())
                    m_peer.ConnInput(data.data(), data.size());
            }
            m_transport.driving = false;
        });
    }
    bool Connect()
    {
        m_peer.Connect();
        const auto end = std::chrono::steady_clock::now() + kSctpBound;
        while (std::chrono::steady_clock::now() < end) {
            Carry();
            bool open = false;
            m_media.Run([&] { open = m_transport.GetMainSCTP()->IsChannelOpen(); });
            std::lock_guard lock(m_peer.mutex);
            if (open && m_peer.up)
                return true;
        }
        return false;
    }

    std::atomic<bool> cut{false};                // everything lost, both ways

private:
    ClosureThread& m_media;
    CountingTransport& m_transport;
    DtlsClient& m_client;
    PeerEndpoint m_peer;
    std::mutex m_mutex;
    std::deque<Bytes> m_queue;
};

TEST(WebRtcTransportThreads, ResetWhileTheSctpLibraryPosts)
{
    ASSERT_TRUE(quor_srtp_startup());
    ASSERT_TRUE(quor_sctp_startup());
    // Short retransmission timers, so the library's thread sends soon and often.
    const std::uint32_t rtoMin = usrsctp_sysctl_get_sctp_rto_min_default();
    const std::uint32_t rtoMax = usrsctp_sysctl_get_sctp_rto_max_default();
    const std::uint32_t rtoInitial = usrsctp_sysctl_get_sctp_rto_initial_default();
    usrsctp_sysctl_set_sctp_rto_min_default(20);
    usrsctp_sysctl_set_sctp_rto_max_default(100);
    usrsctp_sysctl_set_sctp_rto_initial_default(50);
    {
        const TestPair pair = MakeTestPair();
        RecordingHandle handle;
        ClosureThread media;
        ASSERT_TRUE(media.StartThread("xMediaThread"));
        std::unique_ptr<CountingTransport> transport;
        bool ok = false;
        media.Run([&] {
            ok = QuorWebDTLS::dtls_init_thread_contexts();
            CQuorThreadShiftUI::CloseGroup();
            transport = std::make_unique<CountingTransport>(&handle);
            CQuorThreadShiftUI::CloseGroup();
        });
        ASSERT_TRUE(ok);

        for (int run = 1; run <= 3; ++run) {
            SCOPED_TRACE(run);
            DtlsClient client(pair);
            bool connected = false;
            media.Run([&] {
                transport->driving = true;
                connected = StartRun(*transport, pair) && SelectFarAddress(*transport) && Handshake(*transport, client);
                transport->driving = false;
            });
            ASSERT_TRUE(connected);
            ChannelLink link(media, *transport, client);
            ASSERT_TRUE(link.Connect()) << handle.Describe();

            // With the link cut, what we send is retransmitted by the library's timer thread.
            link.cut.store(true);
            const int before = transport->posted.load();
            bool sent = false;
            media.Run([&] {
                transport->driving = true;
                sent = transport->SendMessage(CQuorStringW(u"never acknowledged"));
                transport->driving = false;
            });
            ASSERT_TRUE(sent);
            const auto end = std::chrono::steady_clock::now() + kSctpBound;
            while (transport->posted.load() < before + 2) {
                ASSERT_LT(std::chrono::steady_clock::now(), end);
                std::this_thread::sleep_for(5ms);
            }
            media.Run([&] { transport->Reset(); });
            bool open = true;
            media.Run([&] { open = transport->GetMainSCTP()->IsSocketOpen(); });
            EXPECT_FALSE(open);
            EXPECT_EQ(handle.Count(106), run);
        }
        media.Run([&] { transport.reset(); });
        media.StopThread();
    }
    usrsctp_sysctl_set_sctp_rto_min_default(rtoMin);
    usrsctp_sysctl_set_sctp_rto_max_default(rtoMax);
    usrsctp_sysctl_set_sctp_rto_initial_default(rtoInitial);
    quor_sctp_shutdown();
    quor_srtp_shutdown();
}

}  // namespace
