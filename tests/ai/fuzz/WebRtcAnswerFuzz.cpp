// The answer reader on arbitrary text: candidate lists stay paired.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ai/webrtc_offer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The copy supplies the terminating zero that the fuzzer's buffer lacks. A zero byte inside
    // the input ends the text there for the reader.
    const std::string text(reinterpret_cast<const char*>(data), size);
    QuorWebRTC::CQuorAnswerWebRTC answer;
    QuorWebRTC::webrtc_read_answer(text.c_str(), answer);
    if (answer.addresses.size() != answer.ports.size())
        std::abort();
    // The credentials are paired too: both empty or both set.
    if (answer.ufrag.IsEmpty() != answer.password.IsEmpty())
        std::abort();
    return 0;
}
