/*
 * Runs a TLS session over a non-blocking socket, with each socket event advancing the handshake, a
 * read or a queued write. AdoptServer() and ConnectServer() set the role and start the timer;
 * DriveHandshake() then repeats steps until the session is ready, and only after that do reads
 * feed m_buffer and Flush() empty m_sendQueue. OpenSSL may need writability to read or readability
 * to write, so m_wantWrite and m_readWantsWrite record what is blocked. Endings after setup meet
 * in EndWith(), where m_told keeps the owner from hearing of more than one.
 */
#include "net/CQuorSocketSysTLS.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <climits>

#include "net/CQuorSocketThreadUI.h"
#include "platform/StreamSocket.h"

std::atomic<unsigned> CQuorSocketSysTLS::s_handshakeTimeoutMs{CQuorSocketSysTLS::kHandshakeTimeoutMs};
std::atomic<std::uint64_t> CQuorSocketSysTLS::s_handshakeWriteWaits{0};
std::atomic<std::uint64_t> CQuorSocketSysTLS::s_sendWriteWaits{0};
std::atomic<int> CQuorSocketSysTLS::s_acceptedSendBuffer{0};

void CQuorSocketSysTLS::SetAcceptedSendBufferForTest(int bytes)
{
    s_acceptedSendBuffer.store(bytes, std::memory_order_relaxed);
}

void CQuorSocketSysTLS::SetHandshakeTimeoutForTest(unsigned ms)
{
    s_handshakeTimeoutMs.store(ms, std::memory_order_relaxed);
}

unsigned CQuorSocketSysTLS::GetHandshakeTimeout()
{
    return s_handshakeTimeoutMs.load(std::memory_order_relaxed);
}

CQuorSocketSysTLS::CQuorSocketSysTLS(CQuorSocketThreadUI* owner) : m_owner(owner) {}

CQuorSocketSysTLS::~CQuorSocketSysTLS()
{
    // The timer stops first so that OnTimer() cannot run during teardown, and the socket closes
    // before the explicit FreeSession() because OnSocketClosing() releases the session while the
    // socket still exists.
    StopTimer();
    CloseSocket();
    FreeSession();
}

// Leaves m_told alone on purpose: EndSocket() calls this while the socket stays open, and clearing
// the flag would make IsLive() true again for a connection already reported as ended.
void CQuorSocketSysTLS::ResetState()
{
    FreeSession();
    m_buffer.clear();
    m_sendQueue.Clear();
    m_handshakeDone = 0;
    m_wantWrite = false;
    m_readWantsWrite = false;
    StopTimer();
}

void CQuorSocketSysTLS::OnSocketClosing()
{
    // The session writes its close_notify while the socket is still there.
    ResetState();
}

bool CQuorSocketSysTLS::AdoptServer(quor::platform::CUniqueFd socket, const char* certSource, int eventMask,
                                    ContextPtr context)
{
    m_role = kRoleAccepted;
    m_handshakeDone = 0;
    m_told = false;
    m_certSource = certSource ? certSource : "";
    if (!AdoptSocket(std::move(socket), eventMask))
        return false;
    // Set before the session exists, so that even the first handshake flight meets the small
    // buffer.
    if (const int sendBuffer = s_acceptedSendBuffer.load(std::memory_order_relaxed); sendBuffer > 0)
        SetBufferSize(sendBuffer, -1);
    FreeSession();
    if (!context)
        context = MakeServerContext(m_certSource);
    if (!NewSession(std::move(context), GetSocket(), nullptr)) {
        CloseSocket();
        return false;
    }
    CQuorThreadTimerNodeUI::StartTimer(this, GetHandshakeTimeout());
    // Calls HandshakeStep() directly rather than DriveHandshake(), so that an immediate failure
    // goes back as false instead of being told to the owner as a drop.
    switch (HandshakeStep()) {
    case Step::Failed:
        CloseSocket();
        return false;
    case Step::Done:
        m_handshakeDone = 1;
        StopTimer();
        m_owner->NotifyAccepted();
        break;
    case Step::Pending:
        break;
    }
    return true;
}

bool CQuorSocketSysTLS::ConnectServer(const char* IP, int port)
{
    m_role = kRoleOutgoing;
    m_handshakeDone = 0;
    m_told = false;
    m_serverName = IP ? IP : "";
    if (!StartConnect(IP, port))
        return false;
    // The timer is not restarted when TCP connects: with the default 8000 ms, a connect that takes
    // 3000 ms leaves 5000 ms for the TLS handshake.
    CQuorThreadTimerNodeUI::StartTimer(this, GetHandshakeTimeout());
    return true;
}

void CQuorSocketSysTLS::OnConnectDone()
{
    StartClient();
}

void CQuorSocketSysTLS::StartClient()
{
    m_buffer.clear();
    m_handshakeDone = 0;
    FreeSession();
    if (!NewSession(GetClientContext(), GetSocket(), m_serverName)) {
        FailHandshake();
        return;
    }
    DriveHandshake();
}

