// The server on real loopback sockets against hostile or careless clients:
// the answers every element owes a malformed request, with their exact
// status over UDP and TCP, messages that carry zero bytes, stream framing
// that cannot go on, and the bounds on accepted connections. One fixture,
// one server, every case on fresh sockets of its own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/CQuorSocketStreamParts.h"
#include "net/CQuorSocketSysIP.h"
#include "tests/sip/server/ChatTestSupport.h"
#include "tests/sip/server/ServerTestSupport.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace servertest;
using Clock = std::chrono::steady_clock;

// A TCP connection of the test from a chosen loopback source address.
class Stream {
public:
    Stream(int port, const char* source = "127.0.0.1")
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &local.sin_addr);
        sockaddr_in far{};
        far.sin_family = AF_INET;
        far.sin_port = htons(static_cast<uint16_t>(port));
        far.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            ::connect(m_fd, reinterpret_cast<sockaddr*>(&far), sizeof far) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~Stream()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool IsOpen() const { return m_fd >= 0; }
    int LocalPort() const
    {
        sockaddr_in a{};
        socklen_t n = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &n);
        return ntohs(a.sin_port);
    }
    bool Send(const std::string& text)
    {
        return ::send(m_fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }
    // What arrives until the server closes the connection or the wait ends;
    // closed tells which came first.
    std::string ReadToClose(std::chrono::milliseconds wait, bool& closed)
    {
        closed = false;
        std::string text;
        const auto end = Clock::now() + wait;
        while (Clock::now() < end) {
            pollfd p{m_fd, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (::poll(&p, 1, static_cast<int>(left.count()) + 1) <= 0)
                continue;
            char buf[4096];
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n <= 0) {
                closed = true;
                return text;
            }
            text.append(buf, static_cast<size_t>(n));
        }
        return text;
    }
    // The header block of the next answer, or empty.
    std::string ReadAnswer(std::chrono::milliseconds wait = std::chrono::milliseconds(3000))
    {
        const auto end = Clock::now() + wait;
        while (m_pending.find("\r\n\r\n") == std::string::npos && Clock::now() < end) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char buf[4096];
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            m_pending.append(buf, static_cast<size_t>(n));
        }
        const auto at = m_pending.find("\r\n\r\n");
        if (at == std::string::npos)
            return "";
        std::string head = m_pending.substr(0, at + 2);
        m_pending.erase(0, at + 4);
        return head;
    }

private:
    int m_fd = -1;
    std::string m_pending;
};

constexpr unsigned kIdleMs = 400;
constexpr unsigned kIncompleteMs = 400;
constexpr auto kCloseBound = std::chrono::milliseconds(2500);

class Robustness : public ServerFixtureOf<ChatTarget> {
protected:
    using Base = ServerFixtureOf<ChatTarget>;
    void SetUp() override
    {
        CQuorSocketSysIP::SetStreamTimeoutsForTest(kIdleMs, kIncompleteMs);
        Base::SetUp();
        m_udp = Open(0);
        m_tcp = Open(1);
        ASSERT_GT(m_udp, 0);
        ASSERT_GT(m_tcp, 0);
    }
    void TearDown() override
    {
        Base::TearDown();
        CQuorSocketSysIP::SetStreamTimeoutsForTest(0, 0);
        quor_stream::SetAcceptCapsForTest(0, 0);
    }
    // An OPTIONS on a new connection is answered: the listener still serves.
    void ExpectServed(const char* source = "127.0.0.1")
    {
        Stream s(m_tcp, source);
        ASSERT_TRUE(s.IsOpen());
        ASSERT_TRUE(s.Send(Request("OPTIONS", s.LocalPort(), "served")));
        EXPECT_EQ("SIP/2.0 200 OK", StartLine(s.ReadAnswer())) << "from " << source;
    }

    int m_udp = -1;
    int m_tcp = -1;
};

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    const auto at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

std::string Drop(const std::string& text, const char* header)
{
    const auto at = text.find(std::string("\r\n") + header + ":");
    if (at == std::string::npos)
        return text;
    const auto end = text.find("\r\n", at + 2);
    return text.substr(0, at) + text.substr(end);
}

