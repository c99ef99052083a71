/*
 * Reads and writes the fields of one SIP message through a context that holds an arena and the
 * message pointer, turning codec records into program strings and back. A caller initialises the
 * context, creates or parses a message, uses the setters and getters, and then writes the text.
 * New records go into the context's arena, and changes made directly here mark the message changed
 * so that a cached text is not reused. Getters empty their outputs first, then take a field, a
 * named header or records from a list through the local helpers.
 */
#include "sip/message/sip_msg_access.h"

#include <cstring>

#include "sip/message/sip_auth.h"
#include "sip/message/sip_headers.h"
#include "sip/message/sip_parser.h"
#include "sip/message/sip_serializer.h"
#include "sip/message/sip_uri.h"
#include "sip/message/sip_util.h"

// sip_msg_set_allow stores this whole text as one Allow entry, not one entry per method.
const char* const SIP_ALLOW_METHODS =
    "ACK, INFO, BYE, CANCEL, INVITE, NOTIFY, OPTIONS, REFER, REGISTER, MESSAGE, SUBSCRIBE";

namespace {

// Null and "" count as the same thing, so a caller may pass either for an absent value.
bool Empty(const char* text) { return !text || !text[0]; }

// The gate before any use of ctx->msg. It also fails after an unsuccessful parse, which resets the
// pointer to null.
bool HasMessage(const sip_msg_ctx* ctx) { return ctx && ctx->msg; }

// A codec text (null for absent) into a program string.
void Take(const char* text, CQuorString& out)
{
    if (text)
        out = text;
    else
        out.Empty();
}

// The text without one pair of surrounding double quotes.
void TakeUnquoted(const char* text, CQuorString& out)
{
    out.Empty();
    if (Empty(text))
        return;
    int n = static_cast<int>(std::strlen(text));
    const char* p = text;
    // The two quotes are tested independently. For "ab" with its quotes n goes 4, 3, 2; for a lone
    // quote n reaches 0, and the n > 0 test below keeps p[n - 1] from reading before p.
    // Backslashes inside stay as they are.
    if (*p == '"') {
        ++p;
        --n;
    }
    if (n > 0 && p[n - 1] == '"')
        --n;
    out.SetString(p, n);
}

// The cast is unchecked: Record must be the element type that the list is declared to carry. Null
// when the index has no node.
template <class Record>
Record* ListAt(const sip_list* list, int index)
{
    return static_cast<Record*>(sip_list_get(list, index));
}

// Value of the first generic parameter with this name (ASCII case folded).
const char* ParamValue(const sip_list* params, const char* name)
{
    if (!params)
        return nullptr;
    for (const sip_list_node* n = params->head; n; n = n->next) {
        const auto* p = static_cast<const sip_param*>(n->element);
        // A parameter without "=" gives "" and not null, so that HasParam can tell a present one
        // from a missing one.
        if (p && CQuorString::TextEqualsNoCase(p->name, name))
            return p->value ? p->value : "";
    }
    return nullptr;
}

bool HasParam(const sip_list* params, const char* name) { return ParamValue(params, name) != nullptr; }

// The first other header with this name (ASCII case folded, whole name).
const sip_param* FindHeader(const sip_message* msg, const char* name)
{
    // msg itself is not tested here; the caller must have done that.
    for (const sip_list_node* n = msg->headers ? msg->headers->head : nullptr; n; n = n->next) {
        const auto* p = static_cast<const sip_param*>(n->element);
        if (p && CQuorString::TextEqualsNoCase(p->name, name))
            return p;
    }
    return nullptr;
}

bool GetHeader(sip_msg_ctx* ctx, const char* name, CQuorString& out)
{
    out.Empty();
    if (!HasMessage(ctx))
        return false;
    const sip_param* p = FindHeader(ctx->msg, name);
    if (!p)
        return false;
    // A header that is present without a value still returns true, with an empty output. False
    // means no such header, or no message.
    Take(p->value, out);
    return true;
}

// A value the program hands in becomes part of one header line; a line break
// inside it would start a header (or the body) of its own.
bool AddHeader(sip_msg_ctx* ctx, const char* name, const char* value)
{
    if (!HasMessage(ctx))
        return false;
    // An empty value counts as nothing to add, so it succeeds without creating a header.
    if (Empty(value))
        return true;
    if (sip_has_line_break(value))
        return false;
    return sip_add_other_header(ctx->msg, name, value, &ctx->arena) == 0;
}

// True when any header of this name has a value holding "100rel".
bool AnyHeaderHolds100rel(sip_msg_ctx* ctx, const char* name)
{
    if (!HasMessage(ctx))
        return false;
    // The header may occur several times, so the walk goes on until one matches. The value test
    // looks for a substring, so "timer, 100rel" counts.
    for (const sip_list_node* n = ctx->msg->headers ? ctx->msg->headers->head : nullptr; n; n = n->next) {
        const auto* p = static_cast<const sip_param*>(n->element);
        if (p && CQuorString::TextEqualsNoCase(p->name, name) && CQuorString::TextContainsNoCase(p->value, "100rel"))
            return true;
    }
    return false;
}

// One list entry per record, in order, until one cannot be written.
template <class Record>
bool GetList(sip_msg_ctx* ctx, const sip_list* list, int (*writer)(const Record*, char**, sip_arena*),
             CQuorStringList& out)
{
    // True only says that there was a message. An empty list also gives true, and so does a list
    // cut short at a record the writer refused.
    out.RemoveAll();
    if (!HasMessage(ctx))
        return false;
    for (const sip_list_node* n = list ? list->head : nullptr; n; n = n->next) {
        char* text = nullptr;
        if (writer(static_cast<const Record*>(n->element), &text, &ctx->arena) != 0 || !text)
            break;
        out.AddTail(CQuorString(text));
    }
    return true;
}

// Each entry through a header setter, in order; entries it refuses are skipped.
bool AddEach(sip_msg_ctx* ctx, const CQuorStringList& values,
             int (*setter)(sip_message*, const char*, sip_arena*))
{
    if (!HasMessage(ctx))
        return false;
    // The setter's result is dropped, so the function returns true even if entries were refused.
    for (auto* n = values.GetHead(); n; n = n->next)
        setter(ctx->msg, n->value.GetBuffer(), &ctx->arena);
    return true;
}

// Adds behind the entries already in the list. Empty texts, texts with a line break and texts that
// do not parse are skipped, while a failed allocation ends the loop and keeps what was appended so
// far.
bool AppendNameAddrs(sip_msg_ctx* ctx, const CQuorStringList& values, sip_list* list)
{
    if (!HasMessage(ctx))
        return false;
    for (auto* n = values.GetHead(); n; n = n->next) {
        const char* text = n->value.GetBuffer();
        if (Empty(text) || sip_has_line_break(text))
            continue;
        sip_name_addr* na = nullptr;
        if (sip_name_addr_init(&na, &ctx->arena) != 0)
            return false;
        if (sip_name_addr_from_str(na, text, &ctx->arena) != 0)
            continue;
        if (sip_list_append(list, na, &ctx->arena) < 0)
            return false;
        // Marked after each append, so that an early return further on still leaves the message
        // marked for the entries already in it.
        sip_message_changed(ctx->msg);
    }
    return true;
}

// field is a reference to the message's own pointer, not a copy of it. That is how the test after
// the setter call sees the record the setter has just stored.
bool SetNameAddr(sip_msg_ctx* ctx, const char* name_addr, const char* tag, sip_name_addr* const& field,
                 int (*setter)(sip_message*, const char*, sip_arena*))
{
    // A header that is already set is refused, not replaced.
    if (!HasMessage(ctx) || Empty(name_addr) || field)
        return false;
    if (setter(ctx->msg, name_addr, &ctx->arena) != 0 || !field)
        return false;
    // A name-addr that already carries a tag keeps it: appending a second
    // one would give the header two tags (RFC 3261 section 19.3 allows one).
    if (Empty(tag) || HasParam(field->params, "tag"))
        return true;
    if (sip_has_line_break(tag))
        return false;
    // Both strings are arena copies, so the parameter does not depend on the caller's tag buffer.
    char* name = sip_strdup("tag", &ctx->arena);
    char* value = sip_strdup(tag, &ctx->arena);
    if (!name || !value || sip_param_add(field->params, name, value, &ctx->arena) != 0)
        return false;
    sip_message_changed(ctx->msg);
    return true;
}

bool GetNameAddr(sip_msg_ctx* ctx, const sip_name_addr* field, CQuorString& text, CQuorString& tag)
{
    text.Empty();
    tag.Empty();
    if (!HasMessage(ctx) || !field)
        return false;
    char* written = nullptr;
    if (sip_name_addr_to_str(field, &written, &ctx->arena) != 0 || !written)
        return false;
    text = written;
    // The tag comes from the parsed parameters, not from the text. A record made by
    // SetWrittenNameAddr has none, so its tag reads as empty.
    Take(ParamValue(field->params, "tag"), tag);
    return true;
}

bool GetChallenge(sip_msg_ctx* ctx, const sip_list* list, CQuorString& realm, CQuorString& qop, CQuorString& nonce,
                  CQuorString& opaque)
{
    realm.Empty();
    qop.Empty();
    nonce.Empty();
    opaque.Empty();
    if (!HasMessage(ctx))
        return false;
    // Only the first challenge of the list is reported; later ones are ignored.
    const auto* ch = ListAt<sip_auth_challenge>(list, 0);
    if (!ch)
        return false;
    TakeUnquoted(ch->realm, realm);
    TakeUnquoted(ch->nonce, nonce);
    TakeUnquoted(ch->opaque, opaque);
    CQuorString options;
    TakeUnquoted(ch->qop_options, options);
    // Any non-empty option list is reported as plain "auth": "auth,auth-int" becomes "auth", and a
    // missing list leaves qop empty.
    if (!options.IsEmpty())
        qop = "auth";
    return true;
}

}  // namespace

