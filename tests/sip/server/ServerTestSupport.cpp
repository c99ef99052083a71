/*
 * Plain IPv4 sockets on loopback play the SIP peers of the server, and small helpers build
 * requests and cut up replies. One bind helper makes the UDP, client and listening sockets and
 * reports the port each got. Reads first wait in poll for a bounded time, so a silent server
 * yields an empty string and not a hang. The TCP readers gather chunks until the blank line that
 * ends a header block; the client keeps what follows for its next read, the listener drops it.
 */
#include "tests/sip/server/ServerTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace servertest {

namespace {

// Returns the bound descriptor and sets port, or returns -1 and leaves port as it was, so a
// caller's initial -1 still marks the failure. With wantPort 0 the system chooses the port and
// getsockname reads it back.
int BoundSocket(int type, const char* ip, int& port, int wantPort = 0)
{
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    // The option must be set before bind; it lets a fixed port be taken again while an old
    // connection on it is in TIME_WAIT.
    if (fd >= 0 && wantPort > 0) {
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        a.sin_port = htons(static_cast<uint16_t>(wantPort));
    }
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

// Also true on hang-up or error, where the recv that follows returns at once. poll ignores a
// negative descriptor, so a socket that failed to open waits the full time and gives false.
bool WaitReadable(int fd, std::chrono::milliseconds wait)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) == 1;
}

}  // namespace

UdpPeer::UdpPeer(const char* ip) { m_fd = BoundSocket(SOCK_DGRAM, ip, m_port); }

UdpPeer::~UdpPeer()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool UdpPeer::SendTo(int port, const std::string& text, const char* ip)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    return ::sendto(m_fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
           static_cast<ssize_t>(text.size());
}

std::string UdpPeer::Receive(std::chrono::milliseconds wait)
{
    if (!WaitReadable(m_fd, wait))
        return "";
    // Larger than the biggest IPv4 UDP payload (65507 bytes), so no datagram is cut.
    char buf[65536];
    const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

TcpClient::TcpClient(int port, int localPort)
{
    m_fd = BoundSocket(SOCK_STREAM, "127.0.0.1", m_port, localPort);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The descriptor stays open for the destructor; only the port of -1 tells that the connection
    // failed.
    if (m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        m_port = -1;
}

TcpClient::~TcpClient()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void TcpClient::Abort()
{
    if (m_fd < 0)
        return;
    // Linger on with zero seconds makes close send a reset and discard unsent data.
    const linger reset{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(m_fd);
    // Keeps the destructor from closing the number again, which may by then belong to another
    // socket.
    m_fd = -1;
}

bool TcpClient::Send(const std::string& text)
{
    // MSG_NOSIGNAL turns a write to a closed connection into false; SIGPIPE would end the test
    // process.
    return ::send(m_fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

std::string TcpClient::ReadHeaders()
{
    // The whole buffer is searched each time, so a blank line split between two chunks is found,
    // and a message already buffered needs no read. The wait bounds each chunk, not the whole
    // message.
    while (m_pending.find("\r\n\r\n") == std::string::npos) {
        if (!WaitReadable(m_fd, kWait))
            return "";
        char buf[4096];
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n <= 0)
            return "";
        m_pending.append(buf, static_cast<size_t>(n));
    }
    // For "A: 1\r\n\r\n" the blank line is found at 4, so end is 8: the result is the first 6
    // characters, with the last header's CRLF, and 8 are erased. A body would stay and lead the
    // next result.
    const auto end = m_pending.find("\r\n\r\n") + 4;
    std::string head = m_pending.substr(0, end - 2);
    m_pending.erase(0, end);
    return head;
}

TcpListener::TcpListener()
{
    m_fd = BoundSocket(SOCK_STREAM, "127.0.0.1", m_port);
    if (m_fd >= 0 && ::listen(m_fd, 8) != 0)
        m_port = -1;
}

TcpListener::~TcpListener()
{
    for (int fd : {m_conn, m_fd})
        if (fd >= 0)
            ::close(fd);
}

std::string TcpListener::AcceptAndRead()
{
    // The first connection is kept, so a later call reads on from it and accepts no other.
    if (m_conn < 0) {
        if (!WaitReadable(m_fd, kWait))
            return "";
        m_conn = ::accept(m_fd, nullptr, nullptr);
        if (m_conn < 0)
            return "";
    }
    std::string text;
    while (text.find("\r\n\r\n") == std::string::npos) {
        if (!WaitReadable(m_conn, kWait))
            return "";
        char buf[4096];
        const ssize_t n = ::recv(m_conn, buf, sizeof buf, 0);
        if (n <= 0)
            return "";
        text.append(buf, static_cast<size_t>(n));
    }
    return text.substr(0, text.find("\r\n\r\n") + 2);
}

// The branch is built from callId alone, so requests that should be separate transactions need
// different callIds. extra must be whole header lines, each ending in CRLF, because Content-Length
// follows it directly.
std::string Request(const char* method, int fromPort, const char* callId, const char* extra, int cseq)
{
    const std::string m = method;
    const std::string port = std::to_string(fromPort);
    return m + " sip:server@127.0.0.1 SIP/2.0\r\n"
               "Via: SIP/2.0/UDP 127.0.0.1:" + port + ";branch=z9hG4bK" + callId + ";rport\r\n"
               "From: <sip:peer@127.0.0.1:" + port + ">;tag=p1\r\n"
               "To: <sip:server@127.0.0.1>\r\n"
               "Call-ID: " + callId + "@127.0.0.1\r\n"
               "CSeq: " + std::to_string(cseq) + " " + m + "\r\n"
               "Max-Forwards: 70\r\n" + extra +
           "Content-Length: 0\r\n\r\n";
}

// Without a CRLF find gives npos, and the whole text is returned.
std::string StartLine(const std::string& text) { return text.substr(0, text.find("\r\n")); }

}  // namespace servertest
