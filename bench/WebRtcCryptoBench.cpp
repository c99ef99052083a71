// The WebRTC leg's crypto against the bare libraries in the same run:
// - SRTP protect and unprotect of 172-byte RTP packets (20 ms of G.711) through
//   CMainSRTP, against srtp_protect / srtp_unprotect on one libsrtp session;
// - whole DTLS handshakes between an OpenSSL client and the server-role
//   session over memory BIOs (cookie exchange, certificate check, key export),
//   against the same client and a plain OpenSSL DTLS server without cookie
//   exchange; CPU time of the measuring thread, which runs both ends.
//
// Usage: bench_webrtc_crypto [--reps N] [--min-ms M]
#include <srtp2/srtp.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "ai/CMainDTLS.h"
#include "ai/CMainSRTP.h"
#include "bench/BenchSupport.h"
#include "media/QuorSrtpLibrary.h"
#include "tests/ai/DtlsTestSupport.h"
#include "tests/ai/SrtpTestSupport.h"

namespace {

// Measure reads both on every call, so main parses the command line before the first benchmark.
int g_reps = 5;
int g_minMs = 200;

using quorbench::CpuNs;
using Bytes = std::vector<std::uint8_t>;

// Median CPU ns per operation; body(n) runs n operations and returns the CPU
// ns of the part that counts. n doubles until one run lasts g_minMs.
double Measure(const std::function<double(long)>& body, long start)
{
    return quorbench::MedianPerOp(g_reps, g_minMs, start, body);
}

// The 60 bytes are two 16-byte AES keys plus two 14-byte salts. The pattern is fixed, so both ends
// of a run share the same material; byte 7, for example, is 7 * 37 + 11 = 270, stored as 14.
Bytes Keys()
{
    Bytes keys(60);
    for (int i = 0; i < 60; ++i)
        keys[i] = static_cast<std::uint8_t>(i * 37 + 11);
    return keys;
}

// Receives the SRTP results as callbacks. BenchSrtp reads failed after the timed loop to tell
// whether the packets were really unprotected; the RTCP callbacks stay empty because only RTP is
// fed in.
class SinkSRTP : public QuorWebSRTP::CQuorLibSRTP {
public:
    void OnDecodedRTP(std::uint8_t*, int n) override { bytes += n; }
    void OnDecodeRTPFailed() override { ++failed; }
    void OnDecodedRTCP(std::uint8_t*, int) override {}
    void OnDecodeRTCPFailed() override {}
    void OnEncodedRTP(std::uint8_t*, int n) override { bytes += n; }
    void OnEncodeRTPFailed() override { ++failed; }
    void OnEncodedRTCP(std::uint8_t*, int) override {}
    void OnEncodeRTCPFailed() override {}
    long bytes = 0;
    long failed = 0;
};

// key30 must hold at least 30 bytes, the 16-byte key followed by its 14-byte salt. The caller owns
// the session and releases it with srtp_dealloc.
srtp_t MakeSession(const Bytes& key30, bool inbound)
{
    srtp_policy_t policy;
    // Zeroing also clears the link to a next policy, so srtp_create reads exactly one.
    std::memset(&policy, 0, sizeof policy);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
    // A wildcard SSRC lets the session take whatever SSRC the packets carry, but it fixes the
    // direction: outbound for protecting, inbound for unprotecting.
    policy.ssrc.type = inbound ? ssrc_any_inbound : ssrc_any_outbound;
    unsigned char key[30];
    std::memcpy(key, key30.data(), 30);
    // srtp_create derives its session keys during the call, so a pointer to this stack array need
    // not outlive the function.
    policy.key = key;
    policy.window_size = 128;
    srtp_t session = nullptr;
    srtp_create(&session, &policy);
    return session;
}

// Writes the RTP sequence number in network order: i = 258 gives bytes 1 and 2. It wraps to 0 at i
// = 65536, where libsrtp advances its rollover counter, provided the packets go in order. Without
// a new number per packet libsrtp would refuse the repeat as a replay.
void SetSequence(Bytes& p, long i)
{
    p[2] = static_cast<std::uint8_t>(i >> 8);
    p[3] = static_cast<std::uint8_t>(i);
}

// n packets from the client side, protected with its half, sequence 0..n-1.
std::vector<Bytes> ClientPackets(const Bytes& keys, long n)
{
    srtp_t session = MakeSession(quortest::SideKey(keys, true), false);
    std::vector<Bytes> out;
    Bytes p = quortest::MakeRtp(0, 0x4321, 160);
    for (long i = 0; i < n; ++i) {
        SetSequence(p, i);
        // srtp_protect encrypts in place and appends the tag, so each packet works on its own copy
        // with spare room, and p stays a plain template.
        Bytes q(p);
        q.resize(p.size() + SRTP_MAX_TRAILER_LEN);
        // len goes in as the plain length and comes back with the 10-byte tag added: 172 becomes
        // 182, to which q is then cut.
        int len = static_cast<int>(p.size());
        srtp_protect(session, q.data(), &len);
        q.resize(len);
        out.push_back(std::move(q));
    }
    srtp_dealloc(session);
    return out;
}

// Takes the four medians, own and reference for each direction, over the same key material and
// packet size. Setting up sessions and preparing packets stay outside the clock.
void BenchSrtp()
{
    const Bytes keys = Keys();
    const Bytes packet = quortest::MakeRtp(1, 0x1234, 160);
    const double protectOurs = Measure([&](long n) {
        SinkSRTP sink;
        sink.GetMainSRTP()->SetKeys(keys.data(), 60, true);
        Bytes p = packet;
        // The clock starts after SetKeys, so key derivation is not charged to the packets.
        const double t0 = CpuNs();
        for (long i = 0; i < n; ++i) {
            SetSequence(p, i);
            sink.GetMainSRTP()->ProtectRTP(p.data(), static_cast<int>(p.size()));
        }
        return CpuNs() - t0;
    }, 1024);
    const double protectRef = Measure([&](long n) {
        // This is the half that ClientPackets does not use, so the reference protects as the
        // opposite side.
        srtp_t session = MakeSession(quortest::SideKey(keys, false), false);
        Bytes p = packet;
        Bytes buffer(packet.size() + SRTP_MAX_TRAILER_LEN);
        long bytes = 0;
        const double t0 = CpuNs();
        for (long i = 0; i < n; ++i) {
            SetSequence(p, i);
            // Protecting in place destroys the plaintext, so the packet is copied afresh each
            // time; that copy is part of the reference's measured cost.
            std::memcpy(buffer.data(), p.data(), p.size());
            int len = static_cast<int>(p.size());
            if (srtp_protect(session, buffer.data(), &len) == srtp_err_status_ok)
                bytes += len;
        }
        // The time is read before srtp_dealloc, which keeps the teardown out of it.
        const double t = CpuNs() - t0;
        srtp_dealloc(session);
        return t;
    }, 1024);
    const double unprotectOurs = Measure([&](long n) {
        // Unprotecting alters the packets and a session rejects ones it has already seen, so each
        // run needs newly protected packets and a new receiver. All n are held in memory before
        // the clock starts.
        std::vector<Bytes> packets = ClientPackets(keys, n);
        SinkSRTP sink;
        sink.GetMainSRTP()->SetKeys(keys.data(), 60, true);
        const double t0 = CpuNs();
        for (Bytes& q : packets)
            sink.GetMainSRTP()->UnprotectRTP(q.data(), static_cast<int>(q.size()));
        const double t = CpuNs() - t0;
        // Failures go to stderr and leave the result lines on stdout unchanged; the time is still
        // returned.
        if (sink.failed)
            std::fprintf(stderr, "unprotect failed %ld of %ld\n", sink.failed, n);
        return t;
    }, 1024);
    const double unprotectRef = Measure([&](long n) {
        std::vector<Bytes> packets = ClientPackets(keys, n);
        // Uses the same half as ClientPackets, this time inbound; with the other half
        // authentication would fail.
        srtp_t session = MakeSession(quortest::SideKey(keys, true), true);
        long good = 0;
        const double t0 = CpuNs();
        for (Bytes& q : packets) {
            int len = static_cast<int>(q.size());
            good += srtp_unprotect(session, q.data(), &len) == srtp_err_status_ok;
        }
        const double t = CpuNs() - t0;
        if (good != n)
            std::fprintf(stderr, "reference unprotect failed %ld of %ld\n", n - good, n);
        srtp_dealloc(session);
        return t;
    }, 1024);
    // The ratio is own time over reference time, so 110 ns against 100 ns prints 1.100 and a lower
    // value is better.
    std::printf("srtp-172 protect ns_per_packet=%.1f ref_ns_per_packet=%.1f ratio=%.3f\n", protectOurs, protectRef,
                protectOurs / protectRef);
    std::printf("srtp-172 unprotect ns_per_packet=%.1f ref_ns_per_packet=%.1f ratio=%.3f\n", unprotectOurs,
                unprotectRef, unprotectOurs / unprotectRef);
}

// Holds the session's outgoing datagrams until BenchDtls hands them to the client. A non-zero keys
// marks the server end of the handshake as finished.
class SinkDTLS : public QuorWebDTLS::CQuorLibDTLS {
public:
    void OnKeysReady(const std::uint8_t*, int) override { ++keys; }
    void OnHandshakeFailed() override {}
    void OnClientData(const std::uint8_t*, int) override {}
    void OnServerData(const std::uint8_t* d, int n) override { out.emplace_back(d, d + n); }
    void OnApplicationData(const std::uint8_t*, int) override {}
    std::vector<Bytes> out;
    int keys = 0;
};

// Returning 1 overrides chain errors, so a client certificate without a known issuer passes.
// OpenSSL still checks the client's handshake signature, which keeps that cost in the reference.
int AcceptAny(int, X509_STORE_CTX*)
{
    return 1;
}

// A plain OpenSSL DTLS server over memory BIOs with the same pair of settings
// that matter for cost: the SRTP profile, the client certificate and the export.
class PlainServer {
public:
    PlainServer(SSL_CTX* ctx)
    {
        m_ssl = SSL_new(ctx);
        m_in = BIO_new(BIO_s_mem());
        m_out = BIO_new(BIO_s_mem());
        // An empty BIO then means "retry" and not end of file, so the handshake pauses until the
        // next Receive.
        BIO_set_mem_eof_return(m_in, -1);
        BIO_set_mem_eof_return(m_out, -1);
        // The SSL object takes ownership of both BIOs, which is why the destructor frees only
        // m_ssl.
        SSL_set_bio(m_ssl, m_in, m_out);
        // A memory BIO has no link to ask for its MTU, so the query is turned off and a fixed
        // value set.
        SSL_set_options(m_ssl, SSL_OP_NO_QUERY_MTU);
        DTLS_set_link_mtu(m_ssl, 1200);
        SSL_set_accept_state(m_ssl);
    }
    ~PlainServer() { SSL_free(m_ssl); }
    void Receive(const Bytes& d)
    {
        BIO_write(m_in, d.data(), static_cast<int>(d.size()));
        // Testing done first makes the export run once; datagrams that arrive later no longer
        // drive the handshake.
        if (!done && SSL_do_handshake(m_ssl) == 1) {
            done = true;
            std::uint8_t keys[60];
            // 19 is the length of the label without its terminator, and 60 is 2 * (16 + 14). The
            // keys are dropped, since only the cost of deriving them counts.
            SSL_export_keying_material(m_ssl, keys, 60, "EXTRACTOR-dtls_srtp", 19, nullptr, 0, 0);
        }
        // The error queue belongs to the thread, which also runs the client, so leftovers could
        // distort a later SSL_get_error.
        ERR_clear_error();
    }
    std::vector<Bytes> TakeOutput()
    {
        // A memory BIO runs successive writes together, so everything pending is read as one block
        // and split back into records.
        Bytes block(BIO_ctrl_pending(m_out));
        if (!block.empty())
            BIO_read(m_out, block.data(), static_cast<int>(block.size()));
        return quortest::SplitRecords(block);
    }
    bool done = false;

private:
    SSL* m_ssl;
    BIO* m_in;
    BIO* m_out;
};

void BenchDtls()
{
    // Certificates and contexts are made once, before the clock, so the handshakes do not pay for
    // key generation.
    const quortest::TestPair clientPair = quortest::MakeTestPair();
    const quortest::TestPair serverPair = quortest::MakeTestPair();
    auto context = QuorWebDTLS::CServerCtxSSL::Create();
    const std::string fingerprint = "sha-256 " + clientPair.fingerprint;
    const double ours = Measure([&](long n) {
        const double t0 = CpuNs();
        for (long i = 0; i < n; ++i) {
            // Both ends are built and destroyed inside the timed loop, so their set-up and
            // teardown count towards each handshake, as in the reference loop.
            SinkDTLS server;
            server.GetMainDTLS()->CreateServerSession(context.get());
            server.GetMainDTLS()->SetRemoteFingerprint(fingerprint.c_str());
            quortest::DtlsClient client(clientPair);
            client.Step();
            // Each round carries one flight each way. The limit of 20 ends a handshake that makes
            // no progress.
            for (int round = 0; round < 20 && !(client.Done() && server.keys); ++round) {
                for (const Bytes& d : client.TakeOutput())
                    server.GetMainDTLS()->OnDatagram(d.data(), static_cast<int>(d.size()));
                std::vector<Bytes> out;
                // The swap empties server.out, so no datagram is delivered twice.
                out.swap(server.out);
                for (const Bytes& d : out)
                    client.Receive(d);
            }
        }
        return CpuNs() - t0;
    }, 4);

    SSL_CTX* plain = SSL_CTX_new(DTLS_server_method());
    SSL_CTX_set_tlsext_use_srtp(plain, "SRTP_AES128_CM_SHA1_80");
    // Requiring a client certificate makes the client send and sign with one here too, as the
    // comparison needs.
    SSL_CTX_set_verify(plain, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, AcceptAny);
    {
        BIO* c = BIO_new_mem_buf(serverPair.certificatePem.data(), static_cast<int>(serverPair.certificatePem.size()));
        BIO* k = BIO_new_mem_buf(serverPair.privateKeyPem.data(), static_cast<int>(serverPair.privateKeyPem.size()));
        X509* certificate = PEM_read_bio_X509(c, nullptr, nullptr, nullptr);
        EVP_PKEY* key = PEM_read_bio_PrivateKey(k, nullptr, nullptr, nullptr);
        SSL_CTX_use_certificate(plain, certificate);
        SSL_CTX_use_PrivateKey(plain, key);
        // The context holds its own references to certificate and key, so the local ones are
        // released here.
        X509_free(certificate);
        EVP_PKEY_free(key);
        BIO_free(c);
        BIO_free(k);
    }
    const double ref = Measure([&](long n) {
        const double t0 = CpuNs();
        for (long i = 0; i < n; ++i) {
            PlainServer server(plain);
            quortest::DtlsClient client(clientPair);
            client.Step();
            for (int round = 0; round < 20 && !(client.Done() && server.done); ++round) {
                for (const Bytes& d : client.TakeOutput())
                    server.Receive(d);
                for (const Bytes& d : server.TakeOutput())
                    client.Receive(d);
            }
        }
        return CpuNs() - t0;
    }, 4);
    SSL_CTX_free(plain);
    // Times become rates: 2,000,000 ns per handshake is 500 per second. The ratio is own rate over
    // reference rate, so here, unlike the SRTP lines, higher is better.
    std::printf("dtls-handshake handshakes_per_s=%.1f ref_handshakes_per_s=%.1f ratio=%.3f\n", 1e9 / ours, 1e9 / ref,
                ref / ours);
}

}  // namespace

int main(int argc, char** argv)
{
    quorbench::ReadRepsMinMs(argc, argv, g_reps, g_minMs);
    if (!quor_srtp_startup()) {
        std::fprintf(stderr, "libsrtp2 did not start\n");
        return 1;
    }
    BenchSrtp();
    BenchDtls();
    // Comes after both benchmarks, when every session they created has been released.
    quor_srtp_shutdown();
    std::printf("webrtc-crypto done reps=%d min_ms=%d\n", g_reps, g_minMs);
    return 0;
}
