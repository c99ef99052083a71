// What the small benchmark programs share: the --reps N / --min-ms M options
// and the measuring thread's CPU clock. The Google Benchmark programs take
// theirs from bench/GoogleBenchSupport.h.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace quorbench {

// CPU time of the calling thread, in ns.
inline double CpuNs()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e9 + ts.tv_nsec;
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
