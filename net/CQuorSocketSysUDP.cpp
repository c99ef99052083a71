/*
 * Creates, binds, sizes and closes one datagram socket for a derived class. SetListenAddr has to
 * come before Bind, which works from the stored address, and ReadBoundPort can then replace a port
 * of 0 or -1 by the real one. Bind does not set the open flag; until SetOpen does, SetBufferSize
 * refuses.
 */
#include "net/CQuorSocketSysUDP.h"

#include <cerrno>
#include <cstdint>

#include "net/quor_local_addr.h"
#include "net/quor_socket_error.h"
#include "platform/Socket.h"
#include "runtime/CQuorSocketErrorHandler.h"
#include "runtime/CQuorSysUtil.h"
#include "runtime/QuorErrorMarkers.h"

bool CQuorSocketSysUDP::GetLocalAddr(const char* destination, CQuorString& IP, int& port) const
{
    std::uint32_t address = 0;
    int error = 0;
    int bound = -1;
    if (!m_socket.IsValid() || !quor::platform::GetSocketLocalAddr(m_socket.Get(), address, bound, error))
        return false;
    port = bound;
    CQuorString text;
    // Address 0 means bound to any address, which tells a peer nothing, so a local address suited
    // to destination stands in.
    if (address == 0 || !CQuorSysUtil::IPv4ToString(address, text))
        text = FirstLocalAddrForDest(destination);
    IP = text;
    return true;
}

bool CQuorSocketSysUDP::SetBufferSize(int sendSize, int recvSize)
{
    if (!m_open || !m_socket.IsValid())
        return false;
    int error = 0;
    const bool set = quor::platform::ForceSocketBufferSizes(m_socket.Get(), sendSize, recvSize, error);
    int sendNow = 0;
    int recvNow = 0;
    int readError = 0;
    // Read back even after a refused size, so the getters follow what the system holds; if the
    // read fails they keep their earlier values.
    if (quor::platform::GetSocketBufferSizes(m_socket.Get(), sendNow, recvNow, readError)) {
        m_sendBuffer = sendNow;
        m_recvBuffer = recvNow;
    }
    return set;
}

void CQuorSocketSysUDP::SetListenAddr(const char* listenIP, int port)
{
    m_listenIP = listenIP ? listenIP : "";
    m_port = port;
}

bool CQuorSocketSysUDP::Bind(bool report)
{
    // The old socket goes first, or binding the same port again could collide with it.
    m_socket.Reset();
    // Reports show port 0 where -1 was stored.
    const int reportPort = m_port < 0 ? 0 : m_port;
    std::uint32_t address = 0;
    // An empty IP skips the lookup and leaves address at 0, the any address.
    if (!m_listenIP.IsEmpty() && !CQuorSysUtil::ResolveIPv4(m_listenIP, &address)) {
        if (report)
            quor_socket_report_error(kQuorNoSocketType, kQuorNoSystemError, 264, m_listenIP, reportPort);
        return false;
    }
    int error = 0;
    m_socket = quor::platform::OpenSocketUDP(address, m_port, error);
    if (m_socket.IsValid())
        return true;
    if (!report)
        return false;
    switch (error) {
    case EADDRNOTAVAIL:
    case EACCES:
        // A port this process may not bind is as unusable as an address it
        // does not have, and the caller must hear of it.
        quor_socket_report_error(kQuorNoSocketType, error, 265, m_listenIP, reportPort);
        break;
    case EADDRINUSE:
        // A port in use is an everyday outcome for a port search; only the
        // number is kept.
        CQuorSocketErrorHandler::SetLastSocketError(266);
        break;
    default:
        quor_socket_report_error(kQuorNoSocketType, error, 267, m_listenIP, reportPort);
        break;
    }
    return false;
}

void CQuorSocketSysUDP::ReadBoundPort()
{
    std::uint32_t bound = 0;
    int port = -1;
    int error = 0;
    // If the query fails, m_port keeps the requested value.
    if (quor::platform::GetSocketLocalAddr(m_socket.Get(), bound, port, error))
        m_port = port;
}

void CQuorSocketSysUDP::CloseSys()
{
    m_open = 0;
    m_socket.Reset();
}
