#pragma once
#include <cstdint>

#include "runtime/CQuorString.h"

// The inline key of an SDES crypto attribute (RFC 4568) for the suite
// AES_CM_128_HMAC_SHA1_80: a 16-byte master key followed by a 14-byte master
// salt, in standard Base64 (A-Z, a-z, 0-9, "+", "/"), 40 characters.
constexpr int kSdesMasterKeyBytes = 16;
constexpr int kSdesMasterSaltBytes = 14;
constexpr int kSdesKeySaltBytes = kSdesMasterKeyBytes + kSdesMasterSaltBytes;   // 30
constexpr const char* kSdesCryptoSuite = "AES_CM_128_HMAC_SHA1_80";

// Standard Base64 of the bytes, padded with "=" to a multiple of four.
CQuorString sdes_base64_encode(const uint8_t* data, int length);

// Decodes the key-salt part of an inline key into out, writing at most
// capacity bytes. Decoding stops at the first character outside the alphabet
// ("=" padding, the "|" before a lifetime or key index, a line end) or at the
// end of the text; the bytes past capacity are not kept. Returns the number of
// bytes decoded (which may exceed capacity), or -1 for a null text or when
// the characters do not form whole bytes.
int sdes_base64_decode(const char* text, uint8_t* out, int capacity);

// A new inline key: 30 bytes from the cryptographically secure generator, as
// 40 Base64 characters. Empty when the generator fails, so that no guessable
// key is ever announced.
CQuorString sdes_make_inline_key();

// The value of the SDES crypto attribute for the suite with that inline key:
// "1 AES_CM_128_HMAC_SHA1_80 inline:<key>".
CQuorString sdes_crypto_attribute(const char* inlineKey);
