// New TLS handshakes per second: our TLS listener (CQuorSocketTLS on a
// framework thread, the socket pool doing the handshakes) against openssl
// s_server with the same certificate and key, both driven by
// `openssl s_time -new` in the same run.
//
// Usage: bench_tls_handshake [--reps N] [--min-ms M]
// Each repetition runs s_time for max(1, M / 1000) seconds against each
// server; the figure is completed connections per wall second, median of the
// repetitions.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "net/CQuorSocketTLS.h"
#include "platform/Ipv4Address.h"
#include "platform/Socket.h"
#include "platform/StreamSocket.h"
#include "runtime/CQuorThreadUILib.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/PeerTools.h"

namespace {

int g_reps = 3;
int g_minMs = 2000;

class OwnerThread : public CQuorThreadUILib {
public:
    ~OwnerThread() override { StopThread(); }
    bool Run(std::function<void()> fn) { return PostCall(1, &fn, 0, true, false); }

protected:
    void OnThreadStart() override {}
    void OnThreadEnd() override {}
    void OnCall(int, void* p1, std::intptr_t) override { (*static_cast<std::function<void()>*>(p1))(); }
};

std::string Data(const char* name)
{
    return std::string(QUOR_TLS_BENCH_DATA) + "/" + name;
}

// Connections per second that s_time completed against port; -1 on failure.
double HandshakesPerSecond(int port, int seconds, const std::string& log)
{
    const std::string cmd = "openssl s_time -connect 127.0.0.1:" + std::to_string(port) + " -new -time " +
                            std::to_string(seconds) + " 2>>" + log;
    const quortest::ShellResult r = quortest::RunShell(cmd);
    // "N connections in T real seconds, ..."
    const auto at = r.output.find(" real seconds");
    if (r.status != 0 || at == std::string::npos)
        return -1;
    const auto line = r.output.rfind('\n', at);
    long connections = 0, real = 0;
    if (std::sscanf(r.output.c_str() + (line == std::string::npos ? 0 : line + 1), "%ld connections in %ld", &connections,
                    &real) != 2 || real <= 0)
        return -1;
    return static_cast<double>(connections) / static_cast<double>(real);
}

int FreePort()
{
    int error = 0;
    quor::platform::CUniqueFd fd = quor::platform::CreateSocketIPv4(quor::platform::SocketKind::Stream, error);
    std::uint32_t loopback = 0, bound = 0;
    int port = -1;
    QuorParseIPv4("127.0.0.1", loopback);
    if (!fd.IsValid() || !quor::platform::BindSocketIPv4(fd.Get(), quor::platform::SocketKind::Stream, loopback, 0, error)
        || !quor::platform::GetSocketLocalAddr(fd.Get(), bound, port, error))
        return -1;
    return port;
}

using quorbench::Median;

}  // namespace

int main(int argc, char** argv)
{
    quorbench::ReadRepsMinMs(argc, argv, g_reps, g_minMs);
    const int seconds = std::max(1, g_minMs / 1000);
    quortest::TempDir dir;
    if (!dir.Create("quor-bench-tls"))
        return 1;
    const std::string log = (dir.Path() / "bench.log").string();

    OwnerThread owner;
    if (!owner.StartThread("xTlsBenchOwner"))
        return 1;
    std::unique_ptr<CQuorSocketTLS> tls;
    int ourPort = -1;
    bool listening = false;
    owner.Run([&] {
        tls = std::make_unique<CQuorSocketTLS>();
        CQuorString ip;
        listening = tls->OpenListener("127.0.0.1", -1, Data("good-identity.pem").c_str())
                    && tls->GetListenAddr("127.0.0.1", ip, ourPort);
    });
    if (!listening) {
        std::fprintf(stderr, "our listener did not open\n");
        return 1;
    }

    // s_server on a port the system chose a moment ago.
    int refPort = -1;
    quortest::PeerProcess server;
    for (int attempt = 0; attempt < 5 && !server.Running(); ++attempt) {
        refPort = FreePort();
        if (refPort <= 0 || !server.Start({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(refPort), "-cert",
                           Data("good.pem"), "-key", Data("good.key")},
                          dir.Path() / "s_server.log")
            || !server.WaitForLog("ACCEPT", std::chrono::seconds(10))) {
            server.Kill();
        }
    }
    if (!server.Running()) {
        std::fprintf(stderr, "s_server did not start\n");
        return 1;
    }

    std::vector<double> ours, reference;
    for (int r = 0; r < g_reps; ++r) {
        ours.push_back(HandshakesPerSecond(ourPort, seconds, log));
        reference.push_back(HandshakesPerSecond(refPort, seconds, log));
        if (ours.back() <= 0 || reference.back() <= 0) {
            std::fprintf(stderr, "s_time failed; see %s\n", log.c_str());
            return 1;
        }
    }
    const double o = Median(ours), ref = Median(reference);
    std::printf("ours handshakes_per_s=%.1f\n", o);
    std::printf("s_server handshakes_per_s=%.1f\n", ref);
    std::printf("summary tls_handshake_ratio=%.2f\n", o / ref);
    server.Kill();
    owner.Run([&] { tls.reset(); });
    return 0;
}
