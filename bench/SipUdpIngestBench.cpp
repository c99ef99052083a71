// SIP over UDP into the transport facade: each datagram arrives on the
// facade's UDP socket (completion port of a framework thread, a fresh address
// record and handle for its sender) and reaches the SIP core's OnRecvData;
// against a bare recvmmsg loop on a socket of the same kind, measured in the
// same run. Both receivers send their own datagrams in batches from a second
// socket on the receiving thread; the time of those sends is taken out of
// the figures, which leaves the receive and its delivery. A second
// reference reads one datagram per call, as the completion port does.
//
// Usage: bench_sip_udp_ingest [--reps N] [--min-ms M]
// Figures are CPU time of the receiving thread per datagram, sends excluded.
#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/BenchWorker.h"
#include "net/CQuorSocketLibSIP.h"
#include "platform/Ipv4Address.h"
#include "platform/Socket.h"
#include "platform/StreamSocket.h"

namespace {

int g_reps = 5;
int g_minMs = 200;
constexpr int kBatch = 32;

using quor::platform::CUniqueFd;
using quorbench::CpuNs;

// An OPTIONS keep-alive of a phone, as a registrar sees thousands of.
const std::string kMessage =
    "OPTIONS sip:127.0.0.1:5060 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 127.0.0.1:5062;branch=z9hG4bK-524287-1---7a0c1b3f2d9e8c4a;rport\r\n"
    "Max-Forwards: 70\r\n"
    "Contact: <sip:1001@127.0.0.1:5062>\r\n"
    "To: <sip:127.0.0.1:5060>\r\n"
    "From: <sip:1001@127.0.0.1:5060>;tag=4f1a7c2e\r\n"
    "Call-ID: Mzc2NDA2YmI1ZDQ0NGRkZGQ3YzZlMmI2YjY4ZTFjNzM\r\n"
    "CSeq: 1 OPTIONS\r\n"
    "Accept: application/sdp\r\n"
    "User-Agent: Phone/1.0\r\n"
    "Content-Length: 0\r\n\r\n";

std::uint32_t Loopback()
{
    std::uint32_t a = 0;
    QuorParseIPv4("127.0.0.1", a);
    return a;
}

CUniqueFd Sender(int port)
{
    int error = 0;
    CUniqueFd fd = quor::platform::OpenSocketUDP(Loopback(), 0, error);
    if (fd.IsValid())
        quor::platform::ConnectSocket(fd.Get(), Loopback(), port, error);
    return fd;
}

thread_local double t_sendNs = 0;

void SendBatch(int fd)
{
    const double t0 = CpuNs();
    int error = 0;
    for (int i = 0; i < kBatch; ++i)
        quor::platform::SendStream(fd, kMessage.data(), kMessage.size(), error);
    t_sendNs += CpuNs() - t0;
}

double Measure(const std::function<double(long)>& run)
{
    return quorbench::MedianPerOp(g_reps, g_minMs, kBatch * 16, run);
}

// --- the facade on a framework thread

class Ingest : public CQuorSocketLibSIP {
public:
    CUniqueFd sender;
    long received = 0;
    long target = 0;
    double started = 0;
    std::promise<double> done;

protected:
    void OnRecvData(int, const char*, int, CQuorSocketAddrHandle* handle) override
    {
        // What the SIP core does at least: it keeps the sender's address.
        CQuorSocketAddrHandle kept(*handle);
        if (++received % kBatch != 0)
            return;
        if (received < target) {
            SendBatch(sender.Get());
            return;
        }
        done.set_value(CpuNs() - started - t_sendNs);
    }
};

double FacadeIngest(quorbench::Worker& worker, Ingest& sip)
{
    return Measure([&](long n) {
        sip.done = std::promise<double>();
        std::future<double> f = sip.done.get_future();
        std::function<void()> start = [&] {
            sip.received = 0;
            sip.target = n;
            t_sendNs = 0;
            sip.started = CpuNs();
            SendBatch(sip.sender.Get());
        };
        worker.PostCall(1, &start, 0, true, false);
        return f.get();
    });
}

// --- the reference: epoll, then recvmmsg until the socket is empty

// One datagram per call when batch is false (recvfrom's cost, which the
// completion port pays per datagram), else up to 64 per recvmmsg.
double RawIngest(bool batch)
{
    int error = 0;
    CUniqueFd rx = quor::platform::OpenSocketUDP(Loopback(), 0, error);
    std::uint32_t a = 0;
    int port = -1;
    quor::platform::GetSocketLocalAddr(rx.Get(), a, port, error);
    quor::platform::ForceSocketBufferSizes(rx.Get(), 20000000, 20000000, error);
    CUniqueFd tx = Sender(port);
    CUniqueFd ep(epoll_create1(EPOLL_CLOEXEC));
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = rx.Get();
    epoll_ctl(ep.Get(), EPOLL_CTL_ADD, rx.Get(), &ev);
    constexpr int kVec = 64;
    static unsigned char buffers[kVec][4097];
    sockaddr_storage from[kVec];
    iovec iov[kVec];
    mmsghdr msgs[kVec];
    return Measure([&](long n) {
        t_sendNs = 0;
        const double t0 = CpuNs();
        long received = 0;
        SendBatch(tx.Get());
        while (received < n) {
            epoll_event out[16];
            if (epoll_wait(ep.Get(), out, 16, 1000) <= 0)
                break;
            for (;;) {
                for (int i = 0; i < kVec; ++i) {
                    iov[i] = iovec{buffers[i], 4096};
                    msgs[i].msg_hdr = msghdr{};
                    msgs[i].msg_hdr.msg_name = &from[i];
                    msgs[i].msg_hdr.msg_namelen = sizeof from[i];
                    msgs[i].msg_hdr.msg_iov = &iov[i];
                    msgs[i].msg_hdr.msg_iovlen = 1;
                }
                const int got = recvmmsg(rx.Get(), msgs, batch ? kVec : 1, MSG_DONTWAIT, nullptr);
                if (got <= 0)
                    break;
                for (int i = 0; i < got; ++i) {
                    buffers[i][msgs[i].msg_len] = 0;
                    if (++received % kBatch == 0 && received < n)
                        SendBatch(tx.Get());
                }
            }
        }
        return CpuNs() - t0 - t_sendNs;
    });
}

}  // namespace

int main(int argc, char** argv)
{
    quorbench::ReadRepsMinMs(argc, argv, g_reps, g_minMs);

    quorbench::Worker worker;
    worker.StartThread("xBenchSipUdp");
    Ingest* sip = nullptr;
    bool opened = quorbench::RunOn(worker, [&] {
        sip = new Ingest();
        int port = -1;
        CQuorString ip;
        const bool ok = sip->OpenNetwork(0, "127.0.0.1", 0, "") &&
                        sip->SetSocketBufferSize(0, 20000000, 20000000) &&
                        sip->GetListenAddr(0, "127.0.0.1", ip, port);
        sip->sender = Sender(port);
        return ok;
    });
    if (!opened) {
        std::printf("sip_udp_ingest failed to open\n");
        return 1;
    }
    const double facade = FacadeIngest(worker, *sip);
    const double raw = RawIngest(true);
    const double single = RawIngest(false);
    std::printf("sip_udp_ingest facade_ns_per_datagram=%.1f raw_recvmmsg_ns_per_datagram=%.1f "
                "raw_single_ns_per_datagram=%.1f\n",
                facade, raw, single);
    std::printf("summary sip_udp_ingest_ratio=%.2f single_read_ratio=%.2f\n", facade / raw, facade / single);
    quorbench::RunOn(worker, [&] {
        delete sip;
        return true;
    });
    return 0;
}
