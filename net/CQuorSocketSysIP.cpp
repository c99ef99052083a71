/*
 * Drives one IPv4 socket through the phases of its life on a pool worker. The phase, the selected
 * mask and the wish for writability together decide what readiness the event watches. A signal
 * leads through OnSignaled to OnNetworkEvent, which polls, moves the phase and then calls the
 * hooks that derived classes override. Received bytes go to FeedStream, which cuts them into
 * messages for the owner and moves the deadlines that the guard timer enforces. Open has to
 * succeed before StartConnect or Listen can, and nothing is watched until PrepareEvent has listed
 * the event.
 */
#include "net/CQuorSocketSysIP.h"

#include "net/CQuorSocketData.h"
#include "net/CQuorSocketSysCommand.h"
#include "net/CQuorSocketThreadUI.h"
#include "net/quor_socket_error.h"
#include "net/sip_fault.h"
#include "net/sip_stream.h"
#include "platform/Socket.h"
#include "runtime/CQuorSocketErrorHandler.h"
#include "runtime/CQuorSysUtil.h"
#include "runtime/CQuorThreadUILib.h"
#include "runtime/QuorErrorMarkers.h"

#include <cstdio>
#include <memory>

using quor::platform::CSocketEvent;
using quor::platform::CUniqueFd;
using quor::platform::SocketFailure;

namespace {

constexpr int kKeepAliveMax = 8;               // pieces this short carry no message
constexpr int kListenBacklog = 1024;

}  // namespace

// Relaxed atomics suffice, as each limit is read on its own and orders no other data.
std::atomic<unsigned> CQuorSocketSysIP::s_connectTimeoutMs{CQuorSocketSysIP::kDefaultConnectTimeoutMs};
std::atomic<unsigned> CQuorSocketSysIP::s_idleNoMessageMs{CQuorSocketSysIP::kIdleNoMessageMs};
std::atomic<unsigned> CQuorSocketSysIP::s_incompleteMessageMs{CQuorSocketSysIP::kIncompleteMessageMs};

void CQuorSocketSysIP::SetStreamTimeoutsForTest(unsigned idleMs, unsigned incompleteMs)
{
    s_idleNoMessageMs.store(idleMs ? idleMs : kIdleNoMessageMs, std::memory_order_relaxed);
    s_incompleteMessageMs.store(incompleteMs ? incompleteMs : kIncompleteMessageMs, std::memory_order_relaxed);
}

void CQuorSocketSysIP::SetConnectTimeoutForTest(unsigned ms)
{
    // A 0 is stored as it is here; unlike the two stream bounds, it does not bring back the
    // default.
    s_connectTimeoutMs.store(ms, std::memory_order_relaxed);
}

unsigned CQuorSocketSysIP::GetConnectTimeout()
{
    return s_connectTimeoutMs.load(std::memory_order_relaxed);
}

// The handle leaves the wait list while m_event still owns it, since members are destroyed only
// after this body. OnSocketClosing is not called from here: a derived override can no longer be
// reached in a base destructor.
CQuorSocketSysIP::~CQuorSocketSysIP()
{
    m_connectTimer.StopTimer();
    m_guardTimer.StopTimer();
    if (m_eventListed)
        CQuorThreadUILib::RemoveWaitHandle(this, m_event.Get());
}

bool CQuorSocketSysIP::PrepareEvent()
{
    if (!m_event.Create())
        return false;
    // The flag keeps the handle from being listed twice when SelectEvents runs again on the same
    // object.
    if (!m_eventListed)
        m_eventListed = CQuorThreadUILib::AddWaitHandle(this, m_event.Get());
    return m_eventListed;
}

