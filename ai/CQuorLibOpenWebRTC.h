#pragma once
#include "runtime/CQuorStringW.h"

namespace QuorOpenWebRTC {

// What the realtime layer of an AI peer reports to the peer, in this order.
// Called on the thread that runs the peer's transport, with no lock held;
// every operation does nothing unless the peer implements it. Texts are
// valid only during the call.
class CQuorLibOpenWebRTC {
public:
    virtual ~CQuorLibOpenWebRTC() = default;

    // One unprotected RTP packet from the service.
    virtual void OnAudioRTP(const unsigned char* data, int length) { (void)data, (void)length; }
    // A call of one of the session's tools; names and values in the order
    // of the call's arguments.
    virtual void OnFunctionCall(const char* name, const char* callId, const CQuorStringListW& names,
                                const CQuorStringListW& values)
    {
        (void)name, (void)callId, (void)names, (void)values;
    }
    // A function call whose arguments could not be read: the agent waits
    // for an answer to callId all the same.
    virtual void OnFunctionCallUnreadable(const char* callId) { (void)callId; }
    virtual void OnRinging() {}
    virtual void OnCallFailed(const char16_t* reason) { (void)reason; }
    virtual void OnSessionCreated() {}
    virtual void OnSessionUpdated() {}
    virtual void OnSpeechStarted() {}
    virtual void OnSpeechStopped() {}
    virtual void OnOutputTranscript(const char16_t* text) { (void)text; }
    virtual void OnInputTranscript(const char16_t* text) { (void)text; }
    // The token counts of a finished response, -1 where the service gave none.
    virtual void OnResponseUsage(int total, int input, int output) { (void)total, (void)input, (void)output; }
    virtual void OnOutputAudioStarted() {}
    virtual void OnOutputAudioStopped() {}
    virtual void OnStatus(int statusId, const char* text) { (void)statusId, (void)text; }
    virtual void OnError(const char16_t* text) { (void)text; }
};

}  // namespace QuorOpenWebRTC
