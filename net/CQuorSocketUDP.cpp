/*
 * Ties a datagram socket to the thread that opens it. SendRaw sends directly on that thread; from
 * another it posts a copy through m_sends, whose OnRun sends it on the socket's thread. Arriving
 * datagrams enter at OnRecvFrom, which gives OnRecvData a handle to the sender's address. m_thread
 * is 0 while the socket is closed, and SendRaw picks its path by it.
 */
#include "net/CQuorSocketUDP.h"

#include <string>

#include "platform/Ipv4Address.h"

namespace {

// One datagram of another thread, on its way to the socket's thread.
class CQuorSocketSendUDP : public CQuorRunnableNodeUI {
public:
    // Copies the bytes and the IP text, since the caller's buffers may be gone when the job runs.
    // SendRaw has already refused a negative length.
    CQuorSocketSendUDP(const char* d, int len, const char* ip, int p)
        : data(d, static_cast<std::size_t>(len)), IP(ip ? ip : ""), port(p)
    {
    }
    std::string data;
    CQuorString IP;
    int port;
};

}  // namespace

CQuorSocketUDP::CQuorSocketUDP() = default;

CQuorSocketUDP::~CQuorSocketUDP()
{
    // Posted sends are cut off first, because OnRun reaches the socket through m_owner.
    m_sends.DetachThread();
    m_lastSender = CQuorSocketAddrHandle();
    DetachAll();
    CloseSocket();
}

bool CQuorSocketUDP::Open(const char* listenIP, int port)
{
    m_sends.DetachThread();
    m_lastSender = CQuorSocketAddrHandle();
    DetachAll();
    // A new serial sets this opening apart from the last, so a sender record kept from before does
    // not match in OnRecvFrom.
    RenewSerial();
    m_thread.store(quor::platform::CurrentThreadId());
    if (!OpenSocket(listenIP, port, true)) {
        m_thread.store(0);
        return false;
    }
    m_sends.AttachThread();
    return true;
}

void CQuorSocketUDP::Close()
{
    m_sends.DetachThread();
    m_lastSender = CQuorSocketAddrHandle();
    DetachAll();
    CloseSocket();
    m_thread.store(0);
}

bool CQuorSocketUDP::CaptureAddr(const char* IP, int port, CQuorSocketAddrHandle& handle)
{
    std::uint32_t address = 0;
    if (CQuorString::IsEmptyText(IP) || !QuorParseIPv4(IP, address) || address == 0xffffffffu)
        return false;
    MakeAddr(address, port, CQuorSocketAddr::kTransportUDP, GetSocketSerial(), handle);
    return true;
}

void CQuorSocketUDP::SendRaw(const char* data, int len, const char* ipText, int port)
{
    if (!data || len < 0)
        return;
    const quor::platform::ThreadId thread = m_thread.load();
    // A closed socket has no thread and sends nothing.
    if (thread == 0)
        return;
    if (thread == quor::platform::CurrentThreadId()) {
        SendTo(data, len, ipText, port);
        return;
    }
    auto* job = new CQuorSocketSendUDP(data, len, ipText, port);
    // A job that was posted is no longer this method's to free; one that was not is deleted here.
    if (!m_sends.Post(0, nullptr, 0, job))
        delete job;
}

void CQuorSocketUDP::CSendRunnable::OnRun(int id, void* p1, std::intptr_t p2, CQuorRunnableNodeUI* payload)
{
    (void)id;
    (void)p1;
    (void)p2;
    // The cast relies on SendRaw's job type, so no other payload may be posted to m_sends.
    auto* job = static_cast<CQuorSocketSendUDP*>(payload);
    m_owner->SendTo(job->data.data(), static_cast<int>(job->data.size()), job->IP, job->port);
}

void CQuorSocketUDP::OnRecvData(const char* data, int len, CQuorSocketAddrHandle* handle)
{
    (void)data;
    (void)len;
    (void)handle;
}

void CQuorSocketUDP::OnRecvFrom(const char* data, int len, const char* sourceIP, int sourceIPv4, int sourcePort)
{
    // The same sender again costs no allocation and no turn at the
    // process-wide lock of the owner lists: only a count on its record.
    const CQuorSocketAddr* last = m_lastSender.GetAddr();
    // IP, port and socket serial must all match. A datagram from port 5060 followed by one from
    // port 5061 of the same host makes a new record; a second one from 5061 reuses it.
    if (!last || last->GetIPNumber() != static_cast<std::uint32_t>(sourceIPv4) || last->GetPort() != sourcePort ||
        m_lastSender.GetSocketSerial() != GetSocketSerial()) {
        auto* record = new CQuorSocketAddr(static_cast<std::uint32_t>(sourceIPv4), sourceIP, sourcePort,
                                           CQuorSocketAddr::kTransportUDP);
        AddAddr(record);
        m_lastSender.AttachNew(record, GetSocketSerial());
    }
    // The callee gets its own copy, so whatever it does with the handle leaves m_lastSender in
    // place for the next datagram.
    CQuorSocketAddrHandle handle(m_lastSender);
    OnRecvData(data, len, &handle);
}
