#include "sip/message/sip_parser.h"

#include <cstdio>
#include <cstring>

#include "sip/message/sip_auth.h"
#include "sip/message/sip_headers.h"
#include "sip/message/sip_scan.h"
#include "sip/message/sip_uri.h"

namespace {

constexpr sip_header_entry kHeaderTable[SIP_HEADER_TABLE_SIZE] = {
    {"accept", &sip_set_accept},
    {"accept-encoding", &sip_set_accept_encoding},
    {"accept-language", &sip_set_accept_language},
    {"allow", &sip_set_allow},
    {"authentication-info", &sip_set_authentication_info},
    {"authorization", &sip_set_authorization},
    {"c", &sip_set_content_type},
    {"call-id", &sip_set_call_id},
    {"contact", &sip_set_contact},
    {"content-encoding", &sip_set_content_encoding},
    {"content-length", &sip_set_content_length},
    {"content-type", &sip_set_content_type},
    {"cseq", &sip_set_cseq},
    {"e", &sip_set_content_encoding},
    {"error-info", &sip_set_error_info},
    {"f", &sip_set_from},
    {"from", &sip_set_from},
    {"i", &sip_set_call_id},
    {"l", &sip_set_content_length},
    {"m", &sip_set_contact},
    {"mime-version", &sip_set_mime_version},
    {"proxy-authenticate", &sip_set_proxy_authenticate},
    {"proxy-authentication-info", &sip_set_proxy_authentication_info},
    {"proxy-authorization", &sip_set_proxy_authorization},
    {"record-route", &sip_set_record_route},
    {"route", &sip_set_route},
    {"t", &sip_set_to},
    {"to", &sip_set_to},
    {"v", &sip_set_via},
    {"via", &sip_set_via},
    {"www-authenticate", &sip_set_www_authenticate},
};

// Headers whose values are never cut at commas: their grammar allows commas
// (dates, quoted auth parameters, free text) or they are single-valued. Only
// the full names; the compact forms t, f and i are split like the rest.
const char* const kNoSplit[] = {
    "to", "date", "from", "cseq", "server", "call-id", "subject", "expires", "user-agent", "organization",
    "authorization", "www-authenticate", "proxy-authenticate", "authentication-info", "proxy-authorization",
    "proxy-authentication-info",
};

std::uint32_t HashName(const char* name)
{
    std::uint32_t h = 5381;
    for (const char* p = name; *p; ++p)
        h = h * 33u + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(*p)));
    return h;
}

struct HeaderIndex {
    int slots[SIP_HEADER_INDEX_SLOTS];
    bool collision = false;

    HeaderIndex()
    {
        for (int& s : slots)
            s = -1;
        for (int i = 0; i < SIP_HEADER_TABLE_SIZE; ++i) {
            int slot = static_cast<int>(HashName(kHeaderTable[i].name) % SIP_HEADER_INDEX_SLOTS);
            if (slots[slot] != -1)
                collision = true;
            else
                slots[slot] = i;
        }
    }
};

// Built once, by the first caller, under the language's guard for static
// locals; afterwards only read.
const HeaderIndex& Index()
{
    static const HeaderIndex index;
    return index;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsSpTab(char c) { return c == ' ' || c == '\t'; }
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// First CR or LF at or after p, or end. The next LF is found by memchr and
// kept in *lf (start it at null) for the following lines, and a CR is looked
// for only before it: a line costs two short vector scans, and a text of CR
// line ends without any LF is still read once.
const char* NextLineEnd(const char* p, const char* end, const char** lf)
{
    if (p >= end)
        return end;
    if (!*lf || *lf < p) {
        auto* found = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        *lf = found ? found : end;
    }
    auto* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(*lf - p)));
    return cr ? cr : *lf;
}

