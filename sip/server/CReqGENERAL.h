#pragma once
#include <cstdint>

#include "runtime/CQuorHash.h"
#include "runtime/CQuorString.h"
#include "sip/message/CMsgSIP.h"
#include "sip/server/CMainHandleSIP.h"
#include "sip/server/CSocketHandleSIP.h"

// Out-of-dialog requests of the server that need nothing but an answer to
// stop their resends: the last receiver of responses that no call leg,
// subscription or standalone NOTIFY took. Each entry is sent once when it
// is added and again on each 2 s tick while its count lasts; its response,
// of any status, ends it. Owns its copies. SIP server thread only.
class CReqGENERAL : private CMainHandleSIP, private CSocketHandleSIP {
public:
    static constexpr std::uint32_t kBuckets = 1024;
    // Ticks an entry lives: the first (just after the send) sends nothing,
    // the next three resend, then it is given up.
    static constexpr int kResendCount = 4;

    CReqGENERAL();
    ~CReqGENERAL();
    CReqGENERAL(const CReqGENERAL&) = delete;
    CReqGENERAL& operator=(const CReqGENERAL&) = delete;

    // Sends request and keeps it under its Call-ID (a request of that
    // Call-ID already kept is replaced); false without a Call-ID.
    bool Add(const CMsgSIP& request);
    // True when the response's Call-ID names an entry, which is deleted.
    bool OnResponse(const CMsgSIP& response);
    // Every 2 s: an entry with count c above 0 is sent again unless c is
    // kResendCount, and c falls by one; an entry at 0 is deleted.
    void Tick();
    void Clear();

    // The next CSeq number of a general request.
    std::uint32_t NextCSeq() { return m_cseq++; }
    std::uint32_t GetCount() const { return m_entries.GetCount(); }

private:
    struct Entry {
        CMsgSIP request;
        int count;
    };

    CQuorHash<CQuorString, Entry*> m_entries;
    std::uint32_t m_cseq;
};
