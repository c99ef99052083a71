#pragma once
#include <cstdint>

// Growable circular byte buffer of the media paths. Grows by whole grow
// steps (160 bytes by default) to hold what is written; nothing written is
// ever dropped. Not locked: one thread at a time.
class CQuorRingBuffer {
public:
    static constexpr int kDefaultGrowStep = 160;

    CQuorRingBuffer();
    CQuorRingBuffer(const CQuorRingBuffer&) = delete;
    CQuorRingBuffer& operator=(const CQuorRingBuffer&) = delete;
    ~CQuorRingBuffer();

    // False (nothing written) for a null pointer, n <= 0 or a size beyond 2^31 - 1.
    bool Write(const void* bytes, int n);
    // Takes up to n bytes in write order; returns the count taken.
    int Read(void* out, int n);
    int GetCount() const { return m_count; }
    bool HasAtLeast(int n) const { return m_count >= n; }
    bool IsEmpty() const { return m_count == 0; }
    int GetCapacity() const { return m_capacity; }
    // Drops the content and goes back to a buffer of the initial size.
    void Reset();
    // Initial size and capacity n, content dropped; refused (false) for n <= 0.
    bool SetSize(int n);
    // Refused (false) for n <= 0.
    bool SetGrowStep(int n);

private:
    std::uint8_t* m_buffer = nullptr;
    int m_capacity = 0;
    int m_count = 0;
    int m_write = 0;
    int m_read = 0;
    int m_growStep = kDefaultGrowStep;
    int m_initialSize = 1;
};
