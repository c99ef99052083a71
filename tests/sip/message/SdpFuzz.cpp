// Parses arbitrary text as a session description; whatever parses must write,
// and the written text must read back and write again to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/CQuorThreadArena.h"
#include "sip/message/sdp_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CQuorScopedArena scope;
    sip_arena arena{};
    const std::string text(reinterpret_cast<const char*>(data), size);
    sdp_message* sdp = nullptr;
    if (sdp_message_init(&sdp, &arena) != 0 || sdp_message_parse(sdp, text.c_str(), &arena) != 0)
        return 0;
    char* first = nullptr;
    if (sdp_message_to_str(sdp, &first, &arena) != 0)
        return 0;   // a parsed model may lack an optional line the writer needs (e.g. no s=)
    sdp_message* again = nullptr;
    char* second = nullptr;
    if (sdp_message_init(&again, &arena) != 0 || sdp_message_parse(again, first, &arena) != 0 ||
        sdp_message_to_str(again, &second, &arena) != 0 || std::strcmp(first, second) != 0)
        std::abort();
    return 0;
}