// Every answer but 100 names our end with a To tag, and its top Via carries
// received and the source port in the one rport the client asked for.
void ExpectMarked(const std::string& answer, int sourcePort)
{
    if (answer.empty() || StartLine(answer).rfind("SIP/2.0 100", 0) == 0)
        return;
    if (!Header(answer, "To").empty()) {
        EXPECT_NE(std::string::npos, Header(answer, "To").find(";tag=")) << answer;
    }
    const std::string via = Header(answer, "Via");
    if (via.empty())
        return;
    EXPECT_NE(std::string::npos, via.find(";received=127.0.0.1")) << via;
    const std::string rport = ";rport=" + std::to_string(sourcePort);
    EXPECT_NE(std::string::npos, via.find(rport)) << via;
    EXPECT_EQ(via.find(";rport"), via.rfind(";rport")) << "one rport only: " << via;
}

struct Malformed {
    const char* name;
    std::string (*make)(int port);
    const char* startLine;
    bool overStream;                             // the same answer over TCP
};

std::vector<Malformed> MalformedCases()
{
    return {
        {"missing_call_id", [](int p) { return Drop(Request("OPTIONS", p, "m1"), "Call-ID"); },
         "SIP/2.0 400 Missing Call-ID", true},
        {"missing_cseq", [](int p) { return Drop(Request("OPTIONS", p, "m2"), "CSeq"); },
         "SIP/2.0 400 Missing CSeq", true},
        {"missing_from", [](int p) { return Drop(Request("OPTIONS", p, "m3"), "From"); },
         "SIP/2.0 400 Missing From", true},
        {"missing_to", [](int p) { return Drop(Request("OPTIONS", p, "m4"), "To"); },
         "SIP/2.0 400 Missing To", true},
        {"missing_via", [](int p) { return Drop(Request("OPTIONS", p, "m5"), "Via"); },
         "SIP/2.0 400 Missing Via", true},
        {"cseq_method_differs", [](int p) { return Replace(Request("OPTIONS", p, "m6"), "1 OPTIONS", "1 INVITE"); },
         "SIP/2.0 400 CSeq Method Mismatch", true},
        {"length_not_a_number",
         [](int p) { return Replace(Request("OPTIONS", p, "m7"), "Content-Length: 0", "Content-Length: zero"); },
         "SIP/2.0 400 Bad Content-Length", true},
        {"length_negative",
         [](int p) { return Replace(Request("OPTIONS", p, "m8"), "Content-Length: 0", "Content-Length: -4"); },
         "SIP/2.0 400 Negative Content-Length", true},
        {"length_past_datagram",
         [](int p) { return Replace(Request("OPTIONS", p, "m9"), "Content-Length: 0", "Content-Length: 300"); },
         "SIP/2.0 400 Content-Length Exceeds Datagram", false},
        {"via_port_out_of_range", [](int p) { return Replace(Request("OPTIONS", p, "m10"), ":" + std::to_string(p) + ";branch", ":70000;branch"); },
         "SIP/2.0 400 Bad Via Port", true},
        {"zero_byte_in_from",
         [](int p) {
             return Replace(Request("OPTIONS", p, "m22"), "From: <sip:peer", std::string("From: \"a\\") + '\0' + "b\" <sip:peer");
         },
         "SIP/2.0 400 Zero Byte In From", true},
        // A zero byte in a quoted string the answer does not echo is data of
        // a sound request (RFC 3261 quoted-pair).
        {"zero_byte_in_contact_name",
         [](int p) {
             const std::string contact = std::string("Contact: \"a\\") + '\0' + "b\" <sip:peer@127.0.0.1>\r\n";
             return Replace(Request("OPTIONS", p, "m23"), "Max-Forwards: 70\r\n", "Max-Forwards: 70\r\n" + contact);
         },
         "SIP/2.0 200 OK", true},
        {"version_3", [](int p) { return Replace(Request("OPTIONS", p, "m11"), "SIP/2.0\r\n", "SIP/3.0\r\n"); },
         "SIP/2.0 505 Version Not Supported", true},
        {"tel_uri", [](int p) { return Replace(Request("OPTIONS", p, "m12"), "sip:server@127.0.0.1 SIP", "tel:+15551234 SIP"); },
         "SIP/2.0 416 Unsupported URI Scheme", true},
        {"require_unknown", [](int p) { return Request("OPTIONS", p, "m13", "Require: frobnication\r\n"); },
         "SIP/2.0 420 Bad Extension", true},
        {"bye_no_dialog", [](int p) { return Request("BYE", p, "m14"); },
         "SIP/2.0 481 Call/Transaction Does Not Exist", true},
        {"cancel_no_transaction", [](int p) { return Request("CANCEL", p, "m15"); },
         "SIP/2.0 481 Call/Transaction Does Not Exist", true},
        {"prack_no_transaction", [](int p) { return Request("PRACK", p, "m16"); },
         "SIP/2.0 481 Call/Transaction Does Not Exist", true},
        {"info_unknown_tag", [](int p) { return Replace(Request("INFO", p, "m17"), "<sip:server@127.0.0.1>\r\n", "<sip:server@127.0.0.1>;tag=gone\r\n"); },
         "SIP/2.0 481 Call/Transaction Does Not Exist", true},
        {"update_unknown_tag", [](int p) { return Replace(Request("UPDATE", p, "m18"), "<sip:server@127.0.0.1>\r\n", "<sip:server@127.0.0.1>;tag=gone\r\n"); },
         "SIP/2.0 481 Call/Transaction Does Not Exist", true},
        {"notify_unknown_tag", [](int p) { return Replace(Request("NOTIFY", p, "m19", "Event: dialog\r\n"), "<sip:server@127.0.0.1>\r\n", "<sip:server@127.0.0.1>;tag=gone\r\n"); },
         "SIP/2.0 481 Call/Transaction Does Not Exist", true},
        {"unknown_method", [](int p) { return Request("FROB", p, "m20"); }, "SIP/2.0 405 Method Not Allowed", true},
        {"sound_options", [](int p) { return Request("OPTIONS", p, "m21"); }, "SIP/2.0 200 OK", true},
        // A header may go on over a line that starts with white space: a
        // CSeq folded between its number and its method is sound.
        {"folded_cseq", [](int p) { return Replace(Request("OPTIONS", p, "m24"), "1 OPTIONS", "1\r\n OPTIONS"); },
         "SIP/2.0 200 OK", true},
    };
}

