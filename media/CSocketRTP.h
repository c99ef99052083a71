#pragma once
#include "media/CSocketSRTP.h"
#include "runtime/CQuorString.h"

// Adds the call's open/started state and the marker countdown. Received
// packets are decrypted whether or not the call has started (so the replay
// window follows the stream) but passed up only while it has.
class CSocketRTP : public CSocketSRTP {
public:
    static constexpr int kMarkerPackets = 8;

    CSocketRTP();
    ~CSocketRTP() override;                     // closes the socket

    // Opens and binds without attaching (the socket is attached later, on the
    // media thread that serves the call). On failure the socket is closed
    // and the result is false; the caller reports it.
    bool Open(const char* localIP, int port);
    void Close();
    void Start() { m_started = 1; }
    void Stop() { m_started = 0; }
    bool IsStarted() const { return m_started != 0; }
    bool GetLocalAddr(CQuorString& IP, int& port, const char* destination = nullptr);
    // The next eight packets sent carry the marker bit.
    void ArmMarker() { m_markerCount = kMarkerPackets; }

protected:
    void OnRecvPacket(const char* packet, int length, const char* sourceIP, int sourcePort) override;
    void OnErrorRTP(int code, const char* text) override;

    // Called on the socket's thread with no lock held; the layer above may
    // close the socket inside, but not destroy this object.
    virtual void OnRecvAudio(const char* packet, int length, const char* sourceIP, int sourcePort) = 0;
    // direction 0 received, 1 sent; the plaintext packet.
    virtual void OnPacketCopy(int direction, const char* packet, int length) = 0;
    virtual void OnErrorAudio(int code, const char* text) = 0;

    unsigned char m_started = 0;
    int m_markerCount = 0;
};
