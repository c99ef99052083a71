// Lines registering at kamailio, started by the test on 127.0.0.1 with a
// generated configuration: registrar and usrloc in memory, a digest
// challenge with qop for one user, a proxy challenge for another, and a
// refused un-REGISTER for a third; small expiries. Times are read in the
// pool's seconds count (2 per pass), so a busy machine slows the test
// without changing what it checks; the wall-clock spans are only logged.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sip/server/CSocketHandleSIP.h"
#include "tests/sip/server/ServerTestSupport.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/PeerTools.h"
#include "tests/support/SippTools.h"

namespace {

using namespace servertest;

// Runs the server's line registrations against a real SIP registrar on loopback and checks the
// events raised and the REGISTERs sent. Each test starts the peer on m_kamPort, then has Register
// queue the line operation on the server thread, where the server does its work. Outcomes come
// back through m_target, which keeps the events, the seconds count of each and the sent message
// texts, so a test waits for an event first and reads the texts after. The peer must be up before
// a line registers, unless silence is what the test wants.
constexpr const char* kKamailio = "/usr/sbin/kamailio";
// With min 1 and max 20 in the configuration, 12 is granted unchanged, so a refresh falls due 12 -
// 5 = 7 counted seconds after a success.
constexpr int kExpiry = 12;                       // granted as asked: min 1, max 20

// Records the pool's seconds count with every event (events are raised on
// the server thread, where the count lives).
class TimedTarget : public RecordingTarget {
public:
    // Set on the server thread before Start, so that events have a count to read; without a pool
    // the recorded value is -1.
    const CLineRegPool* pool = nullptr;
    // Runs parallel to the recorded events: seconds[i] is the count at which events[i] was raised,
    // so exactly one entry must be added per event.
    std::vector<std::int64_t> seconds;

protected:
    void OnEventRecorded(const std::string&) override { seconds.push_back(pool ? pool->GetSeconds() : -1); }
};

// The server is created, used and destroyed in jobs given to m_thread, and the test thread reads
// the results a job left in captured locals once Run has returned. New helpers must keep to this,
// since the pool's count and the line list belong to that thread.
class LineKamailio : public ::testing::Test {
protected:
    void SetUp() override
    {
        QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(kKamailio), kKamailio);
        ASSERT_TRUE(m_dir.Create("quor-line-kamailio"));
        ASSERT_TRUE(m_thread.IsRunning());
        bool started = false;
        // The job hands its outcome out through started and m_port, because an ASSERT inside the
        // lambda would leave only the lambda and let SetUp go on.
        ASSERT_TRUE(m_thread.Run([&] {
            m_server = std::make_unique<CMainServerSIP>();
            m_target.pool = &m_server->GetLineRegistrations();
            started = m_server->Start(&m_target) && m_server->OpenNetwork(0, "127.0.0.1", 0, "");
            CQuorString ip;
            if (!started || !m_server->GetListenAddr(0, "127.0.0.1", ip, m_port))
                m_port = -1;
            // Done before a line registers, since SentRegisters works from the diagnostics that
            // m_target records.
            m_server->SetDiagnostics(false, true);
        }));
        ASSERT_TRUE(started);
        ASSERT_GT(m_port, 0);
        // One port number serves both sides: the peer is told to listen on it and AddLine gets it
        // as the registrar's port. It is picked here, before either peer program starts.
        m_kamPort = quortest::FreeLoopbackPort(false);
    }
    // The server is stopped and destroyed on its own thread while the peer is still running; the
    // peer ends after that, and its log is printed last so that it holds the shutdown too.
    void TearDown() override
    {
        m_thread.Run([&] {
            m_server->Stop();
            m_server.reset();
        });
        m_kamailio.Terminate(std::chrono::seconds(10));
        if (HasFailure())
            std::cerr << "kamailio log:\n" << m_kamailio.Log() << "\n";
    }

