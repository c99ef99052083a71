#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

class CQuorRunnableEventUILib;
class CQuorString;

// Static helpers of the runtime. They keep no state of their own apart from
// the process-wide random generator.
class CQuorSysUtil {
public:
    CQuorSysUtil() = delete;

    // --- pooled buffers and the stack (defined in CQuorThreadArena.cpp)

    // True when the address lies within the calling thread's stack.
    static bool IsOnCurrentStack(const void* address);
    // n usable bytes behind a one-byte header: 0 when the block was cut from
    // the calling thread's arena (the owner lives on this thread's stack and
    // the thread has an arena), else the header's own size for a heap block.
    // Throws std::bad_alloc when the heap is exhausted.
    static void* PoolAlloc(const void* owner, unsigned n);
    // As PoolAlloc, with the returned pointer aligned to align bytes (1, 2, 4,
    // 8 or 16); the header then takes align bytes so PoolFree still finds it.
    static void* PoolAllocAligned(const void* owner, unsigned n, unsigned align);
    // Frees a heap block of PoolAlloc; arena blocks wait for the next reset.
    static void PoolFree(void* p);

    // --- formatting and parsing (defined in CQuorSysUtil.cpp, as are the groups below)

    // Bounded printf-style formatting, in the "C" locale whatever the process
    // locale. The character count, or -1 when formatting fails or the output
    // does not fit in size bytes; the buffer then holds the empty text.
    static int FormatV(char* buffer, int size, const char* format, va_list args)
        __attribute__((format(printf, 3, 0)));
    // The character count that formatting would produce (the debug traces go
    // through it and print nothing); -1 when it fails or reaches 128,000 bytes.
    static int FormatLengthV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
    // The leading unsigned decimal number of the text, read as "%u" reads it
    // (leading white space, an optional sign, a minus negating modulo 2^32), but
    // saturating at 4294967295 where the C library would wrap; 0 when the text
    // holds no number (or is null).
    static unsigned ScanUInt(const char* text);
    // DTMF digit name to event code: "*" 10, "#" 11, "A" to "D" 12 to 15, "R" or
    // "FLASH" 16 (letters in either case), or a number 0 to 16 read by ScanUInt.
    // False, *code untouched, for anything else, a text holding no number
    // included.
    static bool ParseDigitDTMF(const char* name, unsigned* code);
    static bool ParseDigitDTMF(const char* name, int* code);

    // --- identifiers, random numbers, time, processors

    // A new random (version 4) GUID as lower-case "8-4-4-4-12" hex text. False,
    // out unchanged, when the system's random source fails.
    static bool CreateGuidString(CQuorString& out);
    // n bytes from the system's cryptographic random source; false when it fails.
    static bool GetRandomBytes(void* buffer, std::size_t n);
    // The low 31 bits of the next output of the process-wide MT19937, seeded once
    // from the system's random source; callable from any thread.
    static int Random();
    // Shuffles [first, last) with a freshly seeded MT19937 (Fisher-Yates).
    static void ShuffleUInt16(std::uint16_t* first, std::uint16_t* last);
    // Seed the C library's rand() with the value, or with the tick count.
    static void SeedRandom(int seed);
    static void SeedRandomFromTicks();
    // Milliseconds of the monotonic clock (since system start).
    static std::uint64_t TickCount64();
    // Seconds since 1970.
    static std::int64_t TimeNow();
    // The local time as "YYYY-MM-DDTHH:MM:SS": exactly 19 characters and no
    // terminator, so callers pass a zeroed buffer of at least 20 bytes.
    static void FormatLocalTime(char* buffer);
    // a rounded up to a whole multiple of b (a byte count to whole frames); a
    // when b is 0; results beyond the int range are clamped to it.
    static int RoundUpToMultiple(int a, int b);
    // Logical processors online (at least 1).
    static int GetProcessorCount();
    // The same count, and the number of processor groups (always 1 here).
    static bool GetProcessorGroupInfo(int* processors, unsigned* groups);

    // --- 16-bit PCM (byte counts; samples = bytes / 2)

    // out[2i] = first[i], out[2i+1] = second[i]: stereo frames, first channel first.
    static void InterleavePCM16(const std::int16_t* first, const std::int16_t* second, int bytes,
                                std::int16_t* out);
    // out[i] = a[i] + b[i], saturated to -32768..32767; out may be a or b.
    static void MixPCM16(const std::int16_t* a, const std::int16_t* b, int bytes, std::int16_t* out);

    // --- IPv4 (addresses in network byte order)

    // Dotted text into a buffer of 256 bytes.
    static bool FormatIPv4(std::uint32_t address, char* buffer);
    static bool IPv4ToString(std::uint32_t address, CQuorString& out);
    // A dotted address as it stands, otherwise the first IPv4 answer of a name
    // lookup (which blocks); false when neither works or the result is
    // 255.255.255.255.
    static bool ResolveIPv4(const char* text, std::uint32_t* address);
    static std::uint32_t NetToHost32(std::uint32_t v);
    static std::uint16_t NetToHost16(std::uint16_t v);
    static std::uint32_t HostToNet32(std::uint32_t v);
    static std::uint16_t HostToNet16(std::uint16_t v);

    // --- error reports of the AI half

    // Installs the event window that receives the AI half's error reports;
    // nullptr removes it. Its owner removes it before destroying the window; the
    // call waits for a report being posted to it.
    static void SetWebErrorWindow(CQuorRunnableEventUILib* window);
    // Posts event 1001 (param = code) to the installed window; dropped without one.
    static void PostWebErrorCode(int code);
    // Posts event 1002 (param = code, object = a new heap CQuorString copy of
    // text, which the receiver deletes); dropped without a window.
    static void PostWebErrorText(int code, const char* text);

    // --- test seams

    // Replace the random source (nullptr restores the system's); returns the one
    // replaced. Lets tests make GUID creation fail.
    using RandomBytesSource = bool (*)(void* buffer, std::size_t n);
    static RandomBytesSource SetRandomBytesSourceForTest(RandomBytesSource source);
    // Replace the name lookup of ResolveIPv4 (nullptr restores the system's).
    using NameResolver = bool (*)(const char* name, std::uint32_t* address);
    static NameResolver SetNameResolverForTest(NameResolver resolver);
    // Reseed the generator behind Random with a known seed.
    static void SeedRandomForTest(std::uint32_t seed);
};