// Advances the handshake without telling the owner or setting m_handshakeDone; both are left to
// the caller, which lets AdoptServer() and DriveHandshake() treat failure differently.
CQuorSocketSysTLS::Step CQuorSocketSysTLS::HandshakeStep()
{
    if (m_handshakeDone)
        return Step::Done;
    SSL* ssl = GetSSL();
    if (!ssl || IsSessionFailed())
        return Step::Failed;
    // SSL_get_error() also looks at the thread's error queue, so an error left by another session
    // on this worker could make a harmless wait look fatal. The same clearing precedes the reads
    // and writes below.
    ERR_clear_error();
    const int r = m_role == kRoleOutgoing ? SSL_connect(ssl) : SSL_accept(ssl);
    if (r > 0) {
        m_wantWrite = false;
        UpdateWriteWatch();
        return Step::Done;
    }
    switch (SSL_get_error(ssl, r)) {
    case SSL_ERROR_WANT_READ:
        m_wantWrite = false;
        UpdateWriteWatch();
        return Step::Pending;
    case SSL_ERROR_WANT_WRITE:
        // The flight did not fit the socket: the rest goes out on writability.
        s_handshakeWriteWaits.fetch_add(1, std::memory_order_relaxed);
        m_wantWrite = true;
        UpdateWriteWatch();
        return Step::Pending;
    default:
        MarkSessionFailed();
        ERR_clear_error();
        return Step::Failed;
    }
}

bool CQuorSocketSysTLS::DriveHandshake()
{
    if (m_handshakeDone)
        return true;
    switch (HandshakeStep()) {
    case Step::Done:
        // The flag is set before the owner is told and before Flush(), which would otherwise
        // return without sending the records queued during the handshake.
        m_handshakeDone = 1;
        StopTimer();
        if (m_role == kRoleOutgoing)
            m_owner->NotifyConnected();
        else
            m_owner->NotifyAccepted();
        Flush();
        // Flush() may have ended the connection on a write error, so a completed handshake alone
        // does not mean that the caller may go on to read.
        return IsLive();
    case Step::Failed:
        FailHandshake();
        return false;
    case Step::Pending:
        break;
    }
    return false;
}

void CQuorSocketSysTLS::FailHandshake()
{
    EndWith(m_role == kRoleOutgoing ? &CQuorSocketThreadUI::NotifyConnectFailed : &CQuorSocketThreadUI::NotifyDropped);
}

void CQuorSocketSysTLS::EndConnection()
{
    EndWith(&CQuorSocketThreadUI::NotifyClosed);
}

void CQuorSocketSysTLS::EndWith(void (CQuorSocketThreadUI::*notify)())
{
    StopTimer();
    m_handshakeDone = 0;
    // The flag is set before the call, so an ending reached again from inside the notification
    // does not report twice. Later calls only repeat the cleanup.
    if (!m_told) {
        m_told = true;
        (m_owner->*notify)();
    }
    EndSocket();
}

void CQuorSocketSysTLS::EndSocket()
{
    // The session goes and the socket is no longer watched: left watched,
    // bytes the session will not read any more would signal the worker until
    // the owner detaches. The socket itself stays until then, so that the
    // owner can still ask for its peer's address.
    ResetState();
    StopWatching();
}

void CQuorSocketSysTLS::OnTimer()
{
    // Stopped first, so the timer fires once per handshake, even if the handshake has finished or
    // the connection has ended meanwhile.
    StopTimer();
    if (!m_handshakeDone && IsLive())
        FailHandshake();
}

void CQuorSocketSysTLS::WriteFaultAnswer(const std::string& answer)
{
    SSL* ssl = GetSSL();
    // With records still queued, the answer is dropped: OpenSSL expects a blocked SSL_write() to
    // be repeated with the same data, so other bytes cannot be slipped in before it.
    if (!ssl || IsSessionFailed() || !m_handshakeDone || !m_sendQueue.IsEmpty())
        return;
    ERR_clear_error();
    SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
    ERR_clear_error();
}

void CQuorSocketSysTLS::OnStreamExpired()
{
    if (IsLive())
        EndConnection();
}

void CQuorSocketSysTLS::OnConnectError()
{
    EndWith(&CQuorSocketThreadUI::NotifyConnectFailed);
}

void CQuorSocketSysTLS::OnReadable()
{
    // When this event completes the handshake, reading follows at once, because application data
    // may have arrived with the last flight and already sit inside the session, where it raises no
    // new socket event.
    if (!IsLive() || !DriveHandshake())
        return;
    if (ReadAll(false)) {
        EndConnection();
        return;
    }
    // A write that waited for the peer's bytes may go on now.
    if (!m_sendQueue.IsEmpty())
        Flush();
}

