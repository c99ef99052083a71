// A helper the system tests run inside a network namespace or as another
// user: it drives the transport's own classes and prints what they did, one
// "key value" line per finding, for the test to compare.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/CQuorSocketLibSIP.h"
#include "net/CQuorSocketLibUDP.h"
#include "net/CQuorSocketSysIP.h"
#include "net/CQuorSocketTCP.h"
#include "net/QuorSocketWebRTC.h"
#include "net/quor_local_addr.h"
#include "net/quor_socket_error.h"
#include "runtime/CQuorSocketErrorHandler.h"
#include "tests/net/NetTestSupport.h"
#include "tests/net/StreamTestSupport.h"

using namespace net_test;

namespace {

// Prints the address picked with no destination given, then one line per argument. Several
// addresses are joined with commas, so two of them read "dest X a,b", and a destination with none
// leaves the value empty after the blank.
int LocalAddr(int argc, char** argv)
{
    std::printf("choose %s\n", ChooseLocalAddr().GetBuffer());
    for (int i = 0; i < argc; ++i) {
        CQuorStringList list;
        LocalAddrsForDest(argv[i], list);
        std::string joined;
        for (auto* n = list.GetHead(); n; n = n->next)
            joined += (joined.empty() ? "" : ",") + std::string(n->value.GetBuffer());
        std::printf("dest %s %s\n", argv[i], joined.c_str());
    }
    return 0;
}

// The flags are plain bools, so ConnectTimeout reads them inside owner.Run and not from the main
// thread.
class FailWatch : public CQuorSocketTCP {
public:
    void OnConnectFailed(CQuorSocketAddrHandle*) override { failed = true; }
    void OnConnected(CQuorSocketAddrHandle*) override { connected = true; }
    bool failed = false;
    bool connected = false;
};

// A captured connection and a send-by-address one towards an address that
// drops every packet: both must give up within the connect time limit, their
// waiting bytes dropped.
int ConnectTimeout(const char* IP, int port, unsigned ms)
{
    // Set before the owner thread and the socket exist, so that both attempts below start under
    // the short limit.
    CQuorSocketSysIP::SetConnectTimeoutForTest(ms);
    IoThread owner;
    if (!owner.Start("xProbeOwner"))
        return 2;
    std::unique_ptr<FailWatch> tcp;
    CQuorSocketAddrHandle handle;
    const std::string m = MakeMessage(1);
    bool captured = false;
    owner.Run([&] {
        tcp = std::make_unique<FailWatch>();
        captured = tcp->CaptureConnection(IP, port, "", handle);
        handle.SendRaw(m.data(), static_cast<int>(m.size()));
        // The next port up gives a second address key: with port 5060 the captured connection goes
        // to 5060 and this one to 5061. The registry lookup further down finds the second one by
        // that key.
        tcp->SendTo(m.data(), static_cast<int>(m.size()), IP, port + 1);
    });
    std::printf("captured %d\n", captured ? 1 : 0);
    // Stays -1 when the handle has no owner or its owner is no client node, which the test can
    // tell apart from a count of 0.
    std::int64_t pendingWhileConnecting = -1;
    owner.Run([&] {
        if (auto* node = dynamic_cast<CQuorSocketClientNodeTCP*>(handle.GetOwner()))
            pendingWhileConnecting = node->GetPendingCount();
    });
    std::printf("pending-while-connecting %lld\n", static_cast<long long>(pendingWhileConnecting));
    const bool failed = Eventually([&] {
        bool f = false;
        owner.Run([&] { f = tcp->failed; });
        return f;
    });
    std::printf("connect-failed %d\n", failed ? 1 : 0);
    const bool sendNodeClosed = Eventually([&] {
        bool closed = false;
        owner.Run([&] {
            // The node has to be still registered to count as closed. A lookup that finds nothing
            // gives null and keeps the result at 0.
            auto* node = dynamic_cast<CQuorSocketClientNodeTCP*>(tcp->GetRegistry().Find(IP, port + 1));
            closed = node && !node->IsOpened() && node->GetPendingCount() == 0;
        });
        return closed;
    });
    std::printf("send-node-closed %d\n", sendNodeClosed ? 1 : 0);
    owner.Run([&] {
        auto* node = dynamic_cast<CQuorSocketClientNodeTCP*>(handle.GetOwner());
        std::printf("pending-after-failure %lld\n", node ? static_cast<long long>(node->GetPendingCount()) : -1LL);
        std::printf("connected %d\n", tcp->connected ? 1 : 0);
        // The handle is emptied before the socket object is destroyed, and both happen on the
        // thread that created the connection.
        handle = CQuorSocketAddrHandle();
        tcp.reset();
    });
    return 0;
}

class Sink : public CQuorSocketErrorHandler {
public:
    // This body runs before the members are destroyed, so the mutex and the lines still exist
    // while the sink is being unregistered.
    ~Sink() override { UnregisterSocketSink(); }
    void OnSocketError(int, const char* text) override
    {
        std::lock_guard lock(mutex);
        lines.emplace_back(text);
    }
    // Prints and clears in one locked step, so each count covers the reports since the previous
    // call. A report that arrives during the printing waits for the lock and falls to the next
    // call.
    std::size_t Take()
    {
        std::lock_guard lock(mutex);
        const std::size_t n = lines.size();
        for (const std::string& l : lines)
            std::printf("report %s\n", l.c_str());
        lines.clear();
        return n;
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

class Media : public CQuorSocketLibUDP {
public:
    // Only the bind is examined, so received data is dropped.
    void OnRecvData(const char*, int, const char*, int, int) override {}
};

// The three kinds of socket bound to a port this user may not bind.
int BindPrivileged(int port)
{
    // Declared before the owner thread and therefore destroyed after it: a report made while that
    // thread winds down still finds the sink.
    Sink sink;
    IoThread owner;
    if (!owner.Start("xProbeOwner"))
        return 2;
    owner.Run([&] {
        // Cleared before each kind of socket. Otherwise a code left by the previous bind would be
        // printed as the result of the next one.
        CQuorSocketErrorHandler::SetLastSocketError(0);
        CQuorSocketTCP tcp;
        const bool ok = tcp.OpenListener("127.0.0.1", port);
        std::printf("stream ok=%d last=%d\n", ok ? 1 : 0, quor_socket_last_error());
        std::printf("stream reports=%zu\n", sink.Take());

        CQuorSocketErrorHandler::SetLastSocketError(0);
        Media media;
        const bool mediaOk = media.OpenSocket("127.0.0.1", port, false);
        std::printf("media ok=%d last=%d\n", mediaOk ? 1 : 0, quor_socket_last_error());
        std::printf("media reports=%zu\n", sink.Take());

        CQuorSocketErrorHandler::SetLastSocketError(0);
        QuorSocketWebRTC::CQuorSocketSysUDP web;
        const bool webOk = web.OpenSocket("127.0.0.1", port);
        std::printf("webrtc ok=%d own=%d last=%d\n", webOk ? 1 : 0, web.GetLastError(), quor_socket_last_error());
        std::printf("webrtc reports=%zu\n", sink.Take());
    });
    return 0;
}

// The SIP facade's UDP socket and TCP listener bound to any address: the
// address each advertises towards every destination.
int ListenAddr(int argc, char** argv)
{
    IoThread owner;
    if (!owner.Start("xProbeOwner"))
        return 2;
    owner.Run([&] {
        CQuorSocketLibSIP sip;
        const bool udp = sip.OpenNetwork(0, "0.0.0.0", 0, "");
        const bool tcp = sip.OpenNetwork(1, "", -1, "");
        std::printf("open udp=%d tcp=%d\n", udp ? 1 : 0, tcp ? 1 : 0);
        for (int i = 0; i < argc; ++i) {
            for (int transport : {0, 1}) {
                CQuorString ip;
                int port = -1;
                const bool ok = sip.GetListenAddr(transport, argv[i], ip, port);
                // The last figure is a flag and not the port itself, since a port picked by the
                // system differs from run to run. A failed query prints "-" and 0.
                std::printf("%s %s %s %d\n", transport == 0 ? "udp" : "tcp", argv[i], ok ? ip.GetBuffer() : "-",
                            ok && port > 0 ? 1 : 0);
            }
        }
        sip.CloseNetwork(-1);
    });
    return 0;
}

}  // namespace

// Exit code 0 means that the mode ran, whatever it found; the findings are in the printed lines.
// Code 2 stands for a missing or unknown mode, a wrong argument count or an owner thread that did
// not start.
int main(int argc, char** argv)
{
    // Unbuffered, so the lines printed so far reach the test even if the process crashes or is
    // killed halfway.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc < 2)
        return 2;
    const std::string mode = argv[1];
    if (mode == "local-addr")
        return LocalAddr(argc - 2, argv + 2);
    if (mode == "connect-timeout" && argc == 5)
        return ConnectTimeout(argv[2], std::atoi(argv[3]), static_cast<unsigned>(std::atoi(argv[4])));
    if (mode == "listen-addr")
        return ListenAddr(argc - 2, argv + 2);
    if (mode == "bind-privileged" && argc == 3)
        return BindPrivileged(std::atoi(argv[2]));
    return 2;
}