// --- context and whole message

void sip_msg_ctx_init(sip_msg_ctx* ctx)
{
    // This also nulls msg, so the accessors report no message until one is created or parsed.
    if (ctx)
        std::memset(ctx, 0, sizeof *ctx);
}

bool sip_msg_create(sip_msg_ctx* ctx)
{
    if (!ctx)
        return false;
    // A message already in the context is only let go; its blocks stay in the arena.
    ctx->msg = nullptr;
    return sip_message_init(&ctx->msg, &ctx->arena) == 0 && ctx->msg;
}

bool sip_msg_parse(sip_msg_ctx* ctx, const char* text)
{
    // A null text becomes length 0, which the counted overload rejects.
    return sip_msg_parse(ctx, text, text ? std::strlen(text) : 0);
}

bool sip_msg_parse(sip_msg_ctx* ctx, const char* text, std::size_t length)
{
    if (!ctx || !text || length == 0)
        return false;
    // The order matters: the message must exist before the parser can fill it, and the header
    // table is set up before parsing starts.
    if (!sip_msg_create(ctx) || sip_header_table_init() != 0 ||
        sip_message_parse_text(ctx->msg, text, length, &ctx->arena) != 0) {
        // A failed parse may have filled part of the message. Dropping the pointer keeps the
        // getters from reading it.
        ctx->msg = nullptr;
        return false;
    }
    return true;
}

