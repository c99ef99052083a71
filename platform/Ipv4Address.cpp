#include "platform/Ipv4Address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

bool QuorFormatIPv4(std::uint32_t address, char* buffer, std::size_t size)
{
    if (!buffer || size == 0)
        return false;
    // Written by hand: every datagram a socket delivers has its sender's
    // address formatted, and the library's formatter goes through printf.
    unsigned char bytes[4];
    std::memcpy(bytes, &address, sizeof bytes);
    char text[16];
    std::size_t n = 0;
    for (int i = 0; i < 4; ++i) {
        const unsigned v = bytes[i];
        if (v >= 100)
            text[n++] = static_cast<char>('0' + v / 100);
        if (v >= 10)
            text[n++] = static_cast<char>('0' + v / 10 % 10);
        text[n++] = static_cast<char>('0' + v % 10);
        text[n++] = i < 3 ? '.' : '\0';
    }
    if (n > size) {
        buffer[0] = '\0';
        return false;
    }
    std::memcpy(buffer, text, n);
    return true;
}

bool QuorParseIPv4(const char* text, std::uint32_t& address)
{
    if (!text)
        return false;
    in_addr in{};
    if (::inet_pton(AF_INET, text, &in) != 1)
        return false;
    address = in.s_addr;
    return true;
}

bool QuorLookupIPv4(const char* name, std::uint32_t& address)
{
    if (!name || !*name)
        return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* list = nullptr;
    // Service "0" keeps the lookup from needing a service name of its own.
    if (::getaddrinfo(name, "0", &hints, &list) != 0 || !list)
        return false;
    bool found = false;
    for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addr && ai->ai_addrlen >= sizeof(sockaddr_in)) {
            sockaddr_in sin;
            std::memcpy(&sin, ai->ai_addr, sizeof sin);
            address = sin.sin_addr.s_addr;
            found = true;
            break;
        }
    }
    ::freeaddrinfo(list);
    return found;
}
