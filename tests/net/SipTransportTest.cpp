// The SIP transport facade over UDP, TCP and TLS (whose peers are in the
// TLS peer test), against plain sockets of the test as the independent
// peers. The facade runs on an owner thread, as on the SIP server thread;
// its events are logged there with copies of their handles.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/CQuorSocketLibSIP.h"
#include "platform/StreamSocket.h"
#include "tests/net/NetTestSupport.h"
#include "tests/net/StreamTestSupport.h"

using namespace net_test;

namespace {

// One logged callback. The handle is a copy, so the address record it names stays counted by its
// socket for as long as the log, or a copy of the log, holds the event.
struct SipEvent {
    enum Kind { Accepted, Connected, ConnectFailed, Disconnected, Data } kind;
    int transport;
    CQuorSocketAddrHandle handle;
    std::string data;
    bool terminated = false;                     // the byte after the data was a NUL
    // Address records the socket held while OnRecvData ran; -1 for the other kinds and when the
    // handle had no owner.
    std::int64_t recordsDuringCall = -1;
};

// Turns the facade's callbacks into a log the test thread can poll. Callbacks append on the owner
// thread while the test reads, so m_mutex guards m_events; echo and keepHandles have no lock and
// are therefore set through owner.Run.
class SipTransport : public CQuorSocketLibSIP {
public:
    // Returns a copy, so a test can walk the events without the lock while more arrive.
    std::vector<SipEvent> Events() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    std::size_t Count(SipEvent::Kind kind) const
    {
        std::lock_guard lock(m_mutex);
        return static_cast<std::size_t>(
            std::count_if(m_events.begin(), m_events.end(), [&](const SipEvent& e) { return e.kind == kind; }));
    }
    // Replies to every datagram or message on its handle with "re:" and the data.
    bool echo = false;
    // Keep no copy of the handle (the record must then go after the call).
    bool keepHandles = true;

protected:
    void OnAccepted(int t, CQuorSocketAddrHandle* h) override { Log(SipEvent::Accepted, t, h); }
    void OnConnected(int t, CQuorSocketAddrHandle* h) override { Log(SipEvent::Connected, t, h); }
    void OnConnectFailed(int t, CQuorSocketAddrHandle* h) override { Log(SipEvent::ConnectFailed, t, h); }
    void OnDisconnected(int t, CQuorSocketAddrHandle* h) override { Log(SipEvent::Disconnected, t, h); }
    void OnRecvData(int t, const char* data, int len, CQuorSocketAddrHandle* h) override
    {
        SipEvent e{SipEvent::Data, t, keepHandles ? *h : CQuorSocketAddrHandle(),
                   std::string(data, static_cast<std::size_t>(len))};
        // Looks one byte past the reported length, which relies on the transport ending its buffer
        // with a zero byte.
        e.terminated = data[len] == '\0';
        // Counted while h is still alive, so the sender's own record is included: the count is 1
        // even when the log keeps no copy.
        if (h->GetOwner())
            e.recordsDuringCall = h->GetOwner()->GetAddrCount();
        // The reply is sent before the event is logged and outside the lock. A peer that has its
        // echo may thus be ahead of the log, which is why tests still call WaitCount after
        // receiving.
        if (echo) {
            const std::string reply = "re:" + e.data;
            SendToHandle(*h, reply.data(), static_cast<int>(reply.size()));
        }
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(e));
    }

private:
    // Copies the handle whatever keepHandles says; that flag governs data events alone.
    void Log(SipEvent::Kind kind, int t, CQuorSocketAddrHandle* h)
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back(SipEvent{kind, t, *h, {}});
    }
    mutable std::mutex m_mutex;
    std::vector<SipEvent> m_events;
};

