#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/UniqueFd.h"

namespace quor::platform {

// One read or write on an attached fd. The caller owns the record and keeps
// it alive, unmoved, until its completion has been delivered or the fd has
// been detached. Derived records carry the caller's own fields.
struct CIoRecord {
    static constexpr std::uint32_t kAddressCapacity = 128;

    // Read: where the data goes. Write: the data to send.
    unsigned char* buffer = nullptr;
    std::uint32_t length = 0;
    // Datagram peer: filled in by a read; a write goes to it when
    // addressLength is not 0, else to the connected peer. Raw socket-address
    // bytes as the socket layer reads and writes them.
    alignas(8) unsigned char address[kAddressCapacity] = {};
    std::uint32_t addressLength = 0;

    // Set by the port when the operation completes.
    std::uint32_t transferred = 0;
    int error = 0;                               // errno value; 0 for success

    // Bytes of a stream write already sent.
    std::uint32_t sent = 0;

    // A datagram read of a record that allows it (lendable) may complete with
    // the port's own copy of the datagram instead of a copy into buffer:
    // received points at the datagram either way. A lent datagram has one
    // byte after it that the reader may write (a terminating NUL) and stays
    // as it is until the record's next read starts or its fd is detached.
    bool lendable = false;
    unsigned char* received = nullptr;
    // Which of the port's read-aheads the lent datagram came from (0: none).
    std::uint64_t lentFrom = 0;
    virtual ~CIoRecord() = default;
};

// What the port hands back: a finished operation, or a posted entry.
struct CompletionEntry {
    void* key = nullptr;
    CIoRecord* record = nullptr;                 // null for posted markers
    std::uint32_t bytes = 0;
    int error = 0;
};

// An I/O completion port on epoll. Fds are attached with a key; reads and
// writes started on them complete as entries taken with Poll, in batches, on
// the owning thread. The call that starts an operation never delivers its
// completion, even when the I/O itself could be done at once:
// - a read is done when the fd is readable, into the record's buffer;
// - a write is tried at once and, when the fd cannot take it, queued behind
//   the key's earlier writes and sent in order as the fd becomes writable;
//   a stream socket that takes part of a write keeps the rest queued;
// - a datagram longer than the read buffer completes with EMSGSIZE and the
//   part that fits.
// After Detach no entry of that key's operations is delivered any more;
// entries that an earlier Poll already handed out are the caller's to skip.
//
// Everything except Post runs on the thread that owns the port. Post may be
// called from any thread.
class CCompletionPort {
public:
    static constexpr int kMaxBatch = 4096;
    static constexpr std::uint32_t kMarkerBytes = 0xFFFFFFFF;
    // Datagrams one system call reads ahead for a socket that has more; the
    // rest complete the socket's next reads without asking the system again.
    static constexpr int kDatagramBatch = 64;

    CCompletionPort();
    ~CCompletionPort();
    CCompletionPort(const CCompletionPort&) = delete;
    CCompletionPort& operator=(const CCompletionPort&) = delete;

    bool IsValid() const { return m_epoll.IsValid() && m_posted.IsValid(); }
    // Readable while readiness or posted entries wait; an event loop watches it.
    int Fd() const { return m_epoll.Get(); }

    // The fd must be non-blocking. One key per fd; false when the fd or the key
    // is already attached or epoll refuses it.
    bool Attach(int fd, void* key);
    // Drops the key's pending operations and its entries not yet delivered.
    // Entries posted for the key afterwards are still delivered.
    void Detach(void* key);
    bool IsAttached(void* key) const;

    // False when the key is not attached; nothing is queued then.
    bool StartRead(void* key, CIoRecord* record);
    bool StartWrite(void* key, CIoRecord* record);
    // Queues an entry that carries no I/O, such as a detach marker.
    bool Post(void* key, CIoRecord* record, std::uint32_t bytes, int error = 0);

    // Tests: the next count datagram reads of any port in the process fail
    // with error (an errno value) without touching their socket, as a kernel
    // short of buffers does.
    static void FailDatagramReadsForTest(int error, int count);

    // True when entries are ready without looking at the fds again.
    bool HasReady() const { return !m_ready.empty(); }
    // Takes up to max entries (at most kMaxBatch), waiting up to timeoutMs
    // (0: not at all, -1: without limit) when none is ready. Returns the count,
    // 0 on timeout, -1 when the wait fails.
    int Poll(CompletionEntry* out, int max, int timeoutMs);

private:
    struct Attachment;
    struct DatagramBatch;
    void OnReady(Attachment& a, std::uint32_t events);
    void DoReads(Attachment& a);
    bool CanRead(const Attachment& a) const;
    // A record started again is done with the datagram it was lent.
    void TakeBackLent(CIoRecord* r);
    // One datagram read into r: from the batch the port read ahead for a,
    // else a new batch of up to kDatagramBatch read at once when the batch
    // is free, else on its own. False when the socket had nothing (it is no
    // longer readable then).
    bool ReadDatagram(Attachment& a, CIoRecord* r);
    // A datagram read that failed with error: false when the socket is only
    // empty, else r completes with the error (true).
    bool FailDatagram(Attachment& a, CIoRecord* r, int error);
    void DoWrites(Attachment& a);
    // One try of the head write; true when it is finished (sent or failed).
    bool TryWrite(Attachment& a, CIoRecord& r);
    void Complete(Attachment& a, CIoRecord* r, int error);
    void TakePosted();
    int Collect(CompletionEntry* out, int max);
    int Harvest(int timeoutMs);

    CUniqueFd m_epoll;
    CUniqueFd m_posted;                          // eventfd: entries wait in m_postedList
    std::unordered_map<void*, std::unique_ptr<Attachment>> m_byKey;
    struct Ready {
        CompletionEntry entry;
        bool posted;                             // survives a Detach of its key
    };
    std::deque<Ready> m_ready;
    std::mutex m_postedMutex;
    std::vector<CompletionEntry> m_postedList;
    bool m_postedSignalled = false;
    std::unique_ptr<DatagramBatch> m_batch;      // made with the first datagram batch
};

}  // namespace quor::platform
