#pragma once
#include "runtime/CQuorString.h"

// Text-to-text operations on header values for the server core: take a user,
// host and port out of a From or Contact, make a To from whatever was dialled,
// write Via values, build and answer digest challenges, read the Replaces of
// an attended transfer. Each takes its value apart with the codec's grammars
// in a 4,096-byte scratch area of its own and hands its results back as
// program strings; none keeps state, so all are safe on any thread. A value
// too large for the scratch area fails the operation with empty outputs.
//
// Ports are numbers: a port left out, or given as "0", reads as 5060. URI
// parameter lists travel as two string lists of equal length, names and
// values in step; an empty value stands for a parameter without "=".

// --- name-addr and URI values

// A name-addr made from a dial text: a service URN ("urn:service:sos") becomes
// <sip:sos@unknown>, a tel: number <sip:number@unknown>, a sip: or sips: URI is
// put in angle brackets, a text holding "<sip:" or "<sips:" is kept as it is,
// anything else (number, user@host, host) becomes <sip:text>.
void sip_dial_text_to_name_addr(const char* text, CQuorString& out);
// True when that conversion keeps the text as it is: the readers below then
// parse the text itself.
bool sip_dial_text_is_name_addr(const char* text);

// Everything the name-addr parse yields, for callers that need more than the
// narrow forms below give (port_given tells a port left out from 5060).
struct sip_name_addr_info {
    CQuorString scheme;
    CQuorString host;
    int port = 5060;
    bool port_given = false;
    CQuorString user;                // cut at its first ";"
    CQuorString display;             // without surrounding double quotes
    CQuorString maddr;               // first URI parameter "maddr", ASCII case folded
    CQuorString transport;           // first URI parameter "transport"
    CQuorStringList param_names;     // every URI parameter, in order
    CQuorStringList param_values;
};
bool sip_name_addr_parse_info(const char* text, sip_name_addr_info& out);

// What the server asks of a received To, From or Contact again and again,
// read once from the header as its message's parse left it: the same user,
// display name, host and port that the readers below give for the header's
// text. ok is false, with the rest empty and port 5060, for a name-addr
// without a URI.
struct sip_name_addr_pieces {
    bool ok = false;
    CQuorString user;       // cut at its first ";"
    CQuorString display;    // without surrounding double quotes
    CQuorString host;
    int port = 5060;
};
struct sip_name_addr;
void sip_name_addr_read_pieces(const sip_name_addr* na, sip_name_addr_pieces& out);

// The dial text made a name-addr and parsed; false with empty outputs when it
// does not parse as a name-addr with a URI.
bool sip_name_addr_parse(const char* text, CQuorString& host, int& port, CQuorString& user, CQuorString& display,
                         CQuorString& maddr, CQuorString& transport);
bool sip_name_addr_get_host_port(const char* text, CQuorString& host, int& port);
bool sip_name_addr_get_user_display(const char* text, CQuorString& user, CQuorString& display);
bool sip_name_addr_get_host_user(const char* text, CQuorString& host, int& port, CQuorString& user,
                                 CQuorString& display);
bool sip_name_addr_parse_params(const char* text, CQuorString& host, int& port, CQuorString& user,
                                CQuorString& display, CQuorStringList& names, CQuorStringList& values);

// "\"display\" <sip:user@host:port;params>" or "<sip:...>" without a display
// name; port 0 is left out. Always true; the result is empty when no URI can
// be written (no host).
bool sip_name_addr_build_params(const char* host, int port, const char* user, const char* display,
                                const CQuorStringList& names, const CQuorStringList& values, CQuorString& out);
bool sip_name_addr_build(const char* host, int port, const char* user, const char* display, CQuorString& out);
// With the parameters maddr and transport, in that order, for those not empty.
bool sip_name_addr_build_transport(const char* host, int port, const char* user, const char* display,
                                   const char* maddr, const char* transport, CQuorString& out);

