// The WebRTC transport against references measured in the same run:
// - set-up: wall time from AcceptAnswer to the first text on the data
//   channel (the stand-in AI service sends one as soon as the channel opens),
//   against one aiortc peer set up with another in one process
//   (bench/aiortc_pair_setup.py, same measuring points);
// - receive path: CPU time of the media thread per SRTP datagram, from the
//   socket through the demultiplexer and SRTP to the owner, against a thread
//   that reads the same datagrams with recvfrom and unprotects them with
//   libsrtp. The sender waits for each burst of 8 to be taken, so neither
//   side loses datagrams to a full socket buffer.
//
// Usage: bench_webrtc_transport [--reps N] [--min-ms M] [--no-setup]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <srtp2/srtp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ai/QuorSctpLibrary.h"
#include "bench/BenchSupport.h"
#include "media/QuorSrtpLibrary.h"
#include "tests/ai/WebRtcTransportFixture.h"
#include "tests/support/AiStandIn.h"

namespace {

using namespace quortest;
using quorbench::CpuNs;
using quorbench::WallNs;

// Also passed to the aiortc script, so both sides of the set-up comparison repeat equally often.
int g_reps = 5;
int g_minMs = 200;
constexpr int kBurst = 8;

// --- set-up

// The handle's statuses, for the set-up's end point.
class SetupHandle : public QuorWebRTC::CQuorLibWebRTC {
public:
    void OnAudioRTP(const unsigned char*, int) override {}
    void OnDataChannelMessage(const CQuorStringW&) override
    {
        // Zero means "nothing received yet", so only the first message sets the end time. The
        // field is atomic because OurSetupNs polls it from another thread.
        if (m_end.load() == 0)
            m_end.store(WallNs());
    }
    void OnStatus(int, const char*) override {}
    std::atomic<double> m_end{0};
};

// Returns the set-up time in ns, or -1 if a step fails or no message comes. The handle is created
// and destroyed on the ai thread, while its socket is worked on the media thread. Values set
// inside the closures are read right after Run, so this depends on Run returning only once the
// closure has finished.
double OurSetupNs(AiStandIn& standIn, TransportThreads& threads, QuorWebDTLS::CCertificateFingerprintSource& source)
{
    std::unique_ptr<SetupHandle> handle;
    std::string offer;
    threads.ai.Run([&] {
        CQuorThreadShiftUI::CloseGroup();
        handle = std::make_unique<SetupHandle>();
        CQuorThreadShiftUI::CloseGroup();
        handle->GetTransport().SetFingerprintSource(&source);
        CQuorString text;
        // If either call fails, offer stays empty; the exchange is then skipped and cost remains
        // -1.
        if (handle->GetTransport().Open("127.0.0.1", "", 0) && handle->CreateOffer(text))
            offer = text.GetBuffer();
    });
    std::string id, answer;
    double cost = -1;
    if (!offer.empty() && standIn.Offer(offer, "silent", &id, &answer)) {
        double start = 0;
        threads.media.Run([&] {
            handle->GetTransport().GetSocket().ShiftInGroup();
            // Taken on the media thread directly before AcceptAnswer, which leaves the hand-over
            // between threads out.
            start = WallNs();
            handle->GetTransport().AcceptAnswer(answer.c_str());
        });
        const double bound = WallNs() + 60e9;
        // The 1 ms sleep does not coarsen the result, because the callback stamps the end time
        // itself. The wait gives up after 60 s.
        while (handle->m_end.load() == 0 && WallNs() < bound)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (handle->m_end.load() != 0)
            cost = handle->m_end.load() - start;
        standIn.Command("hangup " + id);
    }
    // The socket leaves the group on the thread where it joined, and only then is the handle
    // destroyed on the ai thread.
    threads.media.Run([&] { handle->GetTransport().GetSocket().ShiftOutGroup(); });
    threads.ai.Run([&] { handle.reset(); });
    return cost;
}

// Runs the script and reads the number after "setup_ns=", whose 9 characters are skipped:
// "setup_ns=1500" gives 1500. A non-zero exit status or a missing marker gives -1.
double ReferenceSetupNs()
{
    const std::string command = std::string(kPython) + " " + QUOR_SOURCE_DIR + "/bench/aiortc_pair_setup.py --reps " +
                                std::to_string(g_reps) + " 2>/dev/null";
    const ShellResult r = RunShell(command);
    const size_t at = r.output.find("setup_ns=");
    return r.status == 0 && at != std::string::npos ? std::atof(r.output.c_str() + at + 9) : -1;
}

void BenchSetup()
{
    std::string why;
    if (!AiStandIn::Available(&why)) {
        std::printf("setup skipped=%s\n", why.c_str());
        return;
    }
    TempDir dir;
    AiStandIn standIn;
    TransportThreads threads;
    QuorWebDTLS::CCertificateFingerprintSource source;
    if (!dir.Create("quor-bench-webrtc") || !standIn.StartWebRtcOnly(dir.Path(), {"--rtp-log", "first"}) ||
        !threads.Start()) {
        std::printf("setup skipped=stand-in\n");
        return;
    }
    std::vector<double> ours;
    for (int r = 0; r < g_reps; ++r) {
        const double ns = OurSetupNs(standIn, threads, source);
        // A failed repetition returns -1 and is left out, so the median may rest on fewer than
        // g_reps values.
        if (ns > 0)
            ours.push_back(ns);
    }
    threads.media.StopThread();
    threads.ai.StopThread();
    standIn.Stop();
    const double reference = ReferenceSetupNs();
    if (ours.empty() || reference <= 0) {
        std::printf("setup failed=1\n");
        return;
    }
    std::sort(ours.begin(), ours.end());
    // With an even count this picks the upper of the two middle values: index 2 of 4.
    const double median = ours[ours.size() / 2];
    std::printf("setup answer_to_channel ns=%.0f aiortc_pair_ns=%.0f ratio=%.2f\n", median, reference,
                median / reference);
}

// --- receive path

// Counts the transport's decoded packets and takes the media thread's CPU
// clock at the first and the last of a run.
class CountingHandle : public QuorWebRTC::CQuorLibWebRTC {
public:
    void OnAudioRTP(const unsigned char*, int) override
    {
        // Only the media thread writes count, so a relaxed load and a separate store are enough.
        const long n = count.load(std::memory_order_relaxed) + 1;
        // The clock is read once packet 1 has been decoded, so first to last spans target - 1
        // packets and leaves out the first packet's extra work.
        if (n == 1)
            first = CpuNs();
        if (n == target)
            last = CpuNs();
        // The release store comes after first and last are written, so a thread that sees count
        // reach target also sees both times.
        count.store(n, std::memory_order_release);
    }
    void OnDataChannelMessage(const CQuorStringW&) override {}
    void OnStatus(int, const char*) override {}
    std::atomic<long> count{0};
    // Must be set before the first packet is sent, because the media thread reads it without
    // synchronisation of its own. At 0 it matches no packet, as n starts at 1.
    long target = 0;
    double first = 0, last = 0;
};

// A session keyed with the client's half of the exported keying material.
srtp_t ClientKeyedSession(const Bytes& keys, srtp_ssrc_type_t direction)
{
    unsigned char key[30];
    // The exported block holds client key (0-15), server key (16-31), client salt (32-45) and
    // server salt (46-59). Key and salt of the client are joined here into the 30 bytes libsrtp
    // expects.
    std::memcpy(key, keys.data(), 16);
    std::memcpy(key + 16, keys.data() + 32, 14);
    srtp_policy_t policy;
    std::memset(&policy, 0, sizeof policy);
    srtp_crypto_policy_set_rtp_default(&policy.rtp);
    srtp_crypto_policy_set_rtcp_default(&policy.rtcp);
    policy.ssrc.type = direction;
    policy.key = key;
    policy.window_size = 128;
    srtp_t session = nullptr;
    srtp_create(&session, &policy);
    return session;
}

srtp_t InboundSession(const Bytes& keys)
{
    return ClientKeyedSession(keys, ssrc_any_inbound);
}

// Builds all packets before any clock runs. The sequence number wraps after 65536 packets, which
// libsrtp follows as long as they arrive in order; the timestamp advances 160 per packet, 20 ms at
// 8 kHz.
std::vector<std::vector<std::uint8_t>> ProtectedPackets(const Bytes& keys, long n)
{
    srtp_t session = ClientKeyedSession(keys, ssrc_any_outbound);
    std::vector<std::vector<std::uint8_t>> out;
    for (long i = 0; i < n; ++i) {
        std::vector<std::uint8_t> p = MakeRtp(static_cast<std::uint16_t>(i), static_cast<std::uint32_t>(160 * i),
                                              0x0A0B0C0D, static_cast<int>(i));
        // Leaves room for the 10-byte tag that srtp_protect appends; len starts at the plain
        // length, without these 16 bytes.
        p.resize(p.size() + 16);
        int len = static_cast<int>(p.size()) - 16;
        srtp_protect(session, p.data(), &len);
        p.resize(static_cast<size_t>(len));
        out.push_back(std::move(p));
    }
    srtp_dealloc(session);
    return out;
}


// Sends the packets to port in bursts, waiting for each burst to be taken.
void SendPaced(const std::vector<std::vector<std::uint8_t>>& packets, int port, const std::atomic<long>& taken)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (size_t i = 0; i < packets.size(); ++i) {
        ::sendto(fd, packets[i].data(), packets[i].size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        // Waits after every full burst and after the last packet: 10 packets cause waits after the
        // 8th and the 10th. taken must therefore count from 0 for this call.
        if ((i + 1) % kBurst == 0 || i + 1 == packets.size()) {
            // A lost datagram would keep taken short forever, so the wait ends after 5 s; the
            // callers compare the final count to detect the loss.
            const double bound = WallNs() + 5e9;
            while (taken.load(std::memory_order_acquire) < static_cast<long>(i + 1) && WallNs() < bound)
                std::this_thread::yield();
        }
    }
    ::close(fd);
}

// CPU ns per datagram on the media thread, or -1 when datagrams were lost.
double OurReceiveNs(long n)
{
    ClosureThread media;
    if (!media.StartThread("xMediaThread"))
        return -1;
    const TestPair client = MakeTestPair();
    CountingHandle handle;
    std::unique_ptr<ProbeTransport> transport;
    std::unique_ptr<DtlsClient> dtls;
    bool ok = false;
    int port = 0;
    // Transport and DTLS client are built and driven on the media thread, the one whose CPU clock
    // CountingHandle reads.
    media.Run([&] {
        CQuorThreadShiftUI::CloseGroup();
        QuorWebDTLS::dtls_init_thread_contexts();
        transport = std::make_unique<ProbeTransport>(&handle);
        CQuorThreadShiftUI::CloseGroup();
        if (!transport->Open("127.0.0.1", "", 0))
            return;
        transport->GetSocket().ShiftInGroup();
        port = transport->GetLocalPort();
        dtls = std::make_unique<DtlsClient>(client);
        // The order matters: the run is started and the far address selected before the handshake,
        // and only a completed handshake provides the keys exported below.
        ok = StartRun(*transport, client) && SelectFarAddress(*transport) && Handshake(*transport, *dtls);
    });
    double cost = -1;
    if (ok) {
        // One packet more than n: the first only starts the clock, so 40001 packets give 40000
        // measured ones.
        const auto packets = ProtectedPackets(dtls->Export(), n + 1);
        handle.target = n + 1;
        SendPaced(packets, port, handle.count);
        if (handle.count.load() == n + 1)
            cost = (handle.last - handle.first) / n;
    }
    // Also runs after a failed set-up, when transport may exist without a handshake. It is
    // destroyed on the media thread, before that thread stops and before handle, to which it holds
    // a pointer.
    media.Run([&] {
        if (transport)
            transport->GetSocket().ShiftOutGroup();
        transport.reset();
    });
    media.StopThread();
    return cost;
}

double ReferenceReceiveNs(long n)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    // The port stays 0, so bind picks a free one, and getsockname then writes it back into at.
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size);
    const int port = ntohs(at.sin_port);
    // No handshake takes place here, so fixed bytes stand for the exported material; sender and
    // reader only need to share them.
    Bytes keys(60);
    for (int i = 0; i < 60; ++i)
        keys[i] = static_cast<std::uint8_t>(i * 13 + 5);
    const auto packets = ProtectedPackets(keys, n + 1);
    std::atomic<long> taken{0};
    double first = 0, last = 0;
    std::thread reader([&] {
        srtp_t session = InboundSession(keys);
        std::uint8_t buffer[4096 + 1];
        for (long i = 0; i < n + 1; ++i) {
            const ssize_t got = ::recv(fd, buffer, 4096, 0);
            // This is also the way out when the main thread shuts the socket down after a loss.
            if (got <= 0)
                break;
            int len = static_cast<int>(got);
            srtp_unprotect(session, buffer, &len);
            // Read after the first unprotect, as CountingHandle does after the first decode, so
            // both sides time the same n packets.
            if (i == 0)
                first = CpuNs();
            if (i == n)
                last = CpuNs();
            taken.store(i + 1, std::memory_order_release);
        }
        srtp_dealloc(session);
    });
    SendPaced(packets, port, taken);
    // The reader may still be blocked in recv waiting for a lost datagram; without the shutdown,
    // join would not return.
    if (taken.load() < n + 1)
        ::shutdown(fd, SHUT_RDWR);
    // Joining first makes the plain doubles first and last readable here, and the descriptor is
    // closed only when the reader has finished with it.
    reader.join();
    ::close(fd);
    return taken.load() == n + 1 ? (last - first) / n : -1;
}