bool CQuorSocketSysIP::Open(int type, const char* IP, int port)
{
    CloseSocket();
    m_openIP = IP;
    // Port 0 lets the kernel choose a free port; GetLocalAddr then tells which one it was.
    m_openPort = port == -1 ? 0 : port;
    const auto kind = type == kTypeDatagram ? quor::platform::SocketKind::Datagram
                                            : quor::platform::SocketKind::Stream;
    int error = 0;
    // The new descriptor stays in this local until the bind succeeds, so each failure below closes
    // it and leaves the object with no socket.
    CUniqueFd s = quor::platform::CreateSocketIPv4(kind, error);
    if (!s.IsValid()) {
        quor_socket_report_error(kQuorNoSocketType, kQuorNoSystemError, 267, m_openIP, m_openPort);
        return false;
    }
    std::uint32_t address = 0;
    if (!CQuorString::IsEmptyText(IP) && !CQuorSysUtil::ResolveIPv4(IP, &address)) {
        quor_socket_report_error(kQuorNoSocketType, kQuorNoSystemError, 264, m_openIP, m_openPort);
        return false;
    }
    if (!quor::platform::BindSocketIPv4(s.Get(), kind, address, m_openPort, error)) {
        switch (quor::platform::ClassifySocketError(error)) {
        case SocketFailure::AddressNotAvailable:
        case SocketFailure::AccessDenied:
            // A privileged port refused to this process is as unusable as an
            // address it does not have, and the caller must hear of it.
            quor_socket_report_error(kQuorNoSocketType, error, 265, m_openIP, m_openPort);
            break;
        case SocketFailure::AddressInUse:
            // Callers try the next port on this one; a report per try would flood the sink.
            CQuorSocketErrorHandler::SetLastSocketError(266);
            break;
        default:
            quor_socket_report_error(kQuorNoSocketType, error, 267, m_openIP, m_openPort);
            break;
        }
        return false;
    }
    m_socket = std::move(s);
    Enter(Phase::Bound);
    return true;
}

bool CQuorSocketSysIP::SelectEvents(int mask)
{
    // The mask is kept apart from the phase. Read and close selected on a bound socket watch
    // nothing yet; once the phase is Connected, the same mask watches kReadable and kPeerClosed.
    m_mask = mask;
    if (!PrepareEvent()) {
        quor_socket_report_error(kQuorNoSocketType, kQuorNoSystemError, 268, m_openIP, m_openPort);
        return false;
    }
    UpdateWatch();
    return true;
}

bool CQuorSocketSysIP::AdoptSocket(CUniqueFd socket, int mask)
{
    CloseSocket();
    m_openIP.Empty();
    m_openPort = 0;
    if (!socket.IsValid())
        return false;
    m_socket = std::move(socket);
    // Set directly, not through Enter, so that the socket is not watched under the mask of the
    // previous one. SelectEvents below stores the new mask and then updates the watch.
    m_phase = Phase::Connected;
    // A peer that resets right after sending would otherwise leave no
    // address to ask for by the time the owner asks.
    int error = 0;
    m_adoptedPeerKnown =
        quor::platform::GetSocketPeerAddr(m_socket.Get(), m_adoptedPeerIPv4, m_adoptedPeerPort, error);
    if (!SelectEvents(mask)) {
        CloseSocket();
        return false;
    }
    // Only accepted connections are adopted: theirs is the peer that
    // decides how long they stay, so they are the ones bounded.
    StartStreamGuard();
    return true;
}

bool CQuorSocketSysIP::StartConnect(const char* IP, int port)
{
    if (!m_socket.IsValid())
        return false;
    std::uint32_t address = 0;
    if (!CQuorSysUtil::ResolveIPv4(IP, &address))
        return false;
    int error = 0;
    if (!quor::platform::StartConnectIPv4(m_socket.Get(), address, port, error))
        return false;
    // A connect made at once is still told through writability, as one
    // under way, so the owner always hears of it the same way.
    Enter(Phase::Connecting);
    // The timer covers the Connecting phase only: Enter stops it on the way to another phase, and
    // CloseSocket stops it as well.
    CQuorThreadTimerNodeUI::StartTimer(&m_connectTimer, GetConnectTimeout());
    return true;
}

// The return value says whether the command was one of these, not whether it worked: a Listen that
// fails returns true with command.result false.
bool CQuorSocketSysIP::RunCommonCommand(CQuorSocketSysCommand& command)
{
    switch (command.command) {
    case CQuorSocketSysCommand::kOpen:
        command.result = Open(kTypeStream, command.IP, command.port) && SelectEvents(command.eventMask);
        // Open may have succeeded and SelectEvents failed; closing here keeps a failed command
        // from holding on to the bound port.
        if (!command.result)
            CloseSocket();
        return true;
    case CQuorSocketSysCommand::kGetLocalAddr:
        command.result = GetLocalAddr(command.IP, command.port);
        return true;
    case CQuorSocketSysCommand::kGetPeerAddr:
        command.result = GetPeerAddr(command.IPv4, command.IP, command.port);
        return true;
    case CQuorSocketSysCommand::kListen:
        command.result = Listen(kListenBacklog);
        return true;
    default:
        return false;
    }
}

bool CQuorSocketSysIP::Listen(int backlog)
{
    int error = 0;
    if (!m_socket.IsValid() || !quor::platform::ListenSocket(m_socket.Get(), backlog, error))
        return false;
    // From this phase on kEventAccept takes effect, as readability of the listening socket means a
    // connection is waiting.
    Enter(Phase::Listening);
    return true;
}

