/*
 * Turns SDP text into records and records back into text, with all memory taken from an arena.
 * Each line parser returns 1 when it stored a line, 0 when the line is of another type and -1 when
 * it is malformed, and it moves next only on 1. sdp_message_parse runs these parsers in the fixed
 * SDP order through small step helpers. Once an m= line is stored, the i, c, b, k and a parsers
 * attach to the newest stream instead of the session, so the order of calls decides the owner.
 * Writing goes through Append, which grows the buffer, and follows the same line order.
 */
#include "sip/message/sdp_message.h"

#include <climits>
#include <cstring>

namespace {

// --- records

template <class T>
T* NewRecord(sip_arena* arena)
{
    // No constructor runs here. Fields that no line sets are later tested against null, so the
    // code counts on the arena handing out zeroed blocks.
    return static_cast<T*>(sip_arena_alloc(static_cast<int>(sizeof(T)), arena));
}

bool NewList(sip_list** list, sip_arena* arena)
{
    return sip_list_init(list, arena) == 0;
}

// --- reading lines

// One line as its parser sees it: the value runs from behind "=" to the line
// end, and next points behind the line end.
struct Line {
    const char* value;
    const char* end;
    const char* next;
};

// 1 when the line at text is of the given type and well framed, 0 when it is
// of another type, -1 when it is of this type but malformed or when no "="
// follows at all.
int ReadLine(const char* text, char type, Line* line)
{
    if (!text)
        return -1;
    // The first "=" decides the type, and later ones belong to the value: in "a=fmtp:97 mode=30"
    // the character in front of the first "=" is 'a'.
    const char* equal = std::strchr(text, '=');
    if (!equal)
        return -1;
    // An "=" right at the current position has no type character in front of
    // it that belongs to this text, so it is nobody's line.
    if (equal == text || equal[-1] != type)
        return 0;
    const char* value = equal + 1;
    const char* end = value;
    while (*end && *end != '\r' && *end != '\n')
        ++end;
    // A value that runs into the end of the text is malformed, so the last line needs its line end
    // too. An empty value, as in "s=" followed directly by CR LF, is refused as well.
    if (*end == '\0' || end == value)
        return -1;
    const char* next = end + 1;
    // Takes CR LF as one line end, while a lone CR or a lone LF is accepted too.
    if (*next == '\n')
        ++next;
    line->value = value;
    line->end = end;
    line->next = next;
    return 1;
}

char* Copy(const char* from, const char* to, sip_arena* arena)
{
    // The length is the distance between the pointers, so the character at "to" (separator or line
    // end) is left out.
    return sip_strndup(from, static_cast<int>(to - from), arena);
}

// The non-empty token before the first separator within [p, end); p moves
// behind the separator. False when the separator is missing or the token empty.
bool Token(const char*& p, const char* end, char separator, char** out, sip_arena* arena)
{
    const char* at = static_cast<const char*>(std::memchr(p, separator, static_cast<size_t>(end - p)));
    // The second test catches doubled separators: in "IN  IP4" the second token would be empty, so
    // the line fails. On success "IN IP4 host" gives "IN" and leaves p at "IP4 host".
    if (!at || at == p)
        return false;
    *out = Copy(p, at, arena);
    if (!*out)
        return false;
    p = at + 1;
    return true;
}

// The rest of the line, which must not be empty.
bool Rest(const char* p, const char* end, char** out, sip_arena* arena)
{
    // p reaches end when the separator before it was the last character of the line, so a trailing
    // separator makes the line malformed.
    if (p >= end)
        return false;
    *out = Copy(p, end, arena);
    return *out != nullptr;
}

// "name" or "name:value" (the first colon divides; both sides non-empty).
bool NameValue(const char* p, const char* end, char** name, char** value, bool colonRequired, sip_arena* arena)
{
    // "rtpmap:0 PCMU/8000" splits into "rtpmap" and "0 PCMU/8000"; further colons stay in the
    // value. "sendonly" has no colon and gets a null value, which is accepted only when the caller
    // does not require the colon.
    const char* colon = static_cast<const char*>(std::memchr(p, ':', static_cast<size_t>(end - p)));
    if (!colon) {
        *value = nullptr;
        return !colonRequired && Rest(p, end, name, arena);
    }
    return Token(p, end, ':', name, arena) && Rest(p, end, value, arena);
}

// Decides the scope of the lines that may occur at both levels. It is null until the first m= line
// has been stored, and callers then use the session's own field or list.
sdp_media* LastMedia(const sdp_message* sdp)
{
    if (!sdp->media || sdp->media->count == 0)
        return nullptr;
    return static_cast<sdp_media*>(sip_list_get(sdp->media, sdp->media->count - 1));
}

// Parsers of a line whose whole value is one text.
using TextSlot = char* sdp_message::*;

int ParseWhole(sdp_message* sdp, const char* text, const char** next, char type, char** slot, sip_arena* arena)
{
    Line line;
    const int found = ReadLine(text, type, &line);
    if (found != 1)
        return found;
    // The value is copied to a local first, so a failed copy leaves the old content of the slot in
    // place. A second line of the same type replaces the first.
    char* value = nullptr;
    if (!Rest(line.value, line.end, &value, arena))
        return -1;
    *slot = value;
    *next = line.next;
    (void)sdp;
    return 1;
}

// The member pointer lets the v, s, u and z parsers share one routine. The null check has to come
// before sdp->*slot, which reads through sdp. The i parser calls ParseWhole directly because its
// slot may lie in a media record.
int ParseWholeInto(sdp_message* sdp, const char* text, const char** next, char type, TextSlot slot, sip_arena* arena)
{
    if (!sdp)
        return -1;
    return ParseWhole(sdp, text, next, type, &(sdp->*slot), arena);
}

int ParseAppend(sdp_message* sdp, const char* text, const char** next, char type, sip_list* list, sip_arena* arena)
{
    Line line;
    const int found = ReadLine(text, type, &line);
    if (found != 1)
        return found;
    char* value = nullptr;
    // Each line adds one element, so repeated lines keep their order in the list. The position
    // moves only after the append has worked.
    if (!Rest(line.value, line.end, &value, arena) || sip_list_append(list, value, arena) < 0)
        return -1;
    *next = line.next;
    (void)sdp;
    return 1;
}

// Starts every parser: next is the position unchanged until a line is stored.
bool Begin(const sdp_message* sdp, const char* text, const char** next)
{
    // Sets next before the other checks, so a caller finds its position unchanged even when the
    // call is refused.
    if (next)
        *next = text;
    return sdp && text && next;
}

} // namespace

