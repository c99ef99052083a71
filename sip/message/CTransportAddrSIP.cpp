/*
 * Holds the copying and the routing decision of a message's destination. ResolveTransport tries
 * the next-hop URI first and falls back to the peer address, and its kind output tells the caller
 * which of the two won.
 */
#include "sip/message/CTransportAddrSIP.h"

#include "sip/message/sip_header_values.h"

namespace {

// An empty or unknown name counts as UDP (0), so the caller gets a usable number for every name.
int TransportKind(const CQuorString& name)
{
    if (name.EqualsNoCase("TCP"))
        return 1;
    if (name.EqualsNoCase("TLS"))
        return 2;
    return 0;
}

} // namespace

void CTransportAddrSIP::Assign(const CTransportAddrSIP& other)
{
    if (this == &other)
        return;
    m_peer.Assign(other.m_peer);
    m_nextHopUri = other.m_nextHopUri;
    m_resolvedKind = other.m_resolvedKind;
    m_resolvedHost = other.m_resolvedHost;
    m_resolvedPort = other.m_resolvedPort;
}

bool CTransportAddrSIP::ResolveTransport(int& kind, int& transport, CQuorString& host, int& port,
                                         CPeerAddrSIP& peer) const
{
    if (!m_nextHopUri.IsEmpty()) {
        sip_name_addr_info info;
        if (sip_name_addr_parse_info(m_nextHopUri.GetBuffer(), info)) {
            CQuorString target = info.maddr.IsEmpty() ? info.host : info.maddr;
            if (!target.IsEmpty()) {
                CQuorString name = info.transport;
                if (name.IsEmpty())
                    m_peer.GetTransportText(name);
                kind = 0;
                transport = TransportKind(name);
                host = target;
                // "host;transport=tls" without a port gives 5061, with ":5070" it gives 5070. The
                // peer output is not written on this path.
                port = info.port_given ? info.port : (transport == 2 ? 5061 : 5060);
                return true;
            }
        }
    }
    if (m_peer.HasAddr()) {
        int t = 0;
        m_peer.GetAddrEx(host, port, t);
        kind = 1;
        transport = t;
        peer.Assign(m_peer);
        return true;
    }
    kind = -1;
    return false;
}
