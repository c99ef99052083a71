#include "sip/message/sip_auth.h"

#include <cstring>
#include <iterator>

#include "sip/message/sip_scan.h"
#include "sip/message/sip_strbuf.h"

namespace {

bool IsSpaceOrTab(char c)
{
    return c == ' ' || c == '\t';
}

const char* SkipSeparators(const char* p)
{
    while (*p == ' ' || *p == '\t' || *p == ',')
        ++p;
    return p;
}

// One named parameter of a header and how to read it.
struct AuthParam {
    const char* name;
    bool quoted;
    char** field;
};

int TryParam(const AuthParam& p, const char* text, const char** next, sip_arena* arena)
{
    return p.quoted ? sip_auth_quoted_param(p.name, text, p.field, next, arena)
                    : sip_auth_token_param(p.name, text, p.field, next, arena);
}

// Whether a pass stored any field.
bool Stored(const AuthParam* params, int count, char* const* before)
{
    for (int i = 0; i < count; ++i)
        if (*params[i].field != before[i])
            return true;
    return false;
}

// Passes over the parameters from pos until the value is finished. Every pass
// tries each known name again, so any order is read; a pass that neither
// stores nor moves stands at a parameter of another name, which is skipped to
// its comma, stepping over a quoted value that holds commas.
int ReadParams(const char* pos, AuthParam* params, int count, sip_arena* arena)
{
    char* before[16];
    if (count > 16)
        return -1;
    while (pos) {
        for (int i = 0; i < count; ++i)
            before[i] = *params[i].field;
        const char* start = pos;
        for (int i = 0; i < count && pos; ++i) {
            const char* next = nullptr;
            if (TryParam(params[i], pos, &next, arena) < 0)
                return -1;
            pos = next;
        }
        if (!pos)
            break;
        if (pos != start || Stored(params, count, before))
            continue;

        const char* p = SkipSeparators(pos);
        if (*p == '\0')
            break;
        const char* comma = std::strchr(p + 1, ',');
        // Only a quote before the comma matters; looking no further keeps a
        // value of many unknown parameters to one pass.
        const char* quote = comma ? sip_find_quote_in(p, comma) : nullptr;
        if (quote) {
            const char* close = sip_find_quote(quote + 1);
            if (!close)
                return -1;
            if (close > comma)
                comma = std::strchr(close + 1, ',');
        }
        if (!comma)
            break;
        pos = comma;
    }
    return 0;
}

// A scheme other than Digest has parameters of its own grammar (RFC 3261
// section 25.1, other-challenge and other-response): they are kept as
// received and not read as Digest parameters, so the value is written back
// unchanged.
int KeepOtherScheme(const char* auth_type, const char* rest, char** raw, sip_arena* arena)
{
    if (sip_equal_nocase(auth_type, "Digest"))
        return 0;
    *raw = sip_slice_trimmed(rest, rest + std::strlen(rest), arena);
    return *raw ? 0 : -1;
}

// The scheme up to the first space; the parameters start at that space.
int ReadScheme(const char* text, char** auth_type, const char** rest, sip_arena* arena)
{
    if (!text || !*text || IsSpaceOrTab(*text) || sip_has_line_break(text))
        return -1;
    const char* space = std::strchr(text, ' ');
    if (!space)
        return -1;
    *auth_type = sip_slice(text, space, arena);
    if (!*auth_type)
        return -1;
    *rest = space;
    return 0;
}

void Put(sip_strbuf* sb, const char* label, const char* value)
{
    if (value) {
        sip_strbuf_puts(sb, label);
        sip_strbuf_puts(sb, value);
    }
}

// Without the first parameter, the ", " of the next one follows the scheme
// directly; its comma becomes a space, as received texts of this form read.
void FixLeadingComma(sip_strbuf* sb, int schemeLength)
{
    if (!sb->failed && sb->data && sb->length > schemeLength && sb->data[schemeLength] == ',')
        sb->data[schemeLength] = ' ';
}

template <class T, class Init, class Parse>
int AppendAuth(sip_message* msg, sip_list* list, const char* value, sip_arena* arena, Init init, Parse parse)
{
    if (!msg)
        return -1;
    if (!value || !*value)
        return 0;
    if (sip_has_line_break(value))
        return -1;
    T* record = nullptr;
    if (init(&record, arena) < 0 || parse(record, value, arena) < 0)
        return -1;
    if (sip_list_append(list, record, arena) < 0)
        return -1;
    sip_message_changed(msg);
    return 0;
}

} // namespace

