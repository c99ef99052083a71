/*
 * Reduces the repeated packets of a telephone event to one report. They share an RTP timestamp, so
 * OnEventPacket reports the first and drops those whose timestamp is in m_seen. OnDatagram counts
 * the packets between events and clears the set after a long run.
 */
#include "media/CEventRecvDTMF.h"

#include "media/RtpPacket.h"

CEventRecvDTMF::CEventRecvDTMF() : m_seen(1024)
{
}

bool CEventRecvDTMF::IsEventPacket(const std::uint8_t* data, int length, int eventPayloadType,
                                   bool parseNegotiated)
{
    if (!data || length < 2)
        return false;
    // The mask strips the marker bit: 0xE5 gives 101.
    const int payloadType = data[1] & 0x7F;
    return payloadType == kDefaultPayloadType || (parseNegotiated && payloadType == eventPayloadType);
}

void CEventRecvDTMF::OnDatagram()
{
    if (++m_nonEventCount > kForgetAfterPackets)
        Reset();
}

bool CEventRecvDTMF::OnEventPacket(const std::uint8_t* data, int length, int* code)
{
    // An event resets the run of non-event packets even when it is dropped.
    m_nonEventCount = 0;
    rtp_header header;
    if (!data || rtp_parse(data, length, &header) != 0)
        return false;
    if (header.payloadLength < 2 || m_seen.Contains(header.timestamp))
        return false;
    // Emptying the full set bounds its memory.
    if (m_seen.GetCount() >= kMaxSeenEvents)
        m_seen.RemoveAll();
    m_seen.SetAtNew(header.timestamp);
    const int event = data[header.payloadOffset];
    if (event > kMaxReportedCode)
        return false;
    if (code)
        *code = event;
    return true;
}

void CEventRecvDTMF::Reset()
{
    m_seen.RemoveAll();
    m_nonEventCount = 0;
}
