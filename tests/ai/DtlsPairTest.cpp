// The configured certificate pair of the DTLS contexts. A process of its own,
// because the pair is process-wide.
#include <gtest/gtest.h>

#include "ai/CMainDTLS.h"
#include "tests/ai/DtlsTestSupport.h"

using namespace quortest;
using QuorWebDTLS::CServerCtxSSL;

namespace {

// A refusal must leave the installed pair untouched, so the fingerprint is taken first and
// compared after four bad calls: a key from another pair, text that is no PEM, an empty key, and
// null for both.
TEST(DtlsPair, ABadPairIsRefusedAndTheOldOneStays)
{
    const CQuorString before = QuorWebDTLS::GetCertificateFingerprint();
    // SHA-256 gives 32 bytes: 64 hex digits and 31 colons make 95 characters. This also shows that
    // a pair exists before one is configured.
    ASSERT_EQ(before.GetLength(), 95);
    const TestPair a = MakeTestPair(), b = MakeTestPair();
    EXPECT_FALSE(QuorWebDTLS::SetCertificatePair(a.certificatePem.c_str(), b.privateKeyPem.c_str()));
    EXPECT_FALSE(QuorWebDTLS::SetCertificatePair("not a certificate", a.privateKeyPem.c_str()));
    EXPECT_FALSE(QuorWebDTLS::SetCertificatePair(a.certificatePem.c_str(), ""));
    EXPECT_FALSE(QuorWebDTLS::SetCertificatePair(nullptr, nullptr));
    EXPECT_STREQ(QuorWebDTLS::GetCertificateFingerprint().GetBuffer(), before.GetBuffer());
    // The generated pair is made once: asking again names the same certificate.
    EXPECT_STREQ(QuorWebDTLS::GetCertificateFingerprint().GetBuffer(), before.GetBuffer());
}

TEST(DtlsPair, AConfiguredPairIsPresentedAndItsFlightOver4096BytesArrivesWhole)
{
    // About 6 KB of subject-alternative names make the server's flight far
    // larger than one read of 4096 bytes.
    const TestPair big = MakeTestPair(2048, 180);
    // Guards the premise: with a small certificate the flight would fit one 4096-byte read and the
    // test would prove nothing.
    ASSERT_GT(big.certificatePem.size(), 8000u);
    ASSERT_TRUE(QuorWebDTLS::SetCertificatePair(big.certificatePem.c_str(), big.privateKeyPem.c_str()));
    EXPECT_EQ(std::string(QuorWebDTLS::GetCertificateFingerprint().GetBuffer()), big.fingerprint);

    auto context = CServerCtxSSL::Create();
    ASSERT_NE(context, nullptr);
    const TestPair clientPair = MakeTestPair();
    RecordingDTLS server;
    auto& dtls = *server.GetMainDTLS();
    ASSERT_TRUE(dtls.CreateServerSession(context.get()));
    dtls.SetRemoteFingerprint(("sha-256 " + clientPair.fingerprint).c_str());
    DtlsClient client(clientPair);
    client.Step();
    size_t flightBytes = 0, largest = 0;
    // Round 0 carries the first ClientHello and brings back the HelloVerifyRequest. Round 1
    // carries the hello with the cookie, so what the server sends then is the flight with the big
    // certificate, and only that round is added up.
    for (int round = 0; round < 30 && !client.Done(); ++round) {
        for (const Bytes& d : client.TakeOutput())
            dtls.OnDatagram(d.data(), static_cast<int>(d.size()));
        std::vector<Bytes> out = server.TakeSent();
        if (round == 1)
            for (const Bytes& d : out)
                flightBytes += d.size();
        for (const Bytes& d : out) {
            largest = std::max(largest, d.size());
            // Bytes 11 and 12 of the 13-byte record header hold the body length, high byte first:
            // 1 and 44 mean 300, so the datagram must be 313 bytes. More would mean a second
            // record, less a cut one.
            EXPECT_EQ(d.size(), 13u + (static_cast<size_t>(d[11]) << 8 | d[12]));
            client.Receive(d);
        }
    }
    EXPECT_GT(flightBytes, 4096u);
    EXPECT_LE(largest, static_cast<size_t>(QuorWebDTLS::kLinkMtu));
    EXPECT_TRUE(client.Done());
    EXPECT_TRUE(dtls.IsDone());
    EXPECT_EQ(client.ServerFingerprint(), big.fingerprint);
    EXPECT_EQ(server.keys, client.Export());
}

}  // namespace
