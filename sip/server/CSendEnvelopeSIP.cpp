/*
 * Resolves an outgoing message's destination once, in the constructor, and keeps the result for
 * the send path. GetDestination hands out the stored result, while SetContact and SetVia write the
 * stored transport into the copied message, so its headers name the transport it resolved to.
 */
#include "sip/server/CSendEnvelopeSIP.h"

CSendEnvelopeSIP::CSendEnvelopeSIP(const CMsgSIP& message) : m_message(message)
{
    m_resolved = m_message.GetDestination(m_kind, m_transport, m_ip, m_port, m_peer);
    // Overrides whatever kind the failed lookup may have written, so GetKind agrees with
    // IsResolved.
    if (!m_resolved)
        m_kind = kKindNone;
}

bool CSendEnvelopeSIP::GetDestination(int& kind, int& transport, CQuorString& ip, int& port, CPeerAddrSIP& peer) const
{
    // On failure kind is still written, as kKindNone; the other outputs keep the caller's values.
    kind = m_kind;
    if (!m_resolved)
        return false;
    transport = m_transport;
    ip = m_ip;
    port = m_port;
    peer.Assign(m_peer);
    return true;
}

const char* CSendEnvelopeSIP::TransportLower(int transport)
{
    switch (transport) {
    case 1: return "tcp";
    case 2: return "tls";
    default: return "udp";
    }
}

const char* CSendEnvelopeSIP::TransportUpper(int transport)
{
    switch (transport) {
    case 1: return "TCP";
    case 2: return "TLS";
    default: return "UDP";
    }
}

void CSendEnvelopeSIP::SetContact(const char* ip, int port)
{
    // A REGISTER answer other than a 2xx names no binding, and a Contact
    // there would read to the phone as one (RFC 3261 section 10.3).
    const int status = m_message.GetStatusCode();
    CQuorString method, number;
    // A 401 to a REGISTER stops here, a 200 goes on.
    if (status != 0 && m_message.GetCSeqMethodNumber(method, number) && method.EqualsNoCase("REGISTER") &&
        (status < 200 || status > 299))
        return;
    m_message.BuildContact(ip, port, TransportLower(m_transport));
}

void CSendEnvelopeSIP::SetVia(const char* ip, int port, const char* branch)
{
    if (m_message.IsRequest())
        m_message.BuildVia(TransportUpper(m_transport), ip, port, branch);
}
