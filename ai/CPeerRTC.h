#pragma once
#include "ai/CTurnDetectionOpenAI.h"
#include "runtime/CQuorStringW.h"
#include "runtime/CQuorThreadShiftUI.h"

namespace QuorServerOpenAI {

class CQuorFuncTools;

// The sending half of an AI peer's realtime session: every message it sends
// the service on the data channel. Each is one compact JSON text, sent as
// one data-channel message through SendChannelMessage.
//
// Threads: the thread that runs the peer's transport (the bound media
// thread, the AI thread while unbound).
class CPeerRTC : public CQuorThreadShiftUI {
public:
    ~CPeerRTC() override = default;

    // The "session.update" event. False when it cannot be written (a NaN or
    // infinite number) or sent.
    virtual bool SendSessionUpdate(const char16_t* prompt, const char* transcriptionModel, const char* noiseReduction,
                                   const CTurnDetectionOpenAI& turnDetection, double speed, CQuorFuncTools* tools);
    // A user message, then "response.create" once it was sent; false when
    // either send fails.
    virtual bool SendInput(const char16_t* text);
    // The output of a function call, then "response.create", likewise.
    virtual bool SendFunctionOutput(const char* callId, const char16_t* output);

    // The texts of the three messages, as sent.
    static bool BuildInput(const char16_t* text, CQuorStringW& out);
    static bool BuildFunctionOutput(const char* callId, const char16_t* output, CQuorStringW& out);
    static bool BuildResponseCreate(CQuorStringW& out);

protected:
    // One text message on the data channel; false when it cannot be sent.
    // Without a transport (this default) every send fails.
    virtual bool SendChannelMessage(const CQuorStringW& text);

private:
    bool SendThenRespond(const CQuorStringW& first);
};

}  // namespace QuorServerOpenAI
