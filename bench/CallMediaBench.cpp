// One media thread carrying 50, 200 and 1,000 G.711 calls, with and without
// SRTP: a load thread sends every call a 20 ms mu-law packet; the call hands
// it to its pipe, whose AI end echoes it, and the call sends the echo back
// under its own stream (SRTP-protected when keyed). The reference is a raw
// epoll UDP echo thread over as many sockets at the same packet rate.
//
// Figures: CPU time of the media thread (the echo thread for the reference)
// per caller packet, and the 99th percentile of the tick's lateness (the
// time between two firings beyond 30 ms).
//
// Usage: bench_call_media [--reps N] [--min-ms M]   (M: measuring time per run)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <srtp2/srtp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "codecs/CMediaCodecPool.h"
#include "media/CCallPoolRTP.h"
#include "media/CMediaOperation.h"
#include "media/CMediaRunnableUI.h"
#include "media/CMediaThread.h"
#include "media/QuorSrtpLibrary.h"
#include "net/CQuorServerPipeLib.h"
#include "runtime/CQuorSysUtil.h"
#include "runtime/CQuorThreadUILib.h"

namespace {

// Main overwrites both from the command line before any thread starts. The second is wall time
// slept per run, on top of one second of warm-up: with the defaults, 27 runs of about 4 s each
// take at least 108 s.
int g_reps = 3;
int g_minMs = 3000;

// Monotonic, so that a change of the system's date cannot disturb the sending pace.
double NowNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e9 + ts.tv_nsec;
}

// Reads the CPU clock of another thread by its id, so RunCalls can measure the media thread
// without running anything on it. That thread must still exist at the time of the call.
double ThreadCpuNs(clockid_t id)
{
    timespec ts;
    clock_gettime(id, &ts);
    return ts.tv_sec * 1e9 + ts.tv_nsec;
}

// The tick's clock: the system's, recording on the media thread when each
// firing reads it and which CPU clock that thread has.
std::mutex g_tickMutex;
// Guarded by g_tickMutex: the media thread appends while RunCalls reads its size and copies from
// it.
std::vector<std::uint64_t> g_firings;
// Set only after g_mediaClock is written, so a reader that sees true also sees a valid clock id.
// RunCalls clears it before each run because each run has a new media thread.
std::atomic<bool> g_haveClock{false};
clockid_t g_mediaClock;
std::uint64_t TickClock()
{
    // The id comes from pthread_self, so this has to run on the media thread; only the first
    // firing of a run pays for it.
    if (!g_haveClock.load()) {
        pthread_getcpuclockid(pthread_self(), &g_mediaClock);
        g_haveClock.store(true);
    }
    const std::uint64_t now = CQuorSysUtil::TickCount64();
    std::lock_guard lock(g_tickMutex);
    g_firings.push_back(now);
    return now;
}

// Takes firing times in milliseconds, oldest first. Firings at 0, 30, 75 and 105 have gaps of 30,
// 45 and 30, so the lateness values are 0, 15 and 0, and the result is 15. A gap shorter than 30
// ms counts as 0, not as negative.
double P99Lateness(std::vector<std::uint64_t> t)
{
    std::vector<double> late;
    for (std::size_t i = 1; i < t.size(); ++i)
        late.push_back(std::max(0.0, double(t[i] - t[i - 1]) - 30.0));
    // Fewer than two firings leave no gap to judge.
    if (late.empty())
        return 0;
    std::sort(late.begin(), late.end());
    // With fewer than 100 gaps the index is the last one, so the result is simply the worst gap.
    // At 30 ms per tick a 3,000 ms run gives about 100 gaps, so one stall can decide the figure.
    return late[std::min(late.size() - 1, std::size_t(late.size() * 0.99))];
}

