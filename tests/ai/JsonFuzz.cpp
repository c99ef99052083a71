// Data-channel and REST texts arrive as UTF-8 and are read as UTF-16: the
// fuzz input goes both ways (converted, and taken as raw 16-bit units).
#include "ai/JsonHelpers.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

void Exercise(const char16_t* text, int length)
{
    CQuorJsonDocument document;
    if (!JsonParseText(&document, text, length))
        return;
    CQuorString out;
    JsonGetStringA(&document, nullptr, "type", out);
    if (document.IsObject()) {
        if (document.HasMember(u"response"))
            JsonGetStringA(&document, &document[u"response"], "status", out);
    }
    CQuorStringW written;
    if (JsonToText(&document, written)) {
        CQuorJsonDocument again;
        JsonParseText(&again, written.GetBuffer(), written.GetLength());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CQuorStringW converted;
    converted.SetUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    Exercise(converted.GetBuffer(), converted.GetLength());
    std::vector<char16_t> units(size / 2);
    if (!units.empty())
        std::memcpy(units.data(), data, units.size() * 2);
    Exercise(units.data(), static_cast<int>(units.size()));
    return 0;
}
