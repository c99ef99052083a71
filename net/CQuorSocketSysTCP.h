#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "net/CQuorSocketSendQueue.h"
#include "net/CQuorSocketSysCommand.h"
#include "net/CQuorSocketSysIP.h"

// The TCP socket object: the stream's receive buffer cut into SIP messages,
// and the bytes the kernel has not taken yet, kept in order and sent as the
// socket becomes writable. On its pool worker only.
class CQuorSocketSysTCP : public CQuorSocketSysIP {
public:
    // The bytes of one socket-event pass at most, so that a peer that never
    // pauses cannot keep the worker's other sockets and commands waiting.
    static constexpr int kReadBufferSize = 64000;
    static constexpr int kReadsPerPass = 16;

    explicit CQuorSocketSysTCP(CQuorSocketThreadUI* owner) : m_owner(owner) {}
    ~CQuorSocketSysTCP() override;

    // Sends the record's bytes behind any still queued; what the kernel does
    // not take now waits for writability. Bytes of a socket that failed are
    // dropped, as are those of a closed one.
    void Send(std::unique_ptr<CQuorSocketSysCommand> record);
    // False when the stream cannot be framed any further (answered, if it
    // could be, and ended).
    bool FeedStream(const char* bytes, int length, const char* peerIP, std::uint32_t peerIPv4, int peerPort);

    std::size_t GetQueuedSendCount() const { return m_sendQueue.GetCount(); }
    // Sends, process-wide, that the kernel took only in part or not at all.
    static std::uint64_t GetDeferredSendCount() { return s_deferredSends.load(); }

protected:
    void OnConnectDone() override;
    void OnConnectError() override;
    void OnReadable() override;
    void OnPeerClosed() override;
    void OnAcceptable() override;
    void OnWritable() override;
    void OnSocketClosing() override;
    void WriteFaultAnswer(const std::string& answer) override;
    void OnStreamExpired() override;

private:
    // At most kReadsPerPass reads, or, for a stream the peer has ended
    // (which bounds what is left), everything that is queued.
    void ReadAll(bool toEnd);
    // False when the socket refused and the queue was dropped.
    bool Flush();
    // Ends a connection this side gives up: what the peer still sent is
    // read and dropped (a close with unread bytes would reset the
    // connection and could destroy the answer written last), the sending
    // half is shut, the socket no longer watched, and the owner told once.
    void GiveUp();

    CQuorSocketThreadUI* m_owner;
    std::string m_buffer;
    bool m_givenUp = false;
    CQuorSocketSendQueue m_sendQueue;

    static std::atomic<std::uint64_t> s_deferredSends;
};
