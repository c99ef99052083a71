// CQuorHash lookups at 10k and 100k entries against std::unordered_map,
// CQuorString formatting against snprintf into a stack buffer, and arena
// allocation of short strings against malloc/free, all in the same run. Options: --reps N (repetitions, median reported), --min-ms M.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/GoogleBenchSupport.h"
#include "runtime/CQuorHash.h"
#include "runtime/CQuorString.h"
#include "runtime/CQuorThreadArena.h"

namespace {

// The largest bucket count the component gives a table.
constexpr std::uint32_t kBuckets = 16384;
// 64-bit keys are handed out in sequence, as session ids are.
constexpr std::uint64_t kIdBase = std::uint64_t(0x5EED) << 32;

// Keys shaped like Call-IDs, looked up in a shuffled order so the walk is not
// the insertion order.
std::vector<std::string> MakeKeys(int n)
{
    std::vector<std::string> keys;
    keys.reserve(static_cast<size_t>(n));
    char buf[64];
    for (int i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%08x-%04x@10.0.%d.%d", static_cast<unsigned>(i) * 2654435761u, i & 0xffff,
                      (i >> 8) & 0xff, i & 0xff);
        keys.emplace_back(buf);
    }
    return keys;
}

std::vector<size_t> LookupOrder(size_t n)
{
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    return order;
}

void BM_QuorHashString(benchmark::State& state)
{
    const auto keys = MakeKeys(static_cast<int>(state.range(0)));
    const auto order = LookupOrder(keys.size());
    CQuorHash<CQuorString, void*> table(kBuckets);
    for (size_t i = 0; i < keys.size(); ++i)
        table.SetAtNew(keys[i].c_str(), reinterpret_cast<void*>(i + 1));
    size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(table.Lookup(keys[order[k]].c_str()));
        if (++k == order.size())
            k = 0;
    }
}

void BM_StdMapString(benchmark::State& state)
{
    const auto keys = MakeKeys(static_cast<int>(state.range(0)));
    const auto order = LookupOrder(keys.size());
    std::unordered_map<std::string, void*> table;
    for (size_t i = 0; i < keys.size(); ++i)
        table.emplace(keys[i], reinterpret_cast<void*>(i + 1));
    size_t k = 0;
    for (auto _ : state) {
        auto it = table.find(keys[order[k]]);
        benchmark::DoNotOptimize(it == table.end() ? nullptr : it->second);
        if (++k == order.size())
            k = 0;
    }
}

void BM_QuorHashInt64(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    const auto order = LookupOrder(n);
    CQuorHash<std::uint64_t, void*> table(kBuckets);
    for (size_t i = 0; i < n; ++i)
        table.SetAtNew(kIdBase + i, reinterpret_cast<void*>(i + 1));
    size_t k = 0;
    for (auto _ : state) {
        const size_t i = order[k];
        benchmark::DoNotOptimize(table.Lookup(kIdBase + i));
        if (++k == n)
            k = 0;
    }
}

void BM_StdMapInt64(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    const auto order = LookupOrder(n);
    std::unordered_map<std::uint64_t, void*> table;
    for (size_t i = 0; i < n; ++i)
        table.emplace(kIdBase + i, reinterpret_cast<void*>(i + 1));
    size_t k = 0;
    for (auto _ : state) {
        const size_t i = order[k];
        auto it = table.find(kIdBase + i);
        benchmark::DoNotOptimize(it == table.end() ? nullptr : it->second);
        if (++k == n)
            k = 0;
    }
}

// A typical short SIP text: a Via value.
#define VIA_FORMAT "SIP/2.0/%s %s:%d;branch=z9hG4bK%08x;rport"
#define VIA_ARGS "UDP", "192.168.100.200", 5060, static_cast<unsigned>(k)

// A heap string object: every Format allocates from the heap.
void BM_QuorFormatHeap(benchmark::State& state)
{
    auto s = std::make_unique<CQuorString>();
    unsigned k = 0;
    for (auto _ : state) {
        s->Format(VIA_FORMAT, VIA_ARGS);
        benchmark::DoNotOptimize(s->GetBuffer());
        ++k;
    }
}

