/*
 * Passes transport events from the CQuorSocketNET base up to the owning CQuorSocketLibSIP,
 * arguments unchanged.
 */
#include "net/CQuorSocketMainNET.h"

#include "net/CQuorSocketLibSIP.h"

CQuorSocketMainNET::~CQuorSocketMainNET()
{
    // The base destructor closes again, but the overrides here are out of reach by then; closing
    // first lets an event raised on the way find the owner.
    CloseNetwork(-1);
}

void CQuorSocketMainNET::OnAccepted(int transport, CQuorSocketAddrHandle* handle)
{
    m_owner->OnAccepted(transport, handle);
}

void CQuorSocketMainNET::OnConnected(int transport, CQuorSocketAddrHandle* handle)
{
    m_owner->OnConnected(transport, handle);
}

void CQuorSocketMainNET::OnConnectFailed(int transport, CQuorSocketAddrHandle* handle)
{
    m_owner->OnConnectFailed(transport, handle);
}

void CQuorSocketMainNET::OnDisconnected(int transport, CQuorSocketAddrHandle* handle)
{
    m_owner->OnDisconnected(transport, handle);
}

void CQuorSocketMainNET::OnRecvData(int transport, const char* data, int len, CQuorSocketAddrHandle* handle)
{
    m_owner->OnRecvData(transport, data, len, handle);
}
