// The reference round trip of the synchronous-call benchmarks: two bare
// threads handing one turn back and forth over a mutex and a condition
// variable, the least a blocking cross-thread call can cost.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "bench/BenchSupport.h"

namespace quorbench {

// Median cost of one round trip, measured from the calling thread.
inline Cost CondvarPingPong(int reps, int minMs)
{
    std::mutex m;
    std::condition_variable cv;
    long ping = 0, pong = 0;
    bool quit = false;
    std::thread peer([&] {
        std::unique_lock lock(m);
        for (;;) {
            cv.wait(lock, [&] { return quit || ping != pong; });
            if (quit)
                return;
            pong = ping;
            cv.notify_all();
        }
    });
    const Cost c = MeasureCost(reps, minMs, [&](long n) {
        std::unique_lock lock(m);
        for (long i = 0; i < n; ++i) {
            ++ping;
            cv.notify_all();
            cv.wait(lock, [&] { return pong == ping; });
        }
    });
    {
        std::lock_guard lock(m);
        quit = true;
    }
    cv.notify_all();
    peer.join();
    return c;
}

}  // namespace quorbench
