#include "sip/message/sip_headers.h"

#include <cstdint>
#include <cstring>

#include "sip/message/sip_scan.h"
#include "sip/message/sip_strbuf.h"
#include "sip/message/sip_uri.h"

namespace {

// Characters of an unquoted display name (RFC 3261 token characters and
// spaces, as far as this grammar takes them).
bool IsDisplayChar(char c)
{
    return sip_is_alnum(c) || c == ' ' || std::strchr("-.!%*_+`'~", c) != nullptr;
}

// [from, to) holds an odd number of quotes outside quoted pairs.
bool HasOpenQuote(const char* from, const char* to)
{
    bool open = false;
    for (const char* p = from; p < to; ++p) {
        if (*p == '\\' && open)
            ++p;
        else if (*p == '"')
            open = !open;
    }
    return open;
}

// First c in [from, to) outside quoted strings; null when there is none or a
// quote is left open.
const char* FindOutsideQuotes(const char* from, const char* to, char c)
{
    // Mostly there is no c, or no quote before the first one.
    const char* first = sip_find_in(from, to, c);
    if (!first)
        return nullptr;
    const char* quote = sip_find_in(from, first, '"');
    if (!quote)
        return first;
    for (const char* p = quote; p < to; ++p) {
        if (*p == c)
            return p;
        if (*p == '"') {
            p = sip_find_quote_in(p + 1, to);
            if (!p)
                return nullptr;
        }
    }
    return nullptr;
}

bool IsEmpty(const char* value)
{
    return !value || !*value;
}

// A setter's common gate: 1 to go on, 0 to ignore (null or empty), -1 to
// refuse a text that would break the header line.
int Gate(const sip_message* msg, const char* value)
{
    if (!msg)
        return -1;
    if (IsEmpty(value))
        return 0;
    return sip_has_line_break(value) ? -1 : 1;
}

void AppendParams(sip_strbuf* sb, const sip_list* params)
{
    for (sip_list_node* n = params ? params->head : nullptr; n; n = n->next) {
        const sip_param* p = static_cast<const sip_param*>(n->element);
        if (!p || !p->name)
            continue;
        if (p->value)
            sip_strbuf_cat(sb, ";", p->name, "=", p->value);
        else
            sip_strbuf_cat(sb, ";", p->name);
    }
}

int ElementToStr(const sip_element* el, char** out, sip_arena* arena)
{
    if (!out)
        return -1;
    *out = nullptr;
    if (!el || !el->element)
        return -1;
    sip_strbuf sb;
    sip_strbuf_init(&sb, 64, arena);
    sip_strbuf_puts(&sb, el->element);
    AppendParams(&sb, el->params);
    return sip_strbuf_take(&sb, out);
}

template <class T, class Init, class Parse>
int AppendParsed(sip_message* msg, sip_list* list, const char* value, sip_arena* arena, Init init, Parse parse)
{
    T* record = nullptr;
    if (init(&record, arena) < 0 || parse(record, value, arena) < 0)
        return -1;
    if (sip_list_append(list, record, arena) < 0)
        return -1;
    sip_message_changed(msg);
    return 0;
}

int SetNameAddrList(sip_message* msg, sip_list* list, const char* value, sip_arena* arena)
{
    int g = Gate(msg, value);
    if (g <= 0)
        return g;
    return AppendParsed<sip_name_addr>(msg, list, value, arena, sip_name_addr_init, sip_name_addr_from_str);
}

int SetSingleNameAddr(sip_message* msg, sip_name_addr** field, const char* value, sip_arena* arena)
{
    int g = Gate(msg, value);
    if (g <= 0)
        return g;
    if (*field)
        return -1;
    sip_name_addr* na = nullptr;
    if (sip_name_addr_init(&na, arena) < 0 || sip_name_addr_from_str(na, value, arena) < 0)
        return -1;
    *field = na;
    sip_message_changed(msg);
    return 0;
}

int SetElementList(sip_message* msg, sip_list* list, const char* value, sip_arena* arena,
                   int (*parse)(sip_element*, const char*, sip_arena*))
{
    int g = Gate(msg, value);
    if (g <= 0)
        return g;
    return AppendParsed<sip_element>(msg, list, value, arena, sip_element_init, parse);
}

int SetValueList(sip_message* msg, sip_list* list, const char* value, sip_arena* arena)
{
    int g = Gate(msg, value);
    if (g <= 0)
        return g;
    return AppendParsed<sip_value>(msg, list, value, arena, sip_value_init, sip_value_parse);
}

int SetSingleValue(sip_message* msg, sip_value** field, const char* value, sip_arena* arena)
{
    int g = Gate(msg, value);
    if (g <= 0)
        return g;
    if (*field)
        return -1;
    sip_value* v = nullptr;
    if (sip_value_init(&v, arena) < 0 || sip_value_parse(v, value, arena) < 0)
        return -1;
    *field = v;
    sip_message_changed(msg);
    return 0;
}

} // namespace

