/*
 * Keeps calls in a list where the call itself stores its list and node, so membership tests and
 * removal need no search.
 */
#include "media/CMediaListDTMF.h"

#include "media/CEventSendDTMF.h"

CMediaListDTMF::~CMediaListDTMF()
{
    for (CEventSendDTMF* call : m_calls) {
        // A call that outlives the list would otherwise call Remove on it from its destructor.
        call->m_list = nullptr;
        call->m_listNode = nullptr;
    }
    m_calls.RemoveAll();
}

void CMediaListDTMF::Add(CEventSendDTMF* call)
{
    if (!call || call->m_list == this)
        return;
    if (call->m_list)
        call->m_list->Remove(call);
    call->m_listNode = m_calls.AddTail(call);
    call->m_list = this;
}

void CMediaListDTMF::Remove(CEventSendDTMF* call)
{
    if (!call || call->m_list != this)
        return;
    m_calls.RemoveAt(call->m_listNode);
    call->m_listNode = nullptr;
    call->m_list = nullptr;
}

bool CMediaListDTMF::Contains(const CEventSendDTMF* call) const
{
    return call && call->m_list == this;
}

void CMediaListDTMF::Step()
{
    // Counters 0 and 320 prime, 160 does not.
    const bool primeNow = m_counter % (2 * kStepBytes) == 0;
    for (auto* node = m_calls.GetHead(); node;) {
        // Read first, as Remove may take this node out.
        auto* next = node->next;
        CEventSendDTMF* call = node->value;
        call->StepDTMF(primeNow, m_counter);
        if (call->IsIdleDTMF())
            Remove(call);
        node = next;
    }
    m_counter += kStepBytes;
}
