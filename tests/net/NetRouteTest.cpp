/*
 * Checks which address FindRouteIP advertises to a peer, given declared pairs of assigned and
 * router address and the system's best route. The fixture swaps in a fake for the system's
 * interfaces and creates the route table; its tests add routes, set the fake's answers and read
 * results through Find. The fake records the route questions it gets, which shows when the system
 * was not consulted. The SystemNetInterfaces tests run without the fixture, on the machine's own
 * tables.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "net/CQuorNetworkRouteLib.h"
#include "net/quor_local_addr.h"
#include "platform/Ipv4Address.h"
#include "platform/NetInterfaces.h"
#include "runtime/CQuorSysUtil.h"

namespace {

using quor::platform::BestRoute;
using quor::platform::InterfaceAddrRow;
using quor::platform::NetInterfaces;

std::uint32_t Ip(const char* text)
{
    std::uint32_t a = 0;
    EXPECT_TRUE(QuorParseIPv4(text, a)) << text;
    return a;
}

// Route answers by destination; anything not listed has no route.
class FakeNetInterfaces final : public NetInterfaces {
public:
    bool ReadAddressTable(std::vector<InterfaceAddrRow>& rows) override
    {
        rows = m_rows;
        return m_tableReadable;
    }
    bool FindBestRoute(std::uint32_t destination, std::uint32_t source, BestRoute& route) override
    {
        // Recorded before the search, so questions without an answer count as well.
        m_asked.push_back(destination);
        m_sources.push_back(source);
        auto it = m_routes.find(destination);
        if (it == m_routes.end())
            return false;
        route = it->second;
        return true;
    }

    void ViaGateway(const char* destination)
    {
        m_routes[Ip(destination)] = BestRoute{0, 0, Ip("192.168.1.1"), 2};
    }
    void ViaSpecificRoute(const char* destination)
    {
        m_routes[Ip(destination)] = BestRoute{Ip("172.20.0.0"), Ip("255.255.0.0"), 0, 3};
    }

    std::vector<InterfaceAddrRow> m_rows;
    bool m_tableReadable = true;
    std::map<std::uint32_t, BestRoute> m_routes;
    std::vector<std::uint32_t> m_asked;
    std::vector<std::uint32_t> m_sources;
};

class RouteTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_previous = quor::platform::SetNetInterfacesForTest(&m_net);
        // AddRoute refuses entries once the table is destroyed, so a test body needs one in place.
        m_routes.CreateRouteTable();
    }
    void TearDown() override
    {
        // The earlier source goes back before m_net is destroyed with the fixture, and a resolver
        // installed by a test is withdrawn too.
        quor::platform::SetNetInterfacesForTest(m_previous);
        CQuorSysUtil::SetNameResolverForTest(nullptr);
    }

    // The advertised address, or "(false)" when the lookup says to keep the local one.
    std::string Find(const char* destination, const char* local)
    {
        CQuorString out;
        // A successful lookup can give an empty address, as with two routes and a null local one,
        // so failure needs a text of its own.
        if (!m_routes.FindRouteIP(destination, local, out))
            return "(false)";
        return out.GetBuffer();
    }

    FakeNetInterfaces m_net;
    NetInterfaces* m_previous = nullptr;
    CQuorNetworkRouteLib m_routes;
};

// The assigned address must be present and not 0.0.0.0. The router may be null, but not 0.0.0.0. A
// refused route leaves the count unchanged.
TEST_F(RouteTable, RefusedRoutes)
{
    struct Case { const char* name; const char* assigned; const char* router; };
    const Case cases[] = {
        {"null_assigned", nullptr, "203.0.113.5"},
        {"empty_assigned", "", "203.0.113.5"},
        {"any_assigned", "0.0.0.0", "203.0.113.5"},
        {"any_router", "192.168.1.10", "0.0.0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(m_routes.AddRoute(c.assigned, c.router));
    }
    EXPECT_EQ(m_routes.GetRouteCount(), 0);
    EXPECT_TRUE(m_routes.AddRoute("192.168.1.10", nullptr));
    EXPECT_EQ(m_routes.GetRouteCount(), 1);
}

// The lookup succeeds with the assigned address itself, unlike the "(false)" that an undeclared
// address gets.
TEST_F(RouteTable, EmptyRouterMapsTheAddressToItself)
{
    m_net.ViaGateway("8.8.8.8");
    ASSERT_TRUE(m_routes.AddRoute("192.168.1.10", ""));
    EXPECT_EQ(Find("8.8.8.8", "192.168.1.10"), "192.168.1.10");
}

TEST_F(RouteTable, LetterCaseOfTheAssignedAddressDoesNotMakeANewRoute)
{
    m_net.ViaGateway("8.8.8.8");
    ASSERT_TRUE(m_routes.AddRoute("Gateway-Host.Example", "203.0.113.1"));
    ASSERT_TRUE(m_routes.AddRoute("gateway-host.EXAMPLE", "203.0.113.2"));
    EXPECT_EQ(m_routes.GetRouteCount(), 1);
    EXPECT_EQ(Find("8.8.8.8", "GATEWAY-HOST.example"), "203.0.113.2");
    // With one route a private peer sees the stored, lower-cased address.
    EXPECT_EQ(Find("10.0.0.1", "whatever"), "gateway-host.example");
}

// With one route, a private peer gets its assigned address whatever local address is passed, even
// an empty one. With two, the local address is returned instead, and a null one comes back as
// empty text with success.
TEST_F(RouteTable, PrivateDestinations)
{
    struct Case { const char* name; int routes; const char* destination; const char* local; const char* expected; };
    const Case cases[] = {
        {"one_route_ten_net", 1, "10.1.2.3", "192.0.2.99", "192.168.1.10"},
        {"one_route_192_168", 1, "192.168.7.7", "", "192.168.1.10"},
        {"one_route_172_16", 1, "172.16.4.4", "192.0.2.99", "192.168.1.10"},
        {"one_route_172_31", 1, "172.31.0.9", "192.0.2.99", "192.168.1.10"},
        {"two_routes_give_local", 2, "10.1.2.3", "192.0.2.99", "192.0.2.99"},
        {"two_routes_null_local", 2, "10.1.2.3", nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the second route of a two-route case, which would otherwise carry over into the
        // next one.
        m_routes.ClearRoutes();
        ASSERT_TRUE(m_routes.AddRoute("192.168.1.10", "203.0.113.7"));
        if (c.routes == 2) {
            ASSERT_TRUE(m_routes.AddRoute("10.0.0.5", "203.0.113.8"));
        }
        EXPECT_EQ(Find(c.destination, c.local), c.expected);
    }
    // None of them needed the system's routing.
    EXPECT_TRUE(m_net.m_asked.empty());
}

TEST_F(RouteTable, OtherDestinationsFollowTheBestRoute)
{
    ASSERT_TRUE(m_routes.AddRoute("192.168.1.10", "203.0.113.7"));
    ASSERT_TRUE(m_routes.AddRoute("10.0.0.5", ""));
    m_net.ViaGateway("8.8.8.8");
    m_net.ViaSpecificRoute("172.160.0.1");

    struct Case { const char* name; const char* destination; const char* local; const char* expected; };
    const Case cases[] = {
        {"gateway_with_declared_local", "8.8.8.8", "192.168.1.10", "203.0.113.7"},
        {"gateway_router_is_itself", "8.8.8.8", "10.0.0.5", "10.0.0.5"},
        {"gateway_undeclared_local", "8.8.8.8", "192.0.2.50", "(false)"},
        {"gateway_null_local", "8.8.8.8", nullptr, "(false)"},
        {"specific_route_gives_local", "172.160.0.1", "192.168.1.10", "192.168.1.10"},
        {"172_20_is_private", "172.20.0.1", "192.168.1.10", "192.168.1.10"},
        {"no_system_route", "198.51.100.1", "192.168.1.10", "(false)"},
        {"destination_does_not_resolve", "not an address", "192.168.1.10", "(false)"},
        {"empty_destination", "", "192.168.1.10", "(false)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Find(c.destination, c.local), c.expected);
    }
    ASSERT_FALSE(m_net.m_asked.empty());
    EXPECT_EQ(m_net.m_asked.front(), Ip("8.8.8.8"));
    // The source is 0 even where a local address was passed, so the question concerns the
    // destination alone.
    for (std::uint32_t source : m_net.m_sources)
        EXPECT_EQ(source, 0u);
}

// A name would need a lookup that blocks the SIP server thread: it is never
// asked, and the local address stays as it is.
std::atomic<int> g_lookups{0};

TEST_F(RouteTable, HostNameDestinationIsNotLookedUp)
{
    g_lookups = 0;
    CQuorSysUtil::SetNameResolverForTest([](const char* name, std::uint32_t* address) {
        ++g_lookups;
        return std::string(name) == "sip.example" && QuorParseIPv4("8.8.4.4", *address);
    });
    m_net.ViaGateway("8.8.4.4");
    ASSERT_TRUE(m_routes.AddRoute("192.168.1.10", "203.0.113.7"));
    EXPECT_EQ(Find("8.8.4.4", "192.168.1.10"), "203.0.113.7");
    EXPECT_EQ(Find("sip.example", "192.168.1.10"), "(false)");
    EXPECT_EQ(Find("other.example", "192.168.1.10"), "(false)");
    EXPECT_EQ(g_lookups.load(), 0);
}

// Without declared routes both a gateway destination and a private one fail before the system is
// asked.
TEST_F(RouteTable, NoRoutesMeansNoAnswer)
{
    m_net.ViaGateway("8.8.8.8");
    EXPECT_EQ(Find("8.8.8.8", "192.168.1.10"), "(false)");
    EXPECT_EQ(Find("10.1.2.3", "192.168.1.10"), "(false)");
    EXPECT_TRUE(m_net.m_asked.empty());
}

// ClearRoutes leaves an empty table that takes new routes at once. After DestroyRouteTable,
// AddRoute refuses until CreateRouteTable is called again, while counting and finding can still be
// called and report nothing.
TEST_F(RouteTable, ClearKeepsTheTableDestroyDropsIt)
{
    ASSERT_TRUE(m_routes.AddRoute("192.168.1.10", "203.0.113.7"));
    ASSERT_TRUE(m_routes.AddRoute("10.0.0.5", "203.0.113.8"));
    m_routes.ClearRoutes();
    EXPECT_EQ(m_routes.GetRouteCount(), 0);
    EXPECT_EQ(Find("10.1.2.3", "x"), "(false)");
    EXPECT_TRUE(m_routes.AddRoute("192.168.1.10", "203.0.113.7"));
    m_routes.DestroyRouteTable();
    EXPECT_EQ(m_routes.GetRouteCount(), 0);
    EXPECT_FALSE(m_routes.AddRoute("192.168.1.10", "203.0.113.7"));
    EXPECT_EQ(Find("10.1.2.3", "x"), "(false)");
    m_routes.CreateRouteTable();
    EXPECT_TRUE(m_routes.AddRoute("192.168.1.10", "203.0.113.7"));
}

TEST_F(RouteTable, ReplacedInterfacesAreWhatLookupsSee)
{
    m_net.m_rows = {{Ip("192.168.1.10"), Ip("255.255.255.0"), 2}};
    std::vector<InterfaceAddrRow> rows;
    ASSERT_TRUE(quor::platform::GetNetInterfaces().ReadAddressTable(rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].interfaceIndex, 2);
    // Comparing the addresses of the returned objects tells which source is in use; passing
    // nullptr below switches back to the system's.
    EXPECT_NE(&quor::platform::GetNetInterfaces(), &quor::platform::GetSystemNetInterfaces());
    quor::platform::SetNetInterfacesForTest(nullptr);
    EXPECT_EQ(&quor::platform::GetNetInterfaces(), &quor::platform::GetSystemNetInterfaces());
    quor::platform::SetNetInterfacesForTest(&m_net);
}

TEST(PrivateAddr, BlocksAreNumeric)
{
    struct Case { const char* text; bool isPrivate; };
    const Case cases[] = {
        {"10.0.0.1", true}, {"192.168.0.1", true}, {"172.16.0.1", true}, {"172.31.255.1", true},
        {"172.160.1.1", false}, {"172.20.0.1", true}, {"172.17.0.1", true}, {"100.64.0.1", false},
        {"8.8.8.8", false}, {"127.0.0.1", false}, {"", false}, {nullptr, false}, {"10", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(IsPrivateAddr(c.text), c.isPrivate);
    }
}

// --- the system's own tables

int LoopbackIndexFromSysfs()
{
    std::ifstream in("/sys/class/net/lo/ifindex");
    // Stays -1 if the file cannot be opened, and a read that finds no number sets 0, so callers
    // accept only values above 0.
    int index = -1;
    in >> index;
    return index;
}

TEST(SystemNetInterfaces, LoopbackAddressIsInTheTable)
{
    std::vector<InterfaceAddrRow> rows;
    ASSERT_TRUE(quor::platform::GetSystemNetInterfaces().ReadAddressTable(rows));
    const int lo = LoopbackIndexFromSysfs();
    bool found = false;
    for (const auto& r : rows)
        if (r.address == Ip("127.0.0.1")) {
            found = true;
            EXPECT_EQ(r.mask, Ip("255.0.0.0"));
            if (lo > 0) {
                EXPECT_EQ(r.interfaceIndex, lo);
            }
        }
    EXPECT_TRUE(found);
}

TEST(SystemNetInterfaces, BestRouteToLoopbackIsTheLoopbackInterface)
{
    BestRoute route;
    ASSERT_TRUE(quor::platform::GetSystemNetInterfaces().FindBestRoute(Ip("127.0.0.1"), 0, route));
    const int lo = LoopbackIndexFromSysfs();
    ASSERT_GT(lo, 0);
    EXPECT_EQ(route.interfaceIndex, lo);
    EXPECT_EQ(route.nextHop, 0u);
    // A local route, never the default one.
    EXPECT_NE(route.destination, 0u);
    EXPECT_EQ(route.destination & route.mask, Ip("127.0.0.1") & route.mask);
}

TEST(SystemNetInterfaces, RouteLookupOverTheRealSystem)
{
    CQuorNetworkRouteLib routes;
    routes.CreateRouteTable();
    ASSERT_TRUE(routes.AddRoute("192.0.2.7", "203.0.113.9"));
    CQuorString out;
    ASSERT_TRUE(routes.FindRouteIP("127.0.0.1", "192.0.2.7", out));
    EXPECT_STREQ(out.GetBuffer(), "192.0.2.7");
}

TEST(SystemNetInterfaces, GatewayDestinationGetsTheRouterAddress)
{
    // Only a route question goes to the kernel; nothing is sent anywhere.
    BestRoute route;
    // A default route has destination 0. If there is none, or a more specific route covers this
    // address, the gateway case cannot be checked here.
    if (!quor::platform::GetSystemNetInterfaces().FindBestRoute(Ip("198.51.100.1"), 0, route) || route.destination != 0)
        GTEST_SKIP() << "this machine has no default route";
    EXPECT_EQ(route.mask, 0u);
    EXPECT_NE(route.nextHop, 0u);
    CQuorNetworkRouteLib routes;
    routes.CreateRouteTable();
    ASSERT_TRUE(routes.AddRoute("192.0.2.7", "203.0.113.9"));
    CQuorString out;
    ASSERT_TRUE(routes.FindRouteIP("198.51.100.1", "192.0.2.7", out));
    EXPECT_STREQ(out.GetBuffer(), "203.0.113.9");
    EXPECT_FALSE(routes.FindRouteIP("198.51.100.1", "192.0.2.8", out));
}

}  // namespace
