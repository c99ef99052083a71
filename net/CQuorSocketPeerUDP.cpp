/*
 * Opens, attaches, rebinds and closes a UDP socket, and checks or resolves destinations before
 * StartSendTo queues the datagram. The handle given to the port is remembered apart from the
 * attached flag, so detaching does not depend on that flag. A socket opened without attach
 * receives nothing until AttachSocket(0) runs.
 */
#include "net/CQuorSocketPeerUDP.h"

#include "net/quor_socket_error.h"
#include "platform/Ipv4Address.h"
#include "runtime/CQuorSysUtil.h"
#include "runtime/QuorErrorMarkers.h"

CQuorSocketPeerSysUDP::~CQuorSocketPeerSysUDP()
{
    Detach();
    CloseSys();
}

void CQuorSocketPeerSysUDP::Detach()
{
    // Without a key the library does nothing, so this is safe whatever the flag says.
    DetachIOCP(m_attachedHandle);
    m_attachedHandle = -1;
}

bool CQuorSocketPeerSysUDP::OpenSocket(const char* listenIP, int port, bool attach)
{
    // A socket still on a port is taken off it before its fd goes away.
    Detach();
    m_attached = 0;
    CloseSys();
    SetListenAddr(listenIP, port);
    if (!Bind(true))
        return false;
    // Either value is only a request, so the port actually bound is read back.
    if (port == 0 || port == -1)
        ReadBoundPort();
    SetOpen(true);
    m_attached = attach ? 1 : 0;
    if (!attach)
        return true;
    if (AttachAndRead(GetSocket())) {
        m_attachedHandle = GetSocket();
        return true;
    }
    quor_socket_report_error(kQuorNoSocketType, 0, 291, nullptr, 0);
    CloseSys();
    m_attached = 0;
    return false;
}

void CQuorSocketPeerSysUDP::AttachSocket(int option)
{
    if (option == 0) {
        if (!IsValid())
            return;
        if (AttachAndRead(GetSocket())) {
            m_attachedHandle = GetSocket();
            m_attached = 1;
        } else {
            // Unlike in OpenSocket, a failed attach leaves the socket open.
            quor_socket_report_error(kQuorNoSocketType, 0, 291, nullptr, 0);
        }
        return;
    }
    if (option == 1 && IsOpen()) {
        // The old handle leaves the port before the new bind; nothing here attaches again, so
        // receiving needs a later AttachSocket(0).
        DetachSocket();
        if (!Bind(false)) {
            const CQuorString where = CQuorString("IOCP: ") + GetListenIP();
            quor_socket_report_error(kQuorNoSocketType, kQuorNoSystemError, 267, where, GetListenPort());
        }
    }
}

void CQuorSocketPeerSysUDP::CloseSocket()
{
    // Detached whatever the flag says: closing an fd the port still watches
    // would leave it watching whatever reuses the number.
    DetachSocket();
    CloseSys();
}

void CQuorSocketPeerSysUDP::DetachSocket()
{
    Detach();
    m_attached = 0;
}

void CQuorSocketPeerSysUDP::DetachAndClose()
{
    Detach();
    // Saved because closing clears the open state, which must outlast this call.
    const bool open = IsOpen();
    CloseSys();
    SetOpen(open);
}

void CQuorSocketPeerSysUDP::SendTo(const char* data, int len, const char* IP, int port)
{
    std::uint32_t address = 0;
    if (CQuorString::IsEmptyText(IP) || !QuorParseIPv4(IP, address) || address == 0xffffffffu) {
        quor_socket_report_error(kSocketTypeUDP, kQuorNoSystemError, kWriteErrorCode, IP, port);
        return;
    }
    StartSendTo(data, len, address, port);
}

void CQuorSocketPeerSysUDP::SendToNum(const char* data, int len, int IPv4, int port)
{
    std::uint32_t address = static_cast<std::uint32_t>(IPv4);
    // As unsigned, -1 is 0xffffffff, so the lookup has to replace it; if that fails, the datagram
    // is still queued, to address 0 and port 0.
    if (IPv4 == -1 && !CQuorSysUtil::ResolveIPv4("", &address)) {
        address = 0;
        port = 0;
    }
    StartSendTo(data, len, address, port);
}