    // Writes the configuration, starts the process and returns true only once it has answered a
    // message, so a Register that follows does not race the start-up.
    bool StartKamailio()
    {
        const auto cfg = m_dir.Path() / "kamailio.cfg";
        // Each challenge is followed by exit, so save and carol's 403 are reached only with
        // accepted credentials. bob gets a proxy challenge without qop, everybody else a www
        // challenge with qop. A user other than bob and carol is checked against alice-pw, which
        // is why dave can register with it. Methods other than REGISTER get a 405, which the
        // readiness probe relies on.
        std::ofstream(cfg) << "#!KAMAILIO\n"
                              "debug=2\nlog_stderror=yes\nchildren=1\ndisable_tcp=yes\nauto_aliases=no\n"
                              "listen=udp:127.0.0.1:"
                           << m_kamPort << "\n"
                              "mpath=\"/usr/lib/x86_64-linux-gnu/kamailio/modules/\"\n"
                              "loadmodule \"tm.so\"\nloadmodule \"sl.so\"\nloadmodule \"pv.so\"\n"
                              "loadmodule \"textops.so\"\nloadmodule \"usrloc.so\"\nloadmodule \"registrar.so\"\n"
                              "loadmodule \"auth.so\"\n"
                              "modparam(\"usrloc\", \"db_mode\", 0)\n"
                              "modparam(\"registrar\", \"default_expires\", 10)\n"
                              "modparam(\"registrar\", \"min_expires\", 1)\n"
                              "modparam(\"registrar\", \"max_expires\", 20)\n"
                              "request_route {\n"
                              "  if (!is_method(\"REGISTER\")) { sl_send_reply(\"405\", \"Method Not Allowed\"); exit; }\n"
                              "  if ($tU == \"bob\") {\n"
                              "    if (!pv_proxy_authenticate(\"$td\", \"bob-pw\", \"0\")) {\n"
                              "      proxy_challenge(\"$td\", \"0\"); exit;\n"
                              "    }\n"
                              "  } else {\n"
                              "    $var(pw) = \"alice-pw\";\n"
                              "    if ($tU == \"carol\") { $var(pw) = \"carol-pw\"; }\n"
                              "    if (!pv_www_authenticate(\"$td\", \"$var(pw)\", \"0\")) {\n"
                              "      www_challenge(\"$td\", \"1\"); exit;\n"
                              "    }\n"
                              "    if ($tU == \"carol\" && $hdr(Expires) == \"0\") {\n"
                              "      sl_send_reply(\"403\", \"Un-register refused here\"); exit;\n"
                              "    }\n"
                              "  }\n"
                              "  if (!save(\"location\")) { sl_reply_error(); }\n"
                              "}\n";
        // The -DD keeps the started process in the foreground, so m_kamailio holds the one to
        // terminate; -E sends the log to stderr and -Y puts the runtime files in the test's own
        // directory.
        if (!m_kamailio.Start({kKamailio, "-f", cfg.string(), "-DD", "-E", "-Y", m_dir.Path().string()},
                              m_dir.Path() / "kamailio.log"))
            return false;
        // Ready once it answers an OPTIONS.
        UdpPeer probe;
        // The probe is sent anew on every round, because a datagram that arrives before the socket
        // is bound is lost. A hundred rounds of 200 ms give about 20 s before giving up.
        for (int i = 0; i < 100; ++i) {
            probe.SendTo(m_kamPort, Request("OPTIONS", probe.Port(), "probe@127.0.0.1"));
            // Whatever comes back will do; here it is the 405 of the route block.
            if (!probe.Receive(std::chrono::milliseconds(200)).empty())
                return true;
        }
        return false;
    }

