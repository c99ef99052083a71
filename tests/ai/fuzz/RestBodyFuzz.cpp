// Response bodies of the AI service's REST interface into the request's
// reading: success or failure, and a failure's four texts always present.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ai/CQuorHtmlExLib.h"

namespace {

class Request : public QuorOpenHtml::CQuorHtmlExLib {
public:
    void Feed(const char16_t* body) { OnResponseBody(0, body, nullptr); }
    void Locate(const char* text) { OnLocation(0, text); }

protected:
    void OnSuccess(const char16_t* body, CQuorHtmlNode*) override
    {
        if (!body)
            std::abort();
    }
    void OnFailure(const char* message, const char* type, const char* code, const char* param, CQuorHtmlNode*) override
    {
        if (!message || !type || !code || !param)
            std::abort();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Request request;
    CQuorStringW converted;
    converted.SetUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    request.Feed(converted);
    std::vector<char16_t> units(size / 2 + 1, 0);
    if (size >= 2)
        std::memcpy(units.data(), data, (size / 2) * 2);
    request.Feed(units.data());
    const std::string location(reinterpret_cast<const char*>(data), size);
    request.Locate(location.c_str());
    // The call id never holds a '/'.
    if (request.GetCallId().Find('/') >= 0)
        std::abort();
    return 0;
}
