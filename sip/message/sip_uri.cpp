#include "sip/message/sip_uri.h"

#include <cstring>

#include "sip/message/sip_scan.h"
#include "sip/message/sip_strbuf.h"

const char* const SIP_ESCAPE_USER = "-_.!~*'()&=+$,;?/";
const char* const SIP_ESCAPE_PASSWORD = "-_.!~*'()&=+$,";
const char* const SIP_ESCAPE_PARAM = "-_.!~*'()[]/:&+$";
const char* const SIP_ESCAPE_HEADER = "-_.!~*'()[]/?:+$";

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Undoes %XX in place over n bytes, where a decoded byte may be a NUL;
// the new length. The rules of sip_unescape, including the end at a "%"
// without a hexadecimal digit behind it.
std::size_t UnescapeCounted(char* text, std::size_t n)
{
    char* out = text;
    const char* in = text;
    const char* end = text + n;
    while (in < end) {
        if (*in != '%') {
            *out++ = *in++;
            continue;
        }
        if (end - in < 3)
            break;
        int hi = HexValue(in[1]);
        if (hi < 0)
            break;
        int lo = HexValue(in[2]);
        if (lo >= 0) {
            *out++ = static_cast<char>(hi * 16 + lo);
            in += 3;
        } else {
            *out++ = static_cast<char>(hi);
            in += 2;
        }
    }
    *out = '\0';
    return static_cast<std::size_t>(out - text);
}

// An unescaped copy of [from, to), or null when nothing is left. With trim,
// the blanks around the raw text go first: an escaped blank is data and
// stays, so writing the part escapes it again and the URI reads back the same.
char* UnescapedSlice(const char* from, const char* to, bool trim, sip_arena* arena)
{
    if (trim) {
        while (from < to && sip_is_blank(*from))
            ++from;
        while (to > from && sip_is_blank(to[-1]))
            --to;
    }
    char* s = sip_slice(from, to, arena);
    if (!s)
        return nullptr;
    sip_unescape(s);
    return *s ? s : nullptr;
}

// Appends a parameter whose texts are final already.
int AddParam(sip_list* list, char* name, char* value, sip_arena* arena)
{
    sip_param* p = nullptr;
    if (sip_param_init(&p, arena) < 0)
        return -1;
    p->name = name;
    p->value = value;
    return sip_list_append(list, p, arena) < 0 ? -1 : 0;
}

// Escapes n bytes of text straight into the buffer.
void AppendEscapedN(sip_strbuf* sb, const char* text, std::size_t n, const char* set)
{
    static const char kHex[] = "0123456789ABCDEF";
    const char* run = text;
    const char* end = text + n;
    for (const char* p = text; p < end; ++p) {
        char c = *p;
        if (sip_is_alnum(c) || (c && std::strchr(set, c)))
            continue;
        sip_strbuf_append(sb, run, static_cast<int>(p - run));
        unsigned char b = static_cast<unsigned char>(c);
        char esc[3] = {'%', kHex[b >> 4], kHex[b & 15]};
        sip_strbuf_append(sb, esc, 3);
        run = p + 1;
    }
    sip_strbuf_append(sb, run, static_cast<int>(end - run));
}

int AppendEscaped(sip_strbuf* sb, const char* text, const char* set)
{
    AppendEscapedN(sb, text, std::strlen(text), set);
    return 0;
}

} // namespace

int sip_unescape(char* text)
{
    if (!text)
        return -1;
    UnescapeCounted(text, std::strlen(text));
    return 0;
}

char* sip_escape(const char* text, const char* set, sip_arena* arena)
{
    if (!text)
        return nullptr;
    static const char kHex[] = "0123456789ABCDEF";
    // Room for the text as it stands; doubled whenever an escape would not fit.
    sip_strbuf sb;
    sip_strbuf_init(&sb, static_cast<int>(std::strlen(text)) + 1, arena);
    for (const char* p = text; *p; ++p) {
        char c = *p;
        if (sip_is_alnum(c) || (set && std::strchr(set, c))) {
            sip_strbuf_putc(&sb, c);
        } else {
            unsigned char b = static_cast<unsigned char>(c);
            char esc[3] = {'%', kHex[b >> 4], kHex[b & 15]};
            sip_strbuf_append(&sb, esc, 3);
        }
    }
    char* out = nullptr;
    return sip_strbuf_take(&sb, &out) == 0 ? out : nullptr;
}

int sip_param_add(sip_list* list, char* name, char* value, sip_arena* arena)
{
    if (!list || !name)
        return -1;
    sip_trim(name);
    if (value)
        sip_trim(value);
    sip_param* p = nullptr;
    if (sip_param_init(&p, arena) < 0)
        return -1;
    p->name = name;
    p->value = value;
    return sip_list_append(list, p, arena) < 0 ? -1 : 0;
}

