/*
 * Keeps a byte queue in one heap array, described by a read index, a write index and a stored
 * count. Write appends, first moving the content to a larger array when it would not fit, and Read
 * consumes; both copy in two parts where the range crosses the array's end. Reading never shrinks
 * the array; Reset, which SetSize also runs, does.
 */
#include "runtime/CQuorRingBuffer.h"

#include <cstring>

CQuorRingBuffer::CQuorRingBuffer()
    : m_buffer(new std::uint8_t[1]), m_capacity(1)
{
}

CQuorRingBuffer::~CQuorRingBuffer()
{
    delete[] m_buffer;
}

bool CQuorRingBuffer::Write(const void* bytes, int n)
{
    if (!bytes || n <= 0)
        return false;
    const std::int64_t need = std::int64_t(m_count) + n;
    if (need > 0x7fffffff)
        return false;
    if (need > m_capacity) {
        // Rounds the shortfall up to whole steps: capacity 1, need 200 and step 160 give (199 +
        // 159) / 160 = 2 steps, so 321 bytes.
        const std::int64_t steps = (need - m_capacity + m_growStep - 1) / m_growStep;
        std::int64_t cap = m_capacity + steps * m_growStep;
        if (cap > 0x7fffffff)
            cap = need;
        auto* p = new std::uint8_t[static_cast<size_t>(cap)];
        // Stored bytes move to the start of the new buffer in read order.
        const int first = m_capacity - m_read < m_count ? m_capacity - m_read : m_count;
        std::memcpy(p, m_buffer + m_read, static_cast<size_t>(first));
        std::memcpy(p + first, m_buffer, static_cast<size_t>(m_count - first));
        delete[] m_buffer;
        m_buffer = p;
        m_capacity = static_cast<int>(cap);
        m_read = 0;
        m_write = m_count;
    }
    const auto* src = static_cast<const std::uint8_t*>(bytes);
    const int first = m_capacity - m_write < n ? m_capacity - m_write : n;
    std::memcpy(m_buffer + m_write, src, static_cast<size_t>(first));
    std::memcpy(m_buffer, src + first, static_cast<size_t>(n - first));
    // Full and empty buffers both have equal indexes, so only m_count tells them apart.
    m_write = (m_write + n) % m_capacity;
    m_count += n;
    return true;
}

int CQuorRingBuffer::Read(void* out, int n)
{
    if (!out || n <= 0 || m_count == 0)
        return 0;
    const int take = n < m_count ? n : m_count;
    auto* dst = static_cast<std::uint8_t*>(out);
    const int first = m_capacity - m_read < take ? m_capacity - m_read : take;
    std::memcpy(dst, m_buffer + m_read, static_cast<size_t>(first));
    std::memcpy(dst + first, m_buffer, static_cast<size_t>(take - first));
    m_read = (m_read + take) % m_capacity;
    m_count -= take;
    return take;
}

void CQuorRingBuffer::Reset()
{
    // Allocated before the delete, so a throwing new leaves the old content intact.
    auto* p = new std::uint8_t[static_cast<size_t>(m_initialSize)];
    delete[] m_buffer;
    m_buffer = p;
    m_capacity = m_initialSize;
    m_count = m_read = m_write = 0;
}

bool CQuorRingBuffer::SetSize(int n)
{
    if (n <= 0)
        return false;
    m_initialSize = n;
    Reset();
    return true;
}

bool CQuorRingBuffer::SetGrowStep(int n)
{
    if (n <= 0)
        return false;
    // Takes effect at the next growth; the present capacity stays.
    m_growStep = n;
    return true;
}
