#pragma once
#include <cstdint>

// Memory of the SIP and SDP codec. Every record, text and list node of a
// parsed or built message is a block carved from one arena and is never freed
// on its own: the whole tree goes when the arena goes.
//
// A zeroed handle takes every block from the calling thread's arena
// (CQuorThreadArena), so the blocks disappear when the thread loop resets it
// after the current job. A handle given a buffer with sip_arena_use_buffer
// carves the blocks from that buffer one after another and refuses a block
// that would not fit, so the buffer is never overrun.
//
// A block for n bytes is n payload bytes followed by one zero byte, all
// zeroed, with a signed 32-bit size field (n + 5) just in front of the
// payload. The payload is aligned for any record of the codec, so the extra
// zero byte lets every block hold a text of n characters as it stands.
struct sip_arena {
    char* buffer;           // caller's buffer, or null for the thread arena
    std::uint32_t used;     // bytes of buffer handed out so far
    std::uint32_t capacity; // size of buffer in bytes; nothing fits when 0
};

// Points the handle at a caller's buffer of capacity bytes, nothing used yet.
void sip_arena_use_buffer(sip_arena* arena, void* buffer, std::uint32_t capacity);

// n zeroed payload bytes plus a zero byte; null for a negative n, when the
// caller's buffer is full, when the thread has no arena, or when memory runs out.
void* sip_arena_alloc(int n, sip_arena* arena);

// A block laid out the same way whose payload is left as the arena had it,
// but for a zero in its first byte and the zero behind it: for texts and
// bytes that the caller writes in full at once, which need no zeroing first.
void* sip_arena_alloc_text(int n, sip_arena* arena);

// A new block of n payload bytes that starts with the old payload and its
// terminating zero (as much as fits); the old block is left behind. A null old
// payload gives a plain new block. Null on failure.
void* sip_arena_realloc(void* old, int n, sip_arena* arena);

// Copy of the text in a new block; null for a null text or a failed allocation.
char* sip_strdup(const char* text, sip_arena* arena);

// Copy of the first n bytes of text, terminated; null for a null text.
char* sip_strndup(const char* text, int n, sip_arena* arena);
