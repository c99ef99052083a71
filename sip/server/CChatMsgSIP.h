#pragma once
#include <cstdint>

#include "runtime/CQuorHash.h"
#include "runtime/CQuorList.h"
#include "runtime/CQuorString.h"
#include "sip/message/CMsgSIP.h"
#include "sip/message/CPeerAddrSIP.h"
#include "sip/server/CChatIdTable.h"
#include "sip/server/chat_address.h"
#include "sip/server/CDigestAuth.h"
#include "sip/server/CMainHandleSIP.h"
#include "sip/server/sip_digest_check.h"
#include "sip/server/CSocketHandleSIP.h"

class CChatMsgSIP;
class CLineTableSIP;
class CMainServerSIP;
class CUserPool;

// One MESSAGE a registered user or a line sent us, held until the host
// answers it; retransmissions of it find this entry by its key and get the
// answer again. Owned by the receive pool of CChatMsgSIP.
class CChatMsgRecv : public CSocketHandleSIP, public CMainHandleSIP {
public:
    static constexpr int kStateNew = 100;
    static constexpr int kStateWaiting = 101;
    static constexpr int kStateAccepted = 102;
    static constexpr int kStateRejected = 103;
    static constexpr int kStateChallenged = 104;

    CChatMsgRecv(std::uint32_t id, const char* key, const CPeerAddrSIP& source);

    std::uint32_t GetId() const { return m_id; }
    const CQuorString& GetKey() const { return m_key; }
    int GetState() const { return m_state; }
    int GetNonceCount() const { return m_nonces; }
    bool IsKept() const { return m_kept != 0; }
    const CMsgSIP& GetRequest() const { return m_request; }
    const CPeerAddrSIP& GetSource() const { return m_source; }

private:
    friend class CChatMsgSIP;

    CPeerAddrSIP m_source;
    std::uint32_t m_id;
    CQuorString m_key;
    int m_sourceKind = -1;
    std::uint32_t m_lineId = static_cast<std::uint32_t>(-1);
    CQuorString m_userName;
    int m_nonces = 0;
    int m_state = kStateNew;
    std::uint8_t m_kept = 0;
    CMsgSIP m_request;
    // One To tag for every answer to this message, so a retransmitted
    // answer is the same answer.
    CQuorString m_toTag;
    int m_rejectStatus = 0;
    CQuorString m_rejectReason;
    CQuorString m_login;
    CQuorString m_password;
    std::uint8_t m_mark = 0;
};

// The resend timing of a sent MESSAGE: the kept request goes out again at
// every 2 s pass until a count runs out or the timing is stopped.
class CChatMsgSendTick {
public:
    static constexpr int kCountStart = -2;
    static constexpr int kCountEnd = 20;

    virtual ~CChatMsgSendTick() = default;

    void StartResend(const CMsgSIP& request);
    void StopResend() { m_stopped = 1; }
    bool IsResending() const { return m_stopped == 0; }
    // One 2 s pass.
    void Tick();

protected:
    virtual void OnTimedOut() = 0;
    virtual void OnResend(const CMsgSIP& request) = 0;

private:
    CMsgSIP m_request;
    int m_count = kCountStart;
    std::uint8_t m_stopped = 1;
};

// One MESSAGE this server sends, with its resends, its answers to digest
// challenges and the one final outcome the host hears of. Owned by
// CChatMsgSIP; it may be known under several keys, one per CSeq it used.
class CChatMsgSend : public CChatMsgSendTick, public CSocketHandleSIP, public CDigestAuth {
public:
    static constexpr int kKindTypingActive = 100;
    static constexpr int kKindTypingIdle = 101;
    static constexpr int kKindText = 102;
    // Challenges answered in a row before the message counts as failed.
    static constexpr int kMaxChallenges = 2;

    CChatMsgSend(CChatMsgSIP* owner, std::uint32_t id, int kind, const char* text);

    std::uint32_t GetId() const { return m_id; }
    int GetKind() const { return m_kind; }
    bool IsDone() const { return m_done != 0; }
    int GetKeyCount() const { return m_keys; }

protected:
    void OnTimedOut() override;
    void OnResend(const CMsgSIP& request) override;

private:
    friend class CChatMsgSIP;

    // Reports outcome 100-103 once a final one has not been reported yet
    // (102, provisional, only then too).
    void Report(int outcome, int status, const char* reason);

    CChatMsgSIP* m_owner;
    std::uint32_t m_id;
    int m_kind;
    CQuorString m_requestUri;
    CQuorString m_from;
    CQuorString m_to;
    CQuorString m_contactUser;
    CQuorString m_login;
    CQuorString m_password;
    CQuorString m_text;
    // Content-Type of a text: the one it arrived with when it relays a
    // received message, else text/html.
    CQuorString m_contentType{"text/html"};
    CPeerAddrSIP m_destination;
    int m_challenges = 0;
    CQuorString m_answeredNonce;
    std::uint8_t m_done = 0;
    int m_keys = 0;
    CQuorList<CQuorString> m_keyList;
    // Only the answers to the CSeq last sent decide.
    int m_lastCSeq = -1;
    std::uint8_t m_mark = 0;
};

