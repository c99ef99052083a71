#pragma once
#include <cstdint>

#include "runtime/CQuorHash.h"
#include "runtime/CQuorList.h"

// The even RTP ports the media engine hands to calls. Ports are taken from a
// cursor that walks the free list and go back at its tail, so a released
// port is handed out again only after the ports ahead of it. Engine thread only.
class CPortPoolRTP {
public:
    static constexpr int kLowest = 1024;
    static constexpr int kHighest = 65535;

    CPortPoolRTP();
    CPortPoolRTP(const CPortPoolRTP&) = delete;
    CPortPoolRTP& operator=(const CPortPoolRTP&) = delete;

    // A start or end outside 1024..65535 becomes that bound; the pool is
    // rebuilt with the current shuffle flag. A start above the end leaves it
    // empty. Always true.
    bool SetListenPortRange(int start, int end);
    // Every even port of the range, shuffled when shuffle is set; the cursor
    // starts at the head.
    void Rebuild(bool shuffle);
    // Ascending, with the cursor on port (the head when the pool lacks it).
    void RebuildAt(int port);
    // 1024..65535 shuffled, as a fresh engine has it.
    void Reset();
    void Clear();

    // -1 when the pool is empty.
    int TakePort();
    // Back at the tail; a port the pool did not hand out is ignored.
    void ReleasePort(int port);

    int GetStart() const { return m_start; }
    int GetEnd() const { return m_end; }
    bool IsShuffled() const { return m_shuffle; }
    int GetFreeCount() const { return static_cast<int>(m_free.GetCount()); }
    int GetInUseCount() const { return static_cast<int>(m_inUse.GetCount()); }
    bool IsInUse(int port) const;

private:
    using List = CQuorList<std::uint16_t>;

    int m_start = kLowest;
    int m_end = kHighest;
    bool m_shuffle = true;
    List m_free;
    CQuorHash<std::int64_t, bool> m_inUse;
    List::Node* m_cursor = nullptr;
};
