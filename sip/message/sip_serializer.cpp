#include "sip/message/sip_serializer.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "sip/message/sip_auth.h"
#include "sip/message/sip_headers.h"
#include "sip/message/sip_scan.h"
#include "sip/message/sip_uri.h"

namespace {

constexpr int kInitialCapacity = 4000;
constexpr std::uint64_t kMaxText = static_cast<std::uint64_t>(INT32_MAX) - 4096;

// The growing text of one serialisation, an arena block that is replaced by a
// larger one (what was written, the new piece and 100 bytes more) whenever a
// piece would not fit.
struct Writer {
    char* buffer = nullptr;
    int capacity = 0;
    int position = 0;
    sip_arena* arena = nullptr;
    int minimum = 0;                             // the first block's size

    bool Reserve(std::uint64_t n)
    {
        std::uint64_t need = static_cast<std::uint64_t>(position) + n;
        if (need <= static_cast<std::uint64_t>(capacity) && buffer)
            return true;
        if (need + 100 > kMaxText)
            return false;
        int grown = static_cast<int>(need + 100);
        if (grown < minimum)
            grown = minimum;
        // What was written and its zero move over; the rest is written
        // before it is read, so the block need not be zeroed.
        char* b = static_cast<char*>(sip_arena_alloc_text(grown, arena));
        if (!b)
            return false;
        if (buffer)
            std::memcpy(b, buffer, static_cast<std::size_t>(position) + 1);
        buffer = b;
        capacity = grown;
        return true;
    }
    bool Put(const void* data, std::uint64_t n)
    {
        if (!Reserve(n))
            return false;
        if (n)
            std::memcpy(buffer + position, data, static_cast<std::size_t>(n));
        position += static_cast<int>(n);
        buffer[position] = 0;
        return true;
    }
    bool Put(const char* text) { return Put(text, text ? std::strlen(text) : 0); }
};

// A value writer that appends its text straight to the message being
// written, so no value needs a block and a copy of its own.
using Appender = int (*)(sip_strbuf* sb, const void* record);

// A value writer of the form record -> new text, appended as a whole.
template <class T, int (*F)(const T*, char**, sip_arena*)>
int Copied(sip_strbuf* sb, const void* record)
{
    char* value = nullptr;
    if (F(static_cast<const T*>(record), &value, sb->arena) < 0 || !value)
        return -1;
    sip_strbuf_puts(sb, value);
    return sb->failed ? -1 : 0;
}

template <class T, int (*F)(sip_strbuf*, const T*)>
int Direct(sip_strbuf* sb, const void* record)
{
    return F(sb, static_cast<const T*>(record));
}

// Runs an appender on the writer's own buffer: the buffer is lent to a
// text buffer for the call and taken back, grown as it may be.
bool Append(Writer& w, Appender appender, const void* record)
{
    if (!w.Reserve(0))
        return false;
    sip_strbuf sb{w.buffer, w.position, w.capacity, 0, w.arena};
    int rc = appender(&sb, record);
    if (sb.data) {
        w.buffer = sb.data;
        w.capacity = sb.capacity;
        w.position = sb.length;
    }
    return rc == 0 && !sb.failed;
}

int WriteList(Writer& w, const sip_list* list, const char* name, Appender writer, bool joined)
{
    if (!list || list->count == 0)
        return 0;
    bool first = true;
    for (const sip_list_node* n = list->head; n; n = n->next) {
        bool ok = joined && !first ? w.Put(", ") : w.Put(name);
        if (!ok || !Append(w, writer, n->element) || (!joined && !w.Put("\r\n")))
            return -1;
        first = false;
    }
    return joined && !w.Put("\r\n") ? -1 : 0;
}

int WriteOne(Writer& w, const void* record, const char* name, Appender writer)
{
    if (!record)
        return 0;
    return w.Put(name) && Append(w, writer, record) && w.Put("\r\n") ? 0 : -1;
}

// An entry without type is an empty Accept: no body is accepted. Next to
// types it adds nothing, and joined with them it would be an empty item
// between commas, which reads back as no list at all; it is written only
// when the list holds nothing else, and then once.
int WriteAccepts(Writer& w, const sip_list* list, Appender writer)
{
    if (!list || list->count == 0)
        return 0;
    auto untyped = [](const sip_list_node* n) {
        const auto* ct = static_cast<const sip_content_type*>(n->element);
        return ct && !ct->type && !ct->subtype;
    };
    bool typed = false;
    for (const sip_list_node* n = list->head; n && !typed; n = n->next)
        typed = !untyped(n);
    if (!typed)
        return WriteOne(w, list->head->element, "Accept: ", writer);
    bool first = true;
    for (const sip_list_node* n = list->head; n; n = n->next) {
        if (untyped(n))
            continue;
        if (!w.Put(first ? "Accept: " : ", ") || !Append(w, writer, n->element))
            return -1;
        first = false;
    }
    return w.Put("\r\n") ? 0 : -1;
}

int WriteCSeq(Writer& w, const sip_cseq* cseq)
{
    if (!cseq)
        return 0;
    if (!cseq->number || !cseq->method)
        return -1;
    return w.Put("CSeq: ") && w.Put(cseq->number) && w.Put(" ") && w.Put(cseq->method) && w.Put("\r\n") ? 0 : -1;
}

int WriteOtherHeaders(Writer& w, const sip_list* list)
{
    for (const sip_list_node* n = list ? list->head : nullptr; n; n = n->next) {
        char* line = nullptr;
        if (sip_other_header_to_str(static_cast<const sip_param*>(n->element), &line, w.arena) < 0)
            return -1;
        if (!w.Put(line) || !w.Put("\r\n"))
            return -1;
    }
    return 0;
}

// The multipart boundary of the message without its quotes; null when the
// message is not framed as multipart. -1 in *fail for a boundary longer than
// RFC 2046 allows (70 characters). Parts of a received multipart body are
// framed with or without Mime-Version (RFC 3261 does not require one):
// written back to back they would run together and no reader could take
// them apart again. A body built whole under a multipart type carries its
// own delimiters and is written as it stands.
const char* Boundary(const sip_message* msg, std::size_t& length, bool& fail)
{
    fail = false;
    const sip_content_type* ct = msg->content_type;
    if ((!msg->mime_version && !msg->parts) || !ct || !ct->type || !sip_equal_nocase(ct->type, "multipart") || !ct->params)
        return nullptr;
    for (const sip_list_node* n = ct->params->head; n; n = n->next) {
        auto* p = static_cast<const sip_param*>(n->element);
        if (!p || !p->name || !sip_equal_nocase(p->name, "boundary"))
            continue;
        const char* b = p->value ? p->value : "";
        length = std::strlen(b);
        if (length >= 2 && b[0] == '"' && b[length - 1] == '"') {
            ++b;
            length -= 2;
        }
        if (length == 0 || length > 70) {
            fail = true;
            return nullptr;
        }
        return b;
    }
    return nullptr;
}

// Whether a part, written behind its delimiter line, holds a line that
// begins with "--" and the boundary: a reader would end the part there. A
// part read from a header block closed by bare CRs can hold one at the
// start of its content, which that block's CR LF, once written, exposes.
bool HoldsDelimiter(const char* bytes, std::uint64_t length, const char* boundary, std::size_t blen)
{
    const std::size_t n = static_cast<std::size_t>(length);
    for (std::size_t i = 0; i + 2 + blen <= n; ++i) {
        if ((i == 0 || bytes[i - 1] == '\n') && bytes[i] == '-' && bytes[i + 1] == '-' &&
            std::memcmp(bytes + i + 2, boundary, blen) == 0)
            return true;
    }
    return false;
}

int WriteBodies(Writer& w, const sip_message* msg)
{
    std::size_t blen = 0;
    bool fail = false;
    const char* boundary = Boundary(msg, blen, fail);
    if (fail)
        return -1;
    for (const sip_list_node* n = msg->bodies->head; n; n = n->next) {
        if (boundary && (!w.Put("\r\n--") || !w.Put(boundary, blen) || !w.Put("\r\n")))
            return -1;
        // A framed part without header lines still begins with the empty
        // line that ends them (RFC 2046 section 5.1.1), or its first line of
        // content would be read as a header.
        auto* part = static_cast<const sip_body*>(n->element);
        if (boundary && part && !part->content_type && part->headers && part->headers->count == 0 && !w.Put("\r\n"))
            return -1;
        char* bytes = nullptr;
        std::uint64_t length = 0;
        if (sip_body_to_str(static_cast<const sip_body*>(n->element), &bytes, &length, w.arena) < 0)
            return -1;
        if (boundary && HoldsDelimiter(bytes, length, boundary, blen))
            return -1;
        if (!w.Put(bytes, length))
            return -1;
    }
    if (boundary && (!w.Put("\r\n--") || !w.Put(boundary, blen) || !w.Put("--\r\n")))
        return -1;
    return 0;
}

int WriteMessage(Writer& w, const sip_message* msg)
{
    char* start = nullptr;
    if (sip_start_line_to_str(msg, &start, w.arena) < 0 || !w.Put(start) || !w.Put("\r\n"))
        return -1;

    Appender via = &Direct<sip_via, &sip_via_append>;
    Appender nameAddr = &Direct<sip_name_addr, &sip_name_addr_append>;
    Appender route = nameAddr;                      // a route is written as a name-addr
    Appender contact = &Direct<sip_name_addr, &sip_contact_append>;
    Appender credentials = &Copied<sip_auth_credentials, &sip_auth_credentials_to_str>;
    Appender challenge = &Copied<sip_auth_challenge, &sip_auth_challenge_to_str>;
    Appender info = &Copied<sip_auth_info, &sip_auth_info_to_str>;
    Appender value = &Copied<sip_value, &sip_value_to_str>;
    Appender element = &Copied<sip_element, &sip_element_to_str>;
    Appender infoElement = &Copied<sip_element, &sip_info_to_str>;
    Appender accept = &Copied<sip_content_type, &sip_accept_to_str>;

    if (WriteList(w, msg->vias, "Via: ", via, false) < 0 ||
        WriteList(w, msg->record_routes, "Record-Route: ", nameAddr, false) < 0 ||
        WriteList(w, msg->routes, "Route: ", route, false) < 0 ||
        WriteOne(w, msg->from, "From: ", nameAddr) < 0 || WriteOne(w, msg->to, "To: ", nameAddr) < 0 ||
        WriteOne(w, msg->call_id, "Call-ID: ", &Copied<sip_call_id, &sip_call_id_to_str>) < 0 ||
        WriteCSeq(w, msg->cseq) < 0 || WriteList(w, msg->contacts, "Contact: ", contact, false) < 0 ||
        WriteList(w, msg->authorizations, "Authorization: ", credentials, false) < 0 ||
        WriteList(w, msg->www_authenticates, "WWW-Authenticate: ", challenge, false) < 0 ||
        WriteList(w, msg->proxy_authenticates, "Proxy-Authenticate: ", challenge, false) < 0 ||
        WriteList(w, msg->proxy_authorizations, "Proxy-Authorization: ", credentials, false) < 0 ||
        WriteOtherHeaders(w, msg->headers) < 0 || WriteList(w, msg->allows, "Allow: ", value, true) < 0 ||
        WriteOne(w, msg->content_type, "Content-Type: ",
                 &Copied<sip_content_type, &sip_content_type_to_str>) < 0 ||
        WriteList(w, msg->content_encodings, "Content-Encoding: ", value, true) < 0 ||
        WriteOne(w, msg->mime_version, "Mime-Version: ", value) < 0 ||
        WriteList(w, msg->call_infos, "Call-Info: ", infoElement, false) < 0 ||
        WriteList(w, msg->alert_infos, "Alert-Info: ", infoElement, false) < 0 ||
        WriteList(w, msg->error_infos, "Error-Info: ", infoElement, false) < 0 ||
        WriteAccepts(w, msg->accepts, accept) < 0 ||
        WriteList(w, msg->accept_encodings, "Accept-Encoding: ", element, true) < 0 ||
        WriteList(w, msg->accept_languages, "Accept-Language: ", element, true) < 0 ||
        WriteList(w, msg->authentication_infos, "Authentication-Info: ", info, false) < 0 ||
        WriteList(w, msg->proxy_authentication_infos, "Proxy-Authentication-Info: ", info, false) < 0)
        return -1;

    bool hasBodies = msg->bodies && msg->bodies->count > 0;
    if (!w.Put("Content-Length: "))
        return -1;
    int field = w.position;
    if (!w.Put(hasBodies ? "     " : "0") || !w.Put("\r\n\r\n"))
        return -1;
    if (!hasBodies)
        return 0;
    int bodyStart = w.position;
    if (WriteBodies(w, msg) < 0)
        return -1;
    std::uint64_t count = static_cast<std::uint64_t>(w.position - bodyStart);
    if (count > SIP_MAX_BODY_SECTION)
        return -1;                               // the five-digit field cannot say it
    // Right-aligned in the field: the last digit takes its last position.
    char digits[8];
    const int n = static_cast<int>(std::to_chars(digits, digits + sizeof digits, count).ptr - digits);
    std::memcpy(w.buffer + field + 5 - n, digits, static_cast<std::size_t>(n));
    return 0;
}

} // namespace

