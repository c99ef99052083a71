#pragma once
#include <cstdint>
#include <memory>

#include "net/CQuorAsyncLibIOCP.h"
#include "net/quor_datagram_read.h"
#include "platform/UniqueFd.h"
#include "runtime/CQuorThreadShiftUI.h"

// The UDP socket of the AI half's WebRTC peer. It is opened on the AI engine
// thread as part of the peer's shift group; shifting the group in on an AI
// media thread binds it to that thread's completion port and starts
// reading, shifting it out detaches and closes it. Nothing is reported to any
// sink: open failures leave their number as the last error, a failed
// receive stops receiving, a failed send drops the datagram.
namespace QuorSocketWebRTC {

// Open failures, with their texts.
inline constexpr int kErrorBindAddr = 301;       // "Unable to bind socket addr or IP"
inline constexpr int kErrorAddrInUse = 302;      // "Failed to allocate socket port or provided value of listen IP or port is already in use"
inline constexpr int kErrorGeneral = 303;        // "General socket or network failure"
inline constexpr int kErrorCreateDispatcher = 305;  // "Failed to create socket dispatcher"
inline constexpr int kErrorAttachDispatcher = 306;  // "Failed to attach socket dispatcher"
// The text of one of the numbers above; empty for any other.
const char* GetSocketErrorText(int code);

// The owner's side: implemented by the WebRTC peer.
class CQuorSocketLibUDP {
public:
    virtual ~CQuorSocketLibUDP() = default;
    // One datagram on the thread the socket is shifted in on; data is
    // NUL-terminated after len bytes and valid only during the call. The
    // sender's dotted address, numeric IPv4 (network order) and port. The
    // owner may close the socket here, but not destroy it.
    virtual void OnRecvData(const char* data, int len, const char* sourceIP, int sourceIPv4, int sourcePort) = 0;
};

// The socket handle and its open.
class CQuorSocketSysUDP {
public:
    CQuorSocketSysUDP() = default;
    virtual ~CQuorSocketSysUDP() = default;
    CQuorSocketSysUDP(const CQuorSocketSysUDP&) = delete;
    CQuorSocketSysUDP& operator=(const CQuorSocketSysUDP&) = delete;

    // Closes an open socket, then binds a non-blocking IPv4 UDP socket to
    // listenIP (empty: any address; otherwise resolved, host names too) and
    // port (-1 or 0: one the system chooses). False after closing, with 301
    // (address not available, or a port this user may not bind, which is
    // also reported as socket error 265), 302 (address in use) or 303
    // (anything else) as the last error. A socket still on a port is
    // detached first.
    bool OpenSocket(const char* listenIP, int port);
    virtual void CloseSocket();

    // Send and receive buffer sizes of the open socket; false when closed
    // or refused.
    bool SetBufferSizes(int sendBytes, int recvBytes);

    bool IsOpen() const { return m_socket.IsValid(); }
    int GetLastError() const { return m_lastError; }
    // The bound port; -1 when closed.
    int GetLocalPort() const;

protected:
    quor::platform::CUniqueFd m_socket;
    int m_handle = -1;                           // what was given to the port, -1 while not on one
    int m_lastError = 0;
};

// The receive buffer, with the room for the NUL.
class CAsyncSocketReadDataIOCP : public QuorAsyncWebRTC::CQuorAsyncParamLibIOCP {
public:
    static constexpr int kBufferSize = 4096;
    unsigned char buffer[kBufferSize + 1];
    QuorDatagramIOCP::SourceText source;
};

// One outgoing datagram: its own copy and its IPv4 destination (family
// AF_INET, port in network order, address), 16 bytes.
class CAsyncSocketWriteDataIOCP : public QuorAsyncWebRTC::CQuorAsyncParamLibIOCP {
public:
    // IPv4 in network order, port in host order.
    CAsyncSocketWriteDataIOCP(const char* data, int len, std::uint32_t IPv4, int port);

    std::unique_ptr<unsigned char[]> copy;
    int length;
    unsigned char address[16];
    int addressLength = 16;
};

// The datagram operations over the AI half's completion-port face.
class CAsyncSocketIOCP : public QuorAsyncWebRTC::CQuorAsyncLibIOCP {
protected:
    using CAsyncDataIOCP = QuorAsyncWebRTC::CAsyncDataIOCP;
    using CQuorAsyncParamLibIOCP = QuorAsyncWebRTC::CQuorAsyncParamLibIOCP;

    void OnReadDone(CAsyncDataIOCP* data, unsigned bytes, CQuorAsyncParamLibIOCP* param) override;
    void StartReadIO(CAsyncDataIOCP* data, CQuorAsyncParamLibIOCP* param, bool& started,
                     unsigned& sysError) override;
    void OnReadError(CAsyncDataIOCP* data, int code, unsigned sysError, const char* text,
                     CQuorAsyncParamLibIOCP* param) override;
    void StartWriteIO(CAsyncDataIOCP* data, CQuorAsyncParamLibIOCP* param, bool& started,
                      unsigned& sysError) override;
    void OnWriteError(CAsyncDataIOCP* data, int code, unsigned sysError, const char* text,
                      CQuorAsyncParamLibIOCP* param) override;

    virtual void OnRecvFrom(const char* data, int len, const char* sourceIP, int sourceIPv4, int sourcePort) = 0;
};

class CQuorSocketMainUDP : public CQuorSocketSysUDP, public CAsyncSocketIOCP, public CQuorThreadShiftUI {
public:
    // Joins the calling thread's open shift group.
    explicit CQuorSocketMainUDP(CQuorSocketLibUDP* owner);
    ~CQuorSocketMainUDP() override;              // on the thread it is shifted in on, if any

    // Detaches from the port first when it is on one.
    void CloseSocket() override;
    // Sends one datagram; false (the datagram dropped) when the socket is not
    // shifted in or the write cannot start.
    bool SendTo(const char* data, int len, std::uint32_t IPv4, int port);

protected:
    void OnShiftIn() override;
    void OnShiftOut() override;
    void OnRecvFrom(const char* data, int len, const char* sourceIP, int sourceIPv4, int sourcePort) override;

private:
    CQuorSocketLibUDP* m_owner;
};

}  // namespace QuorSocketWebRTC
