/*
 * Puts the UDP, TCP and TLS parts behind one set of operations, choosing the part by transport
 * number or by the record in a handle. Opening a network, or capturing a TCP or TLS handle, binds
 * the object to the calling thread. A send from another thread is copied into a job and posted to
 * m_sends, whose OnRun repeats the call on the bound thread; while no thread is bound, sends run
 * directly on the caller. The other operations make no such hop and belong on the bound thread.
 */
#include "net/CQuorSocketNET.h"

#include <string>

#include "net/quor_socket_error.h"
#include "platform/Ipv4Address.h"
#include "runtime/QuorErrorMarkers.h"

namespace {

constexpr int kUDP = 0;
constexpr int kTCP = 1;
constexpr int kTLS = 2;
constexpr int kErrorBadAddr = 264;
constexpr int kErrorConnect = 275;
constexpr int kErrorCapture = 276;
constexpr int kErrorWrite = 290;

// Destinations are addresses: a name would need a lookup, which blocks the
// thread every SIP event runs on.
bool IsAddress(const char* IP)
{
    std::uint32_t address = 0;
    return !CQuorString::IsEmptyText(IP) && QuorParseIPv4(IP, address) && address != 0xffffffffu;
}

// A send of another thread on its way to the opening thread: over a handle's
// flow (with a copy of the handle), or to an address.
class CQuorSocketSendNET : public CQuorRunnableNodeUI {
public:
    // The explicit length keeps NUL bytes inside the data. len must be positive, which both send
    // methods check first; a negative one would turn into a huge size.
    CQuorSocketSendNET(const char* d, int len) : data(d, static_cast<std::size_t>(len)) {}
    std::string data;
    bool byHandle = false;
    CQuorSocketAddrHandle handle;
    int transport = -1;
    CQuorString IP;
    int port = -1;
};

}  // namespace

// --- parts

void CQuorSocketNetUDP::OnRecvData(const char* data, int len, CQuorSocketAddrHandle* handle)
{
    m_net->OnRecvData(kUDP, data, len, handle);
}

// --- composite

CQuorSocketNET::CQuorSocketNET() = default;

CQuorSocketNET::~CQuorSocketNET()
{
    m_sends.DetachThread();
    // CQuorSocketMainNET has closed the parts once already when it is the derived class, so
    // closing a closed part must stay harmless.
    CloseNetwork(-1);
}

void CQuorSocketNET::BindThread()
{
    const quor::platform::ThreadId self = quor::platform::CurrentThreadId();
    // Opening TCP after UDP on the same thread ends here, so the queue is not attached a second
    // time.
    if (m_thread.load() == self)
        return;
    m_thread.store(self);
    m_sends.AttachThread();
}

bool CQuorSocketNET::IsOtherThread() const
{
    // Zero means that no thread was bound yet. The value is atomic because sending threads read it
    // while the opening thread may store it.
    const quor::platform::ThreadId thread = m_thread.load();
    return thread != 0 && thread != quor::platform::CurrentThreadId();
}

bool CQuorSocketNET::OpenNetwork(int transport, const char* listenIP, int port, const char* certificate)
{
    switch (transport) {
    case kUDP:
        // Binding comes before the open and stays in force when the open fails.
        BindThread();
        return m_udp.Open(listenIP, port);
    case kTCP:
        BindThread();
        return m_tcp.OpenListener(listenIP, port);
    case kTLS:
        BindThread();
        return m_tls.OpenListener(listenIP, port, certificate ? certificate : "");
    default:
        return false;
    }
}

// The thread binding survives a close, so sends from other threads are still posted to the bound
// thread afterwards.
void CQuorSocketNET::CloseNetwork(int transport)
{
    if (transport == kUDP || transport == -1)
        m_udp.Close();
    if (transport == kTCP || transport == -1)
        m_tcp.Close();
    if (transport == kTLS || transport == -1)
        m_tls.Close();
}

bool CQuorSocketNET::SetSocketBufferSize(int transport, int sendSize, int recvSize)
{
    if (transport == kUDP)
        return m_udp.SetBufferSize(sendSize, recvSize);
    return transport == kTCP || transport == kTLS;
}

bool CQuorSocketNET::GetSocketBufferSize(int transport, int& sendSize, int& recvSize) const
{
    if (transport != kUDP || !m_udp.IsOpen())
        return false;
    sendSize = m_udp.GetSendBufferSize();
    recvSize = m_udp.GetRecvBufferSize();
    return true;
}

