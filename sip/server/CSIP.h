#pragma once
#include <cstdint>

#include "runtime/CQuorString.h"
#include "sip/message/CMsgSIP.h"
#include "sip/server/CCustomHeader.h"

// The dialog of one call leg (RFC 3261 section 12): Call-ID, both parties
// with their tags, the remote target, the route set and the CSeq counter,
// with the builders of every request and response the leg sends inside it.
// The builders fill a message and return; sending and timers are the leg's.
// Server thread only.
class CSIP : public CCustomHeader {
public:
    // Dialog states of the leg; the values are fixed.
    enum State : int {
        kIdle = 0,
        kInviteSent = 1,
        kInviteAuthSent = 2,
        kTrying = 3,                 // 100 received
        kRinging = 4,                // 180 received
        kFailed = 5,                 // final 4xx-6xx received
        kRedirected = 6,             // final 3xx received
        kIncoming = 7,               // incoming INVITE not answered (8 counts the same)
        kIncomingAlt = 8,
        kConfirmed = 9,
        kAnswered = 10,              // 200 sent, waiting for the ACK
        kRefused = 11,               // refused on close, waiting for the ACK of the 480
        kEnding = 15,
    };

    static constexpr int kMaxAckCSeq = 512;

    // An empty Call-ID gets a new one.
    explicit CSIP(const char* callId);
    ~CSIP() override;

    // --- dialog set-up
    // As the answering side; false when the INVITE has no CSeq or no
    // Contact (its later requests would be sent to our own address).
    bool SetupFromInvite(const CMsgSIP& invite);
    // From a 2xx to our INVITE.
    void UpdateFromFinal(const CMsgSIP& response);
    // From a 180 or 183 to our INVITE.
    void UpdateFromProvisional(const CMsgSIP& response);

    // --- matching (RFC 3261 section 12.2.2)
    // A request of this dialog: its Call-ID, our tag in To and theirs in
    // From. An INVITE without a To tag (a retransmission, a retry with
    // credentials) matches on Call-ID and From tag. The source address is
    // not compared: behind NAT it may change. A CANCEL matches on the
    // INVITE's branch, which only the leg knows.
    bool MatchesRequest(const CMsgSIP& request) const;
    // A response to one of our requests: its Call-ID and our tag in From.
    bool MatchesResponse(const CMsgSIP& response) const;

    // --- requests
    // The first INVITE of an outgoing dialog, or its re-send with
    // credentials (authorization or proxyAuthorization not empty), which
    // keeps the local party. branch receives the new branch.
    bool BuildInvite(CMsgSIP& msg, const char* from, const char* to, const char* remoteTarget,
                     const char* authorization, const char* proxyAuthorization, const char* require,
                     const char* contactParams, CQuorString& branch);
    // The INVITE to a recording server (RFC 7866): Require "siprec", Contact "+sip.src".
    bool BuildInviteRec(CMsgSIP& msg, const char* from, const char* to, const char* remoteTarget,
                        const char* authorization, const char* proxyAuthorization, CQuorString& branch);
    // An INVITE inside the dialog; a non-empty user renames the local party
    // (same host and tag).
    bool BuildReInvite(CMsgSIP& msg, const char* fromUser, const char* fromDisplay, const char* authorization,
                       const char* proxyAuthorization, CQuorString& branch);
    // The ACK of a final response to our INVITE: a new branch for a 2xx, the
    // INVITE's otherwise (RFC 3261 section 17.1.1.3). False when the
    // response's CSeq is longer than 512 characters.
    bool BuildAck(CMsgSIP& msg, const CMsgSIP& response, const char* inviteBranch);
    bool BuildCancel(CMsgSIP& msg, const char* inviteBranch);
    bool BuildBye(CMsgSIP& msg, const char* authorization, const char* proxyAuthorization, const char* bodyType,
                  const char* disposition, const char* body);
    // The BYE of a recording call, carrying the stop metadata.
    bool BuildByeRec(CMsgSIP& msg, const char* authorization, const char* proxyAuthorization,
                     const char* metadata);
    bool BuildPrack(CMsgSIP& msg, const CMsgSIP& provisional, const char* authorization,
                    const char* proxyAuthorization);
    // Blind with an empty replaces; false when a blind target must take the
    // remote target's host and it has none.
    bool BuildRefer(CMsgSIP& msg, const char* target, const char* replaces, const char* authorization,
                    const char* proxyAuthorization);
    // The final NOTIFY of the implicit subscription of a REFER we accepted.
    bool BuildReferNotify(CMsgSIP& msg, int referCSeq);

