// Cost of an event record's trip through an event window against the least a
// locked queue with an eventfd wake-up can do, measured in the same run:
// records posted and then dispatched on one thread, and records posted from a
// second thread to a thread that polls its window queue's fd.
//
// Usage: bench_event_window [--reps N] [--min-ms M]
// Figures are CPU time of the measuring thread per record.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "bench/BenchSupport.h"
#include "platform/MessageWindow.h"
#include "runtime/CQuorRunnableEventUILib.h"

namespace {

int g_reps = 5;
int g_minMs = 200;

using quorbench::CpuNs;

// Runs body(n) with growing n until one run takes g_minMs of CPU time, for
// g_reps repetitions; the median cost per record.
double Measure(const std::function<void(long)>& body)
{
    std::vector<double> costs;
    long n = 64;
    for (int r = 0; r < g_reps; ++r) {
        for (;;) {
            double c0 = CpuNs();
            body(n);
            double c = CpuNs() - c0;
            if (c >= g_minMs * 1e6) {
                costs.push_back(c / double(n));
                break;
            }
            n *= 2;
        }
    }
    std::sort(costs.begin(), costs.end());
    return costs[costs.size() / 2];
}

class Counter : public CQuorRunnableEventUILib {
public:
    std::atomic<long> seen{0};

protected:
    void OnEvent(int, std::intptr_t, void*) override { seen.fetch_add(1, std::memory_order_relaxed); }
};

// The reference: records in a locked deque, an eventfd raised when it turns
// non-empty, the receiver swapping the whole deque out per wake-up.
struct RefQueue {
    struct Rec {
        int id;
        std::intptr_t param;
        void* object;
    };
    std::mutex mutex;
    std::deque<Rec*> items;
    int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ~RefQueue() { close(fd); }
    void Post(int id)
    {
        auto* r = new Rec{id, 0, nullptr};
        std::lock_guard lock(mutex);
        items.push_back(r);
        if (items.size() == 1) {
            std::uint64_t one = 1;
            [[maybe_unused]] auto n = write(fd, &one, sizeof one);
        }
    }
    long Drain()
    {
        std::deque<Rec*> got;
        {
            std::lock_guard lock(mutex);
            got.swap(items);
            std::uint64_t v;
            [[maybe_unused]] auto n = read(fd, &v, sizeof v);
        }
        long count = 0;
        for (auto* r : got) {
            count += r->id >= 0;
            delete r;
        }
        return count;
    }
};

void PrintRatio(const char* name, double ours, double ref)
{
    std::printf("%s ns_per_record=%.1f reference_ns_per_record=%.1f ratio=%.2f\n", name, ours, ref, ours / ref);
}

} // namespace

int main(int argc, char** argv)
{
    quorbench::ReadRepsMinMs(argc, argv, g_reps, g_minMs);
    quor::platform::SetWindowMessageQuota(1u << 30);   // measure the posts, not the overflow

    // Posted and dispatched on one thread.
    Counter one;
    one.Create();
    double oursLocal = Measure([&](long n) {
        for (long i = 0; i < n; ++i)
            one.PostEvent(int(i), 0, nullptr);
        quor::platform::DispatchPending();
    });
    one.Destroy();
    RefQueue refLocal;
    double refLocalCost = Measure([&](long n) {
        for (long i = 0; i < n; ++i)
            refLocal.Post(int(i));
        refLocal.Drain();
    });
    PrintRatio("same-thread post_dispatch", oursLocal, refLocalCost);

    // Posted from this thread to a receiver thread that polls its fd; the
    // figure is the poster's CPU per record.
    std::atomic<Counter*> receiver{nullptr};
    std::atomic<bool> stop{false};
    std::thread pump([&] {
        Counter c;
        c.Create();
        receiver = &c;
        int fd = quor::platform::WindowQueueFd(quor::platform::CurrentWindowQueue());
        while (!stop) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) == 1)
                quor::platform::DispatchPending();
        }
        c.Destroy();
        receiver = nullptr;
    });
    while (!receiver)
        std::this_thread::yield();
    double oursCross = Measure([&](long n) {
        long before = receiver.load()->seen;
        for (long i = 0; i < n; ++i)
            receiver.load()->PostEvent(int(i), 0, nullptr);
        while (receiver.load()->seen - before < n)
            std::this_thread::yield();
    });
    stop = true;
    pump.join();

    RefQueue refCross;
    std::atomic<long> refSeen{0};
    std::atomic<bool> refStop{false};
    std::thread refPump([&] {
        while (!refStop) {
            pollfd p{refCross.fd, POLLIN, 0};
            if (poll(&p, 1, 50) == 1)
                refSeen += refCross.Drain();
        }
    });
    double refCrossCost = Measure([&](long n) {
        long before = refSeen;
        for (long i = 0; i < n; ++i)
            refCross.Post(int(i));
        while (refSeen - before < n)
            std::this_thread::yield();
    });
    refStop = true;
    refPump.join();
    PrintRatio("cross-thread post", oursCross, refCrossCost);
    std::printf("event-window same_thread_ratio=%.2f cross_thread_ratio=%.2f\n", oursLocal / refLocalCost,
                oursCross / refCrossCost);
    return 0;
}
