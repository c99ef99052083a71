#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "runtime/CQuorThreadUILib.h"
#include "tests/support/WaitUntil.h"

namespace quor_test {

inline constexpr auto kBound = std::chrono::seconds(20);

// A worker whose hooks are set by the test before it starts.
class TestThread : public CQuorThreadUILib {
public:
    std::function<void()> onStart;
    std::function<void()> onEnd;
    std::function<void(int, void*, std::intptr_t)> onCall;

    ~TestThread() override { StopThread(); }

protected:
    void OnThreadStart() override
    {
        if (onStart)
            onStart();
    }
    void OnThreadEnd() override
    {
        if (onEnd)
            onEnd();
    }
    void OnCall(int id, void* p1, std::intptr_t p2) override
    {
        if (onCall)
            onCall(id, p1, p2);
    }
};

// A one-shot gate a job can block on until the test opens it.
class Gate {
public:
    void Open()
    {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_cond.notify_all();
    }
    void Wait()
    {
        std::unique_lock lock(m_mutex);
        m_cond.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_open = false;
};

}  // namespace quor_test
