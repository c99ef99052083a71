/*
 * Finds the port the kernel gave a listener by comparing two scans of this process's own
 * descriptors. LoopbackListeners makes one scan, through /proc/self/fd and the socket options.
 * OpenOnAnyPort runs the caller's open between two of them and looks at the sockets whose inode is
 * new. A socket opened by another thread in that time counts as well.
 */
#include "tests/support/AnyPort.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>

namespace quortest {

namespace {

bool SocketOption(int fd, int option, int& value)
{
    socklen_t length = sizeof value;
    return ::getsockopt(fd, SOL_SOCKET, option, &value, &length) == 0;
}

// This process's IPv4 sockets bound on 127.0.0.1 that take traffic of their
// own: listening stream sockets, or datagram sockets with no fixed peer.
// Port by socket inode, which, unlike a descriptor number, no other socket
// takes while this one is open.
std::map<ino_t, int> LoopbackListeners(bool stream)
{
    std::map<ino_t, int> found;
    std::error_code error;
    // With the error code, a directory that cannot be read gives an empty map instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const int fd = std::atoi(entry.path().filename().c_str());
        struct stat info {};
        int value = 0;
        if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode) || !SocketOption(fd, SO_DOMAIN, value) ||
            value != AF_INET || !SocketOption(fd, SO_TYPE, value) || value != (stream ? SOCK_STREAM : SOCK_DGRAM))
            continue;
        if (stream && (!SocketOption(fd, SO_ACCEPTCONN, value) || value == 0))
            continue;
        sockaddr_in address{};
        socklen_t length = sizeof address;
        if (!stream && ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            continue;
        // The calls take length as the buffer size and write the address size back, so it is set
        // again.
        length = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            address.sin_addr.s_addr != htonl(INADDR_LOOPBACK) || address.sin_port == 0)
            continue;
        // Duplicated descriptors share an inode, so their socket counts once.
        found[info.st_ino] = ntohs(address.sin_port);
    }
    return found;
}

}  // namespace

int OpenOnAnyPort(bool stream, const std::function<bool(int port)>& open)
{
    const std::map<ino_t, int> before = LoopbackListeners(stream);
    if (!open(0))
        return -1;
    int port = -1;
    int added = 0;
    std::string ports;
    for (const auto& [inode, p] : LoopbackListeners(stream)) {
        if (before.count(inode))
            continue;
        ++added;
        port = p;
        ports += " " + std::to_string(p);
    }
    // With inode 7 before and inodes 7 and 9 after, only 9 is new: added is 1 and its port is the
    // answer.
    if (added == 1)
        return port;
    ADD_FAILURE() << "opening " << (stream ? "TCP" : "UDP") << " on port 0 added " << added
                  << " listening sockets on 127.0.0.1 to this process, not one:" << ports;
    return -1;
}

}  // namespace quortest
