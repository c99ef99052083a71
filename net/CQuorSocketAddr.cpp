/*
 * Keeps counted peer address records in their owner's linked list and lets handles call the owning
 * socket through them. A record starts with count 0, takes its first reference in AttachNew, and
 * unlinks and deletes itself when the last one goes. One process-wide mutex guards owner pointers,
 * list nodes and call counts, and is released before an owner's slot runs. CallOwner counts itself
 * in under that mutex, and DetachAll waits for other threads' calls to end before it cuts the
 * records loose.
 */
#include "net/CQuorSocketAddr.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/Ipv4Address.h"

namespace {

constexpr std::uint64_t kLastSerial = UINT64_MAX - 1;

std::atomic<std::uint64_t> g_serialCounter{0};

// Guards every owner link: the owner pointers, the nodes and the lists. The
// operations under it are short and call nothing outside this file.
std::mutex& LinkMutex()
{
    // Built on first use, so a socket object constructed during static initialisation elsewhere
    // finds it ready.
    static std::mutex mutex;
    return mutex;
}

// Signalled whenever a handle's call into an owner's slot ends.
std::condition_variable& CallEnded()
{
    static std::condition_variable cv;
    return cv;
}

// Owners whose slots this thread is inside through a handle, innermost last:
// a slot that closes its own socket (DetachAll) must not wait for itself.
thread_local std::vector<const CQuorSocketAddrAccess*> t_ownersInCall;

}  // namespace

// --- serials

std::uint64_t CQuorSocketId::NextSerial()
{
    // Relaxed order is enough: the counter only has to give different values and publishes no
    // other data. A failed exchange reloads current, so next is worked out afresh.
    std::uint64_t current = g_serialCounter.load(std::memory_order_relaxed);
    std::uint64_t next;
    do {
        // From 2^64-2 the next serial is 1. The >= also covers a counter set to 2^64-1, where
        // adding 1 would wrap to 0.
        next = current >= kLastSerial ? 1 : current + 1;
    } while (!g_serialCounter.compare_exchange_weak(current, next, std::memory_order_relaxed));
    return next;
}

void CQuorSocketId::SetSerialCounter(std::uint64_t value)
{
    g_serialCounter.store(value, std::memory_order_relaxed);
}

// --- record texts

CQuorSocketAddrText::CQuorSocketAddrText(const char* text) : m_text(m_inline)
{
    const std::size_t n = text ? std::strlen(text) : 0;
    // 47 characters and the terminator just fill the inline array; 48 go to the heap.
    if (n >= static_cast<std::size_t>(kInline))
        m_text = new char[n + 1];
    if (n != 0)
        std::memcpy(m_text, text, n);
    m_text[n] = 0;
    m_length = static_cast<int>(n);
}

CQuorSocketAddrText::~CQuorSocketAddrText()
{
    if (m_text != m_inline)
        delete[] m_text;
}

// --- records

CQuorSocketAddr::CQuorSocketAddr(std::uint32_t ipNumber, const char* ipText, int port, int transport,
                                 long long connectionId)
    : m_ipNumber(ipNumber), m_ipText(ipText), m_port(port), m_transport(transport), m_connectionId(connectionId),
      m_udp(transport == kTransportUDP ? 1 : 0), m_tcp(transport == kTransportTCP ? 1 : 0),
      m_tls(transport == kTransportTLS ? 1 : 0)
{
}

// The lock covers only the read, so the owner may detach right after the return. Calls into the
// owner go through CallOwner, which pins it.
CQuorSocketAddrAccess* CQuorSocketAddr::GetOwner() const
{
    std::lock_guard lock(LinkMutex());
    return m_owner;
}

bool CQuorSocketAddr::IsSameAddr(const CQuorSocketAddr& a, const CQuorSocketAddr& b)
{
    const auto isSet = [](int port) { return port != 0 && port != -1; };
    // Ports 5060 and 5062 end the test here; 5060 against 0 or -1 goes on to the addresses.
    if (isSet(a.GetPort()) && isSet(b.GetPort()) && a.GetPort() != b.GetPort())
        return false;
    if (a.GetIPNumber() != 0 && a.GetIPNumber() == b.GetIPNumber())
        return true;
    // Byte comparison; the texts' equality already fails on empty texts.
    return a.GetIPText() == b.GetIPText();
}

