#pragma once
#include <cstdint>

#include "runtime/CQuorHash.h"
#include "runtime/CQuorString.h"
#include "sip/message/CMsgSIP.h"

// The retransmission of an out-of-dialog NOTIFY, stepped every 2 s: a copy
// of each request under its CSeq text in upper case, with a count that
// starts at -2 and grows by 2 per step. Below 20 a step resends; at 20 the
// NOTIFY has timed out. So an unanswered request goes out twelve times in
// all (the send and eleven resends) and times out at the twelfth step. A
// provisional answer stops the resends of its request, not its timeout.
// SIP server thread only.
class CTickNOTIFY {
public:
    static constexpr std::int32_t kFirstCount = -2;
    static constexpr std::int32_t kTimeoutCount = 20;
    static constexpr std::int32_t kCountStep = 2;

    struct Entry {
        CMsgSIP request;
        std::int32_t count = kFirstCount;
        CQuorString key;
        // A provisional answer came: the request is not sent again.
        bool provisional = false;
    };

    CTickNOTIFY();
    virtual ~CTickNOTIFY();
    CTickNOTIFY(const CTickNOTIFY&) = delete;
    CTickNOTIFY& operator=(const CTickNOTIFY&) = delete;

    // A copy of request, sent already, waits for its answer; one entry per
    // CSeq text (a second one replaces the first). False when request has no CSeq.
    bool AddTick(const CMsgSIP& request);
    // The entry of response's CSeq sends no more; false when there is none.
    bool StopResend(const CMsgSIP& response);
    void RemoveAllTicks();
    std::uint32_t GetTickCount() const { return m_entries.GetCount(); }

    // One 2 s step over every entry; the first entry found at the timeout
    // count clears them all, then OnTickTimeout runs. The owner may put
    // this object on a list to be deleted there, not delete it.
    void StepTicks();

    // The key of a message's CSeq: "<number> <METHOD>" in upper case.
    static bool CSeqKey(const CMsgSIP& message, CQuorString& key);

protected:
    virtual void OnTickTimeout() = 0;
    virtual void OnTickResend(const Entry& entry) = 0;

private:
    CQuorHash<CQuorString, Entry*> m_entries;
};
