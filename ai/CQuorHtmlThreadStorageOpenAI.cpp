#include "ai/CQuorHtmlThreadStorageOpenAI.h"

#include <vector>

#include "ai/CSessionHtml.h"
#include "runtime/CQuorThreadUILib.h"

namespace QuorOpenHtml {

namespace {
thread_local CQuorHtmlThreadStorageOpenAI* t_storage = nullptr;
// Set once the thread's storage is gone: a storage made now would never be deleted.
thread_local bool t_storageEnded = false;
}  // namespace

CQuorHtmlThreadStorageOpenAI* CQuorHtmlThreadStorageOpenAI::Current()
{
    return t_storage;
}

CQuorHtmlThreadStorageOpenAI* CQuorHtmlThreadStorageOpenAI::Attach(unsigned periodMs)
{
    if (t_storage || t_storageEnded)
        return t_storage;
    auto* storage = new CQuorHtmlThreadStorageOpenAI();
    if (!CQuorThreadUILib::AddThreadStorage(storage)) {
        delete storage;
        return nullptr;
    }
    CQuorThreadTimerNodeUI::StartTimer(storage, periodMs);
    t_storage = storage;
    return storage;
}

CQuorHtmlThreadStorageOpenAI::~CQuorHtmlThreadStorageOpenAI()
{
    StopTimer();
    if (t_storage == this) {
        t_storage = nullptr;
        t_storageEnded = true;
    }
    while (!m_retired.IsEmpty())
        delete m_retired.RemoveHead();
}

void CQuorHtmlThreadStorageOpenAI::Retire(CSessionHtml* session)
{
    m_retired.AddHead(session);
}

void CQuorHtmlThreadStorageOpenAI::OnTimer()
{
    std::vector<CSessionHtml*> due;
    for (auto* n = m_retired.GetHead(); n;) {
        auto* next = CQuorList<CSessionHtml*>::GetNextNode(n);
        CSessionHtml* s = n->value;
        if (s->GetRetireMark()) {
            due.push_back(s);
            m_retired.RemoveAt(n);
        } else {
            s->SetRetireMark();
        }
        n = next;
    }
    // Destroyed once the list is settled: closing a request runs no callback,
    // but nothing here relies on that.
    for (CSessionHtml* s : due)
        delete s;
}

}  // namespace QuorOpenHtml