// Instant messages (SIP MESSAGE, text or is-composing notices) of one server
// start: received ones wait for the host's answer, sent ones are resent
// until answered and report their outcome. SIP server thread only.
class CChatMsgSIP : public CSocketHandleSIP, public CMainHandleSIP {
public:
    static constexpr std::uint32_t kBuckets = 4096;
    // The answer to a MESSAGE nobody above takes.
    static constexpr int kTemporarilyUnavailable = 480;
    static constexpr int kErrorUnknownUser = chataddr::kErrorUnknownUser;
    static constexpr int kErrorUnknownLine = chataddr::kErrorUnknownLine;
    static constexpr int kErrorBuild = chataddr::kErrorBuild;
    static constexpr int kErrorNotRegistered = chataddr::kErrorNotRegistered;
    static constexpr int kErrorParameter = 247;
    static constexpr int kErrorUnknownId = 248;
    static constexpr std::uint32_t kNoId = static_cast<std::uint32_t>(-1);

    explicit CChatMsgSIP(CMainServerSIP& server);
    ~CChatMsgSIP();
    CChatMsgSIP(const CChatMsgSIP&) = delete;
    CChatMsgSIP& operator=(const CChatMsgSIP&) = delete;

    // A MESSAGE request; a response whose CSeq method is MESSAGE.
    void OnRequest(const CMsgSIP& request);
    void OnResponse(const CMsgSIP& response);

    // The host's answers to a received message: 202, a final rejection
    // (status 300-699), or a 401 challenge the sender must answer with login
    // and password. False with 248 (unknown id), 247 (status) or 229.
    bool AcceptMessage(std::uint32_t id);
    bool RejectMessage(std::uint32_t id, int status, const char* reason);
    bool ChallengeMessage(std::uint32_t id, const char* login, const char* password);

    // A new MESSAGE through a line or to a registered user; kind 102 text,
    // 100 or 101 an is-composing notice. The chat message id, or kNoId with
    // 226, 224, 233 or 229.
    std::uint32_t SendMessageLine(CLineTableSIP& lines, std::uint32_t lineId, const char* sender,
                                  const char* target, int kind, const char* text);
    std::uint32_t SendMessageUser(CUserPool& users, const char* sender, const char* targetUser, int kind,
                                  const char* text);

    // Tick 201 (every 2 s): resends and time-outs. Tick 205 (every 60 s):
    // the two-pass sweep of received messages, sent messages and nonces.
    void TickSend();
    void Sweep();

    int GetLastError() const { return m_lastError; }
    const CQuorString& GetCallId() const { return m_callId; }

    // The kind a received MESSAGE's Content-Type and body give: 100
    // is-composing active, 101 idle, 102 text, 103 anything else.
    static int ClassifyBody(const char* contentType, const char* body);
    // A received body as the host's text: every octet, each zero byte as
    // U+FFFD.
    static CQuorString BodyText(const CMsgSIP& request);
    // The is-composing document of kind 100 (active) or 101 (idle).
    static const char* TypingDocument(int kind);
    // The next chat message id of the process: never 0 or kNoId.
    static std::uint32_t NextIdValue();

    // For tests.
    CChatMsgRecv* FindReceived(std::uint32_t id) const { return m_recvById.Find(id); }
    CChatMsgSend* FindSent(std::uint32_t id) const { return m_sendById.Find(id); }
    std::uint32_t GetReceivedCount() const { return m_recvById.GetCount(); }
    std::uint32_t GetSentCount() const { return m_sendById.GetCount(); }
    std::uint32_t GetNonceCount() const { return m_nonces.GetCount(); }

private:
    friend class CChatMsgSend;

    struct NonceEntry {
        CChatMsgRecv* message;
        std::uint8_t mark;
        // Its age and the nonce counts seen, against replayed answers.
        CDigestNonceSIP state;
    };

    // An id not used by a received or sent message of this object.
    std::uint32_t NextId() const;
    // The next MESSAGE CSeq of the process, 1 to 2^31 - 1.
    static int NextCSeq();

    void OnPlainRequest(const CMsgSIP& request);
    void OnCredentials(const CMsgSIP& request);
    // The answer to a received message, back to its source; false when it
    // cannot be built.
    bool Respond(CChatMsgRecv& message, const CMsgSIP& request, int status, const char* reason,
                 const char* nonce = nullptr, bool stale = false);
    bool Challenge(CChatMsgRecv& message, bool stale = false);
    void Reject(CChatMsgRecv& message, const CMsgSIP& request, int status, const char* reason);

    // Builds and sends the MESSAGE under a new CSeq with its credentials,
    // entering the key; false with 229 when it cannot be built.
    bool SendRequest(CChatMsgSend& message, const char* authorization, const char* proxyAuthorization);
    std::uint32_t StartSend(CMsgSIP& addressed, const char* contactUser, const char* login, const char* password,
                            int kind, const char* text);
    void AnswerChallenge(CChatMsgSend& message, const CMsgSIP& response);
    void RemoveReceived(CChatMsgRecv* message);
    void RemoveSent(CChatMsgSend* message);
    bool Fail(int error)
    {
        m_lastError = error;
        return false;
    }

    CMainServerSIP& m_server;
    int m_lastError = 0;
    CQuorString m_callId;
    // The receive pool: by key (CSeq, From user, Call-ID) and by id (owns).
    CQuorHash<CQuorString, CChatMsgRecv*> m_recvByKey{kBuckets};
    CChatIdTable<CChatMsgRecv> m_recvById{kBuckets};
    // The send pool: by key (CSeq, To user) and by id (owns).
    CQuorHash<CQuorString, CChatMsgSend*> m_sendByKey{kBuckets};
    CChatIdTable<CChatMsgSend> m_sendById{kBuckets};
    CQuorHash<CQuorString, NonceEntry> m_nonces{kBuckets};
};
