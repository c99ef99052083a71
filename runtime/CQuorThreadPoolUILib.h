#pragma once
#include <cstdint>
#include <memory>

class CQuorThreadPoolMainUI;

// A task of a named worker pool: objects that need a thread of their own but
// are too many to get one each (TCP and TLS sockets, recording writers) share
// the workers of their pool row. Once attached, every hook of the task runs on
// its worker, one hook of the worker's tasks at a time.
//
// A worker takes tasks until its row's task limit or wait-handle limit is
// reached at an attach; the row's next task then gets a fresh worker. A worker
// left without tasks and wait handles is stopped and deleted.
class CQuorThreadPoolUILib {
public:
    enum Row : int {
        kSocketRow = 0,       // "xSocketPoolThreadUI", full at 56 wait handles
        kPipeRow = 1,         // "xPipePoolThreadUI", full at 56 wait handles
        kRecordFileRow = 2,   // "xRecordFilePoolThreadUI", full at 36 tasks
        kRecordMemRow = 3,    // "xRecordMemPoolThreadUI", full at 36 tasks
    };

    explicit CQuorThreadPoolUILib(int row);
    CQuorThreadPoolUILib(const CQuorThreadPoolUILib&) = delete;
    CQuorThreadPoolUILib& operator=(const CQuorThreadPoolUILib&) = delete;
    // Detaches without running OnDetach, whose override is gone by now. A
    // derived class detaches in its own destructor: this one cannot stop a
    // hook that is already running on the worker.
    virtual ~CQuorThreadPoolUILib();

    // Detaches first when attached, then attaches to a worker of the row and
    // returns once OnAttach has run there. False when no worker could be had
    // or the row number is unknown.
    bool Attach();
    // Returns once OnDetach has run on the worker; nothing when not attached.
    void Detach();
    bool IsAttached() const;

    // Runs OnCall(id, p1, p2) on the worker; with wait, returns once it has
    // returned, so p1 and p2 may point into the caller's stack. False when not
    // attached or the post fails.
    bool PostCall(int id, void* p1, std::intptr_t p2, bool wait);

    // Attach and Detach block until the worker has run the hook: never call
    // them on a worker of the same row. Attach and Detach of one task are the
    // owner's to serialise; tasks of one row may attach and detach from any
    // number of threads at once.

    // For tests and reports: workers in the row's slots (0 when its slot
    // array is gone), and pool workers alive in the process.
    static int GetSlotWorkerCount(int row);
    static int GetLiveWorkerCount();

protected:
    // On the worker thread, with no framework lock held.
    virtual void OnAttach() = 0;
    virtual void OnDetach() = 0;
    virtual void OnCall(int id, void* p1, std::intptr_t p2) = 0;

private:
    friend class CQuorThreadPoolMainUI;
    void DetachBinding(bool runHook);

    int m_row;
    std::unique_ptr<CQuorThreadPoolMainUI> m_binding;
};
