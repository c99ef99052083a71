/*
 * Runs the server side of DTLS for WebRTC over memory BIOs and keeps the state behind it: one
 * certificate pair and one cookie for the process, and one SSL_CTX per thread. A thread first
 * calls dtls_init_thread_contexts, then CreateServerSession builds a session from that context.
 * OnDatagram drives the cookie check and the accept step, and CompleteHandshake hands the exported
 * keys to the owner; after that, data flows through OnApplicationDatagram and SendApplicationData.
 * Output leaves through Flush. Owner callbacks may reset the session, so code that goes on using
 * it after a callback checks m_ssl again.
 */
#include "ai/CMainDTLS.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstring>
#include <mutex>

#include "runtime/CQuorThreadUILib.h"

namespace QuorWebDTLS {

namespace {

constexpr int kCookieBytes = 20;
// Type, version, epoch and sequence number take 11 bytes; the big-endian body length follows in
// bytes 11 and 12.
constexpr int kRecordHeaderBytes = 13;
// How often the library is asked whether a resend is due, not the resend interval itself, which
// the library keeps.
constexpr unsigned kRetransmitPollMs = 100;
constexpr const char* kCipherList = "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH";
// CMainSRTP.cpp opens its sessions with the matching AES-128 counter mode and 80-bit HMAC-SHA1
// policy, so the two must change together.
constexpr const char* kSrtpProfiles = "SRTP_AES128_CM_SHA1_80";

thread_local CServerCtxSSL* t_currentContext = nullptr;

// --- the process's certificate pair and cookie

struct CertificatePair {
    std::string certificatePem;
    std::string privateKeyPem;
    std::string fingerprint;
};

std::mutex g_pairMutex;
CertificatePair g_pair;                          // empty until set or made

std::once_flag g_cookieOnce;
unsigned char g_cookie[kCookieBytes];
bool g_cookieReady = false;

// Fills the cookie on the first call from any thread. A failed fill is not retried, because
// call_once has run, and every later Create then returns null.
bool CookieReady()
{
    std::call_once(g_cookieOnce, [] { g_cookieReady = RAND_bytes(g_cookie, kCookieBytes) == 1; });
    return g_cookieReady;
}

// Formats the SHA-256 digest as hex pairs, so bytes 0x0A 0xF3 start the text as 0A:F3. Empty text
// means the digest failed.
std::string FingerprintOf(X509* certificate)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1)
        return {};
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        if (i)
            text += ':';
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}

std::string PemOf(BIO* bio)
{
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

// The BIO reads pem in place without copying it, so pem must outlive the BIO. The caller frees the
// result; null means no certificate could be read.
X509* ReadCertificate(const std::string& pem)
{
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio)
        return nullptr;
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return certificate;
}

EVP_PKEY* ReadPrivateKey(const std::string& pem)
{
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio)
        return nullptr;
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return key;
}

// Reads and checks a pair; the fingerprint on success, empty otherwise.
std::string CheckPair(const std::string& certificatePem, const std::string& privateKeyPem)
{
    X509* certificate = ReadCertificate(certificatePem);
    EVP_PKEY* key = ReadPrivateKey(privateKeyPem);
    std::string fingerprint;
    if (certificate && key && EVP_PKEY_is_a(key, "RSA") && X509_check_private_key(certificate, key) == 1)
        fingerprint = FingerprintOf(certificate);
    X509_free(certificate);
    EVP_PKEY_free(key);
    // SSL_get_error also looks at the thread's error queue, so errors left here could make a later
    // SSL call look failed.
    ERR_clear_error();
    return fingerprint;
}

