#pragma once
#include <cstdint>
#include <memory>

#include "ai/CMediaThread.h"
#include "ai/CPeerRTC.h"
#include "ai/CQuorEventOpenAI.h"
#include "ai/CQuorFuncTools.h"
#include "ai/CTurnDetectionOpenAI.h"
#include "runtime/CQuorString.h"

namespace QuorServerOpenAI {

class CPeerPool;

// The AI side of one bridged call, named by its session id in the engine's
// peer pool. It holds the session's settings, takes an even RTP port from the
// pool, and once the service's SDP answer has arrived runs on an AI media
// thread. What it has to report goes as event records to its own engine's
// pump.
//
// This class carries the parts that do not depend on the WebRTC transport;
// the transport, the REST calls and the data channel come in through the
// virtual hooks, whose defaults stand for a peer that has none (every send
// fails). The transport objects join the peer's shift group, so binding to a
// media thread moves them with it.
//
// Threads: construction, settings, Start, Close and the REST callbacks on the
// AI thread; the hooks marked so on the bound media thread (on the AI thread
// while unbound). A derived class calls Close in its own destructor, while
// its hooks still exist.
class CPeerPoolRTC : public CPeerRTC {
public:
    static constexpr int kMaxPortAttempts = 2000;

    CPeerPoolRTC(std::uint64_t sessionId, CPeerPool& pool);
    ~CPeerPoolRTC() override;
    CPeerPoolRTC(const CPeerPoolRTC&) = delete;
    CPeerPoolRTC& operator=(const CPeerPoolRTC&) = delete;

    std::uint64_t GetSessionId() const { return m_sessionId; }
    CPeerPool& GetPool() const { return m_pool; }

    // --- settings, written by the engine's operations
    CTurnDetectionOpenAI turnDetection;
    CQuorString transcriptionModel;   // empty: no input transcription
    CQuorString noiseReduction;
    CQuorFuncTools& GetTools() { return m_tools; }

    // --- AI thread
    // Takes a media port and starts the create-call request; false when
    // either fails (the port stays taken until Close).
    virtual bool Start(const char* mediaIp, const char* routeIp, const char* pipeName, const char* serviceKey,
                       const char16_t* prompt, const char* model, const char* voice, double speed);
    // Unbinds from the media thread and gives the port back; again does nothing.
    virtual void Close();
    // On the bound media thread when there is one, else here.
    bool UpdateSession(const char16_t* prompt, double speed);
    bool SendFunctionResult(const char* callId, const char16_t* output);
    // The service's answer: the peer moves to a media thread.
    void OnAnswerSDP(const char* answer);
    void OnCreateCallSent();                          // 102
    void OnCreateCallFailed(const char16_t* reason);  // 104, then 108
    void OnVectorSearchFailed(const char* name, const char16_t* text);   // 113, then 108

    // Up to kMaxPortAttempts ports of the pool until BindMediaPort takes
    // one; -1 when the pool runs dry or every attempt fails.
    int OpenMediaPort(const char* mediaIp, const char* routeIp);
    void StopMedia();
    int GetMediaPort() const { return m_mediaPort; }
    const CQuorString& GetAnnouncedIp() const { return m_announcedIp; }
    const CQuorString& GetPipeName() const { return m_pipeName; }
    const CQuorString& GetServiceKey() const { return m_serviceKey; }

    CMediaThread* GetBinding() const { return m_binding; }
    void SetBinding(CMediaThread* thread) { m_binding = thread; }
    // The cell in the media-thread set; cleared when the set lets go of it.
    CMediaThreadSet::CellList::Node*& BindingCell() { return m_cell; }
    // The entry in the bound media thread's peer list (that thread only).
    CQuorList<CPeerPoolRTC*>::Node*& MediaNode() { return m_mediaNode; }

    // --- the bound media thread (the AI thread while unbound); the senders
    // of the data channel are CPeerRTC's.
    // Applies the service's answer and starts the connectivity checks.
    virtual bool AcceptAnswer(const char* answer);
    virtual void ClosePipe() {}
    void SetActivePipeName(const char* name) { m_activePipeName = name; }
    const CQuorString& GetActivePipeName() const { return m_activePipeName; }
    void OnRinging();                                 // 103
    void OnCallFailed(const char16_t* reason);        // 104
    void OnError(const char16_t* text);               // 108
    // The error report of an answer that could not be applied (108), then the
    // SIP call's failure (104).
    void ReportAnswerFailed(const char* answer);

protected:
    // The transport opens its UDP socket on the port; announced is the
    // address the offer gives the service.
    virtual bool BindMediaPort(const char* mediaIp, const char* announced, int port);
    virtual void UnbindMediaPort() {}
    // Builds the offer and hands the create-call request to the HTTP client.
    virtual bool StartCreateCall(const char16_t* prompt, const char* model, const char* voice, double speed);

    bool Post(int code, std::unique_ptr<CQuorEventOpenAI> record);
    std::unique_ptr<CQuorEventOpenAI> NewRecord() const { return std::make_unique<CQuorEventOpenAI>(m_sessionId); }

private:
    // Runs a media-thread operation when bound; false when unbound or the
    // job could not be posted.
    bool RunBound(int operation, CMediaThreadCall& call);

    const std::uint64_t m_sessionId;
    CPeerPool& m_pool;
    CMediaThread* m_binding = nullptr;
    CMediaThreadSet::CellList::Node* m_cell = nullptr;
    CQuorList<CPeerPoolRTC*>::Node* m_mediaNode = nullptr;
    int m_mediaPort = -1;
    CQuorString m_announcedIp;
    CQuorString m_pipeName;
    CQuorString m_activePipeName;
    CQuorString m_serviceKey;
    CQuorFuncTools m_tools;
};

}  // namespace QuorServerOpenAI
