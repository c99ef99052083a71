/*
 * Wraps the system calls for non-blocking IPv4 sockets, from creation through bind, listen,
 * connect and accept to data transfer, and offers an epoll-based event that watches one socket.
 * Calls that can be interrupted in the transfer and accept paths are repeated on EINTR, while
 * other failures hand back errno. A connect usually finishes later: the caller watches for
 * writability, then reads the pending error to learn the outcome.
 */
#include "platform/StreamSocket.h"

#include "platform/SockAddrIPv4.h"

#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace quor::platform {

SocketFailure ClassifySocketError(int error)
{
    switch (error) {
    case EADDRNOTAVAIL:
        return SocketFailure::AddressNotAvailable;
    case EADDRINUSE:
        return SocketFailure::AddressInUse;
    case EACCES:
    case EPERM:
        return SocketFailure::AccessDenied;
    // A non-blocking connect under way reports EINPROGRESS, so it shares the class of an operation
    // that would have to wait.
    case EAGAIN:
    case EINPROGRESS:
        return SocketFailure::WouldBlock;
    default:
        return SocketFailure::Other;
    }
}

CUniqueFd CreateSocketIPv4(SocketKind kind, int& error)
{
    const int type = kind == SocketKind::Stream ? SOCK_STREAM : SOCK_DGRAM;
    CUniqueFd fd(::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    error = fd.IsValid() ? 0 : errno;
    return fd;
}

bool BindSocketIPv4(int fd, SocketKind kind, std::uint32_t address, int port, int& error)
{
    if (port < 0 || port > 65535) {
        error = EINVAL;
        return false;
    }
    // Set before bind, as the option is consulted there. Datagram sockets go without it, because
    // on Linux it would let two of them bind the same port.
    if (kind == SocketKind::Stream) {
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    const sockaddr_in sin = sockaddr_ipv4::Make(address, port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) != 0) {
        error = errno;
        return false;
    }
    error = 0;
    return true;
}

bool ListenSocket(int fd, int backlog, int& error)
{
    if (::listen(fd, backlog) != 0) {
        error = errno;
        return false;
    }
    error = 0;
    return true;
}

bool StartConnectIPv4(int fd, std::uint32_t address, int port, int& error)
{
    if (port < 0 || port > 65535) {
        error = EINVAL;
        return false;
    }
    const sockaddr_in sin = sockaddr_ipv4::Make(address, port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) == 0) {
        error = 0;
        return true;
    }
    // Not cleared on the true path: error still holds EINPROGRESS or EINTR then, and 0 only when
    // the connection was made at once.
    error = errno;
    // An interrupted connect goes on in the background, as one in progress.
    return error == EINPROGRESS || error == EINTR;
}

int GetPendingSocketError(int fd)
{
    int value = 0;
    socklen_t len = sizeof value;
    // When the query itself fails, its errno is returned in place of a pending error, so a bad
    // descriptor does not read as 0.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &value, &len) != 0)
        return errno;
    return value;
}

// With no connection waiting, the result is invalid and error is EAGAIN on a non-blocking
// listener, which is no fault of the listener.
CUniqueFd AcceptSocket(int fd, int& error)
{
    for (;;) {
        CUniqueFd s(::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (s.IsValid()) {
            error = 0;
            return s;
        }
        if (errno != EINTR) {
            error = errno;
            return s;
        }
    }
}

bool GetSocketPeerAddr(int fd, std::uint32_t& address, int& port, int& error)
{
    return sockaddr_ipv4::ReadName(fd, ::getpeername, address, port, error);
}

int GetReadableByteCount(int fd)
{
    int n = 0;
    if (::ioctl(fd, FIONREAD, &n) != 0)
        return -1;
    return n;
}

long ReceiveFromIPv4(int fd, void* buffer, std::size_t size, std::uint32_t& address, int& port, int& error)
{
    sockaddr_in sin{};
    socklen_t len = sizeof sin;
    for (;;) {
        const ssize_t n = ::recvfrom(fd, buffer, size, 0, reinterpret_cast<sockaddr*>(&sin), &len);
        if (n >= 0) {
            address = sin.sin_addr.s_addr;
            port = ntohs(sin.sin_port);
            error = 0;
            return static_cast<long>(n);
        }
        if (errno != EINTR) {
            error = errno;
            return -1;
        }
    }
}

long SendStream(int fd, const void* data, std::size_t size, int& error)
{
    for (;;) {
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a SIGPIPE that
        // would end the process by default.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n >= 0) {
            error = 0;
            return static_cast<long>(n);
        }
        if (errno != EINTR) {
            error = errno;
            return -1;
        }
    }
}