int sip_auth_quoted_param(const char* name, const char* text, char** field, const char** next, sip_arena* arena)
{
    if (!name || !text || !field || !next)
        return -1;
    *next = text;
    if (*field)
        return 0;
    const char* p = SkipSeparators(text);
    std::size_t nameLength = std::strlen(name);
    *next = p;
    // Too short to hold this parameter: another, shorter one stands here (or
    // nothing does), and the pass goes on to the next name.
    if (strnlen(p, nameLength + 1) <= nameLength || !sip_equal_n_nocase(p, name, nameLength))
        return 0;
    const char* eq = std::strchr(p, '=');
    if (!eq)
        return -1;
    const char* back = eq;
    while (back > p && IsSpaceOrTab(back[-1]))
        --back;
    if (back != p + nameLength)
        return 0;   // a longer name that only begins with this one
    // The quoted string must open right after the "="; taking the first quote
    // further on would hand this parameter the value of a later one.
    const char* open = eq + 1;
    while (IsSpaceOrTab(*open))
        ++open;
    if (*open != '"')
        return -1;
    const char* close = sip_find_quote(open + 1);
    if (!close)
        return -1;
    if (close > open + 1) {
        *field = sip_slice(open, close + 1, arena);
        if (!*field)
            return -1;
    }
    const char* q = close + 1;
    while (IsSpaceOrTab(*q))
        ++q;
    while (*q == '\r' || *q == '\n')
        ++q;
    while (IsSpaceOrTab(*q))
        ++q;
    *next = *q ? q : nullptr;
    return 0;
}

int sip_auth_token_param(const char* name, const char* text, char** field, const char** next, sip_arena* arena)
{
    if (!name || !field || !next)
        return -1;
    *next = text;
    if (*field)
        return 0;
    if (!text || !*text || !std::strchr(text, '='))
        return -1;
    const char* p = SkipSeparators(text);
    *next = p;
    // Too short to hold this name, "=" and a value: another, shorter
    // parameter stands here, which a later name of the pass may read.
    std::size_t nameLength = std::strlen(name);
    if (strnlen(p, nameLength + 2) < nameLength + 2 || !sip_equal_n_nocase(p, name, nameLength))
        return 0;
    const char* eq = std::strchr(p, '=');
    if (!eq)
        return -1;
    const char* comma = std::strchr(eq + 1, ',');
    const char* end = comma ? comma : eq + 1 + std::strlen(eq + 1);
    *field = sip_slice_trimmed(eq + 1, end, arena);
    // An empty value is no token; written back as "name=" it would not read
    // as this parameter again.
    if (!*field || !**field)
        return -1;
    if (!comma) {
        *next = nullptr;
        return 0;
    }
    const char* q = comma + 1;
    while (sip_is_blank(*q))
        ++q;
    *next = *q ? q : nullptr;
    return 0;
}

int sip_auth_challenge_parse(sip_auth_challenge* ch, const char* text, sip_arena* arena)
{
    if (!ch)
        return -1;
    const char* rest = nullptr;
    if (ReadScheme(text, &ch->auth_type, &rest, arena) < 0 || KeepOtherScheme(ch->auth_type, rest, &ch->raw, arena) < 0)
        return -1;
    if (ch->raw)
        return 0;
    AuthParam params[] = {
        {"realm", true, &ch->realm},     {"domain", true, &ch->domain},
        {"nonce", true, &ch->nonce},     {"opaque", true, &ch->opaque},
        {"stale", false, &ch->stale},    {"algorithm", false, &ch->algorithm},
        {"qop", true, &ch->qop_options},
    };
    if (ReadParams(rest, params, static_cast<int>(std::size(params)), arena) < 0)
        return -1;
    // Not one parameter known: written from the fields, the challenge would
    // be the bare scheme, so its parameters are kept as received instead.
    for (const AuthParam& p : params)
        if (*p.field)
            return 0;
    ch->raw = sip_slice_trimmed(rest, rest + std::strlen(rest), arena);
    return 0;
}

int sip_auth_credentials_parse(sip_auth_credentials* cr, const char* text, sip_arena* arena)
{
    if (!cr)
        return -1;
    const char* rest = nullptr;
    if (ReadScheme(text, &cr->auth_type, &rest, arena) < 0 || KeepOtherScheme(cr->auth_type, rest, &cr->raw, arena) < 0)
        return -1;
    if (cr->raw)
        return 0;
    AuthParam params[] = {
        {"username", true, &cr->username},   {"realm", true, &cr->realm},
        {"nonce", true, &cr->nonce},         {"uri", true, &cr->uri},
        {"response", true, &cr->response},   {"digest", true, &cr->digest},
        {"algorithm", false, &cr->algorithm}, {"cnonce", true, &cr->cnonce},
        {"opaque", true, &cr->opaque},       {"qop", false, &cr->message_qop},
        {"nc", false, &cr->nonce_count},
    };
    return ReadParams(rest, params, static_cast<int>(std::size(params)), arena);
}

int sip_auth_info_parse(sip_auth_info* info, const char* text, sip_arena* arena)
{
    if (!info || !text || sip_has_line_break(text))
        return -1;
    AuthParam params[] = {
        {"nextnonce", true, &info->nextnonce}, {"cnonce", true, &info->cnonce},
        {"rspauth", true, &info->rspauth},     {"nc", false, &info->nonce_count},
        {"qop", false, &info->qop_options},
    };
    return ReadParams(text, params, static_cast<int>(std::size(params)), arena);
}

