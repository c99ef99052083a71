// Cost of the framework's thread services against bare references measured
// in the same run: asynchronous post throughput and synchronous round trips
// between two framework threads (reference: a mutex and condition-variable
// queue and ping-pong), and completion delivery per completion for batches of
// 1 to 4096 (reference: a raw loop that polls an eventfd and swaps a locked
// list, the least a cross-thread completion queue can do).
//
// Usage: bench_post_roundtrip [--reps N] [--min-ms M]
// Figures are CPU time of the measuring thread; round trips also give wall time.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <poll.h>
#include <thread>
#include <time.h>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/BenchWorker.h"
#include "bench/PingPongReference.h"
#include "platform/CompletionPort.h"
#include "platform/UniqueFd.h"
#include "runtime/CQuorThreadUILib.h"

namespace {

// Each figure pairs a framework measurement with a bare reference doing similar work, and main
// divides one by the other. Work runs in batches of n operations whose cost is divided by n; most
// go through Measure, while the framework completion run does its own timing on the port thread.
// The repetition count and minimum time below are set by main before it starts a thread, so
// workers read them without a lock. Posts and round trips go from worker a to worker b, and the
// completion runs build their own port and queue.
int g_reps = 5;
int g_minMs = 200;

using quorbench::CpuNs;

using quorbench::Cost;
using quorbench::RunOn;
using quorbench::WallNs;
using quorbench::Worker;

Cost Measure(const std::function<void(long)>& body)
{
    return quorbench::MeasureCost(g_reps, g_minMs, body);
}

// The body runs on a, so a's CPU time is what gets measured; b's own work shows up only as the
// time a spends waiting for it.
Cost FrameworkAsync(Worker& a, Worker& b)
{
    return RunOn(a, [&] {
        return Measure([&](long n) {
            for (long i = 0; i < n;) {
                // Stay below the message quota, then let the target catch up.
                const long chunk = std::min<long>(n - i, 5000);
                for (long k = 0; k < chunk; ++k)
                    b.PostCall(0, nullptr, 0, false, false);
                // The synchronous call returns once b has worked through the posts queued before
                // it, which bounds the backlog. For n = 12000 the chunks are 5000, 5000 and 2000,
                // so three such calls are included in the cost of 12000 posts.
                b.PostCall(0, nullptr, 0, true, false);
                i += chunk;
            }
        });
    });
}

Cost FrameworkSync(Worker& a, Worker& b)
{
    return RunOn(a, [&] {
        return Measure([&](long n) {
            for (long i = 0; i < n; ++i)
                b.PostCall(0, nullptr, 0, true, false);
        });
    });
}

// --- condition-variable references

struct CondvarQueue {
    std::mutex m;
    std::condition_variable cv;
    std::deque<int> q;
    bool quit = false;
    // Running total over all batches, guarded by m like q and quit; the producer takes its target
    // relative to it.
    long taken = 0;
    std::condition_variable drained;
};

Cost CondvarAsync()
{
    CondvarQueue s;
    std::thread consumer([&] {
        std::unique_lock lock(s.m);
        for (;;) {
            s.cv.wait(lock, [&] { return s.quit || !s.q.empty(); });
            // Quitting needs an empty queue too, so entries still queued at shutdown are consumed
            // first.
            if (s.q.empty() && s.quit)
                return;
            while (!s.q.empty()) {
                s.q.pop_front();
                ++s.taken;
            }
            s.drained.notify_one();
        }
    });
    const Cost c = Measure([&](long n) {
        long target;
        {
            std::lock_guard lock(s.m);
            target = s.taken + n;
        }
        for (long i = 0; i < n;) {
            const long chunk = std::min<long>(n - i, 5000);
            for (long k = 0; k < chunk; ++k) {
                std::lock_guard lock(s.m);
                s.q.push_back(0);
                // The consumer empties the whole queue under the lock before it waits again, so it
                // can only be asleep when the queue was empty. Only the push that makes the size 1
                // has to wake it.
                if (s.q.size() == 1)
                    s.cv.notify_one();
            }
            i += chunk;
            std::unique_lock lock(s.m);
            s.drained.wait(lock, [&] { return s.q.empty(); });
        }
        std::unique_lock lock(s.m);
        s.drained.wait(lock, [&] { return s.taken >= target; });
    });
    {
        std::lock_guard lock(s.m);
        // Set under the lock, so the change cannot fall between the consumer's check of the
        // condition and its sleep, where the notification would be lost.
        s.quit = true;
    }
    s.cv.notify_one();
    consumer.join();
    return c;
}

// --- completion delivery

class EchoNode : public CQuorThreadAsyncNodeIOCP {
public:
    quor::platform::CCompletionPort* port = nullptr;
    long left = 0;
    unsigned batch = 1;
    double cpuEnd = 0;
    std::promise<void>* done = nullptr;
    void DispatchCompletions(const quor::platform::CompletionEntry* entries, unsigned count) override
    {
        std::uintptr_t sum = 0;
        for (unsigned i = 0; i < count; ++i)
            sum += entries[i].bytes;
        sink += sum;
        // left counts completions, not callbacks, so a delivery of 256 entries takes 256 off.
        left -= count;
        if (left > 0) {
            for (unsigned i = 0; i < batch; ++i)
                port->Post(this, nullptr, i);
        } else if (done) {
            // Written before the promise is fulfilled, which makes it visible to the thread
            // waiting on the future.
            cpuEnd = CpuNs();
            // The pointer is cleared before the waiter wakes, because the promise is a local of
            // the waiting loop and may be gone right afterwards. A later callback then finds null
            // and cannot fulfil it twice.
            std::exchange(done, nullptr)->set_value();
        }
    }
    std::uintptr_t sink = 0;
};

// The port thread's own loop delivers every batch: a job starts a run by
// posting the first batch and returns, each callback posts the next one,
// and the last records the thread's CPU time.
Cost FrameworkCompletions(unsigned batch)
{
    // Port and node are declared before the worker and outlive it, since its thread uses both
    // until StopThread.
    quor::platform::CCompletionPort port;
    EchoNode node;
    node.port = &port;
    node.batch = batch;
    Worker w;
    w.onStart = [&] { CQuorThreadUILib::AttachCompletionPort(&node, &port); };
    w.StartThread("xBenchPort");
    std::vector<double> cpu, wall;
    // Starts at 4096 and only doubles, so every batch size main passes divides it. The grown value
    // carries over to later repetitions, which then rarely need to calibrate again.
    long n = 4096;
    for (int r = 0; r < g_reps; ++r) {
        for (;;) {
            std::promise<void> done;
            double cpuStart = 0;
            const double w0 = WallNs();
            std::function<void()> kick = [&] {
                cpuStart = CpuNs();
                node.left = n;
                node.done = &done;
                for (unsigned i = 0; i < batch; ++i)
                    port.Post(&node, nullptr, i);
            };
            // Posted synchronously because kick is a local that the port thread calls through its
            // address. It reads the start time there, so both CPU readings come from the same
            // thread's clock.
            w.PostCall(1, &kick, 0, true, false);
            done.get_future().wait();
            const double c = node.cpuEnd - cpuStart, wl = WallNs() - w0;
            // A run counts once it used the minimum CPU time or four times that in wall time: with
            // 200 ms, 200 ms of CPU or 800 ms elapsed. The wall limit stops the doubling when the
            // port thread is mostly idle.
            if (c >= g_minMs * 1e6 || wl >= 4.0 * g_minMs * 1e6) {
                cpu.push_back(c / n);
                wall.push_back(wl / n);
                break;
            }
            n *= 2;
        }
    }
    w.StopThread();
    // The two lists are sorted separately, so the CPU and wall medians may come from different
    // repetitions.
    std::sort(cpu.begin(), cpu.end());
    std::sort(wall.begin(), wall.end());
    return Cost{cpu[cpu.size() / 2], wall[wall.size() / 2]};
}

// One thread both posts and collects, so its CPU time covers both sides of the queue.
Cost RawCompletions(unsigned batch)
{
    quor::platform::CUniqueFd ev = quor::platform::MakeEventFd();
    struct Entry {
        void* key;
        void* record;
        std::uint32_t bytes;
        int error;
    };
    std::mutex m;
    std::vector<Entry> posted, taken;
    bool signalled = false;
    std::uintptr_t sink = 0;
    auto post = [&](std::uint32_t bytes) {
        std::lock_guard lock(m);
        posted.push_back(Entry{&m, nullptr, bytes, 0});
        // Only the first post after a drain writes to the eventfd; a batch of 256 costs one write.
        if (!signalled) {
            quor::platform::SignalEventFd(ev.Get());
            signalled = true;
        }
    };
    const Cost c = Measure([&](long n) {
        long left = n;
        for (unsigned i = 0; i < batch; ++i)
            post(i);
        while (left > 0) {
            pollfd p{ev.Get(), POLLIN, 0};
            // A zero timeout makes this spin instead of sleeping.
            if (::poll(&p, 1, 0) <= 0)
                continue;
            {
                // Draining, clearing the flag and swapping form one step under the lock. Otherwise
                // a post in between could see the flag still set, skip its signal and leave its
                // entry unnoticed.
                std::lock_guard lock(m);
                quor::platform::DrainEventFd(ev.Get());
                signalled = false;
                taken.swap(posted);
            }
            for (const Entry& x : taken)
                sink += x.bytes;
            left -= static_cast<long>(taken.size());
            // The emptied list becomes the posting list at the next swap and keeps its capacity,
            // so steady batches need no new allocation.
            taken.clear();
            if (left > 0) {
                for (unsigned i = 0; i < batch; ++i)
                    post(i);
            }
        }
    });
    // Using the sum keeps the compiler from dropping the loop that reads the entries.
    if (sink == 1)
        std::puts("");
    return c;
}

}  // namespace

