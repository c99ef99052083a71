// The SDP codec on arbitrary text: a parse never reads past the text, and
// what parses writes back and parses again to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ai/webrtc_sdp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    webrtc_sdp* model = nullptr;
    if (webrtc_sdp_init(&model) != 0)
        return 0;
    if (webrtc_sdp_parse(model, text.c_str()) == 0) {
        char* out = nullptr;
        if (webrtc_sdp_write(model, &out) == 0) {
            webrtc_sdp* again = nullptr;
            if (webrtc_sdp_init(&again) == 0) {
                if (webrtc_sdp_parse(again, out) != 0)
                    std::abort();
                char* second = nullptr;
                if (webrtc_sdp_write(again, &second) != 0 || std::strcmp(out, second) != 0)
                    std::abort();
                webrtc_sdp_text_free(second);
                webrtc_sdp_free(again);
            }
            webrtc_sdp_text_free(out);
        }
    }
    webrtc_sdp_free(model);
    return 0;
}
