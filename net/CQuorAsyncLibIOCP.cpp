#include "net/CQuorAsyncLibIOCP.h"

#include <atomic>
#include <cassert>
#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

#include "runtime/CQuorThreadNodeUI.h"
#include "runtime/CQuorThreadUILib.h"

using quor::platform::CCompletionPort;
using quor::platform::CompletionEntry;

namespace QuorAsyncIOCP {

namespace {

std::atomic<unsigned> g_retirePeriodMs{CQuorAsyncCoreIOCP::kDefaultRetirePeriodMs};

// The port's stand-ins for the two statuses the dispatch singles out: an
// operation cancelled by a detach, and a datagram socket told by ICMP that
// the peer's port is closed (which must not stop the socket from reading).
constexpr int kAbortedError = ECANCELED;
constexpr int kPortUnreachableError = ECONNREFUSED;

// Statuses after which the read is simply issued again: the port-unreachable
// stand-in, and a kernel short of buffers or memory for this one read, which
// passes and must not silence the socket for good.
bool IsReissuedReadError(int error)
{
    return error == kPortUnreachableError || error == ENOBUFS || error == ENOMEM;
}

}  // namespace

class CAsyncThreadStorageIOCP;

// Keys of one list of a thread: attached, detaching or retire.
struct CAsyncKeyListIOCP {
    CAsyncKeyIOCP* head = nullptr;
    CAsyncKeyIOCP* tail = nullptr;
    std::uint64_t count = 0;

    void Add(CAsyncKeyIOCP* key);
    void Remove(CAsyncKeyIOCP* key);
};

struct CAsyncWriteListIOCP {
    explicit CAsyncWriteListIOCP(CAsyncKeyIOCP* k) : key(k) {}
    ~CAsyncWriteListIOCP();
    CAsyncWriteListIOCP(const CAsyncWriteListIOCP&) = delete;
    CAsyncWriteListIOCP& operator=(const CAsyncWriteListIOCP&) = delete;

    void Append(CAsyncWriteDataIOCP* w);
    void Unlink(CAsyncWriteDataIOCP* w);

    // Parked until the next write finishes: a late completion of a cancelled
    // write may still name it.
    CAsyncWriteDataIOCP* finished = nullptr;
    CAsyncWriteDataIOCP* first = nullptr;
    CAsyncWriteDataIOCP* last = nullptr;
    std::uint64_t count = 0;
    CAsyncKeyIOCP* key;
};

struct CAsyncKeyIOCP {
    enum class List : unsigned char { None, Attached, Detaching, Retire };

    CAsyncKeyIOCP(CQuorAsyncCoreIOCP* o, CAsyncThreadStorageIOCP* p) : owner(o), port(p)
    {
        read.m_back = this;
    }

    unsigned char attached = 0;
    unsigned char retirePass = 0;
    CQuorAsyncCoreIOCP* owner;
    CAsyncReadDataIOCP read;
    CAsyncWriteListIOCP writes{this};
    // Null once the thread ended and took its port with it.
    CAsyncThreadStorageIOCP* port;
    bool readInFlight = false;
    // The detach marker is still on its way; the key is not freed before it
    // is back, however busy the port keeps the thread.
    bool markerPending = false;

    List list = List::None;
    CAsyncKeyIOCP* prev = nullptr;
    CAsyncKeyIOCP* next = nullptr;
};

// The thread's port and the node through which the loop hands over batches.
class CAsyncWaitEventIOCP : public CQuorThreadAsyncNodeIOCP {
public:
    void DispatchCompletions(const CompletionEntry* entries, unsigned count) override;
};

class CAsyncThreadStorageIOCP : public CQuorThreadStorageUI {
public:
    ~CAsyncThreadStorageIOCP() override;

    CCompletionPort port;
    CAsyncWaitEventIOCP node;
    CAsyncKeyListIOCP attachedKeys;
    // One batch buffer per nesting level of drains: a slot that detaches
    // inside a drain starts a drain of its own.
    std::vector<std::unique_ptr<std::vector<CompletionEntry>>> drainBuffers;
    std::size_t drainDepth = 0;
};

class CAsyncThreadStorageMainIOCP : public CQuorThreadStorageUI, public CQuorThreadTimerNodeUI {
public:
    ~CAsyncThreadStorageMainIOCP() override;
    void OnTimer() override;

