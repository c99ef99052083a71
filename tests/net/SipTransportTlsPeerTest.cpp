// The SIP transport facade over TLS against scripted openssl s_client
// peers: each peer places one call (INVITE, ACK, BYE) on its own connection
// to a responder built on the facade, whose replies leave through
// SendToHandle on the handle of their request. The peers log their session
// keys, so a loopback capture read by tshark shows each decrypted reply on
// the connection its request came on. Also the facade's TLS handles:
// capture, connect, send and release towards openssl s_server.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "net/CQuorLibOpenTLS.h"
#include "net/CQuorSocketLibSIP.h"
#include "tests/net/NetTestSupport.h"
#include "tests/net/StreamTestSupport.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/PeerTools.h"
#include "tests/support/SipAnswerer.h"
#include "tests/support/SippTools.h"

using namespace net_test;
using namespace std::chrono_literals;

namespace {

// The counts checked at the end scale with this number: 4 peers mean 4 accepts, 4 of each request
// and 12 replies.
constexpr int kPeers = 4;

std::string TlsData(const char* name)
{
    return std::string(QUOR_TLS_TEST_DATA) + "/" + name;
}

// One request of peer n's call, as a phone over TLS would send it.
std::string Request(const char* method, int n, int cseq, const std::string& toTag = "")
{
    const std::string id = std::to_string(n);
    const bool invite = std::string(method) == "INVITE";
    const std::string sdp = invite ? "v=0\r\no=peer 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                     "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n"
                                   : "";
    std::string m = std::string(method) + " sip:service@127.0.0.1 SIP/2.0\r\n"
                    "Via: SIP/2.0/TLS 127.0.0.1:5061;branch=z9hG4bK-tls-" + id + "-" + method + "\r\n"
                    "Max-Forwards: 70\r\n"
                    "From: <sip:peer" + id + "@127.0.0.1>;tag=peer-" + id + "\r\n"
                    "To: <sip:service@127.0.0.1>" + (toTag.empty() ? "" : ";tag=" + toTag) + "\r\n"
                    "Call-ID: tls-call-" + id + "@127.0.0.1\r\n"
                    "CSeq: " + std::to_string(cseq) + " " + method + "\r\n"
                    "Contact: <sips:peer" + id + "@127.0.0.1:5061>\r\n";
    if (invite)
        m += "Content-Type: application/sdp\r\n";
    // TCP and TLS keep no message borders, so the receiver finds the end of a message from this
    // length. It is taken from the body itself: an INVITE gets the size of its SDP, every other
    // method gets 0.
    m += "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    return m;
}

// The To tag of the first response in text that carries it.
std::string ToTag(const std::string& text)
{
    // Only the first To line is looked at; if it has no tag the result is empty, even when a later
    // response has one. The search starts with a line break so that it matches a header and not
    // text inside one.
    const std::size_t to = text.find("\r\nTo:");
    if (to == std::string::npos)
        return {};
    const std::size_t tag = text.find(";tag=", to);
    const std::size_t end = text.find("\r\n", to + 2);
    // A tag found past the end of the To line belongs to another header, such as From, and does
    // not count. For ";tag=abc" followed by a line break, the text from tag + 5 up to the break
    // gives "abc".
    if (tag == std::string::npos || tag > end)
        return {};
    return text.substr(tag + 5, text.find_first_of(";\r\n", tag + 5) - tag - 5);
}

// Counts what the facade reports and sends each reply back on the handle its request came with.
// The counters are atomic because the test thread reads them directly, without going through the
// owner thread.
class Responder : public CQuorSocketLibSIP {
public:
    quortest::Answerer answerer;
    std::atomic<int> accepted{0};
    std::atomic<int> connected{0};
    std::atomic<int> disconnected{0};
    std::atomic<int> wrongTransport{0};

protected:
    void OnConnected(int t, CQuorSocketAddrHandle* h) override
    {
        // Adds 1 when the event is not for TLS, by transport number 2 or by the handle's own
        // answer, and 0 otherwise. The tests expect the sum to stay 0.
        wrongTransport += t != 2 || !h->IsTLS();
        ++connected;
    }
    void OnAccepted(int t, CQuorSocketAddrHandle* h) override
    {
        wrongTransport += t != 2 || !h->IsTLS();
        ++accepted;
    }
    void OnDisconnected(int t, CQuorSocketAddrHandle*) override
    {
        wrongTransport += t != 2;
        ++disconnected;
    }
    void OnRecvData(int t, const char* data, int len, CQuorSocketAddrHandle* h) override
    {
        wrongTransport += t != 2 || !h->IsTLS();
        std::vector<std::string> out;
        // One call may yield several replies or none: an INVITE brings a 180 and a 200, an ACK
        // nothing.
        answerer.Answer(CQuorString::SubText(data, 0, len), *h, out);
        for (const std::string& reply : out)
            SendToHandle(*h, reply.data(), static_cast<int>(reply.size()));
    }
};

class SipTlsPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled("openssl"), "openssl");
        // Writing to a peer that has already exited would otherwise raise SIGPIPE, whose default
        // action ends the whole test program.
        std::signal(SIGPIPE, SIG_IGN);
        CQuorLibOpenTLS::SetTrustFile(TlsData("ca.pem").c_str());
        ASSERT_TRUE(dir.Create("quor-sip-tls-peer"));
        ASSERT_TRUE(owner.Start("xSipTlsOwner"));
        // The facade is built, used and destroyed on the owner thread. The tests read variables
        // set inside a Run body right after the call, so they depend on Run waiting until the body
        // is done.
        owner.Run([&] { sip = std::make_unique<Responder>(); });
    }
    void TearDown() override
    {
        // Has to come before StopThread, since the destructor must still run on the owner thread.
        owner.Run([&] { sip.reset(); });
        owner.StopThread();
        CQuorLibOpenTLS::SetTrustFile("");
    }

    quortest::TempDir dir;
    IoThread owner;
    std::unique_ptr<Responder> sip;
};

