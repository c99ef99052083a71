#include "media/QuorSrtpLibrary.h"

#include <srtp2/srtp.h>

#if QUOR_SRTP_OVER_NSS
#include <nss.h>
#endif

#include <mutex>

namespace {

std::mutex g_mutex;
int g_count = 0;
bool g_initialised = false;

#if QUOR_SRTP_OVER_NSS
// libsrtp2 built on NSS starts NSS itself, asking for its smallest tables.
// The token's session table is then a handful of buckets, and libsrtp2 opens
// a token session for every packet it protects or unprotects: each open
// walks a chain that grows with every live SRTP stream in the process, so a
// packet cost about 3 us at 10 streams and 20 us at 2,000. Started here
// first, without a database, NSS keeps its full-size tables for the whole
// process (libsrtp2's own start only adds a reference), and the per-packet
// cost at 2,000 streams falls to about a third.
NSSInitContext* g_nss = nullptr;

void StartNss()
{
    if (!g_nss)
        g_nss = NSS_InitContext("", "", "", "", nullptr,
                                NSS_INIT_READONLY | NSS_INIT_NOCERTDB | NSS_INIT_NOMODDB | NSS_INIT_FORCEOPEN
                                    | NSS_INIT_NOROOTINIT);
    // A failed start only leaves the choice of tables to libsrtp2.
}

void StopNss()
{
    if (g_nss && NSS_ShutdownContext(g_nss) == SECSuccess)
        g_nss = nullptr;
}
#else
void StartNss() {}
void StopNss() {}
#endif

} // namespace

bool quor_srtp_startup()
{
    std::lock_guard lock(g_mutex);
    ++g_count;
    if (!g_initialised) {
        StartNss();
        g_initialised = srtp_init() == srtp_err_status_ok;
    }
    return g_initialised;
}

void quor_srtp_shutdown()
{
    std::lock_guard lock(g_mutex);
    if (g_count == 0)
        return;
    if (--g_count == 0) {
        if (g_initialised) {
            srtp_shutdown();
            g_initialised = false;
        }
        StopNss();
    }
}

int quor_srtp_startup_count()
{
    std::lock_guard lock(g_mutex);
    return g_count;
}
