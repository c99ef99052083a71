// The audio bridge of an AI peer against references measured in the same run:
// - latency: round trip of one RTP packet from the SIP call's end of the
//   pipe, through the peer (SSRC patch, SRTP, UDP) to a far end and back
//   (SRTP, the pipe), against the same three threads moving the packet over
//   a bare SEQPACKET pair and a UDP ping-pong; median and p99, and their
//   ratios;
// - CPU per bridged call: N calls at 50 packets a second each way on one
//   media thread (that thread's CPU time), against one epoll thread moving
//   the same packets between SEQPACKET pairs and UDP sockets without SRTP.
//
// The far end is C++ on a thread of its own (the Python stand-in would swamp
// the figures): it answers our binding requests, runs an OpenSSL DTLS client
// and protects again with libsrtp every packet it unprotects, back to the
// sender.
//
// Usage: bench_ai_peer_bridge [--reps N] [--min-ms M] [--calls N]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <srtp2/srtp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ai/CMainDTLS.h"
#include "ai/CPeerRTC.h"
#include "ai/CQuorMainWebRTC.h"
#include "ai/QuorSctpLibrary.h"
#include "bench/BenchSupport.h"
#include "media/QuorSrtpLibrary.h"
#include "net/CQuorClientPipeLib.h"
#include "runtime/CQuorThreadShiftUI.h"
#include "tests/ai/DtlsTestSupport.h"
#include "tests/ai/StunTestSupport.h"

namespace {

using quorbench::CpuNs;
using quorbench::WallNs;
using quortest::Bytes;
using quortest::ClosureThread;

// ICE asks for at least 4 characters in the user fragment and 22 in the password, and these two
// have exactly that many. Answer puts both in the SDP, and OnDatagram signs its STUN answers with
// the same password, so the two uses have to agree.
constexpr const char* kFarUfrag = "farU";
constexpr const char* kFarPassword = "farPasswordOf22chars00";
// 160 bytes are 20 ms of 8 kHz audio at one byte a sample, which matches the 20 ms ticks and the
// timestamp step of 160. With the fixed 12-byte RTP header a packet is 172 bytes.
constexpr int kPayload = 160;
constexpr int kPacket = 12 + kPayload;

int g_reps = 3;
int g_minMs = 300;
int g_calls = 20;
// Sequence numbers go on rising across the measurements, as in one call:
// SRTP's replay check drops a packet whose index went back.
std::uint16_t g_seq = 0;
// Rises by 160 for each packet filled for the bridge and wraps at 32 bits, as RTP timestamps do.
std::uint32_t g_ts = 0;

sockaddr_in Loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    return a;
}

// Binding to port 0 lets the kernel pick a free port, and getsockname then reads back which one it
// was. The port is returned in host byte order, and the caller owns the descriptor.
int BoundUdp(int& port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = Loopback(0);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    return fd;
}

// p must have room for kPacket bytes. Multi-byte fields are written high byte first: seq 0x0102
// gives p[2] = 1 and p[3] = 2, and ts 160 gives 0, 0, 0, 0xA0.
void FillRtp(unsigned char* p, std::uint16_t seq, std::uint32_t ts)
{
    std::memset(p, 0, kPacket);
    // Version 2 with no padding, extension or CSRC. The zero left in p[1] is payload type 0, the
    // one Answer accepts on its audio line.
    p[0] = 0x80;
    p[2] = static_cast<unsigned char>(seq >> 8);
    p[3] = static_cast<unsigned char>(seq);
    for (int i = 0; i < 4; ++i)
        p[4 + i] = static_cast<unsigned char>(ts >> (24 - 8 * i));
    p[8] = 0x12, p[9] = 0x34, p[10] = 0x56, p[11] = 0x78;
}

// --- the far end: STUN answers, DTLS client, SRTP re-protect, for any
// number of calls on one socket each.