// --- records

int sdp_message_init(sdp_message** out, sip_arena* arena)
{
    if (!out)
        return -1;
    *out = nullptr;
    // The lists are created together with the record, so the line parsers can append without
    // checking for a missing list. If one of them fails, out stays null and the partial record is
    // simply left in the arena.
    sdp_message* sdp = NewRecord<sdp_message>(arena);
    if (!sdp || !NewList(&sdp->emails, arena) || !NewList(&sdp->phones, arena) ||
        !NewList(&sdp->bandwidths, arena) || !NewList(&sdp->times, arena) ||
        !NewList(&sdp->attributes, arena) || !NewList(&sdp->media, arena))
        return -1;
    *out = sdp;
    return 0;
}

int sdp_media_init(sdp_media** out, sip_arena* arena)
{
    if (!out)
        return -1;
    *out = nullptr;
    // All four lists exist before the record is handed out. sdp_parse_line_m relies on this when
    // it appends formats, and so do the c, b and a parsers that follow it.
    sdp_media* media = NewRecord<sdp_media>(arena);
    if (!media || !NewList(&media->formats, arena) || !NewList(&media->connections, arena) ||
        !NewList(&media->bandwidths, arena) || !NewList(&media->attributes, arena))
        return -1;
    *out = media;
    return 0;
}

int sdp_time_init(sdp_time** out, sip_arena* arena)
{
    if (!out)
        return -1;
    *out = nullptr;
    sdp_time* time = NewRecord<sdp_time>(arena);
    if (!time || !NewList(&time->repeats, arena))
        return -1;
    *out = time;
    return 0;
}

int sdp_connection_init(sdp_connection** out, sip_arena* arena)
{
    if (!out)
        return -1;
    *out = NewRecord<sdp_connection>(arena);
    return *out ? 0 : -1;
}

int sdp_bandwidth_init(sdp_bandwidth** out, sip_arena* arena)
{
    if (!out)
        return -1;
    *out = NewRecord<sdp_bandwidth>(arena);
    return *out ? 0 : -1;
}

int sdp_attribute_init(sdp_attribute** out, sip_arena* arena)
{
    if (!out)
        return -1;
    *out = NewRecord<sdp_attribute>(arena);
    return *out ? 0 : -1;
}

int sdp_key_init(sdp_key** out, sip_arena* arena)
{
    if (!out)
        return -1;
    *out = NewRecord<sdp_key>(arena);
    return *out ? 0 : -1;
}

void sdp_media_free(sdp_media* media)
{
    if (!media)
        return;
    // Only the lists are cleared. The record itself is not released here, since its block came
    // from the arena.
    sip_list_clear(media->formats);
    sip_list_clear(media->connections);
    sip_list_clear(media->bandwidths);
    sip_list_clear(media->attributes);
}

// --- line parsers

int sdp_parse_line_v(sdp_message* sdp, const char* text, const char** next, sip_arena* arena)
{
    if (!Begin(sdp, text, next))
        return -1;
    return ParseWholeInto(sdp, text, next, 'v', &sdp_message::version, arena);
}

