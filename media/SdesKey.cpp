/*
 * Makes the key text of an SDES crypto attribute and converts between bytes and Base64. Key
 * creation draws random bytes, encodes them and wipes the raw copy; the attribute builder puts
 * such a text behind the tag and suite name. Encoder and decoder must agree on one alphabet, held
 * as a table for the first and as character ranges for the second.
 */
#include "media/SdesKey.h"

#include <openssl/crypto.h>

#include "platform/SecureRandom.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int DigitValue(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

CQuorString sdes_base64_encode(const uint8_t* data, int length)
{
    CQuorString result;
    if (!data || length <= 0)
        return result;
    // Each started group of three bytes takes four characters: 30 bytes give 40 without padding,
    // 16 give 24.
    const int chars = (length + 2) / 3 * 4;
    char* out = result.AllocBuffer(chars);
    if (!out)
        return result;
    int o = 0;
    for (int i = 0; i < length; i += 3) {
        const int rest = length - i;
        const uint32_t v = (uint32_t(data[i]) << 16) | (rest > 1 ? uint32_t(data[i + 1]) << 8 : 0) |
                           (rest > 2 ? uint32_t(data[i + 2]) : 0);
        out[o++] = kAlphabet[(v >> 18) & 63];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = rest > 1 ? kAlphabet[(v >> 6) & 63] : '=';
        out[o++] = rest > 2 ? kAlphabet[v & 63] : '=';
    }
    return result;
}

int sdes_base64_decode(const char* text, uint8_t* out, int capacity)
{
    if (!text)
        return -1;
    int produced = 0;
    uint32_t bits = 0;
    int nbits = 0;
    int digits = 0;
    for (const char* p = text; *p; ++p) {
        const int v = DigitValue(*p);
        if (v < 0)
            break;
        ++digits;
        bits = (bits << 6) | uint32_t(v);
        nbits += 6;
        if (nbits >= 8) {
            nbits -= 8;
            if (out && produced < capacity)
                out[produced] = uint8_t(bits >> nbits);
            ++produced;
            // Drops the bits already output, so at most 4 wait for the next digit and the
            // accumulator cannot overflow.
            bits &= (1u << nbits) - 1;
        }
    }
    // One digit alone carries only 6 bits: not a byte.
    if (digits % 4 == 1)
        return -1;
    // Two or three digits left over after the groups of four yield one or two bytes; their spare
    // low bits are dropped.
    return produced;
}

CQuorString sdes_make_inline_key()
{
    uint8_t key[kSdesKeySaltBytes];
    CQuorString text;
    if (quor::platform::SecureRandomBytes(key, sizeof key))
        text = sdes_base64_encode(key, sizeof key);
    // Runs after a generator failure too. A plain memset just before the return could be optimised
    // away.
    OPENSSL_cleanse(key, sizeof key);
    return text;
}

CQuorString sdes_crypto_attribute(const char* inlineKey)
{
    CQuorString value("1 ");
    value += kSdesCryptoSuite;
    value += " inline:";
    value += inlineKey ? inlineKey : "";
    return value;
}