bool SetSocketBlocking(int fd, bool blocking, int timeoutMs)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return false;
    // Only O_NONBLOCK changes; the other status flags are written back as read.
    const int wanted = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
    if (::fcntl(fd, F_SETFL, wanted) != 0)
        return false;
    if (!blocking)
        return true;
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us. A timeout
    // of 0 means no limit to the kernel, so reads could then wait forever.
    timeval tv{};
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0 &&
           ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

bool ShutdownSend(int fd)
{
    return ::shutdown(fd, SHUT_WR) == 0;
}

// May be called again: an epoll descriptor that already exists is kept, along with what it
// watches.
bool CSocketEvent::Create()
{
    if (!m_epoll.IsValid())
        m_epoll = CUniqueFd(::epoll_create1(EPOLL_CLOEXEC));
    return m_epoll.IsValid();
}

// Keeps m_fd and m_mask in step with what the kernel has registered, and skips the call when
// nothing changes. Create must have succeeded before.
bool CSocketEvent::Watch(int fd, unsigned mask)
{
    if (!m_epoll.IsValid())
        return false;
    // Forgetting the old socket here makes the choice below come out as ADD for a new one. If that
    // ADD fails, nothing is watched.
    if (m_fd >= 0 && (fd != m_fd || mask == 0)) {
        // The old fd may be closed already; the kernel then dropped it itself.
        ::epoll_ctl(m_epoll.Get(), EPOLL_CTL_DEL, m_fd, nullptr);
        m_fd = -1;
        m_mask = 0;
    }
    // Stopping, or being given no socket, counts as success; an earlier watch has been removed by
    // now.
    if (mask == 0 || fd < 0)
        return true;
    epoll_event ev{};
    if (mask & kReadable)
        ev.events |= EPOLLIN;
    if (mask & kPeerClosed)
        ev.events |= EPOLLRDHUP;
    if (mask & kWritable)
        ev.events |= EPOLLOUT;
    ev.data.fd = fd;
    const int op = m_fd == fd ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    if (op == EPOLL_CTL_MOD && m_mask == mask)
        return true;
    // The fields are updated only after the kernel accepts, so a refused change of mask leaves the
    // old one recorded.
    if (::epoll_ctl(m_epoll.Get(), op, fd, &ev) != 0)
        return false;
    m_fd = fd;
    m_mask = mask;
    return true;
}

unsigned CSocketEvent::Poll()
{
    if (!m_epoll.IsValid() || m_fd < 0)
        return 0;
    epoll_event ev{};
    int n;
    do {
        // Timeout 0 returns at once, and room for one event suffices because one socket at most is
        // registered.
        n = ::epoll_wait(m_epoll.Get(), &ev, 1, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0)
        return 0;
    // Translates the epoll bits into the class's own. Data followed by the peer's end of stream
    // arrives as EPOLLIN and EPOLLRDHUP together and gives 1 | 2 = 3. The kernel adds EPOLLERR and
    // EPOLLHUP unasked, so the result may hold bits outside the watched mask.
    unsigned r = 0;
    if (ev.events & (EPOLLIN | EPOLLPRI))
        r |= kReadable;
    if (ev.events & EPOLLRDHUP)
        r |= kPeerClosed;
    if (ev.events & EPOLLOUT)
        r |= kWritable;
    if (ev.events & EPOLLERR)
        r |= kError;
    if (ev.events & EPOLLHUP)
        r |= kHangUp;
    return r;
}

}  // namespace quor::platform