// A self-signed RSA-2048 pair for a process that was given none.
bool MakePair(CertificatePair& out)
{
    EVP_PKEY* key = EVP_RSA_gen(2048);
    X509* certificate = X509_new();
    BIO* certificateBio = BIO_new(BIO_s_mem());
    BIO* keyBio = BIO_new(BIO_s_mem());
    bool ok = key && certificate && certificateBio && keyBio;
    if (ok) {
        std::uint64_t serial = 0;
        ok = RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) == 1;
        // Version value 2 means X.509 v3. The shift clears the sign bit, so a serial of all ones
        // becomes the largest positive int64 and not a negative number. Validity starts a day
        // (86400 s) back, so a peer whose clock runs slow still finds it valid, and ends 3650 days
        // ahead.
        ok = ok && X509_set_version(certificate, 2) == 1
             && ASN1_INTEGER_set_int64(X509_get_serialNumber(certificate),
                                       static_cast<std::int64_t>(serial >> 1)) == 1
             && X509_gmtime_adj(X509_getm_notBefore(certificate), -86400L) != nullptr
             && X509_gmtime_adj(X509_getm_notAfter(certificate), 3650L * 86400L) != nullptr
             && X509_set_pubkey(certificate, key) == 1;
        X509_NAME* name = X509_get_subject_name(certificate);
        ok = ok && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                              reinterpret_cast<const unsigned char*>("QuorServerLumo"), -1, -1, 0) == 1
             && X509_set_issuer_name(certificate, name) == 1
             && X509_sign(certificate, key, EVP_sha256()) > 0
             && PEM_write_bio_X509(certificateBio, certificate) == 1
             && PEM_write_bio_PrivateKey(keyBio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    }
    if (ok) {
        out.certificatePem = PemOf(certificateBio);
        out.privateKeyPem = PemOf(keyBio);
        out.fingerprint = FingerprintOf(certificate);
        ok = !out.fingerprint.empty();
    }
    BIO_free(keyBio);
    BIO_free(certificateBio);
    X509_free(certificate);
    EVP_PKEY_free(key);
    ERR_clear_error();
    return ok;
}

// The pair under the lock, made on first use when none was set.
bool CurrentPair(CertificatePair& out)
{
    // The lock stays held while the pair is made, so two threads asking first at once get the same
    // certificate. A failure stores nothing, and the next call tries again.
    std::lock_guard lock(g_pairMutex);
    if (g_pair.fingerprint.empty()) {
        CertificatePair made;
        if (!MakePair(made))
            return false;
        g_pair = std::move(made);
    }
    out = g_pair;
    return true;
}

// The cookie is process-wide, so one handed out through one thread's context verifies on
// another's. Returning 0 makes the library fail the step.
int GenerateCookie(SSL*, unsigned char* cookie, unsigned int* length)
{
    if (!CookieReady())
        return 0;
    std::memcpy(cookie, g_cookie, kCookieBytes);
    *length = kCookieBytes;
    return 1;
}

// The length is compared first, so CRYPTO_memcmp never reads past a short cookie; its running time
// does not depend on where the bytes differ.
int VerifyCookie(SSL*, const unsigned char* cookie, unsigned int length)
{
    return CookieReady() && length == kCookieBytes && CRYPTO_memcmp(cookie, g_cookie, kCookieBytes) == 0;
}

bool UsePair(SSL_CTX* ctx)
{
    CertificatePair pair;
    if (!CurrentPair(pair))
        return false;
    X509* certificate = ReadCertificate(pair.certificatePem);
    EVP_PKEY* key = ReadPrivateKey(pair.privateKeyPem);
    bool ok = certificate && key && SSL_CTX_use_certificate(ctx, certificate) == 1
              && SSL_CTX_use_PrivateKey(ctx, key) == 1 && SSL_CTX_check_private_key(ctx) == 1;
    // The SSL_CTX holds its own references, so the locals are freed whether or not the calls
    // succeeded.
    X509_free(certificate);
    EVP_PKEY_free(key);
    return ok;
}

// Only text is folded, so prefix must already be lower case: SHA-256 matches the prefix sha-256,
// but not the other way round. A text that ends early fails on its terminating zero.
bool StartsWithNoCase(const char* text, const char* prefix)
{
    for (; *prefix; ++text, ++prefix) {
        char a = *text, b = *prefix;
        if (a >= 'A' && a <= 'Z')
            a = static_cast<char>(a - 'A' + 'a');
        if (a != b)
            return false;
    }
    return true;
}

}  // namespace

bool SetCertificatePair(const char* certificatePem, const char* privateKeyPem)
{
    if (!certificatePem || !privateKeyPem)
        return false;
    std::string certificate(certificatePem), key(privateKeyPem);
    // Parsing and checking work on local copies before the lock is taken, so a bad pair never
    // touches g_pair.
    std::string fingerprint = CheckPair(certificate, key);
    if (fingerprint.empty())
        return false;
    std::lock_guard lock(g_pairMutex);
    g_pair = {std::move(certificate), std::move(key), std::move(fingerprint)};
    return true;
}

CQuorString GetCertificateFingerprint()
{
    CertificatePair pair;
    if (!CurrentPair(pair))
        return CQuorString();
    return CQuorString(pair.fingerprint.c_str());
}

bool CCertificateFingerprintSource::GetCertificateFingerprint(CQuorString& out)
{
    out = QuorWebDTLS::GetCertificateFingerprint();
    return !out.IsEmpty();
}

// --- per-thread contexts

