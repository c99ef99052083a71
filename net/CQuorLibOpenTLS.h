#pragma once
#include <memory>
#include <string>

#include "runtime/CQuorString.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

// The TLS library part of a TLS socket object, and the process's TLS
// settings for SIP over TLS.
//
// Contexts accept TLS 1.2 and 1.3 only. A server context carries the
// identity of its certificate source: PEM text (a certificate, then any
// further chain certificates and the private key), the path of a file
// holding such text, or empty for the process's default identity. Private
// keys are never logged and never read from a terminal: an encrypted key
// fails at once.
//
// Outgoing connections verify the server's chain against the trust setting
// and its name (or IP address) against its certificate; there is no way to
// switch either off.
//
// The settings and context makers may be called from any thread; the
// session members belong to the socket object's worker.
class CQuorLibOpenTLS {
public:
    using ContextPtr = std::shared_ptr<SSL_CTX>;

    // Certificate texts and files larger than this are refused.
    static constexpr std::size_t kMaxSourceBytes = 1 << 20;

    CQuorLibOpenTLS();
    virtual ~CQuorLibOpenTLS();                  // FreeSession
    CQuorLibOpenTLS(const CQuorLibOpenTLS&) = delete;
    CQuorLibOpenTLS& operator=(const CQuorLibOpenTLS&) = delete;

    // --- settings of the process

    // The identity served for an empty certificate source: PEM text of a
    // certificate and its private key. Empty (the start) means an RSA
    // identity made once per process on first use. Listeners opened
    // afterwards serve it. False, with nothing changed, for text that does
    // not hold a matching pair.
    static bool SetDefaultIdentity(const char* pem);
    // PEM file of the certificate authorities that outgoing connections
    // trust; empty (the start) means the system's trust store. Connections
    // started afterwards use it.
    static void SetTrustFile(const char* path);
    static CQuorString GetTrustFile();
    // Whether the file at path can serve as such a trust file: it exists
    // and is PEM text of one or more certificates that all parse. A setting
    // checked here fails when it is written, not at the first call long
    // after. False with problem saying why not.
    static bool CheckTrustFile(const char* path, std::string& problem);

    // Loads the identity of source into ctx (the certificate, the chain
    // certificates that follow it, the private key) and checks that key and
    // certificate match. False when anything is missing or does not match.
    static bool LoadCertificate(SSL_CTX* ctx, const char* source);

    // A server context with the identity of source; null when it cannot be
    // loaded.
    static ContextPtr MakeServerContext(const char* source);
    // The client context of the current trust setting, shared by every
    // outgoing connection; null when the trust store cannot be read.
    static ContextPtr GetClientContext();

    // Whether text is PEM text rather than a file path.
    static bool IsPemText(const char* text);

protected:
    // --- the session, on the worker

    // A new session of context over the socket fd, after freeing any
    // previous one. For an outgoing connection peerName (an IPv4 text or a
    // host name) is what the server's certificate must name; a name is sent
    // as SNI too.
    bool NewSession(ContextPtr context, int fd, const char* peerName);
    // Ends the session: close_notify when the session is up and sound, then
    // the session and its context reference go.
    void FreeSession();
    SSL* GetSSL() const { return m_ssl; }
    // A fatal error of the session: it must not be used or shut down any more.
    void MarkSessionFailed() { m_sessionFailed = true; }
    bool IsSessionFailed() const { return m_sessionFailed; }

private:
    ContextPtr m_context;
    SSL* m_ssl = nullptr;
    bool m_sessionFailed = false;
};
