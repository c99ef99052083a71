#pragma once
#include <atomic>

#include "net/CQuorSocketLibSIP.h"
#include "runtime/CQuorString.h"
#include "sip/message/CPeerAddrSIP.h"
#include "sip/server/CNetworkRouteSIP.h"
#include "sip/server/CRouteAddrCacheSIP.h"

// The SIP transport's lower half: the socket facade with the signalling route
// table, the local address advertised per destination and transport, and the
// first look at every received message. Everything here runs on the thread
// that opened the network (the SIP server thread), except the two
// diagnostic flags, which the worker threads read too.
class CQuorSocketNetSIP : public CQuorSocketLibSIP, public CNetworkRouteSIP {
public:
    static constexpr int kTransportCount = 3;    // 0 UDP, 1 TCP, 2 TLS
    // Datagrams and stream messages this short carry no SIP message; a
    // keep-alive (CR LF CR LF) is one of them.
    static constexpr int kShortestMessage = 8;

    CQuorSocketNetSIP() = default;
    ~CQuorSocketNetSIP() override = default;

    // The address to advertise in Via and Contact towards destIP on a
    // transport: cached, else the socket's local address towards the peer,
    // else the listener's, with the route table's router address in place of
    // the IP when a route applies. False when the transport gives none.
    bool GetRouteAddr(int transport, const char* destIP, const CPeerAddrSIP& peer, CQuorString& ip, int& port);
    // Forgets what was cached for a transport (its listener opened or closed).
    void ClearRouteCache(int transport);
    int GetRouteCacheCount(int transport) const;

    // The process-wide switches that copy received and sent SIP text to the
    // host. Written on a server thread, read on any; a stale read only adds
    // or drops one copy.
    static void SetDiagnosticFlags(bool recv, bool sent);
    static bool IsDiagnosticRecv() { return s_diagRecv.load(std::memory_order_relaxed); }
    static bool IsDiagnosticSent() { return s_diagSent.load(std::memory_order_relaxed); }

protected:
    void OnDisconnected(int transport, CQuorSocketAddrHandle* handle) override;
    void OnRecvData(int transport, const char* data, int len, CQuorSocketAddrHandle* handle) override;

    // On the server thread, for a message RefusesRecv let through. text is a
    // copy of one message of length bytes, which may hold zero bytes of their
    // own, with a NUL behind them; keepText false on return hands text and
    // peer back to the caller, who frees them.
    virtual void PostRecvText(char* text, int length, CPeerAddrSIP* peer, bool& keepText) = 0;
    // On the server thread, once for each received message, before it is
    // posted: true when a message from this peer is refused now (the refusal
    // is counted by the callee).
    virtual bool RefusesRecv(const CQuorSocketAddrHandle& handle)
    {
        (void)handle;
        return false;
    }
    virtual void OnStreamClosed(const CPeerAddrSIP& peer) = 0;
    // direction 1 received, 0 sent.
    virtual void OnDiagnosticText(int direction, const char* text, const char* ip, int port) = 0;

private:
    static std::atomic<bool> s_diagRecv;
    static std::atomic<bool> s_diagSent;
    CRouteAddrCacheSIP m_routeCache[kTransportCount];
};
