#pragma once
#include <cerrno>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>

// IPv4 socket-address helpers shared by the datagram and stream socket
// sources of this folder; not for use outside platform/.
namespace quor::platform::sockaddr_ipv4 {

// The caller has checked the port range already.
inline sockaddr_in Make(std::uint32_t address, int port)
{
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<std::uint16_t>(port));
    sin.sin_addr.s_addr = address;
    return sin;
}

// getsockname or getpeername.
using NameCall = int (*)(int, sockaddr*, socklen_t*);

// The socket's own or its peer's IPv4 address and port, as nameCall reports
// it; false with errno (EAFNOSUPPORT for any other family) in error.
inline bool ReadName(int fd, NameCall nameCall, std::uint32_t& address, int& port, int& error)
{
    sockaddr_in sin{};
    socklen_t len = sizeof sin;
    if (nameCall(fd, reinterpret_cast<sockaddr*>(&sin), &len) != 0) {
        error = errno;
        return false;
    }
    if (sin.sin_family != AF_INET) {
        error = EAFNOSUPPORT;
        return false;
    }
    address = sin.sin_addr.s_addr;
    port = ntohs(sin.sin_port);
    error = 0;
    return true;
}

}  // namespace quor::platform::sockaddr_ipv4
