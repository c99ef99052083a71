#pragma once
#include <cstdint>
#include <memory>

#include "runtime/CQuorList.h"
#include "runtime/CQuorString.h"
#include "sip/message/CMsgSIP.h"
#include "sip/message/CPeerAddrSIP.h"
#include "sip/server/CMainHandleSIP.h"
#include "sip/server/CSocketHandleSIP.h"
#include "sip/server/sip_digest_check.h"

class CUserSIP;

// The registrar's answer to a REGISTER: status and reason, the request's
// Call-ID, From, CSeq and Vias (the top one marked with the source's received
// address and rport), its To with toTag added unless the status is 100 or the
// To has a tag. A 200 with an expiry other than -1 carries Expires and the
// registered binding, the REGISTER's own Contact URI with ";expires=N"; a 401
// carries the challenge of the nonce (realm = the To host). It goes back to
// peer over the flow the REGISTER came on. False when it cannot be built.
bool registrar_build_response(const CMsgSIP& request, int status, const char* reason, const char* toTag,
                              int expiry, const char* nonce, const CPeerAddrSIP& peer, CMsgSIP& out,
                              bool stale = false);

// The expiry the registrar grants for a REGISTER: 30 without an Expires
// header; with one, the setting, or the header's value when the setting is -1.
int registrar_granted_expiry(const CMsgSIP& request, int setting);

// One REGISTER transaction (one Call-ID): it challenges, remembers the nonces
// it issued, and when a phone answers one of them waits for the host, who
// accepts, authenticates, rejects or attaches. Server thread only.
class CRegisterSIP : public CSocketHandleSIP, public CMainHandleSIP {
public:
    static constexpr int kMaxNonces = 31;
    static constexpr int kErrorNoRegId = 231;
    static constexpr int kErrorResponse = 232;

    CRegisterSIP(const char* callId, std::uint64_t regId);

    // One REGISTER of this Call-ID; found is the user registered from its
    // source under its address-of-record (the To user), or null. Every
    // REGISTER is authenticated: a refresh of found whose credentials pass
    // with found's password is answered at once without asking the host.
    void Process(const CMsgSIP& request, CUserSIP* found);

    // The host's decisions; 0 or an error number. Only a transaction whose
    // phone answered a challenge and that has no final answer yet takes one
    // (231 otherwise); 232 when the response cannot be built.
    int Accept(CUserSIP* user);
    int Authenticate(CUserSIP* user);
    // A status outside 300-699 (-1 among them) or an empty reason: 403 "Forbidden".
    int Reject(int status, const char* reason);
    void SetAttachName(const char* name) { m_attachName = name; }
    // The attach name when set, else the credential user name.
    const CQuorString& GetAccountName() const;

    // The kept credentials checked with a password, method REGISTER.
    // Registrations answer the challenge with qop auth and a rising nonce
    // count; nonces serve for CDigestNonceSIP's lifetime.
    bool CheckDigest(const char* password) const;

    const CQuorString& GetCallId() const { return m_callId; }
    std::uint64_t GetRegId() const { return m_regId; }
    const CQuorString& GetToTag() const { return m_toTag; }
    const CPeerAddrSIP& GetPeerAddr() const { return m_peer; }
    bool IsDone() const { return m_done; }
    // Credentials for an issued nonce arrived; the host has not decided yet.
    bool IsWaitingForHost() const { return m_waiting; }
    std::int64_t GetNonceCount() const { return m_nonces.GetCount(); }
    bool IsNonceIssued(const char* nonce) const { return m_nonces.IsIssued(nonce); }
    void SetExpirySetting(int seconds) { m_expirySetting = seconds; }
    // The sweep's mark.
    void SetDone(bool done) { m_done = done; }

private:
    // What an answer is made of besides the request it answers; a final one
    // is kept so, not as the message, to be made again for a retransmission
    // of its request: an answered transaction stays until the sweep, and a
    // whole message takes many times the room.
    struct Answer {
        int status = 0;
        CQuorString reason;
        int expiry = -1;
        CQuorString nonce;            // a 401's
        bool stale = false;
        CQuorString contact;          // a binding query's, in place of the built one
    };

    // 401 with a new nonce (stale=true when the phone's one ran out).
    void Challenge(const CMsgSIP& request, bool stale = false);
    // A REGISTER without Contact: after the credentials passed with the
    // password of the address-of-record's user, 200 with its binding.
    void AnswerQuery(const CMsgSIP& request);
    // The answer to request, to go to peer; false when it cannot be built.
    bool BuildAnswer(const CMsgSIP& request, const Answer& answer, const CPeerAddrSIP& peer, CMsgSIP& out) const;
    // Sends the answer to request; false when it cannot be built.
    bool Respond(const CMsgSIP& request, int status, const char* reason, int expiry = -1,
                 const char* nonce = nullptr, bool stale = false, const char* contact = nullptr);
    // A final answer: the transaction is done and waits for nobody.
    bool Finish(const CMsgSIP& request, int status, const char* reason, int expiry = -1);
    // The last final answer and what identifies the request it answered
    // (CSeq, top Via, source).
    void KeepFinal(const CMsgSIP& request, Answer&& answer);
    // That answer made again for request, a retransmission of the one it
    // answered, and sent to where the first went.
    void SendFinalAgain(const CMsgSIP& request);
    bool IsRetransmissionOfFinal(const CMsgSIP& request) const;
    // Marks the transaction answered and lets go of what only a pending one needs.
    void Close();
    void ReportFailure(const CMsgSIP& request);
    void ReportSuccess(const CMsgSIP& request);
    int Register(CUserSIP* user);

    CQuorString m_callId;
    std::uint64_t m_regId;
    CPeerAddrSIP m_peer;
    int m_expirySetting = 30;
    CDigestNonceListSIP m_nonces;
    CQuorString m_toTag;
    bool m_done = false;
    bool m_waiting = false;
    CQuorString m_attachName;
    std::unique_ptr<CMsgSIP> m_request;       // while the host decides
    CDigestCredentialsSIP m_cred;
    bool m_hasFinal = false;
    Answer m_final;
    CQuorString m_finalCSeq;
    CQuorString m_finalVia;
    CPeerAddrSIP m_finalSource;
};
