#pragma once
#include <cstdint>

#include "runtime/CQuorHash.h"
#include "runtime/CQuorString.h"
#include "sip/server/CMainHandleSIP.h"

class CMsgSIP;

// Keypad digits that phones send in a call as INFO requests with a
// "signal=" body (application/dtmf-relay). Each request raises the server's
// digit notification once, with type 1; a retransmission of it (same Call-ID
// and CSeq) raises nothing. The keys seen are kept for one to two sweeps.
// SIP server thread only.
class CDetectDigitINFO : public CMainHandleSIP {
public:
    static constexpr int kTypeInfo = 1;

    CDetectDigitINFO() : m_seen(512) {}
    CDetectDigitINFO(const CDetectDigitINFO&) = delete;
    CDetectDigitINFO& operator=(const CDetectDigitINFO&) = delete;

    // The INFO that the call leg of callId has answered.
    void OnInfo(const CMsgSIP& info, std::uint32_t callId);
    // Tick 205 (60 s): keys marked at the last sweep go, the rest are marked.
    void Sweep();
    // Reads the digit code of a dtmf-relay body: the text between "signal="
    // and the next CR LF, once the body is lower-cased and rid of spaces.
    static bool ReadSignal(const char* body, int& code);

    std::uint32_t GetSeenCount() const { return m_seen.GetCount(); }

private:
    CQuorHash<CQuorString, std::uint8_t> m_seen;
};
