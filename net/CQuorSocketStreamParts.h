#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <unordered_map>
#include <vector>

#include "net/CQuorSocketAddr.h"
#include "net/CQuorSocketClientRegistry.h"
#include "net/CQuorSocketData.h"
#include "net/CQuorSocketSysIP.h"
#include "net/CQuorSocketSysRunnableTCP.h"
#include "net/quor_local_addr.h"
#include "net/quor_socket_error.h"
#include "runtime/CQuorHash.h"
#include "runtime/CQuorList.h"
#include "runtime/CQuorString.h"
#include "runtime/CQuorSysUtil.h"

// The stream transport's listener, accepted connections and outgoing
// connections, written once over the pool half of their socket task (Task:
// CQuorSocketSysThreadTCP, or the TLS task), whose socket object alone makes
// the transports differ. Each object is a socket task: its owner half lives
// on the thread that opened it (the SIP server thread), where every event
// arrives and every operation runs; its socket object lives on a worker of
// the socket pool. The transport number of records and reports is the task's
// socket type (1 TCP, 2 TLS).
//
// Every concrete class ends its task (DetachThread, then Detach) first thing
// in its destructor: the worker calls the notify hooks as virtuals, and only
// Detach guarantees that none is under way.

template <class Task>
class CQuorSocketServerT;

namespace quor_stream {

inline constexpr int kListenMask = CQuorSocketSysIP::kEventAccept;
inline constexpr int kAcceptedMask = CQuorSocketSysIP::kEventRead | CQuorSocketSysIP::kEventClose;
inline constexpr int kOutgoingMask =
    CQuorSocketSysIP::kEventRead | CQuorSocketSysIP::kEventConnect | CQuorSocketSysIP::kEventClose;
inline constexpr int kErrorGeneral = 267;
inline constexpr int kNoSysError = -1;

inline std::uint64_t PointerKey(const void* p)
{
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
}

}  // namespace quor_stream

// --- accepted connection

// One connection the listener accepted, and the owner of the address records
// that name its peer: letting go of a linked handle on it closes it.
template <class Task>
class CQuorSocketServerPeerSysT : public CQuorSocketSysRunnableTCP,
                                  public Task,
                                  public CQuorSocketAddrAccess,
                                  public CQuorSocketId {
public:
    explicit CQuorSocketServerPeerSysT(CQuorSocketServerT<Task>* listener) : m_listener(listener) {}
    ~CQuorSocketServerPeerSysT() override { Close(); }

    // Takes an accepted socket onto a worker and learns the peer's address.
    // False (the connection closed) when the task cannot be attached (262),
    // a command cannot be posted (263) or either command fails; the SIP side
    // hears nothing of it. certSource goes with the adopt command (TLS).
    bool Adopt(quor::platform::CUniqueFd& socket, const char* certSource)
    {
        Close();
        if (!this->AttachThread()) {
            Close();
            return false;
        }
        DetachAll();
        this->ShareListenerState(*m_listener);
        if (!this->AdoptCmd(socket, quor_stream::kAcceptedMask, certSource)
            || !this->GetPeerAddrCmd(m_peerIPv4, m_peerIP, m_peerPort)) {
            Close();
            return false;
        }
        return true;
    }
    void Close()
    {
        DetachAll();
        this->DetachThread();
        this->Detach();
    }

    const CQuorString& GetPeerIP() const { return m_peerIP; }
    int GetPeerPort() const { return m_peerPort; }
    // The source address the listener counts this connection under.
    std::uint32_t GetSourceKey() const { return m_sourceKey; }
    void SetSourceKey(std::uint32_t key) { m_sourceKey = key; }

    // --- address operations
    void SendRaw(const char* data, int len, const char* ipText, int port) override
    {
        (void)ipText;
        (void)port;
        this->SendCmd(data, len);
    }
    bool Connect() override { return false; }
    void Release() override
    {
        Close();
        RemoveFromListener();
    }

    // --- notify hooks, on the worker
    void NotifyAccepted() override { PostSockEvent(kCodeAccepted); }
    void NotifyDropped() override { PostSockEvent(kCodeDropped); }
    void NotifyClosed() override { PostSockEvent(kCodeClosed); }
    void NotifyData(std::unique_ptr<CQuorSocketData> record) override { PostSockEvent(kCodeData, std::move(record)); }

protected:
    void OnSockAccepted() override
    {
        CQuorSocketAddrHandle handle;
        MakeHandle(handle);
        m_listener->OnPeerAccepted(&handle);
    }
    void OnSockData(CQuorSocketData* data) override
    {
        CQuorSocketAddrHandle handle;
        MakeHandle(handle);
        m_listener->OnPeerData(data->GetData(), data->GetLength(), &handle);
    }
    void OnSockClosed() override
    {
        Close();
        {
            CQuorSocketAddrHandle handle;
            MakeHandle(handle);
            m_listener->OnPeerClosed(&handle);
        }
        RemoveFromListener();
    }
    void OnSockDropped() override
    {
        Close();
        RemoveFromListener();
    }

private:
    void MakeHandle(CQuorSocketAddrHandle& handle)
    {
        auto* record =
            new CQuorSocketAddr(m_peerIPv4, m_peerIP, m_peerPort, this->GetSocketType(), GetConnectionId());
        AddAddr(record);
        handle.AttachNew(record, GetSocketSerial());
    }
    // The listener deletes this peer when the post arrives, never inside
    // the call that closed it.
    void RemoveFromListener() { m_listener->PostSockEvent(kCodeRemovePeer, nullptr, this); }

    std::uint32_t m_peerIPv4 = 0;
    CQuorString m_peerIP;
    int m_peerPort = -1;
    std::uint32_t m_sourceKey = 0;
    CQuorSocketServerT<Task>* m_listener;
};

