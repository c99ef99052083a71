#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include "platform/Thread.h"
#include "platform/ThreadQueue.h"
#include "runtime/CQuorJobQueue.h"
#include "runtime/CQuorString.h"
#include "runtime/CQuorSysThreadDataUI.h"

class CQuorThreadUILib;
class CQuorThreadContext;
class CQuorRunnableUILib;
class CQuorSysThreadUI;

// What a runnable job names: shared by the runnable, the bound thread's
// runnable list and every job in flight, so that neither side has to outlive
// the other. runnable is cleared (under mutex) when the runnable lets go or
// its thread ends; a delivery counts itself in inDelivery while OnRun runs,
// and a foreign detach waits for that count to drop to 0.
struct CQuorRunnableBinding {
    std::mutex mutex;
    std::condition_variable idle;
    CQuorRunnableUILib* runnable = nullptr;
    CQuorSysThreadUI* thread = nullptr;          // valid while runnable is set
    quor::platform::ThreadId threadId = 0;
    int inDelivery = 0;
    // Posts under way that passed the runnable check: the thread waits for
    // them before it lets go of its bindings.
    int posting = 0;
    // Bound thread only.
    std::list<std::shared_ptr<CQuorRunnableBinding>>::iterator node;
    bool listed = false;
};

// The OS thread behind a CQuorThreadUILib, with its message queue, its two
// job queues and its loop.
class CQuorSysThreadUI {
public:
    static constexpr std::uint32_t kJobMessage = 1125;
    static constexpr std::uint32_t kQuitMessage = 1126;
    static constexpr int kQueuedBatch = 10000;
    static constexpr int kIdleWaitMs = 2000;
    static constexpr int kPortWaitMs = 1000;
    // Port polls one loop pass makes while completions keep coming at once.
    static constexpr int kPortRounds = 64;

    explicit CQuorSysThreadUI(CQuorThreadUILib* owner);
    ~CQuorSysThreadUI();
    CQuorSysThreadUI(const CQuorSysThreadUI&) = delete;
    CQuorSysThreadUI& operator=(const CQuorSysThreadUI&) = delete;

    // --- control, from other threads
    bool Create(const char* name, int stackSize, bool queued);
    void Quit();
    void Terminate();
    void SetPriorityHighest() { m_thread.SetPriorityHighest(); }
    void UseWebErrorNumbers(bool on) { m_webNumbers = on; }
    bool IsCurrentThread() const { return m_thread.IsCurrent(); }

    // --- posting, from any thread
    bool PostCallJob(int id, void* p1, std::intptr_t p2, bool wait, bool queued);
    // On failure the payload stays with the caller.
    bool PostRunnableJob(const std::shared_ptr<CQuorRunnableBinding>& binding, int id, void* p1,
                         std::intptr_t p2, CQuorRunnableNodeUI* payload, bool wait, bool queued);
    bool PostRunnableRemove(const std::shared_ptr<CQuorRunnableBinding>& binding);
    // On failure the job stays with the caller.
    bool SubmitJob(std::unique_ptr<CQuorSysThreadDataUI>& job, bool wait, bool queued);

    // --- this thread only
    void AddRunnable(const std::shared_ptr<CQuorRunnableBinding>& binding);

    struct Counters {
        std::atomic<std::uint64_t> idleTicks{0};
        std::atomic<std::uint64_t> idleWaits{0};
        std::atomic<std::uint64_t> queuedBatches{0};
        std::atomic<std::uint64_t> overflowPosts{0};
    };
    const Counters& GetCounters() const { return m_counters; }

private:
    using Job = CQuorSysThreadDataUI;

    // Posting one job message; quota tells a full queue from other failures.
    bool PostJobMessage(Job* job, bool* quota);
    bool PostDirect(std::unique_ptr<Job>& job);
    bool PostQueued(std::unique_ptr<Job>& job);
    void RequestQuit();
    void StopLocked();
    void Report(int code, int webCode);

    // The loop and what it calls.
    void ThreadProc(CQuorSyncEvent* started);
    void RunLoop(CQuorThreadContext& ctx);
    bool PollCompletionPort(CQuorThreadContext& ctx);
    void DeliverSignaled(CQuorThreadContext& ctx, int fd, void* node);
    bool WindowStep(CQuorThreadContext& ctx);
    void HandleMessage(const quor::platform::ThreadMessage& m, bool* quit);
    void FinalDrain(CQuorThreadContext& ctx);
    void CloseRunnables();
    void OnJobMessage(std::intptr_t param);
    void OnIdle();
    void DrainQueued();
    void RepostOverflow();
    void RunJob(std::unique_ptr<Job> job);
    // Runs one step of owner code; what it throws is reported (280) and
    // swallowed, so the thread goes on. False when it threw.
    template <class F> bool Guard(F&& step) noexcept;
    void DispatchJob(Job& job);

    CQuorThreadUILib* m_owner;
    std::mutex m_control;                        // serialises start and stop
    quor::platform::CThread m_thread;
    CQuorString m_name;
    std::atomic<bool> m_stopping{true};
    std::atomic<bool> m_webNumbers{false};
    quor::platform::CThreadQueue m_messages;
    CQuorJobQueue<Job> m_overflow;
    CQuorJobQueue<Job> m_queued;
    CQuorThreadContext* m_context = nullptr;     // this thread only
    std::list<std::shared_ptr<CQuorRunnableBinding>> m_runnables;  // this thread only
    Counters m_counters;
};