// A thread that runs closures handed to it. The destructor stops the thread while the overrides
// below still exist.
class Job : public CQuorThreadUILib {
public:
    ~Job() override { StopThread(); }
    // Posts the address of its own parameter, and the closures capture the caller's locals by
    // reference, so the call must have finished on the other thread before this returns.
    bool Run(std::function<void()> fn) { return PostCall(1, &fn, 0, true, false); }

protected:
    void OnThreadStart() override {}
    void OnThreadEnd() override {}
    void OnCall(int, void* p1, std::intptr_t) override { (*static_cast<std::function<void()>*>(p1))(); }
};

class EchoPipe : public QuorPipeWebRTC::CQuorServerPipeLib {
protected:
    void OnPipeData(const char* data, int len) override { WritePipe(data, len); }
};

// A 12-byte RTP header and 160 payload bytes, 20 ms at 8 kHz. 0x80 is version 2 without padding,
// extension or CSRC; the zero after it is payload type 0, PCMU, with the marker clear. The numbers
// go out in network byte order: seq 0x0102 becomes the bytes 1 and 2.
std::string Packet(std::uint16_t seq, std::uint32_t ts, std::uint32_t ssrc)
{
    std::string p(12 + 160, char(0x55));
    p[0] = char(0x80);
    p[1] = 0;
    p[2] = char(seq >> 8); p[3] = char(seq);
    p[4] = char(ts >> 24); p[5] = char(ts >> 16); p[6] = char(ts >> 8); p[7] = char(ts);
    p[8] = char(ssrc >> 24); p[9] = char(ssrc >> 16); p[10] = char(ssrc >> 8); p[11] = char(ssrc);
    return p;
}

// Opens a non-blocking UDP socket on loopback. The port is left at 0 for the kernel to choose, and
// getsockname then reports it through bound. The caller closes the descriptor.
int UdpSocket(sockaddr_in& bound)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    // Room for bursts, since Load sends to all targets at once and reads the replies once per
    // round. The kernel may grant less than is asked for.
    int size = 8 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    bound = {};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof bound;
    bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound);
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    return fd;
}

// The caller side: every 20 ms one packet to every target, SRTP-protected
// with per-target sessions when keyed; drains what comes back.
struct Load {
    // In host byte order. Entry i belongs with sessions[i] and SSRC 0x1000 + i. Run reads both
    // lists without a lock, so they must be complete before its thread starts.
    std::vector<int> ports;
    std::vector<srtp_t> sessions;            // empty: plain RTP
    std::atomic<bool> stop{false};
    std::atomic<long> sent{0};
    std::atomic<long> back{0};
    int fd = -1;
    int port = 0;

