// The server-role DTLS session against gnutls-cli as the WebRTC client, over
// UDP on 127.0.0.1 through a small harness that plays the transport: the
// cookie exchange, the exported keys against gnutls's own export, the client
// certificate check, data both ways, a flight over 4096 bytes, a lost server
// datagram and two records in one datagram; then SRTP keyed from gnutls's
// export.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ai/CMainDTLS.h"
#include "ai/CMainSRTP.h"
#include "media/QuorSrtpLibrary.h"
#include "tests/ai/DtlsTestSupport.h"
#include "tests/ai/SrtpTestSupport.h"
#include "tests/support/PeerTools.h"

using namespace quortest;
namespace fs = std::filesystem;

namespace {

constexpr const char* kGnutls = "/usr/bin/gnutls-cli";
// Bounds each RunUntil on its own, so a test that waits several times may take several times this
// long before it fails.
constexpr auto kBound = std::chrono::seconds(30);

// A file that does not exist yet reads as empty text, so the tests can poll the log from the
// moment the client is started.
std::string ReadText(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// gnutls-cli as a child, its standard input a pipe, its output in a log.
class GnutlsClient {
public:
    bool Start(int port, const fs::path& cert, const fs::path& key, const fs::path& log)
    {
        m_log = log;
        int in[2];
        if (pipe(in) != 0)
            return false;
        m_pid = fork();
        if (m_pid == 0) {
            // The pipe's read end becomes standard input, then both originals are closed. If the
            // child kept the write end open, CloseInput in the parent would never give it an end
            // of file.
            dup2(in[0], 0);
            close(in[0]);
            close(in[1]);
            int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            // The argument strings are named locals because execl takes bare pointers, which have
            // to stay valid until the call.
            const std::string portArg = std::to_string(port);
            const std::string certArg = "--x509certfile=" + cert.string();
            const std::string keyArg = "--x509keyfile=" + key.string();
            // The 60 bytes asked for are what SRTP_AES128_CM_HMAC_SHA1_80 needs for both
            // directions: two 16-byte keys and two 14-byte salts.
            execl(kGnutls, "gnutls-cli", "-u", "-p", portArg.c_str(), "--insecure",
                  "--srtp-profiles=SRTP_AES128_CM_HMAC_SHA1_80", certArg.c_str(), keyArg.c_str(),
                  "--keymatexport=EXTRACTOR-dtls_srtp", "--keymatexportsize=60", "127.0.0.1",
                  static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit leaves without running the exit handlers or
            // flushing the buffers copied from the test process, and Exited then reports 127.
            _exit(127);
        }
        close(in[0]);
        m_stdin = in[1];
        return m_pid > 0;
    }
    void Write(const std::string& text)
    {
        if (m_stdin >= 0)
            (void)!write(m_stdin, text.data(), text.size());
    }
    // Closing the parent's write end is what the client sees as the end of its input. The
    // descriptor is set to -1, so a second call, as from Stop and then the destructor, does
    // nothing.
    void CloseInput()
    {
        if (m_stdin >= 0)
            close(m_stdin);
        m_stdin = -1;
    }
    // True once the child has exited; its status in exitCode.
    bool Exited()
    {
        // A child already reaped, or never started, counts as exited. Without this check a second
        // waitpid would ask about a process id that is no longer ours.
        if (m_pid <= 0)
            return true;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            // exitCode stays -2 until an exit has been seen here, becomes -1 when a signal ended
            // the child, and is the child's own status otherwise. Stop does not set it.
            exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return true;
        }
        return false;
    }
    void Stop()
    {
        CloseInput();
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            // Waits without WNOHANG, so once Stop returns the child is reaped and writes no more
            // to the log.
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    ~GnutlsClient() { Stop(); }
    std::string Log() const { return ReadText(m_log); }
    int exitCode = -2;

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    fs::path m_log;
};

// The transport's part: a UDP socket on 127.0.0.1 and the DTLS session.
class Harness : public RecordingDTLS {
public:
    Harness()
    {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in the address is still zero, so the kernel picks a free one; getsockname then
        // reads it back for the client's command line.
        bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
        context = QuorWebDTLS::CServerCtxSSL::Create();
        // Each datagram is numbered from 0 and recorded before drop is asked, so a lost one keeps
        // its index and still appears in all.
        onSend = [this](const Bytes& d) {
            const int index = m_sentCount++;
            all.push_back(d);
            if (drop && drop(index))
                return;
            sendto(m_fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&m_peer), sizeof m_peer);
        };
    }
    ~Harness() override { close(m_fd); }

    // Serves datagrams until done() holds or the bound passes.
    bool RunUntil(const std::function<bool()>& done)
    {
        // Everything runs on the calling thread: the session gets datagrams and timer calls only
        // while a test is inside this loop. done is asked before each wait and once more after the
        // bound, so a condition met on the last turn still counts.
        const auto end = std::chrono::steady_clock::now() + kBound;
        while (std::chrono::steady_clock::now() < end) {
            if (done())
                return true;
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                std::uint8_t buffer[65536];
                socklen_t n = sizeof m_peer;
                // The sender's address is kept in m_peer, which is where onSend answers. The
                // server therefore has no destination until the client has spoken.
                ssize_t got = recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&m_peer), &n);
                if (got > 0)
                    Deliver(Bytes(buffer, buffer + got));
            }
            // Called on every turn, datagram or not, so a silent client still leaves the timer
            // driven about every 50 ms and a lost flight can be sent again.
            GetMainDTLS()->OnRetransmitTimer();
        }
        return done();
    }
    void Deliver(const Bytes& d)
    {
        auto& dtls = *GetMainDTLS();
        // IsDone picks the entry point: datagrams belong to the handshake until it holds and to
        // application data afterwards. Holding back applies only to the latter.
        if (!dtls.IsDone()) {
            dtls.OnDatagram(d.data(), static_cast<int>(d.size()));
            return;
        }
        if (holdFor > 0) {
            // With holdFor at 2, the first datagram is stored and the count drops to 1; the second
            // is appended, the count reaches 0 and both go in as one buffer. This works because
            // each DTLS record carries its own length.
            held.insert(held.end(), d.begin(), d.end());
            if (--holdFor > 0)
                return;
            dtls.OnApplicationDatagram(held.data(), static_cast<int>(held.size()));
            held.clear();
            return;
        }
        dtls.OnApplicationDatagram(d.data(), static_cast<int>(d.size()));
    }
    std::string ReceivedText()
    {
        std::string text;
        for (const Bytes& b : received)
            text.append(b.begin(), b.end());
        return text;
    }

    int port = 0;
    std::unique_ptr<QuorWebDTLS::CServerCtxSSL> context;
    std::function<bool(int)> drop;               // which server datagrams are lost
    std::vector<Bytes> all;                      // every server datagram, lost or not
    int holdFor = 0;                             // application datagrams to join into one
    Bytes held;

