/*
 * Hands out CSeq numbers from one atomic counter without a lock, seeding it on first use.
 */
#include "sip/server/CSeqSequenceSIP.h"

#include "sip/message/sip_identifiers.h"

std::uint32_t CSeqSequenceSIP::Following(std::uint32_t value)
{
    // 0x7FFFFFFE gives 0x7FFFFFFF, whose successor would reach kEnd and so becomes 1.
    return value + 1 >= kEnd || value == 0 ? 1 : value + 1;
}

int CSeqSequenceSIP::Next()
{
    std::uint32_t value = m_next.load(std::memory_order_relaxed);
    if (value == 0) {
        const std::uint32_t first = 1 + sip_random32() % (kStartBound - 1);
        // Only the first taker seeds; a loser reads the winner's value.
        if (m_next.compare_exchange_strong(value, first, std::memory_order_relaxed))
            value = first;
    }
    std::uint32_t following;
    // A failed exchange reloads value, so following is computed again each round.
    do {
        following = Following(value);
    } while (!m_next.compare_exchange_weak(value, following, std::memory_order_relaxed));
    return static_cast<int>(value);
}
