#include "platform/CompletionPort.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quor::platform {

namespace {

std::atomic<int> g_failedReadsForTest{0};
std::atomic<int> g_failedReadErrorForTest{0};

// Takes one of the failures a test asked for; 0 when none is left.
int TakeFailedReadForTest()
{
    int left = g_failedReadsForTest.load(std::memory_order_relaxed);
    while (left > 0) {
        if (g_failedReadsForTest.compare_exchange_weak(left, left - 1, std::memory_order_relaxed))
            return g_failedReadErrorForTest.load(std::memory_order_relaxed);
    }
    return 0;
}

}  // namespace

void CCompletionPort::FailDatagramReadsForTest(int error, int count)
{
    g_failedReadErrorForTest.store(error, std::memory_order_relaxed);
    g_failedReadsForTest.store(count, std::memory_order_relaxed);
}

// The datagrams one recvmmsg read ahead for one attachment (the owner), each
// in a slot as long as the read that asked for the batch, with a byte more
// for the reader's NUL. One per port: a socket whose batch is not used up
// yet, or whose reader still holds a datagram lent from it, keeps it; the
// others read alone.
struct CCompletionPort::DatagramBatch {
    const void* owner = nullptr;
    std::uint32_t slot = 0;
    int count = 0;
    int next = 0;
    // Datagrams lent to records and not taken back, of this fill.
    int lent = 0;
    // Counts the fills (and resets): a record lent a datagram of an earlier
    // one has nothing to give back.
    std::uint64_t fill = 1;
    std::vector<unsigned char> data;
    std::vector<mmsghdr> messages;
    std::vector<iovec> vectors;
    std::vector<sockaddr_storage> addresses;

    std::size_t Stride() const { return static_cast<std::size_t>(slot) + 1; }
    bool HasFor(const void* a) const { return owner == a && next < count; }
    bool IsFree() const { return next >= count && lent == 0; }
    void Reset()
    {
        owner = nullptr;
        count = next = lent = 0;
        ++fill;
    }
};

struct CCompletionPort::Attachment {
    int fd = -1;
    void* key = nullptr;
    bool socket = false;
    bool stream = true;
    // Edge-triggered readiness seen and not yet used up by a read or write
    // that hit EAGAIN.
    bool readable = false;
    bool writable = true;
    std::deque<CIoRecord*> reads;
    std::deque<CIoRecord*> writes;
};

CCompletionPort::CCompletionPort()
    : m_epoll(::epoll_create1(EPOLL_CLOEXEC)), m_posted(MakeEventFd())
{
    if (!IsValid())
        return;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;
    if (::epoll_ctl(m_epoll.Get(), EPOLL_CTL_ADD, m_posted.Get(), &ev) != 0)
        m_posted.Reset();
}

CCompletionPort::~CCompletionPort() = default;

bool CCompletionPort::Attach(int fd, void* key)
{
    if (fd < 0 || !IsValid() || m_byKey.count(key) != 0)
        return false;
    auto a = std::make_unique<Attachment>();
    a->fd = fd;
    a->key = key;
    int type = 0;
    socklen_t len = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0) {
        a->socket = true;
        a->stream = type == SOCK_STREAM;
    }
    epoll_event ev{};
    // Edge-triggered and registered once: starting an operation costs no
    // epoll_ctl, and a readiness edge is remembered until an operation uses it.
    ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    ev.data.ptr = a.get();
    if (::epoll_ctl(m_epoll.Get(), EPOLL_CTL_ADD, fd, &ev) != 0)
        return false;
    m_byKey.emplace(key, std::move(a));
    return true;
}

void CCompletionPort::Detach(void* key)
{
    auto it = m_byKey.find(key);
    if (it == m_byKey.end())
        return;
    // Fails harmlessly when the fd was closed already: the kernel dropped it.
    ::epoll_ctl(m_epoll.Get(), EPOLL_CTL_DEL, it->second->fd, nullptr);
    // Its reader is done with what it was lent: the fd's entries are dropped
    // and the ones already handed out are the caller's to skip.
    if (m_batch && m_batch->owner == it->second.get())
        m_batch->Reset();
    m_byKey.erase(it);
    std::erase_if(m_ready, [key](const Ready& r) { return !r.posted && r.entry.key == key; });
}

bool CCompletionPort::IsAttached(void* key) const
{
    return m_byKey.count(key) != 0;
}

bool CCompletionPort::StartRead(void* key, CIoRecord* record)
{
    auto it = m_byKey.find(key);
    if (it == m_byKey.end() || !record)
        return false;
    Attachment& a = *it->second;
    TakeBackLent(record);
    record->transferred = 0;
    record->error = 0;
    record->received = record->buffer;
    a.reads.push_back(record);
    if (CanRead(a))
        DoReads(a);
    return true;
}

