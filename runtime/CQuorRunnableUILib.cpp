#include "runtime/CQuorRunnableUILib.h"

#include "runtime/CQuorSysThreadUI.h"
#include "runtime/CQuorThreadContext.h"

namespace {

// Lets go of a binding: no delivery starts after this, and a delivery that
// runs on another thread is waited for. On the bound thread nothing waits,
// so a runnable may detach or delete itself inside OnRun.
void Release(const std::shared_ptr<CQuorRunnableBinding>& b)
{
    std::unique_lock lock(b->mutex);
    if (b->runnable) {
        b->runnable = nullptr;
        // The bound thread unlinks and frees its record when this job runs;
        // after the thread ended the post fails and the list is gone anyway.
        b->thread->PostRunnableRemove(b);
    }
    if (b->threadId != quor::platform::CurrentThreadId())
        b->idle.wait(lock, [&] { return b->inDelivery == 0; });
}

}  // namespace

CQuorRunnableUILib::~CQuorRunnableUILib()
{
    DetachThread();
}

bool CQuorRunnableUILib::AttachThread()
{
    CQuorThreadContext* ctx = CQuorThreadContext::Current();
    std::shared_ptr<CQuorRunnableBinding> old;
    std::shared_ptr<CQuorRunnableBinding> b;
    if (ctx) {
        b = std::make_shared<CQuorRunnableBinding>();
        b->runnable = this;
        b->thread = ctx->thread;
        b->threadId = quor::platform::CurrentThreadId();
        ctx->thread->AddRunnable(b);
    }
    {
        std::lock_guard lock(m_mutex);
        old = std::exchange(m_binding, b);
    }
    if (old)
        Release(old);
    return b != nullptr;
}

void CQuorRunnableUILib::DetachThread()
{
    std::shared_ptr<CQuorRunnableBinding> b;
    {
        std::lock_guard lock(m_mutex);
        b = std::move(m_binding);
    }
    if (b)
        Release(b);
}

bool CQuorRunnableUILib::Post(int id, void* p1, std::intptr_t p2, CQuorRunnableNodeUI* payload)
{
    return PostJob(id, p1, p2, payload, false);
}

bool CQuorRunnableUILib::PostQueued(int id, void* p1, std::intptr_t p2, CQuorRunnableNodeUI* payload)
{
    return PostJob(id, p1, p2, payload, true);
}

bool CQuorRunnableUILib::PostJob(int id, void* p1, std::intptr_t p2, CQuorRunnableNodeUI* payload, bool queued)
{
    std::shared_ptr<CQuorRunnableBinding> b;
    {
        std::lock_guard lock(m_mutex);
        b = m_binding;
    }
    if (!b)
        return false;
    // Counted while it posts: the thread cannot finish closing its bindings,
    // and so cannot be freed, while this post still names it. The lock
    // itself is not held across the post, so that posters on other threads
    // and the bound thread's deliveries never wait for a wake-up write.
    CQuorSysThreadUI* thread = nullptr;
    {
        std::lock_guard lock(b->mutex);
        if (!b->runnable)
            return false;
        thread = b->thread;
        ++b->posting;
    }
    const bool posted = thread->PostRunnableJob(b, id, p1, p2, payload, false, queued);
    bool last = false;
    {
        std::lock_guard lock(b->mutex);
        last = --b->posting == 0;
    }
    if (last)
        b->idle.notify_all();
    return posted;
}
