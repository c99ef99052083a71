#include "ai/CQuorMainSCTP.h"

#include <usrsctp.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>

#include "ai/QuorSctpLibrary.h"
#include "runtime/CQuorSysUtil.h"

namespace QuorWebRTC {

namespace {

std::shared_mutex g_liveMutex;
std::unordered_set<const void*> g_live;

constexpr int kListenBacklog = 5;
constexpr std::uint8_t kOpenMessage = 0x03;
constexpr std::uint8_t kAckMessage = 0x02;

// Finds a live connection and runs fn on it: on its owner thread without the
// lock (the owner is the only one that may free it), elsewhere under it.
template <class Fn>
bool WithLive(const void* address, Fn&& fn)
{
    std::shared_lock lock(g_liveMutex);
    if (!address || !g_live.count(address))
        return false;
    auto* connection = static_cast<CQuorSctpConnection*>(const_cast<void*>(address));
    const bool onOwner = connection->IsOwnerThread();
    if (onOwner)
        lock.unlock();
    fn(connection, onOwner);
    return true;
}

}  // namespace

// --- connection addresses

CQuorSctpConnection::~CQuorSctpConnection()
{
    DeregisterConnection();
}

void CQuorSctpConnection::RegisterConnection()
{
    if (m_registered)
        return;
    {
        std::unique_lock lock(g_liveMutex);
        m_ownerThread = std::this_thread::get_id();
        g_live.insert(ConnAddress());
    }
    usrsctp_register_address(ConnAddress());
    m_registered = true;
}

void CQuorSctpConnection::DeregisterConnection()
{
    if (!m_registered)
        return;
    {
        // Waits for output being posted from another thread right now.
        std::unique_lock lock(g_liveMutex);
        g_live.erase(ConnAddress());
    }
    usrsctp_deregister_address(ConnAddress());
    m_registered = false;
}

void CQuorSctpConnection::ConnInput(const void* packet, std::size_t length)
{
    if (m_registered && packet && length > 0)
        usrsctp_conninput(ConnAddress(), packet, length, 0);
}

// --- the transport's side

CQuorSessionSCTP::CQuorSessionSCTP() : m_mainSCTP(std::make_unique<CQuorMainSCTP>(this)) {}

CQuorSessionSCTP::~CQuorSessionSCTP()
{
    // The derived session is gone already: the close below (its ABORT, a
    // notice of our own close) must not call into it.
    if (m_mainSCTP) {
        m_mainSCTP->DetachThread();
        m_mainSCTP->DropOwner();
    }
    m_mainSCTP.reset();
}

void CQuorSessionSCTP::DeleteMainSCTP()
{
    m_mainSCTP.reset();
}

// --- the channel

CQuorMainSCTP::CQuorMainSCTP(CQuorSessionSCTP* owner) : m_owner(owner) {}

CQuorMainSCTP::~CQuorMainSCTP()
{
    Close();
}

int CQuorMainSCTP::OnConnOutput(void* address, void* packet, std::size_t length, std::uint8_t, std::uint8_t)
{
    WithLive(address, [&](CQuorSctpConnection* connection, bool) { connection->OnConnPacket(packet, length); });
    return 0;
}

void CQuorMainSCTP::OnConnPacket(const void* packet, std::size_t length)
{
    if (!m_socketOpen.load() || !packet || length == 0)
        return;
    if (IsOwnerThread()) {
        if (m_owner)
            m_owner->SendPacket(static_cast<const std::uint8_t*>(packet), static_cast<int>(length));
        return;
    }
    // The library's timer thread: the DTLS session belongs to the owner thread.
    auto* node = new CSendDataSCTP(packet, length);
    if (!Post(kRunSendPacket, nullptr, 0, node))
        delete node;
}

int CQuorMainSCTP::OnReceive(struct socket* sock, union sctp_sockstore, void* data, std::size_t length,
                             struct sctp_rcvinfo info, int flags, void* ulpInfo)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    WithLive(ulpInfo, [&](CQuorSctpConnection* connection, bool onOwner) {
        auto* self = static_cast<CQuorMainSCTP*>(connection);
        if (onOwner) {
            self->HandleReceive(sock, bytes, data ? length : 0, info.rcv_sid, CQuorSysUtil::NetToHost32(info.rcv_ppid),
                                flags);
            return;
        }
        auto* node = new CRecvDataSCTP;
        node->sock = sock;
        if (data)
            node->data.assign(bytes, bytes + length);
        node->stream = info.rcv_sid;
        node->ppid = CQuorSysUtil::NetToHost32(info.rcv_ppid);
        node->flags = flags;
        if (!self->Post(kRunReceive, nullptr, 0, node))
            delete node;
    });
    std::free(data);
    return 1;
}

