/*
 * Resends kept requests until a response takes them out by Call-ID or their count runs out. Add,
 * OnResponse and Tick share one table of heap entries, and whoever removes a key also deletes its
 * entry.
 */
#include "sip/server/CReqGENERAL.h"

#include "sip/message/sip_identifiers.h"

CReqGENERAL::CReqGENERAL()
{
    m_entries.InitHashTable(kBuckets);
    // Starts between 1 and 65535, so zero is not used and the counter has ample room to rise.
    m_cseq = sip_random32() & 0xFFFFu;
    if (m_cseq == 0)
        m_cseq = 2698;
}

CReqGENERAL::~CReqGENERAL()
{
    Clear();
}

void CReqGENERAL::Clear()
{
    m_entries.DeleteAll();
}

bool CReqGENERAL::Add(const CMsgSIP& request)
{
    CQuorString callId;
    if (!request.GetCallId(callId) || callId.IsEmpty())
        return false;
    if (Entry* previous = m_entries.Lookup(callId)) {
        m_entries.RemoveKey(callId);
        delete previous;
    }
    auto* entry = new Entry{request, kResendCount};
    if (!m_entries.SetAtNew(callId, entry)) {
        delete entry;
        return false;
    }
    Send(entry->request);
    return true;
}

bool CReqGENERAL::OnResponse(const CMsgSIP& response)
{
    CQuorString callId;
    response.GetCallId(callId);
    Entry* entry = m_entries.Lookup(callId);
    if (!entry)
        return false;
    m_entries.RemoveKey(callId);
    delete entry;
    return true;
}

void CReqGENERAL::Tick()
{
    for (auto pos = m_entries.GetStartPosition(); pos;) {
        CQuorString callId;
        Entry* entry = nullptr;
        m_entries.GetNextAssoc(pos, callId, entry);
        if (entry->count <= 0) {
            m_entries.RemoveKey(callId);
            delete entry;
            continue;
        }
        // With a start of 4 the second to fourth ticks resend at 3, 2 and 1; the fifth finds 0 and
        // deletes.
        if (entry->count != kResendCount)
            Send(entry->request);
        --entry->count;
    }
}
