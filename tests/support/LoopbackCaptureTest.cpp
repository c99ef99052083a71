// The loopback capture against datagrams of the test's own: everything sent
// between Start and Stop is in the capture file, also what goes out at once
// after Start and right before Stop, when tshark's listing still lags.
#include <gtest/gtest.h>

#include <string>

#include "platform/Ipv4Address.h"
#include "platform/Socket.h"
#include "platform/StreamSocket.h"
#include "tests/support/PeerTools.h"
#include "tests/support/SippTools.h"

namespace {

TEST(LoopbackCapture, HoldsEveryDatagramSentBetweenStartAndStop)
{
    ASSERT_TRUE(quortest::ToolInstalled(quortest::kTshark)) << "tshark is missing";
    std::uint32_t loopback = 0;
    ASSERT_TRUE(QuorParseIPv4("127.0.0.1", loopback));
    for (int round = 0; round < 3; ++round) {
        quortest::TempDir dir;
        ASSERT_TRUE(dir.Create("quor-capture"));
        const int port = quortest::FreeLoopbackPort(false);
        ASSERT_GT(port, 0);
        // A receiver, so that no port-unreachable answer fails the next
        // send; bound at once, so nothing takes the port while tshark starts.
        int error = 0;
        quor::platform::CUniqueFd receiver = quor::platform::OpenSocketUDP(loopback, port, error);
        ASSERT_TRUE(receiver.IsValid());
        quortest::LoopbackCapture capture;
        ASSERT_TRUE(capture.Start(dir.Path(), "udp", port)) << capture.Log();
        quor::platform::CUniqueFd sender = quor::platform::OpenSocketUDP(0, 0, error);
        ASSERT_TRUE(sender.IsValid());
        ASSERT_TRUE(quor::platform::ConnectSocket(sender.Get(), loopback, port, error));
        for (int n = 0; n < 5; ++n)
            ASSERT_EQ(quor::platform::SendStream(sender.Get(), "datagram", 8, error), 8);
        ASSERT_TRUE(capture.Stop()) << capture.Log();
        const quortest::ShellResult r = quortest::RunShell(std::string(quortest::kTshark) + " -r " +
                                                           capture.File().string() + " -Y 'udp.dstport==" +
                                                           std::to_string(port) + "' -T fields -e frame.number");
        ASSERT_EQ(r.status, 0) << r.output;
        std::size_t frames = 0;
        for (char c : r.output)
            frames += c == '\n';
        EXPECT_EQ(frames, 5u) << "round " << round << "\n" << capture.Log();
    }
}

}  // namespace
