#pragma once
#include <atomic>
#include <cstdint>

#include "net/CQuorSocketAddr.h"
#include "net/CQuorSocketPeerUDP.h"
#include "platform/Thread.h"
#include "runtime/CQuorRunnableUILib.h"

// The SIP listener on UDP: a datagram socket on the completion port of the
// thread that opened it (the SIP server thread), which owns the address
// records of its peers. Each datagram goes up with a record and handle for
// its sender, so that a reply leaves over this socket to that address. A
// record never changes, so the socket keeps the last sender's and hands it
// up again while datagrams keep coming from that address and port; a new
// sender gets a fresh record, and the one before lives on only if a
// receiver copied its handle.
//
// Everything runs on the opening thread: completions, slots, sends. A send
// through a handle from any other thread is posted there and leaves in
// posting order; one posted while the socket closes is dropped.
class CQuorSocketUDP : public CQuorSocketPeerUDP, public CQuorSocketAddrAccess, public CQuorSocketId {
public:
    CQuorSocketUDP();
    // Detaches every record, then closes (on the opening thread).
    ~CQuorSocketUDP() override;

    // Detaches every record, then binds, attaches and starts reading on the
    // calling thread (see CQuorSocketPeerSysUDP::OpenSocket). The socket
    // takes a new serial each time.
    bool Open(const char* listenIP, int port);
    // Detaches every record, detaches from the port and closes.
    void Close();

    // A new record for IP (dotted text; names are refused, as a lookup would
    // hold the thread) and port on this socket, for handle, which lets go
    // of what it held first (Release on a linked TCP or TLS record). False
    // with the handle unchanged when IP is not an address.
    bool CaptureAddr(const char* IP, int port, CQuorSocketAddrHandle& handle);

    // --- address operations
    // One datagram to ipText:port; posted to the opening thread from others.
    void SendRaw(const char* data, int len, const char* ipText, int port) override;
    bool Connect() override { return true; }
    void Release() override {}

protected:
    // One datagram with the handle of its sender, valid for the call only
    // (copy it to keep the record); empty here. The slot may close the
    // socket, but not destroy it.
    virtual void OnRecvData(const char* data, int len, CQuorSocketAddrHandle* handle);

    void OnRecvFrom(const char* data, int len, const char* sourceIP, int sourceIPv4, int sourcePort) override;

private:
    // Sends handed over from other threads, run on the opening thread.
    class CSendRunnable : public CQuorRunnableUILib {
    public:
        explicit CSendRunnable(CQuorSocketUDP* owner) : m_owner(owner) {}
        ~CSendRunnable() override { DetachThread(); }
        void OnRun(int id, void* p1, std::intptr_t p2, CQuorRunnableNodeUI* payload) override;

    private:
        CQuorSocketUDP* m_owner;
    };

    CSendRunnable m_sends{this};
    // The last sender's record, on the opening thread only; let go before
    // the records are detached, so a reopened socket never hands it up.
    CQuorSocketAddrHandle m_lastSender;
    std::atomic<quor::platform::ThreadId> m_thread{0};
};
