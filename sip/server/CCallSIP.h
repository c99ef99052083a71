#pragma once
#include <cstdint>

#include "runtime/CQuorList.h"
#include "runtime/CQuorString.h"
#include "sip/server/CCallMediaRTP.h"
#include "sip/server/CCallTick.h"
#include "sip/server/CMainHandleSIP.h"

class CCallPoolSIP;

// One SIP call leg: one dialog with one remote party, with its timers and its
// media channel. The call-leg table creates, indexes and frees it. Server
// thread only.
class CCallSIP : public CCallTick, public CCallMediaRTP, public CMainHandleSIP {
public:
    // An empty Call-ID makes the leg choose a new one (outgoing legs).
    CCallSIP(std::uint32_t callId, const char* sipCallId, bool recording, CMediaLayer* mediaLayer);
    ~CCallSIP() override;

    const CQuorString& GetSipCallId() const { return m_sipCallId; }
    bool IsConnected() const { return m_connected; }
    void SetConnected(bool connected) { m_connected = connected; }

    // The leg's 2-second step: its four slots, then its BYE and PRACK timers.
    void Step2s();

    // DTMF detection flags by type: 0 and 3 RFC 2833 (one flag), 1 SIP INFO,
    // 2 in-band; any other type is off.
    bool IsDetectDigitOn(int type) const;
    void SetDetectDigitFlag(int type, bool on);

protected:
    void OnTickResend(int timerId, const CMsgSIP& message) override;
    void OnTickTimeout(int timerId) override;
    void OnTickDeadline() override;

private:
    friend class CCallPoolSIP;

    CQuorString m_sipCallId;
    bool m_connected = false;
    bool m_detectRFC2833 = false;
    bool m_detectINFO = false;
    bool m_detectInBand = false;

    // Kept by the call-leg table.
    std::uint64_t m_serial = 0;                  // unique within the table, never reused
    bool m_inCallIdIndex = false;
    bool m_inIdIndex = false;
    bool m_retired = false;
    CQuorList<CCallSIP*>::Node* m_closingPos = nullptr;
    CQuorList<CCallSIP*>::Node* m_unconnectedPos = nullptr;
    bool m_endConfirmed = false;
    bool m_staleFirst = false;
    bool m_staleSecond = false;
    bool m_closingMark = false;
};
