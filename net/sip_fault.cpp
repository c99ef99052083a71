#include "net/sip_fault.h"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

using std::string_view;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(string_view a, string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    }
    return true;
}

string_view Trim(string_view s)
{
    while (!s.empty() && (IsBlank(s.front()) || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

enum Name { kVia, kFrom, kTo, kCallId, kCSeq, kContentLength, kOther };

// The compact forms the checks know (RFC 3261 section 7.3.3).
Name CompactName(char letter)
{
    switch (letter) {
    case 'v': return kVia;
    case 'f': return kFrom;
    case 't': return kTo;
    case 'i': return kCallId;
    case 'l': return kContentLength;
    default: return kOther;
    }
}

// Which of the headers the checks look at the name is, in its full or its
// compact form, ASCII case folded. Every request's headers pass here, so the
// name is told by its length and first letter and then compared once.
Name NameOf(string_view name)
{
    if (name.empty())
        return kOther;
    const char first = Lower(name.front());
    struct Candidate {
        Name name;
        const char* full;
    };
    Candidate c{kOther, ""};
    switch (name.size()) {
    case 1: return CompactName(first);
    case 2: c = {kTo, "to"}; break;
    case 3: c = {kVia, "via"}; break;
    case 4: c = first == 'f' ? Candidate{kFrom, "from"} : Candidate{kCSeq, "cseq"}; break;
    case 7: c = {kCallId, "call-id"}; break;
    case 14: c = {kContentLength, "content-length"}; break;
    default: return kOther;
    }
    return EqualsNoCase(name, c.full) ? c.name : kOther;
}

// One header of the block: its name, its value (continuation lines joined
// in), the text of the whole line or lines as they came, and which of the
// checked headers it is.
struct Header {
    string_view name;
    string_view value;
    string_view raw;
    Name kind = kOther;
};

// The start line and the headers of the block that ends at the first empty
// line (or at the end of the text). Lines end at CR LF, CR or LF.
struct Block {
    string_view startLine;
    std::vector<Header> headers;
    std::size_t bodyStart = 0;                  // behind the empty line; the length when there is none
    bool hasEmptyLine = false;
};

// The end of the line that starts at pos (the index of its CR or LF, or
// the length) and the start of the next line.
std::size_t LineEnd(string_view text, std::size_t pos, std::size_t& next)
{
    // Lines end at LF almost always: the LF is found first, then a CR
    // before it (which may end the line on its own).
    const char* const start = text.data() + pos;
    const std::size_t rest = text.size() - pos;
    const void* lf = std::memchr(start, '\n', rest);
    const std::size_t lfAt = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - start) : rest;
    const void* cr = std::memchr(start, '\r', lfAt);
    const std::size_t i = pos + (cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - start) : lfAt);
    next = i;
    if (next < text.size() && text[next] == '\r')
        ++next;
    if (next < text.size() && text[next] == '\n')
        ++next;
    return i;
}

Block ReadBlock(string_view text)
{
    Block b;
    // Room for the headers of an ordinary request in one small allocation.
    b.headers.reserve(16);
    std::size_t next = 0;
    std::size_t end = LineEnd(text, 0, next);
    b.startLine = text.substr(0, end);
    std::size_t pos = next;
    while (pos < text.size()) {
        end = LineEnd(text, pos, next);
        if (end == pos) {
            b.hasEmptyLine = true;
            b.bodyStart = next;
            return b;
        }
        // A line that starts with white space continues the header before it.
        if (IsBlank(text[pos]) && !b.headers.empty()) {
            Header& h = b.headers.back();
            const char* start = h.raw.data();
            h.raw = string_view(start, static_cast<std::size_t>(text.data() + end - start));
            const char* vstart = h.value.data();
            h.value = string_view(vstart, static_cast<std::size_t>(text.data() + end - vstart));
        } else {
            string_view line = text.substr(pos, end - pos);
            const std::size_t colon = line.find(':');
            Header h;
            h.raw = line;
            if (colon != string_view::npos) {
                h.name = Trim(line.substr(0, colon));
                h.value = line.substr(colon + 1);
            } else {
                h.name = Trim(line);
            }
            h.kind = NameOf(h.name);
            b.headers.push_back(h);
        }
        pos = next;
    }
    b.bodyStart = text.size();
    return b;
}

// The request line's method, URI and version; false when the line is no
// request line (a status line, or one without its two spaces).
bool SplitRequestLine(string_view line, string_view& method, string_view& uri, string_view& version)
{
    if (line.size() >= 4 && line.substr(0, 4) == "SIP/")
        return false;
    const std::size_t sp1 = line.find(' ');
    if (sp1 == string_view::npos || sp1 == 0)
        return false;
    const std::size_t sp2 = line.find(' ', sp1 + 1);
    if (sp2 == string_view::npos)
        return false;
    method = line.substr(0, sp1);
    uri = Trim(line.substr(sp1 + 1, sp2 - sp1 - 1));
    version = Trim(line.substr(sp2 + 1));
    // Text that only happens to hold two spaces is no request line: the
    // method is a token, the URI has a scheme and the version names SIP.
    for (char c : method) {
        if (!(IsDigit(c) || (Lower(c) >= 'a' && Lower(c) <= 'z') || std::strchr("-.!%*_+`'~", c)))
            return false;
    }
    const std::size_t colon = uri.find(':');
    return colon != string_view::npos && colon > 0 && version.size() > 4 && version.substr(0, 4) == "SIP/";
}

// Calls piece(text) for each piece of a header value at commas outside
// quoted strings, trimmed, until it returns false; false then.
template <typename Piece>
bool EachCommaPiece(string_view value, Piece piece)
{
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '\\' && quoted) {
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            if (!piece(Trim(value.substr(start, i - start))))
                return false;
            start = i + 1;
        }
    }
    return piece(Trim(value.substr(start)));
}