    CAsyncKeyListIOCP detaching;
    CAsyncKeyListIOCP retire;
    std::uint64_t sweeps = 0;
    std::uint64_t freed = 0;
    std::uint64_t lastRetiredAt = 0;
};

namespace {

thread_local CAsyncThreadStorageIOCP* t_port = nullptr;
thread_local CAsyncThreadStorageMainIOCP* t_main = nullptr;

CAsyncThreadStorageIOCP* PortStorage()
{
    if (t_port)
        return t_port;
    auto storage = std::make_unique<CAsyncThreadStorageIOCP>();
    if (!storage->port.IsValid())
        return nullptr;
    // Fails on a thread that is not a framework thread; nothing is bound then.
    if (!CQuorThreadUILib::AttachCompletionPort(&storage->node, &storage->port))
        return nullptr;
    CQuorThreadUILib::AddThreadStorage(storage.get());
    t_port = storage.release();
    return t_port;
}

CAsyncThreadStorageMainIOCP* MainStorage()
{
    if (t_main)
        return t_main;
    auto storage = std::make_unique<CAsyncThreadStorageMainIOCP>();
    if (!CQuorThreadUILib::AddThreadStorage(storage.get()))
        return nullptr;
    t_main = storage.release();
    CQuorThreadTimerNodeUI::StartTimer(t_main, g_retirePeriodMs.load(std::memory_order_relaxed));
    return t_main;
}

}  // namespace

// --- lists and records

void CAsyncKeyListIOCP::Add(CAsyncKeyIOCP* key)
{
    key->prev = tail;
    key->next = nullptr;
    if (tail)
        tail->next = key;
    else
        head = key;
    tail = key;
    ++count;
}

void CAsyncKeyListIOCP::Remove(CAsyncKeyIOCP* key)
{
    if (key->prev)
        key->prev->next = key->next;
    else
        head = key->next;
    if (key->next)
        key->next->prev = key->prev;
    else
        tail = key->prev;
    key->prev = key->next = nullptr;
    key->list = CAsyncKeyIOCP::List::None;
    --count;
}

void CAsyncDataIOCP::Clear()
{
    buffer = nullptr;
    length = 0;
    addressLength = 0;
    transferred = 0;
    error = 0;
    sent = 0;
}

CAsyncReadDataIOCP::~CAsyncReadDataIOCP()
{
    delete GetParam();
}

CAsyncWriteDataIOCP::~CAsyncWriteDataIOCP()
{
    delete GetParam();
}

CAsyncWriteListIOCP::~CAsyncWriteListIOCP()
{
    delete finished;
    for (CAsyncWriteDataIOCP* w = first; w;) {
        CAsyncWriteDataIOCP* next = w->m_next;
        delete w;
        w = next;
    }
}

void CAsyncWriteListIOCP::Append(CAsyncWriteDataIOCP* w)
{
    w->m_prev = last;
    w->m_next = nullptr;
    if (last)
        last->m_next = w;
    else
        first = w;
    last = w;
    ++count;
}

void CAsyncWriteListIOCP::Unlink(CAsyncWriteDataIOCP* w)
{
    if (w->m_prev)
        w->m_prev->m_next = w->m_next;
    else
        first = w->m_next;
    if (w->m_next)
        w->m_next->m_prev = w->m_prev;
    else
        last = w->m_prev;
    w->m_prev = w->m_next = nullptr;
    --count;
}

// --- thread storages

CAsyncThreadStorageIOCP::~CAsyncThreadStorageIOCP()
{
    // Objects still attached outlive the port; their keys no longer belong
    // to any port and are freed by their objects directly.
    while (CAsyncKeyIOCP* key = attachedKeys.head) {
        attachedKeys.Remove(key);
        key->attached = 0;
        key->port = nullptr;
    }
    CQuorThreadUILib::AttachCompletionPort(nullptr, nullptr);
    if (t_port == this)
        t_port = nullptr;
}

CAsyncThreadStorageMainIOCP::~CAsyncThreadStorageMainIOCP()
{
    StopTimer();
    for (CAsyncKeyListIOCP* list : {&detaching, &retire}) {
        while (CAsyncKeyIOCP* key = list->head) {
            list->Remove(key);
            delete key;
        }
    }
    if (t_main == this)
        t_main = nullptr;
}

void CAsyncThreadStorageMainIOCP::OnTimer()
{
    ++sweeps;
    for (CAsyncKeyIOCP* key = retire.head; key;) {
        CAsyncKeyIOCP* next = key->next;
        if (key->retirePass == 0) {
            key->retirePass = 1;
        } else if (!key->markerPending) {
            retire.Remove(key);
            delete key;
            ++freed;
        }
        key = next;
    }
}

// --- dispatch

class CAsyncDispatchIOCP {
public:
    static void Dispatch(const CompletionEntry* entries, unsigned count);
    static void Drain(CAsyncThreadStorageIOCP* storage);
    static void Retire(CAsyncKeyIOCP* key);

private:
    static void DispatchRead(CAsyncKeyIOCP* key, CAsyncDataIOCP* data, const CompletionEntry& e);
    static void ReadDone(CAsyncKeyIOCP* key, CAsyncDataIOCP* data, unsigned bytes);
    static void FinishWrite(CAsyncDataIOCP* data);
};

void CAsyncWaitEventIOCP::DispatchCompletions(const CompletionEntry* entries, unsigned count)
{
    CAsyncDispatchIOCP::Dispatch(entries, count);
}

void CAsyncDispatchIOCP::Retire(CAsyncKeyIOCP* key)
{
    // Retired once: by its marker or by the first late completion, whichever
    // comes first; a key in no detaching list is left alone.
    if (key->list != CAsyncKeyIOCP::List::Detaching || !t_main)
        return;
    t_main->detaching.Remove(key);
    key->retirePass = 0;
    key->list = CAsyncKeyIOCP::List::Retire;
    t_main->retire.Add(key);
    t_main->lastRetiredAt = t_main->sweeps;
}

void CAsyncDispatchIOCP::FinishWrite(CAsyncDataIOCP* data)
{
    auto* w = static_cast<CAsyncWriteDataIOCP*>(data);
    auto* list = static_cast<CAsyncWriteListIOCP*>(w->m_back);
    list->Unlink(w);
    delete std::exchange(list->finished, w);
}

void CAsyncDispatchIOCP::ReadDone(CAsyncKeyIOCP* key, CAsyncDataIOCP* data, unsigned bytes)
{
    if (!key->attached) {
        Retire(key);
        return;
    }
    key->owner->OnReadDone(data, bytes, data->m_param);
    // The slot may have detached or destroyed its object; the key lives on.
    if (!key->attached) {
        Retire(key);
        return;
    }
    // A slot that restarted the read itself keeps that one.
    if (key->readInFlight)
        return;
    data->Clear();
    bool started = false;
    unsigned sysError = 0;
    key->owner->StartReadIO(data, data->m_param, started, sysError);
    if (started)
        return;
    if (key->attached)
        key->owner->ReportReadError(data, sysError, data->m_param);
    Retire(key);
}

void CAsyncDispatchIOCP::DispatchRead(CAsyncKeyIOCP* key, CAsyncDataIOCP* data, const CompletionEntry& e)
{
    // Non-zero bytes with an error is a datagram cut to the buffer; it is
    // handed on as read.
    if (e.bytes != 0 || e.error == 0) {
        ReadDone(key, data, e.bytes);
        return;
    }
    if (!key->attached)
        return;
    if (!IsReissuedReadError(e.error)) {
        // Reading stops on this handle; the key stays attached.
        key->owner->ReportReadError(data, static_cast<unsigned>(e.error), data->m_param);
        return;
    }
    data->Clear();
    bool started = false;
    unsigned sysError = 0;
    key->owner->StartReadIO(data, data->m_param, started, sysError);
    if (!started && key->attached)
        key->owner->ReportReadError(data, sysError, data->m_param);
}

void CAsyncDispatchIOCP::Dispatch(const CompletionEntry* entries, unsigned count)
{
    for (unsigned i = 0; i < count; ++i) {
        const CompletionEntry& e = entries[i];
        auto* key = static_cast<CAsyncKeyIOCP*>(e.key);
        if (!key)
            continue;
        if (!e.record) {
            if (e.bytes == CCompletionPort::kMarkerBytes) {
                key->markerPending = false;
                Retire(key);
            }
            continue;
        }
        auto* data = static_cast<CAsyncDataIOCP*>(e.record);
        if (data->IsRead())
            key->readInFlight = false;
        if (e.error == kAbortedError) {
            Retire(key);
            continue;
        }
        if (data->IsRead()) {
            DispatchRead(key, data, e);
            continue;
        }
        // A write that failed part-way still failed, whatever it sent.
        if (e.error != 0 && key->attached)
            key->owner->ReportWriteError(data, static_cast<unsigned>(e.error), data->m_param);
        FinishWrite(data);
    }
}

void CAsyncDispatchIOCP::Drain(CAsyncThreadStorageIOCP* storage)
{
    if (storage->drainDepth == storage->drainBuffers.size())
        storage->drainBuffers.push_back(std::make_unique<std::vector<CompletionEntry>>(CCompletionPort::kMaxBatch));
    std::vector<CompletionEntry>& buffer = *storage->drainBuffers[storage->drainDepth];
    ++storage->drainDepth;
    for (;;) {
        const int n = storage->port.Poll(buffer.data(), CCompletionPort::kMaxBatch, 0);
        if (n <= 0)
            break;
        Dispatch(buffer.data(), static_cast<unsigned>(n));
    }
    --storage->drainDepth;
}

// --- the core

CQuorAsyncCoreIOCP::~CQuorAsyncCoreIOCP()
{
    DetachIOCP(-1);
}

bool CQuorAsyncCoreIOCP::IsAttachedIOCP() const
{
    return m_key && m_key->attached && m_key->port;
}

bool CQuorAsyncCoreIOCP::AttachIOCP(int handle)
{
    if (m_key || handle < 0)
        return false;
    CAsyncThreadStorageIOCP* storage = PortStorage();
    if (!storage)
        return false;
    auto key = std::make_unique<CAsyncKeyIOCP>(this, storage);
    if (!storage->port.Attach(handle, key.get()))
        return false;
    key->attached = 1;
    key->list = CAsyncKeyIOCP::List::Attached;
    storage->attachedKeys.Add(key.get());
    m_key = key.release();
    return true;
}

void CQuorAsyncCoreIOCP::DetachIOCP(int handle)
{
    (void)handle;                                // the port knows the handle by its key
    if (!m_key)
        return;
    CAsyncKeyIOCP* key = std::exchange(m_key, nullptr);
    if (!key->port) {
        // The thread ended: no port can name this key any more.
        delete key;
        return;
    }
    assert(key->port == t_port && "detached on a thread other than the attaching one");
    CAsyncThreadStorageIOCP* storage = key->port;
    // The object is cut off before the drain: a completion of its own found
    // there must not call into an object that may be half destroyed.
    key->attached = 0;
    key->owner = nullptr;
    storage->attachedKeys.Remove(key);
    CAsyncThreadStorageMainIOCP* main = MainStorage();
    if (main) {
        key->list = CAsyncKeyIOCP::List::Detaching;
        main->detaching.Add(key);
    }
    // Cancels every operation of the key; the port delivers none of them.
    storage->port.Detach(key);
    CAsyncDispatchIOCP::Drain(storage);
    if (!main) {
        // Without a retire list the key cannot wait; nothing names it once
        // the drain is over, and the marker is not posted.
        delete key;
        return;
    }
    key->markerPending = storage->port.Post(key, nullptr, CCompletionPort::kMarkerBytes);
    if (!key->markerPending)
        CAsyncDispatchIOCP::Retire(key);
}

bool CQuorAsyncCoreIOCP::StartRead(CQuorAsyncParamLibIOCP* param)
{
    CAsyncKeyIOCP* key = m_key;
    // The one read record is never handed to the port twice.
    if (!key || !key->attached || !key->port || key->readInFlight)
        return false;
    CAsyncReadDataIOCP& record = key->read;
    if (record.m_param != param)
        delete std::exchange(record.m_param, param);
    record.Clear();
    bool started = false;
    unsigned sysError = 0;
    StartReadIO(&record, param, started, sysError);
    if (started)
        return true;
    ReportReadError(&record, sysError, param);
    // The slot may have destroyed this object; the key is still alive.
    key->read.m_param = nullptr;
    return false;
}

bool CQuorAsyncCoreIOCP::StartWrite(CQuorAsyncParamLibIOCP* param)
{
    CAsyncKeyIOCP* key = m_key;
    if (!key || !key->attached || !key->port)
        return false;
    auto record = std::make_unique<CAsyncWriteDataIOCP>();
    record->m_back = &key->writes;
    record->m_param = param;
    bool started = false;
    unsigned sysError = 0;
    StartWriteIO(record.get(), param, started, sysError);
    if (started) {
        key->writes.Append(record.release());
        return true;
    }
    ReportWriteError(record.get(), sysError, param);
    record->m_param = nullptr;                   // the caller keeps it
    return false;
}

bool CQuorAsyncCoreIOCP::IssueReadIO(CAsyncDataIOCP* data, unsigned& sysError)
{
    CAsyncKeyIOCP* key = m_key;
    if (!key || !key->attached || !key->port || data != &key->read) {
        sysError = EBADF;
        return false;
    }
    if (!key->port->port.StartRead(key, data)) {
        sysError = EBADF;
        return false;
    }
    key->readInFlight = true;
    return true;
}

bool CQuorAsyncCoreIOCP::IssueWriteIO(CAsyncDataIOCP* data, unsigned& sysError)
{
    CAsyncKeyIOCP* key = m_key;
    if (!key || !key->attached || !key->port || data->IsRead()) {
        sysError = EBADF;
        return false;
    }
    if (!key->port->port.StartWrite(key, data)) {
        sysError = EBADF;
        return false;
    }
    return true;
}

void CQuorAsyncCoreIOCP::SetRetirePeriod(unsigned ms)
{
    g_retirePeriodMs.store(ms, std::memory_order_relaxed);
}

CQuorAsyncCoreIOCP::ThreadCounts CQuorAsyncCoreIOCP::GetThreadCounts()
{
    ThreadCounts counts;
    if (t_main) {
        counts.detaching = t_main->detaching.count;
        counts.retiring = t_main->retire.count;
        counts.sweeps = t_main->sweeps;
        counts.freed = t_main->freed;
        counts.lastRetiredAt = t_main->lastRetiredAt;
    }
    return counts;
}

}  // namespace QuorAsyncIOCP