int sdp_parse_line_o(sdp_message* sdp, const char* text, const char** next, sip_arena* arena)
{
    if (!Begin(sdp, text, next))
        return -1;
    Line line;
    const int found = ReadLine(text, 'o', &line);
    if (found != 1)
        return found;
    const char* p = line.value;
    char* user = nullptr;
    char* session = nullptr;
    char* version = nullptr;
    char* net = nullptr;
    char* addrType = nullptr;
    char* address = nullptr;
    // Five tokens that end in a space, then the address up to the line end: "o=- 1 2 IN IP4 host"
    // gives "-", "1", "2", "IN", "IP4", "host". The locals collect all six parts first, so a line
    // that breaks off in the middle does not leave a half-changed origin.
    if (!Token(p, line.end, ' ', &user, arena) || !Token(p, line.end, ' ', &session, arena) ||
        !Token(p, line.end, ' ', &version, arena) || !Token(p, line.end, ' ', &net, arena) ||
        !Token(p, line.end, ' ', &addrType, arena) || !Rest(p, line.end, &address, arena))
        return -1;
    sdp->origin_user = user;
    sdp->origin_session_id = session;
    sdp->origin_version = version;
    sdp->origin_net_type = net;
    sdp->origin_addr_type = addrType;
    sdp->origin_address = address;
    *next = line.next;
    return 1;
}

int sdp_parse_line_s(sdp_message* sdp, const char* text, const char** next, sip_arena* arena)
{
    if (!Begin(sdp, text, next))
        return -1;
    return ParseWholeInto(sdp, text, next, 's', &sdp_message::session_name, arena);
}

int sdp_parse_line_i(sdp_message* sdp, const char* text, const char** next, sip_arena* arena)
{
    if (!Begin(sdp, text, next))
        return -1;
    // The same line type fills the session's text before the first m= line and the newest stream's
    // text after it.
    sdp_media* media = LastMedia(sdp);
    return ParseWhole(sdp, text, next, 'i', media ? &media->info : &sdp->info, arena);
}

int sdp_parse_line_u(sdp_message* sdp, const char* text, const char** next, sip_arena* arena)
{
    if (!Begin(sdp, text, next))
        return -1;
    return ParseWholeInto(sdp, text, next, 'u', &sdp_message::uri, arena);
}

int sdp_parse_line_e(sdp_message* sdp, const char* text, const char** next, sip_arena* arena)
{
    if (!Begin(sdp, text, next))
        return -1;
    return ParseAppend(sdp, text, next, 'e', sdp->emails, arena);
}

int sdp_parse_line_p(sdp_message* sdp, const char* text, const char** next, sip_arena* arena)
{
    if (!Begin(sdp, text, next))
        return -1;
    return ParseAppend(sdp, text, next, 'p', sdp->phones, arena);
}

int sdp_parse_line_c(sdp_message* sdp, const char* text, const char** next, sip_arena* arena)
{
    if (!Begin(sdp, text, next))
        return -1;
    Line line;
    const int found = ReadLine(text, 'c', &line);
    if (found != 1)
        return found;
    sdp_connection* c = nullptr;
    if (sdp_connection_init(&c, arena) != 0)
        return -1;
    const char* p = line.value;
    // These tokens go straight into the new record. That is harmless on failure, because the
    // record is attached to the description only after every part has been read.
    if (!Token(p, line.end, ' ', &c->net_type, arena) || !Token(p, line.end, ' ', &c->addr_type, arena))
        return -1;
    // address, then "/ttl" and "/count" when those slashes lie on the line.
    if (!std::memchr(p, '/', static_cast<size_t>(line.end - p))) {
        if (!Rest(p, line.end, &c->address, arena))
            return -1;
    } else {
        // "host/127/3" gives address "host", ttl "127" and count "3", while "host/127" leaves
        // count unset. "host/" fails, because nothing is left for the ttl.
        if (!Token(p, line.end, '/', &c->address, arena))
            return -1;
        if (std::memchr(p, '/', static_cast<size_t>(line.end - p))) {
            if (!Token(p, line.end, '/', &c->ttl, arena) || !Rest(p, line.end, &c->count, arena))
                return -1;
        } else if (!Rest(p, line.end, &c->ttl, arena)) {
            return -1;
        }
    }
    sdp_media* media = LastMedia(sdp);
    // A stream collects its c= lines in a list, but the session has a single slot.
    if (media) {
        if (sip_list_append(media->connections, c, arena) < 0)
            return -1;
    } else {
        sdp->connection = c;
    }
    *next = line.next;
    return 1;
}

int sdp_parse_line_b(sdp_message* sdp, const char* text, const char** next, sip_arena* arena)
{
    if (!Begin(sdp, text, next))
        return -1;
    Line line;
    const int found = ReadLine(text, 'b', &line);
    if (found != 1)
        return found;
    sdp_bandwidth* b = nullptr;
    // The colon is required here: "AS:64" gives type "AS" and value "64", and "AS" alone makes the
    // line malformed.
    if (sdp_bandwidth_init(&b, arena) != 0 || !NameValue(line.value, line.end, &b->type, &b->value, true, arena))
        return -1;
    sdp_media* media = LastMedia(sdp);
    if (sip_list_append(media ? media->bandwidths : sdp->bandwidths, b, arena) < 0)
        return -1;
    *next = line.next;
    return 1;
}

