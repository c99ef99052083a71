/*
 * Computes the SHA-256 digest of an X.509 certificate with OpenSSL and writes it as
 * colon-separated hex. The PEM function parses its text and passes the result to the function that
 * takes a parsed certificate; the source class does this once, in its constructor, and then serves
 * the stored text.
 */
#include "ai/webrtc_fingerprint.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

namespace QuorWebRTC {

namespace {

struct BioFree {
    void operator()(BIO* b) const noexcept { BIO_free(b); }
};
struct X509Free {
    void operator()(X509* x) const noexcept { X509_free(x); }
};

}  // namespace

bool webrtc_certificate_fingerprint(X509* certificate, CQuorString& out)
{
    out.Empty();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!certificate || X509_digest(certificate, EVP_sha256(), digest, &length) != 1 || length != 32)
        return false;
    static const char digits[] = "0123456789ABCDEF";
    // Each byte takes two digits and a separator slot. The last slot holds the terminator, so 96
    // bytes fit 95 characters and the null.
    char text[32 * 3];
    for (unsigned i = 0; i < length; ++i) {
        text[3 * i] = digits[digest[i] >> 4];
        text[3 * i + 1] = digits[digest[i] & 15];
        text[3 * i + 2] = i + 1 < length ? ':' : '\0';
    }
    out = text;
    return true;
}

bool webrtc_certificate_fingerprint_pem(const char* pem, CQuorString& out)
{
    out.Empty();
    if (!pem || !*pem)
        return false;
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem, static_cast<int>(std::strlen(pem))));
    if (!bio)
        return false;
    // A failed parse leaves this null, which the call below answers with false.
    std::unique_ptr<X509, X509Free> certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    return webrtc_certificate_fingerprint(certificate.get(), out);
}

CQuorPemFingerprintWebRTC::CQuorPemFingerprintWebRTC(const char* pem)
{
    webrtc_certificate_fingerprint_pem(pem, m_fingerprint);
}

bool CQuorPemFingerprintWebRTC::GetCertificateFingerprint(CQuorString& out)
{
    // An empty stored text means that the constructor got no fingerprint.
    out = m_fingerprint;
    return !out.IsEmpty();
}

}  // namespace QuorWebRTC
