// The port-0 opener against sockets of the test's own: it must name the
// port of the one listener an open added, and refuse to guess otherwise.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/Ipv4Address.h"
#include "platform/Socket.h"
#include "platform/StreamSocket.h"
#include "tests/support/AnyPort.h"

namespace {

namespace qp = quor::platform;

std::uint32_t Loopback()
{
    std::uint32_t address = 0;
    QuorParseIPv4("127.0.0.1", address);
    return address;
}

// A listener of the kind on 127.0.0.1 at port, as our transports open one.
qp::CUniqueFd Listener(bool stream, int port)
{
    int error = 0;
    if (!stream)
        return qp::OpenSocketUDP(Loopback(), port, error);
    qp::CUniqueFd fd = qp::CreateSocketIPv4(qp::SocketKind::Stream, error);
    if (!fd.IsValid() || !qp::BindSocketIPv4(fd.Get(), qp::SocketKind::Stream, Loopback(), port, error) ||
        !qp::ListenSocket(fd.Get(), 4, error))
        return qp::CUniqueFd();
    return fd;
}

int BoundPort(const qp::CUniqueFd& fd)
{
    std::uint32_t address = 0;
    int port = -1;
    int error = 0;
    return qp::GetSocketLocalAddr(fd.Get(), address, port, error) ? port : -1;
}

class AnyPort : public ::testing::TestWithParam<bool> {};

TEST_P(AnyPort, NamesThePortOfTheListenerTheOpenAdded)
{
    const bool stream = GetParam();
    // Listeners that were there before, and a socket of the other kind
    // opened by the same call, are not taken for it.
    const qp::CUniqueFd before = Listener(stream, 0);
    ASSERT_TRUE(before.IsValid());
    qp::CUniqueFd opened, other;
    int given = -1;
    const int port = quortest::OpenOnAnyPort(stream, [&](int any) {
        given = any;
        opened = Listener(stream, any);
        other = Listener(!stream, 0);
        return opened.IsValid();
    });
    EXPECT_EQ(given, 0);
    EXPECT_GT(port, 0);
    EXPECT_EQ(port, BoundPort(opened));
}

TEST_P(AnyPort, AFailedOpenGivesNoPort)
{
    EXPECT_EQ(quortest::OpenOnAnyPort(GetParam(), [](int) { return false; }), -1);
}

TEST_P(AnyPort, AnOpenThatAddsNoListenerOrTwoIsAFailure)
{
    const bool stream = GetParam();
    int port = 0;
    EXPECT_NONFATAL_FAILURE(port = quortest::OpenOnAnyPort(stream, [](int) { return true; }), "added 0");
    EXPECT_EQ(port, -1);
    qp::CUniqueFd first, second;
    EXPECT_NONFATAL_FAILURE(port = quortest::OpenOnAnyPort(stream,
                                                           [&](int any) {
                                                               first = Listener(stream, any);
                                                               second = Listener(stream, any);
                                                               return true;
                                                           }),
                            "added 2");
    EXPECT_EQ(port, -1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, AnyPort, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Tcp" : "Udp"; });

}  // namespace