    void Run()
    {
        // Deadlines advance by a fixed 20 ms from the start, not from the end of each round. After
        // a round of 25 ms the wait is -5 ms, so the next one starts at once and the average rate
        // is kept.
        double next = NowNs();
        std::uint16_t seq = 1;
        std::uint32_t ts = 160;
        char buf[2048];
        while (!stop.load()) {
            for (std::size_t i = 0; i < ports.size(); ++i) {
                std::string p = Packet(seq, ts, std::uint32_t(0x1000 + i));
                int len = int(p.size());
                if (!sessions.empty()) {
                    // srtp_protect works in place and appends the authentication tag, so the
                    // buffer needs spare room. It raises len from 172 to 182 with the 80-bit tag,
                    // and only len bytes are sent.
                    p.resize(p.size() + SRTP_MAX_TRAILER_LEN);
                    srtp_protect(sessions[i], p.data(), &len);
                }
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                to.sin_port = htons(std::uint16_t(ports[i]));
                if (sendto(fd, p.data(), std::size_t(len), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) > 0)
                    sent.fetch_add(1);
            }
            ++seq;
            ts += 160;
            next += 20e6;
            // The socket does not block, so recv fails once the queue is empty and ends the drain.
            while (true) {
                const ssize_t n = recv(fd, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                back.fetch_add(1);
            }
            const double wait = next - NowNs();
            if (wait > 0) {
                timespec d{time_t(wait / 1e9), long(std::fmod(wait, 1e9))};
                nanosleep(&d, nullptr);
            }
        }
    }
};

// CPU nanoseconds per packet sent, lateness in milliseconds, and packets that came back as a share
// of those sent.
struct Result {
    double cpuPerPacket;
    double p99Late;
    double returned;
};

// Builds a repeatable key: 30 bytes, the 16-byte AES key plus 14-byte salt of SDES, become 40
// base64 characters without padding. Seed 0 starts with the bytes 0, 7, 14, which encode as
// "AAcO". The seed is one byte, so calls 0 and 256 share a key.
std::string Key(unsigned char seed)
{
    unsigned char raw[30];
    for (int i = 0; i < 30; ++i)
        raw[i] = static_cast<unsigned char>(seed * 31 + i * 7);
    static const char* b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (int i = 0; i < 30; i += 3) {
        const unsigned v = (raw[i] << 16) | (raw[i + 1] << 8) | raw[i + 2];
        for (int k = 3; k >= 0; --k)
            out += b64[(v >> (6 * k)) & 63];
    }
    return out;
}

// Creates the sending session for one call. keyStore must hold at least 30 bytes; the caller keeps
// it and later frees the session with srtp_dealloc.
srtp_t OutboundSession(const std::string& inlineKey, unsigned char* keyStore)
{
    // The same decoding the call does, so both sides hold one key.
    static const std::string b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0, o = 0; i + 3 < int(inlineKey.size()) && o < 30; i += 4) {
        unsigned v = 0;
        for (int k = 0; k < 4; ++k)
            v = (v << 6) | unsigned(b64.find(inlineKey[std::size_t(i + k)]));
        keyStore[o++] = std::uint8_t(v >> 16);
        keyStore[o++] = std::uint8_t(v >> 8);
        keyStore[o++] = std::uint8_t(v);
    }
    srtp_policy_t policy;
    // The zeroed next pointer ends libsrtp's list of policies.
    std::memset(&policy, 0, sizeof policy);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
    // Matches whatever SSRC is sent, so the session needs no knowledge of the 0x1000 + i numbering
    // in Load.
    policy.ssrc.type = ssrc_any_outbound;
    policy.key = keyStore;
    policy.window_size = 128;
    srtp_t s = nullptr;
    srtp_create(&s, &policy);
    return s;
}

