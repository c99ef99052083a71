// CPU per registration of the registrar against kamailio's (children=1,
// usrloc in memory, pv_www_authenticate with the passwords in its config),
// both driven by the same sipp scenario at the same fixed rate in the same
// run: REGISTER, 401, REGISTER with digest, 200, one distinct user per call.
// Our host answers every OnRegisterUser with Authenticate through a job
// posted back to the server thread, as the layer above does. Our figure is
// this process's CPU time over the run (server, receive and build threads);
// kamailio's is the CPU time of its processes, less that of a start and stop
// without load. Prints one line per side and the ratio.
//
//   bench_registrar [--reps N] [--users U] [--rate R]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/BenchWorker.h"
#include "bench/RegisterLoadSupport.h"

namespace {

using quorbench::CpuOf;
using quorbench::kKamailio;
using quorbench::kSipp;
using quorbench::Spawn;
using quorbench::Wait;

std::string g_dir;

bool RunSipp(int port, int calls, int rate, int timeoutSeconds = 120)
{
    return quorbench::RunRegisterSipp(g_dir, port, calls, rate, timeoutSeconds);
}

pid_t StartKamailio(int port, int users)
{
    std::ofstream(g_dir + "/k.cfg")
        << "#!KAMAILIO\ndebug=0\nlog_stderror=yes\nchildren=1\ndisable_tcp=yes\nauto_aliases=no\n"
           "listen=udp:127.0.0.1:"
        << port
        << "\nmpath=\"/usr/lib/x86_64-linux-gnu/kamailio/modules/\"\n"
           "loadmodule \"sl.so\"\nloadmodule \"pv.so\"\nloadmodule \"usrloc.so\"\nloadmodule \"registrar.so\"\n"
           "loadmodule \"textops.so\"\nloadmodule \"auth.so\"\n"
           "modparam(\"usrloc\", \"db_mode\", 0)\n"
           "modparam(\"registrar\", \"max_expires\", 3600)\n"
           "request_route {\n"
           "    if (!is_method(\"REGISTER\")) { sl_send_reply(\"200\", \"OK\"); exit; }\n"
           "    $var(pw) = \"pw-\" + $fU;\n"
           "    if (!pv_www_authenticate(\"$td\", \"$var(pw)\", \"0\")) { www_challenge(\"$td\", \"0\"); exit; }\n"
           "    if (!save(\"location\")) { sl_reply_error(); }\n"
           "}\n";
    (void)users;
    const pid_t pid = Spawn({kKamailio, "-f", g_dir + "/k.cfg", "-DD", "-E", "-Y", g_dir, "-m", "256"},
                            g_dir + "/kamailio.log");
    // Ready once one registration goes through; -1 when it exits first or
    // never gets ready.
    for (int i = 0; i < 30; ++i) {
        int status = 0;
        if (pid <= 0 || waitpid(pid, &status, WNOHANG) != 0)
            return -1;
        if (RunSipp(port, 1, 1, 2))
            return pid;
    }
    kill(pid, SIGTERM);
    Wait(pid);
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    int reps = 3, minMs = 1, users = 2000, rate = 500;
    quorbench::ReadRepsMinMs(argc, argv, reps, minMs);
    quorbench::ReadLoadOptions(argc, argv, "--users", users, rate);
    if (access(kSipp, X_OK) != 0 || access(kKamailio, X_OK) != 0) {
        std::fprintf(stderr, "needs %s and %s\n", kSipp, kKamailio);
        return 1;
    }
    g_dir = quorbench::MakeRunDir("quor-bench-registrar");
    if (g_dir.empty())
        return 1;
    const char* dir = g_dir.c_str();
    quorbench::WriteRegisterFiles(g_dir, users);

    quorbench::RegisterHost thread;
    quorbench::RegisterHostEvents events(thread);
    const int port = quorbench::StartRegistrar(thread, events, users);
    if (port <= 0) {
        std::fprintf(stderr, "the server did not open UDP\n");
        return 1;
    }
    const int kamPort = port + 1;

    std::vector<double> ours, theirs;
    for (int r = 0; r < reps; ++r) {
        // Every repetition registers the same users afresh.
        quorbench::OnWorker(thread, [&] {
            for (int i = 0; i < users; ++i)
                if (CUserSIP* u = thread.server->GetUserPool().FindUser(quorbench::RegisterUser(i).c_str()))
                    thread.server->GetUserPool().Unregister(u);
        });
        const double before = CpuOf(RUSAGE_SELF);
        if (!RunSipp(port, users, rate)) {
            std::fprintf(stderr, "sipp against the server failed; see %s/sipp.log\n", dir);
            return 1;
        }
        ours.push_back((CpuOf(RUSAGE_SELF) - before) * 1e9 / users);

        pid_t k = StartKamailio(kamPort, users);
        if (k <= 0) {
            std::fprintf(stderr, "kamailio did not start; see %s/kamailio.log\n", dir);
            return 1;
        }
        const double idle = quorbench::ReapedCpu(k, true);
        k = StartKamailio(kamPort, users);
        if (k <= 0) {
            std::fprintf(stderr, "kamailio did not start; see %s/kamailio.log\n", dir);
            return 1;
        }
        const bool ok = RunSipp(kamPort, users, rate);
        const double loaded = quorbench::ReapedCpu(k, true);
        if (!ok) {
            std::fprintf(stderr, "sipp against kamailio failed; see %s\n", dir);
            return 1;
        }
        theirs.push_back(std::max(0.0, loaded - idle) * 1e9 / users);
    }
    long decided = 0;
    quorbench::OnWorker(thread, [&] { decided = thread.decided; });
    quorbench::StopRegistrar(thread);
    const double q = quorbench::Median(ours), k = quorbench::Median(theirs);
    std::printf("register-digest-udp quor cpu_ns_per_registration=%.1f decided=%ld\n", q, decided);
    std::printf("register-digest-udp kamailio cpu_ns_per_registration=%.1f\n", k);
    std::printf("register-digest-udp ratio quor_over_kamailio=%.3f users=%d rate=%d reps=%d\n", k > 0 ? q / k : 0.0,
                users, rate, reps);
    quorbench::RemoveRunDir(g_dir);
    return 0;
}