void CQuorMainSCTP::OnRun(int id, void*, std::intptr_t, CQuorRunnableNodeUI* payload)
{
    if (!m_socketOpen.load())
        return;
    if (id == kRunSendPacket) {
        auto* node = static_cast<CSendDataSCTP*>(payload);
        if (node && !node->data.empty() && m_owner)
            m_owner->SendPacket(node->data.data(), static_cast<int>(node->data.size()));
    } else if (id == kRunAccept) {
        AcceptQueued();
    } else if (id == kRunReceive) {
        auto* node = static_cast<CRecvDataSCTP*>(payload);
        if (node)
            HandleReceive(node->sock, node->data.data(), node->data.size(), node->stream, node->ppid, node->flags);
    }
}

bool CQuorMainSCTP::Open()
{
    Close();
    if (!quor_sctp_running()) {
        Fail(kErrorOpenSocket, "Failed to open SCTP socket");
        return false;
    }
    RegisterConnection();
    m_listenSocket = usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, &CQuorMainSCTP::OnReceive, nullptr, 0,
                                    ConnAddress());
    if (!m_listenSocket) {
        DeregisterConnection();
        Fail(kErrorOpenSocket, "Failed to open SCTP socket");
        return false;
    }
    m_label = CQuorString(kChannelLabel);
    m_socketOpen.store(true);
    usrsctp_set_non_blocking(m_listenSocket, 1);

    const std::uint16_t events[] = {SCTP_ASSOC_CHANGE, SCTP_PEER_ADDR_CHANGE, SCTP_REMOTE_ERROR,
                                    SCTP_SEND_FAILED_EVENT, SCTP_SHUTDOWN_EVENT};
    for (std::uint16_t type : events) {
        struct sctp_event event;
        std::memset(&event, 0, sizeof event);
        event.se_assoc_id = SCTP_ALL_ASSOC;
        event.se_on = 1;
        event.se_type = type;
        usrsctp_setsockopt(m_listenSocket, IPPROTO_SCTP, SCTP_EVENT, &event, sizeof event);
    }
    struct linger abortive;
    abortive.l_onoff = 1;
    abortive.l_linger = 0;
    usrsctp_setsockopt(m_listenSocket, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    const int noDelay = 1;
    usrsctp_setsockopt(m_listenSocket, IPPROTO_SCTP, SCTP_NODELAY, &noDelay, sizeof noDelay);

    int code = 0;
    const char* text = nullptr;
    struct sockaddr_conn local;
    std::memset(&local, 0, sizeof local);
    local.sconn_family = AF_CONN;
    local.sconn_port = CQuorSysUtil::HostToNet16(kSctpPort);
    local.sconn_addr = ConnAddress();
    if (usrsctp_bind(m_listenSocket, reinterpret_cast<struct sockaddr*>(&local), sizeof local) < 0)
        code = kErrorBindSocket, text = "Failed to bind SCTP socket";
    else if (usrsctp_listen(m_listenSocket, kListenBacklog) < 0)
        code = kErrorBindSocket, text = "Failed to listen on SCTP socket";
    else if (!AttachThread())
        code = kErrorOpenSocket, text = "Failed to open SCTP socket";
    if (code == 0)
        return true;
    // Cleaned up before the report, so a transport that resets from its
    // error handler finds nothing half open.
    Close();
    Fail(code, text);
    return false;
}

