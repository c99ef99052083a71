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
#include "bench/SipLoadSupport.h"
#include "sip/server/CMainServerSIP.h"
#include "sip/server/CRegisterSIP.h"

namespace {

using quorbench::CpuOf;
using quorbench::kKamailio;
using quorbench::kSipp;
using quorbench::Spawn;
using quorbench::Wait;

constexpr int kDecide = 2;

CMainServerSIP* g_server = nullptr;

// The host: each registration is decided by a job of its own on the server
// thread, after the event has left it.
class Host : public quorbench::Worker {
public:
    long decided = 0;
    long refused = 0;

protected:
    void OnCall(int id, void* p1, std::intptr_t p2) override
    {
        if (id != kDecide) {
            quorbench::Worker::OnCall(id, p1, p2);
            return;
        }
        CRegisterSIP* t = g_server->GetRegisterPool().FindByRegId(static_cast<std::uint64_t>(p2));
        CUserSIP* user = t ? g_server->GetUserPool().FindUser(t->GetAccountName()) : nullptr;
        if (t && user && t->Authenticate(user) == 0)
            ++decided;
        else
            ++refused;
    }
};

class HostEvents : public quorbench::QuietServerEvents {
public:
    explicit HostEvents(Host& host) : m_host(host) {}
    void OnRegisterUser(const char*, const char*, const char*, const char*, int, std::uint64_t regId) override
    {
        m_host.PostCall(kDecide, nullptr, static_cast<std::intptr_t>(regId), false, false);
    }

private:
    Host& m_host;
};

std::string g_dir;

bool RunSipp(int port, int calls, int rate, const std::string& users, int timeoutSeconds = 120)
{
    const pid_t pid = Spawn({kSipp, "127.0.0.1:" + std::to_string(port), "-sf", g_dir + "/register.xml", "-inf",
                             users, "-t", "u1", "-m", std::to_string(calls), "-r", std::to_string(rate), "-i",
                             "127.0.0.1", "-nostdin", "-buff_size", "4194304", "-timeout", std::to_string(timeoutSeconds) + "s", "-timeout_error"},
                            g_dir + "/sipp.log");
    return pid > 0 && Wait(pid) == 0;
}

// The password of user number i; kamailio's config derives it the same way.
std::string Password(int i) { return "pw-u" + std::to_string(i); }

void WriteFiles(int users)
{
    std::ofstream(g_dir + "/register.xml") << R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="register">
  <send><![CDATA[
      REGISTER sip:[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch];rport
      From: <sip:[field0]@[remote_ip]>;tag=[pid]b[call_number]
      To: <sip:[field0]@[remote_ip]>
      Call-ID: [call_id]
      CSeq: 1 REGISTER
      Contact: <sip:[field0]@[local_ip]:[local_port]>
      Expires: 3600
      Max-Forwards: 70
      Content-Length: 0

  ]]></send>
  <recv response="100" optional="true"/>
  <recv response="401" auth="true"/>
  <send><![CDATA[
      REGISTER sip:[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch];rport
      From: <sip:[field0]@[remote_ip]>;tag=[pid]b[call_number]
      To: <sip:[field0]@[remote_ip]>
      Call-ID: [call_id]
      CSeq: 2 REGISTER
      Contact: <sip:[field0]@[local_ip]:[local_port]>
      Expires: 3600
      Max-Forwards: 70
      [field2]
      Content-Length: 0

  ]]></send>
  <recv response="100" optional="true"/>
  <recv response="200"/>
</scenario>
)";
    // sipp 3.6 cannot nest a field inside its authentication keyword (it
    // ends the keyword at the field's bracket and sends a line that is no
    // header, which a registrar must refuse); a field may hold the whole
    // keyword instead.
    std::ofstream csv(g_dir + "/users.csv");
    csv << "SEQUENTIAL\n";
    for (int i = 0; i < users; ++i)
        csv << "u" << i << ";" << Password(i) << ";[authentication username=u" << i << " password=" << Password(i)
            << "]\n";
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
        if (RunSipp(port, 1, 1, g_dir + "/users.csv", 2))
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
    WriteFiles(users);

    Host thread;
    HostEvents events(thread);
    if (!thread.StartThreadEx("xQuorServerThreadSIP", 4000000, false))
        return 1;
    int port = -1;
    quorbench::OnWorker(thread, [&] {
        g_server = new CMainServerSIP;
        g_server->Start(&events);
        for (int i = 0; i < users; ++i)
            g_server->GetUserPool().AddUser(("u" + std::to_string(i)).c_str(), Password(i).c_str(), "");
        port = quorbench::OpenLoopbackUdp(*g_server);
    });
    if (port <= 0) {
        std::fprintf(stderr, "the server did not open UDP\n");
        return 1;
    }
    const int kamPort = port + 1;
    const std::string csv = g_dir + "/users.csv";

    std::vector<double> ours, theirs;
    for (int r = 0; r < reps; ++r) {
        // Every repetition registers the same users afresh.
        quorbench::OnWorker(thread, [&] {
            for (int i = 0; i < users; ++i)
                if (CUserSIP* u = g_server->GetUserPool().FindUser(("u" + std::to_string(i)).c_str()))
                    g_server->GetUserPool().Unregister(u);
        });
        const double before = CpuOf(RUSAGE_SELF);
        if (!RunSipp(port, users, rate, csv)) {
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
        const bool ok = RunSipp(kamPort, users, rate, csv);
        const double loaded = quorbench::ReapedCpu(k, true);
        if (!ok) {
            std::fprintf(stderr, "sipp against kamailio failed; see %s\n", dir);
            return 1;
        }
        theirs.push_back(std::max(0.0, loaded - idle) * 1e9 / users);
    }
    long decided = 0;
    quorbench::OnWorker(thread, [&] {
        decided = thread.decided;
        g_server->Stop();
        delete g_server;
    });
    const double q = quorbench::Median(ours), k = quorbench::Median(theirs);
    std::printf("register-digest-udp quor cpu_ns_per_registration=%.1f decided=%ld\n", q, decided);
    std::printf("register-digest-udp kamailio cpu_ns_per_registration=%.1f\n", k);
    std::printf("register-digest-udp ratio quor_over_kamailio=%.3f users=%d rate=%d reps=%d\n", k > 0 ? q / k : 0.0,
                users, rate, reps);
    quorbench::RemoveRunDir(g_dir);
    return 0;
}