int sip_request_line_to_str(const sip_message* msg, char** out, sip_arena* arena)
{
    if (!out)
        return -1;
    *out = nullptr;
    if (!msg || !msg->method || !msg->req_uri)
        return -1;
    char* uri = nullptr;
    if (sip_uri_to_str(msg->req_uri, &uri, arena) < 0 || !uri)
        return -1;
    Writer w;
    w.arena = arena;
    if (!w.Put(msg->method) || !w.Put(" ") || !w.Put(uri) || !w.Put(" ") ||
        !w.Put(msg->version ? msg->version : "SIP/2.0"))
        return -1;
    *out = w.buffer;
    return 0;
}

int sip_start_line_to_str(const sip_message* msg, char** out, sip_arena* arena)
{
    if (!out)
        return -1;
    *out = nullptr;
    if (!msg)
        return -1;
    if (msg->method)
        return sip_request_line_to_str(msg, out, arena);
    if (msg->status_code < 100 || msg->status_code > 699)
        return -1;
    // Three digits, as the range above leaves them; written by hand, as
    // every answer has one.
    const int status = msg->status_code;
    const char code[] = {' ', static_cast<char>('0' + status / 100), static_cast<char>('0' + status / 10 % 10),
                         static_cast<char>('0' + status % 10), ' ', 0};
    Writer w;
    w.arena = arena;
    // An empty reason phrase is legal (RFC 3261 section 25.1); the
    // separating space stays.
    if (!w.Put(msg->version ? msg->version : "SIP/2.0") || !w.Put(code) || !w.Put(msg->reason ? msg->reason : ""))
        return -1;
    *out = w.buffer;
    return 0;
}