// An association socket stays on the listener's queue until accepted. The
// library frees a queued socket as part of the listener's close, and an
// association it aborts on its timer thread (COMM_LOST) while its socket is
// queued is finished there without the socket's locks, so such a close can
// free the socket under the timer thread's feet. Taken off the queue, the
// socket is ours: an abort is finished under the library's locks, and our
// close of it waits for them.
void CQuorMainSCTP::AcceptQueued()
{
    if (!m_socketOpen.load() || !m_listenSocket)
        return;
    while (struct socket* sock = usrsctp_accept(m_listenSocket, nullptr, nullptr)) {
        // Closed abortively like the listener: nothing lingers in the library.
        struct linger abortive;
        abortive.l_onoff = 1;
        abortive.l_linger = 0;
        usrsctp_setsockopt(sock, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        m_accepted.push_back(sock);
    }
}

void CQuorMainSCTP::Close()
{
    DetachThread();
    if (m_socketOpen.load()) {
        m_closing = true;
        AcceptQueued();
        {
            // A callback the library's timer thread is making on this object
            // right now ends before anything is closed.
            std::unique_lock barrier(g_liveMutex);
        }
        // Association sockets before the listener; their abortive close sends
        // the ABORT.
        for (struct socket* sock : m_accepted)
            usrsctp_close(sock);
        m_accepted.clear();
        usrsctp_close(m_listenSocket);
        DeregisterConnection();
        m_socketOpen.store(false);
        m_closing = false;
    } else {
        DeregisterConnection();
    }
    m_listenSocket = nullptr;
    ForgetAssociation();
}

void CQuorMainSCTP::ForgetAssociation()
{
    m_assocSocket = nullptr;
    m_channel = Channel{};
    m_hasChannel = false;
    m_partial.clear();
    m_skipping.clear();
}

void CQuorMainSCTP::OnConnInput(const std::uint8_t* packet, int length)
{
    if (m_socketOpen.load() && packet && length > 0)
        ConnInput(packet, static_cast<std::size_t>(length));
}

void CQuorMainSCTP::Fail(int code, const char* text)
{
    if (m_owner && !m_closing)
        m_owner->OnError(code, text);
}

bool CQuorMainSCTP::Send(struct socket* sock, std::uint16_t stream, std::uint32_t ppid, const void* data,
                         std::size_t length)
{
    if (!sock)
        return false;
    struct sctp_sndinfo info;
    std::memset(&info, 0, sizeof info);
    info.snd_sid = stream;
    info.snd_flags = SCTP_EOR;
    info.snd_ppid = CQuorSysUtil::HostToNet32(ppid);
    info.snd_context = 0;
    const ssize_t sent = usrsctp_sendv(sock, data, length, nullptr, 0, &info, sizeof info, SCTP_SENDV_SNDINFO, 0);
    return sent >= 0 && static_cast<std::size_t>(sent) == length;
}

void CQuorMainSCTP::HandleReceive(struct socket* sock, const std::uint8_t* data, std::size_t length,
                                  std::uint16_t stream, std::uint32_t ppid, int flags)
{
    if (m_closing || !m_owner)
        return;                                  // what our own close makes the library say
    if (flags & MSG_NOTIFICATION) {
        HandleNotification(sock, data, length);
        return;
    }
    if (!data)
        return;
    // Large messages come in parts; each stream is put together until the
    // end of its record, up to the limit.
    if (m_skipping.count(stream)) {
        if (flags & MSG_EOR)
            m_skipping.erase(stream);
        return;
    }
    auto part = m_partial.find(stream);
    const std::size_t held = part == m_partial.end() ? 0 : part->second.size();
    if (held + length > m_messageLimit) {
        if (part != m_partial.end())
            m_partial.erase(part);
        if (!(flags & MSG_EOR))
            m_skipping.insert(stream);
        Fail(kErrorMessageTooLarge, "SCTP message too large, dropped");
        return;
    }
    if (!(flags & MSG_EOR)) {
        m_partial[stream].insert(m_partial[stream].end(), data, data + length);
        return;
    }
    if (part == m_partial.end()) {
        HandleMessage(sock, stream, ppid, data, length);
        return;
    }
    std::vector<std::uint8_t> whole;
    whole.swap(part->second);
    m_partial.erase(part);
    whole.insert(whole.end(), data, data + length);
    HandleMessage(sock, stream, ppid, whole.data(), whole.size());
}

void CQuorMainSCTP::HandleNotification(struct socket* sock, const std::uint8_t* data, std::size_t length)
{
    union sctp_notification note;
    if (!data || length < sizeof note.sn_header)
        return;
    std::memcpy(&note, data, std::min(length, sizeof note));
    if (note.sn_header.sn_type != SCTP_ASSOC_CHANGE || length < sizeof note.sn_assoc_change)
        return;
    switch (note.sn_assoc_change.sac_state) {
    case SCTP_COMM_UP: {
        if (sock == m_listenSocket)
            return;
        ForgetAssociation();
        m_assocSocket = sock;
        // Taken off the listener's queue once the library has returned
        // (Close takes what is still queued).
        Post(kRunAccept, nullptr, 0, nullptr);
        m_channel.open = true;
        m_channel.stream = 1;
        const std::size_t labelLength = static_cast<std::size_t>(m_label.GetLength());
        std::vector<std::uint8_t> open(12 + labelLength, 0);
        open[0] = kOpenMessage;
        open[1] = 0x00;                          // reliable, ordered
        open[8] = static_cast<std::uint8_t>(labelLength >> 8);
        open[9] = static_cast<std::uint8_t>(labelLength);
        std::memcpy(open.data() + 12, m_label.GetBuffer(), labelLength);
        if (!Send(sock, m_channel.stream, kPpidControl, open.data(), open.size())) {
            m_channel.open = false;
            Fail(kErrorOpenChannel, "Failed to open SCTP data channel");
            return;
        }
        m_hasChannel = true;
        return;
    }
    case SCTP_COMM_LOST:
        // The association and its socket are gone; nothing more is sent on them.
        if (sock == m_assocSocket)
            ForgetAssociation();
        Fail(kErrorConnectionLost, "SCTP connection lost");
        return;
    case SCTP_SHUTDOWN_COMP:
        if (sock == m_assocSocket)
            ForgetAssociation();
        return;
    default:
        return;
    }
}

void CQuorMainSCTP::HandleMessage(struct socket* sock, std::uint16_t stream, std::uint32_t ppid,
                                  const std::uint8_t* data, std::size_t length)
{
    if (ppid == kPpidControl) {
        if (length >= 1 && data[0] == kOpenMessage) {
            const std::uint8_t ack[4] = {kAckMessage, 0, 0, 0};
            if (!Send(sock, stream, kPpidControl, ack, sizeof ack))
                Fail(kErrorSendAck, "Failed to send SCTP ACK");
        }
        return;
    }
    if (ppid != kPpidString || length == 0 || !m_owner)
        return;
    CQuorStringW text;
    text.SetUtf8(reinterpret_cast<const char*>(data), static_cast<int>(length));
    if (text.IsEmpty())
        return;
    m_owner->OnMessage(text);
}

bool CQuorMainSCTP::SendMessage(const CQuorStringW& text)
{
    char* utf8 = nullptr;
    int count = 0;
    text.ToUtf8(utf8, count, true);
    if (!m_assocSocket || !IsChannelOpen() || count <= 0) {
        CQuorStringW::FreeUtf8(utf8);
        return false;
    }
    const bool sent = Send(m_assocSocket, m_channel.stream, kPpidBinary, utf8, static_cast<std::size_t>(count));
    CQuorStringW::FreeUtf8(utf8);
    if (!sent)
        Fail(kErrorSendData, "Failed to send data SCTP");
    return sent;
}

}  // namespace QuorWebRTC