// The first piece of a header value before a comma outside quoted strings.
string_view FirstCommaPiece(string_view value)
{
    string_view first;
    EachCommaPiece(value, [&](string_view piece) {
        first = piece;
        return false;
    });
    return first;
}

// A Via value's sent-by port: false when one is given and is no number
// from 1 to 65535 (RFC 3261 section 25.1).
bool ViaPortSound(string_view via)
{
    // sent-protocol, white space, sent-by, then parameters or a comment.
    std::size_t i = 0;
    for (int slashes = 0; i < via.size() && slashes < 2; ++i) {
        if (via[i] == '/')
            ++slashes;
    }
    while (i < via.size() && !IsBlank(via[i]))
        ++i;
    while (i < via.size() && IsBlank(via[i]))
        ++i;
    std::size_t end = i;
    if (end < via.size() && via[end] == '[') {
        while (end < via.size() && via[end] != ']')
            ++end;
    }
    while (end < via.size() && via[end] != ';' && via[end] != '(' && !IsBlank(via[end]))
        ++end;
    string_view sentBy = via.substr(i, end - i);
    const std::size_t bracket = sentBy.rfind(']');
    const std::size_t colon = sentBy.rfind(':');
    if (colon == string_view::npos || (bracket != string_view::npos && colon < bracket))
        return true;
    string_view port = Trim(sentBy.substr(colon + 1));
    if (port.empty() || port.size() > 5)
        return false;
    std::uint32_t n = 0;
    for (char c : port) {
        if (!IsDigit(c))
            return false;
        n = n * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return n >= 1 && n <= 65535;
}

// RFC 3261 section 20.16: a CSeq is a number of at most 32 bits and the
// method.
bool CSeqSound(string_view value, string_view method, bool& methodDiffers)
{
    methodDiffers = false;
    value = Trim(value);
    std::size_t i = 0;
    std::uint64_t n = 0;
    while (i < value.size() && IsDigit(value[i])) {
        n = n * 10 + static_cast<std::uint64_t>(value[i] - '0');
        if (n > 0xffffffffu)
            return false;
        ++i;
    }
    // The number and the method are apart by white space, which a folded
    // line's line break is part of (RFC 3261 section 7.3.1).
    if (i == 0 || i >= value.size() || !(IsBlank(value[i]) || value[i] == '\r' || value[i] == '\n'))
        return false;
    string_view cseqMethod = Trim(value.substr(i));
    methodDiffers = cseqMethod != method;
    return !cseqMethod.empty();
}

// The top Via value with received and the source port in its rport: a bare
// rport is filled in place, one that has a value stays, and one is added
// only when there was none, so the client never sees two.
std::string MarkTopVia(string_view via, const char* sourceIP, int sourcePort)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= via.size(); ++i) {
        if (i == via.size() || via[i] == ';') {
            parts.emplace_back(Trim(via.substr(start, i - start)));
            start = i + 1;
        }
    }
    const std::string port = std::to_string(sourcePort);
    bool rport = false;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::size_t eq = parts[i].find('=');
        const string_view name = Trim(string_view(parts[i]).substr(0, eq));
        if (!EqualsNoCase(name, "rport"))
            continue;
        const bool empty = eq == std::string::npos || Trim(string_view(parts[i]).substr(eq + 1)).empty();
        if (empty && !rport)
            parts[i] = "rport=" + port;
        rport = true;
    }
    if (!rport)
        parts.push_back("rport=" + port);
    if (sourceIP && *sourceIP)
        parts.push_back(std::string("received=") + sourceIP);
    std::string out = parts.front();
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (parts[i].empty())
            continue;
        out += ";";
        out += parts[i];
    }
    return out;
}

}  // namespace

