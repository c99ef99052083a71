/*
 * Forwards a worker thread's control calls to the CQuorSysThreadUI object behind it, and keeps
 * per-thread bindings in the running thread's own context. Starting, stopping, posting and
 * counters go through m_main, so they concern this object's thread. The static functions look up
 * CQuorThreadContext::Current() instead and act on whichever thread calls them; without a context
 * they change nothing, and those with a result return false, 0 or an empty string.
 */
#include "runtime/CQuorThreadUILib.h"

#include "runtime/CQuorSysThreadUI.h"
#include "runtime/CQuorThreadContext.h"

CQuorThreadUILib::CQuorThreadUILib() : m_main(std::make_unique<CQuorSysThreadUI>(this)) {}

CQuorThreadUILib::~CQuorThreadUILib()
{
    // m_main is destroyed only after this body, so the thread is told to quit while that object
    // still exists.
    m_main->Quit();
}

bool CQuorThreadUILib::StartThread(const char* name)
{
    return StartThreadEx(name, 0, false);
}

bool CQuorThreadUILib::StartThreadEx(const char* name, int stackSize, bool queued)
{
    return m_main->Create(name, stackSize, queued);
}

void CQuorThreadUILib::StopThread()
{
    m_main->Quit();
}

void CQuorThreadUILib::TerminateThread()
{
    m_main->Terminate();
}

void CQuorThreadUILib::SetPriorityHighest()
{
    m_main->SetPriorityHighest();
}

void CQuorThreadUILib::UseWebErrorNumbers(bool on)
{
    m_main->UseWebErrorNumbers(on);
}

bool CQuorThreadUILib::PostCall(int id, void* p1, std::intptr_t p2, bool wait, bool queued)
{
    return m_main->PostCallJob(id, p1, p2, wait, queued);
}

CQuorThreadUILib::LoopCounters CQuorThreadUILib::GetLoopCounters() const
{
    // Each counter is loaded on its own, so while the loop runs the four values need not belong to
    // the same moment.
    const CQuorSysThreadUI::Counters& c = m_main->GetCounters();
    LoopCounters out;
    out.idleTicks = c.idleTicks.load();
    out.idleWaits = c.idleWaits.load();
    out.queuedBatches = c.queuedBatches.load();
    out.overflowPosts = c.overflowPosts.load();
    return out;
}

bool CQuorThreadUILib::AttachCompletionPort(CQuorThreadAsyncNodeIOCP* node, quor::platform::CCompletionPort* port)
{
    CQuorThreadContext* ctx = CQuorThreadContext::Current();
    if (!ctx)
        return false;
    // The old port must leave the loop before ctx->port is overwritten, as its descriptor is read
    // from there. Going from port A to B removes A's and adds B's; going from B to null only
    // removes B's.
    if (ctx->port && ctx->port != port)
        ctx->loop.RemoveSource(ctx->port->Fd());
    ctx->port = port;
    ctx->portNode = port ? node : nullptr;
    if (port)
        ctx->loop.AddSource(port->Fd());
    return true;
}

bool CQuorThreadUILib::AddThreadStorage(CQuorThreadStorageUI* storage)
{
    CQuorThreadContext* ctx = CQuorThreadContext::Current();
    if (!ctx || !storage)
        return false;
    ctx->storage.push_back(storage);
    return true;
}

bool CQuorThreadUILib::AddWaitHandle(CQuorThreadNodeUI* node, int handle, unsigned events)
{
    // The mask reaches the wait list unconverted, so both classes must give these flags the same
    // values.
    static_assert(CQuorThreadNodeUI::kReadable == CQuorThreadWaitList::kReadable &&
                  CQuorThreadNodeUI::kWritable == CQuorThreadWaitList::kWritable);
    CQuorThreadContext* ctx = CQuorThreadContext::Current();
    if (!ctx || !node || handle < 0)
        return false;
    // The handles stay registered with epoll, so there is no 63-handle
    // ceiling and a pass costs nothing per idle handle.
    return ctx->WaitList().Add(handle, events, node);
}

void CQuorThreadUILib::RemoveWaitHandle(CQuorThreadNodeUI* node, int handle)
{
    CQuorThreadContext* ctx = CQuorThreadContext::Current();
    if (!ctx || handle < 0)
        return;
    ctx->WaitList().Remove(node, handle);
}

int CQuorThreadUILib::GetWaitHandleCount()
{
    CQuorThreadContext* ctx = CQuorThreadContext::Current();
    return ctx ? ctx->WaitList().Count() : 0;
}

CQuorString CQuorThreadUILib::GetCurrentThreadName()
{
    CQuorThreadContext* ctx = CQuorThreadContext::Current();
    return ctx ? CQuorString(ctx->name) : CQuorString();
}
