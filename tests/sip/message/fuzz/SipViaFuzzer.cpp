/*
 * Puts the input through a round trip of sip_via, then sets it as a Via on a fresh message.
 */
#include "tests/sip/message/fuzz/SipFuzzCommon.h"

#include "sip/message/sip_headers.h"

namespace {

void Run(const char* text, sip_arena* arena)
{
    FuzzRoundTrip<sip_via>(text, arena, sip_via_init, sip_via_parse, sip_via_to_str);
    sip_message* msg = nullptr;
    // The Vias are cleared only when both calls before succeeded.
    if (sip_message_init(&msg, arena) == 0 && sip_set_via(msg, text, arena) == 0)
        sip_message_clear_vias(msg);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto text = FuzzText(data, size);
    FuzzBothArenas(text.get(), Run);
    return 0;
}