// --- generic parameters

int sip_params_parse(sip_list* params, const char* text, sip_arena* arena)
{
    if (!params || !text || sip_has_line_break(text))
        return -1;
    const char* end = text + std::strlen(text);
    auto skipBlanks = [end](const char* q) {
        while (q < end && sip_is_blank(*q))
            ++q;
        return q;
    };
    const char* p = skipBlanks(text);
    if (p < end && *p == ';')
        ++p;
    for (;;) {
        // Every header grammar names its parameters with tokens. Anything
        // else (a quote above all) would pair up differently once the
        // parameters are written back, so it is refused here.
        p = skipBlanks(p);
        const char* nameFrom = p;
        while (p < end && sip_is_token_char(*p))
            ++p;
        if (p == nameFrom)
            return -1;
        char* name = sip_slice(nameFrom, p, arena);
        if (!name)
            return -1;
        p = skipBlanks(p);
        char* value = nullptr;
        if (p < end && *p == '=') {
            p = skipBlanks(p + 1);
            if (p < end && *p == '"') {
                // A quoted value is one whole quoted string; separators
                // inside it belong to the value.
                const char* close = sip_find_quote_in(p + 1, end);
                if (!close)
                    return -1;
                value = sip_slice(p, close + 1, arena);
                if (!value)
                    return -1;
                p = skipBlanks(close + 1);
            } else if (p < end && *p == ',') {
                // Nothing but blanks up to a comma is a parameter without a
                // value; the rest of the item goes with the comma.
                const char* next = sip_find_in(p, end, ';');
                p = next ? next : end;
            } else {
                const char* from = p;
                const char* next = sip_find_in(p, end, ';');
                p = next ? next : end;
                if (sip_find_in(from, p, '"'))
                    return -1;                   // a quote inside an unquoted value
                const char* to = p;
                while (to > from && sip_is_blank(to[-1]))
                    --to;
                // Empty at the end is a parameter without a value; directly
                // before another ";" it is an empty value, which no grammar
                // allows.
                if (to == from && p < end)
                    return -1;
                if (to > from) {
                    value = sip_slice(from, to, arena);
                    if (!value)
                        return -1;
                }
            }
        }
        if (p < end && *p != ';')
            return -1;                           // text behind a name or a quoted value
        if (sip_param_add(params, name, value, arena) < 0)
            return -1;
        if (p == end)
            break;
        ++p;
    }
    return 0;
}

// --- name-addr

int sip_name_addr_from_str(sip_name_addr* na, const char* text, sip_arena* arena)
{
    return text ? sip_name_addr_from_text(na, text, std::strlen(text), arena) : -1;
}

