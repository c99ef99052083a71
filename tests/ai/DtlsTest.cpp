// The server-role DTLS session against an OpenSSL DTLS client, datagram by
// datagram over memory BIOs: cookie exchange, key export, the client
// certificate check, one record per datagram, recovery of lost flights and
// application data both ways.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ai/CMainDTLS.h"
#include "tests/ai/DtlsTestSupport.h"

using namespace quortest;
using QuorWebDTLS::CMainDTLS;
using QuorWebDTLS::CServerCtxSSL;

namespace {

// Made at the first call and kept for the process, so the RSA key is generated once and each test
// that uses it can announce the same fingerprint.
const TestPair& ClientPair()
{
    static const TestPair pair = MakeTestPair();
    return pair;
}

// Gives each test a server session that already expects ClientPair's certificate, and a Pump that
// plays the network. The context is declared before the server, so the server and its session are
// destroyed while the context still exists.
class DtlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        context = CServerCtxSSL::Create();
        // A fatal failure in SetUp makes gtest skip the test body, so the tests may use the
        // session without checking it again.
        ASSERT_NE(context, nullptr);
        ASSERT_TRUE(dtls().CreateServerSession(context.get()));
        dtls().SetRemoteFingerprint(("sha-256 " + ClientPair().fingerprint).c_str());
    }
    CMainDTLS& dtls() { return *server.GetMainDTLS(); }

    // Client output to the server, server output to the client, until
    // neither has anything more; drop says which server datagrams are lost
    // (counted from 0 over the whole exchange).
    void Pump(DtlsClient& client, std::function<bool(int)> drop = nullptr)
    {
        // The bound ends an exchange in which the two sides keep answering each other; normally
        // the loop leaves after the first round in which nothing moved.
        for (int round = 0; round < 50; ++round) {
            bool moved = false;
            for (const Bytes& d : client.TakeOutput()) {
                moved = true;
                // Asked for each datagram, not once per round: a client's last handshake record
                // can complete the session, and what follows in the same batch then goes the
                // application way, handshake records repeated by the client included.
                if (dtls().IsDone())
                    dtls().OnApplicationDatagram(d.data(), static_cast<int>(d.size()));
                else
                    dtls().OnDatagram(d.data(), static_cast<int>(d.size()));
            }
            for (const Bytes& d : server.TakeSent()) {
                moved = true;
                // Recorded before the drop decision, so allServer also holds the datagrams the
                // client never sees.
                allServer.push_back(d);
                if (!drop || !drop(serverCount))
                    client.Receive(d);
                // Counts lost datagrams as well and lives in the fixture, so the index given to
                // drop runs on over several Pump calls in one test.
                ++serverCount;
            }
            if (!moved)
                return;
        }
    }

    std::unique_ptr<CServerCtxSSL> context;
    RecordingDTLS server;
    std::vector<Bytes> allServer;
    int serverCount = 0;
};

// The body starts after the 13-byte record header and the 12-byte handshake header, at byte 25.
// Two version bytes come first, which puts the cookie length at 27. The size test stands first so
// that no index runs past a short datagram. A 20-byte cookie is required.
bool IsHelloVerifyRequest(const Bytes& d)
{
    // Record type handshake, handshake type 3, cookie length at the body's third byte.
    return d.size() > 27 && d[0] == 22 && d[13] == 3 && d[27] == 20;
}

// Walks the exchange by hand instead of with Pump, to see what each single call produces: the
// first hello yields just a HelloVerifyRequest, and the call that brings the cookie back must also
// produce the server's flight, without waiting for another datagram.
TEST_F(DtlsTest, CookieExchangeThenHandshakeInTheSameCall)
{
    DtlsClient client(ClientPair());
    client.Step();
    std::vector<Bytes> hello = client.TakeOutput();
    ASSERT_EQ(hello.size(), 1u);
    dtls().OnDatagram(hello[0].data(), static_cast<int>(hello[0].size()));
    std::vector<Bytes> verify = server.TakeSent();
    ASSERT_EQ(verify.size(), 1u);
    EXPECT_TRUE(IsHelloVerifyRequest(verify[0]));
    // Until a cookie has come back the server must not count the client as listened to.
    EXPECT_FALSE(dtls().IsListened());

    client.Receive(verify[0]);
    std::vector<Bytes> second = client.TakeOutput();
    ASSERT_EQ(second.size(), 1u);
    dtls().OnDatagram(second[0].data(), static_cast<int>(second[0].size()));
    EXPECT_TRUE(dtls().IsListened());
    std::vector<Bytes> flight = server.TakeSent();
    ASSERT_GE(flight.size(), 2u);                // ServerHello, Certificate, ... each alone
    // Byte 13 is the first after the record header, the handshake message type; 2 is ServerHello.
    EXPECT_EQ(flight[0][13], 2);                 // ServerHello
    for (const Bytes& d : flight)
        client.Receive(d);
    Pump(client);
    EXPECT_TRUE(client.Done());
    EXPECT_TRUE(dtls().IsDone());
    EXPECT_EQ(server.keysReady, 1);
}

