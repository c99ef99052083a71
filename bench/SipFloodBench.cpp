// One source flooding the SIP server with OPTIONS as fast as it can send
// them, from an address of its own (127.0.0.2), while a sipp phone on
// 127.0.0.1 registers with digest and then calls through a catch-all line
// (INVITE to 200, no media). The phone's registration time (first REGISTER
// to the 200 that follows the challenge) and call set-up time (INVITE to
// 200) are sipp's own response-time measures; each is printed without the
// flood and under it, with the ratio loaded / unloaded, the rate the flood
// reached and the messages the server dropped.
//
//   bench_sip_flood [--rounds N]
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/CallHostSupport.h"
#include "sip/server/CLineSIP.h"

namespace {

using quorbench::kSipp;
using quorbench::Spawn;
using quorbench::Wait;

std::string g_dir;
volatile sig_atomic_t g_stop = 0;

void OnStop(int) { g_stop = 1; }

// The flooding source: its own process, so its CPU is not the server's.
// Writes "<sent> <seconds>" to path when told to stop.
pid_t StartFlood(int port, const std::string& path)
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    signal(SIGTERM, OnStop);
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7F000002);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(0x7F000001);
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
        _exit(1);
    const auto start = std::chrono::steady_clock::now();
    long sent = 0;
    char text[512];
    while (!g_stop) {
        const int n = std::snprintf(text, sizeof text,
                                    "OPTIONS sip:flood@127.0.0.1:%d SIP/2.0\r\n"
                                    "Via: SIP/2.0/UDP 127.0.0.2:9;branch=z9hG4bKfl%ld\r\n"
                                    "From: <sip:flood@127.0.0.2>;tag=fl\r\nTo: <sip:x@127.0.0.1>\r\n"
                                    "Call-ID: flood-%ld\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\n"
                                    "Content-Length: 0\r\n\r\n",
                                    port, sent, sent);
        if (send(s, text, static_cast<std::size_t>(n), 0) > 0)
            ++sent;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::ofstream(path) << sent << " " << seconds << "\n";
    _exit(0);
}

// Marks the first send of a scenario file and its final 200 as sipp's
// response-time measure 1.
void TimeScenario(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    s.replace(s.find("<send>"), 6, "<send start_rtd=\"1\">");
    const std::string last = "<recv response=\"200\"";
    s.insert(s.rfind(last) + last.size(), " rtd=\"1\"");
    std::ofstream(path) << s;
}

// The mean of the response times (ms) in the sipp rtt files of the run
// folder; the files are removed. -1 when there are none.
double TakeResponseTimes()
{
    double sum = 0;
    long count = 0;
    DIR* d = opendir(g_dir.c_str());
    std::vector<std::string> files;
    while (dirent* e = d ? readdir(d) : nullptr) {
        const std::string name = e->d_name;
        if (name.size() > 8 && name.compare(name.size() - 8, 8, "_rtt.csv") == 0)
            files.push_back(g_dir + "/" + name);
    }
    if (d)
        closedir(d);
    for (const std::string& f : files) {
        std::ifstream in(f);
        std::string line;
        while (std::getline(in, line)) {
            // Date_ms;response_time_ms;rtd_no: the second field.
            std::vector<std::string> fields;
            std::stringstream ss(line);
            for (std::string field; std::getline(ss, field, ';');)
                fields.push_back(field);
            if (fields.size() < 3 || fields[1].empty() || !std::isdigit(static_cast<unsigned char>(fields[1][0])))
                continue;
            sum += std::atof(fields[1].c_str());
            ++count;
        }
        std::remove(f.c_str());
    }
    return count ? sum / static_cast<double>(count) : -1;
}

// The datagrams the kernel dropped for the UDP socket bound to port, from
// /proc/net/udp (its last column); -1 when the socket is not listed.
long KernelDrops(int port)
{
    std::ifstream in("/proc/net/udp");
    std::string line;
    char local[16];
    std::snprintf(local, sizeof local, ":%04X ", port);
    while (std::getline(in, line)) {
        if (line.find(local) == std::string::npos || line.find(local) > 20)
            continue;
        const std::size_t last = line.find_last_not_of(' ');
        const std::size_t space = line.rfind(' ', last);
        return std::atol(line.c_str() + space + 1);
    }
    return -1;
}

struct Times {
    double registerMs = -1;
    double callMs = -1;
};

