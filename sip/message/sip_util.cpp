/*
 * Small text helpers: formatted length, DTMF digit to event code, joining pieces in one
 * allocation, and hexadecimal digits. None of them keeps state between calls.
 */
#include "sip/message/sip_util.h"

#include <cstdarg>
#include <cstring>

#include "runtime/CQuorSysUtil.h"

int sip_format_length(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = CQuorSysUtil::FormatLengthV(format, args);
    va_end(args);
    return n;
}

bool sip_dtmf_digit_code(const char* text, int& code)
{
    unsigned value = 0;
    if (!CQuorSysUtil::ParseDigitDTMF(text, &value))
        return false;
    code = static_cast<int>(value);
    return true;
}

bool sip_join(CQuorString& out, std::initializer_list<std::string_view> pieces)
{
    std::size_t total = 0;
    for (std::string_view piece : pieces)
        total += piece.size();
    if (total >= static_cast<std::size_t>(CQuorString::kFormatLimit)) {
        out.Empty();
        return false;
    }
    // Built beside out, as the pieces may point into it.
    CQuorString joined;
    if (char* at = joined.AllocBuffer(static_cast<int>(total))) {
        for (std::string_view piece : pieces) {
            // An empty view may hold a null pointer, which memcpy must not be given even for zero
            // bytes.
            if (!piece.empty())
                std::memcpy(at, piece.data(), piece.size());
            at += piece.size();
        }
    }
    out = static_cast<CQuorString&&>(joined);
    return true;
}

int sip_hex_text(unsigned long long v, char* out)
{
    static const char kDigits[] = "0123456789abcdef";
    char reversed[16];
    int n = 0;
    // The body runs before the test, so 0 still gives "0". For 0x1f it stores 'f', then '1', and
    // the loop below turns them round to "1f".
    do {
        reversed[n++] = kDigits[v & 0xf];
        v >>= 4;
    } while (v != 0);
    for (int i = 0; i < n; ++i)
        out[i] = reversed[n - 1 - i];
    return n;
}
