#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "runtime/CQuorRunnableUILib.h"
#include "runtime/CQuorString.h"
#include "runtime/CQuorStringW.h"

struct socket;
union sctp_sockstore;
struct sctp_rcvinfo;

// The WebRTC data channel: an SCTP association over the transport's DTLS
// session, run by usrsctp with connection addresses (AF_CONN), carrying one
// channel "QuorVoIP-Channel" opened with DATA_CHANNEL_OPEN.
namespace QuorWebRTC {

// Errors raised through CQuorSessionSCTP::OnError, with their texts.
inline constexpr int kErrorOpenChannel = 401;    // "Failed to open SCTP data channel"
inline constexpr int kErrorOpenSocket = 402;     // "Failed to open SCTP socket"
inline constexpr int kErrorBindSocket = 403;     // "Failed to bind SCTP socket" / "Failed to listen on SCTP socket"
inline constexpr int kErrorSendAck = 404;        // "Failed to send SCTP ACK"
inline constexpr int kErrorConnectionLost = 405; // "SCTP connection lost"
inline constexpr int kErrorSendData = 406;       // "Failed to send data SCTP"
inline constexpr int kErrorMessageTooLarge = 407;  // "SCTP message too large, dropped"

inline constexpr std::uint16_t kSctpPort = 5000;
inline constexpr std::uint32_t kPpidControl = 50;    // DCEP
inline constexpr std::uint32_t kPpidString = 51;
inline constexpr std::uint32_t kPpidBinary = 53;
inline constexpr const char* kChannelLabel = "QuorVoIP-Channel";
// A received message is assembled from its parts up to this size.
inline constexpr std::size_t kMaxMessageBytes = 4 * 1024 * 1024;

// A usrsctp connection address. The library's output for it arrives on any
// thread, so each address is looked up in a set of live ones first; an
// object leaves the set before it goes, and output for an address not in the
// set is dropped.
class CQuorSctpConnection {
public:
    CQuorSctpConnection() = default;
    virtual ~CQuorSctpConnection();
    CQuorSctpConnection(const CQuorSctpConnection&) = delete;
    CQuorSctpConnection& operator=(const CQuorSctpConnection&) = delete;

    // The address handed to the library: this object.
    void* ConnAddress() { return this; }
    // Feeds one packet from the remote side into the library.
    void ConnInput(const void* packet, std::size_t length);

    // The library's output for this address. On the owner thread the set's
    // lock is not held, so the call may re-enter the library; on any other
    // thread it is, and the object stays alive for the call.
    virtual void OnConnPacket(const void* packet, std::size_t length) = 0;

    // Whether the caller runs on the thread that registered the address.
    bool IsOwnerThread() const { return std::this_thread::get_id() == m_ownerThread; }

protected:
    // Registers the address with the library and the live set; the calling
    // thread becomes the owner.
    void RegisterConnection();
    void DeregisterConnection();
    bool IsRegistered() const { return m_registered; }

private:
    std::thread::id m_ownerThread;
    bool m_registered = false;
};

class CQuorMainSCTP;

// The transport's side of the data channel. It owns the SCTP object.
class CQuorSessionSCTP {
public:
    CQuorSessionSCTP();
    virtual ~CQuorSessionSCTP();
    CQuorSessionSCTP(const CQuorSessionSCTP&) = delete;
    CQuorSessionSCTP& operator=(const CQuorSessionSCTP&) = delete;

    CQuorMainSCTP* GetMainSCTP() const { return m_mainSCTP.get(); }
    void DeleteMainSCTP();

