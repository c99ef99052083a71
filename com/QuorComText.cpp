/*
 * Converts text between UTF-16 BSTRs and UTF-8 strings. Each conversion measures the result,
 * allocates exactly that much and then fills it, so the measuring and the converting call must get
 * the same text and length.
 */
#include "com/QuorComText.h"

#include <cstring>
#include <string_view>

#include "runtime/QuorUtf.h"

namespace quor::com {

std::string BstrToUtf8(BSTR text)
{
    if (text == nullptr)
        return {};
    const UINT length = SysStringLen(text);
    std::size_t n = 0;
    while (n < length && text[n] != 0)
        ++n;
    return Utf16ToUtf8(text, static_cast<std::ptrdiff_t>(n));
}

BSTR Utf8ToBstr(const char* text, std::ptrdiff_t n)
{
    if (text == nullptr)
        text = "";
    const std::size_t bytes = n < 0 ? std::strlen(text) : static_cast<std::size_t>(n);
    const std::size_t units = QuorUtf::Utf16Length(text, bytes);
    // A BSTR's length prefix counts bytes in 32 bits: 0x3FFFFFFF units make 0x7FFFFFFE bytes, so
    // neither the cast to UINT nor the prefix overflows.
    if (units > 0x3FFFFFFFu)
        return nullptr;
    BSTR out = SysAllocStringLen(nullptr, static_cast<UINT>(units));
    if (out != nullptr)
        QuorUtf::Utf8ToUtf16(text, bytes, out);
    return out;
}

std::string Utf16ToUtf8(const char16_t* text, std::ptrdiff_t n)
{
    if (text == nullptr)
        return {};
    const std::size_t units = n < 0 ? std::u16string_view(text).size() : static_cast<std::size_t>(n);
    std::string out(QuorUtf::Utf8Length(text, units), '\0');
    QuorUtf::Utf16ToUtf8(text, units, out.data());
    return out;
}

}  // namespace quor::com
