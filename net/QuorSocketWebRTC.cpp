/*
 * Moves datagrams between a UDP socket and a completion port and passes received ones to an owner
 * object. OpenSocket only binds; OnShiftIn then attaches the descriptor to the port and starts a
 * read, and a finished read travels through OnReadDone and the virtual OnRecvFrom to the owner's
 * OnRecvData. SendTo goes the other way, copying the datagram into a record that StartWriteIO
 * points the write at. m_handle shows whether the socket is on a port and so has to be detached
 * before its descriptor is closed.
 */
#include "net/QuorSocketWebRTC.h"

#include <cerrno>
#include <cstring>

#include "net/quor_datagram_read.h"
#include "net/quor_socket_error.h"
#include "platform/Socket.h"
#include "runtime/CQuorSysUtil.h"

namespace QuorSocketWebRTC {

const char* GetSocketErrorText(int code)
{
    switch (code) {
    case kErrorBindAddr: return "Unable to bind socket addr or IP";
    case kErrorAddrInUse:
        return "Failed to allocate socket port or provided value of listen IP or port is already in use";
    case kErrorGeneral: return "General socket or network failure";
    case kErrorCreateDispatcher: return "Failed to create socket dispatcher";
    case kErrorAttachDispatcher: return "Failed to attach socket dispatcher";
    default: return "";
    }
}

// --- the handle

bool CQuorSocketSysUDP::OpenSocket(const char* listenIP, int port)
{
    // The call is virtual, so a CQuorSocketMainUDP also leaves its port here. The old socket is
    // gone even when the new open fails.
    CloseSocket();
    std::uint32_t address = 0;
    // A null listenIP is treated like an empty one: the lookup is skipped and address stays 0.
    if (listenIP && listenIP[0] && !CQuorSysUtil::ResolveIPv4(listenIP, &address)) {
        m_lastError = kErrorGeneral;
        return false;
    }
    int error = 0;
    m_socket = quor::platform::OpenSocketUDP(address, port, error);
    // Success leaves m_lastError as it was, so the number means something only after a false
    // return.
    if (m_socket.IsValid())
        return true;
    // A privileged port refused to this process counts as an address it may
    // not bind; unlike the everyday outcomes it is also reported, since
    // nothing but a changed setting can cure it.
    m_lastError = error == EADDRNOTAVAIL || error == EACCES ? kErrorBindAddr
                : error == EADDRINUSE                      ? kErrorAddrInUse
                                                           : kErrorGeneral;
    if (error == EACCES)
        quor_socket_report_error(-1, error, 265, listenIP, port < 0 ? 0 : port);
    return false;
}

void CQuorSocketSysUDP::CloseSocket()
{
    m_socket.Reset();
}

bool CQuorSocketSysUDP::SetBufferSizes(int sendBytes, int recvBytes)
{
    int error = 0;
    return m_socket.IsValid() && quor::platform::SetSocketBufferSizes(m_socket.Get(), sendBytes, recvBytes, error);
}

int CQuorSocketSysUDP::GetLocalPort() const
{
    std::uint32_t address = 0;
    int port = -1;
    int error = 0;
    // An open socket whose address query fails also gives -1.
    if (!m_socket.IsValid() || !quor::platform::GetSocketLocalAddr(m_socket.Get(), address, port, error))
        return -1;
    return port;
}

// --- records

CAsyncSocketWriteDataIOCP::CAsyncSocketWriteDataIOCP(const char* data, int len, std::uint32_t IPv4, int port)
    : copy(new unsigned char[len > 0 ? len : 1]), length(len > 0 ? len : 0), address{}
{
    // A zero or negative len skips the copy, so data is not read; the buffer still has one byte
    // and length is 0.
    if (length > 0)
        std::memcpy(copy.get(), data, static_cast<std::size_t>(length));
    // An addressLength of 0 marks a destination that could not be encoded; StartWriteIO turns it
    // into EINVAL instead of issuing the write.
    std::uint32_t size = 0;
    if (!quor::platform::EncodeSockAddrIPv4(IPv4, port, address, sizeof address, size))
        addressLength = 0;
    else
        addressLength = static_cast<int>(size);
}

// --- datagram operations

void CAsyncSocketIOCP::StartReadIO(CAsyncDataIOCP* data, CQuorAsyncParamLibIOCP* param, bool& started,
                                   unsigned& sysError)
{
    // The cast is unchecked: a read on this class has to be started with a
    // CAsyncSocketReadDataIOCP, as OnShiftIn does.
    QuorDatagramIOCP::PointAtDatagramBuffer(data, static_cast<CAsyncSocketReadDataIOCP*>(param));
    started = IssueReadIO(data, sysError);
}

void CAsyncSocketIOCP::OnReadDone(CAsyncDataIOCP* data, unsigned bytes, CQuorAsyncParamLibIOCP* param)
{
    // The NUL goes to index bytes, with bytes capped at 4096, which is why the buffer has 4097.
    // The owner may close the socket inside the call, so no member is touched after it.
    QuorDatagramIOCP::DeliverDatagram(data, bytes, static_cast<CAsyncSocketReadDataIOCP*>(param),
                                      [this](const char* d, int len, const char* ip, int ipv4, int port) {
                                          OnRecvFrom(d, len, ip, ipv4, port);
                                      });
}

void CAsyncSocketIOCP::OnReadError(CAsyncDataIOCP* data, int code, unsigned sysError, const char* text,
                                   CQuorAsyncParamLibIOCP* param)
{
    // Receiving stops; the peer notices the silence by its own means.
    (void)data;
    (void)code;
    (void)sysError;
    (void)text;
    (void)param;
}

void CAsyncSocketIOCP::StartWriteIO(CAsyncDataIOCP* data, CQuorAsyncParamLibIOCP* param, bool& started,
                                    unsigned& sysError)
{
    auto* record = static_cast<CAsyncSocketWriteDataIOCP*>(param);
    if (record->addressLength <= 0) {
        sysError = EINVAL;
        return;
    }
    // The payload is not copied again: the write reads it from the record, which therefore has to
    // live until the write is done.
    data->buffer = record->copy.get();
    data->length = static_cast<std::uint32_t>(record->length);
    std::memcpy(data->address, record->address, static_cast<std::size_t>(record->addressLength));
    data->addressLength = static_cast<std::uint32_t>(record->addressLength);
    started = IssueWriteIO(data, sysError);
}

void CAsyncSocketIOCP::OnWriteError(CAsyncDataIOCP* data, int code, unsigned sysError, const char* text,
                                    CQuorAsyncParamLibIOCP* param)
{
    // The datagram is dropped; media tolerates a lost packet.
    (void)data;
    (void)code;
    (void)sysError;
    (void)text;
    (void)param;
}

// --- the socket object

CQuorSocketMainUDP::CQuorSocketMainUDP(CQuorSocketLibUDP* owner) : m_owner(owner) {}

CQuorSocketMainUDP::~CQuorSocketMainUDP()
{
    // The detach needs the port side of this object, which is destroyed after this body, so it
    // cannot be left to the base classes.
    CQuorSocketMainUDP::CloseSocket();
}

void CQuorSocketMainUDP::CloseSocket()
{
    // Detach comes before the descriptor is closed, because the system may give a closed number to
    // another socket at once. Setting m_handle to -1 makes a second close skip the detach.
    if (m_handle >= 0) {
        DetachIOCP(m_handle);
        m_handle = -1;
    }
    CQuorSocketSysUDP::CloseSocket();
}

bool CQuorSocketMainUDP::SendTo(const char* data, int len, std::uint32_t IPv4, int port)
{
    // Null data is refused even with len 0; an empty datagram needs a valid pointer.
    if (!data || len < 0)
        return false;
    auto record = std::make_unique<CAsyncSocketWriteDataIOCP>(data, len, IPv4, port);
    // The record changes hands only when StartWrite returns true; otherwise the unique_ptr still
    // owns it and frees it on return.
    if (!StartWrite(record.get()))
        return false;
    record.release();
    return true;
}

void CQuorSocketMainUDP::OnShiftIn()
{
    // A socket already on a port is left alone, so a repeated shift in starts no second read.
    // After a failed attach m_handle is still -1, and a later shift in can try again.
    if (!m_socket.IsValid() || m_handle >= 0)
        return;
    if (!AttachIOCP(m_socket.Get()))
        return;
    // Set before the read starts, so that a close from here on detaches too, even if StartRead
    // fails.
    m_handle = m_socket.Get();
    auto record = std::make_unique<CAsyncSocketReadDataIOCP>();
    if (StartRead(record.get()))
        record.release();
}

void CQuorSocketMainUDP::OnShiftOut()
{
    CloseSocket();
}

void CQuorSocketMainUDP::OnRecvFrom(const char* data, int len, const char* sourceIP, int sourceIPv4, int sourcePort)
{
    // m_owner is used without a null check, so the owner has to outlive the socket.
    m_owner->OnRecvData(data, len, sourceIP, sourceIPv4, sourcePort);
}

}  // namespace QuorSocketWebRTC