// Trims in place within [begin, end) and terminates; returns the new start.
char* TrimRange(char* begin, char* end)
{
    while (begin < end && IsBlank(*begin))
        ++begin;
    while (end > begin && IsBlank(end[-1]))
        --end;
    *end = 0;
    return begin;
}

// First CR or LF at or after p, or end.
char* FindLineEnd(char* p, const char* end, const char** lf)
{
    return const_cast<char*>(NextLineEnd(p, end, lf));
}

bool HasNul(const char* from, const char* to)
{
    return to > from && std::memchr(from, 0, static_cast<std::size_t>(to - from)) != nullptr;
}

// Stores a value that holds a NUL. Only a name-addr can keep one (inside its
// quoted display name); any other header refuses it, since its record
// holds zero-terminated texts.
int StoreWithNul(sip_message* msg, const char* name, const char* value, std::size_t length, sip_arena* arena)
{
    const sip_header_entry* entry = sip_header_find(name);
    if (!entry)
        return -1;
    sip_name_addr** single = nullptr;
    sip_list* list = nullptr;
    if (entry->setter == &sip_set_from)
        single = &msg->from;
    else if (entry->setter == &sip_set_to)
        single = &msg->to;
    else if (entry->setter == &sip_set_contact)
        list = msg->contacts;
    else if (entry->setter == &sip_set_route)
        list = msg->routes;
    else if (entry->setter == &sip_set_record_route)
        list = msg->record_routes;
    else
        return -1;
    if (single && *single)
        return -1;
    sip_name_addr* na = nullptr;
    if (sip_name_addr_init(&na, arena) < 0 || sip_name_addr_from_text(na, value, length, arena) < 0)
        return -1;
    if (single)
        *single = na;
    else if (sip_list_append(list, na, arena) < 0)
        return -1;
    sip_message_changed(msg);
    return 0;
}

// One trimmed piece of a header value, [begin, end) of the writable copy.
int StorePiece(sip_message* msg, const char* name, char* begin, char* end, sip_arena* arena)
{
    while (begin < end && IsBlank(*begin))
        ++begin;
    while (end > begin && IsBlank(end[-1]))
        --end;
    *end = 0;
    if (HasNul(begin, end))
        return StoreWithNul(msg, name, begin, static_cast<std::size_t>(end - begin), arena);
    return sip_set_header(msg, name, begin, arena);
}

// Past a URI in angle brackets at p, or null when the bracket is not closed
// (the '<' is then an ordinary character). A user part may carry a bare
// comma, and the name-addr form is what makes that legal (RFC 3261 section
// 7.3.1), so a comma between the brackets never separates two values.
const char* SkipBracketed(const char* p, const char* end)
{
    const void* close = std::memchr(p + 1, '>', static_cast<std::size_t>(end - p - 1));
    return close ? static_cast<const char*>(close) + 1 : nullptr;
}

// Past the quoted string or the URI in angle brackets that starts at p, as
// the comma rules pass over them; p itself when neither starts there, null
// when the quoted string is not closed.
const char* SkipQuotedOrBracketed(const char* p, const char* end)
{
    if (p < end && *p == '"') {
        const char* close = sip_find_quote_in(p + 1, end);
        return close ? close + 1 : nullptr;
    }
    if (p < end && *p == '<') {
        const char* past = SkipBracketed(p, end);
        return past ? past : p + 1;
    }
    return p;
}

// Whether cutting the value at its commas outside quoted strings and angle
// brackets gives only pieces the comma rules take whole: none empty, every
// quote closed and a last piece of two characters or more. An other header
// that does not split this way is kept whole, since its grammar is unknown
// here.
bool SplitsCleanly(const char* value, const char* end)
{
    const char* piece = value;
    for (const char* p = value;;) {
        const char* past = SkipQuotedOrBracketed(p, end);
        if (!past)
            return false;
        if (past != p) {
            p = past;
            continue;
        }
        if (p < end && *p != ',') {
            ++p;
            continue;
        }
        if (p - piece < (p == end ? 2 : 1))
            return false;
        if (p == end)
            return true;
        piece = ++p;
    }
}