// Runs one measurement: starts the engine, AI and media threads, sets up every call with its pipe,
// lets Load send, and takes the difference of two snapshots around the measuring time. Calls are
// made and deleted on the engine thread, pipes on the AI thread. Teardown goes from the sender
// inwards.
Result RunCalls(int calls, bool srtp)
{
    // Declared first so that they are destroyed last, after the objects their closures work on.
    Job engine, ai;
    engine.StartThread("xQuorServerThreadSIP");
    ai.StartThreadEx("xAiMediaThread", 0, false);
    CMediaRunnableUI poster;
    engine.Run([&] { poster.AttachThread(); });
    CMediaRunnableUI::SetInstance(&poster);
    {
        std::lock_guard lock(g_tickMutex);
        g_firings.clear();
    }
    g_haveClock.store(false);
    // Installed before the media thread starts, so that its firings are recorded from the
    // beginning.
    CMediaThread::SetTickClockForTest(&TickClock);
    std::unique_ptr<CMediaThread> media(CMediaThread::StartMediaThread());

    Load load;
    sockaddr_in a;
    load.fd = UdpSocket(a);
    load.port = ntohs(a.sin_port);
    std::vector<std::unique_ptr<unsigned char[]>> keys;
    std::vector<CCallPoolRTP*> list;
    std::vector<std::unique_ptr<EchoPipe>> pipes;
    for (int i = 0; i < calls; ++i) {
        const std::string name = "\\\\.\\pipe\\QuorLumo:bench-" + std::to_string(i);
        // The pipe has to exist under this name before the call connects to it below.
        ai.Run([&] {
            pipes.push_back(std::make_unique<EchoPipe>());
            pipes.back()->CreatePipe(name.c_str());
        });
        CMediaCryptoSDES crypto;
        if (srtp) {
            const std::string peerKey = Key(static_cast<unsigned char>(i));
            crypto.SetCryptoSDP(true);
            crypto.SetRemote(1, peerKey.c_str());
            // The array is allocated separately, so its address stays the same when the vector
            // grows.
            keys.emplace_back(new unsigned char[64]);
            load.sessions.push_back(OutboundSession(peerKey, keys.back().get()));
        }
        engine.Run([&] {
            auto* call = new CCallPoolRTP(i);
            call->Open("127.0.0.1", 0);
            // This record lives on the stack and is gone when the closure returns, while the one
            // for kRemoteMedia is on the heap and is left alone after it is posted.
            CMediaOperation op;
            op.call = call;
            media->PostOperation(MediaOp::kAttach, &op, 0);
            call->GetThreadLink().thread = media.get();
            auto* remote = new CMediaOperation;
            remote->call = call;
            std::uint32_t lo = htonl(INADDR_LOOPBACK);
            // The address is in network byte order, but the port below is in host order.
            remote->remoteIPv4 = lo;
            remote->remotePort = load.port;
            // Payload type 0 must match the one Packet writes.
            remote->codecs.Add(kCodecPCMU, 0);
            remote->crypto = crypto;
            media->PostOperation(MediaOp::kRemoteMedia, remote, 0);
            call->ConnectPipe(name.c_str());
            media->PostOperation(MediaOp::kReadPipe, call, 0);
            load.ports.push_back(call->GetListenPort());
            list.push_back(call);
        });
    }
    // Started only now, when ports and sessions no longer change.
    std::thread caller([&] { load.Run(); });
    // Warm up past the priming hold-off, then measure.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const long sent0 = load.sent.load(), back0 = load.back.load();
    const double cpu0 = g_haveClock.load() ? ThreadCpuNs(g_mediaClock) : 0;
    std::size_t firing0;
    {
        std::lock_guard lock(g_tickMutex);
        // Remembers where the measured part begins; the warm-up firings stay in the list and are
        // skipped when copying.
        firing0 = g_firings.size();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(g_minMs));
    // Read while the media thread is still alive, before the teardown.
    const double cpu1 = ThreadCpuNs(g_mediaClock);
    const long sent1 = load.sent.load(), back1 = load.back.load();
    std::vector<std::uint64_t> firings;
    {
        std::lock_guard lock(g_tickMutex);
        firings.assign(g_firings.begin() + long(firing0), g_firings.end());
    }
    // The sender is joined first, so no packet goes to a closing call and no session is in use
    // when it is freed.
    load.stop.store(true);
    caller.join();
    for (auto* call : list)
        engine.Run([&] {
            CMediaOperation op;
            op.call = call;
            // The media thread must let go of the call before it is deleted.
            media->PostOperation(MediaOp::kDetach, &op, 0);
            delete call;
        });
    ai.Run([&] { pipes.clear(); });
    // Destroyed before the clock hook and the poster instance are withdrawn, since it may use both
    // until then.
    media.reset();
    CMediaThread::SetTickClockForTest(nullptr);
    CMediaRunnableUI::SetInstance(nullptr);
    engine.Run([&] { poster.DetachThread(); });
    for (srtp_t s : load.sessions)
        srtp_dealloc(s);
    close(load.fd);
    const double packets = double(sent1 - sent0);
    // For example, 50 calls over 3 s send about 7,500 packets; 75 ms of CPU time then gives 10,000
    // ns per packet.
    return {packets > 0 ? (cpu1 - cpu0) / packets : 0, P99Lateness(firings),
            packets > 0 ? double(back1 - back0) / packets : 0};
}

