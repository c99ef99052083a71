// What the tests of the server object share: the server on a framework
// thread of its own, an event target that records what it is told, and
// plain loopback sockets standing in for the peers.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/CQuorDataBlock.h"
#include "runtime/CQuorSocketErrorHandler.h"
#include "runtime/CQuorThreadUILib.h"
#include "sip/server/CMainServerSIP.h"
#include "sip/server/IServerEventSIP.h"
#include "tests/support/SipHeader.h"

namespace servertest {

constexpr auto kWait = std::chrono::seconds(20);

// A framework thread that runs closures synchronously, as the SIP server
// thread runs the operations of the layer above.
class ServerThread : public CQuorThreadUILib {
public:
    explicit ServerThread(const char* name = "xQuorServerThreadSIP") { m_ok = StartThreadEx(name, 4000000, false); }
    ~ServerThread() override { StopThread(); }
    bool IsRunning() const { return m_ok; }
    // Runs f on the thread and returns once it has run; false when it could not be posted.
    bool Run(const std::function<void()>& f)
    {
        return PostCall(1, const_cast<std::function<void()>*>(&f), 0, true, false);
    }

protected:
    void OnThreadStart() override {}
    void OnThreadEnd() override {}
    void OnCall(int, void* p1, std::intptr_t) override { (*static_cast<const std::function<void()>*>(p1))(); }

private:
    bool m_ok = false;
};

struct Diagnostic {
    bool sent;
    std::string text;
    std::string ip;
    int port;
};

// Records every event, those posted straight past the target too; tests
// wait on it from their own thread.
class RecordingTarget : public IServerEventSIP, public IServerEventPosterSIP {
public:
    IServerEventPosterSIP* GetEventPoster() override { return this; }
    void OnDiagnosticSentSIP(const char* text, const char* ip, int port) override { Add({true, text, ip, port}); }
    void OnDiagnosticRecvSIP(const char* text, const char* ip, int port) override { Add({false, text, ip, port}); }
    void OnQuorErrorCode(std::uint32_t, int code, const char* text) override
    {
        std::lock_guard lock(m_mutex);
        errors.push_back(std::to_string(code) + " " + text);
        m_changed.notify_all();
    }

    // Attack and line events, one text each: the event name without "On",
    // then its arguments, separated by spaces.
    void OnAttackDetectedScanSIP(const char* method, const char* ip, int port, int type) override
    {
        AddEvent("AttackDetectedScanSIP " + std::string(method) + " " + ip + " " + std::to_string(port) + " " +
                 std::to_string(type));
    }
    void OnAttackDetectedFloodSIP(const char* ip, int port, int type) override
    {
        AddEvent("AttackDetectedFloodSIP " + std::string(ip) + " " + std::to_string(port) + " " + std::to_string(type));
    }
    void OnAttackDetectedBruteForceSIP(const char* method, int count, const char* ip, int port, int type) override
    {
        AddEvent("AttackDetectedBruteForceSIP " + std::string(method) + " " + std::to_string(count) + " " + ip + " " +
                 std::to_string(port) + " " + std::to_string(type));
    }
    void OnLineRegisterTrying(std::uint32_t id) override { AddEvent("LineRegisterTrying " + std::to_string(id)); }
    void OnLineRegisterFailed(std::uint32_t id, int status, const char* reason) override
    {
        AddEvent("LineRegisterFailed " + std::to_string(id) + " " + std::to_string(status) + " " + reason);
    }
    void OnLineRegisterSuccess(std::uint32_t id) override { AddEvent("LineRegisterSuccess " + std::to_string(id)); }
    void OnLineUnRegisterTrying(std::uint32_t id) override { AddEvent("LineUnRegisterTrying " + std::to_string(id)); }
    void OnLineUnRegisterFailed(std::uint32_t id, int status, const char* reason) override
    {
        AddEvent("LineUnRegisterFailed " + std::to_string(id) + " " + std::to_string(status) + " " + reason);
    }
    void OnLineUnRegisterSuccess(std::uint32_t id) override
    {
        AddEvent("LineUnRegisterSuccess " + std::to_string(id));
    }
    // Registrar events, one text each: "register <user> <domain> <agent> <ip>
    // <port> <id>", "success <user> <ip> <port> <id>", "failed <user> <ip>
    // <port> <id> <flag>", "unregister <user> <flag>".
    void OnRegisterUser(const char* user, const char* domain, const char* agent, const char* ip, int port,
                        std::uint64_t regId) override
    {
        AddEvent("register " + std::string(user) + " " + domain + " " + agent + " " + ip + " " +
                 std::to_string(port) + " " + std::to_string(regId));
    }
    void OnRegisterUserSuccess(const char* user, const char* ip, int port, std::uint64_t regId) override
    {
        AddEvent("success " + std::string(user) + " " + ip + " " + std::to_string(port) + " " + std::to_string(regId));
    }
    void OnRegisterUserFailed(const char* user, const char* ip, int port, std::uint64_t regId, int flag) override
    {
        AddEvent("failed " + std::string(user) + " " + ip + " " + std::to_string(port) + " " + std::to_string(regId) +
                 " " + std::to_string(flag));
    }
    void OnUnRegisterUser(const char* user, int flag) override
    {
        AddEvent("unregister " + std::string(user) + " " + std::to_string(flag));
    }
    std::vector<std::string> Events()
    {
        std::lock_guard lock(m_mutex);
        return events;
    }
    // How many recorded events begin with prefix.
    size_t CountEvents(const std::string& prefix)
    {
        std::lock_guard lock(m_mutex);
        return CountLocked(prefix);
    }
    // Waits until at least n events begin with prefix.
    bool WaitForEvents(const std::string& prefix, size_t n = 1, std::chrono::seconds bound = kWait)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, bound, [&] { return CountLocked(prefix) >= n; });
    }

    // Wakes every waiter, so one can see a flag of its own.
    void Notify()
    {
        std::lock_guard lock(m_mutex);
        m_changed.notify_all();
    }

    // Waits until pred holds (under the lock); false when it never does.
    bool WaitFor(const std::function<bool()>& pred)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kWait, pred);
    }
    std::vector<Diagnostic> Diagnostics()
    {
        std::lock_guard lock(m_mutex);
        return diagnostics;
    }
    std::vector<std::string> Errors()
    {
        std::lock_guard lock(m_mutex);
        return errors;
    }
    size_t CountSent()
    {
        std::lock_guard lock(m_mutex);
        size_t n = 0;
        for (auto& d : diagnostics)
            n += d.sent;
        return n;
    }

    std::vector<Diagnostic> diagnostics;
    std::vector<std::string> errors;
    std::vector<std::string> events;

