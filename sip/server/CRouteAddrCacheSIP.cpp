/*
 * Remembers a local IP and port per destination in heap entries. Store frees the old entry before
 * it adds a fresh one; Lookup copies out and leaves its outputs untouched on a miss.
 */
#include "sip/server/CRouteAddrCacheSIP.h"

bool CRouteAddrCacheSIP::Lookup(const char* destIP, CQuorString& ip, int& port) const
{
    Entry* entry = nullptr;
    if (!m_entries.Lookup(destIP, entry) || !entry)
        return false;
    ip = entry->ip;
    port = entry->port;
    return true;
}

void CRouteAddrCacheSIP::Store(const char* destIP, const char* ip, int port)
{
    if (CQuorString::IsEmptyText(destIP))
        return;
    Entry* old = nullptr;
    if (m_entries.Detach(destIP, old))
        delete old;
    auto* entry = new Entry{CQuorString(ip), port};
    if (!m_entries.SetAtNew(destIP, entry))
        delete entry;
}
