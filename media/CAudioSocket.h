#pragma once
#include "media/CSocketRTP.h"

// Adds RTP inactivity detection and the sending rule of a call's audio. The
// call object derives from it and implements the four slots below.
class CAudioSocket : public CSocketRTP {
public:
    CAudioSocket();
    ~CAudioSocket() override;                   // closes the socket

    // Sets the marker bit while the countdown lasts (a call whose send fails
    // still uses one count), sends (encrypted when local crypto is on), then
    // hands the plaintext to OnCopyPacketRTP with direction 1 whether or not
    // it was sent.
    void SendRTP(char* packet, int length, int IPv4, int port);
    void SetInactivityCheck(bool on);
    void ResetOnAttach();
    void ResetOnDetach();
    // Driven by the media manager's inactivity timer: a silent stream raises
    // OnAudioLost once per two ticks for as long as it stays silent.
    void InactivityTick();
    void AttachIOCP(int option);
    void DetachAndClose();

protected:
    void OnRecvAudio(const char* packet, int length, const char* sourceIP, int sourcePort) override;
    void OnPacketCopy(int direction, const char* packet, int length) override;
    void OnErrorAudio(int code, const char* text) override;

    // Implemented by the call object. Called on the thread that owns the
    // call with no lock held; the call may close the socket inside, but not
    // destroy this object.
    virtual void OnAudioLost() = 0;
    // An RTP packet as plaintext, valid during the call.
    virtual void OnRecvPacketRTP(const char* packet, int length, const char* sourceIP, int sourcePort) = 0;
    // A copy of every packet received (0) or sent (1), for the recording forwarder.
    virtual void OnCopyPacketRTP(int direction, const char* packet, int length) = 0;
    virtual void OnSocketErrorRTP(int code, const char* text) = 0;

    unsigned char m_noPacket = 0;
    unsigned char m_inactivityCheck = 0;
};