void BenchReceive()
{
    // Sized so one run takes about g_minMs of CPU on the reference.
    std::vector<double> ours, reference;
    // 200 packets per ms corresponds to 5 us each: the default 200 ms gives 40000, and values
    // below 10 ms are raised to 2000 packets.
    const long n = std::max(2000L, static_cast<long>(g_minMs) * 200);
    for (int r = 0; r < g_reps; ++r) {
        // Both sides run in turn within each repetition, so a slow drift in machine speed affects
        // them alike. A repetition counts only if both succeed.
        const double a = OurReceiveNs(n);
        const double b = ReferenceReceiveNs(n);
        if (a > 0 && b > 0) {
            ours.push_back(a);
            reference.push_back(b);
        }
    }
    if (ours.empty()) {
        std::printf("receive failed=1\n");
        return;
    }
    std::sort(ours.begin(), ours.end());
    std::sort(reference.begin(), reference.end());
    // Each side is sorted by itself, so the ratio compares two medians and is not the median of
    // paired ratios.
    const double a = ours[ours.size() / 2], b = reference[reference.size() / 2];
    std::printf("receive srtp_datagram ns_per_packet=%.1f recvfrom_unprotect_ns=%.1f ratio=%.2f\n", a, b, a / b);
}

}  // namespace

int main(int argc, char** argv)
{
    quorbench::ReadRepsMinMs(argc, argv, g_reps, g_minMs);
    bool setup = true;
    // --no-setup is looked for separately from the numeric options, anywhere on the command line.
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "--no-setup"))
            setup = false;
    if (!quor_srtp_startup() || !quor_sctp_startup()) {
        std::printf("failed=libraries\n");
        return 1;
    }
    BenchReceive();
    if (setup)
        BenchSetup();
    // Libraries are closed in the reverse of their start order, after both benchmarks have
    // released their sessions.
    quor_sctp_shutdown();
    quor_srtp_shutdown();
    return 0;
}