bool sip_msg_to_text(sip_msg_ctx* ctx, CQuorString& out)
{
    if (!HasMessage(ctx))
        return false;
    char* text = nullptr;
    std::uint64_t length = 0;
    // The length comes back separately because a body may hold zero bytes, which the check below
    // has to look for across the whole text.
    if (sip_message_to_str(ctx->msg, &text, &length, &ctx->arena) != 0 || !text)
        return false;
    // A zero byte (a body that carries one) would end the text there, short
    // of what its Content-Length announces: a peer would take the next
    // message's start for the rest. Such a message cannot be written as text.
    if (std::memchr(text, 0, static_cast<std::size_t>(length)))
        return false;
    out = text;
    return true;
}

char* sip_arena_strdup(sip_msg_ctx* ctx, const char* text)
{
    // Null can mean an empty text as well as a failed allocation. A returned copy lives as long as
    // the arena.
    if (!ctx || Empty(text))
        return nullptr;
    return sip_strdup(text, &ctx->arena);
}

// --- start line

bool sip_msg_set_status(sip_msg_ctx* ctx, int code)
{
    if (!HasMessage(ctx))
        return false;
    // A code outside 100 to 699 changes nothing, yet the function still returns true; false only
    // means that there is no message.
    if (code >= 100 && code <= 699) {
        ctx->msg->status_code = code;
        sip_message_changed(ctx->msg);
    }
    return true;
}

bool sip_msg_get_status(sip_msg_ctx* ctx, int& code)
{
    // code receives the stored number even when the result is false; a request gives 0 and false.
    code = HasMessage(ctx) ? ctx->msg->status_code : 0;
    return code >= 100 && code <= 699;
}

bool sip_msg_set_reason(sip_msg_ctx* ctx, const char* text)
{
    if (!HasMessage(ctx) || Empty(text) || sip_has_line_break(text))
        return false;
    // Copied before the field is touched, so a failed allocation leaves the earlier reason in
    // place.
    char* copy = sip_strdup(text, &ctx->arena);
    if (!copy)
        return false;
    ctx->msg->reason = copy;
    sip_message_changed(ctx->msg);
    return true;
}

bool sip_msg_get_reason(sip_msg_ctx* ctx, CQuorString& out)
{
    // The result is true even without a message or a reason; the caller has to look at the string.
    Take(HasMessage(ctx) ? ctx->msg->reason : nullptr, out);
    return true;
}

bool sip_msg_set_method(sip_msg_ctx* ctx, const char* text)
{
    if (!HasMessage(ctx) || Empty(text) || sip_has_line_break(text))
        return false;
    char* copy = sip_strdup(text, &ctx->arena);
    if (!copy)
        return false;
    ctx->msg->method = copy;
    sip_message_changed(ctx->msg);
    return true;
}

bool sip_msg_get_method(sip_msg_ctx* ctx, CQuorString& out)
{
    Take(HasMessage(ctx) ? ctx->msg->method : nullptr, out);
    // Unlike the reason, a missing method is reported as false, which is the case for a message
    // without a request line.
    return !out.IsEmpty();
}

bool sip_msg_set_request_uri(sip_msg_ctx* ctx, const char* text)
{
    if (!HasMessage(ctx))
        return false;
    // An empty text is not an error and keeps the URI already set.
    if (Empty(text))
        return true;
    sip_uri* uri = nullptr;
    if (sip_uri_init(&uri, &ctx->arena) != 0)
        return true;
    // Stored whatever the parse gave: a URI that cannot be written fails the
    // serialiser, which is where the caller learns of it. A line break can
    // never be written as part of the request line.
    if (!sip_has_line_break(text))
        sip_uri_parse(uri, text, &ctx->arena);
    // This replaces an earlier URI, whereas To, From, Call-ID and CSeq can be set only once.
    ctx->msg->req_uri = uri;
    sip_message_changed(ctx->msg);
    return true;
}

