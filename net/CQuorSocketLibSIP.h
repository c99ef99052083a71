#pragma once
#include "net/CQuorSocketAddr.h"
#include "runtime/CQuorString.h"

class CQuorSocketMainNET;

// The whole SIP transport as the SIP server core sees it: the three
// listeners (UDP, TCP, TLS), sends over the flow a handle names or to an
// address over a chosen transport, handles for new destinations, the local
// address to advertise, and every inbound SIP message and connection event
// through the five slots below. The server core's socket class derives from
// it and implements the slots.
//
// Transport numbers: 0 UDP, 1 TCP, 2 TLS. Failures are reported to the
// process's socket-error sink by the transport itself (see the numbers at
// each operation); GetLastSocketError gives the number of the last one.
//
// Threads: every operation is called on one thread, the SIP server thread,
// which opens the network; every slot arrives there. SendToHandle and
// SendTo may also be called from other threads: the send is handed to that
// thread and leaves in calling order (nothing is sent while no network is
// open). The UDP socket completes on that thread; TCP and TLS do their
// socket work on the pool "xSocketPoolThreadUI" and post their events back.
class CQuorSocketLibSIP {
public:
    static constexpr int kTransportUDP = 0;
    static constexpr int kTransportTCP = 1;
    static constexpr int kTransportTLS = 2;
    static constexpr int kTransportAll = -1;

    CQuorSocketLibSIP();
    virtual ~CQuorSocketLibSIP();                // closes all three, on the opening thread
    CQuorSocketLibSIP(const CQuorSocketLibSIP&) = delete;
    CQuorSocketLibSIP& operator=(const CQuorSocketLibSIP&) = delete;

    // Prepares the process's sockets once; later calls do nothing. True.
    static bool StartupWinsock();

    // 0: every address record of the UDP socket is detached, then it is
    // bound, attached to the calling thread and reading; 1 and 2: the TCP or
    // TLS listener (certificate: PEM text or a file name for TLS; empty
    // serves the default identity). Empty listenIP: any address; port -1
    // (and 0 for UDP): one the system chooses. False, after the transport
    // reported why (264 to 269, 291), or for any other transport number,
    // which touches nothing.
    bool OpenNetwork(int transport, const char* listenIP, int port, const char* certificate);
    // 0 the UDP socket (records detached first), 1 the TCP part and 2 the
    // TLS part (their client connections, listener and accepted
    // connections), -1 all three in that order. Closing what is not open
    // does nothing; nothing is reported.
    void CloseNetwork(int transport);
    // UDP: the send and receive buffers (-1 leaves one unchanged), asked with
    // the forcing option where the process may, then read back (see
    // GetSocketBufferSize); false when the socket is not open or the system
    // refuses. TCP and TLS: true, changing nothing.
    bool SetSocketBufferSize(int transport, int sendSize, int recvSize);
    // What the system granted to the UDP socket at the last
    // SetSocketBufferSize (Linux counts its bookkeeping in, reporting about
    // twice the size asked for); false for other transports or when the
    // socket is not open.
    bool GetSocketBufferSize(int transport, int& sendSize, int& recvSize) const;

    // A handle for a new destination IP (a dotted IPv4 address: names are
    // refused) and port. A linked TCP or TLS record the handle held is
    // released first. UDP: a record on the open UDP socket. TCP and TLS: the
    // listener is opened first when it is not (any address, a port the
    // system chooses; TLS with the default identity), then a new outgoing
    // connection is made for the handle, its socket opened but not yet
    // connected (the first SendToHandle or ConnectHandle connects it); the
    // handle is linked, keeping the connection claimed until ReleaseHandle
    // or the handle's end. False after error 276; the handle may then name
    // a record that cannot send.
    bool CaptureHandle(int transport, const char* IP, int port, CQuorSocketAddrHandle& handle);
    // (Re)connects the flow of the handle: true at once for UDP, true when a
    // TCP or TLS connection is made or under way. False after error 275.
    bool ConnectHandle(const CQuorSocketAddrHandle& handle);
    // TCP and TLS: the handle is unlinked and its connection let go (an
    // accepted connection closes, an outgoing one is retired); nothing for
    // UDP or an empty handle.
    void ReleaseHandle(CQuorSocketAddrHandle& handle);
    // data over the flow the handle names; nothing without a record or once
    // its socket closed. Reports nothing here; a failed UDP send is 290.
    void SendToHandle(const CQuorSocketAddrHandle& handle, const char* data, int len);
    // 0: one datagram to IP:port; 1 and 2: over the part's connection to
    // IP:port, made on the first send (connecting then) and closed by the
    // socket tick after two idle visits. IP must be a dotted IPv4 address: a
    // name is reported (UDP 290, TCP and TLS 264) and nothing is sent.
    void SendTo(int transport, const char* data, int len, const char* IP, int port);

    // The listener's address to advertise towards destination (a dotted
    // address): its bound address, or, when bound to any address, the
    // first local address the system would use towards destination. False
    // when that transport has no listener.
    bool GetListenAddr(int transport, const char* destination, CQuorString& IP, int& port);
    // GetListenAddr for the transport of the handle's record; false without one.
    bool GetLocalAddrForPeer(const CQuorSocketAddrHandle& handle, const char* destination, CQuorString& IP,
                             int& port);
    // The catalogue number of the process's last socket error (0 before any).
    int GetLastSocketError() const;

protected:
    // --- slots, on the opening thread with no lock held; all empty here.
    // handle lives for the call only; copy it to keep the flow. The slots
    // may call any operation above, but must not destroy this object.
    // Only TCP and TLS raise the first four; UDP raises only OnRecvData.
    // A connection accepted by a listener.
    virtual void OnAccepted(int transport, CQuorSocketAddrHandle* handle);
    // A captured outgoing connection is made, failed, or closed (accepted
    // connections raise OnDisconnected too).
    virtual void OnConnected(int transport, CQuorSocketAddrHandle* handle);
    virtual void OnConnectFailed(int transport, CQuorSocketAddrHandle* handle);
    virtual void OnDisconnected(int transport, CQuorSocketAddrHandle* handle);
    // One datagram (at most 4096 bytes, NUL-terminated after len) or one
    // framed message of a stream.
    virtual void OnRecvData(int transport, const char* data, int len, CQuorSocketAddrHandle* handle);

private:
    friend class CQuorSocketMainNET;
    CQuorSocketMainNET* m_main;
};
