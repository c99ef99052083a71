/*
 * Puts the TLS transport through certificate loading, accepting, dialling and slow writes over
 * loopback. Table cases first load certificate sources straight into an OpenSSL context; the
 * fixture tests then open a listener on an owner thread and connect to it with the plain OpenSSL
 * client or with the transport's own outgoing side. Opening, dialling and sending run on the owner
 * thread, while the test thread waits for recorded events. The trust file, handshake time and send
 * buffer are set through static functions, so TearDown puts them back; the test that replaces the
 * default identity resets it itself.
 */
#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "net/CQuorLibOpenTLS.h"
#include "net/CQuorSocketSysTLS.h"
#include "net/CQuorSocketTLS.h"
#include "tests/net/TlsTestSupport.h"

#include <fcntl.h>
#include <unistd.h>

using namespace net_test;

namespace {

// --- certificate sources

enum class Source { File, Text, Empty };
// One source and what LoadCertificate must make of it. chainCerts is compared only after a
// successful load, so the rows that must fail just carry 0.
struct LoadCase {
    const char* name;
    Source kind;
    const char* data;                            // a file of data/tls, or two joined with '+'
    bool loads;
    int chainCerts;                              // certificates sent after the first
};
// The names become part of the gtest case names, so they must be unique and hold nothing but
// letters, digits and underscores.
constexpr LoadCase kLoadCases[] = {
    {"file_pkcs8", Source::File, "good-identity.pem", true, 0},
    {"file_pkcs1", Source::File, "good-identity-pkcs1.pem", true, 0},
    {"text_pkcs8", Source::Text, "good-identity.pem", true, 0},
    {"text_pkcs1", Source::Text, "good-identity-pkcs1.pem", true, 0},
    {"file_with_chain", Source::File, "bigchain-identity.pem", true, 3},
    {"empty_is_the_default_identity", Source::Empty, "", true, 0},
    {"file_encrypted_key", Source::File, "good-identity-encrypted.pem", false, 0},
    {"text_encrypted_key", Source::Text, "good-identity-encrypted.pem", false, 0},
    {"text_key_of_another_certificate", Source::Text, "good.pem+wrongname.key", false, 0},
    {"text_certificate_without_key", Source::Text, "good.pem", false, 0},
    {"file_missing", Source::File, "no-such-file.pem", false, 0},
    {"file_key_without_certificate", Source::File, "good.key", false, 0},
};

// Builds the string that LoadCertificate takes: a path, PEM text or nothing. For
// "good.pem+wrongname.key" the plus is at index 8, so the text of good.pem comes first and that of
// wrongname.key follows. The files of Text rows must exist: ReadText returns an empty string for
// one it cannot open, and an empty string selects the default identity.
std::string SourceOf(const LoadCase& c)
{
    if (c.kind == Source::Empty)
        return "";
    const std::string data = c.data;
    if (c.kind == Source::File)
        return TlsData(c.data);
    const auto plus = data.find('+');
    if (plus == std::string::npos)
        return ReadText(TlsData(c.data));
    return ReadText(TlsData(data.substr(0, plus).c_str())) + ReadText(TlsData(data.substr(plus + 1).c_str()));
}

// Runs fn with a pipe as standard input that holds the encrypted keys'
// password: a loader that asked for a password where there is no terminal
// would read it and succeed.
template <class F>
void WithPasswordOnStdin(F fn)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // Three lines of five bytes fit in the pipe's buffer, so this write does not block although
    // nobody reads yet.
    ASSERT_EQ(write(p[1], "test\ntest\ntest\n", 15), 15);
    // With the write end closed, a reader that uses up the three lines gets the end of the file
    // instead of waiting for ever.
    close(p[1]);
    // The real standard input survives as this duplicate, because the next dup2 replaces
    // descriptor 0.
    const int saved = dup(0);
    dup2(p[0], 0);
    close(p[0]);
    fn();
    // Besides restoring the input, this closes the last descriptor of the pipe's read end.
    dup2(saved, 0);
    close(saved);
}

class CertificateSource : public ::testing::TestWithParam<LoadCase> {};