namespace quor_stream {

// Caps on accepted connections, each of which costs two descriptors (the
// socket and its event): per source address, high enough for a site of
// phones behind one NAT address, and in total, below what a process may
// open. A connection past either is refused and reported.
inline constexpr std::uint32_t kMaxAcceptedPerSource = 128;
inline constexpr std::uint32_t kMaxAcceptedTotal = 4096;

struct AcceptCaps {
    std::atomic<std::uint32_t> perSource{kMaxAcceptedPerSource};
    std::atomic<std::uint32_t> total{kMaxAcceptedTotal};
};

inline AcceptCaps& GetAcceptCaps()
{
    static AcceptCaps caps;
    return caps;
}

// Tests lower the caps (0 restores the production value); they apply to
// connections accepted afterwards.
inline void SetAcceptCapsForTest(std::uint32_t perSource, std::uint32_t total)
{
    GetAcceptCaps().perSource.store(perSource ? perSource : kMaxAcceptedPerSource, std::memory_order_relaxed);
    GetAcceptCaps().total.store(total ? total : kMaxAcceptedTotal, std::memory_order_relaxed);
}

}  // namespace quor_stream

// --- listener

// The socket task of the listening socket.
template <class Task>
class CQuorSocketServerSysT : public CQuorSocketSysRunnableTCP, public Task, public CQuorSocketId {
public:
    void NotifyIncoming(quor::platform::CUniqueFd socket) override
    {
        PostSockEvent(kCodeIncoming, std::make_unique<CQuorSocketSysIncoming>(std::move(socket)));
    }
};

// The listener with one accepted-connection object per peer. Its events
// reach the SIP side through the slots OnAccepted to OnRecvData, which the
// composite of the three transports implements.
template <class Task>
class CQuorSocketServerT : public CQuorSocketServerSysT<Task> {
public:
    using Peer = CQuorSocketServerPeerSysT<Task>;
    static constexpr std::uint32_t kPeerBuckets = 2048;

