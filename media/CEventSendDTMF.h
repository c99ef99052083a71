#pragma once
#include <cstdint>
#include <memory>

#include "media/CAudioPacketTxRTP.h"
#include "runtime/CQuorList.h"

class CMediaListDTMF;
class CToneGenDTMF;

// The sending half of a call's DTMF: RFC 2833 (RFC 4733) event packets paced
// by its media thread's DTMF list, one per 10 ms step, in-band tones sent at
// once, and the priming silence that the same list sends after the remote
// media was set. The call derives from it and implements the slots. Everything
// runs on the call's media thread.
class CEventSendDTMF {
public:
    struct EventPacket {
        std::uint8_t payload[CAudioPacketTxRTP::kEventPayloadBytes];
        int payloadType;
        bool advance;   // the sequence number moves on after this packet
        bool end;       // the last packet of the event
        bool marker;
    };

    static constexpr int kPacketsPerDigit = 8;
    // 80 ms of packets and 180 ms of quiet before the next digit.
    static constexpr int kStepsPerDigit = 26;
    static constexpr int kPrimingSteps = 4;
    static constexpr int kMaxEventCode = 16;
    static constexpr int kMaxFrameBytes = 1280;

    CEventSendDTMF();
    CEventSendDTMF(const CEventSendDTMF&) = delete;
    CEventSendDTMF& operator=(const CEventSendDTMF&) = delete;
    // Leaves the DTMF list that holds the call.
    virtual ~CEventSendDTMF();

    // Queues the eight packets of event code 0 to 16 under the telephone-event
    // payload type and adds 26 steps; the caller puts the call on its
    // thread's DTMF list. False, nothing queued, for any other code.
    bool QueueDigitRFC2833(int code, int payloadType);
    // Generates the code's 120 ms tone and sends it at once, frame by frame,
    // through SendToneFrame. False, nothing sent, for flash (no tone), a code
    // without a tone, or a call without a send codec.
    bool SendDigitInBand(int code);

    // SetRemoteMedia on a bound call: 4 priming steps (the caller puts the
    // call on the DTMF list).
    void SetPrimingSteps(int steps) { m_primingSteps = steps; }
    // A call reset: queued event packets dropped. The steps run out on their own.
    void ClearEventQueue();

    // One DTMF-list step of this call at list counter counter (bytes): a
    // priming frame when primeNow holds and one is due, then one queued
    // event packet while steps remain.
    void StepDTMF(bool primeNow, std::uint64_t counter);
    // Nothing left to do: the list lets the call go.
    bool IsIdleDTMF() const { return m_pendingSteps <= 0 && m_primingSteps <= 0; }

    int GetPendingSteps() const { return m_pendingSteps; }
    int GetPrimingSteps() const { return m_primingSteps; }
    std::int64_t GetQueuedPackets() const { return m_queue.GetCount(); }
    bool IsOnListDTMF() const { return m_list != nullptr; }

    // The eight packets of a digit, in sending order (code 0 to 16).
    static bool MakeDigitPackets(int code, int payloadType, EventPacket out[kPacketsPerDigit]);

protected:
    // Slots of the call, on its media thread, with no lock held. They must not
    // change the DTMF list (add or remove calls) nor destroy the call.

    // The call's stream state, whose sequence number and timestamps every
    // event packet takes.
    virtual CAudioPacketTxRTP& GetStreamTx() = 0;
    // Started and not a SIPREC session call.
    virtual bool CanPrime() = 0;
    // PCM bytes of one packet of the send codec; 0 without a send codec.
    virtual int GetSendFrameBytes() = 0;
    // The priming source: a frame of zeros, sent with the marker bit.
    virtual void SendPrimingFrame(const std::int16_t* pcm, int bytes) = 0;
    // The RFC 2833 source: a whole event packet, ready to go.
    virtual void SendEventPacket(const std::uint8_t* packet, int length) = 0;
    // The in-band source: one frame of a tone, to be encoded and sent.
    virtual void SendToneFrame(const std::int16_t* pcm, int bytes) = 0;

private:
    friend class CMediaListDTMF;

    CQuorList<EventPacket> m_queue;
    int m_pendingSteps = 0;
    int m_primingSteps = 0;
    std::unique_ptr<CToneGenDTMF> m_tones;   // made on the first in-band digit
    CMediaListDTMF* m_list = nullptr;
    CQuorList<CEventSendDTMF*>::Node* m_listNode = nullptr;
};