TEST_P(CertificateSource, LoadsAsTheTableSays)
{
    const LoadCase& c = GetParam();
    const std::string source = SourceOf(c);
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    ASSERT_NE(ctx, nullptr);
    bool loaded = false;
    WithPasswordOnStdin([&] { loaded = CQuorLibOpenTLS::LoadCertificate(ctx, source.c_str()); });
    EXPECT_EQ(loaded, c.loads);
    if (loaded) {
        // The stack is borrowed from the context and goes with it, so it is not freed here. It can
        // be null when no chain was loaded, which counts as 0.
        STACK_OF(X509)* chain = nullptr;
        ASSERT_EQ(SSL_CTX_get0_chain_certs(ctx, &chain), 1);
        EXPECT_EQ(chain ? sk_X509_num(chain) : 0, c.chainCerts);
    }
    SSL_CTX_free(ctx);
}

INSTANTIATE_TEST_SUITE_P(Table, CertificateSource, ::testing::ValuesIn(kLoadCases),
                         [](const auto& i) { return std::string(i.param.name); });

// Takes the default identity through a fixed sequence: present, the same on a second load,
// unchanged by a refused replacement, replaced, reset. Each step builds on the state the one
// before left. The DER bytes of the leaf certificate stand for the identity, so equal strings mean
// the same certificate.
TEST(DefaultIdentity, IsMadeOncePerProcessAndCanBeReplaced)
{
    auto leafOf = [](const char* source) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        std::string der;
        if (CQuorLibOpenTLS::LoadCertificate(ctx, source)) {
            // A null pointer makes i2d_X509 allocate the buffer itself, so it must go back through
            // OPENSSL_free, which also accepts the null left by a failure.
            unsigned char* out = nullptr;
            const int n = i2d_X509(SSL_CTX_get0_certificate(ctx), &out);
            if (n > 0)
                der.assign(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
            OPENSSL_free(out);
        }
        SSL_CTX_free(ctx);
        return der;
    };
    const std::string first = leafOf("");
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(leafOf(""), first);
    const std::string good = leafOf(TlsData("good-identity.pem").c_str());
    // good.pem has a certificate but no key, so it is refused, and the next check shows that a
    // refusal leaves the current identity in place.
    EXPECT_FALSE(CQuorLibOpenTLS::SetDefaultIdentity(ReadText(TlsData("good.pem")).c_str()));
    EXPECT_EQ(leafOf(""), first);
    ASSERT_TRUE(CQuorLibOpenTLS::SetDefaultIdentity(ReadText(TlsData("good-identity.pem")).c_str()));
    EXPECT_EQ(leafOf(""), good);
    ASSERT_TRUE(CQuorLibOpenTLS::SetDefaultIdentity(""));
    const std::string made = leafOf("");
    EXPECT_FALSE(made.empty());
    // Compared with the replacement and not with the first identity: whether the reset brings back
    // the old one or makes a new one is left open.
    EXPECT_NE(made, good);
}

class TlsPart : public TlsFixture {};

// The columns of LoadCase that a listener test needs. The test fills in the rest with false and 0,
// so that SourceOf serves both tables.
struct BadSource {
    const char* name;
    Source kind;
    const char* data;
};
constexpr BadSource kBadSources[] = {
    {"missing_file", Source::File, "no-such-file.pem"},
    {"encrypted_key_file", Source::File, "good-identity-encrypted.pem"},
    {"encrypted_key_text", Source::Text, "good-identity-encrypted.pem"},
    {"key_of_another_certificate", Source::Text, "good.pem+wrongname.key"},
};

