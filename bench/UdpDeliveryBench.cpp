// Completion delivery per datagram: the media UDP socket (CQuorSocketLibUDP
// on the SIP half's completion-port face, delivered by a framework thread's
// loop) against a raw epoll read loop on the same kind of socket, measured
// in the same run. Both receivers send their own datagrams in batches from a
// second socket on the receiving thread; the time of those sends is taken
// out of both figures, which leaves the receive and its delivery.
//
// Usage: bench_udp_delivery [--reps N] [--min-ms M]
// Figures are CPU time of the receiving thread per datagram, sends excluded.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <future>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <vector>

#include "bench/BenchSupport.h"
#include "net/CQuorSocketLibUDP.h"
#include "platform/Ipv4Address.h"
#include "platform/Socket.h"
#include "platform/StreamSocket.h"
#include "runtime/CQuorString.h"
#include "runtime/CQuorThreadUILib.h"

namespace {

int g_reps = 5;
int g_minMs = 200;
constexpr int kBatch = 32;
constexpr int kPayload = 172;                    // an RTP packet of 20 ms G.711

using quorbench::CpuNs;
using quor::platform::CUniqueFd;

std::uint32_t Loopback()
{
    std::uint32_t a = 0;
    QuorParseIPv4("127.0.0.1", a);
    return a;
}

// A sender connected to port.
CUniqueFd Sender(int port)
{
    int error = 0;
    CUniqueFd fd = quor::platform::OpenSocketUDP(Loopback(), 0, error);
    if (fd.IsValid())
        quor::platform::ConnectSocket(fd.Get(), Loopback(), port, error);
    return fd;
}

// CPU time spent in SendBatch since the last reset, on the calling thread.
thread_local double t_sendNs = 0;

void SendBatch(int fd, const char* payload)
{
    const double t0 = CpuNs();
    int error = 0;
    for (int i = 0; i < kBatch; ++i)
        quor::platform::SendStream(fd, payload, kPayload, error);
    t_sendNs += CpuNs() - t0;
}

// Median CPU ns per datagram of run(n) over the repetitions, n growing until
// one run takes g_minMs.
double Measure(const std::function<double(long)>& run)
{
    return quorbench::MedianPerOp(g_reps, g_minMs, kBatch * 16, run);
}

// --- the media socket on a framework thread

class Loop : public CQuorThreadUILib {
public:
    ~Loop() override { StopThread(); }
    bool Run(std::function<void()> fn) { return PostCall(1, &fn, 0, true, false); }

protected:
    void OnThreadStart() override {}
    void OnThreadEnd() override {}
    void OnCall(int, void* p1, std::intptr_t) override { (*static_cast<std::function<void()>*>(p1))(); }
};

class BenchSocket : public CQuorSocketLibUDP {
public:
    void OnRecvData(const char*, int, const char*, int, int) override
    {
        if (++received % kBatch != 0)
            return;
        if (received < target) {
            SendBatch(sender.Get(), payload);
            return;
        }
        done.set_value(CpuNs() - started - t_sendNs);
    }
    CUniqueFd sender;
    char payload[kPayload] = {};
    long received = 0;
    long target = 0;
    double started = 0;
    std::promise<double> done;
};

double FrameworkDelivery(Loop& loop, BenchSocket& socket)
{
    return Measure([&](long n) {
        socket.done = std::promise<double>();
        std::future<double> f = socket.done.get_future();
        loop.Run([&] {
            socket.received = 0;
            socket.target = n;
            t_sendNs = 0;
            socket.started = CpuNs();
            SendBatch(socket.sender.Get(), socket.payload);
        });
        return f.get();
    });
}

// --- the reference: epoll and recvfrom until the socket is empty

double RawDelivery()
{
    int error = 0;
    CUniqueFd rx = quor::platform::OpenSocketUDP(Loopback(), 0, error);
    std::uint32_t a = 0;
    int port = -1;
    quor::platform::GetSocketLocalAddr(rx.Get(), a, port, error);
    CUniqueFd tx = Sender(port);
    CUniqueFd ep(epoll_create1(EPOLL_CLOEXEC));
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = rx.Get();
    epoll_ctl(ep.Get(), EPOLL_CTL_ADD, rx.Get(), &ev);
    char payload[kPayload] = {};
    unsigned char buffer[4097];
    return Measure([&](long n) {
        t_sendNs = 0;
        const double t0 = CpuNs();
        long received = 0;
        SendBatch(tx.Get(), payload);
        while (received < n) {
            epoll_event out[16];
            if (epoll_wait(ep.Get(), out, 16, 1000) <= 0)
                break;
            for (;;) {
                sockaddr_storage from;
                socklen_t len = sizeof from;
                const ssize_t got = recvfrom(rx.Get(), buffer, 4096, 0, reinterpret_cast<sockaddr*>(&from), &len);
                if (got < 0)
                    break;
                buffer[got] = 0;
                if (++received % kBatch == 0 && received < n)
                    SendBatch(tx.Get(), payload);
            }
        }
        return CpuNs() - t0 - t_sendNs;
    });
}

}  // namespace

int main(int argc, char** argv)
{
    quorbench::ReadRepsMinMs(argc, argv, g_reps, g_minMs);

    Loop loop;
    loop.StartThread("xBenchUdp");
    BenchSocket socket;
    bool opened = false;
    loop.Run([&] {
        int port = -1;
        CQuorString ip;
        opened = socket.OpenSocket("127.0.0.1", -1, false) && socket.GetLocalAddr("127.0.0.1", ip, port);
        socket.sender = Sender(port);
        socket.AttachIOCP(0);
    });
    if (!opened) {
        std::printf("udp_delivery failed to open\n");
        return 1;
    }
    const double framework = FrameworkDelivery(loop, socket);
    const double raw = RawDelivery();
    std::printf("udp_delivery framework_ns_per_datagram=%.1f raw_epoll_ns_per_datagram=%.1f\n", framework, raw);
    std::printf("summary udp_delivery_ratio=%.2f\n", framework / raw);
    loop.Run([&] { socket.CloseSocket(); });
    return 0;
}
