// Parse and serialise of whole SIP messages with the codec, on one thread
// whose arena is reset after every message as the thread loop does after
// every job. Figures are thread CPU time per message (median of the
// repetitions); the references, measured in the same run, are a memcpy of the
// same bytes and, when the build found it, libosip2 parsing the same bytes
// and writing them out again.
//
// --once NAME runs parse plus serialise of every input with the codec
// ("quor") or with libosip2 ("osip2") and nothing else, --count N times each
// (default 1), for counting instructions per message under callgrind, e.g.
//   valgrind --tool=callgrind --toggle-collect='*ParseOnce*'
//       sip_parse_bench --once quor --count 100 file.sip
// (--toggle-collect='*OsipOnce*' with --once osip2), then dividing by N.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/CQuorThreadArena.h"
#include "sip/message/sip_parser.h"
#include "sip/message/sip_serializer.h"

#if QUOR_BENCH_OSIP2
#include <osipparser2/osip_parser.h>
#endif

// Every heap allocation of the process is counted, so the figure covers
// whatever the codec or its arena take from the heap.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
namespace {
std::atomic<unsigned long long> g_allocs{0};
}
extern "C" void* malloc(std::size_t n)
{
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
extern "C" void* calloc(std::size_t n, std::size_t m)
{
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, m);
}
extern "C" void* realloc(void* p, std::size_t n)
{
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}

namespace {

double ThreadNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

struct Input {
    std::string name;
    std::string text;
};

volatile std::uint64_t g_sink = 0;

__attribute__((noinline)) bool ParseOnce(CQuorThreadArena& arena, const std::string& text, bool serialise)
{
    sip_arena a{};
    sip_message* msg = nullptr;
    bool ok = sip_header_table_init() == 0 && sip_message_init(&msg, &a) == 0 &&
              sip_message_parse_text(msg, text.data(), text.size(), &a) == 0;
    if (ok && serialise) {
        char* out = nullptr;
        std::uint64_t n = 0;
        ok = sip_message_to_str(msg, &out, &n, &a) == 0;
        g_sink = g_sink + n;
    }
    arena.Reset();
    return ok;
}

#if QUOR_BENCH_OSIP2
// The reference: a parse, then the message written out again. The rebuild is
// forced, as the codec always writes a parsed message anew.
__attribute__((noinline)) bool OsipOnce(const std::string& text, bool serialise)
{
    osip_message_t* msg = nullptr;
    if (osip_message_init(&msg) != 0)
        return false;
    bool ok = osip_message_parse(msg, text.data(), text.size()) == 0;
    if (ok && serialise) {
        char* out = nullptr;
        std::size_t n = 0;
        osip_message_force_update(msg);
        ok = osip_message_to_str(msg, &out, &n) == 0;
        g_sink = g_sink + n;
        osip_free(out);
    }
    osip_message_free(msg);
    return ok;
}
#endif

// ns per call of body, median of reps repetitions of at least minMs each.
// The clock is read once per batch, and a batch is sized to take about a
// millisecond, so reading the thread clock (a system call) stays out of even
// the memcpy figure.
template <class F>
double Measure(int reps, double minMs, F&& body)
{
    unsigned long long batch = 16;
    for (;;) {
        double start = ThreadNs();
        for (unsigned long long i = 0; i < batch; ++i)
            body();
        if (ThreadNs() - start >= 1e6 || batch >= (1ull << 30))
            break;
        batch *= 2;
    }
    std::vector<double> results;
    for (int r = 0; r < reps; ++r) {
        double start = ThreadNs();
        double elapsed = 0;
        unsigned long long n = 0;
        do {
            for (unsigned long long i = 0; i < batch; ++i)
                body();
            n += batch;
            elapsed = ThreadNs() - start;
        } while (elapsed < minMs * 1e6);
        results.push_back(elapsed / static_cast<double>(n));
    }
    std::sort(results.begin(), results.end());
    return results[results.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    int reps = 5;
    double minMs = 200;
    std::string once;
    int count = 1;
    std::vector<Input> inputs;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--once" && i + 1 < argc) {
            once = argv[++i];
        } else if (arg == "--count" && i + 1 < argc) {
            count = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--reps" && i + 1 < argc) {
            reps = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--min-ms" && i + 1 < argc) {
            minMs = std::max(1.0, std::atof(argv[++i]));
        } else {
            std::ifstream in(arg, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "cannot read %s\n", arg.c_str());
                return 2;
            }
            std::ostringstream s;
            s << in.rdbuf();
            std::string name = arg.substr(arg.find_last_of('/') + 1);
            name = name.substr(0, name.rfind('.'));
            inputs.push_back({name, s.str()});
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "usage: sip_parse_bench [--reps N] [--min-ms M] file.sip...\n");
        return 2;
    }

    CQuorScopedArena scoped;
    CQuorThreadArena& arena = scoped.Get();
