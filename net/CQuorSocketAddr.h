#pragma once
#include <atomic>
#include <cstdint>

#include "runtime/CQuorRefCount.h"
#include "runtime/CQuorString.h"

// Peer addresses of the SIP transport. Every peer is named by a counted
// address record that belongs to the socket able to reach it (its owner),
// and is passed around as a small value, the address handle: transport, IP
// and port, and the serial of the socket that holds the flow, so that a reply
// leaves over the very flow a request came in on.
//
// Records are made on the thread of their socket, but handles travel with
// SIP messages to the receive, server and build threads, so the count is
// atomic and the owner links are kept under one process-wide lock. A record's
// address never changes after it is made: a holder that needs another address
// takes another record, so a copy on another thread never sees a change.
// The SIP layer's peer address (CPeerAddrSIP) holds these same records.

class CQuorSocketAddrAccess;
class CQuorSocketAddrHandle;

// The IP text of an address record, held inside the record: the UDP socket
// makes a record for every datagram, and a text of its own would double the
// allocations per datagram. Any dotted IPv4 or IPv6 address fits; a longer
// text (a name) goes to the heap. Never changes after it is made.
class CQuorSocketAddrText {
public:
    explicit CQuorSocketAddrText(const char* text);
    ~CQuorSocketAddrText();
    CQuorSocketAddrText(const CQuorSocketAddrText&) = delete;
    CQuorSocketAddrText& operator=(const CQuorSocketAddrText&) = delete;

    const char* GetBuffer() const noexcept { return m_text; }
    operator const char*() const noexcept { return m_text; }
    bool IsEmpty() const noexcept { return m_text[0] == 0; }
    int GetLength() const noexcept { return m_length; }
    // As CQuorString's equality: false when either text is empty.
    friend bool operator==(const CQuorSocketAddrText& a, const CQuorSocketAddrText& b) noexcept
    {
        return CQuorString::TextEquals(a.m_text, b.m_text);
    }

private:
    static constexpr int kInline = 48;
    char* m_text;                                // m_inline, or a heap copy
    int m_length = 0;
    char m_inline[kInline];
};

// The serial part of every socket object: one process-wide counter, so that
// 0 and 2^64-1 never name a socket.
class CQuorSocketId {
public:
    static constexpr std::uint64_t kNoSerial = UINT64_MAX;

    CQuorSocketId() : m_serial(NextSerial()) {}
    std::uint64_t GetSocketSerial() const { return m_serial; }
    // The connection id that the records of a stream socket carry: its
    // serial, so two connections of one peer address key apart and a key
    // names the flow a reply must take. Never -1 (2^64-1 is no serial).
    long long GetConnectionId() const { return static_cast<long long>(m_serial); }

    // counter + 1, starting again at 1 once the counter has reached 2^64-2.
    static std::uint64_t NextSerial();
    // Tests move the counter close to its end.
    static void SetSerialCounter(std::uint64_t value);

protected:
    // A socket object that is opened again takes a new serial, so that a
    // handle kept from before no longer equals one of the new flow. On the
    // socket's thread, while no handle of it is made.
    void RenewSerial() { m_serial = NextSerial(); }

private:
    std::uint64_t m_serial;
};

// One peer's address record (heap object, never copied). Made with count 0;
// the maker takes the first reference at once by attaching it to a handle.
// The last reference unlinks it from its owner (if it still has one) and
// deletes it.
class CQuorSocketAddr {
public:
    static constexpr int kTransportUDP = 0;
    static constexpr int kTransportTCP = 1;
    static constexpr int kTransportTLS = 2;

    // ipNumber: the IPv4 address as it stood in the socket address (network
    // byte order, 0 when unknown); port in host order, -1 when unknown; a
    // transport outside 0..2 sets no flag. connectionId: the stream socket's
    // connection id (CQuorSocketId::GetConnectionId), -1 for none (UDP).
    CQuorSocketAddr(std::uint32_t ipNumber, const char* ipText, int port, int transport,
                    long long connectionId = -1);
    CQuorSocketAddr(const CQuorSocketAddr&) = delete;
    CQuorSocketAddr& operator=(const CQuorSocketAddr&) = delete;

    std::uint32_t GetIPNumber() const { return m_ipNumber; }
    const CQuorSocketAddrText& GetIPText() const { return m_ipText; }
    int GetPort() const { return m_port; }
    int GetTransport() const { return m_transport; }
    long long GetConnectionId() const { return m_connectionId; }
    bool IsUDP() const { return m_udp != 0; }
    bool IsTCP() const { return m_tcp != 0; }
    bool IsTLS() const { return m_tls != 0; }
    int GetRefCount() const { return m_count.Get(); }

    // The one comparison rule of peer addresses: false when both ports are
    // set (neither 0 nor -1) and differ; true when both numeric addresses are
    // non-zero and equal; else true exactly when both IP texts are non-empty
    // and equal (byte comparison).
    static bool IsSameAddr(const CQuorSocketAddr& a, const CQuorSocketAddr& b);

    // The socket that can send to this peer; null once it detached the record.
    CQuorSocketAddrAccess* GetOwner() const;

    void AddRef() { m_count.AddRef(); }
    void ReleaseRef();

private:
    friend class CQuorSocketAddrAccess;
    friend class CQuorSocketAddrHandle;
    ~CQuorSocketAddr() = default;

    // The node in the owner's list; both null, with the owner, once detached.
    CQuorSocketAddr* m_prev = nullptr;
    CQuorSocketAddr* m_next = nullptr;
    const std::uint32_t m_ipNumber;
    const CQuorSocketAddrText m_ipText;
    const int m_port;
    const int m_transport;
    const long long m_connectionId;
    CQuorSocketAddrAccess* m_owner = nullptr;
    const unsigned char m_udp;
    const unsigned char m_tcp;
    const unsigned char m_tls;
    CQuorRefCount m_count;
};

