#pragma once
#include "net/CQuorLibOpenTLS.h"
#include "net/CQuorSocketClientRegistry.h"
#include "net/CQuorSocketStreamParts.h"
#include "net/CQuorSocketSysThreadTLS.h"

// The TLS forms of the stream transport's objects.
using CQuorSocketServerPeerSysTLS = CQuorSocketServerPeerSysT<CQuorSocketSysThreadTLS>;
using CQuorSocketServerSysTLS = CQuorSocketServerSysT<CQuorSocketSysThreadTLS>;
using CQuorSocketServerTLS = CQuorSocketServerT<CQuorSocketSysThreadTLS>;
using CQuorSocketClientSysTLS = CQuorSocketClientSysT<CQuorSocketSysThreadTLS>;
using CQuorSocketClientNodeTLS = CQuorSocketClientNodeT<CQuorSocketSysThreadTLS>;

// The client part of the TLS transport: the events of its connections.
class CQuorSocketClientTLS : public CQuorSocketClientTCP {};

// The TLS part of the SIP transport, shaped as the TCP part
// (CQuorSocketPartT): the listener with its accepted connections and the
// client part with the registry of outgoing connections. The SIP side hears
// of a connection only when its handshake is complete (OnAccepted,
// OnConnected); an accepted connection whose handshake fails or does not
// complete in time is dropped without an event, an outgoing one gives
// OnConnectFailed. Every event arrives on the thread that opened the listener
// or the connection, with transport 2.
//
// The listener serves the identity of its certificate source, set with
// SetCertSource before OpenListener (or given to it): PEM text, a file path,
// or empty for the process's default identity (CQuorLibOpenTLS). It is
// loaded once per open into one context that every accepted connection
// shares. Outgoing connections verify the server against the process's trust
// setting and the name or IP address they were given.
class CQuorSocketTLS : public CQuorSocketPartT<CQuorSocketSysThreadTLS, CQuorSocketClientTLS> {
public:
    CQuorSocketTLS();
    ~CQuorSocketTLS() override;

    // As the TCP part's, with the certificate source loaded first: when it
    // cannot be loaded, error 267 (TLS, the listen address) is reported and
    // the listener is left closed.
    bool OpenListener(const char* IP, int port);
    bool OpenListener(const char* IP, int port, const char* certSource);
};