    CQuorSocketServerT() = default;
    ~CQuorSocketServerT() override { CloseListener(); }

    // Clears the client registry, closes what was open, then listens on IP
    // and port (empty IP: any address; -1: a port the system chooses). On
    // failure (267, or those of the open, 262 to 268) the listener is left
    // closed.
    bool OpenListener(const char* IP, int port)
    {
        ClearClients();
        CloseListener();
        m_listenIP = IP ? IP : "";
        const int type = this->GetSocketType();
        if (!this->AttachThread()) {
            quor_socket_report_error(type, quor_stream::kNoSysError, quor_stream::kErrorGeneral, m_listenIP,
                                     port < 0 ? 0 : port);
            CloseListener();
            return false;
        }
        if (!this->OpenCmd(m_listenIP, port, quor_stream::kListenMask)) {
            CloseListener();
            return false;
        }
        if (!this->ListenCmd()) {
            quor_socket_report_error(type, quor_stream::kNoSysError, quor_stream::kErrorGeneral, m_listenIP,
                                     port < 0 ? 0 : port);
            CloseListener();
            return false;
        }
        m_listening = 1;
        return true;
    }
    // Clears the client registry, closes and deletes every accepted
    // connection without an event to the SIP side, and ends the listener.
    void Close()
    {
        ClearClients();
        CloseListener();
    }

    bool IsListening() const { return m_listening != 0; }
    const CQuorString& GetListenIP() const { return m_listenIP; }
    std::uint32_t GetPeerCount() const { return m_peers.GetCount(); }
    // The certificate source handed to every accepted connection (TLS).
    void SetCertSource(const char* source) { m_certSource = source ? source : ""; }
    const CQuorString& GetCertSource() const { return m_certSource; }

    // --- slots of the accepted connections, on the listener's thread
    virtual void OnPeerAccepted(CQuorSocketAddrHandle* handle) { OnAccepted(handle); }
    virtual void OnPeerClosed(CQuorSocketAddrHandle* handle) { OnDisconnected(handle); }
    virtual void OnPeerData(const char* data, int len, CQuorSocketAddrHandle* handle)
    {
        OnRecvData(data, len, handle);
    }

    // --- the SIP side's events; empty here.
    virtual void OnAccepted(CQuorSocketAddrHandle* handle) { (void)handle; }
    virtual void OnConnected(CQuorSocketAddrHandle* handle) { (void)handle; }
    virtual void OnConnectFailed(CQuorSocketAddrHandle* handle) { (void)handle; }
    virtual void OnDisconnected(CQuorSocketAddrHandle* handle) { (void)handle; }
    virtual void OnRecvData(const char* data, int len, CQuorSocketAddrHandle* handle)
    {
        (void)data;
        (void)len;
        (void)handle;
    }

protected:
    // The transport part empties its client registry here.
    virtual void ClearClients() {}

