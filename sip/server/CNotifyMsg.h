#pragma once
#include <cstdint>

#include "runtime/CQuorString.h"
#include "sip/message/CMsgSIP.h"
#include "sip/server/CCustomHeader.h"
#include "sip/server/CSocketHandleSIP.h"
#include "sip/server/CTickNOTIFY.h"

class CNotifyMsgPool;

// Completes an addressed request (request URI, From, To and destination
// set) as a standalone NOTIFY: the method, a From tag, a Contact whose user
// is the From user, the Call-ID, CSeq "<cseq> NOTIFY", a new branch,
// Max-Forwards 70 and then the custom headers of the NOTIFY kind in their
// stored order. No Event, Subscription-State or body of its own: the
// custom headers carry what the event package needs. False when a field
// cannot be set.
bool notify_build_request(CMsgSIP& request, const char* callId, int cseq, const CCustomHeader& headers);

// One standalone NOTIFY: its id, its own Call-ID, its custom headers and
// the retransmission of its request until a final answer or the time-out.
// Owned by its pool; SIP server thread only.
class CNotifyMsg : public CTickNOTIFY, public CCustomHeader, public CSocketHandleSIP {
public:
    static constexpr std::uint32_t kNoId = 0xFFFFFFFFu;
    static constexpr int kErrorBuild = 229;

    // Takes the next notify id and a new Call-ID.
    explicit CNotifyMsg(CNotifyMsgPool& pool);

    std::uint32_t GetNotifyId() const { return m_notifyId; }
    const CQuorString& GetCallId() const { return m_callId; }
    int GetLastError() const { return m_lastError; }

    // Builds the NOTIFY from an addressed request with the next NOTIFY CSeq,
    // sends it and waits for the answer with resends. False with error 229,
    // and nothing sent, when it cannot be built. A send that fails now (no
    // listener yet) is retried by the resends.
    bool SendRequest(CMsgSIP& addressed);

    // The process-wide notify ids: from a random 16-bit start (1742 for
    // 0), one more per NOTIFY, never 0 or kNoId. Any thread.
    static std::uint32_t NextNotifyId();
    static std::uint32_t FollowingNotifyId(std::uint32_t id);
    // The process-wide NOTIFY CSeq sequence. Any thread.
    static int NextCSeq();

protected:
    void OnTickTimeout() override;
    void OnTickResend(const Entry& entry) override;

private:
    CNotifyMsgPool& m_pool;
    std::uint32_t m_notifyId;
    CQuorString m_callId;
    int m_lastError = 0;
};
