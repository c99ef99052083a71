// Cost of an AI operation that runs on a bound peer's media thread
// (SendInputOpenAI, operation 104): the caller waits for the AI thread, which
// waits for the media thread, against the reference of one synchronous round
// trip between two framework threads, as bench_post_roundtrip measures it,
// in the same run, posted directly (as bench_post_roundtrip does) and through
// the queued-post queue (as both hops of the chain are). The peer has no
// transport: its send just returns.
//
// Usage: bench_ai_engine_chain [--reps N] [--min-ms M]
// Figures are CPU time of the calling thread; wall time is given too.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <time.h>
#include <vector>

#include "ai/CPeerPool.h"
#include "ai/CPeerPoolRTC.h"
#include "ai/CQuorServerMainOpenAI.h"
#include "bench/BenchSupport.h"
#include "bench/BenchWorker.h"
#include "runtime/CQuorThreadUILib.h"

namespace {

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

// Bound at once: its create-call request "answers" on the spot.
class BenchPeer : public QuorServerOpenAI::CPeerPoolRTC {
public:
    using CPeerPoolRTC::CPeerPoolRTC;
    ~BenchPeer() override { Close(); }
    bool SendInput(const char16_t*) override { return true; }

protected:
    bool BindMediaPort(const char*, const char*, int) override { return true; }
    bool StartCreateCall(const char16_t*, const char*, const char*, double) override
    {
        OnAnswerSDP("answer");
        return true;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    quorbench::ReadRepsMinMs(argc, argv, g_reps, g_minMs);

    QuorServerOpenAI::CQuorServerMainOpenAI engine;
    engine.SetPeerFactory([](std::uint64_t id, QuorServerOpenAI::CPeerPool& pool) { return new BenchPeer(id, pool); });
    if (!engine.StartEngineThread() || !engine.Create() || !engine.Initialize()
        || !engine.AcceptCallSession(1, "pipe", "key", u"", "model", "voice", 1.0)) {
        std::fprintf(stderr, "engine did not start\n");
        return 1;
    }

    Worker caller, target;
    caller.StartThread("xBenchCaller");
    target.StartThreadEx("xBenchTarget", 0, true);

    bool ok = true;
    const Cost chain = RunOn(caller, [&] {
        return Measure([&](long n) {
            for (long i = 0; i < n; ++i)
                ok = engine.SendInputOpenAI(1, u"hello") && ok;
        });
    });
    const Cost roundTrip = RunOn(caller, [&] {
        return Measure([&](long n) {
            for (long i = 0; i < n; ++i)
                target.PostCall(0, nullptr, 0, true, false);
        });
    });
    const Cost roundTripQueued = RunOn(caller, [&] {
        return Measure([&](long n) {
            for (long i = 0; i < n; ++i)
                target.PostCall(0, nullptr, 0, true, true);
        });
    });
    if (!ok) {
        std::fprintf(stderr, "a send failed\n");
        return 1;
    }
    std::printf("chain_104 engine_ns_per_call=%.1f roundtrip_ns_per_call=%.1f ratio=%.2f "
                "engine_wall_ns=%.1f roundtrip_wall_ns=%.1f wall_ratio=%.2f\n",
                chain.cpu, roundTrip.cpu, chain.cpu / roundTrip.cpu, chain.wall, roundTrip.wall,
                chain.wall / roundTrip.wall);
    std::printf("chain_104_queued engine_ns_per_call=%.1f queued_roundtrip_ns_per_call=%.1f ratio=%.2f "
                "queued_roundtrip_wall_ns=%.1f wall_ratio=%.2f\n",
                chain.cpu, roundTripQueued.cpu, chain.cpu / roundTripQueued.cpu, roundTripQueued.wall,
                chain.wall / roundTripQueued.wall);
    std::printf("summary chain_104_ratio=%.2f chain_104_wall_ratio=%.2f chain_104_queued_ratio=%.2f\n",
                chain.cpu / roundTrip.cpu, chain.wall / roundTrip.wall, chain.cpu / roundTripQueued.cpu);
    return 0;
}
