#pragma once

#include "sip/message/sip_message.h"
#include "sip/message/sip_strbuf.h"

// URI grammar (RFC 3261 section 19.1). SIP and SIPS URIs are taken apart into
// user, password, host, port, parameters and headers, with %XX escapes undone
// on input and applied on output; a URI of any other scheme keeps everything
// after its colon in `raw` and is written back unchanged.

// Bytes written unchanged besides letters and digits, per URI part.
extern const char* const SIP_ESCAPE_USER;       // "-_.!~*'()&=+$,;?/"
extern const char* const SIP_ESCAPE_PASSWORD;   // "-_.!~*'()&=+$,"
extern const char* const SIP_ESCAPE_PARAM;      // "-_.!~*'()[]/:&+$"
extern const char* const SIP_ESCAPE_HEADER;     // "-_.!~*'()[]/?:+$"

// Fills the URI from the text; 0 or -1 (the URI is then partly filled). A
// text with CR or LF is refused: a URI never spans lines.
int sip_uri_parse(sip_uri* uri, const char* text, sip_arena* arena);

// Text from the first ";" to the end of the parameters: appends each
// parameter to params. Names and values lose the blanks around them and are
// then unescaped, so an escaped blank stays; a name, or a value after "=",
// that leaves nothing fails.
int sip_uri_parse_params(sip_uri* uri, const char* text, sip_arena* arena);

// Text from "?": appends each name=value header to headers, read like the
// parameters.
int sip_uri_parse_headers(sip_uri* uri, const char* text, sip_arena* arena);

// The URI as text, escaped per part. The parameters x-obr and x-obp are read
// but never written. -1 without host and raw, or raw without scheme.
int sip_uri_to_str(const sip_uri* uri, char** out, sip_arena* arena);
// The same text appended to a buffer of the caller; -1 for the missing parts
// (the buffer may then hold part of the text) or a failed allocation.
int sip_uri_append(sip_strbuf* sb, const sip_uri* uri);

// Appends {name, value} after trimming both in place (value may be null);
// 0, or -1 for a null list or name or a failed allocation.
int sip_param_add(sip_list* list, char* name, char* value, sip_arena* arena);

// A new text in which every byte that is not a letter, a digit or in set is
// "%" and two upper-case hex digits; null for a null text or failed allocation.
char* sip_escape(const char* text, const char* set, sip_arena* arena);

// Undoes %XX in place. A "%" without two characters after it, or without a hex
// digit after it, ends the text there. -1 for null.
int sip_unescape(char* text);
