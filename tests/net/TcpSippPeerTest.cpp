// sipp against the TCP part itself. As a UAC (-t t1 and -t tn) it calls a
// responder built on CQuorSocketTCP, whose replies leave through the handle
// of the request they answer; a capture on the loopback then shows every
// reply on the connection of its request. As a UAS (-t t1) it is the peer of
// the part's outgoing connections: send-by-address and a captured handle.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "net/CQuorSocketStreamParts.h"
#include "net/CQuorSocketTCP.h"
#include "platform/Socket.h"
#include "tests/net/NetTestSupport.h"
#include "tests/net/StreamTestSupport.h"
#include "tests/support/PeerTools.h"
#include "tests/support/SipAnswerer.h"
#include "tests/support/SippTools.h"

using namespace net_test;

namespace {

using quortest::kSipp;
using quortest::ReadText;
constexpr int kCalls = 1000;
constexpr int kRate = 250;
// With a connection per call sipp holds one connection for each open call; on a
// loaded machine more than the listener's per-source cap would be open at once
// and the cap would rightly refuse the rest, so sipp keeps fewer calls open.
constexpr int kOpenCalls = 100;
static_assert(kOpenCalls < quor_stream::kMaxAcceptedPerSource);

int FreeStreamPort()
{
    return quortest::FreeLoopbackPort(true);
}

int FreeDatagramPort()
{
    return quortest::FreeLoopbackPort(false);
}

// The SIP side of a responder: answers on the handle of each request.
class Responder : public CQuorSocketTCP {
public:
    void OnAccepted(CQuorSocketAddrHandle* h) override
    {
        std::lock_guard lock(m_mutex);
        m_accepted.insert(h->GetSocketSerial());
        ++accepted;
    }
    void OnDisconnected(CQuorSocketAddrHandle*) override { ++disconnected; }
    void OnRecvData(const char* data, int len, CQuorSocketAddrHandle* h) override
    {
        {
            std::lock_guard lock(m_mutex);
            if (!m_accepted.count(h->GetSocketSerial()))
                ++dataBeforeAccept;
        }
        CQuorString ip;
        int port = -1;
        h->GetAddrText(ip, port);
        std::vector<std::string> out;
        answerer.Answer(CQuorString::SubText(data, 0, len), ip, port, 1, out);
        for (const std::string& reply : out)
            h->SendRaw(reply.data(), static_cast<int>(reply.size()));
    }

    quortest::Answerer answerer;
    std::atomic<int> accepted{0};
    std::atomic<int> disconnected{0};
    std::atomic<int> dataBeforeAccept{0};

private:
    std::mutex m_mutex;
    std::set<std::uint64_t> m_accepted;
};

class SippPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(kSipp), "sipp");
        ASSERT_TRUE(dir.Create("quor-tcp-sipp"));
        ASSERT_TRUE(owner.Start("xTcpSippOwner"));
        sipp = quortest::SippRun(dir.Path());
        errors = sipp.Errors();
        stats = sipp.Stats();
    }
    void TearDown() override { owner.StopThread(); }

    // Runs sipp with the arguments after the common ones, to its end.
    int RunSipp(const std::string& args) { return sipp.Run(args); }
    std::string Logs() const { return sipp.Logs(); }
    static long StatColumn(const std::filesystem::path& file, const char* name)
    {
        return quortest::SippStatColumn(file, name);
    }

    quortest::TempDir dir;
    quortest::SippRun sipp{std::filesystem::path()};
    IoThread owner;
    std::filesystem::path errors;
    std::filesystem::path stats;
};

struct UacCase {
    const char* name;
    const char* transport;
    bool connectionPerCall;
};
class SippUacAgainstResponder : public SippPeer, public ::testing::WithParamInterface<UacCase> {};

