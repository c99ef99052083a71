/*
 * Both public clocks go through one helper that folds a timespec into a single nanosecond count.
 */
#include "platform/Clock.h"

#include <time.h>

namespace quor::platform {

namespace {

std::int64_t Now(clockid_t clock)
{
    timespec ts{};
    ::clock_gettime(clock, &ts);
    // Widened before multiplying, so a 32-bit time_t cannot overflow; 2 s and 5 ns give
    // 2000000005.
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

std::int64_t MonotonicNowNs()
{
    return Now(CLOCK_MONOTONIC);
}

std::int64_t RealtimeNowNs()
{
    return Now(CLOCK_REALTIME);
}

}  // namespace quor::platform