CServerCtxSSL::~CServerCtxSSL()
{
    // t_currentContext is the destroying thread's own pointer, so it is cleared just when it names
    // this object.
    if (m_current && t_currentContext == this)
        t_currentContext = nullptr;
    SSL_CTX_free(m_ctx);
}

std::unique_ptr<CServerCtxSSL> CServerCtxSSL::Create()
{
    if (!CookieReady())
        return nullptr;
    SSL_CTX* ctx = SSL_CTX_new(DTLS_server_method());
    if (!ctx)
        return nullptr;
    // The library's use_srtp setter answers 0 for success.
    bool ok = SSL_CTX_set_tlsext_use_srtp(ctx, kSrtpProfiles) == 0;
    if (ok) {
        SSL_CTX_set_cookie_generate_cb(ctx, GenerateCookie);
        SSL_CTX_set_cookie_verify_cb(ctx, VerifyCookie);
        ok = SSL_CTX_set_cipher_list(ctx, kCipherList) == 1;
    }
    if (ok) {
        // FAIL_IF_NO_PEER_CERT ends the handshake when the client sends no certificate; without it
        // VerifyCallback would not run and no fingerprint would be compared.
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, CMainDTLS::VerifyCallback);
        ok = UsePair(ctx);
    }
    ERR_clear_error();
    if (!ok) {
        SSL_CTX_free(ctx);
        return nullptr;
    }
    return std::unique_ptr<CServerCtxSSL>(new CServerCtxSSL(ctx));
}

CServerCtxSSL* CServerCtxSSL::Current()
{
    return t_currentContext;
}

bool dtls_init_thread_contexts()
{
    if (t_currentContext)
        return true;
    std::unique_ptr<CServerCtxSSL> context = CServerCtxSSL::Create();
    if (!context)
        return false;
    context->m_current = true;
    // The pointer is set before registration and taken back if that fails; the unique_ptr then
    // frees the context.
    t_currentContext = context.get();
    if (!CQuorThreadUILib::AddThreadStorage(context.get())) {
        t_currentContext = nullptr;
        return false;
    }
    context.release();
    return true;
}

// --- the transport's side

CQuorLibDTLS::CQuorLibDTLS() : m_mainDTLS(std::make_unique<CMainDTLS>(this)) {}

CQuorLibDTLS::~CQuorLibDTLS() = default;

void CQuorLibDTLS::DeleteMainDTLS()
{
    m_mainDTLS.reset();
}

// --- the session

CMainDTLS::CMainDTLS(CQuorLibDTLS* owner) : m_owner(owner) {}

CMainDTLS::~CMainDTLS()
{
    m_timer.StopTimer();
    FreeSession();
}

bool CMainDTLS::CreateServerSession()
{
    return CreateServerSession(CServerCtxSSL::Current());
}

bool CMainDTLS::CreateServerSession(CServerCtxSSL* context)
{
    // Runs before the context check, so a failed call also leaves no session.
    FreeSession();
    if (!context || !context->Get())
        return false;
    SSL* ssl = SSL_new(context->Get());
    BIO* readBio = BIO_new(BIO_s_mem());
    BIO* writeBio = BIO_new(BIO_s_mem());
    if (!ssl || !readBio || !writeBio) {
        SSL_free(ssl);
        BIO_free(readBio);
        BIO_free(writeBio);
        ERR_clear_error();
        return false;
    }
    // An empty memory BIO must read as "try again", not as the end of the
    // stream, or the listen and accept steps fail on the first short read.
    BIO_set_mem_eof_return(readBio, -1);
    BIO_set_mem_eof_return(writeBio, -1);
    // Ownership of both BIOs passes to the session here, which is why the failure path above frees
    // them one by one and FreeSession does not.
    SSL_set_bio(ssl, readBio, writeBio);
    // VerifyCallback finds its way back to this object through the app data.
    SSL_set_app_data(ssl, this);
    // COOKIE_EXCHANGE makes the server demand a cookie; NO_QUERY_MTU stops the library asking the
    // BIO for an MTU, so the fixed value below holds.
    SSL_set_options(ssl, SSL_OP_COOKIE_EXCHANGE | SSL_OP_NO_QUERY_MTU);
    DTLS_set_link_mtu(ssl, kLinkMtu);
    SSL_set_accept_state(ssl);
    m_ssl = ssl;
    m_readBio = readBio;
    m_writeBio = writeBio;
    m_listened = false;
    m_done = false;
    m_flushBuffer.clear();
    CQuorThreadTimerNodeUI::StartTimer(&m_timer, kRetransmitPollMs);
    return true;
}