    void OnSockIncoming(quor::platform::CUniqueFd& socket) override
    {
        std::uint32_t source = 0;
        int sourcePort = 0;
        int error = 0;
        quor::platform::GetSocketPeerAddr(socket.Get(), source, sourcePort, error);
        if (!AdmitSource(source, sourcePort))
            return;                              // the socket closes with the payload
        auto peer = std::make_unique<Peer>(this);
        // A socket the adopt did not take is closed with the payload.
        if (!peer->Adopt(socket, m_certSource))
            return;
        Peer* p = peer.release();
        p->SetSourceKey(source);
        ++m_perSource[source];
        m_peers.SetAtNew(quor_stream::PointerKey(p), p);
    }
    void OnSockRemovePeer(void* peer) override
    {
        Peer* p = nullptr;
        if (m_peers.Detach(quor_stream::PointerKey(peer), p)) {
            ForgetSource(p->GetSourceKey());
            delete p;
        }
    }
    // False, after a report naming the cap, when the connection from
    // source would pass one of the caps.
    bool AdmitSource(std::uint32_t source, int sourcePort)
    {
        const quor_stream::AcceptCaps& caps = quor_stream::GetAcceptCaps();
        const std::uint32_t total = caps.total.load(std::memory_order_relaxed);
        const std::uint32_t perSource = caps.perSource.load(std::memory_order_relaxed);
        char why[128];
        if (m_peers.GetCount() >= total) {
            std::snprintf(why, sizeof why, "Connection refused: %u accepted connections in all", total);
        } else {
            const auto found = m_perSource.find(source);
            if (found == m_perSource.end() || found->second < perSource)
                return true;
            std::snprintf(why, sizeof why, "Connection refused: %u accepted connections from this address",
                          perSource);
        }
        CQuorString IP;
        CQuorSysUtil::IPv4ToString(source, IP);
        quor_socket_report_refusal(this->GetSocketType(), why, IP, sourcePort);
        return false;
    }
    void ForgetSource(std::uint32_t source)
    {
        const auto found = m_perSource.find(source);
        if (found != m_perSource.end() && --found->second == 0)
            m_perSource.erase(found);
    }

    void CloseListener()
    {
        m_listening = 0;
        this->DetachThread();
        std::vector<Peer*> peers;
        peers.reserve(m_peers.GetCount());
        for (auto pos = m_peers.GetStartPosition(); pos;)
            peers.push_back(m_peers.GetNextNode(pos)->value);
        m_peers.RemoveAll();
        m_perSource.clear();
        for (Peer* p : peers)
            p->Close();
        for (Peer* p : peers)
            delete p;
        this->Detach();
    }

private:
    CQuorHash<std::uint64_t, Peer*> m_peers{kPeerBuckets};
    std::unordered_map<std::uint32_t, std::uint32_t> m_perSource;   // accepted connections by source IPv4
    unsigned char m_listening = 0;
    CQuorString m_listenIP;
    CQuorString m_certSource;
};

// --- outgoing connection

// The socket task of an outgoing connection: its flags, its local address
// and the bytes that wait for the connection. Events come back through the
// four node slots, which the connection class implements.
template <class Task>
class CQuorSocketClientSysT : public CQuorSocketSysRunnableTCP, public Task {
public:
    CQuorSocketClientSysT() = default;

    // Resets, then makes and binds the socket on localIP and localPort.
    bool OpenSocketOn(const char* localIP, int localPort)
    {
        ResetSocket();
        if (this->AttachThread() && this->OpenCmd(localIP ? localIP : "", localPort, quor_stream::kOutgoingMask)) {
            m_localIP = localIP ? localIP : "";
            m_localPort = localPort;
            m_opened = 1;
            OnSocketOpened();
            return true;
        }
        ResetSocket();
        return false;
    }
    bool ConnectTo(const char* peerIP, int peerPort)
    {
        if (!m_opened)
            OpenSocketOn(m_localIP, m_localPort);
        if (m_connecting || m_connected)
            return true;
        if (!this->ConnectCmd(peerIP, peerPort))
            return false;
        m_connecting = 1;
        m_connected = 0;
        return true;
    }
    void SendTo(const char* data, int len, const char* peerIP, int peerPort)
    {
        if (!data || len <= 0 || !ConnectTo(peerIP, peerPort))
            return;
        if (m_connecting && !m_connected) {
            if (!m_pending)
                m_pending = std::make_unique<CQuorList<std::unique_ptr<CQuorSocketData>>>();
            m_pending->AddTail(std::make_unique<CQuorSocketData>(data, len, peerIP, 0, peerPort));
            return;
        }
        if (m_connected)
            this->SendCmd(data, len);
    }
    // Flags cleared, pending bytes dropped, the task ended; the local
    // address is kept for a reopen.
    void ResetSocket()
    {
        m_opened = m_connecting = m_connected = 0;
        m_pending.reset();
        this->DetachThread();
        this->Detach();
        OnSocketReset();
    }