struct FarCall {
    int fd = -1;
    int port = 0;
    std::unique_ptr<quortest::DtlsClient> dtls;
    sockaddr_in peer{};
    bool peerKnown = false;
    bool started = false;
    // Both sessions are created by KeysOut and freed in FarEnd::Stop; they stay null if the
    // handshake never finishes.
    srtp_t in = nullptr;
    srtp_t out = nullptr;
    // Set last in KeysOut, after both SRTP sessions exist. It is atomic because Bridges::Start
    // polls it from the main thread.
    std::atomic<bool> ready{false};
};

// Calls are added first and Start comes after, because Loop builds its poll list once and pairs
// entry i with m_calls[i]. The TestPair is held by reference and must outlive this object.
class FarEnd {
public:
    explicit FarEnd(const quortest::TestPair& pair) : m_pair(pair) {}
    ~FarEnd() { Stop(); }

    // The returned pointer stays valid while more calls are added, since the vector holds
    // unique_ptrs and only those move. FarEnd keeps ownership, and Stop ends the pointer's life.
    FarCall* AddCall()
    {
        auto call = std::make_unique<FarCall>();
        call->fd = BoundUdp(call->port);
        call->dtls = std::make_unique<quortest::DtlsClient>(m_pair);
        m_calls.push_back(std::move(call));
        return m_calls.back().get();
    }
    void Start()
    {
        m_run = true;
        m_thread = std::thread([this] { Loop(); });
    }
    void Stop()
    {
        // The exchange lets only the first call after Start do the work, so the destructor does
        // nothing after an explicit Stop.
        if (!m_run.exchange(false))
            return;
        // Loop may be inside a session or on a socket until it ends, so the join comes before
        // anything is freed. It takes up to one 5 ms poll for the thread to see the flag.
        m_thread.join();
        for (auto& c : m_calls) {
            if (c->in)
                srtp_dealloc(c->in);
            if (c->out)
                srtp_dealloc(c->out);
            close(c->fd);
        }
        m_calls.clear();
    }

