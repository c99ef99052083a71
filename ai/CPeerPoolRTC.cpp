#include "ai/CPeerPoolRTC.h"

#include "ai/CPeerPool.h"
#include "ai/CQuorServerRunnableOpenAI.h"

namespace QuorServerOpenAI {

CPeerPoolRTC::CPeerPoolRTC(std::uint64_t sessionId, CPeerPool& pool) : m_sessionId(sessionId), m_pool(pool)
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
    if (OpenMediaPort(mediaIp, routeIp) < 0)
        return false;
    return StartCreateCall(prompt, model, voice, speed);
}

void CPeerPoolRTC::Close()
{
    if (m_binding) {
        CMediaThreadCall call;
        call.peer = this;
        if (m_binding->Run(CMediaThread::kDetach, call))
            m_binding->SetPeerCount(call.peerCount);
        m_binding = nullptr;
    }
    StopMedia();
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
    if (CMediaThreadSet* set = m_pool.GetMediaThreads())
        set->AttachPeer(this, m_pipeName, answer);
}

void CPeerPoolRTC::OnCreateCallSent()
{
    Post(CQuorEventOpenAI::kSendProgress, NewRecord());
}

void CPeerPoolRTC::OnCreateCallFailed(const char16_t* reason)
{
    OnCallFailed(reason);
    OnError(reason);
}

void CPeerPoolRTC::OnVectorSearchFailed(const char* name, const char16_t* text)
{
    auto r = NewRecord();
    r->name = name;
    r->text = text;
    Post(CQuorEventOpenAI::kSearchFailed, std::move(r));
    OnError(text);
}

int CPeerPoolRTC::OpenMediaPort(const char* mediaIp, const char* routeIp)
{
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

bool CPeerPoolRTC::AcceptAnswer(const char* answer)
{
    (void)answer;
    return false;
}

bool CPeerPoolRTC::BindMediaPort(const char* mediaIp, const char* announced, int port)
{
    (void)mediaIp, (void)announced, (void)port;
    return false;
}

bool CPeerPoolRTC::StartCreateCall(const char16_t* prompt, const char* model, const char* voice, double speed)
{
    (void)prompt, (void)model, (void)voice, (void)speed;
    return false;
}

void CPeerPoolRTC::OnRinging()
{
    Post(CQuorEventOpenAI::kSendRinging, NewRecord());
}

void CPeerPoolRTC::OnCallFailed(const char16_t* reason)
{
    auto r = NewRecord();
    r->text = reason;
    Post(CQuorEventOpenAI::kSendFailed, std::move(r));
}

void CPeerPoolRTC::OnError(const char16_t* text)
{
    auto r = NewRecord();
    r->text = text;
    Post(CQuorEventOpenAI::kError, std::move(r));
}

void CPeerPoolRTC::ReportAnswerFailed(const char* answer)
{
    CQuorStringW text;
    text.Format("Event WebRTC: Msg: %s, Type: %s, Code: %s, Param: %s", "Accept Answer Failed SDP", "",
                "QuorVoIP_WebRTC", answer ? answer : "");
    OnError(text);
    OnCallFailed(u"Accept Answer Failed SDP");
}

bool CPeerPoolRTC::Post(int code, std::unique_ptr<CQuorEventOpenAI> record)
{
    CQuorServerRunnableOpenAI* pump = m_pool.GetPump();
    return pump && pump->PostRecord(code, std::move(record));
}

}  // namespace QuorServerOpenAI
