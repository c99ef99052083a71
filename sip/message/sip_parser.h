#pragma once
#include <cstdint>

#include "sip/message/sip_message.h"

// Message-level grammar of SIP (RFC 3261 section 7): the start line, header
// lines and their folding, the table that sends each header to its setter,
// the comma rules, and the body by Content-Length or multipart boundary. The
// header values themselves belong to the grammars of sip_uri.h, sip_headers.h
// and sip_auth.h. Every record lands in the caller's arena; 0 or -1, no
// exceptions.

// One entry of the header table: a lower-case name and the setter that
// stores its value.
struct sip_header_entry {
    const char* name;
    int (*setter)(sip_message* msg, const char* value, sip_arena* arena);
};

constexpr int SIP_HEADER_TABLE_SIZE = 31;
constexpr int SIP_HEADER_INDEX_SLOTS = 150;

// Builds the constant header table and its index once for the process; later
// calls only confirm it, so a parse on another thread is never disturbed.
// -1 if two names would share a slot (never with the names of the table).
int sip_header_table_init();

// The table entry for a lower-case name, or null for a header stored as an
// "other" header. Built on first use.
const sip_header_entry* sip_header_find(const char* lower_name);

// Parses length bytes of text into a message fresh from sip_message_init.
// 0 when the whole message was understood; on -1 the message holds whatever
// was stored before the failure and the caller drops it. A parsed message
// has state 2 and always a Content-Length ("0" when none arrived).
int sip_message_parse_text(sip_message* msg, const char* text, std::uint64_t length, sip_arena* arena);

// The start line at text; *next becomes the first header line. These work on
// writable text (the parse's own copy).
int sip_parse_request_line(sip_message* msg, char* text, char** next, sip_arena* arena);
int sip_parse_status_line(sip_message* msg, char* text, char** next, sip_arena* arena);

// Stores every header line from text on; *body becomes the empty line that
// ends them (or the end of the text when there is none).
int sip_parse_headers(sip_message* msg, char* text, char** body, sip_arena* arena);

// Lower-cases name in place and stores value, cut at the commas that lie
// outside quoted strings unless the header is one that is never split.
int sip_set_header_split(sip_message* msg, char* name, char* value, sip_arena* arena);

// Stores one value through the table, else as an other header under the
// given (lower-case) name.
int sip_set_header(sip_message* msg, const char* name, const char* value, sip_arena* arena);

// Appends a copy of {name, value}, both trimmed, to the other headers;
// -1 for a null name. State 2.
int sip_add_other_header(sip_message* msg, const char* name, const char* value, sip_arena* arena);

// Stores the body parts from the empty line at text; left is the number of
// bytes from text to the end of the message, *end the position after the
// last byte taken.
int sip_parse_body(sip_message* msg, const char* text, const char** end, std::uint64_t left, sip_arena* arena);

// Appends a body part holding a zero-terminated copy of length bytes. State 2.
int sip_set_body(sip_message* msg, const char* bytes, std::uint64_t length, sip_arena* arena);

// The header lines of one multipart part, from text up to end; *next becomes
// the first byte of the part's content.
int sip_body_parse_headers(sip_body* body, const char* text, const char* end, const char** next,
                           sip_arena* arena);
