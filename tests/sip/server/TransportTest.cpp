// The SIP transport of the server object on real loopback sockets: what is
// dropped before parsing, what the diagnostic copies carry, what leaves with
// which Via and Contact, the receive backlog, and the worker threads' life
// across opening and closing listeners. The server runs on a framework
// thread of its own, as on the SIP server thread.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "platform/Ipv4Address.h"
#include "platform/NetInterfaces.h"
#include "sip/server/CSocketHandleSIP.h"
#include "tests/sip/server/ServerTestSupport.h"

namespace {

using namespace servertest;

// Open(0) opens the UDP listener and Open(1) the TCP one, each returning its port. OnServer runs a
// block on the server's own thread, and m_target collects the diagnostics and errors the server
// reports.
class Transport : public ServerFixture {};

TEST_F(Transport, ShortDatagramsDroppedAndOnlyReceivedTextCopied)
{
    const int port = Open(0);
    ASSERT_GT(port, 0);
    // The first flag turns on copies of received text, the second copies of sent text.
    OnServer([&] { m_server->SetDiagnostics(true, false); });
    UdpPeer peer;
    // Eight bytes is the longest datagram shown to be dropped; the next one, with nine, passes and
    // is copied although it is no SIP message either.
    ASSERT_TRUE(peer.SendTo(port, "12345678"));
    ASSERT_TRUE(peer.SendTo(port, "123456789"));
    // The OPTIONS goes last as a marker: once it is answered, the two datagrams ahead of it have
    // been dealt with.
    ASSERT_TRUE(peer.SendTo(port, Request("OPTIONS", peer.Port(), "diag1")));
    const std::string answer = peer.Receive();
    EXPECT_EQ("SIP/2.0 200 OK", StartLine(answer));
    // The copies reach the target on their own path and may come later than the answer reaches the
    // peer, so the test waits for them.
    ASSERT_TRUE(m_target.WaitFor([&] { return m_target.diagnostics.size() >= 2; }));
    const auto d = m_target.Diagnostics();
    ASSERT_EQ(2u, d.size()) << "the 8-byte datagram is not even copied";
    EXPECT_FALSE(d[0].sent);
    EXPECT_EQ("123456789", d[0].text);
    EXPECT_EQ("127.0.0.1", d[0].ip);
    EXPECT_EQ(peer.Port(), d[0].port);
    EXPECT_FALSE(d[1].sent);
    EXPECT_EQ(0u, m_target.CountSent()) << "the send copy is off";
    EXPECT_TRUE(m_target.Errors().empty());
}

TEST_F(Transport, SendCopyCarriesTheAnswerAndItsDestination)
{
    const int port = Open(0);
    ASSERT_GT(port, 0);
    OnServer([&] { m_server->SetDiagnostics(false, true); });
    UdpPeer peer;
    ASSERT_TRUE(peer.SendTo(port, Request("OPTIONS", peer.Port(), "diag2")));
    const std::string answer = peer.Receive();
    ASSERT_FALSE(answer.empty());
    ASSERT_TRUE(m_target.WaitFor([&] { return !m_target.diagnostics.empty(); }));
    const auto d = m_target.Diagnostics();
    // Exactly one copy: the received OPTIONS is not copied while its flag is off.
    ASSERT_EQ(1u, d.size());
    EXPECT_TRUE(d[0].sent);
    // The copy equals the text that arrived on the wire, headers filled in by the transport
    // included.
    EXPECT_EQ(answer, d[0].text);
    EXPECT_EQ(peer.Port(), d[0].port);
}

TEST_F(Transport, UnparsableTextGetsNoAnswerAndNoEvent)
{
    const int port = Open(0);
    ASSERT_GT(port, 0);
    UdpPeer peer;
    ASSERT_TRUE(peer.SendTo(port, "THIS IS NOT SIP AT ALL\r\n\r\n"));
    // This one starts with a known method but has no request URI and an empty Via, so it fails
    // later in parsing than the line above.
    ASSERT_TRUE(peer.SendTo(port, "INVITE\r\nVia: \r\n\r\n\r\n"));
    // The next answer is that of the OPTIONS behind them: nothing came before it.
    ASSERT_TRUE(peer.SendTo(port, Request("OPTIONS", peer.Port(), "after-junk", "", 5)));
    const std::string answer = peer.Receive();
    EXPECT_EQ("SIP/2.0 200 OK", StartLine(answer));
    EXPECT_EQ("5 OPTIONS", Header(answer, "CSeq"));
    EXPECT_TRUE(m_target.Errors().empty());
    // This test never calls SetDiagnostics, so the empty list also shows that copies are off by
    // default.
    EXPECT_TRUE(m_target.Diagnostics().empty());
}

TEST_F(Transport, OptionsAnsweredWithOurUserAgentUnknownMethod405)
{
    const int port = Open(0);
    ASSERT_GT(port, 0);
    UdpPeer peer;
    ASSERT_TRUE(peer.SendTo(port, Request("OPTIONS", peer.Port(), "ua1")));
    const std::string ok = peer.Receive();
    EXPECT_EQ("SIP/2.0 200 OK", StartLine(ok)) << ok;
    EXPECT_EQ("QuorServerAiSDK/v2.0.0.2", Header(ok, "User-Agent")) << ok;
    EXPECT_EQ("SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.Port()) + ";branch=z9hG4bKua1;rport=" +
                  std::to_string(peer.Port()),
              Header(ok, "Via").substr(0, Header(ok, "Via").find(";received")))
        << "a response keeps its request's Via, its empty rport filled";
    // The Contact carries the port of our listener, not that of the peer.
    EXPECT_EQ("<sip:server@127.0.0.1:" + std::to_string(port) + ";transport=udp>", Header(ok, "Contact")) << ok;

    ASSERT_TRUE(peer.SendTo(port, Request("FROB", peer.Port(), "m405")));
    const std::string no = peer.Receive();
    EXPECT_EQ("SIP/2.0 405 Method Not Allowed", StartLine(no)) << no;

    // The name can be changed while the listener is open and shows in the next answer.
    OnServer([&] { m_server->SetUserAgentName("Another/1.0"); });
    ASSERT_TRUE(peer.SendTo(port, Request("OPTIONS", peer.Port(), "ua2")));
    EXPECT_EQ("Another/1.0", Header(peer.Receive(), "User-Agent"));
}

// Both messages are complete except for where they should go, so the false from Send can only come
// from the missing destination.
TEST_F(Transport, NothingSentWithoutARecordOrANextHopHost)
{
    ASSERT_GT(Open(0), 0);
    OnServer([&] {
        CMsgSIP response;
        response.SetStatusCode(200);
        response.SetReasonPhrase("OK");
        response.SetFrom("<sip:a@127.0.0.1>;tag=1");
        response.SetToUri("<sip:b@127.0.0.1>");
        response.SetCallId("norecord");
        response.SetCSeq("1 OPTIONS");
        // A response leaves by the peer address its request came from. This one was built by hand
        // and never had one.
        EXPECT_FALSE(m_server->Send(response)) << "a response whose peer address holds no record";

        CMsgSIP request;
        request.SetMethod("OPTIONS");
        request.SetRequestUri("sip:b@127.0.0.1");
        request.SetFrom("<sip:a@127.0.0.1>");
        request.SetTo("<sip:b@127.0.0.1>", "");
        request.SetCallId("nohost");
        request.SetCSeqNumber("OPTIONS", 1);
        // The next hop has neither user nor host, and the valid host in the request URI is not
        // used in its place.
        request.SetNextHopUri("<sip:@;transport=udp>");
        EXPECT_FALSE(m_server->Send(request)) << "a next hop without a host";
    });
}

TEST_F(Transport, TcpRequestCarriesTcpViaWithLocalAddressBranchAndRport)
{
    // The TCP listener is opened first because its port, not that of the outgoing connection, is
    // expected in Via and Contact.
    const int tcp = Open(1);
    ASSERT_GT(tcp, 0);
    TcpListener far;
    ASSERT_GT(far.Port(), 0);
    bool sent = false;
    OnServer([&] {
        CMsgSIP request;
        request.SetMethod("OPTIONS");
        request.SetRequestUri("sip:far@127.0.0.1");
        request.SetFrom("<sip:server@127.0.0.1>");
        request.SetTo("<sip:far@127.0.0.1>", "");
        request.SetCallId("tcp-via");
        request.SetCSeqNumber("OPTIONS", 1);
        request.SetContactUser("server", "");
        // The branch is set by the test so that the Via can be compared as a whole.
        CQuorString branch("z9hG4bKtcpvia");
        request.SetBranch(branch);
        // The next hop decides both address and transport; the request URI above names no port and
        // no transport.
        request.SetNextHopUri(("<sip:127.0.0.1:" + std::to_string(far.Port()) + ";transport=tcp>").c_str());
        sent = m_server->Send(request);
    });
    // Checked before reading, since without a sent request there would be nothing to accept.
    ASSERT_TRUE(sent);
    const std::string text = far.AcceptAndRead();
    ASSERT_FALSE(text.empty());
    // The rport is sent without a value: in a request it only asks the receiver to fill in the
    // source port.
    EXPECT_EQ("SIP/2.0/TCP 127.0.0.1:" + std::to_string(tcp) + ";branch=z9hG4bKtcpvia;rport", Header(text, "Via"))
        << text;
    EXPECT_EQ("<sip:server@127.0.0.1:" + std::to_string(tcp) + ";transport=tcp>", Header(text, "Contact")) << text;
}

// The one loopback destination the best-route answer puts behind a gateway.
class GatewayFor : public quor::platform::NetInterfaces {
public:
    explicit GatewayFor(const char* dest) { QuorParseIPv4(dest, m_dest); }
    bool ReadAddressTable(std::vector<quor::platform::InterfaceAddrRow>& rows) override
    {
        // An empty table with a true result means success with no interfaces, not a failed read.
        rows.clear();
        return true;
    }
    bool FindBestRoute(std::uint32_t destination, std::uint32_t, quor::platform::BestRoute& route) override
    {
        std::uint32_t gw = 0;
        QuorParseIPv4("192.0.2.1", gw);
        // The chosen destination gets a route with zero network and mask through 192.0.2.1. Any
        // other address gets a host route to itself with an all-ones mask and gateway 0, which
        // makes it directly reachable.
        route = destination == m_dest ? quor::platform::BestRoute{0, 0, gw, 1}
                                      : quor::platform::BestRoute{destination, 0xffffffffu, 0, 1};
        return true;
    }

private:
    std::uint32_t m_dest = 0;
};

TEST_F(Transport, RouteOfTheListenerPutsItsRouterIntoViaAndContact)
{
    GatewayFor net("127.0.0.2");
    auto* previous = quor::platform::SetNetInterfacesForTest(&net);
    const int port = Open(0);
    UdpPeer far("127.0.0.2");
    UdpPeer near("127.0.0.1");
    // Only the next hop and Call-ID differ between the two requests; the request URI stays the
    // same, so the route must be chosen by the next hop.
    auto sendTo = [&](const char* ip, int farPort, const char* callId) {
        OnServer([&] {
            CMsgSIP request;
            request.SetMethod("OPTIONS");
            request.SetRequestUri("sip:far@127.0.0.2");
            request.SetFrom("<sip:server@127.0.0.1>");
            request.SetTo("<sip:far@127.0.0.2>", "");
            request.SetCallId(callId);
            request.SetCSeqNumber("OPTIONS", 1);
            request.SetContactUser("server", "");
            request.SetNextHopUri(("<sip:" + std::string(ip) + ":" + std::to_string(farPort) + ">").c_str());
            EXPECT_TRUE(m_server->Send(request));
        });
    };
    OnServer([&] { EXPECT_TRUE(m_server->AddRoute("127.0.0.1", "203.0.113.9")); });
    sendTo("127.0.0.2", far.Port(), "routed");
    const std::string routed = far.Receive();
    sendTo("127.0.0.1", near.Port(), "direct");
    const std::string direct = near.Receive();
    OnServer([&] { m_server->CloseAllNetworks(); });
    quor::platform::SetNetInterfacesForTest(previous);

    const std::string p = std::to_string(port);
    EXPECT_EQ("203.0.113.9:" + p, Header(routed, "Via").substr(12, 12 + p.size())) << routed;
    EXPECT_EQ("<sip:server@203.0.113.9:" + p + ";transport=udp>", Header(routed, "Contact")) << routed;
    // The direct peer still sees the listener's own address, although a route exists for that
    // listener.
    EXPECT_EQ("<sip:server@127.0.0.1:" + p + ";transport=udp>", Header(direct, "Contact")) << direct;
}

// The listeners share the worker threads, which must run as long as one listener is open and stop
// with the last.
TEST_F(Transport, ClosingOneListenerLeavesTheOthersServed)
{
    const int udp = Open(0);
    ASSERT_GT(udp, 0);
    ASSERT_GT(Open(1), 0);
    OnServer([&] {
        m_server->CloseNetwork(1);
        EXPECT_TRUE(m_server->AreWorkersRunning());
    });
    UdpPeer peer;
    ASSERT_TRUE(peer.SendTo(udp, Request("OPTIONS", peer.Port(), "after-tcp-close")));
    EXPECT_EQ("SIP/2.0 200 OK", StartLine(peer.Receive()));
    // A second open of the running transport restarts nothing and keeps serving.
    ASSERT_GT(Open(1), 0);
    ASSERT_TRUE(peer.SendTo(udp, Request("OPTIONS", peer.Port(), "after-tcp-reopen")));
    EXPECT_EQ("SIP/2.0 200 OK", StartLine(peer.Receive()));
    OnServer([&] {
        // The UDP listener goes first this time: the TCP one alone keeps the workers running until
        // it is closed too.
        m_server->CloseNetwork(0);
        EXPECT_TRUE(m_server->AreWorkersRunning());
        m_server->CloseNetwork(1);
        EXPECT_FALSE(m_server->AreWorkersRunning());
    });
}

TEST_F(Transport, ReceiveBacklogPastItsQuotaDropsAndCounts)
{
    const int port = Open(0);
    ASSERT_GT(port, 0);
    // The diagnostic copy is made before the refusal: the refused messages
    // are still shown, and still dropped.
    for (const bool diagnostic : {false, true}) {
        SCOPED_TRACE(diagnostic ? "receive copy on" : "receive copy off");
        std::uint64_t before = 0;
        OnServer([&] {
            m_server->SetDiagnostics(diagnostic, false);
            // The drop counter keeps counting over both passes, so each pass measures from its own
            // starting value.
            before = m_server->GetRecvDropCount();
            // A quota of 0 leaves no room for even one message, so each of the three requests is
            // refused.
            m_server->SetRecvBacklogQuota(0);
        });
        UdpPeer peer;
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(peer.SendTo(port, Request("OPTIONS", peer.Port(), "quota")));
        std::uint64_t dropped = 0;
        // Polls for at most 2000 times 10 ms, about 20 seconds. The sleep is on the test's thread,
        // which leaves the server's thread free between the reads.
        for (int i = 0; i < 2000 && dropped < 3; ++i) {
            OnServer([&] { dropped = m_server->GetRecvDropCount() - before; });
            if (dropped < 3)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(3u, dropped);
        if (diagnostic) {
            ASSERT_TRUE(m_target.WaitFor([&] { return m_target.diagnostics.size() >= 3; }));
            EXPECT_EQ(3u, m_target.Diagnostics().size());
        } else {
            EXPECT_TRUE(m_target.Diagnostics().empty());
        }
        // Restored for the probe below and for the next pass, which uses the same server.
        OnServer([&] { m_server->SetRecvBacklogQuota(CQuorSocketSIP::kDefaultRecvBacklog); });
        ASSERT_TRUE(peer.SendTo(port, Request("OPTIONS", peer.Port(), "quota-lifted", "", 9)));
        const std::string answer = peer.Receive();
        // CSeq 9 marks the probe. An answer to one of the refused requests would have been read
        // first and failed here.
        EXPECT_EQ("9 OPTIONS", Header(answer, "CSeq")) << "none of the dropped ones was answered";
    }
}

TEST_F(Transport, PeerKeyIsPortIpConnectionAndAnswersLeaveOnTheFlow)
{
    const int udp = Open(0);
    const int tcp = Open(1);
    ASSERT_GT(udp, 0);
    ASSERT_GT(tcp, 0);
    UdpPeer peer;
    ASSERT_TRUE(peer.SendTo(udp, Request("OPTIONS", peer.Port(), "key-udp")));
    ASSERT_FALSE(peer.Receive().empty());
    // The key is port, address and connection id joined by colons. The id is printed unsigned, so
    // the -1 of a datagram appears as 18446744073709551615, which is 2 to the 64th minus 1.
    EXPECT_EQ(std::to_string(peer.Port()) + ":127.0.0.1:18446744073709551615", m_server->LastKey())
        << "a datagram's source has no connection";
    EXPECT_EQ(-1, m_server->LastConnectionId());

    // The key of a stream peer names its connection: the answer to each
    // request leaves on the request's own connection, whichever asked first.
    struct Seen {
        std::string key;
        long long connection;
    };
    // Sends one request and reads its answer before looking at the last key, so that key belongs
    // to this request. Requests must therefore go one at a time.
    const auto ask = [&](TcpClient& client, const char* callId) {
        EXPECT_TRUE(client.Send(Request("OPTIONS", client.LocalPort(), callId)));
        const std::string answer = client.ReadHeaders();
        EXPECT_EQ("SIP/2.0 200 OK", StartLine(answer)) << callId;
        EXPECT_EQ(std::string(callId) + "@127.0.0.1", Header(answer, "Call-ID")) << "an answer on another connection";
        return Seen{m_server->LastKey(), m_server->LastConnectionId()};
    };
    const auto keyOf = [](int port, long long connection) {
        // The same unsigned conversion as in the server's key; a plain -1 would otherwise print
        // differently.
        return std::to_string(port) + ":127.0.0.1:" + std::to_string(static_cast<unsigned long long>(connection));
    };
    TcpClient first(tcp);
    TcpClient second(tcp);
    ASSERT_GT(first.LocalPort(), 0);
    ASSERT_GT(second.LocalPort(), 0);
    // The second client asks first on purpose, so an answer sent simply on the oldest connection
    // would reach the wrong client.
    const Seen b = ask(second, "key-tcp-b");
    const Seen a = ask(first, "key-tcp-a");
    EXPECT_NE(-1, a.connection) << "a connection has an id";
    EXPECT_NE(-1, b.connection);
    EXPECT_NE(a.connection, b.connection);
    EXPECT_EQ(keyOf(first.LocalPort(), a.connection), a.key);
    EXPECT_EQ(keyOf(second.LocalPort(), b.connection), b.key);
    EXPECT_EQ(a.key, ask(first, "key-tcp-a2").key) << "one connection, one key";

    // A new connection from the very same address and port is another peer.
    const int reused = first.LocalPort();
    // An orderly close could leave the port in TIME_WAIT and keep the next client from binding it
    // again.
    first.Abort();
    TcpClient again(tcp, reused);
    ASSERT_EQ(reused, again.LocalPort());
    const Seen c = ask(again, "key-tcp-c");
    // Address and port are the same as before, so the connection id alone has to tell the two
    // peers apart.
    EXPECT_NE(a.connection, c.connection);
    EXPECT_NE(a.key, c.key) << "two connections from one peer address share a key";
    EXPECT_EQ(keyOf(reused, c.connection), c.key);
}

TEST_F(Transport, AddressFromBeforeAReopenNoLongerEqualsTheNewFlow)
{
    ASSERT_GT(Open(0), 0);
    CPeerAddrSIP before, copy, after;
    // Captures the address of a peer on the UDP listener; nothing is sent to port 5999.
    OnServer([&] { EXPECT_TRUE(m_server->CaptureHandle(0, "127.0.0.1", 5999, before)); });
    copy.Assign(before);
    EXPECT_TRUE(copy.IsEqual(before));
    OnServer([&] { m_server->CloseNetwork(0); });
    ASSERT_GT(Open(0), 0);
    // Listener type, address and port match the first capture, so only the reopening in between
    // can make the two differ.
    OnServer([&] { EXPECT_TRUE(m_server->CaptureHandle(0, "127.0.0.1", 5999, after)); });
    EXPECT_FALSE(after.IsEqual(before));
    // The two old addresses still equal each other after their listener is gone.
    EXPECT_TRUE(copy.IsEqual(before));
    // Emptied on the server's thread, so the destructors that run later on the test's thread find
    // nothing left to release.
    OnServer([&] {
        before = CPeerAddrSIP();
        copy = CPeerAddrSIP();
        after = CPeerAddrSIP();
    });
}

TEST(SocketHandle, EachServerThreadReachesItsOwnTransport)
{
    ServerThread a("xQuorServerThreadSIP-a");
    ServerThread b("xQuorServerThreadSIP-b");
    // Declared after the threads, so that on an early return the servers are destroyed while their
    // threads still exist.
    std::unique_ptr<CMainServerSIP> sa, sb;
    CSocketSIP* seenA = nullptr;
    CSocketSIP* seenB = nullptr;
    // Building the server on a thread makes it that thread's transport; nothing else registers it
    // here.
    ASSERT_TRUE(a.Run([&] { sa = std::make_unique<CMainServerSIP>(); }));
    ASSERT_TRUE(b.Run([&] { sb = std::make_unique<CMainServerSIP>(); }));
    a.Run([&] { seenA = CSocketHandleSIP::GetThreadTransport(); });
    b.Run([&] { seenB = CSocketHandleSIP::GetThreadTransport(); });
    EXPECT_EQ(sa.get(), seenA);
    EXPECT_EQ(sb.get(), seenB);
    EXPECT_EQ(nullptr, CSocketHandleSIP::GetThreadTransport()) << "no server on the test's thread";

    // Destroyed from another thread: its thread no longer reaches it.
    sa.reset();
    CMsgSIP message;
    // Starts as true, so the false checked below proves that Send ran and refused.
    bool sent = true;
    a.Run([&] {
        seenA = CSocketHandleSIP::GetThreadTransport();
        // A handle on a thread without a transport returns false instead of reaching for the
        // destroyed server.
        sent = CSocketHandleSIP().Send(message);
    });
    EXPECT_EQ(nullptr, seenA);
    EXPECT_FALSE(sent);
    // The other server is destroyed on the thread that built it, the counterpart to the reset from
    // the test's thread above.
    b.Run([&] { sb.reset(); });
}

}  // namespace
