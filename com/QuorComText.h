#pragma once
#include <cstddef>
#include <string>

#include "platform/com/ComAutomation.h"

// Text at the COM boundary: the engine's 8-bit text is UTF-8, the
// interface's is UTF-16 in BSTRs. Conversions never fail on ill-formed
// input; what cannot be carried (a lone surrogate, a broken UTF-8 sequence)
// becomes U+FFFD.
namespace quor::com {

// The BSTR's text up to its first NUL, as UTF-8; null gives "".
std::string BstrToUtf8(BSTR text);
// A new BSTR of n bytes of UTF-8 (n < 0: up to the terminator); null when
// out of memory.
BSTR Utf8ToBstr(const char* text, std::ptrdiff_t n);
// UTF-16 (n < 0: up to the terminator; null gives "") as UTF-8.
std::string Utf16ToUtf8(const char16_t* text, std::ptrdiff_t n);

}  // namespace quor::com
