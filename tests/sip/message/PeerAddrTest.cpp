/*
 * Pins down how a SIP-layer peer address shares the transport's counted address record, and how a
 * transport address picks where to send. The first group copies, resets and compares handles and
 * checks the reference counts, so that a change made through one holder cannot show up in another.
 * The second group puts a peer handle and a next-hop URI into a CTransportAddrSIP and checks which
 * of the two decides the destination. Transports are numbers throughout: 0 is UDP, 1 TCP and 2
 * TLS.
 */
#include <gtest/gtest.h>

#include "runtime/CQuorThreadArena.h"
#include "sip/message/CPeerAddrSIP.h"
#include "tests/support/SocketAddrSupport.h"

namespace {

// Serial stands for the socket the address was seen on and takes part in equality; conn ends up as
// the last part of the key.
CQuorSocketAddrHandle Addr(const char* ip, int port, int transport, unsigned long long serial, long long conn = 0)
{
    return quortest::UnownedHandle(ip, port, transport, serial, conn);
}

TEST(PeerAddr, EmptyHandleHoldsNothing)
{
    CPeerAddrSIP p;
    CQuorString ip, key, name;
    // A value no call would produce here, to show that a failed GetAddrIP leaves the port as it
    // was.
    int port = 7;
    EXPECT_FALSE(p.GetAddrIP(ip, port));
    EXPECT_EQ(7, port);
    p.GetKey(key);
    EXPECT_TRUE(key.IsEmpty());
    p.GetTransportText(name);
    EXPECT_TRUE(name.IsEmpty());
    EXPECT_FALSE(p.IsUDP() || p.IsTCP() || p.IsTLS());
    EXPECT_EQ(-1, p.GetConnectionId());
    // Equality is not reflexive for an empty handle: without an address it does not even equal
    // itself.
    EXPECT_FALSE(p.IsEqual(p));
}

TEST(PeerAddr, CopiesShareOneRecord)
{
    CPeerAddrSIP a;
    a.Create(Addr("10.0.0.1", 5070, 1, 42, 9));
    CPeerAddrSIP b(a);
    CPeerAddrSIP c;
    c.Assign(a);
    EXPECT_TRUE(a.IsEqual(b));
    EXPECT_TRUE(b.IsEqual(c));
    EXPECT_EQ(a.GetRecord(), c.GetRecord());
    // One count each for a, b and c. After c.Reset() the count is 2: c has let go of the shared
    // record and holds one without an address.
    EXPECT_EQ(3, a.GetRecord()->GetRefCount());
    // A reset without another address empties this holder's address only: a
    // copy on another thread must never see the record change under it.
    c.Reset();
    EXPECT_TRUE(c.HasRecord());
    EXPECT_FALSE(c.HasAddr());
    EXPECT_TRUE(a.HasAddr());
    EXPECT_TRUE(a.IsEqual(b));
    EXPECT_EQ(2, a.GetRecord()->GetRefCount());
    CPeerAddrSIP none;
    none.Reset();                                   // no record: stays empty
    EXPECT_FALSE(none.HasRecord());
}

// The one comparison rule of the transport's records, seen through the SIP
// layer's handle: ports decide only when both are set.
struct SameAddrCase {
    const char* name;
    const char* ipA;
    int portA;
    const char* ipB;
    int portB;
    bool equal;
};
// Both 0 and -1 count as an unset port. The rule is therefore not transitive: port 5060 matches 0
// and 0 matches 5062, yet 5060 does not match 5062, so it cannot serve as the equality of a hash
// or sorted container.
constexpr SameAddrCase kSameAddr[] = {
    {"same_ip_and_port", "10.0.0.1", 5060, "10.0.0.1", 5060, true},
    {"set_ports_differ", "10.0.0.1", 5060, "10.0.0.1", 5062, false},
    {"port_zero_is_unset", "10.0.0.1", 0, "10.0.0.1", 5062, true},
    {"port_minus_one_is_unset", "10.0.0.1", 5060, "10.0.0.1", -1, true},
    {"ips_differ", "10.0.0.1", 5060, "10.0.0.2", 5060, false},
    {"empty_texts_never_match", "", 5060, "", 5060, false},
};

TEST(PeerAddr, ComparisonPortRule)
{
    for (const SameAddrCase& c : kSameAddr) {
        SCOPED_TRACE(c.name);
        CPeerAddrSIP a, b;
        // Transport and serial are the same on both sides, so the IP text and the port alone
        // decide the result.
        a.Create(Addr(c.ipA, c.portA, 0, 7));
        b.Create(Addr(c.ipB, c.portB, 0, 7));
        EXPECT_EQ(c.equal, a.IsEqual(b));
        EXPECT_EQ(c.equal, b.IsEqual(a));
        EXPECT_EQ(c.equal, a.GetHandle().IsSameAddr(b.GetHandle()));
    }
}

TEST(PeerAddr, SharesTheTransportsRecord)
{
    // The transport's handle and the SIP handle count one record.
    CQuorSocketAddrHandle transport;
    // The handle takes over the first reference of the new record, which is why the count below is
    // 2, for transport and peer, and nothing here releases it.
    transport.AttachNew(new CQuorSocketAddr(0, "10.0.0.5", 5070, CQuorSocketAddr::kTransportTCP, 12), 99);
    CPeerAddrSIP peer(transport);
    EXPECT_EQ(transport.GetAddr(), peer.GetRecord());
    EXPECT_EQ(2, transport.GetAddr()->GetRefCount());
    EXPECT_TRUE(peer.IsTCP());
    EXPECT_EQ(12, peer.GetConnectionId());
    EXPECT_EQ(99u, peer.GetSocketSerial());
    CPeerAddrSIP other;
    other.SetHandle(transport);
    EXPECT_TRUE(other.IsEqual(peer));
}

TEST(PeerAddr, DifferentSocketSerialIsNotEqual)
{
    CPeerAddrSIP before, after;
    before.Create(Addr("10.0.0.1", 5060, 1, 1));
    after.Create(Addr("10.0.0.1", 5060, 1, 2));   // the same peer over a reopened socket
    EXPECT_FALSE(before.IsEqual(after));
    EXPECT_TRUE(before.IsDifferent(after));
    // Differs from the first address in transport alone, as the serial is 1 in both.
    CPeerAddrSIP udp;
    udp.Create(Addr("10.0.0.1", 5060, 0, 1));
    EXPECT_FALSE(before.IsEqual(udp));
}

TEST(PeerAddr, KeyStartsWithPortThenLowerCaseIp)
{
    struct KeyCase {
        const char* ip;
        int port;
        long long connection;
        const char* key;
    };
    // The connection id is printed as an unsigned 64-bit number, so -1 becomes
    // 18446744073709551615. An IPv6 address brings its own colons: the port ends at the first
    // colon and the connection id starts after the last one.
    const KeyCase cases[] = {
        {"192.0.2.1", 5060, 0, "5060:192.0.2.1:0"},
        {"2001:DB8::A", 65535, 123456789012345LL, "65535:2001:db8::a:123456789012345"},
        {"Host.Example", 1, -1, "1:host.example:18446744073709551615"},
    };
    for (const KeyCase& c : cases) {
        CPeerAddrSIP a;
        a.Create(Addr(c.ip, c.port, 0, 1, c.connection));
        CQuorString key;
        a.GetKey(key);
        EXPECT_STREQ(c.key, key.GetBuffer());
    }
    CPeerAddrSIP p;
    // Neither the transport (2) nor the serial (3) appears in the key, so two addresses with equal
    // keys can still differ under IsEqual.
    p.Create(Addr("Host.Example", 5080, 2, 3, 17));
    CQuorString key, name;
    p.GetKey(key);
    EXPECT_STREQ("5080:host.example:17", key.GetBuffer());
    p.GetTransportText(name);
    EXPECT_STREQ("TLS", name.GetBuffer());
    EXPECT_TRUE(p.IsTLS());
}

TEST(PeerAddr, CopyIntoTakesTheAddressWithoutWritingTheOldRecord)
{
    CPeerAddrSIP a, b;
    a.Create(Addr("10.0.0.1", 5060, 0, 1));
    b.Create(Addr("10.0.0.2", 5062, 0, 1));
    CPeerAddrSIP bCopy(b);
    // The data flows from the argument to the object: b takes a's address. It must not do so by
    // writing into the record it shares with bCopy.
    b.CopyInto(a);
    CQuorString ip;
    int port = 0;
    ASSERT_TRUE(b.GetAddrIP(ip, port));
    EXPECT_STREQ("10.0.0.1", ip.GetBuffer());
    EXPECT_EQ(5060, port);
    ASSERT_TRUE(bCopy.GetAddrIP(ip, port));     // the old record is unchanged for its holders
    EXPECT_STREQ("10.0.0.2", ip.GetBuffer());
    CPeerAddrSIP empty;
    empty.CopyInto(a);                          // no record of its own: nothing
    EXPECT_FALSE(empty.HasRecord());
}

TEST(PeerAddr, WithEmptyRecordHasNoAddress)
{
    // Having a record and having an address are separate states; code that needs an address must
    // ask HasAddr, since HasRecord is true here as well.
    CPeerAddrSIP p = CPeerAddrSIP::WithEmptyRecord();
    EXPECT_TRUE(p.HasRecord());
    EXPECT_FALSE(p.HasAddr());
}

} // namespace

