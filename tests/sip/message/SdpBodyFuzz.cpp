// Any text as a received SDP body: every question the server core asks of it
// answers without reading past the description, and what it answers is sane.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "media/CMediaCryptoSDES.h"
#include "runtime/CQuorCodecList.h"
#include "runtime/CQuorThreadArena.h"
#include "sip/message/sdp_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Parsing fails on a thread without an arena, so each input gets its own.
    CQuorScopedArena scope;
    // The copy adds the terminating zero that the raw input lacks; an input with a zero byte
    // inside is read only up to there.
    const std::string text(reinterpret_cast<const char*>(data), size);
    sdp_body body;
    sdp_body_init(&body);
    if (!sdp_body_parse(&body, text.c_str()))
        return 0;
    // Counts past the audio streams of most inputs, so the answer for an absent stream is
    // exercised too.
    for (int n = 0; n < 3; ++n) {
        CQuorCodecList codecs;
        int event = -1;
        sdp_body_get_audio_codecs(&body, n, codecs, &event);
        for (int i = 0; i < codecs.GetCount(); ++i) {
            int index = -1, type = -1;
            // The list may pair index 2 only with payload type 8 and index 3 only with type 0.
            if (!codecs.GetAt(i, index, type) || (index == 2 && type != 8) || (index == 3 && type != 0))
                std::abort();
        }
        int port = -1;
        if (sdp_body_get_audio_port(&body, n, &port) && (port < 0 || port > 65535))
            std::abort();
        CQuorString direction;
        sdp_body_get_direction(&body, n, direction);
        CMediaCryptoSDES crypto;
        unsigned tag = 0;
        bool keyed = sdp_body_get_audio_crypto(&body, n, crypto, &tag);
        // State -1 means that no key line could be read, which contradicts a true return.
        if (keyed && crypto.GetRemoteState() == -1)
            std::abort();
    }
    CQuorString address;
    sdp_body_get_connection_address(&body, address);
    sdp_body_is_sendonly(&body);
    return 0;
}