protected:
    // Called with the lock held, right after an event was recorded.
    virtual void OnEventRecorded(const std::string& text) { (void)text; }
    // For targets that record more kinds of event in the same list.
    void Record(std::string text) { AddEvent(std::move(text)); }

    void AddEvent(std::string text)
    {
        std::lock_guard lock(m_mutex);
        events.push_back(std::move(text));
        OnEventRecorded(events.back());
        m_changed.notify_all();
    }

private:
    size_t CountLocked(const std::string& prefix) const
    {
        size_t n = 0;
        for (const auto& e : events)
            n += e.rfind(prefix, 0) == 0;
        return n;
    }
    void Add(Diagnostic d)
    {
        std::lock_guard lock(m_mutex);
        diagnostics.push_back(std::move(d));
        m_changed.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

// The server object with a count of the messages that entered it.
class CountingServer : public CMainServerSIP {
public:
    std::atomic<int> entered{0};
    // Stream connections whose end the server has taken note of.
    std::atomic<int> streamsClosed{0};
    // The key and connection id of the last entered message's peer address.
    std::string LastKey()
    {
        std::lock_guard lock(m_mutex);
        return m_lastKey;
    }
    long long LastConnectionId()
    {
        std::lock_guard lock(m_mutex);
        return m_lastConnection;
    }
    CPeerAddrSIP LastPeer()
    {
        std::lock_guard lock(m_mutex);
        return m_lastPeer;
    }
    // Every octet of the last entered message's body.
    std::string LastBody()
    {
        std::lock_guard lock(m_mutex);
        return m_lastBody;
    }
    // Runs on the server thread as each message enters, before the server
    // handles it: a test sets what that message is to meet there. Set and
    // cleared on the server thread.
    std::function<void(const CMsgSIP&)> beforeEntry;

protected:
    void OnMessageEntry(CMsgSIP& message) override
    {
        if (beforeEntry)
            beforeEntry(message);
        {
            CQuorString key;
            message.TransportAddr().GetPeerAddr().GetKey(key);
            std::lock_guard lock(m_mutex);
            m_lastKey = key.GetBuffer();
            m_lastConnection = message.TransportAddr().GetPeerAddr().GetConnectionId();
            m_lastPeer = message.TransportAddr().GetPeerAddr();
            CQuorDataBlock body;
            message.GetBody(body);
            m_lastBody.assign(reinterpret_cast<const char*>(body.GetData()), static_cast<size_t>(body.GetLength()));
        }
        entered.fetch_add(1);
        CMainServerSIP::OnMessageEntry(message);
    }
    void OnStreamClosedSIP(const CPeerAddrSIP& peer) override
    {
        CMainServerSIP::OnStreamClosedSIP(peer);
        streamsClosed.fetch_add(1);
    }

private:
    std::mutex m_mutex;
    std::string m_lastKey;
    long long m_lastConnection = -2;
    CPeerAddrSIP m_lastPeer;
    std::string m_lastBody;
};

// A 16-bit mono 8 kHz WAV image of samples samples: sample(i) each, or
// silence without a sample function.
inline CQuorDataBlock WaveImage(int samples, std::int16_t (*sample)(int) = nullptr)
{
    std::vector<std::uint8_t> image(44 + 2 * samples, 0);
    auto put32 = [&](int at, std::uint32_t v) { std::memcpy(&image[at], &v, 4); };
    auto put16 = [&](int at, std::uint16_t v) { std::memcpy(&image[at], &v, 2); };
    std::memcpy(&image[0], "RIFF", 4);
    put32(4, static_cast<std::uint32_t>(image.size() - 8));
    std::memcpy(&image[8], "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);
    put16(22, 1);
    put32(24, 8000);
    put32(28, 16000);
    put16(32, 2);
    put16(34, 16);
    std::memcpy(&image[36], "data", 4);
    put32(40, static_cast<std::uint32_t>(2 * samples));
    if (sample)
        for (int i = 0; i < samples; ++i)
            put16(44 + 2 * i, static_cast<std::uint16_t>(sample(i)));
    return CQuorDataBlock(image.data(), static_cast<int>(image.size()));
}

// Opens a listener of the transport (0 UDP, 1 TCP, ...) on 127.0.0.1 with
// a port the system chooses, on the server's thread; its port, or -1.
inline int OpenLoopback(ServerThread& thread, CMainServerSIP& server, int transport)
{
    int port = -1;
    thread.Run([&] {
        if (!server.OpenNetwork(transport, "127.0.0.1", 0, ""))
            return;
        CQuorString ip;
        if (!server.GetListenAddr(transport, "127.0.0.1", ip, port))
            port = -1;
    });
    return port;
}

// The server made, started and destroyed on its own thread, with the event
// target of the test's choice.
template <class Target = RecordingTarget>
class ServerFixtureOf : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_thread.IsRunning());
        ASSERT_TRUE(m_thread.Run([this] {
            m_server = std::make_unique<CountingServer>();
            m_started = m_server->Start(&m_target);
        }));
        ASSERT_TRUE(m_started);
    }
    void TearDown() override
    {
        m_thread.Run([this] {
            m_server->Stop();
            m_server.reset();
        });
    }
    // Opens a listener on 127.0.0.1 with a port the system chooses; its port, or -1.
    int Open(int transport) { return OpenLoopback(m_thread, *m_server, transport); }
    void OnServer(const std::function<void()>& f) { ASSERT_TRUE(m_thread.Run(f)); }

    ServerThread m_thread;
    Target m_target;
    std::unique_ptr<CountingServer> m_server;
    bool m_started = false;
};

