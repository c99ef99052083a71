#include "net/CThreadStorageMainURL.h"

#include "net/CSysWinHTTP.h"
#include "runtime/CQuorThreadUILib.h"

namespace {
thread_local CThreadStorageMainURL* t_storage = nullptr;
// Set once the thread's storage is gone: the thread is ending, and a storage
// made now would never be deleted.
thread_local bool t_storageEnded = false;
}

CThreadStorageMainURL* CThreadStorageMainURL::Current()
{
    return t_storage;
}

CThreadStorageMainURL* CThreadStorageMainURL::Attach()
{
    if (t_storage || t_storageEnded)
        return t_storage;
    auto* storage = new CThreadStorageMainURL();
    if (!CQuorThreadUILib::AddThreadStorage(storage)) {
        delete storage;
        return nullptr;
    }
    CQuorThreadTimerNodeUI::StartTimer(storage, kSweepMs);
    t_storage = storage;
    return storage;
}

CThreadStorageMainURL::~CThreadStorageMainURL()
{
    StopTimer();
    // A node's destructor runs owner code, which may close another request
    // of this thread; it is parked here and freed in the next round.
    while (!m_parked.empty()) {
        std::vector<Parked> parked;
        parked.swap(m_parked);
        for (Parked& p : parked)
            delete p.request;
    }
    if (t_storage == this) {
        t_storage = nullptr;
        t_storageEnded = true;
    }
}

void CThreadStorageMainURL::Park(CSysWinHTTP* request)
{
    m_parked.push_back(Parked{request, false});
}

void CThreadStorageMainURL::OnTimer()
{
    std::vector<CSysWinHTTP*> due;
    std::vector<Parked> kept;
    kept.reserve(m_parked.size());
    for (Parked& p : m_parked) {
        if (p.marked) {
            due.push_back(p.request);
        } else {
            p.marked = true;
            kept.push_back(p);
        }
    }
    m_parked.swap(kept);
    // Deleted after the list is settled: a node's destructor may run owner
    // code that closes another request, which parks it here.
    for (CSysWinHTTP* r : due)
        delete r;
}