int sdp_parse_line_t(sdp_message* sdp, const char* text, const char** next, sip_arena* arena)
{
    if (!Begin(sdp, text, next))
        return -1;
    Line line;
    const int found = ReadLine(text, 't', &line);
    if (found != 1)
        return found;
    sdp_time* t = nullptr;
    const char* p = line.value;
    // The record joins the list as the last step, so a malformed t= line never becomes the
    // description that a following r= line attaches to.
    if (sdp_time_init(&t, arena) != 0 || !Token(p, line.end, ' ', &t->start, arena) ||
        !Rest(p, line.end, &t->stop, arena) || sip_list_append(sdp->times, t, arena) < 0)
        return -1;
    *next = line.next;
    return 1;
}

int sdp_parse_line_r(sdp_message* sdp, const char* text, const char** next, sip_arena* arena)
{
    if (!Begin(sdp, text, next))
        return -1;
    Line line;
    const int found = ReadLine(text, 'r', &line);
    if (found != 1)
        return found;
    // A repeat belongs to the time description before it; without one the
    // line is malformed.
    if (!sdp->times || sdp->times->count == 0)
        return -1;
    auto* t = static_cast<sdp_time*>(sip_list_get(sdp->times, sdp->times->count - 1));
    char* value = nullptr;
    // The repeat is kept as one unsplit text; only the presence of a value is checked.
    if (!t || !Rest(line.value, line.end, &value, arena) || sip_list_append(t->repeats, value, arena) < 0)
        return -1;
    *next = line.next;
    return 1;
}

int sdp_parse_line_z(sdp_message* sdp, const char* text, const char** next, sip_arena* arena)
{
    if (!Begin(sdp, text, next))
        return -1;
    return ParseWholeInto(sdp, text, next, 'z', &sdp_message::zone, arena);
}

int sdp_parse_line_k(sdp_message* sdp, const char* text, const char** next, sip_arena* arena)
{
    if (!Begin(sdp, text, next))
        return -1;
    Line line;
    const int found = ReadLine(text, 'k', &line);
    if (found != 1)
        return found;
    sdp_key* k = nullptr;
    // The colon is optional: "prompt" alone gives a method with null data, and "clear:abc" gives
    // both parts.
    if (sdp_key_init(&k, arena) != 0 || !NameValue(line.value, line.end, &k->method, &k->data, false, arena))
        return -1;
    // Each level has one key slot, so storing another k= line at the same level replaces the
    // earlier record.
    sdp_media* media = LastMedia(sdp);
    (media ? media->key : sdp->key) = k;
    *next = line.next;
    return 1;
}

int sdp_parse_line_a(sdp_message* sdp, const char* text, const char** next, sip_arena* arena)
{
    if (!Begin(sdp, text, next))
        return -1;
    Line line;
    const int found = ReadLine(text, 'a', &line);
    if (found != 1)
        return found;
    sdp_attribute* a = nullptr;
    if (sdp_attribute_init(&a, arena) != 0 || !NameValue(line.value, line.end, &a->field, &a->value, false, arena))
        return -1;
    // Attributes before the first m= line go to the session list and later ones to the newest
    // stream, which is how per-stream settings stay apart.
    sdp_media* media = LastMedia(sdp);
    if (sip_list_append(media ? media->attributes : sdp->attributes, a, arena) < 0)
        return -1;
    *next = line.next;
    return 1;
}

int sdp_parse_line_m(sdp_message* sdp, const char* text, const char** next, sip_arena* arena)
{
    if (!Begin(sdp, text, next))
        return -1;
    Line line;
    const int found = ReadLine(text, 'm', &line);
    if (found != 1)
        return found;
    sdp_media* m = nullptr;
    if (sdp_media_init(&m, arena) != 0)
        return -1;
    const char* p = line.value;
    char* port = nullptr;
    if (!Token(p, line.end, ' ', &m->media_type, arena) || !Token(p, line.end, ' ', &port, arena))
        return -1;
    // "port/count": both parts non-empty.
    if (char* slash = std::strchr(port, '/')) {
        // "49170/2" becomes port "49170" and port_count "2". Without a slash port_count is left
        // unset, and the writer then omits the slash as well.
        if (slash == port || slash[1] == '\0')
            return -1;
        m->port_count = sip_strdup(slash + 1, arena);
        m->port = sip_strndup(port, static_cast<int>(slash - port), arena);
        if (!m->port_count || !m->port)
            return -1;
    } else {
        m->port = port;
    }
    // The token needs a space behind it, so a line that ends after the protocol is malformed: at
    // least one format must follow.
    if (!Token(p, line.end, ' ', &m->proto, arena))
        return -1;
    // Formats: single spaces between them, the last one runs to the line end.
    while (true) {
        char* format = nullptr;
        // For "0 8 101" the first two rounds see another space ahead and take "0" and "8", and the
        // last takes the rest, "101". A doubled space or a space before the line end leaves an
        // empty format and fails the line.
        const bool more = std::memchr(p, ' ', static_cast<size_t>(line.end - p)) != nullptr;
        if (more ? !Token(p, line.end, ' ', &format, arena) : !Rest(p, line.end, &format, arena))
            return -1;
        if (sip_list_append(m->formats, format, arena) < 0)
            return -1;
        if (!more)
            break;
    }
    // Stored last on purpose: from this append on LastMedia returns this stream, and the lines
    // that follow attach to it. A malformed m= line therefore never becomes their owner.
    if (sip_list_append(sdp->media, m, arena) < 0)
        return -1;
    *next = line.next;
    return 1;
}

