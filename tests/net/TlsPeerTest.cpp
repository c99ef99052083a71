// The TLS part against openssl s_client (SIP OPTIONS to our listener) and
// openssl s_server (our outgoing connections), both started here on
// 127.0.0.1 with ports of our choosing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/net/TlsTestSupport.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/PeerTools.h"
#include "tests/support/SippTools.h"

using namespace net_test;
using namespace std::chrono_literals;

namespace {

// Gives the header's line including its closing line break, ready to be appended to a reply, or an
// empty string if there is none. The search key starts with a line break, so "To" does not match
// inside "X-To".
std::string HeaderLine(const std::string& message, const char* name)
{
    const std::string key = std::string("\r\n") + name + ":";
    const auto at = message.find(key);
    if (at == std::string::npos)
        return {};
    const auto end = message.find("\r\n", at + 2);
    // at + 2 skips the leading line break, and the length end - at takes in the closing one. With
    // at = 10 and end = 30, 20 characters are taken from position 12, and the last two are the
    // line break.
    return message.substr(at + 2, end - at);
}

// Answers every OPTIONS with 200 OK over the connection it came on.
class OptionsResponder : public TlsTransport {
public:
    void OnRecvData(const char* data, int len, CQuorSocketAddrHandle* h) override
    {
        // The base class records the message first, so the Data event exists before the reply goes
        // out.
        TlsTransport::OnRecvData(data, len, h);
        const std::string request(data, static_cast<std::size_t>(len));
        // With position 0, rfind tests only the start of the text. Anything else, such as the 200
        // OK sent by s_server, is recorded but not answered.
        if (request.rfind("OPTIONS ", 0) != 0)
            return;
        std::string reply = "SIP/2.0 200 OK\r\n";
        for (const char* name : {"Via", "From", "To", "Call-ID", "CSeq"})
            reply += HeaderLine(request, name);
        reply += "Allow: INVITE, ACK, BYE, CANCEL, OPTIONS\r\nContent-Length: 0\r\n\r\n";
        h->SendRaw(reply.data(), static_cast<int>(reply.size()));
    }
};

// n goes into the branch, tag, Call-ID and CSeq, so a request can be found again in a log:
// Options(3) shows up as "CSeq: 3 OPTIONS". The text stays below 300 characters, well within the
// buffer; snprintf would cut a longer one silently.
std::string Options(int n)
{
    char text[512];
    std::snprintf(text, sizeof text,
                  "OPTIONS sip:quor@127.0.0.1 SIP/2.0\r\n"
                  "Via: SIP/2.0/TLS 127.0.0.1:5061;branch=z9hG4bK-peer-%d\r\n"
                  "Max-Forwards: 70\r\n"
                  "From: <sip:peer@127.0.0.1>;tag=peer%d\r\n"
                  "To: <sip:quor@127.0.0.1>\r\n"
                  "Call-ID: options-%d@127.0.0.1\r\n"
                  "CSeq: %d OPTIONS\r\n"
                  "Content-Length: 0\r\n\r\n",
                  n, n, n, n);
    return text;
}

int FreePort()
{
    return quortest::FreeLoopbackPort(true);
}

class TlsPeer : public TlsFixture {
protected:
    void SetUp() override
    {
        // Checked before the base fixture starts anything, so there is nothing to undo where the
        // tool is missing.
        QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled("openssl"), "openssl");
        TlsFixture::SetUp();
        owner.Run([&] { tls = std::make_unique<OptionsResponder>(); });
        ASSERT_TRUE(dir.Create("quor-tls-peer"));
    }
    void TearDown() override
    {
        if (HasFailure())
            std::printf("--- peer log\n%s\n---\n", peer.Log().c_str());
        // Not every test waits for its peer to exit, so a process that is still running is ended
        // here. The log has been printed by then if the test failed.
        peer.Kill();
        TlsFixture::TearDown();
    }
    std::filesystem::path Log() const { return dir.Path() / "peer.log"; }

    // Declared before peer, so the directory that holds the log is removed only after the process
    // object is gone.
    quortest::TempDir dir;
    quortest::PeerProcess peer;
};

// --- s_client against our listener

