#include "ai/CPeerPoolRTC.h"

#include "ai/CPeerPool.h"
#include "ai/CQuorMainWebRTC.h"
#include "ai/CQuorServerRunnableOpenAI.h"
#include "ai/CSessionMainHtml.h"

namespace QuorServerOpenAI {

CPeerPoolRTC::CPeerPoolRTC(std::uint64_t sessionId, CPeerPool& pool)
    : CPeerRTC(sessionId),
      m_pool(pool),
      // The first front built on a thread gives that thread its retire list
      // of finished REST requests.
      m_rest(std::make_unique<QuorOpenHtml::CSessionMainHtml>(this))
{
    if (CMediaThreadSet* set = m_pool.GetMediaThreads())
        m_cell = set->AddCell(this);
}

CPeerPoolRTC::~CPeerPoolRTC()
{
    CPeerPoolRTC::Close();
    if (m_cell)
        if (CMediaThreadSet* set = m_pool.GetMediaThreads())
            set->RemoveCell(m_cell);
}

bool CPeerPoolRTC::Start(const char* mediaIp, const char* routeIp, const char* pipeName, const char* serviceKey,
                         const char16_t* prompt, const char* model, const char* voice, double speed)
{
    m_pipeName = pipeName;
    m_serviceKey = serviceKey;
    if (!AttachThread())
        return false;
    // A peer started again while bound comes back first: its transport is
    // about to be reset and reopened here, and must not run on two threads.
    Unbind();
    if (OpenMediaPort(mediaIp, routeIp) < 0)
        return false;
    return StartCreateCall(prompt, model, voice, speed);
}

void CPeerPoolRTC::Close()
{
    m_setupTimer.StopTimer();
    // Calls still queued for the AI thread are dropped with their payloads.
    DetachThread();
    // A search still in flight answers nobody: the call is over.
    m_tools.CloseSearches();
    m_rest->Close();
    Unbind();
    StopMedia();
}

void CPeerPoolRTC::Unbind()
{
    if (!m_binding)
        return;
    CMediaThreadCall call;
    call.peer = this;
    if (m_binding->Run(CMediaThread::kDetach, call))
        m_binding->SetPeerCount(call.peerCount);
    m_binding = nullptr;
}

bool CPeerPoolRTC::RunBound(int operation, CMediaThreadCall& call)
{
    call.peer = this;
    return m_binding && m_binding->Run(operation, call) && call.result;
}

bool CPeerPoolRTC::UpdateSession(const char16_t* prompt, double speed)
{
    if (!m_binding)
        return SendSessionUpdate(prompt, transcriptionModel, noiseReduction, turnDetection, speed, &m_tools);
    CMediaThreadCall call;
    call.prompt = prompt;
    call.transcriptionModel = transcriptionModel;
    call.noiseReduction = noiseReduction;
    call.turnDetection = turnDetection;
    call.speed = speed;
    call.tools = &m_tools;
    return RunBound(CMediaThread::kSessionUpdate, call);
}

bool CPeerPoolRTC::SendFunctionResult(const char* callId, const char16_t* output)
{
    if (!m_binding)
        return SendFunctionOutput(callId, output);
    CMediaThreadCall call;
    call.callId = callId;
    call.text = output;
    return RunBound(CMediaThread::kFunctionResult, call);
}

void CPeerPoolRTC::OnAnswerSDP(const char* answer)
{
    // Unbound here: Start brought the peer back before the request went out.
    m_sessionCreated = false;
    m_setupBoundSeconds = setupSeconds > 0 ? setupSeconds : kSetupBoundSeconds;
    CQuorThreadTimerNodeUI::StartTimer(&m_setupTimer, static_cast<unsigned>(m_setupBoundSeconds) * 1000u);
    if (CMediaThreadSet* set = m_pool.GetMediaThreads())
        set->AttachPeer(this, m_pipeName, answer);
}

void CPeerPoolRTC::OnSessionCreated()
{
    m_sessionCreated = true;
    CPeerRTC::OnSessionCreated();
}

int CPeerPoolRTC::GetSetupStep()
{
    if (m_sessionCreated)
        return kSetupComplete;
    QuorWebRTC::CQuorMainWebRTC& transport = GetTransport();
    if (!transport.IsIceDone())
        return QuorWebRTC::kStatusSetupIce;
    if (!transport.IsDtlsDone())
        return QuorWebRTC::kStatusSetupDtls;
    const QuorWebRTC::CQuorMainSCTP* sctp = transport.GetMainSCTP();
    if (!sctp || !sctp->IsChannelOpen())
        return QuorWebRTC::kStatusSetupChannel;
    return QuorWebRTC::kStatusSetupSession;
}

void CPeerPoolRTC::OnSetupExpired()
{
    m_setupTimer.StopTimer();
    // A media thread that cannot be reached has done nothing of the set-up.
    int step = QuorWebRTC::kStatusSetupIce;
    if (!m_binding) {
        step = GetSetupStep();
    } else {
        CMediaThreadCall call;
        call.peer = this;
        if (m_binding->Run(CMediaThread::kSetupStep, call))
            step = call.setupStep;
    }
    if (step == kSetupComplete)
        return;
    const char* text = QuorWebRTC::webrtc_status_text(step);
    OnStatus(step, text);
    CQuorStringW reason;
    reason.Format("AI set-up timed out after %d s: %s", m_setupBoundSeconds, text);
    OnCallFailed(reason);
    OnError(reason);
    // The service keeps a call it answered until it is hung up; this peer
    // has nothing left to wait for. Closing twice is harmless, so the
    // hub's close when the SIP call ends finds nothing to do.
    m_pool.ClosePeer(GetSessionId());
}

void CPeerPoolRTC::OnCreateCallSent()
{
    PostEvent(CQuorEventOpenAI::kSendProgress, NewRecord());
}

void CPeerPoolRTC::OnCreateCallFailed(const char16_t* reason)
{
    OnCallFailed(reason);
    OnError(reason);
}

void CPeerPoolRTC::OnVectorSearchTrying(const char* name)
{
    auto r = NewRecord();
    r->name = name;
    PostEvent(CQuorEventOpenAI::kSearchTrying, std::move(r));
}

void CPeerPoolRTC::OnVectorSearchSuccess(const char* name, const char* callId, const char16_t* content)
{
    auto r = NewRecord();
    r->name = name;
    r->text = content;
    PostEvent(CQuorEventOpenAI::kSearchSuccess, std::move(r));
    SendFunctionResult(callId, content);
}

void CPeerPoolRTC::OnVectorSearchFailed(const char* name, const char16_t* text)
{
    auto r = NewRecord();
    r->name = name;
    r->text = text;
    PostEvent(CQuorEventOpenAI::kSearchFailed, std::move(r));
    OnError(text);
}

int CPeerPoolRTC::OpenMediaPort(const char* mediaIp, const char* routeIp)
{
    // A second start must not leave the first port taken for good.
    StopMedia();
    // The service is told the route address, else the one we bind, else the loopback.
    m_announcedIp = !CQuorString::IsEmptyText(routeIp) ? routeIp
                    : !CQuorString::IsEmptyText(mediaIp) ? mediaIp
                                                         : "127.0.0.1";
    for (int attempt = 0; attempt < kMaxPortAttempts; ++attempt) {
        const int port = m_pool.TakePort();
        if (port < 0)
            break;
        if (BindMediaPort(mediaIp ? mediaIp : "", m_announcedIp, port)) {
            m_mediaPort = port;
            return port;
        }
        UnbindMediaPort();
        m_pool.ReleasePort(port);
    }
    StopMedia();
    return -1;
}

void CPeerPoolRTC::StopMedia()
{
    if (m_mediaPort >= 0)
        m_pool.ReleasePort(m_mediaPort);
    UnbindMediaPort();
    m_mediaPort = -1;
}

bool CPeerPoolRTC::BindMediaPort(const char* mediaIp, const char* announced, int port)
{
    // The announced address stands where the route address would: the
    // transport announces it as given.
    return GetTransport().Open(mediaIp, announced, port);
}

void CPeerPoolRTC::UnbindMediaPort()
{
    QuorWebRTC::CQuorMainWebRTC& transport = GetTransport();
    transport.SetNotReady();
    transport.Reset();
    transport.GetSocket().CloseSocket();
}

bool CPeerPoolRTC::StartCreateCall(const char16_t* prompt, const char* model, const char* voice, double speed)
{
    CQuorString offer;
    if (!GetWebRTC().CreateOffer(offer))
        return false;
    return m_rest->StartCreateCall(m_serviceKey, prompt, model, transcriptionModel, noiseReduction, voice,
                                   turnDetection, speed, &m_tools, offer);
}

bool CPeerPoolRTC::AcceptAnswer(const char* answer)
{
    return GetTransport().AcceptAnswer(answer);
}

void CPeerPoolRTC::ClosePipe()
{
    CQuorServerPipeLib::ClosePipe();
}

void CPeerPoolRTC::ReportAnswerFailed(const char* answer)
{
    OnError(QuorOpenWebRTC::CQuorMainOpenAI::FormatEventError(QuorOpenWebRTC::CQuorMainOpenAI::kCode,
                                                              "Accept Answer Failed SDP", answer));
    OnCallFailed(u"Accept Answer Failed SDP");
}

void CPeerPoolRTC::PostFunctionCall(std::uint64_t sessionId, const char* name, const char* callId,
                                    const CQuorStringListW& names, const CQuorStringListW& values)
{
    auto* call = new CPeerPoolRunnableNodeUI();
    call->sessionId = sessionId;
    call->name = name;
    call->callId = callId;
    for (const CQuorStringW& n : names)
        call->names.AddTail(n);
    for (const CQuorStringW& v : values)
        call->values.AddTail(v);
    if (!Post(kFunctionCall, nullptr, 0, call))
        delete call;
}

void CPeerPoolRTC::RunFunctionCall(int id, CPeerPoolRunnableNodeUI* call)
{
    if (id != kFunctionCall || !call)
        return;
    CQuorString key(call->name);
    key.MakeUpper();
    if (key.IsEmpty())
        return;
    // An unknown tool gets no answer: the agent learns nothing of it.
    CQuorFuncToolsNode* tool = m_tools.FindNode(key);
    if (!tool)
        return;
    switch (tool->kind) {
    case CQuorFuncToolsNode::kFunction: {
        // The host serves it and answers with the function's result.
        auto r = NewRecord();
        r->name = call->name;
        r->callId = call->callId;
        r->paramNames = std::move(call->names);
        r->paramValues = std::move(call->values);
        PostEvent(CQuorEventOpenAI::kFunctionCall, std::move(r));
        break;
    }
    case CQuorFuncToolsNode::kVectorSearch: {
        // The component serves it: the first argument is the query, whatever
        // the agent named it.
        const CQuorStringW query = call->values.IsEmpty() ? CQuorStringW() : call->values.GetHead()->value;
        auto r = NewRecord();
        r->name = call->name;
        r->text = query;
        PostEvent(CQuorEventOpenAI::kSearchStarted, std::move(r));
        tool->search.Search(this, call->name, call->callId, GetServiceKey(), tool->vectorStoreId, query, tool->filters,
                            tool->maxResults);
        break;
    }
    default:
        break;
    }
}

bool CPeerPoolRTC::PostEvent(int code, std::unique_ptr<CQuorEventOpenAI> record)
{
    CQuorServerRunnableOpenAI* pump = m_pool.GetPump();
    return pump && pump->PostRecord(code, std::move(record));
}

}  // namespace QuorServerOpenAI