TEST_F(TlsPart, ListenerWithASourceThatCannotBeLoadedStaysClosedAndSaysSo)
{
    for (const BadSource& b : kBadSources) {
        SCOPED_TRACE(b.name);
        const std::string source = SourceOf(LoadCase{b.name, b.kind, b.data, false, 0});
        ReportSink sink;
        // Starts as true: if the helper gave up before running the call, the row would fail
        // instead of passing as a refused listener.
        bool opened = true;
        WithPasswordOnStdin([&] { opened = Listen(source); });
        EXPECT_FALSE(opened);
        EXPECT_FALSE(OnOwner([&] { return tls->IsListening(); }));
        const auto lines = sink.Lines();
        ASSERT_EQ(lines.size(), 1u);
        // Comparing with npos by NE demands the text in the line; the EQ checks further down
        // demand its absence.
        EXPECT_NE(lines[0].find("[267]"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("SocketType: TLS"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("127.0.0.1"), std::string::npos) << lines[0];
        // Nothing of the source itself, which may hold a key.
        EXPECT_EQ(lines[0].find("PRIVATE"), std::string::npos) << lines[0];
        EXPECT_EQ(lines[0].find("BEGIN"), std::string::npos) << lines[0];
        EXPECT_EQ(lines[0].find("no-such-file"), std::string::npos) << lines[0];
    }
}

TEST_F(TlsPart, EverySourceFormServesAHandshake)
{
    const std::vector<std::pair<std::string, std::string>> sources = {
        {"file", TlsData("good-identity.pem")},
        {"text", ReadText(TlsData("good-identity.pem"))},
        {"text_pkcs1", ReadText(TlsData("good-identity-pkcs1.pem"))},
        {"empty", ""},
    };
    // One transport goes through the sources in turn, and each Listen stores a fresh port in
    // listenPort. The events are cleared at the end of a round, so that an earlier message cannot
    // satisfy the next wait for one Data event.
    for (const auto& [name, source] : sources) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(Listen(source));
        RawTlsClient client;
        RawTlsClient::Options options;
        // The default identity is self-signed and names nobody.
        if (!source.empty())
            options.caFile = TlsData("ca.pem");
        ASSERT_TRUE(client.Connect(listenPort, options));
        const std::string m = MakeMessage(1);
        ASSERT_TRUE(client.Write(m));
        ASSERT_TRUE(WaitCount(TransportEvent::Data, 1));
        EXPECT_EQ(tls->Events().back().data, m);
        tls->ClearEvents();
    }
}

// --- accepted and outgoing connections

TEST_F(TlsPart, OwnClientAndListenerExchangeAndRepliesGoBackOnTheirConnection)
{
    // The transport dials its own listener here, so the events of both ends land in one log and
    // are told apart by their kind and handle.
    ASSERT_TRUE(Listen(TlsData("good-identity.pem")));
    CQuorSocketAddrHandle handle;
    bool captured = false;
    const std::string m = MakeMessage(1);
    owner.Run([&] {
        captured = tls->CaptureConnection("127.0.0.1", listenPort, "", handle);
        // Sent while the connection is still being made: it waits for the handshake.
        handle.SendRaw(m.data(), static_cast<int>(m.size()));
    });
    ASSERT_TRUE(captured);
    ASSERT_TRUE(WaitCount(TransportEvent::Connected, 1));
    ASSERT_TRUE(WaitCount(TransportEvent::Data, 1));
    std::vector<TransportEvent> events = tls->Events();
    CQuorSocketAddrHandle accepted;
    bool sawAccepted = false;
    // Events are walked in the order they were recorded. Accepted must come before Data, and its
    // handle is kept as the way back for the reply. No order is demanded between Connected and
    // Accepted, which come from different ends.
    for (const TransportEvent& e : events) {
        if (e.kind == TransportEvent::Connected) {
            EXPECT_EQ(e.pendingAtEvent, 0);
        }
        if (e.kind == TransportEvent::Accepted) {
            sawAccepted = true;
            accepted = e.handle;
        }
        if (e.kind == TransportEvent::Data) {
            EXPECT_TRUE(sawAccepted) << "data before the accept";
            EXPECT_EQ(e.data, m);
        }
        EXPECT_TRUE(e.handle.IsTLS());
        CQuorString ip;
        int port = -1, transport = -1;
        ASSERT_TRUE(e.handle.GetAddrEx(ip, port, transport));
        EXPECT_EQ(transport, 2);
        EXPECT_STREQ(ip, "127.0.0.1");
    }
    ASSERT_TRUE(sawAccepted);
    // Content-Length: 0 and the blank line make this a complete SIP message, which a receiver
    // needs to find its end in a stream.
    const std::string reply = "SIP/2.0 200 OK\r\nCSeq: 1 MESSAGE\r\nContent-Length: 0\r\n\r\n";
    owner.Run([&] { EXPECT_TRUE(accepted.SendRaw(reply.data(), static_cast<int>(reply.size()))); });
    // The count is 2 because the first message is still in the log.
    ASSERT_TRUE(WaitCount(TransportEvent::Data, 2));
    EXPECT_EQ(tls->Events().back().data, reply);
    // Emptied on the owner thread, where it was filled, and before TearDown destroys the
    // transport.
    owner.Run([&] { handle = CQuorSocketAddrHandle(); });
}

// A server certificate set against the name the client dials. identity is a stem: "good" stands
// for good.pem and good.key.
struct NameCase {
    const char* name;
    const char* identity;                        // what our listener serves
    const char* connectTo;                       // what the client was given
    bool connects;
};
constexpr NameCase kNameCases[] = {
    {"name_in_certificate", "good", "localhost", true},
    {"ip_in_certificate", "good", "127.0.0.1", true},
    {"name_of_a_certificate_without_ip", "dnsonly", "localhost", true},
    {"untrusted_ca", "untrusted", "localhost", false},
    {"wrong_name", "wrongname", "localhost", false},
    {"ip_without_ip_san", "dnsonly", "127.0.0.1", false},
};

// TlsFixture is already a gtest Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring a second Test base.
class OutgoingName : public TlsFixture, public ::testing::WithParamInterface<NameCase> {};

TEST_P(OutgoingName, IsCheckedAgainstTheServerCertificate)
{
    const NameCase& c = GetParam();
    const std::string source =
        ReadText(TlsData((std::string(c.identity) + ".pem").c_str())) +
        ReadText(TlsData((std::string(c.identity) + ".key").c_str()));
    ASSERT_TRUE(Listen(source));
    CQuorSocketAddrHandle handle;
    const std::string m = MakeMessage(7);
    owner.Run([&] {
        ASSERT_TRUE(tls->CaptureConnection(c.connectTo, listenPort, "", handle));
        handle.SendRaw(m.data(), static_cast<int>(m.size()));
    });
    // The wait is for the row's expected outcome, so the opposite one shows up as a wait that
    // fails.
    const auto outcome = c.connects ? TransportEvent::Connected : TransportEvent::ConnectFailed;
    ASSERT_TRUE(WaitCount(outcome, 1));
    if (c.connects) {
        ASSERT_TRUE(WaitCount(TransportEvent::Data, 1));
        EXPECT_EQ(tls->Count(TransportEvent::Accepted), 1u);
    } else {
        // The refused server's side hears nothing, and the pending bytes went.
        EXPECT_TRUE(Eventually([&] { return PeerCount() == 0u; }));
        // Checked once the listener's peer is gone, when a late accept or message would already
        // have been recorded.
        EXPECT_EQ(tls->Count(TransportEvent::Accepted), 0u);
        EXPECT_EQ(tls->Count(TransportEvent::Data), 0u);
        EXPECT_EQ(tls->Count(TransportEvent::Connected), 0u);
    }
    owner.Run([&] { handle = CQuorSocketAddrHandle(); });
}

INSTANTIATE_TEST_SUITE_P(Table, OutgoingName, ::testing::ValuesIn(kNameCases),
                         [](const auto& i) { return std::string(i.param.name); });

// The last client goes through the same version cap as the two refused ones, set to TLS 1.2, and
// gets in. This shows that the refusals come from the version and not from the way the client is
// set up.
TEST_F(TlsPart, OldProtocolVersionsAreRefused)
{
    ASSERT_TRUE(Listen(TlsData("good-identity.pem")));
    for (int version : {TLS1_VERSION, TLS1_1_VERSION}) {
        SCOPED_TRACE(version);
        RawTlsClient client;
        RawTlsClient::Options options;
        options.maxVersion = version;
        EXPECT_FALSE(client.Connect(listenPort, options));
    }
    RawTlsClient modern;
    RawTlsClient::Options options;
    options.caFile = TlsData("ca.pem");
    options.maxVersion = TLS1_2_VERSION;
    ASSERT_TRUE(modern.Connect(listenPort, options));
    EXPECT_STREQ(modern.Version(), "TLSv1.2");
    ASSERT_TRUE(WaitCount(TransportEvent::Accepted, 1));
    // WaitCount is content with one or more; the exact count shows that the refused clients
    // produced no Accepted event.
    EXPECT_EQ(tls->Count(TransportEvent::Accepted), 1u);
}

TEST_F(TlsPart, ClientThatSendsNothingIsDroppedAtTheHandshakeTime)
{
    ASSERT_TRUE(Listen(TlsData("good-identity.pem")));
    int error = 0;
    CUniqueFd c = quor::platform::CreateSocketIPv4(quor::platform::SocketKind::Stream, error);
    ASSERT_TRUE(c.IsValid());
    ASSERT_TRUE(quor::platform::SetSocketBlocking(c.Get(), true, 30000));
    ASSERT_TRUE(quor::platform::StartConnectIPv4(c.Get(), Loopback(), listenPort, error));
    const auto connected = std::chrono::steady_clock::now();
    ASSERT_TRUE(Eventually([&] { return PeerCount() == 1u; }));
    // The server closes the connection: the end of the stream, nothing before it.
    char b = 0;
    std::uint32_t a = 0;
    int p = 0;
    EXPECT_EQ(quor::platform::ReceiveFromIPv4(c.Get(), &b, 1, a, p, error), 0);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - connected).count();
    std::printf("silent client dropped %lld ms after its connect\n", static_cast<long long>(ms));
    // The accept follows the connect, and the timer never fires early.
    EXPECT_GE(ms, static_cast<long long>(CQuorSocketSysTLS::kHandshakeTimeoutMs));
    EXPECT_TRUE(Eventually([&] { return PeerCount() == 0u; }));
    // A connection that ends before its handshake is done leaves no trace in the events, neither
    // Accepted nor Disconnected.
    EXPECT_TRUE(tls->Events().empty());
}