// A client with a small MTU fragments its ClientHello over several records
// and sends them in one datagram; the flight must answer the cookie-bearing
// hello at once, not the client's retransmission a second later.
TEST_F(DtlsTest, AClientHelloOverSeveralRecordsOfOneDatagramIsAnsweredAtOnce)
{
    DtlsClient client(ClientPair());
    // The link MTU of 256 replaces the 1200 set by the client's constructor. It has to be set
    // before Step, which writes the hello.
    ASSERT_EQ(DTLS_set_link_mtu(client.Get(), 256), 1);
    // The host name travels in the hello: 200 characters plus the 13 of the suffix are 213 bytes,
    // which leaves too little of a 256-byte MTU for the rest and forces fragments.
    const std::string name(200, 'h');
    SSL_set_tlsext_host_name(client.Get(), (name + ".example.test").c_str());
    // TakeOutput hands out one record per element, so the records are put back together here to
    // reach the server in a single OnDatagram call.
    auto joined = [](const std::vector<Bytes>& records) {
        Bytes datagram;
        for (const Bytes& r : records)
            datagram.insert(datagram.end(), r.begin(), r.end());
        return datagram;
    };
    client.Step();
    const std::vector<Bytes> first = client.TakeOutput();
    ASSERT_GE(first.size(), 2u) << "the hello is not fragmented";
    const Bytes hello = joined(first);
    dtls().OnDatagram(hello.data(), static_cast<int>(hello.size()));
    std::vector<Bytes> verify = server.TakeSent();
    // One answer for the whole datagram, not one for each fragment in it.
    ASSERT_EQ(verify.size(), 1u);
    ASSERT_TRUE(IsHelloVerifyRequest(verify[0]));

    client.Receive(verify[0]);
    const std::vector<Bytes> secondRecords = client.TakeOutput();
    ASSERT_GE(secondRecords.size(), 2u);
    const Bytes second = joined(secondRecords);
    dtls().OnDatagram(second.data(), static_cast<int>(second.size()));
    // The hello with the cookie is in fragments too; all of them must be used in this one call, or
    // the flight checked below would be missing.
    EXPECT_TRUE(dtls().IsListened());
    const std::vector<Bytes> flight = server.TakeSent();
    ASSERT_GE(flight.size(), 2u);
    EXPECT_EQ(flight[0][13], 2);                 // ServerHello
    for (const Bytes& d : flight)
        client.Receive(d);
    Pump(client);
    EXPECT_TRUE(client.Done());
    EXPECT_TRUE(dtls().IsDone());
}

TEST_F(DtlsTest, ExportedKeysMatchTheClientsAndTheOfferFingerprintIsPresented)
{
    DtlsClient client(ClientPair());
    client.Step();
    Pump(client);
    ASSERT_TRUE(client.Done());
    ASSERT_EQ(server.keysReady, 1);
    EXPECT_EQ(server.keys, client.Export());
    // SRTP_AES128_CM_SHA1_80 takes a 16-byte key and a 14-byte salt for each direction: 2 * (16 +
    // 14) = 60.
    EXPECT_EQ(server.keys.size(), 60u);
    EXPECT_EQ(server.failed, 0);
    EXPECT_EQ(server.clientData, 0);
    // The generated process pair is what the offer names and what the handshake presents.
    EXPECT_EQ(client.ServerFingerprint(), std::string(QuorWebDTLS::GetCertificateFingerprint().GetBuffer()));
    EXPECT_EQ(QuorWebDTLS::GetCertificateFingerprint().GetLength(), 95);
    // The source object must name the same certificate as the free function, since a peer compares
    // the announced fingerprint with the one it sees in the handshake.
    QuorWebDTLS::CCertificateFingerprintSource source;
    CQuorString announced;
    ASSERT_TRUE(source.GetCertificateFingerprint(announced));
    EXPECT_EQ(client.ServerFingerprint(), std::string(announced.GetBuffer()));
    const SRTP_PROTECTION_PROFILE* profile = SSL_get_selected_srtp_profile(client.Get());
    ASSERT_NE(profile, nullptr);
    EXPECT_STREQ(profile->name, "SRTP_AES128_CM_SHA1_80");
}

