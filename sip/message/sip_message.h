#pragma once
#include <cstddef>
#include <cstdint>

#include "sip/message/sip_arena.h"
#include "sip/message/sip_list.h"

// Plain records of a parsed SIP message. Every text field is a zero-terminated
// 8-bit string in the message's arena, or null when the item is absent.
// Numbers from the wire (ports, CSeq numbers, Content-Length, nonce counts)
// stay texts; only the status code is a number. Every list field points to a
// list of its own as soon as the record is created.
//
// The operations are plain functions: 0 for success and -1 for failure
// (appends return the new count), no exceptions, the arena last. Any change
// to a message must set its state to 2, so a cached text is not reused.

// A URI parameter or header, a generic parameter, or one "other" header.
struct sip_param {
    char* name;
    char* value;            // null for a parameter without "="
};

struct sip_uri {
    char* scheme;
    char* user;             // unescaped
    char* password;         // unescaped
    char* host;             // an IPv6 address without its brackets
    char* port;
    sip_list* params;       // of sip_param
    sip_list* headers;      // of sip_param
    char* raw;              // everything after "scheme:" when not a SIP scheme
    // Bytes of user when an escaped NUL (%00) lies inside it, else 0 and the
    // user ends at its zero. Whoever replaces user clears it.
    std::uint32_t user_length;
};

// From, To, Contact, Route, Record-Route.
struct sip_name_addr {
    char* display_name;     // with its quotes when it was quoted
    sip_uri* uri;           // null for a Contact "*"
    sip_list* params;       // of sip_param
    // Bytes of display_name when a quoted pair of NUL lies inside it, else 0
    // and the name ends at its zero. Whoever replaces display_name clears it.
    std::uint32_t display_length;
    // When set, the whole value as this writer wrote it before, written as it
    // stands; the fields above are then unset.
    const char* written;
};

struct sip_via {
    char* version;
    char* transport;
    char* host;             // an IPv6 address without its brackets
    char* port;
    char* comment;
    sip_list* params;       // of sip_param
    // When set, the whole value as this writer wrote it before, written as it
    // stands; the fields above are then unset.
    const char* written;
};

struct sip_call_id {
    char* number;
    char* host;             // null when the value has no "@"
};

struct sip_cseq {
    char* method;
    char* number;
};

// Content-Type, an Accept entry, a body part's type.
struct sip_content_type {
    char* type;
    char* subtype;
    sip_list* params;       // of sip_param
};

// Content-Length, Mime-Version, one Allow or Content-Encoding value.
struct sip_value {
    char* value;
};

// Accept-Encoding, Accept-Language, Alert-Info, Call-Info, Error-Info.
struct sip_element {
    char* element;
    sip_list* params;       // of sip_param
};

// Quoted parameters keep their double quotes; token parameters are bare.
struct sip_auth_challenge {
    char* auth_type;
    char* realm;
    char* domain;
    char* nonce;
    char* opaque;
    char* stale;
    char* algorithm;
    char* qop_options;
    // The parameters as received, for a scheme other than Digest or a Digest
    // challenge of which not one parameter is known.
    char* raw;
};

struct sip_auth_credentials {
    char* auth_type;
    char* username;
    char* realm;
    char* nonce;
    char* uri;
    char* response;
    char* digest;
    char* algorithm;
    char* cnonce;
    char* opaque;
    char* message_qop;
    char* nonce_count;
    char* raw;              // the parameters as received, for a scheme other than Digest
};

struct sip_auth_info {
    char* nextnonce;
    char* qop_options;
    char* rspauth;
    char* cnonce;
    char* nonce_count;
};

struct sip_body {
    char* data;             // length bytes plus a terminating zero
    std::uint64_t length;
    sip_list* headers;      // of sip_param
    sip_content_type* content_type;
};

// Values of sip_message::state.
enum : std::int32_t {
    SIP_MSG_STATE_SERIALISED = 1,   // text holds the current serialised form
    SIP_MSG_STATE_CHANGED = 2,
    SIP_MSG_STATE_CREATED = 3,
};

