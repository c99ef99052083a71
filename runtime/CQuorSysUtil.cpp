/*
 * Mixed helpers for formatting, number parsing, random data, clocks, PCM samples, IPv4 addresses
 * and web error events. Random bytes come from a replaceable source through GetRandomBytes and
 * feed both GUIDs and MakeSeed, which seeds the shared generator behind Random and a fresh one for
 * each shuffle. SeedRandom and SeedRandomFromTicks set only the C library's rand state, so they
 * change neither Random nor ShuffleUInt16. Shared state is guarded piece by piece: the two
 * replaceable function pointers are atomic, while the generator and the error window each have a
 * mutex.
 */
#include "runtime/CQuorSysUtil.h"

#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <mutex>
#include <random>

#include "platform/Clock.h"
#include "platform/Ipv4Address.h"
#include "platform/SecureRandom.h"
#include "platform/SystemInfo.h"
#include "runtime/CQuorCLocaleScope.h"
#include "runtime/CQuorRunnableEventUILib.h"
#include "runtime/CQuorString.h"

namespace {

// No buffer of this size is allocated; it is the limit at which FormatLengthV gives up: 127999
// characters are still reported, 128000 give -1.
constexpr int kFormatLengthScratch = 128000;

bool SystemRandomBytes(void* buffer, std::size_t n)
{
    return quor::platform::SecureRandomBytes(buffer, n);
}

bool SystemNameResolver(const char* name, std::uint32_t* address)
{
    return QuorLookupIPv4(name, *address);
}

// Atomic so that a swap cannot tear a concurrent call's load. A call that loaded the old pointer
// may still be running it after the swap.
std::atomic<CQuorSysUtil::RandomBytesSource> g_randomSource{&SystemRandomBytes};
std::atomic<CQuorSysUtil::NameResolver> g_nameResolver{&SystemNameResolver};

// The window stays installed while a report is posted to it, so its owner's
// removal waits for the post and the window is never used after it.
std::mutex g_webErrorMutex;
CQuorRunnableEventUILib* g_webErrorWindow = nullptr;

// A seed for a generator: from the random source, or, should that fail, from
// the clocks, so that a generator can always be made.
std::uint32_t MakeSeed()
{
    std::uint32_t seed = 0;
    if (CQuorSysUtil::GetRandomBytes(&seed, sizeof seed))
        return seed;
    const auto wall = static_cast<std::uint64_t>(quor::platform::RealtimeNowNs());
    // Mixes the nanoseconds within the second, the whole seconds and the uptime in milliseconds,
    // so seeds made within the same second still differ.
    return static_cast<std::uint32_t>(wall % 1000000000u) ^ static_cast<std::uint32_t>(wall / 1000000000u) ^
           static_cast<std::uint32_t>(CQuorSysUtil::TickCount64());
}

// engine and seeded are touched only under mutex. Seeding waits for the first Random call unless a
// test seed was set before it.
struct SharedGenerator {
    std::mutex mutex;
    std::mt19937 engine;
    bool seeded = false;
};

SharedGenerator& Shared()
{
    static SharedGenerator shared;
    return shared;
}

// Reads the leading number as "%u" would; false when the text holds none.
bool ScanUIntText(const char* text, unsigned* value)
{
    if (!text)
        return false;
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (*p < '0' || *p > '9')
        return false;
    constexpr std::uint64_t kMax = std::numeric_limits<unsigned>::max();
    std::uint64_t magnitude = 0;
    bool saturated = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Further digits are skipped over but no longer added, so the 64-bit magnitude cannot
        // overflow however long the number is.
        if (!saturated) {
            magnitude = magnitude * 10 + static_cast<unsigned>(*p - '0');
            if (magnitude > kMax)
                saturated = true;
        }
    }
    // Saturation wins over the sign: "-99999999999" gives 4294967295. A smaller negative wraps, so
    // "-1" also gives 4294967295; the mask brings "-0" back from 2^32 to 0.
    if (saturated)
        *value = static_cast<unsigned>(kMax);
    else if (negative)
        *value = static_cast<unsigned>((kMax + 1 - magnitude) & kMax);
    else
        *value = static_cast<unsigned>(magnitude);
    return true;
}