// A plain UDP socket of the test on 127.0.0.1, talking to one port.
struct PlainDatagram {
    CUniqueFd fd;
    // The local port after Open, which events must report as the sender's port.
    int port = -1;
    // From 127.0.0.1, or another address of the loopback net, on a port
    // the system picks or the one given.
    bool Open(int peerPort, const char* from = "127.0.0.1", int localPort = 0)
    {
        int error = 0;
        std::uint32_t source = 0;
        if (!QuorParseIPv4(from, source))
            return false;
        fd = quor::platform::OpenSocketUDP(source, localPort, error);
        std::uint32_t a = 0;
        // The port is read back because localPort 0 lets the system choose. Connecting a UDP
        // socket fixes its destination, so Send needs no address, and limits what Receive gets to
        // datagrams from that peer. The last step makes reads block with a time limit, so a lost
        // datagram fails the test instead of hanging it.
        return fd.IsValid() && quor::platform::GetSocketLocalAddr(fd.Get(), a, port, error)
               && quor::platform::ConnectSocket(fd.Get(), Loopback(), peerPort, error)
               && quor::platform::SetSocketBlocking(fd.Get(), true, 30000);
    }
    bool Send(const std::string& data)
    {
        int error = 0;
        return quor::platform::SendStream(fd.Get(), data.data(), data.size(), error) ==
               static_cast<long>(data.size());
    }
    // One datagram; empty when none came within the socket's bound.
    std::string Receive()
    {
        // Larger than the biggest UDP payload over IPv4 (65507 bytes), so a datagram is not cut on
        // this side.
        std::vector<char> buffer(70000);
        std::uint32_t a = 0;
        int p = 0;
        int error = 0;
        const long n = quor::platform::ReceiveFromIPv4(fd.Get(), buffer.data(), buffer.size(), a, p, error);
        // A zero-length datagram, a timeout and an error all give an empty string.
        return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : std::string();
    }
};

// Holds the facade on its owner thread for one test. The facade is made and destroyed inside
// owner.Run, and tests open, close and send there too, apart from the test of sends from other
// threads. ReportSink gathers the report lines, so an empty Lines() means nothing was reported.
class SipTransportFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(owner.Start("xSipTransportOwner"));
        owner.Run([&] { net = std::make_unique<SipTransport>(); });
    }
    void TearDown() override
    {
        // The facade has to go first: once the thread has stopped, nothing is left to run its
        // destructor on.
        owner.Run([&] { net.reset(); });
        owner.StopThread();
    }
    // Opens a transport on 127.0.0.1 and a port the system chooses; its port.
    int Open(int transport, const char* ip = "127.0.0.1")
    {
        // Stays -1 when the transport does not open, so callers check for a port above 0 before
        // going on.
        int port = -1;
        owner.Run([&] {
            CQuorString text;
            // UDP asks for a system-chosen port with 0, the stream transports with -1.
            if (net->OpenNetwork(transport, ip, transport == 0 ? 0 : -1, ""))
                net->GetListenAddr(transport, "127.0.0.1", text, port);
        });
        return port;
    }
    // Waits for at least n events of the kind; more do not fail it.
    bool WaitCount(SipEvent::Kind kind, std::size_t n)
    {
        return Eventually([&] { return net->Count(kind) >= n; });
    }

    IoThread owner;
    std::unique_ptr<SipTransport> net;
    ReportSink sink;
};

TEST_F(SipTransportFixture, UnknownTransportIsRefusedAndClosingTwiceIsHarmless)
{
    owner.Run([&] {
        EXPECT_FALSE(net->OpenNetwork(3, "127.0.0.1", -1, ""));
        EXPECT_FALSE(net->OpenNetwork(-1, "127.0.0.1", -1, ""));
        CQuorString ip;
        int port = -1;
        for (int t : {0, 1, 2, 3})
            EXPECT_FALSE(net->GetListenAddr(t, "127.0.0.1", ip, port)) << t;
        // -1 stands for all transports. Here none is open yet; further down the same call closes
        // all three, after which GetListenAddr fails for each.
        net->CloseNetwork(-1);
        net->CloseNetwork(-1);
        net->CloseNetwork(2);
    });
    const int udp = Open(0);
    const int tcp = Open(1);
    const int tls = Open(2);                     // the default identity
    ASSERT_GT(udp, 0);
    ASSERT_GT(tcp, 0);
    ASSERT_GT(tls, 0);
    owner.Run([&] {
        net->CloseNetwork(-1);
        net->CloseNetwork(-1);
        CQuorString ip;
        int port = -1;
        for (int t : {0, 1, 2})
            EXPECT_FALSE(net->GetListenAddr(t, "127.0.0.1", ip, port)) << t;
    });
    EXPECT_TRUE(sink.Lines().empty());
}