bool CCompletionPort::StartWrite(void* key, CIoRecord* record)
{
    auto it = m_byKey.find(key);
    if (it == m_byKey.end() || !record)
        return false;
    Attachment& a = *it->second;
    record->transferred = 0;
    record->error = 0;
    record->sent = 0;
    a.writes.push_back(record);
    // Earlier writes still waiting keep their place; this one goes behind them.
    if (a.writes.size() == 1)
        DoWrites(a);
    return true;
}

bool CCompletionPort::Post(void* key, CIoRecord* record, std::uint32_t bytes, int error)
{
    if (!IsValid())
        return false;
    std::lock_guard lock(m_postedMutex);
    m_postedList.push_back(CompletionEntry{key, record, bytes, error});
    if (!m_postedSignalled) {
        if (!SignalEventFd(m_posted.Get())) {
            m_postedList.pop_back();
            return false;
        }
        m_postedSignalled = true;
    }
    return true;
}

void CCompletionPort::Complete(Attachment& a, CIoRecord* r, int error)
{
    r->error = error;
    m_ready.push_back(Ready{CompletionEntry{a.key, r, r->transferred, error}, false});
}

void CCompletionPort::TakeBackLent(CIoRecord* r)
{
    if (r->lentFrom == 0)
        return;
    if (m_batch && m_batch->fill == r->lentFrom && m_batch->lent > 0)
        --m_batch->lent;
    r->lentFrom = 0;
}

bool CCompletionPort::CanRead(const Attachment& a) const
{
    // Datagrams read ahead are delivered whether or not the socket has more.
    return a.readable || (m_batch && m_batch->HasFor(&a));
}

void CCompletionPort::DoReads(Attachment& a)
{
    while (CanRead(a) && !a.reads.empty()) {
        CIoRecord* r = a.reads.front();
        if (a.socket && !a.stream) {
            if (const int injected = TakeFailedReadForTest()) {
                a.reads.pop_front();
                r->transferred = 0;
                Complete(a, r, injected);
                continue;
            }
        }
        if (a.socket && !a.stream) {
            if (!ReadDatagram(a, r))
                break;
            continue;
        }
        ssize_t n;
        int flags = 0;
        if (a.socket) {
            iovec iov{r->buffer, r->length};
            msghdr msg{};
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            if (!a.stream) {
                msg.msg_name = r->address;
                msg.msg_namelen = CIoRecord::kAddressCapacity;
            }
            n = ::recvmsg(a.fd, &msg, 0);
            flags = msg.msg_flags;
            r->addressLength = n >= 0 && !a.stream ? msg.msg_namelen : 0;
        } else {
            n = ::read(a.fd, r->buffer, r->length);
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                a.readable = false;
                break;
            }
            a.reads.pop_front();
            r->transferred = 0;
            Complete(a, r, errno);
            continue;
        }
        a.reads.pop_front();
        r->transferred = static_cast<std::uint32_t>(n);
        Complete(a, r, (flags & MSG_TRUNC) != 0 ? EMSGSIZE : 0);
    }
}

bool CCompletionPort::FailDatagram(Attachment& a, CIoRecord* r, int error)
{
    if (error == EAGAIN || error == EWOULDBLOCK) {
        a.readable = false;
        return false;
    }
    a.reads.pop_front();
    r->transferred = 0;
    Complete(a, r, error);
    return true;
}

