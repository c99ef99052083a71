/*
 * Keeps the peers of an engine by session id and hands out their ports. GetPeer creates a peer on
 * first use, and ClosePeer closes it but puts off its destruction: timer ticks move it through two
 * lists before deleting it. Ports move between a free list, read through a cursor, and a table of
 * used ones.
 */
#include "ai/CPeerPool.h"

#include "ai/CPeerPoolRTC.h"
#include "runtime/CQuorSysUtil.h"
#include "runtime/CQuorThreadShiftUI.h"

namespace QuorServerOpenAI {

CPeerPool::CPeerPool(CQuorServerRunnableOpenAI* pump, CMediaThreadSet* mediaThreads, PeerFactory factory)
    : m_pump(pump), m_mediaThreads(mediaThreads), m_factory(std::move(factory))
{
    // Gives the table a bucket, so that it can be searched before BuildPortList has run.
    m_usedPorts.InitHashTable(1);
}

CPeerPool::~CPeerPool()
{
    // Stopped first, so no tick works on the retired lists while they are emptied.
    StopTimer();
    RemoveAll();
}

CPeerPoolRTC* CPeerPool::GetPeer(std::uint64_t sessionId)
{
    if (CPeerPoolRTC* peer = m_peers.Lookup(sessionId))
        return peer;
    CPeerPoolRTC* peer = m_factory ? m_factory(sessionId, *this) : new CPeerPoolRTC(sessionId, *this);
    // Whatever the peer built joined this thread's open shift group; the
    // next peer starts a group of its own.
    CQuorThreadShiftUI::CloseGroup();
    m_peers.SetAtNew(sessionId, peer);
    return peer;
}

void CPeerPool::ClosePeer(std::uint64_t sessionId)
{
    CPeerPoolRTC* peer = nullptr;
    if (!m_peers.Lookup(sessionId, peer))
        return;
    peer->Close();
    m_peers.RemoveKey(sessionId);
    // Off the map at once, so the same session id gets a new peer, while the old object stays
    // valid for a while.
    m_retired.AddHead(peer);
}

void CPeerPool::RemoveAll()
{
    ClearPorts();
    // Each destructor closes its peer, which gives its port back to the
    // emptied allocator: nothing is listed again.
    for (auto pos = m_peers.GetStartPosition(); pos;) {
        // Steps on before the node is removed; the position would otherwise point into a freed
        // node.
        auto* node = m_peers.GetNextNode(pos);
        CPeerPoolRTC* peer = node->value;
        m_peers.RemoveKey(node->key);
        delete peer;
    }
    m_peers.RemoveAll();
    DestroyRetired(m_retiredMarked);
    DestroyRetired(m_retired);
}

void CPeerPool::DestroyRetired(CQuorList<CPeerPoolRTC*>& list)
{
    while (!list.IsEmpty())
        delete list.RemoveHead();
}

bool CPeerPool::StartRetireTimer(unsigned ms)
{
    if (!CQuorThreadTimerNodeUI::StartTimer(this, ms)) {
        m_lastError = kErrorTimer;
        return false;
    }
    return true;
}

void CPeerPool::OnTimer()
{
    ++m_ticks;
    // A peer survives the first tick after its close and goes at the second. With a 1000 ms timer
    // it lives on for between one and two seconds.
    DestroyRetired(m_retiredMarked);
    m_retiredMarked = std::move(m_retired);
}

void CPeerPool::BuildPortList(int start, int end, bool shuffle)
{
    std::vector<std::uint16_t> ports;
    // An odd start is rounded up and only even ports are listed: 10001 to 10006 gives 10002, 10004
    // and 10006.
    for (int p = start + (start & 1); p <= end; p += 2)
        ports.push_back(static_cast<std::uint16_t>(p));
    if (shuffle && !ports.empty())
        CQuorSysUtil::ShuffleUInt16(ports.data(), ports.data() + ports.size());
    m_freePorts.RemoveAll();
    for (std::uint16_t p : ports)
        m_freePorts.AddTail(p);
    // A range with no port still gets one bucket: the table divides by it.
    m_usedPorts.InitHashTable(ports.empty() ? 1u : static_cast<std::uint32_t>(ports.size()));
    m_cursor = nullptr;
    m_shuffle = shuffle;
}

void CPeerPool::ClearPorts()
{
    m_freePorts.RemoveAll();
    m_usedPorts.RemoveAll();
    // The cursor points into the free list, so it must not outlive the nodes.
    m_cursor = nullptr;
}

int CPeerPool::TakePort()
{
    auto* entry = m_cursor ? m_cursor : m_freePorts.GetHead();
    if (!entry)
        return -1;
    // Read before the entry is removed. Past the last entry it becomes null, and the next call
    // starts again at the head.
    m_cursor = entry->next;
    const std::uint16_t port = entry->value;
    m_freePorts.RemoveAt(entry);
    m_usedPorts.SetAtNew(port);
    return port;
}

void CPeerPool::ReleasePort(int port)
{
    // The range check precedes the cast, which would turn 65538 into 2. A port not marked as used
    // is ignored, so a second release cannot list it twice.
    if (port < 0 || port > 65535 || !m_usedPorts.RemoveKey(static_cast<std::uint16_t>(port)))
        return;
    m_freePorts.AddTail(static_cast<std::uint16_t>(port));
}

void CPeerPool::SetCursorToPort(int port)
{
    // If the port is not free, the cursor stays null and TakePort goes on from the head.
    m_cursor = nullptr;
    if (port < 0 || port > 65535)
        return;
    for (auto* n = m_freePorts.GetHead(); n; n = n->next)
        if (n->value == port) {
            m_cursor = n;
            return;
        }
}

std::vector<int> CPeerPool::GetFreePorts() const
{
    // A copy in list order, which need not be the order TakePort follows when the cursor is set.
    std::vector<int> ports;
    for (std::uint16_t p : m_freePorts)
        ports.push_back(p);
    return ports;
}

}  // namespace QuorServerOpenAI