bool CQuorSocketSysIP::GetLocalAddr(CQuorString& IP, int& port) const
{
    std::uint32_t address = 0;
    int error = 0;
    if (!m_socket.IsValid() || !quor::platform::GetSocketLocalAddr(m_socket.Get(), address, port, error))
        return false;
    return CQuorSysUtil::IPv4ToString(address, IP);
}

bool CQuorSocketSysIP::GetPeerAddr(std::uint32_t& IPv4, CQuorString& IP, int& port) const
{
    int error = 0;
    if (!m_socket.IsValid())
        return false;
    if (!quor::platform::GetSocketPeerAddr(m_socket.Get(), IPv4, port, error)) {
        if (!m_adoptedPeerKnown)
            return false;
        IPv4 = m_adoptedPeerIPv4;
        port = m_adoptedPeerPort;
    }
    return CQuorSysUtil::IPv4ToString(IPv4, IP);
}

bool CQuorSocketSysIP::SetBufferSize(int sendSize, int recvSize)
{
    if (!m_socket.IsValid())
        return false;
    int error = 0;
    // The platform call takes 0 for a size to be left alone. The result tells only that a socket
    // was open, not that the sizes were applied.
    quor::platform::SetSocketBufferSizes(m_socket.Get(), sendSize == -1 ? 0 : sendSize,
                                         recvSize == -1 ? 0 : recvSize, error);
    return true;
}

// Can be called with no socket open. The mask and the event's place in the wait list survive, so
// the next socket can use them again.
void CQuorSocketSysIP::CloseSocket()
{
    // The hook runs first, while GetSocket still returns the descriptor whose state is to go.
    if (m_socket.IsValid())
        OnSocketClosing();
    // The event lets go of the descriptor before it is closed; the kernel may give the same number
    // to another file at once.
    m_event.Watch(-1, 0);
    m_socket.Reset();
    // Without this, GetPeerAddr could answer for a later socket with the peer of this one.
    m_adoptedPeerKnown = false;
    m_connectTimer.StopTimer();
    m_guardTimer.StopTimer();
    m_guarded = false;
    m_idleDeadline = m_partialDeadline = m_guardArmedFor = 0;
    m_phase = Phase::None;
    m_wantWritable = false;
}

void CQuorSocketSysIP::WatchWritable(bool on)
{
    // The wish is remembered in every phase but adds to the watch only in Connected; one made
    // while connecting is honoured when the connect completes.
    m_wantWritable = on;
    UpdateWatch();
}

void CQuorSocketSysIP::StopWatching()
{
    m_wantWritable = false;
    Enter(Phase::Ended);
}

void CQuorSocketSysIP::OnConnectTimeout()
{
    m_connectTimer.StopTimer();
    // A timeout that arrives after the connect was settled must not end the connection.
    if (m_phase != Phase::Connecting)
        return;
    // The phase moves before the hook, so OnConnectError already finds IsConnecting false and the
    // socket unwatched. The descriptor itself stays open.
    Enter(Phase::Ended);
    if (m_mask & kEventConnect)
        OnConnectError();
}

void CQuorSocketSysIP::Enter(Phase phase)
{
    if (phase != Phase::Connecting && m_phase == Phase::Connecting)
        m_connectTimer.StopTimer();
    // UpdateWatch reads m_phase, so the phase has to be stored first.
    m_phase = phase;
    UpdateWatch();
}

void CQuorSocketSysIP::UpdateWatch()
{
    unsigned watch = 0;
    switch (m_phase) {
    case Phase::Connecting:
        // The connect's outcome shows as writability (an error as well).
        watch = CSocketEvent::kWritable;
        break;
    case Phase::Connected:
        if (m_mask & kEventRead)
            watch |= CSocketEvent::kReadable;
        // A mask with read alone watches for the peer's close too: OnNetworkEvent then moves to
        // Ended without calling OnPeerClosed, and a stream at its end, which stays readable, stops
        // signalling.
        if (m_mask & (kEventRead | kEventClose))
            watch |= CSocketEvent::kPeerClosed;
        if (m_wantWritable)
            watch |= CSocketEvent::kWritable;
        break;
    case Phase::Listening:
        if (m_mask & kEventAccept)
            watch = CSocketEvent::kReadable;
        break;
    default:
        // A socket that is only bound, or whose connection ended, reports a
        // hang-up on every poll: watching it would spin the worker.
        break;
    }
    // Phase changes made before the event is listed are not lost: SelectEvents calls this again
    // after listing it.
    if (!m_eventListed)
        return;
    m_event.Watch(m_socket.Get(), watch);
}

