#include "net/sip_stream.h"

#include <cstdint>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Index of the first CR LF CR LF in text[0 .. n), or -1.
std::ptrdiff_t FindEmptyLine(const char* text, std::size_t n)
{
    for (std::size_t i = 0; i + 3 < n; ++i) {
        if (text[i] == '\r' && text[i + 1] == '\n' && text[i + 2] == '\r' && text[i + 3] == '\n')
            return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
}

// Index of the next CR LF at or after pos, or end when none comes before it.
std::size_t FindLineEnd(const char* text, std::size_t pos, std::size_t end)
{
    for (std::size_t i = pos; i + 1 < end; ++i) {
        if (text[i] == '\r' && text[i + 1] == '\n')
            return i;
    }
    return end;
}

// When the header line text[pos .. lineEnd) is Content-Length (long or
// compact form, any case, white space allowed before the colon, RFC 3261
// sections 7.3.1 and 7.3.3), the index just behind its colon; else -1.
std::ptrdiff_t ContentLengthValueStart(const char* text, std::size_t pos, std::size_t lineEnd)
{
    static const char kLong[] = "content-length";
    std::size_t i = pos;
    int k = 0;
    while (kLong[k] != 0 && i < lineEnd && Lower(text[i]) == kLong[k]) {
        ++i;
        ++k;
    }
    if (kLong[k] != 0) {
        // Not the long name: the only other spelling is the single letter.
        if (Lower(text[pos]) != 'l')
            return -1;
        i = pos + 1;
    }
    while (i < lineEnd && IsBlank(text[i]))
        ++i;
    if (i >= lineEnd || text[i] != ':')
        return -1;
    return static_cast<std::ptrdiff_t>(i + 1);
}

enum class LengthRead { Number, NotANumber, Negative };

// The announced body length, read from the value text[pos ..] of a header
// line up to the end of the header block, including folded continuation
// lines (RFC 3261 section 7.3.1). Blanks around and between the digits are
// dropped; anything but digits makes the value unusable, and a value past
// any message this side frames saturates.
LengthRead ReadLength(const char* text, std::size_t pos, std::size_t headerEnd, std::uint64_t& value)
{
    value = 0;
    bool digits = false;
    bool minus = false;
    for (std::size_t i = pos; i < headerEnd; ++i) {
        const char c = text[i];
        if (c == '\r' && i + 2 < headerEnd && text[i + 1] == '\n' && IsBlank(text[i + 2])) {
            i += 2;
            continue;
        }
        if (c == '\r' || c == '\n')
            break;
        if (IsBlank(c))
            continue;
        if (c == '-' && !digits && !minus) {
            minus = true;
            continue;
        }
        if (!IsDigit(c))
            return LengthRead::NotANumber;
        digits = true;
        if (value < kSipStreamMessageMax * 10)
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (!digits)
        return LengthRead::NotANumber;
    return minus ? LengthRead::Negative : LengthRead::Number;
}

// Count of characters taken by CR LF pairs at the front of text[0 .. n).
std::size_t LeadingLineBreaks(const char* text, std::size_t n)
{
    std::size_t skip = 0;
    while (skip + 1 < n && text[skip] == '\r' && text[skip + 1] == '\n')
        skip += 2;
    return skip;
}

}  // namespace

SipStreamCut sip_stream_cut(std::string& buffer, std::string& out, const char*& reason)
{
    out.clear();
    reason = "";
    const char* text = buffer.data();
    const std::size_t length = buffer.size();
    if (length == 0)
        return SipStreamCut::None;

    const std::ptrdiff_t found = FindEmptyLine(text, length);
    if (found < 0)
        return SipStreamCut::None;
    const auto emptyLine = static_cast<std::size_t>(found);

    if (emptyLine == 0) {
        // Keep-alives (RFC 5626 section 3.5.1) ahead of anything else.
        buffer.erase(0, LeadingLineBreaks(text, length));
        return SipStreamCut::KeepAlive;
    }

    // Header lines start behind a CR LF; the first line of the block is the
    // start line (after any keep-alive line breaks) and is not a header. A
    // line that begins with white space continues the one before.
    const std::size_t headerEnd = emptyLine + 2;   // behind the CR LF of the last header line
    std::size_t lineStart = LeadingLineBreaks(text, headerEnd);
    lineStart = FindLineEnd(text, lineStart, headerEnd) + 2;
    std::ptrdiff_t valueStart = -1;
    bool twice = false;
    while (lineStart < headerEnd) {
        const std::size_t lineEnd = FindLineEnd(text, lineStart, headerEnd);
        if (!IsBlank(text[lineStart])) {
            const std::ptrdiff_t start = ContentLengthValueStart(text, lineStart, lineEnd);
            if (start >= 0) {
                // Two lengths leave the message's end unknown, whichever one
                // the sender meant (RFC 3261 section 7.3.1 allows one).
                if (valueStart >= 0)
                    twice = true;
                else
                    valueStart = start;
            }
        }
        lineStart = lineEnd + 2;
    }
    if (valueStart < 0)
        return SipStreamCut::None;

    std::uint64_t bodyLength = 0;
    const LengthRead read = ReadLength(text, static_cast<std::size_t>(valueStart), headerEnd, bodyLength);
    const std::uint64_t messageLength = static_cast<std::uint64_t>(emptyLine) + 4 + bodyLength;
    if (twice)
        reason = "Duplicate Content-Length";
    else if (read == LengthRead::Negative)
        reason = "Negative Content-Length";
    else if (read == LengthRead::NotANumber)
        reason = "Bad Content-Length";
    else if (messageLength > kSipStreamMessageMax)
        reason = "Content-Length Too Large";
    if (*reason) {
        out.assign(text, emptyLine + 4);
        return SipStreamCut::Fault;
    }
    if (messageLength > length)
        return SipStreamCut::None;

    const auto taken = static_cast<std::size_t>(messageLength);
    const std::size_t skip = LeadingLineBreaks(text, taken);
    out.assign(text + skip, taken - skip);
    buffer.erase(0, taken);
    return SipStreamCut::Message;
}

CQuorString sip_stream_next_message(CQuorString& buffer)
{
    CQuorString result;
    std::string bytes(buffer.GetBuffer(), static_cast<std::size_t>(buffer.GetLength()));
    std::string out;
    const char* reason = nullptr;
    switch (sip_stream_cut(bytes, out, reason)) {
    case SipStreamCut::KeepAlive:
        result = "\r\n";
        break;
    case SipStreamCut::Message:
        result.SetString(out.data(), static_cast<int>(out.size()));
        break;
    default:
        return result;
    }
    buffer.SetString(bytes.data(), static_cast<int>(bytes.size()));
    return result;
}
