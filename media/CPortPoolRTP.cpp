/*
 * Hands out even port numbers from a range, moving each between a free list and an in-use table.
 * TakePort follows a cursor through the free list, and ReleasePort appends to its tail, so a
 * released port tends to rest before it is reused.
 */
#include "media/CPortPoolRTP.h"

#include <vector>

#include "runtime/CQuorSysUtil.h"

CPortPoolRTP::CPortPoolRTP()
{
    m_inUse.InitHashTable(1, false);
}

bool CPortPoolRTP::SetListenPortRange(int start, int end)
{
    m_start = start < kLowest || start > kHighest ? kLowest : start;
    m_end = end < kLowest || end > kHighest ? kHighest : end;
    Rebuild(m_shuffle);
    return true;
}

void CPortPoolRTP::Rebuild(bool shuffle)
{
    std::vector<std::uint16_t> ports;
    // Odd ports are skipped: 10001 to 10006 yields 10002, 10004 and 10006. A start above the end
    // yields none, and TakePort then returns -1.
    for (int port = m_start; port <= m_end; ++port)
        if (port % 2 == 0)
            ports.push_back(static_cast<std::uint16_t>(port));
    if (shuffle && !ports.empty())
        CQuorSysUtil::ShuffleUInt16(ports.data(), ports.data() + ports.size());
    m_free.RemoveAll();
    for (std::uint16_t port : ports)
        m_free.AddTail(port);
    m_inUse.InitHashTable(ports.empty() ? 1u : static_cast<std::uint32_t>(ports.size()), false);
    m_cursor = nullptr;
    m_shuffle = shuffle;
}

void CPortPoolRTP::RebuildAt(int port)
{
    // Unshuffled, so ports follow in rising order from the given one. If it is not in the list,
    // the cursor stays null and TakePort begins at the head.
    Rebuild(false);
    for (List::Node* n = m_free.GetHead(); n; n = List::GetNextNode(n))
        if (m_free.GetAt(n) == port) {
            m_cursor = n;
            break;
        }
}

void CPortPoolRTP::Reset()
{
    m_start = kLowest;
    m_end = kHighest;
    Rebuild(true);
}

void CPortPoolRTP::Clear()
{
    m_free.RemoveAll();
    m_inUse.RemoveAll();
    m_cursor = nullptr;
}

int CPortPoolRTP::TakePort()
{
    if (m_free.IsEmpty())
        return -1;
    List::Node* node = m_cursor ? m_cursor : m_free.GetHead();
    // Advanced before the node is removed; past the tail it becomes null, and the next call wraps
    // to the head.
    m_cursor = List::GetNextNode(node);
    const int port = m_free.GetAt(node);
    m_free.RemoveAt(node);
    m_inUse.SetAt(port, true);
    return port;
}

void CPortPoolRTP::ReleasePort(int port)
{
    // Only a port handed out comes back: a stray release must not put a
    // port in the pool twice, where two calls could be given it.
    if (!m_inUse.RemoveKey(port))
        return;
    m_free.AddTail(static_cast<std::uint16_t>(port));
}

bool CPortPoolRTP::IsInUse(int port) const
{
    return m_inUse.Contains(port);
}
