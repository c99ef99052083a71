// Route sets as outside proxies make them: two kamailio instances in a row,
// each record-routing with its rr module, between a calling and an answering
// dialog of ours. The answering side reads the Record-Routes in header
// order, the calling side in reverse (RFC 3261 section 12.1); the ACK, the
// BYE and its answer then travel through both proxies by loose routing, so
// kamailio itself judges the Route headers we write.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/Ipv4Address.h"
#include "runtime/CQuorThreadArena.h"
#include "sip/message/CMsgSIP.h"
#include "sip/server/CSIP.h"
#include "sip/server/CSendEnvelopeSIP.h"
#include "tests/sip/server/ServerTestSupport.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/PeerTools.h"
#include "tests/support/SippTools.h"

namespace {

using servertest::UdpPeer;
constexpr const char* kKamailio = "/usr/sbin/kamailio";
constexpr auto kWait = std::chrono::seconds(20);

CPeerAddrSIP Peer(int port)
{
    std::uint32_t number = 0;
    QuorParseIPv4("127.0.0.1", number);
    CQuorSocketAddrHandle handle;
    handle.AttachNew(new CQuorSocketAddr(number, "127.0.0.1", port, 0, -1), 7);
    return CPeerAddrSIP(handle);
}

// One stateless record-routing proxy: new requests go on to next, requests
// with our Route go where loose routing says.
class Proxy {
public:
    // kamailio's main process takes its workers down only when asked to end.
    ~Proxy() { m_process.Terminate(std::chrono::milliseconds(kWait)); }
    bool Start(const std::filesystem::path& dir, int port, int next)
    {
        m_port = port;
        std::filesystem::create_directories(dir);
        const std::string cfg = "#!KAMAILIO\n"
                                "debug=2\nlog_stderror=yes\nfork=yes\nchildren=1\ndisable_tcp=yes\nauto_aliases=no\n"
                                "listen=udp:127.0.0.1:" + std::to_string(port) + "\n"
                                "mpath=\"/usr/lib/x86_64-linux-gnu/kamailio/modules/\"\n"
                                "loadmodule \"sl.so\"\nloadmodule \"rr.so\"\n"
                                "request_route {\n"
                                "    if (loose_route()) {\n        forward();\n        exit;\n    }\n"
                                "    record_route();\n"
                                "    forward(\"127.0.0.1\", " + std::to_string(next) + ");\n"
                                "}\n";
        quortest::WriteFile(dir / "proxy.cfg", cfg.data(), cfg.size());
        if (!m_process.Start({kKamailio, "-f", (dir / "proxy.cfg").string(), "-DD", "-E", "-n", "1", "-Y",
                              dir.string(), "-w", dir.string()},
                             dir / "proxy.log", true))
            return false;
        // The workers report in only after the main process bound the
        // port; one that lost the port to another program exits before.
        return m_process.WaitForLog("available during runtime", std::chrono::milliseconds(kWait));
    }
    int Port() const { return m_port; }
    std::string Log() const { return m_process.Log(); }
    // Whether the start failed because another program held the port.
    bool LostItsPort() const { return Log().find("Address already in use") != std::string::npos; }

private:
    quortest::PeerProcess m_process;
    int m_port = -1;
};

// Our side of the wire: the envelope adds Via and Contact; the text goes to
// where the message resolved.
bool Send(UdpPeer& from, const CMsgSIP& msg)
{
    CSendEnvelopeSIP envelope(msg);
    int kind = -1, transport = 0, port = -1;
    CQuorString ip, branch;
    CPeerAddrSIP peer;
    if (!envelope.GetDestination(kind, transport, ip, port, peer))
        return false;
    envelope.SetContact("127.0.0.1", from.Port());
    envelope.GetMessage().GetBranch(branch);
    envelope.SetVia("127.0.0.1", from.Port(), branch);
    CQuorString text;
    return envelope.GetMessage().ToText(text) && from.SendTo(port, text.GetBuffer(), ip);
}

// Sends msg from one socket until it arrives at the other: over UDP a
// datagram may be lost on a busy machine, so the sender repeats it every
// 500 ms as SIP's own retransmission would (RFC 3261 section 17.1.1.2);
// stateless proxies forward every copy alike. Late copies of an earlier
// message are passed over: only a message of the expected method (a
// response to it, for responses) is taken.
bool Relay(UdpPeer& from, const CMsgSIP& out, UdpPeer& at, CMsgSIP& msg, std::string& text, int sourcePort)
{
    CQuorString method;
    int unused = 0;
    out.GetCSeqNumber(method, unused);
    const bool response = !out.IsRequest();
    const auto end = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < end) {
        if (!Send(from, out))
            return false;
        for (text = at.Receive(std::chrono::milliseconds(500)); !text.empty();
             text = at.Receive(std::chrono::milliseconds(50))) {
            if (!msg.Parse(text.c_str()))
                return false;
            CQuorString got;
            int number = 0;
            msg.GetCSeqNumber(got, number);
            if (got.EqualsNoCase(method) && msg.IsRequest() == !response) {
                msg.SetAddress(Peer(sourcePort));
                return true;
            }
        }
    }
    return false;
}

std::string StartLine(const std::string& text) { return text.substr(0, text.find("\r\n")); }