TEST_F(TlsPart, ServerThatNeverAnswersFailsTheConnectAtTheHandshakeTime)
{
    // The time covers the whole connect; shortened here, the real one is
    // checked above for the accepting side.
    CQuorSocketSysTLS::SetHandshakeTimeoutForTest(300);
    // This listener speaks plain TCP, so the connection itself is made and the client is left
    // waiting for a handshake answer.
    PlainListener far;
    ASSERT_TRUE(far.Open());
    CQuorSocketAddrHandle handle;
    const std::string m = MakeMessage(5);
    owner.Run([&] {
        ASSERT_TRUE(tls->CaptureConnection("127.0.0.1", far.port, "", handle));
        handle.SendRaw(m.data(), static_cast<int>(m.size()));
    });
    // Kept in a variable to hold the connection open: if it closed, the connect would fail for
    // that reason and not by the timer.
    CUniqueFd silent = far.Accept();
    ASSERT_TRUE(silent.IsValid());
    ASSERT_TRUE(WaitCount(TransportEvent::ConnectFailed, 1));
    EXPECT_EQ(tls->Count(TransportEvent::Connected), 0u);
    // Only the client's hello reached the server, never the pending message.
    const std::string seen = ReceiveBytes(silent.Get(), 1 << 20);
    // A message sent ahead of the handshake would travel unencrypted, so a plain text search is
    // enough to find it.
    EXPECT_EQ(seen.find("MESSAGE sip:"), std::string::npos);
    owner.Run([&] { handle = CQuorSocketAddrHandle(); });
}

