// The server object's TLS listener against openssl s_client: the peer
// verifies our certificate against the test CA, sends requests on its one
// connection and reads our answers on that same connection: OPTIONS gets
// 200 with our User-Agent and a TLS Contact, an unknown method 405; and the
// bounds on accepted TLS connections: an idle and a slow s_client are closed
// after the time-outs while one that sent a message stays, and the caps per
// source and in total refuse with a report while another source is served.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "net/CQuorLibOpenTLS.h"
#include "net/CQuorSocketStreamParts.h"
#include "net/CQuorSocketSysIP.h"
#include "tests/sip/server/ServerTestSupport.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/PeerTools.h"

namespace {

using namespace servertest;
using namespace std::chrono_literals;

constexpr int kTls = 2;

std::string TlsData(const char* name)
{
    return std::string(QUOR_TLS_TEST_DATA) + "/" + name;
}

// A request as a phone on a TLS connection sends it.
std::string TlsRequest(const char* method, const char* callId, int cseq)
{
    const std::string m = method;
    return m + " sip:server@127.0.0.1 SIP/2.0\r\n"
               "Via: SIP/2.0/TLS 127.0.0.1:5061;branch=z9hG4bK" + callId + ";rport\r\n"
               "From: <sips:peer@127.0.0.1>;tag=tls1\r\n"
               "To: <sips:server@127.0.0.1>\r\n"
               "Call-ID: " + callId + "@127.0.0.1\r\n"
               "CSeq: " + std::to_string(cseq) + " " + m + "\r\n"
               "Contact: <sips:peer@127.0.0.1:5061>\r\n"
               "Max-Forwards: 70\r\n"
               "Content-Length: 0\r\n\r\n";
}

// The header block of the first response in text whose CSeq is cseq; empty
// when there is none yet.
std::string ResponseWithCSeq(const std::string& text, const std::string& cseq)
{
    for (std::size_t at = text.find("SIP/2.0 "); at != std::string::npos; at = text.find("SIP/2.0 ", at + 1)) {
        const std::size_t end = text.find("\r\n\r\n", at);
        if (end == std::string::npos)
            return "";
        const std::string block = text.substr(at, end + 2 - at);
        if (Header(block, "CSeq") == cseq)
            return block;
    }
    return "";
}

class ServerTls : public ServerFixture {
protected:
    void SetUp() override
    {
        QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled("openssl"), "openssl");
        // A peer that goes away while we write must not end the run.
        std::signal(SIGPIPE, SIG_IGN);
        CQuorLibOpenTLS::SetTrustFile(TlsData("ca.pem").c_str());
        ServerFixture::SetUp();
        ASSERT_TRUE(m_dir.Create("quor-server-tls"));
    }
    void TearDown() override
    {
        m_peer.Kill();
        ServerFixture::TearDown();
        CQuorLibOpenTLS::SetTrustFile("");
        if (HasFailure())
            ADD_FAILURE() << "--- s_client\n" << m_peer.Log().substr(0, 8000);
    }
    // The TLS listener on 127.0.0.1 with our test identity; its port, or -1.
    int OpenTls()
    {
        int port = -1;
        OnServer([&] {
            if (!m_server->OpenNetwork(kTls, "127.0.0.1", -1, TlsData("good-identity.pem").c_str()))
                return;
            CQuorString ip;
            if (!m_server->GetListenAddr(kTls, "127.0.0.1", ip, port))
                port = -1;
        });
        return port;
    }
    // Waits until the peer has read the response of that CSeq; its headers.
    std::string AwaitResponse(const std::string& cseq) { return AwaitResponse(m_peer, cseq); }
    static std::string AwaitResponse(const quortest::PeerProcess& peer, const std::string& cseq)
    {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        std::string block;
        while ((block = ResponseWithCSeq(peer.Log(), cseq)).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);   // polling the peer's log, bounded
        return block;
    }
    // An s_client on port from source that trusts our test CA, logging to name.
    bool StartClient(quortest::PeerProcess& peer, int port, const char* name, const char* source = "127.0.0.1")
    {
        return peer.Start({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-bind",
                           std::string(source) + ":0", "-CAfile", TlsData("ca.pem"), "-verify_return_error",
                           "-verify_ip", "127.0.0.1", "-nocommands"},
                          m_dir.Path() / name);
    }

