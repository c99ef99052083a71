// Fuzz target of the SIP message parser: any bytes either fail to parse or
// give a message that, when it can be written, is written as a text that
// parses again and is then written to the same text. The header value
// operations run on the same bytes as a text. The sanitizers judge the rest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/CQuorThreadArena.h"
#include "sip/message/sip_header_values.h"
#include "sip/message/sip_parser.h"
#include "sip/message/sip_serializer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CQuorScopedArena arena;
    if (size == 0 || sip_header_table_init() < 0)
        return 0;
    sip_arena a{};
    sip_message* msg = nullptr;
    if (sip_message_init(&msg, &a) < 0)
        return 0;
    if (sip_message_parse_text(msg, reinterpret_cast<const char*>(data), size, &a) == 0) {
        char* text = nullptr;
        std::uint64_t length = 0;
        if (sip_message_to_str(msg, &text, &length, &a) == 0) {
            sip_message* again = nullptr;
            if (sip_message_init(&again, &a) != 0)
                return 0;
            if (sip_message_parse_text(again, text, length, &a) != 0)
                std::abort();                    // accepted, written, and refused when read back
            char* text2 = nullptr;
            std::uint64_t length2 = 0;
            if (sip_message_to_str(again, &text2, &length2, &a) != 0 || length2 != length ||
                std::memcmp(text, text2, static_cast<std::size_t>(length)) != 0)
                std::abort();                    // the second writing lost or changed a field
        }
    }

    std::string value(reinterpret_cast<const char*>(data), size < 3000 ? size : 3000);
    CQuorString host, user, display, maddr, transport, out, branch, callId, toTag, fromTag;
    int port = 0;
    sip_name_addr_parse(value.c_str(), host, port, user, display, maddr, transport);
    sip_request_uri_normalize(value.c_str(), out);
    sip_name_addr_normalize(value.c_str(), out);
    sip_via_get_host_port_branch(value.c_str(), host, port, branch);
    sip_via_add_received(value.c_str(), "10.0.0.1", 5060, out);
    sip_refer_to_parse_replaces(value.c_str(), user, callId, toTag, fromTag);
    return 0;
}
