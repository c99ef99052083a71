/*
 * Feeds one input to the three authentication header grammars, each parsed and written twice by
 * FuzzRoundTrip, first from the thread arena and then from the small buffer. Within a run the
 * three share one arena, which is not reset between them.
 */
#include "tests/sip/message/fuzz/SipFuzzCommon.h"

#include "sip/message/sip_auth.h"

namespace {

void Run(const char* text, sip_arena* arena)
{
    FuzzRoundTrip<sip_auth_challenge>(text, arena, sip_auth_challenge_init, sip_auth_challenge_parse,
                                  sip_auth_challenge_to_str);
    FuzzRoundTrip<sip_auth_credentials>(text, arena, sip_auth_credentials_init, sip_auth_credentials_parse,
                                    sip_auth_credentials_to_str);
    FuzzRoundTrip<sip_auth_info>(text, arena, sip_auth_info_init, sip_auth_info_parse, sip_auth_info_to_str);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto text = FuzzText(data, size);
    FuzzBothArenas(text.get(), Run);
    return 0;
}