// The comma rules over [value, end) of the writable copy; the name is lower
// case already.
int SplitAndStore(sip_message* msg, const char* name, char* value, char* end, sip_arena* arena)
{
    bool split = value && sip_find_in(value, end, ',');
    if (split)
        for (const char* n : kNoSplit)
            if (std::strcmp(n, name) == 0) {
                split = false;
                break;
            }
    if (split && !sip_header_find(name) && !SplitsCleanly(value, end))
        split = false;
    if (!split) {
        if (!value)
            return sip_set_header(msg, name, nullptr, arena);
        return StorePiece(msg, name, value, end, arena);
    }

    // Cut at every comma outside a quoted string and outside angle brackets.
    char* piece = value;
    char* p = value;
    for (;;) {
        const char* past = SkipQuotedOrBracketed(p, end);
        if (!past)
            return -1;
        if (past != p) {
            p = const_cast<char*>(past);
            continue;
        }
        if (p < end && *p != ',') {
            ++p;
            continue;
        }
        bool last = p == end;
        std::size_t n = static_cast<std::size_t>(p - piece);
        if (last) {
            if (n < 2)
                return 0;                        // a stray trailing piece is dropped
            return StorePiece(msg, name, piece, p, arena);
        }
        if (n == 0)
            return -1;                           // a leading comma or two in a row
        if (StorePiece(msg, name, piece, p, arena) < 0)
            return -1;
        piece = ++p;
    }
}

// Past one line end (CR LF, CR or LF) at p.
char* SkipLineEnd(char* p)
{
    if (*p == '\r')
        return p[1] == '\n' ? p + 2 : p + 1;
    if (*p == '\n')
        return p + 1;
    return p;
}

// Undoes folded header lines (RFC 3261 section 7.3.1) up to the end of the
// header block: the line break of a fold becomes spaces, so offsets stay as
// they were and the body is never touched.
void Unfold(char* p, const char* end)
{
    const char* lf = nullptr;
    for (;;) {
        // Only a line end can start a fold or end the header block; a NUL
        // (legal inside a quoted pair) does neither.
        p = const_cast<char*>(NextLineEnd(p, end, &lf));
        if (end - p < 4)
            return;
        if ((p[0] == '\r' && p[1] == '\n' && p[2] == '\r' && p[3] == '\n') || (p[0] == '\r' && p[1] == '\r') ||
            (p[0] == '\n' && p[1] == '\n'))
            return;
        bool fold = (p[0] == '\r' && p[1] == '\n' && IsSpTab(p[2])) || (IsLineEnd(p[0]) && IsSpTab(p[1]));
        if (!fold) {
            ++p;
            continue;
        }
        p[0] = ' ';
        p[1] = ' ';
        p += 2;
        while (IsSpTab(*p))
            *p++ = ' ';
    }
}

// Past one line end (CR LF, CR or LF) at p, never beyond stop.
const char* SkipLineEnd(const char* p, const char* stop)
{
    if (p < stop && *p == '\r')
        ++p;
    else if (p < stop && *p == '\n')
        return p + 1;
    else
        return p;
    if (p < stop && *p == '\n')
        ++p;
    return p;
}

// The decimal value of the leading digits; false when it overflows
// (a length never wraps to a small number).
bool ReadDecimal(const char* p, std::uint64_t& value)
{
    value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        std::uint64_t digit = static_cast<std::uint64_t>(*p - '0');
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    return true;
}

// Content-Length as a byte count: leading digits (none reads as 0); -1 for a
// negative value or one that overflows.
int ContentLength(const sip_message* msg, std::uint64_t& length)
{
    length = 0;
    if (!msg->content_length || !msg->content_length->value)
        return 0;
    const char* p = msg->content_length->value;
    while (IsBlank(*p))
        ++p;
    if (*p == '-')
        return -1;
    if (*p == '+')
        ++p;
    return ReadDecimal(p, length) ? 0 : -1;
}