    // The line (added on first use, with its registrar's address) registered
    // through the server's operations.
    bool Register(std::uint32_t line, const char* user, const char* password, int expiry = kExpiry)
    {
        // The result says only whether the operation was accepted; whether the registrar agreed is
        // told later by an event.
        bool ok = false;
        m_thread.Run([&] {
            // A line that is already known skips AddLine, so a second Register of the same number
            // keeps the user and password of the first call and ignores the ones given now.
            if (!m_server->GetLines().Find(line) &&
                !m_server->AddLine(line, 0, "", user, user, password, "example.com", "127.0.0.1", m_kamPort))
                return;
            // Read in the same job as RegisterLine, so no pass can move the count between the two
            // and the span to a later event is exact.
            m_startSeconds[line] = m_server->GetLineRegistrations().GetSeconds();
            ok = m_server->RegisterLine(line, expiry);
        });
        return ok;
    }
    bool UnRegister(std::uint32_t line, const char*, const char*)
    {
        // The user and password parameters are unnamed and unused: the line keeps the credentials
        // it was added with.
        bool ok = false;
        m_thread.Run([&] { ok = m_server->UnRegisterLine(line); });
        return ok;
    }
    // The REGISTERs sent so far, as text.
    std::vector<std::string> SentRegisters()
    {
        // Keeps sending order and includes resends, refreshes and un-REGISTERs. Tests index into
        // it: after one challenge, [0] is the bare request and [1] the one with credentials.
        std::vector<std::string> out;
        // The rfind from position 0 is a prefix test, so a text that merely mentions REGISTER
        // further on, as in its CSeq, is not taken.
        for (const auto& d : m_target.Diagnostics())
            if (d.sent && d.text.rfind("REGISTER ", 0) == 0)
                out.push_back(d.text);
        return out;
    }
    // Waits for the first event with exactly this text and returns its count, or -1 if the wait
    // ends without it. Later events with the same text are not seen here; for those, index
    // m_target.seconds directly.
    std::int64_t SecondsOfEvent(const std::string& text)
    {
        std::int64_t s = -1;
        m_target.WaitFor([&] {
            // The size check on seconds covers an event already listed whose count has not been
            // added yet; the predicate then stays false and the wait goes on.
            for (size_t i = 0; i < m_target.events.size(); ++i)
                if (m_target.events[i] == text && i < m_target.seconds.size()) {
                    s = m_target.seconds[i];
                    return true;
                }
            return false;
        });
        return s;
    }

    // Declared first and so destroyed last, after the processes whose configuration and logs lie
    // in it.
    quortest::TempDir m_dir;
    ServerThread m_thread;
    TimedTarget m_target;
    // Created in SetUp and reset in TearDown, both on m_thread, and declared after m_thread and
    // m_target so that it never outlives them.
    std::unique_ptr<CMainServerSIP> m_server;
    quortest::PeerProcess m_kamailio;
    // The server's own UDP port, read back after opening the network; -1 when that failed. The
    // capture test tells our datagrams by it.
    int m_port = -1;
    int m_kamPort = -1;
    // The pool's count at the latest Register of each line, the starting point for timeout spans.
    std::map<std::uint32_t, std::int64_t> m_startSeconds;
};

std::string Line(const std::string& text, const char* name)
{
    return Header(text, name);
}

// atoi stops at the blank before the method, so "11 REGISTER" gives 11; a missing header gives 0.
int CSeqNumber(const std::string& text)
{
    return std::atoi(Line(text, "CSeq").c_str());
}