struct VersionCase {
    const char* name;
    std::vector<std::string> args;
    bool completes;
    // The version name that s_client prints after "New, ". It is empty, and not looked at, where
    // the handshake is refused.
    const char* protocol;
};

class ClientVersion : public TlsPeer, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(ClientVersion, ExchangesOptionsOrIsRefused)
{
    const VersionCase& c = GetParam();
    ASSERT_TRUE(Listen(TlsData("good-identity.pem")));
    // -verify_return_error makes s_client give up if our certificate does not verify, and
    // -verify_ip ties the certificate to the address. -nocommands stops it from taking certain
    // letters at the start of an input line as commands instead of data.
    std::vector<std::string> argv = {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(listenPort),
                                     "-CAfile", TlsData("ca.pem"), "-verify_return_error", "-verify_ip", "127.0.0.1",
                                     "-nocommands"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ASSERT_TRUE(peer.Start(argv, Log()));
    // The refused client has to fail by itself. Accepted is not reported for a connection whose
    // handshake fails, so the transport ends with no peer and no events at all.
    if (!c.completes) {
        EXPECT_NE(peer.Wait(30s), 0);
        EXPECT_TRUE(Eventually([&] { return PeerCount() == 0u; }));
        EXPECT_TRUE(tls->Events().empty());
        return;
    }
    // The request is written only after this line, which s_client prints once the handshake is
    // done and the certificate has been checked.
    ASSERT_TRUE(peer.WaitForLog("Verify return code: 0 (ok)", 30s));
    const std::string request = Options(1);
    ASSERT_TRUE(peer.Write(request));
    ASSERT_TRUE(peer.WaitForLog("SIP/2.0 200 OK", 30s));
    const std::string log = peer.Log();
    EXPECT_NE(log.find("CSeq: 1 OPTIONS"), std::string::npos);
    EXPECT_NE(log.find(std::string("New, ") + c.protocol), std::string::npos);
    // The end of its input makes s_client close the connection and exit, which in turn brings the
    // Disconnected event waited for below.
    peer.CloseInput();
    EXPECT_EQ(peer.Wait(30s), 0);
    ASSERT_TRUE(WaitCount(TransportEvent::Disconnected, 1));
    const auto events = tls->Events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, TransportEvent::Accepted);
    EXPECT_EQ(events[1].kind, TransportEvent::Data);
    EXPECT_EQ(events[1].data, request);
    EXPECT_TRUE(events[1].handle.IsTLS());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClientVersion,
    ::testing::Values(VersionCase{"tls1_2", {"-tls1_2"}, true, "TLSv1.2"},
                      VersionCase{"tls1_3", {"-tls1_3"}, true, "TLSv1.3"},
                      // The client is let to offer TLS 1.1, so the refusal is ours.
                      VersionCase{"tls1_1", {"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"}, false, ""}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(TlsPeer, ClientThatClosesRightAfterSendingIsHeardToTheEnd)
{
    ASSERT_TRUE(Listen(TlsData("good-identity.pem")));
    // -quiet also makes s_client ignore the end of its input, which would keep the connection
    // open. -no_ign_eof cancels that, so CloseInput really ends the connection.
    ASSERT_TRUE(peer.Start({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(listenPort),
                            "-CAfile", TlsData("ca.pem"), "-verify_return_error", "-nocommands", "-quiet",
                            "-no_ign_eof"},
                           Log()));
    std::string burst;
    std::vector<std::string> sent;
    for (int i = 0; i < 5; ++i) {
        sent.push_back(Options(10 + i));
        burst += sent.back();
    }
    // Read by s_client once it is connected; the end of its input ends the connection.
    ASSERT_TRUE(peer.Write(burst));
    peer.CloseInput();
    ASSERT_TRUE(WaitCount(TransportEvent::Disconnected, 1));
    std::vector<std::string> got;
    for (const TransportEvent& e : tls->Events()) {
        if (e.kind == TransportEvent::Data)
            got.push_back(e.data);
    }
    // Five requests went out as one burst and have to come back as five Data events in the same
    // order, with the disconnect after them.
    EXPECT_EQ(got, sent);
    EXPECT_EQ(tls->Events().back().kind, TransportEvent::Disconnected);
    // Only collects the process. Its exit status is not checked, since the replies may still be on
    // their way when the client leaves.
    peer.Wait(30s);
}

// --- our outgoing connections against s_server

struct ServerCase {
    const char* name;
    const char* identity;                        // certificate and key of data/tls
    // Serves both as the address to connect to and as the name the server's certificate has to
    // carry.
    const char* connectTo;
    bool connects;
    std::vector<std::string> args;
};

class OutgoingToServer : public TlsPeer, public ::testing::WithParamInterface<ServerCase> {};

TEST_P(OutgoingToServer, ConnectsOnlyToTheNamedTrustedServer)
{
    const ServerCase& c = GetParam();
    const int port = FreePort();
    ASSERT_GT(port, 0);
    // -tlsextdebug prints the extensions the client sent, which the SNI check further down reads
    // from the log. -naccept 1 lets the server end after one connection.
    std::vector<std::string> argv = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                                     "-cert", TlsData((std::string(c.identity) + ".pem").c_str()),
                                     "-key", TlsData((std::string(c.identity) + ".key").c_str()),
                                     "-tlsextdebug", "-naccept", "1"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ASSERT_TRUE(peer.Start(argv, Log()));
    // Printed once s_server is listening. A connect before that could be refused and would look
    // like a failed handshake.
    ASSERT_TRUE(peer.WaitForLog("ACCEPT", 30s));
    CQuorSocketAddrHandle handle;
    const std::string request = Options(3);
    owner.Run([&] {
        ASSERT_TRUE(tls->CaptureConnection(c.connectTo, port, "", handle));
        // Waits for the handshake, then goes out before OnConnected.
        handle.SendRaw(request.data(), static_cast<int>(request.size()));
    });
    if (!c.connects) {
        ASSERT_TRUE(WaitCount(TransportEvent::ConnectFailed, 1));
        EXPECT_EQ(tls->Count(TransportEvent::Connected), 0u);
        // The request was already waiting when the handshake failed. Its absence from the peer's
        // log shows that nothing was sent to a server that was turned down.
        EXPECT_EQ(peer.Log().find("OPTIONS sip:"), std::string::npos);
        owner.Run([&] { handle = CQuorSocketAddrHandle(); });
        return;
    }
    ASSERT_TRUE(WaitCount(TransportEvent::Connected, 1));
    ASSERT_TRUE(peer.WaitForLog("CSeq: 3 OPTIONS", 30s));
    const std::string log = peer.Log();
    const auto sni = log.find("TLS client extension \"server name\"");
    const bool byName = std::string(c.connectTo) != "127.0.0.1";
    // A name goes as SNI; an IP address never does.
    if (byName) {
        ASSERT_NE(sni, std::string::npos);
        // The search starts at the extension's own line, so an earlier "localhost" in the log does
        // not count.
        EXPECT_NE(log.find("localhost", sni), std::string::npos);
    } else {
        EXPECT_EQ(sni, std::string::npos);
    }
    // And s_server's answer comes back as a message of this connection.
    const std::string reply = "SIP/2.0 200 OK\r\nCSeq: 3 OPTIONS\r\nContent-Length: 0\r\n\r\n";
    ASSERT_TRUE(peer.Write(reply));
    ASSERT_TRUE(WaitCount(TransportEvent::Data, 1));
    EXPECT_EQ(tls->Events().back().data, reply);
    owner.Run([&] { handle = CQuorSocketAddrHandle(); });
}

// The refused rows stay close to accepted ones. "dnsonly" is used with the same address as the
// second row, so only the certificate differs. The last row repeats the identity and name of the
// first, so only the protocol version can make it fail.
INSTANTIATE_TEST_SUITE_P(
    Table, OutgoingToServer,
    ::testing::Values(ServerCase{"name_with_sni", "good", "localhost", true, {}},
                      ServerCase{"ip_without_sni", "good", "127.0.0.1", true, {}},
                      ServerCase{"untrusted_ca", "untrusted", "localhost", false, {}},
                      ServerCase{"wrong_name", "wrongname", "localhost", false, {}},
                      ServerCase{"ip_without_ip_san", "dnsonly", "127.0.0.1", false, {}},
                      ServerCase{"server_of_tls1_1_only", "good", "localhost", false,
                                 {"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"}}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