// Five messages leave in one write with the close right behind. The transport has to cut the
// stream into the same five, in order, and deliver them before it reports Disconnected.
TEST_F(TlsPart, PeerThatClosesRightAfterSendingIsHeardToTheEnd)
{
    ASSERT_TRUE(Listen(TlsData("good-identity.pem")));
    RawTlsClient client;
    RawTlsClient::Options options;
    options.caFile = TlsData("ca.pem");
    ASSERT_TRUE(client.Connect(listenPort, options));
    std::string burst;
    std::vector<std::string> sent;
    for (int i = 0; i < 5; ++i) {
        sent.push_back(MakeMessage(i, 300));
        burst += sent.back();
    }
    ASSERT_TRUE(client.Write(burst));
    client.Shutdown();
    ASSERT_TRUE(WaitCount(TransportEvent::Disconnected, 1));
    std::vector<std::string> got;
    const auto events = tls->Events();
    for (const TransportEvent& e : events) {
        if (e.kind == TransportEvent::Data)
            got.push_back(e.data);
    }
    EXPECT_EQ(got, sent);
    EXPECT_EQ(events.front().kind, TransportEvent::Accepted);
    EXPECT_EQ(events.back().kind, TransportEvent::Disconnected);
    EXPECT_TRUE(Eventually([&] { return PeerCount() == 0u; }));
}