// Follows one line through its whole life: challenge and answer, a refresh that starts over
// without credentials, then the un-REGISTER, all under one Call-ID.
TEST_F(LineKamailio, DigestChallengeSuccessRefreshAndUnRegister)
{
    ASSERT_TRUE(StartKamailio()) << m_kamailio.Log();
    const auto wallStart = std::chrono::steady_clock::now();
    ASSERT_TRUE(Register(1, "alice", "alice-pw"));
    ASSERT_TRUE(m_target.WaitForEvents("LineRegisterSuccess 1")) << m_kamailio.Log();
    auto sent = SentRegisters();
    // Exactly two: the bare REGISTER that is challenged and the one that answers. The CSeq check
    // below shows the answer to be a new request and not a resend.
    ASSERT_EQ(2u, sent.size());
    EXPECT_TRUE(Line(sent[0], "Authorization").empty());
    EXPECT_NE(std::string::npos, Line(sent[1], "Authorization").find("qop=auth")) << sent[1];
    EXPECT_EQ(Line(sent[0], "Call-ID"), Line(sent[1], "Call-ID"));
    EXPECT_EQ(CSeqNumber(sent[0]) + 1, CSeqNumber(sent[1]));
    EXPECT_EQ(std::vector<std::string>{"LineRegisterSuccess 1"}, m_target.Events());

    // The refresh is due 5 s before the granted expiry (7 counted seconds
    // after the success); its pass comes at most 2 later, and the count has
    // grown by that pass's 2 when the refreshed success arrives.
    const std::int64_t first = SecondsOfEvent("LineRegisterSuccess 1");
    // The count of 2 includes the success already seen, so this waits for the refresh's one.
    ASSERT_TRUE(m_target.WaitForEvents("LineRegisterSuccess 1", 2, std::chrono::seconds(60))) << m_kamailio.Log();
    const auto events = m_target.Events();
    ASSERT_EQ(2u, events.size()) << ::testing::PrintToString(events);
    // Index 1 is valid and is the refresh, because the events were just checked to be two and the
    // wait was for two successes.
    const std::int64_t second = m_target.seconds[1];
    EXPECT_GE(second - first, kExpiry - 5);
    // The range is 7 to 11 counted seconds: up to 2 for the pass that notices the due refresh and
    // 2 for that pass's own step of the count.
    EXPECT_LE(second - first, kExpiry - 5 + 4);
    sent = SentRegisters();
    // The refresh is challenged like the first REGISTER, so [2] is its bare request; only that one
    // is needed here, hence a lower bound.
    ASSERT_GE(sent.size(), 3u);
    EXPECT_TRUE(Line(sent[2], "Authorization").empty()) << "a refresh starts without credentials";
    EXPECT_EQ(Line(sent[0], "Call-ID"), Line(sent[2], "Call-ID"));
    std::cout << "refresh " << (second - first) << " counted seconds, "
              << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - wallStart).count()
              << " s since the first REGISTER\n";

    ASSERT_TRUE(UnRegister(1, "alice", "alice-pw"));
    ASSERT_TRUE(m_target.WaitForEvents("LineUnRegisterSuccess 1")) << m_kamailio.Log();
    sent = SentRegisters();
    // The last text is the un-REGISTER that was accepted; Expires 0 is what asks the registrar to
    // drop the binding.
    EXPECT_EQ("0", Line(sent.back(), "Expires"));
    EXPECT_EQ(Line(sent[0], "Call-ID"), Line(sent.back(), "Call-ID"));
}