int sip_name_addr_from_text(sip_name_addr* na, const char* text, std::size_t length, sip_arena* arena)
{
    if (!na || !text)
        return -1;
    const char* end = text + length;
    if (sip_find_in(text, end, '\r') || sip_find_in(text, end, '\n'))
        return -1;
    const char* p = text;
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    if (p == end)
        return -1;

    const char* angle = nullptr;    // the "<", when the URI is in angle brackets
    if (*p == '"') {
        const char* close = sip_find_quote_in(p + 1, end);
        if (!close)
            return -1;
        na->display_name = sip_slice(p, close + 1, arena);
        if (!na->display_name)
            return -1;
        // A quoted pair may carry any octet but CR and LF (RFC 3261
        // section 25.1), a NUL included; the name then keeps its length.
        if (sip_find_in(p, close, '\0'))
            na->display_length = static_cast<std::uint32_t>(close + 1 - p);
        const char* q = close + 1;
        if (sip_find_in(q, end, '\0'))
            return -1;
        while (q < end && (*q == ' ' || *q == '\t'))
            ++q;
        if (q >= end || *q != '<' || q + 1 >= end)
            return -1;
        angle = q;
    } else {
        if (sip_find_in(p, end, '\0'))
            return -1;
        const char* q = p;
        while (q < end && IsDisplayChar(*q))
            ++q;
        if (q == end)
            return -1;
        if (*q == '<' && q + 1 < end) {
            angle = q;
            na->display_name = sip_slice_trimmed(p, q, arena);
        }
    }

    const char* uriFrom;
    const char* uriTo;
    const char* params;
    if (angle) {
        uriFrom = angle + 1;
        uriTo = sip_find_in(uriFrom, end, '>');
        if (!uriTo)
            return -1;
        params = sip_find_in(uriTo, end, ';');
        // Text between the ">" and the parameters is passed over (a second
        // name-addr of a header that is never split); a quote left open
        // there is refused, since the parameters written back without it
        // would open a quoted string that was never meant.
        if (HasOpenQuote(uriTo + 1, params ? params : end))
            return -1;
    } else {
        uriFrom = p;
        params = sip_find_in(p, end, ';');
        uriTo = params ? params : end;
    }
    char* uriText = sip_slice_trimmed(uriFrom, uriTo, arena);
    if (!uriText)
        return -1;
    // The shortest URI taken is judged as it will be written: an "@" with no
    // user before it is dropped then, and the text must still be long enough
    // to read back.
    std::size_t uriLength = std::strlen(uriText);
    const char* schemeEnd = std::strchr(uriText, ':');
    if (schemeEnd && schemeEnd[1] == '@')
        --uriLength;
    if (uriLength < 6)
        return -1;
    if (!na->uri && sip_uri_init(&na->uri, arena) < 0)
        return -1;
    if (sip_uri_parse(na->uri, uriText, arena) < 0)
        return -1;
    if (params) {
        char* paramText = sip_slice(params, end, arena);
        if (!paramText || sip_params_parse(na->params, paramText, arena) < 0)
            return -1;
    }
    return 0;
}

int sip_name_addr_to_str(const sip_name_addr* na, char** out, sip_arena* arena)
{
    return sip_name_addr_to_text(na, out, nullptr, arena);
}

int sip_name_addr_to_text(const sip_name_addr* na, char** out, std::size_t* length, sip_arena* arena)
{
    if (!out)
        return -1;
    *out = nullptr;
    sip_strbuf sb;
    sip_strbuf_init(&sb, 128, arena);
    if (sip_name_addr_append(&sb, na) < 0)
        return -1;
    if (length)
        *length = static_cast<std::size_t>(sb.length);
    return sip_strbuf_take(&sb, out);
}

int sip_name_addr_append(sip_strbuf* sb, const sip_name_addr* na)
{
    if (na && na->written) {
        sip_strbuf_cat(sb, na->written);
        return sb->failed ? -1 : 0;
    }
    if (!na || !na->uri)
        return -1;
    if (na->display_name && *na->display_name) {
        sip_strbuf_append(sb, na->display_name, static_cast<int>(sip_name_addr_display_length(na)));
        sip_strbuf_puts(sb, " <");
    } else {
        sip_strbuf_putc(sb, '<');
    }
    if (sip_uri_append(sb, na->uri) < 0)
        return -1;
    sip_strbuf_putc(sb, '>');
    AppendParams(sb, na->params);
    return sb->failed ? -1 : 0;
}

int sip_route_to_str(const sip_name_addr* na, char** out, sip_arena* arena)
{
    return sip_name_addr_to_str(na, out, arena);
}

int sip_contact_to_str(const sip_name_addr* na, char** out, sip_arena* arena)
{
    return sip_contact_to_text(na, out, nullptr, arena);
}

int sip_contact_append(sip_strbuf* sb, const sip_name_addr* na)
{
    if (na && na->display_name && na->display_name[0] == '*') {
        sip_strbuf_putc(sb, '*');
        return sb->failed ? -1 : 0;
    }
    return sip_name_addr_append(sb, na);
}

int sip_contact_to_text(const sip_name_addr* na, char** out, std::size_t* length, sip_arena* arena)
{
    if (out && na && na->display_name && na->display_name[0] == '*') {
        *out = sip_strdup("*", arena);
        if (length)
            *length = 1;
        return *out ? 0 : -1;
    }
    return sip_name_addr_to_text(na, out, length, arena);
}

