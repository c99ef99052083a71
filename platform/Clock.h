#pragma once
#include <cstdint>

namespace quor::platform {

// Nanoseconds on the monotonic clock: for intervals, tick counts and timers.
std::int64_t MonotonicNowNs();
// Nanoseconds since the epoch on the wall clock, which may jump.
std::int64_t RealtimeNowNs();

}  // namespace quor::platform
