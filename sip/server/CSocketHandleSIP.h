#pragma once
#include "runtime/CQuorString.h"
#include "sip/message/CMsgSIP.h"
#include "sip/message/CPeerAddrSIP.h"

class CSocketSIP;

// The base through which SIP objects (call legs, line registrations, chat
// messages, registrations) resolve destinations and send: it reaches the
// transport of the server that runs on the calling thread. Each server
// registers its transport for its own thread, so two servers in one process
// never send through each other's sockets, and a call after the server is
// gone finds no transport and fails instead of touching freed memory.
class CSocketHandleSIP {
public:
    // A handle for transport (0 UDP, 1 TCP, 2 TLS) to host:port; false with
    // the transport's last error (or none without a transport).
    bool Resolve(int transport, const char* host, int port, CPeerAddrSIP& out) const;
    bool Reconnect(CPeerAddrSIP& peer) const;
    // The transport's last error; 0 without a transport.
    int GetLastError() const;
    void SendKeepAlive(const CPeerAddrSIP& peer) const;
    bool Send(const CMsgSIP& message) const;

    // The transport of the calling thread; null when no server lives there.
    static CSocketSIP* GetThreadTransport();
    // Called by CSocketSIP's constructor and destructor. A second transport
    // on the same thread replaces the first until it is unregistered.
    static void RegisterTransport(CSocketSIP* transport);
    static void UnregisterTransport(CSocketSIP* transport);
};
