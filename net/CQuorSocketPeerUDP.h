#pragma once
#include <cstdint>

#include "net/CQuorSocketNodeSysUDP.h"
#include "net/CQuorSocketSysUDP.h"

// A datagram socket: the completion-port part and the socket part joined,
// with the attached flag (the socket is meant to be on the completion port)
// and the handle given to the port. One thread at a time uses it: the one
// that opened it until it is attached, then the one that attached it, where
// every completion, slot and send runs.
class CQuorSocketPeerSysUDP : public CQuorSocketNodeSysUDP, public CQuorSocketSysUDP {
public:
    CQuorSocketPeerSysUDP() = default;
    ~CQuorSocketPeerSysUDP() override;           // detaches and closes

    // Closes what was open, then binds to listenIP (empty: any address) and
    // port (0 or -1: one the system chooses, which is then stored). With
    // attach, binds to the calling thread's completion port and starts
    // reading; when that fails, 291 is reported and the socket closed. False
    // after the failure was reported.
    bool OpenSocket(const char* listenIP, int port, bool attach);
    // 0: binds a valid socket to the calling thread's completion port and
    // starts reading (291 reported when that fails). 1: an open socket is
    // made and bound again on its stored address (267 reported when that fails).
    void AttachSocket(int option);
    // Detached whatever the flag says, then closed; the socket counts as closed.
    void CloseSocket();
    // Detaches, then closes; the socket still counts as open.
    void DetachAndClose();
    // Detaches from the calling thread's completion port and keeps the
    // socket bound, for AttachSocket(0) on the thread that takes it over.
    void DetachSocket();
    // One datagram to a dotted IPv4 address and port. Names are not looked
    // up here, as a lookup would hold the socket's thread: a destination
    // that is not a dotted address is reported as 290 with that text and
    // nothing is sent. Dropped when the socket is not attached.
    void SendTo(const char* data, int len, const char* IP, int port);
    // The same with a numeric address (network order); -1 stands for the
    // local host.
    void SendToNum(const char* data, int len, int IPv4, int port);

    bool IsAttached() const { return m_attached != 0; }

private:
    void Detach();

    unsigned char m_attached = 0;
    int m_attachedHandle = -1;
};

// The concrete datagram socket; datagrams that nobody takes are dropped.
class CQuorSocketPeerUDP : public CQuorSocketPeerSysUDP {
protected:
    void OnRecvFrom(const char* data, int len, const char* sourceIP, int sourceIPv4, int sourcePort) override
    {
        (void)data;
        (void)len;
        (void)sourceIP;
        (void)sourceIPv4;
        (void)sourcePort;
    }
};
