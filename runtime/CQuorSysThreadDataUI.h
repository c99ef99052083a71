#pragma once
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

class CQuorRunnableNodeUI;
struct CQuorRunnableBinding;

// The poster's side of a synchronous job: lives on the poster's stack, set
// by the receiving thread once the job has run (ok) or failed (a job that
// threw: the poster is released with failure).
class CQuorSyncEvent {
public:
    void Set(bool ok = true)
    {
        // Notified under the lock: the poster may return and end the event's
        // life as soon as it sees the flag, so nothing may touch the event
        // once the lock is let go.
        std::lock_guard lock(m_mutex);
        m_ok = ok;
        m_set = true;
        m_cond.notify_one();
    }
    // The outcome Set gave.
    bool Wait()
    {
        std::unique_lock lock(m_mutex);
        m_cond.wait(lock, [this] { return m_set; });
        return m_ok;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_set = false;
    bool m_ok = true;
};

// One job: a call for the thread's owner, or a delivery to (or the removal
// of) a runnable bound to the thread. Made by the poster, owned by the queue
// or message while in flight, freed by the receiving thread after it ran.
class CQuorSysThreadDataUI {
public:
    static constexpr int kCallJob = 1001;
    static constexpr int kRunnableJob = 1002;

    CQuorSysThreadDataUI(int kind, int id, void* p1, std::intptr_t p2)
        : m_kind(kind), m_id(id), m_p1(p1), m_p2(p2) {}
    virtual ~CQuorSysThreadDataUI();             // frees a payload it still holds
    CQuorSysThreadDataUI(const CQuorSysThreadDataUI&) = delete;
    CQuorSysThreadDataUI& operator=(const CQuorSysThreadDataUI&) = delete;

    CQuorSyncEvent* m_completion = nullptr;      // a synchronous poster's event
    int m_kind;
    bool m_remove = false;                       // runnable job: unbind instead of deliver
    std::shared_ptr<CQuorRunnableBinding> m_binding;
    int m_id;
    void* m_p1;
    std::intptr_t m_p2;
    CQuorRunnableNodeUI* m_payload = nullptr;    // owned by the job once posted
};
