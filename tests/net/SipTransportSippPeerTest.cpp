// sipp's basic UAC against a responder built on the SIP transport facade,
// over UDP with one socket and over TCP with one connection or one per call.
// Every reply leaves through SendToHandle on the handle of the request it
// answers (over UDP a 200 to an INVITE again and again until its ACK
// comes); a loopback capture read by tshark then shows each reply on the
// flow its request came on.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "net/CQuorSocketLibSIP.h"
#include "runtime/CQuorThreadNodeUI.h"
#include "tests/net/NetTestSupport.h"
#include "tests/support/PeerTools.h"
#include "tests/support/SipAnswerer.h"
#include "tests/support/SippTools.h"

using namespace net_test;

namespace {

constexpr int kCalls = 2000;
constexpr int kRate = 200;

// The SIP side: parses each message and answers it on its handle. Made,
// started and destroyed on the thread that opens the network.
class Responder : public CQuorSocketLibSIP, public CQuorThreadTimerNodeUI {
public:
    ~Responder() override { StopTimer(); }

    quortest::Answerer answerer;
    std::atomic<int> accepted{0};
    std::atomic<int> wrongTransport{0};
    int transport = 0;

    // The 200s waiting for their ACK are looked at on this thread, as often
    // as their timers need.
    bool StartResending() { return StartTimer(this, 50); }

protected:
    void OnTimer() override { answerer.ResendDue(); }
    void OnAccepted(int t, CQuorSocketAddrHandle*) override
    {
        if (t != transport)
            ++wrongTransport;
        ++accepted;
    }
    void OnRecvData(int t, const char* data, int len, CQuorSocketAddrHandle* h) override
    {
        if (t != transport || h->GetAddr()->GetTransport() != transport)
            ++wrongTransport;
        std::vector<std::string> out;
        quortest::Answerer::Resend resend;
        if (t == kTransportUDP)
            resend = [this, flow = *h](const std::string& reply) {
                SendToHandle(flow, reply.data(), static_cast<int>(reply.size()));
            };
        answerer.Answer(CQuorString::SubText(data, 0, len), *h, out, std::move(resend));
        for (const std::string& reply : out)
            SendToHandle(*h, reply.data(), static_cast<int>(reply.size()));
    }
};

struct UacCase {
    const char* name;
    const char* sippTransport;                   // sipp's -t
    const char* wire;                            // "udp" or "tcp"
    int transport;
    bool connectionPerCall;
};

class SippAgainstFacade : public ::testing::TestWithParam<UacCase> {
protected:
    void SetUp() override
    {
        QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(quortest::kSipp), "sipp");
        QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(quortest::kTshark), "tshark");
        ASSERT_TRUE(dir.Create("quor-sip-facade-sipp"));
        ASSERT_TRUE(owner.Start("xSipFacadeOwner"));
    }
    void TearDown() override
    {
        owner.Run([&] { responder.reset(); });
        owner.StopThread();
    }

    quortest::TempDir dir;
    IoThread owner;
    std::unique_ptr<Responder> responder;
};

TEST_P(SippAgainstFacade, EveryCallAnsweredOnItsOwnFlow)
{
    const UacCase& c = GetParam();
    int port = -1;
    owner.Run([&] {
        responder = std::make_unique<Responder>();
        responder->transport = c.transport;
        responder->answerer.transportName = c.wire;
        CQuorString ip;
        if (responder->OpenNetwork(c.transport, "127.0.0.1", c.transport == 0 ? 0 : -1, "")
            && responder->SetSocketBufferSize(c.transport, 20000000, 20000000) && responder->StartResending())
            responder->GetListenAddr(c.transport, "127.0.0.1", ip, port);
        responder->answerer.contactPort = port;
    });
    ASSERT_GT(port, 0);
    quortest::LoopbackCapture capture;
    ASSERT_TRUE(capture.Start(dir.Path(), c.wire, port)) << capture.Log();
    quortest::SippRun sipp(dir.Path());
    const int rc = sipp.Run("-sn uac 127.0.0.1:" + std::to_string(port) + " -m " + std::to_string(kCalls) + " -r " +
                            std::to_string(kRate) + " -t " + c.sippTransport + " -p " +
                            std::to_string(quortest::FreeLoopbackPort(c.transport != 0)));
    ASSERT_TRUE(capture.Stop()) << capture.Log();
    EXPECT_EQ(rc, 0) << sipp.Logs();
    EXPECT_EQ(sipp.Stat("SuccessfulCall(C)"), kCalls) << sipp.Logs();
    EXPECT_EQ(sipp.Stat("FailedCall(C)"), 0) << sipp.Logs();
    EXPECT_EQ(responder->wrongTransport.load(), 0);
    EXPECT_EQ(responder->answerer.unparsed.load(), 0);
    EXPECT_EQ(responder->answerer.failed.load(), 0);
    EXPECT_GE(responder->answerer.invites.load(), kCalls);
    EXPECT_GE(responder->answerer.byes.load(), kCalls);
    if (c.transport == 0)
        EXPECT_EQ(responder->accepted.load(), 0);
    else if (c.connectionPerCall)
        EXPECT_GE(responder->accepted.load(), kCalls);
    else
        EXPECT_EQ(responder->accepted.load(), 1);
    std::string problems;
    const int replies = quortest::CheckRepliesOnTheirFlow(capture.File(), c.wire, port, problems);
    // 180 and 200 per INVITE, 200 per BYE.
    EXPECT_GE(replies, 3 * kCalls) << problems;
    EXPECT_TRUE(problems.empty()) << problems.substr(0, 4000);
}

constexpr UacCase kUacCases[] = {
    {"udp_one_socket", "u1", "udp", 0, false},
    {"tcp_one_connection", "t1", "tcp", 1, false},
    {"tcp_connection_per_call", "tn", "tcp", 1, true},
};
INSTANTIATE_TEST_SUITE_P(Transports, SippAgainstFacade, ::testing::ValuesIn(kUacCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
