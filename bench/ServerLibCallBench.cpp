// Cost of one synchronous operation of the SIP server library object, from
// the thread that owns it down to the SIP server thread and back
// (GetQuorErrorCode: a frame, a call job, the Do operation, the API object),
// against a bare ping-pong of two threads over a mutex and a condition
// variable, measured in the same run.
//
// Usage: bench_server_lib_call [--reps N] [--min-ms M]
// Figures are CPU time of the calling thread; wall time is given too.
#include <cstdio>
#include <functional>
#include <memory>

#include "bench/BenchSupport.h"
#include "bench/BenchWorker.h"
#include "bench/PingPongReference.h"
#include "tests/sip/server/ServerLibSupport.h"

namespace {

int g_reps = 5;
int g_minMs = 200;

using quorbench::Cost;
using quorbench::RunOn;
using quorbench::Worker;

Cost Measure(const std::function<void(long)>& body)
{
    return quorbench::MeasureCost(g_reps, g_minMs, body);
}

Cost LibraryRoundTrip(Worker& layer)
{
    std::unique_ptr<quor_test::LoggingServerLib> lib;
    RunOn(layer, [&] {
        lib = std::make_unique<quor_test::LoggingServerLib>();
        return lib->Initialize(0);
    });
    const Cost c = RunOn(layer, [&] {
        return Measure([&](long n) {
            int sink = 0;
            for (long i = 0; i < n; ++i)
                sink += lib->GetQuorErrorCode();
            if (sink == 12345)
                std::printf("#");
        });
    });
    RunOn(layer, [&] {
        lib.reset();
        return 0;
    });
    return c;
}

}  // namespace

int main(int argc, char** argv)
{
    quorbench::ReadRepsMinMs(argc, argv, g_reps, g_minMs);
    Worker layer;
    layer.StartThreadEx("xSipLayer", 0, true);
    const Cost lib = LibraryRoundTrip(layer);
    const Cost ref = quorbench::CondvarPingPong(g_reps, g_minMs);
    std::printf("sync_call library_ns_per_call=%.1f condvar_ns_per_roundtrip=%.1f ratio=%.2f "
                "library_wall_ns=%.1f condvar_wall_ns=%.1f wall_ratio=%.2f\n",
                lib.cpu, ref.cpu, lib.cpu / ref.cpu, lib.wall, ref.wall, lib.wall / ref.wall);
    std::printf("summary sync_call_ratio=%.2f sync_call_wall_ratio=%.2f\n", lib.cpu / ref.cpu, lib.wall / ref.wall);
    layer.StopThread();
    return 0;
}
