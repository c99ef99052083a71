// What the benchmarks share that load the SIP server object with sipp and
// set it against an outside peer under the same load: the server thread's
// quiet events, the peer processes and the CPU time they cost.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/BenchWorker.h"
#include "sip/server/CMainServerSIP.h"
#include "sip/server/IServerEventSIP.h"

namespace quorbench {

constexpr const char* kSipp = "/usr/bin/sipp";
constexpr const char* kKamailio = "/usr/sbin/kamailio";

// The events a load run has no use for; a host that decides on some of
// them derives from this.
class QuietServerEvents : public IServerEventSIP {
public:
    void OnDiagnosticSentSIP(const char*, const char*, int) override {}
    void OnDiagnosticRecvSIP(const char*, const char*, int) override {}
    void OnQuorErrorCode(std::uint32_t, int, const char*) override {}
};

// Runs f on the worker and returns once it has run.
inline void OnWorker(Worker& w, const std::function<void()>& f)
{
    std::function<void()> fn = f;
    w.PostCall(1, &fn, 0, true, false);
}

// User plus system CPU seconds of RUSAGE_SELF or RUSAGE_CHILDREN.
inline double CpuOf(int who)
{
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    rusage u{};
    getrusage(who, &u);
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// Starts args[0] (a full path) with stdout and stderr in the file log; the
// pid, or -1 when the fork fails.
inline pid_t Spawn(const std::vector<std::string>& args, const std::string& log)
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

// Reaps pid; its exit code, or -1 when it did not exit by itself.
inline int Wait(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The CPU seconds a peer process cost over its whole life: RUSAGE_CHILDREN
// counts a child only once it is reaped, so what it grows by across the reap
// is that child alone. Sends SIGTERM first when terminate is set; the exit
// code goes to *rc when given.
inline double ReapedCpu(pid_t pid, bool terminate, int* rc = nullptr)
{
    const double before = CpuOf(RUSAGE_CHILDREN);
    int code = -1;
    // A pid of -1 (a failed fork) would signal every process we may signal.
    if (pid > 0) {
        if (terminate)
            kill(pid, SIGTERM);
        code = Wait(pid);
    }
    if (rc)
        *rc = code;
    return CpuOf(RUSAGE_CHILDREN) - before;
}

// Opens UDP on 127.0.0.1 with a port of the system's choice; call it on the
// server thread. The port, or -1.
inline int OpenLoopbackUdp(CMainServerSIP& server)
{
    CQuorString ip;
    int port = -1;
    if (server.OpenNetwork(0, "127.0.0.1", 0, ""))
        server.GetListenAddr(0, "127.0.0.1", ip, port);
    return port;
}

// The options of a load run beside --reps and --min-ms: countOption N (the
// calls, requests or users) and --rate R, each at least 1.
inline void ReadLoadOptions(int argc, char** argv, const char* countOption, int& count, int& rate)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (!std::strcmp(argv[i], countOption))
            count = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--rate"))
            rate = std::max(1, std::atoi(argv[++i]));
    }
}

// A folder of its own under /tmp for the scenarios, configs and logs of one
// run, named after name; empty when it could not be made. A failed run leaves
// it behind for its logs; RemoveRunDir clears it after a good one.
inline std::string MakeRunDir(const char* name)
{
    std::string path = std::string("/tmp/") + name + "-XXXXXX";
    return mkdtemp(path.data()) ? path : std::string();
}

inline void RemoveRunDir(const std::string& path)
{
    if (!path.empty())
        std::system(("rm -rf '" + path + "'").c_str());
}

}  // namespace quorbench
