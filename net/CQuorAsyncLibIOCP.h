#pragma once
#include <cstdint>

#include "platform/CompletionPort.h"

// Overlapped I/O of one handle (a UDP socket, a pipe end) over the completion
// port of the framework thread that attached it. One read stays outstanding
// and its record and param are reused for the life of the attachment; writes
// queue without limit; every completion is dispatched back to the object on
// that same thread, inside its job loop. A detach while operations are in
// flight is safe: the completion key outlives the object and is freed by the
// thread's retire timer on its second sweep after the key was retired.
//
// Two faces share one core: QuorAsyncSIP (SIP half) and QuorAsyncWebRTC (AI
// half). They differ only in the numbers and arguments of their error slots.
// Both faces of one thread share that thread's port, because a framework
// thread's loop polls a single completion port.
namespace QuorAsyncIOCP {

// Base of the caller's I/O parameters (buffers, addresses). A data record
// owns its param and deletes it through this destructor.
class CQuorAsyncParamLibIOCP {
public:
    virtual ~CQuorAsyncParamLibIOCP() = default;
};

struct CAsyncKeyIOCP;
struct CAsyncWriteListIOCP;

// One operation's record. Its platform part plays the role of the OVERLAPPED:
// the derived object's StartReadIO / StartWriteIO points buffer and length
// (and, for a datagram write, the destination address bytes) at its param's
// storage before it issues the operation. After a read, address and
// addressLength hold the sender.
class CAsyncDataIOCP : public quor::platform::CIoRecord {
public:
    bool IsRead() const { return m_read != 0; }
    CQuorAsyncParamLibIOCP* GetParam() const { return m_param; }

protected:
    explicit CAsyncDataIOCP(unsigned char read) : m_read(read) {}

private:
    friend class CQuorAsyncCoreIOCP;
    friend struct CAsyncKeyIOCP;
    friend struct CAsyncWriteListIOCP;
    friend class CAsyncDispatchIOCP;

    // What a new operation starts from: no data, no result.
    void Clear();

    unsigned char m_read;
    void* m_back = nullptr;                      // read: its key; write: the key's write list
    CQuorAsyncParamLibIOCP* m_param = nullptr;   // owned
};

// The one read record of a key, made at attach.
class CAsyncReadDataIOCP : public CAsyncDataIOCP {
public:
    CAsyncReadDataIOCP() : CAsyncDataIOCP(1) {}
    ~CAsyncReadDataIOCP() override;
};

// One write, made by StartWrite.
class CAsyncWriteDataIOCP : public CAsyncDataIOCP {
public:
    CAsyncWriteDataIOCP() : CAsyncDataIOCP(0) {}
    ~CAsyncWriteDataIOCP() override;

private:
    friend struct CAsyncWriteListIOCP;
    CAsyncWriteDataIOCP* m_prev = nullptr;
    CAsyncWriteDataIOCP* m_next = nullptr;
};

// The shared core of both faces. All operations run on the framework thread
// that attached the handle (the object must also be detached there); every
// slot is called on that thread with no lock held, and only while the object
// is attached. A slot may detach this object, attach or detach others, or
// destroy this object (the destructor detaches). Because a detach drains the
// thread's whole port, another object's slots may run nested inside it.
class CQuorAsyncCoreIOCP {
public:
    static constexpr unsigned kDefaultRetirePeriodMs = 60000;

    CQuorAsyncCoreIOCP() = default;
    // Detaches a handle still attached (on its thread).
    virtual ~CQuorAsyncCoreIOCP();
    CQuorAsyncCoreIOCP(const CQuorAsyncCoreIOCP&) = delete;
    CQuorAsyncCoreIOCP& operator=(const CQuorAsyncCoreIOCP&) = delete;

    // The handle must be non-blocking. False when this object already has a
    // key (the first attachment stays), on a thread that is not a framework
    // thread, or when the port refuses the handle.
    bool AttachIOCP(int handle);
    // Cancels the handle's operations, dispatches what the port already
    // holds, and forgets the key; no slot of this object runs afterwards.
    // Nothing without a key. The caller closes the handle afterwards.
    void DetachIOCP(int handle);
    bool IsAttachedIOCP() const;

    // Starts the read, the record taking param over. False when not attached
    // or when a read is already outstanding (no slot runs, param stays the
    // caller's); false after OnReadError when StartReadIO did not start it
    // (param stays the caller's).
    bool StartRead(CQuorAsyncParamLibIOCP* param);
    // Queues one write behind the earlier ones, the record taking param over.
    // False when not attached (no slot runs); false after OnWriteError when
    // StartWriteIO did not start it. On false the caller keeps and frees param.
    bool StartWrite(CQuorAsyncParamLibIOCP* param);

    // --- the retire timer and its counts on the calling thread