const void* FindBytes(const char* begin, const char* end, const char* pattern, std::size_t n)
{
    if (begin >= end || static_cast<std::size_t>(end - begin) < n)
        return nullptr;
    return memmem(begin, static_cast<std::size_t>(end - begin), pattern, n);
}

int ParseMultipart(sip_message* msg, const char* body, const char* end, sip_arena* arena)
{
    const char* boundary = nullptr;
    int count = msg->content_type->params ? msg->content_type->params->count : 0;
    for (int i = 0; i < count; ++i) {
        auto* p = static_cast<sip_param*>(sip_list_get(msg->content_type->params, i));
        if (p && p->name && sip_equal_nocase(p->name, "boundary")) {
            boundary = p->value;
            break;
        }
    }
    if (!boundary || !boundary[0])
        return -1;
    std::size_t blen = std::strlen(boundary);
    if (boundary[0] == '"' && blen >= 2 && boundary[blen - 1] == '"') {
        ++boundary;
        blen -= 2;
    }
    if (blen == 0)
        return -1;
    // RFC 2046 section 5.1.1: every delimiter starts a line.
    char* sep = static_cast<char*>(sip_arena_alloc(static_cast<int>(blen) + 3, arena));
    if (!sep)
        return -1;
    sep[0] = '\n';
    sep[1] = '-';
    sep[2] = '-';
    std::memcpy(sep + 3, boundary, blen);
    std::size_t slen = blen + 3;

    auto* at = static_cast<const char*>(FindBytes(body, end, sep, slen));
    if (!at)
        return -1;
    for (;;) {
        const char* after = at + slen;
        if (end - after >= 2 && after[0] == '-' && after[1] == '-')
            return 0;                            // the closing delimiter
        auto* next = static_cast<const char*>(FindBytes(after, end, sep, slen));
        if (!next)
            return -1;
        // The part starts behind the delimiter and the line end after it.
        const char* begin = after < next ? after + 1 : after;
        if (begin < next && IsLineEnd(*begin))
            ++begin;
        const char* stop = next;
        if (stop > begin && stop[-1] == '\r')
            --stop;
        if (begin > stop)
            return -1;

        sip_body* part = nullptr;
        if (sip_body_init(&part, arena) < 0)
            return -1;
        const char* content = nullptr;
        if (sip_body_parse_headers(part, begin, stop, &content, arena) < 0)
            return -1;
        if (content >= stop)
            return -1;                           // a part must carry content
        std::uint64_t n = static_cast<std::uint64_t>(stop - content);
        if (n > static_cast<std::uint64_t>(INT32_MAX) - 64)
            return -1;
        part->data = static_cast<char*>(sip_arena_alloc_text(static_cast<int>(n), arena));
        if (!part->data)
            return -1;
        std::memcpy(part->data, content, static_cast<std::size_t>(n));
        part->length = n;
        if (sip_list_append(msg->bodies, part, arena) < 0)
            return -1;
        msg->parts = 1;
        sip_message_changed(msg);
        at = next;
    }
}

