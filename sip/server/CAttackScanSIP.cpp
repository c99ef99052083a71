/*
 * Compares the host of a request's To URI with the configured domain and reports a mismatch, with
 * method and transport source, through OnScanDetected.
 */
#include "sip/server/CAttackScanSIP.h"

#include "sip/message/sip_header_values.h"

bool CAttackScanSIP::IsScan(const CMsgSIP& request)
{
    if (m_domain.IsEmpty())
        return false;
    CQuorString to, host;
    int port = 0;
    request.GetToUri(to);
    if (!to.IsEmpty() && sip_name_addr_get_host_port(to, host, port) && host.EqualsNoCase(m_domain))
        return false;

    CQuorString method, ip;
    int sourcePort = 0, transport = -1;
    request.GetMethod(method);
    if (!request.TransportAddr().GetPeerAddr().GetAddrEx(ip, sourcePort, transport)) {
        // Reset all three, so the hook gets fixed values whatever the failed call left behind.
        ip = "";
        sourcePort = 0;
        transport = -1;
    }
    OnScanDetected(method, ip, sourcePort, transport);
    return true;
}