#include "sip/message/CTransportAddrSIP.h"

namespace {

struct ResolveCase {
    const char* name;
    const char* nextHop;
    int peerTransport;        // -1: no peer address
    bool ok;
    // 0 when the next-hop URI decided, 1 when the peer address did, -1 when neither could.
    int kind;
    int transport;
    const char* host;
    int port;
};

// The next hop wins whenever it parses. Within it maddr replaces the host, an explicit port is
// kept, and otherwise TLS gets 5061 and UDP 5060. A URI without a transport parameter borrows the
// peer's transport but not its address: with a TLS peer, h.example resolves to port 5061. An empty
// or unparsable URI falls back to the peer.
constexpr ResolveCase kResolve[] = {
    {"tls_with_maddr_goes_to_maddr", "<sip:h.example;transport=tls;maddr=10.0.0.9>", -1, true, 0, 2, "10.0.0.9", 5061},
    {"tls_with_port_keeps_port", "sip:h.example:5081;transport=TLS", -1, true, 0, 2, "h.example", 5081},
    {"tcp_parameter", "<sip:h.example:5070;transport=TCP>", 0, true, 0, 1, "h.example", 5070},
    {"udp_default_port", "<sip:h.example>", -1, true, 0, 0, "h.example", 5060},
    {"no_parameter_takes_peer_transport", "<sip:h.example>", 2, true, 0, 2, "h.example", 5061},
    {"peer_when_no_next_hop", "", 1, true, 1, 1, "10.1.1.1", 5072},
    {"peer_when_next_hop_does_not_parse", "\"unclosed <sip:x@y>", 0, true, 1, 0, "10.1.1.1", 5072},
    {"nothing_to_resolve", "", -1, false, -1, 0, "", 0},
};

TEST(TransportAddr, ResolveTable)
{
    CQuorScopedArena arena;
    for (const ResolveCase& c : kResolve) {
        SCOPED_TRACE(c.name);
        CTransportAddrSIP t;
        t.SetNextHopUri(c.nextHop);
        if (c.peerTransport >= 0)
            t.GetPeerAddr().Create(Addr("10.1.1.1", 5072, c.peerTransport, 5));
        // 9 is in no row, so the -1 expected for the failing row must have been written by the
        // call.
        int kind = 9, transport = 0, port = 0;
        CQuorString host;
        CPeerAddrSIP peer;
        EXPECT_EQ(c.ok, t.ResolveTransport(kind, transport, host, port, peer));
        EXPECT_EQ(c.kind, kind);
        if (!c.ok)
            continue;
        EXPECT_EQ(c.transport, transport);
        EXPECT_STREQ(c.host, host.GetBuffer());
        EXPECT_EQ(c.port, port);
        // The peer is handed out only when it is the destination. In the other rows the result
        // stays unequal, even where a peer was set, as in tcp_parameter.
        EXPECT_EQ(c.kind == 1, peer.IsEqual(t.GetPeerAddr()));
    }
}

TEST(TransportAddr, AssignSharesPeerAndCopiesFields)
{
    CQuorScopedArena arena;
    CTransportAddrSIP a;
    a.GetPeerAddr().Create(Addr("10.0.0.1", 5060, 0, 1));
    a.SetNextHopUri("<sip:proxy.example;lr>");
    a.SetResolved(0, "proxy.example", 5060);
    CTransportAddrSIP b;
    b.Assign(a);
    EXPECT_EQ(a.GetPeerAddr().GetRecord(), b.GetPeerAddr().GetRecord());
    EXPECT_STREQ("<sip:proxy.example;lr>", b.GetNextHopUri().GetBuffer());
    EXPECT_EQ(0, b.GetResolvedKind());
    EXPECT_EQ(5060, b.GetResolvedPort());
    // Unresolved is -1, because 0 is already a valid kind.
    CTransportAddrSIP fresh;
    EXPECT_EQ(-1, fresh.GetResolvedKind());
    EXPECT_EQ(-1, fresh.GetResolvedPort());
    EXPECT_FALSE(fresh.GetPeerAddr().HasRecord());
}

} // namespace