    // The fingerprint comes from the same TestPair that the call's DtlsClient was made with, so
    // our side can match the certificate it meets in the handshake. The port on the audio line is
    // only a placeholder; the real one is in the host candidate, which names the call's own UDP
    // socket.
    std::string Answer(const FarCall& call) const
    {
        return std::string("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n") +
               "m=audio 9 UDP/TLS/RTP/SAVPF 0\r\nc=IN IP4 127.0.0.1\r\n" + "a=ice-ufrag:" + kFarUfrag + "\r\n" +
               "a=ice-pwd:" + kFarPassword + "\r\n" + "a=fingerprint:sha-256 " + m_pair.fingerprint + "\r\n" +
               "a=candidate:1 1 udp 2130706431 127.0.0.1 " + std::to_string(call.port) + " typ host\r\n";
    }

private:
    // Each record goes out as a datagram of its own. c.peer has to be filled in first, which is
    // why the handshake waits for the first STUN request.
    void SendDtls(FarCall& c)
    {
        for (const Bytes& record : c.dtls->TakeOutput())
            sendto(c.fd, record.data(), record.size(), 0, reinterpret_cast<sockaddr*>(&c.peer), sizeof c.peer);
    }
    // Cuts the exported key material into the two SRTP master keys. It reads 60 bytes: two 16-byte
    // keys at 0 and 16, then two 14-byte salts at 32 and 46. libsrtp wants each key followed
    // directly by its salt, hence the two 30-byte buffers.
    void KeysOut(FarCall& c)
    {
        const Bytes keys = c.dtls->Export();
        // client key, server key, client salt, server salt; this end is the client.
        unsigned char clientKey[30], serverKey[30];
        std::memcpy(clientKey, keys.data(), 16);
        std::memcpy(clientKey + 16, keys.data() + 32, 14);
        std::memcpy(serverKey, keys.data() + 16, 16);
        std::memcpy(serverKey + 16, keys.data() + 46, 14);
        auto make = [](srtp_t& session, unsigned char* key, srtp_ssrc_type_t type) {
            srtp_policy_t p{};
            srtp_crypto_policy_set_rtp_default(&p.rtp);
            srtp_crypto_policy_set_rtcp_default(&p.rtcp);
            // A wildcard SSRC lets the session take whatever SSRC the peer patches into the
            // packets, so the far end needn't know it beforehand.
            p.ssrc.type = type;
            p.key = key;
            p.window_size = 128;
            srtp_create(&session, &p);
        };
        // Each side protects with its own write key: the client's key is for what this end sends
        // and the server's for what it receives. Swapped, every packet would fail authentication.
        make(c.out, clientKey, ssrc_any_outbound);
        make(c.in, serverKey, ssrc_any_inbound);
        c.ready = true;
    }
    // Sorts the datagrams sharing one socket by their first byte, as is usual for WebRTC: 0 to 3
    // is STUN, 20 to 63 DTLS, 128 to 191 RTP or RTCP. Other values are dropped, and so is media
    // that comes before the keys.
    void OnDatagram(FarCall& c, unsigned char* d, int n, const sockaddr_in& from)
    {
        if (n <= 0)
            return;
        if (d[0] <= 3) {
            const Bytes request(d, d + n);
            // The address is passed in network byte order as the socket gave it, the port in host
            // order.
            const Bytes success = quortest::SuccessFor(request, kFarPassword, from.sin_addr.s_addr, ntohs(from.sin_port));
            sendto(c.fd, success.data(), success.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
            // Each STUN request refreshes the address, so DTLS records and echoed media go to
            // wherever the latest request came from.
            c.peer = from;
            c.peerKnown = true;
            // Our side repeats its binding requests, but the DTLS client must take its first step
            // only once.
            if (!c.started) {
                c.started = true;
                c.dtls->Step();
                SendDtls(c);
            }
            return;
        }
        if (d[0] >= 20 && d[0] <= 63) {
            // Comparing the state before and after Receive catches the one datagram that completes
            // the handshake, so the keys are exported once and later records don't create the
            // sessions again.
            const bool was = c.dtls->Done();
            c.dtls->Receive(Bytes(d, d + n));
            SendDtls(c);
            if (!was && c.dtls->Done())
                KeysOut(c);
            c.dtls->ReadAll();   // our data channel's set-up: not answered
            return;
        }
        // srtp_unprotect and srtp_protect both work in place and update len: the authentication
        // tag comes off and a new one goes on under the other key. A packet that fails either step
        // is dropped and shows up as a lost round trip.
        if (d[0] >= 128 && d[0] <= 191 && c.ready) {
            int len = n;
            if (srtp_unprotect(c.in, d, &len) != srtp_err_status_ok)
                return;
            if (srtp_protect(c.out, d, &len) != srtp_err_status_ok)
                return;
            sendto(c.fd, d, static_cast<size_t>(len), 0, reinterpret_cast<sockaddr*>(&c.peer), sizeof c.peer);
        }
    }
    void Loop()
    {
        std::vector<pollfd> fds;
        for (auto& c : m_calls)
            fds.push_back({c->fd, POLLIN, 0});
        unsigned char buffer[2048];
        while (m_run) {
            // The 5 ms limit serves two ends: the loop sees m_run cleared, and a quiet pass gives
            // each unfinished handshake a chance to resend a lost flight.
            if (poll(fds.data(), fds.size(), 5) <= 0) {
                for (auto& c : m_calls)
                    if (c->started && !c->dtls->Done() && c->dtls->HandleTimeout())
                        SendDtls(*c);
                continue;
            }
            for (size_t i = 0; i < fds.size(); ++i) {
                if (!(fds[i].revents & POLLIN))
                    continue;
                // Reads until the socket is empty, so one wake-up covers a whole burst.
                for (;;) {
                    sockaddr_in from{};
                    socklen_t fl = sizeof from;
                    // The 64 bytes held back leave room for the tag that srtp_protect writes
                    // behind the packet in this same buffer.
                    const ssize_t n = recvfrom(fds[i].fd, buffer, sizeof buffer - 64, MSG_DONTWAIT,
                                               reinterpret_cast<sockaddr*>(&from), &fl);
                    if (n <= 0)
                        break;
                    OnDatagram(*m_calls[i], buffer, static_cast<int>(n), from);
                }
            }
        }
    }

    const quortest::TestPair& m_pair;
    std::vector<std::unique_ptr<FarCall>> m_calls;
    std::atomic<bool> m_run{false};
    std::thread m_thread;
};

// --- our side: peers on one media thread, the SIP call's pipe ends on another

class SipEnd : public QuorPipeSIP::CQuorClientPipeLib {
public:
    // sent and received count from the moment the pipe is connected and are never reset, so when
    // they are equal every packet written so far has come back.
    std::atomic<long> sent{0};
    std::atomic<long> received{0};
    std::mutex mutex;
    std::condition_variable changed;

protected:
    void OnPipeData(const char*, int) override
    {
        {
            // Counting under the lock keeps WaitFor from testing the old count and then sleeping
            // through the notification. The notification itself comes after the unlock, so the
            // woken thread doesn't run straight into a held mutex.
            std::lock_guard lock(mutex);
            ++received;
        }
        changed.notify_all();
    }
};

// One bridged call: the peer under test, the SIP end of its pipe, and a borrowed pointer to the
// far end's state, which FarEnd owns.
struct Bridge {
    std::unique_ptr<QuorServerOpenAI::CPeerRTC> peer;
    std::unique_ptr<SipEnd> sip;
    FarCall* far = nullptr;
};

class Bridges {
public:
    // Brings up n calls in two passes: first every peer makes its offer and every far call is
    // registered, then the far end starts and each peer gets its answer. The code reads ok and its
    // locals right after each Run, so it relies on Run returning only when the closure has
    // finished.
    bool Start(int n, FarEnd& far)
    {
        if (!ai.StartThread("xQuorServerThreadOpenAI") || !media.StartThread("xMediaThread") ||
            !sipThread.StartThread("xSipMediaThread"))
            return false;
        bool ok = true;
        ai.Run([&] { ok = QuorWebDTLS::dtls_init_thread_contexts() && ok; });
        media.Run([&] { ok = QuorWebDTLS::dtls_init_thread_contexts() && ok; });
        for (int i = 0; i < n && ok; ++i) {
            Bridge b;
            b.far = far.AddCall();
            std::string offer;
            // The peer is built and makes its offer on the ai thread; ShiftInGroup then runs on
            // the media thread, where the rest of its work is done. Stop goes the same way back.
            ai.Run([&] {
                CQuorThreadShiftUI::CloseGroup();
                b.peer = std::make_unique<QuorServerOpenAI::CPeerRTC>(static_cast<std::uint64_t>(i + 1));
                CQuorThreadShiftUI::CloseGroup();
                CQuorString text;
                ok = b.peer->GetTransport().Open("127.0.0.1", "", 0) && b.peer->GetWebRTC().CreateOffer(text);
            });
            m_list.push_back(std::move(b));
        }
        if (!ok)
            return false;
        far.Start();
        for (size_t i = 0; i < m_list.size(); ++i) {
            Bridge& b = m_list[i];
            const std::string answer = far.Answer(*b.far);
            char name[96];
            // The process id and the index keep pipe names apart, both between calls and between
            // two benchmarks running at once.
            std::snprintf(name, sizeof name, "\\\\.\\pipe\\QuorLumoBench-%d-%zu", static_cast<int>(getpid()), i);
            media.Run([&] {
                b.peer->ShiftInGroup();
                b.peer->SetActivePipeName(name);
                // Having ok last means a call is still tried after an earlier one failed, while
                // the failure is kept. CreatePipe is skipped if the answer was refused.
                ok = b.peer->GetTransport().AcceptAnswer(answer.c_str()) && b.peer->CreatePipe() && ok;
            });
            sipThread.Run([&] {
                b.sip = std::make_unique<SipEnd>();
                // The pipe has to exist before it can be connected to, so this runs after the
                // media thread's CreatePipe.
                ok = b.sip->ConnectPipe(name) && ok;
                b.sip->StartPipeRead();
            });
        }
        // Each transport is up once its far end has its keys and ours has its.
        const double end = WallNs() + 20e9;
        for (Bridge& b : m_list) {
            for (;;) {
                bool done = false;
                media.Run([&] { done = b.peer->GetTransport().IsDtlsDone(); });
                if (done && b.far->ready)
                    break;
                if (WallNs() > end)
                    return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        return ok;
    }
    // Takes each call down in the reverse of its set-up, every step on the thread that did the
    // matching one: the SIP end, then the pipe and the group, then the peer itself. The threads
    // stop last, because the closures still need them.
    void Stop()
    {
        for (Bridge& b : m_list) {
            sipThread.Run([&] { b.sip.reset(); });
            media.Run([&] {
                b.peer->ClosePipe();
                b.peer->ShiftOutGroup();
            });
            ai.Run([&] { b.peer.reset(); });
        }
        m_list.clear();
        sipThread.StopThread();
        media.StopThread();
        ai.StopThread();
    }
    // One packet into call i's pipe, from the SIP end's thread.
    void Send(size_t i, const unsigned char* p)
    {
        sipThread.Run([&] {
        m_list[i].sip->WritePipe(reinterpret_cast<const char*>(p), kPacket);
        ++m_list[i].sip->sent;
    });
    }
    Bridge& At(size_t i) { return m_list[i]; }

    // Public because BridgeCpuNs reads the CPU clock on media and writes a whole tick's packets in
    // one closure on sipThread.
    ClosureThread ai, media, sipThread;

private:
    std::vector<Bridge> m_list;
};

// Blocks until at least count packets have come back in total, or returns false after 10 seconds.
// The count is a running total, so callers pass an absolute figure and not the number they still
// expect.
bool WaitFor(SipEnd& end, long count)
{
    std::unique_lock lock(end.mutex);
    return end.changed.wait_for(lock, std::chrono::seconds(10), [&] { return end.received.load() >= count; });
}

struct Spread {
    double median = 0;
    double p99 = 0;
};

Spread SpreadOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    // For 1500 sorted samples the median is the one at index 750 and p99 the one at 1500 * 99 /
    // 100 = 1485. v must not be empty.
    return Spread{v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

// --- latency

Spread BridgeRoundTrips(Bridges& bridges, int count)
{
    Bridge& b = bridges.At(0);
    std::vector<double> rtt;
    unsigned char p[kPacket];
    for (int i = 0; i < count; ++i) {
        FillRtp(p, ++g_seq, g_ts += 160);
        // Read before sending: an echo that returned before a later read would already be in the
        // count, and the wait would then look for one packet too many.
        const long before = b.sip->received.load();
        // The clock starts before Send, so the time includes the hop onto the SIP thread and, at
        // the end, the wake-up of this one.
        const double t0 = WallNs();
        bridges.Send(0, p);
        if (!WaitFor(*b.sip, before + 1)) {
            std::fprintf(stderr, "round trip %d lost (%ld back)\n", i, b.sip->received.load());
            break;
        }
        rtt.push_back(WallNs() - t0);
    }
    return rtt.empty() ? Spread{} : SpreadOf(std::move(rtt));
}

// The same three roles over bare sockets: the caller writes a SEQPACKET
// message, the middle thread sends it by UDP to the far thread, which sends
// it back; the middle writes it to the caller.
Spread RawRoundTrips(int count)
{
    int pair[2];
    // SEQPACKET keeps message boundaries as UDP does, so one recv gives one whole packet. pair[0]
    // is the caller's end and pair[1] the middle thread's.
    socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair);
    int midPort = 0, farPort = 0;
    const int mid = BoundUdp(midPort), far = BoundUdp(farPort);
    std::atomic<bool> run{true};
    std::thread farThread([&] {
        unsigned char b[2048];
        pollfd f{far, POLLIN, 0};
        while (run) {
            if (poll(&f, 1, 5) <= 0)
                continue;
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            const ssize_t n = recvfrom(far, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&from), &fl);
            // Answers to the source address, which is the middle thread's socket.
            if (n > 0)
                sendto(far, b, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), fl);
        }
    });
    std::thread midThread([&] {
        unsigned char b[2048];
        pollfd f[2] = {{pair[1], POLLIN, 0}, {mid, POLLIN, 0}};
        const sockaddr_in to = Loopback(farPort);
        while (run) {
            if (poll(f, 2, 5) <= 0)
                continue;
            if (f[0].revents & POLLIN) {
                const ssize_t n = recv(pair[1], b, sizeof b, 0);
                if (n > 0)
                    sendto(mid, b, static_cast<size_t>(n), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            }
            if (f[1].revents & POLLIN) {
                const ssize_t n = recv(mid, b, sizeof b, 0);
                if (n > 0)
                    send(pair[1], b, static_cast<size_t>(n), 0);
            }
        }
    });
    std::vector<double> rtt;
    unsigned char p[kPacket], back[2048];
    for (int i = 0; i < count; ++i) {
        // Nothing here checks for replays, so the numbers may start from 0 in each run; the packet
        // only has to be the same size.
        FillRtp(p, static_cast<std::uint16_t>(i), 0);
        const double t0 = WallNs();
        send(pair[0], p, sizeof p, 0);
        if (recv(pair[0], back, sizeof back, 0) <= 0)
            break;
        rtt.push_back(WallNs() - t0);
    }
    // Both threads notice the flag within one 5 ms poll. They are joined before the descriptors
    // are closed, so neither polls a closed one.
    run = false;
    farThread.join();
    midThread.join();
    close(pair[0]), close(pair[1]), close(mid), close(far);
    return SpreadOf(std::move(rtt));
}

// --- CPU per call at 50 packets a second each way

// Sends one packet per call every 20 ms for ms; returns the media thread's
// CPU time over that span.
double BridgeCpuNs(Bridges& bridges, int calls, int ms)
{
    double c0 = 0, c1 = 0;
    // CpuNs reads the clock of the thread that calls it, so both readings have to be taken on the
    // media thread.
    bridges.media.Run([&] { c0 = CpuNs(); });
    unsigned char p[kPacket];
    const int ticks = ms / 20;
    const double start = WallNs();
    for (int t = 0; t < ticks; ++t) {
        // All calls get the same packet, as each has its own SRTP sessions. Calls that sat out the
        // latency runs see a jump forward in the sequence numbers, not a step back.
        FillRtp(p, ++g_seq, g_ts += 160);
        bridges.sipThread.Run([&] {
            for (int i = 0; i < calls; ++i) {
                SipEnd& end = *bridges.At(static_cast<size_t>(i)).sip;
                end.WritePipe(reinterpret_cast<const char*>(p), kPacket);
                ++end.sent;
            }
        });
        // Each tick is timed from start and not from the previous tick, so delays don't add up. If
        // the work of tick t = 2 ends 43 ms after start, the sleep is 17 ms, up to 60; a tick that
        // overran is followed at once by the next.
        const double next = start + (t + 1) * 20e6;
        const double now = WallNs();
        if (next > now)
            std::this_thread::sleep_for(std::chrono::nanoseconds(static_cast<long>(next - now)));
    }
    // The last echoes in, so the span holds both ways of every packet.
    for (int i = 0; i < calls; ++i) {
        SipEnd& end = *bridges.At(static_cast<size_t>(i)).sip;
        WaitFor(end, end.sent.load());
    }
    bridges.media.Run([&] { c1 = CpuNs(); });
    return c1 - c0;
}

// One epoll thread moves the same packets between SEQPACKET pairs and UDP
// sockets (no SRTP); a far thread echoes. Returns the epoll thread's CPU time.
double RawCpuNs(int calls, int ms)
{
    std::vector<int> callerEnd(calls), loopEnd(calls), udp(calls), ports(calls);
    int farPort = 0;
    // One far socket serves all calls. Its echo goes to the sender's address, which leads each
    // packet back to the right call's UDP socket.
    const int far = BoundUdp(farPort);
    for (int i = 0; i < calls; ++i) {
        int pair[2];
        socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair);
        callerEnd[i] = pair[0];
        loopEnd[i] = pair[1];
        udp[i] = BoundUdp(ports[i]);
    }
    std::atomic<bool> run{true};
    std::thread farThread([&] {
        unsigned char b[2048];
        pollfd f{far, POLLIN, 0};
        while (run) {
            if (poll(&f, 1, 5) <= 0)
                continue;
            for (;;) {
                sockaddr_in from{};
                socklen_t fl = sizeof from;
                const ssize_t n = recvfrom(far, b, sizeof b, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fl);
                if (n <= 0)
                    break;
                sendto(far, b, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), fl);
            }
        }
    });
    std::atomic<double> cpu{0};
    std::thread loop([&] {
        const int ep = epoll_create1(0);
        for (int i = 0; i < calls; ++i) {
            epoll_event e{};
            e.events = EPOLLIN;
            // The low 32 bits hold the call's index and bit 32 marks the UDP side. For call 3 the
            // pair's end is tagged 3 and the UDP socket 0x100000003, so a shift by 32 tells them
            // apart.
            e.data.u64 = static_cast<std::uint64_t>(i);
            epoll_ctl(ep, EPOLL_CTL_ADD, loopEnd[i], &e);
            e.data.u64 = static_cast<std::uint64_t>(i) | (1ull << 32);
            epoll_ctl(ep, EPOLL_CTL_ADD, udp[i], &e);
        }
        const sockaddr_in to = Loopback(farPort);
        // Taken after the registrations, so only the forwarding loop is counted.
        const double c0 = CpuNs();
        unsigned char b[2048];
        epoll_event events[64];
        while (run) {
            const int n = epoll_wait(ep, events, 64, 5);
            for (int k = 0; k < n; ++k) {
                const int i = static_cast<int>(events[k].data.u64 & 0xffffffffu);
                if (events[k].data.u64 >> 32) {
                    // One read per event is enough: epoll is level-triggered here, so a socket
                    // with more waiting is reported again by the next epoll_wait.
                    const ssize_t len = recv(udp[i], b, sizeof b, MSG_DONTWAIT);
                    if (len > 0)
                        send(loopEnd[i], b, static_cast<size_t>(len), 0);
                } else {
                    const ssize_t len = recv(loopEnd[i], b, sizeof b, MSG_DONTWAIT);
                    if (len > 0)
                        sendto(udp[i], b, static_cast<size_t>(len), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
                }
            }
        }
        cpu = CpuNs() - c0;
        close(ep);
    });
    unsigned char p[kPacket], back[2048];
    const int ticks = ms / 20;
    const double start = WallNs();
    for (int t = 0; t < ticks; ++t) {
        FillRtp(p, static_cast<std::uint16_t>(t), 0);
        for (int i = 0; i < calls; ++i)
            send(callerEnd[i], p, sizeof p, 0);
        for (int i = 0; i < calls; ++i)
            while (recv(callerEnd[i], back, sizeof back, MSG_DONTWAIT) > 0) {
            }
        const double next = start + (t + 1) * 20e6;
        const double now = WallNs();
        if (next > now)
            std::this_thread::sleep_for(std::chrono::nanoseconds(static_cast<long>(next - now)));
    }
    run = false;
    loop.join();
    farThread.join();
    for (int i = 0; i < calls; ++i)
        close(callerEnd[i]), close(loopEnd[i]), close(udp[i]);
    close(far);
    // Written by the loop thread just before it ends, so it is valid only after the join above.
    return cpu;
}

}  // namespace

