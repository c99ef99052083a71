// A long run of the same users re-registering: U users, each registering
// again every P seconds (sipp at U registrations per P s, the users in turn),
// for M minutes. Every minute it prints this process's RSS, its CPU time per
// registration of that minute, the registration transactions alive and the
// users registered: from the second minute on, with the same users and the
// same rate, memory and CPU per registration must stay flat. The first minute
// registers every user anew through the host; the later ones refresh.
//
//   bench_registrar_soak [--users U] [--minutes M] [--period P]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/RegisterLoadSupport.h"

namespace {

// Resident set of this process in KiB.
long RssKiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

int IntOption(int argc, char** argv, const char* name, int fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (!std::strcmp(argv[i], name))
            return std::max(1, std::atoi(argv[i + 1]));
    return fallback;
}

}  // namespace

int main(int argc, char** argv)
{
    const int users = IntOption(argc, argv, "--users", 10000);
    const int minutes = IntOption(argc, argv, "--minutes", 10);
    const int period = IntOption(argc, argv, "--period", 30);
    if (access(quorbench::kSipp, X_OK) != 0) {
        std::fprintf(stderr, "needs %s\n", quorbench::kSipp);
        return 1;
    }
    const std::string dir = quorbench::MakeRunDir("quor-bench-registrar-soak");
    if (dir.empty())
        return 1;
    quorbench::WriteRegisterFiles(dir, users);

    quorbench::RegisterHost host;
    quorbench::RegisterHostEvents events(host);
    const int port = quorbench::StartRegistrar(host, events, 0);
    // What a user record costs before it registers: the server's RSS before
    // and after the users are added.
    const long rssEmpty = RssKiB();
    quorbench::OnWorker(host, [&] {
        for (int i = 0; i < users; ++i)
            host.server->GetUserPool().AddUser(quorbench::RegisterUser(i).c_str(),
                                               quorbench::RegisterPassword(i).c_str(), "");
    });
    const long rssUsers = RssKiB();
    std::printf("register-soak start rss_kib=%ld with_users_rss_kib=%ld bytes_per_user_record=%.0f\n", rssEmpty,
                rssUsers, static_cast<double>(rssUsers - rssEmpty) * 1024.0 / users);
    // Flushed before sipp is forked, or the child's copy of the buffer is
    // written a second time.
    std::fflush(stdout);
    if (port <= 0) {
        std::fprintf(stderr, "the server did not open UDP\n");
        return 1;
    }
    // The phones keep their address from one minute to the next, so the
    // later minutes are refreshes of the registrations the first one made.
    const std::vector<std::string> source{"-p", std::to_string(port + 1)};
    // sipp paces by whole calls per period: U per P seconds, 60 s worth a minute.
    const long perMinute = static_cast<long>(users) * 60 / period;
    long rssPrevious = rssUsers;
    for (int m = 1; m <= minutes; ++m) {
        const double before = quorbench::CpuOf(RUSAGE_SELF);
        if (!quorbench::RunRegisterSipp(dir, port, static_cast<int>(perMinute), users, 120, period * 1000,
                                        source)) {
            std::fprintf(stderr, "sipp failed in minute %d; see %s/sipp.log\n", m, dir.c_str());
            return 1;
        }
        const double cpu = quorbench::CpuOf(RUSAGE_SELF) - before;
        std::uint32_t transactions = 0, registered = 0;
        quorbench::OnWorker(host, [&] {
            transactions = host.server->GetRegisterPool().GetCount();
            registered = host.server->GetUserPool().GetRegisteredCount();
        });
        const long rss = RssKiB();
        std::printf("register-soak minute=%d rss_kib=%ld rss_growth_kib=%ld cpu_ns_per_registration=%.1f "
                    "transactions=%u registered=%u registrations=%ld\n",
                    m, rss, rss - rssPrevious, cpu * 1e9 / static_cast<double>(perMinute), transactions, registered,
                    perMinute);
        rssPrevious = rss;
        std::fflush(stdout);
    }
    quorbench::StopRegistrar(host);
    std::printf("register-soak users=%d period_s=%d minutes=%d\n", users, period, minutes);
    quorbench::RemoveRunDir(dir);
    return 0;
}
