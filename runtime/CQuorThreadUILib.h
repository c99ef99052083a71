#pragma once
#include <cstdint>
#include <memory>

#include "runtime/CQuorString.h"
#include "runtime/CQuorThreadNodeUI.h"

namespace quor::platform {
class CCompletionPort;
}
class CQuorSysThreadUI;

// A named framework worker thread with one job loop. The loop takes posted
// call and runnable jobs, the quit message, completions of a bound
// completion port or else signalled wait handles, window messages of the
// thread's own windows, and runs waitable timers whenever it waits; a thread
// without a port also gets an idle tick every 2000 ms of quiet.
//
// A derived class implements the three hooks and stops the thread in its own
// destructor: by the time this base destructor runs, the hooks are gone.
class CQuorThreadUILib {
public:
    static constexpr int kDefaultStackSize = 2048000;

    CQuorThreadUILib();                          // starts nothing
    virtual ~CQuorThreadUILib();                 // stops the thread first
    CQuorThreadUILib(const CQuorThreadUILib&) = delete;
    CQuorThreadUILib& operator=(const CQuorThreadUILib&) = delete;

    // --- control, from any thread but this one

    // As StartThreadEx(name, 0, false).
    bool StartThread(const char* name);
    // Stops a thread this object still runs, then starts a new one with the
    // stack size (0: kDefaultStackSize) and, with queued, the queued-post
    // queue. Returns once OnThreadStart has returned on the new thread. False,
    // after error 278, when the thread cannot be created; false at once when
    // called on this object's own thread.
    bool StartThreadEx(const char* name, int stackSize, bool queued);
    // Quits the thread and waits until its final drain and OnThreadEnd have
    // run. Nothing when no thread runs. On the thread itself it only asks the
    // loop to quit, without waiting.
    void StopThread();
    // The forced stop: reports error 281, then stops as StopThread does; an
    // OS thread is never killed from outside.
    void TerminateThread();
    void SetPriorityHighest();
    // Threads of the AI half report thread failures with their own numbers
    // (356 creation, 358 posting, 355 idle wait) and to no sink.
    void UseWebErrorNumbers(bool on);

    // Posts a call job; it runs on the thread as OnCall(id, p1, p2). wait:
    // return only after OnCall has returned, so p1 and p2 may point into the
    // caller's stack. queued: through the queued-post queue (the thread must
    // have been started with it). False, with nothing run, when the thread is
    // not running or stopping, for a queued post without the queue, and for a
    // synchronous post to the calling thread itself.
    bool PostCall(int id, void* p1, std::intptr_t p2, bool wait, bool queued);

    // --- bindings of the calling thread; false, 0 or empty on other threads

    // From now on the loop polls this port instead of the wait handles. A
    // second call replaces the binding; a null port clears it.
    static bool AttachCompletionPort(CQuorThreadAsyncNodeIOCP* node, quor::platform::CCompletionPort* port);
    // Deleted by the thread when it ends, after the final drain, in order.
    static bool AddThreadStorage(CQuorThreadStorageUI* storage);
    // The node's OnSignaled(handle) runs when the fd is ready (readable by
    // default, see CQuorThreadNodeUI); handles are looked at in registration
    // order, one per pass. A node may register several fds, an fd may be
    // registered more than once. False for an fd the system cannot watch (a
    // regular file, a closed fd). The fd is to be removed before it is
    // closed: another thread may get its number at once, and the system may
    // keep a closed file registered where nothing can remove it any more.
    static bool AddWaitHandle(CQuorThreadNodeUI* node, int handle, unsigned events = CQuorThreadNodeUI::kReadable);
    // Removes every pair of that node and that handle.
    static void RemoveWaitHandle(CQuorThreadNodeUI* node, int handle);
    static int GetWaitHandleCount();
    static CQuorString GetCurrentThreadName();

    // Counts kept by the loop, for tests and reports.
    struct LoopCounters {
        std::uint64_t idleTicks = 0;             // OnIdle runs
        std::uint64_t idleWaits = 0;             // waits that ended at their time limit
        std::uint64_t queuedBatches = 0;         // wake-ups that ran queued-post jobs
        std::uint64_t overflowPosts = 0;         // direct posts parked in the overflow queue
    };
    LoopCounters GetLoopCounters() const;

protected:
    // Called on this thread, with no framework lock held; they may post to any
    // thread, but must not destroy this object (post its teardown elsewhere).
    virtual void OnThreadStart() = 0;            // before the starter is released
    virtual void OnThreadEnd() = 0;              // after the final drain; the context is gone
    virtual void OnCall(int id, void* p1, std::intptr_t p2) = 0;

private:
    friend class CQuorSysThreadUI;
    std::unique_ptr<CQuorSysThreadUI> m_main;
};
