#include "runtime/CQuorSysThreadUI.h"

#include <cerrno>
#include <new>

#include "platform/MessageWindow.h"
#include "runtime/CQuorRunnableUILib.h"
#include "runtime/CQuorSystemErrorHandler.h"
#include "runtime/CQuorThreadContext.h"
#include "runtime/CQuorThreadUILib.h"

using quor::platform::CCompletionPort;
using quor::platform::CEventLoop;
using quor::platform::CThreadQueue;
using quor::platform::ThreadMessage;

CQuorSysThreadDataUI::~CQuorSysThreadDataUI()
{
    delete m_payload;
}

CQuorSysThreadUI::CQuorSysThreadUI(CQuorThreadUILib* owner) : m_owner(owner)
{
    // Both job queues exist for the object's whole life but accept jobs only
    // while a thread runs that will take them.
    m_overflow.Close();
    m_queued.Close();
}

CQuorSysThreadUI::~CQuorSysThreadUI()
{
    Quit();
}

// --- start and stop

void CQuorSysThreadUI::Report(int code, int webCode)
{
    // The AI half's threads keep their own numbers and have no sink to tell.
    if (m_webNumbers.load())
        (void)webCode;
    else
        CQuorSystemErrorHandler::ReportSystemError(m_name, code);
}

template <class F> bool CQuorSysThreadUI::Guard(F&& step) noexcept
{
    // What a job throws (most likely std::bad_alloc from a string or the
    // arena) ends that job only: it is reported and the thread serves on.
    try {
        step();
        return true;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
    } catch (...) {
        errno = ECANCELED;
    }
    try {
        Report(280, 355);
    } catch (...) {
        // The report itself could not be made (no memory for the line).
    }
    return false;
}

bool CQuorSysThreadUI::Create(const char* name, int stackSize, bool queued)
{
    // Restarting from inside the loop would have to wait for that same loop.
    if (IsCurrentThread())
        return false;
    std::lock_guard control(m_control);
    StopLocked();
    m_name = name ? name : "";
    if (!m_messages.IsValid()) {
        errno = EMFILE;
        Report(278, 356);
        return false;
    }
    m_messages.Open();
    m_overflow.Open();
    if (queued)
        m_queued.Open();
    CQuorSyncEvent started;
    m_stopping.store(false);
    const std::size_t stack = stackSize > 0 ? static_cast<std::size_t>(stackSize) : CQuorThreadUILib::kDefaultStackSize;
    if (!m_thread.Start(m_name, stack, [this, &started] { ThreadProc(&started); })) {
        const int err = errno;
        m_stopping.store(true);
        ThreadMessage m;
        m_messages.TakeOrClose(m);
        m_overflow.Close();
        m_queued.Close();
        errno = err;
        Report(278, 356);
        return false;
    }
    started.Wait();
    return true;
}

void CQuorSysThreadUI::RequestQuit()
{
    // The flag goes up before the quit message: a loop that found the queue
    // empty and the flag down would sleep again and the quit would be lost.
    if (!m_stopping.exchange(true))
        m_messages.Post(kQuitMessage, 0, true);
}

void CQuorSysThreadUI::StopLocked()
{
    if (!m_thread.IsJoinable())
        return;
    RequestQuit();
    m_thread.Join();
}

void CQuorSysThreadUI::Quit()
{
    if (IsCurrentThread()) {
        RequestQuit();
        return;
    }
    std::lock_guard control(m_control);
    StopLocked();
}

void CQuorSysThreadUI::Terminate()
{
    if (IsCurrentThread()) {
        Report(281, 281);
        RequestQuit();
        return;
    }
    std::lock_guard control(m_control);
    if (!m_thread.IsJoinable())
        return;
    Report(281, 281);
    StopLocked();
}

// --- posting

bool CQuorSysThreadUI::PostJobMessage(Job* job, bool* quota)
{
    *quota = false;
    if (m_stopping.load())
        return false;
    switch (m_messages.Post(kJobMessage, reinterpret_cast<std::intptr_t>(job))) {
    case CThreadQueue::PostResult::Posted:
        return true;
    case CThreadQueue::PostResult::Full:
        *quota = true;
        return false;
    case CThreadQueue::PostResult::Closed:
        return false;
    case CThreadQueue::PostResult::Failed:
        break;
    }
    Report(279, 358);
    return false;
}