struct sip_message {
    char* version;
    sip_uri* req_uri;
    char* method;
    std::int32_t status_code;   // 0 in requests
    char* reason;
    sip_list* accepts;                  // of sip_content_type
    sip_list* accept_encodings;         // of sip_element
    sip_list* accept_languages;         // of sip_element
    sip_list* alert_infos;              // of sip_element
    sip_list* allows;                   // of sip_value
    sip_list* authentication_infos;     // of sip_auth_info
    sip_list* authorizations;           // of sip_auth_credentials
    sip_call_id* call_id;
    sip_list* call_infos;               // of sip_element
    sip_list* contacts;                 // of sip_name_addr
    sip_list* content_encodings;        // of sip_value
    sip_value* content_length;
    sip_content_type* content_type;
    sip_cseq* cseq;
    sip_list* error_infos;              // of sip_element
    sip_name_addr* from;
    sip_value* mime_version;
    sip_list* proxy_authenticates;      // of sip_auth_challenge
    sip_list* proxy_authentication_infos; // of sip_auth_info
    sip_list* proxy_authorizations;     // of sip_auth_credentials
    sip_list* record_routes;            // of sip_name_addr
    sip_list* routes;                   // of sip_name_addr
    sip_name_addr* to;
    sip_list* vias;                     // of sip_via, topmost first
    sip_list* www_authenticates;        // of sip_auth_challenge
    sip_list* headers;                  // of sip_param: every other header
    sip_list* bodies;                   // of sip_body
    std::int32_t state;                 // SIP_MSG_STATE_*
    char* text;                         // valid while state is 1
    std::uint64_t text_length;
    // 1 when bodies holds the parts of a received multipart body: they are
    // framed again when written, with or without Mime-Version. A body built
    // whole (already framed) leaves it 0.
    std::int32_t parts;
};

// Working context of one parse or build. Its operations belong to the access
// layer; users zero it, so every block comes from the thread arena.
struct sip_msg_ctx {
    sip_arena arena;
    sip_message* msg;
};

// A message with every list present and empty, state 3.
int sip_message_init(sip_message** out, sip_arena* arena);

// Zeroed records whose list fields already point to empty lists.
int sip_uri_init(sip_uri** out, sip_arena* arena);
int sip_name_addr_init(sip_name_addr** out, sip_arena* arena);
int sip_via_init(sip_via** out, sip_arena* arena);
int sip_param_init(sip_param** out, sip_arena* arena);
int sip_call_id_init(sip_call_id** out, sip_arena* arena);
int sip_cseq_init(sip_cseq** out, sip_arena* arena);
int sip_content_type_init(sip_content_type** out, sip_arena* arena);
int sip_value_init(sip_value** out, sip_arena* arena);
int sip_element_init(sip_element** out, sip_arena* arena);
int sip_auth_challenge_init(sip_auth_challenge** out, sip_arena* arena);
int sip_auth_credentials_init(sip_auth_credentials** out, sip_arena* arena);
int sip_auth_info_init(sip_auth_info** out, sip_arena* arena);
int sip_body_init(sip_body** out, sip_arena* arena);

// Empty the record's lists and clear its pointers; memory returns only with
// the arena. Null is ignored.
void sip_name_addr_free(sip_name_addr* record);
void sip_body_free(sip_body* body);

// The user and the display name with their counted lengths: a NUL that
// arrived escaped (%00) or as a quoted pair is part of them.
std::size_t sip_uri_user_length(const sip_uri* uri);
std::size_t sip_name_addr_display_length(const sip_name_addr* na);

// Removes every Via; the list stays, empty. State 2.
int sip_message_clear_vias(sip_message* msg);

// Marks the message changed, so the serialiser writes it again.
inline void sip_message_changed(sip_message* msg) { if (msg) msg->state = SIP_MSG_STATE_CHANGED; }

// --- text routines shared by the parsers

// Removes leading and trailing spaces, tabs, CR and LF in place; -1 for null.
int sip_trim(char* text);

// Copies at most n characters of the text without its surrounding spaces,
// tabs, CR and LF and zero-fills the rest of the n destination bytes. Like
// strncpy, a text of n characters or more leaves no terminator inside the n
// bytes: give it an arena block of n bytes, whose extra zero byte ends it.
// -1 for a null destination or text.
int sip_trim_copy(char* dest, const char* text, int n);

// Copies the text before the first separator of the current line into a new
// block and points rest behind the separator. -1 when a CR, LF or the end comes
// first (unless the separator is that CR or LF), or when the token is empty.
int sip_next_token(char** dest, const char* text, int separator, const char** rest, sip_arena* arena);

// The first double quote at or after text that is not preceded by an odd
// number of backslashes (counted back to text, never before it), or null.
const char* sip_find_quote(const char* text);
char* sip_find_quote(char* text);
// The same within [text, end), where a quoted pair may carry any octet.
const char* sip_find_quote_in(const char* text, const char* end);

// 1 when the text holds a CR or LF, else 0 (also for null). Values that the
// program hands in go through this before they become part of a header line,
// so no text can smuggle a line of its own into a message.
int sip_has_line_break(const char* text);