TEST_F(SipTransportFixture, DatagramsUpToTheReadSizeArriveWholeAndLongerOnesCut)
{
    const int port = Open(0);
    ASSERT_GT(port, 0);
    PlainDatagram peer;
    ASSERT_TRUE(peer.Open(port));
    // 4096 bytes fill one read exactly. Of the 5000, the event keeps the first 4096 and the other
    // 904 are cut off. Both must still be followed by a zero byte, so the receive buffer needs
    // room for 4097.
    const std::string whole(4096, 'w');
    const std::string longer(5000, 'l');
    ASSERT_TRUE(peer.Send(whole));
    ASSERT_TRUE(peer.Send(longer));
    ASSERT_TRUE(WaitCount(SipEvent::Data, 2));
    const auto events = net->Events();
    EXPECT_EQ(events[0].transport, 0);
    EXPECT_EQ(events[0].data, whole);
    EXPECT_TRUE(events[0].terminated);
    EXPECT_EQ(events[1].data, std::string(4096, 'l'));
    EXPECT_TRUE(events[1].terminated);
    CQuorString ip;
    int from = -1;
    ASSERT_TRUE(events[0].handle.GetAddrText(ip, from));
    EXPECT_STREQ(ip, "127.0.0.1");
    EXPECT_EQ(from, peer.port);
    EXPECT_TRUE(events[0].handle.IsUDP());
    EXPECT_STREQ(events[0].handle.GetTransportName(), "UDP");
}

TEST_F(SipTransportFixture, RepliesLeaveOnTheHandleOfTheirRequestAndRecordsLiveOnlyInCopies)
{
    const int port = Open(0);
    ASSERT_GT(port, 0);
    owner.Run([&] {
        net->echo = true;
        net->keepHandles = false;
    });
    PlainDatagram a, b;
    ASSERT_TRUE(a.Open(port));
    ASSERT_TRUE(b.Open(port));
    ASSERT_TRUE(a.Send("OPTIONS from a"));
    ASSERT_TRUE(b.Send("OPTIONS from b"));
    EXPECT_EQ(a.Receive(), "re:OPTIONS from a");
    EXPECT_EQ(b.Receive(), "re:OPTIONS from b");
    ASSERT_TRUE(WaitCount(SipEvent::Data, 2));
    // One record during each call, none once the handles are gone.
    for (const SipEvent& e : net->Events())
        EXPECT_EQ(e.recordsDuringCall, 1);
    owner.Run([&] {
        // keepHandles was off, so the log holds an empty handle for this event.
        EXPECT_EQ(net->Events()[0].handle.HasAddr(), false);
        net->keepHandles = true;
    });
    ASSERT_TRUE(a.Send("REGISTER from a"));
    EXPECT_EQ(a.Receive(), "re:REGISTER from a");
    ASSERT_TRUE(WaitCount(SipEvent::Data, 3));
    // Index 2 is the REGISTER, the first event logged with its handle. kept and the log's copy
    // share one record, hence the count of 1 below.
    const CQuorSocketAddrHandle kept = net->Events()[2].handle;
    ASSERT_NE(kept.GetOwner(), nullptr);
    owner.Run([&] { EXPECT_EQ(kept.GetOwner()->GetAddrCount(), 1); });
    // A copy still names the peer after its socket closed, but sends nothing.
    owner.Run([&] { net->CloseNetwork(0); });
    // Closing cuts the record off from its socket but not from its handles: the address text stays
    // readable, and a send through it does nothing and reports nothing.
    EXPECT_EQ(kept.GetOwner(), nullptr);
    CQuorString ip;
    int from = -1;
    EXPECT_TRUE(kept.GetAddrText(ip, from));
    EXPECT_EQ(from, a.port);
    owner.Run([&] { net->SendToHandle(kept, "late", 4); });
    EXPECT_TRUE(sink.Lines().empty());
}

