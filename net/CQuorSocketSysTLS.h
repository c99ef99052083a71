#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "net/CQuorLibOpenTLS.h"
#include "net/CQuorSocketSendQueue.h"
#include "net/CQuorSocketSysCommand.h"
#include "net/CQuorSocketSysIP.h"
#include "runtime/CQuorString.h"

// The TLS socket object: a TLS session over the non-blocking TCP socket,
// driven by the socket's events. The SIP side hears of a connection only once
// its handshake is complete; a handshake that has not completed within the
// handshake time (from the adopt, or from the connect, so it bounds the TCP
// connect too) fails: connect-failed for an outgoing connection, dropped for
// an accepted one. On its pool worker only.
class CQuorSocketSysTLS : public CQuorSocketSysIP, public CQuorSocketThreadTimerNodeUI, public CQuorLibOpenTLS {
public:
    static constexpr unsigned kHandshakeTimeoutMs = 8000;
    static constexpr int kReadBufferSize = 16384;
    // Reads of one socket-event pass, past which only what the session has
    // buffered is still read, so a peer that never pauses cannot hold the
    // worker.
    static constexpr int kReadsPerPass = 16;
    static constexpr unsigned char kRoleAccepted = 0;
    static constexpr unsigned char kRoleOutgoing = 1;

    explicit CQuorSocketSysTLS(CQuorSocketThreadUI* owner);
    ~CQuorSocketSysTLS() override;

    // Takes an accepted socket and starts the server handshake with context
    // (or, when there is none, a context loaded from certSource). False, with
    // the socket closed, when the socket cannot be taken or the handshake
    // cannot start; no event is told then.
    bool AdoptServer(quor::platform::CUniqueFd socket, const char* certSource, int eventMask, ContextPtr context);
    // Starts the TCP connect to IP:port, whose server must prove that name
    // (an IPv4 text or a host name) in its certificate. False when the
    // connect cannot start.
    bool ConnectServer(const char* IP, int port);
    // Writes the record's bytes through the session behind any still
    // queued; bytes given during the handshake wait for its end.
    void Send(std::unique_ptr<CQuorSocketSysCommand> record);

    bool IsHandshakeDone() const { return m_handshakeDone != 0; }
    unsigned char GetRole() const { return m_role; }
    std::size_t GetQueuedSendCount() const { return m_sendQueue.GetCount(); }

    // Process-wide counts of handshake steps and of writes that had to wait
    // for the socket to become writable.
    static std::uint64_t GetHandshakeWriteWaits() { return s_handshakeWriteWaits.load(); }
    static std::uint64_t GetSendWriteWaits() { return s_sendWriteWaits.load(); }

    // Tests shorten the handshake time; it applies to handshakes started
    // afterwards.
    static void SetHandshakeTimeoutForTest(unsigned ms);
    static unsigned GetHandshakeTimeout();
    // Tests give accepted sockets a small send buffer (0: the system's), so
    // that a handshake flight or a burst of writes must wait for the peer.
    static void SetAcceptedSendBufferForTest(int bytes);

protected:
    void OnConnectDone() override;
    void OnConnectError() override;
    void OnReadable() override;
    void OnWritable() override;
    void OnPeerClosed() override;
    void OnAcceptable() override;
    void OnSocketClosing() override;
    // The handshake timer.
    void OnTimer() override;
    void WriteFaultAnswer(const std::string& answer) override;
    void OnStreamExpired() override;

private:
    enum class Step { Done, Pending, Failed };

    // The client session over the connected socket, and its first step.
    void StartClient();
    // One handshake step; Done also when it was done before.
    Step HandshakeStep();
    // The handshake-done flag after one step; a failed step has told the
    // owner (connect-failed or dropped) and ended the socket.
    bool DriveHandshake();
    void FailHandshake();
    // Reads what the session gives, to its end when toEnd is set. True when
    // the stream has ended (close_notify, the end of the socket stream, a
    // fatal error).
    bool ReadAll(bool toEnd);
    void Flush();
    // Tells the close once and ends the socket.
    void EndConnection();
    // Tells the end of the connection once through notify and ends the socket.
    void EndWith(void (CQuorSocketThreadUI::*notify)());
    // Frees the session and stops watching the socket, which stays open
    // until the owner detaches.
    void EndSocket();
    // A socket whose end has not been told yet.
    bool IsLive() const { return IsOpen() && !m_told; }
    void UpdateWriteWatch();
    void ResetState();

    CQuorSocketThreadUI* m_owner;
    unsigned char m_role = kRoleAccepted;
    unsigned char m_handshakeDone = 0;
    bool m_told = false;                         // the end (failure or close) was told
    bool m_wantWrite = false;                    // the session waits for writability
    bool m_readWantsWrite = false;               // a read waits for it, and is retried then
    CQuorString m_certSource;
    CQuorString m_serverName;                    // outgoing: what the certificate must name
    std::string m_buffer;
    CQuorSocketSendQueue m_sendQueue;

    static std::atomic<unsigned> s_handshakeTimeoutMs;
    static std::atomic<std::uint64_t> s_handshakeWriteWaits;
    static std::atomic<std::uint64_t> s_sendWriteWaits;
    static std::atomic<int> s_acceptedSendBuffer;
};
