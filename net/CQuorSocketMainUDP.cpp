/*
 * Hands a datagram received by the base socket to the owner's OnRecvData slot.
 */
#include "net/CQuorSocketMainUDP.h"

#include "net/CQuorSocketLibUDP.h"

void CQuorSocketMainUDP::OnRecvFrom(const char* data, int len, const char* sourceIP, int sourceIPv4, int sourcePort)
{
    m_owner->OnRecvData(data, len, sourceIP, sourceIPv4, sourcePort);
}
