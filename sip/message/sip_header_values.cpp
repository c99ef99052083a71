/*
 * Turns the texts of SIP name-addr, Via, CSeq, Refer-To and digest authentication headers into
 * separate values and builds such texts from values. An operation parses or fills arena records
 * inside a Scratch on its own stack, then hands the result to the caller's strings. Name-addr
 * readers go through ParseInfo, which first brings loose dial text into bracketed form, and the
 * name-addr builders go through WriteNameAddr. Normalizing joins the two: text is read into pieces
 * and written again from them. The digest functions use the same URI normalization for the hash
 * with qop and for the Authorization header, so that both carry one spelling.
 */
#include "sip/message/sip_header_values.h"

#include <cctype>
#include <charconv>
#include <cstring>

#include "sip/message/sip_auth.h"
#include "sip/message/sip_headers.h"
#include "sip/message/sip_identifiers.h"
#include "sip/message/sip_message.h"
#include "sip/message/sip_scan.h"
#include "sip/message/sip_uri.h"
#include "sip/message/sip_digest.h"
#include "sip/message/sip_util.h"

namespace {

// This much stack is taken by each operation that works on records, so nesting them adds up:
// sip_name_addr_normalize holds one for reading and, after that has ended, one for writing, never
// both at once.
constexpr std::uint32_t kScratchSize = 4096;
// Longest text, terminator not counted, that sip_name_addr_add_tag makes by appending a tag.
constexpr int kMaxTagged = 2047;

// The private work area of one operation: every record and text of the
// value goes into this buffer, and the buffer arena refuses what would not
// fit, so a received value can never be written beyond it.
struct Scratch {
    // Records with pointers are placed here as well as plain characters, hence the alignment.
    alignas(16) char buffer[kScratchSize];
    sip_arena arena;
    Scratch() { sip_arena_use_buffer(&arena, buffer, sizeof buffer); }
    // The arena is set up on this object's own buffer, so a copied arena would go on using the
    // buffer of the source, which may be gone by then.
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
};

bool Empty(const char* p) { return !p || !p[0]; }

// A port text as a number: 5060 when absent or "0".
int PortNumber(const char* port, bool* given = nullptr)
{
    // Cleared before the early returns, so that a caller can tell a defaulted 5060 from one that
    // was written out.
    if (given)
        *given = false;
    if (Empty(port))
        return 5060;
    long long v = 0;
    const char* p = port;
    while (*p == ' ' || *p == '\t')
        ++p;
    for (; *p >= '0' && *p <= '9' && v < 1000000000; ++p)
        v = v * 10 + (*p - '0');
    // Also reached when the text does not start with a digit. Reading stops at the first other
    // character, so "5070x" gives 5070.
    if (v == 0)
        return 5060;
    if (given)
        *given = true;
    return static_cast<int>(v);
}

char* Dup(const char* text, sip_arena* arena) { return text ? sip_strdup(text, arena) : nullptr; }

// to_chars writes no terminator, so one byte of the array is held back for it. An int needs at
// most 11 characters with its sign, which always fits the remaining 15.
char* DupNumber(int n, sip_arena* arena)
{
    // Not printf: a port is formatted for every answer, and printf's pass
    // costs more than the rest of the copy.
    char digits[16];
    *std::to_chars(digits, digits + sizeof digits - 1, n).ptr = 0;
    return sip_strdup(digits, arena);
}

// A text that may stand between double quotes without ending them early or
// breaking the header line.
bool Quotable(const char* text)
{
    if (!text)
        return true;
    // Counts the backslashes directly before the current character. After one backslash a quote is
    // escaped and may stay; after two, the pair is itself an escaped backslash and the quote would
    // end the string, so the text is refused.
    std::size_t backslashes = 0;
    for (const char* p = text; *p; ++p) {
        if (*p == '\r' || *p == '\n')
            return false;
        if (*p == '"' && backslashes % 2 == 0)
            return false;
        backslashes = *p == '\\' ? backslashes + 1 : 0;
    }
    // An odd number of backslashes at the end would escape the closing quote that is put behind
    // the text.
    return backslashes % 2 == 0;
}

// "\"text\"" in the arena; null when the text cannot be quoted.
char* Quoted(const char* text, sip_arena* arena)
{
    // Null passes Quotable but is measured with strlen below, so callers replace a null text with
    // "" before they come here.
    if (!Quotable(text))
        return nullptr;
    std::size_t n = std::strlen(text);
    char* q = static_cast<char*>(sip_arena_alloc(static_cast<int>(n + 2), arena));
    if (!q)
        return nullptr;
    q[0] = '"';
    std::memcpy(q + 1, text, n);
    q[n + 1] = '"';
    return q;
}

// A text with every character c removed.
void RemoveChars(CQuorString& s, const char* chars)
{
    for (const char* c = chars; *c; ++c)
        s.Remove(*c);
}

// Run before each parse, so a reused record keeps nothing of its last value and a failed parse
// leaves empty texts and port 5060.
void ClearInfo(sip_name_addr_info& out)
{
    out.scheme.Empty();
    out.host.Empty();
    out.port = 5060;
    out.port_given = false;
    out.user.Empty();
    out.display.Empty();
    out.maddr.Empty();
    out.transport.Empty();
    out.param_names.RemoveAll();
    out.param_values.RemoveAll();
}

// A null value means a parameter without a value, such as a bare rport. It is kept apart from a
// failed copy, which returns -1.
int AddParam(sip_list* list, const char* name, const char* value, sip_arena* arena)
{
    char* n = Dup(name, arena);
    char* v = value ? Dup(value, arena) : nullptr;
    if (!n || (value && !v))
        return -1;
    return sip_param_add(list, n, v, arena);
}

// Common writer behind the name-addr builders and both normalizers. Each return of false leaves
// out empty, and callers rely on that rather than on the result. The inputs must not point into
// out, because it is emptied before they are read.
bool WriteNameAddr(const char* host, int port, const char* user, const char* display, const CQuorStringList* names,
                   const CQuorStringList* values, CQuorString& out)
{
    out.Empty();
    Scratch s;
    sip_uri* uri = nullptr;
    if (sip_uri_init(&uri, &s.arena) < 0)
        return false;
    uri->scheme = sip_strdup("sip", &s.arena);
    if (!Empty(user))
        uri->user = Dup(user, &s.arena);
    if (!Empty(host))
        uri->host = Dup(host, &s.arena);
    // Port 0 leaves the port out of the URI. Any other number is written, 5060 included, so a
    // caller that wants the default port hidden has to pass 0.
    if (port != 0)
        uri->port = DupNumber(port, &s.arena);
    // The two lists are walked in step, name and value of one parameter at the same position, and
    // the walk ends with the shorter list. An empty value is passed on as null, so a flag such as
    // "lr" gets no value.
    if (names && values) {
        auto* n = names->GetHead();
        auto* v = values->GetHead();
        for (; n && v; n = n->next, v = v->next) {
            if (n->value.IsEmpty())
                continue;
            if (AddParam(uri->params, n->value.GetBuffer(), v->value.IsEmpty() ? nullptr : v->value.GetBuffer(),
                         &s.arena) < 0)
                return false;
        }
    }
    char* text = nullptr;
    if (sip_uri_to_str(uri, &text, &s.arena) < 0 || !text)
        return false;
    if (!Empty(display)) {
        // A display name that would break out of its quotes fails the whole build; it is not
        // escaped or dropped.
        if (!Quotable(display))
            return false;
        out.Format("\"%s\" <%s>", display, text);
    } else {
        out.Format("<%s>", text);
    }
    return true;
}

// Null means the parameter is absent, "" that it stands there without a value. The first match
// wins when a name is repeated.
const char* ParamValue(const sip_list* params, const char* name)
{
    for (const sip_list_node* n = params ? params->head : nullptr; n; n = n->next) {
        auto* p = static_cast<const sip_param*>(n->element);
        if (p && p->name && sip_equal_nocase(p->name, name))
            return p->value ? p->value : "";
    }
    return nullptr;
}

// The record lives in the caller's arena, so via may only be used while that arena's Scratch
// exists.
bool ParseVia(const char* text, sip_via*& via, sip_arena* arena)
{
    via = nullptr;
    if (Empty(text) || sip_via_init(&via, arena) < 0)
        return false;
    return sip_via_parse(via, text, arena) == 0;
}

} // namespace

