/*
 * Carries SIP messages between the sockets and the server object, with the slow text work done on
 * two worker threads. Received text passes RefusesRecv, then PostRecvText, which starts it at once
 * or queues it by source; its result returns through PostResult to OnResult, which frees the slot
 * and pumps the next waiting message. Outgoing messages go from SendMessage to the build thread
 * and return the same way to WriteBuilt. Workers touch only the result runnable, the deferred-free
 * list and the mutex-guarded list of lost slots; the receive share stays with the server thread.
 */
#include "sip/server/CQuorSocketSIP.h"

#include "sip/server/CSendEnvelopeSIP.h"

namespace {

constexpr int kErrorThreadStart = 278;
constexpr char kKeepAlive[] = "\r\n\r\n";

}  // namespace

CQuorSocketSIP::CQuorSocketSIP()
    : m_runnable(*this), m_recvThread(*this), m_buildThread(*this), m_userAgent("QuorServerAiSDK/v2.0.0.2")
{
}

CQuorSocketSIP::~CQuorSocketSIP()
{
    // The worker threads post into the runnable and the deferred-free list:
    // both must outlive them.
    StopWorkers();
}

// Any number may be passed; one outside the transport range counts as closed and never indexes
// m_open.
bool CQuorSocketSIP::IsNetworkOpen(int transport) const
{
    return transport >= 0 && transport < kTransportCount && m_open[transport];
}

// The four starts run in order and the first failure skips the rest. StopWorkers then undoes
// whatever came up, so it also has to cope with parts that never started.
bool CQuorSocketSIP::StartWorkers()
{
    if (!CQuorThreadTimerNodeUI::StartTimer(&m_destroyList, CQuorSocketDestroyMsgList::kFreePeriodMs) ||
        !m_runnable.AttachThread() ||
        !m_recvThread.StartThreadEx("xQuorSocketThreadRecvMsgSIP", kWorkerStackSize, false) ||
        !m_buildThread.StartThreadEx("xQuorSocketThreadBuildMsgSIP", kWorkerStackSize, false)) {
        StopWorkers();
        return false;
    }
    return true;
}

void CQuorSocketSIP::StopWorkers()
{
    // Detached first: results still on their way land on the deferred-free
    // list instead of reaching a transport that is going down.
    m_runnable.DetachThread();
    m_recvThread.StopThread();
    m_buildThread.StopThread();
    m_destroyList.StopTimer();
    m_destroyList.FreeAll();
    m_recvShare.Clear();
    // The lost sources go together with the slots: one left over would, after the next start, give
    // back a slot that the new run never took.
    std::lock_guard lock(m_recvLostMutex);
    m_recvLost.clear();
    m_recvLostAny.store(false, std::memory_order_relaxed);
}

bool CQuorSocketSIP::OpenNetwork(int transport, const char* listenIP, int port, const char* certificate)
{
    if (transport < 0 || transport >= kTransportCount) {
        m_lastError = GetLastSocketError();
        return false;
    }
    // Workers start before the listener opens, so the first received text already finds a receive
    // thread to go to.
    if (m_openCount == 0 && !StartWorkers()) {
        m_lastError = kErrorThreadStart;
        return false;
    }

    ClearRouteCache(transport);
    if (!CQuorSocketLibSIP::OpenNetwork(transport, listenIP, port, certificate)) {
        m_lastError = GetLastSocketError();
        // A re-open that failed leaves the transport closed.
        if (m_open[transport]) {
            m_open[transport] = false;
            --m_openCount;
        }
        // When the very first listener fails to open, the count is still 0 and the workers started
        // above go down again. With another transport open they stay.
        if (m_openCount == 0)
            StopWorkers();
        return false;
    }
    SetSocketBufferSize(transport, kSocketBufferSize, kSocketBufferSize);
    // Re-opening an open transport must not count twice, or the count would never fall back to 0
    // and the workers would outlive the last listener.
    if (!m_open[transport]) {
        m_open[transport] = true;
        ++m_openCount;
    }
    return true;
}

void CQuorSocketSIP::CloseNetwork(int transport)
{
    if (transport < 0 || transport >= kTransportCount)
        return;
    ClearRouteCache(transport);
    CQuorSocketLibSIP::CloseNetwork(transport);
    // Only a transport marked open lowers the count. A second close returns here, so it can
    // neither stop the workers under another listener nor take the count below 0.
    if (!m_open[transport])
        return;
    m_open[transport] = false;
    if (--m_openCount == 0)
        StopWorkers();
}

// Packs the three parts into separate bit ranges: address from bit 32, port in bits 8 to 23,
// transport in bits 0 to 7. An address number of 0x0A000001 with port 5060 (0x13C4) on transport 1
// gives 0x0A0000010013C401. Two ports behind one address are therefore two sources, each with its
// own turn.
std::uint64_t CQuorSocketSIP::RecvSourceKey(const CPeerAddrSIP& peer)
{
    // The source: its address, port and transport.
    std::uint32_t ip = 0;
    int port = 0;
    peer.GetAddrNum(ip, port);
    return (static_cast<std::uint64_t>(ip) << 32) | (static_cast<std::uint64_t>(port & 0xFFFF) << 8) |
           static_cast<std::uint64_t>(peer.GetTransport() & 0xFF);
}