// On the wire, read back by tshark from a capture of kamailio's port: two
// lines started together send their REGISTERs from one CSeq sequence, each
// Call-ID's own CSeqs rising, the two Call-IDs interleaved; once registered,
// each line sends CR LF CR LF keep-alives to its registrar.
TEST_F(LineKamailio, CaptureShowsInterleavedCSeqsAndKeepAlives)
{
    ASSERT_TRUE(StartKamailio()) << m_kamailio.Log();
    quortest::LoopbackCapture capture;
    // Started before the lines are added, so that the very first REGISTER is in the capture.
    ASSERT_TRUE(capture.Start(m_dir.Path(), "udp", m_kamPort)) << capture.Log();
    bool started = true;
    // The 60 asked for below is cut to 20 by the registrar's maximum, so refreshes can fall into
    // the capture while it waits for keep-alives. The REGISTER counts further down are therefore
    // lower bounds.
    m_thread.Run([&] {
        // Both in one job: neither line hears an answer before the other sent.
        for (const auto& [line, user] : {std::pair<std::uint32_t, const char*>{5, "alice"}, {6, "dave"}})
            started = m_server->AddLine(line, 0, "", user, user, "alice-pw", "example.com", "127.0.0.1", m_kamPort) &&
                      started;
        // The call stands left of the && so that both lines are tried even after a failure, while
        // an earlier false is still kept.
        for (std::uint32_t line : {5u, 6u})
            started = m_server->RegisterLine(line, 60) && started;
    });
    ASSERT_TRUE(started);
    ASSERT_TRUE(m_target.WaitForEvents("LineRegisterSuccess 5")) << m_kamailio.Log();
    ASSERT_TRUE(m_target.WaitForEvents("LineRegisterSuccess 6")) << m_kamailio.Log();

    // Keep-alives leave on the 10 s tick: wait for one per line in the listing.
    const std::string keepAliveMark = std::to_string(m_port) + " \xe2\x86\x92 " + std::to_string(m_kamPort) + " Len=4";
    // Counts in the whole listing from the start each time, so the result is a running total and
    // not what is new since the last call.
    const auto countMarks = [&] {
        const std::string listing = capture.Listing();
        size_t n = 0;
        for (size_t at = listing.find(keepAliveMark); at != std::string::npos; at = listing.find(keepAliveMark, at + 1))
            ++n;
        return n;
    };
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Running into the bound does not fail here; the count is asserted after the capture has
    // stopped, with the listing as the message.
    while (countMarks() < 2 && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));   // polling the listing, bounded
    // Stopped before tshark reads the file, so that both queries below see the same finished
    // capture.
    ASSERT_TRUE(capture.Stop()) << capture.Log();
    ASSERT_GE(countMarks(), 2u) << capture.Listing();

    const std::string file = capture.File().string();
    const std::string port = std::to_string(m_kamPort);
    // The port is a random one, so -d tells tshark to read it as SIP. The dstport condition keeps
    // to requests going to the registrar, and each row comes out as Call-ID, tab, CSeq.
    const auto registers = quortest::RunShell(std::string(quortest::kTshark) + " -r " + file + " -n -d udp.port==" +
                                              port + ",sip -Y 'sip.Method == \"REGISTER\" && udp.dstport == " + port +
                                              "' -T fields -E separator=/t -e sip.Call-ID -e sip.CSeq.seq 2>&1");
    ASSERT_EQ(0, registers.status) << registers.output;
    std::vector<std::pair<std::string, long>> seen;
    std::stringstream lines(registers.output);
    for (std::string row; std::getline(lines, row);) {
        const size_t tab = row.find('\t');
        // Standard error is merged into the output, so tshark's notices arrive as rows too; they
        // have no tab and are passed over.
        if (tab == std::string::npos)
            continue;
        std::pair<std::string, long> r{row.substr(0, tab), std::atol(row.c_str() + tab + 1)};
        // A resend repeats its REGISTER's CSeq; it is the same request.
        if (std::find(seen.begin(), seen.end(), r) == seen.end())
            seen.push_back(std::move(r));
    }
    // Two lines with a challenged and an answering REGISTER each make four; this also makes the
    // indexing of seen[0] and seen[1] below valid.
    ASSERT_GE(seen.size(), 4u) << registers.output;
    std::cout << "REGISTERs to the registrar (Call-ID, CSeq):\n";
    for (const auto& [callId, cseq] : seen)
        std::cout << "  " << callId << " " << cseq << "\n";
    std::map<std::string, std::vector<long>> byCallId;
    for (size_t i = 0; i < seen.size(); ++i) {
        byCallId[seen[i].first].push_back(seen[i].second);
        if (i > 0) {
            // If the first CSeq were 1, the lines would send 1 and 2, then answer their challenges
            // with 3 and 4. A sequence per line would show repeated numbers instead.
            EXPECT_EQ(seen[i - 1].second + 1, seen[i].second) << "one sequence for both lines:\n" << registers.output;
        }
    }
    ASSERT_EQ(2u, byCallId.size()) << registers.output;
    for (const auto& [callId, cseqs] : byCallId)
        EXPECT_GE(cseqs.size(), 2u) << callId << " is challenged, then answers";
    EXPECT_NE(seen[0].first, seen[1].first) << "the second line's REGISTER comes between the first's two";

    // Each keep-alive is exactly CR LF CR LF from our port to the registrar.
    const auto keepAlives = quortest::RunShell(std::string(quortest::kTshark) + " -r " + file +
                                               " -n --disable-protocol sip -Y 'udp.srcport == " + std::to_string(m_port) +
                                               " && udp.dstport == " + port +
                                               " && udp.length == 12' -T fields -e frame.time_relative -e data.data 2>&1");
    ASSERT_EQ(0, keepAlives.status) << keepAlives.output;
    std::stringstream kaLines(keepAlives.output);
    size_t n = 0;
    for (std::string row; std::getline(kaLines, row);) {
        if (row.find('\t') == std::string::npos)
            continue;                                // tshark's own notices
        EXPECT_EQ("0d0a0d0a", row.substr(row.find('\t') + 1)) << row;
        ++n;
    }
    EXPECT_GE(n, 2u) << keepAlives.output;
    std::cout << "keep-alives at (s into the capture):\n" << keepAlives.output;
}

