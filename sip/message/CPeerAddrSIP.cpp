#include "sip/message/CPeerAddrSIP.h"

namespace {

// A record that no socket owns, with the handle's first reference.
void AttachUnowned(CQuorSocketAddrHandle& handle, const CPeerSocketAddrSIP& addr)
{
    handle.AttachNew(new CQuorSocketAddr(addr.ipNumber, addr.ip, addr.port, addr.transport, addr.connectionId),
                     addr.socketSerial);
}

}  // namespace

CPeerAddrSIP CPeerAddrSIP::WithEmptyRecord()
{
    CPeerAddrSIP handle;
    handle.Create(CPeerSocketAddrSIP());
    return handle;
}

void CPeerAddrSIP::Create(const CPeerSocketAddrSIP& addr)
{
    AttachUnowned(m_handle, addr);
}

void CPeerAddrSIP::Reset(const CPeerAddrSIP* other)
{
    if (other) {
        Assign(*other);
        return;
    }
    if (HasRecord())
        Create(CPeerSocketAddrSIP());
}

void CPeerAddrSIP::CopyInto(const CPeerAddrSIP& other)
{
    if (HasRecord() && other.HasRecord())
        Assign(other);
}

bool CPeerAddrSIP::HasAddr() const noexcept
{
    const CQuorSocketAddr* r = GetRecord();
    return r && !r->GetIPText().IsEmpty();
}

bool CPeerAddrSIP::GetAddrIP(CQuorString& ip, int& port) const
{
    if (!HasAddr())
        return false;
    ip = GetRecord()->GetIPText();
    port = GetRecord()->GetPort();
    return true;
}

bool CPeerAddrSIP::GetAddrNum(std::uint32_t& ipNumber, int& port) const
{
    if (!HasAddr())
        return false;
    ipNumber = GetRecord()->GetIPNumber();
    port = GetRecord()->GetPort();
    return true;
}

bool CPeerAddrSIP::GetAddrEx(CQuorString& ip, int& port, int& transport) const
{
    if (!GetAddrIP(ip, port))
        return false;
    transport = GetRecord()->GetTransport();
    return true;
}

int CPeerAddrSIP::GetTransport() const noexcept
{
    return HasAddr() ? GetRecord()->GetTransport() : -1;
}

void CPeerAddrSIP::GetTransportText(CQuorString& out) const
{
    switch (GetTransport()) {
    case CQuorSocketAddr::kTransportUDP: out = "UDP"; break;
    case CQuorSocketAddr::kTransportTCP: out = "TCP"; break;
    case CQuorSocketAddr::kTransportTLS: out = "TLS"; break;
    default: out.Empty(); break;
    }
}

void CPeerAddrSIP::GetKey(CQuorString& out) const
{
    out.Empty();
    if (!HasAddr())
        return;
    CQuorString ip = GetRecord()->GetIPText();
    ip.MakeLower();
    out.Format("%d:%s:%llu", GetRecord()->GetPort(), ip.GetBuffer(),
               static_cast<unsigned long long>(GetRecord()->GetConnectionId()));
}

long long CPeerAddrSIP::GetConnectionId() const noexcept
{
    const CQuorSocketAddr* r = GetRecord();
    return r ? r->GetConnectionId() : -1;
}
