/*
 * Puts the fuzz input as text through a parse-and-write round trip of sip_uri by way of
 * FuzzBothArenas, then checks that sip_unescape undoes sip_escape for four escape sets.
 */
#include "tests/sip/message/fuzz/SipFuzzCommon.h"

#include "sip/message/sip_uri.h"

namespace {

void Run(const char* text, sip_arena* arena)
{
    FuzzRoundTrip<sip_uri>(text, arena, sip_uri_init, sip_uri_parse, sip_uri_to_str);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto text = FuzzText(data, size);
    FuzzBothArenas(text.get(), Run);
    // Escaping any text for any part and unescaping it gives the text back.
    CQuorScopedArena scope;
    sip_arena arena{};
    for (const char* set : {SIP_ESCAPE_USER, SIP_ESCAPE_PASSWORD, SIP_ESCAPE_PARAM, SIP_ESCAPE_HEADER}) {
        char* escaped = sip_escape(text.get(), set, &arena);
        if (!escaped)
            continue;
        // sip_unescape writes its result into the buffer it is given, so it gets a copy and
        // escaped stays whole.
        char* copy = sip_strdup(escaped, &arena);
        sip_unescape(copy);
        if (std::strcmp(copy, text.get()) != 0)
            FuzzFail("unescape does not undo escape", text.get(), copy);
    }
    return 0;
}