int sip_uri_parse_params(sip_uri* uri, const char* text, sip_arena* arena)
{
    if (!uri || !text)
        return -1;
    const char* end = text + std::strlen(text);
    const char* p = text;
    if (*p == ';')
        ++p;
    while (p <= end) {
        const char* close = sip_find_in(p, end, ';');
        const char* itemEnd = close ? close : end;
        const char* eq = sip_find_in(p, itemEnd, '=');
        const char* nameEnd = eq ? eq : itemEnd;
        // A name, and a value after "=", must hold something besides blanks;
        // an escape that unescapes to nothing (%00) leaves nothing either.
        char* name = UnescapedSlice(p, nameEnd, true, arena);
        if (!name)
            return -1;
        char* value = nullptr;
        if (eq) {
            value = UnescapedSlice(eq + 1, itemEnd, true, arena);
            if (!value)
                return -1;
        }
        if (AddParam(uri->params, name, value, arena) < 0)
            return -1;
        if (!close)
            break;
        p = close + 1;
    }
    return 0;
}

int sip_uri_parse_headers(sip_uri* uri, const char* text, sip_arena* arena)
{
    if (!uri || !text)
        return -1;
    const char* end = text + std::strlen(text);
    const char* p = text;
    if (*p == '?')
        ++p;
    for (;;) {
        const char* amp = sip_find_in(p, end, '&');
        const char* itemEnd = amp ? amp : end;
        const char* eq = sip_find_in(p, itemEnd, '=');
        if (!eq)
            return -1;
        char* name = UnescapedSlice(p, eq, true, arena);
        char* value = UnescapedSlice(eq + 1, itemEnd, true, arena);
        if (!name || !value || AddParam(uri->headers, name, value, arena) < 0)
            return -1;
        if (!amp)
            break;
        p = amp + 1;
    }
    return 0;
}

int sip_uri_parse(sip_uri* uri, const char* text, sip_arena* arena)
{
    // A URI never spans lines; one that would is refused before it can end
    // up inside a start line or header.
    // Nor does it hold a double quote or an angle bracket, which RFC 3986
    // leaves to escapes: written back inside a header line, they would pair
    // with a quote or bracket around it.
    if (!uri || !text || !*text || std::strpbrk(text, "\r\n\"<>"))
        return -1;
    const char* end = text + std::strlen(text);
    const char* colon = std::strchr(text, ':');
    if (!colon || colon == text || !sip_is_alpha(text[0]))
        return -1;
    // RFC 3986 section 3.1: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ).
    bool lettersOnly = true;
    for (const char* s = text + 1; s < colon; ++s) {
        if (sip_is_alpha(*s))
            continue;
        if (!sip_is_digit(*s) && *s != '+' && *s != '-' && *s != '.')
            return -1;
        lettersOnly = false;
    }
    uri->scheme = sip_slice(text, colon, arena);
    if (!uri->scheme)
        return -1;

    // Only a scheme of letters that begins with "sip" is taken apart; any
    // other is kept whole, for the server core to refuse what it cannot route.
    if (!lettersOnly || colon - text < 3 || !sip_equal_n_nocase(text, "sip", 3)) {
        if (end - (colon + 1) < 2)
            return -1;
        uri->raw = sip_strdup(colon + 1, arena);
        return uri->raw ? 0 : -1;
    }

    // User information up to the first "@".
    const char* start = colon + 1;
    const char* at = std::strchr(start, '@');
    if (at) {
        if (at > start) {
            const char* pw = sip_find_in(start, at, ':');
            const char* userEnd = pw ? pw : at;
            if (userEnd == start || (pw && pw + 1 == at))
                return -1;
            // An escaped NUL is a legal user octet: the user keeps its length.
            uri->user = sip_slice(start, userEnd, arena);
            if (!uri->user)
                return -1;
            std::size_t n = UnescapeCounted(uri->user, static_cast<std::size_t>(userEnd - start));
            if (n == 0)
                return -1;
            if (std::memchr(uri->user, 0, n))
                uri->user_length = static_cast<std::uint32_t>(n);
            if (pw) {
                uri->password = UnescapedSlice(pw + 1, at, false, arena);
                if (!uri->password)
                    return -1;
            }
        }
        start = at + 1;
    }

    const char* hostEnd = end;
    const char* question = std::strchr(start, '?');
    if (question) {
        char* headers = sip_slice(question, end, arena);
        if (!headers || sip_uri_parse_headers(uri, headers, arena) < 0)
            return -1;
        hostEnd = question;
    }
    const char* semi = std::strchr(start, ';');
    if (semi) {
        if (question && semi > question)
            return -1;
        char* params = sip_slice(semi, hostEnd, arena);
        if (!params || sip_uri_parse_params(uri, params, arena) < 0)
            return -1;
        hostEnd = semi;
    }

    // Port: scanning back from the end, a "]" first means the colons belong
    // to an IPv6 reference.
    const char* portColon = nullptr;
    for (const char* s = hostEnd; s > start; --s) {
        if (s[-1] == ']')
            break;
        if (s[-1] == ':') {
            portColon = s - 1;
            break;
        }
    }
    if (portColon) {
        char* port = sip_slice(portColon + 1, hostEnd, arena);
        if (!port)
            return -1;
        sip_trim(port);
        std::size_t n = std::strlen(port);
        if (n < 1 || n > 7)
            return -1;
        // Any port text is kept, but an "@" in it would read back as the end
        // of a user part once the host is written in front of it.
        if (std::strchr(port, '@'))
            return -1;
        uri->port = port;
        hostEnd = portColon;
    }

    const char* close = nullptr;
    for (const char* s = hostEnd; s > start; --s)
        if (s[-1] == ']') {
            close = s - 1;
            break;
        }
    if (close) {
        const char* open = sip_find_in(start, close, '[');
        if (!open)
            return -1;
        uri->host = sip_slice(open + 1, close, arena);
        // Only an IPv6 address is written back in brackets: any other text
        // between them would come back as a different host.
        if (uri->host && !std::strchr(uri->host, ':'))
            return -1;
    } else {
        uri->host = sip_slice(start, hostEnd, arena);
        // Blanks around the host are no part of it, and written back without
        // them the URI could fall under the shortest length a header takes.
        if (uri->host && (sip_is_blank(*start) || (hostEnd > start && sip_is_blank(hostEnd[-1]))))
            return -1;
    }
    if (!uri->host || !*uri->host)
        return -1;
    // A bracket left inside the host would not read back as this host, nor
    // would an "@": written back behind no user, it reads as one.
    if (std::strpbrk(uri->host, "[]@"))
        return -1;
    return 0;
}

