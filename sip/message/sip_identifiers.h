#pragma once
#include <cstdint>

#include "runtime/CQuorString.h"

// Fresh identifiers for transactions, dialogs and challenges. Branch, tag and
// Call-ID draw on one process-wide counter that starts at an unpredictable
// point; the nonce draws on the platform's secure random source only, so no
// nonce can be foreseen from earlier identifiers. Every operation is safe on
// any thread and never fails short of memory exhaustion. Hexadecimal numbers
// are lower case without leading zeros, so the texts vary in length.

// The next value of the shared counter: seeded on first use with the product
// of two random numbers, then consecutive. Taking a value is one atomic step.
std::int64_t sip_next_id();

// "z9hG4bK" (RFC 3261 section 8.1.1.7) and three hex numbers: counter, tick
// count, random.
void sip_new_branch(CQuorString& out);
// A From or To tag; takes two counter values.
void sip_new_tag(CQuorString& out);
// "<hex><hex>@<guid>" with a version-4 GUID text of 8-4-4-4-12 digits, or an
// all-hex form with one "@" when no GUID can be made.
void sip_new_call_id(CQuorString& out);
// Two secure random 64-bit numbers in hex: 2 to 32 digits, nothing else.
void sip_new_nonce(CQuorString& out);

// Small helpers the SIP half shares.
std::uint32_t sip_random32();          // 0 .. 2^31 - 1 from the shared generator
void sip_seed_random();                // seeds the C library's rand() with the tick count
std::int64_t sip_time_now();           // seconds since 1970
std::uint64_t sip_tick_count();        // milliseconds since system start
