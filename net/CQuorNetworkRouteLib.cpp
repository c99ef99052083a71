/*
 * Keeps a table from local interface addresses to the addresses seen outside, and picks from it
 * the one to advertise to a peer. AddRoute needs CreateRouteTable first. The table holds raw
 * pointers, so a route that is replaced must be freed by hand. A lookup settles private peers
 * without asking the system, and reads a router address only for peers reached through the default
 * route.
 */
#include "net/CQuorNetworkRouteLib.h"

#include <cstdint>

#include "net/quor_local_addr.h"
#include "platform/Ipv4Address.h"
#include "platform/NetInterfaces.h"

namespace {

constexpr std::uint32_t kRouteBuckets = 16;

bool IsAnyAddr(const char* text)
{
    return CQuorString::TextEquals(text, "0.0.0.0");
}

}  // namespace

CQuorNetworkRouteLib::CQuorNetworkRouteLib() = default;

CQuorNetworkRouteLib::~CQuorNetworkRouteLib()
{
    DestroyRouteTable();
}

void CQuorNetworkRouteLib::ReportRouteError(int, const char*) {}

void CQuorNetworkRouteLib::CreateRouteTable()
{
    DestroyRouteTable();
    m_routes = std::make_unique<RouteTable>(kRouteBuckets);
}

void CQuorNetworkRouteLib::DestroyRouteTable()
{
    if (!m_routes)
        return;
    m_routes->DeleteAll();
    m_routes.reset();
}

void CQuorNetworkRouteLib::ClearRoutes()
{
    if (m_routes)
        m_routes->DeleteAll();
}

bool CQuorNetworkRouteLib::AddRoute(const char* assignedIP, const char* routerIP)
{
    if (!m_routes || CQuorString::IsEmptyText(assignedIP) || IsAnyAddr(assignedIP))
        return false;
    const bool noRouter = CQuorString::IsEmptyText(routerIP);
    if (!noRouter && IsAnyAddr(routerIP))
        return false;

    auto route = std::make_unique<CQuorNetworkRoute>();
    route->assignedIP = assignedIP;
    route->assignedIP.MakeLower();
    route->routerIP = noRouter ? route->assignedIP : CQuorString(routerIP);

    // The old route goes before the new one is stored, so a failed SetAtNew leaves this key
    // without a route. Ownership passes to the table only on success; until then unique_ptr frees
    // the new route.
    CQuorNetworkRoute* old = nullptr;
    if (m_routes->Detach(route->assignedIP, old))
        delete old;
    if (!m_routes->SetAtNew(route->assignedIP, route.get()))
        return false;
    route.release();
    return true;
}

// Each false return leaves advertisedIP as the caller passed it.
bool CQuorNetworkRouteLib::FindRouteIP(const char* destIP, const char* localIP, CQuorString& advertisedIP)
{
    const std::uint32_t count = m_routes ? m_routes->GetCount() : 0;
    if (count == 0)
        return false;

    if (IsPrivateAddr(destIP)) {
        // With the single route A to R, a private peer gets A even if localIP is B; with two
        // routes it gets B.
        if (count == 1) {
            RouteTable::Position pos = m_routes->GetStartPosition();
            advertisedIP = m_routes->GetNextNode(pos)->value->assignedIP;
        } else {
            advertisedIP = localIP ? localIP : "";
        }
        return true;
    }

    // Only a dotted address is read: a name lookup would hold the SIP server
    // thread, which asks for every message it sends.
    std::uint32_t destination = 0;
    if (CQuorString::IsEmptyText(destIP) || !QuorParseIPv4(destIP, destination) || destination == 0xffffffffu)
        return false;
    quor::platform::BestRoute best;
    if (!quor::platform::GetNetInterfaces().FindBestRoute(destination, 0, best))
        return false;

    // A specific route reaches the peer without the gateway's address translation.
    if (best.destination != 0) {
        advertisedIP = localIP ? localIP : "";
        return true;
    }

    // AddRoute stores lower-cased keys, so localIP must be folded the same way to match.
    CQuorString key(localIP);
    key.MakeLower();
    CQuorNetworkRoute* route = m_routes->Lookup(key);
    if (!route)
        return false;
    advertisedIP = route->routerIP;
    return true;
}
