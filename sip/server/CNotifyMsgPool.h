#pragma once
#include <cstdint>

#include "runtime/CQuorHash.h"
#include "runtime/CQuorList.h"
#include "runtime/CQuorString.h"
#include "sip/message/CMsgSIP.h"
#include "sip/server/CCustomHeader.h"
#include "sip/server/CMainHandleSIP.h"
#include "sip/server/CNotifyMsg.h"

class CLineTableSIP;
class CUserPool;

// The standalone NOTIFYs of a server: sent to a registered user or through
// a line, outside any dialog, each retransmitted until its final answer or
// its time-out, which the host hears of as OnSendNotifyMsgSuccess or
// OnSendNotifyMsgFailed. Owns its NOTIFYs. SIP server thread only.
class CNotifyMsgPool : private CMainHandleSIP {
public:
    static constexpr std::uint32_t kNoId = CNotifyMsg::kNoId;
    static constexpr int kErrorUnknownUser = 224;
    static constexpr int kErrorUnknownLine = 226;
    static constexpr int kErrorBuild = CNotifyMsg::kErrorBuild;
    static constexpr int kErrorNotRegistered = 233;
    static constexpr std::uint32_t kBuckets = 1024;

    CNotifyMsgPool();
    ~CNotifyMsgPool();
    CNotifyMsgPool(const CNotifyMsgPool&) = delete;
    CNotifyMsgPool& operator=(const CNotifyMsgPool&) = delete;

    // The server's custom headers of the NOTIFY kind, copied before a send.
    void SetHeaders(const CCustomHeader& server);

    // Through the line: its address-of-record is the From, so fromUser has no
    // effect; an empty targetUser is the line's user name. The notify id,
    // or kNoId with 226 (no such line) or 229 (not buildable: the catch-all
    // line, an unresolved line, a text that cannot be sent).
    std::uint32_t SendLine(const CLineTableSIP& lines, std::uint32_t lineId, const char* fromUser,
                           const char* targetUser);
    // To the registered user: From the From user at the user's domain;
    // empty texts are the user name. The notify id, or kNoId with 224 (no
    // such user), 233 (not registered) or 229 (not buildable).
    std::uint32_t SendUser(const CUserPool& users, const char* userName, const char* fromUser,
                           const char* targetUser);

    // True when the response's Call-ID names a NOTIFY of the pool. A
    // provisional answer stops the resends and leaves the NOTIFY waiting
    // for its final answer or its time-out; a final one reports and deletes it.
    bool OnResponse(const CMsgSIP& response);
    // Every 2 s: the NOTIFYs that timed out at the last step are deleted,
    // then every NOTIFY resends or times out (408 "Request Timeout").
    void Tick();
    // Every NOTIFY deleted without a report (the server stops).
    void Clear();

    int GetLastError() const { return m_lastError; }
    std::uint32_t GetCount() const { return m_notifies.GetCount(); }
    std::int64_t GetTimedOutCount() const { return m_timedOut.GetCount(); }
    CNotifyMsg* Find(const char* callId) const;

    // From the NOTIFY's own step: it leaves the table for the list of the
    // timed-out ones, and the host hears 408.
    void OnNotifyTimeout(CNotifyMsg& notify);

private:
    // Copies the headers into a new NOTIFY, builds and sends it, and enters
    // it; kNoId with 229 when it cannot be built (the NOTIFY is freed).
    std::uint32_t Send(CMsgSIP& addressed, bool addressedOk);
    void DeleteTimedOut();

    CCustomHeader m_headers;
    CQuorHash<CQuorString, CNotifyMsg*> m_notifies;
    CQuorList<CNotifyMsg*> m_timedOut;
    int m_lastError = 0;
};
