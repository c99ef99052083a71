#include "media/CEventSendDTMF.h"

#include <cstring>

#include "media/CMediaListDTMF.h"
#include "media/CToneGenDTMF.h"

namespace {

// RFC 4733 section 2.3: event, E bit and volume (10, that is -10 dBm0), and
// the duration in timestamp units. The three start packets carry the marker
// (a receiver that lost the first still sees where the event begins); the
// three end packets repeat the final duration of 1600 (200 ms), so that a
// receiver that loses two of them still ends the event.
struct PacketRow {
    std::uint8_t flags;
    std::uint16_t duration;
    bool marker;
    bool advance;
    bool end;
};

constexpr PacketRow kRows[CEventSendDTMF::kPacketsPerDigit] = {
    {0x0A, 0, true, false, false},
    {0x0A, 0, true, false, false},
    {0x0A, 0, true, true, false},
    {0x0A, 0, false, true, false},
    {0x0A, 0, false, true, false},
    {0x8A, 1600, false, false, false},
    {0x8A, 1600, false, false, false},
    {0x8A, 1600, false, false, true},
};

const std::int16_t kSilence[CEventSendDTMF::kMaxFrameBytes / 2] = {};

} // namespace

CEventSendDTMF::CEventSendDTMF() = default;

CEventSendDTMF::~CEventSendDTMF()
{
    if (m_list)
        m_list->Remove(this);
}

bool CEventSendDTMF::MakeDigitPackets(int code, int payloadType, EventPacket out[kPacketsPerDigit])
{
    if (code < 0 || code > kMaxEventCode || !out)
        return false;
    for (int i = 0; i < kPacketsPerDigit; ++i) {
        const PacketRow& row = kRows[i];
        EventPacket& p = out[i];
        p.payload[0] = static_cast<std::uint8_t>(code);
        p.payload[1] = row.flags;
        p.payload[2] = static_cast<std::uint8_t>(row.duration >> 8);
        p.payload[3] = static_cast<std::uint8_t>(row.duration);
        p.payloadType = payloadType;
        p.advance = row.advance;
        p.end = row.end;
        p.marker = row.marker;
    }
    return true;
}

bool CEventSendDTMF::QueueDigitRFC2833(int code, int payloadType)
{
    EventPacket packets[kPacketsPerDigit];
    if (!MakeDigitPackets(code, payloadType, packets))
        return false;
    for (const EventPacket& p : packets)
        m_queue.AddTail(p);
    m_pendingSteps += kStepsPerDigit;
    return true;
}

bool CEventSendDTMF::SendDigitInBand(int code)
{
    const int frameBytes = GetSendFrameBytes();
    // Without a send codec no frame size is known and nothing could go out;
    // nothing is generated, so no stale tone waits for the next digit.
    if (frameBytes <= 0 || frameBytes > kMaxFrameBytes || frameBytes % 2 != 0)
        return false;
    if (!CToneGenDTMF::GetFrequencies(code, nullptr, nullptr))
        return false;
    if (!m_tones)
        m_tones = std::make_unique<CToneGenDTMF>();
    CQuorRingBuffer& buffer = m_tones->GetBuffer();
    if (!m_tones->Generate(code))
        return false;
    std::int16_t frame[kMaxFrameBytes / 2];
    while (buffer.HasAtLeast(frameBytes)) {
        buffer.Read(frame, frameBytes);
        SendToneFrame(frame, frameBytes);
    }
    // A rest shorter than a frame (a codec whose frames do not divide 120 ms)
    // cannot be encoded; it must not open the next tone.
    buffer.Reset();
    return true;
}

void CEventSendDTMF::ClearEventQueue()
{
    m_queue.RemoveAll();
}

void CEventSendDTMF::StepDTMF(bool primeNow, std::uint64_t counter)
{
    if (m_primingSteps > 0 && primeNow) {
        --m_primingSteps;
        const int frameBytes = GetSendFrameBytes();
        if (frameBytes > 0 && frameBytes <= kMaxFrameBytes && counter % static_cast<unsigned>(frameBytes) == 0
            && CanPrime())
            SendPrimingFrame(kSilence, frameBytes);
    }
    if (m_pendingSteps > 0) {
        --m_pendingSteps;
        if (!m_queue.IsEmpty()) {
            const EventPacket p = m_queue.RemoveHead();
            std::uint8_t packet[CAudioPacketTxRTP::kEventPacketBytes];
            const int length = GetStreamTx().WriteEventPacket(p.marker, p.end, p.advance, p.payload,
                                                              p.payloadType, packet);
            SendEventPacket(packet, length);
        }
    }
}
