#include "runtime/CQuorThreadUILib.h"

#include "runtime/CQuorSysThreadUI.h"
#include "runtime/CQuorThreadContext.h"

CQuorThreadUILib::CQuorThreadUILib() : m_main(std::make_unique<CQuorSysThreadUI>(this)) {}

CQuorThreadUILib::~CQuorThreadUILib()
{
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
    CQuorThreadContext* ctx = CQuorThreadContext::Current();
    if (!ctx || !node || handle < 0)
        return false;
    // The wait is a poll over the list, so there is no 63-handle ceiling.
    quor::platform::WaitHandle h;
    h.fd = handle;
    h.events = events;
    ctx->waitList.handles.push_back(h);
    ctx->waitList.nodes.push_back(node);
    return true;
}

void CQuorThreadUILib::RemoveWaitHandle(CQuorThreadNodeUI* node, int handle)
{
    CQuorThreadContext* ctx = CQuorThreadContext::Current();
    if (!ctx)
        return;
    ctx->waitList.RemoveIf([&](CQuorThreadNodeUI* n, const quor::platform::WaitHandle& h) {
        return n == node && h.fd == handle;
    });
}

int CQuorThreadUILib::GetWaitHandleCount()
{
    CQuorThreadContext* ctx = CQuorThreadContext::Current();
    return ctx ? static_cast<int>(ctx->waitList.nodes.size()) : 0;
}

CQuorString CQuorThreadUILib::GetCurrentThreadName()
{
    CQuorThreadContext* ctx = CQuorThreadContext::Current();
    return ctx ? CQuorString(ctx->name) : CQuorString();
}
