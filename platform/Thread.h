#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace quor::platform {

// Identity of an OS thread, comparable across threads; 0 is no thread.
using ThreadId = std::uint64_t;
ThreadId CurrentThreadId();

// One joinable OS thread with a stack size and a name. The full name stays
// with the caller; the OS is given its first 15 bytes (the kernel's limit),
// cut before a split UTF-8 sequence. SIGPIPE is blocked on the new thread, so
// a write to a closed socket or pipe end fails with EPIPE instead of killing
// the process.
class CThread {
public:
    static constexpr std::size_t kDefaultStackSize = 2048000;

    CThread() = default;
    ~CThread();                                  // joins a thread still owned
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // Runs body on a new thread. stackSize 0 takes kDefaultStackSize; sizes are
    // rounded up to whole pages and to the system minimum. False when the
    // thread cannot be created; errno then holds the reason.
    bool Start(const char* name, std::size_t stackSize, std::function<void()> body);
    // Waits for the thread to end. Not from the thread itself.
    void Join();
    bool IsJoinable() const { return m_joinable; }
    // 0 before the thread has started running and after Join.
    ThreadId GetId() const { return m_id.load(std::memory_order_acquire); }
    bool IsCurrent() const;

    // Raises the thread to the highest level an unprivileged process may
    // normally use. Quietly does nothing when the OS refuses.
    void SetPriorityHighest();

    // The OS name that Start gives for a full name.
    static std::string OsName(const char* fullName);

private:
    struct Start_;
    static void* Entry(void* arg);

    unsigned long m_handle = 0;
    bool m_joinable = false;
    std::atomic<ThreadId> m_id{0};
    std::atomic<int> m_kernelId{0};
};

}  // namespace quor::platform
