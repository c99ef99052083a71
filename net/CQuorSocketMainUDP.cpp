#include "net/CQuorSocketMainUDP.h"

#include <cerrno>
#include <cstring>

#include "net/CQuorSocketLibUDP.h"
#include "net/quor_local_addr.h"
#include "net/quor_socket_error.h"
#include "platform/Socket.h"
#include "runtime/CQuorSocketErrorHandler.h"
#include "runtime/CQuorSysUtil.h"
#include "runtime/QuorErrorMarkers.h"

namespace {

constexpr int kTypeUDP = 0;

CQuorString FormatAddr(std::uint32_t address)
{
    char text[256];
    if (!CQuorSysUtil::FormatIPv4(address, text))
        return CQuorString();
    return CQuorString(text);
}

}  // namespace

CQuorSocketMainUDP::CAsyncSocketWriteDataIOCP::CAsyncSocketWriteDataIOCP(const char* data, int len,
                                                                          std::uint32_t IPv4, int p)
    : copy(new unsigned char[len > 0 ? len : 1]), length(len > 0 ? len : 0), address(IPv4), port(p)
{
    if (length > 0)
        std::memcpy(copy.get(), data, static_cast<std::size_t>(length));
}

CQuorSocketMainUDP::CQuorSocketMainUDP(CQuorSocketLibUDP* owner) : m_owner(owner) {}

CQuorSocketMainUDP::~CQuorSocketMainUDP()
{
    Detach();
    m_socket.Reset();
}

void CQuorSocketMainUDP::Detach()
{
    // Without a key the library does nothing, so this is safe whatever the flag says.
    DetachIOCP(m_attachedHandle);
    m_attachedHandle = -1;
}

bool CQuorSocketMainUDP::Bind(bool report)
{
    // A socket still on a port is taken off it before its fd goes away.
    Detach();
    m_socket.Reset();
    const int reportPort = m_port < 0 ? 0 : m_port;
    std::uint32_t address = 0;
    if (!m_listenIP.IsEmpty() && !CQuorSysUtil::ResolveIPv4(m_listenIP, &address)) {
        if (report)
            quor_socket_report_error(kQuorNoSocketType, kQuorNoSystemError, 264, m_listenIP, reportPort);
        return false;
    }
    int error = 0;
    m_socket = quor::platform::OpenSocketUDP(address, m_port, error);
    if (m_socket.IsValid())
        return true;
    if (!report)
        return false;
    switch (error) {
    case EADDRNOTAVAIL:
    case EACCES:
        // A port this process may not bind is as unusable as an address it
        // does not have, and the caller must hear of it.
        quor_socket_report_error(kQuorNoSocketType, error, 265, m_listenIP, reportPort);
        break;
    case EADDRINUSE:
        // A port in use is an everyday outcome for a port search; only the
        // number is kept.
        CQuorSocketErrorHandler::SetLastSocketError(266);
        break;
    default:
        quor_socket_report_error(kQuorNoSocketType, error, 267, m_listenIP, reportPort);
        break;
    }
    return false;
}

bool CQuorSocketMainUDP::AttachAndRead()
{
    if (!AttachIOCP(m_socket.Get()))
        return false;
    m_attachedHandle = m_socket.Get();
    auto record = std::make_unique<CAsyncSocketReadDataIOCP>();
    if (StartRead(record.get())) {
        record.release();
        return true;
    }
    Detach();
    return false;
}

bool CQuorSocketMainUDP::OpenSocket(const char* listenIP, int port, bool attach)
{
    if (m_attached) {
        Detach();
        m_attached = 0;
    }
    m_socket.Reset();
    m_open = 0;
    m_listenIP = listenIP ? listenIP : "";
    m_port = port;
    if (!Bind(true))
        return false;
    if (port == 0 || port == -1) {
        std::uint32_t bound = 0;
        int error = 0;
        if (quor::platform::GetSocketLocalAddr(m_socket.Get(), bound, m_port, error) == false)
            m_port = port;
    }
    m_open = 1;
    m_attached = attach ? 1 : 0;
    if (!attach)
        return true;
    if (AttachAndRead())
        return true;
    quor_socket_report_error(kQuorNoSocketType, 0, 291, nullptr, 0);
    m_socket.Reset();
    m_open = 0;
    m_attached = 0;
    return false;
}