TEST_F(SipTransportFixture, ReopenedSocketGivesNewSerialsSoOldAddressesDiffer)
{
    const int port = Open(0);
    ASSERT_GT(port, 0);
    PlainDatagram peer;
    ASSERT_TRUE(peer.Open(port));
    ASSERT_TRUE(peer.Send("one"));
    ASSERT_TRUE(WaitCount(SipEvent::Data, 1));
    // Reopened on the same port, so the connected peer reaches the new socket without being
    // changed.
    owner.Run([&] {
        net->CloseNetwork(0);
        EXPECT_TRUE(net->OpenNetwork(0, "127.0.0.1", port, ""));
    });
    ASSERT_TRUE(peer.Send("two"));
    ASSERT_TRUE(WaitCount(SipEvent::Data, 2));
    const auto events = net->Events();
    // Same address and port, so IsSameAddr holds; IsEqual is false because the socket behind them
    // has changed, as the serials show. Comparing with IsEqual therefore keeps a handle from
    // before the reopening apart from a current one.
    EXPECT_TRUE(events[0].handle.IsSameAddr(events[1].handle));
    EXPECT_FALSE(events[0].handle.IsEqual(events[1].handle));
    EXPECT_NE(events[0].handle.GetSocketSerial(), events[1].handle.GetSocketSerial());
    // The sender's record from before the reopening is not handed up again:
    // the new one belongs to the open socket and can be answered.
    EXPECT_NE(events[0].handle.GetAddr(), events[1].handle.GetAddr());
    EXPECT_NE(events[1].handle.GetOwner(), nullptr);
}

TEST_F(SipTransportFixture, DatagramsOfOneSenderShareItsRecordUntilAnotherSends)
{
    const int port = Open(0);
    ASSERT_GT(port, 0);
    PlainDatagram a, b, c;
    ASSERT_TRUE(a.Open(port));
    ASSERT_TRUE(b.Open(port));
    // c on a's port: only the address tells the two apart.
    ASSERT_TRUE(c.Open(port, "127.0.0.2", a.port));
    const std::pair<PlainDatagram*, const char*> sends[] = {
        {&a, "a1"}, {&a, "a2"}, {&b, "b1"}, {&a, "a3"}, {&c, "c1"}, {&a, "a4"}};
    for (std::size_t i = 0; i < std::size(sends); ++i) {
        ASSERT_TRUE(sends[i].first->Send(sends[i].second));
        // Waiting after each send fixes the order: datagrams from different sockets could
        // otherwise arrive in another order than they were sent.
        ASSERT_TRUE(WaitCount(SipEvent::Data, i + 1));
    }
    const auto events = net->Events();
    for (std::size_t i = 0; i < std::size(sends); ++i) {
        ASSERT_EQ(events[i].data, sends[i].second);
        CQuorString ip;
        int from = -1;
        ASSERT_TRUE(events[i].handle.GetAddrText(ip, from)) << i;
        EXPECT_EQ(from, sends[i].first->port) << i;
        EXPECT_STREQ(ip, sends[i].first == &c ? "127.0.0.2" : "127.0.0.1") << i;
        std::uint32_t number = 0;
        ASSERT_TRUE(events[i].handle.GetAddrNum(number, from)) << i;
        // The numeric form has to name the same host as the text form, so the expected number is
        // parsed from that text.
        std::uint32_t due = 0;
        QuorParseIPv4(sends[i].first == &c ? "127.0.0.2" : "127.0.0.1", due);
        EXPECT_EQ(number, due) << i;
    }
    // a's run shares one record; b, with another port, gets its own, and a
    // after b a fresh one: a1 and a2 still hold the first.
    EXPECT_EQ(events[0].handle.GetAddr(), events[1].handle.GetAddr());
    EXPECT_NE(events[1].handle.GetAddr(), events[2].handle.GetAddr());
    EXPECT_NE(events[3].handle.GetAddr(), events[0].handle.GetAddr());
    EXPECT_NE(events[4].handle.GetAddr(), events[3].handle.GetAddr());
    EXPECT_NE(events[5].handle.GetAddr(), events[4].handle.GetAddr());
    // Six datagrams make five records: a1 and a2 share one, then b1, a3, c1 and a4 have one each.
    // All five are still held because the log keeps the handles.
    owner.Run([&] { EXPECT_EQ(events[0].handle.GetOwner()->GetAddrCount(), 5); });
}

