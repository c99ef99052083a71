#pragma once
#include <cstdint>

#include "net/CQuorSocketAddr.h"
#include "net/CQuorSocketTickUI.h"
#include "runtime/CQuorHash.h"
#include "runtime/CQuorList.h"
#include "runtime/CQuorString.h"

class CQuorSocketClientRegistry;

// What the registry and the tick need of an outgoing connection, whatever
// its transport: its peer, how it was made, its idle mark and its
// open/send/close operations. The transport's connection class implements
// the operations (the TCP one, and the TLS one over its own socket object).
// Used only on the thread that opened it.
class CQuorSocketClientNode : public CQuorSocketAddrAccess, public CQuorSocketTickHandleUI, public CQuorSocketId {
public:
    // madeBySend: 1 for a connection made by send-by-address (it registers
    // with the tick), 0 for one made for a captured handle.
    CQuorSocketClientNode(CQuorSocketClientRegistry* registry, const char* peerIP, int peerPort, bool madeBySend);
    ~CQuorSocketClientNode() override;

    // Resets the node, then makes and binds its socket (not yet connected).
    virtual bool OpenSocket(const char* localIP, int localPort) = 0;
    // Connects when needed (reopening a node that failed or was closed),
    // queues while connecting, sends when connected; drops the bytes when
    // no connect can start.
    virtual void SendData(const char* data, int len, const char* peerIP, int peerPort) = 0;
    // True when connected or connecting afterwards.
    virtual bool ConnectPeer(const char* peerIP, int peerPort) = 0;
    // Leaves the tick, detaches the address records, clears the flags,
    // drops the pending bytes and ends the socket task.
    virtual void CloseNode() = 0;

    // A new handle on a new record of this connection for the caller (a
    // linked previous record of the handle is released first), then the
    // socket is opened on localIP and any port: its result. No connect yet.
    bool BindHandle(const char* localIP, CQuorSocketAddrHandle& handle);

    const CQuorString& GetPeerIP() const { return m_peerIP; }
    int GetPeerPort() const { return m_peerPort; }
    std::uint32_t GetPeerIPv4() const { return m_peerIPv4; }
    bool IsMadeBySend() const { return m_madeBySend != 0; }
    bool IsIdleMarked() const { return m_idle != 0; }
    void ClearIdleMark() { m_idle = 0; }
    CQuorSocketClientRegistry* GetRegistry() const { return m_registry; }
    // The transport number of the connection's records: 1 TCP, 2 TLS.
    virtual int GetTransport() const = 0;

    // --- address operations
    void SendRaw(const char* data, int len, const char* ipText, int port) override;
    bool Connect() override;
    void Release() override;

    // --- tick: idle since the last visit retires it, else it is marked.
    void OnTick() override;

protected:
    // A new handle for an event of this connection.
    void MakeEventHandle(CQuorSocketAddrHandle& handle);

private:
    CQuorSocketClientRegistry* m_registry;
    const std::uint32_t m_peerIPv4;              // 0 when the text does not resolve
    const CQuorString m_peerIP;
    const int m_peerPort;
    const unsigned char m_madeBySend;
    unsigned char m_idle = 0;
};

// The client part of a transport: receives the events of its connections
// and makes connections of its transport for the registry.
class CQuorSocketClientTCP {
public:
    virtual ~CQuorSocketClientTCP() = default;

    virtual void OnConnected(CQuorSocketAddrHandle* handle) = 0;
    virtual void OnConnectFailed(CQuorSocketAddrHandle* handle) = 0;
    virtual void OnDisconnected(CQuorSocketAddrHandle* handle) = 0;
    virtual void OnRecvData(const char* data, int len, CQuorSocketAddrHandle* handle) = 0;

    // A new connection of this part's transport for the registry.
    virtual CQuorSocketClientNode* MakeClientNode(CQuorSocketClientRegistry* registry, const char* peerIP,
                                                  int peerPort, bool madeBySend) = 0;
};

// The outgoing connections of one transport part: those made by
// send-by-address, found again by peer address, and those made for captured
// handles. The registry owns them all; a connection given up is closed at
// once but deleted only by the next PurgeRetired, never inside the call that
// gave it up. Used only on the thread that owns the part.
class CQuorSocketClientRegistry {
public:
    explicit CQuorSocketClientRegistry(CQuorSocketClientTCP* owner);
    ~CQuorSocketClientRegistry();                // Clear
    CQuorSocketClientRegistry(const CQuorSocketClientRegistry&) = delete;
    CQuorSocketClientRegistry& operator=(const CQuorSocketClientRegistry&) = delete;

    // "%s:%d" of the two, ASCII letters folded to lower case.
    static CQuorString MakeAddrKey(const char* IP, int port);

    CQuorSocketClientNode* Find(const char* IP, int port) const;
    // Deletes every connection (each closes itself) and empties the tables
    // and the retire list.
    void Clear();
    void PurgeRetired();
    // Finds or makes the connection for IP:port (made ones are opened on any
    // local address and port and kept, also when that failed), clears its
    // idle mark and sends; then PurgeRetired.
    void SendTo(const char* data, int len, const char* IP, int port);
    // Closes the connection and, when it was in a table, moves it to the
    // retire list.
    void Retire(CQuorSocketClientNode* node);

    // Enters a connection made for a captured handle; false when present.
    bool AddCaptured(CQuorSocketClientNode* node);

    CQuorSocketClientTCP* GetOwner() const { return m_owner; }
    std::uint32_t GetAddrCount() const { return m_byAddr.GetCount(); }
    std::uint32_t GetCapturedCount() const { return m_byPointer.GetCount(); }
    std::int64_t GetRetiredCount() const { return m_retired.GetCount(); }

private:
    static std::uint64_t KeyOf(const CQuorSocketClientNode* node);

    CQuorSocketClientTCP* m_owner;
    CQuorHash<CQuorString, CQuorSocketClientNode*> m_byAddr{16};
    CQuorHash<std::uint64_t, CQuorSocketClientNode*> m_byPointer{16};
    CQuorList<CQuorSocketClientNode*> m_retired;
};