#if QUOR_BENCH_OSIP2
    parser_init();
#endif
    if (!once.empty()) {
        bool ok = true;
        for (const Input& in : inputs) {
            for (int i = 0; i < count; ++i) {
                if (once == "quor")
                    ok = ParseOnce(arena, in.text, true) && ok;
#if QUOR_BENCH_OSIP2
                else if (once == "osip2")
                    ok = OsipOnce(in.text, true) && ok;
#endif
                else
                    ok = false;
            }
        }
        return ok ? 0 : 1;
    }
    double sumParseSer = 0, sumParse = 0, sumCopy = 0, sumOsip = 0, sumOsipParse = 0;
    for (const Input& in : inputs) {
        if (!ParseOnce(arena, in.text, true)) {
            std::fprintf(stderr, "%s does not parse\n", in.name.c_str());
            return 1;
        }
        // Allocations per message once the arena has settled.
        constexpr int kCount = 1000;
        unsigned long long before = g_allocs.load();
        for (int i = 0; i < kCount; ++i)
            ParseOnce(arena, in.text, true);
        double allocs = static_cast<double>(g_allocs.load() - before) / kCount;

        std::vector<char> copy(in.text.size());
        double copyNs = Measure(reps, minMs, [&] {
            std::memcpy(copy.data(), in.text.data(), in.text.size());
            asm volatile("" : : "r"(copy.data()) : "memory");
        });
        double parseSer = Measure(reps, minMs, [&] { ParseOnce(arena, in.text, true); });
        double parse = Measure(reps, minMs, [&] { ParseOnce(arena, in.text, false); });
        sumParseSer += parseSer;
        sumParse += parse;
        sumCopy += copyNs;
#if QUOR_BENCH_OSIP2
        if (!OsipOnce(in.text, true)) {
            std::fprintf(stderr, "%s does not parse with libosip2\n", in.name.c_str());
            return 1;
        }
        double osip = Measure(reps, minMs, [&] { OsipOnce(in.text, true); });
        double osipParse = Measure(reps, minMs, [&] { OsipOnce(in.text, false); });
        sumOsip += osip;
        sumOsipParse += osipParse;
        std::printf("%s parse_ser ns_per_msg=%.1f allocs_per_msg=%.2f memcpy_ns=%.1f ratio_to_memcpy=%.1f "
                    "osip2_ns=%.1f speedup_vs_osip2=%.2f\n",
                    in.name.c_str(), parseSer, allocs, copyNs, parseSer / copyNs, osip, osip / parseSer);
        std::printf("%s parse ns_per_msg=%.1f ratio_to_memcpy=%.1f osip2_ns=%.1f speedup_vs_osip2=%.2f\n",
                    in.name.c_str(), parse, parse / copyNs, osipParse, osipParse / parse);
#else
        std::printf("%s parse_ser ns_per_msg=%.1f allocs_per_msg=%.2f memcpy_ns=%.1f ratio_to_memcpy=%.1f\n",
                    in.name.c_str(), parseSer, allocs, copyNs, parseSer / copyNs);
        std::printf("%s parse ns_per_msg=%.1f ratio_to_memcpy=%.1f\n", in.name.c_str(), parse, parse / copyNs);
#endif
    }
    double n = static_cast<double>(inputs.size());
#if QUOR_BENCH_OSIP2
    std::printf("all parse_ser ns_per_msg=%.1f parse ns_per_msg=%.1f ratio_to_memcpy=%.1f "
                "speedup_vs_osip2=%.2f parse_speedup_vs_osip2=%.2f\n",
                sumParseSer / n, sumParse / n, sumParseSer / sumCopy, sumOsip / sumParseSer, sumOsipParse / sumParse);
#else
    std::printf("all parse_ser ns_per_msg=%.1f parse ns_per_msg=%.1f ratio_to_memcpy=%.1f\n", sumParseSer / n,
                sumParse / n, sumParseSer / sumCopy);
    (void)sumOsip;
    (void)sumOsipParse;
#endif
    return 0;
}
