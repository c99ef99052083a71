#include "sip/message/CPeerAddrSIP.h"

#include <utility>

struct CPeerAddrSIP::Record {
    CPeerSocketAddrSIP addr;
    std::atomic<int> count{1};
};

CPeerAddrSIP::CPeerAddrSIP(const CPeerAddrSIP& other) noexcept : m_record(other.m_record)
{
    if (m_record)
        m_record->count.fetch_add(1, std::memory_order_relaxed);
}

CPeerAddrSIP::CPeerAddrSIP(CPeerAddrSIP&& other) noexcept : m_record(std::exchange(other.m_record, nullptr)) {}

CPeerAddrSIP& CPeerAddrSIP::operator=(const CPeerAddrSIP& other) noexcept
{
    Assign(other);
    return *this;
}

CPeerAddrSIP& CPeerAddrSIP::operator=(CPeerAddrSIP&& other) noexcept
{
    if (this != &other) {
        Release();
        m_record = std::exchange(other.m_record, nullptr);
    }
    return *this;
}

CPeerAddrSIP::~CPeerAddrSIP()
{
    Release();
}

void CPeerAddrSIP::Release() noexcept
{
    Record* r = std::exchange(m_record, nullptr);
    if (r && r->count.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete r;
}

CPeerAddrSIP CPeerAddrSIP::WithEmptyRecord()
{
    CPeerAddrSIP handle;
    handle.m_record = new Record;
    return handle;
}

void CPeerAddrSIP::Create(const CPeerSocketAddrSIP& addr)
{
    Record* r = new Record;
    r->addr = addr;
    Release();
    m_record = r;
}

void CPeerAddrSIP::Assign(const CPeerAddrSIP& other) noexcept
{
    if (other.m_record == m_record)
        return;                                  // also covers self-assignment
    Record* r = other.m_record;
    if (r)
        r->count.fetch_add(1, std::memory_order_relaxed);
    Release();
    m_record = r;
}

void CPeerAddrSIP::Reset(const CPeerAddrSIP* other) noexcept
{
    if (other) {
        Assign(*other);
        return;
    }
    if (m_record)
        m_record->addr = CPeerSocketAddrSIP();
}

void CPeerAddrSIP::CopyInto(const CPeerAddrSIP& other)
{
    if (m_record && other.m_record && m_record != other.m_record)
        m_record->addr = other.m_record->addr;
}

bool CPeerAddrSIP::HasAddr() const noexcept
{
    return m_record && !m_record->addr.ip.IsEmpty();
}

bool CPeerAddrSIP::IsSameAddr(const CPeerSocketAddrSIP& a, const CPeerSocketAddrSIP& b) noexcept
{
    auto set = [](int port) { return port != 0 && port != -1; };
    if (set(a.port) && set(b.port) && a.port != b.port)
        return false;
    if (a.ipNumber != 0 && b.ipNumber != 0)
        return a.ipNumber == b.ipNumber;
    return a.ip == b.ip;                         // false when either text is empty
}

bool CPeerAddrSIP::IsEqual(const CPeerAddrSIP& other) const noexcept
{
    if (!m_record || !other.m_record)
        return false;
    const CPeerSocketAddrSIP& a = m_record->addr;
    const CPeerSocketAddrSIP& b = other.m_record->addr;
    return a.transport == b.transport && IsSameAddr(a, b) && a.socketSerial == b.socketSerial;
}

bool CPeerAddrSIP::GetAddrIP(CQuorString& ip, int& port) const
{
    if (!HasAddr())
        return false;
    ip = m_record->addr.ip;
    port = m_record->addr.port;
    return true;
}

bool CPeerAddrSIP::GetAddrNum(std::uint32_t& ipNumber, int& port) const
{
    if (!HasAddr())
        return false;
    ipNumber = m_record->addr.ipNumber;
    port = m_record->addr.port;
    return true;
}

bool CPeerAddrSIP::GetAddrEx(CQuorString& ip, int& port, int& transport) const
{
    if (!HasAddr())
        return false;
    ip = m_record->addr.ip;
    port = m_record->addr.port;
    transport = m_record->addr.transport;
    return true;
}

int CPeerAddrSIP::GetTransport() const noexcept
{
    return HasAddr() ? m_record->addr.transport : -1;
}

void CPeerAddrSIP::GetTransportText(CQuorString& out) const
{
    switch (GetTransport()) {
    case 0: out = "UDP"; break;
    case 1: out = "TCP"; break;
    case 2: out = "TLS"; break;
    default: out.Empty(); break;
    }
}

void CPeerAddrSIP::GetKey(CQuorString& out) const
{
    out.Empty();
    if (!HasAddr())
        return;
    CQuorString ip = m_record->addr.ip;
    ip.MakeLower();
    out.Format("%d:%s:%llu", m_record->addr.port, ip.GetBuffer(),
               static_cast<unsigned long long>(m_record->addr.connectionId));
}

long long CPeerAddrSIP::GetConnectionId() const noexcept
{
    return m_record ? m_record->addr.connectionId : -1;
}

std::uint64_t CPeerAddrSIP::GetSocketSerial() const noexcept
{
    return m_record ? m_record->addr.socketSerial : UINT64_MAX;
}

const CPeerSocketAddrSIP* CPeerAddrSIP::GetRecord() const noexcept
{
    return m_record ? &m_record->addr : nullptr;
}
