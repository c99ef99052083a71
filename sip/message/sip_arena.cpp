#include "sip/message/sip_arena.h"

#include <climits>
#include <cstddef>
#include <cstring>
#include <new>

#include "runtime/CQuorThreadArena.h"

namespace {

// Records hold pointers and 64-bit counts; with the size field right in front
// of the payload, the payload must still start on this boundary or a
// sanitizer build traps on the first record field.
constexpr std::uintptr_t kPayloadAlign = alignof(void*) > 8 ? alignof(void*) : 8;
constexpr int kSizeField = 4;
// Room for the size field and the alignment slack in front of it.
constexpr int kHeadRoom = static_cast<int>(kPayloadAlign);
constexpr int kMaxPayload = INT_MAX - 64;

char* StoreBlock(char* payload, int n, bool zero)
{
    if (zero) {
        std::memset(payload, 0, static_cast<std::size_t>(n));
    } else if (n > 0) {
        payload[0] = 0;
    }
    payload[n] = 0;
    std::int32_t size = n + 5;
    std::memcpy(payload - kSizeField, &size, sizeof size);
    return payload;
}

void* AllocFromThread(int n, bool zero)
{
    // The thread arena hands out blocks aligned to at least kPayloadAlign, so
    // the payload lands one alignment step in with the size field in front.
    static_assert(CQuorThreadArena::kAlign >= kPayloadAlign, "thread arena alignment too small");
    void* p = nullptr;
    try {
        p = CQuorThreadArena::AllocCurrent(n + 1 + kHeadRoom);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (!p)
        return nullptr;
    return StoreBlock(static_cast<char*>(p) + kHeadRoom, n, zero);
}

void* AllocFromBuffer(int n, sip_arena* arena, bool zero)
{
    std::uintptr_t base = reinterpret_cast<std::uintptr_t>(arena->buffer);
    std::uint64_t start = arena->used;
    std::uint64_t at = base + start + kSizeField;
    std::uint64_t payload = (at + kPayloadAlign - 1) & ~static_cast<std::uint64_t>(kPayloadAlign - 1);
    std::uint64_t end = payload - base + static_cast<std::uint64_t>(n) + 1;
    if (arena->used > arena->capacity || end > arena->capacity)
        return nullptr;
    arena->used = static_cast<std::uint32_t>(end);
    return StoreBlock(arena->buffer + (payload - base), n, zero);
}

} // namespace

void sip_arena_use_buffer(sip_arena* arena, void* buffer, std::uint32_t capacity)
{
    if (!arena)
        return;
    arena->buffer = static_cast<char*>(buffer);
    arena->used = 0;
    arena->capacity = buffer ? capacity : 0;
}

void* sip_arena_alloc(int n, sip_arena* arena)
{
    if (!arena || n < 0 || n > kMaxPayload)
        return nullptr;
    if (arena->buffer)
        return AllocFromBuffer(n, arena, true);
    return AllocFromThread(n, true);
}

void* sip_arena_alloc_text(int n, sip_arena* arena)
{
    if (!arena || n < 0 || n > kMaxPayload)
        return nullptr;
    if (arena->buffer)
        return AllocFromBuffer(n, arena, false);
    return AllocFromThread(n, false);
}

void* sip_arena_realloc(void* old, int n, sip_arena* arena)
{
    char* block = static_cast<char*>(sip_arena_alloc(n, arena));
    if (!block || !old)
        return block;
    std::int32_t oldSize;
    std::memcpy(&oldSize, static_cast<char*>(old) - kSizeField, sizeof oldSize);
    // The old payload and its terminating zero; a smaller block takes only
    // its own n bytes, and its own zero byte still ends it.
    std::int64_t copy = static_cast<std::int64_t>(oldSize) - kSizeField;
    if (copy > static_cast<std::int64_t>(n))
        copy = n;
    if (copy > 0)
        std::memcpy(block, old, static_cast<std::size_t>(copy));
    return block;
}

char* sip_strndup(const char* text, int n, sip_arena* arena)
{
    if (!text || n < 0)
        return nullptr;
    char* copy = static_cast<char*>(sip_arena_alloc_text(n, arena));
    if (copy && n > 0)
        std::memcpy(copy, text, static_cast<std::size_t>(n));
    return copy;
}

char* sip_strdup(const char* text, sip_arena* arena)
{
    if (!text)
        return nullptr;
    std::size_t len = std::strlen(text);
    if (len > static_cast<std::size_t>(kMaxPayload))
        return nullptr;
    return sip_strndup(text, static_cast<int>(len), arena);
}