// Gives dialled text the form that the name-addr parser is fed with. The order of the tests
// matters: the service URN is looked for anywhere in the text and goes before every other form.
// sip_dial_text_is_name_addr repeats these tests, so a change here is needed there too.
void sip_dial_text_to_name_addr(const char* text, CQuorString& out)
{
    out.Empty();
    if (Empty(text))
        return;
    CQuorString t(text);
    int urn = t.FindNoCase("urn:service:");
    if (urn >= 0) {
        // 12 is the length of "urn:service:". "urn:service:sos" becomes "<sip:sos@unknown>", with
        // "unknown" standing in for the host that such a text lacks.
        CQuorString service = t.Mid(urn + 12);
        RemoveChars(service, "<>");
        sip_join(out, {"<sip:", service.GetBuffer(), "@unknown>"});
        return;
    }
    if (sip_starts_nocase(text, "tel:") || sip_starts_nocase(text, "<tel:")) {
        CQuorString number = t;
        RemoveChars(number, "<>");
        // The scheme goes in any letter case (RFC 3966 schemes are
        // case-insensitive), so no "TEL:" survives into the user part.
        for (int at; (at = number.FindNoCase("tel:")) >= 0;)
            number.Delete(at, 4);
        // "<tel:+100>" ends as "<sip:+100@unknown>"; the brackets went first so that they do not
        // end up inside the new pair.
        sip_join(out, {"<sip:", number.GetBuffer(), "@unknown>"});
        return;
    }
    if (sip_starts_nocase(text, "sip:") || sip_starts_nocase(text, "sips:")) {
        sip_join(out, {"<", text, ">"});
        return;
    }
    // Text that already holds a bracketed SIP URI is kept as it is, together with its display name
    // and header parameters.
    if (t.FindNoCase("<sip:") >= 0 || t.FindNoCase("<sips:") >= 0) {
        out = text;
        return;
    }
    // What is left is taken as a URI without its scheme: "100@host" becomes "<sip:100@host>".
    sip_join(out, {"<sip:", text, ">"});
}