// --- writes that must wait

TEST_F(TlsPart, SixteenMegabytesReachAPausedReaderByteForByte)
{
    // With 16384 bytes asked for at both ends, 16 MiB cannot fit in the socket buffers while the
    // client is not reading. The size is set before the listener opens, so that it applies to the
    // accepted connection.
    CQuorSocketSysTLS::SetAcceptedSendBufferForTest(16384);
    ASSERT_TRUE(Listen(TlsData("good-identity.pem")));
    RawTlsClient client;
    RawTlsClient::Options options;
    options.caFile = TlsData("ca.pem");
    options.recvBuffer = 16384;
    ASSERT_TRUE(client.Connect(listenPort, options));
    // This message is there for its Data event, whose handle lets the test send back to this
    // client.
    ASSERT_TRUE(client.Write(MakeMessage(1)));
    ASSERT_TRUE(WaitCount(TransportEvent::Data, 1));
    const CQuorSocketAddrHandle peer = tls->Events().back().handle;
    // 16u << 20 is 16777216 bytes, exactly 256 chunks of 65536, so no shorter last chunk needs
    // handling.
    constexpr std::size_t kTotal = 16u << 20;
    constexpr std::size_t kChunk = 65536;
    std::string all(kTotal, '\0');
    std::uint32_t x = 12345;
    // A fixed seed gives the same bytes on every run, and the unsigned product wraps at 32 bits by
    // definition. The top byte is used because the low bits of such a sequence repeat after short
    // periods. A lost, doubled or swapped chunk then shows as a difference.
    for (char& ch : all) {
        x = x * 1103515245u + 12345u;
        ch = static_cast<char>(x >> 24);
    }
    const std::uint64_t waitsBefore = CQuorSocketSysTLS::GetSendWriteWaits();
    // All chunks are handed over before the client reads anything, so SendRaw must queue what the
    // socket will not take; if it blocked, the reading below would not be reached.
    owner.Run([&] {
        for (std::size_t off = 0; off < kTotal; off += kChunk)
            peer.SendRaw(all.data() + off, static_cast<int>(kChunk));
    });
    // The reader has not read yet: the writes wait for it.
    ASSERT_TRUE(Eventually([&] { return CQuorSocketSysTLS::GetSendWriteWaits() > waitsBefore; }));
    const std::string got = client.Read(kTotal);
    ASSERT_EQ(got.size(), kTotal);
    // A plain comparison keeps a failure from printing both 16 MiB strings.
    EXPECT_TRUE(got == all) << "the bytes differ";
}

TEST_F(TlsPart, LargeCertificateChainOverASmallSocketBufferCompletes)
{
    // A long certificate chain and small buffers at both ends give the handshake itself a chance
    // to run out of room in the middle of a write.
    CQuorSocketSysTLS::SetAcceptedSendBufferForTest(4096);
    ASSERT_TRUE(Listen(TlsData("bigchain-identity.pem")));
    const std::uint64_t waitsBefore = CQuorSocketSysTLS::GetHandshakeWriteWaits();
    RawTlsClient client;
    RawTlsClient::Options options;
    // Only the root is trusted: the client needs the chain the server sends.
    options.caFile = TlsData("chainroot.pem");
    options.name = "localhost";
    options.recvBuffer = 4096;
    ASSERT_TRUE(client.Connect(listenPort, options));
    ASSERT_TRUE(WaitCount(TransportEvent::Accepted, 1));
    // Whether the flight had to wait depends on how fast the client read it;
    // the count says so for the log, the handshake must complete either way.
    std::printf("handshake steps that waited for writability: %llu\n",
                static_cast<unsigned long long>(CQuorSocketSysTLS::GetHandshakeWriteWaits() - waitsBefore));
    ASSERT_TRUE(client.Write(MakeMessage(3)));
    ASSERT_TRUE(WaitCount(TransportEvent::Data, 1));
}

}  // namespace
