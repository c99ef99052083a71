/*
 * Parks objects under a lock until the timer, the destructor or a direct FreeAll call deletes
 * them.
 */
#include "sip/server/CQuorSocketDestroyMsgList.h"

#include <mutex>

CQuorSocketDestroyMsgList::~CQuorSocketDestroyMsgList()
{
    // Stopped first, so that OnTimer cannot start another FreeAll on a list that is being
    // destroyed.
    StopTimer();
    FreeAll();
}

void CQuorSocketDestroyMsgList::Add(CMsgSIP* message, char* text, CPeerAddrSIP* peer, CQuorRunnableNodeUI* payload)
{
    // The entry is filled before the lock is taken, which keeps the locked part down to the
    // append.
    auto item = std::make_unique<CQuorSocketDestroyMsgData>();
    item->message.reset(message);
    item->text.reset(text);
    item->peer.reset(peer);
    item->payload.reset(payload);
    std::lock_guard lock(m_lock);
    m_items.AddTail(item.release());
}

void CQuorSocketDestroyMsgList::FreeAll()
{
    CQuorList<CQuorSocketDestroyMsgData*> items;
    {
        std::lock_guard lock(m_lock);
        items = std::move(m_items);
    }
    // Freed outside the lock: a message's destructor may take other locks.
    for (auto* n = items.GetHead(); n; n = n->next)
        delete n->value;
}

int CQuorSocketDestroyMsgList::GetCount() const
{
    std::lock_guard lock(m_lock);
    return static_cast<int>(m_items.GetCount());
}