char FoldAscii(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool EqualsNoCase(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
        if (FoldAscii(*a) != FoldAscii(*b))
            return false;
    // The loop also stops when just one text ends, so "R" against "RX" compares the terminator
    // with 'X' and fails here.
    return *a == *b;
}

// Clips instead of wrapping: 30000 + 10000 gives 32767, where a plain cast would give -25536.
std::int16_t Saturate16(int v)
{
    if (v > 32767)
        return 32767;
    if (v < -32768)
        return -32768;
    return static_cast<std::int16_t>(v);
}

}  // namespace

int CQuorSysUtil::FormatV(char* buffer, int size, const char* format, va_list args)
{
    if (!buffer || size <= 0)
        return -1;
    if (!format) {
        buffer[0] = '\0';
        return -1;
    }
    CQuorCLocaleScope cLocale;
    const int n = std::vsnprintf(buffer, static_cast<std::size_t>(size), format, args);
    // n leaves out the terminator, so with size 4 "abc" fits but "abcd" does not. A cut-off text
    // is discarded whole, not returned in part.
    if (n < 0 || n >= size) {
        buffer[0] = '\0';
        return -1;
    }
    return n;
}

// Measuring uses up args; a caller that then formats with the same arguments needs its own
// va_copy.
int CQuorSysUtil::FormatLengthV(const char* format, va_list args)
{
    if (!format)
        return -1;
    CQuorCLocaleScope cLocale;
    const int n = std::vsnprintf(nullptr, 0, format, args);
    return (n < 0 || n >= kFormatLengthScratch) ? -1 : n;
}

unsigned CQuorSysUtil::ScanUInt(const char* text)
{
    unsigned value = 0;
    return ScanUIntText(text, &value) ? value : 0;
}

// Symbols and letters are tried before numbers. "a" or "A" gives 12, "D" gives 15, and numeric
// text is accepted from 0 to 16, so "10" equals "*". "-1" wraps to a huge value and is refused,
// while "5x" reads as 5. On failure *code is left alone.
bool CQuorSysUtil::ParseDigitDTMF(const char* name, unsigned* code)
{
    if (!name || !code)
        return false;
    unsigned value = 0;
    if (std::strcmp(name, "*") == 0)
        value = 10;
    else if (std::strcmp(name, "#") == 0)
        value = 11;
    else if (name[0] && !name[1] && FoldAscii(name[0]) >= 'A' && FoldAscii(name[0]) <= 'D')
        value = 12 + static_cast<unsigned>(FoldAscii(name[0]) - 'A');
    else if (EqualsNoCase(name, "R") || EqualsNoCase(name, "FLASH"))
        value = 16;
    // A text without any number would read as 0, the digit "0"; it is refused.
    else if (!ScanUIntText(name, &value) || value > 16)
        return false;
    *code = value;
    return true;
}

bool CQuorSysUtil::ParseDigitDTMF(const char* name, int* code)
{
    unsigned value = 0;
    if (!code || !ParseDigitDTMF(name, &value))
        return false;
    *code = static_cast<int>(value);
    return true;
}

bool CQuorSysUtil::GetRandomBytes(void* buffer, std::size_t n)
{
    if (!buffer && n > 0)
        return false;
    return g_randomSource.load()(buffer, n);
}

bool CQuorSysUtil::CreateGuidString(CQuorString& out)
{
    unsigned char b[16];
    if (!GetRandomBytes(b, sizeof b))
        return false;
    // RFC 4122 version 4: the version nibble in the third group, the variant
    // bits 10 at the top of the fourth.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    // Each byte is widened to unsigned before its shift; as a promoted int, a first byte of 0x80
    // or more would be shifted into the sign bit.
    const unsigned data1 = (unsigned{b[0]} << 24) | (unsigned{b[1]} << 16) | (unsigned{b[2]} << 8) | b[3];
    const unsigned data2 = (unsigned{b[4]} << 8) | b[5];
    const unsigned data3 = (unsigned{b[6]} << 8) | b[7];
    const unsigned data4a = (unsigned{b[8]} << 8) | b[9];
    unsigned long long data4b = 0;
    for (int i = 10; i < 16; ++i)
        data4b = (data4b << 8) | b[i];
    char text[40];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx", data1, data2, data3, data4a, data4b);
    out = text;
    return true;
}

