#pragma once
#include "platform/UniqueFd.h"
#include "runtime/CQuorString.h"

// The socket part of a datagram socket: the socket, the listen address it
// was asked for (the port becomes the bound one when the system chose it)
// and the open flag. Used on one thread at a time, as its socket is.
class CQuorSocketSysUDP {
public:
    CQuorSocketSysUDP() = default;
    CQuorSocketSysUDP(const CQuorSocketSysUDP&) = delete;
    CQuorSocketSysUDP& operator=(const CQuorSocketSysUDP&) = delete;

    bool IsOpen() const { return m_open != 0; }
    bool IsValid() const { return m_socket.IsValid(); }
    int GetSocket() const { return m_socket.Get(); }
    const CQuorString& GetListenIP() const { return m_listenIP; }
    int GetListenPort() const { return m_port; }

    // The bound address; for a socket bound to any address, the first local
    // address for destination. False when there is no socket.
    bool GetLocalAddr(const char* destination, CQuorString& IP, int& port) const;
    // Sets the buffer sizes (-1 leaves one as it is), with the forcing
    // option where the process may use it, since the plain option is capped
    // by the system's limit; then reads back what the system granted.
    // False when the socket is not open or the system refuses a size.
    bool SetBufferSize(int sendSize, int recvSize);
    // What the system last reported for the two buffers (0 before any).
    int GetSendBufferSize() const { return m_sendBuffer; }
    int GetRecvBufferSize() const { return m_recvBuffer; }

protected:
    // Stores the address to bind (empty IP: any address; 0 or -1: a port the
    // system chooses).
    void SetListenAddr(const char* listenIP, int port);
    // Closes a previous socket, then creates and binds one on the stored
    // address; with report, a failure is reported by its cause (264 an IP
    // that is not an address, 265 an address this host lacks or a port it
    // may not bind, 267 anything else; a port in use only leaves 266 as the
    // last socket error), else only the last socket error may change.
    bool Bind(bool report);
    // After a bind to port 0 or -1: the port the system chose.
    void ReadBoundPort();
    void CloseSys();
    void SetOpen(bool open) { m_open = open ? 1 : 0; }

private:
    quor::platform::CUniqueFd m_socket;
    CQuorString m_listenIP;
    int m_port = -1;
    unsigned char m_open = 0;
    int m_sendBuffer = 0;
    int m_recvBuffer = 0;
};
