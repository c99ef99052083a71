#pragma once
#include <cstdint>

#include "net/CQuorSocketAddr.h"
#include "runtime/CQuorString.h"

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

    // Takes the transport's address of handle, the old share released. The
    // transport's records never change once made, so the record is shared
    // rather than copied, socket included: sends through this address reach
    // the socket that made it, for as long as that socket keeps it.
    void Create(const CQuorSocketAddrHandle& handle) { m_handle.Assign(handle); }
    // The same.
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
    // The transport's handle, for sending and for the connection claim
    // (a captured TCP or TLS handle is linked in place).
    const CQuorSocketAddrHandle& GetHandle() const noexcept { return m_handle; }
    CQuorSocketAddrHandle& GetHandle() noexcept { return m_handle; }

private:
    CQuorSocketAddrHandle m_handle;
};
