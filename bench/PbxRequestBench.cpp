// Latency of one trivial request through the PBX library object over the real
// SIP layer (AttackDetectFloodSIP: the caller waits on the SIP-layer thread,
// which waits on the SIP server thread: two synchronous hops), against a bare
// two-thread ping-pong over a mutex and a condition variable, measured in the
// same run. The ratio is to two ping-pong round trips, one per hop, at the
// 50th and 99th percentile of single calls. Measured twice: with the threads
// where the scheduler puts them, then with every thread of the process on one
// core, where each hop is a switch on that core instead of a cross-core
// wake-up.
//
// Usage: bench_pbx_request [--reps N] [--min-ms M]
// Figures are per call: the calling thread's CPU time (cpu) and wall time
// (wall); each percentile is the median over the repetitions.
#include <dirent.h>
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/PingPongReference.h"
#include "tests/telephony/RecordingPBX.h"

namespace {

int g_reps = 5;
int g_minMs = 200;

using quorbench::CondvarPeer;
using quorbench::CpuNs;
using quorbench::WallNs;

// The owner as the layer above would be, with nothing to do on events.
class QuietPBX : public quor_test::RecordingPBX {
protected:
    void Record(const std::string&) override {}
};

struct Percentiles {
    double p50 = 0;
    double p99 = 0;
};

struct Latency {
    Percentiles cpu;
    Percentiles wall;
};

double At(std::vector<double>& v, double q)
{
    const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(q * double(v.size())));
    std::nth_element(v.begin(), v.begin() + static_cast<long>(i), v.end());
    return v[i];
}

// Times op one call at a time, for at least g_minMs of wall time per
// repetition; the median over the repetitions of each percentile.
Latency Sample(const std::function<void()>& op)
{
    for (int i = 0; i < 2000; ++i)   // warm up caches, pools and the scheduler
        op();
    std::vector<double> cpu50, cpu99, wall50, wall99;
    for (int r = 0; r < g_reps; ++r) {
        std::vector<double> cpu, wall;
        const double end = WallNs() + g_minMs * 1e6;
        while (WallNs() < end || cpu.size() < 1000) {
            const double c0 = CpuNs(), w0 = WallNs();
            op();
            const double w1 = WallNs(), c1 = CpuNs();
            cpu.push_back(c1 - c0);
            wall.push_back(w1 - w0);
        }
        cpu50.push_back(At(cpu, 0.50));
        cpu99.push_back(At(cpu, 0.99));
        wall50.push_back(At(wall, 0.50));
        wall99.push_back(At(wall, 0.99));
    }
    return {{quorbench::Median(cpu50), quorbench::Median(cpu99)},
            {quorbench::Median(wall50), quorbench::Median(wall99)}};
}

Latency PbxRequest()
{
    QuietPBX pbx;
    if (!pbx.Initialize("")) {
        std::fprintf(stderr, "Initialize failed\n");
        std::exit(1);
    }
    bool ok = true;
    const Latency l = Sample([&] { ok = pbx.AttackDetectFloodSIP(1000) && ok; });
    if (!ok) {
        std::fprintf(stderr, "AttackDetectFloodSIP failed\n");
        std::exit(1);
    }
    pbx.UnInitialize();
    return l;
}

// One round trip per op: this thread hands the turn to the peer and waits
// for it back (the blocking call of bench/PingPongReference.h, timed singly).
Latency PingPong()
{
    CondvarPeer peer;
    return Sample([&] { peer.RoundTrip(); });
}

// Every thread of the process, and the ones they start from now on, on the
// first core this process may use.
int PinEverything()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return -1;
    int core = 0;
    while (core < CPU_SETSIZE && !CPU_ISSET(core, &allowed))
        ++core;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core, &one);
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(dir))
            if (e->d_name[0] != '.')
                sched_setaffinity(static_cast<pid_t>(std::atol(e->d_name)), sizeof one, &one);
        closedir(dir);
    }
    return sched_setaffinity(0, sizeof one, &one) == 0 ? core : -1;
}

struct Ratios {
    double p50;
    double p99;
};

Ratios Report(const char* mode, const char* clock, const Percentiles& pbx, const Percentiles& ref)
{
    const Ratios r{pbx.p50 / (2 * ref.p50), pbx.p99 / (2 * ref.p99)};
    std::printf("%s flood_sip_%s pbx_p50_ns=%.1f pbx_p99_ns=%.1f pingpong_p50_ns=%.1f pingpong_p99_ns=%.1f "
                "ratio_p50=%.2f ratio_p99=%.2f\n",
                mode, clock, pbx.p50, pbx.p99, ref.p50, ref.p99, r.p50, r.p99);
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    quorbench::ReadRepsMinMs(argc, argv, g_reps, g_minMs);

    const Latency freePbx = PbxRequest();
    const Latency freeRef = PingPong();
    const Ratios freeCpu = Report("unpinned", "cpu", freePbx.cpu, freeRef.cpu);
    const Ratios freeWall = Report("unpinned", "wall", freePbx.wall, freeRef.wall);

    // The PBX object is built after the pin, so its threads inherit it.
    const int core = PinEverything();
    if (core < 0) {
        std::fprintf(stderr, "cannot pin to one core\n");
        return 1;
    }
    const Latency onePbx = PbxRequest();
    const Latency oneRef = PingPong();
    char mode[32];
    std::snprintf(mode, sizeof mode, "pinned_core%d", core);
    const Ratios oneCpu = Report(mode, "cpu", onePbx.cpu, oneRef.cpu);
    const Ratios oneWall = Report(mode, "wall", onePbx.wall, oneRef.wall);

    std::printf("summary unpinned_wall_ratio_p50=%.2f unpinned_wall_ratio_p99=%.2f unpinned_cpu_ratio_p50=%.2f "
                "unpinned_cpu_ratio_p99=%.2f pinned_wall_ratio_p50=%.2f pinned_wall_ratio_p99=%.2f "
                "pinned_cpu_ratio_p50=%.2f pinned_cpu_ratio_p99=%.2f\n",
                freeWall.p50, freeWall.p99, freeCpu.p50, freeCpu.p99, oneWall.p50, oneWall.p99, oneCpu.p50,
                oneCpu.p99);
    return 0;
}
