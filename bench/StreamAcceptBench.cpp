// The accept path of the TCP listener with many idle connections open: each
// operation opens a new connection, sends one SIP message and waits until
// the owner thread has it, then closes. Measured with no other connection
// open, then with each count of idle accepted connections open (100, 1,000
// and 3,000 by default), then again after all of them closed (the churn),
// in the same run; each figure is the ratio of the process's CPU time per
// message to that with none open, which stays near 1 when nothing on the
// path grows with the number of connections held or once held. Wall time
// is shown too; on a shared machine it mostly measures waiting for the
// scheduler. The socket pool's live worker count is shown with each.
//
// Usage: bench_stream_accept [--reps N] [--min-ms M] [--idle K1,K2,...]
// Each repetition sends max(50, M) messages.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/BenchWorker.h"
#include "net/CQuorSocketStreamParts.h"
#include "net/CQuorSocketTCP.h"
#include "runtime/CQuorThreadPoolUILib.h"

namespace {

class CountingTCP : public CQuorSocketTCP {
public:
    std::atomic<long> messages{0};
    std::atomic<long> accepted{0};
    void OnAccepted(CQuorSocketAddrHandle*) override { accepted.fetch_add(1); }
    void OnRecvData(const char*, int, CQuorSocketAddrHandle*) override { messages.fetch_add(1); }
};

int Connect(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

const std::string kMessage = "OPTIONS sip:server@127.0.0.1 SIP/2.0\r\n"
                             "Via: SIP/2.0/TCP 127.0.0.1:5070;branch=z9hG4bKbench;rport\r\n"
                             "From: <sip:bench@127.0.0.1>;tag=b1\r\n"
                             "To: <sip:server@127.0.0.1>\r\n"
                             "Call-ID: bench@127.0.0.1\r\n"
                             "CSeq: 1 OPTIONS\r\n"
                             "Content-Length: 0\r\n\r\n";

// Connect, send, wait until delivered, close; n times.
void AcceptAndDeliver(CountingTCP& tcp, int port, long n)
{
    for (long i = 0; i < n; ++i) {
        const long before = tcp.messages.load();
        const int fd = Connect(port);
        if (fd < 0)
            return;
        ::send(fd, kMessage.data(), kMessage.size(), MSG_NOSIGNAL);
        while (tcp.messages.load() == before)
            ::poll(nullptr, 0, 1);
        ::close(fd);
    }
}

// CPU time of the whole process (the owner thread and the socket pool's
// workers do the work), in ns.
double ProcessCpuNs()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e9 + ts.tv_nsec;
}

// Median per-message process CPU and wall time of reps runs of ops messages.
quorbench::Cost Measure(CountingTCP& tcp, int port, int reps, long ops)
{
    std::vector<double> cpu, wall;
    for (int r = 0; r < reps; ++r) {
        const double c0 = ProcessCpuNs(), w0 = quorbench::WallNs();
        AcceptAndDeliver(tcp, port, ops);
        cpu.push_back((ProcessCpuNs() - c0) / ops);
        wall.push_back((quorbench::WallNs() - w0) / ops);
    }
    return quorbench::Cost{quorbench::Median(cpu), quorbench::Median(wall)};
}

}  // namespace

int main(int argc, char** argv)
{
    int reps = 3, minMs = 1000;
    std::vector<int> counts = {100, 1000, 3000};
    quorbench::ReadRepsMinMs(argc, argv, reps, minMs);
    for (int i = 1; i + 1 < argc; ++i) {
        if (!std::strcmp(argv[i], "--idle")) {
            counts.clear();
            for (const char* p = argv[++i]; *p;) {
                char* end = nullptr;
                const long k = std::strtol(p, &end, 10);
                if (end == p)
                    break;
                counts.push_back(static_cast<int>(std::max(1L, k)));
                p = *end == ',' ? end + 1 : end;
            }
        }
    }
    const int most = counts.empty() ? 0 : *std::max_element(counts.begin(), counts.end());
    // The caps and bounds are not what is measured: all idle connections
    // come from one address and must stay for the whole run.
    quor_stream::SetAcceptCapsForTest(static_cast<std::uint32_t>(most + 64), static_cast<std::uint32_t>(most + 64));
    CQuorSocketSysIP::SetStreamTimeoutsForTest(600000, 600000);

    quorbench::Worker owner;
    if (!owner.StartThreadEx("xBenchOwner", 0, false))
        return 1;
    CountingTCP tcp;
    const int port = quorbench::RunOn(owner, [&] {
        CQuorString ip;
        int p = -1;
        if (tcp.OpenListener("127.0.0.1", -1))
            tcp.GetListenAddr("127.0.0.1", ip, p);
        return p;
    });
    if (port <= 0)
        return 1;

    // About minMs of wall time per repetition at a millisecond a message.
    const long ops = std::max(50, minMs);
    auto measure = [&] { return Measure(tcp, port, reps, ops); };
    auto show = [](const char* what, const quorbench::Cost& c, const quorbench::Cost& base) {
        std::printf("%-28s process CPU %8.0f ns (ratio %5.2f), wall %8.0f ns (ratio %5.2f), pool workers %d\n",
                    what, c.cpu, c.cpu / base.cpu, c.wall, c.wall / base.wall,
                    CQuorThreadPoolUILib::GetLiveWorkerCount());
    };
    std::printf("accept+deliver per message, against no idle connection in the same run\n");
    const quorbench::Cost none = measure();
    show("0 idle", none, none);

    for (int count : counts) {
        std::vector<int> held;
        const long acceptedBefore = tcp.accepted.load();
        for (int i = 0; i < count; ++i) {
            const int fd = Connect(port);
            if (fd < 0)
                break;
            held.push_back(fd);
        }
        // Every one of them accepted and held before the measure.
        while (tcp.accepted.load() < acceptedBefore + static_cast<long>(held.size()))
            ::poll(nullptr, 0, 1);
        const quorbench::Cost many = measure();
        const std::string what = std::to_string(held.size()) + " idle";
        show(what.c_str(), many, none);
        for (int fd : held)
            ::close(fd);
        while (tcp.GetPeerCount() > 0)
            ::poll(nullptr, 0, 1);
    }
    // The pool lets its emptied workers go meanwhile.
    ::poll(nullptr, 0, 2000);
    show("after they all closed", measure(), none);
    quorbench::RunOn(owner, [&] {
        tcp.Close();
        return 0;
    });
    return 0;
}
