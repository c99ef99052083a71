#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "codecs/CMediaCodecPoolLib.h"
#include "media/CAudioPacketTxRTP.h"
#include "media/CAudioRecvPacketRTP.h"
#include "media/CAudioSendFrameRTP.h"
#include "media/CAudioSocket.h"
#include "media/CCallPipe.h"
#include "media/CCallPlayWave.h"
#include "media/CCallRecRTP.h"
#include "media/CEventRecvDTMF.h"
#include "media/CEventSendDTMF.h"
#include "media/CRecordCall.h"
#include "runtime/CQuorCodecList.h"
#include "runtime/CQuorRingBuffer.h"

class CCallPoolRTP;
class CQuorDataChunk;

// The audio of one SIP call: what arrives on its RTP port goes through SRTP,
// the telephone-event receiver, the recorder and the pipe to the AI half;
// what it sends comes from one source at a time (the pipe, waves, queued
// PCM, priming silence, RFC 2833 events, in-band tones), each holding the
// others off for a while, and leaves as one RTP stream to the latched remote
// address. The receive and send layers of the call are folded into this one
// class: they only ever work on each other's state.
//
// Everything runs on the call's media thread once it is bound; an unbound
// call runs the setters on the engine's thread. The codec-index getters and
// the mute flags may be used from any thread.
class CCallRTP : public CAudioSocket,
                 public CCallPlayWave,
                 public CCallRecRTP,
                 public CRecordCall,
                 public CCallPipe,
                 public CEventSendDTMF {
public:
    static constexpr int kHoldOff = 20;
    static constexpr int kToneHoldOff = 6;
    // Valid packets in a row, with one SSRC, from a new source before the
    // call's audio follows it there.
    static constexpr int kRelatchPackets = 5;
    static constexpr int kEndSilenceBytes = 24000;
    // The largest pipe message, and so the largest packet the call relays.
    static constexpr int kMaxPacket = 4096;

    CCallRTP();
    ~CCallRTP() override;

    // --- the operations of the call (the media thread, or the engine's
    // thread for an unbound call)

    // The negotiated media: keys, the send codec (the list's first entry),
    // the destination and the telephone-event type. The call starts.
    void ApplyRemoteMedia(int streamIndex, std::uint32_t remoteIPv4, int remotePort, const CQuorCodecList& codecs,
                          int eventPayloadType, const CMediaCryptoSDES& crypto);
    // Waves stop sending, received packets stop, codecs start afresh.
    void StopCallMedia();
    void SetDetectInBand(bool on) { m_inBand = on; }
    void SetDetectRFC2833(bool on, bool parseNegotiated);
    // The inactivity check is on unless suspended.
    void SetAudioLostCheck(bool suspend) { SetInactivityCheck(!suspend); }
    void RunInactivityCheck() { InactivityTick(); }
    // 16-bit 8 kHz PCM for sending; an end chunk replaces the queue with
    // kEndSilenceBytes of silence. Dropped without a send codec.
    void QueuePcm(const CQuorDataChunk& chunk);
    // A queued frame goes out on the tick steps whose counter is a multiple
    // of the send codec's PCM frame bytes.
    void StepPcmQueue(std::uint64_t counter);
    void SetServerRecMute(int type) { m_recMuteType = type; }
    int GetServerRecMute() const { return m_recMuteType; }
    // This call becomes the recorded call and session its SIPREC session
    // call; a link either had before is cut first. Both calls' media thread.
    void LinkRecPartner(CCallRTP* session);
    // The SIPREC link of this call, either side, is cut.
    void UnlinkRecPartner();
    CCallRTP* GetRecPartner() const { return m_recPartner; }
    // The state a media thread starts or ends its hold of the call with;
    // attaching also marks the next eight packets.
    void ResetCall(bool attach);

    // --- any thread

    // listen: the caller hears silence; speak: the AI half hears silence.
    // Either way the packets keep their timing.
    void SetMuteVoice(bool listen, bool speak);
    int GetRecvCodecIndex() const { return m_lastRecvCodec.load(std::memory_order_relaxed); }
    int GetSendCodecIndex() const { return m_sendCodecCopy.load(std::memory_order_relaxed); }

    // --- state, for the media thread and tests

    std::uint32_t GetRemoteIPv4() const { return m_remoteIPv4; }
    int GetRemotePort() const { return m_remotePort; }
    const CAudioPacketTxRTP& GetStream() const { return m_tx; }
    int GetPcmQueueBytes() const { return m_pcmQueue.GetCount(); }
    int GetPipeHoldOff() const { return m_pipeHold; }
    int GetWaveHoldOff() const { return m_waveHold; }
    bool IsDeliverToPipe() const { return m_deliverToPipe; }
    int GetTelephoneEventType() const { return m_eventPayloadTypeSend; }

protected:
    // Set by the registry's object, the call the engine's events name.
    void SetEventCall(CCallPoolRTP* call) { m_eventCall = call; }

    // Socket slots.
    void OnAudioLost() override;
    void OnRecvPacketRTP(const char* packet, int length, const char* sourceIP, int sourcePort) override;
    void OnCopyPacketRTP(int direction, const char* packet, int length) override;
    void OnSocketErrorRTP(int code, const char* text) override;

    // Wave player slots.
    void SendWaveEncodedFrame(const std::uint8_t* frame, int frameBytes, const std::int16_t* pcm,
                              int pcmBytes) override;
    void SendWavePcmFrame(const std::int16_t* pcm, int pcmBytes) override;
    void SetDeliverToPipe(bool deliver) override { m_deliverToPipe = deliver; }
    void ReportWaveRemoved(CMediaWave* wave) override;
    void ReportWaveWrapped(CMediaWave* wave) override;
    void ReportWaveStopped(CMediaWave* wave) override;

    // SIPREC forwarder slots.
    void ForwardToPartner(int direction, const char* packet, int length) override;
    void SendOnStream(int stream, std::uint8_t* packet, int length, std::uint32_t remoteIPv4,
                      int remotePort) override;

    // Pipe slot.
    void OnPipeMessage(const char* data, int len) override;

    // DTMF slots.
    CAudioPacketTxRTP& GetStreamTx() override { return m_tx; }
    bool CanPrime() override { return IsStarted() && !IsSessionCall(); }
    int GetSendFrameBytes() override;
    void SendPrimingFrame(const std::int16_t* pcm, int bytes) override;
    void SendEventPacket(const std::uint8_t* packet, int length) override;
    void SendToneFrame(const std::int16_t* pcm, int bytes) override;

private:
    // Whether a datagram may move the destination: RTP version 2 with a
    // payload type this call knows.
    bool IsKnownPayloadType(int payloadType) const;
    void Latch(std::uint32_t IPv4, int port, std::uint32_t ssrc);
    void OnAudioPacket(CAudioRecvPacketRTP& packet);
    // Encodes (when needed), builds and sends a frame; the recorder gets its
    // PCM when feedRecorder is set.
    void SendFrame(CAudioSendFrameRTP& frame, bool feedRecorder);
    // The built packet in m_out goes to the destination, as silence when the
    // caller is not to hear it.
    void SendAudioOut(int length, int codecIndex);
    // Overwrites an RTP packet's payload with the silence of the codec.
    void SilencePayload(std::uint8_t* packet, int length, int codecIndex);
    void PostEvent(int code, void* p1, std::intptr_t p2, CMediaWave* wave, int number, const char* text, int kind);

    CCallPoolRTP* m_eventCall = nullptr;

    // Receive side.
    CMediaCodecPoolLib m_recvCodecs;
    CAudioRecvPacketRTP m_recv;
    CEventRecvDTMF m_recvDTMF;
    int m_eventPayloadType = CEventRecvDTMF::kDefaultPayloadType;
    bool m_detectRFC2833 = true;
    bool m_parseNegotiated = false;
    bool m_inBand = false;
    bool m_latched = false;
    std::uint32_t m_candidateIPv4 = 0;
    int m_candidatePort = 0;
    std::uint32_t m_candidateSsrc = 0;
    int m_candidateCount = 0;

    // Send side.
    CMediaCodecPoolLib m_sendCodecs;
    CAudioPacketTxRTP m_tx;
    CAudioSendFrameRTP m_frame;
    std::uint8_t m_out[kMaxPacket] = {};
    int m_sendCodecIndex = -1;
    int m_sendPayloadType = -1;
    std::uint32_t m_remoteIPv4 = 0;
    int m_remotePort = 0;
    int m_eventPayloadTypeSend = CEventRecvDTMF::kDefaultPayloadType;
    CQuorCodecList m_remoteCodecs;
    int m_pipeHold = 0;
    int m_waveHold = 0;
    int m_primeHold = 0;
    std::unique_ptr<CQuorRingBuffer> m_mix;
    CQuorRingBuffer m_pcmQueue;
    bool m_deliverToPipe = true;

    // Call level.
    std::atomic<int> m_lastRecvCodec{-1};
    std::atomic<int> m_sendCodecCopy{-1};
    std::atomic<bool> m_speakMute{false};
    std::atomic<bool> m_listenMute{false};
    CCallRTP* m_recPartner = nullptr;
    int m_recMuteType = -1;
};