// The reference: one thread, epoll over as many UDP sockets, every datagram
// sent straight back to its sender.
Result RunRawEcho(int sockets)
{
    Load load;
    sockaddr_in a;
    load.fd = UdpSocket(a);
    load.port = ntohs(a.sin_port);
    const int ep = epoll_create1(0);
    std::vector<int> fds;
    for (int i = 0; i < sockets; ++i) {
        sockaddr_in b;
        const int fd = UdpSocket(b);
        fds.push_back(fd);
        load.ports.push_back(ntohs(b.sin_port));
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
    }
    std::atomic<bool> stop{false};
    std::atomic<bool> measuring{false};
    std::atomic<double> cpu{0};
    std::thread echo([&] {
        epoll_event events[256];
        char buf[2048];
        double start = 0;
        bool was = false;
        while (!stop.load()) {
            // The timeout lets the loop notice the flags even when no packets arrive. Polling is
            // level-triggered, so reading one datagram per event is enough: a socket with more is
            // reported again.
            const int n = epoll_wait(ep, events, 256, 50);
            for (int i = 0; i < n; ++i) {
                sockaddr_in from{};
                socklen_t len = sizeof from;
                const ssize_t got = recvfrom(events[i].data.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
                if (got > 0)
                    sendto(events[i].data.fd, buf, std::size_t(got), 0, reinterpret_cast<sockaddr*>(&from), len);
            }
            // The echo thread takes both CPU readings itself, once each time the flag flips.
            if (measuring.load() != was) {
                was = !was;
                if (was)
                    start = quorbench::CpuNs();
                else
                    cpu.store(quorbench::CpuNs() - start);
            }
        }
    });
    std::thread caller([&] { load.Run(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const long sent0 = load.sent.load();
    measuring.store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(g_minMs));
    measuring.store(false);
    const long sent1 = load.sent.load();
    // Longer than the 50 ms poll timeout, so the echo thread can see the flag drop and store its
    // figure before it is stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.store(true);
    load.stop.store(true);
    echo.join();
    caller.join();
    for (int fd : fds)
        close(fd);
    close(ep);
    close(load.fd);
    const double packets = double(sent1 - sent0);
    // Main reads only the first value; the other two are constants, not measurements.
    return {packets > 0 ? cpu.load() / packets : 0, 0, 1};
}

using quorbench::Median;

} // namespace

int main(int argc, char** argv)
{
    quorbench::ReadRepsMinMs(argc, argv, g_reps, g_minMs);
    // Must come before the first SRTP session is created in RunCalls.
    quor_srtp_startup();
    // Overwritten by every configuration, so after the loops it holds the last one, 1,000 calls
    // with SRTP, which the summary prints.
    double lastRatio = 0;
    for (int calls : {50, 200, 1000}) {
        std::vector<double> ref;
        for (int r = 0; r < g_reps; ++r)
            ref.push_back(RunRawEcho(calls).cpuPerPacket);
        // One reference serves both the plain and the SRTP runs, so their ratios can be compared
        // directly.
        const double refNs = Median(ref);
        std::printf("raw-epoll-echo calls=%d ns_per_packet=%.1f\n", calls, refNs);
        for (bool srtp : {false, true}) {
            std::vector<double> cpu, late, back;
            for (int r = 0; r < g_reps; ++r) {
                const Result res = RunCalls(calls, srtp);
                cpu.push_back(res.cpuPerPacket);
                late.push_back(res.p99Late);
                back.push_back(res.returned);
            }
            lastRatio = Median(cpu) / refNs;
            // A saturated thread returns only part of the packets: the cost
            // per packet it did carry back is given too.
            const double returned = Median(back);
            std::printf("call-media%s calls=%d ns_per_packet=%.1f ratio=%.2f p99_tick_late_ms=%.1f returned=%.3f "
                        "ns_per_returned=%.1f\n",
                        srtp ? "-srtp" : "", calls, Median(cpu), lastRatio, Median(late), returned,
                        returned > 0 ? Median(cpu) / returned : 0.0);
            std::fflush(stdout);
        }
    }
    std::printf("summary ratio_1000_srtp=%.2f\n", lastRatio);
    quor_srtp_shutdown();
    return 0;
}
