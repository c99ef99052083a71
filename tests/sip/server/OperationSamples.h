#pragma once
// Sample arguments for the rows of the server operation table, shared by
// the thread, API and library tests.
#include <cstdint>
#include <type_traits>

#include "runtime/CQuorDataBlock.h"
#include "runtime/CQuorString.h"

namespace quor_test {

// Distinct values per argument position and type, so an argument that
// arrives in the wrong slot shows.
template <class T>
T Sample(int position)
{
    static const char* const kTexts[] = {"t0", "t1", "t2", "t3", "t4", "t5", "t6",
                                         "t7", "t8", "t9", "t10", "t11", "t12", "t13"};
    if constexpr (std::is_same_v<T, const char*>)
        return kTexts[position];
    else if constexpr (std::is_same_v<T, bool>)
        return position % 2 == 1;
    else if constexpr (std::is_same_v<T, std::uint64_t>)
        return 0x100000000ull + static_cast<std::uint64_t>(position);
    else if constexpr (std::is_same_v<T, std::uint32_t>)
        return 0x80000000u + static_cast<std::uint32_t>(position);
    else if constexpr (std::is_integral_v<T>)
        return static_cast<T>(-100 - position);
    else if constexpr (std::is_pointer_v<T>) {
        // Out-texts and buffers: the caller's own objects, one per position.
        static std::remove_const_t<std::remove_pointer_t<T>> objects[14];
        return &objects[position];
    } else {
        static_assert(sizeof(T) == 0, "no sample for this argument type");
    }
}

}  // namespace quor_test
