#pragma once
#include <memory>

#include "runtime/CQuorHash.h"
#include "runtime/CQuorString.h"

// One declared route: the local interface address AssignedIP is seen from
// outside as RouterIP.
struct CQuorNetworkRoute {
    CQuorString assignedIP;     // lower-cased
    CQuorString routerIP;       // the AssignedIP itself when none was given
};

// A route table and the choice of the address to advertise to a peer: a
// server behind NAT advertises the router's address to peers it reaches
// through the default gateway, and its own address to everyone else. The SIP
// server core derives one table for signalling and one for media from it.
//
// Used only on its owner's thread; no locks.
class CQuorNetworkRouteLib {
public:
    CQuorNetworkRouteLib();
    virtual ~CQuorNetworkRouteLib();
    CQuorNetworkRouteLib(const CQuorNetworkRouteLib&) = delete;
    CQuorNetworkRouteLib& operator=(const CQuorNetworkRouteLib&) = delete;

    // Makes the empty table (16 buckets); an existing one is destroyed first.
    void CreateRouteTable();
    // Frees every route and the table; AddRoute fails until the next CreateRouteTable.
    void DestroyRouteTable();
    // Frees every route; the table stays usable.
    void ClearRoutes();

    // False for a null, empty or "0.0.0.0" AssignedIP, a RouterIP "0.0.0.0",
    // or when there is no table. Keys fold ASCII case: a route for the same
    // AssignedIP in other letters replaces the old one. An empty RouterIP maps
    // the AssignedIP to itself.
    bool AddRoute(const char* assignedIP, const char* routerIP);

    // The address to advertise to destIP instead of localIP. False means
    // advertise localIP unchanged: no route, a destination that is not a
    // dotted address (names are not looked up: that would block the SIP
    // server thread) or cannot be routed, or a default-gateway destination
    // while no route is declared for localIP. The best-route question goes
    // to the system.
    bool FindRouteIP(const char* destIP, const char* localIP, CQuorString& advertisedIP);

    int GetRouteCount() const { return m_routes ? static_cast<int>(m_routes->GetCount()) : 0; }

protected:
    // Raised only by derived classes; called on the owner's thread.
    virtual void ReportRouteError(int code, const char* text);

private:
    using RouteTable = CQuorHash<CQuorString, CQuorNetworkRoute*>;

    std::unique_ptr<RouteTable> m_routes;
};