TEST_F(Robustness, MalformedRequestsGetTheirExactAnswerOverUdpAndTcp)
{
    for (const Malformed& c : MalformedCases()) {
        SCOPED_TRACE(c.name);
        UdpPeer peer;
        ASSERT_TRUE(peer.SendTo(m_udp, c.make(peer.Port())));
        const std::string answer = peer.Receive();
        EXPECT_EQ(c.startLine, StartLine(answer)) << answer;
        ExpectMarked(answer, peer.Port());
        if (std::string(c.name) == "require_unknown") {
            EXPECT_EQ("frobnication", Header(answer, "Unsupported")) << answer;
        }
        if (!c.overStream)
            continue;
        Stream s(m_tcp);
        ASSERT_TRUE(s.IsOpen());
        ASSERT_TRUE(s.Send(c.make(s.LocalPort())));
        const std::string overTcp = s.ReadAnswer();
        EXPECT_EQ(c.startLine, StartLine(overTcp)) << overTcp;
        ExpectMarked(overTcp, s.LocalPort());
    }
}

TEST_F(Robustness, RequestLinesThatDoNotParseAreDroppedUnansweredOverUdpAndTcp)
{
    // Nothing there says what was asked or that it is SIP at all. The sound
    // OPTIONS behind it from the same source is the first thing answered.
    const std::vector<std::pair<std::string, std::string>> lines = {
        {"OPTIONS sip:server@127.0.0.1 SIP/2.0\r\n", "OPTIONS sip:server@127.0.0.1\r\n"},
        {"OPTIONS sip:server@127.0.0.1 SIP/2.0\r\n", "OPTIONS server SIP/2.0\r\n"},
    };
    for (const auto& [line, broken] : lines) {
        SCOPED_TRACE(broken);
        UdpPeer peer;
        ASSERT_TRUE(peer.SendTo(m_udp, Replace(Request("OPTIONS", peer.Port(), "g1"), line, broken)));
        ASSERT_TRUE(peer.SendTo(m_udp, Request("OPTIONS", peer.Port(), "g2", "", 9)));
        EXPECT_EQ("9 OPTIONS", Header(peer.Receive(), "CSeq"));
        Stream s(m_tcp);
        ASSERT_TRUE(s.IsOpen());
        ASSERT_TRUE(s.Send(Replace(Request("OPTIONS", s.LocalPort(), "g3"), line, broken) +
                           Request("OPTIONS", s.LocalPort(), "g4", "", 9)));
        EXPECT_EQ("9 OPTIONS", Header(s.ReadAnswer(), "CSeq"));
    }
}

