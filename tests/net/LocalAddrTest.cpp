/*
 * Checks how addresses are classed as private, public or link-local, and how a local address is
 * picked from the interface table. The fixture installs a fake source of rows and routes plus a
 * resolver that fails every name, so the functions under test see known data. A test fills the
 * rows through Table, adds routes by destination if it needs them, and compares the returned text
 * or list.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "net/quor_local_addr.h"
#include "platform/Ipv4Address.h"
#include "platform/NetInterfaces.h"
#include "runtime/CQuorSysUtil.h"

namespace {

using quor::platform::BestRoute;
using quor::platform::InterfaceAddrRow;

std::uint32_t Ip(const char* text)
{
    std::uint32_t a = 0;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
    // return one.
    EXPECT_TRUE(QuorParseIPv4(text, a)) << text;
    return a;
}

// An address table of (address, interface) rows and routes by destination.
class FakeInterfaces final : public quor::platform::NetInterfaces {
public:
    bool ReadAddressTable(std::vector<InterfaceAddrRow>& rows) override
    {
        // A failed read also hands back no rows, so those from an earlier call cannot stand in for
        // it.
        rows = readable ? table : std::vector<InterfaceAddrRow>{};
        return readable;
    }
    bool FindBestRoute(std::uint32_t destination, std::uint32_t, BestRoute& route) override
    {
        auto it = routes.find(destination);
        if (it == routes.end())
            return false;
        // Only the interface index carries meaning here; destination, mask and next hop stay 0.
        route = BestRoute{0, 0, 0, it->second};
        return true;
    }
    std::vector<InterfaceAddrRow> table;
    bool readable = true;
    std::map<std::uint32_t, int> routes;         // destination -> interface
};

class LocalAddr : public ::testing::Test {
protected:
    void SetUp() override
    {
        quor::platform::SetNetInterfacesForTest(&fake);
        // Names never reach a resolver here: none of them resolves.
        previous = CQuorSysUtil::SetNameResolverForTest([](const char*, std::uint32_t*) { return false; });
    }
    void TearDown() override
    {
        // The fake is a member of the fixture and dies with it, so the pointer to it has to be
        // withdrawn first.
        quor::platform::SetNetInterfacesForTest(nullptr);
        CQuorSysUtil::SetNameResolverForTest(previous);
    }
    void Table(std::vector<std::pair<const char*, int>> rows)
    {
        fake.table.clear();
        for (auto [ip, index] : rows)
            fake.table.push_back(InterfaceAddrRow{Ip(ip), 0, index});
    }
    static std::vector<std::string> Strings(const CQuorStringList& list)
    {
        std::vector<std::string> out;
        for (auto* n = list.GetHead(); n; n = n->next)
            out.emplace_back(n->value.GetBuffer());
        return out;
    }
    FakeInterfaces fake;
    CQuorSysUtil::NameResolver previous = nullptr;
};

TEST(AddrClass, RecognisedByValue)
{
    struct Case { const char* text; bool isPrivate; bool isPublic; bool linkLocal; };
    const Case cases[] = {
        {"10.0.0.1", true, false, false},       {"10.255.255.255", true, false, false},
        {"172.16.0.1", true, false, false},     {"172.17.0.1", true, false, false},
        {"172.31.255.1", true, false, false},   {"172.32.0.1", false, true, false},
        {"172.160.1.1", false, true, false},    {"172.15.255.255", false, true, false},
        {"192.168.0.1", true, false, false},    {"192.169.0.1", false, true, false},
        {"169.254.3.4", false, false, true},    {"169.1.2.3", false, true, false},
        {"127.0.0.1", false, false, false},     {"127.9.9.9", false, false, false},
        {"8.8.8.8", false, true, false},        {"100.64.0.1", false, true, false},
        {"0.0.0.0", false, true, false},        {"11.0.0.1", false, true, false},
        {"10", false, true, false},             {"", false, false, false},
        {nullptr, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(IsPrivateAddr(c.text), c.isPrivate);
        EXPECT_EQ(IsPublicAddr(c.text), c.isPublic);
        EXPECT_EQ(IsLinkLocalAddr(c.text), c.linkLocal);
    }
}

TEST_F(LocalAddr, ChoiceFollowsTheClassOrder)
{
    struct Case { const char* name; std::vector<const char*> table; const char* chosen; };
    const std::vector<Case> cases = {
        {"private_before_loopback", {"127.0.0.1", "192.168.1.10", "10.0.0.5"}, "192.168.1.10"},
        {"link_local_before_loopback", {"127.0.0.1", "169.254.3.4"}, "169.254.3.4"},
        {"only_loopback", {"127.0.0.1"}, "127.0.0.1"},
        {"public_first_wherever_it_stands", {"127.0.0.1", "10.0.0.1", "203.0.113.5"}, "203.0.113.5"},
        {"look_alike_of_a_private_prefix_is_public", {"10.0.0.1", "172.160.1.1"}, "172.160.1.1"},
        {"whole_private_block", {"169.254.1.1", "172.17.0.1"}, "172.17.0.1"},
        {"any_address_counts_as_public", {"10.0.0.1", "0.0.0.0"}, "0.0.0.0"},
        {"nothing_but_loopbacks_gives_the_first", {"127.0.0.2", "127.0.0.1"}, "127.0.0.2"},
        {"empty_table", {}, "127.0.0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<const char*, int>> rows;
        for (const char* ip : c.table)
            rows.emplace_back(ip, 1);
        Table(rows);
        EXPECT_STREQ(ChooseLocalAddr(), c.chosen);
    }
    fake.readable = false;
    EXPECT_STREQ(ChooseLocalAddr(), "127.0.0.1");
}

TEST_F(LocalAddr, ListsKeepTableOrder)
{
    Table({{"127.0.0.1", 1}, {"10.1.2.3", 2}, {"203.0.113.7", 3}, {"10.1.9.9", 2}});
    CQuorStringList all;
    // This entry has to vanish: ListLocalAddrs replaces the contents of the list instead of
    // appending to them.
    all.AddTail(CQuorString("stale"));
    ListLocalAddrs(all);
    EXPECT_EQ(Strings(all), (std::vector<std::string>{"127.0.0.1", "10.1.2.3", "203.0.113.7", "10.1.9.9"}));
    CQuorStringList one;
    EXPECT_TRUE(ListInterfaceAddrs(2, one));
    EXPECT_EQ(Strings(one), (std::vector<std::string>{"10.1.2.3", "10.1.9.9"}));
    fake.readable = false;
    CQuorStringList none;
    EXPECT_FALSE(ListInterfaceAddrs(2, none));
    // The list still holds four addresses here; a failed read has to empty it rather than leave
    // them in place.
    ListLocalAddrs(all);
    EXPECT_TRUE(all.IsEmpty());
}

TEST_F(LocalAddr, AddressesForADestinationComeFromItsRoute)
{
    Table({{"127.0.0.1", 1}, {"10.1.2.3", 2}, {"10.1.9.9", 2}, {"203.0.113.7", 3}});
    fake.routes[Ip("10.1.2.50")] = 2;
    fake.routes[Ip("198.51.100.9")] = 4;           // an interface without IPv4 address
    fake.routes[Ip("192.0.2.1")] = -1;             // the system names no interface
    struct Case { const char* name; const char* dest; std::vector<std::string> addrs; };
    const std::vector<Case> cases = {
        {"routed_interface_in_table_order", "10.1.2.50", {"10.1.2.3", "10.1.9.9"}},
        {"interface_without_address", "198.51.100.9", {"127.0.0.1"}},
        {"no_interface_named", "192.0.2.1", {"203.0.113.7"}},
        {"no_route", "8.8.8.8", {"203.0.113.7"}},
        {"does_not_resolve", "no-such-host.invalid", {"203.0.113.7"}},
        {"no_destination", nullptr, {"203.0.113.7"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CQuorStringList list;
        LocalAddrsForDest(c.dest, list);
        EXPECT_EQ(Strings(list), c.addrs);
        EXPECT_STREQ(FirstLocalAddrForDest(c.dest), c.addrs.front().c_str());
    }
    // The route to interface 2 still exists, but without a table no address can be tied to it, so
    // loopback is the answer.
    fake.readable = false;
    CQuorStringList list;
    LocalAddrsForDest("10.1.2.50", list);
    EXPECT_EQ(Strings(list), (std::vector<std::string>{"127.0.0.1"}));
}

}  // namespace
