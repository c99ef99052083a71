/*
 * Carries UDP datagrams between the completion port and the derived socket. AttachAndRead puts a
 * handle on the port and starts a read into its record's buffer; a finished read goes up through
 * OnRecvFrom. StartSendTo wraps each outgoing datagram in a record, from which StartWriteIO takes
 * buffer and address and OnWriteError the destination it reports.
 */
#include "net/CQuorSocketNodeSysUDP.h"

#include <cerrno>
#include <cstring>

#include "net/quor_datagram_read.h"
#include "net/quor_socket_error.h"
#include "platform/Socket.h"
#include "runtime/CQuorSysUtil.h"
#include "runtime/QuorErrorMarkers.h"

// A length of zero or less gives a one-byte allocation and a stored length of 0, and data is then
// not read.
CQuorSocketNodeSysUDP::CAsyncSocketWriteDataIOCP::CAsyncSocketWriteDataIOCP(const char* data, int len,
                                                                             std::uint32_t IPv4, int p)
    : copy(new unsigned char[len > 0 ? len : 1]), length(len > 0 ? len : 0), address(IPv4), port(p)
{
    if (length > 0)
        std::memcpy(copy.get(), data, static_cast<std::size_t>(length));
}

void CQuorSocketNodeSysUDP::StartSendTo(const char* data, int len, std::uint32_t IPv4, int port)
{
    if (!data || len < 0)
        return;
    auto record = std::make_unique<CAsyncSocketWriteDataIOCP>(data, len, IPv4, port);
    // Ownership passes on only when the write is accepted; otherwise the unique_ptr frees the
    // record and its copy on return.
    if (StartWrite(record.get()))
        record.release();
}

bool CQuorSocketNodeSysUDP::AttachAndRead(int handle)
{
    if (!AttachIOCP(handle))
        return false;
    auto record = std::make_unique<CAsyncSocketReadDataIOCP>();
    if (StartRead(record.get())) {
        record.release();
        return true;
    }
    // Undoes the attach that succeeded above, so a caller that sees false has no handle to detach.
    DetachIOCP(handle);
    return false;
}

void CQuorSocketNodeSysUDP::StartReadIO(CAsyncDataIOCP* data, CQuorAsyncParamLibIOCP* param, bool& started,
                                        unsigned& sysError)
{
    QuorDatagramIOCP::PointAtDatagramBuffer(data, static_cast<CAsyncSocketReadDataIOCP*>(param));
    started = IssueReadIO(data, sysError);
}

void CQuorSocketNodeSysUDP::OnReadDone(CAsyncDataIOCP* data, unsigned bytes, CQuorAsyncParamLibIOCP* param)
{
    QuorDatagramIOCP::DeliverDatagram(data, bytes, static_cast<CAsyncSocketReadDataIOCP*>(param),
                                      [this](const char* d, int len, const char* ip, int ipv4, int port) {
                                          OnRecvFrom(d, len, ip, ipv4, port);
                                      });
}

void CQuorSocketNodeSysUDP::OnReadError(CAsyncDataIOCP* data, int code, unsigned sysError,
                                        CQuorAsyncParamLibIOCP* param)
{
    (void)data;
    (void)param;
    // A failed read has no peer to name, so the report carries neither address nor port.
    quor_socket_report_error(kSocketTypeUDP, static_cast<int>(sysError), code, nullptr, kQuorNoPort);
}

void CQuorSocketNodeSysUDP::StartWriteIO(CAsyncDataIOCP* data, CQuorAsyncParamLibIOCP* param, bool& started,
                                         unsigned& sysError)
{
    auto* record = static_cast<CAsyncSocketWriteDataIOCP*>(param);
    // Borrowed from the record, not copied, so the record has to live until the write is done.
    data->buffer = record->copy.get();
    data->length = static_cast<std::uint32_t>(record->length);
    if (!quor::platform::EncodeSockAddrIPv4(record->address, record->port, data->address, sizeof data->address,
                                            data->addressLength)) {
        // A destination that cannot be encoded issues no write and hands back EINVAL as the system
        // error.
        sysError = EINVAL;
        return;
    }
    started = IssueWriteIO(data, sysError);
}

void CQuorSocketNodeSysUDP::OnWriteError(CAsyncDataIOCP* data, int code, unsigned sysError,
                                         CQuorAsyncParamLibIOCP* param)
{
    (void)data;
    auto* record = static_cast<CAsyncSocketWriteDataIOCP*>(param);
    char text[256] = "";
    CQuorSysUtil::FormatIPv4(record->address, text);
    quor_socket_report_error(kSocketTypeUDP, static_cast<int>(sysError), code, text, record->port);
}