int CQuorSysUtil::Random()
{
    SharedGenerator& shared = Shared();
    std::lock_guard lock(shared.mutex);
    // Seeding happens under the lock, so two first callers cannot both seed. MakeSeed runs the
    // random source here, so a source must not call Random itself.
    if (!shared.seeded) {
        shared.engine.seed(MakeSeed());
        shared.seeded = true;
    }
    // Dropping the top bit keeps the result in 0 to 2147483647, never negative.
    return static_cast<int>(shared.engine() & 0x7fffffffu);
}

void CQuorSysUtil::SeedRandomForTest(std::uint32_t seed)
{
    SharedGenerator& shared = Shared();
    std::lock_guard lock(shared.mutex);
    shared.engine.seed(seed);
    shared.seeded = true;
}

// last is one past the end. Each element i swaps with a uniformly chosen j from 0 to i inclusive;
// leaving out j == i would make some orders impossible. The engine is local, so no lock is needed,
// and SeedRandomForTest does not fix the order.
void CQuorSysUtil::ShuffleUInt16(std::uint16_t* first, std::uint16_t* last)
{
    if (!first || !last || last - first < 2)
        return;
    std::mt19937 engine(MakeSeed());
    const std::size_t n = static_cast<std::size_t>(last - first);
    for (std::size_t i = 1; i < n; ++i) {
        std::uniform_int_distribution<std::size_t> pick(0, i);
        const std::size_t j = pick(engine);
        const std::uint16_t t = first[i];
        first[i] = first[j];
        first[j] = t;
    }
}

void CQuorSysUtil::SeedRandom(int seed)
{
    std::srand(static_cast<unsigned>(seed));
}

void CQuorSysUtil::SeedRandomFromTicks()
{
    std::srand(static_cast<unsigned>(TickCount64()));
}

std::uint64_t CQuorSysUtil::TickCount64()
{
    return static_cast<std::uint64_t>(quor::platform::MonotonicNowNs()) / 1000000u;
}

std::int64_t CQuorSysUtil::TimeNow()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

// Writes exactly 19 characters and no terminator, so the caller supplies the room and the ending.
// On failure the buffer keeps its old content.
void CQuorSysUtil::FormatLocalTime(char* buffer)
{
    if (!buffer)
        return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!::localtime_r(&now, &local))
        return;
    char text[64];
    // The length check holds the copy to its fixed size: a five-digit year would make 20
    // characters and is refused.
    if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local) != 19)
        return;
    std::memcpy(buffer, text, 19);
}

