// The message data object's round trip (Parse, then ToText of the copied-out
// fields) of each input message, as a ratio against the bare codec round
// trip of the same text (sip_message_parse_text, then sip_message_to_str)
// measured in the same run.
//
// Options: --reps N (repetitions, median reported; default 5), --min-ms M
// (minimum CPU time per repetition; default 200), then the input files.
// Output, one line per figure:
//   NAME msgdata ns_per_msg=X
//   NAME parse_ser ns_per_msg=Y
//   NAME ratio=X/Y
// and a last line with the geometric mean of the ratios.
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/CQuorThreadArena.h"
#include "sip/message/CMsgDataSIP.h"
#include "sip/message/sip_parser.h"
#include "sip/message/sip_serializer.h"

namespace {

double ThreadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e9 + ts.tv_nsec;
}

volatile std::uint64_t g_sink;

// Median over reps of the CPU time per call of body, each repetition running
// body until at least minMs of CPU time have passed.
template <class Body>
double Measure(int reps, int minMs, CQuorThreadArena& arena, Body body)
{
    std::vector<double> perCall;
    for (int r = 0; r < reps; ++r) {
        std::uint64_t calls = 0;
        const double start = ThreadCpuNs();
        double now = start;
        while (now - start < minMs * 1e6) {
            for (int i = 0; i < 64; ++i) {
                body();
                // The thread loop resets the arena before every job.
                arena.Reset();
            }
            calls += 64;
            now = ThreadCpuNs();
        }
        perCall.push_back((now - start) / static_cast<double>(calls));
    }
    std::sort(perCall.begin(), perCall.end());
    return perCall[perCall.size() / 2];
}

std::string BaseName(const std::string& path)
{
    std::string name = path.substr(path.find_last_of('/') + 1);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

int main(int argc, char** argv)
{
    int reps = 5;
    int minMs = 200;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--reps") && i + 1 < argc)
            reps = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--min-ms") && i + 1 < argc)
            minMs = std::max(1, std::atoi(argv[++i]));
        else
            files.push_back(argv[i]);
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: %s [--reps N] [--min-ms M] message.sip...\n", argv[0]);
        return 2;
    }

    CQuorScopedArena scoped;
    CQuorThreadArena& arena = scoped.Get();
    double logSum = 0;
    int figures = 0;
    for (const std::string& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string text = ss.str();
        const std::string name = BaseName(file);

        // Both sides must succeed on the input, or the ratio means nothing.
        {
            CMsgDataSIP m;
            CQuorString out;
            if (!m.Parse(text.c_str()) || !m.ToText(out)) {
                std::fprintf(stderr, "%s: the message data object cannot round-trip this input\n", file.c_str());
                return 1;
            }
        }

        const double subject = Measure(reps, minMs, arena, [&] {
            CMsgDataSIP m;
            CQuorString out;
            m.Parse(text.c_str());
            m.ToText(out);
            g_sink = g_sink + static_cast<std::uint64_t>(out.GetLength());
        });

        const double reference = Measure(reps, minMs, arena, [&] {
            sip_arena a{};
            sip_message* msg = nullptr;
            char* out = nullptr;
            std::uint64_t length = 0;
            if (sip_message_init(&msg, &a) == 0 && sip_header_table_init() == 0 &&
                sip_message_parse_text(msg, text.c_str(), text.size(), &a) == 0 &&
                sip_message_to_str(msg, &out, &length, &a) == 0)
                g_sink = g_sink + length;
        });

        const double ratio = subject / reference;
        std::printf("%s msgdata ns_per_msg=%.1f\n", name.c_str(), subject);
        std::printf("%s parse_ser ns_per_msg=%.1f\n", name.c_str(), reference);
        std::printf("%s ratio=%.3f\n", name.c_str(), ratio);
        logSum += std::log(ratio);
        ++figures;
    }
    std::printf("msgdata_vs_parse_ser messages=%d ratio_geomean=%.3f\n", figures, std::exp(logSum / figures));
    return 0;
}
