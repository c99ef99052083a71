#include "sip/server/CSocketSIP.h"

#include "platform/Ipv4Address.h"
#include "sip/server/CSocketHandleSIP.h"

CSocketSIP::CSocketSIP()
{
    CSocketHandleSIP::RegisterTransport(this);
}

CSocketSIP::~CSocketSIP()
{
    CSocketHandleSIP::UnregisterTransport(this);
}

bool CSocketSIP::OpenNetwork(int transport, const char* listenIP, int port, const char* certificate)
{
    return CQuorSocketSIP::OpenNetwork(transport, listenIP, port, certificate);
}

void CSocketSIP::CloseAllNetworks()
{
    for (int transport = 0; transport < kTransportCount; ++transport)
        CloseNetwork(transport);
}

void CSocketSIP::ReleaseSharedSdp()
{
    // Parsed SDP bodies live in thread arenas; the message layer keeps no
    // shared body that outlives a job, so there is nothing to hand back.
}

std::uint32_t CSocketSIP::ParseIPv4(const char* text)
{
    std::uint32_t address = 0;
    return text && QuorParseIPv4(text, address) ? address : 0;
}

void CSocketSIP::OnParsedMessage(CMsgSIP& message, const char*, const CPeerAddrSIP& peer)
{
    message.SetAddress(peer);
    OnMessageEntry(message);
}

void CSocketSIP::DispatchDiagnostic(int direction, const char* text, const char* ip, int port)
{
    if (direction == 1)
        OnDiagnosticRecv(text, ip, port);
    else if (direction == 0)
        OnDiagnosticSent(text, ip, port);
}