bool sip_msg_get_request_uri(sip_msg_ctx* ctx, CQuorString& out)
{
    out.Empty();
    if (!HasMessage(ctx) || !ctx->msg->req_uri)
        return false;
    char* text = nullptr;
    // The text is built anew from the record on each call, so it may differ in form from the one
    // that was set or received.
    if (sip_uri_to_str(ctx->msg->req_uri, &text, &ctx->arena) != 0 || !text)
        return false;
    out = text;
    return true;
}

// --- single-valued headers

bool sip_msg_set_call_id(sip_msg_ctx* ctx, const char* text)
{
    if (!HasMessage(ctx))
        return false;
    if (Empty(text))
        return true;
    // A second Call-ID is refused. Because the empty test comes first, an empty text succeeds even
    // when one is already set.
    if (ctx->msg->call_id)
        return false;
    return sip_set_call_id(ctx->msg, text, &ctx->arena) == 0 && ctx->msg->call_id;
}

bool sip_msg_get_call_id(sip_msg_ctx* ctx, CQuorString& out)
{
    out.Empty();
    if (!HasMessage(ctx) || !ctx->msg->call_id)
        return false;
    char* text = nullptr;
    if (sip_call_id_to_str(ctx->msg->call_id, &text, &ctx->arena) != 0 || !text)
        return false;
    out = text;
    return true;
}

bool sip_msg_set_cseq(sip_msg_ctx* ctx, const char* text)
{
    if (!HasMessage(ctx))
        return false;
    if (Empty(text))
        return true;
    // Same rule as for the Call-ID: set once, then refused.
    if (ctx->msg->cseq)
        return false;
    return sip_set_cseq(ctx->msg, text, &ctx->arena) == 0 && ctx->msg->cseq;
}

bool sip_msg_get_cseq(sip_msg_ctx* ctx, CQuorString& text, CQuorString& method)
{
    text.Empty();
    method.Empty();
    if (!HasMessage(ctx))
        return false;
    const sip_cseq* cseq = ctx->msg->cseq;
    // Both parts are required; with one missing, both outputs stay empty.
    if (!cseq || Empty(cseq->number) || Empty(cseq->method))
        return false;
    // Number "7" and method "INVITE" give "7 INVITE", and the method is then handed out on its own
    // as well.
    sip_join(text, {cseq->number, " ", cseq->method});
    method = cseq->method;
    return !text.IsEmpty();
}

bool sip_msg_set_content_type(sip_msg_ctx* ctx, const char* text)
{
    if (!HasMessage(ctx))
        return false;
    // The setter's result is not passed on: true means only that there is a message.
    if (!Empty(text))
        sip_set_content_type(ctx->msg, text, &ctx->arena);
    return true;
}

bool sip_msg_get_content_type(sip_msg_ctx* ctx, CQuorString& out)
{
    out.Empty();
    if (!HasMessage(ctx) || !ctx->msg->content_type)
        return false;
    char* text = nullptr;
    if (sip_content_type_to_str(ctx->msg->content_type, &text, &ctx->arena) != 0 || !text)
        return false;
    out = text;
    return true;
}

bool sip_msg_set_to(sip_msg_ctx* ctx, const char* name_addr, const char* tag)
{
    // The message must be tested before ctx->msg->to is formed as an argument; the same test
    // inside SetNameAddr would come too late.
    return HasMessage(ctx) && SetNameAddr(ctx, name_addr, tag, ctx->msg->to, sip_set_to);
}

bool sip_msg_set_from(sip_msg_ctx* ctx, const char* name_addr, const char* tag)
{
    return HasMessage(ctx) && SetNameAddr(ctx, name_addr, tag, ctx->msg->from, sip_set_from);
}

namespace {

bool SetWrittenNameAddr(sip_msg_ctx* ctx, const char* text, sip_name_addr*& field)
{
    if (!HasMessage(ctx) || Empty(text) || field)
        return false;
    sip_name_addr* na = nullptr;
    if (sip_name_addr_init(&na, &ctx->arena) != 0)
        return false;
    // Only the pointer is stored. The caller's text must stay alive and unchanged for as long as
    // the message may be written.
    na->written = text;
    field = na;
    sip_message_changed(ctx->msg);
    return true;
}

}  // namespace

bool sip_msg_set_written_to(sip_msg_ctx* ctx, const char* name_addr)
{
    return HasMessage(ctx) && SetWrittenNameAddr(ctx, name_addr, ctx->msg->to);
}

bool sip_msg_set_written_from(sip_msg_ctx* ctx, const char* name_addr)
{
    return HasMessage(ctx) && SetWrittenNameAddr(ctx, name_addr, ctx->msg->from);
}