void CQuorSocketSysTLS::OnWritable()
{
    if (!IsLive())
        return;
    // Cleared before the retry; a handshake step, write or read that still blocks sets it again,
    // and otherwise the watch is switched off.
    m_wantWrite = false;
    if (!m_handshakeDone) {
        DriveHandshake();
        return;
    }
    Flush();
    // Flush() may have ended the connection, so liveness is checked again before the blocked read
    // is retried.
    if (IsLive() && m_readWantsWrite) {
        m_readWantsWrite = false;
        if (ReadAll(false))
            EndConnection();
    }
    UpdateWriteWatch();
}

void CQuorSocketSysTLS::OnPeerClosed()
{
    if (!IsLive())
        return;
    // False covers two cases: a handshake still pending, which is failed here, and one that has
    // already failed and been told, for which IsLive() is false.
    if (!DriveHandshake()) {
        // A peer that has closed cannot finish a handshake.
        if (IsLive())
            FailHandshake();
        return;
    }
    // What the peer sent before its close is read to its end first.
    ReadAll(true);
    EndConnection();
}

void CQuorSocketSysTLS::OnAcceptable()
{
    m_buffer.clear();
    int error = 0;
    quor::platform::CUniqueFd s = quor::platform::AcceptSocket(GetSocket(), error);
    if (s.IsValid())
        m_owner->NotifyIncoming(std::move(s));
}

bool CQuorSocketSysTLS::ReadAll(bool toEnd)
{
    SSL* ssl = GetSSL();
    if (!ssl || IsSessionFailed())
        return true;
    char chunk[kReadBufferSize];
    bool haveAddr = false;
    std::uint32_t IPv4 = 0;
    CQuorString IP;
    int port = 0;
    for (int pass = 0;; ++pass) {
        // After 16 reads of up to 16384 bytes, 262,144 in all, the loop goes on only while
        // SSL_pending() reports decrypted bytes. Those must be taken now, since the socket will
        // not signal for data the session already holds.
        if (!toEnd && pass >= kReadsPerPass && SSL_pending(ssl) <= 0)
            return false;
        ERR_clear_error();
        const int n = SSL_read(ssl, chunk, sizeof chunk);
        if (n <= 0) {
            switch (SSL_get_error(ssl, n)) {
            case SSL_ERROR_WANT_READ:
                return false;
            case SSL_ERROR_WANT_WRITE:
                // Remembers that a read, not a write, is blocked, so that OnWritable() calls
                // ReadAll() again.
                m_readWantsWrite = true;
                m_wantWrite = true;
                UpdateWriteWatch();
                return false;
            case SSL_ERROR_ZERO_RETURN:
                return true;                     // the peer's close_notify
            default:
                MarkSessionFailed();
                ERR_clear_error();
                return true;
            }
        }
        if (!haveAddr) {
            haveAddr = true;
            if (!GetPeerAddr(IPv4, IP, port)) {
                IPv4 = 0;
                IP = "0.0.0.0";
                port = 0;
            }
        }
        // A stream that cannot be framed any further has ended.
        if (!FeedStream(m_buffer, chunk, n, IP, IPv4, port, m_owner, true))
            return true;
    }
}

void CQuorSocketSysTLS::Send(std::unique_ptr<CQuorSocketSysCommand> record)
{
    if (!IsLive() || !record || record->length <= 0)
        return;
    const bool idle = m_sendQueue.IsEmpty();
    m_sendQueue.Push(std::move(record));
    // A queue that was not empty already waits on an event: OnWritable() or OnReadable() retries
    // it, and the end of the handshake flushes what was given before.
    if (idle && m_handshakeDone)
        Flush();
}

void CQuorSocketSysTLS::Flush()
{
    SSL* ssl = GetSSL();
    if (!m_handshakeDone || !ssl || IsSessionFailed() || m_sendQueue.IsEmpty())
        return;
    bool wantWrite = false;
    const bool sound = m_sendQueue.Flush([&](const char* bytes, std::size_t size) -> long {
        ERR_clear_error();
        // SSL_write() takes an int length, so a larger block is capped and the count returned
        // tells the queue how much went out.
        const int n = SSL_write(ssl, bytes, size > INT_MAX ? INT_MAX : static_cast<int>(size));
        if (n > 0)
            return n;
        switch (SSL_get_error(ssl, n)) {
        case SSL_ERROR_WANT_WRITE:
            s_sendWriteWaits.fetch_add(1, std::memory_order_relaxed);
            wantWrite = true;
            return CQuorSocketSendQueue::kWouldBlock;
        case SSL_ERROR_WANT_READ:
            // The session waits for the peer (a key update); reads retry.
            return CQuorSocketSendQueue::kWouldBlock;
        default:
            MarkSessionFailed();
            ERR_clear_error();
            return CQuorSocketSendQueue::kBroken;
        }
    });
    if (!sound) {
        // A session that failed carries nothing more either way.
        EndConnection();
        return;
    }
    // A blocked read keeps the watch on even when all the queued writes went through; otherwise
    // that read would not be retried.
    m_wantWrite = wantWrite || m_readWantsWrite;
    UpdateWriteWatch();
}

void CQuorSocketSysTLS::UpdateWriteWatch()
{
    WatchWritable(m_wantWrite);
}
