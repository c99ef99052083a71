#pragma once
#include <cstdint>
#include <vector>

namespace quor::platform {

// The machine's IPv4 interface addresses and its routing decision towards a
// destination. Addresses and masks are 32-bit values in network byte order.

struct InterfaceAddrRow {
    std::uint32_t address = 0;
    std::uint32_t mask = 0;
    int interfaceIndex = -1;
};

// The route the system would use for a destination: the matching route's
// destination and mask (0.0.0.0/0 for the default route), its next hop (0
// for a directly reached destination) and the outgoing interface (-1 when
// the system does not name one).
struct BestRoute {
    std::uint32_t destination = 0;
    std::uint32_t mask = 0;
    std::uint32_t nextHop = 0;
    int interfaceIndex = -1;
};

// The system behind these calls, replaceable as a whole so that tests can
// give a fake address table and route answers. Implementations must be
// callable from any thread.
class NetInterfaces {
public:
    // Every IPv4 address of every interface, in the system's order; false
    // (rows emptied) when the table cannot be read.
    virtual bool ReadAddressTable(std::vector<InterfaceAddrRow>& rows) = 0;
    // The best route towards destination, as if sent from source (0: any
    // local address); false when the system has no route to it.
    virtual bool FindBestRoute(std::uint32_t destination, std::uint32_t source, BestRoute& route) = 0;

protected:
    NetInterfaces() = default;
    ~NetInterfaces() = default;
};

// The implementation in use: the system's unless a test replaced it.
NetInterfaces& GetNetInterfaces();
// The system's own (getifaddrs and rtnetlink), whatever is installed.
NetInterfaces& GetSystemNetInterfaces();
// Installs a replacement (nullptr restores the system's); returns the one
// replaced, null when it was the system's. The replacement must outlive its use.
NetInterfaces* SetNetInterfacesForTest(NetInterfaces* replacement);

}  // namespace quor::platform
