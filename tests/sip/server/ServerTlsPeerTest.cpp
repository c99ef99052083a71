// The server object's TLS listener against openssl s_client: the peer
// verifies our certificate against the test CA, sends requests on its one
// connection and reads our answers on that same connection: OPTIONS gets
// 200 with our User-Agent and a TLS Contact, an unknown method 405.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "net/CQuorLibOpenTLS.h"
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
    std::string AwaitResponse(const std::string& cseq)
    {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        std::string block;
        while ((block = ResponseWithCSeq(m_peer.Log(), cseq)).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);   // polling the peer's log, bounded
        return block;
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

}  // namespace
