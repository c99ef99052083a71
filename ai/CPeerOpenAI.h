#pragma once
#include <cstdint>
#include <memory>

#include "ai/CQuorEventOpenAI.h"
#include "ai/CQuorLibOpenWebRTC.h"
#include "runtime/CQuorThreadShiftUI.h"

namespace QuorServerOpenAI {

// What an AI peer makes of its realtime layer's reports: each one becomes an
// event record for the engine's pump, a function call goes on to the AI
// thread, and "session.created" first opens the audio pipe. Being the first
// shift object a peer builds, it leads the peer's shift group.
//
// Threads: the reports come on the thread that runs the transport (the
// bound media thread; the AI thread while unbound).
class CPeerOpenAI : public QuorOpenWebRTC::CQuorLibOpenWebRTC, public CQuorThreadShiftUI {
public:
    explicit CPeerOpenAI(std::uint64_t sessionId) : m_sessionId(sessionId) {}
    ~CPeerOpenAI() override = default;

    std::uint64_t GetSessionId() const { return m_sessionId; }

    // --- the realtime layer's reports
    void OnFunctionCall(const char* name, const char* callId, const CQuorStringListW& names,
                        const CQuorStringListW& values) override;
    void OnRinging() override;                                  // 103
    void OnCallFailed(const char16_t* reason) override;         // 104
    void OnSessionCreated() override;                           // the pipe, then 105
    void OnSessionUpdated() override;                           // 106
    void OnOutputTranscript(const char16_t* text) override;     // 114
    void OnInputTranscript(const char16_t* text) override;      // 115
    void OnResponseUsage(int total, int input, int output) override;   // 109
    void OnStatus(int statusId, const char* text) override;     // 107
    void OnError(const char16_t* text) override;                // 108

    // Opens the server end of the call's audio pipe; false when it cannot
    // be made (the SIP side's connect then fails).
    virtual bool CreatePipe() = 0;
    // Hands a function call to the AI thread, with copies of everything.
    virtual void PostFunctionCall(std::uint64_t sessionId, const char* name, const char* callId,
                                  const CQuorStringListW& names, const CQuorStringListW& values) = 0;

protected:
    // The record goes to this peer's engine; false when it cannot (it is
    // freed then and the event lost).
    virtual bool PostEvent(int code, std::unique_ptr<CQuorEventOpenAI> record) = 0;
    std::unique_ptr<CQuorEventOpenAI> NewRecord() const { return std::make_unique<CQuorEventOpenAI>(m_sessionId); }

private:
    const std::uint64_t m_sessionId;
};

}  // namespace QuorServerOpenAI
