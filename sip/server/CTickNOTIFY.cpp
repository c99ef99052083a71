/*
 * Keeps a copy of each sent NOTIFY in a hash table and steps it towards a resend or a timeout.
 * AddTick and StopResend meet through CSeqKey, because a response repeats the CSeq of its request.
 */
#include "sip/server/CTickNOTIFY.h"

CTickNOTIFY::CTickNOTIFY()
{
    m_entries.InitHashTable(7);
}

CTickNOTIFY::~CTickNOTIFY()
{
    m_entries.DeleteAll();
}

bool CTickNOTIFY::CSeqKey(const CMsgSIP& message, CQuorString& key)
{
    CQuorString method;
    int number = 0;
    if (!message.GetCSeqNumber(method, number) || method.IsEmpty())
        return false;
    key.Format("%d %s", number, method.GetBuffer());
    key.MakeUpper();
    return true;
}

bool CTickNOTIFY::AddTick(const CMsgSIP& request)
{
    CQuorString key;
    if (!CSeqKey(request, key))
        return false;
    Entry* old = nullptr;
    // The replacement starts over at kFirstCount with resends on, even if the old entry had a
    // provisional answer.
    if (m_entries.Detach(key, old))
        delete old;
    auto* entry = new Entry;
    entry->request = request;
    entry->key = key;
    m_entries.SetAt(key, entry);
    return true;
}

bool CTickNOTIFY::StopResend(const CMsgSIP& response)
{
    CQuorString key;
    Entry* entry = nullptr;
    if (!CSeqKey(response, key) || !m_entries.Lookup(key, entry))
        return false;
    entry->provisional = true;
    return true;
}

void CTickNOTIFY::RemoveAllTicks()
{
    m_entries.DeleteAll();
}

void CTickNOTIFY::StepTicks()
{
    // The resend hook sends and returns; only the timeout ends the walk.
    for (auto pos = m_entries.GetStartPosition(); pos;) {
        Entry* entry = m_entries.GetNextNode(pos)->value;
        if (entry->count >= kTimeoutCount) {
            // Frees entry and all the others, so the table is empty when the hook runs and the
            // walk cannot go on.
            RemoveAllTicks();
            OnTickTimeout();
            return;
        }
        if (!entry->provisional)
            OnTickResend(*entry);
        // entry is used again after the hook, so OnTickResend must not remove it.
        entry->count += kCountStep;
    }
}
