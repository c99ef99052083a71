// CPU per OPTIONS request of the SIP server object against kamailio
// (children=1, a stateless 200 from sl_send_reply), both driven by the same
// sipp OPTIONS scenario at the same fixed rate in the same run. Our figure
// is this process's CPU time (the server, receive and build threads) over
// the run; kamailio's is the CPU time of its processes, less that of a start
// and stop without load. Prints one line per side and the ratio.
//
//   bench_server_options [--reps N] [--calls C] [--rate R]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/BenchWorker.h"
#include "bench/SipLoadSupport.h"
#include "sip/server/CMainServerSIP.h"

namespace {

using quorbench::CpuOf;
using quorbench::kKamailio;
using quorbench::kSipp;
using quorbench::Spawn;
using quorbench::Wait;

std::string g_dir;

bool RunSipp(int port, int calls, int rate)
{
    const std::string scenario = g_dir + "/options.xml";
    const pid_t pid = Spawn({kSipp, "127.0.0.1:" + std::to_string(port), "-sf", scenario, "-t", "u1", "-m",
                             std::to_string(calls), "-r", std::to_string(rate), "-i", "127.0.0.1", "-nostdin",
                             "-timeout", "120s", "-timeout_error"},
                            g_dir + "/sipp.log");
    return pid > 0 && Wait(pid) == 0;
}

void WriteScenario()
{
    std::ofstream(g_dir + "/options.xml") << R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="options">
  <send><![CDATA[
      OPTIONS sip:server@[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch];rport
      From: <sip:sipp@[local_ip]:[local_port]>;tag=[pid]b[call_number]
      To: <sip:server@[remote_ip]:[remote_port]>
      Call-ID: [call_id]
      CSeq: 1 OPTIONS
      Max-Forwards: 70
      Content-Length: 0

  ]]></send>
  <recv response="200"/>
</scenario>
)";
}

pid_t StartKamailio(int port)
{
    std::ofstream(g_dir + "/k.cfg") << "#!KAMAILIO\ndebug=0\nlog_stderror=yes\nchildren=1\ndisable_tcp=yes\n"
                                        "auto_aliases=no\nlisten=udp:127.0.0.1:"
                                     << port
                                     << "\nmpath=\"/usr/lib/x86_64-linux-gnu/kamailio/modules/\"\n"
                                        "loadmodule \"sl.so\"\nrequest_route {\n    sl_send_reply(\"200\", \"OK\");\n}\n";
    const pid_t pid = Spawn({kKamailio, "-f", g_dir + "/k.cfg", "-DD", "-E", "-Y", g_dir}, g_dir + "/kamailio.log");
    // Ready once one OPTIONS is answered.
    for (int i = 0; i < 100; ++i)
        if (RunSipp(port, 1, 1))
            return pid;
    return pid;
}

}  // namespace

int main(int argc, char** argv)
{
    int reps = 3, minMs = 1, calls = 5000, rate = 2000;
    quorbench::ReadRepsMinMs(argc, argv, reps, minMs);
    quorbench::ReadLoadOptions(argc, argv, "--calls", calls, rate);
    if (access(kSipp, X_OK) != 0 || access(kKamailio, X_OK) != 0) {
        std::fprintf(stderr, "needs %s and %s\n", kSipp, kKamailio);
        return 1;
    }
    g_dir = quorbench::MakeRunDir("quor-bench-options");
    if (g_dir.empty())
        return 1;
    const char* dir = g_dir.c_str();
    WriteScenario();

    quorbench::QuietServerEvents events;
    quorbench::Worker thread;
    if (!thread.StartThreadEx("xQuorServerThreadSIP", 4000000, false))
        return 1;
    CMainServerSIP* server = nullptr;
    int port = -1;
    quorbench::OnWorker(thread, [&] {
        server = new CMainServerSIP;
        server->Start(&events);
        port = quorbench::OpenLoopbackUdp(*server);
    });
    if (port <= 0) {
        std::fprintf(stderr, "the server did not open UDP\n");
        return 1;
    }
    const int kamPort = port + 1;

    std::vector<double> ours, theirs;
    for (int r = 0; r < reps; ++r) {
        const double before = CpuOf(RUSAGE_SELF);
        if (!RunSipp(port, calls, rate)) {
            std::fprintf(stderr, "sipp against the server failed; see %s/sipp.log\n", dir);
            return 1;
        }
        ours.push_back((CpuOf(RUSAGE_SELF) - before) * 1e9 / calls);

        // kamailio's start and stop without load, then with it.
        const double idle = quorbench::ReapedCpu(StartKamailio(kamPort), true);
        const pid_t k = StartKamailio(kamPort);
        const bool ok = RunSipp(kamPort, calls, rate);
        const double loaded = quorbench::ReapedCpu(k, true);
        if (!ok) {
            std::fprintf(stderr, "sipp against kamailio failed; see %s\n", dir);
            return 1;
        }
        theirs.push_back(std::max(0.0, loaded - idle) * 1e9 / calls);
    }
    quorbench::OnWorker(thread, [&] {
        server->Stop();
        delete server;
    });
    const double q = quorbench::Median(ours), k = quorbench::Median(theirs);
    std::printf("options-udp quor cpu_ns_per_request=%.1f\n", q);
    std::printf("options-udp kamailio cpu_ns_per_request=%.1f\n", k);
    std::printf("options-udp ratio quor_over_kamailio=%.3f calls=%d rate=%d reps=%d\n", k > 0 ? q / k : 0.0, calls,
                rate, reps);
    quorbench::RemoveRunDir(g_dir);
    return 0;
}
