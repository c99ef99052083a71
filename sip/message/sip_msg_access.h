#pragma once

// The road between the codec's plain records and program strings: small
// operations over a sip_msg_ctx, each moving one header, one start-line part,
// one list or the body between a sip_message and CQuorString values.
//
// A user declares a context on its stack, zeroes it with sip_msg_ctx_init and
// gives it a message with sip_msg_create or sip_msg_parse. Every block then
// comes from the calling thread's arena and is gone after the current job,
// so nothing taken out of the message is kept: every output is copied into a
// program string or string list. A context without a message makes every
// operation fail (false, empty outputs).
//
// Parsed header names arrive lower-cased, so getters by name compare ASCII
// case-insensitively and as whole names. A received value listing several
// comma-separated items arrives as several headers of one name (except for
// the few the parser keeps whole, Expires and User-Agent among them); a
// getter by name returns the first. Texts that the program hands in never
// become header lines of their own: a value holding CR or LF is refused.
//
// The layer never sets Content-Length: the serialiser computes it.

#include <cstddef>

#include "runtime/CQuorDataBlock.h"
#include "runtime/CQuorString.h"
#include "sip/message/sip_header_values.h"
#include "sip/message/sip_identifiers.h"
#include "sip/message/sip_message.h"

// The one Allow value of every built message.
extern const char* const SIP_ALLOW_METHODS;  // "ACK, INFO, BYE, CANCEL, INVITE, NOTIFY, OPTIONS, REFER, REGISTER, MESSAGE, SUBSCRIBE"

// --- context and whole message

void sip_msg_ctx_init(sip_msg_ctx* ctx);
bool sip_msg_create(sip_msg_ctx* ctx);
// False for an empty text or one that does not parse; msg is then null.
bool sip_msg_parse(sip_msg_ctx* ctx, const char* text);
// The same over the first length bytes of text, which may hold zero bytes
// (a quoted string or a binary body): framing is by Content-Length alone.
bool sip_msg_parse(sip_msg_ctx* ctx, const char* text, std::size_t length);
// False, out unchanged, when the message cannot be written, also when its
// text would hold a zero byte (a body that carries one).
bool sip_msg_to_text(sip_msg_ctx* ctx, CQuorString& out);
// Copy in a new arena block; null for an empty text.
char* sip_arena_strdup(sip_msg_ctx* ctx, const char* text);

// --- start line

// Stores the code only when it is 100 to 699 (so 0 keeps a request); always true.
bool sip_msg_set_status(sip_msg_ctx* ctx, int code);
// True only when the code is 100 to 699.
bool sip_msg_get_status(sip_msg_ctx* ctx, int& code);
bool sip_msg_set_reason(sip_msg_ctx* ctx, const char* text);    // false when empty
bool sip_msg_get_reason(sip_msg_ctx* ctx, CQuorString& out);    // always true
bool sip_msg_set_method(sip_msg_ctx* ctx, const char* text);    // false when empty
bool sip_msg_get_method(sip_msg_ctx* ctx, CQuorString& out);    // true when not empty
// The URI is stored whatever its parse gave; the serialiser fails later on one
// it cannot write. Always true.
bool sip_msg_set_request_uri(sip_msg_ctx* ctx, const char* text);
bool sip_msg_get_request_uri(sip_msg_ctx* ctx, CQuorString& out);

// --- single-valued headers. A second Call-ID, CSeq, To or From is refused
// with false; an empty text sets nothing and gives true unless said otherwise.

