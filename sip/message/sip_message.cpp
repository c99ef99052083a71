/*
 * Creates the records of a SIP message in an arena and holds the text routines that the parsers
 * share. A record comes out zeroed, and its list fields already point to empty lists laid out
 * behind it in the same block, so whoever fills it can append at once. Nothing is released piece
 * by piece: the free functions only empty lists and reset pointers. The trim, token and quote
 * routines work on plain text and need no record.
 */
#include "sip/message/sip_message.h"

#include <cstring>

namespace {

template <class T>
T* NewRecord(sip_arena* arena)
{
    return static_cast<T*>(sip_arena_alloc(sizeof(T), arena));
}

// For records without lists. The output is set only after the callback has accepted the record, so
// a failure leaves it null.
template <class T, class F>
int InitRecord(T** out, sip_arena* arena, F&& lists)
{
    if (!out)
        return -1;
    *out = nullptr;
    T* r = NewRecord<T>(arena);
    if (!r || lists(r) < 0)
        return -1;
    *out = r;
    return 0;
}

// A zeroed record whose empty lists share its block, one allocation instead
// of one per list; the lists live exactly as long as the record.
template <class T, class... Fields>
int InitRecordWithLists(T** out, sip_arena* arena, Fields... fields)
{
    // The first list starts at r + sizeof(T), so that size must be a multiple of the list's
    // alignment.
    static_assert(sizeof(T) % alignof(sip_list) == 0, "lists behind the record must stay aligned");
    if (!out)
        return -1;
    *out = nullptr;
    constexpr std::size_t kLists = sizeof...(Fields);
    // The lists are not initialised one by one: a zeroed sip_list has count 0 and null links,
    // which is a valid empty list.
    auto* r = static_cast<T*>(sip_arena_alloc(static_cast<int>(sizeof(T) + kLists * sizeof(sip_list)), arena));
    if (!r)
        return -1;
    auto* lists = reinterpret_cast<sip_list*>(reinterpret_cast<char*>(r) + sizeof(T));
    // The fold runs left to right, so fields get lists in the order named: for sip_uri, params
    // takes lists[0] and headers takes lists[1].
    std::size_t i = 0;
    ((r->*fields = &lists[i++]), ...);
    *out = r;
    return 0;
}

// The terminating zero is not blank, which is what stops the forward loops in the trim routines at
// the end of the text.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

int sip_message_init(sip_message** out, sip_arena* arena)
{
    using M = sip_message;
    int rc = InitRecordWithLists(out, arena, &M::accepts, &M::accept_encodings, &M::accept_languages,
                                 &M::alert_infos, &M::allows, &M::authentication_infos, &M::authorizations,
                                 &M::call_infos, &M::contacts, &M::content_encodings, &M::error_infos,
                                 &M::proxy_authenticates, &M::proxy_authentication_infos, &M::proxy_authorizations,
                                 &M::record_routes, &M::routes, &M::vias, &M::www_authenticates, &M::headers,
                                 &M::bodies);
    if (rc == 0)
        (*out)->state = SIP_MSG_STATE_CREATED;
    return rc;
}

int sip_uri_init(sip_uri** out, sip_arena* arena)
{
    return InitRecordWithLists(out, arena, &sip_uri::params, &sip_uri::headers);
}

int sip_name_addr_init(sip_name_addr** out, sip_arena* arena)
{
    return InitRecordWithLists(out, arena, &sip_name_addr::params);
}

int sip_via_init(sip_via** out, sip_arena* arena)
{
    return InitRecordWithLists(out, arena, &sip_via::params);
}

int sip_param_init(sip_param** out, sip_arena* arena)
{
    return InitRecord(out, arena, [](sip_param*) { return 0; });
}

int sip_call_id_init(sip_call_id** out, sip_arena* arena)
{
    return InitRecord(out, arena, [](sip_call_id*) { return 0; });
}

int sip_cseq_init(sip_cseq** out, sip_arena* arena)
{
    return InitRecord(out, arena, [](sip_cseq*) { return 0; });
}

int sip_content_type_init(sip_content_type** out, sip_arena* arena)
{
    return InitRecordWithLists(out, arena, &sip_content_type::params);
}

int sip_value_init(sip_value** out, sip_arena* arena)
{
    return InitRecord(out, arena, [](sip_value*) { return 0; });
}

int sip_element_init(sip_element** out, sip_arena* arena)
{
    return InitRecordWithLists(out, arena, &sip_element::params);
}

int sip_auth_challenge_init(sip_auth_challenge** out, sip_arena* arena)
{
    return InitRecord(out, arena, [](sip_auth_challenge*) { return 0; });
}

int sip_auth_credentials_init(sip_auth_credentials** out, sip_arena* arena)
{
    return InitRecord(out, arena, [](sip_auth_credentials*) { return 0; });
}

int sip_auth_info_init(sip_auth_info** out, sip_arena* arena)
{
    return InitRecord(out, arena, [](sip_auth_info*) { return 0; });
}

int sip_body_init(sip_body** out, sip_arena* arena)
{
    return InitRecordWithLists(out, arena, &sip_body::headers);
}

void sip_name_addr_free(sip_name_addr* record)
{
    if (!record)
        return;
    sip_list_clear(record->params);
    record->display_name = nullptr;
    record->display_length = 0;
    record->uri = nullptr;
}

void sip_body_free(sip_body* body)
{
    if (!body)
        return;
    sip_list_clear(body->headers);
    body->data = nullptr;
    body->length = 0;
    body->content_type = nullptr;
}

std::size_t sip_uri_user_length(const sip_uri* uri)
{
    if (!uri || !uri->user)
        return 0;
    // A text with a zero byte inside needs the stored count: "ab%00c" is four bytes once
    // unescaped, but strlen would give 2.
    return uri->user_length ? uri->user_length : std::strlen(uri->user);
}

std::size_t sip_name_addr_display_length(const sip_name_addr* na)
{
    if (!na || !na->display_name)
        return 0;
    return na->display_length ? na->display_length : std::strlen(na->display_name);
}

int sip_message_clear_vias(sip_message* msg)
{
    if (!msg || sip_list_clear(msg->vias) < 0)
        return -1;
    sip_message_changed(msg);
    return 0;
}

int sip_trim(char* text)
{
    if (!text)
        return -1;
    char* start = text;
    while (IsBlank(*start))
        ++start;
    std::size_t len = std::strlen(start);
    while (len > 0 && IsBlank(start[len - 1]))
        --len;
    // Source and destination overlap, so this must be memmove. For " ab " start is text + 1 and
    // len is 2; the terminator then goes to text[2].
    if (start != text)
        std::memmove(text, start, len);
    text[len] = '\0';
    return 0;
}

int sip_trim_copy(char* dest, const char* text, int n)
{
    if (!dest || !text || n < 0)
        return -1;
    while (IsBlank(*text))
        ++text;
    std::size_t len = std::strlen(text);
    while (len > 0 && IsBlank(text[len - 1]))
        --len;
    // With n = 5 and " ab ", len is 2, so two characters are copied and three zero bytes follow.
    std::size_t room = static_cast<std::size_t>(n);
    std::size_t copy = len < room ? len : room;
    std::memcpy(dest, text, copy);
    std::memset(dest + copy, 0, room - copy);
    return 0;
}

int sip_next_token(char** dest, const char* text, int separator, const char** rest, sip_arena* arena)
{
    if (!dest || !text)
        return -1;
    *dest = nullptr;
    const char* p = text;
    for (;; ++p) {
        // The separator is tested before the line end, so a caller may pass CR or LF as the
        // separator. A zero separator never matches.
        if (*p == separator && *p != '\0')
            break;
        if (*p == '\0' || *p == '\r' || *p == '\n')
            return -1;
    }
    if (p == text)
        return -1;
    *dest = sip_strndup(text, static_cast<int>(p - text), arena);
    if (!*dest)
        return -1;
    // rest is written only on success; after a failure it still holds what the caller had in it.
    if (rest)
        *rest = p + 1;
    return 0;
}

const char* sip_find_quote(const char* text)
{
    if (!text)
        return nullptr;
    // One pass: a backslash takes the character after it, which is the
    // same as counting the backslashes in front of each quote. The text
    // between them is passed over by a vector scan.
    for (const char* p = text;;) {
        // In a\"b" the scan stops at the backslash at 1, jumps to b at 3, and then finds the
        // unescaped quote at 4.
        p += std::strcspn(p, "\"\\");
        if (*p == '"')
            return p;
        // A backslash as the last character has nothing to escape; stepping by two there would
        // pass the terminator.
        if (!*p || !p[1])
            return nullptr;
        p += 2;
    }
}

const char* sip_find_quote_in(const char* text, const char* end)
{
    // The range is bounded by end and not by a zero byte, so zeros inside it are passed over like
    // other characters.
    for (const char* p = text; p && p < end; ++p) {
        if (*p == '\\') {
            if (++p >= end)
                return nullptr;
        } else if (*p == '"') {
            return p;
        }
    }
    return nullptr;
}

char* sip_find_quote(char* text)
{
    return const_cast<char*>(sip_find_quote(static_cast<const char*>(text)));
}

int sip_has_line_break(const char* text)
{
    if (!text)
        return 0;
    return std::strpbrk(text, "\r\n") ? 1 : 0;
}