    // --- responses to requests received in the dialog
    // An empty contact gives the request's To user; an empty wwwAuthenticate
    // writes none. False when the request has no CSeq.
    bool BuildResponse(CMsgSIP& msg, const CMsgSIP& request, int status, const char* reason, const char* contact,
                       const char* wwwAuthenticate);
    // With the custom headers of the call's responses.
    bool BuildCallResponse(CMsgSIP& msg, const CMsgSIP& request, int status, const char* reason,
                           const char* contact);
    // 200 "OK" with the custom headers of the answer to an INVITE.
    bool BuildAnswerOk(CMsgSIP& msg, const CMsgSIP& request, const char* contact);

    // --- getters
    const CQuorString& GetCallIdText() const { return m_callId; }
    const CQuorString& GetRemoteTarget() const { return m_remoteTarget; }
    const CQuorString& GetLocalParty() const { return m_localParty; }
    const CQuorString& GetRemoteParty() const { return m_remoteParty; }
    const CQuorString& GetContactUser() const { return m_contactUser; }
    CQuorString GetLocalTag() const { return TagOf(m_localParty); }
    CQuorString GetRemoteTag() const { return TagOf(m_remoteParty); }
    // The remote party without port (and display, user, host, maddr, transport only).
    CQuorString GetRemotePartyNoPort() const;
    int GetState() const { return m_state; }
    void SetState(int state) { m_state = state; }
    std::int32_t GetCSeqCounter() const { return m_cseq; }
    std::int32_t GetInviteCSeq() const { return m_inviteCSeq; }
    // An ACK (or CANCEL) of the INVITE this dialog began with.
    bool IsInviteCSeq(const CMsgSIP& request) const;
    const CQuorStringList& GetRouteSet() const { return m_routeSet; }
    const CQuorStringList& GetRouteList() const { return m_routeList; }
    std::int32_t GetLastRSeq() const { return m_rseq; }

    void SetContactUser(const char* user) { m_contactUser = user; }
    void SetRemoteTarget(const char* target) { m_remoteTarget = target; }
    // Where the remote side reaches us (the host and port its INVITE was
    // sent to, or the line's server for a call through a line): a blind
    // transfer to a bare number is addressed there, so the transferee asks
    // us, not itself, to reach the number.
    void SetReferHost(const char* host, int port)
    {
        m_referHost = host ? host : "";
        m_referPort = port;
    }
    bool HasReferHost() const { return !m_referHost.IsEmpty(); }
    void SetLocalParty(const char* party) { m_localParty = party; }
    void SetRemoteParty(const char* party) { m_remoteParty = party; }

    // The tag of a name-addr text; empty without one.
    static CQuorString TagOf(const char* nameAddr);
    // Whether a Contact or route entry can be the request URI of our
    // requests: a SIP or SIPS URI (RFC 3261 section 8.1.1.8).
    static bool IsTargetUri(const char* nameAddr);

private:
    // Replaces the route set from the message's Record-Routes (reversed for
    // the calling side); true when a strict router chose the remote target.
    bool RouteSetFromRecordRoutes(const CMsgSIP& msg, bool reverse);
    // The start every request shares: method, request URI, routes, Call-ID,
    // From, To, Contact user, Max-Forwards and a branch (a new one when
    // branch is empty; the branch used is written back).
    void StartRequest(CMsgSIP& msg, const char* method, CQuorString& branch);
    std::int32_t NextCSeq();
    std::int32_t NextRSeq();

    std::int32_t m_cseq;
    std::int32_t m_state = kIdle;
    CQuorString m_remoteTarget;
    CQuorString m_referHost;
    int m_referPort = 0;
    CQuorString m_contactUser;
    CQuorString m_callId;
    CQuorString m_localTag;
    CQuorString m_remoteParty;
    CQuorString m_localParty;
    std::int32_t m_inviteCSeq = 0;
    CQuorStringList m_routeSet;
    CQuorStringList m_routeList;
    // Reliable provisional responses number themselves from here (RFC 3262
    // section 3): a random start, one higher for each new one.
    std::int32_t m_rseq;
};