TEST_F(DtlsTest, EveryDatagramIsOneRecordWithinTheLinkMtu)
{
    DtlsClient client(ClientPair());
    client.Step();
    Pump(client);
    ASSERT_TRUE(dtls().IsDone());
    // At least the HelloVerifyRequest and several flight messages must be there, or the loop below
    // would check next to nothing.
    ASSERT_GE(allServer.size(), 4u);
    for (const Bytes& d : allServer) {
        ASSERT_GE(d.size(), 13u);
        // The length in bytes 11 and 12 covers the body alone. A datagram of 13 + length bytes
        // therefore holds exactly one record: a second record or a missing tail would break the
        // equality.
        EXPECT_EQ(d.size(), 13u + (static_cast<size_t>(d[11]) << 8 | d[12]));
        EXPECT_LE(d.size(), static_cast<size_t>(QuorWebDTLS::kLinkMtu));
    }
}

// Runs a full handshake for each announced fingerprint while the client always presents
// ClientPair's certificate. A refusal has to show on both sides: no keys and no completed session
// at the server, and no completed handshake at the client.
TEST_F(DtlsTest, ClientCertificateCheck)
{
    const TestPair other = MakeTestPair();
    std::string lower = ClientPair().fingerprint;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The last case cuts the fingerprint after 16 of its 32 bytes: 16 * 2 digits + 15 colons = 47
    // characters. It is a well-formed prefix of the right value, so a comparison that stops at the
    // shorter string would accept it.
    struct Case {
        std::string fingerprint;
        bool accepted;
    } cases[] = {
        {"sha-256 " + ClientPair().fingerprint, true},
        {"SHA-256 " + lower, true},                  // hex and hash name with case folded
        {"sha-256 " + other.fingerprint, false},     // another client's certificate
        {"", false},                                 // no fingerprint in the answer
        {"sha-256 ", false},
        {"sha-1 " + ClientPair().fingerprint, false},
        {"sha-256 " + ClientPair().fingerprint.substr(0, 47), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fingerprint);
        // A new owner for each case starts the counters at zero and keeps one refused session from
        // touching the next; the context is shared.
        RecordingDTLS owner;
        ASSERT_TRUE(owner.GetMainDTLS()->CreateServerSession(context.get()));
        owner.GetMainDTLS()->SetRemoteFingerprint(c.fingerprint.c_str());
        DtlsClient client(ClientPair());
        client.Step();
        // Runs a fixed number of rounds because a refused handshake never completes; the accepted
        // ones need far fewer.
        for (int round = 0; round < 20; ++round) {
            for (const Bytes& d : client.TakeOutput())
                owner.GetMainDTLS()->OnDatagram(d.data(), static_cast<int>(d.size()));
            for (const Bytes& d : owner.TakeSent())
                client.Receive(d);
        }
        EXPECT_EQ(owner.keysReady, c.accepted ? 1 : 0);
        EXPECT_EQ(owner.GetMainDTLS()->IsDone(), c.accepted);
        EXPECT_EQ(client.Done(), c.accepted);
    }
}

TEST_F(DtlsTest, AClientWithoutCertificateIsRefused)
{
    // The empty PEM texts give the client neither certificate nor key, so it can only answer the
    // server's certificate request without one.
    DtlsClient client(TestPair{});
    client.Step();
    Pump(client);
    EXPECT_FALSE(dtls().IsDone());
    EXPECT_EQ(server.keysReady, 0);
}

TEST_F(DtlsTest, DatagramsThatAreNotDtlsAreDiscarded)
{
    DtlsClient client(ClientPair());
    client.Step();
    // A STUN binding request offered to DTLS at the same time.
    const Bytes stun = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // A STUN message starts with 0 or 1, while a DTLS handshake record starts with 22. The bytes
    // must be dropped without an answer and without spoiling the wait for the first hello.
    dtls().OnDatagram(stun.data(), static_cast<int>(stun.size()));
    EXPECT_TRUE(server.TakeSent().empty());
    Pump(client);
    // The same bytes again, now after the handshake and through OnDatagram directly; the completed
    // session has to stay completed.
    dtls().OnDatagram(stun.data(), static_cast<int>(stun.size()));
    Pump(client);
    EXPECT_TRUE(dtls().IsDone());
}

