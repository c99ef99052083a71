#pragma once
#include "ai/CQuorLibOpenWebRTC.h"
#include "ai/CQuorLibWebRTC.h"
#include "runtime/CQuorString.h"
#include "runtime/CQuorStringW.h"

namespace QuorOpenWebRTC {

// The realtime layer of an AI peer: it owns the peer's WebRTC transport
// (through the handle it is), relays the transport's audio and status to
// the peer, and turns every text the service sends on the data channel into
// one report to the peer.
//
// Everything the service sends is read by type: a member of another type
// than expected counts as absent. Nothing received is answered; a malformed
// or failed event becomes one error report, and the session goes on.
//
// On the thread that runs the transport; no lock.
class CQuorMainOpenAI : public QuorWebRTC::CQuorLibWebRTC {
public:
    static constexpr const char* kCode = "QuorVoIP_WebRTC";

    // The peer is not owned and must outlive this object.
    explicit CQuorMainOpenAI(CQuorLibOpenWebRTC* peer);
    ~CQuorMainOpenAI() override;

    // --- the handle's slots
    void OnAudioRTP(const unsigned char* packet, int length) override;
    void OnDataChannelMessage(const CQuorStringW& text) override;
    void OnStatus(int code, const char* text) override;

    // "Event WebRTC: Msg: <message>, Type: , Code: <code>, Param: <param>" to
    // the peer's error report.
    void OnEventError(const char* code, const char* message, const char* param);
    static CQuorStringW FormatEventError(const char* code, const char* message, const char* param);

private:
    CQuorLibOpenWebRTC* m_peer;
};

}  // namespace QuorOpenWebRTC