// True exactly when sip_dial_text_to_name_addr would give back the text unchanged, so a caller can
// find that out without building a string.
bool sip_dial_text_is_name_addr(const char* text)
{
    // The branches of the conversion above, in its order, up to the one that
    // keeps the text.
    if (Empty(text))
        return false;
    if (sip_starts_nocase(text, "tel:") || sip_starts_nocase(text, "<tel:") || sip_starts_nocase(text, "sip:") ||
        sip_starts_nocase(text, "sips:"))
        return false;
    // One pass: every "u" might start the service URN, every "<" the URI.
    bool bracketed = false;
    // The scan goes on after a "<sip:" has been found, because a service URN further along would
    // still make the conversion rewrite the text.
    for (const char* p = std::strpbrk(text, "<uU"); p; p = std::strpbrk(p + 1, "<uU")) {
        if (*p == '<')
            bracketed = bracketed || sip_starts_nocase(p, "<sip:") || sip_starts_nocase(p, "<sips:");
        else if (sip_starts_nocase(p, "urn:service:"))
            return false;
    }
    return bracketed;
}

namespace {

// The display name, user, host and port of a name-addr with a URI, as every
// reader of name-addr values gives them.
void ReadNameAddr(const sip_name_addr* na, CQuorString& display, CQuorString& user, CQuorString& host, int& port,
                  bool* portGiven)
{
    // The caller makes sure that uri is not null and that display and user start out empty, since
    // these two are left untouched when the value has none.
    const sip_uri* uri = na->uri;
    if (na->display_name) {
        display = na->display_name;
        display.TrimLeft("\"");
        // Only the enclosing quotes are taken off; backslash escapes inside the name stay as
        // received.
        if (display.GetLength() > 0 && display.GetBuffer()[display.GetLength() - 1] == '"')
            display.Delete(display.GetLength() - 1, 1);
    }
    if (uri->user) {
        // Counted: a user with an escaped NUL keeps the bytes behind it.
        const std::size_t n = sip_uri_user_length(uri);
        // Parameters inside the user part are cut off: "100;phone-context=x" gives "100". memchr
        // works with the counted length, where strchr would stop at an embedded NUL.
        const char* semi = static_cast<const char*>(std::memchr(uri->user, ';', n));
        user.SetString(uri->user, static_cast<int>(semi ? static_cast<std::size_t>(semi - uri->user) : n));
    }
    host = uri->host;
    port = PortNumber(uri->port, portGiven);
}

// withParams false leaves the parameter lists empty: the readers of host,
// user or port alone run for every answer and need no list of their own.
bool ParseInfo(const char* text, sip_name_addr_info& out, bool withParams)
{
    // Cleared first, so every failure below leaves the defaults and not half a value.
    ClearInfo(out);
    CQuorString dial;
    // Because of this step a bare number or a "tel:" text is accepted wherever a name-addr is
    // read.
    sip_dial_text_to_name_addr(text, dial);
    if (dial.IsEmpty())
        return false;
    Scratch s;
    sip_name_addr* na = nullptr;
    if (sip_name_addr_init(&na, &s.arena) < 0 || sip_name_addr_from_str(na, dial.GetBuffer(), &s.arena) < 0 ||
        !na->uri)
        return false;
    const sip_uri* uri = na->uri;
    out.scheme = uri->scheme;
    ReadNameAddr(na, out.display, out.user, out.host, out.port, &out.port_given);
    bool haveMaddr = false;
    bool haveTransport = false;
    for (const sip_list_node* n = uri->params ? uri->params->head : nullptr; n; n = n->next) {
        auto* p = static_cast<const sip_param*>(n->element);
        if (!p || !p->name)
            continue;
        if (withParams) {
            // Name and value are always added as a pair, which keeps both lists equally long for
            // WriteNameAddr to walk in step.
            out.param_names.AddTail(CQuorString(p->name));
            out.param_values.AddTail(CQuorString(p->value));
        }
        // The first maddr and the first transport count, even when that first one has no value.
        // The flags remember this, as an empty string alone could not. Repeated ones still go into
        // the parameter lists.
        if (!haveMaddr && sip_equal_nocase(p->name, "maddr")) {
            out.maddr = p->value;
            haveMaddr = true;
        } else if (!haveTransport && sip_equal_nocase(p->name, "transport")) {
            out.transport = p->value;
            haveTransport = true;
        }
    }
    return true;
}

}  // namespace

