// What the small benchmark programs share: the --reps N / --min-ms M options
// and the measuring thread's CPU clock. The Google Benchmark programs take
// theirs from bench/GoogleBenchSupport.h.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

namespace quorbench {

// CPU time of the calling thread, in ns.
inline double CpuNs()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e9 + ts.tv_nsec;
}

// Monotonic wall time, in ns.
inline double WallNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e9 + ts.tv_nsec;
}

struct Cost {
    double cpu;
    double wall;
};

// Runs body(n) with growing n until one run takes minMs of CPU time (or four
// times that of wall time, for bodies that mostly wait), for reps repetitions;
// returns the median cost per operation.
inline Cost MeasureCost(int reps, int minMs, const std::function<void(long)>& body)
{
    std::vector<double> cpu, wall;
    long n = 64;
    for (int r = 0; r < reps; ++r) {
        for (;;) {
            const double c0 = CpuNs(), w0 = WallNs();
            body(n);
            const double c = CpuNs() - c0, w = WallNs() - w0;
            if (c >= minMs * 1e6 || w >= 4.0 * minMs * 1e6) {
                cpu.push_back(c / n);
                wall.push_back(w / n);
                break;
            }
            n *= 2;
        }
    }
    std::sort(cpu.begin(), cpu.end());
    std::sort(wall.begin(), wall.end());
    return Cost{cpu[cpu.size() / 2], wall[wall.size() / 2]};
}

// The median of a set of figures.
inline double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Median cost per operation of body(n), which runs n operations and returns
// the ns of the part that counts; n starts at start and doubles until one run
// lasts minMs, for reps repetitions.
inline double MedianPerOp(int reps, int minMs, long start, const std::function<double(long)>& body)
{
    std::vector<double> per;
    long n = start;
    for (int r = 0; r < reps; ++r) {
        for (;;) {
            const double ns = body(n);
            if (ns >= minMs * 1e6) {
                per.push_back(ns / n);
                break;
            }
            n *= 2;
        }
    }
    return Median(std::move(per));
}

// The options of the small programs: --reps N and --min-ms M, each at least 1;
// anything else is passed over.
inline void ReadRepsMinMs(int argc, char** argv, int& reps, int& minMs)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (!std::strcmp(argv[i], "--reps"))
            reps = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--min-ms"))
            minMs = std::max(1, std::atoi(argv[++i]));
    }
}

}  // namespace quorbench
