#pragma once
#include <cstdint>

#include "sip/message/sip_message.h"

// Writes a message as SIP text: the start line, the headers in one fixed
// order, a Content-Length computed from the bodies (the message's own
// Content-Length field is never written), and the bodies, framed as MIME
// parts when the message is multipart. 0 or -1, no exceptions, arena last.
//
// The body section is limited to 99,999 bytes (the five-digit Content-Length
// field); a larger one fails the serialisation.

constexpr std::uint64_t SIP_MAX_BODY_SECTION = 99999;

// A value writer of the header grammars, over an untyped record.
using sip_value_writer = int (*)(const void* record, char** out, sip_arena* arena);

// The whole message. An unchanged message (state 1) gets a fresh copy of its
// cached text; otherwise the text is written, cached in the message and
// state becomes 1. On -1, *out is null, the cached text stays cleared and the
// state unchanged. length may be null.
int sip_message_to_str(sip_message* msg, char** out, std::uint64_t* length, sip_arena* arena);

// The request line or the status line, without line end. A status line needs
// a code of 100 to 699; an absent reason phrase is written empty.
int sip_start_line_to_str(const sip_message* msg, char** out, sip_arena* arena);
// Method, space, request URI, space, version ("SIP/2.0" when absent).
int sip_request_line_to_str(const sip_message* msg, char** out, sip_arena* arena);

// Appends header lines to the growing *buffer of *capacity characters from
// position on and gives the new end in *out_position: one line per list
// element, or one line of all elements joined by ", ". The buffer grows in
// the arena as needed; an empty list writes nothing.
int sip_write_header_lines(char** buffer, int* capacity, int position, const sip_list* list, const char* name,
                           int name_length, sip_value_writer writer, int* out_position, sip_arena* arena);
int sip_write_header_joined(char** buffer, int* capacity, int position, const sip_list* list, const char* name,
                            int name_length, sip_value_writer writer, int* out_position, sip_arena* arena);

// "Name: value", or "Name: " without a value; a lower-case first letter is
// raised to upper case.
int sip_other_header_to_str(const sip_param* header, char** out, sip_arena* arena);

// One body part as bytes: its content-type line and headers (with the empty
// line after them) when it has any, then its data. -1 for a part without
// bytes, without a header list or of length 0.
int sip_body_to_str(const sip_body* body, char** out, std::uint64_t* length, sip_arena* arena);