// A proxy challenge must be answered in the matching header: the credentials go into
// Proxy-Authorization, and Authorization stays absent.
TEST_F(LineKamailio, ProxyChallengeIsAnsweredWithProxyAuthorization)
{
    ASSERT_TRUE(StartKamailio()) << m_kamailio.Log();
    ASSERT_TRUE(Register(2, "bob", "bob-pw"));
    ASSERT_TRUE(m_target.WaitForEvents("LineRegisterSuccess 2")) << m_kamailio.Log();
    const auto sent = SentRegisters();
    ASSERT_EQ(2u, sent.size());
    EXPECT_FALSE(Line(sent[1], "Proxy-Authorization").empty()) << sent[1];
    EXPECT_TRUE(Line(sent[1], "Authorization").empty()) << sent[1];
}

// carol's un-REGISTER passes the digest check first and is then refused with 403, so this failure
// comes from the registrar's decision and not from the challenge handling.
TEST_F(LineKamailio, RefusedUnRegisterIsReportedWithItsReason)
{
    ASSERT_TRUE(StartKamailio()) << m_kamailio.Log();
    ASSERT_TRUE(Register(3, "carol", "carol-pw"));
    ASSERT_TRUE(m_target.WaitForEvents("LineRegisterSuccess 3")) << m_kamailio.Log();
    ASSERT_TRUE(UnRegister(3, "carol", "carol-pw"));
    // The wait names only the beginning of the event; the status and reason that follow it are
    // compared in full below.
    ASSERT_TRUE(m_target.WaitForEvents("LineUnRegisterFailed 3")) << m_kamailio.Log();
    EXPECT_EQ((std::vector<std::string>{"LineRegisterSuccess 3", "LineUnRegisterFailed 3 403 Un-register refused here"}),
              m_target.Events());
}

// The registrar expects alice-pw for this user, so each answer is challenged again. The event must
// carry the registrar's own 401 and not a timeout.
TEST_F(LineKamailio, WrongPasswordFailsAtTheChallengeBound)
{
    ASSERT_TRUE(StartKamailio()) << m_kamailio.Log();
    ASSERT_TRUE(Register(4, "alice", "not-the-password"));
    ASSERT_TRUE(m_target.WaitForEvents("LineRegisterFailed 4")) << m_kamailio.Log();
    EXPECT_EQ(std::vector<std::string>{"LineRegisterFailed 4 401 Unauthorized"}, m_target.Events());
    // Within one second kamailio challenges again with the nonce already
    // answered, which ends the attempt at once; with a new nonce the third
    // challenge in a row does.
    const auto sent = SentRegisters();
    EXPECT_GE(sent.size(), 2u);
    EXPECT_LE(sent.size(), 3u);
    EXPECT_FALSE(Line(sent[1], "Authorization").empty());
}