void CQuorSocketSysIP::OnSignaled(int handle)
{
    (void)handle;
    OnNetworkEvent();
}

void CQuorSocketSysIP::OnNetworkEvent()
{
    const unsigned ready = m_event.Poll();
    if (ready == 0)
        return;
    bool connectDone = false;
    bool connectError = false;
    bool readable = false;
    bool writable = false;
    bool acceptable = false;
    bool closed = false;
    switch (m_phase) {
    case Phase::Connecting:
        if (ready & (CSocketEvent::kWritable | CSocketEvent::kError | CSocketEvent::kHangUp)) {
            // Writability marks the end of the connect, not its success; the pending error tells
            // the two apart. A hang-up with no pending error counts as a failure too, and -1
            // merely makes the value nonzero.
            int error = quor::platform::GetPendingSocketError(m_socket.Get());
            if (error == 0 && (ready & CSocketEvent::kHangUp))
                error = -1;
            Enter(error == 0 ? Phase::Connected : Phase::Ended);
            // The phase has moved either way; the mask only decides whether the owner is told.
            connectDone = error == 0 && (m_mask & kEventConnect);
            connectError = error != 0 && (m_mask & kEventConnect);
            // Bytes queued while connecting go out on the next pass.
            writable = error == 0 && m_wantWritable;
        }
        break;
    case Phase::Connected:
        readable = (ready & CSocketEvent::kReadable) && (m_mask & kEventRead);
        writable = (ready & CSocketEvent::kWritable) && m_wantWritable;
        if (ready & (CSocketEvent::kPeerClosed | CSocketEvent::kError | CSocketEvent::kHangUp)) {
            // The close is told once: the ended socket is no longer watched.
            closed = (m_mask & kEventClose) != 0;
            // readable was taken from the same poll, so the last bytes still reach OnReadable
            // below. The socket is unwatched from here on, so no further signal comes for bytes
            // that are left unread.
            Enter(Phase::Ended);
        }
        break;
    case Phase::Listening:
        acceptable = (ready & CSocketEvent::kReadable) && !(ready & CSocketEvent::kError);
        break;
    default:
        break;
    }
    // Hooks run after the phase is settled, and data goes before the close so that final bytes are
    // not overtaken by it. The flags are fixed by now: a hook that closes the socket does not
    // cancel the later ones, which must cope with that.
    if (connectDone)
        OnConnectDone();
    if (connectError)
        OnConnectError();
    if (writable)
        OnWritable();
    if (readable)
        OnReadable();
    if (acceptable)
        OnAcceptable();
    if (closed)
        OnPeerClosed();
}