int sip_uri_to_str(const sip_uri* uri, char** out, sip_arena* arena)
{
    if (!out)
        return -1;
    *out = nullptr;
    sip_strbuf sb;
    sip_strbuf_init(&sb, 128, arena);
    if (sip_uri_append(&sb, uri) < 0)
        return -1;
    return sip_strbuf_take(&sb, out);
}

int sip_uri_append(sip_strbuf* sb, const sip_uri* uri)
{
    if (!uri || (!uri->host && !uri->raw) || (uri->raw && !uri->scheme))
        return -1;
    if (uri->raw) {
        sip_strbuf_cat(sb, uri->scheme, ":", uri->raw);
        return sb->failed ? -1 : 0;
    }
    sip_strbuf_cat(sb, uri->scheme ? uri->scheme : "sip", ":");
    if (uri->user) {
        AppendEscapedN(sb, uri->user, sip_uri_user_length(uri), SIP_ESCAPE_USER);
        if (uri->password) {
            sip_strbuf_putc(sb, ':');
            if (AppendEscaped(sb, uri->password, SIP_ESCAPE_PASSWORD) < 0)
                return -1;
        }
        sip_strbuf_putc(sb, '@');
    }
    if (std::strchr(uri->host, ':'))
        sip_strbuf_cat(sb, "[", uri->host, "]");
    else
        sip_strbuf_puts(sb, uri->host);
    if (uri->port)
        sip_strbuf_cat(sb, ":", uri->port);

    for (sip_list_node* n = uri->params ? uri->params->head : nullptr; n; n = n->next) {
        const sip_param* p = static_cast<const sip_param*>(n->element);
        if (!p || !p->name)
            continue;
        // Local flow markers: kept for the reader, never sent back out.
        if (sip_equal_nocase(p->name, "x-obr") || sip_equal_nocase(p->name, "x-obp"))
            continue;
        sip_strbuf_putc(sb, ';');
        if (AppendEscaped(sb, p->name, SIP_ESCAPE_PARAM) < 0)
            return -1;
        if (p->value) {
            sip_strbuf_putc(sb, '=');
            if (AppendEscaped(sb, p->value, SIP_ESCAPE_PARAM) < 0)
                return -1;
        }
    }
    bool first = true;
    for (sip_list_node* n = uri->headers ? uri->headers->head : nullptr; n; n = n->next) {
        const sip_param* h = static_cast<const sip_param*>(n->element);
        if (!h || !h->name)
            continue;
        sip_strbuf_putc(sb, first ? '?' : '&');
        first = false;
        if (AppendEscaped(sb, h->name, SIP_ESCAPE_HEADER) < 0)
            return -1;
        sip_strbuf_putc(sb, '=');
        if (AppendEscaped(sb, h->value ? h->value : "", SIP_ESCAPE_HEADER) < 0)
            return -1;
    }
    return sb->failed ? -1 : 0;
}