class KamailioRoutes : public ::testing::Test {
protected:
    void SetUp() override
    {
        QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(kKamailio), kKamailio);
        ASSERT_TRUE(m_dir.Create("quor-kamailio"));
        ASSERT_TRUE(StartProxy(m_inner, "inner", m_uas.Port())) << m_inner->Log();
        ASSERT_TRUE(StartProxy(m_outer, "outer", m_inner->Port())) << m_outer->Log();
    }
    void TearDown() override
    {
        if (HasFailure() && m_outer)
            ADD_FAILURE() << "outer proxy:\n" << m_outer->Log() << "\ninner proxy:\n" << m_inner->Log();
    }

    // A proxy towards next, up once this returns true. kamailio reads a
    // listen port of 0 as its default 5060, so it gets a port probed free,
    // which another program may take before kamailio binds it: only a start
    // that failed on that is tried again, on another port.
    bool StartProxy(std::unique_ptr<Proxy>& proxy, const char* name, int next)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            proxy = std::make_unique<Proxy>();
            if (proxy->Start(m_dir.Path() / (name + std::to_string(attempt)), quortest::FreeLoopbackPort(false), next))
                return true;
            if (!proxy->LostItsPort())
                return false;
        }
        return false;
    }

    CQuorScopedArena m_arena;
    quortest::TempDir m_dir;
    UdpPeer m_uac, m_uas;
    std::unique_ptr<Proxy> m_outer, m_inner;
};

TEST_F(KamailioRoutes, BothSidesRouteThroughRecordRoutingProxies)
{
    const std::string uasUri = "sip:bob@127.0.0.1:" + std::to_string(m_uas.Port());
    CSIP caller("");
    CMsgSIP invite;
    CQuorString inviteBranch;
    invite.SetAddress(Peer(m_outer->Port()));
    ASSERT_TRUE(caller.BuildInvite(invite, "<sip:alice@127.0.0.1>", ("<" + uasUri + ">").c_str(), uasUri.c_str(), "",
                                   "", "", "", inviteBranch));
    // The answering side: Record-Routes in header order, the inner proxy first.
    CMsgSIP received;
    std::string text;
    ASSERT_TRUE(Relay(m_uac, invite, m_uas, received, text, m_inner->Port()));
    CQuorString callId;
    received.GetCallId(callId);
    CSIP callee(callId);
    ASSERT_TRUE(callee.SetupFromInvite(received)) << text;
    ASSERT_EQ(2, callee.GetRouteSet().GetCount()) << text;
    const std::string innerPort = ":" + std::to_string(m_inner->Port()) + ";lr";
    const std::string outerPort = ":" + std::to_string(m_outer->Port()) + ";lr";
    EXPECT_NE(std::string::npos, std::string(callee.GetRouteSet().GetHead()->value).find(innerPort));
    EXPECT_NE(std::string::npos, std::string(callee.GetRouteSet().GetTail()->value).find(outerPort));

    CMsgSIP ok;
    ASSERT_TRUE(callee.BuildAnswerOk(ok, received, ""));
    // The calling side: the same routes reversed, the outer proxy first.
    CMsgSIP answer;
    ASSERT_TRUE(Relay(m_uas, ok, m_uac, answer, text, m_outer->Port()));
    ASSERT_TRUE(answer.Is2xx()) << text;
    ASSERT_TRUE(caller.MatchesResponse(answer));
    caller.UpdateFromFinal(answer);
    ASSERT_EQ(2, caller.GetRouteSet().GetCount());
    EXPECT_NE(std::string::npos, std::string(caller.GetRouteSet().GetHead()->value).find(outerPort));
    EXPECT_EQ(std::string(callee.GetRemoteTag()), std::string(caller.GetLocalTag()));
    EXPECT_EQ(std::string(callee.GetLocalTag()), std::string(caller.GetRemoteTag()));

    CMsgSIP ack;
    ASSERT_TRUE(caller.BuildAck(ack, answer, inviteBranch));
    ASSERT_TRUE(Relay(m_uac, ack, m_uas, received, text, m_inner->Port()));
    EXPECT_EQ("ACK " + uasUri + ";transport=udp SIP/2.0", StartLine(text));
    EXPECT_TRUE(callee.MatchesRequest(received)) << text;
    EXPECT_TRUE(callee.IsInviteCSeq(received));
    EXPECT_EQ(std::string::npos, text.find("\r\nRoute:")) << "both proxies took their Route off";

    // The callee hangs up: the BYE goes the other way through both proxies.
    CMsgSIP bye;
    ASSERT_TRUE(callee.BuildBye(bye, "", "", "", "", ""));
    ASSERT_TRUE(Relay(m_uas, bye, m_uac, received, text, m_outer->Port()));
    EXPECT_EQ("BYE sip:alice@127.0.0.1:" + std::to_string(m_uac.Port()) + ";transport=udp SIP/2.0", StartLine(text));
    EXPECT_TRUE(caller.MatchesRequest(received)) << text;

    CMsgSIP byeOk;
    ASSERT_TRUE(caller.BuildResponse(byeOk, received, 200, "OK", "", ""));
    ASSERT_TRUE(Relay(m_uac, byeOk, m_uas, received, text, m_inner->Port()));
    EXPECT_TRUE(received.Is2xx()) << text;
    EXPECT_TRUE(callee.MatchesResponse(received)) << text;
}

}  // namespace
