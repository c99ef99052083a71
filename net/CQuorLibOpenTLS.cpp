#include "net/CQuorLibOpenTLS.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/File.h"
#include "platform/Ipv4Address.h"

namespace {

constexpr const char* kCertificateBegin = "-----BEGIN CERTIFICATE-----";
constexpr int kIdentityBits = 2048;
constexpr long kIdentityDays = 3650;

struct BioFree {
    void operator()(BIO* b) const noexcept { BIO_free(b); }
};
struct X509Free {
    void operator()(X509* x) const noexcept { X509_free(x); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Wipes the key material it held when it goes.
class CSecretText {
public:
    CSecretText() = default;
    CSecretText(const CSecretText&) = delete;
    CSecretText& operator=(const CSecretText&) = delete;
    ~CSecretText() { Wipe(); }
    void Wipe()
    {
        if (!m_text.empty())
            OPENSSL_cleanse(m_text.data(), m_text.size());
        m_text.clear();
    }
    std::string& Text() { return m_text; }

private:
    std::string m_text;
};

// A key that asks for a password is refused at once. Without a callback the
// library would prompt on the terminal, and a server has nobody there.
int RefusePassword(char*, int, int, void*)
{
    return -1;
}

std::mutex g_settingsMutex;
CSecretText g_defaultIdentity;                   // set, or made on first use
std::string g_trustFile;
CQuorLibOpenTLS::ContextPtr g_clientContext;      // of g_clientTrustFile
std::string g_clientTrustFile;

CQuorLibOpenTLS::ContextPtr Wrap(SSL_CTX* ctx)
{
    return CQuorLibOpenTLS::ContextPtr(ctx, [](SSL_CTX* c) { SSL_CTX_free(c); });
}

// Protocol bounds and modes shared by both roles.
bool Configure(SSL_CTX* ctx)
{
    SSL_CTX_set_options(ctx, SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1);
    // A write the socket cannot take now is retried later from where it
    // stopped, possibly with a queue that has moved in memory.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_default_passwd_cb(ctx, RefusePassword);
    return SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1
           && SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) == 1;
}

std::string PemOf(BIO* bio)
{
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

// A self-signed RSA identity as PEM text: the certificate, then the key in
// unencrypted PKCS#8.
bool MakeIdentity(std::string& pem)
{
    PkeyPtr key(EVP_RSA_gen(kIdentityBits));
    X509Ptr certificate(X509_new());
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!key || !certificate || !bio)
        return false;
    std::uint64_t serial = 0;
    bool ok = RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) == 1
              && X509_set_version(certificate.get(), 2) == 1
              && ASN1_INTEGER_set_int64(X509_get_serialNumber(certificate.get()),
                                        static_cast<std::int64_t>(serial >> 1)) == 1
              && X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -86400L) != nullptr
              && X509_gmtime_adj(X509_getm_notAfter(certificate.get()), kIdentityDays * 86400L) != nullptr
              && X509_set_pubkey(certificate.get(), key.get()) == 1;
    X509_NAME* name = X509_get_subject_name(certificate.get());
    ok = ok && name
         && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>("QuorServerLumo SIP"), -1, -1, 0) == 1
         && X509_set_issuer_name(certificate.get(), name) == 1 && X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0
         && PEM_write_bio_X509(bio.get(), certificate.get()) == 1
         && PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    if (ok)
        pem = PemOf(bio.get());
    // The memory BIO held the key's text as well.
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    if (length > 0)
        OPENSSL_cleanse(data, static_cast<std::size_t>(length));
    return ok && !pem.empty();
}

// The default identity's text into out; false when none can be had.
bool DefaultIdentity(CSecretText& out)
{
    std::lock_guard lock(g_settingsMutex);
    if (g_defaultIdentity.Text().empty()) {
        if (!MakeIdentity(g_defaultIdentity.Text())) {
            g_defaultIdentity.Wipe();
            return false;
        }
    }
    out.Text() = g_defaultIdentity.Text();
    return true;
}

