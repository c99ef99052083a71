/*
 * Tests the counted handles that share a socket's address records, the serial numbers that tell
 * sockets apart, and the exact text of socket error reports. The sockets defined here create a
 * record, keep it in their own list and give out a handle; the handle answers address questions
 * from the record and passes sends and releases back to the owning socket. A socket must call
 * DetachAll before it goes, after which its handles still know their address but reach no owner.
 * The threaded tests run that detach against calls still in progress. The report tests collect
 * lines through a sink and read the last error code separately.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/CQuorSocketAddr.h"
#include "net/quor_socket_error.h"
#include "platform/Ipv4Address.h"
#include "runtime/CQuorSocketErrorHandler.h"
#include "tests/net/NetTestSupport.h"
#include "tests/support/WaitUntil.h"

namespace {

// The parse result is not looked at, so callers must pass a valid dotted address.
std::uint32_t Num(const char* ip)
{
    std::uint32_t n = 0;
    QuorParseIPv4(ip, n);
    return n;
}

// A socket that owns records and counts what its holders ask of it.
class FakeSocket : public CQuorSocketAddrAccess, public CQuorSocketId {
public:
    // The detach belongs in this destructor and not in a base class: while it runs, the SendRaw
    // and Release overrides below still exist for a call coming in through a handle.
    ~FakeSocket() override { DetachAll(); }

    // Number and text are separate arguments so that a test can pair them freely, for example
    // number 0 with the text "host". The record joins the socket's list first, then the handle
    // attaches to it as its first holder.
    CQuorSocketAddrHandle Make(std::uint32_t number, const char* ip, int port, int transport)
    {
        auto* record = new CQuorSocketAddr(number, ip, port, transport);
        AddAddr(record);
        CQuorSocketAddrHandle h;
        h.AttachNew(record, GetSocketSerial());
        return h;
    }
    CQuorSocketAddrHandle Make(const char* ip, int port, int transport = 0) { return Make(Num(ip), ip, port, transport); }

    void SendRaw(const char* data, int len, const char* ip, int port) override
    {
        // Needed because several threads send through copies of one handle in the thread test
        // below.
        std::lock_guard lock(m_mutex);
        sends.push_back(std::string(data, static_cast<std::size_t>(len)) + "@" + ip + ":" + std::to_string(port));
    }
    bool Connect() override { return true; }
    // Goes up when a linked handle lets go of its connection; handles that are not linked never
    // add to it.
    void Release() override { ++releases; }

    std::vector<std::string> sends;
    std::atomic<int> releases{0};

private:
    std::mutex m_mutex;
};

TEST(SocketAddrHandle, CountFollowsTheHoldersAndTheLastOneUnlinksTheRecord)
{
    FakeSocket s;
    CQuorSocketAddrHandle h = s.Make("10.0.0.1", 5060);
    ASSERT_TRUE(h.HasAddr());
    EXPECT_EQ(h.GetAddr()->GetRefCount(), 1);
    EXPECT_EQ(h.GetSocketSerial(), s.GetSocketSerial());
    {
        CQuorSocketAddrHandle copy(h);
        CQuorSocketAddrHandle assigned;
        assigned.Assign(h);
        // The three holders are h, copy and assigned. Leaving the block drops two of them and the
        // count is 1 again.
        EXPECT_EQ(h.GetAddr()->GetRefCount(), 3);
        EXPECT_EQ(copy.GetSocketSerial(), s.GetSocketSerial());
        CQuorSocketAddrHandle& alias = assigned;
        assigned = alias;                        // shares its own record: nothing freed
        EXPECT_EQ(h.GetAddr()->GetRefCount(), 3);
    }
    EXPECT_EQ(h.GetAddr()->GetRefCount(), 1);
    EXPECT_EQ(s.GetAddrCount(), 1);
    CQuorSocketAddrHandle second = s.Make("10.0.0.2", 5060);
    EXPECT_EQ(s.GetAddrCount(), 2);
    // h was the only holder of its record, so letting go also takes the record out of the socket's
    // list, from 2 down to 1. The handle is then like a new one, without address or serial.
    h.AssignOrReset(nullptr);
    EXPECT_FALSE(h.HasAddr());
    EXPECT_EQ(h.GetSocketSerial(), CQuorSocketId::kNoSerial);
    EXPECT_EQ(s.GetAddrCount(), 1);
    h.AssignOrReset(&second);
    EXPECT_EQ(second.GetAddr()->GetRefCount(), 2);
}

TEST(SocketAddrHandle, EmptyHandleAnswersNothing)
{
    CQuorSocketAddrHandle h;
    CQuorString ip;
    // The outputs start at 7 so that a failed query can be seen to leave the port untouched.
    int port = 7;
    int transport = 7;
    std::uint32_t number = 7;
    EXPECT_FALSE(h.HasAddr());
    EXPECT_FALSE(h.GetAddrText(ip, port));
    EXPECT_FALSE(h.GetAddrEx(ip, port, transport));
    EXPECT_FALSE(h.GetAddrNum(number, port));
    EXPECT_EQ(port, 7);
    EXPECT_STREQ(h.GetTransportName(), "");
    EXPECT_FALSE(h.IsUDP() || h.IsTCP() || h.IsTLS());
    EXPECT_EQ(h.GetSocketSerial(), CQuorSocketId::kNoSerial);
    // An empty handle equals nothing, not even itself.
    EXPECT_FALSE(h.IsEqual(h));
    EXPECT_FALSE(h.SendRaw("x", 1));
}

TEST(SocketAddrHandle, AddressAnswers)
{
    FakeSocket s;
    CQuorSocketAddrHandle h = s.Make("192.168.1.20", 5070, 2);
    // The outputs start with values the record does not hold, so a match proves that the call
    // wrote them.
    CQuorString ip;
    int port = 0;
    int transport = -1;
    std::uint32_t number = 0;
    ASSERT_TRUE(h.GetAddrEx(ip, port, transport));
    EXPECT_STREQ(ip.GetBuffer(), "192.168.1.20");
    EXPECT_EQ(port, 5070);
    EXPECT_EQ(transport, 2);
    ASSERT_TRUE(h.GetAddrNum(number, port));
    EXPECT_EQ(number, Num("192.168.1.20"));
}

TEST(SocketAddrHandle, RecordKeepsItsTextWhateverItsLength)
{
    // Around the length a record holds in itself, and well past it.
    const std::string lengths[] = {"", "1", std::string(47, 'a'), std::string(48, 'b'), std::string(49, 'c'),
                                   std::string(300, 'd')};
    FakeSocket s;
    for (const std::string& text : lengths) {
        SCOPED_TRACE(text.size());
        // The number is 0 here, so the text is all the record has to go by.
        CQuorSocketAddrHandle h = s.Make(0, text.c_str(), 5060, 0);
        EXPECT_EQ(h.GetAddr()->GetIPText().GetLength(), static_cast<int>(text.size()));
        EXPECT_EQ(h.GetAddr()->GetIPText().IsEmpty(), text.empty());
        CQuorString ip;
        int port = 0;
        ASSERT_TRUE(h.GetAddrText(ip, port));
        EXPECT_EQ(std::string(ip.GetBuffer()), text);
    }
    // A null text is stored like an empty one, and reading it back gives an empty string rather
    // than a null pointer.
    CQuorSocketAddrHandle none = s.Make(0, nullptr, 5060, 0);
    EXPECT_TRUE(none.GetAddr()->GetIPText().IsEmpty());
    EXPECT_STREQ(none.GetAddr()->GetIPText().GetBuffer(), "");
}

TEST(SocketAddrHandle, SocketMakesARecordFromTheNumericAddress)
{
    FakeSocket s;
    CQuorSocketAddrHandle h;
    s.MakeAddr(Num("172.16.0.9"), 5080, 0, s.GetSocketSerial(), h);
    CQuorString ip;
    int port = 0;
    ASSERT_TRUE(h.GetAddrText(ip, port));
    EXPECT_STREQ(ip.GetBuffer(), "172.16.0.9");
    EXPECT_EQ(port, 5080);
    // The socket's list holds the record too, yet the count is 1: only handles are counted, not
    // the list.
    EXPECT_EQ(h.GetAddr()->GetRefCount(), 1);
    EXPECT_EQ(h.GetOwner(), &s);
    EXPECT_EQ(s.GetAddrCount(), 1);
    EXPECT_TRUE(h.IsUDP());
}

struct NameCase {
    const char* name;
    int transport;
    const char* text;
    bool udp, tcp, tls;
};
// Number 7 lies outside the three known transports. It must give an empty name and no flag, rather
// than fall back to one of them.
constexpr NameCase kNameCases[] = {
    {"udp", 0, "UDP", true, false, false},
    {"tcp", 1, "TCP", false, true, false},
    {"tls", 2, "TLS", false, false, true},
    {"unknown_transport", 7, "", false, false, false},
};

TEST(SocketAddrHandle, TransportNamesAndFlags)
{
    FakeSocket s;
    for (const NameCase& c : kNameCases) {
        SCOPED_TRACE(c.name);
        CQuorSocketAddrHandle h = s.Make("10.0.0.1", 5060, c.transport);
        EXPECT_STREQ(h.GetTransportName(), c.text);
        EXPECT_EQ(h.IsUDP(), c.udp);
        EXPECT_EQ(h.IsTCP(), c.tcp);
        EXPECT_EQ(h.IsTLS(), c.tls);
    }
}

struct SameCase {
    const char* name;
    std::uint32_t numberA;
    const char* ipA;
    int portA;
    std::uint32_t numberB;
    const char* ipB;
    int portB;
    bool same;
};
// These two are computed at program start and must stay above the table: initialisation within a
// file follows the order of definition, so a table placed first would read them as 0.
const std::uint32_t kTen = Num("10.0.0.1");
const std::uint32_t kEleven = Num("10.0.0.11");
const SameCase kSameCases[] = {
    {"same_ip_same_port", kTen, "10.0.0.1", 5060, kTen, "10.0.0.1", 5060, true},
    {"ports_differ", kTen, "10.0.0.1", 5060, kTen, "10.0.0.1", 5061, false},
    {"port_zero_is_unset", kTen, "10.0.0.1", 0, kTen, "10.0.0.1", 5061, true},
    {"port_minus_one_is_unset", kTen, "10.0.0.1", 5060, kTen, "10.0.0.1", -1, true},
    {"ips_differ", kTen, "10.0.0.1", 5060, kEleven, "10.0.0.11", 5060, false},
    {"numbers_unknown_texts_equal", 0, "10.0.0.1", 5060, 0, "10.0.0.1", 5060, true},
    {"numbers_unknown_texts_empty", 0, "", 5060, 0, "", 5060, false},
    {"numbers_equal_texts_differ", kTen, "10.0.0.1", 5060, kTen, "010.0.0.1", 5060, true},
    {"texts_compare_bytes", 0, "host", 5060, 0, "HOST", 5060, false},
    {"long_names_equal", 0, "a-name-longer-than-any-address-text.example.org", 5060, 0,
     "a-name-longer-than-any-address-text.example.org", 5060, true},
    {"long_names_differ_at_the_end", 0, "a-name-longer-than-any-address-text.example.org", 5060, 0,
     "a-name-longer-than-any-address-text.example.com", 5060, false},
};

TEST(SocketAddrHandle, IsSameAddrTable)
{
    FakeSocket s;
    for (const SameCase& c : kSameCases) {
        SCOPED_TRACE(c.name);
        CQuorSocketAddrHandle a = s.Make(c.numberA, c.ipA, c.portA, 0);
        CQuorSocketAddrHandle b = s.Make(c.numberB, c.ipB, c.portB, 0);
        EXPECT_EQ(a.IsSameAddr(b), c.same);
        // Asked both ways round, since the answer must not depend on which side has the unset
        // port.
        EXPECT_EQ(b.IsSameAddr(a), c.same);
    }
}

TEST(SocketAddrHandle, SameAddressOverAnotherSocketIsNotEqual)
{
    FakeSocket first;
    FakeSocket second;
    // If the serials were equal, the IsEqual checks on otherSocket would prove nothing.
    ASSERT_NE(first.GetSocketSerial(), second.GetSocketSerial());
    CQuorSocketAddrHandle a = first.Make("10.0.0.1", 5060, 1);
    CQuorSocketAddrHandle sameSocket = first.Make("10.0.0.1", 5060, 1);
    CQuorSocketAddrHandle otherSocket = second.Make("10.0.0.1", 5060, 1);
    CQuorSocketAddrHandle otherTransport = first.Make("10.0.0.1", 5060, 2);
    // IsSameAddr looks at the address alone, so the same address on another socket passes. IsEqual
    // also wants the same socket and the same transport, and each of these is varied on its own
    // below.
    EXPECT_TRUE(a.IsSameAddr(otherSocket));
    EXPECT_FALSE(a.IsEqual(otherSocket));
    EXPECT_TRUE(a.IsEqual(sameSocket));
    EXPECT_FALSE(a.IsEqual(otherTransport));
    EXPECT_FALSE(a.IsEqual(CQuorSocketAddrHandle()));
}

TEST(SocketAddrHandle, CopyOfALinkedHandleIsNotLinked)
{
    FakeSocket s;
    {
        CQuorSocketAddrHandle h = s.Make("10.0.0.1", 5060, 1);
        // The link belongs to this one handle and not to the shared record, so a copy takes the
        // address without the duty to release. The releases then add up step by step: 1 from
        // Unlink, 2 from Assign, 3 from the destructor at the end of the block.
        h.SetLinked();
        {
            CQuorSocketAddrHandle copy(h);
            EXPECT_FALSE(copy.IsLinked());
        }
        EXPECT_EQ(s.releases.load(), 0);
        h.Unlink();
        EXPECT_EQ(s.releases.load(), 1);
        h.Unlink();                              // not linked any more: nothing
        EXPECT_EQ(s.releases.load(), 1);
        h.SetLinked();
        CQuorSocketAddrHandle other = s.Make("10.0.0.2", 5060, 1);
        h.Assign(other);                         // lets go of the claimed connection
        EXPECT_EQ(s.releases.load(), 2);
        EXPECT_FALSE(h.IsLinked());
        // Linked again so that the destructor has a connection to let go of.
        h.SetLinked();
    }
    EXPECT_EQ(s.releases.load(), 3);             // the linked handle's end
}

TEST(SocketAddrHandle, AfterTheSocketDetachedItsRecordsHandlesAnswerButCannotSend)
{
    auto s = std::make_unique<FakeSocket>();
    CQuorSocketAddrHandle h = s->Make("10.0.0.1", 5060);
    // A second record with the same address, kept to compare with once both have lost their owner.
    CQuorSocketAddrHandle peer = s->Make("10.0.0.1", 5060);
    EXPECT_TRUE(h.SendRaw("hello", 5));
    ASSERT_EQ(s->sends.size(), 1u);
    EXPECT_EQ(s->sends[0], "hello@10.0.0.1:5060");
    // Empties the socket's list and cuts the records off from their owner. The records themselves
    // live on, because h and peer still hold them.
    s->DetachAll();
    EXPECT_EQ(s->GetAddrCount(), 0);
    EXPECT_FALSE(h.SendRaw("again", 5));
    EXPECT_EQ(s->sends.size(), 1u);
    EXPECT_EQ(h.GetOwner(), nullptr);
    CQuorString ip;
    int port = 0;
    EXPECT_TRUE(h.GetAddrText(ip, port));
    EXPECT_STREQ(ip.GetBuffer(), "10.0.0.1");
    EXPECT_TRUE(h.IsSameAddr(peer));
    // The holders outlive the socket; their last release touches no owner.
    h.SetLinked();
    // The destructor calls DetachAll a second time, which must do nothing on an empty list. After
    // that h is still linked, but its release finds no owner to call.
    s.reset();
    h.AssignOrReset(nullptr);
}

// A socket whose SendRaw and Release hold on until the socket's destructor has
// begun, then look for whether DetachAll already let the destructor through.
class SlowSocket : public CQuorSocketAddrAccess, public CQuorSocketId {
public:
    ~SlowSocket() override
    {
        // Has to be set before DetachAll. Hold waits for this flag while DetachAll waits for Hold,
        // so the other order would leave each waiting for the other.
        destroying = true;
        DetachAll();
        detached = true;
    }
    CQuorSocketAddrHandle Make()
    {
        CQuorSocketAddrHandle h;
        MakeAddr(Num("10.0.0.1"), 5060, CQuorSocketAddr::kTransportTCP, GetSocketSerial(), h);
        return h;
    }
    void SendRaw(const char*, int, const char*, int) override { Hold(); }
    void Release() override { Hold(); }
    void Hold()
    {
        // Tells the test that the call is now inside the socket. The closing thread starts only
        // after that, so its DetachAll meets a call in progress.
        entered = true;
        quor_test::WaitUntil([&] { return destroying.load(); });
        // A bounded look for what must not happen: DetachAll returning while
        // this slot still runs. It never comes when the owner is kept alive,
        // so this wait ends by its bound.
        detachedDuringCall = quor_test::WaitUntil([&] { return detached.load(); }, std::chrono::milliseconds(300));
        // The last thing Hold does with the socket, since the closing thread deletes the object
        // once it has seen the count reach 1.
        ++calls;
    }
    std::atomic<bool> entered{false};
    std::atomic<bool> destroying{false};
    std::atomic<bool> detached{false};
    std::atomic<bool> detachedDuringCall{false};
    std::atomic<int> calls{0};
};

TEST(SocketAddrHandle, SendRawAndUnlinkKeepTheOwnerAliveForTheCall)
{
    // Both ways from a handle into its owner are tried: SendRaw, and Release by way of Unlink. For
    // the second the handle must be linked first, as Unlink does nothing otherwise.
    for (const bool viaUnlink : {false, true}) {
        SCOPED_TRACE(viaUnlink ? "unlink" : "send_raw");
        // A plain pointer, because the closing thread deletes the socket itself.
        auto* socket = new SlowSocket;
        CQuorSocketAddrHandle h = socket->Make();
        if (viaUnlink)
            h.SetLinked();
        // These copies outlive the socket, which is gone by the time they are checked. The flag
        // starts as true, so the test fails if the closing thread never gets as far as filling it
        // in.
        std::atomic<bool> detachedDuringCall{true};
        std::atomic<int> calls{0};
        std::thread caller([&] {
            if (viaUnlink)
                h.Unlink();
            else
                EXPECT_TRUE(h.SendRaw("x", 1));
        });
        ASSERT_TRUE(quor_test::WaitUntil([&] { return socket->entered.load(); }));
        // The socket's own thread closes it while the call runs: its
        // DetachAll must wait for the call before the socket may go.
        std::thread closer([&] {
            // Takes the destructor's steps by hand, so that the results can be read between the
            // detach and the delete. The destructor then repeats them with nothing left to detach.
            socket->destroying = true;
            socket->DetachAll();
            socket->detached = true;
            ASSERT_TRUE(quor_test::WaitUntil([&] { return socket->calls.load() == 1; }));
            detachedDuringCall = socket->detachedDuringCall.load();
            calls = socket->calls.load();
            delete socket;
        });
        caller.join();
        closer.join();
        EXPECT_EQ(1, calls.load());
        EXPECT_FALSE(detachedDuringCall.load());
        EXPECT_FALSE(h.SendRaw("y", 1));        // detached: nothing reaches the gone socket
    }
}

TEST(SocketAddrHandle, AnOwnersSlotMayDetachItsOwnSocket)
{
    // A slot that closes its own socket on the calling thread is not waited for.
    struct SelfClosing : CQuorSocketAddrAccess, CQuorSocketId {
        ~SelfClosing() override { DetachAll(); }
        // The detach runs inside the very call it would normally wait for, so waiting here would
        // never end. SendRaw on the handle still returns true, since the call did reach the owner.
        void SendRaw(const char*, int, const char*, int) override { DetachAll(); }
    } socket;
    CQuorSocketAddrHandle h;
    socket.MakeAddr(Num("10.0.0.1"), 5060, CQuorSocketAddr::kTransportUDP, socket.GetSocketSerial(), h);
    EXPECT_TRUE(h.SendRaw("x", 1));
    EXPECT_EQ(nullptr, h.GetOwner());
}

TEST(SocketAddrHandle, HandlesCopiedAndDroppedOnManyThreadsKeepTheCount)
{
    FakeSocket s;
    CQuorSocketAddrHandle h = s.Make("10.0.0.1", 5060);
    CQuorSocketAddrHandle detachedLater = s.Make("10.0.0.2", 5060);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each round takes and drops one holder of each record, one through the copy constructor
        // and one through Assign, so 4 threads change each count 160000 times in total.
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                CQuorSocketAddrHandle copy(h);
                CQuorSocketAddrHandle other;
                other.Assign(detachedLater);
                (void)copy.SendRaw("", 0);
            }
        });
    }
    // Falls at an unknown point among the loops, so a SendRaw may find the owner or not and its
    // result is ignored. Only the counts have to come out right.
    s.DetachAll();
    for (std::thread& t : threads)
        t.join();
    // Valid only after the joins: with all copies gone, each record is back to the one handle
    // declared here.
    EXPECT_EQ(h.GetAddr()->GetRefCount(), 1);
    EXPECT_EQ(detachedLater.GetAddr()->GetRefCount(), 1);
}

TEST(SocketId, SerialsSkipZeroAndTheLastValue)
{
    // From 2^64-3 the next serial is 2^64-2. The two values after that, 2^64-1 and 0, are passed
    // over, so the following one is 1. The counter is shared by all sockets, so a and b carry on
    // with 2 and 3.
    CQuorSocketId::SetSerialCounter(UINT64_MAX - 2);
    EXPECT_EQ(CQuorSocketId::NextSerial(), UINT64_MAX - 1);   // 2^64-2 is the last serial
    EXPECT_EQ(CQuorSocketId::NextSerial(), 1u);
    CQuorSocketId a;
    CQuorSocketId b;
    EXPECT_EQ(a.GetSocketSerial(), 2u);
    EXPECT_EQ(b.GetSocketSerial(), 3u);
}

// --- the report line

struct ReportCase {
    const char* name;
    int socketType;
    int sysError;
    int code;
    const char* address;
    int port;
    const char* line;
};
// A system error of -1 prints as "Unknown", while 98 is the Linux number for an address in use and
// prints the system's text. Null and empty addresses look the same in the line, and the port is
// printed as given, even -1. An unknown socket type or error number still yields a full line.
constexpr ReportCase kReportCases[] = {
    {"no_system_error_null_address", 0, -1, 264, nullptr, 5060,
     "ThreadName: , QuorError: Provided addr is not valid [264], SysError: Unknown [-1], SocketType: UDP, "
     "Addr: <No AddrIP>:5060"},
    {"empty_address_no_port", 1, -1, 265, "", -1,
     "ThreadName: , QuorError: Unable to bind socket addr or IP [265], SysError: Unknown [-1], SocketType: TCP, "
     "Addr: <No AddrIP>:-1"},
    {"system_error_text", 2, 98, 266, "127.0.0.1", 5061,
     "ThreadName: , QuorError: Failed to allocate socket port or provided value of listen IP or port is already in "
     "use [266], SysError: Address already in use [98], SocketType: TLS, Addr: 127.0.0.1:5061"},
    {"unknown_socket_type", 5, -1, 267, "10.1.2.3", 1,
     "ThreadName: , QuorError: General socket or network failure [267], SysError: Unknown [-1], SocketType: "
     "UnKnown, Addr: 10.1.2.3:1"},
    {"number_outside_the_catalogue", 0, -1, 999, "10.1.2.3", 2,
     "ThreadName: , QuorError: Unknown Error: 999 [999], SysError: Unknown [-1], SocketType: UDP, Addr: "
     "10.1.2.3:2"},
};

TEST(SocketReport, LinesAreByteExact)
{
    net_test::ReportSink sink;
    for (const ReportCase& c : kReportCases) {
        SCOPED_TRACE(c.name);
        // Without this the lines of earlier rows would remain and the count of 1 would fail from
        // the second row on.
        sink.Clear();
        quor_socket_report_error(c.socketType, c.sysError, c.code, c.address, c.port);
        ASSERT_EQ(sink.Lines().size(), 1u);
        // The sink receives -1 as its code in every row; the error number itself shows only in the
        // text and in quor_socket_last_error.
        EXPECT_EQ(sink.Codes()[0], -1);
        EXPECT_EQ(sink.Lines()[0], c.line);
        EXPECT_EQ(quor_socket_last_error(), c.code);
    }
}

TEST(SocketReport, HandleFormTakesTheRecordsAddressOrNone)
{
    net_test::ReportSink sink;
    FakeSocket s;
    // The temporary handle lives until the end of the statement, so its record is there for the
    // whole report.
    quor_socket_report_error_for_handle(1, 276, s.Make("192.168.1.20", 5070, 1));
    // An empty handle is reported without an address and with port -1.
    quor_socket_report_error_for_handle(0, 275, CQuorSocketAddrHandle());
    ASSERT_EQ(sink.Lines().size(), 2u);
    EXPECT_EQ(sink.Lines()[0], "ThreadName: , QuorError: Unable to capture socket. Provided address or port is not "
                               "valid [276], SysError: Unknown [-1], SocketType: TCP, Addr: 192.168.1.20:5070");
    EXPECT_EQ(sink.Lines()[1], "ThreadName: , QuorError: Unable to connect socket. Provided address or port is not "
                               "valid [275], SysError: Unknown [-1], SocketType: UDP, Addr: <No AddrIP>:-1");
    EXPECT_EQ(quor_socket_last_error(), 275);
}

TEST(SocketReport, FrameworkThreadNamesItself)
{
    net_test::ReportSink sink;
    net_test::IoThread t;
    // The line must carry the name given here. Reports made on the test's own thread leave that
    // field empty, as the table above shows.
    ASSERT_TRUE(t.Start("xQuorServerThreadSIP"));
    t.Run([] { quor_socket_report_error(0, -1, 291, "127.0.0.1", 5060); });
    ASSERT_EQ(sink.Lines().size(), 1u);
    EXPECT_EQ(sink.Lines()[0], "ThreadName: xQuorServerThreadSIP, QuorError: Socket attach IO failed [291], SysError: "
                               "Unknown [-1], SocketType: UDP, Addr: 127.0.0.1:5060");
}

TEST(SocketReport, LastErrorIsKeptWithoutASink)
{
    {
        // Created and destroyed at once, so that the report below is made after a sink has come
        // and gone. The last error must be stored all the same.
        net_test::ReportSink gone;
    }
    quor_socket_report_error(0, -1, 262, nullptr, -1);
    EXPECT_EQ(quor_socket_last_error(), 262);
}

}  // namespace