    // One SCTP packet to write into the DTLS session, always on the owner thread.
    virtual void SendPacket(const std::uint8_t* packet, int length) = 0;
    // One text of the channel, valid during the call.
    virtual void OnMessage(const CQuorStringW& text) = 0;
    virtual void OnError(int code, const char* text) = 0;

private:
    std::unique_ptr<CQuorMainSCTP> m_mainSCTP;
};

// A packet the library produced on one of its own threads, on its way to the owner.
class CSendDataSCTP : public CQuorRunnableNodeUI {
public:
    CSendDataSCTP(const void* packet, std::size_t length)
        : data(static_cast<const std::uint8_t*>(packet), static_cast<const std::uint8_t*>(packet) + length)
    {
    }
    std::vector<std::uint8_t> data;
};

// A receive callback the library made on one of its own threads (a lost
// association, found by its timers), copied for the owner.
class CRecvDataSCTP : public CQuorRunnableNodeUI {
public:
    struct socket* sock = nullptr;
    std::vector<std::uint8_t> data;
    std::uint16_t stream = 0;
    std::uint32_t ppid = 0;
    int flags = 0;
};

class CQuorMainSCTP : public CQuorRunnableUILib, public CQuorSctpConnection {
public:
    static constexpr int kRunSendPacket = 101;
    static constexpr int kRunReceive = 102;
    static constexpr int kRunAccept = 103;

    explicit CQuorMainSCTP(CQuorSessionSCTP* owner);
    ~CQuorMainSCTP() override;

    // Opens the socket listening on port 5000 on the calling framework
    // thread, which becomes the owner. False after reporting 402 or 403.
    bool Open();
    // Detaches from the owner thread and closes an open socket (abortively),
    // an association's own socket before the listener; the address leaves
    // the library. Nothing of its own close reaches the session.
    void Close();
    // One text on the channel as one binary message (UTF-8). False without an
    // association or an open channel or for an empty text; false after 406
    // when the library refuses it.
    bool SendMessage(const CQuorStringW& text);
    // One block of DTLS application data from the remote side.
    void OnConnInput(const std::uint8_t* packet, int length);

    bool IsSocketOpen() const { return m_socketOpen.load(); }
    bool HasAssociation() const { return m_assocSocket != nullptr; }
    bool IsChannelOpen() const { return m_hasChannel && m_channel.open; }
    const CQuorString& GetLabel() const { return m_label; }
    // The bound on an assembled message (tests use a small one).
    void SetMessageLimit(std::size_t bytes) { m_messageLimit = bytes; }

    // The library's output function for every connection address.
    static int OnConnOutput(void* address, void* packet, std::size_t length, std::uint8_t tos, std::uint8_t setDf);

    void OnRun(int id, void* p1, std::intptr_t p2, CQuorRunnableNodeUI* payload) override;

private:
    struct Channel {
        std::uint16_t stream = 0;
        bool open = false;
        std::uint16_t reliabilityType = 0;
        std::uint32_t reliabilityValue = 0;
    };

    void OnConnPacket(const void* packet, std::size_t length) override;
    static int OnReceive(struct socket* sock, union sctp_sockstore address, void* data, std::size_t length,
                         struct sctp_rcvinfo info, int flags, void* ulpInfo);
    void HandleReceive(struct socket* sock, const std::uint8_t* data, std::size_t length, std::uint16_t stream,
                       std::uint32_t ppid, int flags);
    void HandleNotification(struct socket* sock, const std::uint8_t* data, std::size_t length);
    void HandleMessage(struct socket* sock, std::uint16_t stream, std::uint32_t ppid, const std::uint8_t* data,
                       std::size_t length);
    bool Send(struct socket* sock, std::uint16_t stream, std::uint32_t ppid, const void* data, std::size_t length);
    void Fail(int code, const char* text);
    void ForgetAssociation();
    void AcceptQueued();
    // The session is going: nothing reaches it any more.
    void DropOwner() { m_owner = nullptr; }
    friend class CQuorSessionSCTP;

    CQuorSessionSCTP* m_owner;
    std::atomic<bool> m_socketOpen{false};
    struct socket* m_listenSocket = nullptr;
    struct socket* m_assocSocket = nullptr;
    // Association sockets taken off the listener's queue: ours to close, each
    // before the listener.
    std::vector<struct socket*> m_accepted;
    bool m_closing = false;                      // our own close reports nothing
    CQuorString m_label;
    Channel m_channel;
    bool m_hasChannel = false;
    std::map<std::uint16_t, std::vector<std::uint8_t>> m_partial;  // per stream, until end of record
    std::set<std::uint16_t> m_skipping;          // streams whose message ran over the limit
    std::size_t m_messageLimit = kMaxMessageBytes;
};

}  // namespace QuorWebRTC