bool sip_msg_set_call_id(sip_msg_ctx* ctx, const char* text);
bool sip_msg_get_call_id(sip_msg_ctx* ctx, CQuorString& out);
bool sip_msg_set_cseq(sip_msg_ctx* ctx, const char* text);       // "number method"
// text = number, one space, method.
bool sip_msg_get_cseq(sip_msg_ctx* ctx, CQuorString& text, CQuorString& method);
bool sip_msg_set_content_type(sip_msg_ctx* ctx, const char* text);
bool sip_msg_get_content_type(sip_msg_ctx* ctx, CQuorString& out);
// The name-addr with ";tag=" and the tag when the tag is not empty and the
// name-addr carries no tag of its own. False for an empty text, a second To
// or From, or a value that does not parse.
bool sip_msg_set_to(sip_msg_ctx* ctx, const char* name_addr, const char* tag);
bool sip_msg_set_from(sip_msg_ctx* ctx, const char* name_addr, const char* tag);
// The same for a name-addr this writer wrote (sip_msg_get_to, sip_msg_get_from),
// tag included: written again as it stands, without a parse. The text must
// outlive the context's serialising.
bool sip_msg_set_written_to(sip_msg_ctx* ctx, const char* name_addr);
bool sip_msg_set_written_from(sip_msg_ctx* ctx, const char* name_addr);
// text = the whole value, every parameter (the tag too) included; tag = the
// value of its first "tag" parameter, or empty.
bool sip_msg_get_to(sip_msg_ctx* ctx, CQuorString& text, CQuorString& tag);
bool sip_msg_get_from(sip_msg_ctx* ctx, CQuorString& text, CQuorString& tag);
// Removes every Contact, then adds the text unless it is empty ("*" allowed).
bool sip_msg_set_contact(sip_msg_ctx* ctx, const char* text);
bool sip_msg_get_contact(sip_msg_ctx* ctx, CQuorString& out);
// The pieces of To, From and the first Contact as the parse holds them
// (sip_name_addr_read_pieces); ok false when the message has none.
void sip_msg_read_to(sip_msg_ctx* ctx, sip_name_addr_pieces& out);
void sip_msg_read_from(sip_msg_ctx* ctx, sip_name_addr_pieces& out);
void sip_msg_read_contact(sip_msg_ctx* ctx, sip_name_addr_pieces& out);
// The value of the first "expires=" (ASCII case folded) anywhere in the
// written first Contact, up to the next ";" or the end; false when none.
bool sip_msg_get_contact_expires(sip_msg_ctx* ctx, CQuorString& out);
// The same read from a Contact text as sip_msg_get_contact gives it, for a
// caller that holds that text already and need not write the Contact again.
bool sip_contact_text_expires(const CQuorString& contact, CQuorString& out);

// --- list headers. Getters empty the list first and stop at the first value
// that cannot be written; setters skip entries that do not parse.

bool sip_msg_add_accepts(sip_msg_ctx* ctx, const CQuorStringList& values);
bool sip_msg_get_accepts(sip_msg_ctx* ctx, CQuorStringList& out);
bool sip_msg_add_accept_encodings(sip_msg_ctx* ctx, const CQuorStringList& values);
bool sip_msg_get_accept_encodings(sip_msg_ctx* ctx, CQuorStringList& out);
// Replaces every Via; topmost first.
bool sip_msg_set_vias(sip_msg_ctx* ctx, const CQuorStringList& values);
// The same for values this writer wrote (sip_msg_get_vias, sip_via_add_received):
// each is written again as it stands, without a parse. The values must
// outlive the context's serialising.
bool sip_msg_set_written_vias(sip_msg_ctx* ctx, const CQuorStringList& values);
bool sip_msg_get_vias(sip_msg_ctx* ctx, CQuorStringList& out);
bool sip_msg_set_record_routes(sip_msg_ctx* ctx, const CQuorStringList& values);
bool sip_msg_set_routes(sip_msg_ctx* ctx, const CQuorStringList& values);
bool sip_msg_get_record_routes(sip_msg_ctx* ctx, CQuorStringList& out);

// --- body

bool sip_msg_set_body(sip_msg_ctx* ctx, const char* text);      // empty: no body, true
// The same over length bytes, zero bytes included.
bool sip_msg_set_body(sip_msg_ctx* ctx, const char* bytes, std::size_t length);
bool sip_msg_get_body(sip_msg_ctx* ctx, CQuorString& out);      // the first body part
// The body as the message carries it, every octet (zero bytes too): for the
// parts of a received multipart body, the whole framed section (delimiters
// and part headers included, as the serialiser writes it), so a message
// built from it under the same Content-Type carries the same parts;
// otherwise the first body part. False, out empty, without a body.
bool sip_msg_get_body_section(sip_msg_ctx* ctx, CQuorDataBlock& out);

// --- other headers by name. A setter appends one (name, value) pair with the
// name as written below; an empty value changes nothing and gives true. A
// getter takes the first pair whose name matches, wherever it stands.

