/*
 * Sorts IPv4 addresses into public, private, link-local and loopback ranges, and picks which of
 * the machine's own addresses suits a destination. LocalAddrsForDest asks for the route to a
 * dotted destination and lists the addresses of that route's interface; without a usable route it
 * adds the single address ChooseLocalAddr prefers from the whole table. Nothing is kept here
 * between calls.
 */
#include "net/quor_local_addr.h"

#include <cstdint>
#include <vector>

#include "platform/Ipv4Address.h"
#include "platform/NetInterfaces.h"
#include "runtime/CQuorSysUtil.h"

namespace {

constexpr const char* kLoopbackText = "127.0.0.1";

// The address in host order, for the range tests; false when text is not
// a dotted address.
bool HostOrder(const char* text, std::uint32_t& value)
{
    std::uint32_t address = 0;
    if (!text || !QuorParseIPv4(text, address))
        return false;
    const auto* b = reinterpret_cast<const unsigned char*>(&address);
    value = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
    return true;
}

bool InBlock(std::uint32_t value, std::uint32_t base, int bits)
{
    // Zero bits needs its own case, since shifting a 32-bit value by 32 is undefined. The host
    // bits of base must be zero or nothing matches.
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return (value & mask) == base;
}

bool IsLoopbackValue(std::uint32_t v)
{
    return InBlock(v, 0x7F000000u, 8);
}

bool IsLinkLocalValue(std::uint32_t v)
{
    return InBlock(v, 0xA9FE0000u, 16);
}

bool IsPrivateValue(std::uint32_t v)
{
    return InBlock(v, 0x0A000000u, 8) || InBlock(v, 0xAC100000u, 12) || InBlock(v, 0xC0A80000u, 16);
}

CQuorString FormatAddr(std::uint32_t address)
{
    CQuorString text;
    if (!CQuorSysUtil::IPv4ToString(address, text))
        text.Empty();
    return text;
}

bool ReadTable(std::vector<quor::platform::InterfaceAddrRow>& rows)
{
    return quor::platform::GetNetInterfaces().ReadAddressTable(rows);
}

}  // namespace

void ListLocalAddrs(CQuorStringList& list)
{
    // Cleared before the read, so a failed read leaves an empty list; ListInterfaceAddrs instead
    // appends to what the caller has.
    list.RemoveAll();
    std::vector<quor::platform::InterfaceAddrRow> rows;
    if (!ReadTable(rows))
        return;
    for (const auto& row : rows)
        list.AddTail(FormatAddr(row.address));
}

bool ListInterfaceAddrs(int interfaceIndex, CQuorStringList& list)
{
    std::vector<quor::platform::InterfaceAddrRow> rows;
    if (!ReadTable(rows))
        return false;
    for (const auto& row : rows) {
        if (row.interfaceIndex == interfaceIndex)
            list.AddTail(FormatAddr(row.address));
    }
    return true;
}

bool IsPrivateAddr(const char* text)
{
    std::uint32_t v = 0;
    return HostOrder(text, v) && IsPrivateValue(v);
}

bool IsPublicAddr(const char* text)
{
    std::uint32_t v = 0;
    // Text that is not a dotted address, such as a host name, counts as public; null or empty text
    // does not.
    if (!HostOrder(text, v))
        return text != nullptr && text[0] != '\0';
    return !IsPrivateValue(v) && !IsLinkLocalValue(v) && !IsLoopbackValue(v);
}

bool IsLinkLocalAddr(const char* text)
{
    std::uint32_t v = 0;
    return HostOrder(text, v) && IsLinkLocalValue(v);
}

CQuorString ChooseLocalAddr()
{
    CQuorStringList addrs;
    ListLocalAddrs(addrs);
    if (addrs.IsEmpty())
        return CQuorString(kLoopbackText);
    for (bool (*test)(const char*) : {IsPublicAddr, IsPrivateAddr, IsLinkLocalAddr}) {
        for (auto* n = addrs.GetHead(); n; n = n->next) {
            if (test(n->value))
                return n->value;
        }
    }
    // Reached when no entry passes a test, for example with loopback alone; the check above
    // ensures there is a head.
    return addrs.GetHead()->value;
}

void LocalAddrsForDest(const char* destination, CQuorStringList& list)
{
    quor::platform::NetInterfaces& system = quor::platform::GetNetInterfaces();
    std::uint32_t dest = 0;
    quor::platform::BestRoute route;
    // A name is not looked up (that would hold the calling thread, the SIP
    // server thread as a rule): it gets the address chosen without a route.
    if (destination && QuorParseIPv4(destination, dest) && dest != 0xffffffffu && system.FindBestRoute(dest, 0, route)
        && route.interfaceIndex != -1) {
        // The caller's list may already hold entries, so growth, not emptiness, shows whether the
        // interface had an address. A failed table read falls through to ChooseLocalAddr.
        const auto before = list.GetCount();
        if (ListInterfaceAddrs(route.interfaceIndex, list)) {
            if (list.GetCount() == before)
                list.AddTail(CQuorString(kLoopbackText));
            return;
        }
    }
    list.AddTail(ChooseLocalAddr());
}

CQuorString FirstLocalAddrForDest(const char* destination)
{
    CQuorStringList list;
    LocalAddrsForDest(destination, list);
    // For a routed destination this is the interface's first address in table order, without the
    // range preference of ChooseLocalAddr.
    return list.IsEmpty() ? CQuorString(kLoopbackText) : list.GetHead()->value;
}