// The caller owns buffer and passes the same one for each read of a connection, as the start of an
// unfinished message waits in it for the next bytes.
bool CQuorSocketSysIP::FeedStream(std::string& buffer, const char* bytes, int length, const char* peerIP,
                                  std::uint32_t peerIPv4, int peerPort, CQuorSocketThreadUI* owner, bool tls)
{
    // Every octet counts: SIP over a stream is framed by Content-Length, and
    // a zero byte in a quoted string or a binary body is data.
    if (length > 0)
        buffer.append(bytes, static_cast<std::size_t>(length));
    bool delivered = false;
    std::string message;
    const char* reason = nullptr;
    for (;;) {
        // One read can complete several messages, so cutting goes on until nothing whole is left
        // or the stream is at fault.
        const SipStreamCut cut = sip_stream_cut(buffer, message, reason);
        if (cut == SipStreamCut::None)
            break;
        if (cut == SipStreamCut::KeepAlive)
            continue;
        if (cut == SipStreamCut::Fault) {
            // Nothing behind this header block can be found again: answer
            // what can be answered and let the connection go.
            std::string answer;
            char tag[24];
            // Eight and four hex digits make 12 characters; the 0xffff mask holds the second part
            // to four.
            std::snprintf(tag, sizeof tag, "%08x%04x", static_cast<unsigned>(CQuorSysUtil::Random()),
                          static_cast<unsigned>(CQuorSysUtil::Random() & 0xffff));
            // A stream read tells no source address: ask the socket.
            std::uint32_t sourceIPv4 = 0;
            CQuorString sourceIP;
            int sourcePort = 0;
            if (!GetPeerAddr(sourceIPv4, sourceIP, sourcePort)) {
                sourceIP = peerIP;
                sourcePort = peerPort;
            }
            if (sip_fault_answer(message.data(), message.size(), 400, reason, sourceIP, sourcePort, tag, answer))
                WriteFaultAnswer(answer);
            // On false the caller ends the connection, so the guard is dropped here to keep
            // OnStreamExpired from ending it a second time.
            buffer.clear();
            m_guardTimer.StopTimer();
            m_guarded = false;
            return false;
        }
        const int size = static_cast<int>(message.size());
        // A piece of 8 bytes is skipped and one of 9 is delivered. Skipped pieces leave delivered
        // false, so keep-alives do not lift the idle bound.
        if (size <= kKeepAliveMax)
            continue;
        delivered = true;
        std::unique_ptr<CQuorSocketData> record;
        if (tls)
            record = std::make_unique<CQuorSocketSysDataTLS>(message.data(), size, peerIP, peerIPv4, peerPort);
        else
            record = std::make_unique<CQuorSocketSysDataTCP>(message.data(), size, peerIP, peerIPv4, peerPort);
        // With no owner the record is simply freed, yet the message still counts as delivered for
        // the bounds.
        if (owner)
            owner->NotifyData(std::move(record));
    }
    // Whole messages are out first, so a burst of them is never lost to
    // the limit; what stays can only be one unframed message, held to it.
    if (buffer.size() >= static_cast<std::size_t>(kStreamLimit))
        buffer.clear();
    // Outgoing connections are not guarded. The first message delivered lifts the idle bound for
    // good, as only StartStreamGuard sets that deadline.
    if (m_guarded) {
        if (delivered)
            m_idleDeadline = 0;
        // Line breaks alone are keep-alive traffic, not a message begun.
        const bool begun = buffer.find_first_not_of("\r\n") != std::string::npos;
        // Further pieces of one message do not extend its time. With a bound of 16000, a message
        // begun at tick 1000 must be whole by 17000, even if more bytes come at 9000. If it
        // completes at 12000 with the start of another behind it, the new deadline is 28000.
        if (!begun)
            m_partialDeadline = 0;
        else if (m_partialDeadline == 0 || delivered)
            m_partialDeadline = CQuorSysUtil::TickCount64() + s_incompleteMessageMs.load(std::memory_order_relaxed);
        ArmGuard();
    }
    return true;
}

void CQuorSocketSysIP::StartStreamGuard()
{
    m_guarded = true;
    m_idleDeadline = CQuorSysUtil::TickCount64() + s_idleNoMessageMs.load(std::memory_order_relaxed);
    m_partialDeadline = 0;
    // Forgetting the last armed deadline makes the ArmGuard call below start the timer afresh.
    m_guardArmedFor = 0;
    ArmGuard();
}

void CQuorSocketSysIP::ArmGuard()
{
    // Here 0 stands for no deadline and is passed over: an idle deadline of 37000 with a partial
    // one of 22000 gives 22000, and with none it gives 37000.
    std::uint64_t next = 0;
    for (std::uint64_t deadline : {m_idleDeadline, m_partialDeadline}) {
        if (deadline && (!next || deadline < next))
            next = deadline;
    }
    // FeedStream comes here after each read on a guarded connection; the timer is left running
    // unless the earliest deadline has changed.
    if (next == m_guardArmedFor)
        return;
    m_guardArmedFor = next;
    if (!next) {
        m_guardTimer.StopTimer();
        return;
    }
    const std::uint64_t now = CQuorSysUtil::TickCount64();
    // A deadline already passed gives 1 ms, since the unsigned subtraction would wrap to a huge
    // wait: 22000 at tick 22005 fires almost at once.
    const std::uint64_t wait = next > now ? next - now : 1;
    CQuorThreadTimerNodeUI::StartTimer(&m_guardTimer, static_cast<unsigned>(wait));
}

void CQuorSocketSysIP::OnGuardTimer()
{
    if (!m_guarded) {
        m_guardTimer.StopTimer();
        return;
    }
    const std::uint64_t now = CQuorSysUtil::TickCount64();
    if ((m_idleDeadline && now >= m_idleDeadline) || (m_partialDeadline && now >= m_partialDeadline)) {
        // All guard state is cleared before the hook, so the expiry is told once and the hook may
        // close the socket. Nothing is touched after it returns.
        m_guardTimer.StopTimer();
        m_guarded = false;
        m_idleDeadline = m_partialDeadline = m_guardArmedFor = 0;
        OnStreamExpired();
        return;
    }
    // The timer fired before any deadline was due. Clearing the armed value gets ArmGuard past its
    // equality check, so it starts the timer for the time that remains.
    m_guardArmedFor = 0;
    ArmGuard();
}