// The text rewritten with display name, user, host, maddr and transport and
// no port (the To of an outgoing INVITE). False with an empty result when it
// does not parse.
bool sip_name_addr_normalize(const char* text, CQuorString& out);
// The text rewritten as a bare sip: URI: host, user and every URI parameter,
// the port only when it is not 5060; password, headers and user parameters
// dropped, "sips:" written as "sip:".
bool sip_request_uri_normalize(const char* text, CQuorString& out);

// The text before the first ";tag=" and everything behind it (later
// parameters included); without one, the whole text and an empty tag.
void sip_name_addr_split_tag(const char* text, CQuorString& before, CQuorString& tag);
// "%s;tag=%s", with a new tag when tag is empty; a text that already holds
// ";tag=" (ASCII case folded) comes back unchanged. A result of more than
// 2,047 characters gives an empty result.
void sip_name_addr_add_tag(const char* text, const char* tag, CQuorString& out);
// The same for a text that may carry the writer's mark (CQuorString::MarkText):
// a marked name-addr with a tag of token characters behind its parameters
// reads and writes as it stands, so out is marked too (when it is a heap
// string, the only kind that can carry a mark).
void sip_name_addr_add_tag(const CQuorString& text, const char* tag, CQuorString& out);
void sip_name_addr_add_new_tag(const char* text, CQuorString& out);

// --- Via values

// "SIP/2.0/<transport> <host>:<port>;branch=<branch>;rport[=<rport>][;received=<addr>]";
// rport -1 writes a bare rport. False with an empty result for an empty
// transport or host.
bool sip_via_build(const char* transport, const char* host, int port, const char* branch, const char* received,
                   int rport, CQuorString& out);
// rport (bare for -1) and received (when not empty) appended behind the
// Via's own parameters (RFC 3581 section 4).
bool sip_via_add_received(const char* via, const char* received, int rport, CQuorString& out);
bool sip_via_get_host_port(const char* via, CQuorString& host, int& port);
bool sip_via_get_host_port_branch(const char* via, CQuorString& host, int& port, CQuorString& branch);

// --- other values

// Number before the first space, method after it.
bool sip_cseq_split(const char* cseq, CQuorString& method, CQuorString& number);
// The target user of a Refer-To and the Call-ID, to-tag and from-tag of its
// Replaces URI header (RFC 3891); without a usable Replaces the three are
// empty and the result is still true. False when the Refer-To does not parse.
bool sip_refer_to_parse_replaces(const char* refer_to, CQuorString& user, CQuorString& call_id, CQuorString& to_tag,
                                 CQuorString& from_tag);

// Digest realm="<realm>", nonce="<nonce>"[, stale=true], algorithm=MD5,
// qop="auth": the server's challenge. qop lets the server tell a replayed
// answer from a new one by its nonce count (RFC 2617 section 3.2.1); stale
// tells the phone its nonce ran out and it may answer again unasked.
bool sip_build_www_authenticate(const char* realm, const char* nonce, CQuorString& out, bool stale = false);
// Digest credentials with algorithm MD5, the URI normalised as by
// sip_request_uri_normalize; qop and nc as bare tokens, the rest quoted,
// empty optional parts left out. The text goes to proxy_authorization when
// proxy is set (the answer to a 407), else to authorization; the other output
// is left as it was.
bool sip_build_authorization(bool proxy, const char* username, const char* uri, const char* realm, const char* nonce,
                             const char* qop, const char* nonce_count, const char* cnonce, const char* opaque,
                             const char* response, CQuorString& authorization, CQuorString& proxy_authorization);

// The digest response of RFC 2617 without qop, the URI as given: what a
// client the server challenged must send.
bool sip_digest_response(CQuorString& out, const char* username, const char* password, const char* method,
                         const char* uri, const char* realm, const char* nonce);
// The response with qop when answering a challenge: the URI normalised first
// (the form sip_build_authorization writes), the nonce count incremented, and
// the eight-digit nc and the new cnonce handed back for the credentials.
bool sip_digest_response_qop(CQuorString& out, const char* username, const char* password, const char* method,
                             const char* uri, const char* realm, const char* nonce, int& nonce_count,
                             const char* qop, CQuorString& nc_text, CQuorString& cnonce);