struct NameCase {
    const char* name;
    int transport;
    const char* destination;
    const char* report;                          // what the one report line must hold
};
// UDP refusals carry [290], TCP and TLS ones [264]. The broadcast address and an empty text are
// turned down just like a host name.
constexpr NameCase kNameCases[] = {
    {"udp_name", 0, "no-such-host.invalid", "[290]"},
    {"udp_broadcast", 0, "255.255.255.255", "[290]"},
    {"udp_empty", 0, "", "[290]"},
    {"tcp_name", 1, "no-such-host.invalid", "[264]"},
    {"tls_name", 2, "no-such-host.invalid", "[264]"},
};

TEST_F(SipTransportFixture, SendToANameReportsAndSendsNothing)
{
    const int udp = Open(0);
    const int tcp = Open(1);
    const int tls = Open(2);
    ASSERT_GT(udp, 0);
    ASSERT_GT(tcp, 0);
    ASSERT_GT(tls, 0);
    for (const NameCase& c : kNameCases) {
        SCOPED_TRACE(c.name);
        // Taken before each send, so the check below shows that one send adds exactly one line.
        const std::size_t before = sink.Lines().size();
        owner.Run([&] { net->SendTo(c.transport, "OPTIONS", 7, c.destination, 5060); });
        const auto lines = sink.Lines();
        ASSERT_EQ(lines.size(), before + 1);
        EXPECT_NE(lines.back().find(c.report), std::string::npos) << lines.back();
        // An empty destination has its own text in the report, so that case looks for this text
        // instead of the destination.
        EXPECT_NE(lines.back().find(std::string("Addr: ") + (*c.destination ? c.destination : "<No AddrIP>")),
                  std::string::npos)
            << lines.back();
        // Skips the opening bracket, and atoi stops at the closing one: "[290]" gives 290, which
        // the facade must also return as its last error.
        owner.Run([&] { EXPECT_EQ(net->GetLastSocketError(), std::atoi(c.report + 1)); });
    }
    // Nothing was made for the name on the TCP side.
    owner.Run([&] {
        CQuorSocketAddrHandle h;
        EXPECT_FALSE(net->CaptureHandle(1, "no-such-host.invalid", 5060, h));
        EXPECT_FALSE(net->CaptureHandle(2, "no-such-host.invalid", 5061, h));
        EXPECT_FALSE(net->CaptureHandle(0, "no-such-host.invalid", 5060, h));
        EXPECT_FALSE(h.HasAddr());
    });
    const auto lines = sink.Lines();
    // Guards the unsigned subtraction below, which would wrap with fewer than three lines. The
    // last three lines belong to the three refused captures.
    ASSERT_GE(lines.size(), 3u);
    for (std::size_t i = lines.size() - 3; i < lines.size(); ++i)
        EXPECT_NE(lines[i].find("[276]"), std::string::npos) << lines[i];
}

