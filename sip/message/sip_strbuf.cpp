/*
 * Builds growable text in the arena. Init only records a size, the first append takes a block, and
 * growth copies the text into a larger one. Appends here go through Reserve, which may replace
 * data, so read sb->data afresh afterwards.
 */
#include "sip/message/sip_strbuf.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace {

bool Reserve(sip_strbuf* sb, int extra)
{
    if (sb->failed)
        return false;
    // Keeping need within INT_MAX / 2 means the doubling below cannot overflow.
    if (extra < 0 || sb->length > INT_MAX / 2 - extra) {
        sb->failed = 1;
        return false;
    }
    int need = sb->length + extra;
    if (sb->data && need <= sb->capacity)
        return true;
    // Length 60 plus 10 at capacity 64 needs 70, so the block becomes 128.
    int cap = sb->capacity > 0 ? sb->capacity : 64;
    while (cap < need)
        cap *= 2;
    // Only the text and its zero move over; the rest is written before it
    // is read, so the new block need not be zeroed.
    char* grown = static_cast<char*>(sip_arena_alloc_text(cap, sb->arena));
    if (!grown) {
        sb->failed = 1;
        return false;
    }
    if (sb->data)
        std::memcpy(grown, sb->data, static_cast<std::size_t>(sb->length) + 1);
    sb->data = grown;
    sb->capacity = cap;
    return true;
}

} // namespace

void sip_strbuf_init(sip_strbuf* sb, int capacity, sip_arena* arena)
{
    // No block yet: capacity is only a starting size, so Reserve tests data too.
    sb->data = nullptr;
    sb->length = 0;
    sb->capacity = capacity > 0 ? capacity : 64;
    sb->failed = 0;
    sb->arena = arena;
}

void sip_strbuf_append_slow(sip_strbuf* sb, const char* text, int n)
{
    if (n <= 0 || !text || !Reserve(sb, n))
        return;
    std::memcpy(sb->data + sb->length, text, static_cast<std::size_t>(n));
    sb->length += n;
    sb->data[sb->length] = '\0';
}

void sip_strbuf_printf(sip_strbuf* sb, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    // Measuring uses up args, so the writing pass needs its own copy.
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (n < 0) {
        sb->failed = 1;
    } else if (n > 0 && Reserve(sb, n)) {
        // The block always has one byte beyond capacity for the zero.
        std::vsnprintf(sb->data + sb->length, static_cast<std::size_t>(n) + 1, format, again);
        sb->length += n;
    }
    va_end(again);
}

int sip_strbuf_take(sip_strbuf* sb, char** out)
{
    if (out)
        *out = nullptr;
    // Without an earlier append there is no block, and success must not give null.
    if (!sb->failed && !sb->data && !Reserve(sb, 0))
        return -1;
    if (sb->failed || !out)
        return -1;
    *out = sb->data;
    return 0;
}