TEST_F(LineKamailio, StoppedRegistrarGivesSevenResendsThen408)
{
    ASSERT_TRUE(StartKamailio()) << m_kamailio.Log();
    // Ended after it had been seen to answer, so the line registers at a port where nobody listens
    // any more.
    m_kamailio.Terminate(std::chrono::seconds(10));
    const auto wallStart = std::chrono::steady_clock::now();
    ASSERT_TRUE(Register(5, "alice", "alice-pw"));
    ASSERT_TRUE(m_target.WaitForEvents("LineRegisterFailed 5", 1, std::chrono::seconds(90)))
        << SentRegisters().size() << " sent; events " << ::testing::PrintToString(m_target.Events()) << "; errors "
        << ::testing::PrintToString(m_target.Errors());
    EXPECT_EQ(std::vector<std::string>{"LineRegisterFailed 5 408 Fail to register (time out)"}, m_target.Events());
    // Sixteen counted seconds are eight passes of 2. The span is taken from the pool's count, so
    // it must match exactly, while the 90 s above only limits the wait.
    EXPECT_EQ(16, m_target.seconds[0] - m_startSeconds[5]);
    const auto sent = SentRegisters();
    // The first REGISTER and seven resends. An equal CSeq and an equal Via, with its branch, show
    // them to be one request sent again and not new attempts.
    ASSERT_EQ(8u, sent.size());
    for (const auto& r : sent) {
        EXPECT_EQ(Line(sent[0], "CSeq"), Line(r, "CSeq"));
        EXPECT_EQ(Line(sent[0], "Via"), Line(r, "Via"));
    }
    std::cout << "408 after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - wallStart)
                     .count()
              << " ms\n";
}

// The line operations end to end: un-register, register again (the server
// address resolved afresh), then RemoveLine, after which no refresh goes out
// and the line is unknown to the operations.
TEST_F(LineKamailio, UnRegisterRegisterAgainThenRemoveLine)
{
    ASSERT_TRUE(StartKamailio()) << m_kamailio.Log();
    ASSERT_TRUE(Register(8, "alice", "alice-pw"));
    ASSERT_TRUE(m_target.WaitForEvents("LineRegisterSuccess 8")) << m_kamailio.Log();
    ASSERT_TRUE(UnRegister(8, "alice", "alice-pw"));
    ASSERT_TRUE(m_target.WaitForEvents("LineUnRegisterSuccess 8")) << m_kamailio.Log();
    ASSERT_TRUE(Register(8, "alice", "alice-pw"));
    // Counts both successes of this line, the one before the un-register included.
    ASSERT_TRUE(m_target.WaitForEvents("LineRegisterSuccess 8", 2)) << m_kamailio.Log();

    std::int64_t removedAt = 0;
    size_t sentBefore = 0;
    // One job for all of it: no pass can run between the removal and the reading of the count, and
    // each error code is read right after the call that set it.
    m_thread.Run([&] {
        ASSERT_TRUE(m_server->RemoveLine(8));
        EXPECT_EQ(nullptr, m_server->GetLineRegistrations().Find(8));
        EXPECT_FALSE(m_server->RegisterLine(8, kExpiry));
        EXPECT_EQ(CMainServerSIP::kErrorNoLine, m_server->GetQuorErrorCode());
        EXPECT_FALSE(m_server->UnRegisterLine(8));
        EXPECT_EQ(CMainServerSIP::kErrorNoLine, m_server->GetQuorErrorCode());
        removedAt = m_server->GetLineRegistrations().GetSeconds();
    });
    // Taken after the removal, so a REGISTER that went out before it is not mistaken for a late
    // refresh.
    sentBefore = SentRegisters().size();
    // Past the point where the refresh was due (granted expiry less 5 s).
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    std::int64_t now = removedAt;
    // Waits 12 + 2 = 14 counted seconds past the removal. The last success came before the removal
    // and its refresh was due 7 after it, so a surviving refresh would have gone out by then.
    while (now < removedAt + kExpiry + 2 && std::chrono::steady_clock::now() < bound) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // The count is read in a job on the server thread, where it is advanced.
        m_thread.Run([&] { now = m_server->GetLineRegistrations().GetSeconds(); });
    }
    // Tells a count that stood still until the wall-clock bound from a real pass; without it the
    // comparison below could succeed with no time gone by.
    ASSERT_GE(now, removedAt + kExpiry + 2) << "the pool's seconds never advanced";
    EXPECT_EQ(sentBefore, SentRegisters().size());
    EXPECT_EQ(2u, m_target.CountEvents("LineRegisterSuccess 8")) << ::testing::PrintToString(m_target.Events());
    EXPECT_EQ(1u, m_target.CountEvents("LineUnRegisterSuccess 8"));
    // Given without a line number, so a failure of whatever line would count.
    EXPECT_EQ(0u, m_target.CountEvents("LineRegisterFailed"));
    EXPECT_EQ(0u, m_target.CountEvents("LineUnRegisterFailed"));
}