TEST_F(SipTransportFixture, UdpHandleCaptureConnectAndRelease)
{
    const int port = Open(0);
    ASSERT_GT(port, 0);
    PlainDatagram peer;
    ASSERT_TRUE(peer.Open(port));
    CQuorSocketAddrHandle h;
    owner.Run([&] {
        ASSERT_TRUE(net->CaptureHandle(0, "127.0.0.1", peer.port, h));
        EXPECT_TRUE(h.IsUDP());
        // UDP has no connection, so the handle is not linked, yet ConnectHandle succeeds and the
        // handle can be sent on at once.
        EXPECT_FALSE(h.IsLinked());
        EXPECT_TRUE(net->ConnectHandle(h));
        net->SendToHandle(h, "NOTIFY", 6);
        // Releasing a UDP handle leaves its address and owner in place. A TCP handle loses its
        // link and its connection closes.
        net->ReleaseHandle(h);
        EXPECT_TRUE(h.HasAddr());
        EXPECT_NE(h.GetOwner(), nullptr);
        CQuorString ip;
        int local = -1;
        EXPECT_TRUE(net->GetLocalAddrForPeer(h, "127.0.0.1", ip, local));
        EXPECT_STREQ(ip, "127.0.0.1");
        EXPECT_EQ(local, port);
    });
    EXPECT_EQ(peer.Receive(), "NOTIFY");
    owner.Run([&] {
        CQuorSocketAddrHandle none;
        EXPECT_FALSE(net->ConnectHandle(none));
        CQuorString ip;
        int local = -1;
        EXPECT_FALSE(net->GetLocalAddrForPeer(none, "127.0.0.1", ip, local));
        net->CloseNetwork(0);
        CQuorSocketAddrHandle closed;
        EXPECT_FALSE(net->CaptureHandle(0, "127.0.0.1", peer.port, closed));
    });
    const auto lines = sink.Lines();
    // Three calls fail in the block above but two lines are reported; the [276] is the capture on
    // the closed transport, the same code as for captures of a name.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("[275]"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("[276]"), std::string::npos) << lines[1];
}

TEST_F(SipTransportFixture, TcpHandleCaptureOpensTheListenerConnectsAndReleases)
{
    PlainListener peer;
    ASSERT_TRUE(peer.Open());
    CQuorSocketAddrHandle h;
    owner.Run([&] {
        // No transport was opened first: for TCP the capture does that itself, while a UDP capture
        // on a closed transport fails.
        ASSERT_TRUE(net->CaptureHandle(1, "127.0.0.1", peer.port, h));
        EXPECT_TRUE(h.IsTCP());
        EXPECT_TRUE(h.IsLinked());
        // The capture opened a listener on any address and a chosen port.
        CQuorString ip;
        int port = -1;
        EXPECT_TRUE(net->GetListenAddr(1, "127.0.0.1", ip, port));
        EXPECT_GT(port, 0);
        EXPECT_TRUE(net->ConnectHandle(h));
    });
    // A true from ConnectHandle is not taken as proof of a connection: the test waits for the
    // peer's accept and the Connected event before it sends.
    CUniqueFd conn = peer.Accept();
    ASSERT_TRUE(conn.IsValid());
    ASSERT_TRUE(WaitCount(SipEvent::Connected, 1));
    EXPECT_EQ(net->Events()[0].transport, 1);
    const std::string m = MakeMessage(1);
    owner.Run([&] { net->SendToHandle(h, m.data(), static_cast<int>(m.size())); });
    EXPECT_EQ(ReceiveBytes(conn.Get(), m.size()), m);
    ASSERT_TRUE(SendAll(conn.Get(), MakeMessage(2)));
    ASSERT_TRUE(WaitCount(SipEvent::Data, 1));
    // Letting go of the handle closes the connection: the peer reads its end.
    owner.Run([&] {
        net->ReleaseHandle(h);
        EXPECT_FALSE(h.IsLinked());
    });
    EXPECT_EQ(ReceiveBytes(conn.Get(), 1), "");
    EXPECT_TRUE(sink.Lines().empty());
}

TEST_F(SipTransportFixture, TcpSendToAnAddressAndAcceptedConnectionsRaiseTheirEvents)
{
    const int port = Open(1);
    ASSERT_GT(port, 0);
    owner.Run([&] { net->echo = true; });
    CUniqueFd client;
    {
        int error = 0;
        client = quor::platform::CreateSocketIPv4(quor::platform::SocketKind::Stream, error);
        ASSERT_TRUE(client.IsValid());
        ASSERT_TRUE(quor::platform::SetSocketBlocking(client.Get(), true, 30000));
        ASSERT_TRUE(quor::platform::StartConnectIPv4(client.Get(), Loopback(), port, error));
    }
    const std::string m = MakeMessage(3);
    ASSERT_TRUE(SendAll(client.Get(), m));
    // The 3 counts the "re:" that OnRecvData puts in front.
    EXPECT_EQ(ReceiveBytes(client.Get(), 3 + m.size()), "re:" + m);
    ASSERT_TRUE(WaitCount(SipEvent::Accepted, 1));
    client.Reset();
    ASSERT_TRUE(WaitCount(SipEvent::Disconnected, 1));
    for (const SipEvent& e : net->Events())
        EXPECT_EQ(e.transport, 1);

    PlainListener far;
    ASSERT_TRUE(far.Open());
    const std::string out = MakeMessage(4);
    // SendTo makes the connection by itself: no capture or connect comes first, and the message
    // has to arrive whole once the connection is up.
    owner.Run([&] { net->SendTo(1, out.data(), static_cast<int>(out.size()), "127.0.0.1", far.port); });
    CUniqueFd conn = far.Accept();
    ASSERT_TRUE(conn.IsValid());
    EXPECT_EQ(ReceiveBytes(conn.Get(), out.size()), out);
}

