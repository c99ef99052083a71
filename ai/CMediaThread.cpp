/*
 * Runs AI peers on media threads and spreads them over a limited set of such threads. The AI
 * thread fills a CMediaThreadCall, and Run passes its address across and waits while OnThreadCall
 * works on the peer and writes results into the same struct. Attach and detach also report the
 * thread's peer count, which the AI thread caches for choosing a thread later. Each side thus
 * touches only its own lists.
 */
#include "ai/CMediaThread.h"

#include <memory>

#include "ai/CMainDTLS.h"
#include "ai/CPeerPoolRTC.h"

namespace QuorServerOpenAI {

bool CMediaThread::Run(int operation, CMediaThreadCall& call)
{
    // The struct travels as a bare address on the caller's stack, so the call must stay
    // synchronous.
    return PostCall(operation, nullptr, reinterpret_cast<std::intptr_t>(&call), true, true);
}

void CMediaThread::OnThreadStart()
{
    // Handshakes run on the thread of their transport, from its own context.
    QuorWebDTLS::dtls_init_thread_contexts();
    m_peers.RemoveAll();
}

void CMediaThread::OnThreadEnd()
{
    // Clears each peer's node pointer, so that a later detach does not try to remove a node that
    // the list has already freed.
    for (CPeerPoolRTC* peer : m_peers)
        peer->MediaNode() = nullptr;
    m_peers.RemoveAll();
}

void CMediaThread::OnCall(int id, void* p1, std::intptr_t p2)
{
    (void)p1;
    if (p2)
        OnThreadCall(id, *reinterpret_cast<CMediaThreadCall*>(p2));
}

void CMediaThread::OnThreadCall(int id, CMediaThreadCall& call)
{
    CPeerPoolRTC* peer = call.peer;
    if (!peer)
        return;
    switch (id) {
    case kAttach:
        peer->SetActivePipeName(call.pipeName);
        peer->OnRinging();
        // The socket sends only once it is on this thread's port, so the
        // group comes in before the answer starts the checks.
        peer->ShiftInGroup();
        if (!peer->AcceptAnswer(call.answer))
            peer->ReportAnswerFailed(call.answer);
        // Taken on even after a failed answer: the SIP call ends it, and
        // the detach then finds it here.
        peer->MediaNode() = m_peers.AddHead(peer);
        call.peerCount = static_cast<std::uint32_t>(m_peers.GetCount());
        break;
    case kDetach:
        peer->ClosePipe();
        // The node is null when the peer is not in this thread's list, for example after
        // OnThreadEnd; the rest of the detach still runs.
        if (peer->MediaNode()) {
            m_peers.RemoveAt(peer->MediaNode());
            peer->MediaNode() = nullptr;
        }
        call.peerCount = static_cast<std::uint32_t>(m_peers.GetCount());
        // Last, so that the pipe is closed and the list updated while the peer still belongs to
        // this thread.
        peer->ShiftOutGroup();
        break;
    case kSessionUpdate:
        call.result = peer->SendSessionUpdate(call.prompt, call.transcriptionModel, call.noiseReduction,
                                              call.turnDetection, call.speed, call.tools);
        break;
    case kSendInput:
        call.result = peer->SendInput(call.text);
        break;
    case kFunctionResult:
        call.result = peer->SendFunctionOutput(call.callId, call.text);
        break;
    case kSetupStep:
        call.setupStep = peer->GetSetupStep();
        break;
    default:
        break;
    }
}

CMediaThread* CMediaThreadSet::StartThread()
{
    auto thread = std::make_unique<CMediaThread>();
    thread->UseWebErrorNumbers(true);
    if (!thread->StartThreadEx("xMediaThread", 0, true)) {
        m_lastError = kErrorNoMediaThread;
        return nullptr;
    }
    thread->SetPriorityHighest();
    m_threads.AddHead(thread.get());
    // Ownership passes to the list here, and StopAll deletes the thread. On the failed start
    // above, the unique_ptr destroys it instead.
    return thread.release();
}

void CMediaThreadSet::StopAll()
{
    // Peers are unbound before any thread is deleted, so none keeps a pointer to a dead thread or
    // to a removed cell.
    for (CPeerPoolRTC* peer : m_cells) {
        peer->SetBinding(nullptr);
        peer->BindingCell() = nullptr;
    }
    m_cells.RemoveAll();
    // Stopping runs each thread's end hook, which lets go of the peers it
    // still lists while this thread waits.
    while (!m_threads.IsEmpty()) {
        CMediaThread* thread = m_threads.RemoveHead();
        thread->StopThread();
        delete thread;
    }
}

CMediaThread* CMediaThreadSet::Choose()
{
    // The newest thread with room wins. With the limit of 200, a thread reporting 200 still takes
    // its 201st peer and is passed over after that.
    for (CMediaThread* t : m_threads)
        if (t->GetPeerCount() <= kPeersPerThread)
            return t;
    // If the start fails, the newest existing thread takes the peer whatever its load.
    if (m_threads.GetCount() < m_limit && StartThread() == nullptr)
        return m_threads.IsEmpty() ? nullptr : m_threads.GetHead()->value;
    // A thread just started has a count of 0 and wins here. At the thread limit, the least loaded
    // one takes the peer beyond the usual number.
    CMediaThread* least = nullptr;
    for (CMediaThread* t : m_threads)
        if (!least || t->GetPeerCount() < least->GetPeerCount())
            least = t;
    return least;
}

bool CMediaThreadSet::AttachPeer(CPeerPoolRTC* peer, const char* pipeName, const char* answer)
{
    CMediaThread* thread = Choose();
    if (!thread) {
        m_lastError = kErrorNoMediaThread;
        return false;
    }
    CMediaThreadCall call;
    call.peer = peer;
    call.pipeName = pipeName ? pipeName : "";
    call.answer = answer ? answer : "";
    // The count is copied only if the operation ran; otherwise the fields of the call still hold
    // their defaults.
    if (thread->Run(CMediaThread::kAttach, call))
        thread->SetPeerCount(call.peerCount);
    peer->SetBinding(thread);
    return true;
}

}  // namespace QuorServerOpenAI