// sipp as a registrar that misbehaves.
class LineSippRegistrar : public LineKamailio {
protected:
    // Runs one scenario file of the source tree and returns true once the port is taken.
    bool StartSipp(const char* scenario)
    {
        const std::string path = std::string(QUOR_SOURCE_DIR) + "/tests/sip/server/scenarios/" + scenario;
        // The -m 1 limits sipp to a single call, so a scenario serves one registration attempt; -t
        // u1 uses one UDP socket, and the timeout of 120 s is longer than the 90 s a test waits.
        if (!m_sipp.Start({quortest::kSipp, "-sf", path, "-i", "127.0.0.1", "-p", std::to_string(m_kamPort), "-t",
                           "u1", "-m", "1", "-nostdin", "-timeout", "120s"},
                          m_dir.Path() / "sipp.log"))
            return false;
        // Ready once its socket is bound.
        for (int i = 0; i < 200; ++i) {
            // Looks at the port instead of sending a probe, since a probe could use up the
            // scenario's only call. Two hundred rounds of 50 ms give at least 10 s.
            if (quortest::LoopbackPortTaken(false, m_kamPort))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // Ends sipp, then hands over to the base, which must still run to stop the server on its own
    // thread.
    void TearDown() override
    {
        m_sipp.Kill();
        if (HasFailure())
            std::cerr << "sipp log:\n" << m_sipp.Log() << "\n";
        LineKamailio::TearDown();
    }
    quortest::PeerProcess m_sipp;
};

// A 100 ends the resending and gives the line a new, longer wait: 20 counted seconds from the
// Trying event, against 16 from the start when nothing answers at all.
TEST_F(LineSippRegistrar, TryingThenSilenceFailsTwentySecondsAfterThe100)
{
    QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(quortest::kSipp), quortest::kSipp);
    ASSERT_TRUE(StartSipp("uas-register-trying-then-silent.xml")) << m_sipp.Log();
    ASSERT_TRUE(Register(6, "alice", "alice-pw"));
    ASSERT_TRUE(m_target.WaitForEvents("LineRegisterFailed 6", 1, std::chrono::seconds(90))) << m_sipp.Log();
    EXPECT_EQ((std::vector<std::string>{"LineRegisterTrying 6", "LineRegisterFailed 6 408 Fail to register (time out)"}),
              m_target.Events());
    // The events were just compared in full, so index 0 is the Trying and index 1 the failure.
    EXPECT_EQ(20, m_target.seconds[1] - m_target.seconds[0]);
    EXPECT_EQ(1u, SentRegisters().size()) << "no resends after the 100";
}

// Each answer gets another challenge, and the third in a row ends the attempt with the registrar's
// 401.
TEST_F(LineSippRegistrar, EndlessChallengesFailAtTheBound)
{
    QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(quortest::kSipp), quortest::kSipp);
    ASSERT_TRUE(StartSipp("uas-register-challenge-always.xml")) << m_sipp.Log();
    ASSERT_TRUE(Register(7, "alice", "alice-pw"));
    ASSERT_TRUE(m_target.WaitForEvents("LineRegisterFailed 7")) << m_sipp.Log();
    EXPECT_EQ(std::vector<std::string>{"LineRegisterFailed 7 401 Unauthorized"}, m_target.Events());
    const auto sent = SentRegisters();
    // One bare REGISTER and two with credentials; the third challenge is not answered. The last
    // one must carry the nonce of the second challenge, which shows that the newest nonce is used
    // and not the first one again.
    ASSERT_EQ(3u, sent.size());
    EXPECT_NE(std::string::npos, Line(sent[2], "Authorization").find("nonce=\"always-2\"")) << sent[2];
}

}  // namespace