TEST_F(SipTransportFixture, StreamRecordsCarryTheirConnectionsIdDatagramsNone)
{
    const int tcp = Open(1);
    const int udp = Open(0);
    ASSERT_GT(tcp, 0);
    ASSERT_GT(udp, 0);
    owner.Run([&] { net->echo = true; });
    // Two connections from one client address at once: each record names its
    // own connection, and each echo comes back on the connection it answers.
    CUniqueFd clients[2];
    for (CUniqueFd& c : clients) {
        int error = 0;
        c = quor::platform::CreateSocketIPv4(quor::platform::SocketKind::Stream, error);
        ASSERT_TRUE(c.IsValid());
        ASSERT_TRUE(quor::platform::SetSocketBlocking(c.Get(), true, 30000));
        ASSERT_TRUE(quor::platform::StartConnectIPv4(c.Get(), Loopback(), tcp, error));
    }
    const std::string m[2] = {MakeMessage(11), MakeMessage(12)};
    // Sent in the reverse of the connecting order, so replies matched to connections by position
    // would reach the wrong client.
    ASSERT_TRUE(SendAll(clients[1].Get(), m[1]));
    ASSERT_TRUE(SendAll(clients[0].Get(), m[0]));
    EXPECT_EQ(ReceiveBytes(clients[0].Get(), 3 + m[0].size()), "re:" + m[0]);
    EXPECT_EQ(ReceiveBytes(clients[1].Get(), 3 + m[1].size()), "re:" + m[1]);
    ASSERT_TRUE(WaitCount(SipEvent::Data, 2));

    PlainDatagram peer;
    ASSERT_TRUE(peer.Open(udp));
    ASSERT_TRUE(peer.Send(MakeMessage(13)));
    EXPECT_FALSE(peer.Receive().empty());
    ASSERT_TRUE(WaitCount(SipEvent::Data, 3));

    // -1 is also what a datagram's record returns, so a stream event that was missing or had no id
    // shows up in the checks after the loop.
    long long ids[2] = {-1, -1};
    for (const SipEvent& e : net->Events()) {
        if (e.kind != SipEvent::Data)
            continue;
        ASSERT_NE(e.handle.GetAddr(), nullptr);
        const long long id = e.handle.GetAddr()->GetConnectionId();
        if (e.transport == 0) {
            EXPECT_EQ(-1, id) << "a datagram has no connection";
            continue;
        }
        EXPECT_EQ(static_cast<long long>(e.handle.GetSocketSerial()), id) << "the accepted connection's serial";
        // Which message was logged first is not fixed, so the slot is picked by the data.
        ids[e.data == m[0] ? 0 : 1] = id;
    }
    EXPECT_NE(-1, ids[0]);
    EXPECT_NE(-1, ids[1]);
    EXPECT_NE(ids[0], ids[1]) << "two connections of one client address";

    // An outgoing connection's records carry its id too, the same on every
    // record of that connection.
    PlainListener far;
    ASSERT_TRUE(far.Open());
    CQuorSocketAddrHandle out;
    owner.Run([&] {
        ASSERT_TRUE(net->CaptureHandle(1, "127.0.0.1", far.port, out));
        EXPECT_TRUE(net->ConnectHandle(out));
    });
    CUniqueFd conn = far.Accept();
    ASSERT_TRUE(conn.IsValid());
    ASSERT_TRUE(WaitCount(SipEvent::Connected, 1));
    ASSERT_NE(out.GetAddr(), nullptr);
    EXPECT_EQ(static_cast<long long>(out.GetSocketSerial()), out.GetAddr()->GetConnectionId());
    EXPECT_NE(ids[0], out.GetAddr()->GetConnectionId());
    EXPECT_NE(ids[1], out.GetAddr()->GetConnectionId());
    // Incoming connections are logged as Accepted, so the Connected event is the outgoing one's;
    // its record must carry the id the captured handle has.
    for (const SipEvent& e : net->Events())
        if (e.kind == SipEvent::Connected) {
            ASSERT_NE(e.handle.GetAddr(), nullptr);
            EXPECT_EQ(out.GetAddr()->GetConnectionId(), e.handle.GetAddr()->GetConnectionId());
        }
    owner.Run([&] { net->ReleaseHandle(out); });
}