int sip_set_from(sip_message* msg, const char* value, sip_arena* arena)
{
    return msg ? SetSingleNameAddr(msg, &msg->from, value, arena) : -1;
}

int sip_set_to(sip_message* msg, const char* value, sip_arena* arena)
{
    return msg ? SetSingleNameAddr(msg, &msg->to, value, arena) : -1;
}

int sip_set_contact(sip_message* msg, const char* value, sip_arena* arena)
{
    int g = Gate(msg, value);
    if (g <= 0)
        return g;
    const char* p = value;
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p != '*')
        return SetNameAddrList(msg, msg->contacts, value, arena);
    // "Contact: *" (RFC 3261 section 10.2.2): an entry without a URI.
    sip_name_addr* na = nullptr;
    if (sip_name_addr_init(&na, arena) < 0)
        return -1;
    na->display_name = sip_slice_trimmed(p, p + std::strlen(p), arena);
    if (!na->display_name || sip_list_append(msg->contacts, na, arena) < 0)
        return -1;
    sip_message_changed(msg);
    return 0;
}

int sip_set_route(sip_message* msg, const char* value, sip_arena* arena)
{
    return msg ? SetNameAddrList(msg, msg->routes, value, arena) : -1;
}

int sip_set_record_route(sip_message* msg, const char* value, sip_arena* arena)
{
    return msg ? SetNameAddrList(msg, msg->record_routes, value, arena) : -1;
}

// --- Via

int sip_via_parse(sip_via* via, const char* text, sip_arena* arena)
{
    if (!via || !text || sip_has_line_break(text))
        return -1;
    const char* end = text + std::strlen(text);
    const char* slash1 = std::strchr(text, '/');
    if (!slash1 || slash1 + 1 >= end)
        return -1;
    const char* slash2 = std::strchr(slash1 + 1, '/');
    if (!slash2)
        return -1;
    via->version = sip_slice_trimmed(slash1 + 1, slash2, arena);
    if (!via->version || slash2 + 1 >= end)
        return -1;

    const char* t = slash2 + 1;
    while (t < end && *t == ' ')
        ++t;
    const char* space = sip_find_in(t, end, ' ');
    if (!space)
        return -1;
    via->transport = sip_slice_trimmed(t, space, arena);
    if (!via->transport)
        return -1;

    const char* rest = space;
    const char* stop = end;     // where address and parameters end
    const char* after = end;    // what follows the comment
    const char* open = FindOutsideQuotes(rest, end, '(');
    if (open) {
        const char* close = sip_find_in(open + 1, end, ')');
        if (!close)
            return -1;
        after = close + 1;
        via->comment = sip_slice_trimmed(open + 1, close, arena);
        if (!via->comment)
            return -1;
        stop = open;
    }
    const char* params = sip_find_in(rest, stop, ';');
    const char* addrEnd = params ? params : stop;
    if (params) {
        char* paramText = sip_slice(params, stop, arena);
        if (!paramText || sip_params_parse(via->params, paramText, arena) < 0)
            return -1;
    }

    // Protocol, transport and sent-by are tokens and a host (RFC 3261
    // section 20.42): a quote there, or behind the comment, is refused, as
    // it would pair with another one when the value is written back.
    if (sip_find_in(text, addrEnd, '"') || sip_find_in(after, end, '"'))
        return -1;

    const char* portFrom = rest;
    const char* bracket = sip_find_in(rest, addrEnd, '[');
    if (bracket) {
        const char* close = sip_find_in(bracket + 1, addrEnd, ']');
        if (!close)
            return -1;
        via->host = sip_slice_trimmed(bracket + 1, close, arena);
        if (!via->host)
            return -1;
        portFrom = close + 1;
    }
    const char* colon = sip_find_in(portFrom, addrEnd, ':');
    if (colon) {
        via->port = sip_slice_trimmed(colon + 1, addrEnd, arena);
        if (!via->port)
            return -1;
        // A port is digits (RFC 3261 section 25.1); anything else, a bracket
        // above all, would read back as part of the host.
        for (const char* q = via->port; *q; ++q)
            if (!sip_is_digit(*q))
                return -1;
    }
    if (!bracket) {
        via->host = sip_slice_trimmed(rest, colon ? colon : addrEnd, arena);
        if (!via->host)
            return -1;
    } else {
        for (const char* q = rest; q < bracket; ++q)
            if (!sip_is_blank(*q))
                return -1;                       // text before "[" would be lost
    }
    // A host holds no blank or bracket of its own; one that did would be
    // read differently when written back.
    for (const char* q = via->host; *q; ++q)
        if (sip_is_blank(*q) || *q == '[' || *q == ']')
            return -1;
    return 0;
}

