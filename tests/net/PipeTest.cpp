/*
 * Runs real server and client pipe ends against each other, each end on its own framework thread.
 * Tests post creating, connecting, writing and closing as synchronous jobs, and received messages
 * come back through OnPipeData into a log the test thread waits on. Most scenarios begin with a
 * handshake, which proves the link and leaves one message in each log, so later counts include it.
 * The server serves one client at a time, and the scenarios probe what happens when that client
 * leaves, stays or competes with another. The last test calls the platform functions directly,
 * without threads.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "net/CQuorClientPipeLib.h"
#include "net/CQuorServerPipeLib.h"
#include "platform/NamedPipe.h"
#include "tests/net/NetTestSupport.h"

using namespace net_test;

namespace {

// Messages one end received, readable from the test thread.
class MessageLog {
public:
    // Copies exactly len bytes, so zero bytes inside a packet survive and the caller's buffer is
    // not needed afterwards.
    void Add(const char* data, int len)
    {
        {
            std::lock_guard lock(m_mutex);
            m_messages.emplace_back(data, static_cast<std::size_t>(len));
        }
        m_cv.notify_all();
    }
    bool WaitForCount(std::size_t count) const
    {
        // Returns true at count or more, so tests that care about surplus messages compare the
        // exact size afterwards.
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, kBound, [&] { return m_messages.size() >= count; });
    }
    std::vector<std::string> Snapshot() const
    {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    std::vector<std::string> m_messages;
};

// Server and client come from different namespaces of the library, so the tests also check that
// the two sides understand each other.
class TestServer : public QuorPipeWebRTC::CQuorServerPipeLib {
public:
    MessageLog log;

protected:
    void OnPipeData(const char* data, int len) override { log.Add(data, len); }
};

class TestClient : public QuorPipeSIP::CQuorClientPipeLib {
public:
    MessageLog log;

protected:
    void OnPipeData(const char* data, int len) override { log.Add(data, len); }
};

// An RTP-shaped message: a 12-byte header whose sequence number and SSRC
// name the message, then a payload that depends on both.
std::string MakePacket(std::uint32_t ssrc, std::uint16_t seq, std::size_t size)
{
    // size must be at least 12, since the header bytes are written without a check. Bytes 4 to 7,
    // the timestamp in RTP, stay zero.
    std::string p(size, '\0');
    p[0] = static_cast<char>(0x80);
    p[1] = 0;
    p[2] = static_cast<char>(seq >> 8);
    p[3] = static_cast<char>(seq & 0xFF);
    // Most significant byte first: SSRC 7 gives 0, 0, 0, 7 in bytes 8 to 11.
    for (int i = 0; i < 4; ++i)
        p[8 + i] = static_cast<char>(ssrc >> (24 - 8 * i));
    // With SSRC 1, byte 12 is 31 + 12 + 1 = 44 for sequence 1 and 75 for sequence 2, so mixed-up
    // payloads show. The pattern repeats after 256 sequence numbers, but the header still differs
    // then.
    for (std::size_t i = 12; i < size; ++i)
        p[i] = static_cast<char>((seq * 31 + i + ssrc) & 0xFF);
    return p;
}

// Sizes from a bare header to the largest message, mostly 20 ms of G.711.
std::size_t PacketSize(int i)
{
    // Of seven consecutive values, one gives 12 bytes, one 4096, one 45 and the remaining four
    // 172.
    switch (i % 7) {
    case 0: return 12;
    case 1: return 4096;
    case 2: return 33 + 12;
    default: return 160 + 12;
    }
}

std::string UniqueName(const char* what)
{
    // The shared counter gives each call its own suffix, so a pipe left by one test cannot collide
    // with the next test's name.
    static std::atomic<unsigned> serial{0};
    char name[128];
    std::snprintf(name, sizeof name, "\\\\.\\pipe\\QuorLumo:%s-%X", what, serial.fetch_add(1));
    return name;
}

// Polls a condition that must be read on a framework thread; the bound only
// guards a hang.
bool WaitOn(IoThread& thread, const std::function<bool()>& pred)
{
    const auto end = std::chrono::steady_clock::now() + kBound;
    for (;;) {
        bool ok = false;
        // A job that could not be run ends the polling at once, since repeating it would just use
        // up the bound.
        if (!thread.Run([&] { ok = pred(); }))
            return false;
        if (ok)
            return true;
        // Checked after the predicate, so the condition is evaluated at least once. The sleep
        // below leaves the framework thread free for its own work between polls.
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The AI half's media thread with the server end, the SIP half's media
// thread with the client end, as in a bridged call.
class PipeFixture : public ::testing::Test {
protected:
    // Each end is constructed on the thread that will use it, so the threads must be running
    // first.
    void SetUp() override
    {
        ASSERT_TRUE(serverThread.Start("xPipeServerThread"));
        ASSERT_TRUE(clientThread.Start("xPipeClientThread"));
        name = UniqueName("call");
        ASSERT_TRUE(serverThread.Run([&] { server = std::make_unique<TestServer>(); }));
        ASSERT_TRUE(clientThread.Run([&] { client = std::make_unique<TestClient>(); }));
    }
    void TearDown() override
    {
        // The ends are destroyed on their own threads, which therefore must still run; they stop
        // later, when the fixture's members are destroyed.
        clientThread.Run([&] { client.reset(); });
        serverThread.Run([&] { server.reset(); });
    }

    bool CreateServer()
    {
        // Starts as false, so a job that never ran also counts as a failure.
        bool ok = false;
        serverThread.Run([&] { ok = server->CreatePipe(name.c_str()); });
        return ok;
    }
    // Connect on the client's thread and start reading there.
    bool ConnectClient(TestClient& c)
    {
        // Connecting and starting to read form one job, so no other job on this thread comes
        // between them. The result is ConnectPipe's alone.
        bool ok = false;
        clientThread.Run([&] {
            ok = c.ConnectPipe(name.c_str());
            c.StartPipeRead();
        });
        return ok;
    }
    // One message each way proves both ends are connected and reading.
    void Handshake(TestClient& c, const std::string& tag)
    {
        // Counts are taken first because the logs keep messages from earlier handshakes. The
        // client writes first: once its tag has arrived, the server has a client, and its reply is
        // not dropped as a write without a client would be.
        const std::size_t had = server->log.Snapshot().size();
        const std::size_t clientHad = c.log.Snapshot().size();
        clientThread.Run([&] { c.WritePipe(tag.data(), static_cast<int>(tag.size())); });
        ASSERT_TRUE(server->log.WaitForCount(had + 1));
        ASSERT_EQ(server->log.Snapshot().back(), tag);
        serverThread.Run([&] { server->WritePipe(tag.data(), static_cast<int>(tag.size())); });
        ASSERT_TRUE(c.log.WaitForCount(clientHad + 1));
        ASSERT_EQ(c.log.Snapshot().back(), tag);
    }

    // Declared before the two ends and so destroyed after them.
    IoThread serverThread;
    IoThread clientThread;
    std::string name;
    std::unique_ptr<TestServer> server;
    std::unique_ptr<TestClient> client;
};

TEST_F(PipeFixture, ManyPacketsBothWaysArriveWholeAndInOrder)
{
    ASSERT_TRUE(CreateServer());
    ASSERT_TRUE(ConnectClient(*client));
    Handshake(*client, "hello");

    // Fits in the 16-bit sequence number, so no two messages of one direction share a header.
    constexpr int kCount = 3000;
    std::vector<std::string> toServer, toClient;
    for (int i = 0; i < kCount; ++i) {
        toServer.push_back(MakePacket(0x11111111, static_cast<std::uint16_t>(i), PacketSize(i)));
        // The shift by 3 makes the directions differ in size at the same index: at i = 0 the
        // server is sent 12 bytes and the client 172.
        toClient.push_back(MakePacket(0x22222222, static_cast<std::uint16_t>(i), PacketSize(i + 3)));
    }
    // Both ends write at once, each from its own thread.
    auto up = std::async(std::launch::async, [&] {
        // Run blocks its caller until the job is done, so two helper threads are needed for the
        // two writers to overlap.
        return clientThread.Run([&] {
            for (const std::string& p : toServer)
                client->WritePipe(p.data(), static_cast<int>(p.size()));
        });
    });
    auto down = std::async(std::launch::async, [&] {
        return serverThread.Run([&] {
            for (const std::string& p : toClient)
                server->WritePipe(p.data(), static_cast<int>(p.size()));
        });
    });
    ASSERT_TRUE(up.get());
    ASSERT_TRUE(down.get());

    // The extra one is the handshake message at index 0, which is why the comparison below starts
    // at 1 + i.
    ASSERT_TRUE(server->log.WaitForCount(1 + kCount));
    ASSERT_TRUE(client->log.WaitForCount(1 + kCount));
    const auto atServer = server->log.Snapshot();
    const auto atClient = client->log.Snapshot();
    ASSERT_EQ(atServer.size(), 1u + kCount);
    ASSERT_EQ(atClient.size(), 1u + kCount);
    for (int i = 0; i < kCount; ++i) {
        ASSERT_EQ(atServer[1 + i], toServer[i]) << "message " << i << " to the server";
        ASSERT_EQ(atClient[1 + i], toClient[i]) << "message " << i << " to the client";
    }
}

TEST_F(PipeFixture, LargestMessagesStayWholeAndSeparate)
{
    ASSERT_TRUE(CreateServer());
    ASSERT_TRUE(ConnectClient(*client));
    Handshake(*client, "hello");

    // 4096 bytes is the largest size accepted, and 4097 the smallest one refused. Two full-size
    // messages in a row would show any merging or splitting.
    const std::string a = MakePacket(1, 1, 4096), b = MakePacket(1, 2, 4096);
    const std::string tooLong = MakePacket(1, 3, 4097);
    const std::string last = MakePacket(1, 4, 12);
    // Generic because the two ends have different types. The short message goes last: once it
    // stands at index 3, nothing from the two refused writes came before it.
    auto writeAll = [&](auto& end) {
        end.WritePipe(a.data(), 4096);
        end.WritePipe(b.data(), 4096);
        // Neither may go out: one is longer than any message, one is empty.
        end.WritePipe(tooLong.data(), 4097);
        end.WritePipe(last.data(), 0);
        end.WritePipe(last.data(), static_cast<int>(last.size()));
    };
    clientThread.Run([&] { writeAll(*client); });
    serverThread.Run([&] { writeAll(*server); });

    for (MessageLog* log : {&server->log, &client->log}) {
        ASSERT_TRUE(log->WaitForCount(4));
        const auto got = log->Snapshot();
        ASSERT_EQ(got.size(), 4u);
        EXPECT_EQ(got[1], a);
        EXPECT_EQ(got[2], b);
        EXPECT_EQ(got[3], last);
    }
}

TEST_F(PipeFixture, ServerWriteBeforeAnyClientIsDropped)
{
    ASSERT_TRUE(CreateServer());
    const std::string early = "early";
    serverThread.Run([&] {
        EXPECT_FALSE(server->IsConnected());
        server->WritePipe(early.data(), static_cast<int>(early.size()));
    });
    ASSERT_TRUE(ConnectClient(*client));
    Handshake(*client, "first");
    const auto got = client->log.Snapshot();
    // Had the early message been kept, it would have come ahead of "first" and made two entries.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "first");
}

TEST_F(PipeFixture, ClientGoneThenServerAcceptsNextClient)
{
    ASSERT_TRUE(CreateServer());
    ASSERT_TRUE(ConnectClient(*client));
    Handshake(*client, "one");
    serverThread.Run([&] { EXPECT_TRUE(server->IsConnected()); });

    clientThread.Run([&] { client->ClosePipe(); });
    // The server learns of the departure asynchronously, so its state is polled on its own thread.
    // The pipe itself stays open for the next client.
    ASSERT_TRUE(WaitOn(serverThread, [&] { return !server->IsConnected(); }));
    serverThread.Run([&] { EXPECT_TRUE(server->IsPipeOpen()); });

    TestClient* next = nullptr;
    // Created and later deleted on the client thread, like the fixture's own client.
    clientThread.Run([&] { next = new TestClient; });
    ASSERT_TRUE(ConnectClient(*next));
    Handshake(*next, "two");
    serverThread.Run([&] { EXPECT_TRUE(server->IsConnected()); });
    // Only the new client hears the server now.
    EXPECT_EQ(client->log.Snapshot().size(), 1u);
    clientThread.Run([&] { delete next; });
    EXPECT_EQ(server->log.Snapshot(), (std::vector<std::string>{"one", "two"}));
}

TEST_F(PipeFixture, ClientDestroyedWhileConnectedFreesThePipe)
{
    ASSERT_TRUE(CreateServer());
    ASSERT_TRUE(ConnectClient(*client));
    Handshake(*client, "one");
    // The new client is built before the old one is destroyed, and ClosePipe is never called, so
    // the destructor has to free the pipe. Connecting follows without a WaitOn and leans on
    // ConnectPipe's own wait for a busy pipe.
    clientThread.Run([&] { client = std::make_unique<TestClient>(); });
    ASSERT_TRUE(ConnectClient(*client));
    Handshake(*client, "two");
}

TEST_F(PipeFixture, ClientLeavingWithUnreadMessagesFreesThePipe)
{
    ASSERT_TRUE(CreateServer());
    ASSERT_TRUE(ConnectClient(*client));
    Handshake(*client, "one");
    // A client that connected but never read: the server's messages are
    // still queued for it when it goes.
    TestClient* idle = nullptr;
    clientThread.Run([&] {
        // The handshake client must leave first, since the server holds one client at a time.
        client->ClosePipe();
        idle = new TestClient;
    });
    ASSERT_TRUE(WaitOn(serverThread, [&] { return !server->IsConnected(); }));
    bool ok = false;
    clientThread.Run([&] { ok = idle->ConnectPipe(name.c_str()); });
    ASSERT_TRUE(ok);
    const std::string hi = "from idle";
    clientThread.Run([&] { idle->StartPipeRead(); idle->WritePipe(hi.data(), static_cast<int>(hi.size())); });
    ASSERT_TRUE(server->log.WaitForCount(2));
    const std::string packet = MakePacket(7, 7, 172);
    serverThread.Run([&] {
        for (int i = 0; i < 50; ++i)
            server->WritePipe(packet.data(), static_cast<int>(packet.size()));
    });
    // Waits for one of the 50 messages, 8600 bytes in all, so the client can be deleted while
    // others are still on their way.
    ASSERT_TRUE(idle->log.WaitForCount(1));
    clientThread.Run([&] { delete idle; });
    ASSERT_TRUE(WaitOn(serverThread, [&] { return !server->IsConnected(); }));
    ASSERT_TRUE(ConnectClient(*client));
    Handshake(*client, "after");
}

TEST_F(PipeFixture, ServerGoneClosesTheClient)
{
    ASSERT_TRUE(CreateServer());
    ASSERT_TRUE(ConnectClient(*client));
    Handshake(*client, "one");
    serverThread.Run([&] { server->ClosePipe(); });
    // The client closes itself on noticing the server's end; no job tells it to.
    ASSERT_TRUE(WaitOn(clientThread, [&] { return !client->IsPipeOpen(); }));
    // The name is gone with its server.
    bool ok = true;
    // ok starts as true, so the false checked below must come from ConnectPipe itself.
    clientThread.Run([&] { ok = client->ConnectPipe(name.c_str()); });
    EXPECT_FALSE(ok);
    // Writing to a closed end does nothing.
    clientThread.Run([&] { client->WritePipe("x", 1); });
}

TEST_F(PipeFixture, ConnectFailsWithoutServerOrWithABadName)
{
    struct Case {
        const char* name;
        std::string pipe;
    };
    // The first name is well formed but has no server; the others are malformed. The last is 259
    // characters long, a 9-character prefix and 250 more.
    const Case cases[] = {
        {"no_server", UniqueName("nobody")},
        {"no_prefix", "QuorLumo:1-2"},
        {"prefix_only", "\\\\.\\pipe\\"},
        {"backslash_in_name", "\\\\.\\pipe\\a\\b"},
        {"too_long", "\\\\.\\pipe\\" + std::string(250, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool ok = true;
        clientThread.Run([&] { ok = client->ConnectPipe(c.pipe.c_str()); });
        EXPECT_FALSE(ok);
        clientThread.Run([&] { EXPECT_FALSE(client->IsPipeOpen()); });
        bool created = true;
        // Malformed names must be refused by the server too. The well-formed one is skipped
        // because creating it would succeed.
        if (std::string(c.name) != "no_server")
            serverThread.Run([&] { created = server->CreatePipe(c.pipe.c_str()); });
        else
            created = false;
        EXPECT_FALSE(created);
    }
}

TEST_F(PipeFixture, OneServerPerNameWhateverTheCase)
{
    ASSERT_TRUE(CreateServer());
    std::string upper = name;
    // The cast keeps toupper's argument in its valid range. The prefix is uppercased as well, so
    // the whole path must match without regard to case.
    for (char& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    bool ok = true;
    serverThread.Run([&] {
        // Lives inside the job, so it is created and destroyed on the server thread.
        TestServer second;
        ok = second.CreatePipe(upper.c_str());
        EXPECT_FALSE(second.IsPipeOpen());
    });
    EXPECT_FALSE(ok);
    // A client finds the pipe under either spelling.
    clientThread.Run([&] { ok = client->ConnectPipe(upper.c_str()); client->StartPipeRead(); });
    EXPECT_TRUE(ok);
    Handshake(*client, "case");
}

TEST_F(PipeFixture, CreateAgainReleasesTheEarlierName)
{
    ASSERT_TRUE(CreateServer());
    const std::string first = name;
    // CreateServer reads this member, so the same server object now moves to the second name.
    // Another server can then take the first one.
    name = UniqueName("again");
    ASSERT_TRUE(CreateServer());
    bool ok = false;
    serverThread.Run([&] {
        TestServer other;
        ok = other.CreatePipe(first.c_str());
    });
    EXPECT_TRUE(ok);
    ASSERT_TRUE(ConnectClient(*client));
    Handshake(*client, "new name");
}

TEST_F(PipeFixture, BusyPipeWaitsThenFailsWhenStillBusy)
{
    ASSERT_TRUE(CreateServer());
    ASSERT_TRUE(ConnectClient(*client));
    Handshake(*client, "held");
    // The second client runs the whole busy wait and its one retry.
    TestClient second;
    // Runs on the test thread because the call blocks for the whole wait. The handshake afterwards
    // shows that the refused attempt left the first client connected.
    EXPECT_FALSE(second.ConnectPipe(name.c_str()));
    EXPECT_FALSE(second.IsPipeOpen());
    Handshake(*client, "still held");
}

TEST_F(PipeFixture, BusyPipeFreedDuringTheWaitConnects)
{
    ASSERT_TRUE(CreateServer());
    ASSERT_TRUE(ConnectClient(*client));
    Handshake(*client, "held");

    IoThread secondThread;
    ASSERT_TRUE(secondThread.Start("xPipeSecondThread"));
    TestClient* second = nullptr;
    secondThread.Run([&] { second = new TestClient; });
    // The blocking call gets a helper thread, so the test thread can watch for the waiter and free
    // the pipe meanwhile.
    auto connected = std::async(std::launch::async, [&] { return second->ConnectPipe(name.c_str()); });
    const auto end = std::chrono::steady_clock::now() + kBound;
    // Freeing the pipe before the second client is waiting would let it connect without any wait.
    // The assertion below catches a loop that ended on the time bound.
    while (quor::platform::CountNamedPipeWaiters(name.c_str()) == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    ASSERT_EQ(quor::platform::CountNamedPipeWaiters(name.c_str()), 1);
    clientThread.Run([&] { client->ClosePipe(); });
    // The result is collected before the second thread touches the object again, so the two
    // threads do not use it at once.
    ASSERT_TRUE(connected.get());

    secondThread.Run([&] { second->StartPipeRead(); });
    const std::string tag = "second";
    secondThread.Run([&] { second->WritePipe(tag.data(), static_cast<int>(tag.size())); });
    ASSERT_TRUE(server->log.WaitForCount(2));
    EXPECT_EQ(server->log.Snapshot().back(), tag);
    serverThread.Run([&] { server->WritePipe(tag.data(), static_cast<int>(tag.size())); });
    ASSERT_TRUE(second->log.WaitForCount(1));
    EXPECT_EQ(second->log.Snapshot().back(), tag);
    secondThread.Run([&] { delete second; });
}

TEST_F(PipeFixture, ServerClosedDuringTheWaitEndsItAtOnce)
{
    ASSERT_TRUE(CreateServer());
    ASSERT_TRUE(ConnectClient(*client));
    Handshake(*client, "held");
    int error = 0;
    auto waited = std::async(std::launch::async, [&] {
        // 600000 ms is ten minutes, far beyond the 30-second bound, so an early return comes from
        // the close, not from the timeout.
        return quor::platform::WaitNamedPipe(name.c_str(), 600000, error);
    });
    const auto end = std::chrono::steady_clock::now() + kBound;
    while (quor::platform::CountNamedPipeWaiters(name.c_str()) == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    serverThread.Run([&] { server->ClosePipe(); });
    // get() must come before error is read, as the helper thread writes it.
    EXPECT_FALSE(waited.get());
    EXPECT_EQ(error, ENOENT);
}

// Walks one name through its states: missing, free, taken and free again. A timeout of 0 makes
// each wait a plain probe, which reports ETIMEDOUT for a taken pipe where connecting reports
// EBUSY.
TEST(NamedPipe, WaitForAFreeOrMissingPipe)
{
    int error = 0;
    const std::string name = UniqueName("plain");
    EXPECT_FALSE(quor::platform::WaitNamedPipe(name.c_str(), 0, error));
    EXPECT_EQ(error, ENOENT);
    auto server = quor::platform::CNamedPipeServer::Create(name.c_str(), error);
    ASSERT_TRUE(server);
    EXPECT_TRUE(quor::platform::WaitNamedPipe(name.c_str(), 0, error));
    quor::platform::CUniqueFd end = quor::platform::ConnectNamedPipe(name.c_str(), error);
    ASSERT_TRUE(end.IsValid());
    EXPECT_FALSE(quor::platform::ConnectNamedPipe(name.c_str(), error).IsValid());
    EXPECT_EQ(error, EBUSY);
    EXPECT_FALSE(quor::platform::WaitNamedPipe(name.c_str(), 0, error));
    EXPECT_EQ(error, ETIMEDOUT);
    // Renew frees the name although end is still in scope and holds the old connection.
    ASSERT_TRUE(server->Renew(error));
    EXPECT_TRUE(quor::platform::WaitNamedPipe(name.c_str(), 0, error));
}

}  // namespace
