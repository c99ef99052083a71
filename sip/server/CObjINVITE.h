#pragma once
#include <cstdint>

#include "runtime/CQuorCodecList.h"
#include "runtime/CQuorString.h"
#include "sip/message/CMsgSIP.h"
#include "sip/server/CDigestAuth.h"
#include "sip/server/sip_digest_check.h"

class CCallSIP;

// The INVITE transaction member of a call leg: it answers incoming INVITEs
// (100, the digest challenge, 180, 183, 200, 406, 480, 488), sends ours and
// re-INVITEs (dial, hold, unhold, a re-INVITE with a direction, the SIPREC
// INVITE), handles their responses and the ACK, detects remote hold and
// turns the dialog deadline and INVITE timeouts into events. It keeps what
// the other transactions of the leg need of the INVITE: its branch and the
// INVITEs sent and received. Server thread only; every operation may raise
// up-calls of the leg, none destroys it.
class CObjINVITE : public CDigestAuth {
public:
    static constexpr int kIncoming = 1;
    static constexpr int kOutgoing = 2;

    static constexpr int kPurposePlain = 0;
    static constexpr int kPurposeHold = 1;
    static constexpr int kPurposeUnHold = 2;

    // An INVITE for this leg, new or within the dialog; false refuses it
    // (a new leg is then dropped without an answer of its own).
    bool OnInvite(CCallSIP& leg, const CMsgSIP& invite);
    void OnAck(CCallSIP& leg, const CMsgSIP& ack);
    void OnResponse(CCallSIP& leg, const CMsgSIP& response);
    // AcceptCall; false with the leg's last error.
    bool Answer(CCallSIP& leg, const CQuorCodecList& codecs, std::uint32_t timeoutWord);
    // Dial; false with the leg's last error. first carries the destination.
    bool SendInvite(CCallSIP& leg, bool siprec, const char* originUser, std::uint32_t timeoutWord, const char* from,
                    const char* to, const char* requestUri, const CMsgSIP& first);
    bool Hold(CCallSIP& leg);
    bool UnHold(CCallSIP& leg);
    bool ReInvite(CCallSIP& leg, const char* fromDisplay, const char* fromUser, int direction,
                  std::uint32_t timeoutWord);
    // The dialog deadline expired.
    void OnDeadline(CCallSIP& leg);
    // Timer id 0 expired: our INVITE or re-INVITE got no final answer.
    void OnTimeout(CCallSIP& leg);
    // Timer id 6 expired: the caller never answered our challenge.
    void OnChallengeTimeout(CCallSIP& leg);
    // Timer id 4 expired: our 200 never got its ACK.
    void OnAnswerTimeout(CCallSIP& leg);
    // The API closed the leg while our 200 waits for its ACK: the dialog
    // exists on the caller's side, so it is ended with BYE once the ACK
    // comes or the 200 gives up (RFC 3261 section 15).
    void OnClosedWhileAnswered(CCallSIP& leg);

    // What the leg's other transactions use.
    const CQuorString& GetBranch() const { return m_branch; }
    const CMsgSIP& GetKeptInvite() const { return m_received; }
    bool HasKeptInvite() const { return m_hasReceived; }
    const CMsgSIP& GetSentInvite() const { return m_sent; }
    const CQuorString& GetRemoteUserAgent() const { return m_userAgent; }
    const CQuorString& GetContactUser() const { return m_contactUser; }
    int GetDirection() const { return m_direction; }
    int GetPurpose() const { return m_purpose; }
    bool IsRemoteHold() const { return m_remoteHold; }
    bool IsNonceIssued(const char* nonce) const;
    // Part of the dialog reset: purpose, success flags, remote hold.
    void ResetTransaction();

private:
    // Steps 8 and 9 of a new INVITE: the digest check of the leg's source.
    // False refuses the INVITE; challenged tells that a 401 went out.
    // 401 with a new nonce (stale=true when the caller's ran out) and the
    // challenge timer.
    void Challenge(CCallSIP& leg, const CMsgSIP& invite, bool stale);
    bool CheckCredentials(CCallSIP& leg, const CMsgSIP& invite, bool& challenged);
    void OnReInvite(CCallSIP& leg, const CMsgSIP& invite);
    // Remote hold detection of an offer; false when the message has no SDP
    // (nothing can be told from it).
    static bool IsHoldOffer(const CMsgSIP& message, bool& hold);
    // The hold detection of an offer and what follows from it; true when it
    // changed the hold state (the offer is applied then as needed).
    bool DetectRemoteHold(CCallSIP& leg, const CMsgSIP& offer);
    // The 200 to the kept INVITE with our SDP, sent and given to slot 3.
    bool SendAnswer(CCallSIP& leg, std::uint32_t timeoutWord);
    void SendAck(CCallSIP& leg, const CMsgSIP& response);
    // A 2xx that comes when the call is no longer wanted: ACK, then BYE.
    void RefuseLateAnswer(CCallSIP& leg);
    // The 2xx of a recording call whose SDP cannot be streamed: the
    // recording fails and the dialog the 2xx made ends with BYE.
    void FailRecordingAnswer(CCallSIP& leg);
    void Connect(CCallSIP& leg);
    void ResendWithCredentials(CCallSIP& leg, const CMsgSIP& challenge);
    bool SendReInvite(CCallSIP& leg, const char* fromDisplay, const char* fromUser, const char* direction,
                      int purpose, bool limited, std::uint32_t timeoutWord);

    int m_direction = 0;
    int m_purpose = kPurposePlain;
    bool m_holdSuccess = false;
    bool m_unholdSuccess = false;
    CMsgSIP m_sent;
    CMsgSIP m_received;
    bool m_hasReceived = false;
    bool m_remoteHold = false;
    bool m_byeOnAck = false;
    // The re-INVITE in progress was re-sent with credentials once.
    bool m_reInviteAuthSent = false;
    CQuorString m_branch;
    CQuorString m_userAgent;
    CQuorString m_contactUser;
    // What our dialled INVITE was built from, for its re-send with credentials.
    CQuorString m_dialFrom;
    CQuorString m_dialTo;
    CQuorString m_dialUri;
    bool m_siprec = false;
    // The nonces of our challenges to this leg's caller.
    CDigestNonceListSIP m_nonces;
};