// Each entry point is called on an owner whose session was never created. None may send anything,
// and those that return a result must return false.
TEST_F(DtlsTest, WithoutContextOrSessionNothingHappens)
{
    RecordingDTLS owner;
    EXPECT_FALSE(owner.GetMainDTLS()->CreateServerSession(nullptr));
    EXPECT_FALSE(owner.GetMainDTLS()->HasSession());
    // Every byte is 22, DTLS's handshake record type, so the first byte alone gives no reason to
    // discard the datagram.
    const Bytes junk(40, 22);
    owner.GetMainDTLS()->OnDatagram(junk.data(), static_cast<int>(junk.size()));
    owner.GetMainDTLS()->OnApplicationDatagram(junk.data(), static_cast<int>(junk.size()));
    owner.GetMainDTLS()->OnRetransmitTimer();
    EXPECT_FALSE(owner.GetMainDTLS()->SendApplicationData(junk.data(), 4));
    EXPECT_TRUE(owner.sent.empty());
    // A plain thread has no context of its own.
    EXPECT_FALSE(owner.GetMainDTLS()->CreateServerSession());
}

TEST_F(DtlsTest, ApplicationDataBothWaysAndTwoRecordsInOneDatagram)
{
    DtlsClient client(ClientPair());
    const Bytes packet = {1, 2, 3, 4, 5};
    EXPECT_FALSE(dtls().SendApplicationData(packet.data(), 5));   // before the handshake
    client.Step();
    Pump(client);
    ASSERT_TRUE(client.Done());

    ASSERT_TRUE(dtls().SendApplicationData(packet.data(), 5));
    // One packet must leave as one datagram, and the client below must read it back with its
    // boundaries kept.
    std::vector<Bytes> out = server.TakeSent();
    ASSERT_EQ(out.size(), 1u);
    client.Receive(out[0]);
    std::vector<Bytes> read = client.ReadAll();
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0], packet);

    client.Write("first packet");
    client.Write("second packet");
    std::vector<Bytes> records = client.TakeOutput();
    ASSERT_EQ(records.size(), 2u);
    // Both records go into one buffer, as a peer may pack them. The session has to go on after the
    // first record and report each payload separately and in order.
    Bytes joined = records[0];
    joined.insert(joined.end(), records[1].begin(), records[1].end());
    dtls().OnApplicationDatagram(joined.data(), static_cast<int>(joined.size()));
    ASSERT_EQ(server.received.size(), 2u);
    EXPECT_EQ(std::string(server.received[0].begin(), server.received[0].end()), "first packet");
    EXPECT_EQ(std::string(server.received[1].begin(), server.received[1].end()), "second packet");
}

TEST_F(DtlsTest, ALostFinalFlightIsResentWhenTheClientRepeatsItsOwn)
{
    DtlsClient client(ClientPair());
    client.Step();
    // Lose everything the server sends once it has its keys (its final flight).
    Pump(client, [&](int) { return dtls().IsDone(); });
    // The server flight before the client's last one got through, because the session was not done
    // yet. From the round that completes the server, everything is lost, so the server has
    // finished while the client still waits.
    ASSERT_TRUE(dtls().IsDone());
    ASSERT_FALSE(client.Done());
    // The client repeats its final flight when its timer runs out.
    bool resent = false;
    // OpenSSL's first DTLS timer is about a second. Polling until a generous deadline keeps a slow
    // machine from failing the test, and the loop ends as soon as the timer has fired.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!resent && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        resent = client.HandleTimeout();
    }
    ASSERT_TRUE(resent);
    // The session is done, so Pump passes the repeated flight to OnApplicationDatagram. Handshake
    // records arriving there must still make the server send its final flight again.
    Pump(client);
    EXPECT_TRUE(client.Done());
    // Answering the repeated flight must not report the keys a second time.
    EXPECT_EQ(server.keysReady, 1);
}

