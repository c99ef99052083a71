#pragma once
#include <cstdint>

#include "runtime/CQuorCodecList.h"
#include "runtime/CQuorString.h"
#include "sip/message/CMsgSIP.h"
#include "sip/server/CDigestAuth.h"

class CCallSIP;

// The INVITE transaction member of a call leg: it answers incoming INVITEs,
// sends ours and re-INVITEs, handles their responses and the ACK and keeps
// what the other transactions of the leg need of the INVITE (its branch,
// the INVITE kept for CANCEL, PRACK and the answer). Server thread only.
//
// The protocol work is not built yet: the handlers keep the INVITE's
// branch and message and otherwise do nothing.
class CObjINVITE : public CDigestAuth {
public:
    static constexpr int kIncoming = 1;
    static constexpr int kOutgoing = 2;

    // An INVITE for this leg, new or within the dialog; false refuses it
    // (a new leg is then dropped).
    bool OnInvite(CCallSIP& leg, const CMsgSIP& invite);
    void OnAck(CCallSIP& leg, const CMsgSIP& ack);
    void OnResponse(CCallSIP& leg, const CMsgSIP& response);
    // AcceptCall; false with the leg's last error.
    bool Answer(CCallSIP& leg, const CQuorCodecList& codecs, std::uint32_t timeoutWord);
    // Dial; false with the leg's last error.
    bool SendInvite(CCallSIP& leg, bool siprec, const char* originUser, std::uint32_t timeoutWord, const char* from,
                    const char* to, const char* requestUri, const CMsgSIP& first);
    bool Hold(CCallSIP& leg);
    bool UnHold(CCallSIP& leg);
    bool ReInvite(CCallSIP& leg, const char* fromDisplay, const char* fromUser, int direction,
                  std::uint32_t timeoutWord);
    void OnDeadline(CCallSIP& leg);
    void OnTimeout(CCallSIP& leg);

    // What the leg's other transactions use.
    const CQuorString& GetBranch() const { return m_branch; }
    const CMsgSIP& GetKeptInvite() const { return m_received; }
    bool HasKeptInvite() const { return m_hasReceived; }
    const CMsgSIP& GetSentInvite() const { return m_sent; }
    const CQuorString& GetRemoteUserAgent() const { return m_userAgent; }
    int GetDirection() const { return m_direction; }
    bool IsRemoteHold() const { return m_remoteHold; }
    // Part of the dialog reset.
    void ResetTransaction();

private:
    int m_direction = 0;
    int m_purpose = 0;                           // 0 plain, 1 hold, 2 unhold
    bool m_holdSuccess = false;
    bool m_unholdSuccess = false;
    CMsgSIP m_sent;
    CMsgSIP m_received;
    bool m_hasReceived = false;
    bool m_remoteHold = false;
    CQuorString m_branch;
    CQuorString m_userAgent;
    CQuorString m_contactUser;
};
