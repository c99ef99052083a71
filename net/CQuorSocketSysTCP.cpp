/*
 * Moves bytes between a TCP socket and its owner. Incoming data is read in bounded passes and fed
 * to the base class's stream framing through m_buffer, while outgoing records pass through
 * m_sendQueue, which holds what the kernel has not accepted until OnWritable() flushes it again. A
 * stream that cannot be framed, or that expires, ends in GiveUp(), whose m_givenUp flag silences a
 * later peer close until the socket is closed.
 */
#include "net/CQuorSocketSysTCP.h"

#include "net/CQuorSocketSysCommand.h"
#include "net/CQuorSocketThreadUI.h"
#include "runtime/CQuorSysUtil.h"

using quor::platform::SocketFailure;

std::atomic<std::uint64_t> CQuorSocketSysTCP::s_deferredSends{0};

CQuorSocketSysTCP::~CQuorSocketSysTCP()
{
    CloseSocket();
}

void CQuorSocketSysTCP::OnSocketClosing()
{
    // Queued bytes belong to the connection that goes; a new socket starts clean.
    m_sendQueue.Clear();
    m_buffer.clear();
    // Re-arms GiveUp() and OnPeerClosed(), which both return at once while the flag is set.
    m_givenUp = false;
}

void CQuorSocketSysTCP::WriteFaultAnswer(const std::string& answer)
{
    // Behind whatever still waits, so the peer reads its answers in order.
    Flush();
    // If Flush() left bytes behind, the answer is discarded: written now, it would land ahead of
    // the unsent rest of a queued record.
    int error = 0;
    if (m_sendQueue.IsEmpty())
        quor::platform::SendStream(GetSocket(), answer.data(), answer.size(), error);
}

void CQuorSocketSysTCP::OnStreamExpired()
{
    GiveUp();
}

void CQuorSocketSysTCP::GiveUp()
{
    if (m_givenUp || !IsOpen())
        return;
    m_givenUp = true;
    char chunk[4096];
    // The drain is bounded too: 16 passes of 4096 bytes discard at most 65,536 bytes, so a peer
    // that keeps sending cannot hold the worker here.
    for (int pass = 0; pass < kReadsPerPass; ++pass) {
        std::uint32_t address = 0;
        int port = 0;
        int error = 0;
        if (quor::platform::GetReadableByteCount(GetSocket()) <= 0 ||
            quor::platform::ReceiveFromIPv4(GetSocket(), chunk, sizeof chunk, address, port, error) <= 0)
            break;
    }
    quor::platform::ShutdownSend(GetSocket());
    m_buffer.clear();
    m_sendQueue.Clear();
    StopWatching();
    m_owner->NotifyClosed();
}

void CQuorSocketSysTCP::Send(std::unique_ptr<CQuorSocketSysCommand> record)
{
    if (!IsOpen() || !record || record->length <= 0)
        return;
    // A queue that already holds records has a flush coming from OnWritable(), so a new record
    // just joins the tail and order is kept.
    const bool idle = m_sendQueue.IsEmpty();
    m_sendQueue.Push(std::move(record));
    if (!idle)
        return;
    // A connect under way takes nothing yet; writability sends it.
    if (!IsConnecting())
        Flush();
    // If the kernel takes 6000 bytes of a 10000-byte record, the queue is not empty, the counter
    // rises by one and writability is watched. Records given during a connect take the same path
    // and are counted as well.
    if (!m_sendQueue.IsEmpty()) {
        s_deferredSends.fetch_add(1, std::memory_order_relaxed);
        WatchWritable(true);
    }
}

bool CQuorSocketSysTCP::Flush()
{
    const bool sound = m_sendQueue.Flush([this](const char* bytes, std::size_t size) -> long {
        int error = 0;
        const long n = quor::platform::SendStream(GetSocket(), bytes, size, error);
        if (n > 0)
            return n;
        // A would-block error keeps the bytes for a later try; other errors mark the stream
        // broken.
        return quor::platform::ClassifySocketError(error) == SocketFailure::WouldBlock
                   ? CQuorSocketSendQueue::kWouldBlock
                   : CQuorSocketSendQueue::kBroken;
    });
    // A broken connection's end comes as a close event.
    if (!sound)
        WatchWritable(false);
    return sound;
}

void CQuorSocketSysTCP::OnWritable()
{
    Flush();
    // An idle socket is nearly always writable, so a watch left on with nothing to send would wake
    // the worker for no purpose.
    if (m_sendQueue.IsEmpty())
        WatchWritable(false);
}

void CQuorSocketSysTCP::OnConnectDone()
{
    m_owner->NotifyConnected();
}

void CQuorSocketSysTCP::OnConnectError()
{
    m_sendQueue.Clear();
    m_owner->NotifyConnectFailed();
}

void CQuorSocketSysTCP::OnPeerClosed()
{
    if (m_givenUp)
        return;
    // What the peer sent before its close is still queued here and is no
    // longer watched for: it is read to its end before the close is told.
    ReadAll(true);
    m_sendQueue.Clear();
    m_owner->NotifyClosed();
}

void CQuorSocketSysTCP::OnAcceptable()
{
    int error = 0;
    quor::platform::CUniqueFd s = quor::platform::AcceptSocket(GetSocket(), error);
    if (s.IsValid())
        m_owner->NotifyIncoming(std::move(s));
}

void CQuorSocketSysTCP::OnReadable()
{
    ReadAll(false);
}

void CQuorSocketSysTCP::ReadAll(bool toEnd)
{
    char chunk[kReadBufferSize];
    // An ordinary pass reads at most 16 times 64000 bytes, or 1,024,000. IsOpen() is tested before
    // each read, so a socket closed while a chunk was being handled is not read again.
    for (int pass = 0; (toEnd || pass < kReadsPerPass) && IsOpen(); ++pass) {
        const int ready = quor::platform::GetReadableByteCount(GetSocket());
        if (ready <= 0)
            return;
        std::uint32_t address = 0;
        int port = 0;
        int error = 0;
        // With 1500 bytes ready it asks for 1500; with 200000 ready it asks for 64000 and leaves
        // the rest to the next round.
        const std::size_t want = ready < kReadBufferSize ? static_cast<std::size_t>(ready) : sizeof chunk;
        const long n = quor::platform::ReceiveFromIPv4(GetSocket(), chunk, want, address, port, error);
        if (n <= 0)
            return;
        char IP[256];
        CQuorSysUtil::FormatIPv4(address, IP);
        if (!FeedStream(chunk, static_cast<int>(n), IP, address, port)) {
            GiveUp();
            return;
        }
    }
}

bool CQuorSocketSysTCP::FeedStream(const char* bytes, int length, const char* peerIP, std::uint32_t peerIPv4,
                                   int peerPort)
{
    return CQuorSocketSysIP::FeedStream(m_buffer, bytes, length, peerIP, peerIPv4, peerPort, m_owner, false);
}
