#pragma once
#include <cstdint>

#include "net/CQuorSocketAddr.h"
#include "runtime/CQuorString.h"

// The socket address a peer handle names, as the transport describes it when
// it makes a record for a peer: the transport the peer came over, its IPv4
// address and port, and which socket (by serial) holds the flow, so that a
// reply goes back over the very flow a request arrived on.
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
// counters) and by every message (through CTransportAddrSIP). It holds the
// transport's own address record (CQuorSocketAddr) through a
// CQuorSocketAddrHandle, so both layers count, compare and send through one
// record. Copies share the record; the last holder frees it.
//
// Records are never written in place: messages carry their handle from the
// receive thread to the server thread and on to the build thread, so Reset
// and CopyInto give this handle another record and leave every other holder
// with the one it had.
class CPeerAddrSIP {
public:
    CPeerAddrSIP() noexcept = default;                   // empty: no record
    // Shares the transport's record (never linked: the transport keeps the claim).
    explicit CPeerAddrSIP(const CQuorSocketAddrHandle& handle) noexcept : m_handle(handle) {}

    // A handle holding a new record that holds no address yet.
    static CPeerAddrSIP WithEmptyRecord();

    // A new record copied from the transport's address; the old share is
    // released. The record has no owning socket, so nothing can be sent
    // through it; the transport hands out owned records with SetHandle.
    void Create(const CPeerSocketAddrSIP& addr);
    // Shares the transport's record.
    void SetHandle(const CQuorSocketAddrHandle& handle) { m_handle.Assign(handle); }
    // Release the own share and share the other's record.
    void Assign(const CPeerAddrSIP& other) { m_handle.Assign(other.m_handle); }
    void CopyFrom(const CPeerAddrSIP& other) { Assign(other); }
    // With another address, shares it; with none, this handle gets a new
    // empty record when it had one (other holders keep their address).
    void Reset(const CPeerAddrSIP* other = nullptr);
    // With records on both sides, this handle takes the other's address
    // (sharing its immutable record, socket included); otherwise nothing.
    void CopyInto(const CPeerAddrSIP& other);

    bool HasRecord() const noexcept { return m_handle.HasAddr(); }
    // A record that holds an IP text.
    bool HasAddr() const noexcept;

    // Both hold records with the same transport, the same address
    // (CQuorSocketAddr::IsSameAddr) and the same socket serial.
    bool IsEqual(const CPeerAddrSIP& other) const { return m_handle.IsEqual(other.m_handle); }
    bool IsDifferent(const CPeerAddrSIP& other) const { return !IsEqual(other); }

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
    std::uint64_t GetSocketSerial() const noexcept { return m_handle.GetSocketSerial(); }
    bool IsUDP() const noexcept { return GetTransport() == CQuorSocketAddr::kTransportUDP; }
    bool IsTCP() const noexcept { return GetTransport() == CQuorSocketAddr::kTransportTCP; }
    bool IsTLS() const noexcept { return GetTransport() == CQuorSocketAddr::kTransportTLS; }

    // The shared record; null without one.
    const CQuorSocketAddr* GetRecord() const noexcept { return m_handle.GetAddr(); }
    // The transport's handle, for sending and for the connection claim.
    const CQuorSocketAddrHandle& GetHandle() const noexcept { return m_handle; }

private:
    CQuorSocketAddrHandle m_handle;
};
