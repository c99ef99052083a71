#pragma once
#include <cstdint>

#include "runtime/CQuorList.h"
#include "runtime/CQuorString.h"
#include "sip/server/CCallMediaRTP.h"
#include "sip/server/CCallTick.h"

class CCallPoolSIP;

// One SIP call leg: one dialog with one remote party, with its timers and its
// media channel. The call-leg table creates, indexes and frees it. Server
// thread only.
class CCallSIP : public CCallTick, public CCallMediaRTP {
public:
    // An empty Call-ID makes the leg choose a new one (outgoing legs).
    CCallSIP(std::uint32_t callId, const char* sipCallId, bool recording, CMediaLayer* mediaLayer);
    ~CCallSIP() override;

    const CQuorString& GetSipCallId() const { return m_sipCallId; }
    bool IsConnected() const { return m_connected; }
    void SetConnected(bool connected) { m_connected = connected; }

    // The leg's 2-second step: its four slots, then its BYE and PRACK timers.
    void Step2s();

protected:
    void OnTickResend(int timerId, const CMsgSIP& message) override;
    void OnTickTimeout(int timerId) override;
    void OnTickDeadline() override;

private:
    friend class CCallPoolSIP;

    CQuorString m_sipCallId;
    bool m_connected = false;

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
