#pragma once
#include <cstdint>

#include "runtime/CQuorHash.h"
#include "sip/server/CChatIdTable.h"
#include "sip/server/chat_address.h"
#include "runtime/CQuorList.h"
#include "runtime/CQuorString.h"
#include "sip/message/CMsgSIP.h"
#include "sip/message/CPeerAddrSIP.h"
#include "sip/server/CMainHandleSIP.h"
#include "sip/server/CSocketHandleSIP.h"
#include "sip/server/sip_digest_check.h"

class CLineTableSIP;
class CMainServerSIP;
class CUserPool;

// The incoming side of a presence subscription: the subscriber's SUBSCRIBE
// and the dialog data of the NOTIFYs relayed to it.
class CChatSubScrbRecv : public CSocketHandleSIP, public CMainHandleSIP {
public:
    static constexpr int kMaxNonces = 31;
    static constexpr int kLifetime = 3600;

protected:
    friend class CChatSubScrbSIP;

    CQuorString m_inCallId;
    // Seconds; 64 bits, so no Expires a subscriber sends can overflow it.
    std::int64_t m_lifetime = kLifetime;
    CQuorString m_localTag;
    // The subscriber's From tag: a refresh must carry it.
    CQuorString m_subscriberTag;
    CQuorString m_notifyFrom;
    CQuorString m_notifyTo;
    CQuorString m_notifyUri;
    CQuorStringList m_routes;
    CPeerAddrSIP m_subscriber;
    int m_sourceKind = -1;
    std::uint32_t m_lineId = static_cast<std::uint32_t>(-1);
    CQuorString m_userName;
    CDigestNonceListSIP m_nonces;
    CMsgSIP m_subscribe;
    std::uint8_t m_kept = 0;
    // A final answer went to the kept SUBSCRIBE; sweeps it has waited for one.
    std::uint8_t m_answered = 0;
    std::uint8_t m_unansweredSweeps = 0;
    CQuorString m_expectedLogin;
    CQuorString m_expectedPassword;
};

// The resend schedule of a host-created SUBSCRIBE: sent again at the
// elapsed seconds of the schedule table, given up at its end.
class CChatSubScrbTick {
public:
    static constexpr int kSchedule[] = {0, 2, 4, 6, 8, -1};

    virtual ~CChatSubScrbTick() = default;

    void StartSchedule(const CMsgSIP& request);
    void StopSchedule() { m_index = -1; }
    bool IsScheduled() const { return m_index >= 0; }
    // One 2 s pass.
    void Tick();

protected:
    virtual void OnTimedOut() = 0;
    virtual void OnResend(const CMsgSIP& request) = 0;

private:
    CMsgSIP m_resend;
    int m_index = -1;
    int m_elapsed = 0;
};

// The outgoing side: our SUBSCRIBE to the target and what the target sends
// back on it.
class CChatSubScrbSend : public CChatSubScrbTick, public CSocketHandleSIP {
protected:
    friend class CChatSubScrbSIP;

    std::uint32_t m_id = 0;
    CQuorString m_outCallId;
    CPeerAddrSIP m_target;
    CQuorString m_from;
    CQuorString m_to;
    CQuorString m_requestUri;
    CQuorString m_contactUser;
    CQuorString m_login;
    CQuorString m_password;
    std::uint8_t m_textsTaken = 0;
    std::uint8_t m_sent = 0;
    CQuorString m_remoteTag;
    CQuorStringList m_outRoutes;
    CMsgSIP m_lastNotify;
    std::uint8_t m_notifyKept = 0;
};

// One subscription in any of its three roles: incoming only (waiting for
// the host), host-created (our own SUBSCRIBE), or a relay of an incoming
// one to a target. Owned by the pool of CChatSubScrbSIP.
class CChatSubScrbMsg : public CChatSubScrbRecv, public CChatSubScrbSend {
public:
    std::uint32_t GetId() const { return m_id; }
    bool IsHostCreated() const { return m_hostCreated != 0; }
    bool IsDone() const { return m_done != 0; }
    std::int64_t GetLifetime() const { return m_lifetime; }
    int GetExpiry() const { return m_expiry; }
    const CQuorString& GetOutgoingCallId() const { return m_outCallId; }

protected:
    void OnTimedOut() override;
    void OnResend(const CMsgSIP& request) override { CChatSubScrbSend::Send(request); }

private:
    friend class CChatSubScrbSIP;

