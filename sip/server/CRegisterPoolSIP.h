#pragma once
#include <cstdint>

#include "runtime/CQuorHash.h"
#include "runtime/CQuorString.h"
#include "sip/message/CMsgSIP.h"
#include "sip/server/CMainHandleSIP.h"
#include "sip/server/CRegisterSIP.h"
#include "sip/server/CSocketHandleSIP.h"

// The registrar's entry: every REGISTER the scan detector let through comes
// here. A source already registered under the Contact user is refreshed at
// once; anything else goes to the transaction of its Call-ID, made on first
// sight with the next registration id. Transactions are swept in two passes.
// Owns its transactions. Server thread only; the user pool and the host are
// reached through the up-calls, so on a thread without a server nothing is
// found and nothing is reported.
class CRegisterPoolSIP : public CSocketHandleSIP, public CMainHandleSIP {
public:
    static constexpr std::uint32_t kBuckets = 16384;
    static constexpr int kDefaultExpirySetting = 30;

    CRegisterPoolSIP();
    ~CRegisterPoolSIP();
    CRegisterPoolSIP(const CRegisterPoolSIP&) = delete;
    CRegisterPoolSIP& operator=(const CRegisterPoolSIP&) = delete;

    void OnRegister(const CMsgSIP& request);
    // The transaction the host answers; null when the id is unknown (231).
    CRegisterSIP* FindByRegId(std::uint64_t regId) const;
    CRegisterSIP* FindByCallId(const char* callId) const;
    // Seconds granted to every registration that asks for any; -1 grants
    // what the phone asks for.
    void SetExpiry(int seconds) { m_expirySetting = seconds; }
    int GetExpiry() const { return m_expirySetting; }
    // Every 60 s: a transaction marked at the last sweep (or done since) is
    // deleted, any other marked.
    void Sweep();
    void RemoveAll();
    std::uint32_t GetCount() const { return m_byRegId.GetCount(); }

private:
    std::uint64_t NextRegId();

    CQuorHash<std::uint64_t, CRegisterSIP*> m_byRegId;
    CQuorHash<CQuorString, CRegisterSIP*> m_byCallId;
    std::uint32_t m_counter;
    int m_expirySetting = kDefaultExpirySetting;
};