void CQuorSocketAddr::ReleaseRef()
{
    if (!m_count.Release())
        return;
    {
        std::lock_guard lock(LinkMutex());
        // A missing neighbour means the record is an end of the list, so the owner's head or tail
        // moves instead. With no owner, DetachAll has already cleared the links.
        if (CQuorSocketAddrAccess* owner = m_owner) {
            if (m_prev)
                m_prev->m_next = m_next;
            else
                owner->m_head = m_next;
            if (m_next)
                m_next->m_prev = m_prev;
            else
                owner->m_tail = m_prev;
            --owner->m_count;
        }
    }
    delete this;
}

// --- owners

CQuorSocketAddrAccess::~CQuorSocketAddrAccess()
{
    // By now the derived slots are gone. After a DetachAll in the derived destructor this one
    // finds an empty list.
    DetachAll();
}

// Drops the bytes. A handle's SendRaw still returns true here, as it reports only that an owner
// was reached.
void CQuorSocketAddrAccess::SendRaw(const char* data, int len, const char* ipText, int port)
{
    (void)data;
    (void)len;
    (void)ipText;
    (void)port;
}

bool CQuorSocketAddrAccess::Connect()
{
    return false;
}

void CQuorSocketAddrAccess::Release() {}

// The list takes no reference, so it does not keep the record alive. A record that has an owner is
// left alone, since relinking it would break the list it is in.
void CQuorSocketAddrAccess::AddAddr(CQuorSocketAddr* record)
{
    if (!record)
        return;
    std::lock_guard lock(LinkMutex());
    if (record->m_owner)
        return;
    record->m_owner = this;
    record->m_prev = m_tail;
    record->m_next = nullptr;
    if (m_tail)
        m_tail->m_next = record;
    else
        m_head = record;
    m_tail = record;
    ++m_count;
}

void CQuorSocketAddrAccess::MakeAddr(std::uint32_t ipNumber, int port, int transport, std::uint64_t socketSerial,
                                     CQuorSocketAddrHandle& out)
{
    char text[16];
    if (!QuorFormatIPv4(ipNumber, text, sizeof text))
        text[0] = '\0';
    auto* record = new CQuorSocketAddr(ipNumber, text, port, transport);
    AddAddr(record);
    out.AttachNew(record, socketSerial);
}

void CQuorSocketAddrAccess::DetachAll()
{
    std::unique_lock lock(LinkMutex());
    const auto own = std::count(t_ownersInCall.begin(), t_ownersInCall.end(), this);
    // With two calls in progress, one of them on this thread, own is 1 and the wait ends when the
    // count falls to 1. The test and the clearing below share one hold of the lock, so no new call
    // can slip in between.
    CallEnded().wait(lock, [&] { return m_callsInProgress <= own; });
    for (CQuorSocketAddr* r = m_head; r;) {
        CQuorSocketAddr* next = r->m_next;
        r->m_owner = nullptr;
        r->m_prev = r->m_next = nullptr;
        r = next;
    }
    m_head = m_tail = nullptr;
    m_count = 0;
}

std::int64_t CQuorSocketAddrAccess::GetAddrCount() const
{
    std::lock_guard lock(LinkMutex());
    return m_count;
}

// --- handles

CQuorSocketAddrHandle::CQuorSocketAddrHandle(const CQuorSocketAddrHandle& other) noexcept
    : m_addr(other.m_addr), m_serial(other.m_serial)
{
    if (m_addr)
        m_addr->AddRef();
}

CQuorSocketAddrHandle::~CQuorSocketAddrHandle()
{
    Drop();
}

template <class F> bool CQuorSocketAddrHandle::CallOwner(F&& call) const
{
    if (!m_addr)
        return false;
    CQuorSocketAddrAccess* owner;
    {
        std::lock_guard lock(LinkMutex());
        owner = m_addr->m_owner;
        if (!owner)
            return false;
        // Counted under the same lock that read the owner; otherwise DetachAll could finish in
        // between and the owner be destroyed before the call.
        ++owner->m_callsInProgress;
    }
    t_ownersInCall.push_back(owner);
    // The count goes down on every way out: an owner's DetachAll waits for it.
    struct Done {
        CQuorSocketAddrAccess* owner;
        ~Done()
        {
            t_ownersInCall.pop_back();
            {
                // Once the count is down and the lock released, DetachAll may return and the owner
                // be destroyed, so nothing after this touches the owner.
                std::lock_guard lock(LinkMutex());
                --owner->m_callsInProgress;
            }
            // All owners share this condition variable, so every waiter is woken and tests its own
            // count.
            CallEnded().notify_all();
        }
    } done{owner};
    call(*owner);
    return true;
}

