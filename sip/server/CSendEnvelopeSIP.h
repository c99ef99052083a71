#pragma once
#include "runtime/CQuorString.h"
#include "sip/message/CMsgSIP.h"
#include "sip/message/CPeerAddrSIP.h"

// What the send path wraps around every outgoing message: a copy of it (the
// copy shares the message's fields, so the Contact and Via chosen here stay
// with the caller's message for its resends) and its resolved destination.
// Used on the SIP server thread only.
class CSendEnvelopeSIP {
public:
    static constexpr int kKindNextHop = 0;       // to the next-hop URI's address
    static constexpr int kKindPeer = 1;          // over the stored peer address's flow
    static constexpr int kKindNone = -1;

    // Copies the message and resolves its destination.
    explicit CSendEnvelopeSIP(const CMsgSIP& message);
    CSendEnvelopeSIP(const CSendEnvelopeSIP&) = delete;
    CSendEnvelopeSIP& operator=(const CSendEnvelopeSIP&) = delete;

    // False when the destination did not resolve (nothing to send to).
    bool GetDestination(int& kind, int& transport, CQuorString& ip, int& port, CPeerAddrSIP& peer) const;
    bool IsResolved() const { return m_resolved; }
    int GetKind() const { return m_kind; }
    int GetTransport() const { return m_transport; }
    const CQuorString& GetIP() const { return m_ip; }
    int GetPort() const { return m_port; }
    const CPeerAddrSIP& GetPeer() const { return m_peer; }

    // The Contact, from the advertised address and the transport in lower
    // case, unless the message already has one.
    void SetContact(const char* ip, int port);
    // The top Via of a request: "SIP/2.0/<TRANSPORT> ip:port;branch=...;rport";
    // nothing for a response, whose Vias are its request's.
    void SetVia(const char* ip, int port, const char* branch);

    CMsgSIP& GetMessage() { return m_message; }
    const CMsgSIP& GetMessage() const { return m_message; }

    // "udp", "tcp", "tls" and "UDP", "TCP", "TLS" for 0, 1, 2; UDP for anything else.
    static const char* TransportLower(int transport);
    static const char* TransportUpper(int transport);

private:
    CMsgSIP m_message;
    int m_kind = kKindNone;
    int m_transport = 0;
    CQuorString m_ip;
    int m_port = -1;
    bool m_resolved = false;
    CPeerAddrSIP m_peer;
};