    bool IsOpened() const { return m_opened != 0; }
    bool IsConnecting() const { return m_connecting != 0; }
    bool IsConnected() const { return m_connected != 0; }
    std::int64_t GetPendingCount() const { return m_pending ? m_pending->GetCount() : 0; }

    // --- notify hooks, on the worker
    void NotifyConnected() override { PostSockEvent(kCodeConnected); }
    void NotifyConnectFailed() override { PostSockEvent(kCodeConnectFailed); }
    void NotifyClosed() override { PostSockEvent(kCodeClosed); }
    void NotifyData(std::unique_ptr<CQuorSocketData> record) override { PostSockEvent(kCodeData, std::move(record)); }

protected:
    void OnSockConnected() override
    {
        m_connecting = 0;
        m_connected = 1;
        // What waited goes out, in order, before the SIP side hears of the
        // connection.
        if (m_pending) {
            while (!m_pending->IsEmpty()) {
                std::unique_ptr<CQuorSocketData> record = m_pending->RemoveHead();
                this->SendCmd(record->GetData(), record->GetLength());
            }
            m_pending.reset();
        }
        OnNodeConnected();
    }
    void OnSockConnectFailed() override
    {
        ResetSocket();
        OnNodeConnectFailed();
    }
    void OnSockClosed() override
    {
        ResetSocket();
        OnNodeDisconnected();
    }
    void OnSockData(CQuorSocketData* data) override
    {
        OnNodeData(data->GetData(), data->GetLength(), data->GetPeerIP(), data->GetPeerPort());
    }

    // Hooks of the socket's life, empty here.
    virtual void OnSocketOpened() {}
    virtual void OnSocketReset() {}
    // The four events of the node.
    virtual void OnNodeConnected() {}
    virtual void OnNodeConnectFailed() {}
    virtual void OnNodeDisconnected() {}
    virtual void OnNodeData(const char* data, int len, const char* IP, int port)
    {
        (void)data;
        (void)len;
        (void)IP;
        (void)port;
    }

private:
    unsigned char m_opened = 0;
    unsigned char m_connecting = 0;
    unsigned char m_connected = 0;
    CQuorString m_localIP;
    int m_localPort = -1;
    std::unique_ptr<CQuorList<std::unique_ptr<CQuorSocketData>>> m_pending;
};

// An outgoing connection kept in its part's client registry, and the owner
// of the address records that name its peer.
template <class Task>
class CQuorSocketClientNodeT : public CQuorSocketClientSysT<Task>, public CQuorSocketClientNode {
public:
    CQuorSocketClientNodeT(CQuorSocketClientRegistry* registry, const char* peerIP, int peerPort, bool madeBySend)
        : CQuorSocketClientNode(registry, peerIP, peerPort, madeBySend)
    {
    }
    ~CQuorSocketClientNodeT() override { CloseNode(); }

    int GetTransport() const override { return this->GetSocketType(); }
    bool OpenSocket(const char* localIP, int localPort) override { return this->OpenSocketOn(localIP, localPort); }
    bool ConnectPeer(const char* peerIP, int peerPort) override { return this->ConnectTo(peerIP, peerPort); }
    void SendData(const char* data, int len, const char* peerIP, int peerPort) override
    {
        this->SendTo(data, len, peerIP, peerPort);
    }
    void CloseNode() override
    {
        CQuorSocketTickUI::LeaveTick(this);
        DetachAll();
        this->ResetSocket();
    }

protected:
    void OnNodeConnected() override
    {
        ClearIdleMark();
        if (!IsMadeBySend())
            Raise(&CQuorSocketClientTCP::OnConnected);
    }
    void OnNodeConnectFailed() override
    {
        ClearIdleMark();
        if (!IsMadeBySend())
            Raise(&CQuorSocketClientTCP::OnConnectFailed);
    }
    void OnNodeDisconnected() override
    {
        ClearIdleMark();
        if (!IsMadeBySend())
            Raise(&CQuorSocketClientTCP::OnDisconnected);
    }
    void OnNodeData(const char* data, int len, const char* IP, int port) override
    {
        (void)IP;
        (void)port;
        ClearIdleMark();
        CQuorSocketClientTCP* owner = GetRegistry() ? GetRegistry()->GetOwner() : nullptr;
        if (!owner)
            return;
        CQuorSocketAddrHandle handle;
        MakeEventHandle(handle);
        owner->OnRecvData(data, len, &handle);
    }

private:
    void Raise(void (CQuorSocketClientTCP::*slot)(CQuorSocketAddrHandle*))
    {
        CQuorSocketClientTCP* owner = GetRegistry() ? GetRegistry()->GetOwner() : nullptr;
        if (!owner)
            return;
        CQuorSocketAddrHandle handle;
        MakeEventHandle(handle);
        (owner->*slot)(&handle);
    }
};

