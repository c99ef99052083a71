// SIP over UDP into the transport facade: each datagram arrives on the
// facade's UDP socket (completion port of a framework thread, its sender's
// address record and a handle to it) and reaches the SIP core's OnRecvData;
// against a bare recvmmsg loop on a socket of the same kind, measured in the
// same run. Both receivers send their own datagrams in batches from a second
// socket on the receiving thread; the time of those sends is taken out of
// the figures, which leaves the receive and its delivery. A second
// reference reads one datagram per call, as the completion port does.
//
// Usage: bench_sip_udp_ingest [--reps N] [--min-ms M]
// Figures are CPU time of the receiving thread per datagram, sends excluded,
// medians of the reps; the ratios are the medians of each rep's own.
#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/BenchWorker.h"
#include "net/CQuorSocketLibSIP.h"
#include "platform/Ipv4Address.h"
#include "platform/Socket.h"
#include "platform/StreamSocket.h"

namespace {

int g_reps = 9;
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

// One repetition's cost per datagram of run(n): n starts at its last value
// and doubles until a run lasts g_minMs, so every rep measures as long.
double PerOp(long& n, const std::function<double(long)>& run)
{
    for (;;) {
        const double ns = run(n);
        if (ns >= g_minMs * 1e6)
            return ns / n;
        n *= 2;
    }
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

double FacadeIngest(quorbench::Worker& worker, Ingest& sip, long n)
{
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
}

// --- the reference: epoll, then recvmmsg until the socket is empty

// One datagram per call when batch is false (recvfrom's cost, which the
// completion port pays per datagram), else up to 64 per recvmmsg.
class RawReceiver {
public:
    RawReceiver()
    {
        int error = 0;
        m_rx = quor::platform::OpenSocketUDP(Loopback(), 0, error);
        std::uint32_t a = 0;
        int port = -1;
        quor::platform::GetSocketLocalAddr(m_rx.Get(), a, port, error);
        quor::platform::ForceSocketBufferSizes(m_rx.Get(), 20000000, 20000000, error);
        m_tx = Sender(port);
        m_ep = CUniqueFd(epoll_create1(EPOLL_CLOEXEC));
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = m_rx.Get();
        epoll_ctl(m_ep.Get(), EPOLL_CTL_ADD, m_rx.Get(), &ev);
    }

    double Run(bool batch, long n)
    {
        t_sendNs = 0;
        const double t0 = CpuNs();
        long received = 0;
        SendBatch(m_tx.Get());
        while (received < n) {
            epoll_event out[16];
            if (epoll_wait(m_ep.Get(), out, 16, 1000) <= 0)
                break;
            for (;;) {
                for (int i = 0; i < kVec; ++i) {
                    m_iov[i] = iovec{m_buffers[i], 4096};
                    m_msgs[i].msg_hdr = msghdr{};
                    m_msgs[i].msg_hdr.msg_name = &m_from[i];
                    m_msgs[i].msg_hdr.msg_namelen = sizeof m_from[i];
                    m_msgs[i].msg_hdr.msg_iov = &m_iov[i];
                    m_msgs[i].msg_hdr.msg_iovlen = 1;
                }
                const int got = recvmmsg(m_rx.Get(), m_msgs, batch ? kVec : 1, MSG_DONTWAIT, nullptr);
                if (got <= 0)
                    break;
                for (int i = 0; i < got; ++i) {
                    m_buffers[i][m_msgs[i].msg_len] = 0;
                    if (++received % kBatch == 0 && received < n)
                        SendBatch(m_tx.Get());
                }
            }
        }
        return CpuNs() - t0 - t_sendNs;
    }

private:
    static constexpr int kVec = 64;
    CUniqueFd m_rx, m_tx, m_ep;
    unsigned char m_buffers[kVec][4097];
    sockaddr_storage m_from[kVec];
    iovec m_iov[kVec];
    mmsghdr m_msgs[kVec];
};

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
    // The three receivers take turns within each rep, so that a change of
    // the machine's pace between reps moves them together, and the ratio is
    // the median of the reps' own ratios.
    auto raw = std::make_unique<RawReceiver>();
    std::vector<double> facade, batched, single, ratio, singleRatio;
    long nFacade = kBatch * 16, nBatched = kBatch * 16, nSingle = kBatch * 16;
    for (int r = 0; r < g_reps; ++r) {
        facade.push_back(PerOp(nFacade, [&](long n) { return FacadeIngest(worker, *sip, n); }));
        batched.push_back(PerOp(nBatched, [&](long n) { return raw->Run(true, n); }));
        single.push_back(PerOp(nSingle, [&](long n) { return raw->Run(false, n); }));
        ratio.push_back(facade.back() / batched.back());
        singleRatio.push_back(facade.back() / single.back());
    }
    std::printf("sip_udp_ingest facade_ns_per_datagram=%.1f raw_recvmmsg_ns_per_datagram=%.1f "
                "raw_single_ns_per_datagram=%.1f\n",
                quorbench::Median(facade), quorbench::Median(batched), quorbench::Median(single));
    std::printf("summary sip_udp_ingest_ratio=%.2f single_read_ratio=%.2f\n", quorbench::Median(ratio),
                quorbench::Median(singleRatio));
    quorbench::RunOn(worker, [&] {
        delete sip;
        return true;
    });
    return 0;
}
