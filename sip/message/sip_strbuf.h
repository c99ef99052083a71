#pragma once
#include <cstdarg>
#include <climits>
#include <cstddef>
#include <cstring>

#include "sip/message/sip_arena.h"

// Growable text in the arena for the codec's writers. A failed allocation
// sticks: every later append is ignored and sip_strbuf_take fails, so a writer
// checks once at the end. Growing leaves the old block behind in the arena.
struct sip_strbuf {
    char* data;
    int length;
    int capacity;
    int failed;
    sip_arena* arena;
};

void sip_strbuf_init(sip_strbuf* sb, int capacity, sip_arena* arena);
// The growing path of sip_strbuf_append, out of line.
void sip_strbuf_append_slow(sip_strbuf* sb, const char* text, int n);

// Appends n bytes (nothing for n <= 0 or a null text). The common case, room
// to spare in the block, stays inline.
inline void sip_strbuf_append(sip_strbuf* sb, const char* text, int n)
{
    if (n > 0 && text && sb->data && !sb->failed && n <= sb->capacity - sb->length) {
        std::memcpy(sb->data + sb->length, text, static_cast<std::size_t>(n));
        sb->length += n;
        sb->data[sb->length] = '\0';
        return;
    }
    sip_strbuf_append_slow(sb, text, n);
}

// Null appends nothing.
inline void sip_strbuf_puts(sip_strbuf* sb, const char* text)
{
    if (!text)
        return;
    std::size_t n = std::strlen(text);
    if (n > static_cast<std::size_t>(INT_MAX / 2)) {
        sb->failed = 1;
        return;
    }
    sip_strbuf_append(sb, text, static_cast<int>(n));
}

inline void sip_strbuf_putc(sip_strbuf* sb, char c)
{
    if (sb->data && !sb->failed && sb->length < sb->capacity) {
        sb->data[sb->length++] = c;
        sb->data[sb->length] = '\0';
        return;
    }
    sip_strbuf_append_slow(sb, &c, 1);
}
void sip_strbuf_printf(sip_strbuf* sb, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Appends each text in turn (a null one appends nothing): the formatted
// appends of the writers, all of which join plain texts, without a format
// to read and measure first.
inline void sip_strbuf_cat(sip_strbuf*) {}
template <class... Rest>
void sip_strbuf_cat(sip_strbuf* sb, const char* text, Rest... rest)
{
    sip_strbuf_puts(sb, text);
    sip_strbuf_cat(sb, rest...);
}
// Hands out the text (never null on success); 0, or -1 after any failure.
int sip_strbuf_take(sip_strbuf* sb, char** out);
