/*
 * Converts text between UTF-8 and UTF-16 and checks either encoding by stepping through the input
 * one scalar value at a time. Two decoders do the reading: each takes a position and the input
 * length, hands back a scalar value and returns how many units it used, and the public functions
 * advance by that count. Each length function walks the input with the same decoder as its
 * converter, so a caller can size a buffer with the first and fill it with the second. The
 * converters take no buffer size, so that measuring step is what keeps their writes within bounds.
 */
#include "runtime/QuorUtf.h"

#include <cstdint>

namespace QuorUtf {
namespace {

// Decodes one scalar value at text[i] (i < n) and returns the bytes taken.
// On ill-formed input cp is the replacement character and the count is the
// length of the maximal subpart (at least 1).
std::size_t DecodeOne(const unsigned char* s, std::size_t i, std::size_t n, char32_t& cp)
{
    const unsigned char b0 = s[i];
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t need;
    // Only the second byte has a narrowed range, so a bad sequence is refused there. For ED A0 80
    // the A0 exceeds 9F, the call takes one byte, and A0 and 80 are then refused one by one: three
    // replacements.
    unsigned char lo = 0x80, hi = 0xBF;     // range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0)
            lo = 0xA0;                      // overlong below U+0800
        else if (b0 == 0xED)
            hi = 0x9F;                      // UTF-16 surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0)
            lo = 0x90;                      // overlong below U+10000
        else if (b0 == 0xF4)
            hi = 0x8F;                      // above U+10FFFF
    } else {
        cp = kReplacement;                  // continuation byte, C0, C1, F5..FF
        return 1;
    }
    std::size_t k = 1;
    for (; k <= need; ++k) {
        if (i + k >= n) {                   // truncated at the end of the input
            cp = kReplacement;
            return k;
        }
        const unsigned char b = s[i + k];
        const unsigned char l = k == 1 ? lo : 0x80;
        const unsigned char h = k == 1 ? hi : 0xBF;
        // The offending byte is not consumed, because it may start a character of its own: E2 82
        // 41 gives one replacement for two bytes, then "A".
        if (b < l || b > h) {
            cp = kReplacement;
            return k;
        }
        // Each continuation byte adds six bits: C3 A9 starts with cp 3 and ends at (3 << 6) | 0x29
        // = 0xE9.
        cp = (cp << 6) | (b & 0x3F);
    }
    return k;
}

// Reads one scalar value of UTF-16 at text[i] (i < n); an unpaired surrogate
// is the replacement character.
std::size_t ReadOne16(const char16_t* s, std::size_t i, std::size_t n, char32_t& cp)
{
    const char16_t u = s[i];
    if (u < 0xD800 || u > 0xDFFF) {
        cp = u;
        return 1;
    }
    // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A surrogate without its partner
    // takes one unit, so the unit after it is still read on its own.
    if (u <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
        cp = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(s[i + 1]) - 0xDC00);
        return 2;
    }
    cp = kReplacement;
    return 1;
}

// These limits must match the branches of Utf16ToUtf8, or Utf8Length would no longer give the size
// that it writes.
std::size_t Utf8Size(char32_t cp)
{
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

} // namespace

std::size_t Utf16Length(const char* text, std::size_t n)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    std::size_t out = 0;
    for (std::size_t i = 0; i < n;) {
        char32_t cp;
        i += DecodeOne(s, i, n, cp);
        out += cp >= 0x10000 ? 2 : 1;
    }
    return out;
}

std::size_t Utf8ToUtf16(const char* text, std::size_t n, char16_t* out)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    char16_t* o = out;
    for (std::size_t i = 0; i < n;) {
        char32_t cp;
        i += DecodeOne(s, i, n, cp);
        if (cp >= 0x10000) {
            // Leaves 20 bits, ten for each surrogate: 0x1F600 becomes 0xF600, which splits into
            // D83D and DE00.
            cp -= 0x10000;
            *o++ = static_cast<char16_t>(0xD800 + (cp >> 10));
            *o++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            *o++ = static_cast<char16_t>(cp);
        }
    }
    return static_cast<std::size_t>(o - out);
}

std::size_t Utf8Length(const char16_t* text, std::size_t n)
{
    std::size_t out = 0;
    for (std::size_t i = 0; i < n;) {
        char32_t cp;
        i += ReadOne16(text, i, n, cp);
        out += Utf8Size(cp);
    }
    return out;
}

std::size_t Utf16ToUtf8(const char16_t* text, std::size_t n, char* out)
{
    auto* o = reinterpret_cast<unsigned char*>(out);
    for (std::size_t i = 0; i < n;) {
        char32_t cp;
        i += ReadOne16(text, i, n, cp);
        if (cp < 0x80) {
            *o++ = static_cast<unsigned char>(cp);
        } else if (cp < 0x800) {
            *o++ = static_cast<unsigned char>(0xC0 | (cp >> 6));
            *o++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *o++ = static_cast<unsigned char>(0xE0 | (cp >> 12));
            *o++ = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
            *o++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        } else {
            *o++ = static_cast<unsigned char>(0xF0 | (cp >> 18));
            *o++ = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
            *o++ = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
            *o++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        }
    }
    return static_cast<std::size_t>(o - reinterpret_cast<unsigned char*>(out));
}

bool IsValidUtf8(const char* text, std::size_t n)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    for (std::size_t i = 0; i < n;) {
        // Tested before decoding, because DecodeOne reports an error with this same value; after
        // this test a kReplacement can only mean ill-formed input.
        if (s[i] == 0xEF && i + 2 < n && s[i + 1] == 0xBF && s[i + 2] == 0xBD) {
            i += 3;                          // a literal U+FFFD is well-formed
            continue;
        }
        char32_t cp;
        i += DecodeOne(s, i, n, cp);
        if (cp == kReplacement)
            return false;
    }
    return true;
}

bool IsValidUtf16(const char16_t* text, std::size_t n)
{
    for (std::size_t i = 0; i < n;) {
        // A real U+FFFD is skipped here for the same reason as in IsValidUtf8.
        if (text[i] == kReplacement) {
            ++i;
            continue;
        }
        char32_t cp;
        i += ReadOne16(text, i, n, cp);
        if (cp == kReplacement)
            return false;
    }
    return true;
}

} // namespace QuorUtf