TEST_P(SippUacAgainstResponder, EveryCallAnsweredOnItsOwnConnection)
{
    QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(quortest::kTshark), "tshark");
    std::unique_ptr<Responder> responder;
    int port = -1;
    owner.Run([&] {
        responder = std::make_unique<Responder>();
        CQuorString ip;
        if (responder->OpenListener("127.0.0.1", -1))
            responder->GetListenAddr("127.0.0.1", ip, port);
        responder->answerer.contactPort = port;
        responder->answerer.transportName = "tcp";
    });
    ASSERT_GT(port, 0);
    quortest::LoopbackCapture capture;
    ASSERT_TRUE(capture.Start(dir.Path(), "tcp", port)) << capture.Log();
    const int rc = RunSipp("-sn uac 127.0.0.1:" + std::to_string(port) + " -m " + std::to_string(kCalls) + " -r " +
                           std::to_string(kRate) + " -l " + std::to_string(kOpenCalls) + " -t " + GetParam().transport + " -p " +
                           std::to_string(FreeStreamPort()));
    ASSERT_TRUE(capture.Stop()) << capture.Log();
    EXPECT_EQ(rc, 0) << Logs();
    EXPECT_EQ(StatColumn(stats, "SuccessfulCall(C)"), kCalls) << Logs();
    EXPECT_EQ(StatColumn(stats, "FailedCall(C)"), 0) << Logs();
    EXPECT_EQ(responder->dataBeforeAccept.load(), 0);
    EXPECT_EQ(responder->answerer.unparsed.load(), 0);
    EXPECT_EQ(responder->answerer.failed.load(), 0);
    EXPECT_GE(responder->answerer.invites.load(), kCalls);
    EXPECT_GE(responder->answerer.byes.load(), kCalls);
    if (GetParam().connectionPerCall)
        EXPECT_GE(responder->accepted.load(), kCalls);
    else
        EXPECT_EQ(responder->accepted.load(), 1);
    std::string problems;
    const int replies = quortest::CheckRepliesOnTheirFlow(capture.File(), "tcp", port, problems);
    // 180 and 200 per INVITE, 200 per BYE.
    EXPECT_GE(replies, 3 * kCalls) << problems;
    EXPECT_TRUE(problems.empty()) << problems.substr(0, 4000);
    owner.Run([&] { responder.reset(); });
}

