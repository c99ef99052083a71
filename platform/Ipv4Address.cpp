#include "platform/Ipv4Address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace {

// The decimal text of every byte value, with its length in the last byte.
struct ByteTexts {
    char text[256][4];
    constexpr ByteTexts() : text()
    {
        for (int v = 0; v < 256; ++v) {
            int n = 0;
            if (v >= 100)
                text[v][n++] = static_cast<char>('0' + v / 100);
            if (v >= 10)
                text[v][n++] = static_cast<char>('0' + v / 10 % 10);
            text[v][n++] = static_cast<char>('0' + v % 10);
            text[v][3] = static_cast<char>(n);
        }
    }
};

constexpr ByteTexts kByteTexts;

}  // namespace

bool QuorFormatIPv4(std::uint32_t address, char* buffer, std::size_t size)
{
    if (!buffer || size == 0)
        return false;
    // From a table rather than the library's formatter: every datagram a
    // socket delivers has its sender's address formatted, and the library
    // goes through printf.
    unsigned char bytes[4];
    std::memcpy(bytes, &address, sizeof bytes);
    char text[16];
    std::size_t n = 0;
    for (int i = 0; i < 4; ++i) {
        const char* t = kByteTexts.text[bytes[i]];
        std::memcpy(text + n, t, 3);
        n += static_cast<std::size_t>(t[3]);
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
