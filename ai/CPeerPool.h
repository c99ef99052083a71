#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "runtime/CQuorHash.h"
#include "runtime/CQuorList.h"
#include "runtime/CQuorThreadNodeUI.h"

namespace QuorServerOpenAI {

class CMediaThreadSet;
class CPeerPoolRTC;
class CQuorServerRunnableOpenAI;

// The peers of one AI engine by session id, the allocator of even RTP ports
// for their sockets, and the retire list of closed peers. Everything here
// runs on the AI thread; no lock.
//
// A closed peer is not freed at once: callbacks of its transport or its REST
// requests may still be on their way. The retire timer marks what it finds
// retired at one tick and frees it at the next, so a closed peer lives at
// least one full period (two at most).
class CPeerPool : public CQuorThreadTimerNodeUI {
public:
    static constexpr std::uint32_t kPeerBuckets = 8192;
    static constexpr unsigned kRetirePeriodMs = 120000;
    static constexpr int kFirstPort = 1024;
    static constexpr int kLastPort = 65535;
    // The error of a retire timer that could not be armed (the calling
    // thread is no framework thread).
    static constexpr int kErrorTimer = 102;

    // Makes the peer of a session id; the default makes a CPeerPoolRTC.
    using PeerFactory = std::function<CPeerPoolRTC*(std::uint64_t sessionId, CPeerPool& pool)>;

    CPeerPool(CQuorServerRunnableOpenAI* pump, CMediaThreadSet* mediaThreads, PeerFactory factory = nullptr);
    ~CPeerPool() override;   // RemoveAll
    CPeerPool(const CPeerPool&) = delete;
    CPeerPool& operator=(const CPeerPool&) = delete;

    CQuorServerRunnableOpenAI* GetPump() const { return m_pump; }
    CMediaThreadSet* GetMediaThreads() const { return m_mediaThreads; }
    int GetLastError() const { return m_lastError; }

    // --- peers
    // The peer of the id, made and entered when there is none.
    CPeerPoolRTC* GetPeer(std::uint64_t sessionId);
    CPeerPoolRTC* FindPeer(std::uint64_t sessionId) const { return m_peers.Lookup(sessionId); }
    // Closes the peer and moves it to the retire list; nothing for an unknown id.
    void ClosePeer(std::uint64_t sessionId);
    // Every peer and retired peer destroyed; the ports forgotten.
    void RemoveAll();
    std::uint32_t GetPeerCount() const { return m_peers.GetCount(); }
    std::int64_t GetRetiredCount() const { return m_retired.GetCount() + m_retiredMarked.GetCount(); }

    // --- the retire timer, armed on the calling (AI) thread
    bool StartRetireTimer(unsigned ms = kRetirePeriodMs);
    void OnTimer() override;
    std::uint64_t GetTickCount() const { return m_ticks; }

    // --- ports
    // The even ports of start to end inclusive (none when start is above
    // end), shuffled or ascending, become the free list; the used-port table
    // is emptied and the cursor cleared.
    void BuildPortList(int start, int end, bool shuffle);
    // Empties the lists and clears the cursor (no port at all).
    void ClearPorts();
    // The port at the cursor (the head without one); the cursor moves to the
    // next entry. -1 when the list is empty.
    int TakePort();
    // Back to the tail of the free list, when it is in the used-port table:
    // a port given out before the last rebuild is listed already.
    void ReleasePort(int port);
    // Allocation continues at that port; none in the list: at the head.
    void SetCursorToPort(int port);

    int GetStartPort() const { return m_startPort; }
    int GetEndPort() const { return m_endPort; }
    bool GetShuffle() const { return m_shuffle; }
    void SetRange(int start, int end) { m_startPort = start, m_endPort = end; }
    std::vector<int> GetFreePorts() const;
    bool IsPortUsed(int port) const { return m_usedPorts.Contains(static_cast<std::uint16_t>(port)); }
    std::uint32_t GetUsedPortBuckets() const { return m_usedPorts.GetBucketCount(); }

private:
    void DestroyRetired(CQuorList<CPeerPoolRTC*>& list);

    CQuorServerRunnableOpenAI* m_pump;
    CMediaThreadSet* m_mediaThreads;
    PeerFactory m_factory;
    int m_lastError = 0;

    int m_startPort = kFirstPort;
    int m_endPort = kLastPort;
    bool m_shuffle = true;
    CQuorList<std::uint16_t> m_freePorts;
    CQuorHash<std::uint16_t> m_usedPorts;
    CQuorList<std::uint16_t>::Node* m_cursor = nullptr;

    CQuorHash<std::uint64_t, CPeerPoolRTC*> m_peers{kPeerBuckets};
    CQuorList<CPeerPoolRTC*> m_retired;         // closed since the last tick, the newest first
    CQuorList<CPeerPoolRTC*> m_retiredMarked;   // seen by the last tick: freed by the next
    std::uint64_t m_ticks = 0;
};

}  // namespace QuorServerOpenAI
