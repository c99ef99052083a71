// CPU per call of the SIP server object against a sipp UAS, both answering
// the same sipp UAC load at the same fixed rate in the same run: INVITE with
// SDP, 100, 180, 200 with SDP, ACK, then a BYE from the answering side and
// its 200; no RTP. Our host accepts every incoming call (through a catch-all
// line without password) and hangs up once it connected, each by a job
// posted back to the server thread after the event, as the layer above
// does. Our figure is this process's CPU time over the run (server,
// transport and media threads); sipp's is the CPU time of the UAS process,
// less that of a start and stop without load. Prints one line per side and
// the ratio. With --ceiling it then looks for each side's ceiling: the
// highest rate (calls per second, doubled from 250, then halved back towards
// the first rate that failed) at which two seconds of calls all succeed.
//
//   bench_call_load [--reps N] [--calls C] [--rate R] [--ceiling]
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/BenchWorker.h"
#include "bench/CallHostSupport.h"
#include "sip/server/CLineSIP.h"
#include "sip/server/CMainServerSIP.h"

namespace {

using quorbench::CpuOf;
using quorbench::kSipp;
using quorbench::Spawn;
using quorbench::Wait;

std::string g_dir;

bool RunUac(int port, int calls, int rate, int timeoutSeconds = 120)
{
    const pid_t pid = Spawn({kSipp, "127.0.0.1:" + std::to_string(port), "-sf", g_dir + "/uac.xml", "-t", "u1", "-m",
                             std::to_string(calls), "-r", std::to_string(rate), "-i", "127.0.0.1", "-s", "agent",
                             "-nostdin", "-buff_size", "4194304", "-timeout", std::to_string(timeoutSeconds) + "s",
                             "-timeout_error"},
                            g_dir + "/uac.log");
    return pid > 0 && Wait(pid) == 0;
}

// The highest rate at which two seconds' worth of calls all succeed against
// port; startPeer (when given) starts the answering side for each attempt
// and reaps it after.
int Ceiling(int port, const std::function<pid_t(int)>& startPeer)
{
    const auto attempt = [&](int rate) {
        const int calls = rate * 2;
        const pid_t peer = startPeer ? startPeer(calls) : 0;
        if (peer)
            usleep(300000);
        bool ok = RunUac(port, calls, rate, 10);
        if (peer) {
            int rc = -1;
            quorbench::ReapedCpu(peer, true, &rc);
        }
        // Calls of a failed attempt may still be closing: they get a moment
        // before the next attempt counts its own.
        if (!ok)
            sleep(3);
        return ok;
    };
    int good = 0, bad = 0;
    for (int rate = 250; rate <= 64000; rate *= 2) {
        if (!attempt(rate)) {
            bad = rate;
            break;
        }
        good = rate;
    }
    if (!bad)
        return good;
    for (int step = 0; step < 3 && bad - good > good / 8; ++step) {
        const int mid = (good + bad) / 2;
        if (attempt(mid))
            good = mid;
        else
            bad = mid;
    }
    return good;
}

pid_t StartUas(int port, int calls)
{
    return Spawn({kSipp, "-sf", g_dir + "/uas.xml", "-t", "u1", "-p", std::to_string(port), "-m",
                  std::to_string(calls), "-i", "127.0.0.1", "-nostdin", "-buff_size", "4194304", "-timeout", "120s",
                  "-timeout_error"},
                 g_dir + "/uas.log");
}

void WriteScenarios()
{
    quorbench::WriteCallUac(g_dir + "/uac.xml");
    std::ofstream(g_dir + "/uas.xml") << R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="uas-call">
  <recv request="INVITE"/>
  <send><![CDATA[
      SIP/2.0 100 Trying
      [last_Via:]
      [last_From:]
      [last_To:]
      [last_Call-ID:]
      [last_CSeq:]
      Content-Length: 0

  ]]></send>
  <send><![CDATA[
      SIP/2.0 180 Ringing
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]u[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      Content-Length: 0

  ]]></send>
  <send><![CDATA[
      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]u[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      Contact: <sip:agent@[local_ip]:[local_port]>
      Content-Type: application/sdp
      Content-Length: [len]

      v=0
      o=agent 1 1 IN IP4 [local_ip]
      s=-
      c=IN IP4 [local_ip]
      t=0 0
      m=audio 4002 RTP/AVP 0 8
      a=sendrecv

  ]]></send>
  <recv request="ACK"/>
  <send><![CDATA[
      BYE sip:caller@[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: <sip:agent@[local_ip]>;tag=[pid]u[call_number]
      To: <sip:caller@[remote_ip]>;tag=[pid]b[call_number]
      Call-ID: [call_id]
      CSeq: 2 BYE
      Max-Forwards: 70
      Content-Length: 0

  ]]></send>
  <recv response="200"/>
</scenario>
)";
}

}  // namespace