bool sip_msg_get_to(sip_msg_ctx* ctx, CQuorString& text, CQuorString& tag)
{
    // The inner test only protects the read of ctx->msg; GetNameAddr tests again and returns false
    // with both outputs empty.
    return GetNameAddr(ctx, HasMessage(ctx) ? ctx->msg->to : nullptr, text, tag);
}

bool sip_msg_get_from(sip_msg_ctx* ctx, CQuorString& text, CQuorString& tag)
{
    return GetNameAddr(ctx, HasMessage(ctx) ? ctx->msg->from : nullptr, text, tag);
}

bool sip_msg_set_contact(sip_msg_ctx* ctx, const char* text)
{
    if (!HasMessage(ctx))
        return false;
    sip_list* contacts = ctx->msg->contacts;
    // Every existing contact is removed from the head, so the new value replaces them all. An
    // empty text therefore serves to delete the Contact.
    while (contacts && contacts->count > 0) {
        sip_name_addr_free(ListAt<sip_name_addr>(contacts, 0));
        sip_list_remove(contacts, 0);
        sip_message_changed(ctx->msg);
    }
    if (Empty(text))
        return true;
    // The setter gets an arena copy, so nothing it may keep points into the caller's buffer.
    char* copy = sip_strdup(text, &ctx->arena);
    return copy && sip_set_contact(ctx->msg, copy, &ctx->arena) == 0;
}

bool sip_msg_get_contact(sip_msg_ctx* ctx, CQuorString& out)
{
    out.Empty();
    if (!HasMessage(ctx))
        return false;
    // Only the first contact is written out, even when the message carries several.
    const auto* contact = ListAt<sip_name_addr>(ctx->msg->contacts, 0);
    char* text = nullptr;
    if (!contact || sip_contact_to_str(contact, &text, &ctx->arena) != 0 || !text)
        return false;
    out = text;
    return true;
}

void sip_msg_read_to(sip_msg_ctx* ctx, sip_name_addr_pieces& out)
{
    // No status is returned by the three read functions. They pass null when there is no message
    // or no such header, so the piece reader has to accept a null record.
    sip_name_addr_read_pieces(HasMessage(ctx) ? ctx->msg->to : nullptr, out);
}

void sip_msg_read_from(sip_msg_ctx* ctx, sip_name_addr_pieces& out)
{
    sip_name_addr_read_pieces(HasMessage(ctx) ? ctx->msg->from : nullptr, out);
}

void sip_msg_read_contact(sip_msg_ctx* ctx, sip_name_addr_pieces& out)
{
    sip_name_addr_read_pieces(HasMessage(ctx) ? ListAt<sip_name_addr>(ctx->msg->contacts, 0) : nullptr, out);
}

bool sip_msg_get_contact_expires(sip_msg_ctx* ctx, CQuorString& out)
{
    CQuorString contact;
    out.Empty();
    // The contact is first written as text and then searched, so the value is found by its name in
    // the text and not among the parsed parameters.
    if (!sip_msg_get_contact(ctx, contact))
        return false;
    return sip_contact_text_expires(contact, out);
}

bool sip_contact_text_expires(const CQuorString& contact, CQuorString& out)
{
    out.Empty();
    static const char kName[] = "expires=";
    const int at = contact.FindNoCase(kName);
    if (at < 0)
        return false;
    // sizeof counts the terminating zero, hence the - 1. In "<sip:a@b>;expires=60;q=1" the name is
    // at 10, start is 18 and the next semicolon is at 20, which leaves "60".
    const int start = at + static_cast<int>(sizeof kName) - 1;
    const int end = contact.Find(';', start);
    // An empty value (the name at the very end) still counts as found.
    out = contact.Mid(start, end < 0 ? -1 : end - start);
    return true;
}

// --- list headers

bool sip_msg_add_accepts(sip_msg_ctx* ctx, const CQuorStringList& values)
{
    return AddEach(ctx, values, sip_set_accept);
}

bool sip_msg_get_accepts(sip_msg_ctx* ctx, CQuorStringList& out)
{
    return GetList<sip_content_type>(ctx, HasMessage(ctx) ? ctx->msg->accepts : nullptr, sip_accept_to_str, out);
}

bool sip_msg_add_accept_encodings(sip_msg_ctx* ctx, const CQuorStringList& values)
{
    return AddEach(ctx, values, sip_set_accept_encoding);
}

bool sip_msg_get_accept_encodings(sip_msg_ctx* ctx, CQuorStringList& out)
{
    return GetList<sip_element>(ctx, HasMessage(ctx) ? ctx->msg->accept_encodings : nullptr, sip_element_to_str,
                                out);
}

bool sip_msg_set_vias(sip_msg_ctx* ctx, const CQuorStringList& values)
{
    if (!HasMessage(ctx))
        return false;
    // Clearing first makes this a replacement. Entries that the setter refuses are skipped, so the
    // message can end with fewer Vias than values, or with none.
    sip_message_clear_vias(ctx->msg);
    return AddEach(ctx, values, sip_set_via);
}

