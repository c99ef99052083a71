/*
 * Checks the TCP socket tasks from framing up to teardown. Table tests feed bytes straight into a
 * socket object or open sockets in varied ways; the others mostly run real loopback connections.
 * Commands are issued on an owner thread, and results come back as events: a hook posts a code,
 * the matching slot runs on the owner thread and appends to a mutex-guarded log, and the test
 * thread waits on that log. Tests therefore wait for the connected or accepted event before they
 * rely on a link.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/CQuorSocketData.h"
#include "net/CQuorSocketSysIP.h"
#include "net/CQuorSocketSysRunnableTCP.h"
#include "net/CQuorSocketSysTCP.h"
#include "net/CQuorSocketSysThreadTCP.h"
#include "net/quor_socket_error.h"
#include "platform/Socket.h"
#include "platform/StreamSocket.h"
#include "runtime/CQuorSocketErrorHandler.h"
#include "runtime/CQuorSysUtil.h"
#include "runtime/CQuorThreadPoolUILib.h"
#include "tests/net/NetTestSupport.h"
#include "tests/net/StreamTestSupport.h"

using namespace net_test;
using quor::platform::CUniqueFd;

namespace {

constexpr int kAcceptMask = CQuorSocketSysIP::kEventAccept;
// An accepted socket is connected from the start, so it leaves out the connect event that an
// outgoing one asks for.
constexpr int kAcceptedMask = CQuorSocketSysIP::kEventRead | CQuorSocketSysIP::kEventClose;
constexpr int kOutgoingMask =
    CQuorSocketSysIP::kEventRead | CQuorSocketSysIP::kEventConnect | CQuorSocketSysIP::kEventClose;

// What the owner half of one socket saw, in arrival order.
struct SockEvent {
    int code = 0;
    std::string data;
    // The thread the slot ran on, kept so that a test can prove delivery on the owner thread.
    std::thread::id thread;
};

// Filled by the owner thread and read by the test thread, hence the lock in every public method.
// Sockets hold it through a shared_ptr, so the events can still be read after a socket is gone.
class SockLog {
public:
    void Add(SockEvent e)
    {
        {
            std::lock_guard lock(m_mutex);
            m_events.push_back(std::move(e));
        }
        // Notified after the lock is released, so a woken waiter does not run straight into a held
        // mutex.
        m_cv.notify_all();
    }
    std::size_t Count(int code) const
    {
        std::lock_guard lock(m_mutex);
        return CountLocked(code);
    }
    // The count is the total since the log was created, not the number of new events, so an event
    // that came before the call satisfies it at once. Returns false when kBound passes first.
    bool WaitFor(int code, std::size_t count) const
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, kBound, [&] { return CountLocked(code) >= count; });
    }
    std::vector<SockEvent> Snapshot() const
    {
        std::lock_guard lock(m_mutex);
        // Returns a copy, so the caller can walk through it while the owner thread goes on adding.
        return m_events;
    }
    std::vector<std::string> Messages() const
    {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> out;
        for (const SockEvent& e : m_events)
            if (e.code == CQuorSocketSysRunnableTCP::kCodeData)
                out.push_back(e.data);
        return out;
    }

private:
    // The caller must hold m_mutex already. The mutex is not recursive, so locking it here again
    // would hang or worse.
    std::size_t CountLocked(int code) const
    {
        std::size_t n = 0;
        for (const SockEvent& e : m_events)
            n += e.code == code;
        return n;
    }

    // Mutable so that the const readers can lock and wait.
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    std::vector<SockEvent> m_events;
};

// A concrete TCP socket: every hook posts its code, every slot logs it.
class TestSocket : public CQuorSocketSysRunnableTCP, public CQuorSocketSysThreadTCP {
public:
    // By default each socket gets a log of its own. The fixture passes one shared log to all
    // accepted sockets, so their events land in a single sequence.
    explicit TestSocket(std::shared_ptr<SockLog> l = std::make_shared<SockLog>()) : log(std::move(l)) {}
    // Tests with a socket on the stack call Close inside owner.Run first, and then it runs a
    // second time here on the test thread, so it has to bear being repeated.
    ~TestSocket() override { Close(); }

    // Owner thread.
    void Close()
    {
        DetachThread();
        Detach();
    }

    std::shared_ptr<SockLog> log;
    // Owner thread: takes an accepted socket (the listener's role).
    std::function<void(CUniqueFd&)> onIncoming;

    // The hooks post instead of logging directly: the log entry has to be made by the slot, on the
    // owner thread.
    void NotifyConnected() override { PostSockEvent(kCodeConnected); }
    void NotifyConnectFailed() override { PostSockEvent(kCodeConnectFailed); }
    void NotifyAccepted() override { PostSockEvent(kCodeAccepted); }
    void NotifyClosed() override { PostSockEvent(kCodeClosed); }
    void NotifyIncoming(CUniqueFd socket) override
    {
        // The descriptor moves into a heap object that travels with the event, so it has an owner
        // for as long as the event is queued.
        PostSockEvent(kCodeIncoming, std::make_unique<CQuorSocketSysIncoming>(std::move(socket)));
    }
    void NotifyData(std::unique_ptr<CQuorSocketData> record) override { PostSockEvent(kCodeData, std::move(record)); }

protected:
    void OnSockConnected() override { Log(kCodeConnected); }
    void OnSockConnectFailed() override { Log(kCodeConnectFailed); }
    void OnSockClosed() override { Log(kCodeClosed); }
    void OnSockAccepted() override { Log(kCodeAccepted); }
    void OnSockData(CQuorSocketData* data) override
    {
        // Copies by length and not as a C string, so a zero byte inside a message survives into
        // the log.
        Log(kCodeData, std::string(data->GetData(), static_cast<std::size_t>(data->GetLength())));
    }
    void OnSockIncoming(CUniqueFd& socket) override
    {
        Log(kCodeIncoming);
        // The socket comes by reference, and the callback decides whether to take it. With no
        // callback set it stays with the caller.
        if (onIncoming)
            onIncoming(socket);
    }

private:
    void Log(int code, std::string data = {}) { log->Add(SockEvent{code, std::move(data), std::this_thread::get_id()}); }
};

// An owner thread (as the SIP server thread would be) with a listening
// socket task that adopts every incoming socket into an accepted task.
class StreamFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(owner.Start("xStreamOwner"));
        listener = std::make_unique<TestSocket>();
        // Runs on the owner thread. A peer that fails to attach or adopt is not stored and is
        // destroyed right there, so the vector holds working sockets.
        listener->onIncoming = [this](CUniqueFd& s) {
            auto peer = std::make_unique<TestSocket>(acceptedLog);
            if (peer->AttachThread() && peer->AdoptCmd(s, kAcceptedMask))
                accepted.push_back(std::move(peer));
        };
        bool ok = false;
        ASSERT_TRUE(owner.Run([&] {
            CQuorString ip;
            // Port -1 asks for any free port, and the last step reads back which one it became.
            // The chain stops at the first failure, which leaves listenPort at -1.
            ok = listener->AttachThread() && listener->OpenCmd("127.0.0.1", -1, kAcceptMask) &&
                 listener->ListenCmd() && listener->GetLocalAddrCmd(ip, listenPort);
        }));
        ASSERT_TRUE(ok);
        ASSERT_GT(listenPort, 0);
    }
    void TearDown() override
    {
        // The sockets must go while the owner thread still runs, since they are closed on it; the
        // thread is stopped afterwards.
        owner.Run([&] {
            clients.clear();
            accepted.clear();
            listener.reset();
        });
        owner.StopThread();
    }

    // A connected outgoing task and its accepted counterpart.
    TestSocket* Connect()
    {
        auto client = std::make_unique<TestSocket>();
        TestSocket* c = client.get();
        bool ok = false;
        owner.Run([&] {
            ok = c->AttachThread() && c->OpenCmd("127.0.0.1", -1, kOutgoingMask) && c->ConnectCmd("127.0.0.1", listenPort);
            // Stored even when a step failed, so that TearDown still destroys it on the owner
            // thread.
            clients.push_back(std::move(client));
        });
        if (!ok || !c->log->WaitFor(CQuorSocketSysRunnableTCP::kCodeConnected, 1))
            return nullptr;
        // Accepted events of all peers share one log, so the total has to match the number of
        // clients: the second call waits for two events, the third for three. Reading the size
        // here is fine because the Run that changed the vector has finished.
        const std::size_t want = clients.size();
        if (!acceptedLog->WaitFor(CQuorSocketSysRunnableTCP::kCodeAccepted, want))
            return nullptr;
        return c;
    }
    // Gives null for an index that has no accepted socket yet. The pointer stays valid until
    // TearDown, as the vector holds the sockets by unique_ptr and may grow without moving them.
    TestSocket* Accepted(std::size_t i)
    {
        TestSocket* p = nullptr;
        owner.Run([&] { p = i < accepted.size() ? accepted[i].get() : nullptr; });
        return p;
    }

    IoThread owner;
    std::unique_ptr<TestSocket> listener;
    std::shared_ptr<SockLog> acceptedLog = std::make_shared<SockLog>();
    std::vector<std::unique_ptr<TestSocket>> accepted;   // owner thread
    std::vector<std::unique_ptr<TestSocket>> clients;    // owner thread
    int listenPort = -1;
};

// --- framing of the received stream, on the socket object itself

struct FeedCase {
    const char* name;
    // Each string is handed over as one read, so the borders between them are the read borders
    // under test.
    std::vector<std::string> reads;
    std::vector<std::string> expected;
};

std::vector<FeedCase> FeedCases()
{
    const std::string a = MakeMessage(1);
    const std::string b = MakeMessage(2);
    const std::string big = MakeMessage(3, 9990);      // with its head, past the limit
    std::vector<FeedCase> cases;
    cases.push_back({"two_in_one_read", {a + b}, {a, b}});
    std::vector<std::string> bytes;
    for (char c : a)
        bytes.emplace_back(1, c);
    cases.push_back({"split_into_single_bytes", bytes, {a}});
    // The middle read both completes one message and begins the next: the first ten bytes of a,
    // then the rest of a with three bytes of b, then the rest of b.
    cases.push_back({"split_across_two_reads", {a.substr(0, 10), a.substr(10) + b.substr(0, 3), b.substr(3)}, {a, b}});
    cases.push_back({"lone_keep_alive", {"\r\n\r\n"}, {}});
    cases.push_back({"keep_alives_around_messages", {"\r\n\r\n" + a + "\r\n\r\n", b}, {a, b}});
    // A zero byte is data like any other: framing is by Content-Length.
    const std::string zero = MakeMessage(4).substr(0, MakeMessage(4).size() - 3) + std::string(1, '\0') + "yz";
    // The last three bytes of the message were replaced by a zero byte and "yz", so the length
    // still agrees with the head. The cut four bytes before the end places the zero byte inside
    // the second read, and the following message shows that framing stayed in step.
    cases.push_back({"zero_byte_is_kept", {zero.substr(0, zero.size() - 4), zero.substr(zero.size() - 4), a}, {zero, a}});
    // An unframed rest that reaches the limit is dropped; the next bytes start afresh.
    cases.push_back({"unframed_rest_at_limit_dropped", {std::string(6000, 'x'), std::string(4000, 'y'), a}, {a}});
    // Together with the case before, this brackets the limit: 6000 + 4000 = 10000 unframed bytes
    // are dropped, while 9000 are kept. The kept bytes then come out as the front of the next
    // message, since nothing separates them from its head.
    cases.push_back({"unframed_rest_below_limit_kept", {std::string(9000, 'x'), a}, {std::string(9000, 'x') + a}});
    // Only what stays unframed counts against the limit.
    cases.push_back({"long_message_completed_across_reads", {big.substr(0, 6000), big.substr(6000)}, {big}});
    // Whole messages of one read are delivered even when they sum past the limit.
    std::string burst;
    std::vector<std::string> burstMessages;
    // Forty bodies of 400 bytes make 16000 bytes without the heads, far more than the 10000 that
    // get an unframed rest dropped.
    for (int i = 0; i < 40; ++i) {
        burstMessages.push_back(MakeMessage(100 + i, 400));
        burst += burstMessages.back();
    }
    cases.push_back({"burst_of_whole_messages_past_limit", {burst}, burstMessages});
    return cases;
}

TEST(StreamFraming, FeedsTable)
{
    for (const FeedCase& c : FeedCases()) {
        SCOPED_TRACE(c.name);
        RecordingTask task;
        // A new socket for each case, so that no unframed rest carries over from the one before.
        CQuorSocketSysTCP socket(&task);
        for (const std::string& r : c.reads)
            socket.FeedStream(r.data(), static_cast<int>(r.size()), "127.0.0.1", Loopback(), 5060);
        EXPECT_EQ(task.messages, c.expected);
    }
}

// --- opening

bool FailingResolver(const char*, std::uint32_t*) { return false; }

// Failures differ in whether they are reported: a port in use sets its code but must leave the
// sink empty, while a bad name or a foreign address must produce a report as well.
struct OpenCase {
    const char* name;
    const char* ip;
    bool portInUse;
    bool opens;
    int lastError;       // 0: not checked
    bool reported;
};

constexpr OpenCase kOpenCases[] = {
    {"any_port_on_loopback", "127.0.0.1", false, true, 0, false},
    {"any_address_any_port", "", false, true, 0, false},
    {"port_in_use", "127.0.0.1", true, false, 266, false},
    {"name_that_does_not_resolve", "no-such-host.invalid", false, false, 264, true},
    {"address_not_on_this_host", "192.0.2.1", false, false, 265, true},
};

TEST(StreamOpen, MatchesTable)
{
    IoThread owner;
    ASSERT_TRUE(owner.Start("xStreamOwner"));
    // Makes every name lookup fail at once, without asking the network. The loopback cases must
    // open all the same, so a numeric address may not depend on this resolver.
    auto previous = CQuorSysUtil::SetNameResolverForTest(&FailingResolver);
    for (const OpenCase& c : kOpenCases) {
        SCOPED_TRACE(c.name);
        PlainListener busy;
        ASSERT_TRUE(busy.Open());
        ReportSink sink;
        // Cleared so that a code from the previous case cannot satisfy this one. It is read on the
        // test thread although the open runs on the owner thread, so the value has to be visible
        // across threads.
        CQuorSocketErrorHandler::SetLastSocketError(0);
        TestSocket s;
        bool opened = false;
        CQuorString ip;
        int port = -1;
        ASSERT_TRUE(owner.Run([&] {
            // The busy listener exists in each case, but its port is used in one of them; the
            // others pass -1 for any free port.
            opened = s.OpenCmd(c.ip, c.portInUse ? busy.port : -1, kOutgoingMask);
            if (opened)
                s.GetLocalAddrCmd(ip, port);
        }));
        EXPECT_EQ(opened, c.opens);
        if (c.opens) {
            EXPECT_GT(port, 0);
            // An empty address means any interface, which the socket reports as 0.0.0.0.
            EXPECT_STREQ(ip, c.ip[0] ? c.ip : "0.0.0.0");
        }
        if (c.lastError) {
            EXPECT_EQ(quor_socket_last_error(), c.lastError);
        }
        EXPECT_EQ(!sink.Lines().empty(), c.reported);
        owner.Run([&] { s.Close(); });
    }
    CQuorSysUtil::SetNameResolverForTest(previous);
}

// --- a connected pair of socket tasks

TEST_F(StreamFixture, AcceptedBeforeDataAndPeerAddressKnown)
{
    TestSocket* c = Connect();
    ASSERT_NE(c, nullptr);
    TestSocket* p = Accepted(0);
    ASSERT_NE(p, nullptr);
    CQuorString clientIP;
    int clientPort = -1;
    std::uint32_t peerIPv4 = 0;
    CQuorString peerIP;
    int peerPort = -1;
    bool ok = false;
    owner.Run([&] {
        // Both ends are asked in the same turn: the port the client sees as its own must be the
        // one the accepted side sees as its peer's.
        ok = c->GetLocalAddrCmd(clientIP, clientPort) && p->GetPeerAddrCmd(peerIPv4, peerIP, peerPort);
        // The temporary message dies at the end of this statement, so SendCmd must be done with
        // the bytes when it returns.
        c->SendCmd(MakeMessage(7).data(), static_cast<int>(MakeMessage(7).size()));
    });
    ASSERT_TRUE(ok);
    EXPECT_EQ(peerPort, clientPort);
    EXPECT_STREQ(peerIP, "127.0.0.1");
    EXPECT_EQ(peerIPv4, Loopback());
    ASSERT_TRUE(acceptedLog->WaitFor(CQuorSocketSysRunnableTCP::kCodeData, 1));
    const auto events = acceptedLog->Snapshot();
    ASSERT_GE(events.size(), 2u);
    // Data must not overtake the accepted event, or the owner would get a message from a
    // connection it has not been told about.
    EXPECT_EQ(events[0].code, CQuorSocketSysRunnableTCP::kCodeAccepted);
    EXPECT_EQ(events[1].code, CQuorSocketSysRunnableTCP::kCodeData);
}

TEST_F(StreamFixture, SmallChunksArriveFramedAndInOrderOnTheOwnerThread)
{
    TestSocket* c = Connect();
    ASSERT_NE(c, nullptr);
    constexpr int kMessages = 60;
    std::vector<std::string> sent;
    std::string stream;
    for (int i = 0; i < kMessages; ++i) {
        // The body length runs through 0, 13, 26 and so on below 200, so the first message has no
        // body at all.
        sent.push_back(MakeMessage(i, static_cast<std::size_t>(i * 13 % 200)));
        stream += (i % 5 == 0 ? "\r\n\r\n" : "") + sent.back();
    }
    owner.Run([&] {
        // Chunk sizes cycle from 1 to 7: the offset advances by the old step before the new one is
        // computed, which gives offsets 0, 1, 3, 6, 10, 15, 21, 28 and then a step of 1 again. The
        // min trims the last chunk to what is left.
        for (std::size_t off = 0, step = 1; off < stream.size(); off += step, step = step % 7 + 1)
            c->SendCmd(stream.data() + off, static_cast<int>(std::min(step, stream.size() - off)));
    });
    ASSERT_TRUE(acceptedLog->WaitFor(CQuorSocketSysRunnableTCP::kCodeData, kMessages));
    EXPECT_EQ(acceptedLog->Messages(), sent);
    for (const SockEvent& e : acceptedLog->Snapshot())
        EXPECT_EQ(e.thread, owner.Id());
}

TEST_F(StreamFixture, BurstArrivesWholeAndInOrder)
{
    TestSocket* c = Connect();
    ASSERT_NE(c, nullptr);
    TestSocket* p = Accepted(0);
    ASSERT_NE(p, nullptr);
    constexpr int kMessages = 2000;
    std::vector<std::string> sent;
    std::string burst;
    for (int i = 0; i < kMessages; ++i) {
        // Bodies vary up to 2999 bytes and average about half of that, so the burst comes to some
        // 3 MB. With as much going the other way, a side that sent without reading could bring
        // both to a halt.
        sent.push_back(MakeMessage(i, static_cast<std::size_t>(i * 37 % 3000)));
        burst += sent.back();
    }
    // Both ways at once: the accepted side bursts back what the client bursts.
    owner.Run([&] {
        c->SendCmd(burst.data(), static_cast<int>(burst.size()));
        p->SendCmd(burst.data(), static_cast<int>(burst.size()));
    });
    ASSERT_TRUE(acceptedLog->WaitFor(CQuorSocketSysRunnableTCP::kCodeData, kMessages));
    ASSERT_TRUE(c->log->WaitFor(CQuorSocketSysRunnableTCP::kCodeData, kMessages));
    EXPECT_EQ(acceptedLog->Messages(), sent);
    EXPECT_EQ(c->log->Messages(), sent);
}

TEST_F(StreamFixture, CommandsWhileEventsRaceBack)
{
    TestSocket* c = Connect();
    ASSERT_NE(c, nullptr);
    TestSocket* p = Accepted(0);
    ASSERT_NE(p, nullptr);
    constexpr int kRounds = 300;
    std::vector<std::string> sent;
    int failures = 0;
    for (int i = 0; i < kRounds; ++i) {
        sent.push_back(MakeMessage(i));
        owner.Run([&] {
            p->SendCmd(sent.back().data(), static_cast<int>(sent.back().size()));
            CQuorString ip;
            int port = -1;
            std::uint32_t a = 0;
            // Each query needs an answer from the worker while data events are on their way to the
            // very thread that waits for it. A lock held across either path would show up here as
            // a hang.
            failures += !c->GetLocalAddrCmd(ip, port);
            failures += !c->GetPeerAddrCmd(a, ip, port);
            failures += !p->GetLocalAddrCmd(ip, port);
        });
    }
    EXPECT_EQ(failures, 0);
    ASSERT_TRUE(c->log->WaitFor(CQuorSocketSysRunnableTCP::kCodeData, kRounds));
    EXPECT_EQ(c->log->Messages(), sent);
}

// --- the peer closing

TEST_F(StreamFixture, PeerCloseAfterDataGivesDataThenOneClose)
{
    // A plain listener instead of the fixture's own, so the test holds the peer's descriptor and
    // decides when it closes.
    PlainListener plain;
    ASSERT_TRUE(plain.Open());
    TestSocket c;
    bool ok = false;
    owner.Run([&] {
        ok = c.AttachThread() && c.OpenCmd("127.0.0.1", -1, kOutgoingMask) && c.ConnectCmd("127.0.0.1", plain.port);
    });
    ASSERT_TRUE(ok);
    CUniqueFd peer = plain.Accept();
    ASSERT_TRUE(peer.IsValid());
    ASSERT_TRUE(c.log->WaitFor(CQuorSocketSysRunnableTCP::kCodeConnected, 1));
    const std::string a = MakeMessage(1), b = MakeMessage(2);
    // Both messages go out in one piece and the close follows at once, so the socket may find data
    // and the end of the stream together. The data must still come first.
    ASSERT_TRUE(SendAll(peer.Get(), a + b));
    peer.Reset();
    ASSERT_TRUE(c.log->WaitFor(CQuorSocketSysRunnableTCP::kCodeClosed, 1));
    // Round trips through the worker and the owner thread give a second
    // close every chance to show.
    for (int i = 0; i < 20; ++i) {
        owner.Run([&] {
            CQuorString ip;
            int port = -1;
            c.GetLocalAddrCmd(ip, port);
        });
    }
    const auto events = c.log->Snapshot();
    // Exactly connected, two messages and closed; a second close would make it five.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].code, CQuorSocketSysRunnableTCP::kCodeConnected);
    EXPECT_EQ(events[1].data, a);
    EXPECT_EQ(events[2].data, b);
    EXPECT_EQ(events[3].code, CQuorSocketSysRunnableTCP::kCodeClosed);
    owner.Run([&] { c.Close(); });
}

TEST_F(StreamFixture, ConnectToClosedPortFailsOnce)
{
    // The port comes from a listener that is closed again at the end of the inner block, so
    // nothing is listening there when the connect starts.
    int closedPort = -1;
    {
        PlainListener gone;
        ASSERT_TRUE(gone.Open());
        closedPort = gone.port;
    }
    TestSocket c;
    bool ok = false;
    owner.Run([&] {
        ok = c.AttachThread() && c.OpenCmd("127.0.0.1", -1, kOutgoingMask) && c.ConnectCmd("127.0.0.1", closedPort);
    });
    // A true result means that the attempt was started. The refusal arrives later, as an event.
    ASSERT_TRUE(ok);
    ASSERT_TRUE(c.log->WaitFor(CQuorSocketSysRunnableTCP::kCodeConnectFailed, 1));
    // The same round trips as in the close test, here to let a second failure event show itself.
    for (int i = 0; i < 20; ++i) {
        owner.Run([&] {
            CQuorString ip;
            int port = -1;
            c.GetLocalAddrCmd(ip, port);
        });
    }
    const auto events = c.log->Snapshot();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, CQuorSocketSysRunnableTCP::kCodeConnectFailed);
    owner.Run([&] { c.Close(); });
}

// --- a send that the kernel takes in part

TEST_F(StreamFixture, LargeSendTakenInPartArrivesCompleteAndInOrder)
{
    PlainListener plain;
    ASSERT_TRUE(plain.Open(4096));
    TestSocket c;
    bool ok = false;
    owner.Run([&] {
        ok = c.AttachThread() && c.OpenCmd("127.0.0.1", -1, kOutgoingMask) && c.ConnectCmd("127.0.0.1", plain.port);
    });
    ASSERT_TRUE(ok);
    CUniqueFd peer = plain.Accept();
    ASSERT_TRUE(peer.IsValid());
    ASSERT_TRUE(c.log->WaitFor(CQuorSocketSysRunnableTCP::kCodeConnected, 1));

    std::string big(16 * 1024 * 1024, '\0');
    // The first term repeats every 256 bytes, and the second adds one for each 64 KiB: byte 0 is 0
    // and byte 65536 is 1. A lost or swapped block of that size therefore changes the content, and
    // the pattern does not repeat within the 16 MiB.
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 131 + i / 65536) & 0xFF);
    // The counter is static and covers all sockets, including those of earlier tests, so the
    // increase is what matters.
    const std::uint64_t before = CQuorSocketSysTCP::GetDeferredSendCount();
    // Three sends: the later ones must queue behind what the first left over.
    const std::size_t third = big.size() / 3;
    owner.Run([&] {
        c.SendCmd(big.data(), static_cast<int>(third));
        c.SendCmd(big.data() + third, static_cast<int>(third));
        // The size does not divide by three: a third is 5592405 bytes, and the last send takes the
        // one left over.
        c.SendCmd(big.data() + 2 * third, static_cast<int>(big.size() - 2 * third));
    });
    // The peer reads nothing until the worker has had to queue.
    ASSERT_TRUE(Eventually([&] { return CQuorSocketSysTCP::GetDeferredSendCount() > before; }));
    const std::string got = ReceiveBytes(peer.Get(), big.size());
    ASSERT_EQ(got.size(), big.size());
    // Compared as a bool so that a mismatch does not print two 16 MiB strings.
    EXPECT_TRUE(got == big);
    owner.Run([&] { c.Close(); });
}

// --- teardown while traffic flows both ways

TEST_F(StreamFixture, TeardownUnderTraffic)
{
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        PlainListener plain;
        ASSERT_TRUE(plain.Open());
        auto c = std::make_unique<TestSocket>();
        bool ok = false;
        owner.Run([&] {
            ok = c->AttachThread() && c->OpenCmd("127.0.0.1", -1, kOutgoingMask) &&
                 c->ConnectCmd("127.0.0.1", plain.port);
        });
        ASSERT_TRUE(ok);
        CUniqueFd peer = plain.Accept();
        ASSERT_TRUE(peer.IsValid());
        // Bounded, so the owner's queue stays below its quota and every
        // event the worker posts is taken.
        std::atomic<bool> stop{false};
        std::thread flood([&] {
            const std::string m = MakeMessage(round, 700);
            // Ends at the message limit, on the stop flag, or when a send fails because the other
            // side has gone.
            for (int i = 0; i < 3000 && !stop.load() && SendAll(peer.Get(), m); ++i) {
            }
        });
        // Empties the peer's receive side, so the socket's own sends keep moving. It ends when a
        // receive yields nothing more or fails.
        std::thread drain([&] {
            std::vector<char> chunk(65536);
            for (;;) {
                std::uint32_t a = 0;
                int p = 0;
                int error = 0;
                if (quor::platform::ReceiveFromIPv4(peer.Get(), chunk.data(), chunk.size(), a, p, error) <= 0)
                    break;
            }
        });
        // Teardown starts once data has been delivered, so the worker is busy and not still
        // connecting.
        ASSERT_TRUE(c->log->WaitFor(CQuorSocketSysRunnableTCP::kCodeData, 3));
        const std::string out = MakeMessage(round, 5000);
        ASSERT_TRUE(owner.Run([&] {
            for (int i = 0; i < 50; ++i)
                c->SendCmd(out.data(), static_cast<int>(out.size()));
            // Destroyed in the same turn as the fifty sends, about 250 KB in all, and on the owner
            // thread, where closing belongs.
            c.reset();   // while the worker reads, sends and posts
        }));
        stop = true;
        quor::platform::ShutdownSend(peer.Get());
        // Both threads use the peer's descriptor, so they must be joined before it leaves scope at
        // the end of the round.
        flood.join();
        drain.join();
    }
}

// --- the pool's wait-handle limit

TEST(StreamPool, FiftySeventhTaskStartsASecondWorker)
{
    IoThread owner;
    ASSERT_TRUE(owner.Start("xStreamOwner"));
    // Workers may be left from elsewhere in the process, so the test counts from this base.
    const int base = CQuorThreadPoolUILib::GetLiveWorkerCount();
    std::vector<std::unique_ptr<TestSocket>> tasks;
    int failures = 0;
    std::vector<int> live;
    owner.Run([&] {
        for (int i = 0; i < 57; ++i) {
            tasks.push_back(std::make_unique<TestSocket>());
            failures += !tasks.back()->OpenCmd("127.0.0.1", -1, kOutgoingMask);
            // Recorded after each open, so index 55 is the state with 56 tasks and index 56 the
            // state with 57.
            live.push_back(CQuorThreadPoolUILib::GetLiveWorkerCount() - base);
        }
    });
    EXPECT_EQ(failures, 0);
    ASSERT_EQ(live.size(), 57u);
    // The first task must start a worker of its own, 56 tasks must fit on it, and the next one
    // must bring in a second.
    EXPECT_EQ(live[0], 1);
    EXPECT_EQ(live[55], 1);
    EXPECT_EQ(live[56], 2);
    owner.Run([&] { tasks.clear(); });
    // Checked without waiting, so the workers have to be gone by the time their last task is
    // destroyed.
    EXPECT_EQ(CQuorThreadPoolUILib::GetLiveWorkerCount(), base);
}

}  // namespace
