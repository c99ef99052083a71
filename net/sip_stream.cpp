#include "net/sip_stream.h"

#include <cstdint>

#include "runtime/CQuorSysUtil.h"

namespace {

constexpr std::uint64_t kLengthUnusable = 4294967295u;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Index of the first CR LF CR LF in text[0 .. n), or -1.
int FindEmptyLine(const char* text, int n)
{
    for (int i = 0; i + 3 < n; ++i) {
        if (text[i] == '\r' && text[i + 1] == '\n' && text[i + 2] == '\r' && text[i + 3] == '\n')
            return i;
    }
    return -1;
}

// Index of the next CR LF at or after pos, or end when none comes before it.
int FindLineEnd(const char* text, int pos, int end)
{
    for (int i = pos; i + 1 < end; ++i) {
        if (text[i] == '\r' && text[i + 1] == '\n')
            return i;
    }
    return end;
}

// When the header line text[pos .. lineEnd) is Content-Length (long or
// compact form, any case, white space allowed before the colon, RFC 3261
// sections 7.3.1 and 7.3.3), the index just behind its colon; else -1.
int ContentLengthValueStart(const char* text, int pos, int lineEnd)
{
    static const char kLong[] = "content-length";
    int i = pos;
    int k = 0;
    while (kLong[k] != 0 && i < lineEnd && CQuorString::LowerAscii(text[i]) == kLong[k]) {
        ++i;
        ++k;
    }
    if (kLong[k] != 0) {
        // Not the long name: the only other spelling is the single letter.
        if (CQuorString::LowerAscii(text[pos]) != 'l')
            return -1;
        i = pos + 1;
    }
    while (i < lineEnd && IsBlank(text[i]))
        ++i;
    if (i >= lineEnd || text[i] != ':')
        return -1;
    return i + 1;
}

// The announced body length, read from the value text[pos ..] of a header
// line up to the end of the header block, including folded continuation
// lines (RFC 3261 section 7.3.1). Blanks are dropped and the rest is read as
// an unsigned decimal number, which saturates at kLengthUnusable. A minus
// sign would wrap the reading round to a huge length, so a negative value is
// unusable outright.
std::uint64_t ReadLength(const char* text, int pos, int headerEnd)
{
    // More characters than this cannot change the reading: it has saturated.
    char value[32];
    int n = 0;
    for (int i = pos; i < headerEnd && n + 1 < static_cast<int>(sizeof value); ++i) {
        const char c = text[i];
        if (c == '\r' && i + 2 < headerEnd && text[i + 1] == '\n' && IsBlank(text[i + 2])) {
            i += 2;
            continue;
        }
        if (c == '\r' || c == '\n')
            break;
        if (!IsBlank(c))
            value[n++] = c;
    }
    value[n] = 0;
    if (value[0] == '-')
        return kLengthUnusable;
    return CQuorSysUtil::ScanUInt(value);
}

// Count of characters taken by CR LF pairs at the front of text[0 .. n).
int LeadingLineBreaks(const char* text, int n)
{
    int skip = 0;
    while (skip + 1 < n && text[skip] == '\r' && text[skip + 1] == '\n')
        skip += 2;
    return skip;
}

}  // namespace

CQuorString sip_stream_next_message(CQuorString& buffer)
{
    CQuorString result;
    const char* text = buffer.GetBuffer();
    const int length = buffer.GetLength();
    if (length == 0)
        return result;

    const int emptyLine = FindEmptyLine(text, length);
    if (emptyLine < 0)
        return result;

    if (emptyLine == 0) {
        // Keep-alives (RFC 5626 section 3.5.1) ahead of anything else.
        const int skip = LeadingLineBreaks(text, length);
        buffer.SetString(text + skip, length - skip);
        result = "\r\n";
        return result;
    }

    // Header lines start behind a CR LF; the first line of the block is the
    // start line (after any keep-alive line breaks) and is not a header. A
    // line that begins with white space continues the one before.
    const int headerEnd = emptyLine + 2;            // behind the CR LF of the last header line
    int lineStart = LeadingLineBreaks(text, headerEnd);
    lineStart = FindLineEnd(text, lineStart, headerEnd) + 2;
    int valueStart = -1;
    while (lineStart < headerEnd) {
        const int lineEnd = FindLineEnd(text, lineStart, headerEnd);
        if (!IsBlank(text[lineStart])) {
            valueStart = ContentLengthValueStart(text, lineStart, lineEnd);
            if (valueStart >= 0)
                break;
        }
        lineStart = lineEnd + 2;
    }
    if (valueStart < 0)
        return result;

    const std::uint64_t bodyLength = ReadLength(text, valueStart, headerEnd);
    if (bodyLength >= kLengthUnusable)
        return result;
    const std::uint64_t messageLength = static_cast<std::uint64_t>(emptyLine) + 4 + bodyLength;
    if (messageLength > static_cast<std::uint64_t>(length))
        return result;

    const int taken = static_cast<int>(messageLength);
    const int skip = LeadingLineBreaks(text, taken);
    result.SetString(text + skip, taken - skip);
    buffer.SetString(text + taken, length - taken);
    return result;
}