bool CCompletionPort::ReadDatagram(Attachment& a, CIoRecord* r)
{
    if (!m_batch)
        m_batch = std::make_unique<DatagramBatch>();
    DatagramBatch& b = *m_batch;
    if (!b.HasFor(&a) && b.IsFree()) {
        if (!a.readable)
            return false;
        if (b.slot != r->length) {
            b.slot = r->length;
            b.data.assign(b.Stride() * kDatagramBatch, 0);
            b.messages.resize(kDatagramBatch);
            b.vectors.resize(kDatagramBatch);
            b.addresses.resize(kDatagramBatch);
            for (int i = 0; i < kDatagramBatch; ++i) {
                b.vectors[i] = iovec{b.data.data() + static_cast<std::size_t>(i) * b.Stride(), b.slot};
                msghdr& h = b.messages[i].msg_hdr;
                h = msghdr{};
                h.msg_iov = &b.vectors[i];
                h.msg_iovlen = 1;
                h.msg_name = &b.addresses[i];
            }
        }
        // The only field of the headers a read changes that it also reads.
        for (mmsghdr& m : b.messages)
            m.msg_hdr.msg_namelen = sizeof(sockaddr_storage);
        int n;
        do {
            n = ::recvmmsg(a.fd, b.messages.data(), kDatagramBatch, 0, nullptr);
        } while (n < 0 && errno == EINTR);
        if (n < 0)
            return FailDatagram(a, r, errno);
        b.owner = &a;
        b.count = n;
        b.next = 0;
        ++b.fill;
        // Fewer than asked for: the socket is empty now.
        if (n < kDatagramBatch)
            a.readable = false;
    }
    if (!b.HasFor(&a)) {
        // Another socket's batch is still in use: this one reads alone.
        if (!a.readable)
            return false;
        iovec iov{r->buffer, r->length};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_name = r->address;
        msg.msg_namelen = CIoRecord::kAddressCapacity;
        const ssize_t n = ::recvmsg(a.fd, &msg, 0);
        if (n < 0)
            return errno == EINTR || FailDatagram(a, r, errno);
        a.reads.pop_front();
        r->addressLength = msg.msg_namelen;
        r->transferred = static_cast<std::uint32_t>(n);
        Complete(a, r, (msg.msg_flags & MSG_TRUNC) != 0 ? EMSGSIZE : 0);
        return true;
    }
    const int i = b.next++;
    const mmsghdr& m = b.messages[i];
    const std::uint32_t length = std::min<std::uint32_t>(m.msg_len, r->length);
    unsigned char* datagram = b.data.data() + static_cast<std::size_t>(i) * b.Stride();
    if (r->lendable) {
        // The slot has room for length and the reader's byte after it.
        r->received = datagram;
        r->lentFrom = b.fill;
        ++b.lent;
    } else {
        std::copy_n(datagram, length, r->buffer);
    }
    const std::uint32_t nameLength = std::min<std::uint32_t>(m.msg_hdr.msg_namelen, CIoRecord::kAddressCapacity);
    std::copy_n(reinterpret_cast<const unsigned char*>(&b.addresses[i]), nameLength, r->address);
    r->addressLength = nameLength;
    r->transferred = length;
    a.reads.pop_front();
    const bool truncated = (m.msg_hdr.msg_flags & MSG_TRUNC) != 0 || m.msg_len > r->length;
    Complete(a, r, truncated ? EMSGSIZE : 0);
    return true;
}

bool CCompletionPort::TryWrite(Attachment& a, CIoRecord& r)
{
    for (;;) {
        const unsigned char* data = r.buffer + r.sent;
        const std::size_t left = r.length - r.sent;
        ssize_t n;
        if (a.socket) {
            const sockaddr* to = r.addressLength != 0 ? reinterpret_cast<const sockaddr*>(r.address) : nullptr;
            n = ::sendto(a.fd, data, left, MSG_NOSIGNAL, to, r.addressLength);
        } else {
            n = ::write(a.fd, data, left);
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                a.writable = false;
                return false;
            }
            r.transferred = r.sent;
            Complete(a, &r, errno);
            return true;
        }
        r.sent += static_cast<std::uint32_t>(n);
        if (a.stream && r.sent < r.length)
            continue;
        r.transferred = a.stream ? r.sent : static_cast<std::uint32_t>(n);
        Complete(a, &r, 0);
        return true;
    }
}

void CCompletionPort::DoWrites(Attachment& a)
{
    while (!a.writes.empty()) {
        if (!TryWrite(a, *a.writes.front()))
            return;
        a.writes.pop_front();
    }
}

void CCompletionPort::OnReady(Attachment& a, std::uint32_t events)
{
    if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
        a.readable = true;
        DoReads(a);
    }
    if (events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) {
        a.writable = true;
        DoWrites(a);
    }
}

void CCompletionPort::TakePosted()
{
    std::vector<CompletionEntry> posted;
    {
        std::lock_guard lock(m_postedMutex);
        posted.swap(m_postedList);
        DrainEventFd(m_posted.Get());
        m_postedSignalled = false;
    }
    for (const CompletionEntry& e : posted)
        m_ready.push_back(Ready{e, true});
}

int CCompletionPort::Harvest(int timeoutMs)
{
    epoll_event events[256];
    const int n = ::epoll_wait(m_epoll.Get(), events, 256, timeoutMs);
    if (n < 0)
        return errno == EINTR ? 0 : -1;
    for (int i = 0; i < n; ++i) {
        if (events[i].data.ptr == nullptr)
            TakePosted();
        else
            OnReady(*static_cast<Attachment*>(events[i].data.ptr), events[i].events);
    }
    return n;
}

int CCompletionPort::Collect(CompletionEntry* out, int max)
{
    int count = 0;
    while (count < max && !m_ready.empty()) {
        out[count++] = m_ready.front().entry;
        m_ready.pop_front();
    }
    return count;
}

int CCompletionPort::Poll(CompletionEntry* out, int max, int timeoutMs)
{
    if (!IsValid())
        return -1;
    max = std::clamp(max, 0, kMaxBatch);
    if (m_ready.empty()) {
        if (Harvest(0) < 0)
            return -1;
        if (m_ready.empty() && timeoutMs != 0) {
            if (Harvest(timeoutMs) < 0)
                return -1;
        }
    }
    return Collect(out, max);
}

}  // namespace quor::platform
