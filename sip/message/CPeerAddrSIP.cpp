/*
 * Answers questions about a peer's socket address through a handle that may hold no record, or a
 * record with an empty IP text. HasAddr draws that line, and the address, transport and key
 * getters all go through it. The bool getters leave their outputs untouched on failure, while the
 * text getters empty theirs.
 */
#include "sip/message/CPeerAddrSIP.h"

#include <charconv>

#include "sip/message/sip_util.h"

namespace {

// A record that no socket owns and that holds no address.
void AttachEmpty(CQuorSocketAddrHandle& handle)
{
    // The empty IP text is what makes HasAddr false; port -1 and UDP are mere fillers that the
    // guarded getters do not hand out.
    handle.AttachNew(new CQuorSocketAddr(0, "", -1, CQuorSocketAddr::kTransportUDP), CQuorSocketId::kNoSerial);
}

}  // namespace

CPeerAddrSIP CPeerAddrSIP::WithEmptyRecord()
{
    CPeerAddrSIP handle;
    AttachEmpty(handle.m_handle);
    return handle;
}

void CPeerAddrSIP::Reset(const CPeerAddrSIP* other)
{
    if (other) {
        Assign(*other);
        return;
    }
    // A handle without a record stays that way; one with a record gets a new empty one attached,
    // and the old record is not edited.
    if (HasRecord())
        AttachEmpty(m_handle);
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
    // Without an address GetTransport gives -1, which lands in the default case and yields an
    // empty text.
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
    // Joined without printf: every registration and every request from a
    // registered user looks its user up by this key.
    const CQuorSocketAddr* r = GetRecord();
    // Room for the longest values: a 32-bit int takes at most 11 characters with its sign, an
    // unsigned 64-bit number 20 digits. to_chars writes no terminating zero, hence the views with
    // explicit lengths below. Port 5060 and connection 7 give a key that starts with "5060:" and
    // ends with ":7".
    char port[16], connection[24];
    const char* portEnd = std::to_chars(port, port + sizeof port, r->GetPort()).ptr;
    const char* connectionEnd = std::to_chars(connection, connection + sizeof connection,
                                              static_cast<unsigned long long>(r->GetConnectionId())).ptr;
    sip_join(out, {std::string_view(port, static_cast<std::size_t>(portEnd - port)), ":",
                   r->GetIPText().GetBuffer(), ":",
                   std::string_view(connection, static_cast<std::size_t>(connectionEnd - connection))});
    // The digits have no case: lowering the whole lowers the IP text.
    out.MakeLower();
}

long long CPeerAddrSIP::GetConnectionId() const noexcept
{
    // Asks only for a record, not for an address, so a record with an empty IP text still reports
    // its own id.
    const CQuorSocketAddr* r = GetRecord();
    return r ? r->GetConnectionId() : -1;
}
