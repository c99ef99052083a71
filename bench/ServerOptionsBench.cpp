// CPU per OPTIONS request of the SIP server object against kamailio
// (children=1, a stateless 200 from sl_send_reply), both driven by the same
// sipp OPTIONS scenario at the same fixed rate in the same run. Our figure
// is this process's CPU time (the server, receive and build threads) over
// the run; kamailio's is the CPU time of its processes, less that of a start
// and stop without load. Prints one line per side and the ratio.
//
//   bench_server_options [--reps N] [--calls C] [--rate R]
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/BenchWorker.h"
#include "sip/server/CMainServerSIP.h"
#include "sip/server/IServerEventSIP.h"

namespace {

constexpr const char* kSipp = "/usr/bin/sipp";
constexpr const char* kKamailio = "/usr/sbin/kamailio";

class NoEvents : public IServerEventSIP {
public:
    void OnDiagnosticSentSIP(const char*, const char*, int) override {}
    void OnDiagnosticRecvSIP(const char*, const char*, int) override {}
    void OnQuorErrorCode(std::uint32_t, int, const char*) override {}
};

// Runs f on the worker and returns once it has run.
void OnWorker(quorbench::Worker& w, const std::function<void()>& f)
{
    std::function<void()> fn = f;
    w.PostCall(1, &fn, 0, true, false);
}

double Seconds(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

double CpuOf(int who)
{
    rusage u{};
    getrusage(who, &u);
    return Seconds(u.ru_utime) + Seconds(u.ru_stime);
}

pid_t Spawn(const std::vector<std::string>& args, const std::string& log)
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        FILE* f = std::freopen(log.c_str(), "w", stdout);
        (void)f;
        dup2(1, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

int Wait(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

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

using quorbench::Median;

}  // namespace

int main(int argc, char** argv)
{
    int reps = 3, minMs = 1, calls = 5000, rate = 2000;
    quorbench::ReadRepsMinMs(argc, argv, reps, minMs);
    for (int i = 1; i + 1 < argc; ++i) {
        if (!std::strcmp(argv[i], "--calls"))
            calls = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--rate"))
            rate = std::max(1, std::atoi(argv[++i]));
    }
    if (access(kSipp, X_OK) != 0 || access(kKamailio, X_OK) != 0) {
        std::fprintf(stderr, "needs %s and %s\n", kSipp, kKamailio);
        return 1;
    }
    char dir[] = "/tmp/quor-bench-options-XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    g_dir = dir;
    WriteScenario();

    NoEvents events;
    quorbench::Worker thread;
    if (!thread.StartThreadEx("xQuorServerThreadSIP", 4000000, false))
        return 1;
    CMainServerSIP* server = nullptr;
    int port = -1;
    OnWorker(thread, [&] {
        server = new CMainServerSIP;
        server->Start(&events);
        CQuorString ip;
        if (server->OpenNetwork(0, "127.0.0.1", 0, ""))
            server->GetListenAddr(0, "127.0.0.1", ip, port);
    });
    if (port <= 0) {
        std::fprintf(stderr, "the server did not open UDP\n");
        return 1;
    }
    const int kamPort = port + 1;

    std::vector<double> ours, theirs;
    for (int r = 0; r < reps; ++r) {
        double before = CpuOf(RUSAGE_SELF);
        if (!RunSipp(port, calls, rate)) {
            std::fprintf(stderr, "sipp against the server failed; see %s/sipp.log\n", dir);
            return 1;
        }
        ours.push_back((CpuOf(RUSAGE_SELF) - before) * 1e9 / calls);

        // kamailio's start and stop without load, then with it.
        pid_t k = StartKamailio(kamPort);
        before = CpuOf(RUSAGE_CHILDREN);
        kill(k, SIGTERM);
        Wait(k);
        const double idle = CpuOf(RUSAGE_CHILDREN) - before;
        k = StartKamailio(kamPort);
        const bool ok = RunSipp(kamPort, calls, rate);
        before = CpuOf(RUSAGE_CHILDREN);
        kill(k, SIGTERM);
        Wait(k);
        if (!ok) {
            std::fprintf(stderr, "sipp against kamailio failed; see %s\n", dir);
            return 1;
        }
        theirs.push_back(std::max(0.0, CpuOf(RUSAGE_CHILDREN) - before - idle) * 1e9 / calls);
    }
    OnWorker(thread, [&] {
        server->Stop();
        delete server;
    });
    const double q = Median(ours), k = Median(theirs);
    std::printf("options-udp quor cpu_ns_per_request=%.1f\n", q);
    std::printf("options-udp kamailio cpu_ns_per_request=%.1f\n", k);
    std::printf("options-udp ratio quor_over_kamailio=%.3f calls=%d rate=%d reps=%d\n", k > 0 ? q / k : 0.0, calls,
                rate, reps);
    std::system(("rm -rf '" + g_dir + "'").c_str());
    return 0;
}