bool CQuorSysThreadUI::PostDirect(std::unique_ptr<Job>& job)
{
    if (m_stopping.load())
        return false;
    // While jobs wait in the overflow queue, new ones go behind them.
    if (m_overflow.IsEmptyFlag()) {
        bool quota = false;
        if (PostJobMessage(job.get(), &quota)) {
            job.release();
            return true;
        }
        if (!quota)
            return false;
    }
    // Nothing wakes the thread for these: the next job message or idle tick
    // re-posts them.
    job = m_overflow.PushBack(std::move(job));
    if (job)
        return false;
    m_counters.overflowPosts.fetch_add(1, std::memory_order_relaxed);
    return true;
}

bool CQuorSysThreadUI::PostQueued(std::unique_ptr<Job>& job)
{
    if (m_stopping.load())
        return false;
    job = m_queued.PushBack(std::move(job));
    if (job)
        return false;
    // The wake-up may find the message queue full; then an earlier message
    // or the idle tick drains the queue instead.
    bool quota = false;
    PostJobMessage(nullptr, &quota);
    return true;
}

bool CQuorSysThreadUI::SubmitJob(std::unique_ptr<Job>& job, bool wait, bool queued)
{
    if (!wait) {
        job->m_completion = nullptr;
        return queued ? PostQueued(job) : PostDirect(job);
    }
    // The thread would wait for itself.
    if (IsCurrentThread())
        return false;
    CQuorSyncEvent done;
    job->m_completion = &done;
    if (!(queued ? PostQueued(job) : PostDirect(job))) {
        job->m_completion = nullptr;
        return false;
    }
    // Released without fail: a job that was taken runs, in the loop or in the
    // final drain, and only then sets the event; false when it threw.
    return done.Wait();
}

bool CQuorSysThreadUI::PostCallJob(int id, void* p1, std::intptr_t p2, bool wait, bool queued)
{
    auto job = std::make_unique<Job>(Job::kCallJob, id, p1, p2);
    return SubmitJob(job, wait, queued);
}

bool CQuorSysThreadUI::PostRunnableJob(const std::shared_ptr<CQuorRunnableBinding>& binding, int id, void* p1,
                                       std::intptr_t p2, CQuorRunnableNodeUI* payload, bool wait, bool queued)
{
    if (!binding)
        return false;
    auto job = std::make_unique<Job>(Job::kRunnableJob, id, p1, p2);
    job->m_binding = binding;
    job->m_payload = payload;
    if (SubmitJob(job, wait, queued))
        return true;
    job->m_payload = nullptr;                    // the caller keeps it
    return false;
}

bool CQuorSysThreadUI::PostRunnableRemove(const std::shared_ptr<CQuorRunnableBinding>& binding)
{
    auto job = std::make_unique<Job>(Job::kRunnableJob, 0, nullptr, 0);
    job->m_binding = binding;
    job->m_remove = true;
    return SubmitJob(job, false, false);
}

void CQuorSysThreadUI::AddRunnable(const std::shared_ptr<CQuorRunnableBinding>& binding)
{
    m_runnables.push_back(binding);
    binding->node = std::prev(m_runnables.end());
    binding->listed = true;
}

// --- the loop

void CQuorSysThreadUI::ThreadProc(CQuorSyncEvent* started)
{
    auto ctx = std::make_unique<CQuorThreadContext>(this, m_name);
    ctx->Bind();
    m_context = ctx.get();
    ctx->loop.AddSource(m_messages.Fd());
    m_runnables.clear();
    m_owner->OnThreadStart();
    started->Set();

    RunLoop(*ctx);
    // Posts stop here in every case, also when the loop ended on a failed wait.
    m_stopping.store(true);
    FinalDrain(*ctx);

    ctx->TearDown();
    m_context = nullptr;
    ctx.reset();

    CloseRunnables();
    m_owner->OnThreadEnd();
    m_runnables.clear();
}

