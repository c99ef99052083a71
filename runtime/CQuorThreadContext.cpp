#include "runtime/CQuorThreadContext.h"

#include "runtime/CQuorThreadNodeUI.h"

namespace {
thread_local CQuorThreadContext* t_context = nullptr;
}

CQuorThreadContext::CQuorThreadContext(CQuorSysThreadUI* owner, const char* threadName)
    : thread(owner), name(threadName), batch(quor::platform::CCompletionPort::kMaxBatch)
{
}

CQuorThreadContext::~CQuorThreadContext()
{
    if (t_context == this)
        TearDown();
}

CQuorThreadContext* CQuorThreadContext::Current()
{
    return t_context;
}

void CQuorThreadContext::Bind()
{
    t_context = this;
    CQuorThreadArena::SetCurrent(&arena);
}

void CQuorThreadContext::TearDown()
{
    arena.FreeAll();
    WaitList().Clear();
    // Storage objects may still unbind nodes of this thread in their
    // destructors, so the context stays current while they go.
    std::vector<CQuorThreadStorageUI*> objects;
    objects.swap(storage);
    for (CQuorThreadStorageUI* s : objects)
        delete s;
    port = nullptr;
    portNode = nullptr;
    CQuorThreadArena::SetCurrent(nullptr);
    t_context = nullptr;
}
