#pragma once
#include <cstdarg>
#include <cstddef>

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
void sip_strbuf_append(sip_strbuf* sb, const char* text, int n);
void sip_strbuf_puts(sip_strbuf* sb, const char* text);   // null appends nothing
void sip_strbuf_putc(sip_strbuf* sb, char c);
void sip_strbuf_printf(sip_strbuf* sb, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Hands out the text (never null on success); 0, or -1 after any failure.
int sip_strbuf_take(sip_strbuf* sb, char** out);
