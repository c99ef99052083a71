/*
 * Builds the texts that name SIP transactions, dialogs and challenges by joining hex numbers
 * without separators. Branch, tag and Call-ID mix a shared atomic counter with draws from the
 * general generator, and some add clock values. The nonce takes neither and reads secure random
 * bytes instead.
 */
#include "sip/message/sip_identifiers.h"

#include "platform/SecureRandom.h"
#include "runtime/CQuorSysUtil.h"
#include "sip/message/sip_util.h"

#include <atomic>
#include <cstring>
#include <random>

namespace {

// -1 means not yet seeded; otherwise this is the next value to hand out.
std::atomic<std::int64_t> g_idCounter{-1};

// Widened to 64 bits so that products of draws are not cut to 32.
unsigned long long R() { return sip_random32(); }

} // namespace

// Two draws below 2^31 multiply to less than 2^62, so a seed is never negative and cannot be
// mistaken for -1. Draws of 3 and 5 return 15 and store 16. A failed exchange reloads current, so
// the loser of a race continues from the winner's value and drops its own seed.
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
    // Sixteen hex digits hold any 64-bit number. There is no room for a terminator, hence the
    // explicit length passed to SetString.
    char text[7 + 3 * 16];
    std::memcpy(text, "z9hG4bK", 7);
    int n = 7;
    n += sip_hex_text(i, text + n);
    n += sip_hex_text(t, text + n);
    n += sip_hex_text(r, text + n);
    out.SetString(text, n);
}

void sip_new_tag(CQuorString& out)
{
    unsigned long long i1 = static_cast<unsigned long long>(sip_next_id());
    unsigned long long i2 = static_cast<unsigned long long>(sip_next_id());
    unsigned long long r = R();
    char text[2 * 16];
    // The unsigned product may wrap modulo 2^64, which is harmless here.
    int n = sip_hex_text(r * i2, text);
    n += sip_hex_text(i1, text + n);
    out.SetString(text, n);
}

void sip_new_call_id(CQuorString& out)
{
    CQuorString guid;
    if (CQuorSysUtil::CreateGuidString(guid) && !guid.IsEmpty()) {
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
    if (!quor::platform::SecureRandomBytes(v, sizeof v)) {
        // getrandom is missing only on very old kernels; random_device then
        // reads the kernel's pool another way. Never the counter or the
        // shared generator: their values are foreseeable.
        std::random_device device;
        // Each device() call gives 32 bits, so two fill one number.
        v[0] = (static_cast<unsigned long long>(device()) << 32) | device();
        v[1] = (static_cast<unsigned long long>(device()) << 32) | device();
    }
    char text[32];
    // Leading zeros are dropped: 0x1f and 0xa give "1fa".
    int n = sip_hex_text(v[0], text);
    n += sip_hex_text(v[1], text + n);
    out.SetString(text, n);
}

std::uint32_t sip_random32()
{
    return static_cast<std::uint32_t>(CQuorSysUtil::Random());
}

// Affects the counter's starting point only if called before the first sip_next_id.
void sip_seed_random()
{
    CQuorSysUtil::SeedRandomFromTicks();
}

std::int64_t sip_time_now()
{
    return CQuorSysUtil::TimeNow();
}

std::uint64_t sip_tick_count()
{
    return CQuorSysUtil::TickCount64();
}
