// What the DTLS and SRTP tests share: certificate pairs made on the spot, a
// transport stand-in that records what the session hands back, an OpenSSL
// DTLS client over memory BIOs, and a framework thread that runs closures.
#pragma once

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ai/CMainDTLS.h"
#include "runtime/CQuorThreadUILib.h"

namespace quortest {

using Bytes = std::vector<std::uint8_t>;

// Left empty, it stands for a peer without a certificate: DtlsClient then finds nothing to load.
struct TestPair {
    std::string certificatePem;
    std::string privateKeyPem;
    std::string fingerprint;                     // "AB:CD:..." upper case
};

// BIO_get_mem_data gives a pointer into the BIO's own buffer, so the text is copied out before the
// caller frees the BIO.
inline std::string BioText(BIO* bio)
{
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

// Writes two digits per byte, with a colon before each but the first: bytes AB, CD, 01 become
// "AB:CD:01". The four characters of pair are just enough for a colon, two digits and the
// terminating zero.
inline std::string FingerprintOf(X509* certificate)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    X509_digest(certificate, EVP_sha256(), digest, &n);
    std::string text;
    char pair[4];
    for (unsigned i = 0; i < n; ++i) {
        std::snprintf(pair, sizeof pair, i ? ":%02X" : "%02X", digest[i]);
        text += pair;
    }
    return text;
}

// A self-signed RSA pair; extraNames subject-alternative names make the
// certificate as large as a test needs.
inline TestPair MakeTestPair(int bits = 2048, int extraNames = 0)
{
    EVP_PKEY* key = EVP_RSA_gen(bits);
    X509* certificate = X509_new();
    // The field counts from zero, so 2 means X.509 version 3, the version that may carry the
    // extension added below.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 7);
    // Valid from an hour ago for a day from now, so that a small difference between clocks does
    // not matter.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("test peer"), -1, -1, 0);
    X509_set_issuer_name(certificate, name);
    if (extraNames > 0) {
        std::string names;
        // Builds one comma-separated list for the extension parser:
        // "DNS:host-0.flight.example.test,DNS:host-1.flight.example.test" for two names.
        for (int i = 0; i < extraNames; ++i)
            names += (i ? ",DNS:host-" : "DNS:host-") + std::to_string(i) + ".flight.example.test";
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, certificate, certificate, nullptr, nullptr, 0);
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, names.c_str());
        // X509_add_ext stores a copy, so the extension made here is still ours to free.
        X509_add_ext(certificate, ext, -1);
        X509_EXTENSION_free(ext);
    }
    // Signing comes after every change, because the signature covers all the fields and the
    // extension.
    X509_sign(certificate, key, EVP_sha256());
    BIO* c = BIO_new(BIO_s_mem());
    BIO* k = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(c, certificate);
    PEM_write_bio_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
    // The texts and the fingerprint are copies, so the OpenSSL objects can be freed right after.
    TestPair pair{BioText(c), BioText(k), FingerprintOf(certificate)};
    BIO_free(c);
    BIO_free(k);
    X509_free(certificate);
    EVP_PKEY_free(key);
    return pair;
}

// The transport's side of the session, recording every callback.
class RecordingDTLS : public QuorWebDTLS::CQuorLibDTLS {
public:
    // Each handshake replaces the recorded keys, while keysReady goes on counting. The lock is
    // needed because the session may live on another thread than the test.
    void OnKeysReady(const std::uint8_t* keys, int length) override
    {
        std::lock_guard lock(mutex);
        this->keys.assign(keys, keys + length);
        ++keysReady;
        changed.notify_all();
    }
    // Counts without notifying: a test that waits on changed is not woken by a failure or by
    // client data.
    void OnHandshakeFailed() override
    {
        std::lock_guard lock(mutex);
        ++failed;
    }
    void OnClientData(const std::uint8_t*, int) override
    {
        std::lock_guard lock(mutex);
        ++clientData;
    }
    void OnServerData(const std::uint8_t* data, int length) override
    {
        std::lock_guard lock(mutex);
        sent.emplace_back(data, data + length);
        // The hook runs with the mutex held, so it must not call TakeSent, which would lock the
        // same non-recursive mutex again.
        if (onSend)
            onSend(sent.back());
        changed.notify_all();
    }
    void OnApplicationData(const std::uint8_t* data, int length) override
    {
        std::lock_guard lock(mutex);
        received.emplace_back(data, data + length);
        changed.notify_all();
    }
    // Hands over what was sent since the last call.
    std::vector<Bytes> TakeSent()
    {
        std::lock_guard lock(mutex);
        std::vector<Bytes> out;
        // Swapping empties sent under the lock, so no datagram is handed out twice or lost between
        // two calls.
        out.swap(sent);
        return out;
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Bytes> sent;
    std::vector<Bytes> received;
    std::function<void(const Bytes&)> onSend;    // under the lock
    Bytes keys;
    int keysReady = 0;
    int failed = 0;
    int clientData = 0;
};

// The DTLS records of a block, each as its own datagram.
inline std::vector<Bytes> SplitRecords(const Bytes& block)
{
    // A memory BIO runs everything written to it together, so the boundaries are found again from
    // the length in each record header.
    std::vector<Bytes> records;
    size_t at = 0;
    // The subtraction cannot wrap: at grows by n only after n is known to fit in what is left. An
    // incomplete record at the end is dropped.
    while (block.size() - at >= 13) {
        size_t n = 13 + (static_cast<size_t>(block[at + 11]) << 8 | block[at + 12]);
        if (block.size() - at < n)
            break;
        records.emplace_back(block.begin() + at, block.begin() + at + n);
        at += n;
    }
    return records;
}

// An OpenSSL DTLS client with its own certificate over memory BIOs.
class DtlsClient {
public:
    explicit DtlsClient(const TestPair& pair, const char* profiles = "SRTP_AES128_CM_SHA1_80")
    {
        m_ctx = SSL_CTX_new(DTLS_client_method());
        SSL_CTX_set_tlsext_use_srtp(m_ctx, profiles);
        BIO* c = BIO_new_mem_buf(pair.certificatePem.data(), static_cast<int>(pair.certificatePem.size()));
        BIO* k = BIO_new_mem_buf(pair.privateKeyPem.data(), static_cast<int>(pair.privateKeyPem.size()));
        X509* certificate = PEM_read_bio_X509(c, nullptr, nullptr, nullptr);
        EVP_PKEY* key = PEM_read_bio_PrivateKey(k, nullptr, nullptr, nullptr);
        // The context takes its own references to certificate and key, so the local ones are freed
        // below.
        SSL_CTX_use_certificate(m_ctx, certificate);
        SSL_CTX_use_PrivateKey(m_ctx, key);
        X509_free(certificate);
        EVP_PKEY_free(key);
        BIO_free(c);
        BIO_free(k);
        m_ssl = SSL_new(m_ctx);
        m_in = BIO_new(BIO_s_mem());
        m_out = BIO_new(BIO_s_mem());
        // An empty memory BIO would report end of file by default. With -1 it reports "try again",
        // and the handshake waits for the next datagram instead of ending.
        BIO_set_mem_eof_return(m_in, -1);
        BIO_set_mem_eof_return(m_out, -1);
        // The BIOs now belong to the SSL object, which frees them; the destructor therefore leaves
        // m_in and m_out alone.
        SSL_set_bio(m_ssl, m_in, m_out);
        // A memory BIO has no path whose MTU could be asked for, so the query is switched off and
        // a fixed value set.
        SSL_set_options(m_ssl, SSL_OP_NO_QUERY_MTU);
        DTLS_set_link_mtu(m_ssl, 1200);
        SSL_set_connect_state(m_ssl);
    }
    ~DtlsClient()
    {
        SSL_free(m_ssl);
        SSL_CTX_free(m_ctx);
    }