void CMainDTLS::SetRemoteFingerprint(const char* fingerprint)
{
    m_remoteFingerprint = CQuorString(fingerprint);
}

bool CMainDTLS::MatchesRemoteFingerprint(X509* certificate) const
{
    const char* text = m_remoteFingerprint.GetBuffer();
    while (*text == ' ' || *text == '\t')
        ++text;
    const char* value = text;
    // Takes a hash name with a value, or a value alone. For sha-256 AB:CD the space is at offset
    // 7, the name matches and value moves on to AB:CD; sha-1 AB:CD has its space at 5 and is
    // refused.
    if (const char* space = std::strchr(text, ' ')) {
        if (space - text != 7 || !StartsWithNoCase(text, "sha-256"))
            return false;
        value = space;
        while (*value == ' ')
            ++value;
    }
    std::string wanted(value);
    while (!wanted.empty() && (wanted.back() == ' ' || wanted.back() == '\r' || wanted.back() == '\n' || wanted.back() == '\t'))
        wanted.pop_back();
    if (wanted.empty())
        return false;
    // actual is lowered by hand because it serves as the prefix; with equal sizes a prefix match
    // is full equality.
    std::string actual = FingerprintOf(certificate);
    for (char& c : actual)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return actual.size() == wanted.size() && StartsWithNoCase(wanted.c_str(), actual.c_str());
}

int CMainDTLS::VerifyCallback(int, X509_STORE_CTX* store)
{
    SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    CMainDTLS* self = ssl ? static_cast<CMainDTLS*>(SSL_get_app_data(ssl)) : nullptr;
    if (!self)
        return 0;
    // A WebRTC peer's certificate is self-signed and vouched for only by the
    // fingerprint in its answer, so the chain above it decides nothing and
    // the end certificate decides everything.
    if (X509_STORE_CTX_get_error_depth(store) > 0)
        return 1;
    X509* certificate = X509_STORE_CTX_get_current_cert(store);
    if (!certificate || !self->MatchesRemoteFingerprint(certificate))
        return 0;
    // Clears an error already recorded for the self-signed certificate, so the session's verify
    // result reads as OK.
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
}

// The length of the datagram's first DTLS record (13-byte header and its
// body); the whole datagram when it holds no complete record.
int CMainDTLS::FirstRecordLength(const std::uint8_t* datagram, int length)
{
    constexpr int kHeader = 13;
    if (length < kHeader)
        return length;
    // With bytes 11 and 12 at 0x00 0x64 the record is 13 + 100 = 113 bytes: of a 300-byte
    // datagram, 113 go to the cookie check and 187 follow later.
    const int record = kHeader + ((datagram[11] << 8) | datagram[12]);
    return record < length ? record : length;
}

void CMainDTLS::OnDatagram(const std::uint8_t* datagram, int length)
{
    if (!m_ssl || m_done || !datagram || length <= 0)
        return;
    Flush();
    if (!m_ssl)
        return;
    if (!m_listened) {
        // The cookie check takes one record and keeps only that one for the
        // handshake; a client that fragments its ClientHello over several
        // records of one datagram would lose the rest and be answered only
        // after its retransmission. So the first record goes alone, and the
        // others follow once the cookie is accepted.
        const int first = FirstRecordLength(datagram, length);
        BIO_write(m_readBio, datagram, first);
        BIO_ADDR* client = BIO_ADDR_new();
        // Gives 1 once the ClientHello carries a valid cookie; before that, the reply asking for
        // one lands in the write BIO and the Flush below sends it. The call requires an address
        // object, though a memory BIO has no peer to report.
        int result = client ? DTLSv1_listen(m_ssl, client) : -1;
        BIO_ADDR_free(client);
        Flush();
        ERR_clear_error();
        if (result != 1 || !m_ssl)
            return;
        m_listened = true;
        if (first < length)
            BIO_write(m_readBio, datagram + first, length - first);
    } else {
        BIO_write(m_readBio, datagram, length);
    }
    int result = SSL_accept(m_ssl);
    // Must run before the error queue is cleared and before other calls on the session, since it
    // reads the state of both.
    int error = result == 1 ? SSL_ERROR_NONE : SSL_get_error(m_ssl, result);
    ERR_clear_error();
    Flush();
    if (!m_ssl)
        return;
    if (result == 1)
        CompleteHandshake();
    else if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
        m_timer.StopTimer();                     // the library gave up; nothing to resend
}