// --- the whole description

namespace {

using LineParser = int (*)(sdp_message*, const char*, const char**, sip_arena*);

// Where the parse stands after one optional or repeated item.
enum class Step { Stored, Absent, Failed };

// Maps a parser's 1, 0 or -1 to a Step and moves p only for a stored line. After Absent the caller
// can offer the same line to the next parser.
Step Try(LineParser parser, sdp_message* sdp, const char*& p, sip_arena* arena)
{
    const char* next = p;
    const int r = parser(sdp, p, &next, arena);
    if (r < 0)
        return Step::Failed;
    if (r == 0)
        return Step::Absent;
    p = next;
    return Step::Stored;
}

// Once the required lines are in, the end of the text or an empty line ends
// the description.
bool AtEnd(const char* p)
{
    // p always stands at the start of a line here, so a CR or LF at this place means an empty line
    // and not the end of a value.
    return *p == '\0' || *p == '\r' || *p == '\n';
}

// An optional item (once); false when it failed.
bool Optional(LineParser parser, sdp_message* sdp, const char*& p, sip_arena* arena)
{
    // Absent counts as success and leaves p where it is. A caller that needs the line compares Try
    // with Step::Stored instead.
    return Try(parser, sdp, p, arena) != Step::Failed;
}

// A repeated item; false when a line failed.
bool Repeated(LineParser parser, sdp_message* sdp, const char*& p, sip_arena* arena)
{
    // The loop ends because every stored line moves p forward, and the first line of another type
    // stops it.
    while (true) {
        const Step s = Try(parser, sdp, p, arena);
        if (s == Step::Failed)
            return false;
        if (s == Step::Absent)
            return true;
    }
}

// After the first t= line: 1 to go on, 0 when the description ends here
// (success), -1 on a malformed line.
int TailOptional(LineParser parser, sdp_message* sdp, const char*& p, sip_arena* arena)
{
    // This check has to come before the parser: at the end of the text ReadLine finds no "=" and
    // would report a malformed line instead of a finished description.
    if (AtEnd(p))
        return 0;
    return Try(parser, sdp, p, arena) == Step::Failed ? -1 : 1;
}

int TailRepeated(LineParser parser, sdp_message* sdp, const char*& p, sip_arena* arena)
{
    while (true) {
        // Checked again in each round, since the line just stored may have been the last one.
        if (AtEnd(p))
            return 0;
        const Step s = Try(parser, sdp, p, arena);
        if (s == Step::Failed)
            return -1;
        if (s == Step::Absent)
            return 1;
    }
}

} // namespace

