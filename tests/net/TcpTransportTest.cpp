/*
 * Drives a TCP transport over real loopback sockets and checks both what it reports and what
 * reaches the other end. In the fixture tests the transport lives on one owner thread: calls go in
 * through owner.Run, its callbacks are recorded as events, and the test thread plays the remote
 * side with blocking plain sockets. Since the two sides run apart, a test waits for an event count
 * or for the end of a stream before it looks at the result. The tests after the fixture cover
 * failed listens, the registry's address key, a stream closed behind megabytes of queued data, and
 * datagram reads made to fail for lack of buffers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/CQuorSocketClientRegistry.h"
#include "net/CQuorSocketLibUDP.h"
#include "net/CQuorSocketSysTCP.h"
#include "net/CQuorSocketTCP.h"
#include "net/CQuorSocketTickUI.h"
#include "net/quor_socket_error.h"
#include "platform/CompletionPort.h"
#include "runtime/CQuorSysUtil.h"
#include "tests/net/NetTestSupport.h"
#include "tests/net/StreamTestSupport.h"

using namespace net_test;

namespace {

using TestTransport = RecordingTransport<CQuorSocketTCP, CQuorSocketClientNodeTCP>;

// A port that was free a moment ago and that nobody listens on.
int UnusedPort()
{
    // The port is known to be free only because l held it, and l gives it up on return. The value
    // -1 means that no listener could be opened, so callers check for a positive port.
    PlainListener l;
    if (!l.Open())
        return -1;
    return l.port;
}

// Gives back an invalid descriptor on any failure, so callers test IsValid. The socket is made
// blocking before the connect begins, so that the connect and the later reads can wait instead of
// returning at once.
CUniqueFd ConnectPlain(int port)
{
    int error = 0;
    CUniqueFd fd = quor::platform::CreateSocketIPv4(quor::platform::SocketKind::Stream, error);
    if (!fd.IsValid() || !quor::platform::SetSocketBlocking(fd.Get(), true, 30000)
        || !quor::platform::StartConnectIPv4(fd.Get(), Loopback(), port, error))
        return CUniqueFd();
    return fd;
}

// The kernel picks this end's port when the socket connects, and the transport sees the same
// number as the peer's port. That is how a test matches a handle to its client.
int LocalPortOf(int fd)
{
    std::uint32_t a = 0;
    int port = -1;
    int error = 0;
    quor::platform::GetSocketLocalAddr(fd, a, port, error);
    return port;
}

// Reads one whole message of the given size off a blocking socket.
std::string ReadMessage(int fd, std::size_t size)
{
    return ReceiveBytes(fd, size);
}

// A stream read that returns 0 means the other side has closed. On a blocking socket the call
// waits until a byte or the end arrives, so it also serves as the wait for the close. An unread
// byte is consumed and gives false.
bool AtEndOfStream(int fd)
{
    char c = 0;
    std::uint32_t a = 0;
    int p = 0;
    int error = 0;
    return quor::platform::ReceiveFromIPv4(fd, &c, 1, a, p, error) == 0;
}

// Holds the owner thread and the transport that lives on it. The transport is created, used and
// destroyed inside owner.Run; only the recorder's Events, Count and ClearEvents are also called
// from the test thread.
class TcpPart : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(owner.Start("xTcpOwner"));
        // An ASSERT inside the lambda would leave only the lambda, so the outcome is carried out
        // in ok and asserted on the test thread. Port -1 leaves the choice to the system, which is
        // why the real port is read back with GetListenAddr.
        bool ok = false;
        ASSERT_TRUE(owner.Run([&] {
            tcp = std::make_unique<TestTransport>();
            ok = tcp->OpenListener("127.0.0.1", -1);
            CQuorString ip;
            if (ok)
                ok = tcp->GetListenAddr("127.0.0.1", ip, listenPort);
        }));
        ASSERT_TRUE(ok);
        ASSERT_GT(listenPort, 0);
    }
    void TearDown() override
    {
        // The transport has to go while its thread still runs, since the reset is itself a task of
        // that thread. The tick period is static and would carry over into later tests, so it is
        // put back whether or not this test changed it.
        owner.Run([&] { tcp.reset(); });
        owner.StopThread();
        CQuorSocketTickUI::SetPeriodForTest(CQuorSocketTickUI::kDefaultPeriodMs);
    }

    // Satisfied by n or more events. Tests that need an exact number check it separately
    // afterwards.
    bool WaitCount(TransportEvent::Kind kind, std::size_t n)
    {
        return Eventually([&] { return tcp->Count(kind) >= n; });
    }
    // A blocking plain listener on the given port of the loopback.
    static void ListenOn(PlainListener& far, int port)
    {
        int error = 0;
        // far is filled by hand because Open picks a port of its own, while the retry tests need a
        // listener on the very port where the first connect failed.
        far.fd = quor::platform::CreateSocketIPv4(quor::platform::SocketKind::Stream, error);
        ASSERT_TRUE(quor::platform::BindSocketIPv4(far.fd.Get(), quor::platform::SocketKind::Stream, Loopback(),
                                                   port, error));
        ASSERT_TRUE(quor::platform::ListenSocket(far.fd.Get(), 4, error));
        ASSERT_TRUE(quor::platform::SetSocketBlocking(far.fd.Get(), true, 30000));
    }
    // Opens far, sends m there by address and accepts the connection that
    // brings it into peer.
    void SendByAddressAndAccept(PlainListener& far, const std::string& m, CUniqueFd& peer)
    {
        // A failed ASSERT returns only from this helper. Callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE so that they stop too and do not go on with an invalid peer.
        ASSERT_TRUE(far.Open());
        owner.Run([&] { tcp->SendTo(m.data(), static_cast<int>(m.size()), "127.0.0.1", far.port); });
        AcceptAndExpect(far, m, peer);
    }
    // Accepts the next connection at far into peer and reads what came first.
    static void AcceptAndExpect(PlainListener& far, const std::string& expected, CUniqueFd& peer)
    {
        peer = far.Accept();
        ASSERT_TRUE(peer.IsValid());
        EXPECT_EQ(ReadMessage(peer.Get(), expected.size()), expected);
    }
    // Brings a value back from the owner thread. Run returns only after fn has finished, so r is
    // complete when it is read. The result type must be default constructible and assignable,
    // because r exists before fn runs.
    template <class F>
    auto OnOwner(F fn)
    {
        decltype(fn()) r{};
        owner.Run([&] { r = fn(); });
        return r;
    }

    // Declared before tcp and therefore destroyed after it; TearDown has normally emptied tcp long
    // before that.
    IoThread owner;
    std::unique_ptr<TestTransport> tcp;
    int listenPort = -1;
};

// --- accepted connections

TEST_F(TcpPart, AcceptedBeforeDataAndRepliesGoBackOnTheirConnection)
{
    constexpr int kClients = 8;
    std::vector<CUniqueFd> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(ConnectPlain(listenPort));
        ASSERT_TRUE(clients.back().IsValid());
        ASSERT_TRUE(SendAll(clients.back().Get(), MakeMessage(i)));
    }
    ASSERT_TRUE(WaitCount(TransportEvent::Data, kClients));
    const auto events = tcp->Events();
    // Events of different connections may interleave, so they are grouped by socket serial and
    // only the order within one connection is checked. Eight groups of exactly two events also
    // show that no message was split or reported twice.
    std::map<std::uint64_t, std::vector<TransportEvent::Kind>> bySerial;
    for (const TransportEvent& e : events)
        bySerial[e.handle.GetSocketSerial()].push_back(e.kind);
    ASSERT_EQ(bySerial.size(), static_cast<std::size_t>(kClients));
    for (const auto& [serial, kinds] : bySerial) {
        SCOPED_TRACE(serial);
        ASSERT_EQ(kinds.size(), 2u);
        EXPECT_EQ(kinds[0], TransportEvent::Accepted);
        EXPECT_EQ(kinds[1], TransportEvent::Data);
    }
    // Each handle names its client, and a reply through it reaches that client alone.
    for (const TransportEvent& e : events) {
        if (e.kind != TransportEvent::Data)
            continue;
        CQuorString ip;
        int port = -1;
        ASSERT_TRUE(e.handle.GetAddrText(ip, port));
        EXPECT_STREQ(ip, "127.0.0.1");
        EXPECT_TRUE(e.handle.IsTCP());
        // The peer's port is written into the reply to make each one different. A client on port
        // 40001 must read "X-To: 40001", so a reply sent down another client's connection fails
        // the comparison below.
        const std::string reply = "SIP/2.0 200 OK\r\nX-To: " + std::to_string(port) + "\r\nContent-Length: 0\r\n\r\n";
        owner.Run([&] { EXPECT_TRUE(e.handle.SendRaw(reply.data(), static_cast<int>(reply.size()))); });
    }
    for (CUniqueFd& c : clients) {
        const std::string expected =
            "SIP/2.0 200 OK\r\nX-To: " + std::to_string(LocalPortOf(c.Get())) + "\r\nContent-Length: 0\r\n\r\n";
        EXPECT_EQ(ReadMessage(c.Get(), expected.size()), expected);
    }
}

TEST_F(TcpPart, PeerThatClosesRightAfterSendingIsHeardToTheEnd)
{
    CUniqueFd c = ConnectPlain(listenPort);
    ASSERT_TRUE(c.IsValid());
    std::string burst;
    std::vector<std::string> sent;
    for (int i = 0; i < 5; ++i) {
        sent.push_back(MakeMessage(i, 300));
        burst += sent.back();
    }
    ASSERT_TRUE(SendAll(c.Get(), burst));
    // Closing at once puts the end of the stream right behind the five messages, so the transport
    // may find data and close together. It has to deliver the data first and report the disconnect
    // last.
    c.Reset();
    ASSERT_TRUE(WaitCount(TransportEvent::Disconnected, 1));
    std::vector<std::string> got;
    const auto events = tcp->Events();
    for (const TransportEvent& e : events) {
        if (e.kind == TransportEvent::Data)
            got.push_back(e.data);
    }
    // The five messages were sent as one string, so equality here means that the stream was cut
    // back into whole messages, in order, however the reads divided it.
    EXPECT_EQ(got, sent);
    EXPECT_EQ(events.back().kind, TransportEvent::Disconnected);
    EXPECT_TRUE(Eventually([&] { return OnOwner([&] { return tcp->GetPeerCount(); }) == 0u; }));
}

TEST_F(TcpPart, LettingGoOfALinkedAcceptedHandleClosesTheConnection)
{
    CUniqueFd c = ConnectPlain(listenPort);
    ASSERT_TRUE(c.IsValid());
    ASSERT_TRUE(WaitCount(TransportEvent::Accepted, 1));
    // The recorded handle is copied, marked as linked and then unlinked, which closes the
    // connection from our side. Because the close is our own, the client sees the end of the
    // stream but no Disconnected event is recorded.
    owner.Run([&] {
        CQuorSocketAddrHandle h(tcp->Events()[0].handle);
        h.SetLinked();
        h.Unlink();
    });
    EXPECT_TRUE(AtEndOfStream(c.Get()));
    EXPECT_TRUE(Eventually([&] { return OnOwner([&] { return tcp->GetPeerCount(); }) == 0u; }));
    EXPECT_EQ(tcp->Count(TransportEvent::Disconnected), 0u);
}

TEST_F(TcpPart, SecondListenerOpenDropsEveryConnection)
{
    CUniqueFd in = ConnectPlain(listenPort);
    ASSERT_TRUE(in.IsValid());
    ASSERT_TRUE(WaitCount(TransportEvent::Accepted, 1));
    // An outgoing connection is added to the accepted one, so that the reopening has to drop both
    // kinds.
    PlainListener far;
    ASSERT_TRUE(far.Open());
    const std::string m = MakeMessage(1);
    owner.Run([&] { tcp->SendTo(m.data(), static_cast<int>(m.size()), "127.0.0.1", far.port); });
    CUniqueFd out;
    ASSERT_NO_FATAL_FAILURE(AcceptAndExpect(far, m, out));
    // Accepted has been recorded by now. Clearing it means that anything found at the end was
    // caused by the reopening.
    tcp->ClearEvents();
    bool reopened = false;
    owner.Run([&] { reopened = tcp->OpenListener("127.0.0.1", -1); });
    ASSERT_TRUE(reopened);
    EXPECT_TRUE(AtEndOfStream(in.Get()));
    EXPECT_TRUE(AtEndOfStream(out.Get()));
    owner.Run([&] {
        EXPECT_EQ(tcp->GetPeerCount(), 0u);
        EXPECT_EQ(tcp->GetRegistry().GetAddrCount(), 0u);
    });
    // Dropped without a word to the SIP side.
    owner.Run([] {});
    // The empty Run just before gives the owner thread one more turn, so a callback raised by the
    // drop has had its chance to be recorded.
    EXPECT_TRUE(tcp->Events().empty());
}

// --- outgoing connections

TEST_F(TcpPart, CapturedConnectionFlushesWhatWaitedBeforeItIsConnected)
{
    PlainListener far;
    ASSERT_TRUE(far.Open());
    std::vector<std::string> sent;
    std::string all;
    for (int i = 0; i < 4; ++i) {
        sent.push_back(MakeMessage(i));
        all += sent.back();
    }
    bool captured = false;
    CQuorSocketAddrHandle handle;
    // The capture and the four sends share one task, so the owner thread cannot handle the outcome
    // of the connect in between. All four messages therefore meet a connection that is still being
    // made.
    owner.Run([&] {
        captured = tcp->CaptureConnection("127.0.0.1", far.port, "", handle);
        // Not connected yet: everything waits in the pending list.
        for (const std::string& m : sent)
            handle.SendRaw(m.data(), static_cast<int>(m.size()));
    });
    ASSERT_TRUE(captured);
    ASSERT_TRUE(WaitCount(TransportEvent::Connected, 1));
    // A pending count of 0 at the time of the event shows that the waiting messages were passed on
    // before Connected was reported. The read below then checks that they arrived in the order
    // sent.
    EXPECT_EQ(tcp->Events()[0].pendingAtEvent, 0);
    CUniqueFd peer;
    ASSERT_NO_FATAL_FAILURE(AcceptAndExpect(far, all, peer));
    // The peer's answer comes back with a handle of the same connection.
    const std::string reply = MakeMessage(99);
    ASSERT_TRUE(SendAll(peer.Get(), reply));
    ASSERT_TRUE(WaitCount(TransportEvent::Data, 1));
    const TransportEvent data = tcp->Events().back();
    EXPECT_EQ(data.data, reply);
    EXPECT_EQ(data.handle.GetSocketSerial(), handle.GetSocketSerial());
    // Released here on the owner thread; otherwise the local handle would be destroyed on the test
    // thread at the end of the scope.
    owner.Run([&] { handle = CQuorSocketAddrHandle(); });
}

TEST_F(TcpPart, FailedConnectIsRetriedOnTheNextSend)
{
    const int port = UnusedPort();
    ASSERT_GT(port, 0);
    bool captured = false;
    CQuorSocketAddrHandle handle;
    const std::string lost = MakeMessage(1);
    owner.Run([&] {
        captured = tcp->CaptureConnection("127.0.0.1", port, "", handle);
        handle.SendRaw(lost.data(), static_cast<int>(lost.size()));
    });
    ASSERT_TRUE(captured);
    ASSERT_TRUE(WaitCount(TransportEvent::ConnectFailed, 1));
    // The node is fetched once and looked at again only while handle still holds the connection.
    auto* node = OnOwner([&] { return dynamic_cast<CQuorSocketClientNodeTCP*>(handle.GetOwner()); });
    ASSERT_NE(node, nullptr);
    // A failed connect drops the message that was waiting, so the pending count is 0, but the
    // connection stays captured. That keeps the handle usable for another try.
    owner.Run([&] {
        EXPECT_FALSE(node->IsOpened());
        EXPECT_EQ(node->GetPendingCount(), 0);
        EXPECT_EQ(tcp->GetRegistry().GetCapturedCount(), 1u);
    });
    // Somebody listens there now: the next send connects again.
    PlainListener far;
    ASSERT_NO_FATAL_FAILURE(ListenOn(far, port));
    // This must be the first thing the new listener reads. Had the message of the failed attempt
    // been kept, its bytes would arrive first and the comparison would fail.
    const std::string m = MakeMessage(2);
    owner.Run([&] { handle.SendRaw(m.data(), static_cast<int>(m.size())); });
    CUniqueFd peer;
    ASSERT_NO_FATAL_FAILURE(AcceptAndExpect(far, m, peer));
    ASSERT_TRUE(WaitCount(TransportEvent::Connected, 1));
    // Letting go of the linked handle closes the connection and retires it.
    owner.Run([&] {
        handle.SetLinked();
        handle = CQuorSocketAddrHandle();
        // Retiring moves the connection out of the captured ones without deleting it: the captured
        // count goes from 1 to 0 and the retired count becomes 1.
        EXPECT_EQ(tcp->GetRegistry().GetCapturedCount(), 0u);
        EXPECT_EQ(tcp->GetRegistry().GetRetiredCount(), 1);
    });
    EXPECT_TRUE(AtEndOfStream(peer.Get()));
}

// Resolves any spelling of one host name to the loopback address.
bool LoopbackNames(const char* name, std::uint32_t* address)
{
    // The folding happens on a copy, since name is const. A name other than the expected one
    // returns false and leaves *address untouched.
    std::string n(name);
    // Taking the character as unsigned char matters: tolower is undefined for negative values
    // other than EOF, and plain char may be signed.
    std::transform(n.begin(), n.end(), n.begin(), [](unsigned char ch) { return std::tolower(ch); });
    if (n != "peer.example")
        return false;
    *address = Loopback();
    return true;
}

TEST_F(TcpPart, SendsToOneAddressShareOneConnectionInAnySpelling)
{
    auto previous = CQuorSysUtil::SetNameResolverForTest(&LoopbackNames);
    PlainListener far;
    ASSERT_TRUE(far.Open());
    const std::string a = MakeMessage(1);
    const std::string b = MakeMessage(2);
    // Both sends run in one task and must end up under one registry entry. If the spellings were
    // kept apart, the address count would be 2 and b would travel on a second connection instead
    // of arriving right behind a.
    owner.Run([&] {
        tcp->SendTo(a.data(), static_cast<int>(a.size()), "Peer.Example", far.port);
        tcp->SendTo(b.data(), static_cast<int>(b.size()), "peer.EXAMPLE", far.port);
        EXPECT_EQ(tcp->GetRegistry().GetAddrCount(), 1u);
    });
    CUniqueFd peer = far.Accept();
    ASSERT_TRUE(peer.IsValid());
    EXPECT_EQ(ReadMessage(peer.Get(), a.size() + b.size()), a + b);
    // Connections made by send-by-address tell the SIP side only their data.
    const std::string reply = MakeMessage(3);
    ASSERT_TRUE(SendAll(peer.Get(), reply));
    ASSERT_TRUE(WaitCount(TransportEvent::Data, 1));
    EXPECT_EQ(tcp->Count(TransportEvent::Connected), 0u);
    CQuorSysUtil::SetNameResolverForTest(previous);
}

TEST_F(TcpPart, SendToAnUnreachableAddressKeepsAClosedConnectionAndTriesAgain)
{
    const int port = UnusedPort();
    ASSERT_GT(port, 0);
    const std::string m = MakeMessage(1);
    owner.Run([&] { tcp->SendTo(m.data(), static_cast<int>(m.size()), "127.0.0.1", port); });
    CQuorSocketClientNode* node = OnOwner([&] { return tcp->GetRegistry().Find("127.0.0.1", port); });
    ASSERT_NE(node, nullptr);
    auto* tcpNode = dynamic_cast<CQuorSocketClientNodeTCP*>(node);
    // A connection made by send-by-address does not report ConnectFailed, so there is no event to
    // wait for. The test polls the node until it is closed.
    ASSERT_TRUE(Eventually([&] { return OnOwner([&] { return !tcpNode->IsOpened(); }); }));
    EXPECT_EQ(tcp->Count(TransportEvent::ConnectFailed), 0u);
    PlainListener far;
    ASSERT_NO_FATAL_FAILURE(ListenOn(far, port));
    owner.Run([&] {
        tcp->SendTo(m.data(), static_cast<int>(m.size()), "127.0.0.1", port);
        // The same pointer comes back, which shows that the closed connection is opened again in
        // place and not replaced by a new node.
        EXPECT_EQ(tcp->GetRegistry().Find("127.0.0.1", port), node);
    });
    CUniqueFd peer;
    ASSERT_NO_FATAL_FAILURE(AcceptAndExpect(far, m, peer));
}

// --- idle retirement

TEST_F(TcpPart, IdleForOneVisitKeepsWorkingIdleForTwoIsRetired)
{
    PlainListener far;
    const std::string m = MakeMessage(1);
    CUniqueFd peer;
    ASSERT_NO_FATAL_FAILURE(SendByAddressAndAccept(far, m, peer));
    owner.Run([&] {
        ASSERT_NE(CQuorSocketTickUI::GetTick(), nullptr);
        // VisitAll is called by hand in place of the timer. A visit marks a connection as idle, or
        // retires it if the mark is still there. Here the first visit marks, the send clears the
        // mark, and the second visit only marks again.
        CQuorSocketTickUI::GetTick()->VisitAll();
        EXPECT_EQ(tcp->GetRegistry().GetAddrCount(), 1u);
        // Traffic clears the mark: two more visits are needed now.
        tcp->SendTo(m.data(), static_cast<int>(m.size()), "127.0.0.1", far.port);
        CQuorSocketTickUI::GetTick()->VisitAll();
        EXPECT_EQ(tcp->GetRegistry().GetAddrCount(), 1u);
    });
    EXPECT_EQ(ReadMessage(peer.Get(), m.size()), m);
    owner.Run([&] {
        // Nothing has passed through the connection since the last visit, so the mark is still set
        // and this third visit retires it.
        CQuorSocketTickUI::GetTick()->VisitAll();
        EXPECT_EQ(tcp->GetRegistry().GetAddrCount(), 0u);
        EXPECT_EQ(tcp->GetRegistry().GetRetiredCount(), 1);
        // The last connection left: the tick went with it.
        EXPECT_EQ(CQuorSocketTickUI::GetTick(), nullptr);
    });
    EXPECT_TRUE(AtEndOfStream(peer.Get()));
    // The next send-by-address deletes the retired one and starts a new tick.
    owner.Run([&] {
        tcp->SendTo(m.data(), static_cast<int>(m.size()), "127.0.0.1", far.port);
        EXPECT_EQ(tcp->GetRegistry().GetRetiredCount(), 0);
        EXPECT_EQ(tcp->GetRegistry().GetAddrCount(), 1u);
        EXPECT_NE(CQuorSocketTickUI::GetTick(), nullptr);
    });
    CUniqueFd again;
    ASSERT_NO_FATAL_FAILURE(AcceptAndExpect(far, m, again));
}

TEST_F(TcpPart, DataFromThePeerKeepsAConnectionAlive)
{
    PlainListener far;
    const std::string m = MakeMessage(1);
    CUniqueFd peer;
    ASSERT_NO_FATAL_FAILURE(SendByAddressAndAccept(far, m, peer));
    // This visit sets the idle mark that the peer's data has to clear.
    owner.Run([&] { CQuorSocketTickUI::GetTick()->VisitAll(); });
    ASSERT_TRUE(SendAll(peer.Get(), MakeMessage(2)));
    // The data must have been handled before the next visit. Without this wait the visit could
    // come first, find the mark still set and retire the connection.
    ASSERT_TRUE(WaitCount(TransportEvent::Data, 1));
    // With the mark cleared by the data, the first visit here marks again and keeps the
    // connection, and the second retires it.
    owner.Run([&] {
        CQuorSocketTickUI::GetTick()->VisitAll();
        EXPECT_EQ(tcp->GetRegistry().GetAddrCount(), 1u);
        CQuorSocketTickUI::GetTick()->VisitAll();
        EXPECT_EQ(tcp->GetRegistry().GetAddrCount(), 0u);
    });
}

TEST_F(TcpPart, ShortenedTickRetiresAnIdleConnection)
{
    // Set before the first send-by-address, since that send is what creates the tick. With a
    // period of 20 ms and two visits needed, an idle connection goes after roughly 40 ms.
    CQuorSocketTickUI::SetPeriodForTest(20);
    PlainListener far;
    const std::string m = MakeMessage(1);
    CUniqueFd peer;
    ASSERT_NO_FATAL_FAILURE(SendByAddressAndAccept(far, m, peer));
    EXPECT_TRUE(AtEndOfStream(peer.Get()));
    EXPECT_TRUE(Eventually([&] { return OnOwner([&] { return tcp->GetRegistry().GetAddrCount(); }) == 0u; }));
    owner.Run([&] { EXPECT_EQ(CQuorSocketTickUI::GetTick(), nullptr); });
}

TEST_F(TcpPart, CapturedConnectionsNeverJoinTheTick)
{
    PlainListener far;
    ASSERT_TRUE(far.Open());
    CQuorSocketAddrHandle handle;
    owner.Run([&] {
        ASSERT_TRUE(tcp->CaptureConnection("127.0.0.1", far.port, "", handle));
        // No other connection exists in this test, so a tick found here could only have been
        // started by the capture. Without one, no visit can mark or retire the captured
        // connection.
        EXPECT_EQ(CQuorSocketTickUI::GetTick(), nullptr);
        handle = CQuorSocketAddrHandle();
    });
}

// --- listener failures

TEST(TcpListener, FailedOpenLeavesItClosed)
{
    IoThread owner;
    ASSERT_TRUE(owner.Start("xTcpOwner"));
    PlainListener busy;
    ASSERT_TRUE(busy.Open());
    // lastError is the code expected after the failure, and reported says whether the failure also
    // leaves lines in the sink. The two rows differ there: a busy port stays silent, a foreign
    // address is reported. The foreign address comes from a block reserved for documentation.
    struct Case { const char* name; const char* ip; bool busyPort; int lastError; bool reported; };
    const Case cases[] = {
        {"port_in_use", "127.0.0.1", true, 266, false},
        {"address_not_on_this_host", "192.0.2.1", false, 265, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReportSink sink;
        // Cleared for each case, so that a code left by the previous row cannot satisfy the check
        // below.
        CQuorSocketErrorHandler::SetLastSocketError(0);
        owner.Run([&] {
            CQuorSocketTCP tcp;
            EXPECT_FALSE(tcp.OpenListener(c.ip, c.busyPort ? busy.port : -1));
            EXPECT_FALSE(tcp.IsListening());
            CQuorString ip;
            int port = -1;
            EXPECT_FALSE(tcp.GetListenAddr("127.0.0.1", ip, port));
            // A failed open leaves the part usable: it listens on the next try.
            EXPECT_TRUE(tcp.OpenListener("127.0.0.1", -1));
            EXPECT_TRUE(tcp.IsListening());
        });
        // The successful second open does not clear the code, so the one from the failed open is
        // still readable. It was set on the owner thread and is read on the test thread, so it
        // must not become thread-local.
        EXPECT_EQ(quor_socket_last_error(), c.lastError);
        EXPECT_EQ(!sink.Lines().empty(), c.reported);
    }
}

// --- the registry's key

TEST(ClientRegistry, AddressKeyFoldsLetterCase)
{
    // The key is the host, a colon and the decimal port, with capitals folded and digits, dots and
    // hyphens left alone. Odd input is not refused: an empty host with port 0 gives ":0", and port
    // -1 is written out as "-1".
    struct Case { const char* ip; int port; const char* key; };
    const Case cases[] = {
        {"Peer.Example", 5060, "peer.example:5060"},
        {"10.0.0.1", -1, "10.0.0.1:-1"},
        {"", 0, ":0"},
        {"A-Z.az.09", 5061, "a-z.az.09:5061"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_STREQ(CQuorSocketClientRegistry::MakeAddrKey(c.ip, c.port), c.key);
    }
}

// --- a stream ended behind megabytes of data

TEST(StreamReadToEnd, EverythingQueuedBehindTheCloseIsDelivered)
{
    PlainListener listener;
    // Room for everything unread, so that all of it is queued behind the
    // close before the socket object looks.
    ASSERT_TRUE(listener.Open(4 * 1024 * 1024));
    CUniqueFd client = ConnectPlain(listener.port);
    ASSERT_TRUE(client.IsValid());
    CUniqueFd accepted = listener.Accept();
    ASSERT_TRUE(accepted.IsValid());
    ASSERT_TRUE(quor::platform::SetSocketBlocking(accepted.Get(), false, 0));

    IoThread worker;
    ASSERT_TRUE(worker.Start("xReadToEnd"));
    // The socket object reports to this task through the pointer it is given, so the task is
    // declared first and outlives it.
    RecordingTask task;
    std::unique_ptr<CQuorSocketSysTCP> object;
    ASSERT_TRUE(worker.Run([&] {
        object = std::make_unique<CQuorSocketSysTCP>(&task);
        ASSERT_TRUE(object->AdoptSocket(std::move(accepted), CQuorSocketSysIP::kEventRead | CQuorSocketSysIP::kEventClose));
    }));
    std::vector<std::string> messages;
    std::string stream;
    // The limit works out at 2,397,152 bytes, which still fits in the 4,194,304 bytes asked for
    // when the listener was opened.
    for (int i = 0; stream.size() < 2 * 1024 * 1024 + 300000; ++i) {
        messages.push_back(MakeMessage(i, 900));
        stream += messages.back();
    }
    // The worker is held while the stream and its end are queued; whatever
    // happens to the test, it is let go again before the worker goes.
    std::promise<void> holding;
    // The two promises form a gate: holding tells the test that the worker is stopped, release
    // lets it go on. In between, the worker cannot read, so the test decides what is queued.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Run returns only when its task is done. Called on the test thread it would wait for a
    // release that the same thread has yet to give.
    std::thread hold([&] {
        worker.Run([&] {
            holding.set_value();
            released.wait();
        });
    });
    // Opens the gate and joins the thread exactly once. The done flag is needed because a second
    // set_value or join would throw. The destructor covers an early return through a failed
    // ASSERT, where the worker would otherwise stay stopped and destroying the still joinable
    // thread would end the process.
    struct Releaser {
        std::promise<void>& release;
        std::thread& hold;
        bool done = false;
        void operator()()
        {
            if (done)
                return;
            done = true;
            release.set_value();
            hold.join();
        }
        ~Releaser() { (*this)(); }
    } releaser{release, hold};
    holding.get_future().wait();
    // As much as the kernel queues without a reader (megabytes where the
    // buffer limits allow it), then the end of the stream.
    ASSERT_TRUE(quor::platform::SetSocketBlocking(client.Get(), false, 0));
    // The sender no longer blocks, so a full buffer ends the loop instead of waiting for a reader
    // that is being held. The count can therefore stop in the middle of a message.
    std::size_t queued = 0;
    while (queued < stream.size()) {
        int error = 0;
        const long n = quor::platform::SendStream(client.Get(), stream.data() + queued, stream.size() - queued, error);
        if (n <= 0)
            break;
        queued += static_cast<std::size_t>(n);
    }
    // The close comes before the release, so the end of the stream is already behind the data when
    // the worker starts to read.
    client.Reset();
    releaser();
    std::vector<std::string> sent;
    // Only messages that were queued whole are expected. With three messages of 900 bytes and 2000
    // bytes queued, the ends are 900, 1800 and 2700: the first two are kept and the cut third is
    // not.
    for (std::size_t i = 0, end = 0; i < messages.size(); ++i) {
        end += messages[i].size();
        if (end > queued)
            break;
        sent.push_back(messages[i]);
    }
    // At or below what one pass can read, the test still checks delivery but does not reach the
    // case of several passes, so it says so without failing.
    if (queued <= static_cast<std::size_t>(CQuorSocketSysTCP::kReadBufferSize * CQuorSocketSysTCP::kReadsPerPass))
        std::printf("note: only %zu bytes were queued behind the close; one read pass takes them\n", queued);
    EXPECT_TRUE(Eventually([&] {
        int closed = 0;
        // Read on the worker thread, where the task's callbacks run, so no lock is needed.
        worker.Run([&] { closed = task.closed; });
        return closed == 1;
    }));
    worker.Run([&] {
        EXPECT_EQ(task.messages.size(), sent.size());
        // Compared inside EXPECT_TRUE so that a mismatch does not print the long messages
        // themselves.
        EXPECT_TRUE(task.messages == sent);
        object.reset();
    });
}

// --- a datagram read the kernel cannot serve for lack of buffers

class MediaSocket : public CQuorSocketLibUDP {
public:
    void OnRecvData(const char* data, int len, const char*, int, int) override
    {
        // Data arrives on the I/O thread while the test thread polls Count, so both take the lock.
        // The bytes are copied by length, so a zero byte would not cut them short.
        std::lock_guard lock(mutex);
        received.emplace_back(data, static_cast<std::size_t>(len));
    }
    std::size_t Count()
    {
        std::lock_guard lock(mutex);
        return received.size();
    }
    std::mutex mutex;
    std::vector<std::string> received;
};

TEST(DatagramRead, ShortOfBuffersIsReadAgainNotSilenced)
{
    IoThread io;
    ASSERT_TRUE(io.Start("xMediaRead"));
    ReportSink sink;
    auto socket = std::make_unique<MediaSocket>();
    int port = -1;
    ASSERT_TRUE(io.Run([&] {
        ASSERT_TRUE(socket->OpenSocket("127.0.0.1", -1, false));
        CQuorString ip;
        socket->GetLocalAddr("127.0.0.1", ip, port);
        socket->AttachIOCP(0);
    }));
    ASSERT_GT(port, 0);
    int error = 0;
    CUniqueFd sender = quor::platform::OpenSocketUDP(Loopback(), 0, error);
    ASSERT_TRUE(sender.IsValid());
    // Connecting a datagram socket only fixes its destination. It lets SendStream be used here,
    // with each call sending one datagram.
    ASSERT_TRUE(quor::platform::ConnectSocket(sender.Get(), Loopback(), port, error));
    // Set before the send, so that the reads meant for "one" are the ones that fail. The datagram
    // stays in the kernel and has to be fetched by a later read; if a failure ended the reading,
    // the count would stay at 0.
    quor::platform::CCompletionPort::FailDatagramReadsForTest(ENOBUFS, 2);
    ASSERT_EQ(quor::platform::SendStream(sender.Get(), "one", 3, error), 3);
    ASSERT_TRUE(Eventually([&] { return socket->Count() == 1; }));
    // A second round with the other error shows that reading goes on after a recovery too.
    quor::platform::CCompletionPort::FailDatagramReadsForTest(ENOMEM, 1);
    ASSERT_EQ(quor::platform::SendStream(sender.Get(), "two", 3, error), 3);
    ASSERT_TRUE(Eventually([&] { return socket->Count() == 2; }));
    // The setting belongs to the completion port class and not to this socket, so it is turned off
    // before other tests run.
    quor::platform::CCompletionPort::FailDatagramReadsForTest(0, 0);
    EXPECT_TRUE(sink.Lines().empty());
    io.Run([&] { socket.reset(); });
}

}  // namespace