TEST_F(Robustness, RegisterTryingAndChallengeNameNoContact)
{
    UdpPeer peer;
    const std::string contact = "Contact: <sip:phone@127.0.0.1:" + std::to_string(peer.Port()) + ">\r\nExpires: 60\r\n";
    ASSERT_TRUE(peer.SendTo(m_udp, Request("REGISTER", peer.Port(), "r1", contact.c_str())));
    std::vector<std::string> statuses;
    for (std::string a; statuses.size() < 2 && !(a = peer.Receive(std::chrono::milliseconds(1500))).empty();) {
        statuses.push_back(StartLine(a));
        EXPECT_EQ("", Header(a, "Contact")) << a;
        ExpectMarked(a, peer.Port());
    }
    EXPECT_EQ((std::vector<std::string>{"SIP/2.0 100 Trying", "SIP/2.0 401 Unauthorized"}), statuses);
}

TEST_F(Robustness, ZeroBytesAreKeptEndToEnd)
{
    // A MESSAGE whose multipart body carries zero bytes reaches the server's
    // message entry over UDP: every octet went to the parser, which framed
    // it by its Content-Length.
    const std::string binary = std::string("bin") + '\0' + "ary" + '\0' + '\0' + "end";
    const std::string body = "--b1\r\nContent-Type: text/plain\r\n\r\nhello\r\n--b1\r\n"
                             "Content-Type: application/octet-stream\r\n\r\n" + binary + "\r\n--b1--\r\n";
    UdpPeer peer;
    const std::string message = Replace(Request("MESSAGE", peer.Port(), "z1", "Content-Type: multipart/mixed;boundary=b1\r\n"),
                                        "Content-Length: 0", "Content-Length: " + std::to_string(body.size())) + body;
    const int before = m_server->entered.load();
    ASSERT_TRUE(peer.SendTo(m_udp, message));
    const auto end = Clock::now() + kCloseBound;
    while (m_server->entered.load() == before && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(m_server->entered.load(), before) << "the MESSAGE was dropped";
    // The parts come back as the serialiser writes them; each keeps every octet.
    const std::string entered = m_server->LastBody();
    EXPECT_NE(std::string::npos, entered.find("\r\n\r\nhello\r\n--b1")) << entered;
    EXPECT_NE(std::string::npos, entered.find("\r\n\r\n" + binary + "\r\n--b1--")) << entered;

    // Over TCP a zero byte neither cuts a header block nor swallows what
    // follows. Where the grammar allows none (Subject) the request does not
    // parse and is dropped, as any such request; in a quoted string it is
    // data of a sound request, which is answered; the OPTIONS behind both is
    // answered, and the MESSAGE behind that enters with every octet.
    Stream s(m_tcp);
    ASSERT_TRUE(s.IsOpen());
    const std::string subject = std::string("Subject: a") + '\0' + "b\r\n";
    const std::string contact = std::string("Contact: \"a\\") + '\0' + "b\" <sip:peer@127.0.0.1>\r\n";
    auto withLine = [&](const char* callId, int cseq, const std::string& line) {
        return Replace(Request("OPTIONS", s.LocalPort(), callId, "", cseq), "Max-Forwards: 70\r\n",
                       "Max-Forwards: 70\r\n" + line);
    };
    const int streamBefore = m_server->entered.load();
    ASSERT_TRUE(s.Send(withLine("z2", 1, subject) + withLine("z3", 5, contact) +
                       Request("OPTIONS", s.LocalPort(), "z4", "", 7) + Replace(message, "z1@", "z5@")));
    std::vector<std::string> answered;
    for (int i = 0; i < 2; ++i) {
        const std::string answer = s.ReadAnswer();
        EXPECT_EQ("SIP/2.0 200 OK", StartLine(answer)) << answer;
        answered.push_back(Header(answer, "CSeq"));
    }
    std::sort(answered.begin(), answered.end());
    EXPECT_EQ((std::vector<std::string>{"5 OPTIONS", "7 OPTIONS"}), answered);
    ASSERT_TRUE(quor_test::WaitUntil([&] { return m_server->entered.load() == streamBefore + 3; }));
    const std::string overStream = m_server->LastBody();
    EXPECT_NE(std::string::npos, overStream.find("\r\n\r\nhello\r\n--b1")) << overStream;
    EXPECT_NE(std::string::npos, overStream.find("\r\n\r\n" + binary + "\r\n--b1--")) << overStream;
}

TEST_F(Robustness, TextWithZeroBytesReachesTheHostWithEveryOtherOctet)
{
    // A registered phone at the datagram peer's address.
    UdpPeer peer;
    ASSERT_TRUE(peer.SendTo(m_udp, Request("OPTIONS", peer.Port(), "h1")));
    ASSERT_EQ("SIP/2.0 200 OK", StartLine(peer.Receive()));
    const CPeerAddrSIP source = m_server->LastPeer();
    const std::string contact = "Contact: <sip:peer@127.0.0.1:" + std::to_string(peer.Port()) + ">\r\n";
    OnServer([&] {
        CUserPool& users = m_server->GetUserPool();
        ASSERT_TRUE(users.AddUser("peer", "secret", ""));
        CMsgSIP reg;
        ASSERT_TRUE(reg.Parse(Request("REGISTER", peer.Port(), "h2", contact.c_str()).c_str()));
        ASSERT_TRUE(users.SetRegistered(&reg, users.FindUser("peer"), source, 3600, 1));
    });

    // The host's event carries zero-terminated text: each zero byte arrives
    // as U+FFFD and nothing behind it is lost.
    const std::string body = std::string("one") + '\0' + "two" + '\0' + '\0' + "three";
    const std::string message = Replace(Request("MESSAGE", peer.Port(), "h3", "Content-Type: text/plain\r\n"),
                                        "Content-Length: 0", "Content-Length: " + std::to_string(body.size())) + body;
    ASSERT_TRUE(peer.SendTo(m_udp, message));
    ASSERT_TRUE(m_target.WaitForEvents("chat "));
    std::string chat;
    for (const std::string& e : m_target.Events())
        if (e.rfind("chat ", 0) == 0)
            chat = e;
    const std::string fffd = "\xEF\xBF\xBD";
    const std::string text = "one" + fffd + "two" + fffd + fffd + "three";
    EXPECT_EQ(text, chat.substr(chat.size() - std::min(chat.size(), text.size()))) << chat;
}

TEST_F(Robustness, UnframableStreamsAreAnsweredAndClosedWhileOthersAreServed)
{
    struct Case {
        const char* name;
        std::string lengthLines;
        const char* answer;                      // empty: closed without one
    };
    const std::vector<Case> cases = {
        {"negative", "Content-Length: -1\r\n", "SIP/2.0 400 Negative Content-Length"},
        {"two_lengths", "Content-Length: 0\r\nContent-Length: 5\r\n", "SIP/2.0 400 Duplicate Content-Length"},
        {"not_a_number", "Content-Length: 5x\r\n", "SIP/2.0 400 Bad Content-Length"},
        {"past_any_message", "Content-Length: 70000\r\n", "SIP/2.0 400 Content-Length Too Large"},
        {"never_arrives", "Content-Length: 9999\r\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An answered fault ends its connection at once: the bounds of
        // accepted connections are far off then, so they cannot be what
        // closes it. A length that never arrives meets the short limit on
        // an incomplete message.
        const unsigned bound = *c.answer ? 60000 : kIncompleteMs;
        CQuorSocketSysIP::SetStreamTimeoutsForTest(bound, bound);
        Stream s(m_tcp);
        ASSERT_TRUE(s.IsOpen());
        const std::string head = Replace(Request("OPTIONS", s.LocalPort(), "f1"), "Content-Length: 0\r\n", c.lengthLines);
        // The bytes behind are what a framing that goes on would take for
        // the start of the next message.
        ASSERT_TRUE(s.Send(head + "hello" + std::string(40, 'x')));
        bool closed = false;
        const std::string got = s.ReadToClose(kCloseBound, closed);
        EXPECT_TRUE(closed) << "the connection stays open";
        EXPECT_EQ(c.answer, StartLine(got)) << got;
        if (*c.answer)
            ExpectMarked(got.substr(0, got.find("\r\n\r\n") + 2), s.LocalPort());
        ExpectServed();
    }
}

TEST_F(Robustness, IdleAndSlowConnectionsAreClosedAfterTheirTimeOuts)
{
    Stream idle(m_tcp);
    ASSERT_TRUE(idle.IsOpen());
    Stream slow(m_tcp);
    ASSERT_TRUE(slow.IsOpen());
    Stream served(m_tcp);
    ASSERT_TRUE(served.IsOpen());
    ASSERT_TRUE(served.Send(Request("OPTIONS", served.LocalPort(), "t1")));
    EXPECT_EQ("SIP/2.0 200 OK", StartLine(served.ReadAnswer()));

    // One byte every 50 ms: always some traffic, never a whole message.
    const std::string text = Request("OPTIONS", slow.LocalPort(), "t2");
    bool slowClosed = false;
    const auto start = Clock::now();
    for (std::size_t i = 0; i < text.size() - 4 && !slowClosed; ++i) {
        if (!slow.Send(text.substr(i, 1)))
            break;
        slow.ReadToClose(std::chrono::milliseconds(50), slowClosed);
        if (Clock::now() - start > kCloseBound)
            break;
    }
    EXPECT_TRUE(slowClosed) << "the slow connection outlived the incomplete-message limit";
    bool idleClosed = false;
    idle.ReadToClose(kCloseBound, idleClosed);
    EXPECT_TRUE(idleClosed) << "the idle connection outlived the idle time-out";

    // A connection that has carried a message is left to its peer, as a
    // registered phone's flow must be.
    bool servedClosed = false;
    served.ReadToClose(std::chrono::milliseconds(kIdleMs + kIncompleteMs + 200), servedClosed);
    EXPECT_FALSE(servedClosed);
    ASSERT_TRUE(served.Send(Request("OPTIONS", served.LocalPort(), "t3", "", 2)));
    EXPECT_EQ("2 OPTIONS", Header(served.ReadAnswer(), "CSeq"));
}

TEST_F(Robustness, CapsHoldPerSourceAndInTotalWithAReport)
{
    SocketSink sink;
    // Long bounds here: the kept connections must not go idle while counted.
    CQuorSocketSysIP::SetStreamTimeoutsForTest(60000, 60000);
    quor_stream::SetAcceptCapsForTest(3, 4);
    std::vector<std::unique_ptr<Stream>> crowd;
    for (int i = 0; i < 6; ++i)
        crowd.push_back(std::make_unique<Stream>(m_tcp, "127.0.0.1"));
    int refused = 0;
    for (auto& s : crowd) {
        ASSERT_TRUE(s->IsOpen());
        bool closed = false;
        s->ReadToClose(std::chrono::milliseconds(150), closed);
        refused += closed ? 1 : 0;
    }
    EXPECT_EQ(3, refused) << "three from one source are kept";
    bool reported = false;
    for (const std::string& line : sink.Lines())
        reported = reported || line.find("accepted connections from this address") != std::string::npos;
    EXPECT_TRUE(reported);

    // Another source is served beside them, up to the total.
    Stream second(m_tcp, "127.0.0.2");
    ASSERT_TRUE(second.IsOpen());
    ASSERT_TRUE(second.Send(Request("OPTIONS", second.LocalPort(), "c1")));
    EXPECT_EQ("SIP/2.0 200 OK", StartLine(second.ReadAnswer())) << "another source is served";
    Stream third(m_tcp, "127.0.0.3");
    ASSERT_TRUE(third.IsOpen());
    bool thirdClosed = false;
    third.ReadToClose(std::chrono::milliseconds(500), thirdClosed);
    EXPECT_TRUE(thirdClosed) << "the fifth connection passes the total of four";
    reported = false;
    for (const std::string& line : sink.Lines())
        reported = reported || line.find("accepted connections in all") != std::string::npos;
    EXPECT_TRUE(reported);

    // A connection that ends gives its place back, to its source and to the
    // total. The answer on the other source's connection comes after the
    // server let the ended ones go, and so does the next accept.
    const int closedBefore = m_server->streamsClosed.load();
    crowd.clear();
    ASSERT_TRUE(quor_test::WaitUntil([&] { return m_server->streamsClosed.load() >= closedBefore + 3; }));
    ASSERT_TRUE(second.Send(Request("OPTIONS", second.LocalPort(), "c1", "", 2)));
    EXPECT_EQ("2 OPTIONS", Header(second.ReadAnswer(), "CSeq"));
    for (int i = 0; i < 3; ++i)
        ExpectServed("127.0.0.1");
}

}  // namespace
