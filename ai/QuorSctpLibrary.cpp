/*
 * Keeps one usrsctp instance for the process behind a start count and a running flag. Both are
 * guarded by one mutex, and they can differ when the library refuses to finish.
 */
#include "ai/QuorSctpLibrary.h"

#include <usrsctp.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "ai/CQuorMainSCTP.h"

namespace {

constexpr int kFinishAttempts = 500;
// 500 attempts with 10 ms pauses wait about five seconds. The mutex stays held meanwhile, so the
// other functions here block.
constexpr auto kFinishPause = std::chrono::milliseconds(10);

std::mutex g_mutex;
int g_count = 0;
bool g_running = false;

}  // namespace

bool quor_sctp_startup()
{
    std::lock_guard lock(g_mutex);
    ++g_count;
    if (!g_running) {
        usrsctp_init(0, &QuorWebRTC::CQuorMainSCTP::OnConnOutput, nullptr);
        usrsctp_sysctl_set_sctp_blackhole(2);
        usrsctp_sysctl_set_sctp_no_csum_on_loopback(0);
        g_running = true;
    }
    return g_running;
}

void quor_sctp_shutdown()
{
    std::lock_guard lock(g_mutex);
    // Keeps the count from going below zero.
    if (g_count == 0)
        return;
    if (--g_count > 0 || !g_running)
        return;
    // Closed sockets take a moment to leave the library's lists (their timers
    // run out on the library's own thread).
    for (int attempt = 0; attempt < kFinishAttempts; ++attempt) {
        if (usrsctp_finish() == 0) {
            g_running = false;
            return;
        }
        std::this_thread::sleep_for(kFinishPause);
    }
}

int quor_sctp_startup_count()
{
    std::lock_guard lock(g_mutex);
    return g_count;
}

bool quor_sctp_running()
{
    std::lock_guard lock(g_mutex);
    return g_running;
}