private:
    int m_fd = -1;
    sockaddr_in m_peer{};
    int m_sentCount = 0;
};

Bytes HexBytes(const std::string& hex)
{
    Bytes out;
    // Takes two digits at a time and ignores an odd one at the end: "0A1" gives the single byte
    // 0x0A.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The keys gnutls-cli printed, empty until it has.
Bytes GnutlsKeys(const std::string& log)
{
    const std::string tag = "Key material: ";
    size_t at = log.find(tag);
    if (at == std::string::npos)
        return {};
    at += tag.size();
    // The key ends at the first character that is not a hex digit, normally the line break; if
    // there is none, the rest of the log is taken.
    size_t end = log.find_first_not_of("0123456789ABCDEFabcdef", at);
    return HexBytes(log.substr(at, end == std::string::npos ? std::string::npos : end - at));
}

// Gives each test a fresh client certificate on disk, a log path and the SRTP library started.
// Tests create their own Harness, then call Begin to join it to the client.
class GnutlsPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (access(kGnutls, X_OK) != 0) {
            // Under CI a missing tool fails the test, so the suite cannot pass there by skipping;
            // elsewhere it is only skipped.
            if (std::getenv("CI"))
                FAIL() << "gnutls-cli is missing (gnutls-bin)";
            GTEST_SKIP() << "gnutls-cli is missing (gnutls-bin)";
        }
        ASSERT_TRUE(dir.Create("quor-dtls-gnutls"));
        clientPair = MakeTestPair();
        cert = dir.Path() / "client.pem";
        key = dir.Path() / "client.key";
        WriteFile(cert, clientPair.certificatePem.data(), clientPair.certificatePem.size());
        WriteFile(key, clientPair.privateKeyPem.data(), clientPair.privateKeyPem.size());
        log = dir.Path() / "gnutls.log";
        ASSERT_TRUE(quor_srtp_startup());
    }
    void TearDown() override
    {
        client.Stop();
        // TearDown also runs after a skip, when log is still an empty path, hence the exists
        // check. The client is stopped first so that the log shown is complete.
        if (HasFailure() && fs::exists(log))
            ADD_FAILURE() << "gnutls-cli log:\n" << client.Log();
        quor_srtp_shutdown();
    }
    void Begin(Harness& h, const std::string& fingerprint)
    {
        ASSERT_NE(h.context, nullptr);
        // The session and the expected fingerprint are in place before the client starts, so its
        // first datagram meets a server that is ready.
        ASSERT_TRUE(h.GetMainDTLS()->CreateServerSession(h.context.get()));
        h.GetMainDTLS()->SetRemoteFingerprint(fingerprint.c_str());
        ASSERT_TRUE(client.Start(h.port, cert, key, log));
    }

    TempDir dir;
    TestPair clientPair;
    fs::path cert, key, log;
    GnutlsClient client;
};

