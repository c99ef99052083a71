/*
 * Answers two questions about the machine's IPv4 networking: which addresses its interfaces carry,
 * through getifaddrs, and which route a packet would take, through rtnetlink. A route lookup asks
 * the kernel twice, first for the next hop and interface, then for the routing table entry behind
 * them, and merges both answers into one result. Each query opens its own socket, so threads share
 * just the sequence counter and the replacement pointer, both atomic. Callers reach the
 * implementation through the accessors at the end, which prefer an installed replacement over the
 * built-in object.
 */
#include "platform/NetInterfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/UniqueFd.h"

namespace quor::platform {
namespace {

// Builds the mask in host order and swaps it at the end. For prefix 24 the shift gives 1 << 8 =
// 256, less one is 0xFF, inverted 0xFFFFFF00, which htonl stores as the bytes 255.255.255.0.
std::uint32_t MaskOfPrefix(unsigned prefix)
{
    // Prefix 0 would shift a 32-bit value by 32, which is undefined in C++, so it is answered
    // apart.
    if (prefix == 0)
        return 0;
    if (prefix >= 32)
        return 0xFFFFFFFFu;
    return htonl(~((1u << (32 - prefix)) - 1u));
}

// Numbers requests so that a reply can be matched to its query. Relaxed order is enough, as the
// number publishes no other data.
std::atomic<unsigned> g_sequence{1};

// What one RTM_GETROUTE answer says about the route.
struct RouteAnswer {
    bool hasDestination = false;
    std::uint32_t destination = 0;
    unsigned prefix = 0;
    std::uint32_t gateway = 0;
    int oif = -1;
};

// Copies the known attributes into answer; whatever the kernel leaves out keeps its default. The
// caller must have checked that the message is long enough for an rtmsg.
void ReadRouteAttributes(const nlmsghdr* h, RouteAnswer& answer)
{
    const auto* rtm = static_cast<const rtmsg*>(NLMSG_DATA(h));
    // The prefix length stands in the fixed header, so it is known even when no RTA_DST attribute
    // follows.
    answer.prefix = rtm->rtm_dst_len;
    int left = static_cast<int>(RTM_PAYLOAD(h));
    // RTA_OK stops the walk at an attribute that would run past the message, and RTA_NEXT lowers
    // left by each aligned step.
    for (const rtattr* a = RTM_RTA(rtm); RTA_OK(a, left); a = RTA_NEXT(a, left)) {
        const std::size_t len = RTA_PAYLOAD(a);
        switch (a->rta_type) {
        case RTA_DST:
            if (len >= 4) {
                std::memcpy(&answer.destination, RTA_DATA(a), 4);
                answer.hasDestination = true;
            }
            break;
        case RTA_GATEWAY:
            if (len >= 4)
                std::memcpy(&answer.gateway, RTA_DATA(a), 4);
            break;
        case RTA_OIF:
            if (len >= sizeof(int))
                std::memcpy(&answer.oif, RTA_DATA(a), sizeof(int));
            break;
        case RTA_MULTIPATH:
            // A route over several next hops: the first one stands for it.
            if (answer.oif < 0 && len >= sizeof(rtnexthop)) {
                const auto* nh = static_cast<const rtnexthop*>(RTA_DATA(a));
                answer.oif = nh->rtnh_ifindex;
            }
            break;
        default:
            break;
        }
    }
}

// One RTM_GETROUTE round trip. With fibMatch the kernel names the routing
// table entry that matched (its own prefix, 0 for the default route)
// instead of the host route it would clone for the destination.
bool QueryRoute(std::uint32_t destination, std::uint32_t source, bool fibMatch, RouteAnswer& answer)
{
    // With a socket of its own, a query never finds another query's late reply waiting.
    CUniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!fd.IsValid())
        return false;
    // The kernel answers at once; the bound only guards against a kernel
    // that never does.
    timeval timeout{2, 0};
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    // The attributes must follow the rtmsg directly, as the kernel reads one continuous message.
    // The two that can be added take 8 bytes each, well within the 64.
    struct {
        nlmsghdr header;
        rtmsg message;
        char attributes[64];
    } request;
    std::memset(&request, 0, sizeof request);
    const unsigned sequence = g_sequence.fetch_add(1, std::memory_order_relaxed);
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = sequence;
    request.message.rtm_family = AF_INET;
    request.message.rtm_dst_len = 32;
    request.message.rtm_flags = fibMatch ? RTM_F_FIB_MATCH : 0;
    // Appends one 4-byte attribute at the aligned end and moves nlmsg_len past it. The length
    // starts at 28 (16 + 12), becomes 36 after the destination and 44 after a source.
    const auto addAttribute = [&request](unsigned short type, std::uint32_t value) {
        auto* a = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) + NLMSG_ALIGN(request.header.nlmsg_len));
        a->rta_type = type;
        a->rta_len = RTA_LENGTH(4);
        std::memcpy(RTA_DATA(a), &value, 4);
        request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_ALIGN(a->rta_len);
    };
    addAttribute(RTA_DST, destination);
    // Source 0 means any local address, so the attribute is left out and the kernel chooses.
    if (source != 0) {
        request.message.rtm_src_len = 32;
        addAttribute(RTA_SRC, source);
    }

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.Get(), &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(request.header.nlmsg_len))
        return false;

    // Aligned because the message headers are read in place through a cast.
    alignas(nlmsghdr) char buffer[8192];
    for (;;) {
        sockaddr_nl from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(fd.Get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0 && errno == EINTR)
            continue;
        // A receive timeout also lands here, as -1 with EAGAIN, and counts as no answer.
        if (n <= 0)
            return false;
        if (from.nl_pid != 0)
            continue;       // only the kernel answers this request
        // The walk of NLMSG_OK/NLMSG_NEXT, without their mixed-sign comparison.
        std::size_t offset = 0;
        // offset is below n inside the loop, so n - offset cannot wrap. Alignment may push offset
        // past n after the last message, which simply ends the walk.
        while (offset + sizeof(nlmsghdr) <= static_cast<std::size_t>(n)) {
            auto* h = reinterpret_cast<nlmsghdr*>(buffer + offset);
            if (h->nlmsg_len < sizeof(nlmsghdr) || h->nlmsg_len > static_cast<std::size_t>(n) - offset)
                break;
            // Advance before the checks below, or the continue would look at the same message
            // forever.
            offset += NLMSG_ALIGN(h->nlmsg_len);
            if (h->nlmsg_seq != sequence)
                continue;
            if (h->nlmsg_type == NLMSG_ERROR)
                return false;   // no route ("network unreachable") or a refused request
            // The length test secures what ReadRouteAttributes relies on: a complete rtmsg behind
            // the header.
            if (h->nlmsg_type == RTM_NEWROUTE && h->nlmsg_len >= NLMSG_LENGTH(sizeof(rtmsg))) {
                ReadRouteAttributes(h, answer);
                return true;
            }
        }
    }
}