bool sip_name_addr_parse_info(const char* text, sip_name_addr_info& out)
{
    return ParseInfo(text, out, true);
}

// For a value that is already parsed, so no dial text is converted here. The reset gives
// ReadNameAddr the empty strings it expects, and ok stays false without a URI.
void sip_name_addr_read_pieces(const sip_name_addr* na, sip_name_addr_pieces& out)
{
    out = sip_name_addr_pieces{};
    if (!na || !na->uri)
        return;
    ReadNameAddr(na, out.display, out.user, out.host, out.port, nullptr);
    out.ok = true;
}

bool sip_name_addr_parse(const char* text, CQuorString& host, int& port, CQuorString& user, CQuorString& display,
                         CQuorString& maddr, CQuorString& transport)
{
    // Parsing goes into a local record and the outputs are assigned afterwards, so text is not
    // disturbed by them while it is being read. The other readers below work the same way.
    sip_name_addr_info info;
    bool ok = ParseInfo(text, info, false);
    host = info.host;
    port = info.port;
    user = info.user;
    display = info.display;
    maddr = info.maddr;
    transport = info.transport;
    if (!ok)
        port = 5060;
    return ok;
}

// On failure host is empty and port is 5060, so the port alone does not show whether the text
// could be read.
bool sip_name_addr_get_host_port(const char* text, CQuorString& host, int& port)
{
    sip_name_addr_info info;
    bool ok = ParseInfo(text, info, false);
    host = info.host;
    port = info.port;
    return ok;
}

bool sip_name_addr_get_user_display(const char* text, CQuorString& user, CQuorString& display)
{
    sip_name_addr_info info;
    bool ok = ParseInfo(text, info, false);
    user = info.user;
    display = info.display;
    return ok;
}

bool sip_name_addr_get_host_user(const char* text, CQuorString& host, int& port, CQuorString& user,
                                 CQuorString& display)
{
    sip_name_addr_info info;
    bool ok = ParseInfo(text, info, false);
    host = info.host;
    port = info.port;
    user = info.user;
    display = info.display;
    return ok;
}

bool sip_name_addr_parse_params(const char* text, CQuorString& host, int& port, CQuorString& user,
                                CQuorString& display, CQuorStringList& names, CQuorStringList& values)
{
    sip_name_addr_info info;
    // The one reader here that asks for the parameter lists; they hold the URI's parameters in
    // their order, repeated names included.
    bool ok = sip_name_addr_parse_info(text, info);
    host = info.host;
    port = info.port;
    user = info.user;
    display = info.display;
    names = info.param_names;
    values = info.param_values;
    return ok;
}

bool sip_name_addr_build_params(const char* host, int port, const char* user, const char* display,
                                const CQuorStringList& names, const CQuorStringList& values, CQuorString& out)
{
    // The result is true whatever the writer returns. A caller learns of a failure from an empty
    // out, and the same holds for the next two builders.
    WriteNameAddr(host, port, user, display, &names, &values, out);
    return true;
}