TEST_F(GnutlsPeer, HandshakeKeysDataBothWaysAndSrtpFromTheExport)
{
    Harness h;
    Begin(h, "sha-256 " + clientPair.fingerprint);
    // The two sides finish separately: keysReady tells of the server's export, the log of the
    // client's, and the comparison below needs both.
    ASSERT_TRUE(h.RunUntil([&] { return h.keysReady == 1 && !GnutlsKeys(client.Log()).empty(); }));
    // The first answer is the HelloVerifyRequest with the 20-byte cookie.
    ASSERT_FALSE(h.all.empty());
    // Byte 0 is the record type, 22 for handshake. The record header is 13 bytes, so byte 13 is
    // the message type; 12 bytes of handshake header and 2 of version follow from there, which
    // puts the cookie length at 27.
    EXPECT_EQ(h.all[0][0], 22);
    EXPECT_EQ(h.all[0][13], 3);
    EXPECT_EQ(h.all[0][27], 20);
    EXPECT_TRUE(h.GetMainDTLS()->IsListened());
    // Each server datagram must hold exactly one record. Bytes 11 and 12 are its length: 0x01 and
    // 0x2C mean 300, so the datagram must be 313 bytes.
    for (const Bytes& d : h.all)
        EXPECT_EQ(d.size(), 13u + (static_cast<size_t>(d[11]) << 8 | d[12]));
    const Bytes theirs = GnutlsKeys(client.Log());
    ASSERT_EQ(theirs.size(), 60u);
    EXPECT_EQ(h.keys, theirs);

    client.Write("hello from the client\n");
    ASSERT_TRUE(h.RunUntil([&] { return h.ReceivedText() == "hello from the client\n"; }));
    // Two records joined in one datagram are both read.
    h.holdFor = 2;
    client.Write("first record\n");
    // The second line is written only once the first has arrived and is held; written together,
    // the client could read both at once and send them as one record.
    ASSERT_TRUE(h.RunUntil([&] { return h.held.size() > 0; }));
    client.Write("second record\n");
    ASSERT_TRUE(h.RunUntil([&] { return h.received.size() == 3; }));
    EXPECT_EQ(h.ReceivedText(), "hello from the client\nfirst record\nsecond record\n");

    const std::string reply = "hello from the server\n";
    ASSERT_TRUE(h.GetMainDTLS()->SendApplicationData(reinterpret_cast<const std::uint8_t*>(reply.data()),
                                                     static_cast<int>(reply.size())));
    ASSERT_TRUE(h.RunUntil([&] { return client.Log().find(reply) != std::string::npos; }));

    // SRTP keyed from the export: a packet the client protects with its half
    // unprotects inbound; the outbound side opens only with the server half.
    RecordingSRTP srtpOwner;
    auto& srtp = *srtpOwner.GetMainSRTP();
    ASSERT_TRUE(srtp.SetKeys(h.keys.data(), 60, true));
    ReferenceSrtp clientOut(SideKey(theirs, true), false);
    const auto plain = MakeRtp(4242, 0x5EED);
    auto packet = clientOut.Protect(plain);
    srtp.UnprotectRTP(packet.data(), static_cast<int>(packet.size()));
    ASSERT_EQ(srtpOwner.decodedRtp.size(), 1u);
    EXPECT_EQ(srtpOwner.decodedRtp[0], plain);
    srtp.ProtectRTP(plain.data(), static_cast<int>(plain.size()));
    ASSERT_EQ(srtpOwner.encoded.size(), 1u);
    // Each reference gets its own copy, so the attempt with the wrong half cannot spoil the packet
    // for the right one.
    auto out = srtpOwner.encoded[0], outCopy = out;
    ReferenceSrtp clientIn(SideKey(theirs, true), true), serverIn(SideKey(theirs, false), true);
    EXPECT_FALSE(clientIn.Unprotect(outCopy));
    EXPECT_TRUE(serverIn.Unprotect(out));

    client.CloseInput();
    // The loop keeps serving the socket while it waits, so whatever the client sends as it closes
    // is still handled.
    EXPECT_TRUE(h.RunUntil([&] { return client.Exited(); }));
}

