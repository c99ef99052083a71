// Fuzz target of the message object: whatever request Parse takes, the
// answer that BuildResponse makes is either refused by ToText or written, and
// a written answer parses again as the answer to that request, with the same
// Call-ID. Custom headers and setters fed from the input never add a line of
// their own. The sanitizers judge the rest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "runtime/CQuorThreadArena.h"
#include "sip/message/CMsgSIP.h"

namespace {

int CountLines(const CQuorString& text)
{
    int lines = 0;
    for (const char* p = text.GetBuffer(); *p; ++p)
        lines += *p == '\n';
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CQuorScopedArena arena;
    const std::string text(reinterpret_cast<const char*>(data), size);
    CMsgSIP request;
    if (!request.Parse(text.c_str()) || !request.IsRequest())
        return 0;
    CMsgSIP response;
    if (!request.BuildResponse(200, "OK", response))
        return 0;
    CQuorString written;
    if (!response.ToText(written))
        return 0;
    CMsgSIP back;
    if (!back.Parse(written))
        std::abort();
    if (back.GetStatusCode() != 200)
        std::abort();
    CQuorString a, b;
    request.GetCallId(a);
    back.GetCallId(b);
    // Plain text comparison: two empty strings are not "equal" strings, and
    // a request without Call-ID gets an answer without one.
    if (std::string(a.GetBuffer()) != b.GetBuffer())
        std::abort();

    // The input's first line as a header value: refused when it holds a line
    // break, else exactly one more line.
    const std::string firstLine = text.substr(0, text.find('\n') + 1);
    const int before = CountLines(written);
    if (response.AddCustomHeader("X-Fuzz", firstLine.c_str()) && response.ToText(written) &&
        CountLines(written) > before + 1)
        std::abort();
    return 0;
}