constexpr UacCase kUacCases[] = {
    {"one_connection", "t1", false},
    {"connection_per_call", "tn", true},
};
INSTANTIATE_TEST_SUITE_P(Transports, SippUacAgainstResponder, ::testing::ValuesIn(kUacCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the part's outgoing connections, with sipp's basic UAS as their peer

// A caller that places calls one after another, each answered call followed
// by its ACK and BYE, over send-by-address or over a captured handle.
class Caller : public CQuorSocketTCP {
public:
    Caller(int peerPort, bool viaHandle) : m_peerPort(peerPort), m_viaHandle(viaHandle) {}

    void OnConnected(CQuorSocketAddrHandle* h) override
    {
        ++connected;
        if (auto* node = dynamic_cast<CQuorSocketClientNodeTCP*>(h->GetOwner()))
            pendingAtConnected = static_cast<int>(node->GetPendingCount());
    }
    void OnConnectFailed(CQuorSocketAddrHandle*) override { ++connectFailed; }
    void OnRecvData(const char* data, int len, CQuorSocketAddrHandle*) override
    {
        const std::string m(data, static_cast<std::size_t>(len));
        if (m.rfind("SIP/2.0 200", 0) != 0)
            return;
        const std::string cseq = Header(m, "CSeq");
        if (cseq.find("INVITE") != std::string::npos) {
            const std::string to = Header(m, "To");
            Send(Request("ACK", 1, to));
            Send(Request("BYE", 2, to));
        } else if (cseq.find("BYE") != std::string::npos) {
            ++completed;
            if (completed < target)
                StartCall();
        }
    }

    // Owner thread.
    void StartCall()
    {
        ++m_call;
        Send(Request("INVITE", 1, "<sip:service@127.0.0.1:" + std::to_string(m_peerPort) + ">"));
    }
    bool Capture() { return CaptureConnection("127.0.0.1", m_peerPort, "", m_handle); }
    void DropHandle() { m_handle = CQuorSocketAddrHandle(); }

    int target = 0;
    std::atomic<int> completed{0};
    std::atomic<int> connected{0};
    std::atomic<int> connectFailed{0};
    std::atomic<int> pendingAtConnected{-1};

private:
    static std::string Header(const std::string& m, const char* name)
    {
        const std::string key = "\r\n" + std::string(name) + ":";
        const std::size_t at = m.find(key);
        if (at == std::string::npos)
            return {};
        std::size_t begin = at + key.size();
        while (begin < m.size() && m[begin] == ' ')
            ++begin;
        return m.substr(begin, m.find("\r\n", begin) - begin);
    }
    std::string Request(const char* method, int cseq, const std::string& to) const
    {
        const std::string n = std::to_string(m_call);
        const std::string sdp = std::string(method) == "INVITE"
                                    ? "v=0\r\no=quor 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                      "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n"
                                    : "";
        std::string m = std::string(method) + " sip:service@127.0.0.1:" + std::to_string(m_peerPort) +
                        " SIP/2.0\r\n"
                        "Via: SIP/2.0/TCP 127.0.0.1:5060;branch=z9hG4bK-" + n + "-" + method + "\r\n"
                        "Max-Forwards: 70\r\n"
                        "From: <sip:quor@127.0.0.1>;tag=caller-" + n + "\r\n"
                        "To: " + to + "\r\n"
                        "Call-ID: call-" + n + "@quor.test\r\n"
                        "CSeq: " + std::to_string(cseq) + " " + method + "\r\n"
                        "Contact: <sip:quor@127.0.0.1:5060;transport=tcp>\r\n";
        if (!sdp.empty())
            m += "Content-Type: application/sdp\r\n";
        m += "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
        return m;
    }
    void Send(const std::string& m)
    {
        if (m_viaHandle)
            m_handle.SendRaw(m.data(), static_cast<int>(m.size()));
        else
            SendTo(m.data(), static_cast<int>(m.size()), "127.0.0.1", m_peerPort);
    }

    const int m_peerPort;
    const bool m_viaHandle;
    int m_call = 0;
    CQuorSocketAddrHandle m_handle;
};

class SippUasAsPeer : public SippPeer {
protected:
    void TearDown() override
    {
        // m_pid is the shell that waits for sipp's exit status: sipp is its
        // child and goes first, or it would outlive the test. Once the
        // status is written the shell is gone, and its number may be some
        // other process's by now.
        if (m_pid > 0 && !std::filesystem::exists(m_rc))
            quortest::RunShell("pkill -KILL -P " + std::to_string(m_pid) + "; kill -KILL " + std::to_string(m_pid) +
                               " 2>/dev/null");
        SippPeer::TearDown();
    }
    // Starts sipp's UAS on port in the background and waits until it listens.
    bool StartUas(int port, int calls)
    {
        errors = dir.Path() / "errors.log";
        stats = dir.Path() / "stats.csv";
        m_rc = dir.Path() / "sipp.rc";
        const std::string command = std::string(kSipp) + " -sn uas -t t1 -i 127.0.0.1 -p " + std::to_string(port) +
                                    " -mp " + std::to_string(FreeDatagramPort()) + " -m " + std::to_string(calls) +
                                    " -nostdin -trace_err -error_file " + errors.string() +
                                    " -trace_stat -fd 1 -stf " + stats.string() + " > " +
                                    (dir.Path() / "screen.log").string() + " 2>&1";
        const quortest::ShellResult r =
            quortest::RunShell("( " + command + "; echo $? > " + m_rc.string() + " ) > /dev/null 2>&1 & echo $!");
        m_pid = std::atoi(r.output.c_str());
        const std::string listening = "ss -ltnH 'sport = :" + std::to_string(port) + "' | grep -q LISTEN";
        return m_pid > 0 && Eventually([&] { return quortest::RunShell(listening).status == 0; });
    }
    // sipp's exit status once it ended by itself; -1 when it did not.
    int WaitUas()
    {
        if (!Eventually([&] { return std::filesystem::exists(m_rc) && !ReadText(m_rc).empty(); }))
            return -1;
        m_pid = -1;
        return std::atoi(ReadText(m_rc).c_str());
    }
    static bool NoConnectionTo(int port)
    {
        return quortest::RunShell("ss -tnH state established '( dport = :" + std::to_string(port) + " )'")
                   .output.empty();
    }

    std::filesystem::path m_rc;
    int m_pid = -1;
};

TEST_F(SippUasAsPeer, SendByAddressRetriesAFailedConnectAndCarriesEveryCall)
{
    constexpr int kUasCalls = 100;
    const int port = FreeStreamPort();
    ASSERT_GT(port, 0);
    std::unique_ptr<Caller> caller;
    owner.Run([&] {
        caller = std::make_unique<Caller>(port, false);
        caller->target = kUasCalls;
        // Nobody listens yet: this INVITE is lost and the connection closes.
        caller->StartCall();
    });
    ASSERT_TRUE(Eventually([&] {
        bool closed = false;
        owner.Run([&] {
            auto* node = dynamic_cast<CQuorSocketClientNodeTCP*>(caller->GetRegistry().Find("127.0.0.1", port));
            closed = node && !node->IsOpened();
        });
        return closed;
    }));
    ASSERT_TRUE(StartUas(port, kUasCalls)) << Logs();
    owner.Run([&] { caller->StartCall(); });
    EXPECT_EQ(WaitUas(), 0) << Logs();
    EXPECT_EQ(caller->completed.load(), kUasCalls);
    EXPECT_EQ(StatColumn(stats, "SuccessfulCall(C)"), kUasCalls) << Logs();
    EXPECT_EQ(StatColumn(stats, "FailedCall(C)"), 0) << Logs();
    // Every call went over the one connection of the address; made by send,
    // it told the SIP side nothing but its data.
    owner.Run([&] {
        EXPECT_EQ(caller->GetRegistry().GetAddrCount(), 1u);
        EXPECT_EQ(caller->connected.load(), 0);
        EXPECT_EQ(caller->connectFailed.load(), 0);
        caller.reset();
    });
}

TEST_F(SippUasAsPeer, CapturedConnectionFlushesBeforeConnectedAndListenerReopenDropsIt)
{
    constexpr int kUasCalls = 20;
    const int port = FreeStreamPort();
    ASSERT_GT(port, 0);
    // More calls than are made: sipp still holds the connection when the
    // listener is opened again.
    ASSERT_TRUE(StartUas(port, 1000)) << Logs();
    std::unique_ptr<Caller> caller;
    bool captured = false;
    owner.Run([&] {
        caller = std::make_unique<Caller>(port, true);
        caller->target = kUasCalls;
        captured = caller->OpenListener("127.0.0.1", -1) && caller->Capture();
        // Sent at once: it waits in the pending list until the connection is made.
        caller->StartCall();
    });
    ASSERT_TRUE(captured);
    ASSERT_TRUE(Eventually([&] { return caller->completed.load() == kUasCalls; })) << Logs();
    EXPECT_EQ(caller->connected.load(), 1);
    EXPECT_EQ(caller->pendingAtConnected.load(), 0);
    EXPECT_FALSE(NoConnectionTo(port));
    bool reopened = false;
    owner.Run([&] {
        reopened = caller->OpenListener("127.0.0.1", -1);
        EXPECT_EQ(caller->GetRegistry().GetCapturedCount(), 0u);
    });
    EXPECT_TRUE(reopened);
    EXPECT_TRUE(Eventually([&] { return NoConnectionTo(port); }));
    owner.Run([&] {
        caller->DropHandle();
        caller.reset();
    });
    EXPECT_TRUE(Eventually([&] { return StatColumn(stats, "SuccessfulCall(C)") == kUasCalls; })) << Logs();
    EXPECT_EQ(StatColumn(stats, "FailedCall(C)"), 0) << Logs();
}

}  // namespace