int sip_write_header_lines(char** buffer, int* capacity, int position, const sip_list* list, const char* name,
                           int name_length, sip_value_writer writer, int* out_position, sip_arena* arena)
{
    if (!buffer || !capacity || !name || !writer || !out_position || position < 0 || name_length < 0)
        return -1;
    Writer w{*buffer, *capacity, position, arena};
    if (position > *capacity || (position > 0 && !*buffer))
        return -1;
    if (list) {
        for (const sip_list_node* n = list->head; n; n = n->next) {
            char* value = nullptr;
            if (writer(n->element, &value, arena) < 0 || !value)
                return -1;
            if (!w.Put(name, static_cast<std::uint64_t>(name_length)) || !w.Put(value) || !w.Put("\r\n"))
                return -1;
        }
    }
    *buffer = w.buffer;
    *capacity = w.capacity;
    *out_position = w.position;
    return 0;
}

int sip_write_header_joined(char** buffer, int* capacity, int position, const sip_list* list, const char* name,
                            int name_length, sip_value_writer writer, int* out_position, sip_arena* arena)
{
    if (!buffer || !capacity || !name || !writer || !out_position || position < 0 || name_length < 0)
        return -1;
    Writer w{*buffer, *capacity, position, arena};
    if (position > *capacity || (position > 0 && !*buffer))
        return -1;
    if (list && list->count > 0) {
        bool first = true;
        for (const sip_list_node* n = list->head; n; n = n->next) {
            char* value = nullptr;
            if (writer(n->element, &value, arena) < 0 || !value)
                return -1;
            bool ok = first ? w.Put(name, static_cast<std::uint64_t>(name_length)) : w.Put(", ");
            if (!ok || !w.Put(value))
                return -1;
            first = false;
        }
        if (!w.Put("\r\n"))
            return -1;
    }
    *buffer = w.buffer;
    *capacity = w.capacity;
    *out_position = w.position;
    return 0;
}