// The header lines of [text, end) of the writable copy, where a NUL is just
// another octet (the grammars decide where one may stand).
int ParseHeaders(sip_message* msg, char* text, char* end, char** body, sip_arena* arena)
{
    char* line = text;
    const char* lf = nullptr;
    for (;;) {
        if (line >= end) {
            *body = line;                        // no empty line: the text ended here
            return 0;
        }
        char* eol = FindLineEnd(line, end, &lf);
        if (eol >= end)
            return -1;                           // the text ends inside a header line
        if (eol == line) {
            *body = line;
            return 0;
        }
        char* nextLine = SkipLineEnd(eol);
        if (nextLine < end && IsSpTab(*nextLine))
            return -1;                           // a fold that was not undone
        char* colon = static_cast<char*>(std::memchr(line, ':', static_cast<std::size_t>(eol - line)));
        if (!colon || colon == line || HasNul(line, colon))
            return -1;
        char* name = TrimRange(line, colon);
        if (!name[0])
            return -1;
        for (char* p = name; *p; ++p)
            *p = sip_lower(*p);
        char* value = nullptr;
        char* valueEnd = nullptr;
        if (colon + 1 < eol) {
            value = colon + 1;
            valueEnd = eol;
            while (value < valueEnd && IsBlank(*value))
                ++value;
            while (valueEnd > value && IsBlank(valueEnd[-1]))
                --valueEnd;
            *valueEnd = 0;
        } else {
            *eol = 0;
        }
        if (SplitAndStore(msg, name, value, valueEnd, arena) < 0)
            return -1;
        line = nextLine;
    }
}

} // namespace

int sip_header_table_init()
{
    return Index().collision ? -1 : 0;
}

const sip_header_entry* sip_header_find(const char* lower_name)
{
    if (!lower_name)
        return nullptr;
    const HeaderIndex& index = Index();
    int slot = index.slots[HashName(lower_name) % SIP_HEADER_INDEX_SLOTS];
    if (slot < 0 || std::strcmp(kHeaderTable[slot].name, lower_name) != 0)
        return nullptr;
    return &kHeaderTable[slot];
}

int sip_add_other_header(sip_message* msg, const char* name, const char* value, sip_arena* arena)
{
    if (!msg || !name)
        return -1;
    auto* param = static_cast<sip_param*>(sip_arena_alloc(sizeof(sip_param), arena));
    if (!param)
        return -1;
    param->name = sip_strdup(name, arena);
    if (!param->name)
        return -1;
    sip_trim(param->name);
    if (value) {
        param->value = sip_strdup(value, arena);
        if (!param->value)
            return -1;
        sip_trim(param->value);
    }
    if (sip_list_append(msg->headers, param, arena) < 0)
        return -1;
    sip_message_changed(msg);
    return 0;
}

int sip_set_header(sip_message* msg, const char* name, const char* value, sip_arena* arena)
{
    if (!msg || !name)
        return -1;
    if (const sip_header_entry* entry = sip_header_find(name))
        return entry->setter(msg, value, arena) < 0 ? -1 : 0;
    return sip_add_other_header(msg, name, value, arena);
}

int sip_set_header_split(sip_message* msg, char* name, char* value, sip_arena* arena)
{
    if (!msg || !name)
        return -1;
    for (char* p = name; *p; ++p)
        *p = sip_lower(*p);
    return SplitAndStore(msg, name, value, value ? value + std::strlen(value) : nullptr, arena);
}

int sip_parse_request_line(sip_message* msg, char* text, char** next, sip_arena* arena)
{
    const char* lf = nullptr;
    char* eol = FindLineEnd(text, text + std::strlen(text), &lf);
    if (!*eol)
        return -1;                               // the text must hold a line end
    char* sp1 = static_cast<char*>(std::memchr(text, ' ', static_cast<std::size_t>(eol - text)));
    if (!sp1 || sp1 == text || eol - sp1 < 3)
        return -1;
    char* sp2 = static_cast<char*>(std::memchr(sp1 + 1, ' ', static_cast<std::size_t>(eol - sp1 - 1)));
    if (!sp2 || eol - sp2 < 2)
        return -1;
    msg->method = sip_strndup(text, static_cast<int>(sp1 - text), arena);
    char* uriText = sip_strndup(sp1 + 1, static_cast<int>(sp2 - sp1 - 1), arena);
    msg->version = sip_strndup(sp2 + 1, static_cast<int>(eol - sp2 - 1), arena);
    if (!msg->method || !uriText || !msg->version)
        return -1;
    sip_trim(uriText);
    if (!uriText[0])
        return -1;
    if (sip_uri_init(&msg->req_uri, arena) < 0 || sip_uri_parse(msg->req_uri, uriText, arena) < 0)
        return -1;
    sip_message_changed(msg);
    *next = SkipLineEnd(eol);
    return 0;
}

