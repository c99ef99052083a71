#pragma once
#include <cstdint>

// Stack limits of the calling thread, as the thread library reports them.
// low is the lowest usable address, high the address just past the top.
struct QuorStackBounds {
    std::uintptr_t low = 0;
    std::uintptr_t high = 0;
};

// False when the thread library cannot tell (the bounds are then left at 0).
bool QuorGetCurrentStackBounds(QuorStackBounds& bounds);
