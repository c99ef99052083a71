// Any bytes: the codec never reads past them, counts what it writes, and a
// well-formed input survives the round trip unchanged.
#include "runtime/QuorUtf.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    std::u16string wide(QuorUtf::Utf16Length(text, size), u'\0');
    if (QuorUtf::Utf8ToUtf16(text, size, wide.data()) != wide.size())
        std::abort();
    std::string back(QuorUtf::Utf8Length(wide.data(), wide.size()), '\0');
    if (QuorUtf::Utf16ToUtf8(wide.data(), wide.size(), back.data()) != back.size())
        std::abort();
    if (!QuorUtf::IsValidUtf8(back.data(), back.size()))
        std::abort();
    if (QuorUtf::IsValidUtf8(text, size) && (back.size() != size || std::memcmp(back.data(), text, size) != 0))
        std::abort();
    // The same bytes read as UTF-16 units.
    std::u16string units(size / 2, u'\0');
    std::memcpy(units.data(), data, units.size() * 2);
    std::string eight(QuorUtf::Utf8Length(units.data(), units.size()), '\0');
    QuorUtf::Utf16ToUtf8(units.data(), units.size(), eight.data());
    if (!QuorUtf::IsValidUtf8(eight.data(), eight.size()))
        std::abort();
    return 0;
}