int main(int argc, char** argv)
{
    quorbench::ReadRepsMinMs(argc, argv, g_reps, g_minMs);

    Worker a, b;
    a.StartThread("xBenchPoster");
    b.StartThread("xBenchTarget");

    const Cost fwAsync = FrameworkAsync(a, b);
    const Cost refAsync = CondvarAsync();
    std::printf("post_async framework_ns_per_post=%.1f condvar_ns_per_post=%.1f ratio=%.2f\n", fwAsync.cpu,
                refAsync.cpu, fwAsync.cpu / refAsync.cpu);

    const Cost fwSync = FrameworkSync(a, b);
    const Cost refSync = quorbench::CondvarPingPong(g_reps, g_minMs);
    std::printf("post_sync framework_ns_per_roundtrip=%.1f condvar_ns_per_roundtrip=%.1f ratio=%.2f "
                "framework_wall_ns=%.1f condvar_wall_ns=%.1f wall_ratio=%.2f\n",
                fwSync.cpu, refSync.cpu, fwSync.cpu / refSync.cpu, fwSync.wall, refSync.wall,
                fwSync.wall / refSync.wall);

    // The largest CPU ratio over the four batch sizes; wall time does not enter it.
    double worst = 0;
    for (unsigned batch : {1u, 16u, 256u, 4096u}) {
        const Cost fw = FrameworkCompletions(batch);
        const Cost ref = RawCompletions(batch);
        worst = std::max(worst, fw.cpu / ref.cpu);
        std::printf("completion_b%u framework_ns_per_completion=%.1f raw_ns_per_completion=%.1f ratio=%.2f\n",
                    batch, fw.cpu, ref.cpu, fw.cpu / ref.cpu);
    }
    std::printf("summary post_async_ratio=%.2f post_sync_ratio=%.2f post_sync_wall_ratio=%.2f "
                "completion_worst_ratio=%.2f\n",
                fwAsync.cpu / refAsync.cpu, fwSync.cpu / refSync.cpu, fwSync.wall / refSync.wall, worst);
    return 0;
}