bool sip_msg_set_user_agent(sip_msg_ctx* ctx, const char* value);            // "User-Agent"
bool sip_msg_get_user_agent(sip_msg_ctx* ctx, CQuorString& out);
bool sip_msg_set_expires(sip_msg_ctx* ctx, const char* value);               // "Expires"
bool sip_msg_get_expires(sip_msg_ctx* ctx, CQuorString& out);
bool sip_msg_set_max_forwards(sip_msg_ctx* ctx, const char* value);          // "Max-Forwards"
bool sip_msg_set_rack(sip_msg_ctx* ctx, const char* value);                  // "RACK"
bool sip_msg_set_rseq(sip_msg_ctx* ctx, const char* value);                  // "RSeq"
bool sip_msg_get_rseq(sip_msg_ctx* ctx, CQuorString& out);
bool sip_msg_set_refer_to(sip_msg_ctx* ctx, const char* value);              // "Refer-To"
bool sip_msg_get_refer_to(sip_msg_ctx* ctx, CQuorString& out);
bool sip_msg_set_referred_by(sip_msg_ctx* ctx, const char* value);           // "Referred-By"
bool sip_msg_get_referred_by(sip_msg_ctx* ctx, CQuorString& out);
bool sip_msg_set_subscription_state(sip_msg_ctx* ctx, const char* value);    // "Subscription-state"
bool sip_msg_get_subscription_state(sip_msg_ctx* ctx, CQuorString& out);
bool sip_msg_set_event(sip_msg_ctx* ctx, const char* value);                 // "Event"
bool sip_msg_get_event(sip_msg_ctx* ctx, CQuorString& out);
bool sip_msg_set_require(sip_msg_ctx* ctx, const char* value);               // "Require"
bool sip_msg_get_require(sip_msg_ctx* ctx, CQuorString& out);
bool sip_msg_set_content_disposition(sip_msg_ctx* ctx, const char* value);   // "Content-Disposition"
// Any other header by name, for callers that need one the table lacks.
bool sip_msg_get_header(sip_msg_ctx* ctx, const char* name, CQuorString& out);

// --- fixed values and tests

bool sip_msg_set_allow(sip_msg_ctx* ctx);                 // one Allow value: SIP_ALLOW_METHODS
bool sip_msg_add_supported_100rel(sip_msg_ctx* ctx);      // ("Supported", "100rel")
bool sip_msg_add_require_100rel(sip_msg_ctx* ctx);        // ("Require", "100rel")
// True when any Supported (Require) header's value holds "100rel", ASCII case folded.
bool sip_msg_supports_100rel(sip_msg_ctx* ctx);
bool sip_msg_requires_100rel(sip_msg_ctx* ctx);

// --- authentication

bool sip_msg_add_www_authenticate(sip_msg_ctx* ctx, const char* text);
// Only the Proxy-Authorization when both are given (the answer to a 407);
// both empty: true; false when the given value does not parse.
bool sip_msg_set_authorization(sip_msg_ctx* ctx, const char* authorization, const char* proxy_authorization);
bool sip_msg_has_authorization(sip_msg_ctx* ctx);
// The fields of the first Authorization, surrounding double quotes removed.
bool sip_msg_get_credentials(sip_msg_ctx* ctx, CQuorString& username, CQuorString& realm, CQuorString& nonce,
                             CQuorString& uri, CQuorString& response);
// The qop, nc, cnonce and algorithm of the first Authorization, without quotes.
bool sip_msg_get_credential_qop(sip_msg_ctx* ctx, CQuorString& qop, CQuorString& nc, CQuorString& cnonce,
                                CQuorString& algorithm);
// From the first WWW-Authenticate (Proxy-Authenticate): realm, nonce and
// opaque without their quotes, qop = "auth" when any qop option is offered.
bool sip_msg_get_www_challenge(sip_msg_ctx* ctx, CQuorString& realm, CQuorString& qop, CQuorString& nonce,
                               CQuorString& opaque);
bool sip_msg_get_proxy_challenge(sip_msg_ctx* ctx, CQuorString& realm, CQuorString& qop, CQuorString& nonce,
                                 CQuorString& opaque);
// Whether the first WWW-Authenticate (proxy: Proxy-Authenticate) says
// stale=true (RFC 2617 section 3.2.1: the credentials were right, only the
// nonce had expired).
bool sip_msg_is_challenge_stale(sip_msg_ctx* ctx, bool proxy);

// --- custom headers

// Walks both lists in step until either ends; names and values are trimmed
// of surrounding blanks, CR and LF. A pair whose name trims to nothing, or
// whose name or value still holds a line break, is left out. False only when
// an allocation fails.
bool sip_msg_add_custom_headers(sip_msg_ctx* ctx, const CQuorStringList& names, const CQuorStringList& values);
