#pragma once
#include "runtime/CQuorString.h"
#include "sip/message/CPeerAddrSIP.h"

// Destination part of every message object: the peer address (where the
// message came from, or the connection to answer on), the next-hop URI that
// the server core may set, and a resolved kind, host and port that start
// empty and -1 and are copied along with the rest.
class CTransportAddrSIP {
public:
    CTransportAddrSIP() = default;
    CTransportAddrSIP(const CTransportAddrSIP& other) { Assign(other); }
    CTransportAddrSIP& operator=(const CTransportAddrSIP& other)
    {
        Assign(other);
        return *this;
    }
    ~CTransportAddrSIP() = default;                      // releases the peer address

    // Copies every field; the peer address shares the other's record.
    void Assign(const CTransportAddrSIP& other);

    // Where the message goes:
    // - a next-hop URI that parses as a name-addr: kind 0; host = its maddr
    //   parameter, else its host; transport 1 for a transport parameter "TCP",
    //   2 for "TLS" (ASCII case folded), else 0, and without a transport
    //   parameter the peer address's transport name decides the same way;
    //   port = its port, or without one 5061 for TLS and 5060 otherwise
    //   (RFC 3261 section 19.1.2);
    // - otherwise a peer address that holds an address: kind 1, its transport
    //   (0 UDP, 1 TCP, 2 TLS), IP text and port, and peer shares it;
    // - otherwise kind -1 and false.
    bool ResolveTransport(int& kind, int& transport, CQuorString& host, int& port, CPeerAddrSIP& peer) const;

    CPeerAddrSIP& GetPeerAddr() { return m_peer; }
    const CPeerAddrSIP& GetPeerAddr() const { return m_peer; }
    void SetPeerAddr(const CPeerAddrSIP& peer) { m_peer.Assign(peer); }
    const CQuorString& GetNextHopUri() const { return m_nextHopUri; }
    void SetNextHopUri(const char* uri) { m_nextHopUri = uri; }

    int GetResolvedKind() const { return m_resolvedKind; }
    const CQuorString& GetResolvedHost() const { return m_resolvedHost; }
    int GetResolvedPort() const { return m_resolvedPort; }
    void SetResolved(int kind, const char* host, int port)
    {
        m_resolvedKind = kind;
        m_resolvedHost = host;
        m_resolvedPort = port;
    }

private:
    CPeerAddrSIP m_peer;
    CQuorString m_nextHopUri;
    int m_resolvedKind = -1;
    CQuorString m_resolvedHost;
    int m_resolvedPort = -1;
};