// A certificate file's whole content, up to the size limit.
bool ReadSourceFile(const char* path, CSecretText& out)
{
    quor::platform::CUniqueFd file = quor::platform::OpenFileForRead(path);
    std::int64_t size = 0;
    if (!file.IsValid() || !quor::platform::GetFileSize(file.Get(), size) || size <= 0
        || size > static_cast<std::int64_t>(CQuorLibOpenTLS::kMaxSourceBytes))
        return false;
    out.Text().resize(static_cast<std::size_t>(size));
    const std::int64_t n = quor::platform::ReadFileAt(file.Get(), out.Text().data(), size, 0);
    if (n <= 0) {
        out.Wipe();
        return false;
    }
    out.Text().resize(static_cast<std::size_t>(n));
    return true;
}

// The text of a certificate source: PEM text as it is, a file's content,
// the default identity for an empty source.
bool ReadSource(const char* source, CSecretText& out)
{
    if (CQuorString::IsEmptyText(source))
        return DefaultIdentity(out);
    if (CQuorLibOpenTLS::IsPemText(source)) {
        if (std::strlen(source) > CQuorLibOpenTLS::kMaxSourceBytes)
            return false;
        out.Text() = source;
        return true;
    }
    return ReadSourceFile(source, out);
}

// The identity in text into ctx.
bool UseIdentity(SSL_CTX* ctx, const std::string& text)
{
    BioPtr certificates(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (!certificates)
        return false;
    X509Ptr leaf(PEM_read_bio_X509(certificates.get(), nullptr, RefusePassword, nullptr));
    if (!leaf || SSL_CTX_use_certificate(ctx, leaf.get()) != 1)
        return false;
    // The certificates after the first are its chain: a client that knows
    // only the root needs them to verify it.
    SSL_CTX_clear_chain_certs(ctx);
    for (;;) {
        X509Ptr next(PEM_read_bio_X509(certificates.get(), nullptr, RefusePassword, nullptr));
        if (!next)
            break;
        if (SSL_CTX_add0_chain_cert(ctx, next.get()) != 1)
            return false;
        next.release();   // the context owns it now
    }
    ERR_clear_error();   // the end of the text shows as an error
    BioPtr keyText(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (!keyText)
        return false;
    PkeyPtr key(PEM_read_bio_PrivateKey(keyText.get(), nullptr, RefusePassword, nullptr));
    return key && SSL_CTX_use_PrivateKey(ctx, key.get()) == 1 && SSL_CTX_check_private_key(ctx) == 1;
}

}  // namespace

CQuorLibOpenTLS::CQuorLibOpenTLS() = default;

CQuorLibOpenTLS::~CQuorLibOpenTLS()
{
    FreeSession();
}

bool CQuorLibOpenTLS::IsPemText(const char* text)
{
    // A path never holds a PEM begin line; any key form may follow the
    // certificate (an encrypted one is refused when it is read).
    return text && std::strstr(text, kCertificateBegin) != nullptr;
}

bool CQuorLibOpenTLS::SetDefaultIdentity(const char* pem)
{
    const bool clear = CQuorString::IsEmptyText(pem);
    if (!clear) {
        if (!IsPemText(pem) || std::strlen(pem) > kMaxSourceBytes)
            return false;
        // Checked on a scratch context before it replaces the current one.
        SSL_CTX* scratch = SSL_CTX_new(TLS_server_method());
        const bool ok = scratch && UseIdentity(scratch, pem);
        SSL_CTX_free(scratch);
        ERR_clear_error();
        if (!ok)
            return false;
    }
    std::lock_guard lock(g_settingsMutex);
    g_defaultIdentity.Wipe();
    if (!clear)
        g_defaultIdentity.Text() = pem;
    return true;
}

void CQuorLibOpenTLS::SetTrustFile(const char* path)
{
    std::lock_guard lock(g_settingsMutex);
    g_trustFile = path ? path : "";
}

CQuorString CQuorLibOpenTLS::GetTrustFile()
{
    std::lock_guard lock(g_settingsMutex);
    return CQuorString(g_trustFile.c_str());
}

bool CQuorLibOpenTLS::CheckTrustFile(const char* path, std::string& problem)
{
    problem.clear();
    std::error_code ec;
    const std::filesystem::file_status status =
        CQuorString::IsEmptyText(path) ? std::filesystem::file_status() : std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status)) {
        problem = "no such file";
        return false;
    }
    if (!std::filesystem::is_regular_file(status)) {
        problem = "not a regular file";
        return false;
    }
    CSecretText text;
    if (!ReadSourceFile(path, text)) {
        problem = "cannot be read, is empty or is larger than " + std::to_string(kMaxSourceBytes) + " bytes";
        return false;
    }
    BioPtr bio(BIO_new_mem_buf(text.Text().data(), static_cast<int>(text.Text().size())));
    if (!bio) {
        problem = "out of memory";
        return false;
    }
    // Both the plain and the trusted certificate form are what the HTTPS
    // client takes as certificate authorities.
    ERR_clear_error();
    int certificates = 0;
    for (;;) {
        X509Ptr next(PEM_read_bio_X509_AUX(bio.get(), nullptr, RefusePassword, nullptr));
        if (!next)
            break;
        ++certificates;
    }
    // The end of the text shows as "no start line"; anything else is a
    // block that does not parse.
    const unsigned long error = ERR_peek_last_error();
    const bool clean = ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE;
    ERR_clear_error();
    if (!clean) {
        problem = "holds a PEM block that does not parse as a certificate";
        return false;
    }
    if (certificates == 0) {
        problem = "holds no PEM certificate";
        return false;
    }
    return true;
}