void CMainDTLS::CompleteHandshake()
{
    // Set before the callback, so SendApplicationData already accepts packets from inside
    // OnKeysReady.
    m_done = true;
    m_timer.StopTimer();
    std::uint8_t keys[kKeyingMaterialBytes];
    const bool exported = SSL_export_keying_material(m_ssl, keys, sizeof keys, kExporterLabel,
                                                     std::strlen(kExporterLabel), nullptr, 0, 0) == 1;
    ERR_clear_error();
    if (exported) {
        // The owner may reset the session inside this call, so afterwards only the local key copy
        // is touched, to wipe it.
        m_owner->OnKeysReady(keys, kKeyingMaterialBytes);
        OPENSSL_cleanse(keys, sizeof keys);
        return;
    }
    // Freed first, so the owner sees no session in its callback and may start a new one there.
    FreeSession();
    m_owner->OnHandshakeFailed();
}

void CMainDTLS::OnApplicationDatagram(const std::uint8_t* datagram, int length)
{
    if (!m_ssl || !m_done || !datagram || length <= 0)
        return;
    BIO_write(m_readBio, datagram, length);
    // A whole record's plaintext fits, so one read never splits an SCTP packet.
    std::uint8_t plain[16384];
    SSL* const session = m_ssl;
    // One datagram may hold several records; SSL_read returns them one at a time until the empty
    // BIO answers "try again".
    for (;;) {
        int n = SSL_read(m_ssl, plain, sizeof plain);
        if (n <= 0)
            break;
        m_owner->OnApplicationData(plain, n);
        // A reset in the callback ends the loop. The check reads a member, so the owner must not
        // delete this object from the callback.
        if (m_ssl != session)
            return;
    }
    ERR_clear_error();
    Flush();
}

bool CMainDTLS::SendApplicationData(const std::uint8_t* packet, int length)
{
    if (!m_ssl || !m_done || !packet || length <= 0)
        return false;
    int written = SSL_write(m_ssl, packet, length);
    ERR_clear_error();
    Flush();
    return written == length;
}

void CMainDTLS::Flush()
{
    if (!m_writeBio)
        return;
    // Everything the library wrote is taken, so no record is left behind in
    // the BIO; a record cut short stays for the next flush.
    std::vector<std::uint8_t> block;
    // Taking the buffer into a local lets a callback call Flush again without changing the bytes
    // being sent.
    block.swap(m_flushBuffer);
    for (;;) {
        const size_t pending = BIO_ctrl_pending(m_writeBio);
        if (pending == 0)
            break;
        const size_t old = block.size();
        block.resize(old + pending);
        int n = BIO_read(m_writeBio, block.data() + old, static_cast<int>(pending));
        block.resize(old + (n > 0 ? static_cast<size_t>(n) : 0));
        if (n <= 0)
            break;
    }
    size_t end = 0;
    while (block.size() - end >= kRecordHeaderBytes) {
        // For example, 250 bytes starting with two records of 13 + 100 give end = 226, and the 24
        // bytes left wait if their own record is longer.
        const size_t record = kRecordHeaderBytes + (static_cast<size_t>(block[end + 11]) << 8 | block[end + 12]);
        if (block.size() - end < record)
            break;
        end += record;
    }
    // The tail is stored before any callback runs, so a reset there clears it and a nested Flush
    // continues from it.
    m_flushBuffer.assign(block.begin() + static_cast<std::ptrdiff_t>(end), block.end());
    SSL* const session = m_ssl;
    for (size_t at = 0; at < end;) {
        const size_t record = kRecordHeaderBytes + (static_cast<size_t>(block[at + 11]) << 8 | block[at + 12]);
        m_owner->OnServerData(block.data() + at, static_cast<int>(record));
        if (m_ssl != session)
            return;                              // reset from the callback: the rest is stale
        at += record;
    }
}

void CMainDTLS::OnRetransmitTimer()
{
    if (!m_ssl || m_done || !m_listened)
        return;
    // Gives 0 while the library's own deadline has not passed, and such a tick resends nothing.
    if (DTLSv1_handle_timeout(m_ssl) < 0)
        m_timer.StopTimer();                     // too many timeouts: the handshake is over
    ERR_clear_error();
    Flush();
}

void CMainDTLS::Reset()
{
    m_timer.StopTimer();
    FreeSession();
}

void CMainDTLS::FreeSession()
{
    if (m_ssl)
        SSL_free(m_ssl);                         // frees both BIOs with it
    // The pointers go null together, since Flush tests m_writeBio while the datagram methods test
    // m_ssl.
    m_ssl = nullptr;
    m_readBio = nullptr;
    m_writeBio = nullptr;
    m_listened = false;
    m_done = false;
    m_flushBuffer.clear();
}

}  // namespace QuorWebDTLS