void CQuorSysThreadUI::RunLoop(CQuorThreadContext& ctx)
{
    for (;;) {
        bool busy = false;
        bool quit = false;
        if (ctx.port) {
            busy = PollCompletionPort(ctx);
        } else if (ctx.WaitList().Count() > 0) {
            CQuorThreadWaitList::Signalled ready;
            if (ctx.loop.PollHandles(ready) > 0) {
                busy = true;
                Guard([&] { DeliverSignaled(ctx, ready.fd, ready.tag); });
            }
        }
        ThreadMessage m;
        if (m_messages.Take(m)) {
            busy = true;
            Guard([&] { HandleMessage(m, &quit); });
        }
        if (!quit)
            Guard([&] {
                if (WindowStep(ctx))
                    busy = true;
            });
        if (quit)
            return;
        if (busy)
            continue;
        if (m_stopping.load())
            return;

        CEventLoop::WaitResult r = CEventLoop::WaitResult::TimersRan;
        if (ctx.port) {
            if (ctx.port->HasReady())
                continue;
            // The wait runs due timers: a throwing timer counts as a timer run.
            Guard([&] { r = ctx.loop.Wait(false, kPortWaitMs); });
        } else {
            Guard([&] { r = ctx.loop.Wait(true, kIdleWaitMs); });
        }
        switch (r) {
        case CEventLoop::WaitResult::Timeout:
            m_counters.idleWaits.fetch_add(1, std::memory_order_relaxed);
            if (!ctx.port) {
                m_counters.idleTicks.fetch_add(1, std::memory_order_relaxed);
                Guard([&] { OnIdle(); });
            }
            break;
        case CEventLoop::WaitResult::TimersRan:
        case CEventLoop::WaitResult::Ready:
            break;
        case CEventLoop::WaitResult::Failed:
            Report(280, 355);
            return;
        }
    }
}

bool CQuorSysThreadUI::PollCompletionPort(CQuorThreadContext& ctx)
{
    // Polling the port is an alertable point, so timers keep running on a
    // thread that a stream of completions never lets go idle.
    Guard([&] { ctx.loop.RunDueTimers(); });
    bool any = false;
    // A read handled here is issued again at once and completes at once while
    // its socket has more: those rounds come before the next posted message,
    // so a socket is emptied faster than one source alone can fill it and
    // the kernel's buffer never holds the other sources' datagrams back.
    for (int round = 0; round < kPortRounds && ctx.port; ++round) {
        const int n = ctx.port->Poll(ctx.batch.data(), CCompletionPort::kMaxBatch, 0);
        if (n <= 0)
            break;
        any = true;
        if (ctx.portNode) {
            ctx.arena.Reset();
            Guard([&] { ctx.portNode->OnCompletion(ctx.batch.data(), static_cast<unsigned>(n)); });
        }
        if (!ctx.port || !ctx.port->HasReady())
            break;
    }
    return any;
}

void CQuorSysThreadUI::DeliverSignaled(CQuorThreadContext& ctx, int fd, void* node)
{
    ctx.arena.Reset();
    static_cast<CQuorThreadNodeUI*>(node)->OnSignaled(fd);
}

bool CQuorSysThreadUI::WindowStep(CQuorThreadContext& ctx)
{
    quor::platform::CWindowThreadQueue* q = quor::platform::CurrentWindowQueue();
    if (!q)
        return false;
    // The queue exists for the rest of the thread's life once made.
    if (!ctx.windowQueueWatched)
        ctx.windowQueueWatched = ctx.loop.AddSource(quor::platform::WindowQueueFd(q));
    return quor::platform::WindowQueueDispatchOne(q);
}

void CQuorSysThreadUI::HandleMessage(const ThreadMessage& m, bool* quit)
{
    if (m.id == kJobMessage)
        OnJobMessage(m.param);
    else if (m.id == kQuitMessage)
        *quit = true;
    // Any other thread message is dropped.
}

