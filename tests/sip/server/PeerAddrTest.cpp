/*
 * Checks the handle through which the server refers to a peer's address. Copying or assigning a
 * handle shares one record, so a reset through one holder is seen by the others, while CopyInto
 * moves contents between separate records. Equality depends on the transport and the socket's
 * serial as well as on the address, and an empty handle equals nothing.
 */
#include <gtest/gtest.h>

#include "runtime/CQuorThreadArena.h"
#include "sip/server/CPeerAddrSIP.h"

namespace {

CPeerSocketAddrSIP Addr(const char* ip, int port, int transport, unsigned long long serial, long long conn = 0)
{
    CPeerSocketAddrSIP a;
    a.ip = ip;
    a.port = port;
    a.transport = transport;
    a.socketSerial = serial;
    a.connectionId = conn;
    return a;
}

TEST(PeerAddr, EmptyHandleHoldsNothing)
{
    CPeerAddrSIP p;
    CQuorString ip, key, name;
    int port = 7;
    EXPECT_FALSE(p.GetAddrIP(ip, port));
    // A failed read leaves the caller's port as it was.
    EXPECT_EQ(7, port);
    p.GetKey(key);
    EXPECT_TRUE(key.IsEmpty());
    p.GetTransportText(name);
    EXPECT_TRUE(name.IsEmpty());
    EXPECT_FALSE(p.IsUDP() || p.IsTCP() || p.IsTLS());
    EXPECT_EQ(-1, p.GetConnectionId());
    // Without a record there is nothing to compare, so not even the handle itself is equal.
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
    // A reset without another address empties the shared record for every holder.
    c.Reset();
    EXPECT_FALSE(a.HasAddr());
    // The record stays attached after the reset; only its address is gone.
    EXPECT_TRUE(a.HasRecord());
}

TEST(PeerAddr, DifferentSocketSerialIsNotEqual)
{
    CPeerAddrSIP before, after;
    before.Create(Addr("10.0.0.1", 5060, 1, 1));
    after.Create(Addr("10.0.0.1", 5060, 1, 2));   // the same peer over a reopened socket
    EXPECT_FALSE(before.IsEqual(after));
    EXPECT_TRUE(before.IsDifferent(after));
    CPeerAddrSIP udp;
    udp.Create(Addr("10.0.0.1", 5060, 0, 1));
    EXPECT_FALSE(before.IsEqual(udp));
}

TEST(PeerAddr, KeyStartsWithPortThenLowerCaseIp)
{
    CPeerAddrSIP p;
    p.Create(Addr("Host.Example", 5080, 2, 3, 17));
    CQuorString key, name;
    p.GetKey(key);
    // Port 5080, the host in lower case and connection 17, joined by colons.
    EXPECT_STREQ("5080:host.example:17", key.GetBuffer());
    p.GetTransportText(name);
    EXPECT_STREQ("TLS", name.GetBuffer());
    EXPECT_TRUE(p.IsTLS());
}

TEST(PeerAddr, CopyIntoWritesContentsNotShare)
{
    CPeerAddrSIP a, b;
    a.Create(Addr("10.0.0.1", 5060, 0, 1));
    b.Create(Addr("10.0.0.2", 5062, 0, 1));
    // The argument is the source here: b takes over the contents of a, and a keeps its own record.
    b.CopyInto(a);
    CQuorString ip;
    int port = 0;
    ASSERT_TRUE(b.GetAddrIP(ip, port));
    EXPECT_STREQ("10.0.0.1", ip.GetBuffer());
    EXPECT_EQ(5060, port);
    EXPECT_NE(a.GetRecord(), b.GetRecord());
}

TEST(PeerAddr, WithEmptyRecordHasNoAddress)
{
    CPeerAddrSIP p = CPeerAddrSIP::WithEmptyRecord();
    EXPECT_TRUE(p.HasRecord());
    EXPECT_FALSE(p.HasAddr());
}

} // namespace