int sdp_message_parse(sdp_message* sdp, const char* text, sip_arena* arena)
{
    if (!sdp || !text)
        return -1;
    // The first "=" of the text must follow a "v".
    const char* equal = std::strchr(text, '=');
    if (!equal || equal == text || equal[-1] != 'v')
        return -1;
    const char* p = text;
    // Absent is not enough for a required line, so this compares with Stored, as the o= and first
    // t= steps below do. Text that ends before its first t= line is refused, because no end check
    // runs until then.
    if (Try(sdp_parse_line_v, sdp, p, arena) != Step::Stored)
        return -1;

    // Session part up to the first time description: every line has its place.
    if (!Optional(sdp_parse_line_s, sdp, p, arena) || Try(sdp_parse_line_o, sdp, p, arena) != Step::Stored ||
        !Optional(sdp_parse_line_s, sdp, p, arena) || !Optional(sdp_parse_line_i, sdp, p, arena) ||
        !Optional(sdp_parse_line_u, sdp, p, arena) || !Repeated(sdp_parse_line_e, sdp, p, arena) ||
        !Repeated(sdp_parse_line_p, sdp, p, arena) || !Optional(sdp_parse_line_c, sdp, p, arena) ||
        !Repeated(sdp_parse_line_b, sdp, p, arena) || Try(sdp_parse_line_t, sdp, p, arena) != Step::Stored)
        return -1;

    // From here on, the end of the text, an empty line or a line without a
    // place left ends the description.
    while (true) {
        if (AtEnd(p))
            return 0;
        // A t= line opens a new time description and an r= line joins the newest one. The sequence
        // t, r, t gives a first entry with one repeat and a second with none. A line that is
        // neither leaves the loop for the z= step.
        Step s = Try(sdp_parse_line_t, sdp, p, arena);
        if (s == Step::Absent)
            s = Try(sdp_parse_line_r, sdp, p, arena);
        if (s == Step::Failed)
            return -1;
        if (s == Step::Absent)
            break;
    }
    // Each step runs only if the one before it returned 1. A 0 (end reached, success) or a -1
    // (malformed) stops the chain, and r is returned as it is.
    int r;
    if ((r = TailOptional(sdp_parse_line_z, sdp, p, arena)) <= 0 ||
        (r = TailOptional(sdp_parse_line_k, sdp, p, arena)) <= 0 ||
        (r = TailRepeated(sdp_parse_line_a, sdp, p, arena)) <= 0)
        return r;

    while (true) {
        if (AtEnd(p))
            return 0;
        // Each round reads one m= line and then its own i, c, b, k and a lines in that order. A
        // line that fits none of these steps comes back here and is tried as the next m= line.
        const Step m = Try(sdp_parse_line_m, sdp, p, arena);
        if (m == Step::Failed)
            return -1;
        // A line out of order ends the parse with success and the rest stays unread: a b= line
        // behind a stream's a= lines stops here, and any m= lines after it are not stored.
        if (m == Step::Absent)
            return 0;
        if ((r = TailOptional(sdp_parse_line_i, sdp, p, arena)) <= 0 ||
            (r = TailRepeated(sdp_parse_line_c, sdp, p, arena)) <= 0 ||
            (r = TailRepeated(sdp_parse_line_b, sdp, p, arena)) <= 0 ||
            (r = TailOptional(sdp_parse_line_k, sdp, p, arena)) <= 0 ||
            (r = TailRepeated(sdp_parse_line_a, sdp, p, arena)) <= 0)
            return r;
    }
}

sdp_attribute* sdp_attribute_get(const sdp_message* sdp, int media_index, int attr_index)
{
    if (!sdp || attr_index < 0)
        return nullptr;
    const sip_list* list = sdp->attributes;
    // Index -1 selects the session's own attributes, 0 and up select a stream in the order of the
    // m= lines. Other negative values give null.
    if (media_index != -1) {
        if (media_index < 0)
            return nullptr;
        auto* media = static_cast<sdp_media*>(sip_list_get(sdp->media, media_index));
        if (!media)
            return nullptr;
        list = media->attributes;
    }
    return static_cast<sdp_attribute*>(sip_list_get(list, attr_index));
}

// --- writing

namespace {

// Size of the first output block only; Append replaces it with a larger one when a description
// needs more.
constexpr int kInitialCapacity = 4000;

bool HasLineBreak(const char* text)
{
    return std::strpbrk(text, "\r\n") != nullptr;
}

// Appends n bytes at position, growing the block when they would not fit.
// Growth at least doubles, so a long description costs linear arena memory.
bool Append(sdp_text_buffer* buffer, int& position, const char* text, int n, sip_arena* arena)
{
    // Written as a subtraction so that the test itself cannot overflow. Past it, position + n is
    // at most INT_MAX / 2 - 16, so the sums below fit an int.
    if (n < 0 || position < 0 || n > INT_MAX / 2 - position - 16)
        return false;
    // The extra 1 is room for the terminator. With capacity 4000, position 3990 and n = 10 the sum
    // is 4001, so the block grows: 4010 would do, but doubling makes it 8000.
    if (!buffer->data || position + n + 1 > buffer->capacity) {
        int capacity = position + n + 10;
        // The first test keeps 2 * capacity within an int; beyond that limit the block grows only
        // by what is needed.
        if (buffer->capacity <= INT_MAX / 4 && capacity < 2 * buffer->capacity)
            capacity = 2 * buffer->capacity;
        char* grown = static_cast<char*>(sip_arena_alloc(capacity, arena));
        if (!grown)
            return false;
        // Only the bytes before position are carried over. Growing switches buffer->data to
        // another block, so code outside must keep positions and not pointers into the text.
        if (buffer->data && position > 0)
            std::memcpy(grown, buffer->data, static_cast<size_t>(position));
        buffer->data = grown;
        buffer->capacity = capacity;
    }
    std::memcpy(buffer->data + position, text, static_cast<size_t>(n));
    position += n;
    // The terminator is not counted in position, so the next append overwrites it and the text is
    // complete after every call.
    buffer->data[position] = '\0';
    return true;
}

bool Put(sdp_text_buffer* buffer, int& position, const char* text, sip_arena* arena)
{
    // Does not look for line breaks, so it is meant for fixed pieces such as "c=" or a space.
    // Record values go through Field.
    return Append(buffer, position, text, static_cast<int>(std::strlen(text)), arena);
}

// A field that must be there and must not break the line.
bool Field(sdp_text_buffer* buffer, int& position, const char* text, sip_arena* arena)
{
    return text && !HasLineBreak(text) && Put(buffer, position, text, arena);
}

// An optional field behind its separator.
bool OptionalField(sdp_text_buffer* buffer, int& position, const char* separator, const char* text, sip_arena* arena)
{
    // A missing text also drops its separator, so an attribute without a value is written as
    // "a=sendonly" with no colon behind it.
    if (!text)
        return true;
    return Put(buffer, position, separator, arena) && Field(buffer, position, text, arena);
}

bool EndLine(sdp_text_buffer* buffer, int& position, sip_arena* arena)
{
    return Append(buffer, position, "\r\n", 2, arena);
}

// "x=value" CR LF for a present text.
bool TextLine(sdp_text_buffer* buffer, int& position, const char* type, const char* text, sip_arena* arena)
{
    // An absent text writes no line and still succeeds. Callers that need the line must check the
    // text themselves.
    if (!text)
        return true;
    return Put(buffer, position, type, arena) && Field(buffer, position, text, arena) && EndLine(buffer, position, arena);
}

bool TextLines(sdp_text_buffer* buffer, int& position, const char* type, const sip_list* list, sip_arena* arena)
{
    // The null test is needed because TextLine would take a null element for an absent line and
    // report success.
    for (const sip_list_node* n = list ? list->head : nullptr; n; n = n->next)
        if (!n->element || !TextLine(buffer, position, type, static_cast<const char*>(n->element), arena))
            return false;
    return true;
}

template <class Record, class Writer>
bool RecordLines(sdp_text_buffer* buffer, int& position, const sip_list* list, Writer writer, sip_arena* arena)
{
    for (const sip_list_node* n = list ? list->head : nullptr; n; n = n->next) {
        int next = position;
        // The writer gets the position by value and reports the new one in next, so position moves
        // only past a complete record. A null element is refused by the writer.
        if (writer(buffer, position, static_cast<const Record*>(n->element), &next, arena) != 0)
            return false;
        position = next;
    }
    return true;
}

// Runs a line body on a copy of the position, so that a failed line leaves
// the caller's position (and so its text) as it was.
template <class Body>
int WriteLine(sdp_text_buffer* buffer, int position, int* next, Body body)
{
    if (!buffer || !next)
        return -1;
    // After a failure the buffer may hold part of a line behind the caller's position, and the
    // next write there overwrites it. If the block has grown meanwhile, the bytes before the
    // position were copied along.
    int p = position;
    if (!body(p))
        return -1;
    *next = p;
    return 0;
}

} // namespace

