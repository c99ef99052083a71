// The ports handed to peers: blocks of four free ports below the kernel's
// ephemeral range, handed out in turn, so two callers (threads or test
// processes) never get the same block while it can still be in use.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <cstring>
#include <cerrno>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <set>
#include <thread>
#include <vector>

#include "platform/Ipv4Address.h"
#include "platform/Socket.h"
#include "platform/StreamSocket.h"
#include "tests/support/PeerTools.h"
#include "tests/support/SippTools.h"

namespace {

int EphemeralLow()
{
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    int high = 0;
    range >> low >> high;
    return low;
}

TEST(FreePort, BlocksOfFourBelowTheEphemeralRangeAndClearOfTheRtpRange)
{
    const int ephemeralLow = EphemeralLow();
    ASSERT_GT(ephemeralLow, 20000) << "these tests expect the kernel's usual ephemeral range";
    std::uint32_t loopback = 0;
    ASSERT_TRUE(QuorParseIPv4("127.0.0.1", loopback));
    for (bool stream : {false, true}) {
        const int port = quortest::FreeLoopbackPort(stream);
        EXPECT_EQ(port % 4, 0) << port;
        EXPECT_GE(port, 10000);
        EXPECT_LT(port + 3, 20000) << "clear of the RTP range 20000-30000";
        EXPECT_LT(port + 3, ephemeralLow);
        // sipp binds the three after its media port: they are free too.
        for (int p = port; p < port + 4; ++p) {
            int error = 0;
            EXPECT_TRUE(quor::platform::OpenSocketUDP(loopback, p, error).IsValid()) << p;
            EXPECT_FALSE(quortest::LoopbackPortTaken(true, p)) << p;
        }
    }
}

TEST(FreePort, CallersAtOnceGetBlocksOfTheirOwn)
{
    constexpr int kThreads = 8;
    constexpr int kEach = 40;
    std::vector<std::vector<int>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&got, t] {
            for (int i = 0; i < kEach; ++i)
                got[t].push_back(quortest::FreeLoopbackPort(false));
        });
    for (std::thread& t : threads)
        t.join();
    // Tests read tshark's summary lines of these ports, which a port that
    // tshark decodes as a protocol of its own does not get.
    const quortest::ShellResult decodes = quortest::RunShell(std::string(quortest::kTshark) + " -G decodes");
    ASSERT_EQ(decodes.status, 0) << "tshark is missing";
    std::set<int> decoded;
    std::istringstream lines(decodes.output);
    for (std::string table, port, rest; std::getline(lines, table, '\t') && std::getline(lines, port, '\t') &&
                                        std::getline(lines, rest);)
        if (table == "udp.port" || table == "tcp.port")
            decoded.insert(std::atoi(port.c_str()));
    ASSERT_FALSE(decoded.empty());
    std::set<int> blocks;
    for (const std::vector<int>& ports : got)
        for (int port : ports) {
            EXPECT_GT(port, 0);
            blocks.insert(port / 4);
            for (int p = port; p < port + 4; ++p)
                EXPECT_EQ(decoded.count(p), 0u) << p << " is a port tshark decodes";
        }
    EXPECT_EQ(blocks.size(), std::size_t(kThreads * kEach)) << "a block was handed out twice";
}

// What the waits for a peer's port see, read from the kernel's tables: a
// bound datagram socket holds its port, a stream socket only once it
// listens (a bound one cannot be connected to yet), and a closed one none.
TEST(FreePort, TakenMeansBoundForDatagramsAndListeningForStreams)
{
    std::uint32_t loopback = 0;
    ASSERT_TRUE(QuorParseIPv4("127.0.0.1", loopback));
    int error = 0;
    const int udp = quortest::FreeLoopbackPort(false);
    EXPECT_FALSE(quortest::LoopbackPortTaken(false, udp));
    {
        quor::platform::CUniqueFd fd = quor::platform::OpenSocketUDP(loopback, udp, error);
        ASSERT_TRUE(fd.IsValid());
        EXPECT_TRUE(quortest::LoopbackPortTaken(false, udp));
        EXPECT_FALSE(quortest::LoopbackPortTaken(true, udp)) << "no stream socket on it";
    }
    EXPECT_FALSE(quortest::LoopbackPortTaken(false, udp));

    const int tcp = quortest::FreeLoopbackPort(true);
    quor::platform::CUniqueFd fd = quor::platform::CreateSocketIPv4(quor::platform::SocketKind::Stream, error);
    ASSERT_TRUE(fd.IsValid());
    ASSERT_TRUE(quor::platform::BindSocketIPv4(fd.Get(), quor::platform::SocketKind::Stream, loopback, tcp, error));
    EXPECT_FALSE(quortest::LoopbackPortTaken(true, tcp)) << "bound, not listening";
    // A connection made from the port holds it too, but nothing listens there.
    const int far = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(far, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    ASSERT_EQ(::bind(far, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(far, 4), 0);
    ASSERT_EQ(::getsockname(far, reinterpret_cast<sockaddr*>(&at), &length), 0);
    // The platform's sockets do not block: the connect completes on its own.
    const int rc = ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&at), sizeof at);
    ASSERT_TRUE(rc == 0 || errno == EINPROGRESS) << std::strerror(errno);
    pollfd wait{fd.Get(), POLLOUT, 0};
    ASSERT_EQ(::poll(&wait, 1, 5000), 1);
    EXPECT_FALSE(quortest::LoopbackPortTaken(true, tcp)) << "a connection from the port";
    ::close(far);

    quor::platform::CUniqueFd listener = quor::platform::CreateSocketIPv4(quor::platform::SocketKind::Stream, error);
    ASSERT_TRUE(listener.IsValid());
    const int listening = quortest::FreeLoopbackPort(true);
    ASSERT_TRUE(
        quor::platform::BindSocketIPv4(listener.Get(), quor::platform::SocketKind::Stream, loopback, listening, error));
    EXPECT_FALSE(quortest::LoopbackPortTaken(true, listening)) << "bound, not listening";
    ASSERT_TRUE(quor::platform::ListenSocket(listener.Get(), 4, error));
    EXPECT_TRUE(quortest::LoopbackPortTaken(true, listening));
}

}  // namespace
