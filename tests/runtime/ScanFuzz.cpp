// Any text: ScanUInt agrees with the C library's 64-bit reader wherever that
// one does not wrap, saturates where it would, and a DTMF code is never above 16.
#include "runtime/CQuorSysUtil.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

bool IsBlank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

unsigned Reference(const char* text)
{
    const char* p = text;
    while (IsBlank(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    if (*p < '0' || *p > '9')
        return 0;
    errno = 0;
    // Only digits remain at p, so the C library reads the magnitude alone.
    const unsigned long long magnitude = std::strtoull(p, nullptr, 10);
    if (errno == ERANGE || magnitude > 0xffffffffull)
        return 0xffffffffu;
    const unsigned u = static_cast<unsigned>(magnitude);
    return negative ? 0u - u : u;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (CQuorSysUtil::ScanUInt(text.c_str()) != Reference(text.c_str()))
        std::abort();
    unsigned code = 99;
    if (CQuorSysUtil::ParseDigitDTMF(text.c_str(), &code) && code > 16)
        std::abort();
    return 0;
}