int sip_other_header_to_str(const sip_param* header, char** out, sip_arena* arena)
{
    if (!out)
        return -1;
    *out = nullptr;
    if (!header || !header->name)
        return -1;
    Writer w;
    w.arena = arena;
    if (!w.Put(header->name) || !w.Put(": ") || (header->value && !w.Put(header->value)))
        return -1;
    if (w.buffer[0] >= 'a' && w.buffer[0] <= 'z')
        w.buffer[0] = static_cast<char>(w.buffer[0] - 'a' + 'A');
    *out = w.buffer;
    return 0;
}

int sip_body_to_str(const sip_body* body, char** out, std::uint64_t* length, sip_arena* arena)
{
    if (!out)
        return -1;
    *out = nullptr;
    if (length)
        *length = 0;
    if (!body || !body->data || !body->headers || body->length == 0 || body->length > kMaxText)
        return -1;
    Writer w;
    w.arena = arena;
    if (!w.Reserve(body->length + 1))
        return -1;
    bool lines = false;
    if (body->content_type) {
        char* ct = nullptr;
        if (sip_content_type_to_str(body->content_type, &ct, arena) < 0 || !w.Put("content-type: ") || !w.Put(ct) ||
            !w.Put("\r\n"))
            return -1;
        lines = true;
    }
    if (WriteOtherHeaders(w, body->headers) < 0)
        return -1;
    lines = lines || body->headers->count > 0;
    if (lines && !w.Put("\r\n"))
        return -1;
    if (!w.Put(body->data, body->length))
        return -1;
    *out = w.buffer;
    if (length)
        *length = static_cast<std::uint64_t>(w.position);
    return 0;
}

