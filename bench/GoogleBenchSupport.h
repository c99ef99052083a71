// What the Google Benchmark programs share: the --reps N / --min-ms M
// options translated into the library's flags, a reporter that keeps each
// figure, and the printing of a figure as a ratio against its reference.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace quorbench {

// Translates --reps N (repetitions, the median reported) and --min-ms M into
// the library's flags, passes every other argument on after the given leading
// flags, and initializes the library. Returns the repetitions.
inline int InitializeBenchmarks(int argc, char** argv, const std::vector<std::string>& leading)
{
    // The library may keep pointers into its arguments, so they live as long as the program.
    static std::vector<std::string> args;
    static std::vector<char*> cargs;
    args = {argv[0]};
    args.insert(args.end(), leading.begin(), leading.end());
    int reps = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--reps") == 0 && i + 1 < argc) {
            reps = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--min-ms") == 0 && i + 1 < argc) {
            args.push_back("--benchmark_min_time=" + std::to_string(std::atof(argv[++i]) / 1000.0));
        } else {
            args.push_back(argv[i]);
        }
    }
    if (reps > 1) {
        args.push_back("--benchmark_repetitions=" + std::to_string(reps));
        args.push_back("--benchmark_report_aggregates_only=true");
    }
    cargs.clear();
    for (auto& a : args)
        cargs.push_back(a.data());
    int cargc = static_cast<int>(cargs.size());
    benchmark::Initialize(&cargc, cargs.data());
    return reps;
}

// Keeps each benchmark's CPU time per iteration (the median when repeated),
// keyed by name and argument ("BM_X/10000"), while the console shows the
// usual table.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            const bool aggregate = run.run_type == Run::RT_Aggregate;
            if (aggregate && run.aggregate_name != "median")
                continue;
            if (!aggregate && m_repeated)
                continue;
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty())
                name += "/" + run.run_name.args;
            m_ns[name] = run.GetAdjustedCPUTime();
        }
    }
    bool m_repeated = false;
    std::map<std::string, double> m_ns;
};

// Runs every benchmark with the usual table on stderr, so stdout holds only
// the figures, and returns each one's CPU time per iteration by name.
inline std::map<std::string, double> RunCollected(int argc, char** argv)
{
    const int reps = InitializeBenchmarks(argc, argv, {"--benchmark_time_unit=ns", "--benchmark_color=false"});
    Collector collector;
    collector.SetOutputStream(&std::cerr);
    collector.SetErrorStream(&std::cerr);
    collector.m_repeated = reps > 1;
    benchmark::RunSpecifiedBenchmarks(&collector);
    return collector.m_ns;
}

// Prints "<label> <unit>=A ref_<unit>=B ratio=A/B" for benchmark name against
// ref and returns the ratio; prints nothing and returns 0 when either is
// missing or the reference took no time.
inline double PrintRatio(const std::map<std::string, double>& ns, const char* name, const char* ref,
                         const char* label, const char* unit)
{
    const auto a = ns.find(name);
    const auto b = ns.find(ref);
    if (a == ns.end() || b == ns.end() || b->second <= 0)
        return 0.0;
    const double ratio = a->second / b->second;
    std::printf("%s %s=%.1f ref_%s=%.1f ratio=%.2f\n", label, unit, a->second, unit, b->second, ratio);
    return ratio;
}

}  // namespace quorbench
