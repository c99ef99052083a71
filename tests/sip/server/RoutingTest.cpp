// Routing of outgoing messages: the route tables, the per-destination cache
// of advertised addresses, the dotted-text helper and the envelope that puts
// the destination's transport and the advertised address into Via and Contact.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "platform/Ipv4Address.h"
#include "platform/NetInterfaces.h"
#include "runtime/CQuorThreadArena.h"
#include "sip/message/CMsgSIP.h"
#include "sip/server/CNetworkRouteSIP.h"
#include "sip/server/CRouteAddrCacheSIP.h"
#include "sip/server/CSendEnvelopeSIP.h"
#include "sip/server/ipv4_text.h"
#include "tests/support/SipHeader.h"

namespace {

using quor::platform::BestRoute;
using quor::platform::InterfaceAddrRow;
using quor::platform::NetInterfaces;

// Failure to parse is reported through EXPECT, because the fatal ASSERT macros need a function
// that returns void. The test therefore goes on with whatever the number then holds.
std::uint32_t Ip(const char* text)
{
    std::uint32_t a = 0;
    EXPECT_TRUE(QuorParseIPv4(text, a)) << text;
    return a;
}

// Every destination not listed is reached through the default gateway.
class GatewayNet final : public NetInterfaces {
public:
    // Succeeds with an empty table, so code under test sees a machine with no interface rows
    // rather than a failed read.
    bool ReadAddressTable(std::vector<InterfaceAddrRow>& rows) override
    {
        rows.clear();
        return true;
    }
    bool FindBestRoute(std::uint32_t destination, std::uint32_t, BestRoute& route) override
    {
        auto it = specific.find(destination);
        route = it != specific.end() ? it->second : BestRoute{0, 0, Ip("192.0.2.1"), 2};
        return true;
    }
    // Keyed by the number form that Ip returns, not by text.
    std::map<std::uint32_t, BestRoute> specific;
};

class RouteFixture : public ::testing::Test {
protected:
    // The setter hands back the interfaces that were in place. They are kept so that TearDown can
    // restore them before m_net is destroyed; otherwise later tests would use a dead object.
    void SetUp() override { m_previous = quor::platform::SetNetInterfacesForTest(&m_net); }
    void TearDown() override { quor::platform::SetNetInterfacesForTest(m_previous); }
    GatewayNet m_net;
    NetInterfaces* m_previous = nullptr;
};

TEST_F(RouteFixture, RouterAddressOnlyWhenARouteApplies)
{
    CNetworkRouteSIP sip;
    CQuorString out;
    sip.FindRouteIP("198.51.100.7", "10.0.0.5", out);
    EXPECT_STREQ("10.0.0.5", out.GetBuffer()) << "no route: the local address";

    ASSERT_TRUE(sip.AddRoute("10.0.0.5", "203.0.113.9"));
    sip.FindRouteIP("198.51.100.7", "10.0.0.5", out);
    EXPECT_STREQ("203.0.113.9", out.GetBuffer()) << "through the gateway: the router's address";
    sip.FindRouteIP("198.51.100.7", "10.0.0.6", out);
    EXPECT_STREQ("10.0.0.6", out.GetBuffer()) << "a local address without a route stays";

    sip.ClearRoutes();
    sip.FindRouteIP("198.51.100.7", "10.0.0.5", out);
    EXPECT_STREQ("10.0.0.5", out.GetBuffer());

    CNetworkRouteRTP rtp;
    ASSERT_TRUE(rtp.AddRoute("10.0.0.5", "203.0.113.10"));
    rtp.FindRouteIP("198.51.100.7", "10.0.0.5", out);
    EXPECT_STREQ("203.0.113.10", out.GetBuffer()) << "the media table is its own";
}

TEST(RouteAddrCache, StoresReplacesAndForgets)
{
    CRouteAddrCacheSIP cache;
    CQuorString ip;
    int port = 0;
    EXPECT_FALSE(cache.Lookup("10.1.1.1", ip, port));
    cache.Store("10.1.1.1", "192.168.0.2", 5060);
    cache.Store("10.1.1.1", "203.0.113.9", 5062);
    cache.Store("", "1.1.1.1", 1);
    EXPECT_EQ(1, cache.GetCount());
    ASSERT_TRUE(cache.Lookup("10.1.1.1", ip, port));
    EXPECT_STREQ("203.0.113.9", ip.GetBuffer());
    EXPECT_EQ(5062, port);
    EXPECT_FALSE(cache.Lookup("", ip, port));
    cache.Clear();
    EXPECT_FALSE(cache.Lookup("10.1.1.1", ip, port));
}

TEST(Ipv4Text, DottedInNetworkOrder)
{
    EXPECT_STREQ("127.0.0.1", Ipv4ToText(Ip("127.0.0.1")).GetBuffer());
    EXPECT_STREQ("255.255.255.255", Ipv4ToText(0xffffffffu).GetBuffer());
    EXPECT_STREQ("0.0.0.0", Ipv4ToText(0).GetBuffer());
}

// A peer address on a record of no socket, as the transport makes them.
CPeerAddrSIP Peer(const char* ip, int port, int transport)
{
    std::uint32_t number = 0;
    QuorParseIPv4(ip, number);
    CQuorSocketAddrHandle handle;
    handle.AttachNew(new CQuorSocketAddr(number, ip, port, transport, transport ? 3 : -1), 7);
    return CPeerAddrSIP(handle);
}

// The response test depends on this Via: its TCP transport, port 5070 and branch must come back in
// the answer, and it carries no rport or received of its own.
const char kRequest[] =
    "OPTIONS sip:bob@10.9.9.9 SIP/2.0\r\n"
    "Via: SIP/2.0/TCP 10.9.9.9:5070;branch=z9hG4bKpeer1\r\n"
    "From: <sip:alice@10.9.9.9>;tag=a1\r\n"
    "To: <sip:bob@10.9.9.9>\r\n"
    "Call-ID: route-1@10.9.9.9\r\n"
    "CSeq: 1 OPTIONS\r\n"
    "Max-Forwards: 70\r\n"
    "Content-Length: 0\r\n\r\n";

std::string Text(const CMsgSIP& m)
{
    CQuorString text;
    EXPECT_TRUE(m.ToText(text));
    return text.GetBuffer();
}

constexpr auto& Header = quor_test::SipHeader;

TEST(SendEnvelope, RequestOverTcpGetsTcpViaWithBranchAndRport)
{
    CQuorScopedArena arena;
    CMsgSIP request;
    ASSERT_TRUE(request.Parse(kRequest));
    CMsgSIP out;
    out.SetMethod("OPTIONS");
    out.SetRequestUri("sip:bob@10.9.9.9");
    out.SetFrom("<sip:server@10.0.0.5>");
    out.SetTo("<sip:bob@10.9.9.9>", "");
    out.SetCallId("env-1");
    out.SetCSeqNumber("OPTIONS", 1);
    out.SetContactUser("server", "");
    out.SetNextHopUri("<sip:10.9.9.9:5070;transport=tcp>");
    CQuorString branch("z9hG4bKenv1");
    out.SetBranch(branch);

    CSendEnvelopeSIP envelope(out);
    // The starting values differ from the expected ones, so a match proves that GetDestination
    // wrote them.
    int kind = 9, transport = 9, port = 0;
    CQuorString ip;
    CPeerAddrSIP peer;
    ASSERT_TRUE(envelope.GetDestination(kind, transport, ip, port, peer));
    EXPECT_EQ(CSendEnvelopeSIP::kKindNextHop, kind);
    EXPECT_EQ(1, transport);
    EXPECT_STREQ("10.9.9.9", ip.GetBuffer());
    EXPECT_EQ(5070, port);

    envelope.SetContact("203.0.113.9", 5062);
    envelope.SetVia("203.0.113.9", 5062, branch);
    const std::string text = Text(envelope.GetMessage());
    EXPECT_EQ("SIP/2.0/TCP 203.0.113.9:5062;branch=z9hG4bKenv1;rport", Header(text, "Via")) << text;
    EXPECT_EQ("<sip:server@203.0.113.9:5062;transport=tcp>", Header(text, "Contact")) << text;
    // The envelope's copy shares the caller's fields: a resend carries the same Via.
    EXPECT_EQ(Header(text, "Via"), Header(Text(out), "Via"));
}

// A response is sent to the peer address its request arrived from, not to a next-hop URI. Its Via
// belongs to the sender of the request, so the envelope may set Contact but must leave Via alone.
TEST(SendEnvelope, ResponseGoesBackOverItsRequestsFlowWithItsVias)
{
    CQuorScopedArena arena;
    CMsgSIP request;
    ASSERT_TRUE(request.Parse(kRequest));
    const CPeerAddrSIP from = Peer("10.9.9.9", 5070, 1);
    // The address has to be set before BuildResponse, since the envelope is given only the
    // response and must find the flow there.
    request.SetAddress(from);
    CMsgSIP response;
    ASSERT_TRUE(request.BuildResponse(200, "OK", response));

    CSendEnvelopeSIP envelope(response);
    int kind = 9, transport = 9, port = 0;
    CQuorString ip;
    CPeerAddrSIP peer;
    ASSERT_TRUE(envelope.GetDestination(kind, transport, ip, port, peer));
    EXPECT_EQ(CSendEnvelopeSIP::kKindPeer, kind);
    EXPECT_EQ(1, transport);
    EXPECT_TRUE(peer.IsEqual(from));
    envelope.SetContact("10.0.0.5", 5060);
    // Address and branch passed here must not appear in the text. The expected Via still has the
    // branch z9hG4bKpeer1 from the request.
    envelope.SetVia("10.0.0.5", 5060, "z9hG4bKnot-used");
    const std::string text = Text(envelope.GetMessage());
    // Marked with where the request came from (RFC 3261 section 18.2.1).
    EXPECT_EQ("SIP/2.0/TCP 10.9.9.9:5070;branch=z9hG4bKpeer1;rport=5070;received=10.9.9.9", Header(text, "Via"))
        << text;
    EXPECT_EQ("<sip:bob@10.0.0.5:5060;transport=tcp>", Header(text, "Contact")) << text;
}

// With a method but neither a next hop nor a peer address, the envelope stays unresolved and its
// kind is kKindNone.
TEST(SendEnvelope, NothingToResolve)
{
    CQuorScopedArena arena;
    CMsgSIP bare;
    bare.SetMethod("OPTIONS");
    CSendEnvelopeSIP envelope(bare);
    EXPECT_FALSE(envelope.IsResolved());
    EXPECT_EQ(CSendEnvelopeSIP::kKindNone, envelope.GetKind());
}

}  // namespace
