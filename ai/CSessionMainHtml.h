#pragma once
#include "ai/CQuorFuncToolsOpenAI.h"
#include "ai/CSessionHtml.h"
#include "ai/CTurnDetectionOpenAI.h"

namespace QuorOpenHtml {

// What a peer hears of its realtime call's REST requests, on the AI thread.
class CQuorSessionLibHtml {
public:
    virtual ~CQuorSessionLibHtml() = default;
    virtual void OnCreateCallSent() = 0;
    virtual void OnAnswerSDP(const char* answer) = 0;
    // "Session Response Html: Msg: %s, Type: %s, Code: %s, Param: %s".
    virtual void OnCreateCallFailed(const char16_t* text) = 0;
};

// A peer's front to the service's REST interface: it starts the realtime
// call and, once closed, has it hung up. A closed call goes to the thread's
// retire list, where it finishes what it still has to do.
//
// On the AI thread.
class CSessionMainHtml : public ISessionHtml {
public:
    // The owner is not owned and must outlive the front.
    explicit CSessionMainHtml(CQuorSessionLibHtml* owner);
    ~CSessionMainHtml() override;   // Close

    // Closes a previous call and starts a new one. False when the session
    // JSON cannot be written (a NaN or infinite number), the key is refused
    // or the request cannot be sent; nothing is reported then.
    bool StartCreateCall(const char* serviceKey, const char16_t* prompt, const char* model,
                         const char* transcriptionModel, const char* noiseReduction, const char* voice,
                         const QuorServerOpenAI::CTurnDetectionOpenAI& turnDetection, double speed,
                         const CQuorFuncToolsOpenAI* tools, const char* offer);
    // Retires the current call: from now on nothing of it reaches the owner;
    // it is hung up now, or as soon as its create-call request completes.
    void Close();

    CSessionHtml* GetCurrent() const { return m_current; }

    static CQuorStringW FormatFailure(const char* message, const char* type, const char* code, const char* param);

protected:
    void OnSessionSent() override;
    void OnSessionAnswer(const char* answer) override;
    void OnSessionFailed(const char* message, const char* type, const char* code, const char* param) override;

private:
    CQuorSessionLibHtml* m_owner;
    CSessionHtml* m_current = nullptr;
};

}  // namespace QuorOpenHtml
