/*
 * Converts GUIDs to and from their braced text. Both directions treat the first three fields as
 * numbers, highest digit first, so the text does not depend on the machine's byte order.
 */
#include "platform/com/ComBase.h"

#include <cstdio>

namespace quor::com {

void FormatGuid(const GUID& g, char out[39])
{
    std::snprintf(out, 39, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                  g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
}

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Negative, so it cannot be mistaken for a digit value of 0 to 15.
    return -1;
}

}  // namespace

bool ParseGuid(const char* text, std::size_t length, GUID& out)
{
    // {8-4-4-4-12}: dashes at 9, 14, 19 and 24, braces at 0 and 37.
    if (text == nullptr || length != 38 || text[0] != '{' || text[37] != '}')
        return false;
    std::uint8_t bytes[16];
    std::size_t n = 0;
    // Every group has an even number of digits, so a pair never straddles a dash and i + 1 stops
    // at 36, the last digit.
    for (std::size_t i = 1; i < 37;) {
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (text[i] != '-')
                return false;
            ++i;
            continue;
        }
        const int hi = HexDigit(text[i]);
        const int lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        // 'A' then '5' gives 10 << 4 | 5 = 0xA5.
        bytes[n++] = static_cast<std::uint8_t>(hi << 4 | lo);
        i += 2;
    }
    // Written only once all digits have passed, so a failed parse leaves out untouched. Widening
    // first keeps a top byte of 0x80 or more from overflowing int.
    out.Data1 = static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
                static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
    out.Data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
    out.Data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
    for (int i = 0; i < 8; ++i)
        out.Data4[i] = bytes[8 + i];
    return true;
}

}  // namespace quor::com