bool sip_name_addr_build(const char* host, int port, const char* user, const char* display, CQuorString& out)
{
    WriteNameAddr(host, port, user, display, nullptr, nullptr, out);
    return true;
}

bool sip_name_addr_build_transport(const char* host, int port, const char* user, const char* display,
                                   const char* maddr, const char* transport, CQuorString& out)
{
    // With neither maddr nor transport given, the lists stay empty and the URI gets no parameters.
    // When both are given, maddr comes first.
    CQuorStringList names, values;
    if (!Empty(maddr)) {
        names.AddTail(CQuorString("maddr"));
        values.AddTail(CQuorString(maddr));
    }
    if (!Empty(transport)) {
        names.AddTail(CQuorString("transport"));
        values.AddTail(CQuorString(transport));
    }
    WriteNameAddr(host, port, user, display, &names, &values, out);
    return true;
}

bool sip_name_addr_normalize(const char* text, CQuorString& out)
{
    out.Empty();
    sip_name_addr_info info;
    if (!ParseInfo(text, info, false))
        return false;
    // Port 0 drops the port, and of the URI parameters only maddr and transport are carried over:
    // "<sip:100@host:5070;lr;transport=tcp>" becomes "<sip:100@host;transport=tcp>".
    sip_name_addr_build_transport(info.host, 0, info.user, info.display, info.maddr, info.transport, out);
    return !out.IsEmpty();
}

bool sip_request_uri_normalize(const char* text, CQuorString& out)
{
    out.Empty();
    sip_name_addr_info info;
    if (!sip_name_addr_parse_info(text, info))
        return false;
    CQuorString built;
    // Unlike the normalizer above, this keeps every named URI parameter and drops only port 5060.
    // With no display name the text starts with "<", which the cut below depends on:
    // "<sip:100@host:5060;user=phone>" ends as "sip:100@host;user=phone".
    WriteNameAddr(info.host, info.port == 5060 ? 0 : info.port, info.user, nullptr, &info.param_names,
                  &info.param_values, built);
    // An empty text from a failed write is caught here, before its length less two would go
    // negative.
    if (built.GetLength() < 2)
        return false;
    out = built.Mid(1, built.GetLength() - 2);   // without the angle brackets
    return !out.IsEmpty();
}

// Where the header parameters of a name-addr text can begin: behind the ">"
// that closes its URI, or at its start for a bare URI without angle
// brackets, whose parameters belong to the header (RFC 3261 section 20.10).
// A ";tag=" inside the angle brackets is a URI parameter, no header tag.
static const char* HeaderParamsFrom(const char* text)
{
    // A "<" inside a quoted display name does not open the URI, and an escaped quote does not end
    // the name, so both are stepped over.
    bool quoted = false;
    for (const char* p = text; *p; ++p) {
        if (quoted && *p == '\\' && p[1]) {
            ++p;
        } else if (*p == '"') {
            quoted = !quoted;
        } else if (!quoted && *p == '<') {
            const char* close = std::strchr(p, '>');
            // Without a closing bracket the end of the text is returned, so no tag is found in the
            // unfinished URI.
            return close ? close : p + std::strlen(p);
        }
    }
    return text;
}

void sip_name_addr_split_tag(const char* text, CQuorString& before, CQuorString& tag)
{
    before.Empty();
    tag.Empty();
    if (Empty(text))
        return;
    const char* at = std::strstr(HeaderParamsFrom(text), ";tag=");
    if (!at) {
        before = text;
        return;
    }
    before.SetString(text, static_cast<int>(at - text));
    // 5 is the length of ";tag=". The tag takes all the text behind it, so a parameter that
    // follows the tag remains part of it.
    tag = at + 5;
}

void sip_name_addr_add_tag(const char* text, const char* tag, CQuorString& out)
{
    out.Empty();
    if (Empty(text))
        return;
    const char* params = HeaderParamsFrom(text);
    // A text that already has a tag, in any letter case, is passed on unchanged and the given tag
    // is not used.
    if (CQuorString::SearchNoCase(params, CQuorString::TextLength(params), ";tag=") >= 0) {
        out = text;
        return;
    }
    // Declared outside the block because tag points into its buffer until the join below.
    CQuorString fresh;
    if (Empty(tag)) {
        sip_new_tag(fresh);
        tag = fresh.GetBuffer();
    }
    // 5 again stands for ";tag=". A text of 2000 characters takes a tag of up to 42; with 43 the
    // sum is 2048 and out stays empty.
    if (CQuorString::TextLength(text) + 5 + CQuorString::TextLength(tag) > kMaxTagged)
        return;
    sip_join(out, {text, ";tag=", tag});
}