int CQuorSysUtil::RoundUpToMultiple(int a, int b)
{
    if (b == 0)
        return a;
    // Computed in double because the product can exceed int. 7 and 5 give 10, -7 and 5 give -5; a
    // negative b rounds down instead, so 7 and -5 give 5. A clamped result need not be a multiple
    // of b.
    const double r = std::ceil(static_cast<double>(a) / b) * b;
    if (r >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (r <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(r);
}

int CQuorSysUtil::GetProcessorCount()
{
    return quor::platform::OnlineProcessorCount();
}

bool CQuorSysUtil::GetProcessorGroupInfo(int* processors, unsigned* groups)
{
    if (!processors || !groups)
        return false;
    *processors = GetProcessorCount();
    *groups = 1;
    return true;
}

// bytes is the size of one input, so out needs twice that: 6 bytes are 3 samples from each side
// and 6 written. out must not overlap the inputs, as writing runs ahead of reading. An odd last
// byte is ignored.
void CQuorSysUtil::InterleavePCM16(const std::int16_t* first, const std::int16_t* second, int bytes,
                                   std::int16_t* out)
{
    if (!first || !second || !out || bytes <= 0)
        return;
    const int samples = bytes / 2;
    for (int i = 0; i < samples; ++i) {
        out[2 * i] = first[i];
        out[2 * i + 1] = second[i];
    }
}

void CQuorSysUtil::MixPCM16(const std::int16_t* a, const std::int16_t* b, int bytes, std::int16_t* out)
{
    if (!a || !b || !out || bytes <= 0)
        return;
    const int samples = bytes / 2;
    // The sum is made in int, where two 16-bit samples cannot overflow. Each index is read before
    // it is written, so out may be the same buffer as a or b.
    for (int i = 0; i < samples; ++i)
        out[i] = Saturate16(int{a[i]} + int{b[i]});
}

bool CQuorSysUtil::FormatIPv4(std::uint32_t address, char* buffer)
{
    // The size is fixed here, so every caller must pass a buffer of at least 256 bytes.
    return QuorFormatIPv4(address, buffer, 256);
}

bool CQuorSysUtil::IPv4ToString(std::uint32_t address, CQuorString& out)
{
    char text[256];
    if (!FormatIPv4(address, text))
        return false;
    out = text;
    return true;
}

bool CQuorSysUtil::ResolveIPv4(const char* text, std::uint32_t* address)
{
    if (!text || !*text || !address)
        return false;
    std::uint32_t found = 0;
    // The resolver is asked only when the text does not parse as an address. The result goes into
    // a local first, so *address changes only on success.
    if (!QuorParseIPv4(text, found) && !g_nameResolver.load()(text, &found))
        return false;
    // The all-ones address is the "no address" value of the lookups; it is never
    // a host to talk to.
    if (found == 0xffffffffu)
        return false;
    *address = found;
    return true;
}

std::uint32_t CQuorSysUtil::NetToHost32(std::uint32_t v)
{
    // Swapping bytes is its own inverse, so one function serves both directions. On a
    // little-endian machine 0x0A000001 becomes 0x0100000A.
    return HostToNet32(v);
}

std::uint16_t CQuorSysUtil::NetToHost16(std::uint16_t v)
{
    return HostToNet16(v);
}

std::uint32_t CQuorSysUtil::HostToNet32(std::uint32_t v)
{
    if constexpr (std::endian::native == std::endian::little)
        return __builtin_bswap32(v);
    return v;
}

std::uint16_t CQuorSysUtil::HostToNet16(std::uint16_t v)
{
    if constexpr (std::endian::native == std::endian::little)
        return __builtin_bswap16(v);
    return v;
}

void CQuorSysUtil::SetWebErrorWindow(CQuorRunnableEventUILib* window)
{
    std::lock_guard lock(g_webErrorMutex);
    g_webErrorWindow = window;
}

void CQuorSysUtil::PostWebErrorCode(int code)
{
    // PostEvent runs with this mutex held, so it must not lead back into SetWebErrorWindow or
    // these post functions on the same thread.
    std::lock_guard lock(g_webErrorMutex);
    if (g_webErrorWindow)
        g_webErrorWindow->PostEvent(1001, code, nullptr);
}

void CQuorSysUtil::PostWebErrorText(int code, const char* text)
{
    std::lock_guard lock(g_webErrorMutex);
    if (!g_webErrorWindow)
        return;
    auto copy = std::make_unique<CQuorString>(text);
    // Once the post is accepted, the string belongs to the event's receiver; if it is refused, the
    // unique_ptr still owns the copy and frees it.
    if (g_webErrorWindow->PostEvent(1002, code, copy.get()))
        copy.release();
}

// Returns the previous source so that a test can put it back; null selects the system source.
CQuorSysUtil::RandomBytesSource CQuorSysUtil::SetRandomBytesSourceForTest(RandomBytesSource source)
{
    return g_randomSource.exchange(source ? source : &SystemRandomBytes);
}

CQuorSysUtil::NameResolver CQuorSysUtil::SetNameResolverForTest(NameResolver resolver)
{
    return g_nameResolver.exchange(resolver ? resolver : &SystemNameResolver);
}