// Base part of every socket object that owns address records (the SIP UDP
// socket, each accepted TCP or TLS peer, each outgoing connection node).
// The slots are called on whichever thread holds the handle, with no lock
// held; a socket must DetachAll in its own destructor, before its slots go
// away: DetachAll waits for slot calls in progress on other threads, so a
// handle's call never runs into a destroyed owner.
class CQuorSocketAddrAccess {
public:
    CQuorSocketAddrAccess() = default;
    virtual ~CQuorSocketAddrAccess();            // DetachAll
    CQuorSocketAddrAccess(const CQuorSocketAddrAccess&) = delete;
    CQuorSocketAddrAccess& operator=(const CQuorSocketAddrAccess&) = delete;

    // Send to this peer over the owning socket.
    virtual void SendRaw(const char* data, int len, const char* ipText, int port);
    // (Re)connect the peer.
    virtual bool Connect();
    // The holder of a linked handle let go of the connection.
    virtual void Release();

    // Appends a record at the tail; the record must have no owner yet.
    void AddAddr(CQuorSocketAddr* record);
    // A new record of this socket for a peer (IPv4 number in network byte
    // order, port in host order), its first reference taken by out together
    // with the socket's serial.
    void MakeAddr(std::uint32_t ipNumber, int port, int transport, std::uint64_t socketSerial,
                  CQuorSocketAddrHandle& out);
    // Every record loses its owner and node: it stays alive for its holders
    // but can no longer send. For a closing or reopening socket. Returns once
    // no other thread is inside one of this owner's slots through a handle
    // (a slot may call it on its own thread: that call is not waited for).
    void DetachAll();
    std::int64_t GetAddrCount() const;

private:
    friend class CQuorSocketAddr;
    friend class CQuorSocketAddrHandle;
    CQuorSocketAddr* m_head = nullptr;
    CQuorSocketAddr* m_tail = nullptr;
    std::int64_t m_count = 0;
    int m_callsInProgress = 0;                   // handle calls into the slots, under the link lock
};

// A counted reference to a record, with the serial of the socket that made
// it and the linked flag (set while this handle keeps a TCP or TLS
// connection claimed). Copies share the record but are never linked.
class CQuorSocketAddrHandle {
public:
    CQuorSocketAddrHandle() noexcept = default;
    CQuorSocketAddrHandle(const CQuorSocketAddrHandle& other) noexcept;
    CQuorSocketAddrHandle& operator=(const CQuorSocketAddrHandle& other)
    {
        Assign(other);
        return *this;
    }
    // When linked, the owner's Release first.
    ~CQuorSocketAddrHandle();

    // A new record made by the socket with that serial: this handle takes
    // its first reference, letting go of the current one as Assign does.
    void AttachNew(CQuorSocketAddr* record, std::uint64_t socketSerial);
    // Lets go of the current record (Release on its owner when linked), then
    // shares the other's; never linked afterwards.
    void Assign(const CQuorSocketAddrHandle& other);
    // The same with another handle, or, with null, leaves this one empty.
    void AssignOrReset(const CQuorSocketAddrHandle* other);

    bool HasAddr() const { return m_addr != nullptr; }
    bool IsUDP() const { return m_addr && m_addr->IsUDP(); }
    bool IsTCP() const { return m_addr && m_addr->IsTCP(); }
    bool IsTLS() const { return m_addr && m_addr->IsTLS(); }
    // "UDP", "TCP" or "TLS" by the first flag set; empty without record or flag.
    const char* GetTransportName() const;
    std::uint64_t GetSocketSerial() const { return m_serial; }

    // False without a record.
    bool GetAddrText(CQuorString& ipText, int& port) const;
    bool GetAddrEx(CQuorString& ipText, int& port, int& transport) const;
    bool GetAddrNum(std::uint32_t& ipNumber, int& port) const;

    // CQuorSocketAddr::IsSameAddr of the two records; false without either.
    bool IsSameAddr(const CQuorSocketAddrHandle& other) const;
    // Same transport, same address and same socket serial.
    bool IsEqual(const CQuorSocketAddrHandle& other) const;

    bool IsLinked() const { return m_linked != 0; }
    void SetLinked() { m_linked = 1; }
    // When linked: linked := 0 and the owner's Release (the owner kept alive
    // for the call).
    void Unlink();

    CQuorSocketAddr* GetAddr() const { return m_addr; }
    // The record's owner; null without a record or once the socket detached it.
    CQuorSocketAddrAccess* GetOwner() const { return m_addr ? m_addr->GetOwner() : nullptr; }
    // SendRaw on the owner with the record's address, the owner kept alive
    // for the call; false, sending nothing, without a record or an owner.
    bool SendRaw(const char* data, int len) const;
    // Connect on the owner, kept alive for the call; false without a record
    // or an owner, else its result.
    bool ConnectOwner() const;
    // linked := 0, then Release on the owner (kept alive for the call),
    // whether this handle was linked or not: the holder of a copy lets go
    // of the connection too. Nothing without a record or an owner.
    void ReleaseOwner();

private:
    void Drop();
    // Runs call(owner) with the record's owner pinned against DetachAll on
    // another thread; false without a record or an owner.
    template <class F> bool CallOwner(F&& call) const;

    CQuorSocketAddr* m_addr = nullptr;
    std::uint64_t m_serial = CQuorSocketId::kNoSerial;
    unsigned char m_linked = 0;
};
