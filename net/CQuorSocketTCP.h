#pragma once
#include "net/CQuorSocketClientRegistry.h"
#include "net/CQuorSocketStreamParts.h"
#include "net/CQuorSocketSysTCP.h"
#include "net/CQuorSocketSysThreadTCP.h"

// The TCP forms of the stream transport's objects.
using CQuorSocketServerPeerSysTCP = CQuorSocketServerPeerSysT<CQuorSocketSysThreadTCP>;
using CQuorSocketServerSysTCP = CQuorSocketServerSysT<CQuorSocketSysThreadTCP>;
using CQuorSocketServerTCP = CQuorSocketServerT<CQuorSocketSysThreadTCP>;
using CQuorSocketClientSysTCP = CQuorSocketClientSysT<CQuorSocketSysThreadTCP>;
using CQuorSocketClientNodeTCP = CQuorSocketClientNodeT<CQuorSocketSysThreadTCP>;

// The TCP part of the SIP transport: the listener with its accepted
// connections, and the client part with the registry of outgoing
// connections. Every event arrives on the thread that opened the listener
// (accepted connections) or the connection (outgoing ones) and reaches the
// slots OnAccepted to OnRecvData, which the composite implements.
class CQuorSocketTCP : public CQuorSocketServerTCP, public CQuorSocketClientTCP {
public:
    CQuorSocketTCP();
    ~CQuorSocketTCP() override;

    // Send-by-address over the registry's connection to IP:port.
    void SendTo(const char* data, int len, const char* IP, int port);
    // A new outgoing connection for IP:port, bound on localIP and any port
    // and named by handle (a linked previous record of the handle is
    // released first), kept in the registry until the handle lets go or the
    // registry is cleared. False when its socket cannot be opened; the
    // connection is deleted then, and the handle may name its record, which
    // can no longer send.
    bool CaptureConnection(const char* IP, int port, const char* localIP, CQuorSocketAddrHandle& handle);
    // The listener's bound address; an IP of "0.0.0.0" becomes the local
    // address chosen for destination. False when no listener is open.
    bool GetListenAddr(const char* destination, CQuorString& IP, int& port);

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
                                          bool madeBySend) override;

protected:
    void ClearClients() override;

private:
    CQuorSocketClientRegistry m_registry{this};
};