    // Runs the handshake one step; true once it has completed.
    bool Step()
    {
        if (m_done)
            return true;
        int r = SSL_do_handshake(m_ssl);
        // The error queue belongs to the calling thread, which may also run the server session;
        // entries left here could be taken for errors of its next call.
        ERR_clear_error();
        // Waiting for more input and a failed handshake both leave this false; the caller cannot
        // tell them apart.
        m_done = r == 1;
        return m_done;
    }
    void Receive(const Bytes& datagram)
    {
        BIO_write(m_in, datagram.data(), static_cast<int>(datagram.size()));
        // After the handshake the datagram is just queued, and ReadAll decrypts it.
        if (!m_done)
            Step();
    }
    // Every record the client has produced, one per datagram.
    std::vector<Bytes> TakeOutput()
    {
        Bytes block(BIO_ctrl_pending(m_out));
        if (!block.empty())
            BIO_read(m_out, block.data(), static_cast<int>(block.size()));
        return SplitRecords(block);
    }
    // Application data the client has read so far.
    std::vector<Bytes> ReadAll()
    {
        std::vector<Bytes> out;
        // 16384 bytes is the largest plaintext a record can carry, so one read returns a whole
        // record and each element of the result is one packet.
        std::uint8_t buffer[16384];
        for (;;) {
            int n = SSL_read(m_ssl, buffer, sizeof buffer);
            if (n <= 0)
                break;
            out.emplace_back(buffer, buffer + n);
        }
        ERR_clear_error();
        return out;
    }
    void Write(const std::string& text) { SSL_write(m_ssl, text.data(), static_cast<int>(text.size())); }
    bool HandleTimeout()
    {
        int r = DTLSv1_handle_timeout(m_ssl);
        ERR_clear_error();
        // True when the timer had run out and the last flight was sent again; a timer still
        // running gives 0 and an error a negative value.
        return r > 0;
    }
    Bytes Export()
    {
        Bytes keys(60);
        // The label is 19 characters long and no context value is used; the server's export must
        // use the same inputs to agree.
        SSL_export_keying_material(m_ssl, keys.data(), keys.size(), "EXTRACTOR-dtls_srtp", 19, nullptr, 0, 0);
        return keys;
    }
    std::string ServerFingerprint()
    {
        X509* peer = SSL_get1_peer_certificate(m_ssl);
        std::string text = peer ? FingerprintOf(peer) : std::string();
        // The peer certificate came with a reference of its own, which is given back here; freeing
        // null does nothing.
        X509_free(peer);
        return text;
    }
    bool Done() const { return m_done; }
    SSL* Get() { return m_ssl; }

private:
    SSL_CTX* m_ctx = nullptr;
    SSL* m_ssl = nullptr;
    BIO* m_in = nullptr;
    BIO* m_out = nullptr;
    bool m_done = false;
};

// A framework thread that runs closures, waiting for each.
class ClosureThread : public CQuorThreadUILib {
public:
    // Stops the thread while this class's OnCall still exists; left to the base destructor, a late
    // call would no longer find the override.
    ~ClosureThread() override { StopThread(); }
    // Just the address of the parameter fn is passed on, so Run must not return before OnCall has
    // run the closure.
    void Run(std::function<void()> fn) { PostCall(0, &fn, 0, true, false); }

protected:
    void OnThreadStart() override {}
    void OnThreadEnd() override {}
    void OnCall(int, void* p1, std::intptr_t) override { (*static_cast<std::function<void()>*>(p1))(); }
};

}  // namespace quortest