    quortest::TempDir m_dir;
    quortest::PeerProcess m_peer;
};

TEST_F(ServerTls, OptionsOverTlsGets200OnTheSameConnection)
{
    const int port = OpenTls();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(m_peer.Start({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-CAfile",
                              TlsData("ca.pem"), "-verify_return_error", "-verify_ip", "127.0.0.1", "-nocommands"},
                             m_dir.Path() / "s_client.log"));
    ASSERT_TRUE(m_peer.WaitForLog("Verify return code: 0 (ok)", 30s)) << "our certificate was not accepted";

    ASSERT_TRUE(m_peer.Write(TlsRequest("OPTIONS", "tls-options", 1)));
    const std::string ok = AwaitResponse("1 OPTIONS");
    ASSERT_FALSE(ok.empty()) << "no answer to the OPTIONS on the connection";
    EXPECT_EQ("SIP/2.0 200 OK", StartLine(ok)) << ok;
    EXPECT_EQ("QuorServerAiSDK/v2.0.0.2", Header(ok, "User-Agent")) << ok;
    EXPECT_EQ(0u, Header(ok, "Via").find("SIP/2.0/TLS 127.0.0.1:5061;branch=z9hG4bKtls-options")) << ok;
    EXPECT_EQ("tls-options@127.0.0.1", Header(ok, "Call-ID")) << ok;
    EXPECT_NE(std::string::npos, Header(ok, "Contact").find(":" + std::to_string(port) + ";transport=tls>")) << ok;
    const std::string peerKey = m_server->LastKey();
    EXPECT_EQ(0u, peerKey.find_first_of("0123456789")) << "the key starts with the peer's port: " << peerKey;
    const long long connection = m_server->LastConnectionId();
    EXPECT_NE(-1, connection) << "a TLS connection has an id";
    EXPECT_EQ(":127.0.0.1:" + std::to_string(static_cast<unsigned long long>(connection)),
              peerKey.substr(peerKey.find(':'))) << "and the key ends in it";

    // The connection stays usable: the next request on it gets its own answer there.
    ASSERT_TRUE(m_peer.Write(TlsRequest("FROB", "tls-frob", 2)));
    const std::string no = AwaitResponse("2 FROB");
    ASSERT_FALSE(no.empty()) << "no answer to the second request on the connection";
    EXPECT_EQ("SIP/2.0 405 Method Not Allowed", StartLine(no)) << no;
    EXPECT_EQ(peerKey, m_server->LastKey()) << "both requests came from the one peer";
    EXPECT_EQ(2, m_server->entered.load());

    m_peer.CloseInput();
    EXPECT_EQ(0, m_peer.Wait(30s));
    EXPECT_TRUE(m_target.Errors().empty());
}

// The bounds of accepted connections, shortened for the test.
class ServerTlsBounds : public ServerTls {
protected:
    static constexpr unsigned kIdleMs = 1000;
    static constexpr unsigned kIncompleteMs = 1000;
    void SetUp() override
    {
        CQuorSocketSysIP::SetStreamTimeoutsForTest(kIdleMs, kIncompleteMs);
        ServerTls::SetUp();
    }
    void TearDown() override
    {
        ServerTls::TearDown();
        CQuorSocketSysIP::SetStreamTimeoutsForTest(0, 0);
        quor_stream::SetAcceptCapsForTest(0, 0);
    }
};