bool Measure(int port, int rounds, Times& out)
{
    const std::vector<std::string> rtt{"-trace_rtt", "-rtt_freq", "1"};
    std::vector<std::string> reg{"-p", std::to_string(port + 1)};
    reg.insert(reg.end(), rtt.begin(), rtt.end());
    if (!quorbench::RunRegisterSipp(g_dir, port, rounds, 5, 60, 1000, reg))
        return false;
    out.registerMs = TakeResponseTimes();
    std::vector<std::string> call{kSipp, "127.0.0.1:" + std::to_string(port), "-sf", g_dir + "/uac.xml", "-t", "u1",
                                  "-m", std::to_string(rounds), "-r", "5", "-i", "127.0.0.1", "-p",
                                  std::to_string(port + 2), "-s", "agent", "-nostdin", "-timeout", "60s",
                                  "-timeout_error"};
    call.insert(call.end(), rtt.begin(), rtt.end());
    const pid_t pid = Spawn(call, g_dir + "/uac.log");
    if (pid <= 0 || Wait(pid) != 0)
        return false;
    out.callMs = TakeResponseTimes();
    return out.registerMs >= 0 && out.callMs >= 0;
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = 20;
    for (int i = 1; i + 1 < argc; ++i)
        if (!std::strcmp(argv[i], "--rounds"))
            rounds = std::max(1, std::atoi(argv[i + 1]));
    if (access(kSipp, X_OK) != 0) {
        std::fprintf(stderr, "needs %s\n", kSipp);
        return 1;
    }
    g_dir = quorbench::MakeRunDir("quor-bench-sip-flood");
    // sipp writes its response-time files where it runs.
    if (g_dir.empty() || chdir(g_dir.c_str()) != 0)
        return 1;
    quorbench::WriteRegisterFiles(g_dir, 1);
    TimeScenario(g_dir + "/register.xml");
    quorbench::WriteCallUac(g_dir + "/uac.xml");
    TimeScenario(g_dir + "/uac.xml");

    quorbench::CallHost host;
    quorbench::CallHostEvents events(host);
    const int port = quorbench::StartRegistrar(host, events, 1);
    if (port <= 0) {
        std::fprintf(stderr, "the server did not open UDP\n");
        return 1;
    }
    quorbench::OnWorker(host, [&] {
        host.server->GetLines().Add(new CLineSIP(1, 0, "<sip:any@127.0.0.1>", "any", "any", "", "127.0.0.1",
                                                 CLineSIP::kCatchAllAddress, -1));
    });

    Times idle, loaded;
    if (!Measure(port, rounds, idle)) {
        std::fprintf(stderr, "the phone failed without the flood; see %s\n", g_dir.c_str());
        return 1;
    }
    const std::string floodLog = g_dir + "/flood.txt";
    const pid_t flood = StartFlood(port, floodLog);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const bool ok = Measure(port, rounds, loaded);
    kill(flood, SIGTERM);
    Wait(flood);
    long sent = 0;
    double seconds = 0;
    std::ifstream(floodLog) >> sent >> seconds;
    const long kernelDrops = KernelDrops(port);
    std::uint64_t dropped = 0;
    quorbench::OnWorker(host, [&] { dropped = host.server->GetRecvDropCount(); });
    quorbench::StopRegistrar(host);
    if (!ok) {
        std::fprintf(stderr, "the phone failed under the flood; see %s\n", g_dir.c_str());
        return 1;
    }
    std::printf("sip-flood unloaded register_ms=%.2f call_setup_ms=%.2f rounds=%d\n", idle.registerMs, idle.callMs,
                rounds);
    std::printf("sip-flood loaded register_ms=%.2f call_setup_ms=%.2f flood_rps=%.0f dropped=%llu kernel_drops=%ld\n",
                loaded.registerMs, loaded.callMs, seconds > 0 ? sent / seconds : 0.0,
                static_cast<unsigned long long>(dropped), kernelDrops);
    std::printf("sip-flood ratio register_loaded_over_unloaded=%.2f call_loaded_over_unloaded=%.2f\n",
                loaded.registerMs / std::max(idle.registerMs, 0.001), loaded.callMs / std::max(idle.callMs, 0.001));
    if (chdir("/") == 0)
        quorbench::RemoveRunDir(g_dir);
    return 0;
}