void CQuorSocketAddrHandle::Unlink()
{
    if (!m_linked)
        return;
    // Cleared before the call, so an Unlink reached again from inside Release does nothing.
    m_linked = 0;
    CallOwner([](CQuorSocketAddrAccess& owner) { owner.Release(); });
}

void CQuorSocketAddrHandle::Drop()
{
    // Comes first because the owner is found through m_addr, which the next step clears.
    Unlink();
    if (CQuorSocketAddr* addr = std::exchange(m_addr, nullptr))
        addr->ReleaseRef();
    m_serial = CQuorSocketId::kNoSerial;
}

void CQuorSocketAddrHandle::AttachNew(CQuorSocketAddr* record, std::uint64_t socketSerial)
{
    // Taken before Drop, so passing the record this handle already holds does not delete it.
    if (record)
        record->AddRef();
    Drop();
    m_addr = record;
    m_serial = record ? socketSerial : CQuorSocketId::kNoSerial;
}

void CQuorSocketAddrHandle::Assign(const CQuorSocketAddrHandle& other)
{
    // The other's reference is taken first, so assigning a handle to itself
    // (or to one sharing its record) never frees the record on the way.
    CQuorSocketAddr* addr = other.m_addr;
    // Copied before Drop, which in a self-assignment would reset it to kNoSerial.
    const std::uint64_t serial = other.m_serial;
    if (addr)
        addr->AddRef();
    Drop();
    m_addr = addr;
    m_serial = serial;
}

void CQuorSocketAddrHandle::AssignOrReset(const CQuorSocketAddrHandle* other)
{
    if (other)
        Assign(*other);
    else
        Drop();
}

const char* CQuorSocketAddrHandle::GetTransportName() const
{
    if (!m_addr)
        return "";
    if (m_addr->IsUDP())
        return "UDP";
    if (m_addr->IsTCP())
        return "TCP";
    if (m_addr->IsTLS())
        return "TLS";
    return "";
}

bool CQuorSocketAddrHandle::GetAddrText(CQuorString& ipText, int& port) const
{
    if (!m_addr)
        return false;
    ipText = m_addr->GetIPText();
    port = m_addr->GetPort();
    return true;
}

bool CQuorSocketAddrHandle::GetAddrEx(CQuorString& ipText, int& port, int& transport) const
{
    if (!GetAddrText(ipText, port))
        return false;
    transport = m_addr->GetTransport();
    return true;
}

bool CQuorSocketAddrHandle::GetAddrNum(std::uint32_t& ipNumber, int& port) const
{
    if (!m_addr)
        return false;
    ipNumber = m_addr->GetIPNumber();
    port = m_addr->GetPort();
    return true;
}

bool CQuorSocketAddrHandle::IsSameAddr(const CQuorSocketAddrHandle& other) const
{
    return m_addr && other.m_addr && CQuorSocketAddr::IsSameAddr(*m_addr, *other.m_addr);
}

bool CQuorSocketAddrHandle::IsEqual(const CQuorSocketAddrHandle& other) const
{
    if (!m_addr || !other.m_addr)
        return false;
    // The serial tells flows apart: two handles for the same address and transport with serials 7
    // and 9 pass IsSameAddr but are not equal here.
    return m_addr->GetTransport() == other.m_addr->GetTransport() && IsSameAddr(other) &&
           m_serial == other.m_serial;
}

bool CQuorSocketAddrHandle::SendRaw(const char* data, int len) const
{
    // The text handed to the owner points into the record, which this handle's reference keeps
    // alive during the call. The lambda runs only when an owner was found, so addr is not null
    // inside it.
    const CQuorSocketAddr* addr = m_addr;
    return CallOwner(
        [&](CQuorSocketAddrAccess& owner) { owner.SendRaw(data, len, addr->GetIPText(), addr->GetPort()); });
}

bool CQuorSocketAddrHandle::ConnectOwner() const
{
    bool connected = false;
    CallOwner([&](CQuorSocketAddrAccess& owner) { connected = owner.Connect(); });
    return connected;
}

// The record stays attached, unlike in Drop. With the flag cleared, the destructor does not call
// Release a second time.
void CQuorSocketAddrHandle::ReleaseOwner()
{
    m_linked = 0;
    CallOwner([](CQuorSocketAddrAccess& owner) { owner.Release(); });
}
