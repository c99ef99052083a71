#pragma once
#include <cstddef>

#include "runtime/CQuorString.h"

// Digest access authentication of RFC 2617 with the algorithm MD5 (RFC 1321),
// used both ways: the server checks the credentials of requests it challenged,
// and as a client it answers the 401 and 407 challenges of outside servers.
// Hex output is lower case throughout.

constexpr std::size_t kDigestHexLength = 32;        // an MD5 digest as hex
constexpr std::size_t kDigestCnonceSize = 33;       // room for a cnonce and its terminator
constexpr std::size_t kDigestNcSize = 9;            // eight hex digits and the terminator

// Working context of one response computation.
struct digest_ctx {
    // Writes the client nonce of a response with qop into out (size bytes,
    // terminator included). digest_ctx_init sets the default, "%x%x%x" of the
    // tick count and two random numbers; tests put a fixed one here.
    void (*make_cnonce)(char* out, std::size_t size);
};

void digest_ctx_init(digest_ctx* ctx);

// The response of RFC 2617 section 3.2.2.1 into response (33 bytes).
// When nonce_count is null or holds -1, or qop is empty, no qop is used and
// nc_text and cnonce (when given) are emptied. Otherwise a new cnonce is made,
// the count grows by one and is written as the eight hex digits of the nc
// value ("0000000a" for the tenth), and both enter the response exactly as
// returned. Null texts count as empty. 0, or -1 when the hash cannot be made
// (the response is then empty).
int digest_build_response(digest_ctx* ctx, char* response, const char* user, const char* password,
                          const char* method, const char* uri, const char* realm, const char* nonce,
                          int* nonce_count, const char* qop, char* nc_text, char* cnonce);

// The same with program strings: returns the 32-character response (empty
// when the hash cannot be made) and fills nc_text and cnonce.
CQuorString digest_calc_response(const char* user, const char* password, const char* method, const char* uri,
                                 const char* realm, const char* nonce, int& nonce_count, const char* qop,
                                 CQuorString& nc_text, CQuorString& cnonce);

// The response a challenged client must send, without qop: the server's own
// challenges offer none. The caller compares it case-sensitively.
bool digest_server_response(const char* user, const char* password, const char* method, const char* uri,
                            const char* realm, const char* nonce, CQuorString& out);

// MD5 of the bytes as 32 lower-case hex characters and a terminator; false
// when the hash cannot be made.
bool digest_md5_hex(const void* data, std::size_t length, char* hex);
