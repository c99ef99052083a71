#include "sip/message/sip_identifiers.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <random>

namespace {

std::atomic<std::int64_t> g_idCounter{-1};

// Fills the buffer from the kernel's secure random source; false only when
// the source fails outright.
bool SecureRandom(void* buffer, std::size_t size)
{
    auto* p = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        ssize_t n = getrandom(p, size, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The shared generator behind sip_random32: MT19937 seeded once from the
// secure source, one lock around each draw.
std::uint32_t DrawRandom31()
{
    static std::mutex mutex;
    static std::mt19937 generator = [] {
        std::uint32_t seed = 0;
        if (!SecureRandom(&seed, sizeof seed))
            seed = static_cast<std::uint32_t>(std::time(nullptr));
        return std::mt19937(seed);
    }();
    std::lock_guard lock(mutex);
    return static_cast<std::uint32_t>(generator()) & 0x7fffffffu;
}

// A random version-4 GUID as "%08x-%04x-%04x-%04x-%012llx".
bool DefaultGuid(CQuorString& out)
{
    unsigned char b[16];
    if (!SecureRandom(b, sizeof b))
        return false;
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    unsigned data1 = (unsigned(b[0]) << 24) | (unsigned(b[1]) << 16) | (unsigned(b[2]) << 8) | b[3];
    unsigned data2 = (unsigned(b[4]) << 8) | b[5];
    unsigned data3 = (unsigned(b[6]) << 8) | b[7];
    unsigned data4 = (unsigned(b[8]) << 8) | b[9];
    unsigned long long node = 0;
    for (int i = 10; i < 16; ++i)
        node = (node << 8) | b[i];
    return out.Format("%08x-%04x-%04x-%04x-%012llx", data1, data2, data3, data4, node) > 0;
}

std::atomic<bool (*)(CQuorString&)> g_guidMaker{&DefaultGuid};

unsigned long long R() { return sip_random32(); }

} // namespace

std::int64_t sip_next_id()
{
    std::int64_t current = g_idCounter.load(std::memory_order_relaxed);
    for (;;) {
        std::int64_t value = current;
        if (value == -1)
            value = static_cast<std::int64_t>(static_cast<std::uint64_t>(R()) * R());
        // The seeding and the increment are one exchange, so two callers that
        // both saw -1 cannot both hand out a value.
        if (g_idCounter.compare_exchange_weak(current, value + 1, std::memory_order_relaxed))
            return value;
    }
}

void sip_new_branch(CQuorString& out)
{
    unsigned long long r = R();
    unsigned long long t = sip_tick_count();
    unsigned long long i = static_cast<unsigned long long>(sip_next_id());
    out.Format("z9hG4bK%llx%llx%llx", i, t, r);
}

void sip_new_tag(CQuorString& out)
{
    unsigned long long i1 = static_cast<unsigned long long>(sip_next_id());
    unsigned long long i2 = static_cast<unsigned long long>(sip_next_id());
    unsigned long long r = R();
    out.Format("%llx%llx", r * i2, i1);
}

void sip_new_call_id(CQuorString& out)
{
    CQuorString guid;
    bool (*maker)(CQuorString&) = g_guidMaker.load();
    if (maker(guid) && !guid.IsEmpty()) {
        unsigned long long r = R();
        unsigned long long t = sip_tick_count();
        unsigned long long i = static_cast<unsigned long long>(sip_next_id());
        out.Format("%llx%llx@%s", i, r * t, guid.GetBuffer());
        return;
    }
    // Drawn one by one so the order of the draws stays fixed.
    unsigned long long a = R();
    unsigned long long i1 = static_cast<unsigned long long>(sip_next_id());
    unsigned long long s = static_cast<unsigned long long>(sip_time_now());
    unsigned long long b = R();
    unsigned long long t = sip_tick_count();
    unsigned long long c = R();
    unsigned long long d = R();
    unsigned long long i2 = static_cast<unsigned long long>(sip_next_id());
    unsigned long long i3 = static_cast<unsigned long long>(sip_next_id());
    unsigned long long e = R();
    out.Format("%llx%llx%llx%llx@%llx%llx", e * i3, d * i2, c * t, b, s, a * i1);
}

void sip_new_nonce(CQuorString& out)
{
    unsigned long long v[2] = {0, 0};
    if (!SecureRandom(v, sizeof v)) {
        // getrandom is missing only on very old kernels; random_device then
        // reads the kernel's pool another way. Never the counter or the
        // shared generator: their values are foreseeable.
        std::random_device device;
        v[0] = (static_cast<unsigned long long>(device()) << 32) | device();
        v[1] = (static_cast<unsigned long long>(device()) << 32) | device();
    }
    out.Format("%llx%llx", v[0], v[1]);
}

void sip_set_guid_maker(bool (*maker)(CQuorString& out))
{
    g_guidMaker.store(maker ? maker : &DefaultGuid);
}

std::uint32_t sip_random32()
{
    return DrawRandom31();
}

void sip_seed_random()
{
    std::srand(static_cast<unsigned>(sip_tick_count()));
}

std::int64_t sip_time_now()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

std::uint64_t sip_tick_count()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}