int sip_via_to_str(const sip_via* via, char** out, sip_arena* arena)
{
    if (!out)
        return -1;
    *out = nullptr;
    sip_strbuf sb;
    sip_strbuf_init(&sb, 128, arena);
    if (sip_via_append(&sb, via) < 0)
        return -1;
    return sip_strbuf_take(&sb, out);
}

int sip_via_append(sip_strbuf* sb, const sip_via* via)
{
    if (via && via->written) {
        sip_strbuf_cat(sb, via->written);
        return sb->failed ? -1 : 0;
    }
    if (!via || !via->version || !via->transport || !via->host)
        return -1;
    bool v6 = std::strchr(via->host, ':') != nullptr;
    sip_strbuf_cat(sb, "SIP/", via->version, "/", via->transport);
    if (v6)
        sip_strbuf_cat(sb, " [", via->host, "]");
    else
        sip_strbuf_cat(sb, " ", via->host);
    if (via->port)
        sip_strbuf_cat(sb, ":", via->port);
    AppendParams(sb, via->params);
    if (via->comment)
        sip_strbuf_cat(sb, " (", via->comment, ")");
    return sb->failed ? -1 : 0;
}

int sip_set_via(sip_message* msg, const char* value, sip_arena* arena)
{
    int g = Gate(msg, value);
    if (g <= 0)
        return g;
    return AppendParsed<sip_via>(msg, msg->vias, value, arena, sip_via_init, sip_via_parse);
}

// --- CSeq and Call-ID

int sip_cseq_parse(sip_cseq* cseq, const char* text, sip_arena* arena)
{
    if (!cseq || !text || sip_has_line_break(text))
        return -1;
    // 1*DIGIT LWS Method (RFC 3261 section 20.16), the number one 32-bit
    // unsigned value: anything else would be copied into our answers and
    // compared as a method, so the header is refused whole.
    const char* p = text;
    while (sip_is_blank(*p))
        ++p;
    const char* digits = p;
    std::uint64_t value = 0;
    for (; sip_is_digit(*p); ++p) {
        if (value <= UINT32_MAX)
            value = value * 10 + static_cast<std::uint64_t>(*p - '0');
    }
    if (p == digits || value > UINT32_MAX || (*p != ' ' && *p != '\t'))
        return -1;
    const char* numberEnd = p;
    while (*p == ' ' || *p == '\t')
        ++p;
    const char* method = p;
    while (sip_is_token_char(*p))
        ++p;
    const char* methodEnd = p;
    while (sip_is_blank(*p))
        ++p;
    if (methodEnd == method || *p)
        return -1;
    cseq->number = sip_slice_trimmed(digits, numberEnd, arena);
    cseq->method = sip_slice_trimmed(method, methodEnd, arena);
    return cseq->number && cseq->method ? 0 : -1;
}

int sip_cseq_to_str(const sip_cseq* cseq, char** out, sip_arena* arena)
{
    if (!out)
        return -1;
    *out = nullptr;
    if (!cseq || !cseq->number || !cseq->method)
        return -1;
    sip_strbuf sb;
    sip_strbuf_init(&sb, 32, arena);
    sip_strbuf_cat(&sb, cseq->number, " ", cseq->method);
    return sip_strbuf_take(&sb, out);
}

int sip_set_cseq(sip_message* msg, const char* value, sip_arena* arena)
{
    int g = Gate(msg, value);
    if (g <= 0)
        return g;
    if (msg->cseq)
        return -1;
    sip_cseq* cseq = nullptr;
    if (sip_cseq_init(&cseq, arena) < 0 || sip_cseq_parse(cseq, value, arena) < 0)
        return -1;
    msg->cseq = cseq;
    sip_message_changed(msg);
    return 0;
}

int sip_call_id_parse(sip_call_id* call_id, const char* text, sip_arena* arena)
{
    if (!call_id || !text || sip_has_line_break(text))
        return -1;
    const char* end = text + std::strlen(text);
    const char* at = std::strchr(text, '@');
    if (!at) {
        call_id->number = sip_slice_trimmed(text, end, arena);
        return call_id->number ? 0 : -1;
    }
    call_id->number = sip_slice_trimmed(text, at, arena);
    call_id->host = sip_slice_trimmed(at + 1, end, arena);
    return call_id->number && call_id->host ? 0 : -1;
}

