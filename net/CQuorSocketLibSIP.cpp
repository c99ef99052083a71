/*
 * Forwards the SIP server core's operations to one CQuorSocketMainNET and offers it virtual slots
 * for the events coming back. The constructor gives that part a pointer to this object, so
 * operations run down through m_main and events run up through the slots. The part is made in the
 * constructor and deleted in the destructor, and the forwarding methods use it without a null
 * check. Results are returned as the part gives them.
 */
#include "net/CQuorSocketLibSIP.h"

#include "net/CQuorSocketMainNET.h"
#include "net/quor_socket_error.h"

CQuorSocketLibSIP::CQuorSocketLibSIP() : m_main(new CQuorSocketMainNET(this)) {}

CQuorSocketLibSIP::~CQuorSocketLibSIP()
{
    // The slots of a derived class are gone by now; no event may reach them
    // while the parts close.
    delete m_main;
}

bool CQuorSocketLibSIP::StartupWinsock()
{
    // The sockets need no process-wide start: framework threads already
    // block SIGPIPE, and every stream send passes MSG_NOSIGNAL.
    return true;
}

bool CQuorSocketLibSIP::OpenNetwork(int transport, const char* listenIP, int port, const char* certificate)
{
    return m_main->OpenNetwork(transport, listenIP, port, certificate);
}

void CQuorSocketLibSIP::CloseNetwork(int transport)
{
    m_main->CloseNetwork(transport);
}

bool CQuorSocketLibSIP::SetSocketBufferSize(int transport, int sendSize, int recvSize)
{
    return m_main->SetSocketBufferSize(transport, sendSize, recvSize);
}

// On false both sizes keep the values the caller put in them.
bool CQuorSocketLibSIP::GetSocketBufferSize(int transport, int& sendSize, int& recvSize) const
{
    return m_main->GetSocketBufferSize(transport, sendSize, recvSize);
}

// A TCP or TLS handle gives up its old link even when the new capture then fails.
bool CQuorSocketLibSIP::CaptureHandle(int transport, const char* IP, int port, CQuorSocketAddrHandle& handle)
{
    return m_main->CaptureHandle(transport, IP, port, handle);
}

bool CQuorSocketLibSIP::ConnectHandle(const CQuorSocketAddrHandle& handle)
{
    return m_main->ConnectHandle(handle);
}

void CQuorSocketLibSIP::ReleaseHandle(CQuorSocketAddrHandle& handle)
{
    m_main->ReleaseHandle(handle);
}

// A call from another thread copies data and handle before it returns, so the caller may reuse its
// buffer at once.
void CQuorSocketLibSIP::SendToHandle(const CQuorSocketAddrHandle& handle, const char* data, int len)
{
    m_main->SendToHandle(handle, data, len);
}

void CQuorSocketLibSIP::SendTo(int transport, const char* data, int len, const char* IP, int port)
{
    m_main->SendTo(transport, data, len, IP, port);
}

bool CQuorSocketLibSIP::GetListenAddr(int transport, const char* destination, CQuorString& IP, int& port)
{
    return m_main->GetListenAddr(transport, destination, IP, port);
}

bool CQuorSocketLibSIP::GetLocalAddrForPeer(const CQuorSocketAddrHandle& handle, const char* destination,
                                            CQuorString& IP, int& port)
{
    return m_main->GetLocalAddrForPeer(handle, destination, IP, port);
}

// The number is kept outside this object, so a failure on a different socket shows up here too.
int CQuorSocketLibSIP::GetLastSocketError() const
{
    return quor_socket_last_error();
}

// The slots have empty bodies rather than being pure virtual: a derived class overrides those it
// needs, and an event may still arrive during the destructor.
void CQuorSocketLibSIP::OnAccepted(int transport, CQuorSocketAddrHandle* handle)
{
    (void)transport;
    (void)handle;
}

void CQuorSocketLibSIP::OnConnected(int transport, CQuorSocketAddrHandle* handle)
{
    (void)transport;
    (void)handle;
}

void CQuorSocketLibSIP::OnConnectFailed(int transport, CQuorSocketAddrHandle* handle)
{
    (void)transport;
    (void)handle;
}

void CQuorSocketLibSIP::OnDisconnected(int transport, CQuorSocketAddrHandle* handle)
{
    (void)transport;
    (void)handle;
}

void CQuorSocketLibSIP::OnRecvData(int transport, const char* data, int len, CQuorSocketAddrHandle* handle)
{
    (void)transport;
    (void)data;
    (void)len;
    (void)handle;
}