int sip_auth_challenge_to_str(const sip_auth_challenge* ch, char** out, sip_arena* arena)
{
    if (!out)
        return -1;
    *out = nullptr;
    if (!ch || !ch->auth_type)
        return -1;
    sip_strbuf sb;
    sip_strbuf_init(&sb, 256, arena);
    sip_strbuf_puts(&sb, ch->auth_type);
    if (ch->raw) {
        sip_strbuf_putc(&sb, ' ');
        sip_strbuf_puts(&sb, ch->raw);
        return sip_strbuf_take(&sb, out);
    }
    Put(&sb, " realm=", ch->realm);
    Put(&sb, ", domain=", ch->domain);
    Put(&sb, ", nonce=", ch->nonce);
    Put(&sb, ", opaque=", ch->opaque);
    Put(&sb, ", stale=", ch->stale);
    Put(&sb, ", algorithm=", ch->algorithm);
    Put(&sb, ", qop=", ch->qop_options);
    if (!ch->realm)
        FixLeadingComma(&sb, static_cast<int>(std::strlen(ch->auth_type)));
    return sip_strbuf_take(&sb, out);
}

int sip_auth_credentials_to_str(const sip_auth_credentials* cr, char** out, sip_arena* arena)
{
    if (!out)
        return -1;
    *out = nullptr;
    if (!cr || !cr->auth_type || (!cr->nonce && !cr->raw))
        return -1;
    sip_strbuf sb;
    sip_strbuf_init(&sb, 256, arena);
    sip_strbuf_puts(&sb, cr->auth_type);
    if (cr->raw) {
        sip_strbuf_putc(&sb, ' ');
        sip_strbuf_puts(&sb, cr->raw);
        return sip_strbuf_take(&sb, out);
    }
    Put(&sb, " username=", cr->username);
    Put(&sb, ", realm=", cr->realm);
    Put(&sb, ", nonce=", cr->nonce);
    Put(&sb, ", uri=", cr->uri);
    Put(&sb, ", response=", cr->response);
    Put(&sb, ", digest=", cr->digest);
    Put(&sb, ", algorithm=", cr->algorithm);
    Put(&sb, ", cnonce=", cr->cnonce);
    Put(&sb, ", opaque=", cr->opaque);
    Put(&sb, ", qop=", cr->message_qop);
    Put(&sb, ", nc=", cr->nonce_count);
    if (!cr->username)
        FixLeadingComma(&sb, static_cast<int>(std::strlen(cr->auth_type)));
    return sip_strbuf_take(&sb, out);
}

int sip_auth_info_to_str(const sip_auth_info* info, char** out, sip_arena* arena)
{
    if (!out)
        return -1;
    *out = nullptr;
    if (!info)
        return -1;
    const struct { const char* label; const char* value; } parts[] = {
        {"qop=", info->qop_options}, {"nextnonce=", info->nextnonce}, {"rspauth=", info->rspauth},
        {"cnonce=", info->cnonce},   {"nc=", info->nonce_count},
    };
    sip_strbuf sb;
    sip_strbuf_init(&sb, 128, arena);
    bool any = false;
    for (const auto& part : parts) {
        if (!part.value)
            continue;
        if (any)
            sip_strbuf_puts(&sb, ", ");
        sip_strbuf_puts(&sb, part.label);
        sip_strbuf_puts(&sb, part.value);
        any = true;
    }
    if (!any)
        return -1;
    return sip_strbuf_take(&sb, out);
}

int sip_set_www_authenticate(sip_message* msg, const char* value, sip_arena* arena)
{
    return AppendAuth<sip_auth_challenge>(msg, msg ? msg->www_authenticates : nullptr, value, arena,
                                          sip_auth_challenge_init, sip_auth_challenge_parse);
}

int sip_set_proxy_authenticate(sip_message* msg, const char* value, sip_arena* arena)
{
    return AppendAuth<sip_auth_challenge>(msg, msg ? msg->proxy_authenticates : nullptr, value, arena,
                                          sip_auth_challenge_init, sip_auth_challenge_parse);
}

int sip_set_authorization(sip_message* msg, const char* value, sip_arena* arena)
{
    return AppendAuth<sip_auth_credentials>(msg, msg ? msg->authorizations : nullptr, value, arena,
                                            sip_auth_credentials_init, sip_auth_credentials_parse);
}

int sip_set_proxy_authorization(sip_message* msg, const char* value, sip_arena* arena)
{
    return AppendAuth<sip_auth_credentials>(msg, msg ? msg->proxy_authorizations : nullptr, value, arena,
                                            sip_auth_credentials_init, sip_auth_credentials_parse);
}

int sip_set_authentication_info(sip_message* msg, const char* value, sip_arena* arena)
{
    return AppendAuth<sip_auth_info>(msg, msg ? msg->authentication_infos : nullptr, value, arena,
                                     sip_auth_info_init, sip_auth_info_parse);
}

int sip_set_proxy_authentication_info(sip_message* msg, const char* value, sip_arena* arena)
{
    return AppendAuth<sip_auth_info>(msg, msg ? msg->proxy_authentication_infos : nullptr, value, arena,
                                     sip_auth_info_init, sip_auth_info_parse);
}