int sip_message_to_str(sip_message* msg, char** out, std::uint64_t* length, sip_arena* arena)
{
    if (!out)
        return -1;
    *out = nullptr;
    if (length)
        *length = 0;
    if (!msg)
        return -1;
    if (msg->state == SIP_MSG_STATE_SERIALISED && msg->text) {
        if (msg->text_length > kMaxText)
            return -1;
        char* copy = static_cast<char*>(sip_arena_alloc_text(static_cast<int>(msg->text_length), arena));
        if (!copy)
            return -1;
        std::memcpy(copy, msg->text, static_cast<std::size_t>(msg->text_length));
        *out = copy;
        if (length)
            *length = msg->text_length;
        return 0;
    }
    msg->text = nullptr;
    msg->text_length = 0;
    Writer w;
    w.arena = arena;
    w.minimum = kInitialCapacity;
    if (!w.Reserve(0) || WriteMessage(w, msg) < 0)
        return -1;
    char* cached = static_cast<char*>(sip_arena_alloc_text(w.position, arena));
    if (!cached)
        return -1;
    std::memcpy(cached, w.buffer, static_cast<std::size_t>(w.position));
    msg->text = cached;
    msg->text_length = static_cast<std::uint64_t>(w.position);
    msg->state = SIP_MSG_STATE_SERIALISED;
    *out = w.buffer;
    if (length)
        *length = msg->text_length;
    return 0;
}
