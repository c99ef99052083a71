// Any text: the fragment check never reads past it, and its escaped form is
// always a fragment without line breaks, whatever bytes it holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/CQuorThreadArena.h"
#include "sip/message/sip_xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CQuorScopedArena scope;
    const std::string text(reinterpret_cast<const char*>(data), size);
    sip_xml_is_fragment(text.c_str(), "--unique-boundary-1");
    CQuorString escaped;
    sip_xml_escape(text.c_str(), escaped);
    if (!sip_xml_is_fragment(escaped) || std::strchr(escaped, '\r') || std::strchr(escaped, '\n') ||
        std::strchr(escaped, '<'))
        std::abort();
    return 0;
}
