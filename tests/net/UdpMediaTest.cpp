/*
 * Checks the media UDP socket and the WebRTC UDP socket over loopback. Received datagrams go into
 * a locked log together with the id of the delivering thread, which is how the tests prove where a
 * socket reads. Sockets are opened, attached, moved and deleted inside Run on named threads; the
 * test thread waits for the log to reach a count and then examines a copy. Failures are judged by
 * the number they leave and by the lines, or the silence, in a report sink.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "net/CQuorSocketLibUDP.h"
#include "net/QuorSocketWebRTC.h"
#include "net/quor_socket_error.h"
#include "platform/NetInterfaces.h"
#include "platform/Socket.h"
#include "platform/StreamSocket.h"
#include "runtime/CQuorSocketErrorHandler.h"
#include "runtime/CQuorSysUtil.h"
#include "runtime/CQuorThreadShiftUI.h"
#include "tests/net/NetTestSupport.h"

using namespace net_test;

namespace {

// One delivery as the callback saw it, copied by value so that the test thread can look at it
// after the callback has returned.
struct Datagram {
    std::string data;
    bool terminated = false;                     // a NUL followed the data
    std::string ip;
    std::uint32_t ipv4 = 0;
    int port = -1;
    std::thread::id thread;
};

// Written on a socket's thread and read on the test thread, with m_mutex guarding m_items. Nothing
// is ever removed, so counts only grow and an index keeps meaning the same datagram.
class DatagramLog {
public:
    void Add(const char* data, int len, const char* ip, int ipv4, int port)
    {
        Datagram d;
        d.data.assign(data, static_cast<std::size_t>(len));
        // Reads the byte just past the data, so the socket's buffer needs room for it: 4097 bytes
        // for a datagram of 4096.
        d.terminated = data[len] == 0;
        d.ip = ip;
        // The callback passes the address as a signed int; unsigned, it compares directly with
        // Loopback().
        d.ipv4 = static_cast<std::uint32_t>(ipv4);
        d.port = port;
        // Taken inside the callback, so it names the thread that read the socket.
        d.thread = std::this_thread::get_id();
        {
            std::lock_guard lock(m_mutex);
            m_items.push_back(std::move(d));
        }
        // Notified after the lock is released, so a woken waiter does not run straight into a held
        // mutex.
        m_cv.notify_all();
    }
    bool WaitForCount(std::size_t n) const
    {
        std::unique_lock lock(m_mutex);
        // The predicate is tested before the first wait, so datagrams that are already there
        // return true at once. False means that kBound passed without the count being reached.
        return m_cv.wait_for(lock, kBound, [&] { return m_items.size() >= n; });
    }
    std::vector<Datagram> Snapshot() const
    {
        std::lock_guard lock(m_mutex);
        return m_items;
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    std::vector<Datagram> m_items;
};

class MediaSocket : public CQuorSocketLibUDP {
public:
    DatagramLog log;

protected:
    void OnRecvData(const char* data, int len, const char* ip, int ipv4, int port) override
    {
        log.Add(data, len, ip, ipv4, port);
    }
};

// The WebRTC peer's side: the owner and its socket, built together.
class WebPeer : public QuorSocketWebRTC::CQuorSocketLibUDP {
public:
    // Members are built in the order they are declared and destroyed in reverse, so the log exists
    // before the socket that reports into it and outlives it.
    WebPeer() : socket(this) {}
    DatagramLog log;
    QuorSocketWebRTC::CQuorSocketMainUDP socket;

    void OnRecvData(const char* data, int len, const char* ip, int ipv4, int port) override
    {
        log.Add(data, len, ip, ipv4, port);
    }
};

// Stands in for a resolver that finds nothing, so text that is no IPv4 address counts as
// unresolvable without a query.
bool NoNames(const char*, std::uint32_t*)
{
    return false;
}

// Name lookups never leave the machine in these tests.
class NoLookups {
public:
    // Keeps the resolver that was in place, so that the destructor can put it back after the test.
    NoLookups() : m_old(CQuorSysUtil::SetNameResolverForTest(&NoNames)) {}
    ~NoLookups() { CQuorSysUtil::SetNameResolverForTest(m_old); }

private:
    CQuorSysUtil::NameResolver m_old;
};

// A port on 127.0.0.1 held by a plain socket for the test's length.
struct HeldPort {
    // Port 0 lets the system choose a free port, which is then read back. The port stays taken for
    // as long as fd lives.
    HeldPort()
    {
        int error = 0;
        fd = quor::platform::OpenSocketUDP(Loopback(), 0, error);
        std::uint32_t a = 0;
        quor::platform::GetSocketLocalAddr(fd.Get(), a, port, error);
    }
    quor::platform::CUniqueFd fd;
    int port = -1;
};

class UdpFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(serverThread.Start("xQuorServerThreadSIP"));
        ASSERT_TRUE(mediaThread.Start("xMediaThread"));
    }

    IoThread serverThread;
    IoThread mediaThread;
    NoLookups noLookups;
};

// Each socket opens with the attach flag set and must then deliver on the thread that opened it.
// The ports are asked for once as 0 and once as -1, and both must end in a real port number.
TEST_F(UdpFixture, MediaSocketsExchangeOnTheirOwnThreads)
{
    IoThread otherThread;
    ASSERT_TRUE(otherThread.Start("xMediaThreadB"));
    MediaSocket* a = nullptr;
    MediaSocket* b = nullptr;
    bool ok = false;
    mediaThread.Run([&] { a = new MediaSocket; ok = a->OpenSocket("127.0.0.1", 0, true); });
    ASSERT_TRUE(ok);
    otherThread.Run([&] { b = new MediaSocket; ok = b->OpenSocket("127.0.0.1", -1, true); });
    ASSERT_TRUE(ok);
    const int portA = a->GetListenPort(), portB = b->GetListenPort();
    EXPECT_GT(portA, 0);
    EXPECT_GT(portB, 0);

    constexpr int kCount = 200;
    otherThread.Run([&] {
        // The running number in the payload lets the test see a lost, doubled or reordered
        // datagram at its exact place.
        for (int i = 0; i < kCount; ++i) {
            const std::string p = "to-a-" + std::to_string(i);
            b->SendTo(p.data(), static_cast<int>(p.size()), static_cast<int>(Loopback()), portA);
        }
    });
    mediaThread.Run([&] {
        const std::string p(172, 'r');
        a->SendTo(p.data(), static_cast<int>(p.size()), static_cast<int>(Loopback()), portB);
    });
    ASSERT_TRUE(a->log.WaitForCount(kCount));
    ASSERT_TRUE(b->log.WaitForCount(1));
    const auto atA = a->log.Snapshot();
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(atA[i].data, "to-a-" + std::to_string(i));
        EXPECT_TRUE(atA[i].terminated);
        EXPECT_EQ(atA[i].ip, "127.0.0.1");
        EXPECT_EQ(atA[i].ipv4, Loopback());
        EXPECT_EQ(atA[i].port, portB);
        EXPECT_EQ(atA[i].thread, mediaThread.Id());
    }
    const auto atB = b->log.Snapshot();
    EXPECT_EQ(atB[0].data, std::string(172, 'r'));
    EXPECT_EQ(atB[0].port, portA);
    EXPECT_EQ(atB[0].thread, otherThread.Id());
    // Each socket is deleted on the thread that reads it, so its removal cannot overlap a delivery
    // there.
    mediaThread.Run([&] { delete a; });
    otherThread.Run([&] { delete b; });
}

TEST_F(UdpFixture, OpenedWithoutAttachReadsOnlyOnceAttachedOnTheMediaThread)
{
    ReportSink sink;
    MediaSocket* s = nullptr;
    bool ok = false;
    // The last argument, false, binds the port without reading from it: the open happens on the
    // server thread, the reading later on the media thread.
    serverThread.Run([&] { s = new MediaSocket; ok = s->OpenSocket("127.0.0.1", 0, false); });
    ASSERT_TRUE(ok);
    // Waits in the socket's queue until somebody reads.
    const std::string early = "before attach";
    MediaSocket* sender = nullptr;
    mediaThread.Run([&] { sender = new MediaSocket; sender->OpenSocket("127.0.0.1", 0, true); });
    mediaThread.Run([&] { sender->SendTo(early.data(), static_cast<int>(early.size()), static_cast<int>(Loopback()),
                                         s->GetListenPort()); });
    mediaThread.Run([&] { s->AttachIOCP(0); });
    ASSERT_TRUE(s->log.WaitForCount(1));
    const auto got = s->log.Snapshot();
    EXPECT_EQ(got[0].data, early);
    EXPECT_EQ(got[0].thread, mediaThread.Id());
    mediaThread.Run([&] { delete s; delete sender; });
    EXPECT_TRUE(sink.Lines().empty());
}

TEST_F(UdpFixture, EvenPortSearchSkipsPortsInUseQuietly)
{
    ReportSink sink;
    // An RTP port search: even ports upwards until one binds; one in use on
    // the way only leaves its number.
    HeldPort held;
    // Rounds down to an even port: 40001 gives 40000, while 40000 stays as it is.
    const int start = held.port % 2 == 0 ? held.port : held.port - 1;
    int first = -1;
    serverThread.Run([&] {
        MediaSocket s;
        // Tries up to 1000 even ports, and the cap of 65534 is the highest even port there is. The
        // same object is opened again after each failure, so a failed open must leave it reusable.
        for (int p = start; p < start + 2000 && p <= 65534; p += 2) {
            if (s.OpenSocket("127.0.0.1", p, false)) {
                first = p;
                break;
            }
        }
        EXPECT_EQ(s.GetListenPort(), first);
    });
    EXPECT_EQ(first % 2, 0);
    EXPECT_GE(first, start);
    // An even held port is the first one tried, so the search must have moved past it. An odd one
    // is not on the search's path, and the start itself may be free.
    if (held.port == start) {
        EXPECT_GT(first, start);
    }
    EXPECT_TRUE(sink.Lines().empty());
}

// 4096 bytes is the boundary: a datagram of that size arrives whole, and one of 5000 arrives as
// its first 4096 bytes, the other 904 being lost. Both must still be followed by a NUL.
TEST_F(UdpFixture, LargestDatagramWholeAndLongerOnesCut)
{
    MediaSocket* s = nullptr;
    MediaSocket* sender = nullptr;
    mediaThread.Run([&] {
        s = new MediaSocket;
        sender = new MediaSocket;
        s->OpenSocket("127.0.0.1", 0, true);
        sender->OpenSocket("127.0.0.1", 0, true);
        const std::string whole(4096, 'w'), longer(5000, 'l');
        sender->SendTo(whole.data(), 4096, static_cast<int>(Loopback()), s->GetListenPort());
        sender->SendTo(longer.data(), 5000, static_cast<int>(Loopback()), s->GetListenPort());
    });
    ASSERT_TRUE(s->log.WaitForCount(2));
    const auto got = s->log.Snapshot();
    EXPECT_EQ(got[0].data, std::string(4096, 'w'));
    EXPECT_TRUE(got[0].terminated);
    EXPECT_EQ(got[1].data, std::string(4096, 'l'));
    EXPECT_TRUE(got[1].terminated);
    mediaThread.Run([&] { delete s; delete sender; });
}

// Each row provokes one cause and checks both the number and the report. A port in use leaves 266
// but no line, which is what lets a port search pass over taken ports quietly.
TEST_F(UdpFixture, MediaOpenFailuresAreReportedByTheirCause)
{
    HeldPort held;
    struct Case {
        const char* name;
        const char* ip;
        int port;
        int lastError;
        bool reported;
        const char* text;                        // part of the line when reported
    };
    const Case cases[] = {
        {"ip_text_does_not_resolve", "999.1.1.1", 0, 264, true, "SocketType: UnKnown, Addr: 999.1.1.1:0"},
        {"address_not_on_this_machine", "192.0.2.1", 0, 265, true, "Addr: 192.0.2.1:0"},
        {"port_in_use", "127.0.0.1", held.port, 266, false, ""},
        {"port_out_of_range", "127.0.0.1", 70000, 267, true, "Addr: 127.0.0.1:70000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReportSink sink;
        // Cleared for each row, so that a number left by the previous row cannot pass for this
        // one.
        CQuorSocketErrorHandler::SetLastSocketError(0);
        bool ok = true;
        serverThread.Run([&] {
            MediaSocket s;
            ok = s.OpenSocket(c.ip, c.port, false);
            EXPECT_FALSE(s.IsOpen());
        });
        EXPECT_FALSE(ok);
        // Read on the test thread although the open failed on the server thread, so the number
        // must be visible across threads.
        EXPECT_EQ(quor_socket_last_error(), c.lastError);
        const auto lines = sink.Lines();
        // An ASSERT and not an EXPECT, because the checks below index lines[0].
        ASSERT_EQ(lines.size(), c.reported ? 1u : 0u);
        if (c.reported) {
            EXPECT_NE(lines[0].find("ThreadName: xQuorServerThreadSIP"), std::string::npos) << lines[0];
            EXPECT_NE(lines[0].find("[" + std::to_string(c.lastError) + "]"), std::string::npos) << lines[0];
            EXPECT_NE(lines[0].find(c.text), std::string::npos) << lines[0];
        }
    }
}

TEST_F(UdpFixture, CloseAndRebindOnTheStoredAddress)
{
    ReportSink sink;
    MediaSocket* s = nullptr;
    int port = -1;
    serverThread.Run([&] {
        s = new MediaSocket;
        ASSERT_TRUE(s->OpenSocket("127.0.0.1", 0, false));
        port = s->GetListenPort();
        // Never attached: closes without a word.
        s->DetachAndClose();
        // DetachAndClose gives up the port but keeps the address for a later bind, and a socket in
        // that state still counts as open.
        EXPECT_TRUE(s->IsOpen());
    });
    EXPECT_TRUE(sink.Lines().empty());
    // Bound again on the same port, then attached where it will read.
    mediaThread.Run([&] {
        // The argument selects the step: 1 binds again on the stored address, 0 starts reading on
        // the calling thread. The bind has to come first, since after DetachAndClose there is
        // nothing to read from.
        s->AttachIOCP(1);
        s->AttachIOCP(0);
        CQuorString ip;
        int bound = -1;
        EXPECT_TRUE(s->GetLocalAddr("127.0.0.1", ip, bound));
        EXPECT_EQ(ip, "127.0.0.1");
        EXPECT_EQ(bound, port);
    });
    IoThread peerThread;
    ASSERT_TRUE(peerThread.Start("xMediaThreadB"));
    MediaSocket* peer = nullptr;
    peerThread.Run([&] {
        peer = new MediaSocket;
        ASSERT_TRUE(peer->OpenSocket("127.0.0.1", 0, true));
        peer->SendTo("rtp", 3, static_cast<int>(Loopback()), port);
    });
    ASSERT_TRUE(s->log.WaitForCount(1));
    EXPECT_EQ(s->log.Snapshot()[0].port, peer->GetListenPort());
    peerThread.Run([&] { delete peer; });
    EXPECT_TRUE(sink.Lines().empty());

    // Somebody takes the port while the socket is away: the rebind fails.
    mediaThread.Run([&] { s->DetachAndClose(); });
    int error = 0;
    // That this bind succeeds also proves that DetachAndClose really let the port go.
    quor::platform::CUniqueFd taker = quor::platform::OpenSocketUDP(Loopback(), port, error);
    ASSERT_TRUE(taker.IsValid());
    mediaThread.Run([&] { s->AttachIOCP(1); });
    const auto lines = sink.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[267]"), std::string::npos) << lines[0];
    // The "IOCP:" before the address sets a failed rebind apart from a failed open, whose line has
    // the address right after "Addr:".
    EXPECT_NE(lines[0].find("Addr: IOCP: 127.0.0.1:" + std::to_string(port)), std::string::npos) << lines[0];
    // CloseSocket, unlike DetachAndClose, ends the open state, even after a rebind that failed.
    mediaThread.Run([&] { s->CloseSocket(); EXPECT_FALSE(s->IsOpen()); delete s; });
}

// A socket that moves to another thread keeps its port all the way: nobody
// can take it in between, and what arrives meanwhile waits in the socket
// for the thread that takes it over.
TEST_F(UdpFixture, DetachFromThreadKeepsThePortAndWhatArrivesMeanwhile)
{
    ReportSink sink;
    MediaSocket* s = nullptr;
    bool ok = false;
    mediaThread.Run([&] { s = new MediaSocket; ok = s->OpenSocket("127.0.0.1", 0, true); });
    ASSERT_TRUE(ok);
    const int port = s->GetListenPort();
    mediaThread.Run([&] {
        // Ends the reading on this thread but keeps the socket bound, where DetachAndClose would
        // release the port.
        s->DetachFromThread();
        EXPECT_TRUE(s->IsOpen());
    });
    int error = 0;
    EXPECT_FALSE(quor::platform::OpenSocketUDP(Loopback(), port, error).IsValid()) << "the port was let go";

    quor::platform::CUniqueFd peer = quor::platform::OpenSocketUDP(Loopback(), 0, error);
    ASSERT_TRUE(peer.IsValid());
    // Connecting a UDP socket just fixes its destination, so the stream send can be used on it and
    // the nine bytes leave as one datagram.
    ASSERT_TRUE(quor::platform::ConnectSocket(peer.Get(), Loopback(), port, error));
    ASSERT_EQ(9, quor::platform::SendStream(peer.Get(), "meanwhile", 9, error));
    EXPECT_TRUE(s->log.Snapshot().empty()) << "read while on no thread";

    IoThread nextThread;
    ASSERT_TRUE(nextThread.Start("xMediaThreadB"));
    // No AttachIOCP(1) is needed before this, because the socket is still bound.
    nextThread.Run([&] { s->AttachIOCP(0); });
    ASSERT_TRUE(s->log.WaitForCount(1));
    EXPECT_EQ(s->log.Snapshot()[0].data, "meanwhile");
    EXPECT_EQ(s->log.Snapshot()[0].thread, nextThread.Id());
    EXPECT_TRUE(sink.Lines().empty());
    nextThread.Run([&] { delete s; });
}

TEST_F(UdpFixture, FailedSendIsReportedWithItsDestination)
{
    ReportSink sink;
    MediaSocket* s = nullptr;
    mediaThread.Run([&] {
        s = new MediaSocket;
        ASSERT_TRUE(s->OpenSocket("127.0.0.1", 0, true));
        // Port 0 is no valid destination, which makes the send fail. The test looks for the
        // failure in the report and not in a result of the call.
        s->SendTo("x", 1, static_cast<int>(Loopback()), 0);
    });
    // The report may come after SendTo has returned, so the sink is polled once a millisecond
    // until a line appears or kBound has passed.
    const auto end = std::chrono::steady_clock::now() + kBound;
    while (sink.Lines().empty() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto lines = sink.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[290]"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("SocketType: UDP, Addr: 127.0.0.1:0"), std::string::npos) << lines[0];
    mediaThread.Run([&] { delete s; });
}

// A machine with one interface: 10.1.2.3 on interface 7, routed there.
class OneInterface : public quor::platform::NetInterfaces {
public:
    // Replaces whatever the caller's list held with the single row.
    bool ReadAddressTable(std::vector<quor::platform::InterfaceAddrRow>& rows) override
    {
        quor::platform::InterfaceAddrRow row;
        QuorParseIPv4("10.1.2.3", row.address);
        row.interfaceIndex = 7;
        rows = {row};
        return true;
    }
    // Gives the same answer for any pair of addresses; the index 7 leads back to the row in the
    // table above.
    bool FindBestRoute(std::uint32_t, std::uint32_t, quor::platform::BestRoute& route) override
    {
        route.interfaceIndex = 7;
        return true;
    }
};

TEST_F(UdpFixture, LocalAddrOfAnAnyAddressSocketIsTheRoutedInterface)
{
    OneInterface fake;
    quor::platform::SetNetInterfacesForTest(&fake);
    serverThread.Run([&] {
        MediaSocket s;
        ASSERT_TRUE(s.OpenSocket("", 0, false));
        CQuorString ip;
        int port = -1;
        EXPECT_TRUE(s.GetLocalAddr("127.0.0.9", ip, port));
        EXPECT_EQ(ip, "10.1.2.3");
        EXPECT_EQ(port, s.GetListenPort());
    });
    // The fake lives on this function's stack, so it must be taken out before the function
    // returns.
    quor::platform::SetNetInterfacesForTest(nullptr);
}

// --- the WebRTC socket

TEST_F(UdpFixture, WebOpenFailuresLeaveTheirNumberAndReportNothing)
{
    ReportSink sink;
    HeldPort held;
    struct Case {
        const char* name;
        const char* ip;
        int port;
        bool ok;
        int lastError;
    };
    // These numbers differ from the media socket's: unresolvable text and an impossible port share
    // 303, and no failure here is reported, not even an address that is not on the machine.
    const Case cases[] = {
        {"any_address_any_port", "", -1, true, 0},
        {"loopback_port_zero", "127.0.0.1", 0, true, 0},
        {"address_not_on_this_machine", "192.0.2.1", 0, false, 301},
        {"port_in_use", "127.0.0.1", held.port, false, 302},
        {"ip_text_does_not_resolve", "not an address", 0, false, 303},
        {"port_out_of_range", "127.0.0.1", 65536, false, 303},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serverThread.Run([&] {
            WebPeer peer;
            CQuorThreadShiftUI::CloseGroup();
            EXPECT_EQ(peer.socket.OpenSocket(c.ip, c.port), c.ok);
            EXPECT_EQ(peer.socket.IsOpen(), c.ok);
            // The number is asked of the socket itself. Each row builds a new peer, so a
            // successful open must show 0.
            EXPECT_EQ(peer.socket.GetLastError(), c.lastError);
            if (c.ok) {
                EXPECT_GT(peer.socket.GetLocalPort(), 0);
            }
        });
    }
    EXPECT_TRUE(sink.Lines().empty());
    EXPECT_STREQ(QuorSocketWebRTC::GetSocketErrorText(302),
                 "Failed to allocate socket port or provided value of listen IP or port is already in use");
}

TEST_F(UdpFixture, WebSocketReadsWhereItIsShiftedIn)
{
    IoThread secondMedia;
    ASSERT_TRUE(secondMedia.Start("xMediaThreadB"));
    // Built on the AI engine thread, as one group with its owner's other parts.
    WebPeer* peer = nullptr;
    int port = -1;
    serverThread.Run([&] {
        peer = new WebPeer;
        CQuorThreadShiftUI::CloseGroup();
        ASSERT_TRUE(peer->socket.OpenSocket("127.0.0.1", 0));
        port = peer->socket.GetLocalPort();
    });
    ASSERT_GT(port, 0);
    MediaSocket* caller = nullptr;
    mediaThread.Run([&] { caller = new MediaSocket; caller->OpenSocket("127.0.0.1", 0, true); });
    // Sends from the caller's own thread. Run returns after the work is done, so holding text by
    // reference is enough.
    auto send = [&](const std::string& text) {
        mediaThread.Run([&] { caller->SendTo(text.data(), static_cast<int>(text.size()), static_cast<int>(Loopback()), port); });
    };

    // Nothing is read before the shift in; what came waits for it.
    send("queued");
    // Sending before the shift in fails: the socket is on no port.
    serverThread.Run([&] { EXPECT_FALSE(peer->socket.SendTo("x", 1, Loopback(), caller->GetListenPort())); });
    mediaThread.Run([&] { peer->socket.ShiftInGroup(); });
    send("after");
    // Both texts must arrive on the media thread: the one queued before the shift in and the one
    // sent after it.
    ASSERT_TRUE(peer->log.WaitForCount(2));
    for (const Datagram& d : peer->log.Snapshot()) {
        EXPECT_EQ(d.thread, mediaThread.Id());
        EXPECT_EQ(d.ip, "127.0.0.1");
        EXPECT_EQ(d.port, caller->GetListenPort());
    }
    // It answers from the thread it was shifted in on.
    mediaThread.Run([&] { EXPECT_TRUE(peer->socket.SendTo("answer", 6, Loopback(), caller->GetListenPort())); });
    ASSERT_TRUE(caller->log.WaitForCount(1));
    EXPECT_EQ(caller->log.Snapshot()[0].data, "answer");
    EXPECT_EQ(caller->log.Snapshot()[0].port, port);

    // Shifting out detaches and closes it; opened again, it reads where it
    // is shifted in next.
    mediaThread.Run([&] {
        peer->socket.ShiftOutGroup();
        EXPECT_FALSE(peer->socket.IsOpen());
    });
    // Opened on the old port number, so the send helper, which still uses port, reaches the socket
    // without a change.
    serverThread.Run([&] { ASSERT_TRUE(peer->socket.OpenSocket("127.0.0.1", port)); });
    secondMedia.Run([&] { peer->socket.ShiftInGroup(); });
    send("moved");
    // The log still holds the first two datagrams, so the new one is the third, at index 2.
    ASSERT_TRUE(peer->log.WaitForCount(3));
    EXPECT_EQ(peer->log.Snapshot()[2].data, "moved");
    EXPECT_EQ(peer->log.Snapshot()[2].thread, secondMedia.Id());
    // Shifted out on the thread it was shifted in on, and deleted only after that.
    secondMedia.Run([&] { peer->socket.ShiftOutGroup(); delete peer; });
    mediaThread.Run([&] { delete caller; });
}

}  // namespace