class SystemNetInterfaces final : public NetInterfaces {
public:
    bool ReadAddressTable(std::vector<InterfaceAddrRow>& rows) override
    {
        rows.clear();
        ifaddrs* list = nullptr;
        if (::getifaddrs(&list) != 0)
            return false;
        for (const ifaddrs* i = list; i; i = i->ifa_next) {
            // getifaddrs may list an interface without an address, and it lists other families
            // too; both are passed over.
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_name)
                continue;
            InterfaceAddrRow row;
            row.address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
            if (i->ifa_netmask)
                row.mask = reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr;
            // Further addresses of an interface may carry a label "eth0:1";
            // the index belongs to the interface itself.
            std::string name(i->ifa_name);
            const std::size_t colon = name.find(':');
            if (colon != std::string::npos)
                name.resize(colon);
            const unsigned index = ::if_nametoindex(name.c_str());
            // if_nametoindex gives 0 on failure, for instance when the interface has just
            // vanished. The row is kept with index -1.
            row.interfaceIndex = index ? static_cast<int>(index) : -1;
            rows.push_back(row);
        }
        ::freeifaddrs(list);
        return true;
    }

    bool FindBestRoute(std::uint32_t destination, std::uint32_t source, BestRoute& route) override
    {
        RouteAnswer hop;
        if (!QueryRoute(destination, source, false, hop))
            return false;
        RouteAnswer entry;
        BestRoute best;
        if (QueryRoute(destination, source, true, entry)) {
            best.destination = entry.hasDestination ? entry.destination : 0;
            best.mask = MaskOfPrefix(entry.prefix);
        } else {
            // A kernel without table-entry answers: only the host route is known.
            best.destination = destination;
            best.mask = MaskOfPrefix(32);
        }
        // Stays 0 when the answer names no gateway, which marks a directly reached destination.
        best.nextHop = hop.gateway;
        best.interfaceIndex = hop.oif;
        route = best;
        return true;
    }
};

SystemNetInterfaces g_system;
// Null means the system's implementation is in use. The pointer is not owned.
std::atomic<NetInterfaces*> g_replacement{nullptr};

}  // namespace

NetInterfaces& GetSystemNetInterfaces()
{
    return g_system;
}

NetInterfaces& GetNetInterfaces()
{
    // Acquire pairs with the release in the exchange below, so a thread that sees a replacement
    // also sees it fully built.
    NetInterfaces* replacement = g_replacement.load(std::memory_order_acquire);
    return replacement ? *replacement : g_system;
}

NetInterfaces* SetNetInterfacesForTest(NetInterfaces* replacement)
{
    return g_replacement.exchange(replacement, std::memory_order_acq_rel);
}

}  // namespace quor::platform
