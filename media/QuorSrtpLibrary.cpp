#include "media/QuorSrtpLibrary.h"

#include <srtp2/srtp.h>

#include <mutex>

namespace {

std::mutex g_mutex;
int g_count = 0;
bool g_initialised = false;

} // namespace

bool quor_srtp_startup()
{
    std::lock_guard lock(g_mutex);
    ++g_count;
    if (!g_initialised)
        g_initialised = srtp_init() == srtp_err_status_ok;
    return g_initialised;
}

void quor_srtp_shutdown()
{
    std::lock_guard lock(g_mutex);
    if (g_count == 0)
        return;
    if (--g_count == 0 && g_initialised) {
        srtp_shutdown();
        g_initialised = false;
    }
}

int quor_srtp_startup_count()
{
    std::lock_guard lock(g_mutex);
    return g_count;
}
