#pragma once
// What the TLS tests share: the test-only certificates of data/tls, a plain
// blocking TLS client written straight on OpenSSL (the independent end of a
// connection), and the TLS part with a started owner thread.
#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <csignal>
#include <cstdint>
#include <memory>
#include <string>

#include "net/CQuorLibOpenTLS.h"
#include "net/CQuorSocketSysTLS.h"
#include "net/CQuorSocketTLS.h"
#include "net/CQuorSocketTickUI.h"
#include "platform/Socket.h"
#include "platform/StreamSocket.h"
#include "tests/net/NetTestSupport.h"
#include "tests/net/StreamTestSupport.h"

namespace net_test {

// A file of the test-only certificates (tests/net/data/tls, made by its
// make-certs.sh).
inline std::string TlsData(const char* name)
{
    return std::string(QUOR_TLS_TEST_DATA) + "/" + name;
}

inline std::string ReadText(const std::string& path)
{
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

using TlsTransport = RecordingTransport<CQuorSocketTLS, CQuorSocketClientNodeTLS>;

// A blocking TLS client on OpenSSL alone, used from the test thread.
class RawTlsClient {
public:
    struct Options {
        std::string caFile;                      // empty: the server is not verified
        std::string name = "127.0.0.1";         // what the certificate must name; a host name goes as SNI
        int recvBuffer = 0;                      // SO_RCVBUF before the connect; 0: the system's
        int maxVersion = 0;                      // 0: the library's
    };

    ~RawTlsClient() { Close(); }

    bool Connect(int port, const Options& options)
    {
        Close();
        m_ctx = SSL_CTX_new(TLS_client_method());
        if (!m_ctx)
            return false;
        if (options.maxVersion) {
            // Old versions need the weak ciphers of security level 0 to be offered at all.
            SSL_CTX_set_security_level(m_ctx, 0);
            SSL_CTX_set_cipher_list(m_ctx, "DEFAULT:@SECLEVEL=0");
            SSL_CTX_set_min_proto_version(m_ctx, 0);
            SSL_CTX_set_max_proto_version(m_ctx, options.maxVersion);
        }
        if (!options.caFile.empty()) {
            SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, nullptr);
            if (SSL_CTX_load_verify_locations(m_ctx, options.caFile.c_str(), nullptr) != 1)
                return false;
        }
        int error = 0;
        m_fd = quor::platform::CreateSocketIPv4(quor::platform::SocketKind::Stream, error);
        if (!m_fd.IsValid())
            return false;
        if (options.recvBuffer > 0)
            quor::platform::SetSocketBufferSizes(m_fd.Get(), 0, options.recvBuffer, error);
        if (!quor::platform::SetSocketBlocking(m_fd.Get(), true, 30000)
            || !quor::platform::StartConnectIPv4(m_fd.Get(), Loopback(), port, error))
            return false;
        m_ssl = SSL_new(m_ctx);
        SSL_set_fd(m_ssl, m_fd.Get());
        std::uint32_t address = 0;
        if (QuorParseIPv4(options.name.c_str(), address)) {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), options.name.c_str());
        } else {
            SSL_set_tlsext_host_name(m_ssl, options.name.c_str());
            SSL_set1_host(m_ssl, options.name.c_str());
        }
        const bool ok = SSL_connect(m_ssl) == 1;
        ERR_clear_error();
        return ok;
    }
    bool Write(const std::string& data)
    {
        std::size_t off = 0;
        while (m_ssl && off < data.size()) {
            const int n = SSL_write(m_ssl, data.data() + off, static_cast<int>(data.size() - off));
            if (n <= 0)
                return false;
            off += static_cast<std::size_t>(n);
        }
        return m_ssl != nullptr;
    }
    // Until size bytes are in or the stream ends.
    std::string Read(std::size_t size)
    {
        std::string out;
        std::string chunk(65536, '\0');
        while (m_ssl && out.size() < size) {
            const int n = SSL_read(m_ssl, chunk.data(), static_cast<int>(chunk.size()));
            if (n <= 0)
                break;
            out.append(chunk.data(), static_cast<std::size_t>(n));
        }
        ERR_clear_error();
        return out;
    }
    // close_notify, then the socket goes.
    void Shutdown()
    {
        if (m_ssl)
            SSL_shutdown(m_ssl);
        Close();
    }
    void Close()
    {
        SSL_free(m_ssl);
        m_ssl = nullptr;
        SSL_CTX_free(m_ctx);
        m_ctx = nullptr;
        m_fd.Reset();
        ERR_clear_error();
    }
    const char* Version() const { return m_ssl ? SSL_get_version(m_ssl) : ""; }

private:
    SSL_CTX* m_ctx = nullptr;
    SSL* m_ssl = nullptr;
    CUniqueFd m_fd;
};

// The TLS part on an owner thread, the trust setting on the test CA.
class TlsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A peer that goes away while the test thread writes must not end the run.
        std::signal(SIGPIPE, SIG_IGN);
        CQuorLibOpenTLS::SetTrustFile(TlsData("ca.pem").c_str());
        ASSERT_TRUE(owner.Start("xTlsOwner"));
        owner.Run([&] { tls = std::make_unique<TlsTransport>(); });
    }
    void TearDown() override
    {
        owner.Run([&] { tls.reset(); });
        owner.StopThread();
        CQuorLibOpenTLS::SetTrustFile("");
        CQuorSocketSysTLS::SetAcceptedSendBufferForTest(0);
        CQuorSocketSysTLS::SetHandshakeTimeoutForTest(CQuorSocketSysTLS::kHandshakeTimeoutMs);
    }
    // Opens the listener on 127.0.0.1 and a port of the system's.
    bool Listen(const std::string& source)
    {
        bool ok = false;
        owner.Run([&] {
            ok = tls->OpenListener("127.0.0.1", -1, source.c_str());
            CQuorString ip;
            if (ok)
                ok = tls->GetListenAddr("127.0.0.1", ip, listenPort);
        });
        return ok && listenPort > 0;
    }
    bool WaitCount(TransportEvent::Kind kind, std::size_t n)
    {
        return Eventually([&] { return tls->Count(kind) >= n; });
    }
    template <class F>
    auto OnOwner(F fn)
    {
        decltype(fn()) r{};
        owner.Run([&] { r = fn(); });
        return r;
    }
    std::uint32_t PeerCount()
    {
        return OnOwner([&] { return tls->GetPeerCount(); });
    }

    IoThread owner;
    std::unique_ptr<TlsTransport> tls;
    int listenPort = -1;
};

}  // namespace net_test
