#pragma once

#include "runtime/CQuorString.h"

class CQuorSocketMainUDP;

// The RTP and SRTP socket of a SIP call: the call media classes derive from
// it. It is opened on the SIP server thread without attaching, then bound to
// the completion port of the media thread that serves the call, where every
// datagram arrives. Failures are reported to the socket-error sink (289 a
// failed receive, which stops receiving; 290 a failed send, which drops the
// datagram; 291 a failed attach; 264 to 267 for an open or a rebind), with
// socket type "UDP" for receive and send.
//
// Used by one thread at a time: the thread that opened it until it is
// attached, then the thread that attached it; attach and detach run on the
// thread that receives, or has received, the completions.
class CQuorSocketLibUDP {
public:
    static constexpr int kReadSize = 4096;

    CQuorSocketLibUDP();
    virtual ~CQuorSocketLibUDP();                // detaches and closes, on its thread
    CQuorSocketLibUDP(const CQuorSocketLibUDP&) = delete;
    CQuorSocketLibUDP& operator=(const CQuorSocketLibUDP&) = delete;

    // Closes an open socket, then binds to listenIP (empty: any address) and
    // port (0 or -1: one the system chooses, which is then stored). With
    // attach, binds to the calling thread's completion port and starts
    // reading. False after the failure was reported.
    bool OpenSocket(const char* listenIP, int port, bool attach);
    // 0: binds a valid socket to the calling thread's completion port and
    // starts reading (291 reported when that fails). 1: an open socket is
    // made and bound again on its stored address (267 reported when that fails).
    void AttachIOCP(int option);
    // Detaches when it was attached, then closes; the socket counts as closed.
    void CloseSocket();
    // Detaches, then closes; the socket still counts as open, so that
    // AttachIOCP(1) can bind it again.
    void DetachAndClose();
    // Detaches from the calling thread's completion port and keeps the
    // socket bound: AttachIOCP(0) on another thread takes it over, and what
    // arrives in between waits in the socket. A move that closes and binds
    // again leaves the port free for an instant, and whoever takes it then
    // leaves this socket without one.
    void DetachFromThread();
    // One datagram to a numeric IPv4 address (network order) and port; -1 as
    // address stands for the local host. Dropped when the socket is not
    // attached; 290 reported when it fails later.
    void SendTo(const char* data, int len, int IPv4, int port);
    // The bound address; for a socket bound to any address, the first local
    // address for destination. False when the socket has no address.
    bool GetLocalAddr(const char* destination, CQuorString& IP, int& port);

    bool IsOpen() const;
    int GetListenPort() const;

protected:
    // Slots, called on the attached thread with no lock held. The owner may
    // close the socket inside OnRecvData, but not destroy this object.
    // One datagram (NUL-terminated after len bytes), valid only during the
    // call, with its sender's dotted address, numeric IPv4 (network order)
    // and port.
    virtual void OnRecvData(const char* data, int len, const char* sourceIP, int sourceIPv4, int sourcePort) = 0;
    // Never raised by this socket; kept for the call media's slot order.
    virtual void OnSocketError(int code, const char* text);

private:
    friend class CQuorSocketMainUDP;
    CQuorSocketMainUDP* m_main;
};
