#pragma once
// What the stream socket tests share: SIP messages to send, plain blocking
// sockets as the independent end of a connection, and a bounded wait.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/CQuorSocketAddr.h"
#include "net/CQuorSocketData.h"
#include "net/CQuorSocketSysCommand.h"
#include "net/CQuorSocketThreadUI.h"
#include "platform/Socket.h"
#include "platform/StreamSocket.h"
#include "runtime/CQuorSocketErrorHandler.h"
#include "tests/net/NetTestSupport.h"
#include "tests/support/WaitUntil.h"

namespace net_test {

using quor::platform::CUniqueFd;

// A SIP request whose CSeq names it and whose body has bodySize bytes.
inline std::string MakeMessage(int n, std::size_t bodySize = 24)
{
    std::string body(bodySize, 'a');
    for (std::size_t i = 0; i < bodySize; ++i)
        body[i] = static_cast<char>('a' + (n + i) % 26);
    char head[256];
    std::snprintf(head, sizeof head,
                  "MESSAGE sip:bob@127.0.0.1 SIP/2.0\r\nCSeq: %d MESSAGE\r\nContent-Length: %zu\r\n\r\n", n,
                  body.size());
    return head + body;
}

// A plain blocking socket of the test, the independent end of a connection.
struct PlainListener {
    CUniqueFd fd;
    int port = -1;

    bool Open(int recvBuffer = 0)
    {
        int error = 0;
        fd = quor::platform::CreateSocketIPv4(quor::platform::SocketKind::Stream, error);
        if (!fd.IsValid())
            return false;
        if (recvBuffer > 0)
            quor::platform::SetSocketBufferSizes(fd.Get(), 0, recvBuffer, error);
        std::uint32_t a = 0;
        return quor::platform::BindSocketIPv4(fd.Get(), quor::platform::SocketKind::Stream, Loopback(), 0, error) &&
               quor::platform::ListenSocket(fd.Get(), 16, error) &&
               quor::platform::GetSocketLocalAddr(fd.Get(), a, port, error) &&
               quor::platform::SetSocketBlocking(fd.Get(), true, 30000);
    }
    CUniqueFd Accept()
    {
        int error = 0;
        CUniqueFd s = quor::platform::AcceptSocket(fd.Get(), error);
        if (s.IsValid())
            quor::platform::SetSocketBlocking(s.Get(), true, 30000);
        return s;
    }
};

inline bool SendAll(int fd, const std::string& data)
{
    std::size_t off = 0;
    while (off < data.size()) {
        int error = 0;
        const long n = quor::platform::SendStream(fd, data.data() + off, data.size() - off, error);
        if (n <= 0)
            return false;
        off += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads until size bytes are in or the stream ends.
inline std::string ReceiveBytes(int fd, std::size_t size)
{
    std::string out;
    std::vector<char> chunk(65536);
    while (out.size() < size) {
        std::uint32_t a = 0;
        int p = 0;
        int error = 0;
        const long n = quor::platform::ReceiveFromIPv4(fd, chunk.data(), chunk.size(), a, p, error);
        if (n <= 0)
            break;
        out.append(chunk.data(), static_cast<std::size_t>(n));
    }
    return out;
}

inline bool Eventually(const std::function<bool()>& pred)
{
    return quor_test::WaitUntil(pred);
}

// A task without a socket object that keeps what a socket object made by
// the test told it, on the socket object's thread.
class RecordingTask : public CQuorSocketThreadUI {
public:
    RecordingTask() : CQuorSocketThreadUI(1) {}
    void NotifyData(std::unique_ptr<CQuorSocketData> record) override
    {
        messages.emplace_back(record->GetData(), static_cast<std::size_t>(record->GetLength()));
    }
    void NotifyClosed() override { ++closed; }
    std::vector<std::string> messages;
    int closed = 0;

protected:
    void CreateSocketObject() override {}
    void DeleteSocketObject() override {}
    void RunCommand(CQuorSocketSysCommand*) override {}
};

// One event a stream transport part raised, with a copy of its handle.
struct TransportEvent {
    enum Kind { Accepted, Connected, ConnectFailed, Disconnected, Data } kind;
    CQuorSocketAddrHandle handle;
    std::string data;
    std::int64_t pendingAtEvent = -1;            // of the raising node, for Connected
};

// A stream transport part (Part, whose outgoing connections are Node) as the
// composite would use it: every event is logged with a copy of its handle.
// Everything runs on the owner thread.
template <class Part, class Node>
class RecordingTransport : public Part {
public:
    void OnAccepted(CQuorSocketAddrHandle* h) override { Log(TransportEvent::Accepted, h); }
    void OnConnected(CQuorSocketAddrHandle* h) override
    {
        std::int64_t pending = -1;
        if (auto* node = dynamic_cast<Node*>(h->GetOwner()))
            pending = node->GetPendingCount();
        Log(TransportEvent::Connected, h, {}, pending);
    }
    void OnConnectFailed(CQuorSocketAddrHandle* h) override { Log(TransportEvent::ConnectFailed, h); }
    void OnDisconnected(CQuorSocketAddrHandle* h) override { Log(TransportEvent::Disconnected, h); }
    void OnRecvData(const char* data, int len, CQuorSocketAddrHandle* h) override
    {
        Log(TransportEvent::Data, h, std::string(data, static_cast<std::size_t>(len)));
        if (echo)
            h->SendRaw(data, len);
    }

    std::vector<TransportEvent> Events() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    std::size_t Count(TransportEvent::Kind kind) const
    {
        std::lock_guard lock(m_mutex);
        return static_cast<std::size_t>(std::count_if(m_events.begin(), m_events.end(),
                                                      [&](const TransportEvent& e) { return e.kind == kind; }));
    }
    void ClearEvents()
    {
        std::lock_guard lock(m_mutex);
        m_events.clear();
    }
    bool echo = false;

private:
    void Log(TransportEvent::Kind kind, CQuorSocketAddrHandle* h, std::string data = {}, std::int64_t pending = -1)
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back(TransportEvent{kind, *h, std::move(data), pending});
    }
    mutable std::mutex m_mutex;
    std::vector<TransportEvent> m_events;
};

}  // namespace net_test