// All peers are started before the first call is placed, so the responder has several connections
// to choose from when it replies. The calls themselves run one after another.
TEST_F(SipTlsPeer, ScriptedClientsCallAndEveryReplyTakesTheirConnection)
{
    QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(quortest::kTshark), "tshark");
    int port = -1;
    owner.Run([&] {
        sip->answerer.transportName = "tls";
        CQuorString ip;
        // The port passed in is -1 and the real one is asked back. If any of the three steps
        // fails, port keeps its -1 and the check after the Run body stops the test.
        if (sip->OpenNetwork(2, "127.0.0.1", -1, TlsData("good-identity.pem").c_str())
            && sip->SetSocketBufferSize(2, 20000000, 20000000))
            sip->GetListenAddr(2, "127.0.0.1", ip, port);
        sip->answerer.contactPort = port;
    });
    ASSERT_GT(port, 0);
    // Has to run before the first peer connects: tshark can only decrypt a TLS connection whose
    // handshake is in the capture.
    quortest::LoopbackCapture capture;
    ASSERT_TRUE(capture.Start(dir.Path(), "tcp", port)) << capture.Log();

    std::vector<std::unique_ptr<quortest::PeerProcess>> peers;
    for (int n = 0; n < kPeers; ++n) {
        auto peer = std::make_unique<quortest::PeerProcess>();
        const std::string keys = (dir.Path() / ("keys-" + std::to_string(n) + ".log")).string();
        // With -nocommands s_client sends its input as it is instead of taking certain leading
        // letters as commands. A certificate that fails the check ends the handshake because of
        // -verify_return_error. Each process writes its own key file.
        ASSERT_TRUE(peer->Start({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-CAfile",
                                 TlsData("ca.pem"), "-verify_return_error", "-verify_ip", "127.0.0.1",
                                 "-nocommands", "-keylogfile", keys},
                                dir.Path() / ("peer-" + std::to_string(n) + ".log")));
        peers.push_back(std::move(peer));
    }
    for (int n = 0; n < kPeers; ++n) {
        auto& peer = *peers[n];
        SCOPED_TRACE(n);
        ASSERT_TRUE(peer.WaitForLog("Verify return code: 0 (ok)", 30s)) << peer.Log();
        ASSERT_TRUE(peer.Write(Request("INVITE", n, 1)));
        ASSERT_TRUE(peer.WaitForLog("CSeq: 1 INVITE\r\nContact", 30s) && peer.WaitForLog("SIP/2.0 200 OK", 30s))
            << peer.Log();
        // The log is cut at the 200 so that the tag comes from that response and not from the 180
        // before it.
        const std::string tag = ToTag(peer.Log().substr(peer.Log().find("SIP/2.0 200 OK")));
        ASSERT_FALSE(tag.empty()) << peer.Log();
        // Both requests leave in one write, so they may arrive in one read and must be split by
        // their Content-Length. The ACK repeats the INVITE's number 1, the BYE takes 2.
        ASSERT_TRUE(peer.Write(Request("ACK", n, 1, tag) + Request("BYE", n, 2, tag)));
        ASSERT_TRUE(peer.WaitForLog("CSeq: 2 BYE", 30s)) << peer.Log();
    }
    for (auto& peer : peers) {
        // End of input makes s_client close its connection and exit, which the responder then
        // hears as a disconnect.
        peer->CloseInput();
        EXPECT_EQ(peer->Wait(30s), 0) << peer->Log();
    }
    ASSERT_TRUE(Eventually([&] { return sip->disconnected.load() == kPeers; }));
    ASSERT_TRUE(capture.Stop()) << capture.Log();
    EXPECT_EQ(sip->accepted.load(), kPeers);
    EXPECT_EQ(sip->wrongTransport.load(), 0);
    EXPECT_EQ(sip->answerer.invites.load(), kPeers);
    EXPECT_EQ(sip->answerer.acks.load(), kPeers);
    EXPECT_EQ(sip->answerer.byes.load(), kPeers);
    EXPECT_EQ(sip->answerer.unparsed.load(), 0);
    EXPECT_EQ(sip->answerer.failed.load(), 0);

    std::string keys;
    // Each key log line names the handshake it belongs to, so the files can be joined in any
    // order.
    for (int n = 0; n < kPeers; ++n)
        keys += quortest::ReadText(dir.Path() / ("keys-" + std::to_string(n) + ".log"));
    const std::filesystem::path keyLog = dir.Path() / "keys.log";
    quortest::WriteFile(keyLog, keys.data(), keys.size());
    std::string problems;
    // An empty problems text alone would not show that replies were seen at all, so the count has
    // to match as well.
    const int replies = quortest::CheckRepliesOnTheirFlow(capture.File(), "tls", port, problems, keyLog);
    // 180 and 200 per INVITE, 200 per BYE.
    EXPECT_EQ(replies, 3 * kPeers) << problems;
    EXPECT_TRUE(problems.empty()) << problems.substr(0, 4000);
}