// The first server flight is thrown away and the client's own timer is never polled, so the
// session's timer alone can bring the flight again. Calls that drive the session go through
// thread.Run, because the session belongs to the thread it was created on.
TEST_F(DtlsTest, ALostServerFlightIsResentByTheRetransmitTimer)
{
    // The session lives on a framework thread, whose timer drives the
    // library's retransmission; the client never retransmits by itself.
    ClosureThread thread;
    ASSERT_TRUE(thread.StartThread("xDtlsTimerTest"));
    RecordingDTLS owner;
    bool created = false;
    thread.Run([&] {
        created = owner.GetMainDTLS()->CreateServerSession(context.get());
        owner.GetMainDTLS()->SetRemoteFingerprint(("sha-256 " + ClientPair().fingerprint).c_str());
    });
    ASSERT_TRUE(created);
    DtlsClient client(ClientPair());
    client.Step();
    // Carries the client's output to the server on its thread, then returns how many datagrams the
    // server sent, whether or not they were passed on. Run waits for its closure, so whatever the
    // closure sent is already recorded when TakeSent looks.
    auto deliver = [&](bool dropServer) {
        std::vector<Bytes> in = client.TakeOutput();
        thread.Run([&] {
            for (const Bytes& d : in)
                owner.GetMainDTLS()->OnDatagram(d.data(), static_cast<int>(d.size()));
        });
        std::vector<Bytes> out = owner.TakeSent();
        if (!dropServer)
            for (const Bytes& d : out)
                client.Receive(d);
        return out.size();
    };
    deliver(false);                              // ClientHello -> HelloVerifyRequest
    ASSERT_GT(deliver(true), 1u);                // ClientHello with cookie -> flight lost
    {
        // The deliver call above emptied sent and the client has given nothing new, so anything
        // that appears now comes from the timer. The wait releases the owner's mutex, which
        // OnServerData needs to record and notify.
        std::unique_lock lock(owner.mutex);
        ASSERT_TRUE(owner.changed.wait_for(lock, std::chrono::seconds(20), [&] { return !owner.sent.empty(); }));
    }
    // The first round has no client output to carry; it picks up the resent datagrams. If the wait
    // woke when just part of the flight was recorded, later rounds fetch the rest.
    for (int round = 0; round < 10 && !client.Done(); ++round)
        deliver(false);
    EXPECT_TRUE(client.Done());
    bool done = false;
    thread.Run([&] {
        done = owner.GetMainDTLS()->IsDone();
        // The session is given up on its own thread while that thread still runs; owner itself is
        // destroyed later, on the test's thread.
        owner.GetMainDTLS()->Reset();
    });
    EXPECT_TRUE(done);
    EXPECT_EQ(owner.keysReady, 1);
}

TEST_F(DtlsTest, ResetFreesTheSessionAndANewOneHandshakesAgain)
{
    DtlsClient first(ClientPair());
    first.Step();
    Pump(first);
    ASSERT_TRUE(dtls().IsDone());
    dtls().Reset();
    EXPECT_FALSE(dtls().HasSession());
    EXPECT_FALSE(dtls().IsDone());
    // SetRemoteFingerprint is not called again, so the second handshake succeeds only if the
    // expected fingerprint outlives Reset.
    ASSERT_TRUE(dtls().CreateServerSession(context.get()));
    DtlsClient second(ClientPair());
    second.Step();
    Pump(second);
    EXPECT_TRUE(second.Done());
    // The recorder outlives both sessions, so its count adds up to 2 while keys holds just the
    // latest export. That is why it must differ from the first client's.
    EXPECT_EQ(server.keysReady, 2);
    EXPECT_NE(server.keys, first.Export());
}

// Contexts belong to a thread: a framework thread makes its own on request, and a plain thread is
// refused and sees none, even after another thread has made some.
TEST(DtlsThreadContexts, MadeOncePerFrameworkThreadAndNotOnOthers)
{
    EXPECT_FALSE(QuorWebDTLS::dtls_init_thread_contexts());
    EXPECT_EQ(CServerCtxSSL::Current(), nullptr);
    ClosureThread thread;
    ASSERT_TRUE(thread.StartThread("xDtlsContextTest"));
    CServerCtxSSL* first = nullptr;
    CServerCtxSSL* second = nullptr;
    bool made = false;
    thread.Run([&] {
        made = QuorWebDTLS::dtls_init_thread_contexts();
        first = CServerCtxSSL::Current();
        // A second request on the same thread must keep the existing context, since sessions may
        // already have been created from it.
        QuorWebDTLS::dtls_init_thread_contexts();
        second = CServerCtxSSL::Current();
    });
    EXPECT_TRUE(made);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(CServerCtxSSL::Current(), nullptr);
}

}  // namespace
