// The reference round trip of the synchronous-call benchmarks: two bare
// threads handing one turn back and forth over a mutex and a condition
// variable, the least a blocking cross-thread call can cost.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "bench/BenchSupport.h"

namespace quorbench {

// The peer thread that hands every turn straight back; RoundTrip() is one
// blocking call to it, made from one calling thread at a time.
class CondvarPeer {
public:
    CondvarPeer() :
        m_peer([this] {
            std::unique_lock lock(m_mutex);
            for (;;) {
                m_cv.wait(lock, [&] { return m_quit || m_ping != m_pong; });
                if (m_quit)
                    return;
                m_pong = m_ping;
                m_cv.notify_all();
            }
        })
    {
    }
    ~CondvarPeer()
    {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_cv.notify_all();
        m_peer.join();
    }
    CondvarPeer(const CondvarPeer&) = delete;
    CondvarPeer& operator=(const CondvarPeer&) = delete;

    void RoundTrip()
    {
        std::unique_lock lock(m_mutex);
        ++m_ping;
        m_cv.notify_all();
        m_cv.wait(lock, [&] { return m_pong == m_ping; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    long m_ping = 0;
    long m_pong = 0;
    bool m_quit = false;
    std::thread m_peer;   // last: it starts once the fields above exist
};

// Median cost of one round trip, measured from the calling thread.
inline Cost CondvarPingPong(int reps, int minMs)
{
    CondvarPeer peer;
    return MeasureCost(reps, minMs, [&](long n) {
        for (long i = 0; i < n; ++i)
            peer.RoundTrip();
    });
}

}  // namespace quorbench
