#pragma once
#include <cstddef>

namespace quor::platform {

// Processors online now; at least 1, also when the system cannot tell.
int OnlineProcessorCount();

// Bytes the process's heap has handed out and not taken back, as its
// allocator counts them (the sanitizers' allocator under a sanitizer build).
std::size_t HeapBytesInUse();

}  // namespace quor::platform