TEST_F(SipTransportFixture, SendsFromOtherThreadsLeaveFromTheOwnerThreadInOrder)
{
    const int port = Open(0);
    ASSERT_GT(port, 0);
    PlainDatagram peer;
    ASSERT_TRUE(peer.Open(port));
    ASSERT_TRUE(peer.Send("hello"));
    ASSERT_TRUE(WaitCount(SipEvent::Data, 1));
    const CQuorSocketAddrHandle h = net->Events()[0].handle;
    // The test thread is not the owner: both kinds of send are handed over.
    constexpr int kSends = 50;
    // Odd numbers go through the handle and even ones by address. Receiving m0 to m49 in sequence
    // shows that both ways share one order, not just that each keeps its own.
    for (int i = 0; i < kSends; ++i) {
        const std::string m = "m" + std::to_string(i);
        if (i % 2)
            net->SendToHandle(h, m.data(), static_cast<int>(m.size()));
        else
            net->SendTo(0, m.data(), static_cast<int>(m.size()), "127.0.0.1", peer.port);
    }
    for (int i = 0; i < kSends; ++i)
        EXPECT_EQ(peer.Receive(), "m" + std::to_string(i));
    // A send straight through the handle from this thread goes over as well.
    EXPECT_TRUE(h.SendRaw("direct", 6));
    EXPECT_EQ(peer.Receive(), "direct");
}

TEST_F(SipTransportFixture, BufferSizesAreForcedWherePermittedAndReadBack)
{
    // UDP has no socket yet, so its sizes cannot be set. TCP and TLS accept sizes while closed,
    // but reading TCP's back fails as there is nothing to read from.
    owner.Run([&] { EXPECT_FALSE(net->SetSocketBufferSize(0, 20000000, 20000000)); });
    ASSERT_GT(Open(0), 0);
    owner.Run([&] {
        EXPECT_TRUE(net->SetSocketBufferSize(1, 20000000, 20000000));
        EXPECT_TRUE(net->SetSocketBufferSize(2, 20000000, 20000000));
        int send = 0;
        int recv = 0;
        EXPECT_FALSE(net->GetSocketBufferSize(1, send, recv));
        ASSERT_TRUE(net->SetSocketBufferSize(0, 20000000, 20000000));
        ASSERT_TRUE(net->GetSocketBufferSize(0, send, recv));
        EXPECT_GT(send, 0);
        EXPECT_GT(recv, 0);
        // With the forcing option (root, or CAP_NET_ADMIN) the system's
        // limit does not apply; the kernel reports double what it keeps.
        if (::geteuid() == 0) {
            EXPECT_GE(send, 20000000);
            EXPECT_GE(recv, 20000000);
        }
        // -1 leaves a size as it is.
        ASSERT_TRUE(net->SetSocketBufferSize(0, -1, 300000));
        int send2 = 0;
        int recv2 = 0;
        ASSERT_TRUE(net->GetSocketBufferSize(0, send2, recv2));
        // Equal to the first reading, although the receive size was given a new value in the same
        // call.
        EXPECT_EQ(send2, send);
        EXPECT_LT(recv2, recv);
    });
}

}  // namespace