int main(int argc, char** argv)
{
    quorbench::ReadRepsMinMs(argc, argv, g_reps, g_minMs);
    // ReadRepsMinMs passes over --calls, so it is picked up in a second scan. Text that isn't a
    // number reads as 0 and is raised to 1.
    for (int i = 1; i + 1 < argc; ++i)
        if (!std::strcmp(argv[i], "--calls"))
            g_calls = std::max(1, std::atoi(argv[++i]));
    if (!quor_srtp_startup() || !quor_sctp_startup()) {
        std::fprintf(stderr, "the transport libraries did not start\n");
        return 1;
    }
    const quortest::TestPair pair = quortest::MakeTestPair();
    int status = 0;
    {
        FarEnd far(pair);
        Bridges bridges;
        if (!bridges.Start(g_calls, far)) {
            std::fprintf(stderr, "the bridged calls did not come up\n");
            status = 1;
        } else {
            // Warm-up, then the medians of the repetitions.
            BridgeRoundTrips(bridges, 200);
            RawRoundTrips(200);
            // With the default 300 ms this gives 1500 round trips a repetition, and the CPU span
            // below is 1200 ms, or 60 ticks.
            const int count = std::max(500, g_minMs * 5);
            std::vector<double> ourMed, ourP99, rawMed, rawP99, ourCpu, rawCpu;
            // Bridge and reference take turns within each repetition, so a change in the machine's
            // load tends to touch both sides of the ratio.
            for (int r = 0; r < g_reps; ++r) {
                const Spread ours = BridgeRoundTrips(bridges, count);
                const Spread raw = RawRoundTrips(count);
                ourMed.push_back(ours.median), ourP99.push_back(ours.p99);
                rawMed.push_back(raw.median), rawP99.push_back(raw.p99);
                const int ms = std::max(1000, g_minMs * 4);
                // Turns the total into ns of CPU per call and second of audio. For example,
                // 2,400,000 ns over 20 calls and 1.2 s is 100,000 ns, printed as 100 us_per_s.
                ourCpu.push_back(BridgeCpuNs(bridges, g_calls, ms) / g_calls / (ms / 1000.0));
                rawCpu.push_back(RawCpuNs(g_calls, ms) / g_calls / (ms / 1000.0));
            }
            const double om = quorbench::Median(ourMed), op = quorbench::Median(ourP99);
            const double rm = quorbench::Median(rawMed), rp = quorbench::Median(rawP99);
            std::printf("ai-peer-bridge round_trip median_us=%.1f p99_us=%.1f raw_median_us=%.1f raw_p99_us=%.1f "
                        "ratio_median=%.2f ratio_p99=%.2f\n",
                        om / 1e3, op / 1e3, rm / 1e3, rp / 1e3, om / rm, op / rp);
            const double oc = quorbench::Median(ourCpu), rc = quorbench::Median(rawCpu);
            std::printf("ai-peer-bridge cpu_per_call calls=%d us_per_s=%.1f raw_us_per_s=%.1f ratio=%.2f\n", g_calls,
                        oc / 1e3, rc / 1e3, oc / rc);
            std::printf("ai-peer-bridge summary ratio_median=%.2f ratio_p99=%.2f ratio_cpu=%.2f\n", om / rm, op / rp,
                        oc / rc);
        }
        // Runs after a failed start too, so calls that came up only in part are also taken down.
        // The peers go before the far end they talk to.
        bridges.Stop();
        far.Stop();
    }
    quor_sctp_shutdown();
    quor_srtp_shutdown();
    return status;
}
