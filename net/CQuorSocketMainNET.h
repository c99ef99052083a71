#pragma once
#include "net/CQuorSocketNET.h"

class CQuorSocketLibSIP;

// The composite behind CQuorSocketLibSIP: its events go to the owner's slots
// unchanged.
class CQuorSocketMainNET : public CQuorSocketNET {
public:
    explicit CQuorSocketMainNET(CQuorSocketLibSIP* owner) : m_owner(owner) {}
    ~CQuorSocketMainNET() override;              // closes while the owner's slots still exist

    void OnAccepted(int transport, CQuorSocketAddrHandle* handle) override;
    void OnConnected(int transport, CQuorSocketAddrHandle* handle) override;
    void OnConnectFailed(int transport, CQuorSocketAddrHandle* handle) override;
    void OnDisconnected(int transport, CQuorSocketAddrHandle* handle) override;
    void OnRecvData(int transport, const char* data, int len, CQuorSocketAddrHandle* handle) override;

private:
    CQuorSocketLibSIP* m_owner;
};