// Adds the tag as above and then hands the mark of text on to out. text and out must be different
// objects, since text is read again after out has been written. A tag with other than token
// characters still goes into out, but out then stays unmarked.
void sip_name_addr_add_tag(const CQuorString& text, const char* tag, CQuorString& out)
{
    sip_name_addr_add_tag(text.GetBuffer(), tag, out);
    if (!text.IsTextMarked() || out.IsEmpty())
        return;
    // RFC 3261 token characters: a tag of others could read back otherwise.
    for (const char* p = tag ? tag : ""; *p; ++p)
        if (!std::isalnum(static_cast<unsigned char>(*p)) && !std::strchr("-.!%*_+`'~", *p))
            return;
    out.MarkText();
}

void sip_name_addr_add_new_tag(const char* text, CQuorString& out)
{
    // The empty tag makes the call above generate one, unless the text has a tag already.
    sip_name_addr_add_tag(text, "", out);
}

bool sip_via_build(const char* transport, const char* host, int port, const char* branch, const char* received,
                   int rport, CQuorString& out)
{
    out.Empty();
    if (Empty(transport) || Empty(host))
        return false;
    Scratch s;
    sip_via* via = nullptr;
    if (sip_via_init(&via, &s.arena) < 0)
        return false;
    via->version = sip_strdup("2.0", &s.arena);
    via->transport = Dup(transport, &s.arena);
    via->host = Dup(host, &s.arena);
    // A port of 0 or below is left out, which leaves the choice of default to the reader.
    if (port > 0)
        via->port = DupNumber(port, &s.arena);
    // The branch parameter is added even without a value, so it is always the first one in the
    // list.
    if (AddParam(via->params, "branch", Empty(branch) ? nullptr : branch, &s.arena) < 0)
        return false;
    // -1 asks for a bare rport, the form in which a client requests the source port; any other
    // number is written as its value.
    if (rport == -1) {
        if (AddParam(via->params, "rport", nullptr, &s.arena) < 0)
            return false;
    } else {
        char* n = DupNumber(rport, &s.arena);
        if (!n || AddParam(via->params, "rport", n, &s.arena) < 0)
            return false;
    }
    if (!Empty(received) && AddParam(via->params, "received", received, &s.arena) < 0)
        return false;
    char* text = nullptr;
    if (sip_via_to_str(via, &text, &s.arena) < 0 || !text)
        return false;
    out = text;
    return true;
}

bool sip_via_add_received(const char* via_text, const char* received, int rport, CQuorString& out)
{
    out.Empty();
    Scratch s;
    sip_via* via = nullptr;
    if (!ParseVia(via_text, via, &s.arena))
        return false;
    // RFC 3581 section 4: a bare rport of the client is filled with the
    // source port in place; a second rport would leave the client to guess
    // which one counts. Without one the server's goes behind what the
    // client sent, and received behind that.
    char* n = rport == -1 ? nullptr : DupNumber(rport, &s.arena);
    // A null n stands for "no value" further down, so a failed copy has to end here or it would
    // pass for a bare rport.
    if (rport != -1 && !n)
        return false;
    sip_param* bare = nullptr;
    bool valued = false;
    // Looks through all parameters before changing any, since an rport with a value may come after
    // a bare one. If one has a value, none is changed or added. Otherwise ";rport;branch=x" with
    // port 5071 becomes ";rport=5071;branch=x", and a Via without rport gets one at the end.
    for (sip_list_node* node = via->params ? via->params->head : nullptr; node; node = node->next) {
        auto* p = static_cast<sip_param*>(node->element);
        if (!p || !p->name || !sip_equal_nocase(p->name, "rport"))
            continue;
        if (p->value && *p->value)
            valued = true;
        else if (!bare)
            bare = p;
    }
    if (bare && !valued)
        bare->value = n;
    else if (!bare && !valued && AddParam(via->params, "rport", n, &s.arena) < 0)
        return false;
    if (!Empty(received) && AddParam(via->params, "received", received, &s.arena) < 0)
        return false;
    char* text = nullptr;
    if (sip_via_to_str(via, &text, &s.arena) < 0 || !text)
        return false;
    out = text;
    return true;
}

