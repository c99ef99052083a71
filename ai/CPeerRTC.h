#pragma once
#include <cstdint>
#include <memory>

#include "ai/CMainDTLS.h"
#include "ai/CPeerOpenAI.h"
#include "ai/CQuorMainOpenAI.h"
#include "ai/CTurnDetectionOpenAI.h"
#include "net/CQuorServerPipeLib.h"
#include "runtime/CQuorString.h"
#include "runtime/CQuorStringW.h"

namespace QuorWebRTC {
class CQuorMainWebRTC;
}

namespace QuorServerOpenAI {

class CQuorFuncTools;

// The media half of an AI peer: its WebRTC handle (the realtime layer and,
// under it, the transport to the service), the server end of the call's
// audio pipe, and the messages it sends the service on the data channel.
// Audio crosses between the pipe and the transport one whole RTP packet at a
// time, with no transcoding: both sides carry PCMU or PCMA.
//
// The handle's transport is built with the peer, so its socket and its
// reset hook join the peer's shift group behind the peer's own part.
//
// Threads: the thread that runs the peer's transport (the bound media
// thread, the AI thread while unbound). The pipe is made, read, written and
// closed on the bound media thread.
class CPeerRTC : public CPeerOpenAI, public QuorPipeWebRTC::CQuorServerPipeLib {
public:
    // A pipe message shorter than this is no RTP packet.
    static constexpr int kRtpHeaderBytes = 12;

    explicit CPeerRTC(std::uint64_t sessionId = 0);
    ~CPeerRTC() override;

    // The "session.update" event. False when it cannot be written (a NaN or
    // infinite number) or sent.
    virtual bool SendSessionUpdate(const char16_t* prompt, const char* transcriptionModel, const char* noiseReduction,
                                   const CTurnDetectionOpenAI& turnDetection, double speed, CQuorFuncTools* tools);
    // A user message, then "response.create" once it was sent; false when
    // either send fails.
    virtual bool SendInput(const char16_t* text);
    // The output of a function call, then "response.create", likewise.
    virtual bool SendFunctionOutput(const char* callId, const char16_t* output);

    // The agent's answer to a function call whose arguments could not be
    // read, so that it can try again or go on without.
    static constexpr const char16_t* kUnreadableArgumentsOutput =
        u"Error: the arguments of this function call could not be read; they must be a JSON object.";
    void OnFunctionCallUnreadable(const char* callId) override;

    // The texts of the three messages, as sent.
    static bool BuildInput(const char16_t* text, CQuorStringW& out);
    static bool BuildFunctionOutput(const char* callId, const char16_t* output, CQuorStringW& out);
    static bool BuildResponseCreate(CQuorStringW& out);

    // The name CreatePipe makes; set when the service's answer is applied.
    void SetActivePipeName(const char* name) { m_activePipeName = name; }
    const CQuorString& GetActivePipeName() const { return m_activePipeName; }
    // A fresh server end of the active name, waiting for the SIP call's
    // media; an earlier one is closed first.
    bool CreatePipe() override;

    // The service's audio, written to the pipe while a client is there.
    void OnAudioRTP(const unsigned char* data, int length) override;
    // A function call is dropped here; the pooled peer hands it on.
    void PostFunctionCall(std::uint64_t sessionId, const char* name, const char* callId,
                          const CQuorStringListW& names, const CQuorStringListW& values) override;

    QuorOpenWebRTC::CQuorMainOpenAI& GetWebRTC() { return *m_webrtc; }
    QuorWebRTC::CQuorMainWebRTC& GetTransport();

protected:
    // One text message on the data channel; false while it is not open.
    virtual bool SendChannelMessage(const CQuorStringW& text);
    // The SIP call's audio: one RTP packet per message, sent to the service
    // under our SSRC once the DTLS handshake is done, dropped before.
    void OnPipeData(const char* data, int length) override;
    // A peer outside the pool has no engine to report to.
    bool PostEvent(int code, std::unique_ptr<CQuorEventOpenAI> record) override;

private:
    bool SendThenRespond(const CQuorStringW& first);

    QuorWebDTLS::CCertificateFingerprintSource m_fingerprints;
    std::unique_ptr<QuorOpenWebRTC::CQuorMainOpenAI> m_webrtc;
    CQuorString m_activePipeName;
};

}  // namespace QuorServerOpenAI