bool sip_msg_set_written_vias(sip_msg_ctx* ctx, const CQuorStringList& values)
{
    if (!HasMessage(ctx))
        return false;
    sip_message_clear_vias(ctx->msg);
    for (auto* n = values.GetHead(); n; n = n->next) {
        // An empty string is passed over, since a record with no written text and no parsed fields
        // would have nothing to write.
        if (n->value.IsEmpty())
            continue;
        sip_via* via = nullptr;
        if (sip_via_init(&via, &ctx->arena) != 0)
            return false;
        // The record points into the string held by values. That list must outlive the message's
        // last write, and its strings must not be changed before then.
        via->written = n->value.GetBuffer();
        if (sip_list_append(ctx->msg->vias, via, &ctx->arena) < 0)
            return false;
    }
    sip_message_changed(ctx->msg);
    return true;
}

bool sip_msg_get_vias(sip_msg_ctx* ctx, CQuorStringList& out)
{
    return GetList<sip_via>(ctx, HasMessage(ctx) ? ctx->msg->vias : nullptr, sip_via_to_str, out);
}

bool sip_msg_set_record_routes(sip_msg_ctx* ctx, const CQuorStringList& values)
{
    // Appends without clearing, so a second call adds to the routes of the first. The message test
    // comes first because the list pointer is read for the call.
    return HasMessage(ctx) && AppendNameAddrs(ctx, values, ctx->msg->record_routes);
}

bool sip_msg_set_routes(sip_msg_ctx* ctx, const CQuorStringList& values)
{
    return HasMessage(ctx) && AppendNameAddrs(ctx, values, ctx->msg->routes);
}

bool sip_msg_get_record_routes(sip_msg_ctx* ctx, CQuorStringList& out)
{
    return GetList<sip_name_addr>(ctx, HasMessage(ctx) ? ctx->msg->record_routes : nullptr, sip_name_addr_to_str,
                                  out);
}

// --- body

bool sip_msg_set_body(sip_msg_ctx* ctx, const char* text)
{
    if (!HasMessage(ctx))
        return false;
    // An empty body leaves any existing body untouched and counts as success.
    if (Empty(text))
        return true;
    return sip_msg_set_body(ctx, text, std::strlen(text));
}

// Takes a counted length, so the bytes may include zeros, which the text overload would stop at.
bool sip_msg_set_body(sip_msg_ctx* ctx, const char* bytes, std::size_t length)
{
    if (!HasMessage(ctx))
        return false;
    if (!bytes || length == 0)
        return true;
    return sip_set_body(ctx->msg, bytes, length, &ctx->arena) == 0;
}

bool sip_msg_get_body(sip_msg_ctx* ctx, CQuorString& out)
{
    out.Empty();
    if (!HasMessage(ctx))
        return false;
    // Reads the first body only. For the whole of a multipart body use sip_msg_get_body_section.
    const auto* body = ListAt<sip_body>(ctx->msg->bodies, 0);
    char* bytes = nullptr;
    std::uint64_t length = 0;
    if (!body || sip_body_to_str(body, &bytes, &length, &ctx->arena) != 0 || !bytes)
        return false;
    out.SetString(bytes, static_cast<int>(length));
    return !out.IsEmpty();
}

bool sip_msg_get_body_section(sip_msg_ctx* ctx, CQuorDataBlock& out)
{
    out.Free();
    if (!HasMessage(ctx))
        return false;
    char* text = nullptr;
    std::uint64_t length = 0;
    // With parts unset the first body already is the complete section and can be handed out
    // directly.
    if (!ctx->msg->parts) {
        const auto* body = ListAt<sip_body>(ctx->msg->bodies, 0);
        if (!body || sip_body_to_str(body, &text, &length, &ctx->arena) != 0 || !text)
            return false;
        out.Assign(text, static_cast<int>(length));
        return out.GetLength() > 0;
    }
    // Separate parts need their framing again, so the whole message is serialised and the section
    // is cut out of that text.
    if (sip_message_to_str(ctx->msg, &text, &length, &ctx->arena) != 0 || !text)
        return false;
    const char* end = text + length;
    // The first empty line ends the headers; later ones belong to the body. The search is counted
    // because the body may contain zero bytes.
    const char* head = static_cast<const char*>(memmem(text, length, "\r\n\r\n", 4));
    if (!head)
        return false;
    // The four bytes of the separator are left out: with length 50 and head at 30, the section
    // starts at 34 and has 16 bytes.
    out.Assign(head + 4, static_cast<int>(end - head - 4));
    return out.GetLength() > 0;
}

// --- other headers by name

