#pragma once
#include "runtime/CQuorString.h"

typedef struct x509_st X509;

namespace QuorWebRTC {

// The SHA-256 fingerprint of a certificate as the offer writes it: 32
// uppercase hexadecimal byte pairs joined by colons (95 characters). False
// (out emptied) when the certificate is missing or cannot be read.
bool webrtc_certificate_fingerprint(X509* certificate, CQuorString& out);
bool webrtc_certificate_fingerprint_pem(const char* pem, CQuorString& out);

// Where the transport learns the fingerprint of the certificate that its
// DTLS server context presents; the offer announces it.
class CQuorFingerprintSourceWebRTC {
public:
    virtual ~CQuorFingerprintSourceWebRTC() = default;
    // On the thread that builds the offer. False when there is no certificate.
    virtual bool GetCertificateFingerprint(CQuorString& out) = 0;
};

// A source over one PEM certificate, read once.
class CQuorPemFingerprintWebRTC : public CQuorFingerprintSourceWebRTC {
public:
    explicit CQuorPemFingerprintWebRTC(const char* pem);
    bool GetCertificateFingerprint(CQuorString& out) override;

private:
    CQuorString m_fingerprint;
};

}  // namespace QuorWebRTC
