/*
 * Wraps the system calls for IPv4 datagram sockets and converts addresses to and from raw
 * sockaddr_in bytes. The calls on sockets report failure through their result and hand errno back
 * in error. Ports are range-checked before an address is built, because the conversion to 16 bits
 * would silently turn 65536 into 0.
 */
#include "platform/Socket.h"

#include "platform/SockAddrIPv4.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace quor::platform {

bool EncodeSockAddrIPv4(std::uint32_t address, int port, unsigned char* out, std::uint32_t capacity,
                        std::uint32_t& length)
{
    if (!out || capacity < sizeof(sockaddr_in) || port < 0 || port > 65535)
        return false;
    const sockaddr_in sin = sockaddr_ipv4::Make(address, port);
    std::memcpy(out, &sin, sizeof sin);
    length = sizeof sin;
    return true;
}

bool DecodeSockAddrIPv4(const unsigned char* in, std::uint32_t length, std::uint32_t& address, int& port)
{
    if (!in || length < sizeof(sockaddr_in))
        return false;
    // Copied out rather than cast, as the bytes may not be aligned for a sockaddr_in.
    sockaddr_in sin;
    std::memcpy(&sin, in, sizeof sin);
    if (sin.sin_family != AF_INET)
        return false;
    address = sin.sin_addr.s_addr;
    port = ntohs(sin.sin_port);
    return true;
}

CUniqueFd OpenSocketUDP(std::uint32_t address, int port, int& error)
{
    error = 0;
    if (port > 65535 || port < -1) {
        error = EINVAL;
        return CUniqueFd();
    }
    CUniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.IsValid()) {
        error = errno;
        return fd;
    }
    // Both -1 and 0 bind port 0, which lets the kernel pick a free one; GetSocketLocalAddr then
    // tells which.
    const sockaddr_in sin = sockaddr_ipv4::Make(address, port < 0 ? 0 : port);
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&sin), sizeof sin) != 0) {
        // Saved before Reset, since closing a descriptor can change errno.
        error = errno;
        fd.Reset();
    }
    return fd;
}

bool ConnectSocket(int fd, std::uint32_t address, int port, int& error)
{
    if (port < 0 || port > 65535) {
        error = EINVAL;
        return false;
    }
    const sockaddr_in sin = sockaddr_ipv4::Make(address, port);
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) == 0) {
            error = 0;
            return true;
        }
        if (errno != EINTR)
            break;
    }
    error = errno;
    return false;
}

bool GetSocketLocalAddr(int fd, std::uint32_t& address, int& port, int& error)
{
    return sockaddr_ipv4::ReadName(fd, ::getsockname, address, port, error);
}

bool SetSocketBufferSizes(int fd, int sendBytes, int recvBytes, int& error)
{
    error = 0;
    if (sendBytes > 0 && ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBytes, sizeof sendBytes) != 0) {
        error = errno;
        return false;
    }
    if (recvBytes > 0 && ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &recvBytes, sizeof recvBytes) != 0) {
        error = errno;
        return false;
    }
    return true;
}

namespace {

// Tries the forced option first and ignores its failure, so the errno handed back is that of the
// plain attempt. A size of 0 or less succeeds without a call.
bool ForceOne(int fd, int forced, int plain, int bytes, int& error)
{
    if (bytes <= 0)
        return true;
    if (::setsockopt(fd, SOL_SOCKET, forced, &bytes, sizeof bytes) == 0)
        return true;
    if (::setsockopt(fd, SOL_SOCKET, plain, &bytes, sizeof bytes) == 0)
        return true;
    error = errno;
    return false;
}

}  // namespace

bool ForceSocketBufferSizes(int fd, int sendBytes, int recvBytes, int& error)
{
    error = 0;
    // A refused send size ends the call before the receive size is tried. A send size already set
    // stays in force when the receive size is refused.
    return ForceOne(fd, SO_SNDBUFFORCE, SO_SNDBUF, sendBytes, error)
           && ForceOne(fd, SO_RCVBUFFORCE, SO_RCVBUF, recvBytes, error);
}

// Linux doubles a requested size for its own bookkeeping, so a request of 65536 within the limit
// reads back as 131072. Do not compare the result for equality with what was set.
bool GetSocketBufferSizes(int fd, int& sendBytes, int& recvBytes, int& error)
{
    error = 0;
    socklen_t len = sizeof sendBytes;
    if (::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBytes, &len) != 0) {
        error = errno;
        return false;
    }
    len = sizeof recvBytes;
    if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &recvBytes, &len) != 0) {
        error = errno;
        return false;
    }
    return true;
}

}  // namespace quor::platform
