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
    m_sendQueue.clear();
    m_sendOffset = 0;
}

void CQuorSocketSysTCP::Send(std::unique_ptr<CQuorSocketSysCommand> record)
{
    if (!IsOpen() || !record || record->length <= 0)
        return;
    const bool idle = m_sendQueue.empty();
    m_sendQueue.push_back(std::move(record));
    if (!idle)
        return;
    // A connect under way takes nothing yet; writability sends it.
    if (!IsConnecting())
        Flush();
    if (!m_sendQueue.empty()) {
        s_deferredSends.fetch_add(1, std::memory_order_relaxed);
        WatchWritable(true);
    }
}

bool CQuorSocketSysTCP::Flush()
{
    while (!m_sendQueue.empty()) {
        CQuorSocketSysCommand& front = *m_sendQueue.front();
        int error = 0;
        const long n = quor::platform::SendStream(GetSocket(), front.data.get() + m_sendOffset,
                                                  static_cast<std::size_t>(front.length - m_sendOffset), error);
        if (n < 0) {
            if (quor::platform::ClassifySocketError(error) == SocketFailure::WouldBlock)
                return true;
            // The connection is broken; its end comes as a close event.
            m_sendQueue.clear();
            m_sendOffset = 0;
            WatchWritable(false);
            return false;
        }
        m_sendOffset += static_cast<int>(n);
        if (m_sendOffset < front.length)
            return true;
        m_sendQueue.pop_front();
        m_sendOffset = 0;
    }
    return true;
}

void CQuorSocketSysTCP::OnWritable()
{
    Flush();
    if (m_sendQueue.empty())
        WatchWritable(false);
}

void CQuorSocketSysTCP::OnConnectDone()
{
    m_owner->NotifyConnected();
}

void CQuorSocketSysTCP::OnConnectError()
{
    m_sendQueue.clear();
    m_sendOffset = 0;
    m_owner->NotifyConnectFailed();
}

void CQuorSocketSysTCP::OnPeerClosed()
{
    // What the peer sent before its close is still queued here and is no
    // longer watched for: it is read to its end before the close is told.
    ReadAll(true);
    m_sendQueue.clear();
    m_sendOffset = 0;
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
    for (int pass = 0; (toEnd || pass < kReadsPerPass) && IsOpen(); ++pass) {
        const int ready = quor::platform::GetReadableByteCount(GetSocket());
        if (ready <= 0)
            return;
        std::uint32_t address = 0;
        int port = 0;
        int error = 0;
        const std::size_t want = ready < kReadBufferSize ? static_cast<std::size_t>(ready) : sizeof chunk;
        const long n = quor::platform::ReceiveFromIPv4(GetSocket(), chunk, want, address, port, error);
        if (n <= 0)
            return;
        char IP[256];
        CQuorSysUtil::FormatIPv4(address, IP);
        FeedStream(chunk, static_cast<int>(n), IP, address, port);
    }
}

void CQuorSocketSysTCP::FeedStream(const char* bytes, int length, const char* peerIP, std::uint32_t peerIPv4,
                                   int peerPort)
{
    CQuorSocketSysIP::FeedStream(m_buffer, bytes, length, peerIP, peerIPv4, peerPort, m_owner, false);
}
