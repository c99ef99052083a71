/*
 * Holds the lines to outside SIP servers and finds the line that a request belongs to. Adding a
 * line to the table resolves its server address; the resulting peer address is then used to
 * address requests in AddressRequest and to match a peer in FindForRequest. Catch-all lines are
 * not resolved on adding: FindForRequest skips them, and FindCatchAll matches them by transport
 * alone.
 */
#include "sip/server/CLineSIP.h"

#include "sip/message/sip_header_values.h"

namespace {

constexpr int kErrorLineExists = 230;

}  // namespace

// Every value other than 1 and 2, negative ones included, means UDP.
int CLineSIP::TransportFromLineType(int lineType)
{
    if (lineType == 1)
        return kTransportTCP;
    if (lineType == 2)
        return kTransportTLS;
    return kTransportUDP;
}

// A transport other than TCP or TLS is stored as UDP, so the name and default port chosen later
// can rely on one of three values.
CLineSIP::CLineSIP(std::uint32_t lineId, int transport, const char* addressOfRecord, const char* user,
                   const char* login, const char* password, const char* domain, const char* serverAddress,
                   int serverPort)
    : m_lineId(lineId), m_addressOfRecord(addressOfRecord), m_user(user), m_login(login), m_password(password),
      m_domain(domain), m_transport(transport == kTransportTCP || transport == kTransportTLS ? transport : kTransportUDP),
      m_serverAddress(serverAddress), m_serverPort(serverPort)
{
}

// Both parts must match: the catch-all address with port 5060 is an ordinary line, which has to
// resolve.
bool CLineSIP::IsCatchAll() const
{
    return m_serverAddress == kCatchAllAddress && (m_serverPort == 0 || m_serverPort == -1);
}

const char* CLineSIP::GetTransportName() const
{
    return m_transport == kTransportTCP ? "tcp" : m_transport == kTransportTLS ? "tls" : "udp";
}

int CLineSIP::TransportOf(const CPeerAddrSIP& peer)
{
    if (peer.IsUDP())
        return kTransportUDP;
    if (peer.IsTCP())
        return kTransportTCP;
    if (peer.IsTLS())
        return kTransportTLS;
    return -1;
}

// The default port serves this lookup only; m_serverPort keeps its value, and AddressRequest still
// passes 0 for a line without a port. A TLS line with port 0 resolves on 5061, one with port 5070
// on 5070.
bool CLineSIP::Resolve()
{
    // A server given without a port is reached on the transport's default
    // port (RFC 3261 section 19.1.2).
    int port = m_serverPort > 0 ? m_serverPort : (m_transport == kTransportTLS ? 5061 : 5060);
    if (CSocketHandleSIP::Resolve(m_transport, m_serverAddress, port, m_peer)) {
        m_lastError = 0;
        return true;
    }
    m_lastError = CSocketHandleSIP::GetLastError();
    return false;
}

// Success leaves m_lastError as it was, unlike in Resolve, so the error counts only after a false.
bool CLineSIP::Reconnect()
{
    if (CSocketHandleSIP::Reconnect(m_peer))
        return true;
    m_lastError = CSocketHandleSIP::GetLastError();
    return false;
}

// On false the request may already be partly filled, so it should not be sent. The line's
// credentials are handed back to the caller and are not written into the request.
bool CLineSIP::AddressRequest(CMsgSIP& request, const char* callerDisplay, const char* callerUser,
                              const char* targetDisplay, const char* targetUser, const char* contactUser,
                              CQuorString& authUser, CQuorString& authPassword) const
{
    if (IsCatchAll() || !m_peer.HasAddr())
        return false;
    CQuorString requestUri, from, to;
    sip_name_addr_build_transport(m_serverAddress, m_serverPort > 0 ? m_serverPort : 0, targetUser, "", "",
                                  GetTransportName(), requestUri);
    // Either caller value alone is enough for a From at the line's domain; only when both are
    // empty does the line's own address-of-record stand in.
    if (CQuorString::IsEmptyText(callerDisplay) && CQuorString::IsEmptyText(callerUser))
        from = m_addressOfRecord;
    else
        sip_name_addr_build(m_domain, 0, callerUser, callerDisplay, from);
    sip_name_addr_build(m_domain, 0, targetUser, targetDisplay, to);
    if (requestUri.IsEmpty() || from.IsEmpty() || to.IsEmpty())
        return false;
    if (!request.SetRequestUri(requestUri) || !request.SetFrom(from) || !request.SetToUri(to))
        return false;
    if (!request.SetContactUser(ContactUserFor(callerDisplay, contactUser), ""))
        return false;
    authUser = m_login;
    authPassword = m_password;
    return request.SetAddress(m_peer);
}

