#pragma once
#include <cstdint>

#include "ai/CTurnDetectionOpenAI.h"
#include "runtime/CQuorList.h"
#include "runtime/CQuorThreadUILib.h"

namespace QuorServerOpenAI {

class CPeerPoolRTC;
class CQuorFuncTools;

// What the AI thread hands a media thread for one operation. It lives on the
// AI thread's stack and is read only while the AI thread waits.
struct CMediaThreadCall {
    CPeerPoolRTC* peer = nullptr;
    const char* pipeName = "";
    const char* answer = "";
    const char16_t* prompt = u"";
    CTurnDetectionOpenAI turnDetection;
    std::uint32_t peerCount = 0;        // out: the thread's peers after 101 and 102
    const char* callId = "";
    const char16_t* text = u"";
    const char* transcriptionModel = "";
    const char* noiseReduction = "";
    double speed = 1.0;
    CQuorFuncTools* tools = nullptr;
    bool result = false;                // out: 103 to 105
    int setupStep = 0;                  // out: 106
};

// An AI media thread, "xMediaThread": once a peer's SDP answer has arrived
// the peer runs here, its transport, pipe and data channel included. The AI
// thread reaches it only through the synchronous operations below; the
// thread's own peer list is touched only here.
class CMediaThread : public CQuorThreadUILib {
public:
    enum Operation : int {
        kAttach = 101,          // apply the answer, take the peer on
        kDetach = 102,          // close the pipe, hand the peer back
        kSessionUpdate = 103,
        kSendInput = 104,
        kFunctionResult = 105,
        kSetupStep = 106,       // the first step of the set-up not yet complete
    };

    CMediaThread() = default;
    ~CMediaThread() override { StopThread(); }

    // From the AI thread: runs the operation here and waits for it. False,
    // with nothing run, when the job cannot be posted.
    bool Run(int operation, CMediaThreadCall& call);

    // The count this thread reported with its last 101 or 102 (AI thread only).
    std::uint32_t GetPeerCount() const { return m_peerCount; }
    void SetPeerCount(std::uint32_t n) { m_peerCount = n; }

protected:
    void OnThreadStart() override;
    void OnThreadEnd() override;
    void OnCall(int id, void* p1, std::intptr_t p2) override;
    void OnThreadCall(int id, CMediaThreadCall& call);

private:
    std::uint32_t m_peerCount = 0;
    CQuorList<CPeerPoolRTC*> m_peers;   // this thread only; the newest first
};

// The AI media threads of one AI engine and the binding cells of its peers;
// used on the AI thread only.
class CMediaThreadSet {
public:
    static constexpr int kErrorNoMediaThread = 101;
    // A thread takes a further peer while it serves this many or fewer.
    static constexpr std::uint32_t kPeersPerThread = 200;

    CMediaThreadSet() = default;
    ~CMediaThreadSet() { StopAll(); }
    CMediaThreadSet(const CMediaThreadSet&) = delete;
    CMediaThreadSet& operator=(const CMediaThreadSet&) = delete;

    // A new thread at the head of the list, or null (last error 101).
    CMediaThread* StartThread();
    // Unbinds every peer, then stops and deletes every thread.
    void StopAll();
    // Binds the peer to the chosen thread and applies the answer there.
    // False (last error 101) only when there is no thread at all.
    bool AttachPeer(CPeerPoolRTC* peer, const char* pipeName, const char* answer);

    void SetLimit(int limit) { m_limit = limit; }
    int GetLimit() const { return m_limit; }
    int GetLastError() const { return m_lastError; }
    std::int64_t GetThreadCount() const { return m_threads.GetCount(); }
    // The threads, the newest first.
    const CQuorList<CMediaThread*>& GetThreads() const { return m_threads; }

    // Every peer's binding cell is listed here, so StopAll can unbind them all.
    using CellList = CQuorList<CPeerPoolRTC*>;
    CellList::Node* AddCell(CPeerPoolRTC* peer) { return m_cells.AddTail(peer); }
    void RemoveCell(CellList::Node* cell) { m_cells.RemoveAt(cell); }

private:
    CMediaThread* Choose();

    CQuorList<CMediaThread*> m_threads;
    CellList m_cells;
    int m_limit = 1;
    int m_lastError = 0;
};

}  // namespace QuorServerOpenAI
