#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "runtime/CQuorThreadArena.h"
#include "sip/message/sip_message.h"

// The input as a zero-terminated text in a heap block of exactly its size
// plus one, so a read past the end is caught by the address sanitizer. The
// grammars read C texts: an embedded zero byte ends the text there.
inline std::unique_ptr<char[]> FuzzText(const std::uint8_t* data, std::size_t size)
{
    std::unique_ptr<char[]> text(new char[size + 1]);
    std::memcpy(text.get(), data, size);
    text[size] = '\0';
    return text;
}

inline void FuzzFail(const char* what, const char* a, const char* b)
{
    std::fprintf(stderr, "%s:\n  [%s]\n  [%s]\n", what, a ? a : "(none)", b ? b : "(none)");
    std::abort();
}

// Parse, write, parse the written text, write again. Whatever the input, no
// writer may put out a line break (a header line of its own could follow).
// The grammars take any bytes in hosts and values, so a malformed input need
// not come back the same (a host holding "@" reads back as user and host);
// the exact round trip of well-formed values is checked by the table tests.
template <class T, class Init, class Parse, class Write>
void FuzzRoundTrip(const char* text, sip_arena* arena, Init init, Parse parse, Write write)
{
    const char* source = text;
    for (int round = 0; round < 2; ++round) {
        T* record = nullptr;
        char* written = nullptr;
        if (init(&record, arena) < 0 || parse(record, source, arena) < 0 || write(record, &written, arena) < 0)
            return;
        if (std::strpbrk(written, "\r\n"))
            FuzzFail("line break written", source, written);
        source = written;
    }
}

// Runs one grammar on the text twice: from the thread arena and from a
// 4,096-byte caller buffer, which must refuse what does not fit.
template <class F>
void FuzzBothArenas(const char* text, F&& run)
{
    {
        CQuorScopedArena scope;
        sip_arena arena{};
        run(text, &arena);
    }
    {
        CQuorScopedArena scope;     // the round trip's second parse may need it
        alignas(16) static char buffer[4096];
        sip_arena arena{};
        sip_arena_use_buffer(&arena, buffer, sizeof buffer);
        run(text, &arena);
        if (arena.used > sizeof buffer)
            std::abort();
    }
}