bool sip_msg_set_user_agent(sip_msg_ctx* ctx, const char* value) { return AddHeader(ctx, "User-Agent", value); }
bool sip_msg_get_user_agent(sip_msg_ctx* ctx, CQuorString& out) { return GetHeader(ctx, "User-Agent", out); }
bool sip_msg_set_expires(sip_msg_ctx* ctx, const char* value) { return AddHeader(ctx, "Expires", value); }
bool sip_msg_get_expires(sip_msg_ctx* ctx, CQuorString& out) { return GetHeader(ctx, "Expires", out); }
bool sip_msg_set_max_forwards(sip_msg_ctx* ctx, const char* value) { return AddHeader(ctx, "Max-Forwards", value); }
bool sip_msg_set_rack(sip_msg_ctx* ctx, const char* value) { return AddHeader(ctx, "RACK", value); }
bool sip_msg_set_rseq(sip_msg_ctx* ctx, const char* value) { return AddHeader(ctx, "RSeq", value); }
bool sip_msg_get_rseq(sip_msg_ctx* ctx, CQuorString& out) { return GetHeader(ctx, "RSeq", out); }
bool sip_msg_set_refer_to(sip_msg_ctx* ctx, const char* value) { return AddHeader(ctx, "Refer-To", value); }
bool sip_msg_get_refer_to(sip_msg_ctx* ctx, CQuorString& out) { return GetHeader(ctx, "Refer-To", out); }
bool sip_msg_set_referred_by(sip_msg_ctx* ctx, const char* value) { return AddHeader(ctx, "Referred-By", value); }
bool sip_msg_get_referred_by(sip_msg_ctx* ctx, CQuorString& out) { return GetHeader(ctx, "Referred-By", out); }

bool sip_msg_set_subscription_state(sip_msg_ctx* ctx, const char* value)
{
    // The spelling differs from the getter's, which does no harm: FindHeader compares names
    // without regard to case.
    return AddHeader(ctx, "Subscription-state", value);
}

bool sip_msg_get_subscription_state(sip_msg_ctx* ctx, CQuorString& out)
{
    return GetHeader(ctx, "Subscription-State", out);
}

bool sip_msg_set_event(sip_msg_ctx* ctx, const char* value) { return AddHeader(ctx, "Event", value); }
bool sip_msg_get_event(sip_msg_ctx* ctx, CQuorString& out) { return GetHeader(ctx, "Event", out); }
bool sip_msg_set_require(sip_msg_ctx* ctx, const char* value) { return AddHeader(ctx, "Require", value); }
// Gives the first Require header only; sip_msg_requires_100rel looks through all of them.
bool sip_msg_get_require(sip_msg_ctx* ctx, CQuorString& out) { return GetHeader(ctx, "Require", out); }

bool sip_msg_set_content_disposition(sip_msg_ctx* ctx, const char* value)
{
    return AddHeader(ctx, "Content-Disposition", value);
}

bool sip_msg_get_header(sip_msg_ctx* ctx, const char* name, CQuorString& out)
{
    if (Empty(name)) {
        // The output is emptied here because this path returns before GetHeader can do it.
        out.Empty();
        return false;
    }
    return GetHeader(ctx, name, out);
}

// --- fixed values and tests

bool sip_msg_set_allow(sip_msg_ctx* ctx)
{
    if (!HasMessage(ctx))
        return false;
    sip_value* value = nullptr;
    if (sip_value_init(&value, &ctx->arena) != 0)
        return false;
    // An arena copy is needed because the record's field is a char* and the shared constant must
    // not become writable through it.
    value->value = sip_strdup(SIP_ALLOW_METHODS, &ctx->arena);
    // The entry joins the list only once its text exists, so a failed copy leaves the message as
    // it was.
    if (!value->value || sip_list_append(ctx->msg->allows, value, &ctx->arena) < 0)
        return false;
    sip_message_changed(ctx->msg);
    return true;
}

bool sip_msg_add_supported_100rel(sip_msg_ctx* ctx) { return AddHeader(ctx, "Supported", "100rel"); }
bool sip_msg_add_require_100rel(sip_msg_ctx* ctx) { return AddHeader(ctx, "Require", "100rel"); }
bool sip_msg_supports_100rel(sip_msg_ctx* ctx) { return AnyHeaderHolds100rel(ctx, "Supported"); }
bool sip_msg_requires_100rel(sip_msg_ctx* ctx) { return AnyHeaderHolds100rel(ctx, "Require"); }

// --- authentication

bool sip_msg_add_www_authenticate(sip_msg_ctx* ctx, const char* text)
{
    if (!HasMessage(ctx))
        return false;
    if (Empty(text))
        return true;
    return sip_set_www_authenticate(ctx->msg, text, &ctx->arena) == 0;
}

bool sip_msg_set_authorization(sip_msg_ctx* ctx, const char* authorization, const char* proxy_authorization)
{
    if (!HasMessage(ctx))
        return false;
    // When both texts are given the proxy one wins, and the other is not stored; setting both
    // takes two calls.
    const bool proxy = !Empty(proxy_authorization);
    const char* text = proxy ? proxy_authorization : authorization;
    if (Empty(text))
        return true;
    if (sip_has_line_break(text))
        return false;
    sip_auth_credentials* cr = nullptr;
    // Parsed before it is linked, so a text that does not parse never reaches the message.
    if (sip_auth_credentials_init(&cr, &ctx->arena) != 0 || sip_auth_credentials_parse(cr, text, &ctx->arena) != 0)
        return false;
    sip_list* list = proxy ? ctx->msg->proxy_authorizations : ctx->msg->authorizations;
    if (sip_list_append(list, cr, &ctx->arena) < 0)
        return false;
    sip_message_changed(ctx->msg);
    return true;
}