bool sip_request_fault(const char* text, std::size_t length, bool datagram, int& status, const char*& reason)
{
    status = 0;
    reason = "";
    if (!text || length == 0)
        return false;
    const string_view all(text, length);
    const Block block = ReadBlock(all);
    string_view method, uri, version;
    if (!SplitRequestLine(block.startLine, method, uri, version))
        return false;

    auto fault = [&](int code, const char* phrase) {
        status = code;
        reason = phrase;
        return true;
    };
    if (version != "SIP/2.0")
        return fault(505, "Version Not Supported");
    const std::size_t colon = uri.find(':');
    const string_view scheme = colon == string_view::npos ? string_view() : uri.substr(0, colon);
    if (!EqualsNoCase(scheme, "sip") && !EqualsNoCase(scheme, "sips"))
        return fault(416, "Unsupported URI Scheme");

    int counts[kOther] = {};
    const Header* seen[kOther] = {};
    for (const Header& h : block.headers) {
        const Name n = h.kind;
        if (n == kOther)
            continue;
        ++counts[n];
        if (!seen[n])
            seen[n] = &h;
        if (n == kVia && !EachCommaPiece(h.value, ViaPortSound))
            return fault(400, "Bad Via Port");
    }
    static const char* const kMissing[kOther] = {"Missing Via", "Missing From", "Missing To",
                                                 "Missing Call-ID", "Missing CSeq", nullptr};
    static const char* const kTwice[kOther] = {nullptr, "Duplicate From", "Duplicate To", "Duplicate Call-ID",
                                               "Duplicate CSeq", "Duplicate Content-Length"};
    // The answer echoes these headers, and the message object holds them as
    // text, which would end at the zero byte: the request could never be
    // answered. Refused here, where the answer is built from the octets.
    static const char* const kZero[kOther] = {"Zero Byte In Via", "Zero Byte In From", "Zero Byte In To",
                                              "Zero Byte In Call-ID", "Zero Byte In CSeq", nullptr};
    for (int n = kVia; n < kOther; ++n) {
        if (counts[n] == 0 && kMissing[n])
            return fault(400, kMissing[n]);
        if (counts[n] > 1 && kTwice[n])
            return fault(400, kTwice[n]);
    }
    for (const Header& h : block.headers) {
        const Name n = h.kind;
        if (n != kOther && kZero[n] && h.value.find('\0') != string_view::npos)
            return fault(400, kZero[n]);
    }
    bool methodDiffers = false;
    if (!CSeqSound(seen[kCSeq]->value, method, methodDiffers))
        return fault(400, "Bad CSeq");
    if (methodDiffers)
        return fault(400, "CSeq Method Mismatch");

    if (const Header* cl = seen[kContentLength]) {
        string_view value = Trim(cl->value);
        bool minus = false;
        if (!value.empty() && value.front() == '-') {
            minus = true;
            value = Trim(value.substr(1));
        }
        std::uint64_t n = 0;
        for (char c : value) {
            if (!IsDigit(c))
                return fault(400, "Bad Content-Length");
            if (n <= length)
                n = n * 10 + static_cast<std::uint64_t>(c - '0');
        }
        if (value.empty())
            return fault(400, "Bad Content-Length");
        if (minus)
            return fault(400, "Negative Content-Length");
        if (datagram && n > length - block.bodyStart)
            return fault(400, "Content-Length Exceeds Datagram");
    }
    return false;
}

bool sip_fault_answer(const char* text, std::size_t length, int status, const char* reason, const char* sourceIP,
                      int sourcePort, const char* toTag, std::string& out)
{
    out.clear();
    if (!text || length == 0)
        return false;
    const Block block = ReadBlock(string_view(text, length));
    string_view method, uri, version;
    if (!SplitRequestLine(block.startLine, method, uri, version))
        return false;

    out = "SIP/2.0 " + std::to_string(status) + " " + (reason ? reason : "") + "\r\n";
    bool topVia = true;
    for (const Header& h : block.headers) {
        const Name n = h.kind;
        if (n == kOther || n == kContentLength)
            continue;
        std::string line(h.raw);
        if (n == kVia && topVia) {
            topVia = false;
            // Only the first value of the first Via line is ours to mark
            // (RFC 3261 section 18.2.1, RFC 3581 section 4).
            const std::size_t comma = h.value.find(',');
            const string_view rest = comma == string_view::npos ? string_view() : h.value.substr(comma);
            line = std::string(h.name) + ": " + MarkTopVia(FirstCommaPiece(h.value), sourceIP, sourcePort);
            line += rest;
        } else if (n == kTo && status != 100 && toTag && *toTag) {
            std::string lowered;
            for (char c : h.value)
                lowered += Lower(c);
            // A tag inside the URI's angle brackets belongs to the URI.
            const std::size_t close = lowered.rfind('>');
            const std::size_t tag = lowered.find(";tag=", close == std::string::npos ? 0 : close);
            if (tag == std::string::npos)
                line = std::string(h.name) + ": " + std::string(Trim(h.value)) + ";tag=" + toTag;
        }
        out += line;
        out += "\r\n";
    }
    out += "Content-Length: 0\r\n\r\n";
    return true;
}