bool CQuorLibOpenTLS::LoadCertificate(SSL_CTX* ctx, const char* source)
{
    if (!ctx)
        return false;
    CSecretText text;
    const bool ok = ReadSource(source, text) && UseIdentity(ctx, text.Text());
    ERR_clear_error();
    return ok;
}

CQuorLibOpenTLS::ContextPtr CQuorLibOpenTLS::MakeServerContext(const char* source)
{
    ContextPtr ctx = Wrap(SSL_CTX_new(TLS_server_method()));
    if (!ctx.get() || !Configure(ctx.get()) || !LoadCertificate(ctx.get(), source)) {
        ERR_clear_error();
        return nullptr;
    }
    return ctx;
}

CQuorLibOpenTLS::ContextPtr CQuorLibOpenTLS::GetClientContext()
{
    std::lock_guard lock(g_settingsMutex);
    if (g_clientContext && g_clientTrustFile == g_trustFile)
        return g_clientContext;
    ContextPtr ctx = Wrap(SSL_CTX_new(TLS_client_method()));
    bool ok = ctx.get() && Configure(ctx.get());
    if (ok) {
        SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
        ok = g_trustFile.empty() ? SSL_CTX_set_default_verify_paths(ctx.get()) == 1
                                 : SSL_CTX_load_verify_locations(ctx.get(), g_trustFile.c_str(), nullptr) == 1;
    }
    ERR_clear_error();
    if (!ok)
        return nullptr;
    g_clientContext = ctx;
    g_clientTrustFile = g_trustFile;
    return ctx;
}

bool CQuorLibOpenTLS::NewSession(ContextPtr context, int fd, const char* peerName)
{
    FreeSession();
    if (!context)
        return false;
    SSL* ssl = SSL_new(context.get());
    if (!ssl)
        return false;
    bool ok = SSL_set_fd(ssl, fd) == 1;
    if (ok && !SSL_is_server(ssl)) {
        // Without a name to check, any trusted certificate for any name
        // would do; such a connection is not made.
        std::uint32_t address = 0;
        if (CQuorString::IsEmptyText(peerName))
            ok = false;
        else if (QuorParseIPv4(peerName, address))
            ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), peerName) == 1;
        else {
            SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            ok = SSL_set_tlsext_host_name(ssl, peerName) == 1 && SSL_set1_host(ssl, peerName) == 1;
        }
    }
    if (!ok) {
        SSL_free(ssl);
        ERR_clear_error();
        return false;
    }
    m_context = std::move(context);
    m_ssl = ssl;
    m_sessionFailed = false;
    return true;
}

void CQuorLibOpenTLS::FreeSession()
{
    if (m_ssl) {
        if (!m_sessionFailed && SSL_is_init_finished(m_ssl))
            SSL_shutdown(m_ssl);
        SSL_free(m_ssl);
        m_ssl = nullptr;
    }
    m_context.reset();
    m_sessionFailed = false;
    ERR_clear_error();
}