int sip_call_id_to_str(const sip_call_id* call_id, char** out, sip_arena* arena)
{
    if (!out)
        return -1;
    *out = nullptr;
    if (!call_id || !call_id->number)
        return -1;
    sip_strbuf sb;
    sip_strbuf_init(&sb, 64, arena);
    if (call_id->host)
        sip_strbuf_cat(&sb, call_id->number, "@", call_id->host);
    else
        sip_strbuf_puts(&sb, call_id->number);
    return sip_strbuf_take(&sb, out);
}

int sip_set_call_id(sip_message* msg, const char* value, sip_arena* arena)
{
    int g = Gate(msg, value);
    if (g <= 0)
        return g;
    if (msg->call_id)
        return -1;
    sip_call_id* id = nullptr;
    if (sip_call_id_init(&id, arena) < 0 || sip_call_id_parse(id, value, arena) < 0)
        return -1;
    msg->call_id = id;
    sip_message_changed(msg);
    return 0;
}

// --- Content-Type and Accept

int sip_content_type_parse(sip_content_type* ct, const char* text, sip_arena* arena)
{
    if (!ct || !text || sip_has_line_break(text))
        return -1;
    const char* end = text + std::strlen(text);
    const char* slash = std::strchr(text, '/');
    if (!slash)
        return -1;
    const char* semi = std::strchr(text, ';');
    if (semi && semi < slash)
        return -1;
    if (semi) {
        char* paramText = sip_slice(semi, end, arena);
        if (!paramText || sip_params_parse(ct->params, paramText, arena) < 0)
            return -1;
    }
    // Type and subtype are tokens: a quote there would open a string once
    // an Accept list is written joined.
    if (sip_find_in(text, semi ? semi : end, '"'))
        return -1;
    ct->type = sip_slice_trimmed(text, slash, arena);
    ct->subtype = sip_slice_trimmed(slash + 1, semi ? semi : end, arena);
    return ct->type && ct->subtype ? 0 : -1;
}

int sip_content_type_to_str(const sip_content_type* ct, char** out, sip_arena* arena)
{
    if (!out)
        return -1;
    *out = nullptr;
    if (!ct || !ct->type || !ct->subtype)
        return -1;
    sip_strbuf sb;
    sip_strbuf_init(&sb, 64, arena);
    sip_strbuf_cat(&sb, ct->type, "/", ct->subtype);
    for (sip_list_node* n = ct->params ? ct->params->head : nullptr; n; n = n->next) {
        const sip_param* p = static_cast<const sip_param*>(n->element);
        if (!p || !p->name || !p->value)
            return -1;
        sip_strbuf_cat(&sb, "; ", p->name, "=", p->value);
    }
    return sip_strbuf_take(&sb, out);
}

int sip_accept_to_str(const sip_content_type* ct, char** out, sip_arena* arena)
{
    if (out && ct && !ct->type && !ct->subtype) {
        *out = sip_strdup(" ", arena);
        return *out ? 0 : -1;
    }
    return sip_content_type_to_str(ct, out, arena);
}

int sip_set_content_type(sip_message* msg, const char* value, sip_arena* arena)
{
    int g = Gate(msg, value);
    if (g <= 0)
        return g;
    if (msg->content_type)
        return -1;
    sip_content_type* ct = nullptr;
    if (sip_content_type_init(&ct, arena) < 0)
        return -1;
    // A type that cannot be read is dropped, not fatal: the message is then
    // taken without a body.
    if (sip_content_type_parse(ct, value, arena) < 0)
        return 0;
    msg->content_type = ct;
    sip_message_changed(msg);
    return 0;
}

int sip_set_accept(sip_message* msg, const char* value, sip_arena* arena)
{
    if (!msg)
        return -1;
    if (sip_has_line_break(value))
        return -1;
    sip_content_type* ct = nullptr;
    if (sip_content_type_init(&ct, arena) < 0)
        return -1;
    // An empty Accept means the sender accepts no body at all (RFC 3261
    // section 20.1); it is kept as an entry without type.
    if (!IsEmpty(value) && sip_content_type_parse(ct, value, arena) < 0)
        return -1;
    if (sip_list_append(msg->accepts, ct, arena) < 0)
        return -1;
    sip_message_changed(msg);
    return 0;
}