    // Period of retire timers made from now on; tests shorten it.
    static void SetRetirePeriod(unsigned ms);
    struct ThreadCounts {
        std::uint64_t detaching = 0;             // keys detached, not yet retired
        std::uint64_t retiring = 0;              // keys retired, not yet freed
        std::uint64_t sweeps = 0;                // runs of the retire timer
        std::uint64_t freed = 0;                 // keys freed by the timer
        std::uint64_t lastRetiredAt = 0;         // sweeps run when the last key was retired
    };
    static ThreadCounts GetThreadCounts();

protected:
    // Slots shared by both faces.
    // A read completed with bytes in the param's buffer (0 for an empty datagram).
    virtual void OnReadDone(CAsyncDataIOCP* data, unsigned bytes, CQuorAsyncParamLibIOCP* param) = 0;
    // Issue the read: point data at param's buffer, then IssueReadIO. started
    // false with sysError set when it cannot start.
    virtual void StartReadIO(CAsyncDataIOCP* data, CQuorAsyncParamLibIOCP* param, bool& started,
                             unsigned& sysError) = 0;
    // Issue the write likewise, through IssueWriteIO.
    virtual void StartWriteIO(CAsyncDataIOCP* data, CQuorAsyncParamLibIOCP* param, bool& started,
                              unsigned& sysError) = 0;

    // Hand a prepared record to the thread's port; false (errno value in
    // sysError) when the port does not take it.
    bool IssueReadIO(CAsyncDataIOCP* data, unsigned& sysError);
    bool IssueWriteIO(CAsyncDataIOCP* data, unsigned& sysError);

private:
    friend class CAsyncDispatchIOCP;
    // Each face turns these into its own error slots.
    virtual void ReportReadError(CAsyncDataIOCP* data, unsigned sysError, CQuorAsyncParamLibIOCP* param) = 0;
    virtual void ReportWriteError(CAsyncDataIOCP* data, unsigned sysError, CQuorAsyncParamLibIOCP* param) = 0;

    CAsyncKeyIOCP* m_key = nullptr;
};

}  // namespace QuorAsyncIOCP

namespace QuorAsyncSIP {

using QuorAsyncIOCP::CAsyncDataIOCP;
using QuorAsyncIOCP::CAsyncReadDataIOCP;
using QuorAsyncIOCP::CAsyncWriteDataIOCP;
using QuorAsyncIOCP::CQuorAsyncParamLibIOCP;

// The SIP half's face: the error slots carry the catalogue numbers 289
// "Async read IO failed" and 290 "Async write IO failed". The library itself
// reports nothing; what goes further is the derived object's choice.
class CQuorAsyncLibIOCP : public QuorAsyncIOCP::CQuorAsyncCoreIOCP {
public:
    static constexpr int kReadErrorCode = 289;
    static constexpr int kWriteErrorCode = 290;

protected:
    virtual void OnReadError(CAsyncDataIOCP* data, int code, unsigned sysError, CQuorAsyncParamLibIOCP* param) = 0;
    virtual void OnWriteError(CAsyncDataIOCP* data, int code, unsigned sysError, CQuorAsyncParamLibIOCP* param) = 0;

private:
    void ReportReadError(CAsyncDataIOCP* data, unsigned sysError, CQuorAsyncParamLibIOCP* param) final
    {
        OnReadError(data, kReadErrorCode, sysError, param);
    }
    void ReportWriteError(CAsyncDataIOCP* data, unsigned sysError, CQuorAsyncParamLibIOCP* param) final
    {
        OnWriteError(data, kWriteErrorCode, sysError, param);
    }
};

}  // namespace QuorAsyncSIP

namespace QuorAsyncWebRTC {

using QuorAsyncIOCP::CAsyncDataIOCP;
using QuorAsyncIOCP::CAsyncReadDataIOCP;
using QuorAsyncIOCP::CAsyncWriteDataIOCP;
using QuorAsyncIOCP::CQuorAsyncParamLibIOCP;

// The AI half's face: its codes 101 and 102 are not catalogue numbers, so
// they travel with their texts.
class CQuorAsyncLibIOCP : public QuorAsyncIOCP::CQuorAsyncCoreIOCP {
public:
    static constexpr int kReadErrorCode = 101;
    static constexpr int kWriteErrorCode = 102;
    static constexpr const char* kReadErrorText = "Async read IO failed";
    static constexpr const char* kWriteErrorText = "Async write IO failed";

protected:
    virtual void OnReadError(CAsyncDataIOCP* data, int code, unsigned sysError, const char* text,
                             CQuorAsyncParamLibIOCP* param) = 0;
    virtual void OnWriteError(CAsyncDataIOCP* data, int code, unsigned sysError, const char* text,
                              CQuorAsyncParamLibIOCP* param) = 0;

private:
    void ReportReadError(CAsyncDataIOCP* data, unsigned sysError, CQuorAsyncParamLibIOCP* param) final
    {
        OnReadError(data, kReadErrorCode, sysError, kReadErrorText, param);
    }
    void ReportWriteError(CAsyncDataIOCP* data, unsigned sysError, CQuorAsyncParamLibIOCP* param) final
    {
        OnWriteError(data, kWriteErrorCode, sysError, kWriteErrorText, param);
    }
};

}  // namespace QuorAsyncWebRTC
