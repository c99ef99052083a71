// A framework thread for the benchmarks that measure on one: call 1 runs the
// std::function its first argument points at, any other call only counts.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "runtime/CQuorThreadUILib.h"

namespace quorbench {

class Worker : public CQuorThreadUILib {
public:
    ~Worker() override { StopThread(); }
    std::function<void()> onStart;
    std::atomic<long> calls{0};

protected:
    void OnThreadStart() override
    {
        if (onStart)
            onStart();
    }
    void OnThreadEnd() override {}
    void OnCall(int id, void* p1, std::intptr_t) override
    {
        if (id == 1)
            (*static_cast<std::function<void()>*>(p1))();
        else
            calls.fetch_add(1, std::memory_order_relaxed);
    }
};

// Runs f on the worker, synchronously, so it is measured on that thread.
template <class F>
auto RunOn(Worker& w, F f)
{
    decltype(f()) result{};
    std::function<void()> fn = [&] { result = f(); };
    w.PostCall(1, &fn, 0, true, false);
    return result;
}

}  // namespace quorbench
