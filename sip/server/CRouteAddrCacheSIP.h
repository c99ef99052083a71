#pragma once
#include "runtime/CQuorHash.h"
#include "runtime/CQuorString.h"

// The local address advertised towards each destination on one transport
// (or by the media layer), so that the route lookup, which may ask the
// system, runs once per destination. Used on the SIP server thread only.
class CRouteAddrCacheSIP {
public:
    CRouteAddrCacheSIP() : m_entries(kBuckets) {}
    ~CRouteAddrCacheSIP() { Clear(); }
    CRouteAddrCacheSIP(const CRouteAddrCacheSIP&) = delete;
    CRouteAddrCacheSIP& operator=(const CRouteAddrCacheSIP&) = delete;

    // False when nothing is cached for destIP (an empty destination never is).
    bool Lookup(const char* destIP, CQuorString& ip, int& port) const;
    // Replaces any entry of destIP; an empty destination is not stored.
    void Store(const char* destIP, const char* ip, int port);
    void Clear() { m_entries.DeleteAll(); }
    int GetCount() const { return static_cast<int>(m_entries.GetCount()); }

private:
    static constexpr unsigned kBuckets = 8;
    struct Entry {
        CQuorString ip;
        int port;
    };
    CQuorHash<CQuorString, Entry*> m_entries;
};
