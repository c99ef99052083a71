#include "platform/StackBounds.h"

#include <pthread.h>

bool QuorGetCurrentStackBounds(QuorStackBounds& bounds)
{
    bounds = QuorStackBounds{};
    pthread_attr_t attr;
    // On the main thread glibc derives the size from RLIMIT_STACK, so the
    // reported range also covers pages the kernel has not mapped yet.
    if (pthread_getattr_np(pthread_self(), &attr) != 0)
        return false;
    void* addr = nullptr;
    size_t size = 0;
    const bool ok = pthread_attr_getstack(&attr, &addr, &size) == 0 && addr != nullptr && size != 0;
    pthread_attr_destroy(&attr);
    if (!ok)
        return false;
    bounds.low = reinterpret_cast<std::uintptr_t>(addr);
    bounds.high = bounds.low + size;
    return true;
}
