#pragma once
#include <initializer_list>
#include <string_view>

#include "runtime/CQuorString.h"
#include "sip/message/sip_identifiers.h"

// The SIP half's thin entry points to the runtime utilities. The random,
// tick and time helpers (sip_random32, sip_seed_random, sip_time_now,
// sip_tick_count) live beside the identifiers that use them.

// The number of characters the formatted text would have; -1 when it cannot
// be formatted or reaches 128,000 bytes.
int sip_format_length(const char* format, ...) __attribute__((format(printf, 1, 2)));

// DTMF digit text to RFC 4733 event code: "0" to "16" as decimal numbers,
// "*" 10, "#" 11, "A" to "D" 12 to 15, "R" or "FLASH" 16, letters in either
// case. False, code untouched, for anything else.
bool sip_dtmf_digit_code(const char* text, int& code);

// out = the pieces one after the other, in one allocation. The hot paths
// build header texts this way instead of through Format, whose locale scope
// and printf pass cost more than the copy. Like Format, a result of 64,000
// bytes or more leaves out empty and gives false.
bool sip_join(CQuorString& out, std::initializer_list<std::string_view> pieces);

// v in lower-case hexadecimal without leading zeros, as printf's %llx
// writes it, into out (at most 16 characters, no terminator); the count.
int sip_hex_text(unsigned long long v, char* out);