    // A host-created subscription's one outcome.
    void Fail(int status, const char* reason);

    int m_expiry = CChatSubScrbRecv::kLifetime;
    std::uint8_t m_hostCreated = 0;
    std::uint8_t m_done = 0;
};

// Presence subscriptions (SUBSCRIBE and NOTIFY, event package "presence"):
// incoming ones for the host, the host's own, and relays between the two.
// SIP server thread only.
class CChatSubScrbSIP : public CSocketHandleSIP, public CMainHandleSIP {
public:
    static constexpr std::uint32_t kBuckets = 4096;
    static constexpr int kErrorUnknownUser = chataddr::kErrorUnknownUser;
    static constexpr int kErrorUnknownLine = chataddr::kErrorUnknownLine;
    static constexpr int kErrorBuild = chataddr::kErrorBuild;
    static constexpr int kErrorNotRegistered = chataddr::kErrorNotRegistered;
    static constexpr int kErrorUnknownId = 249;
    static constexpr std::uint32_t kNoId = static_cast<std::uint32_t>(-1);

    explicit CChatSubScrbSIP(CMainServerSIP& server);
    ~CChatSubScrbSIP();
    CChatSubScrbSIP(const CChatSubScrbSIP&) = delete;
    CChatSubScrbSIP& operator=(const CChatSubScrbSIP&) = delete;

    void OnSubscribe(const CMsgSIP& request);
    void OnTargetNotify(const CMsgSIP& request);
    void OnSubscribeResponse(const CMsgSIP& response);
    // True when a relayed NOTIFY's subscription took the response.
    bool OnNotifyResponse(const CMsgSIP& response);

    // id kNoId: a new host-created subscription, whose id is returned; an
    // existing id sends that subscription's SUBSCRIBE (again). kNoId with
    // 226, 224, 233, 249 or 229 on failure.
    std::uint32_t SubscribeLine(std::uint32_t id, CLineTableSIP& lines, std::uint32_t lineId, const char* target);
    std::uint32_t SubscribeUser(std::uint32_t id, CUserPool& users, const char* userName, const char* target);
    // Answers the kept incoming SUBSCRIBE; 249 or 229.
    bool RespondSubscribe(std::uint32_t id, int status, const char* reason);

    // Tick 201 (every 2 s): resend schedules. Tick 204 (every 30 s): ended
    // subscriptions leave, the others age by 30 s.
    void Tick();
    void Expire();

    int GetLastError() const { return m_lastError; }

    // For tests.
    CChatSubScrbMsg* Find(std::uint32_t id) const { return m_byId.Find(id); }
    std::uint32_t GetCount() const { return m_byId.GetCount(); }
    // The next subscription id of the process: never 0 or kNoId.
    static std::uint32_t NextIdValue();

private:
    std::uint32_t NextId() const;
    static int NextSubscribeCSeq();
    static int NextNotifyCSeq();

    void OnCredentials(CChatSubScrbMsg& sub, const CMsgSIP& request);
    // An answer to the subscriber's SUBSCRIBE; false when it cannot be built.
    bool Respond(CChatSubScrbMsg& sub, const CMsgSIP& request, int status, const char* reason,
                 const char* nonce = nullptr, bool stale = false);
    std::uint32_t Subscribe(std::uint32_t id, CMsgSIP& addressed, const char* contactUser, const char* login,
                            const char* password);
    bool SendSubscribe(CChatSubScrbMsg& sub, const CPeerAddrSIP& destination, CMsgSIP& sent);
    void Remove(CChatSubScrbMsg* sub);
    bool Fail(int error)
    {
        m_lastError = error;
        return false;
    }

    CMainServerSIP& m_server;
    int m_lastError = 0;
    CQuorHash<CQuorString, CChatSubScrbMsg*> m_byIn{kBuckets};
    CChatIdTable<CChatSubScrbMsg> m_byId{kBuckets};          // owns
    CQuorHash<CQuorString, CChatSubScrbMsg*> m_byOut{kBuckets};
};
