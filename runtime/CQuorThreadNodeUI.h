#pragma once
#include <memory>
#include <mutex>

namespace quor::platform {
struct CompletionEntry;
class CWaitableTimer;
class CTimerHeap;
}  // namespace quor::platform

// The client classes through which code binds things to the calling
// framework thread; the loop of that thread makes their calls.

// A client of the thread's wait list or of its completion port. Destroying
// it unbinds it from the calling thread, so a node is destroyed on the
// thread where it was bound. That unbinding runs after the derived parts are
// gone, so it only serves for handles that outlive the node: a node that
// closes a handle of its own removes it first, in its own destructor.
class CQuorThreadNodeUI {
public:
    static constexpr unsigned kReadable = 1;
    static constexpr unsigned kWritable = 2;

    CQuorThreadNodeUI() = default;
    virtual ~CQuorThreadNodeUI();
    CQuorThreadNodeUI(const CQuorThreadNodeUI&) = delete;
    CQuorThreadNodeUI& operator=(const CQuorThreadNodeUI&) = delete;

    // On the bound thread, after an arena reset. The node may remove its
    // handles or destroy itself inside.
    virtual void OnSignaled(int handle) { (void)handle; }
    virtual void OnCompletion(const quor::platform::CompletionEntry* entries, unsigned count)
    {
        (void)entries;
        (void)count;
    }
};

// The node of a bound completion port: hands each batch to the I/O library.
class CQuorThreadAsyncNodeIOCP : public CQuorThreadNodeUI {
public:
    void OnCompletion(const quor::platform::CompletionEntry* entries, unsigned count) override
    {
        DispatchCompletions(entries, count);
    }
    // At most 4096 entries per batch.
    virtual void DispatchCompletions(const quor::platform::CompletionEntry* entries, unsigned count) = 0;
};

// An object the thread deletes when it ends, after its final drain.
class CQuorThreadStorageUI {
public:
    virtual ~CQuorThreadStorageUI() = default;
};

// A periodic waitable timer of a framework thread. OnTimer runs on the
// thread that started the timer, only while that thread waits (so a busy
// thread delays it); the next expiry is counted from the end of OnTimer.
// StopTimer works from any thread: from another one it waits for an OnTimer
// under way. A derived class stops the timer in its own destructor.
class CQuorThreadTimerNodeUI {
public:
    CQuorThreadTimerNodeUI();
    virtual ~CQuorThreadTimerNodeUI();           // as StopTimer
    CQuorThreadTimerNodeUI(const CQuorThreadTimerNodeUI&) = delete;
    CQuorThreadTimerNodeUI& operator=(const CQuorThreadTimerNodeUI&) = delete;

    // Arms the node on the calling framework thread, first stopping a timer it
    // still has. False on a thread that is not a framework thread.
    static bool StartTimer(CQuorThreadTimerNodeUI* node, unsigned int ms);
    void StopTimer();
    bool IsTimerRunning() const;
    int GetPeriod() const;                       // -1 when none

    virtual void OnTimer() = 0;

private:
    void Fire();

    mutable std::mutex m_mutex;
    std::unique_ptr<quor::platform::CWaitableTimer> m_timer;
    quor::platform::CTimerHeap* m_heap = nullptr;
    int m_period = -1;
};