// Falls back from the given contact user to the line's user, then to the caller's display name.
// The result points into an argument or into m_user, so it must not outlive them.
const char* CLineSIP::ContactUserFor(const char* callerDisplay, const char* contactUser) const
{
    return !CQuorString::IsEmptyText(contactUser) ? contactUser
           : !m_user.IsEmpty()                    ? m_user.GetBuffer()
                                                  : (callerDisplay ? callerDisplay : "");
}

CLineTableSIP::CLineTableSIP()
{
    m_lines.InitHashTable(kBuckets);
}

// Takes ownership whatever the outcome: on a non-zero result line is already deleted and the
// caller must not touch it. A duplicate id leaves the existing line in place, and null is accepted
// as a no-op that returns 0.
int CLineTableSIP::Add(CLineSIP* line)
{
    if (!line)
        return 0;
    if (m_lines.Contains(line->GetLineId())) {
        delete line;
        return kErrorLineExists;
    }
    if (!line->IsCatchAll() && !line->Resolve()) {
        // Read before the delete, because the error is kept in the line itself.
        const int error = line->GetLastError();
        delete line;
        return error;
    }
    m_lines.SetAtNew(line->GetLineId(), line);
    return 0;
}

CLineSIP* CLineTableSIP::Find(std::uint32_t lineId) const
{
    return m_lines.Lookup(lineId);
}

bool CLineTableSIP::Remove(std::uint32_t lineId)
{
    CLineSIP* line = nullptr;
    if (!m_lines.Detach(lineId, line))
        return false;
    delete line;
    return true;
}

void CLineTableSIP::FreeAll()
{
    m_lines.DeleteAll();
}

CLineSIP* CLineTableSIP::GetNext(Position& pos) const
{
    std::uint32_t id = 0;
    CLineSIP* line = nullptr;
    m_lines.GetNextAssoc(pos, id, line);
    return line;
}

// The first pass counts the lines at this peer address. A single one is taken whatever the user
// is; with two or more, the second pass picks the first whose address-of-record contains user,
// ignoring case. Without a user there is nothing to choose by, and the result is null.
CLineSIP* CLineTableSIP::FindForRequest(const char* user, const CPeerAddrSIP& peer) const
{
    if (m_lines.IsEmpty())
        return nullptr;
    CLineSIP* only = nullptr;
    int atAddress = 0;
    for (Position pos = GetStartPosition(); pos;) {
        CLineSIP* line = GetNext(pos);
        if (!line->IsCatchAll() && line->GetPeerAddr().IsEqual(peer)) {
            ++atAddress;
            only = line;
        }
    }
    if (atAddress == 1)
        return only;
    if (atAddress == 0 || CQuorString::IsEmptyText(user))
        return nullptr;
    for (Position pos = GetStartPosition(); pos;) {
        CLineSIP* line = GetNext(pos);
        if (!line->IsCatchAll() && line->GetPeerAddr().IsEqual(peer) &&
            line->GetAddressOfRecord().ContainsNoCase(user))
            return line;
    }
    return nullptr;
}

CLineSIP* CLineTableSIP::FindCatchAll(const CPeerAddrSIP& peer) const
{
    // A peer that is neither UDP, TCP nor TLS gives -1 and matches no line.
    const int transport = CLineSIP::TransportOf(peer);
    if (transport < 0)
        return nullptr;
    for (Position pos = GetStartPosition(); pos;) {
        CLineSIP* line = GetNext(pos);
        if (line->IsCatchAll() && line->GetTransport() == transport)
            return line;
    }
    return nullptr;
}
