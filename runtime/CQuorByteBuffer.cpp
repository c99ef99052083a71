/*
 * Keeps bytes in one heap block that grows on demand. Append works out the new total in 64 bits so
 * the sum cannot overflow, moves to a larger block when the current one is too small, then copies
 * the input behind the bytes already held.
 */
#include "runtime/CQuorByteBuffer.h"

#include <cstring>

bool CQuorByteBuffer::Append(const void* bytes, int n)
{
    if (n < 0 || (n > 0 && !bytes))
        return false;
    // Without a block yet, a zero-length append goes on and allocates the first one.
    if (n == 0 && m_data)
        return true;
    const std::int64_t need = std::int64_t(m_length) + n;
    if (need > 0x7fffffff)
        return false;
    if (!m_data || need > m_capacity) {
        const std::int64_t step = m_growStep;
        // The first block is one step; later ones at least double, then round
        // up to whole steps.
        std::int64_t target = m_data ? need : (need > step ? need : step);
        if (m_data && target < 2 * std::int64_t(m_capacity))
            target = 2 * std::int64_t(m_capacity);
        // With step 8, 5 bytes get capacity 8; 4 more need 9, which doubling raises to 16.
        std::int64_t cap = (target + step - 1) / step * step;
        if (cap > 0x7fffffff)
            cap = need;
        auto* p = new std::uint8_t[static_cast<size_t>(cap)];
        if (m_length)
            std::memcpy(p, m_data, static_cast<size_t>(m_length));
        delete[] m_data;
        m_data = p;
        m_capacity = static_cast<int>(cap);
    }
    if (n)
        std::memcpy(m_data + m_length, bytes, static_cast<size_t>(n));
    m_length += n;
    return true;
}

void CQuorByteBuffer::Free()
{
    delete[] m_data;
    m_data = nullptr;
    m_capacity = 0;
    m_length = 0;
    m_growStep = kDefaultGrowStep;
}

bool CQuorByteBuffer::SetGrowStep(int n)
{
    if (n <= 0)
        return false;
    m_growStep = n;
    return true;
}
