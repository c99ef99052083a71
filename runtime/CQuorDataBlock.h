#pragma once
#include <cstdint>

// Owned byte blocks that travel inside jobs. Copies are deep; a length of 0
// holds no block. A negative length counts as 0.
class CQuorDataBlock {
public:
    CQuorDataBlock() = default;
    // Copies n bytes from data, or zero-fills n bytes when data is null.
    CQuorDataBlock(const void* data, int n, int tag = 0);
    CQuorDataBlock(const CQuorDataBlock& other);
    CQuorDataBlock(CQuorDataBlock&& other) noexcept;
    CQuorDataBlock& operator=(const CQuorDataBlock& other);
    CQuorDataBlock& operator=(CQuorDataBlock&& other) noexcept;
    ~CQuorDataBlock();

    void Assign(const void* data, int n, int tag = 0);
    void Free();

    std::uint8_t* GetData() const { return m_data; }
    int GetLength() const { return m_length; }
    int GetTag() const { return m_tag; }
    void SetTag(int tag) { m_tag = tag; }

protected:
    std::uint8_t* m_data = nullptr;
    int m_length = 0;
    int m_tag = 0;
};

// A data block that may mark the end of its stream.
class CQuorDataChunk : public CQuorDataBlock {
public:
    CQuorDataChunk() = default;
    CQuorDataChunk(const void* data, int n, int tag = 0, bool last = false)
        : CQuorDataBlock(data, n, tag), m_last(last) {}

    bool IsLast() const { return m_last; }
    void SetLast(bool last) { m_last = last; }

private:
    bool m_last = false;
};
