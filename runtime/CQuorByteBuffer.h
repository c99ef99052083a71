#pragma once
#include <cstdint>

// Append-only growable byte buffer. The capacity is always a whole number of
// grow steps (8 by default); it grows at least geometrically so that long
// runs of small appends stay linear.
class CQuorByteBuffer {
public:
    static constexpr int kDefaultGrowStep = 8;

    CQuorByteBuffer() = default;
    CQuorByteBuffer(const CQuorByteBuffer&) = delete;
    CQuorByteBuffer& operator=(const CQuorByteBuffer&) = delete;
    ~CQuorByteBuffer() { Free(); }

    // False (nothing appended) for a null pointer with n > 0, a negative n,
    // or a size beyond 2^31 - 1.
    bool Append(const void* bytes, int n);
    // Length 0; the memory stays.
    void Empty() { m_length = 0; }
    // Frees the memory; capacity and length 0, grow step back to 8.
    void Free();
    // Refused (false) for n <= 0.
    bool SetGrowStep(int n);

    const std::uint8_t* GetData() const { return m_data; }
    std::uint8_t* GetData() { return m_data; }
    int GetLength() const { return m_length; }
    int GetCapacity() const { return m_capacity; }
    int GetGrowStep() const { return m_growStep; }

private:
    std::uint8_t* m_data = nullptr;
    int m_capacity = 0;
    int m_length = 0;
    int m_growStep = kDefaultGrowStep;
};
