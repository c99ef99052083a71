#pragma once
#include <atomic>
#include <cstdint>

#include "runtime/CQuorString.h"

// The socket address a peer handle names: the transport the peer came over,
// its IPv4 address and port, and which socket (by serial) holds the flow, so
// that a reply goes back over the very flow a request arrived on. The
// transport layer fills it from its own address record.
struct CPeerSocketAddrSIP {
    CQuorString ip;                              // dotted IPv4
    std::uint32_t ipNumber = 0;                  // network byte order; 0 when unknown
    int port = -1;                               // host order; -1 when unknown
    int transport = 0;                           // 0 UDP, 1 TCP, 2 TLS
    std::uint64_t socketSerial = UINT64_MAX;     // socket that made the record
    long long connectionId = -1;                 // the stream socket's connection id; -1 for none
};

// Reference-counted handle of one peer's socket address, kept by every SIP
// object that must reach a peer again (call legs, users, lines, attack
// counters) and by every message (through CTransportAddrSIP). Copies share
// the record; the last holder frees it. The count is atomic because messages
// carry their handle from the receive thread to the server thread and on to
// the build thread; the record's contents are written only before sharing.
class CPeerAddrSIP {
public:
    CPeerAddrSIP() noexcept = default;                   // empty: no record
    CPeerAddrSIP(const CPeerAddrSIP& other) noexcept;
    CPeerAddrSIP(CPeerAddrSIP&& other) noexcept;
    CPeerAddrSIP& operator=(const CPeerAddrSIP& other) noexcept;
    CPeerAddrSIP& operator=(CPeerAddrSIP&& other) noexcept;
    ~CPeerAddrSIP();

    // A handle holding a new record that holds no address yet (count 1).
    static CPeerAddrSIP WithEmptyRecord();

    // A new record copied from the transport's address (count 1); the old
    // share is released.
    void Create(const CPeerSocketAddrSIP& addr);
    // Release the own share and share the other's record.
    void Assign(const CPeerAddrSIP& other) noexcept;
    void CopyFrom(const CPeerAddrSIP& other) noexcept { Assign(other); }
    // With another address, shares it; with none, the own record (if any)
    // becomes empty in place, for every holder.
    void Reset(const CPeerAddrSIP* other = nullptr) noexcept;
    // Copies the other record's contents into the own record when both exist.
    void CopyInto(const CPeerAddrSIP& other);

    bool HasRecord() const noexcept { return m_record != nullptr; }
    // A record that holds an IP text.
    bool HasAddr() const noexcept;

    // Both hold records with the same transport, the same address and the
    // same socket serial.
    bool IsEqual(const CPeerAddrSIP& other) const noexcept;
    bool IsDifferent(const CPeerAddrSIP& other) const noexcept { return !IsEqual(other); }

    // False when the handle holds no address.
    bool GetAddrIP(CQuorString& ip, int& port) const;
    bool GetAddrNum(std::uint32_t& ipNumber, int& port) const;
    bool GetAddrEx(CQuorString& ip, int& port, int& transport) const;
    // "UDP", "TCP" or "TLS"; empty without an address.
    void GetTransportText(CQuorString& out) const;
    int GetTransport() const noexcept;                   // -1 without an address
    // "%d:%s:%llu" of port, lower-case IP text and connection id; empty
    // without an address. Keys the attack counters.
    void GetKey(CQuorString& out) const;
    long long GetConnectionId() const noexcept;
    std::uint64_t GetSocketSerial() const noexcept;
    bool IsUDP() const noexcept { return GetTransport() == 0; }
    bool IsTCP() const noexcept { return GetTransport() == 1; }
    bool IsTLS() const noexcept { return GetTransport() == 2; }

    // The record's contents, for the transport; null without a record.
    const CPeerSocketAddrSIP* GetRecord() const noexcept;

private:
    struct Record;
    void Release() noexcept;
    static bool IsSameAddr(const CPeerSocketAddrSIP& a, const CPeerSocketAddrSIP& b) noexcept;

    Record* m_record = nullptr;
};