int sip_parse_status_line(sip_message* msg, char* text, char** next, sip_arena* arena)
{
    const char* lf = nullptr;
    char* eol = FindLineEnd(text, text + std::strlen(text), &lf);
    if (!*eol)
        return -1;
    char* sp1 = static_cast<char*>(std::memchr(text, ' ', static_cast<std::size_t>(eol - text)));
    if (!sp1 || sp1 == text)
        return -1;
    char* sp2 = static_cast<char*>(std::memchr(sp1 + 1, ' ', static_cast<std::size_t>(eol - sp1 - 1)));
    if (!sp2 || sp2 == sp1 + 1 || sp2 - sp1 - 1 > 9)
        return -1;
    int code = 0;
    for (char* p = sp1 + 1; p < sp2; ++p) {
        if (*p < '0' || *p > '9')
            return -1;
        code = code * 10 + (*p - '0');
    }
    if (code == 0)
        return -1;
    msg->version = sip_strndup(text, static_cast<int>(sp1 - text), arena);
    // The reason phrase may be empty (RFC 3261 section 25.1).
    msg->reason = sip_strndup(sp2 + 1, static_cast<int>(eol - sp2 - 1), arena);
    if (!msg->version || !msg->reason)
        return -1;
    msg->status_code = code;
    sip_message_changed(msg);
    *next = SkipLineEnd(eol);
    return 0;
}

int sip_parse_headers(sip_message* msg, char* text, char** body, sip_arena* arena)
{
    return text ? ParseHeaders(msg, text, text + std::strlen(text), body, arena) : -1;
}

int sip_set_body(sip_message* msg, const char* bytes, std::uint64_t length, sip_arena* arena)
{
    if (!msg || (!bytes && length))
        return -1;
    if (length > static_cast<std::uint64_t>(INT32_MAX) - 64)
        return -1;
    sip_body* body = nullptr;
    if (sip_body_init(&body, arena) < 0)
        return -1;
    body->data = static_cast<char*>(sip_arena_alloc_text(static_cast<int>(length), arena));
    if (!body->data)
        return -1;
    if (length)
        std::memcpy(body->data, bytes, static_cast<std::size_t>(length));
    body->length = length;
    if (sip_list_append(msg->bodies, body, arena) < 0)
        return -1;
    sip_message_changed(msg);
    return 0;
}

int sip_body_parse_headers(sip_body* body, const char* text, const char* end, const char** next,
                           sip_arena* arena)
{
    const char* line = text;
    for (;;) {
        if (line >= end)
            return -1;                           // no empty line before the content
        const char* eol = line;
        while (eol < end && !IsLineEnd(*eol))
            ++eol;
        if (eol == line) {
            *next = SkipLineEnd(line, end);
            return 0;
        }
        if (eol >= end)
            return -1;
        const char* nextLine = SkipLineEnd(eol, end);
        if (nextLine < end && IsSpTab(*nextLine))
            return -1;
        const char* colon = static_cast<const char*>(std::memchr(line, ':', static_cast<std::size_t>(eol - line)));
        if (!colon || colon == line)
            return -1;
        char* name = sip_strndup(line, static_cast<int>(colon - line), arena);
        char* value = sip_strndup(colon + 1, static_cast<int>(eol - colon - 1), arena);
        if (!name || !value)
            return -1;
        sip_trim(name);
        sip_trim(value);
        if (!name[0] || !value[0])
            return -1;
        if (sip_starts_nocase(name, "content-type")) {
            sip_content_type* ct = nullptr;
            if (sip_content_type_init(&ct, arena) < 0)
                return -1;
            // Like the message's own Content-Type, a type that does not
            // parse is left out rather than failing the part.
            if (sip_content_type_parse(ct, value, arena) == 0)
                body->content_type = ct;
        } else {
            auto* param = static_cast<sip_param*>(sip_arena_alloc(sizeof(sip_param), arena));
            if (!param)
                return -1;
            param->name = name;
            param->value = value;
            if (sip_list_append(body->headers, param, arena) < 0)
                return -1;
        }
        line = nextLine;
    }
}

