#pragma once
#include <cstdint>

#include "runtime/CQuorString.h"
#include "sip/message/CMsgSIP.h"
#include "sip/message/CPeerAddrSIP.h"
#include "sip/server/CQuorSocketSIP.h"

// The transport base of the SIP server object: the socket layer with wrappers
// that keep the last transport error, and the hooks through which parsed
// messages, diagnostics and transport errors reach the server. Constructing
// it makes it the transport of the calling thread for CSocketHandleSIP.
// Everything runs on the SIP server thread.
class CSocketSIP : public CQuorSocketSIP {
public:
    CSocketSIP();
    ~CSocketSIP() override;

    bool OpenNetwork(int transport, const char* listenIP, int port, const char* certificate);
    // UDP, TCP and TLS, in that order.
    void CloseAllNetworks();
    // Into the signalling table; the media layer's table has its own.
    bool AddRoute(const char* assignedIP, const char* routerIP) { return CNetworkRouteSIP::AddRoute(assignedIP, routerIP); }
    void ClearRoutes() { CNetworkRouteSIP::ClearRoutes(); }
    bool Send(const CMsgSIP& message) { return SendMessage(message); }
    void SetDiagnostics(bool recv, bool sent) { SetDiagnosticFlags(recv, sent); }
    void StartSockets() { StartupWinsock(); }
    void ReleaseSharedSdp();
    // The dotted IPv4 address in network byte order; 0 when it does not parse.
    static std::uint32_t ParseIPv4(const char* text);

protected:
    // Hooks of the socket layer, on the server thread.
    void OnParsedMessage(CMsgSIP& message, const char* text, const CPeerAddrSIP& peer) override;
    void OnStreamClosedSIP(const CPeerAddrSIP&) override {}
    void OnDiagnosticSIP(int direction, const char* text, const char* ip, int port) override
    {
        DispatchDiagnostic(direction, text, ip, port);
    }

    // direction 1: received copy, 0: sent copy, anything else nothing.
    void DispatchDiagnostic(int direction, const char* text, const char* ip, int port);
    void ForwardError(int code, const char* text) { OnErrorReport(code, text); }

    // Implemented by the server object.
    virtual void OnDiagnosticRecv(const char* text, const char* ip, int port) { (void)text, (void)ip, (void)port; }
    virtual void OnDiagnosticSent(const char* text, const char* ip, int port) { (void)text, (void)ip, (void)port; }
    virtual void OnMessageEntry(CMsgSIP& message) { (void)message; }
    virtual void OnErrorReport(int code, const char* text) { (void)code, (void)text; }
};
