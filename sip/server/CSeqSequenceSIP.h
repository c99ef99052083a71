#pragma once
#include <atomic>
#include <cstdint>

// One process-wide sequence of CSeq numbers for one kind of out-of-dialog
// request (REGISTER of the lines, standalone NOTIFY, ...). It starts at a
// random value the first time a number is taken, so a restarted process
// does not repeat the CSeqs a peer saw on a Call-ID, and that start lies
// well below 2^31, so a long run does not reach the wrap. CSeq numbers must
// stay below 2^31 (RFC 3261 section 8.1.1.5): the sequence wraps to 1 first
// and never gives 0. Any thread; the components of one process share it.
class CSeqSequenceSIP {
public:
    static constexpr std::uint32_t kEnd = 0x80000000u;               // 2^31: never reached
    static constexpr std::uint32_t kStartBound = kEnd - (1u << 20);  // a first value lies below

    constexpr CSeqSequenceSIP() = default;

    int Next();
    // The value that follows value in a sequence.
    static std::uint32_t Following(std::uint32_t value);

private:
    // 0 until the first number is taken.
    std::atomic<std::uint32_t> m_next{0};
};
