#pragma once
#include <cstdint>

#include "runtime/CQuorHash.h"

// The receiving half of RFC 2833 (RFC 4733) telephone events on one call.
// Every packet of one event carries the event's start timestamp, so the first
// packet seen with a timestamp reports the digit and its retransmissions and
// end packets are dropped by that timestamp. One owner on the call's media
// thread; no locks.
class CEventRecvDTMF {
public:
    static constexpr int kDefaultPayloadType = 101;
    static constexpr int kMaxReportedCode = 16;          // 0-9, *, #, A-D, flash
    // Non-event packets in a row after which old timestamps are forgotten.
    static constexpr int kForgetAfterPackets = 600;
    // A peer that sends nothing but events with ever new timestamps must not
    // grow the set without end; the oldest events are long over by then.
    static constexpr std::uint32_t kMaxSeenEvents = 1024;

    CEventRecvDTMF();
    CEventRecvDTMF(const CEventRecvDTMF&) = delete;
    CEventRecvDTMF& operator=(const CEventRecvDTMF&) = delete;

    // Whether a datagram goes to the event receiver: at least 2 bytes, and
    // payload type 101 whatever was negotiated, or the negotiated type when
    // the negotiated type is to be honoured.
    static bool IsEventPacket(const std::uint8_t* data, int length, int eventPayloadType, bool parseNegotiated);

    // Every datagram that reaches a started call counts here first; after
    // more than kForgetAfterPackets of them in a row without an event the
    // seen timestamps are forgotten.
    void OnDatagram();

    // An event packet (the whole RTP datagram). True with *code (0 to 16)
    // when it starts an event not seen before; false when it does not parse,
    // its payload is shorter than 2 bytes (it is then not remembered), its
    // timestamp was seen already, or its code is above 16 (remembered, not
    // reported). End bit, volume and duration are not read.
    bool OnEventPacket(const std::uint8_t* data, int length, int* code);

    // Forgets every seen timestamp and the packet count.
    void Reset();

    std::uint32_t GetSeenCount() const { return m_seen.GetCount(); }
    int GetNonEventCount() const { return m_nonEventCount; }

private:
    CQuorHash<std::uint32_t> m_seen;
    int m_nonEventCount = 0;
};
