#pragma once
#include <cstddef>

#include "sip/message/sip_message.h"
#include "sip/message/sip_strbuf.h"

// Grammars of the header values other than the authentication headers:
// name-addr (From, To, Contact, Route, Record-Route), generic parameters,
// Via, CSeq, Call-ID, Content-Type and Accept, elements with parameters
// (Accept-Encoding, Accept-Language, Alert-Info, Call-Info, Error-Info) and
// plain values (Content-Length, Mime-Version, Allow, Content-Encoding).
//
// Setters take (message, value or null, arena) and store the parsed value;
// a setter that stores something marks the message changed. A null or empty
// value is ignored (0) except for Accept, which then appends an empty entry.
// A value holding CR or LF is refused (-1) by every setter and parser: a
// received value never carries one, so only a program-made text could, and
// it would become a header line of its own.
// Parsers take (record, text, arena); writers (record, out text, arena).

// Single-valued: a second occurrence fails.
int sip_set_from(sip_message* msg, const char* value, sip_arena* arena);
int sip_set_to(sip_message* msg, const char* value, sip_arena* arena);
int sip_set_call_id(sip_message* msg, const char* value, sip_arena* arena);
int sip_set_cseq(sip_message* msg, const char* value, sip_arena* arena);
// A value that does not parse is dropped: the field stays null and the result is 0.
int sip_set_content_type(sip_message* msg, const char* value, sip_arena* arena);
int sip_set_content_length(sip_message* msg, const char* value, sip_arena* arena);
int sip_set_mime_version(sip_message* msg, const char* value, sip_arena* arena);

// Lists: each value is appended.
int sip_set_contact(sip_message* msg, const char* value, sip_arena* arena);    // "*" allowed
int sip_set_route(sip_message* msg, const char* value, sip_arena* arena);
int sip_set_record_route(sip_message* msg, const char* value, sip_arena* arena);
int sip_set_via(sip_message* msg, const char* value, sip_arena* arena);
int sip_set_accept(sip_message* msg, const char* value, sip_arena* arena);
int sip_set_accept_encoding(sip_message* msg, const char* value, sip_arena* arena);
int sip_set_accept_language(sip_message* msg, const char* value, sip_arena* arena);
int sip_set_error_info(sip_message* msg, const char* value, sip_arena* arena);
// The header table has none for these two; code that builds a message uses them.
int sip_set_call_info(sip_message* msg, const char* value, sip_arena* arena);
int sip_set_alert_info(sip_message* msg, const char* value, sip_arena* arena);
int sip_set_allow(sip_message* msg, const char* value, sip_arena* arena);
int sip_set_content_encoding(sip_message* msg, const char* value, sip_arena* arena);

// Parsers.
int sip_name_addr_from_str(sip_name_addr* na, const char* text, sip_arena* arena);
// The same over length bytes of text, in which only a quoted display name may
// hold a NUL (as a quoted pair); it is kept with display_length.
int sip_name_addr_from_text(sip_name_addr* na, const char* text, std::size_t length, sip_arena* arena);
// Text from the first ";": appends each generic parameter (not unescaped).
int sip_params_parse(sip_list* params, const char* text, sip_arena* arena);
int sip_via_parse(sip_via* via, const char* text, sip_arena* arena);
int sip_cseq_parse(sip_cseq* cseq, const char* text, sip_arena* arena);
int sip_call_id_parse(sip_call_id* call_id, const char* text, sip_arena* arena);
int sip_content_type_parse(sip_content_type* ct, const char* text, sip_arena* arena);
int sip_element_parse(sip_element* el, const char* text, sip_arena* arena);        // encodings, languages
int sip_element_parse_info(sip_element* el, const char* text, sip_arena* arena);   // "<uri>;params"
int sip_value_parse(sip_value* value, const char* text, sip_arena* arena);

// Writers. A name-addr's URI is always written in angle brackets.
int sip_name_addr_to_str(const sip_name_addr* na, char** out, sip_arena* arena);
int sip_route_to_str(const sip_name_addr* na, char** out, sip_arena* arena);
// "*" for an entry whose display name begins with "*", else as a name-addr.
int sip_contact_to_str(const sip_name_addr* na, char** out, sip_arena* arena);
// The same, with the length of the text, which holds a NUL when the display
// name does (see display_length).
int sip_name_addr_to_text(const sip_name_addr* na, char** out, std::size_t* length, sip_arena* arena);
int sip_contact_to_text(const sip_name_addr* na, char** out, std::size_t* length, sip_arena* arena);
// The texts of sip_name_addr_to_str, sip_contact_to_str and sip_via_to_str
// appended to a buffer of the caller (the serialiser's own); -1 as the
// writers fail, the buffer then holding part of the text.
int sip_name_addr_append(sip_strbuf* sb, const sip_name_addr* na);
int sip_contact_append(sip_strbuf* sb, const sip_name_addr* na);
int sip_via_append(sip_strbuf* sb, const sip_via* via);
int sip_via_to_str(const sip_via* via, char** out, sip_arena* arena);
// "number method"; -1 when either is missing.
int sip_cseq_to_str(const sip_cseq* cseq, char** out, sip_arena* arena);
int sip_call_id_to_str(const sip_call_id* call_id, char** out, sip_arena* arena);
int sip_content_type_to_str(const sip_content_type* ct, char** out, sip_arena* arena);
// An entry without type and subtype is written as a single space.
int sip_accept_to_str(const sip_content_type* ct, char** out, sip_arena* arena);
int sip_element_to_str(const sip_element* el, char** out, sip_arena* arena);
int sip_info_to_str(const sip_element* el, char** out, sip_arena* arena);
int sip_value_to_str(const sip_value* value, char** out, sip_arena* arena);