void CQuorSysThreadUI::FinalDrain(CQuorThreadContext& ctx)
{
    ThreadMessage m;
    while (m_messages.TakeOrClose(m)) {
        if (m.id == kJobMessage)
            OnJobMessage(m.param);
    }
    if (quor::platform::CWindowThreadQueue* q = quor::platform::CurrentWindowQueue()) {
        // Bounded, in case a window procedure keeps posting to itself.
        for (int i = 0; i < 1000000 && quor::platform::WindowQueueDispatchOne(q); ++i) {
        }
    }
    // Every job accepted before the queues close runs, so no synchronous
    // poster is left waiting; a post after the close fails.
    while (std::unique_ptr<Job> job = m_overflow.PopFrontOrClose()) {
        ctx.arena.Reset();
        RunJob(std::move(job));
    }
    while (std::unique_ptr<Job> job = m_queued.PopFrontOrClose()) {
        ctx.arena.Reset();
        RunJob(std::move(job));
    }
}

void CQuorSysThreadUI::CloseRunnables()
{
    for (const std::shared_ptr<CQuorRunnableBinding>& b : m_runnables) {
        std::unique_lock lock(b->mutex);
        b->runnable = nullptr;
        b->listed = false;
        // A poster still inside its post names this thread; the queues are
        // closed by now, so it fails at once and lets go.
        b->idle.wait(lock, [&] { return b->posting == 0; });
    }
}

void CQuorSysThreadUI::OnJobMessage(std::intptr_t param)
{
    DrainQueued();
    if (param != 0) {
        if (m_context)
            m_context->arena.Reset();
        RunJob(std::unique_ptr<Job>(reinterpret_cast<Job*>(param)));
        RepostOverflow();
    }
    RepostOverflow();
}

void CQuorSysThreadUI::OnIdle()
{
    DrainQueued();
    RepostOverflow();
}

void CQuorSysThreadUI::DrainQueued()
{
    int ran = 0;
    while (ran < kQueuedBatch) {
        std::unique_ptr<Job> job = m_queued.PopFront();
        if (!job)
            break;
        if (m_context)
            m_context->arena.Reset();
        RunJob(std::move(job));
        RepostOverflow();
        ++ran;
    }
    if (ran > 0)
        m_counters.queuedBatches.fetch_add(1, std::memory_order_relaxed);
}

void CQuorSysThreadUI::RepostOverflow()
{
    while (std::unique_ptr<Job> job = m_overflow.PopFront()) {
        bool quota = false;
        if (!PostJobMessage(job.get(), &quota)) {
            m_overflow.PushFront(std::move(job));
            return;
        }
        job.release();
    }
}

void CQuorSysThreadUI::RunJob(std::unique_ptr<Job> job)
{
    const bool ok = Guard([&] { DispatchJob(*job); });
    CQuorSyncEvent* done = job->m_completion;
    job.reset();
    if (done)
        done->Set(ok);
}

void CQuorSysThreadUI::DispatchJob(Job& job)
{
    if (job.m_kind == Job::kCallJob) {
        m_owner->OnCall(job.m_id, job.m_p1, job.m_p2);
        return;
    }
    if (job.m_kind != Job::kRunnableJob || !job.m_binding)
        return;
    CQuorRunnableBinding& b = *job.m_binding;
    if (job.m_remove) {
        if (b.listed) {
            m_runnables.erase(b.node);
            b.listed = false;
        }
        return;
    }
    CQuorRunnableUILib* runnable;
    {
        std::lock_guard lock(b.mutex);
        runnable = b.runnable;
        if (runnable)
            ++b.inDelivery;
    }
    std::unique_ptr<CQuorRunnableNodeUI> payload(std::exchange(job.m_payload, nullptr));
    if (!runnable)
        return;
    // The delivery ends on every way out, a throwing OnRun included, or a
    // detach on another thread would wait for it for ever.
    struct DeliveryEnd {
        CQuorRunnableBinding& b;
        std::unique_ptr<CQuorRunnableNodeUI>& payload;
        ~DeliveryEnd()
        {
            payload.reset();                     // the payload goes first, as after a normal return
            {
                std::lock_guard lock(b.mutex);
                --b.inDelivery;
            }
            b.idle.notify_all();
        }
    } end{b, payload};
    runnable->OnRun(job.m_id, job.m_p1, job.m_p2, payload.get());
}
