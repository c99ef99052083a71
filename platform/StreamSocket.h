#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/UniqueFd.h"

namespace quor::platform {

// IPv4 stream (and plain) sockets for the socket objects of the TCP and TLS
// transport. Addresses are 32-bit values in network byte order, ports in
// host order. Every socket made here is non-blocking and close-on-exec, and
// sends use MSG_NOSIGNAL. Failures hand back the errno value in error.

enum class SocketKind { Stream, Datagram };

// What a failed bind or connect meant, so callers need no errno constants.
enum class SocketFailure { AddressNotAvailable, AddressInUse, AccessDenied, WouldBlock, Other };
SocketFailure ClassifySocketError(int error);

CUniqueFd CreateSocketIPv4(SocketKind kind, int& error);
// A stream socket may bind a port whose earlier connections still linger in
// TIME-WAIT (as binds do elsewhere); a port that another socket listens on
// stays refused.
bool BindSocketIPv4(int fd, SocketKind kind, std::uint32_t address, int port, int& error);
bool ListenSocket(int fd, int backlog, int& error);
// True when the connection is made or under way; the outcome of one under
// way shows as writability, with the error in GetPendingSocketError.
bool StartConnectIPv4(int fd, std::uint32_t address, int port, int& error);
// The pending error of the socket (0 when none), cleared by reading it.
int GetPendingSocketError(int fd);
// One waiting connection, non-blocking and close-on-exec; invalid when none.
CUniqueFd AcceptSocket(int fd, int& error);
bool GetSocketPeerAddr(int fd, std::uint32_t& address, int& port, int& error);

// Bytes ready to be read, -1 when the query fails.
int GetReadableByteCount(int fd);
// recvfrom into buffer; the sender address starts zeroed and keeps zeros when
// the socket does not give one (a connected stream). Bytes read, 0 at the end
// of the stream, -1 on failure.
long ReceiveFromIPv4(int fd, void* buffer, std::size_t size, std::uint32_t& address, int& port, int& error);
// One send; bytes taken (possibly fewer than size), -1 on failure.
long SendStream(int fd, const void* data, std::size_t size, int& error);

// Blocking mode with send and receive time limits (tests' plain peers, whose
// reads must end in a bounded time), or back to non-blocking.
bool SetSocketBlocking(int fd, bool blocking, int timeoutMs);
// Ends the sending half, so the peer reads the end of the stream.
bool ShutdownSend(int fd);

// The event of one socket: an fd for a wait list that is readable while the
// socket it watches has any of the readiness that was asked for. A socket
// that is neither listening nor connected reports a hang-up on every poll,
// so such a socket must not be watched at all (Watch with no readiness).
class CSocketEvent {
public:
    static constexpr unsigned kReadable = 1;
    static constexpr unsigned kPeerClosed = 2;   // the peer ended its half of the stream
    static constexpr unsigned kWritable = 4;
    static constexpr unsigned kError = 8;        // reported whatever was asked for
    static constexpr unsigned kHangUp = 16;      // likewise

    CSocketEvent() = default;
    CSocketEvent(const CSocketEvent&) = delete;
    CSocketEvent& operator=(const CSocketEvent&) = delete;

    bool Create();
    bool IsValid() const { return m_epoll.IsValid(); }
    int Get() const { return m_epoll.Get(); }

    // Watches fd for the readiness in mask (kReadable, kPeerClosed,
    // kWritable); 0 stops watching. One socket at a time: a new fd replaces
    // the old one. False when the system refuses.
    bool Watch(int fd, unsigned mask);
    // The readiness of the watched socket now, without waiting; 0 when none
    // or nothing is watched.
    unsigned Poll();

private:
    CUniqueFd m_epoll;
    int m_fd = -1;
    unsigned m_mask = 0;
};

}  // namespace quor::platform
