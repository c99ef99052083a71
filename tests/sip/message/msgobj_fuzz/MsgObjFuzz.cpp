// Fuzz target of the message object: whatever request Parse takes, the
// answer that BuildResponse makes is either refused by ToText or written, and
// a written answer parses again as the answer to that request, with the same
// Call-ID. Custom headers and setters fed from the input never add a line of
// their own. The input's first line is also read as the challenge of a 401
// and of a 407: only a challenge in the header that the status names can be
// stale, and a stale one says so in its text. The sanitizers judge the rest.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cctype>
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

bool HasNoCase(std::string text, const char* word)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text.find(word) != std::string::npos;
}

// value as the WWW-Authenticate (www) or Proxy-Authenticate challenge of a
// response with that status.
void CheckChallenge(const std::string& value, int status, bool www)
{
    const std::string text = "SIP/2.0 " + std::to_string(status) + " Challenge\r\n"
                             "Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bKfz\r\n"
                             "From: <sip:a@example.com>;tag=1\r\n"
                             "To: <sip:a@example.com>;tag=2\r\n"
                             "Call-ID: fz\r\n"
                             "CSeq: 2 REGISTER\r\n" +
                             std::string(www ? "WWW-Authenticate: " : "Proxy-Authenticate: ") + value +
                             "\r\nContent-Length: 0\r\n\r\n";
    CMsgSIP response;
    if (!response.Parse(text.c_str()))
        return;
    if (!response.IsChallengeStale())
        return;
    if (www != (status == 401))
        std::abort();                            // stale read from the other challenge header
    if (!HasNoCase(value, "stale") || !HasNoCase(value, "true"))
        std::abort();
}

void CheckStale(const CMsgSIP& message, const std::string& text)
{
    if (!message.IsChallengeStale())
        return;
    const int status = message.GetStatusCode();
    if ((status != 401 && status != 407) || !HasNoCase(text, "stale"))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CQuorScopedArena arena;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string firstLine = text.substr(0, text.find('\n') + 1);
    const std::string value = firstLine.substr(0, firstLine.find_first_of("\r\n"));
    for (int status : {401, 407}) {
        CheckChallenge(value, status, true);
        CheckChallenge(value, status, false);
    }
    CMsgSIP request;
    if (!request.Parse(text.c_str()))
        return 0;
    CheckStale(request, text);
    if (!request.IsRequest())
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
    const int before = CountLines(written);
    if (response.AddCustomHeader("X-Fuzz", firstLine.c_str()) && response.ToText(written) &&
        CountLines(written) > before + 1)
        std::abort();
    return 0;
}