int sdp_write_connection(sdp_text_buffer* buffer, int position, const sdp_connection* c, int* next, sip_arena* arena)
{
    // Writes the parts in the order the c= parser reads them, so "host", "127" and "3" come out as
    // "host/127/3". A part with a line break fails the whole line.
    return WriteLine(buffer, position, next, [&](int& p) {
        return c && Put(buffer, p, "c=", arena) && Field(buffer, p, c->net_type, arena) && Put(buffer, p, " ", arena) &&
               Field(buffer, p, c->addr_type, arena) && Put(buffer, p, " ", arena) &&
               Field(buffer, p, c->address, arena) && OptionalField(buffer, p, "/", c->ttl, arena) &&
               OptionalField(buffer, p, "/", c->count, arena) && EndLine(buffer, p, arena);
    });
}

int sdp_write_bandwidth(sdp_text_buffer* buffer, int position, const sdp_bandwidth* b, int* next, sip_arena* arena)
{
    return WriteLine(buffer, position, next, [&](int& p) {
        return b && Put(buffer, p, "b=", arena) && Field(buffer, p, b->type, arena) && Put(buffer, p, ":", arena) &&
               Field(buffer, p, b->value, arena) && EndLine(buffer, p, arena);
    });
}

int sdp_write_time(sdp_text_buffer* buffer, int position, const sdp_time* t, int* next, sip_arena* arena)
{
    // The r= lines are written inside the same WriteLine body, so a bad repeat also takes back the
    // t= line it belongs to.
    return WriteLine(buffer, position, next, [&](int& p) {
        return t && Put(buffer, p, "t=", arena) && Field(buffer, p, t->start, arena) && Put(buffer, p, " ", arena) &&
               Field(buffer, p, t->stop, arena) && EndLine(buffer, p, arena) &&
               TextLines(buffer, p, "r=", t->repeats, arena);
    });
}

int sdp_write_key(sdp_text_buffer* buffer, int position, const sdp_key* k, int* next, sip_arena* arena)
{
    return WriteLine(buffer, position, next, [&](int& p) {
        return k && Put(buffer, p, "k=", arena) && Field(buffer, p, k->method, arena) &&
               OptionalField(buffer, p, ":", k->data, arena) && EndLine(buffer, p, arena);
    });
}

int sdp_write_attribute(sdp_text_buffer* buffer, int position, const sdp_attribute* a, int* next, sip_arena* arena)
{
    return WriteLine(buffer, position, next, [&](int& p) {
        return a && Put(buffer, p, "a=", arena) && Field(buffer, p, a->field, arena) &&
               OptionalField(buffer, p, ":", a->value, arena) && EndLine(buffer, p, arena);
    });
}

