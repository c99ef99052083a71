#pragma once
#include <cstddef>
#include <cstring>

#include "runtime/CQuorString.h"
#include "sip/message/sip_arena.h"
#include "sip/message/sip_message.h"

// Character and slice helpers of the codec's grammars. ASCII only: case
// folding and classes never depend on the process locale.

inline bool sip_is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool sip_is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool sip_is_alnum(char c) { return sip_is_alpha(c) || sip_is_digit(c); }
inline bool sip_is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
inline char sip_lower(char c) { return CQuorString::LowerAscii(c); }

// RFC 3261 token characters: alphanum and - . ! % * _ + ` ' ~ (a table, as
// parameter names are read a character at a time).
struct sip_token_table {
    bool is[256] = {};
    constexpr sip_token_table()
    {
        for (int c = 0; c < 256; ++c)
            is[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        for (const char* p = "-.!%*_+`'~"; *p; ++p)
            is[static_cast<unsigned char>(*p)] = true;
    }
};
inline constexpr sip_token_table kSipTokenTable{};
inline bool sip_is_token_char(char c) { return kSipTokenTable.is[static_cast<unsigned char>(c)]; }

// The first n characters of a and b are equal with ASCII case folded; a
// shorter text is never equal.
inline bool sip_equal_n_nocase(const char* a, const char* b, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] == '\0' || b[i] == '\0' || sip_lower(a[i]) != sip_lower(b[i]))
            return false;
    }
    return true;
}

inline bool sip_equal_nocase(const char* a, const char* b)
{
    if (!a || !b)
        return false;
    std::size_t n = std::strlen(a);
    return n == std::strlen(b) && sip_equal_n_nocase(a, b, n);
}

// text begins with prefix, ASCII case folded.
inline bool sip_starts_nocase(const char* text, const char* prefix)
{
    for (; *prefix; ++text, ++prefix)
        if (!*text || sip_lower(*text) != sip_lower(*prefix))
            return false;
    return true;
}

// First occurrence of c in [from, to), or null.
inline const char* sip_find_in(const char* from, const char* to, char c)
{
    if (!from || to <= from)
        return nullptr;
    return static_cast<const char*>(std::memchr(from, c, static_cast<std::size_t>(to - from)));
}

// Copy of [from, to).
inline char* sip_slice(const char* from, const char* to, sip_arena* arena)
{
    if (to < from)
        return nullptr;
    return sip_strndup(from, static_cast<int>(to - from), arena);
}

// Copy of [from, to) without surrounding blanks; null when nothing is left or
// the allocation fails, so "present and not empty" is one test.
inline char* sip_slice_trimmed(const char* from, const char* to, sip_arena* arena)
{
    while (from < to && sip_is_blank(*from))
        ++from;
    while (to > from && sip_is_blank(to[-1]))
        --to;
    if (to <= from)
        return nullptr;
    return sip_slice(from, to, arena);
}