TEST_F(GnutlsPeer, AnotherClientCertificateIsRefused)
{
    Harness h;
    const TestPair other = MakeTestPair();
    // The client still presents clientPair's certificate while the server expects the fingerprint
    // of other, so the handshake itself is sound and only the fingerprint check can refuse it.
    Begin(h, "sha-256 " + other.fingerprint);
    EXPECT_TRUE(h.RunUntil([&] { return client.Exited(); }));
    EXPECT_NE(client.exitCode, 0);
    EXPECT_EQ(h.keysReady, 0);
    EXPECT_FALSE(h.GetMainDTLS()->IsDone());
}

TEST_F(GnutlsPeer, ALostServerDatagramIsRecovered)
{
    Harness h;
    // The first datagram after the HelloVerifyRequest (the ServerHello) is lost.
    h.drop = [](int index) { return index == 1; };
    Begin(h, "sha-256 " + clientPair.fingerprint);
    // Only index 1 is dropped and the count never goes back, so a repeat of the lost datagram has
    // a higher index and gets through.
    ASSERT_TRUE(h.RunUntil([&] { return h.keysReady == 1 && !GnutlsKeys(client.Log()).empty(); }));
    EXPECT_EQ(h.keys, GnutlsKeys(client.Log()));
    // Something was sent again after the loss.
    EXPECT_GT(h.all.size(), 2u);
}

TEST_F(GnutlsPeer, AServerFlightOver4096BytesArrives)
{
    const TestPair big = MakeTestPair(2048, 180);
    // Has to come before the Harness, whose constructor creates the context that takes up the
    // certificate pair.
    ASSERT_TRUE(QuorWebDTLS::SetCertificatePair(big.certificatePem.c_str(), big.privateKeyPem.c_str()));
    Harness h;
    Begin(h, "sha-256 " + clientPair.fingerprint);
    // The result is kept and asserted later: a fatal assertion here would leave the test with the
    // big pair still set for the whole process.
    const bool done = h.RunUntil([&] { return h.keysReady == 1 && !GnutlsKeys(client.Log()).empty(); });
    // Later contexts in this process take an ordinary pair again.
    const TestPair normal = MakeTestPair();
    QuorWebDTLS::SetCertificatePair(normal.certificatePem.c_str(), normal.privateKeyPem.c_str());
    ASSERT_TRUE(done);
    size_t flight = 0;
    // Starts after the HelloVerifyRequest at index 0 and adds up handshake datagrams until the
    // first record of another type. The sum includes the 13-byte record headers and any datagram
    // sent again.
    for (size_t i = 1; i < h.all.size() && h.all[i][0] == 22; ++i)
        flight += h.all[i].size();
    EXPECT_GT(flight, 4096u);
    EXPECT_EQ(h.keys, GnutlsKeys(client.Log()));
}

}  // namespace
