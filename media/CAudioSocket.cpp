/*
 * Sits between the RTP socket and the call: it sets the marker bit on the first packets after an
 * attach, passes socket callbacks on to the call's slots, and watches for silence. Reception and
 * the inactivity tick share m_noPacket, which a packet clears and a tick sets.
 */
#include "media/CAudioSocket.h"

CAudioSocket::CAudioSocket() = default;

CAudioSocket::~CAudioSocket()
{
    CloseSocket();
}

void CAudioSocket::SendRTP(char* packet, int length, int IPv4, int port)
{
    if (m_markerCount > 0) {
        --m_markerCount;
        // The marker is the top bit of the second RTP header byte, hence the length test.
        if (length >= 2)
            packet[1] = static_cast<char>(static_cast<unsigned char>(packet[1]) | 0x80);
    }
    SendPacket(packet, length, IPv4, port);
    OnPacketCopy(1, packet, length);
}

void CAudioSocket::SetInactivityCheck(bool on)
{
    m_inactivityCheck = on ? 1 : 0;
    m_noPacket = 0;
}

void CAudioSocket::ResetOnAttach()
{
    m_markerCount = kMarkerPackets;
    m_noPacket = 0;
}

void CAudioSocket::ResetOnDetach()
{
    m_noPacket = 0;
}

void CAudioSocket::InactivityTick()
{
    if (!m_inactivityCheck)
        return;
    // Without packets, tick 1 sets the flag, tick 2 reports the loss and clears it, and tick 4
    // reports again.
    if (m_noPacket) {
        m_noPacket = 0;
        OnAudioLost();
        return;
    }
    m_noPacket = 1;
}

void CAudioSocket::AttachIOCP(int option)
{
    CQuorSocketLibUDP::AttachIOCP(option);
}

void CAudioSocket::DetachAndClose()
{
    CQuorSocketLibUDP::DetachAndClose();
}

void CAudioSocket::OnRecvAudio(const char* packet, int length, const char* sourceIP, int sourcePort)
{
    m_noPacket = 0;
    OnRecvPacketRTP(packet, length, sourceIP, sourcePort);
}

void CAudioSocket::OnPacketCopy(int direction, const char* packet, int length)
{
    OnCopyPacketRTP(direction, packet, length);
}

void CAudioSocket::OnErrorAudio(int code, const char* text)
{
    OnSocketErrorRTP(code, text);
}