int sdp_write_media(sdp_text_buffer* buffer, int position, const sdp_media* m, int* next, sip_arena* arena)
{
    // The whole media section counts as one line body: if any of its lines fails, next is not
    // moved. The lines come out as m, i, c, b, k, a, the order the parser expects, since another
    // order would end its reading early.
    return WriteLine(buffer, position, next, [&](int& p) {
        if (!m || !Put(buffer, p, "m=", arena) || !Field(buffer, p, m->media_type, arena) || !Put(buffer, p, " ", arena) ||
            !Field(buffer, p, m->port, arena) || !OptionalField(buffer, p, "/", m->port_count, arena) ||
            !Put(buffer, p, " ", arena) || !Field(buffer, p, m->proto, arena))
            return false;
        // Each format brings its own space in front, so nothing trails the last one; the parser
        // would refuse a trailing space.
        for (const sip_list_node* n = m->formats ? m->formats->head : nullptr; n; n = n->next)
            if (!Put(buffer, p, " ", arena) || !Field(buffer, p, static_cast<const char*>(n->element), arena))
                return false;
        if (!EndLine(buffer, p, arena) || !TextLine(buffer, p, "i=", m->info, arena) ||
            !RecordLines<sdp_connection>(buffer, p, m->connections, sdp_write_connection, arena) ||
            !RecordLines<sdp_bandwidth>(buffer, p, m->bandwidths, sdp_write_bandwidth, arena))
            return false;
        // The key is a single optional record and not a list, so its absence is tested here;
        // sdp_write_key treats null as a failure.
        if (m->key) {
            int after = p;
            if (sdp_write_key(buffer, p, m->key, &after, arena) != 0)
                return false;
            p = after;
        }
        return RecordLines<sdp_attribute>(buffer, p, m->attributes, sdp_write_attribute, arena);
    });
}

int sdp_message_to_str(const sdp_message* sdp, char** out, sip_arena* arena)
{
    if (!out)
        return -1;
    *out = nullptr;
    // The version has to be checked here because TextLine silently skips a null text, and the
    // parser refuses a description without its v= line. The origin fields are tested before any
    // memory is taken.
    if (!sdp || !sdp->version || !sdp->origin_user || !sdp->origin_session_id || !sdp->origin_version ||
        !sdp->origin_net_type || !sdp->origin_addr_type || !sdp->origin_address)
        return -1;

    sdp_text_buffer buffer{static_cast<char*>(sip_arena_alloc(kInitialCapacity, arena)), kInitialCapacity};
    if (!buffer.data)
        return -1;
    // The lambdas and writers share this one position, which always marks the end of the text that
    // is valid so far.
    int p = 0;
    auto put = [&](const char* text) { return Put(&buffer, p, text, arena); };
    auto field = [&](const char* text) { return Field(&buffer, p, text, arena); };
    if (!TextLine(&buffer, p, "v=", sdp->version, arena) || !put("o=") || !field(sdp->origin_user) || !put(" ") ||
        !field(sdp->origin_session_id) || !put(" ") || !field(sdp->origin_version) || !put(" ") ||
        !field(sdp->origin_net_type) || !put(" ") || !field(sdp->origin_addr_type) || !put(" ") ||
        !field(sdp->origin_address) || !EndLine(&buffer, p, arena) ||
        !TextLine(&buffer, p, "s=", sdp->session_name, arena) || !TextLine(&buffer, p, "i=", sdp->info, arena) ||
        !TextLine(&buffer, p, "u=", sdp->uri, arena) || !TextLines(&buffer, p, "e=", sdp->emails, arena) ||
        !TextLines(&buffer, p, "p=", sdp->phones, arena))
        return -1;
    int next = p;
    if (sdp->connection) {
        // next takes the new position because the writer gets p by value; p follows only after
        // success.
        if (sdp_write_connection(&buffer, p, sdp->connection, &next, arena) != 0)
            return -1;
        p = next;
    }
    if (!RecordLines<sdp_bandwidth>(&buffer, p, sdp->bandwidths, sdp_write_bandwidth, arena) ||
        !RecordLines<sdp_time>(&buffer, p, sdp->times, sdp_write_time, arena) ||
        !TextLine(&buffer, p, "z=", sdp->zone, arena))
        return -1;
    if (sdp->key) {
        if (sdp_write_key(&buffer, p, sdp->key, &next, arena) != 0)
            return -1;
        p = next;
    }
    // The session attributes must come before the media sections, since an a= line behind an m=
    // line is read as belonging to that stream.
    if (!RecordLines<sdp_attribute>(&buffer, p, sdp->attributes, sdp_write_attribute, arena) ||
        !RecordLines<sdp_media>(&buffer, p, sdp->media, sdp_write_media, arena))
        return -1;
    *out = buffer.data;
    // The text lives in the arena and is already terminated by the last Append. On every failure
    // above, out stays null.
    return 0;
}