int main(int argc, char** argv)
{
    int reps = 3, minMs = 1, calls = 2000, rate = 200;
    quorbench::ReadRepsMinMs(argc, argv, reps, minMs);
    quorbench::ReadLoadOptions(argc, argv, "--calls", calls, rate);
    bool ceiling = false;
    for (int i = 1; i < argc; ++i)
        ceiling = ceiling || !std::strcmp(argv[i], "--ceiling");
    if (access(kSipp, X_OK) != 0) {
        std::fprintf(stderr, "needs %s\n", kSipp);
        return 1;
    }
    g_dir = quorbench::MakeRunDir("quor-bench-calls");
    if (g_dir.empty())
        return 1;
    const char* dir = g_dir.c_str();
    WriteScenarios();

    quorbench::CallHost host;
    quorbench::CallHostEvents events(host);
    if (!host.StartThreadEx("xQuorServerThreadSIP", 4000000, false))
        return 1;
    int port = -1;
    quorbench::OnWorker(host, [&] {
        host.server = new CMainServerSIP;
        host.server->Start(&events);
        host.server->GetLines().Add(new CLineSIP(1, 0, "<sip:any@127.0.0.1>", "any", "any", "", "127.0.0.1",
                                              CLineSIP::kCatchAllAddress, -1));
        port = quorbench::OpenLoopbackUdp(*host.server);
    });
    if (port <= 0) {
        std::fprintf(stderr, "the server did not open UDP\n");
        return 1;
    }
    const int uasPort = port + 1;

    std::vector<double> ours, theirs;
    for (int r = 0; r < reps; ++r) {
        const double before = CpuOf(RUSAGE_SELF);
        if (!RunUac(port, calls, rate)) {
            std::fprintf(stderr, "sipp against the server failed; see %s/uac.log\n", dir);
            return 1;
        }
        ours.push_back((CpuOf(RUSAGE_SELF) - before) * 1e9 / calls);

        // The answering sipp's start and stop without load, then with it.
        pid_t uas = StartUas(uasPort, calls);
        usleep(300000);
        const double idle = quorbench::ReapedCpu(uas, true);
        uas = StartUas(uasPort, calls);
        usleep(300000);
        const bool ok = RunUac(uasPort, calls, rate);
        int rc = -1;
        const double loaded = quorbench::ReapedCpu(uas, false, &rc);
        if (!ok || rc != 0) {
            std::fprintf(stderr, "sipp against the sipp UAS failed; see %s\n", dir);
            return 1;
        }
        theirs.push_back(std::max(0.0, loaded - idle) * 1e9 / calls);
    }
    int oursCeiling = 0, theirsCeiling = 0;
    if (ceiling) {
        oursCeiling = Ceiling(port, nullptr);
        theirsCeiling = Ceiling(uasPort, [&](int n) { return StartUas(uasPort, n); });
    }
    long accepted = 0, refused = 0;
    quorbench::OnWorker(host, [&] {
        accepted = host.accepted;
        refused = host.refusedCalls;
        host.server->Stop();
        delete host.server;
    });
    const double q = quorbench::Median(ours), s = quorbench::Median(theirs);
    std::printf("call-udp quor cpu_ns_per_call=%.1f accepted=%ld refused=%ld\n", q, accepted, refused);
    std::printf("call-udp sipp_uas cpu_ns_per_call=%.1f\n", s);
    std::printf("call-udp ratio quor_over_sipp_uas=%.3f calls=%d rate=%d reps=%d\n", s > 0 ? q / s : 0.0, calls,
                rate, reps);
    if (ceiling)
        std::printf("call-udp ceiling quor_calls_per_s=%d sipp_uas_calls_per_s=%d ratio=%.3f\n", oursCeiling,
                    theirsCeiling, theirsCeiling > 0 ? static_cast<double>(oursCeiling) / theirsCeiling : 0.0);
    quorbench::RemoveRunDir(g_dir);
    return 0;
}