// Our outgoing TLS flow towards s_server: a captured handle connects, sends,
// hears the server, and letting go of it ends the connection.
TEST_F(SipTlsPeer, CapturedHandleConnectsSendsAndReleases)
{
    const int port = quortest::FreeLoopbackPort(true);
    ASSERT_GT(port, 0);
    quortest::PeerProcess server;
    // With -naccept 1 the server exits after this one connection, which the last check of the test
    // can use. End of its own input does not stop it, because of -ign_eof.
    ASSERT_TRUE(server.Start({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                              TlsData("good-identity.pem"), "-naccept", "1", "-ign_eof"},
                             dir.Path() / "server.log"));
    // A connect before the server listens would be refused.
    ASSERT_TRUE(server.WaitForLog("ACCEPT", 30s)) << server.Log();
    CQuorSocketAddrHandle handle;
    owner.Run([&] {
        ASSERT_TRUE(sip->CaptureHandle(2, "127.0.0.1", port, handle));
        EXPECT_TRUE(handle.IsTLS());
        EXPECT_TRUE(handle.IsLinked());
        // The capture opened a TLS listener of the default identity too.
        CQuorString ip;
        int listen = -1;
        EXPECT_TRUE(sip->GetListenAddr(2, "127.0.0.1", ip, listen));
        EXPECT_GT(listen, 0);
        EXPECT_TRUE(sip->ConnectHandle(handle));
    });
    const std::string m = Request("OPTIONS", 9, 1);
    // Nothing waits for the handshake between ConnectHandle and this send, yet the request has to
    // reach the server whole.
    owner.Run([&] { sip->SendToHandle(handle, m.data(), static_cast<int>(m.size())); });
    ASSERT_TRUE(server.WaitForLog("CSeq: 1 OPTIONS", 30s)) << server.Log();
    // The handshake was done before the bytes went: the SIP side heard of it.
    EXPECT_TRUE(Eventually([&] { return sip->connected.load() == 1; }));
    EXPECT_EQ(sip->wrongTransport.load(), 0);
    owner.Run([&] { sip->ReleaseHandle(handle); });
    // Either sign will do: the server's closing line in the log, or its exit with 0 after the
    // single connection. The second wait starts only if the first ran out.
    EXPECT_TRUE(server.WaitForLog("CONNECTION CLOSED", 30s) || server.Wait(30s) == 0) << server.Log();
}

}  // namespace