// A stack string on a thread with an arena, reset as a thread loop does
// between jobs (here every 64 formats).
void BM_QuorFormatArena(benchmark::State& state)
{
    CQuorScopedArena arena;
    CQuorString s;
    unsigned k = 0;
    for (auto _ : state) {
        s.Format(VIA_FORMAT, VIA_ARGS);
        benchmark::DoNotOptimize(s.GetBuffer());
        if ((++k & 63) == 0) {
            s.Empty();
            arena->Reset();
        }
    }
}

void BM_SnprintfStack(benchmark::State& state)
{
    unsigned k = 0;
    for (auto _ : state) {
        char buf[256];
        std::snprintf(buf, sizeof buf, VIA_FORMAT, VIA_ARGS);
        benchmark::DoNotOptimize(buf);
        benchmark::ClobberMemory();
        ++k;
    }
}

// Short-lived string buffers as a job makes them: 32 allocations of 16 to
// 79 bytes, each written, then all dropped. The arena drops them with one
// reset, as the thread loop does before the next job.
constexpr int kJobStrings = 32;

void BM_ArenaShortStrings(benchmark::State& state)
{
    CQuorScopedArena arena;
    for (auto _ : state) {
        for (int i = 0; i < kJobStrings; ++i) {
            const int n = 16 + (i * 13) % 64;
            char* p = static_cast<char*>(CQuorThreadArena::AllocCurrent(n));
            std::memset(p, 'a', static_cast<size_t>(n));
            benchmark::DoNotOptimize(p);
        }
        arena->Reset();
    }
}

void BM_MallocShortStrings(benchmark::State& state)
{
    char* held[kJobStrings];
    for (auto _ : state) {
        for (int i = 0; i < kJobStrings; ++i) {
            const int n = 16 + (i * 13) % 64;
            held[i] = static_cast<char*>(std::malloc(static_cast<size_t>(n)));
            std::memset(held[i], 'a', static_cast<size_t>(n));
            benchmark::DoNotOptimize(held[i]);
        }
        for (int i = 0; i < kJobStrings; ++i)
            std::free(held[i]);
    }
}

BENCHMARK(BM_ArenaShortStrings);
BENCHMARK(BM_MallocShortStrings);
BENCHMARK(BM_QuorHashString)->Arg(10000)->Arg(100000);
BENCHMARK(BM_StdMapString)->Arg(10000)->Arg(100000);
BENCHMARK(BM_QuorHashInt64)->Arg(10000)->Arg(100000);
BENCHMARK(BM_StdMapInt64)->Arg(10000)->Arg(100000);
BENCHMARK(BM_QuorFormatHeap);
BENCHMARK(BM_QuorFormatArena);
BENCHMARK(BM_SnprintfStack);

} // namespace

int main(int argc, char** argv)
{
    const int reps = quorbench::InitializeBenchmarks(argc, argv, {"--benchmark_time_unit=ns"});

    quorbench::Collector collector;
    collector.m_repeated = reps > 1;
    benchmark::RunSpecifiedBenchmarks(&collector);

    const auto& ns = collector.m_ns;
    double worst = 0;
    auto figure = [&](const char* name, const char* ref, const char* label) {
        worst = std::max(worst, quorbench::PrintRatio(ns, name, ref, label, "ns_per_op"));
    };
    figure("BM_QuorHashString/10000", "BM_StdMapString/10000", "hash string_lookup_10k");
    figure("BM_QuorHashString/100000", "BM_StdMapString/100000", "hash string_lookup_100k");
    figure("BM_QuorHashInt64/10000", "BM_StdMapInt64/10000", "hash int64_lookup_10k");
    figure("BM_QuorHashInt64/100000", "BM_StdMapInt64/100000", "hash int64_lookup_100k");
    figure("BM_QuorFormatHeap", "BM_SnprintfStack", "string format_heap");
    figure("BM_QuorFormatArena", "BM_SnprintfStack", "string format_arena");
    figure("BM_ArenaShortStrings", "BM_MallocShortStrings", "arena short_strings_per_job");
    std::printf("strings summary worst_ratio=%.2f buckets=%u\n", worst, kBuckets);
    return 0;
}