bool sip_msg_has_authorization(sip_msg_ctx* ctx)
{
    // Looks at Authorization only; proxy credentials do not count.
    return HasMessage(ctx) && ctx->msg->authorizations && ctx->msg->authorizations->count > 0;
}

bool sip_msg_get_credentials(sip_msg_ctx* ctx, CQuorString& username, CQuorString& realm, CQuorString& nonce,
                             CQuorString& uri, CQuorString& response)
{
    username.Empty();
    realm.Empty();
    nonce.Empty();
    uri.Empty();
    response.Empty();
    if (!HasMessage(ctx))
        return false;
    // Uses the first Authorization entry and does not look at the proxy list. The outputs were
    // emptied above, so a false result leaves no values from an earlier call.
    const auto* cr = ListAt<sip_auth_credentials>(ctx->msg->authorizations, 0);
    if (!cr)
        return false;
    TakeUnquoted(cr->username, username);
    TakeUnquoted(cr->realm, realm);
    TakeUnquoted(cr->nonce, nonce);
    TakeUnquoted(cr->uri, uri);
    TakeUnquoted(cr->response, response);
    return true;
}

bool sip_msg_get_credential_qop(sip_msg_ctx* ctx, CQuorString& qop, CQuorString& nc, CQuorString& cnonce,
                                CQuorString& algorithm)
{
    qop.Empty();
    nc.Empty();
    cnonce.Empty();
    algorithm.Empty();
    if (!HasMessage(ctx))
        return false;
    // The same entry that sip_msg_get_credentials reads, so the results of both calls belong
    // together.
    const auto* cr = ListAt<sip_auth_credentials>(ctx->msg->authorizations, 0);
    if (!cr)
        return false;
    // Parameters that are missing come out empty, and the result is still true; qop has to be
    // tested by its content.
    TakeUnquoted(cr->message_qop, qop);
    TakeUnquoted(cr->nonce_count, nc);
    TakeUnquoted(cr->cnonce, cnonce);
    TakeUnquoted(cr->algorithm, algorithm);
    return true;
}

bool sip_msg_get_www_challenge(sip_msg_ctx* ctx, CQuorString& realm, CQuorString& qop, CQuorString& nonce,
                               CQuorString& opaque)
{
    return GetChallenge(ctx, HasMessage(ctx) ? ctx->msg->www_authenticates : nullptr, realm, qop, nonce, opaque);
}

bool sip_msg_get_proxy_challenge(sip_msg_ctx* ctx, CQuorString& realm, CQuorString& qop, CQuorString& nonce,
                                 CQuorString& opaque)
{
    return GetChallenge(ctx, HasMessage(ctx) ? ctx->msg->proxy_authenticates : nullptr, realm, qop, nonce, opaque);
}

bool sip_msg_is_challenge_stale(sip_msg_ctx* ctx, bool proxy)
{
    if (!HasMessage(ctx))
        return false;
    // proxy selects the list, and the first challenge there is the same one the challenge getters
    // report.
    const auto* ch = ListAt<sip_auth_challenge>(proxy ? ctx->msg->proxy_authenticates : ctx->msg->www_authenticates, 0);
    if (!ch)
        return false;
    CQuorString stale;
    // Accepts the value with or without quotes. A missing parameter gives an empty string, which
    // does not equal "true".
    TakeUnquoted(ch->stale, stale);
    return stale.EqualsNoCase("true");
}

// --- custom headers

bool sip_msg_add_custom_headers(sip_msg_ctx* ctx, const CQuorStringList& names, const CQuorStringList& values)
{
    if (!HasMessage(ctx))
        return false;
    auto* name = names.GetHead();
    auto* value = values.GetHead();
    // Names and values are paired by position. The loop ends with the shorter list, so surplus
    // entries in the other one are ignored.
    for (; name && value; name = name->next, value = value->next) {
        const int nameLength = name->value.GetLength();
        const int valueLength = value->value.GetLength();
        // The block is as long as the untrimmed text. For " X-A " that is 5 bytes: three
        // characters and two zeros. If nothing is trimmed, the arena's extra zero byte ends the
        // text.
        char* n = static_cast<char*>(sip_arena_alloc(nameLength, &ctx->arena));
        char* v = static_cast<char*>(sip_arena_alloc(valueLength, &ctx->arena));
        if (!n || !v)
            return false;
        sip_trim_copy(n, name->value.GetBuffer(), nameLength);
        sip_trim_copy(v, value->value.GetBuffer(), valueLength);
        // Tested after trimming, so a line break at either end is simply removed and only one
        // inside the text rejects the pair. A rejected pair is skipped and the next one is tried.
        if (!n[0] || sip_has_line_break(n) || sip_has_line_break(v))
            continue;
        // A failure here ends the loop, and pairs added before it stay in the message.
        if (sip_add_other_header(ctx->msg, n, v, &ctx->arena) != 0)
            return false;
    }
    return true;
}