// --- elements

int sip_element_parse(sip_element* el, const char* text, sip_arena* arena)
{
    if (!el || !text || sip_has_line_break(text))
        return -1;
    const char* end = text + std::strlen(text);
    const char* semi = std::strchr(text, ';');
    // A coding or a language range is a token (written joined, a quote in
    // one would open a string over the rest of the line).
    if (sip_find_in(text, semi ? semi : end, '"'))
        return -1;
    if (semi) {
        char* paramText = sip_slice(semi, end, arena);
        if (!paramText || sip_params_parse(el->params, paramText, arena) < 0)
            return -1;
    }
    el->element = sip_slice_trimmed(text, semi ? semi : end, arena);
    return el->element ? 0 : -1;
}

int sip_element_parse_info(sip_element* el, const char* text, sip_arena* arena)
{
    if (!el || !text || sip_has_line_break(text))
        return -1;
    const char* end = text + std::strlen(text);
    const char* open = std::strchr(text, '<');
    if (!open || open + 1 >= end)
        return -1;
    const char* close = sip_find_in(open + 1, end, '>');
    if (!close)
        return -1;
    const char* semi = sip_find_in(close, end, ';');
    if (semi) {
        char* paramText = sip_slice(semi, end, arena);
        if (!paramText || sip_params_parse(el->params, paramText, arena) < 0)
            return -1;
    }
    el->element = sip_slice_trimmed(text, semi ? semi : end, arena);
    return el->element ? 0 : -1;
}

int sip_element_to_str(const sip_element* el, char** out, sip_arena* arena)
{
    return ElementToStr(el, out, arena);
}

int sip_info_to_str(const sip_element* el, char** out, sip_arena* arena)
{
    return ElementToStr(el, out, arena);
}

int sip_set_accept_encoding(sip_message* msg, const char* value, sip_arena* arena)
{
    return msg ? SetElementList(msg, msg->accept_encodings, value, arena, sip_element_parse) : -1;
}

int sip_set_accept_language(sip_message* msg, const char* value, sip_arena* arena)
{
    return msg ? SetElementList(msg, msg->accept_languages, value, arena, sip_element_parse) : -1;
}

int sip_set_error_info(sip_message* msg, const char* value, sip_arena* arena)
{
    return msg ? SetElementList(msg, msg->error_infos, value, arena, sip_element_parse_info) : -1;
}

int sip_set_call_info(sip_message* msg, const char* value, sip_arena* arena)
{
    return msg ? SetElementList(msg, msg->call_infos, value, arena, sip_element_parse_info) : -1;
}

int sip_set_alert_info(sip_message* msg, const char* value, sip_arena* arena)
{
    return msg ? SetElementList(msg, msg->alert_infos, value, arena, sip_element_parse_info) : -1;
}

// --- plain values

int sip_value_parse(sip_value* value, const char* text, sip_arena* arena)
{
    if (!value || IsEmpty(text) || sip_has_line_break(text))
        return -1;
    // Methods, codings, lengths and versions hold no quote; these lists are
    // written joined on one line, where a lone quote would swallow the
    // commas after it.
    if (std::strchr(text, '"'))
        return -1;
    value->value = sip_strdup(text, arena);
    return value->value ? 0 : -1;
}

int sip_value_to_str(const sip_value* value, char** out, sip_arena* arena)
{
    if (!out)
        return -1;
    *out = nullptr;
    if (!value || !value->value)
        return -1;
    *out = sip_strdup(value->value, arena);
    return *out ? 0 : -1;
}

int sip_set_content_length(sip_message* msg, const char* value, sip_arena* arena)
{
    return msg ? SetSingleValue(msg, &msg->content_length, value, arena) : -1;
}

int sip_set_mime_version(sip_message* msg, const char* value, sip_arena* arena)
{
    return msg ? SetSingleValue(msg, &msg->mime_version, value, arena) : -1;
}

int sip_set_allow(sip_message* msg, const char* value, sip_arena* arena)
{
    return msg ? SetValueList(msg, msg->allows, value, arena) : -1;
}

int sip_set_content_encoding(sip_message* msg, const char* value, sip_arena* arena)
{
    return msg ? SetValueList(msg, msg->content_encodings, value, arena) : -1;
}