bool sip_via_get_host_port_branch(const char* via_text, CQuorString& host, int& port, CQuorString& branch)
{
    // Defaults are set before parsing, so a Via that cannot be read gives empty texts and port
    // 5060.
    host.Empty();
    branch.Empty();
    port = 5060;
    Scratch s;
    sip_via* via = nullptr;
    if (!ParseVia(via_text, via, &s.arena))
        return false;
    host = via->host;
    port = PortNumber(via->port);
    branch = ParamValue(via->params, "branch");
    return true;
}

bool sip_via_get_host_port(const char* via_text, CQuorString& host, int& port)
{
    CQuorString branch;
    return sip_via_get_host_port_branch(via_text, host, port, branch);
}

bool sip_cseq_split(const char* cseq_text, CQuorString& method, CQuorString& number)
{
    method.Empty();
    number.Empty();
    if (Empty(cseq_text))
        return false;
    Scratch s;
    sip_cseq* cseq = nullptr;
    if (sip_cseq_init(&cseq, &s.arena) < 0 || sip_cseq_parse(cseq, cseq_text, &s.arena) < 0)
        return false;
    // The outputs come in the opposite order of the header: "314 INVITE" gives method "INVITE" and
    // number "314". The number stays text and is not checked for its range here.
    method = cseq->method;
    number = cseq->number;
    return true;
}

bool sip_refer_to_parse_replaces(const char* refer_to, CQuorString& user, CQuorString& call_id, CQuorString& to_tag,
                                 CQuorString& from_tag)
{
    user.Empty();
    call_id.Empty();
    to_tag.Empty();
    from_tag.Empty();
    if (Empty(refer_to))
        return false;
    Scratch s;
    sip_name_addr* na = nullptr;
    if (sip_name_addr_init(&na, &s.arena) < 0 || sip_name_addr_from_str(na, refer_to, &s.arena) < 0 || !na->uri)
        return false;
    // The user is filled before Replaces is looked at. A Refer-To without Replaces, or with one
    // that has no semicolon, still returns true, so a caller must test call_id to know whether a
    // dialog is to be replaced.
    user = na->uri->user;
    const char* replaces = ParamValue(na->uri->headers, "Replaces");
    if (Empty(replaces))
        return true;
    const char* semi = std::strchr(replaces, ';');
    if (!semi)
        return true;
    // RFC 3891 section 6.1: callid *( SEMI replaces-param ).
    CQuorString id;
    id.SetString(replaces, static_cast<int>(semi - replaces));
    id.Trim();
    // Starts at the first semicolon, so a "to-tag=" within the call id cannot match. From
    // "abc@h;to-tag=7;from-tag=9" come call id "abc@h", to-tag "7" and from-tag "9". A missing tag
    // leaves its output empty and does not fail the call.
    CQuorString rest(semi);
    auto take = [&rest](const char* key, CQuorString& value) {
        int at = rest.FindNoCase(key);
        if (at < 0)
            return;
        int start = at + CQuorString::TextLength(key);
        int end = rest.Find(';', start);
        value = end < 0 ? rest.Mid(start) : rest.Mid(start, end - start);
    };
    take("to-tag=", to_tag);
    take("from-tag=", from_tag);
    call_id = id;
    return true;
}

bool sip_build_www_authenticate(const char* realm, const char* nonce, CQuorString& out, bool stale)
{
    out.Empty();
    Scratch s;
    sip_auth_challenge* ch = nullptr;
    if (sip_auth_challenge_init(&ch, &s.arena) < 0)
        return false;
    ch->auth_type = sip_strdup("Digest", &s.arena);
    // Null becomes "", which is written as an empty pair of quotes. A realm or nonce with an
    // unescaped quote or a line break makes the build fail.
    ch->realm = Quoted(realm ? realm : "", &s.arena);
    ch->nonce = Quoted(nonce ? nonce : "", &s.arena);
    if (!ch->realm || !ch->nonce)
        return false;
    // Tells the client that only its nonce was out of date, so it can answer again without asking
    // for the password. The parameter is left out when false.
    if (stale)
        ch->stale = sip_strdup("true", &s.arena);
    ch->algorithm = sip_strdup("MD5", &s.arena);
    ch->qop_options = Quoted("auth", &s.arena);
    char* text = nullptr;
    if (sip_auth_challenge_to_str(ch, &text, &s.arena) < 0 || !text)
        return false;
    out = text;
    return true;
}