// --- transport part

// The transport part of one stream transport: the listener with its
// accepted connections, and the client part (Client, the interface through
// which its outgoing connections raise their events) with the registry of
// outgoing connections. Every event arrives on the thread that opened the
// listener (accepted connections) or the connection (outgoing ones) and
// reaches the slots OnAccepted to OnRecvData, which the composite implements.
template <class Task, class Client>
class CQuorSocketPartT : public CQuorSocketServerT<Task>, public Client {
public:
    CQuorSocketPartT() = default;
    // The connections and the listener go while every slot they may call
    // still exists.
    ~CQuorSocketPartT() override { this->Close(); }

    // Send-by-address over the registry's connection to IP:port.
    void SendTo(const char* data, int len, const char* IP, int port) { m_registry.SendTo(data, len, IP, port); }
    // A new outgoing connection for IP:port, bound on localIP and any port
    // and named by handle (a linked previous record of the handle is
    // released first), kept in the registry until the handle lets go or the
    // registry is cleared. False when its socket cannot be opened; the
    // connection is deleted then, and the handle may name its record, which
    // can no longer send.
    bool CaptureConnection(const char* IP, int port, const char* localIP, CQuorSocketAddrHandle& handle)
    {
        CQuorSocketClientNode* node = MakeClientNode(&m_registry, IP, port, false);
        if (node->BindHandle(localIP ? localIP : "", handle) && m_registry.AddCaptured(node))
            return true;
        delete node;
        return false;
    }
    // The listener's bound address; an IP of "0.0.0.0" becomes the local
    // address chosen for destination. False when no listener is open.
    bool GetListenAddr(const char* destination, CQuorString& IP, int& port)
    {
        if (!this->IsListening() || !this->GetLocalAddrCmd(IP, port))
            return false;
        if (IP.IsEmpty() || IP == "0.0.0.0")
            IP = FirstLocalAddrForDest(destination);
        return true;
    }

    CQuorSocketClientRegistry& GetRegistry() { return m_registry; }

    // --- the SIP side's events, reached by both the listener and the
    // client part; empty here.
    void OnConnected(CQuorSocketAddrHandle* handle) override { (void)handle; }
    void OnConnectFailed(CQuorSocketAddrHandle* handle) override { (void)handle; }
    void OnDisconnected(CQuorSocketAddrHandle* handle) override { (void)handle; }
    void OnRecvData(const char* data, int len, CQuorSocketAddrHandle* handle) override
    {
        (void)data;
        (void)len;
        (void)handle;
    }

    CQuorSocketClientNode* MakeClientNode(CQuorSocketClientRegistry* registry, const char* peerIP, int peerPort,
                                          bool madeBySend) override
    {
        return new CQuorSocketClientNodeT<Task>(registry, peerIP, peerPort, madeBySend);
    }

protected:
    void ClearClients() override { m_registry.Clear(); }

private:
    CQuorSocketClientRegistry m_registry{this};
};
