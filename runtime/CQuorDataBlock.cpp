/*
 * Owns a heap block together with its length and a tag. Copies go through Assign, which allocates
 * a block of their own, while moves take over the pointer and leave the source empty but with its
 * tag.
 */
#include "runtime/CQuorDataBlock.h"

#include <cstring>
#include <utility>

CQuorDataBlock::CQuorDataBlock(const void* data, int n, int tag)
{
    Assign(data, n, tag);
}

CQuorDataBlock::CQuorDataBlock(const CQuorDataBlock& other)
{
    Assign(other.m_data, other.m_length, other.m_tag);
}

CQuorDataBlock::CQuorDataBlock(CQuorDataBlock&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_length(std::exchange(other.m_length, 0)), m_tag(other.m_tag)
{
}

CQuorDataBlock& CQuorDataBlock::operator=(const CQuorDataBlock& other)
{
    if (this != &other)
        Assign(other.m_data, other.m_length, other.m_tag);
    return *this;
}

CQuorDataBlock& CQuorDataBlock::operator=(CQuorDataBlock&& other) noexcept
{
    // Without this check a self-move would free the block before taking it over.
    if (this != &other) {
        Free();
        m_data = std::exchange(other.m_data, nullptr);
        m_length = std::exchange(other.m_length, 0);
        m_tag = other.m_tag;
    }
    return *this;
}

CQuorDataBlock::~CQuorDataBlock()
{
    Free();
}

void CQuorDataBlock::Assign(const void* data, int n, int tag)
{
    std::uint8_t* p = nullptr;
    if (n > 0) {
        // Made before the old block goes, so data may point into it.
        p = new std::uint8_t[static_cast<size_t>(n)];
        if (data)
            std::memcpy(p, data, static_cast<size_t>(n));
        else
            std::memset(p, 0, static_cast<size_t>(n));
    }
    Free();
    m_data = p;
    m_length = n > 0 ? n : 0;
    m_tag = tag;
}

// The tag survives. Resetting the pointer lets Free run again, as it does in the destructor after
// an explicit call.
void CQuorDataBlock::Free()
{
    delete[] m_data;
    m_data = nullptr;
    m_length = 0;
}
