/*
 * Hands decrypted packets up, first as audio and then as a copy, only while the call is started;
 * errors pass regardless.
 */
#include "media/CSocketRTP.h"

CSocketRTP::CSocketRTP() = default;

CSocketRTP::~CSocketRTP()
{
    // The base destructor closes too, but by then OnRecvPacket is pure virtual again.
    CloseSocket();
}

bool CSocketRTP::Open(const char* localIP, int port)
{
    m_markerCount = 0;
    if (!OpenSocket(localIP, port, false)) {
        CloseSocket();
        return false;
    }
    // After a reopen, received packets are discarded until Start is called again.
    m_started = 0;
    return true;
}

void CSocketRTP::Close()
{
    CloseSocket();
}

bool CSocketRTP::GetLocalAddr(CQuorString& IP, int& port, const char* destination)
{
    return CQuorSocketLibUDP::GetLocalAddr(destination, IP, port);
}

void CSocketRTP::OnRecvPacket(const char* packet, int length, const char* sourceIP, int sourcePort)
{
    if (!m_started)
        return;
    OnRecvAudio(packet, length, sourceIP, sourcePort);
    OnPacketCopy(0, packet, length);
}

void CSocketRTP::OnErrorRTP(int code, const char* text)
{
    OnErrorAudio(code, text);
}