int sip_parse_body(sip_message* msg, const char* text, const char** end, std::uint64_t left, sip_arena* arena)
{
    *end = text;
    const char* stop = text + left;
    const sip_content_type* ct = msg->content_type;
    if (!ct || !ct->type || !ct->subtype)
        return 0;
    if (sip_equal_nocase(ct->type, "multipart")) {
        if (ParseMultipart(msg, text, stop, arena) < 0)
            return -1;
        *end = stop;
        return 0;
    }
    const char* p = SkipLineEnd(text, stop);
    if (p >= stop)
        return -1;
    std::uint64_t available = static_cast<std::uint64_t>(stop - p);
    std::uint64_t length = 0;
    if (msg->content_length) {
        if (ContentLength(msg, length) < 0)
            return -1;
    } else if (sip_equal_nocase(ct->type, "application") && sip_equal_nocase(ct->subtype, "sdp")) {
        length = available;
        char digits[24];
        std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(length));
        if (sip_set_content_length(msg, digits, arena) < 0)
            return -1;
    } else {
        return -1;                               // a body of unknown extent
    }
    if (length > available)
        return -1;
    // Content-Length 0 announces no body (RFC 3261 section 20.14); bytes
    // behind it are ignored like any beyond the announced length.
    if (length > 0 && sip_set_body(msg, p, length, arena) < 0)
        return -1;
    *end = p + length;
    return 0;
}

int sip_message_parse_text(sip_message* msg, const char* text, std::uint64_t length, sip_arena* arena)
{
    if (!msg || !text || length == 0 || length > static_cast<std::uint64_t>(INT32_MAX) - 64)
        return -1;
    char* copy = static_cast<char*>(sip_arena_alloc_text(static_cast<int>(length) + 2, arena));
    if (!copy)
        return -1;
    std::memcpy(copy, text, static_cast<std::size_t>(length));
    copy[length] = 0;
    copy[length + 1] = 0;
    char* stop = copy + length;
    Unfold(copy, stop);

    char* headers = nullptr;
    if (std::strncmp(copy, "SIP/", 4) == 0) {
        if (sip_parse_status_line(msg, copy, &headers, arena) < 0)
            return -1;
    } else if (sip_parse_request_line(msg, copy, &headers, arena) < 0) {
        return -1;
    }
    char* body = nullptr;
    if (ParseHeaders(msg, headers, stop, &body, arena) < 0)
        return -1;

    std::uint64_t left = length - static_cast<std::uint64_t>(body - copy);
    if (body >= stop || !IsLineEnd(*body)) {
        // No empty line: the text ended with the headers, and a message that
        // announces a body type cannot carry one.
        if (msg->content_type)
            return -1;
    } else if (left >= 3) {
        const char* end = nullptr;
        if (sip_parse_body(msg, body, &end, left, arena) < 0)
            return -1;
    } else if (msg->content_type && msg->content_length) {
        // Too short for the body step, yet a body was announced: it must
        // still be there in full (a one-byte body behind a bare LF).
        std::uint64_t announced = 0;
        if (ContentLength(msg, announced) < 0)
            return -1;
        const char* end = nullptr;
        if (announced > 0 && sip_parse_body(msg, body, &end, left, arena) < 0)
            return -1;
    }
    if (!msg->content_length && sip_set_content_length(msg, "0", arena) < 0)
        return -1;
    return 0;
}
