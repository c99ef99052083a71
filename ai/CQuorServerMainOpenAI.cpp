/*
 * Moves each public operation from the caller's thread to the AI thread and does the work there. A
 * public method passes its arguments through a synchronous Call to a Do method, so this file works
 * on the engine state from one thread and takes no lock. Voice detection, transcription and tool
 * settings are kept on the peer that the session id selects, and accepting the call starts that
 * peer with the addresses set so far. Initialize puts the port range back to its full width, so a
 * narrower range has to be set after it.
 */
#include "ai/CQuorServerMainOpenAI.h"

#include "ai/CMediaThread.h"
#include "ai/CMainDTLS.h"
#include "ai/CPeerPoolRTC.h"
#include "ai/CQuorFuncTools.h"
#include "ai/QuorSctpLibrary.h"
#include "media/QuorSrtpLibrary.h"
#include "runtime/CQuorSysUtil.h"

namespace QuorServerOpenAI {

using QuorThreadCall::Call;

// What the AI thread owns while it runs. The pool keeps a pointer to mediaThreads and is therefore
// declared after it: members are destroyed in reverse order, so the pool goes first.
struct CQuorServerMainOpenAI::EngineState {
    // Written when DoInitialize fails: the pool's own error number if the retire timer did not
    // start, or kErrorNoMediaThread.
    int lastError = 0;
    CQuorString mediaIp;   // empty: bind on every address
    CQuorString routeIp;   // empty: announce the media address
    CMediaThreadSet mediaThreads;
    std::unique_ptr<CPeerPool> pool;
};

CQuorServerMainOpenAI::CQuorServerMainOpenAI(CQuorServerLibOpenAI* owner) : CQuorServerRunnableOpenAI(owner)
{
    UseWebErrorNumbers(true);
}

CQuorServerMainOpenAI::~CQuorServerMainOpenAI()
{
    Destroy();
    // This must come before StopThread, because it is itself a job for the AI thread and would do
    // nothing once that thread has ended.
    UnInitialize();
    StopThread();
    StopTransportLibraries();
}

bool CQuorServerMainOpenAI::StartEngineThread()
{
    return StartThreadEx(kThreadName, kStackSize, true);
}

bool CQuorServerMainOpenAI::StartTransportLibraries()
{
    if (m_librariesHeld)
        return true;
    // The count is taken whatever the result, and matched by the release.
    m_librariesHeld = true;
    // Both starts run before the results are combined. Writing them as one && expression would
    // skip SCTP when SRTP fails, while StopTransportLibraries shuts down both and would then
    // release a count that was not taken.
    const bool srtp = quor_srtp_startup();
    const bool sctp = quor_sctp_startup();
    return srtp && sctp;
}

void CQuorServerMainOpenAI::StopTransportLibraries()
{
    if (!m_librariesHeld)
        return;
    // Clearing the flag first makes a second release harmless, such as the destructor's after an
    // explicit one. The libraries then stop in the reverse order of their start.
    m_librariesHeld = false;
    quor_sctp_shutdown();
    quor_srtp_shutdown();
}

void CQuorServerMainOpenAI::CreateEngineState()
{
    // The offers made on this thread name the certificate of its own DTLS
    // context; a thread without one makes offers but never completes a
    // handshake, which the peer then reports.
    QuorWebDTLS::dtls_init_thread_contexts();
    // The pool receives the address of a member of this heap object. Moving the unique_ptr into
    // m_state moves only the pointer, so that address stays valid.
    auto state = std::make_unique<EngineState>();
    state->pool = std::make_unique<CPeerPool>(this, &state->mediaThreads, m_factory);
    m_state = std::move(state);
}

void CQuorServerMainOpenAI::DestroyEngineState()
{
    if (!m_state)
        return;
    // The media threads stop before the pool is destroyed, so that none of them is still working
    // on a peer when the peers are freed.
    m_state->mediaThreads.StopAll();
    m_state->pool.reset();
    m_state.reset();
}

// Callers use the result without a null check, so GetPeer has to yield a peer for whatever id they
// pass. It may be called only on the AI thread, where m_state exists.
CPeerPoolRTC* CQuorServerMainOpenAI::Peer(std::uint64_t sessionId)
{
    return m_state->pool->GetPeer(sessionId);
}

// --- callers' side: one synchronous job per operation

bool CQuorServerMainOpenAI::SetListenPortRangeRTP(int startPort, int endPort)
{
    // A non-zero result of the job becomes true. When the AI thread is not running the job yields
    // 0, so the caller sees the same false as for a refused operation.
    return Call<&CQuorServerMainOpenAI::DoSetListenPortRangeRTP>::Run(*this, this, true, 0, startPort, endPort) != 0;
}

bool CQuorServerMainOpenAI::SetNetworkMediaRTP(const char* listenIp, int startPort)
{
    // listenIp crosses to the other thread as a bare pointer. That works because Run returns only
    // after the job has finished with the text.
    return Call<&CQuorServerMainOpenAI::DoSetNetworkMediaRTP>::Run(*this, this, true, 0, listenIp, startPort) != 0;
}

void CQuorServerMainOpenAI::AddNetworkRouteRTP(const char* routerIp)
{
    Call<&CQuorServerMainOpenAI::DoAddNetworkRouteRTP>::Run(*this, this, true, 0, routerIp);
}

void CQuorServerMainOpenAI::UnInitialize()
{
    Call<&CQuorServerMainOpenAI::DoUnInitialize>::Run(*this, this, true, 0);
}

bool CQuorServerMainOpenAI::Initialize()
{
    return Call<&CQuorServerMainOpenAI::DoInitialize>::Run(*this, this, true, 0) != 0;
}

bool CQuorServerMainOpenAI::ActivateSemanticVAD(std::uint64_t sessionId, const char* eagerness)
{
    return Call<&CQuorServerMainOpenAI::DoActivateSemanticVAD>::Run(*this, this, true, 0, sessionId, eagerness) != 0;
}

bool CQuorServerMainOpenAI::ActivateAcousticVAD(std::uint64_t sessionId, double threshold, int prefixPaddingMs,
                                                int silenceDurationMs)
{
    return Call<&CQuorServerMainOpenAI::DoActivateAcousticVAD>::Run(*this, this, true, 0, sessionId, threshold,
                                                                    prefixPaddingMs, silenceDurationMs) != 0;
}

bool CQuorServerMainOpenAI::InputTranscriptOpenAI(std::uint64_t sessionId, bool activate, const char* model,
                                                  const char* noiseReduction)
{
    return Call<&CQuorServerMainOpenAI::DoInputTranscriptOpenAI>::Run(*this, this, true, 0, sessionId, activate, model,
                                                                      noiseReduction) != 0;
}

bool CQuorServerMainOpenAI::AcceptCallSession(std::uint64_t sessionId, const char* pipeName, const char* serviceKey,
                                              const char16_t* prompt, const char* model, const char* voice,
                                              double speed, int setupTimeout)
{
    return Call<&CQuorServerMainOpenAI::DoAcceptCallSession>::Run(*this, this, true, 0, sessionId, pipeName, serviceKey,
                                                                  prompt, model, voice, speed, setupTimeout) != 0;
}

void CQuorServerMainOpenAI::CloseCallSession(std::uint64_t sessionId)
{
    Call<&CQuorServerMainOpenAI::DoCloseCallSession>::Run(*this, this, true, 0, sessionId);
}

bool CQuorServerMainOpenAI::UpdateSessionOpenAI(std::uint64_t sessionId, const char16_t* prompt, double speed)
{
    return Call<&CQuorServerMainOpenAI::DoUpdateSessionOpenAI>::Run(*this, this, true, 0, sessionId, prompt,
                                                                    speed) != 0;
}

bool CQuorServerMainOpenAI::SendInputOpenAI(std::uint64_t sessionId, const char16_t* text)
{
    return Call<&CQuorServerMainOpenAI::DoSendInputOpenAI>::Run(*this, this, true, 0, sessionId, text) != 0;
}

bool CQuorServerMainOpenAI::AddFunctionOpenAI(std::uint64_t sessionId, const char* name, const char16_t* description)
{
    return Call<&CQuorServerMainOpenAI::DoAddFunctionOpenAI>::Run(*this, this, true, 0, sessionId, name,
                                                                  description) != 0;
}

void CQuorServerMainOpenAI::RemoveFunctionOpenAI(std::uint64_t sessionId, const char* name)
{
    // Functions and vector searches share one removal job, which goes by the tool's name alone.
    Call<&CQuorServerMainOpenAI::DoRemoveToolOpenAI>::Run(*this, this, true, 0, sessionId, name);
}

void CQuorServerMainOpenAI::RemoveFunctionAllOpenAI(std::uint64_t sessionId)
{
    Call<&CQuorServerMainOpenAI::DoRemoveFunctionAllOpenAI>::Run(*this, this, true, 0, sessionId);
}

bool CQuorServerMainOpenAI::AddFunctionParamOpenAI(std::uint64_t sessionId, const char* functionName,
                                                   const char* paramName, const char* type, const char16_t* description)
{
    return Call<&CQuorServerMainOpenAI::DoAddFunctionParamOpenAI>::Run(*this, this, true, 0, sessionId, functionName,
                                                                       paramName, type, description) != 0;
}

bool CQuorServerMainOpenAI::AddFunctionParamEnumOpenAI(std::uint64_t sessionId, const char* functionName,
                                                       const char* paramName, const char16_t* value)
{
    return Call<&CQuorServerMainOpenAI::DoAddFunctionParamEnumOpenAI>::Run(*this, this, true, 0, sessionId,
                                                                           functionName, paramName, value) != 0;
}

bool CQuorServerMainOpenAI::SendFunctionResultOpenAI(std::uint64_t sessionId, const char* callId,
                                                     const char16_t* output)
{
    return Call<&CQuorServerMainOpenAI::DoSendFunctionResultOpenAI>::Run(*this, this, true, 0, sessionId, callId,
                                                                         output) != 0;
}

bool CQuorServerMainOpenAI::AddVectorStoreSearchOpenAI(std::uint64_t sessionId, const char* name,
                                                       const char16_t* description, const char* vectorStoreId,
                                                       const char16_t* filters, int maxResults)
{
    return Call<&CQuorServerMainOpenAI::DoAddVectorStoreSearchOpenAI>::Run(
               *this, this, true, 0, sessionId, name, description, vectorStoreId, filters, maxResults) != 0;
}

void CQuorServerMainOpenAI::RemoveVectorStoreSearchOpenAI(std::uint64_t sessionId, const char* name)
{
    Call<&CQuorServerMainOpenAI::DoRemoveToolOpenAI>::Run(*this, this, true, 0, sessionId, name);
}

void CQuorServerMainOpenAI::RemoveVectorStoreSearchAllOpenAI(std::uint64_t sessionId)
{
    Call<&CQuorServerMainOpenAI::DoRemoveVectorStoreSearchAllOpenAI>::Run(*this, this, true, 0, sessionId);
}

// --- the AI thread

bool CQuorServerMainOpenAI::DoSetListenPortRangeRTP(int startPort, int endPort)
{
    // Each end is checked separately, and one outside the limits falls back to its own limit. A
    // start of -1 with a valid end gives kFirstPort up to that end.
    auto in = [](int p) { return p >= CPeerPool::kFirstPort && p <= CPeerPool::kLastPort; };
    const int end = in(endPort) ? endPort : CPeerPool::kLastPort;
    const int start = in(startPort) ? startPort : CPeerPool::kFirstPort;
    CPeerPool& pool = *m_state->pool;
    pool.SetRange(start, end);
    // The list is rebuilt with the current shuffle setting, so a random or ordered choice made
    // earlier survives a change of range.
    pool.BuildPortList(start, end, pool.GetShuffle());
    return true;
}

// Stores the bind address and chooses how ports are handed out. A startPort of -1 gives a shuffled
// list; any other value gives an ordered list with the cursor moved to that port. The cursor is
// set last because it refers to a place in the list just built.
bool CQuorServerMainOpenAI::DoSetNetworkMediaRTP(const char* listenIp, int startPort)
{
    m_state->mediaIp = listenIp;
    CPeerPool& pool = *m_state->pool;
    pool.BuildPortList(pool.GetStartPort(), pool.GetEndPort(), startPort == -1);
    if (startPort != -1)
        pool.SetCursorToPort(startPort);
    return true;
}

void CQuorServerMainOpenAI::DoAddNetworkRouteRTP(const char* routerIp)
{
    // Used for calls accepted from now on, since DoAcceptCallSession passes the address to the
    // peer's Start.
    m_state->routeIp = routerIp;
}

// Removes the peers while the media threads still run, then stops those threads. The pool and the
// stored addresses remain, so Initialize can be called again on the same AI thread.
void CQuorServerMainOpenAI::DoUnInitialize()
{
    m_state->pool->RemoveAll();
    m_state->mediaThreads.StopAll();
}

bool CQuorServerMainOpenAI::DoInitialize()
{
    CPeerPool& pool = *m_state->pool;
    // The timer is tried first, so its failure returns before the port list or the media threads
    // have been touched.
    if (!pool.StartRetireTimer(CPeerPool::kRetirePeriodMs)) {
        m_state->lastError = pool.GetLastError();
        return false;
    }
    pool.ClearPorts();
    // Replaces whatever range was set earlier with the full one, in shuffled order.
    pool.SetRange(CPeerPool::kFirstPort, CPeerPool::kLastPort);
    pool.BuildPortList(CPeerPool::kFirstPort, CPeerPool::kLastPort, true);
    // The number of processors caps the media threads: with 8 processors, at most 8. One is
    // started at once, and Initialize fails if even that one cannot be had.
    m_state->mediaThreads.SetLimit(CQuorSysUtil::GetProcessorCount());
    if (m_state->mediaThreads.StartThread())
        return true;
    // Without a media thread no call could be served, so the same two clean-up steps as in
    // DoUnInitialize run before the error is recorded.
    pool.RemoveAll();
    m_state->mediaThreads.StopAll();
    m_state->lastError = kErrorNoMediaThread;
    return false;
}

bool CQuorServerMainOpenAI::DoActivateSemanticVAD(std::uint64_t sessionId, const char* eagerness)
{
    // This only records the choice on the peer; nothing is sent from here. The acoustic values set
    // earlier stay in place, and kind tells which set applies.
    CTurnDetectionOpenAI& td = Peer(sessionId)->turnDetection;
    td.kind = CTurnDetectionOpenAI::kSemanticVAD;
    td.eagerness = eagerness;
    return true;
}

bool CQuorServerMainOpenAI::DoActivateAcousticVAD(std::uint64_t sessionId, double threshold, int prefixPaddingMs,
                                                  int silenceDurationMs)
{
    CTurnDetectionOpenAI& td = Peer(sessionId)->turnDetection;
    td.kind = CTurnDetectionOpenAI::kServerVAD;
    // Only exactly -1 selects a default; other values are stored unchecked. Arguments of -1, 300
    // and -1 give a threshold of 0.5, a padding of 300 ms and a silence of 500 ms.
    td.threshold = threshold == -1.0 ? 0.5 : threshold;
    td.prefixPaddingMs = prefixPaddingMs == -1 ? 200 : prefixPaddingMs;
    td.silenceDurationMs = silenceDurationMs == -1 ? 500 : silenceDurationMs;
    return true;
}

bool CQuorServerMainOpenAI::DoInputTranscriptOpenAI(std::uint64_t sessionId, bool activate, const char* model,
                                                    const char* noiseReduction)
{
    CPeerPoolRTC* peer = Peer(sessionId);
    // Activating with an empty text picks the default for that text alone. Deactivating empties
    // both strings, so noise reduction is dropped together with transcription.
    if (activate) {
        peer->transcriptionModel = CQuorString::IsEmptyText(model) ? "gpt-4o-transcribe" : model;
        peer->noiseReduction = CQuorString::IsEmptyText(noiseReduction) ? "near_field" : noiseReduction;
    } else {
        peer->transcriptionModel.Empty();
        peer->noiseReduction.Empty();
    }
    return true;
}

// Sets the deadline and then starts the peer, so the deadline is in place when Start runs. A
// setupTimeout of 0x0002001E gives 30 seconds, as the high half is masked off. Zero, a negative
// value, or a word whose low half is 0 gives 0, which leaves the peer on its own bound.
bool CQuorServerMainOpenAI::DoAcceptCallSession(std::uint64_t sessionId, const char* pipeName, const char* serviceKey,
                                                const char16_t* prompt, const char* model, const char* voice,
                                                double speed, int setupTimeout)
{
    CPeerPoolRTC* peer = Peer(sessionId);
    // The low half of the timeout word is the call's deadline in seconds.
    peer->setupSeconds = setupTimeout > 0 ? (setupTimeout & 0xFFFF) : 0;
    return peer->Start(m_state->mediaIp, m_state->routeIp, pipeName, serviceKey, prompt, model, voice,
                                  speed);
}

void CQuorServerMainOpenAI::DoCloseCallSession(std::uint64_t sessionId)
{
    m_state->pool->ClosePeer(sessionId);
}

bool CQuorServerMainOpenAI::DoUpdateSessionOpenAI(std::uint64_t sessionId, const char16_t* prompt, double speed)
{
    // The peer is called directly on the AI thread, whether or not it is bound to a media thread;
    // DoSendFunctionResultOpenAI does the same.
    return Peer(sessionId)->UpdateSession(prompt, speed);
}

bool CQuorServerMainOpenAI::DoSendInputOpenAI(std::uint64_t sessionId, const char16_t* text)
{
    CPeerPoolRTC* peer = Peer(sessionId);
    // A peer bound to a media thread has its input sent on that thread, and an unbound one is
    // served right here. The call record lives on this stack and its result is read straight after
    // Run, so Run must complete the job before it returns.
    CMediaThread* thread = peer->GetBinding();
    if (!thread)
        return peer->SendInput(text);
    CMediaThreadCall call;
    call.peer = peer;
    call.text = text;
    // True needs both: the media thread took the job, and the peer accepted the text.
    return thread->Run(CMediaThread::kSendInput, call) && call.result;
}

bool CQuorServerMainOpenAI::DoSendFunctionResultOpenAI(std::uint64_t sessionId, const char* callId,
                                                       const char16_t* output)
{
    return Peer(sessionId)->SendFunctionResult(callId, output);
}

bool CQuorServerMainOpenAI::DoAddFunctionOpenAI(std::uint64_t sessionId, const char* name, const char16_t* description)
{
    CQuorFuncTools& tools = Peer(sessionId)->GetTools();
    // The unique_ptr keeps ownership until AddTool succeeds. On refusal the node is freed on
    // return; on success the tool list owns it, and release prevents a second delete.
    auto node = std::make_unique<CQuorFuncToolsNode>(CQuorFuncToolsNode::kFunction);
    if (!tools.AddTool(name, description, node.get()))
        return false;
    node.release();
    return true;
}

void CQuorServerMainOpenAI::DoRemoveToolOpenAI(std::uint64_t sessionId, const char* name)
{
    // No kind is passed, so a function and a vector search are removed alike if they carry this
    // name.
    Peer(sessionId)->GetTools().RemoveTool(name);
}

void CQuorServerMainOpenAI::DoRemoveFunctionAllOpenAI(std::uint64_t sessionId)
{
    // Vector searches of the session stay, as only nodes of the function kind are dropped.
    Peer(sessionId)->GetTools().RemoveAllOfKind(CQuorFuncToolsNode::kFunction);
}

bool CQuorServerMainOpenAI::DoAddFunctionParamOpenAI(std::uint64_t sessionId, const char* functionName,
                                                     const char* paramName, const char* type,
                                                     const char16_t* description)
{
    // Tools are built up by name: first the function, then its parameters, then the enum values of
    // a parameter. The result of AddParam goes back to the caller unchanged.
    return Peer(sessionId)->GetTools().AddParam(functionName, paramName, type, description);
}

bool CQuorServerMainOpenAI::DoAddFunctionParamEnumOpenAI(std::uint64_t sessionId, const char* functionName,
                                                         const char* paramName, const char16_t* value)
{
    return Peer(sessionId)->GetTools().AddEnumValue(functionName, paramName, value);
}

bool CQuorServerMainOpenAI::DoAddVectorStoreSearchOpenAI(std::uint64_t sessionId, const char* name,
                                                         const char16_t* description, const char* vectorStoreId,
                                                         const char16_t* filters, int maxResults)
{
    CQuorFuncTools& tools = Peer(sessionId)->GetTools();
    auto node = std::make_unique<CQuorFuncToolsNode>(CQuorFuncToolsNode::kVectorSearch);
    // The plain pointer is kept because node gives up the object once the list has taken it, and
    // the search fields are filled in after that.
    CQuorFuncToolsNode* n = node.get();
    if (!tools.AddTool(name, description, n))
        return false;
    node.release();
    n->vectorStoreId = vectorStoreId;
    n->filters = filters;
    n->maxResults = maxResults;
    // Gives the search its one parameter, a string named "query", which carries the text to look
    // for. It follows AddTool because AddParam refers to the tool by name.
    tools.AddParam(name, "query", "string", u"Search query (required).");
    return true;
}

void CQuorServerMainOpenAI::DoRemoveVectorStoreSearchAllOpenAI(std::uint64_t sessionId)
{
    // The counterpart of DoRemoveFunctionAllOpenAI: plain functions of the session stay.
    Peer(sessionId)->GetTools().RemoveAllOfKind(CQuorFuncToolsNode::kVectorSearch);
}

}  // namespace QuorServerOpenAI