// Called for each message offered, so the flag spares the mutex in the usual case. The list is
// swapped out under the lock and released after it, which keeps a worker in PostResult from
// waiting on the share's bookkeeping. A loss flagged just after the check is picked up by the next
// call.
void CQuorSocketSIP::TakeLostSlots()
{
    if (!m_recvLostAny.load(std::memory_order_acquire))
        return;
    std::vector<std::uint64_t> lost;
    {
        std::lock_guard lock(m_recvLostMutex);
        lost.swap(m_recvLost);
        m_recvLostAny.store(false, std::memory_order_relaxed);
    }
    for (const std::uint64_t source : lost)
        m_recvShare.Release(source);
}

bool CQuorSocketSIP::RefusesRecv(const CQuorSocketAddrHandle& handle)
{
    const std::uint64_t source = RecvSourceKey(CPeerAddrSIP(handle));
    // Lost slots still count as in flight, so they are returned before the count is compared with
    // the quota. At a quota of 10000, a message is taken with 9999 held and refused with 10000.
    TakeLostSlots();
    // A flooding source's queue is full nearly all the time: its message is
    // refused before anything is made for it.
    if (m_recvShare.GetCount() < m_recvQuota.load(std::memory_order_relaxed) && !m_recvShare.IsSourceFull(source))
        return false;
    m_recvDropped.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// keepText tells the caller who owns text and peer afterwards: true means they were taken over,
// false means the caller still has to free both. The job owns them in between, so each failing
// path must release them from it or they would be freed twice.
void CQuorSocketSIP::PostRecvText(char* text, int length, CPeerAddrSIP* peer, bool& keepText)
{
    keepText = false;
    // Past the refusal already: OnRecvData asked RefusesRecv.
    const std::uint64_t source = RecvSourceKey(*peer);
    // The length travels with the text: a zero byte inside a message is
    // data, not its end.
    auto job = std::make_unique<CQuorSocketRecvJobSIP>();
    job->length = length;
    job->text.reset(text);
    job->peer.reset(peer);
    job->source = source;
    if (m_recvShare.TakeSlot(source)) {
        if (!PostRecvJob(job)) {
            // No result will ever come back for this message, so its slot has to be returned here.
            m_recvShare.Release(source);
            // Both go back to the caller, who frees them.
            job->text.release();
            job->peer.release();
            return;
        }
    } else if (m_recvShare.Queue(source, job)) {
        // Another source's slot may be free while this one waits for its own.
        PumpRecv();
    } else {
        m_recvDropped.fetch_add(1, std::memory_order_relaxed);
        job->text.release();
        job->peer.release();
        return;
    }
    keepText = true;
}

// On success the receive thread owns the job and frees it in OnCall; on failure it stays with the
// caller's pointer.
bool CQuorSocketSIP::PostRecvJob(std::unique_ptr<CQuorSocketRecvJobSIP>& job)
{
    if (!m_recvThread.PostCall(kSocketJobRecvSIP, job.get(), 0, false, false))
        return false;
    job.release();
    return true;
}

void CQuorSocketSIP::PumpRecv()
{
    while (std::unique_ptr<CQuorSocketRecvJobSIP> job = m_recvShare.Next()) {
        // Next has already taken the slot. If posting fails the slot goes back, and the job is
        // freed with its message at the end of this pass; the loop still ends, as each pass uses
        // up one waiting message.
        if (!PostRecvJob(job))
            m_recvShare.Release(job->source);
    }
}

// Runs on the worker threads, which may not touch the receive share. A receive result that cannot
// be posted therefore leaves its source in m_recvLost for TakeLostSlots; without that its slot
// would stay taken.
void CQuorSocketSIP::PostResult(int code, std::intptr_t value, std::unique_ptr<CQuorRunnableNodeUI> payload)
{
    if (m_runnable.Post(code, nullptr, value, payload.get())) {
        payload.release();
        return;
    }
    if (code == kSocketJobRecvSIP) {
        // The source is read before the payload moves to the deferred-free list, after which it
        // may no longer be used here.
        const auto* result = dynamic_cast<const CQuorSocketRunnableParam*>(payload.get());
        std::lock_guard lock(m_recvLostMutex);
        m_recvLost.push_back(result ? result->source : 0);
        m_recvLostAny.store(true, std::memory_order_release);
    }
    m_destroyList.Add(nullptr, nullptr, nullptr, payload.release());
}

void CQuorSocketSIP::CResultRunnable::OnRun(int id, void*, std::intptr_t p2, CQuorRunnableNodeUI* payload)
{
    m_owner.OnResult(id, p2, payload);
}

void CQuorSocketSIP::OnResult(int id, std::intptr_t value, CQuorRunnableNodeUI* payload)
{
    if (id == kSocketJobRecvSIP) {
        // The slot goes to the next waiting message first, so the receive
        // thread parses it while this one is dispatched.
        auto* result = dynamic_cast<CQuorSocketRunnableParam*>(payload);
        m_recvShare.Release(result ? result->source : 0);
        PumpRecv();
        if (result && result->failed && !result->answer.empty() && result->peer && result->peer->HasRecord()) {
            SendToHandle(result->peer->GetHandle(), result->answer.data(), static_cast<int>(result->answer.size()));
            if (IsDiagnosticSent()) {
                CQuorString ip;
                int port = 0;
                result->peer->GetAddrIP(ip, port);
                OnDiagnosticText(0, result->answer.c_str(), ip, port);
            }
            return;
        }
        // Text that did not parse and has no answer ends here without a reply; its slot is already
        // back.
        if (!result || result->failed || !result->message || !result->peer)
            return;
        OnParsedMessage(*result->message, result->text.get(), *result->peer);
        return;
    }
    // The value is 1 only when the build thread produced text, so a failed build is dropped here
    // and SendMessage's caller is not told.
    if (id == kSocketResultBuiltSIP && value) {
        if (auto* param = dynamic_cast<CQuorSocketThreadBuildMsgParamSIP*>(payload))
            WriteBuilt(*param);
    }
}

void CQuorSocketSIP::WriteBuilt(CQuorSocketThreadBuildMsgParamSIP& param)
{
    const char* data = param.text.GetBuffer();
    const int len = static_cast<int>(param.text.GetLength());
    if (param.sendKind == CSendEnvelopeSIP::kKindPeer) {
        if (!param.peer.HasRecord())
            return;
        SendToHandle(param.peer.GetHandle(), data, len);
        if (IsDiagnosticSent()) {
            CQuorString ip;
            int port = 0;
            param.peer.GetAddrIP(ip, port);
            OnDiagnosticText(0, data, ip, port);
        }
        return;
    }
    if (param.sendKind == CSendEnvelopeSIP::kKindNextHop && !param.ip.IsEmpty()) {
        SendTo(param.transport, data, len, param.ip, param.port);
        if (IsDiagnosticSent())
            OnDiagnosticText(0, data, param.ip, param.port);
    }
}

// True means only that the message reached the build thread; building and writing happen later and
// their failures are not reported back.
bool CQuorSocketSIP::SendMessage(const CMsgSIP& message)
{
    CSendEnvelopeSIP envelope(message);
    int kind = -1, transport = 0, port = -1;
    CQuorString ip;
    CPeerAddrSIP peer;
    if (!envelope.GetDestination(kind, transport, ip, port, peer) || m_openCount == 0)
        return false;
    if (kind == CSendEnvelopeSIP::kKindNextHop && ip.IsEmpty())
        return false;

    CQuorString localIP;
    int localPort = -1;
    // The local address is needed before the headers are set, because Contact and Via both
    // advertise it.
    if (!GetRouteAddr(transport, ip, peer, localIP, localPort))
        return false;
    envelope.SetContact(localIP, localPort);
    CMsgSIP& out = envelope.GetMessage();
    // Only a request gets a Via of its own; a response travels back along those it carries from
    // the request.
    if (out.IsRequest()) {
        CQuorString branch;
        out.GetBranch(branch);
        if (branch.IsEmpty())
            out.SetBranch(branch);
        envelope.SetVia(localIP, localPort, branch);
    }
    out.SetUserAgent(m_userAgent);

    // The build thread works after this call has returned, so the job holds its own message,
    // address and peer. The copy comes after the last header change, or that change would be
    // missing from the text.
    auto param = std::make_unique<CQuorSocketThreadBuildMsgParamSIP>();
    param->sendKind = kind;
    param->transport = transport;
    out.PrepareBuildCopy(param->message);
    param->ip = ip;
    param->peer.Assign(peer);
    param->port = port;
    if (!m_buildThread.PostCall(kSocketJobBuildSIP, param.get(), 0, false, false))
        return false;
    param.release();
    return true;
}

void CQuorSocketSIP::SendKeepAlive(const CPeerAddrSIP& peer)
{
    // The length 4 leaves out the terminating zero of the array. A peer without a record has no
    // flow to write to and is skipped.
    if (peer.HasRecord())
        SendToHandle(peer.GetHandle(), kKeepAlive, 4);
}

bool CQuorSocketSIP::CaptureHandle(int transport, const char* ip, int port, CPeerAddrSIP& out)
{
    // Captured in place: a TCP or TLS claim is the linked flag of this very
    // handle, and a copy would let go of it when it went out of scope.
    if (!CQuorSocketLibSIP::CaptureHandle(transport, ip, port, out.GetHandle())) {
        m_lastError = GetLastSocketError();
        return false;
    }
    return true;
}

bool CQuorSocketSIP::ConnectHandle(CPeerAddrSIP& peer)
{
    if (!CQuorSocketLibSIP::ConnectHandle(peer.GetHandle())) {
        m_lastError = GetLastSocketError();
        return false;
    }
    return true;
}

void CQuorSocketSIP::ReleaseHandle(CPeerAddrSIP& peer)
{
    CQuorSocketLibSIP::ReleaseHandle(peer.GetHandle());
}