void CQuorSocketMainUDP::AttachSocket(int option)
{
    if (option == 0) {
        if (!m_socket.IsValid())
            return;
        if (AttachAndRead())
            m_attached = 1;
        else
            quor_socket_report_error(kQuorNoSocketType, 0, 291, nullptr, 0);
        return;
    }
    if (option == 1 && m_open) {
        m_attached = 0;
        if (!Bind(false)) {
            const CQuorString where = CQuorString("IOCP: ") + m_listenIP;
            quor_socket_report_error(kQuorNoSocketType, kQuorNoSystemError, 267, where, m_port);
        }
    }
}

void CQuorSocketMainUDP::CloseSocket()
{
    // Detached whatever the flag says: closing an fd the port still watches
    // would leave it watching whatever reuses the number.
    Detach();
    m_attached = 0;
    m_open = 0;
    m_socket.Reset();
}

void CQuorSocketMainUDP::DetachAndClose()
{
    Detach();
    m_socket.Reset();
}

void CQuorSocketMainUDP::SendToNum(const char* data, int len, int IPv4, int port)
{
    if (!data || len < 0)
        return;
    std::uint32_t address = static_cast<std::uint32_t>(IPv4);
    if (IPv4 == -1 && !CQuorSysUtil::ResolveIPv4("", &address)) {
        address = 0;
        port = 0;
    }
    auto record = std::make_unique<CAsyncSocketWriteDataIOCP>(data, len, address, port);
    if (StartWrite(record.get()))
        record.release();
}

bool CQuorSocketMainUDP::GetLocalAddr(const char* destination, CQuorString& IP, int& port)
{
    std::uint32_t address = 0;
    int error = 0;
    if (!m_socket.IsValid() || !quor::platform::GetSocketLocalAddr(m_socket.Get(), address, port, error))
        return false;
    IP = address != 0 ? FormatAddr(address) : FirstLocalAddrForDest(destination);
    return true;
}

void CQuorSocketMainUDP::StartReadIO(CAsyncDataIOCP* data, CQuorAsyncParamLibIOCP* param, bool& started,
                                     unsigned& sysError)
{
    auto* record = static_cast<CAsyncSocketReadDataIOCP*>(param);
    data->buffer = record->buffer;
    data->length = CAsyncSocketReadDataIOCP::kBufferSize;
    started = IssueReadIO(data, sysError);
}

void CQuorSocketMainUDP::OnReadDone(CAsyncDataIOCP* data, unsigned bytes, CQuorAsyncParamLibIOCP* param)
{
    auto* record = static_cast<CAsyncSocketReadDataIOCP*>(param);
    std::uint32_t address = 0;
    int port = -1;
    quor::platform::DecodeSockAddrIPv4(data->address, data->addressLength, address, port);
    char text[256] = "";
    CQuorSysUtil::FormatIPv4(address, text);
    record->buffer[bytes] = 0;
    m_owner->OnRecvData(reinterpret_cast<const char*>(record->buffer), static_cast<int>(bytes), text,
                        static_cast<int>(address), port);
}

void CQuorSocketMainUDP::OnReadError(CAsyncDataIOCP* data, int code, unsigned sysError,
                                     CQuorAsyncParamLibIOCP* param)
{
    (void)data;
    (void)param;
    quor_socket_report_error(kTypeUDP, static_cast<int>(sysError), code, nullptr, -1);
}

void CQuorSocketMainUDP::StartWriteIO(CAsyncDataIOCP* data, CQuorAsyncParamLibIOCP* param, bool& started,
                                      unsigned& sysError)
{
    auto* record = static_cast<CAsyncSocketWriteDataIOCP*>(param);
    data->buffer = record->copy.get();
    data->length = static_cast<std::uint32_t>(record->length);
    if (!quor::platform::EncodeSockAddrIPv4(record->address, record->port, data->address, sizeof data->address,
                                            data->addressLength)) {
        sysError = EINVAL;
        return;
    }
    started = IssueWriteIO(data, sysError);
}

void CQuorSocketMainUDP::OnWriteError(CAsyncDataIOCP* data, int code, unsigned sysError,
                                      CQuorAsyncParamLibIOCP* param)
{
    (void)data;
    auto* record = static_cast<CAsyncSocketWriteDataIOCP*>(param);
    char text[256] = "";
    CQuorSysUtil::FormatIPv4(record->address, text);
    quor_socket_report_error(kTypeUDP, static_cast<int>(sysError), code, text, record->port);
}
