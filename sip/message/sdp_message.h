#pragma once
#include "sip/message/sip_arena.h"
#include "sip/message/sip_list.h"

// Session descriptions (RFC 4566) as plain records in a codec arena. Every
// text field is a zero-terminated 8-bit string of its own arena block, or
// null when the item is absent; lists are present (possibly empty) as soon as
// their record is made. Operations return 0 or -1 (the line parsers 1, 0 or
// -1), never throw, and take the arena last.

struct sdp_connection {
    char* net_type;
    char* addr_type;
    char* address;
    char* ttl;              // null when the line has no "/ttl"
    char* count;            // null when the line has no second "/"
};

struct sdp_bandwidth {
    char* type;
    char* value;
};

struct sdp_time {
    char* start;
    char* stop;
    sip_list* repeats;      // of texts, the r= lines
};

struct sdp_attribute {
    char* field;
    char* value;            // null for a property attribute (no ":")
};

struct sdp_key {
    char* method;
    char* data;             // null without ":"
};

struct sdp_media {
    char* media_type;
    char* port;
    char* port_count;       // null without "/count"
    char* proto;
    sip_list* formats;      // of texts
    char* info;
    sip_list* connections;  // of sdp_connection
    sip_list* bandwidths;   // of sdp_bandwidth
    sip_list* attributes;   // of sdp_attribute
    sdp_key* key;
};

struct sdp_message {
    char* version;
    char* origin_user;
    char* origin_session_id;
    char* origin_version;
    char* origin_net_type;
    char* origin_addr_type;
    char* origin_address;
    char* session_name;
    char* info;
    char* uri;
    sip_list* emails;       // of texts
    sip_list* phones;       // of texts
    sdp_connection* connection;
    sip_list* bandwidths;   // of sdp_bandwidth
    sip_list* times;        // of sdp_time
    char* zone;
    sdp_key* key;
    sip_list* attributes;   // of sdp_attribute
    sip_list* media;        // of sdp_media
};

// --- records

int sdp_message_init(sdp_message** out, sip_arena* arena);
int sdp_media_init(sdp_media** out, sip_arena* arena);
int sdp_time_init(sdp_time** out, sip_arena* arena);
int sdp_connection_init(sdp_connection** out, sip_arena* arena);
int sdp_bandwidth_init(sdp_bandwidth** out, sip_arena* arena);
int sdp_attribute_init(sdp_attribute** out, sip_arena* arena);
int sdp_key_init(sdp_key** out, sip_arena* arena);
// Empties the media's lists; the memory returns only with the arena.
void sdp_media_free(sdp_media* media);

// --- reading and writing a whole description

// 0 when the description was understood, -1 otherwise; a failed parse leaves
// the message partly filled and unusable.
//
// The text begins with a v= line; then, in this order, s, o (required), s,
// i, u, e*, p*, c, b*, t (required), then t and r lines in any mix, z, k, a*,
// and media blocks of m, i, c*, b*, k, a*. After the first t= line the parse
// ends with success at the end of the text, at an empty line, or at the first
// line that has no place left; the rest is ignored. Every line ends in CR LF,
// CR or LF.
int sdp_message_parse(sdp_message* sdp, const char* text, sip_arena* arena);

// 0 with the whole text (lines ending in CR LF) in a new arena block, or -1
// with a null text: when the version or an origin field is missing, when a
// record lacks a field its line needs, or when a field holds a CR or LF.
int sdp_message_to_str(const sdp_message* sdp, char** out, sip_arena* arena);

// Attribute attr_index of the session (media_index -1) or of the media at
// media_index; null when either index is out of range.
sdp_attribute* sdp_attribute_get(const sdp_message* sdp, int media_index, int attr_index);

// --- line parsers
//
// Each looks for the first "=" from text (across line ends) and reads the
// character before it as the line's type. 1: the line was of its type and is
// stored, next points behind its line end. 0: another type, next = text.
// -1: its type but malformed (no line end, an empty value or token, a missing
// separator), or no "=" at all.

int sdp_parse_line_v(sdp_message* sdp, const char* text, const char** next, sip_arena* arena);
int sdp_parse_line_o(sdp_message* sdp, const char* text, const char** next, sip_arena* arena);
int sdp_parse_line_s(sdp_message* sdp, const char* text, const char** next, sip_arena* arena);
int sdp_parse_line_i(sdp_message* sdp, const char* text, const char** next, sip_arena* arena);
int sdp_parse_line_u(sdp_message* sdp, const char* text, const char** next, sip_arena* arena);
int sdp_parse_line_e(sdp_message* sdp, const char* text, const char** next, sip_arena* arena);
int sdp_parse_line_p(sdp_message* sdp, const char* text, const char** next, sip_arena* arena);
int sdp_parse_line_c(sdp_message* sdp, const char* text, const char** next, sip_arena* arena);
int sdp_parse_line_b(sdp_message* sdp, const char* text, const char** next, sip_arena* arena);
int sdp_parse_line_t(sdp_message* sdp, const char* text, const char** next, sip_arena* arena);
int sdp_parse_line_r(sdp_message* sdp, const char* text, const char** next, sip_arena* arena);
int sdp_parse_line_z(sdp_message* sdp, const char* text, const char** next, sip_arena* arena);
int sdp_parse_line_k(sdp_message* sdp, const char* text, const char** next, sip_arena* arena);
int sdp_parse_line_a(sdp_message* sdp, const char* text, const char** next, sip_arena* arena);
int sdp_parse_line_m(sdp_message* sdp, const char* text, const char** next, sip_arena* arena);

// --- line writers
//
// The text grows in an arena block: data holds capacity bytes (terminator
// included). A writer appends one line (or a media block) with CR LF at
// position, replacing data by a larger block when it would not fit, and gives
// the new end in next. -1 when a field the line needs is missing or holds a
// CR or LF, or when memory runs out; the text before position is kept.

struct sdp_text_buffer {
    char* data;
    int capacity;
};

int sdp_write_connection(sdp_text_buffer* buffer, int position, const sdp_connection* connection, int* next, sip_arena* arena);
int sdp_write_bandwidth(sdp_text_buffer* buffer, int position, const sdp_bandwidth* bandwidth, int* next, sip_arena* arena);
int sdp_write_time(sdp_text_buffer* buffer, int position, const sdp_time* time, int* next, sip_arena* arena);
int sdp_write_key(sdp_text_buffer* buffer, int position, const sdp_key* key, int* next, sip_arena* arena);
int sdp_write_attribute(sdp_text_buffer* buffer, int position, const sdp_attribute* attribute, int* next, sip_arena* arena);
int sdp_write_media(sdp_text_buffer* buffer, int position, const sdp_media* media, int* next, sip_arena* arena);
