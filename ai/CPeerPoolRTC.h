#pragma once
#include <cstdint>
#include <memory>

#include "ai/CMediaThread.h"
#include "ai/CPeerPoolOpenAI.h"
#include "ai/CPeerRTC.h"
#include "ai/CQuorEventOpenAI.h"
#include "ai/CQuorFuncTools.h"
#include "ai/CTurnDetectionOpenAI.h"
#include "runtime/CQuorString.h"
#include "runtime/CQuorThreadNodeUI.h"

namespace QuorOpenHtml {
class CSessionMainHtml;
}

namespace QuorServerOpenAI {

class CPeerPool;

// The AI side of one bridged call, named by its session id in the engine's
// peer pool. It holds the session's settings and tools, takes an even RTP
// port from the pool for its transport, creates the realtime call at the
// service, and once the service's SDP answer has arrived runs on an AI media
// thread. What it has to report goes as event records to its own engine's
// pump; the agent's function calls come back to the AI thread through its
// runnable, where the tools are looked up.
//
// The steps that touch the network (the socket, the create-call request,
// the answer, the pipe) are virtual, so the engine's tests can put peers
// without a network in the pool.
//
// Threads: construction, settings, Start, Close, function-call dispatch and
// the REST callbacks on the AI thread; the hooks marked so on the bound
// media thread (on the AI thread while unbound). A derived class calls Close
// in its own destructor, while its hooks still exist.
class CPeerPoolRTC : public CPeerRTC, public CPeerPoolOpenAI, public CPeerPoolRunnableRTC {
public:
    static constexpr int kMaxPortAttempts = 2000;
    // The bound on the set-up, from the service's answer to its
    // "session.created", when the accept gives none: a service that answers
    // and then never completes would otherwise leave the caller ringing.
    static constexpr int kSetupBoundSeconds = 15;
    // What GetSetupStep gives once "session.created" has come.
    static constexpr int kSetupComplete = 0;

    CPeerPoolRTC(std::uint64_t sessionId, CPeerPool& pool);
    ~CPeerPoolRTC() override;
    CPeerPoolRTC(const CPeerPoolRTC&) = delete;
    CPeerPoolRTC& operator=(const CPeerPoolRTC&) = delete;

    CPeerPool& GetPool() const { return m_pool; }

    // --- settings, written by the engine's operations
    CTurnDetectionOpenAI turnDetection;
    CQuorString transcriptionModel;   // empty: no input transcription
    CQuorString noiseReduction;
    int setupSeconds = 0;             // the set-up bound; 0: kSetupBoundSeconds
    // The set-up bound now armed, in ms; -1 when none runs.
    int GetSetupTimerPeriod() const { return m_setupTimer.GetPeriod(); }
    CQuorFuncTools& GetTools() { return m_tools; }

    // --- AI thread
    // Attaches the runnable here, takes a media port and starts the
    // create-call request; false when any of them fails (a port taken stays
    // taken until Close).
    virtual bool Start(const char* mediaIp, const char* routeIp, const char* pipeName, const char* serviceKey,
                       const char16_t* prompt, const char* model, const char* voice, double speed);
    // Stops function calls, hangs the call up at the service, unbinds from
    // the media thread and gives the port back; again does nothing.
    virtual void Close();
    // On the bound media thread when there is one, else here.
    bool UpdateSession(const char16_t* prompt, double speed);
    bool SendFunctionResult(const char* callId, const char16_t* output);

    // --- the REST front's reports
    void OnCreateCallSent() override;                          // 102
    void OnAnswerSDP(const char* answer) override;             // to a media thread
    void OnCreateCallFailed(const char16_t* reason) override;  // 104, then 108
    void OnVectorSearchTrying(const char* name) override;                 // 111
    // 112, then the content goes to the agent as the call's output.
    void OnVectorSearchSuccess(const char* name, const char* callId, const char16_t* content) override;
    void OnVectorSearchFailed(const char* name, const char16_t* text) override;   // 113, then 108

    // Up to kMaxPortAttempts ports of the pool until BindMediaPort takes
    // one; -1 when the pool runs dry or every attempt fails. A port held
    // from before is given back first.
    int OpenMediaPort(const char* mediaIp, const char* routeIp);
    void StopMedia();
    int GetMediaPort() const { return m_mediaPort; }
    const CQuorString& GetAnnouncedIp() const { return m_announcedIp; }
    const CQuorString& GetPipeName() const { return m_pipeName; }
    const CQuorString& GetServiceKey() const { return m_serviceKey; }
    QuorOpenHtml::CSessionMainHtml& GetRestFront() { return *m_rest; }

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
    virtual void ClosePipe();
    // The error report of an answer that could not be applied (108), then the
    // SIP call's failure (104).
    void ReportAnswerFailed(const char* answer);
    // The status number of the first set-up step not yet complete (ICE,
    // DTLS, the data channel, "session.created"), or kSetupComplete.
    virtual int GetSetupStep();
    void OnSessionCreated() override;
    // A function call found on the data channel, posted to the AI thread;
    // lost when the runnable is not attached.
    void PostFunctionCall(std::uint64_t sessionId, const char* name, const char* callId,
                          const CQuorStringListW& names, const CQuorStringListW& values) override;

protected:
    // The transport opens its UDP socket on the port; announced is the
    // address the offer gives the service.
    virtual bool BindMediaPort(const char* mediaIp, const char* announced, int port);
    // The transport stopped (106 when it ran) and its socket closed.
    virtual void UnbindMediaPort();
    // Builds the offer and hands the create-call request to the HTTP client.
    virtual bool StartCreateCall(const char16_t* prompt, const char* model, const char* voice, double speed);

    bool PostEvent(int code, std::unique_ptr<CQuorEventOpenAI> record) override;
    // On the AI thread: the tool of the call's name, looked up by its
    // upper-cased key, is served by its kind.
    void RunFunctionCall(int id, CPeerPoolRunnableNodeUI* call) override;

private:
    class CSetupTimer : public CQuorThreadTimerNodeUI {
    public:
        explicit CSetupTimer(CPeerPoolRTC* peer) : m_peer(peer) {}
        ~CSetupTimer() override { StopTimer(); }
        void OnTimer() override { m_peer->OnSetupExpired(); }

    private:
        CPeerPoolRTC* m_peer;
    };

    // On the AI thread when the set-up bound expires: unless the session was
    // created, the status of the step that did not complete (107), the SIP
    // call's failure (104) and the error (108), then the peer leaves the
    // pool, which hangs the call up at the service.
    void OnSetupExpired();
    // Runs a media-thread operation when bound; false when unbound or the
    // job could not be posted.
    bool RunBound(int operation, CMediaThreadCall& call);
    // Operation 102 on the bound media thread, which hands the peer back.
    void Unbind();

    CPeerPool& m_pool;
    std::unique_ptr<QuorOpenHtml::CSessionMainHtml> m_rest;
    CMediaThread* m_binding = nullptr;
    CMediaThreadSet::CellList::Node* m_cell = nullptr;
    CQuorList<CPeerPoolRTC*>::Node* m_mediaNode = nullptr;
    int m_mediaPort = -1;
    CQuorString m_announcedIp;
    CQuorString m_pipeName;
    CQuorString m_serviceKey;
    CQuorFuncTools m_tools;
    CSetupTimer m_setupTimer{this};
    int m_setupBoundSeconds = kSetupBoundSeconds;   // of the set-up under way
    bool m_sessionCreated = false;      // the bound media thread (AI thread while unbound)
};

}  // namespace QuorServerOpenAI