bool sip_build_authorization(bool proxy, const char* username, const char* uri, const char* realm, const char* nonce,
                             const char* qop, const char* nonce_count, const char* cnonce, const char* opaque,
                             const char* response, CQuorString& authorization, CQuorString& proxy_authorization)
{
    // The URI goes through the same normalization as in sip_digest_response_qop, because the
    // receiver hashes the uri text it finds in this header. A response made by sip_digest_response
    // fits only if that call was given the normalized text.
    CQuorString digestUri;
    if (!sip_request_uri_normalize(uri, digestUri))
        return false;
    Scratch s;
    sip_auth_credentials* cr = nullptr;
    if (sip_auth_credentials_init(&cr, &s.arena) < 0)
        return false;
    sip_arena* a = &s.arena;
    cr->auth_type = sip_strdup("Digest", a);
    cr->username = Quoted(username ? username : "", a);
    cr->nonce = Quoted(nonce ? nonce : "", a);
    cr->uri = Quoted(digestUri.GetBuffer(), a);
    cr->response = Quoted(response ? response : "", a);
    if (!cr->auth_type || !cr->username || !cr->nonce || !cr->uri || !cr->response)
        return false;
    // Optional parameters are left out when empty. When one is given but cannot be quoted the call
    // fails, so it is never silently missing from the header.
    if (!Empty(realm) && !(cr->realm = Quoted(realm, a)))
        return false;
    cr->algorithm = sip_strdup("MD5", a);
    if (!Empty(cnonce) && !(cr->cnonce = Quoted(cnonce, a)))
        return false;
    if (!Empty(opaque) && !(cr->opaque = Quoted(opaque, a)))
        return false;
    // Tokens go bare (RFC 2617 section 3.2.2); a token never holds blanks,
    // commas or quotes.
    auto token = [a](const char* t) -> char* {
        if (Empty(t) || std::strpbrk(t, " \t\r\n,\"") )
            return nullptr;
        return sip_strdup(t, a);
    };
    if (!Empty(qop) && !(cr->message_qop = token(qop)))
        return false;
    if (!Empty(nonce_count) && !(cr->nonce_count = token(nonce_count)))
        return false;
    char* text = nullptr;
    if (sip_auth_credentials_to_str(cr, &text, a) < 0 || !text)
        return false;
    // Only the chosen output is assigned, and on failure neither, so any earlier text in them
    // remains and the caller empties them if needed.
    if (proxy)
        proxy_authorization = text;
    else
        authorization = text;
    return true;
}

bool sip_digest_response(CQuorString& out, const char* username, const char* password, const char* method,
                         const char* uri, const char* realm, const char* nonce)
{
    out.Empty();
    digest_ctx ctx;
    digest_ctx_init(&ctx);
    char response[kDigestHexLength + 1];
    // -1 tells digest_build_response to work without qop. The URI is hashed exactly as passed in,
    // without normalization.
    int count = -1;
    if (digest_build_response(&ctx, response, username, password, method, uri, realm, nonce, &count, nullptr,
                              nullptr, nullptr) != 0)
        return false;
    out = response;
    return true;
}

// The caller keeps one nonce_count for each nonce and passes it back in. Starting at 0, the first
// request gets nc "00000001"; a count of 9 gives "0000000a". With -1 or an empty qop no qop is
// used, and nc_text and cnonce stay empty.
bool sip_digest_response_qop(CQuorString& out, const char* username, const char* password, const char* method,
                             const char* uri, const char* realm, const char* nonce, int& nonce_count,
                             const char* qop, CQuorString& nc_text, CQuorString& cnonce)
{
    out.Empty();
    nc_text.Empty();
    cnonce.Empty();
    CQuorString digestUri;
    // Fails before the count is touched. A failure in the hash further down can come after the
    // count has grown, so that nc value is then skipped.
    if (!sip_request_uri_normalize(uri, digestUri))
        return false;
    digest_ctx ctx;
    digest_ctx_init(&ctx);
    char response[kDigestHexLength + 1];
    char nc[kDigestNcSize];
    char cn[kDigestCnonceSize];
    if (digest_build_response(&ctx, response, username, password, method, digestUri.GetBuffer(), realm, nonce,
                              &nonce_count, qop, nc, cn) != 0)
        return false;
    out = response;
    // Both texts went into the hash, so they must reach sip_build_authorization unchanged or the
    // server computes a different response.
    nc_text = nc;
    cnonce = cn;
    return true;
}