using ServerFixture = ServerFixtureOf<>;

// The process's socket error reports while it lives.
class SocketSink : public CQuorSocketErrorHandler {
public:
    ~SocketSink() override { UnregisterSocketSink(); }
    void OnSocketError(int, const char* text) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.emplace_back(text);
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    bool Has(const char* text)
    {
        for (const std::string& line : Lines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// A UDP socket on 127.0.0.1 (or another loopback address).
class UdpPeer {
public:
    explicit UdpPeer(const char* ip = "127.0.0.1");
    ~UdpPeer();
    int Port() const { return m_port; }
    bool SendTo(int port, const std::string& text, const char* ip = "127.0.0.1");
    // The next datagram within the wait; empty when none came.
    std::string Receive(std::chrono::milliseconds wait = kWait);

private:
    int m_fd = -1;
    int m_port = -1;
};

// A TCP connection from 127.0.0.1 to a port of 127.0.0.1.
class TcpClient {
public:
    // localPort 0: a port the system chooses; else that port, taken again
    // even right after an earlier client on it was aborted.
    explicit TcpClient(int port, int localPort = 0);
    ~TcpClient();
    // Resets the connection (no TIME_WAIT), so its local port is free at once.
    void Abort();
    int LocalPort() const { return m_port; }
    bool Send(const std::string& text);
    // The header block of the next message; empty on time-out.
    std::string ReadHeaders();

private:
    int m_fd = -1;
    int m_port = -1;
    std::string m_pending;
};

// A TCP listener on 127.0.0.1 that reads one SIP message of the first connection.
class TcpListener {
public:
    TcpListener();
    ~TcpListener();
    int Port() const { return m_port; }
    // The header block (up to the blank line) of the first message; empty on time-out.
    std::string AcceptAndRead();

private:
    int m_fd = -1;
    int m_conn = -1;
    int m_port = -1;
};

// A request of method to the server at 127.0.0.1:port from the peer's port.
std::string Request(const char* method, int fromPort, const char* callId, const char* extra = "", int cseq = 1);
// The value of the first header of that name; empty without one.
inline constexpr auto& Header = quor_test::SipHeader;
std::string StartLine(const std::string& text);

}  // namespace servertest
