/*
 * Hands the calls of a media class to one CQuorSocketMainUDP, which brings datagrams back through
 * the OnRecvData slot. The part is created with a pointer to this object and deleted in the
 * destructor.
 */
#include "net/CQuorSocketLibUDP.h"

#include "net/CQuorSocketMainUDP.h"

CQuorSocketLibUDP::CQuorSocketLibUDP() : m_main(new CQuorSocketMainUDP(this)) {}

// No datagram may be delivered during the delete: the derived class is gone and OnRecvData is pure
// virtual here.
CQuorSocketLibUDP::~CQuorSocketLibUDP()
{
    delete m_main;
}

bool CQuorSocketLibUDP::OpenSocket(const char* listenIP, int port, bool attach)
{
    return m_main->OpenSocket(listenIP, port, attach);
}

void CQuorSocketLibUDP::AttachIOCP(int option)
{
    m_main->AttachSocket(option);
}

void CQuorSocketLibUDP::CloseSocket()
{
    m_main->CloseSocket();
}

void CQuorSocketLibUDP::DetachAndClose()
{
    m_main->DetachAndClose();
}

void CQuorSocketLibUDP::DetachFromThread()
{
    m_main->DetachSocket();
}

void CQuorSocketLibUDP::SendTo(const char* data, int len, int IPv4, int port)
{
    m_main->SendToNum(data, len, IPv4, port);
}

bool CQuorSocketLibUDP::GetLocalAddr(const char* destination, CQuorString& IP, int& port)
{
    return m_main->GetLocalAddr(destination, IP, port);
}

bool CQuorSocketLibUDP::IsOpen() const
{
    return m_main->IsOpen();
}

int CQuorSocketLibUDP::GetListenPort() const
{
    return m_main->GetListenPort();
}

void CQuorSocketLibUDP::OnSocketError(int code, const char* text)
{
    (void)code;
    (void)text;
}
