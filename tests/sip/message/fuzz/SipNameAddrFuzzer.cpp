/*
 * Drives the name-addr grammar and several smaller header grammars with one input, first through
 * the round trip of FuzzRoundTrip, then through a message whose contact, to and accept setters
 * take the same text. All of them share the arena of the current run.
 */
#include "tests/sip/message/fuzz/SipFuzzCommon.h"

#include "sip/message/sip_headers.h"

namespace {

void Run(const char* text, sip_arena* arena)
{
    FuzzRoundTrip<sip_name_addr>(text, arena, sip_name_addr_init, sip_name_addr_from_str, sip_name_addr_to_str);
    // The smaller grammars of the same header family ride along.
    FuzzRoundTrip<sip_content_type>(text, arena, sip_content_type_init, sip_content_type_parse, sip_content_type_to_str);
    FuzzRoundTrip<sip_element>(text, arena, sip_element_init, sip_element_parse, sip_element_to_str);
    FuzzRoundTrip<sip_element>(text, arena, sip_element_init, sip_element_parse_info, sip_info_to_str);
    FuzzRoundTrip<sip_call_id>(text, arena, sip_call_id_init, sip_call_id_parse, sip_call_id_to_str);
    FuzzRoundTrip<sip_cseq>(text, arena, sip_cseq_init, sip_cseq_parse, sip_cseq_to_str);

    sip_message* msg = nullptr;
    if (sip_message_init(&msg, arena) < 0)
        return;
    // The setters' results are not checked: the loops below write whatever entries the lists hold,
    // and do nothing for an empty list.
    sip_set_contact(msg, text, arena);
    sip_set_to(msg, text, arena);
    sip_set_accept(msg, text, arena);
    for (sip_list_node* n = msg->contacts->head; n; n = n->next) {
        char* out = nullptr;
        sip_contact_to_str(static_cast<const sip_name_addr*>(n->element), &out, arena);
    }
    for (sip_list_node* n = msg->accepts->head; n; n = n->next) {
        char* out = nullptr;
        sip_accept_to_str(static_cast<const sip_content_type*>(n->element), &out, arena);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto text = FuzzText(data, size);
    FuzzBothArenas(text.get(), Run);
    return 0;
}
