// sipp's basic UAC against a small responder made of the message layer alone:
// every datagram or stream message is parsed into a CMsgSIP, answered with
// BuildResponse and ToText (the 200 to an INVITE carries an SDP body built
// through its offer), and written back over plain sockets. Over UDP the 200
// goes again until its ACK comes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/CQuorCodecList.h"
#include "runtime/CQuorThreadArena.h"
#include "sip/message/CMsgSIP.h"
#include "sip/message/CPacketBuildSDP.h"
#include "net/sip_stream.h"
#include "platform/Socket.h"
#include "sip/message/ICallMediaAddrRTP.h"
#include "tests/support/PeerTools.h"
#include "tests/support/SipAnswerer.h"
#include "tests/support/SippTools.h"

namespace {

using quortest::Answerer;

constexpr int kCalls = 2000;
constexpr int kRate = 200;
constexpr int kReceiveBuffer = 20000000;

// Serves one socket type on 127.0.0.1 from its own thread until stopped.
class Responder {
public:
    explicit Responder(bool tcp) : m_tcp(tcp)
    {
        m_answerer.transportName = tcp ? "tcp" : "udp";
        m_listen = ::socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
        // Only for the listener: two datagram sockets that both ask for it
        // may be given the same free port, and one of them then gets the
        // other's datagrams.
        const int on = 1;
        if (tcp)
            ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // The ACKs are counted, and one dropped here comes again only for
        // a 200 sent again, which sipp no longer answers once the call's
        // BYE has been answered: the receive queue must hold what sipp
        // sends while this thread waits for a core.
        int error = 0;
        if (!tcp)
            quor::platform::ForceSocketBufferSizes(m_listen, -1, kReceiveBuffer, error);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) != 0 || (tcp && ::listen(m_listen, 128) != 0))
            return;
        port = ntohs(a.sin_port);
        m_answerer.contactPort = port;
        if (::pipe(m_wake) != 0)
            return;
        m_thread = std::thread([this] { Run(); });
    }

    ~Responder()
    {
        if (m_thread.joinable()) {
            const char c = 0;
            [[maybe_unused]] ssize_t n = ::write(m_wake[1], &c, 1);
            m_thread.join();
        }
        for (auto& [fd, buffer] : m_conns)
            ::close(fd);
        for (int fd : {m_listen, m_wake[0], m_wake[1]})
            if (fd >= 0)
                ::close(fd);
    }

    int port = -1;
    Answerer& Counts() { return m_answerer; }

private:
    void Run()
    {
        CQuorScopedArena arena;
        std::vector<char> buf(65536);
        for (;;) {
            std::vector<pollfd> fds{{m_wake[0], POLLIN, 0}, {m_listen, POLLIN, 0}};
            for (auto& [fd, buffer] : m_conns)
                fds.push_back({fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), PollTimeout()) < 0)
                continue;
            if (fds[0].revents)
                return;
            m_answerer.ResendDue();
            if (fds[1].revents & POLLIN) {
                if (m_tcp) {
                    const int c = ::accept(m_listen, nullptr, nullptr);
                    if (c >= 0)
                        m_conns.emplace(c, std::make_unique<CQuorString>());
                } else {
                    ServeDatagram(buf);
                }
            }
            for (size_t i = 2; i < fds.size(); ++i)
                if (fds[i].revents)
                    ServeStream(fds[i].fd, buf);
            // Everything of this round is sent; the scratch of the next round
            // starts empty, as on a framework thread between jobs.
            arena->Reset();
        }
    }

    // Until the next 200 is to be sent again; -1 while none waits for its ACK.
    int PollTimeout() const
    {
        const auto next = m_answerer.NextResend();
        if (next == Answerer::Clock::time_point::max())
            return -1;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - m_answerer.now());
        return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    }

    void ServeDatagram(std::vector<char>& buf)
    {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(m_listen, buf.data(), buf.size() - 1, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n <= 0)
            return;
        CQuorString text;
        text.SetString(buf.data(), static_cast<int>(n));
        char ip[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
        std::vector<std::string> out;
        const int fd = m_listen;
        auto send = [fd, from, len](const std::string& s) {
            ::sendto(fd, s.data(), s.size(), 0, reinterpret_cast<const sockaddr*>(&from), len);
        };
        m_answerer.Answer(text, ip, ntohs(from.sin_port), 0, out, send);
        for (const auto& s : out)
            send(s);
    }

    void ServeStream(int fd, std::vector<char>& buf)
    {
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0) {
            ::close(fd);
            m_conns.erase(fd);
            return;
        }
        CQuorString& pending = *m_conns[fd];
        pending.Append(buf.data(), static_cast<int>(n));
        for (;;) {
            CQuorString message = sip_stream_next_message(pending);
            if (message.IsEmpty())
                break;
            if (message.Equals("\r\n"))
                continue;
            std::vector<std::string> out;
            m_answerer.Answer(message, "127.0.0.1", 0, 1, out);
            for (const auto& s : out)
                SendAll(fd, s);
        }
    }

    static void SendAll(int fd, const std::string& s)
    {
        size_t done = 0;
        while (done < s.size()) {
            const ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += static_cast<size_t>(n);
        }
    }

    bool m_tcp;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    std::map<int, std::unique_ptr<CQuorString>> m_conns;
    Answerer m_answerer;
    std::thread m_thread;
};

struct TransportCase {
    const char* name;
    const char* sippTransport;
    bool tcp;
};
constexpr TransportCase kTransports[] = {
    {"udp_one_socket", "u1", false},
    {"tcp_one_connection", "t1", true},
    {"tcp_connection_per_call", "tn", true},
};

class SippUac : public ::testing::TestWithParam<TransportCase> {
protected:
    void SetUp() override
    {
        QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(quortest::kSipp), quortest::kSipp);
        ASSERT_TRUE(m_dir.Create("quor-sipp"));
        m_sipp = quortest::SippRun(m_dir.Path());
    }

    // Runs sipp to its end; the exit status, or -1.
    int RunSipp(int port)
    {
        return m_sipp.Run("-sn uac 127.0.0.1:" + std::to_string(port) + " -m " + std::to_string(kCalls) + " -r " +
                          std::to_string(kRate) + " -t " + GetParam().sippTransport + " -p " +
                          std::to_string(quortest::FreeLoopbackPort(GetParam().tcp)));
    }
    long StatColumn(const char* name) const { return m_sipp.Stat(name); }
    std::string Logs() const { return m_sipp.Logs(); }

    quortest::TempDir m_dir;
    quortest::SippRun m_sipp{std::filesystem::path()};
};

TEST_P(SippUac, AnswersEveryCall)
{
    Responder responder(GetParam().tcp);
    ASSERT_GT(responder.port, 0);
    const int rc = RunSipp(responder.port);
    EXPECT_EQ(rc, 0) << Logs();
    EXPECT_EQ(StatColumn("SuccessfulCall(C)"), kCalls) << Logs();
    EXPECT_EQ(StatColumn("FailedCall(C)"), 0) << Logs();
    const Answerer& a = responder.Counts();
    EXPECT_GE(a.invites.load(), kCalls);
    EXPECT_GE(a.acks.load(), kCalls) << a.resent.load() << " 200s sent again";
    EXPECT_GE(a.byes.load(), kCalls);
    EXPECT_EQ(a.unparsed.load(), 0);
    EXPECT_EQ(a.failed.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Transports, SippUac, ::testing::ValuesIn(kTransports),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