bool CQuorSocketNET::CaptureHandle(int transport, const char* IP, int port, CQuorSocketAddrHandle& handle)
{
    if (handle.IsTCP() || handle.IsTLS())
        handle.Unlink();
    bool captured = false;
    switch (transport) {
    case kUDP:
        // A record of a closed socket could never send: it is no handle.
        captured = m_udp.IsOpen() && m_udp.CaptureAddr(IP, port, handle);
        break;
    case kTCP:
        // Each break before a capture leaves captured false and so ends in the single error report
        // below the switch.
        if (!IsAddress(IP))
            break;
        // A capture may be the first use of the network, so it binds the thread just as
        // OpenNetwork does.
        BindThread();
        if (!m_tcp.IsListening() && !m_tcp.OpenListener("", -1))
            break;
        captured = m_tcp.CaptureConnection(IP, port, "", handle);
        break;
    case kTLS:
        if (!IsAddress(IP))
            break;
        BindThread();
        if (!m_tls.IsListening()) {
            // Stopped and reset first: what a failed open left behind goes,
            // and the listener serves the default identity.
            m_tls.Close();
            if (!m_tls.OpenListener("", -1, ""))
                break;
        }
        captured = m_tls.CaptureConnection(IP, port, "", handle);
        break;
    default:
        break;
    }
    // The report needs the handle as the failed capture left it, which may differ from what the
    // caller passed in.
    if (!captured) {
        quor_socket_report_error_for_handle(transport, kErrorCapture, handle);
        return false;
    }
    // Only a successful capture gets this far, so a failed one never marks the handle as linked.
    // UDP has no connection to claim.
    if (handle.IsTCP() || handle.IsTLS())
        handle.SetLinked();
    return true;
}

bool CQuorSocketNET::ConnectHandle(const CQuorSocketAddrHandle& handle)
{
    if (handle.ConnectOwner())
        return true;
    const CQuorSocketAddr* addr = handle.GetAddr();
    // A handle without a record has no transport to name and is reported as UDP.
    quor_socket_report_error_for_handle(addr ? addr->GetTransport() : kUDP, kErrorConnect, handle);
    return false;
}

void CQuorSocketNET::ReleaseHandle(CQuorSocketAddrHandle& handle)
{
    if (handle.IsTCP() || handle.IsTLS())
        handle.ReleaseOwner();
}

void CQuorSocketNET::SendToHandle(const CQuorSocketAddrHandle& handle, const char* data, int len)
{
    // Checked before the thread test, so an empty send costs no job.
    if (!data || len <= 0 || !handle.HasAddr())
        return;
    if (IsOtherThread()) {
        auto* job = new CQuorSocketSendNET(data, len);
        job->byHandle = true;
        job->handle = handle;
        // A successful Post takes over the job; after a refused one it still belongs to this
        // method.
        if (!m_sends.Post(0, nullptr, 0, job))
            delete job;
        return;
    }
    handle.SendRaw(data, len);
}

void CQuorSocketNET::SendTo(int transport, const char* data, int len, const char* IP, int port)
{
    if (!data || len <= 0)
        return;
    // Tested before the hop, so a bad address is reported on the calling thread and no job is
    // made. An unknown transport number is dropped without a report.
    if (!IsAddress(IP)) {
        if (transport == kUDP)
            quor_socket_report_error(kUDP, kQuorNoSystemError, kErrorWrite, IP, port);
        else if (transport == kTCP || transport == kTLS)
            quor_socket_report_error(transport, kQuorNoSystemError, kErrorBadAddr, IP, port);
        return;
    }
    if (IsOtherThread()) {
        auto* job = new CQuorSocketSendNET(data, len);
        job->transport = transport;
        job->IP = IP;
        job->port = port;
        if (!m_sends.Post(0, nullptr, 0, job))
            delete job;
        return;
    }
    switch (transport) {
    case kUDP:
        m_udp.SendTo(data, len, IP, port);
        break;
    case kTCP:
        m_tcp.SendTo(data, len, IP, port);
        break;
    case kTLS:
        m_tls.SendTo(data, len, IP, port);
        break;
    default:
        break;
    }
}

void CQuorSocketNET::CSendRunnable::OnRun(int id, void* p1, std::intptr_t p2, CQuorRunnableNodeUI* payload)
{
    (void)id;
    (void)p1;
    (void)p2;
    // The cast holds because both posts to m_sends pass a CQuorSocketSendNET.
    auto* job = static_cast<CQuorSocketSendNET*>(payload);
    const int len = static_cast<int>(job->data.size());
    // On the bound thread IsOtherThread is now false, so the repeated call sends directly instead
    // of posting again. The job is not deleted here, since the framework deletes a payload after
    // delivery.
    if (job->byHandle)
        m_owner->SendToHandle(job->handle, job->data.data(), len);
    else
        m_owner->SendTo(job->transport, job->data.data(), len, job->IP, job->port);
}

bool CQuorSocketNET::GetListenAddr(int transport, const char* destination, CQuorString& IP, int& port)
{
    switch (transport) {
    case kUDP:
        return m_udp.IsOpen() && m_udp.GetLocalAddr(destination, IP, port);
    case kTCP:
        return m_tcp.GetListenAddr(destination, IP, port);
    case kTLS:
        return m_tls.GetListenAddr(destination, IP, port);
    default:
        return false;
    }
}

bool CQuorSocketNET::GetLocalAddrForPeer(const CQuorSocketAddrHandle& handle, const char* destination,
                                         CQuorString& IP, int& port)
{
    const CQuorSocketAddr* addr = handle.GetAddr();
    // The answer comes from the listener of the record's transport, not from the local end of the
    // handle's own connection.
    return addr && GetListenAddr(addr->GetTransport(), destination, IP, port);
}
