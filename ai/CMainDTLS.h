#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ai/webrtc_fingerprint.h"
#include "runtime/CQuorString.h"
#include "runtime/CQuorThreadNodeUI.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct bio_st BIO;
typedef struct x509_st X509;
typedef struct x509_store_ctx_st X509_STORE_CTX;

// DTLS of the WebRTC transport, always in the server role: the AI service's
// endpoint is the client. The session runs over two memory BIOs: received
// datagrams go into one, and what the library writes is cut into records and
// handed to the transport, one record per datagram.
namespace QuorWebDTLS {

// Bytes of SRTP keying material exported after the handshake (RFC 5764):
// client write key 16, server write key 16, client salt 14, server salt 14.
inline constexpr int kKeyingMaterialBytes = 60;
inline constexpr const char* kExporterLabel = "EXTRACTOR-dtls_srtp";
// A memory BIO cannot be asked for the path MTU, so the link MTU is fixed: the
// library fragments its flights to fit, and each record travels alone.
inline constexpr int kLinkMtu = 1200;

// --- the certificate pair of every server context in the process

// Takes a PEM certificate (RSA) and its PKCS#8 PEM private key as the pair of
// every context made from now on. False, with the pair left as it was, when
// either does not read or the key does not belong to the certificate. Set it
// before the AI threads start: contexts made earlier keep the pair they have,
// and the offer's fingerprint must name the one the handshake presents.
bool SetCertificatePair(const char* certificatePem, const char* privateKeyPem);
// The SHA-256 fingerprint of the pair, 32 upper-case hex pairs joined by
// colons (95 characters), as the offer announces it. Without a configured
// pair, a self-signed RSA-2048 pair is made once for the whole process on the
// first use, so the offer (AI engine thread) and the handshake (media thread)
// present the same certificate. Empty only when no pair could be made.
CQuorString GetCertificateFingerprint();

// What the offer announces: the process pair's fingerprint, the same on every
// thread. One object serves every transport.
class CCertificateFingerprintSource : public QuorWebRTC::CQuorFingerprintSourceWebRTC {
public:
    bool GetCertificateFingerprint(CQuorString& out) override;
};

// The server DTLS context of one AI thread, kept as thread storage and freed
// when the thread ends.
class CServerCtxSSL : public CQuorThreadStorageUI {
public:
    ~CServerCtxSSL() override;
    // A context with the six settings (method, SRTP profile, cookie exchange,
    // cipher list, peer verification, certificate pair); null when any of
    // them fails.
    static std::unique_ptr<CServerCtxSSL> Create();
    // The calling thread's context; null when it has none.
    static CServerCtxSSL* Current();

    SSL_CTX* Get() const { return m_ctx; }

private:
    explicit CServerCtxSSL(SSL_CTX* ctx) : m_ctx(ctx) {}
    SSL_CTX* m_ctx;
    bool m_current = false;                      // registered as the thread's context
    friend bool dtls_init_thread_contexts();
};

// Creates the calling framework thread's server context unless it has one.
// False when the context cannot be made or the caller is not a framework
// thread; transports on that thread then never complete a handshake.
bool dtls_init_thread_contexts();

class CMainDTLS;

// The transport's side of its DTLS session. It owns the session object.
class CQuorLibDTLS {
public:
    CQuorLibDTLS();
    virtual ~CQuorLibDTLS();
    CQuorLibDTLS(const CQuorLibDTLS&) = delete;
    CQuorLibDTLS& operator=(const CQuorLibDTLS&) = delete;

    CMainDTLS* GetMainDTLS() const { return m_mainDTLS.get(); }
    // For a teardown that frees the layers in a set order.
    void DeleteMainDTLS();

    // The 60 exported bytes, once per handshake.
    virtual void OnKeysReady(const std::uint8_t* keys, int length) = 0;
    virtual void OnHandshakeFailed() = 0;
    // One datagram to send to the remote side; valid only during the call.
    // Client role output; the server role never produces it.
    virtual void OnClientData(const std::uint8_t* data, int length) = 0;
    virtual void OnServerData(const std::uint8_t* data, int length) = 0;
    // One block of application data (an SCTP packet) read after the handshake.
    virtual void OnApplicationData(const std::uint8_t* data, int length) = 0;

private:
    std::unique_ptr<CMainDTLS> m_mainDTLS;
};

// The server-role session of one transport run.
class CMainDTLS {
public:
    explicit CMainDTLS(CQuorLibDTLS* owner);
    ~CMainDTLS();
    CMainDTLS(const CMainDTLS&) = delete;
    CMainDTLS& operator=(const CMainDTLS&) = delete;

    // A new session from the calling thread's server context (or the given
    // one), replacing any earlier session. False, with no session, when there
    // is no context. On a framework thread the handshake's retransmission
    // timer runs on that thread until the keys are out.
    bool CreateServerSession();
    bool CreateServerSession(CServerCtxSSL* context);
    bool HasSession() const { return m_ssl != nullptr; }
    bool IsListened() const { return m_listened; }
    bool IsDone() const { return m_done; }

    // The answer's fingerprint attribute value: hash name, a space and
    // colon-separated hex pairs. Only a client certificate whose SHA-256
    // fingerprint equals it is accepted; an empty one accepts nothing.
    void SetRemoteFingerprint(const char* fingerprint);
    const CQuorString& GetRemoteFingerprint() const { return m_remoteFingerprint; }

    // One received datagram while the handshake runs; ignored without a
    // session or once the keys are out.
    void OnDatagram(const std::uint8_t* datagram, int length);
    // One received datagram after the handshake: every record in it is read
    // and handed to OnApplicationData, then what the session produced in
    // answer (a final flight resent on the client's retransmission) is sent.
    void OnApplicationDatagram(const std::uint8_t* datagram, int length);
    // Writes one packet as one application-data record and sends it. False
    // without a finished session or when the library refuses it.
    bool SendApplicationData(const std::uint8_t* packet, int length);
    // Sends what the session has produced, one record per datagram.
    void Flush();
    // Lets the library resend a flight whose answer is overdue; the timer
    // calls it, and a caller without a framework thread may do so itself.
    void OnRetransmitTimer();
    // Frees the session; the next run makes a new one. The remote
    // fingerprint stays until the next answer sets another.
    void Reset();

    // The contexts' verification of the client certificate.
    static int VerifyCallback(int preverifyOk, X509_STORE_CTX* store);

private:
    class CRetransmitTimer : public CQuorThreadTimerNodeUI {
    public:
        explicit CRetransmitTimer(CMainDTLS* dtls) : m_dtls(dtls) {}
        ~CRetransmitTimer() override { StopTimer(); }
        void OnTimer() override { m_dtls->OnRetransmitTimer(); }
    private:
        CMainDTLS* m_dtls;
    };

    static int FirstRecordLength(const std::uint8_t* datagram, int length);
    bool MatchesRemoteFingerprint(X509* certificate) const;
    void CompleteHandshake();
    void FreeSession();

    CQuorLibDTLS* m_owner;
    SSL* m_ssl = nullptr;
    BIO* m_readBio = nullptr;                    // owned by the session once set
    BIO* m_writeBio = nullptr;
    bool m_listened = false;
    bool m_done = false;
    CQuorString m_remoteFingerprint;             // as the answer gave it
    std::vector<std::uint8_t> m_flushBuffer;     // holds an incomplete record between flushes
    CRetransmitTimer m_timer{this};
};

}  // namespace QuorWebDTLS
