#pragma once
#include <cstdarg>
#include <cstdint>

// Static helpers of the runtime. They keep no state of their own apart from
// the process-wide random generator.
class CQuorSysUtil {
public:
    CQuorSysUtil() = delete;

    // --- pooled buffers and the stack (defined in CQuorThreadArena.cpp)

    // True when the address lies within the calling thread's stack.
    static bool IsOnCurrentStack(const void* address);
    // n usable bytes behind a one-byte header: 0 when the block was cut from
    // the calling thread's arena (the owner lives on this thread's stack and
    // the thread has an arena), else the header's own size for a heap block.
    // Throws std::bad_alloc when the heap is exhausted.
    static void* PoolAlloc(const void* owner, unsigned n);
    // As PoolAlloc, with the returned pointer aligned to align bytes (1, 2, 4,
    // 8 or 16); the header then takes align bytes so PoolFree still finds it.
    static void* PoolAllocAligned(const void* owner, unsigned n, unsigned align);
    // Frees a heap block of PoolAlloc; arena blocks wait for the next reset.
    static void PoolFree(void* p);
};
