#pragma once
#include "net/CQuorSocketPeerUDP.h"

class CQuorSocketLibUDP;

// The datagram socket behind CQuorSocketLibUDP. It makes no address records:
// senders go up to the owner as plain values.
class CQuorSocketMainUDP : public CQuorSocketPeerUDP {
public:
    explicit CQuorSocketMainUDP(CQuorSocketLibUDP* owner) : m_owner(owner) {}

protected:
    void OnRecvFrom(const char* data, int len, const char* sourceIP, int sourceIPv4, int sourcePort) override;

private:
    CQuorSocketLibUDP* m_owner;
};