TEST_F(ServerTlsBounds, IdleAndSlowConnectionsAreClosedAfterTheirTimeOuts)
{
    const int port = OpenTls();
    ASSERT_GT(port, 0);
    quortest::PeerProcess idle, slow;
    ASSERT_TRUE(StartClient(m_peer, port, "served.log"));
    ASSERT_TRUE(StartClient(idle, port, "idle.log"));
    ASSERT_TRUE(StartClient(slow, port, "slow.log"));
    for (const quortest::PeerProcess* p : {&m_peer, &idle, &slow})
        ASSERT_TRUE(p->WaitForLog("Verify return code: 0 (ok)", 30s)) << p->Log();
    ASSERT_TRUE(m_peer.Write(TlsRequest("OPTIONS", "tls-served", 1)));
    ASSERT_EQ("SIP/2.0 200 OK", StartLine(AwaitResponse("1 OPTIONS")));

    // One byte every 100 ms: always some traffic, never a whole message. The
    // server ends the connection and s_client ends with it.
    const std::string text = TlsRequest("OPTIONS", "tls-slow", 1);
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i + 4 < text.size() && slow.Running(); ++i) {
        slow.Write(text.substr(i, 1));
        std::this_thread::sleep_for(100ms);
        if (std::chrono::steady_clock::now() - start > 10s)
            break;
    }
    EXPECT_FALSE(slow.Running()) << "the slow connection outlived the incomplete-message limit";
    EXPECT_NE(-1, idle.Wait(10s)) << "the idle connection outlived the idle time-out";

    // A connection that has carried a message is left to its peer.
    std::this_thread::sleep_for(std::chrono::milliseconds(kIdleMs + kIncompleteMs + 500));
    EXPECT_TRUE(m_peer.Running());
    ASSERT_TRUE(m_peer.Write(TlsRequest("OPTIONS", "tls-served", 2)));
    EXPECT_EQ("SIP/2.0 200 OK", StartLine(AwaitResponse("2 OPTIONS")));
}

TEST_F(ServerTlsBounds, CapsHoldPerSourceAndInTotalWithAReport)
{
    SocketSink sink;
    CQuorSocketSysIP::SetStreamTimeoutsForTest(60000, 60000);
    quor_stream::SetAcceptCapsForTest(1, 2);
    const int port = OpenTls();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(StartClient(m_peer, port, "first.log"));
    ASSERT_TRUE(m_peer.WaitForLog("Verify return code: 0 (ok)", 30s)) << m_peer.Log();

    // A second from the same source is refused before its handshake.
    quortest::PeerProcess same;
    ASSERT_TRUE(StartClient(same, port, "same.log"));
    EXPECT_NE(-1, same.Wait(10s)) << "the second connection from one source was kept";
    EXPECT_NE(std::string::npos, same.Log().find("no peer certificate available")) << same.Log();
    EXPECT_TRUE(sink.Has("accepted connections from this address"));

    // Another source is served beside it, up to the total.
    quortest::PeerProcess other;
    ASSERT_TRUE(StartClient(other, port, "other.log", "127.0.0.2"));
    ASSERT_TRUE(other.WaitForLog("Verify return code: 0 (ok)", 30s)) << other.Log();
    ASSERT_TRUE(other.Write(TlsRequest("OPTIONS", "tls-other", 1)));
    EXPECT_EQ("SIP/2.0 200 OK", StartLine(AwaitResponse(other, "1 OPTIONS"))) << "another source is served";
    quortest::PeerProcess third;
    ASSERT_TRUE(StartClient(third, port, "third.log", "127.0.0.3"));
    EXPECT_NE(-1, third.Wait(10s)) << "the third connection passes the total of two";
    EXPECT_TRUE(sink.Has("accepted connections in all"));

    // The first is still served.
    ASSERT_TRUE(m_peer.Write(TlsRequest("OPTIONS", "tls-first", 1)));
    EXPECT_EQ("SIP/2.0 200 OK", StartLine(AwaitResponse("1 OPTIONS")));
}

}  // namespace
