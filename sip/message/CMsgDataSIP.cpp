/*
 * Holds one SIP message as separate fields and moves it between that form and its text. Parse
 * reads a text through the sip_msg functions into the fields; ToText builds a new message from
 * them, and setters fill or replace fields in between. Texts that the writer produced carry a mark
 * that lets ToText skip parsing them again. Address parts and the SDP offer found by Parse are
 * kept beside their texts until a setter replaces the text. Two thread-local caches spare
 * rebuilding the Contact and the top Via a thread made last. The contact user must be set before
 * BuildContact, which reads it.
 */
#include "sip/message/CMsgDataSIP.h"

#include <climits>
#include <cstring>
#include <string>

#include "media/CMediaCryptoSDES.h"
#include "runtime/CQuorSysUtil.h"
#include "sip/message/sdp_body.h"
#include "sip/message/sip_header_values.h"
#include "sip/message/sip_msg_access.h"

namespace {

constexpr int kFormatBuffer = 512;

// An unsigned decimal reading kept within int, for counts of seconds and
// sequence numbers that the callers hold as int.
int ReadCount(const char* text)
{
    // Without the limit a large value would turn negative in the cast and could pass for the -1
    // that ReadOptionalCount returns for an absent value: 3000000000 becomes INT_MAX.
    const unsigned value = CQuorSysUtil::ScanUInt(text);
    return value > static_cast<unsigned>(INT_MAX) ? INT_MAX : static_cast<int>(value);
}

// -1 means the header or parameter was absent, which callers must keep apart from a count of 0.
int ReadOptionalCount(const CQuorString& text) { return text.IsEmpty() ? -1 : ReadCount(text.GetBuffer()); }

// Marks texts the codec's writer produced: set again, each would be parsed
// into the same record and written as it stands (see CQuorString::MarkText).
void MarkWritten(CQuorStringList& texts)
{
    for (auto* n = texts.GetHead(); n; n = n->next)
        n->value.MarkText();
}

// An empty list counts as written. A single unmarked text is enough to send the whole list through
// the parser.
bool AllWritten(const CQuorStringList& texts)
{
    for (const auto* n = texts.GetHead(); n; n = n->next)
        if (!n->value.IsTextMarked())
            return false;
    return true;
}

bool Set(CQuorString& field, const char* text)
{
    field = text;
    return true;
}

// out is overwritten in either case, so after a false result it is empty and the caller's old
// value is gone.
bool Get(const CQuorString& field, CQuorString& out)
{
    out = field;
    return !out.IsEmpty();
}

// Text of one field formatted into a bounded buffer; empty when it does not fit.
template <class... Args>
void FormatField(CQuorString& field, const char* format, Args... args)
{
    char buffer[kFormatBuffer];
    if (CQuorString::FormatToBuffer(buffer, sizeof buffer, format, args...) > 0)
        field = buffer;
    else
        field.Empty();
}

// What the parse holds of a To, From or Contact, kept only when the readers
// of its text would parse that text as it stands: a text they turn into
// another name-addr first (a tel: or service URN, a bare URI) is read as text.
template <class Read, class Holder>
void ReadParsed(sip_msg_ctx* ctx, Read read, const CQuorString& text, Holder& held)
{
    // When known stays false, Pieces parses the text at each request instead.
    held.known = sip_dial_text_is_name_addr(text);
    if (held.known)
        read(ctx, held.pieces);
}

}  // namespace

// Copies the message fields only. The reference count, the address pieces and the offer read by
// Parse are left out, so a clone does not take them over. A new message field must be added to
// this list, or clones lose it without notice.
CMsgDataSIP::CMsgDataSIP(const CMsgDataSIP& o, int)
    : m_contact(o.m_contact),
      m_contactUser(o.m_contactUser),
      m_contactExtra(o.m_contactExtra),
      m_branch(o.m_branch),
      m_cseqMethod(o.m_cseqMethod),
      m_authorization(o.m_authorization),
      m_proxyAuthorization(o.m_proxyAuthorization),
      m_maxForwards(o.m_maxForwards),
      m_callId(o.m_callId),
      m_body(o.m_body),
      m_statusCode(o.m_statusCode),
      m_reason(o.m_reason),
      m_requestUri(o.m_requestUri),
      m_hasAuthorization(o.m_hasAuthorization),
      m_challengeStale(o.m_challengeStale),
      m_method(o.m_method),
      m_to(o.m_to),
      m_toTag(o.m_toTag),
      m_from(o.m_from),
      m_fromTag(o.m_fromTag),
      m_userAgent(o.m_userAgent),
      m_username(o.m_username),
      m_credentialsUri(o.m_credentialsUri),
      m_response(o.m_response),
      m_realm(o.m_realm),
      m_qop(o.m_qop),
      m_nonce(o.m_nonce),
      m_opaque(o.m_opaque),
      m_credNc(o.m_credNc),
      m_credCnonce(o.m_credCnonce),
      m_credAlgorithm(o.m_credAlgorithm),
      m_wwwAuthenticate(o.m_wwwAuthenticate),
      m_cseq(o.m_cseq),
      m_contentType(o.m_contentType),
      m_referTo(o.m_referTo),
      m_referredBy(o.m_referredBy),
      m_expires(o.m_expires),
      m_contactExpires(o.m_contactExpires),
      m_recordRoutes(o.m_recordRoutes),
      m_routes(o.m_routes),
      m_subscriptionState(o.m_subscriptionState),
      m_event(o.m_event),
      m_vias(o.m_vias),
      m_viaToSend(o.m_viaToSend),
      m_accepts(o.m_accepts),
      m_acceptToSend(o.m_acceptToSend),
      m_acceptEncodings(o.m_acceptEncodings),
      m_require(o.m_require),
      m_contentDisposition(o.m_contentDisposition),
      m_customNames(o.m_customNames),
      m_customValues(o.m_customValues),
      m_rack(o.m_rack),
      m_rseq(o.m_rseq),
      m_supported100rel(o.m_supported100rel),
      m_require100rel(o.m_require100rel)
{
}

// --- sharing

void CMsgDataSIP::Release(CMsgDataSIP*& holder)
{
    // The holder is cleared before the count drops, so it never points at a deleted set. A null
    // holder is allowed, and the set is deleted only when the count's Release returns true.
    CMsgDataSIP* set = holder;
    holder = nullptr;
    if (set && set->m_refs.Release())
        delete set;
}

CMsgDataSIP* CMsgDataSIP::Clone() const { return new CMsgDataSIP(*this, 0); }

// --- whole message

bool CMsgDataSIP::Parse(const char* text)
{
    // strlen must not see a null pointer, so null is passed on with length 0.
    return Parse(text, text ? std::strlen(text) : 0);
}

bool CMsgDataSIP::Parse(const char* text, std::size_t length)
{
    sip_msg_ctx ctx;
    sip_msg_ctx_init(&ctx);
    if (!sip_msg_parse(&ctx, text, length))
        return false;
    // Every SIP message carries To and From (RFC 3261 section 8.1.1) and no
    // message can be written or answered without them: one that lacks
    // either is no message, and this object stays as it was.
    CQuorString to, toTag, from, fromTag;
    if (!sip_msg_get_to(&ctx, to, toTag) || !sip_msg_get_from(&ctx, from, fromTag) || to.IsEmpty() || from.IsEmpty())
        return false;

    // From here on the parse cannot fail. The results of the getters below are not checked, so a
    // missing header other than To or From does not reject the message.
    m_hasAuthorization = sip_msg_has_authorization(&ctx);
    // A code outside 100 to 699 still marks a response, never a request.
    m_statusCode = ctx.msg->status_code;
    sip_msg_get_reason(&ctx, m_reason);
    sip_msg_get_request_uri(&ctx, m_requestUri);
    sip_msg_get_method(&ctx, m_method);
    sip_msg_get_call_id(&ctx, m_callId);
    m_to = to;
    m_toTag = toTag;
    m_from = from;
    m_fromTag = fromTag;
    // Written by the writer, and whole: a display name holding a NUL would
    // have cut its text short.
    if (ctx.msg->to && ctx.msg->to->display_length == 0)
        m_to.MarkText();
    if (ctx.msg->from && ctx.msg->from->display_length == 0)
        m_from.MarkText();
    // The text decides whether the pieces may be kept, so m_to and m_from must already hold their
    // new values here.
    ReadParsed(&ctx, sip_msg_read_to, m_to, m_toRead);
    ReadParsed(&ctx, sip_msg_read_from, m_from, m_fromRead);
    sip_msg_get_user_agent(&ctx, m_userAgent);
    sip_msg_get_vias(&ctx, m_vias);
    // The marks let ToText write these Vias back without a parse, also after they were copied to
    // an answer through GetVias and SetVias.
    MarkWritten(m_vias);
    // A multipart body stays whole, so ToText writes the same parts back.
    sip_msg_get_body_section(&ctx, m_body);
    // Works on m_body, so it has to follow the call that fills it.
    ReadOffer();
    sip_msg_get_cseq(&ctx, m_cseq, m_cseqMethod);
    sip_msg_get_content_type(&ctx, m_contentType);
    sip_msg_get_refer_to(&ctx, m_referTo);
    sip_msg_get_referred_by(&ctx, m_referredBy);
    sip_msg_get_expires(&ctx, m_expires);
    sip_msg_get_contact(&ctx, m_contact);
    ReadParsed(&ctx, sip_msg_read_contact, m_contact, m_contactRead);
    // Reads the expires parameter out of the Contact text, so m_contact must be set first.
    sip_contact_text_expires(m_contact, m_contactExpires);
    sip_msg_get_accepts(&ctx, m_accepts);
    sip_msg_get_accept_encodings(&ctx, m_acceptEncodings);
    sip_msg_get_record_routes(&ctx, m_recordRoutes);
    sip_msg_get_subscription_state(&ctx, m_subscriptionState);
    sip_msg_get_event(&ctx, m_event);
    sip_msg_get_require(&ctx, m_require);
    sip_msg_get_rseq(&ctx, m_rseq);
    m_supported100rel = sip_msg_supports_100rel(&ctx);
    m_require100rel = sip_msg_requires_100rel(&ctx);

    // Status 0 marks a request. m_realm and m_nonce hold the credentials of a request but the
    // challenge of a 401 or 407, so the status code has to be known before they are filled.
    if (m_statusCode == 0) {
        sip_msg_get_credentials(&ctx, m_username, m_realm, m_nonce, m_credentialsUri, m_response);
        // A request has no challenge of its own: the qop field holds its
        // credentials' qop, which only GetCredentialQop hands out.
        sip_msg_get_credential_qop(&ctx, m_qop, m_credNc, m_credCnonce, m_credAlgorithm);
    }
    else if (m_statusCode == 401)
        sip_msg_get_www_challenge(&ctx, m_realm, m_qop, m_nonce, m_opaque);
    else if (m_statusCode == 407)
        sip_msg_get_proxy_challenge(&ctx, m_realm, m_qop, m_nonce, m_opaque);
    // Assigned for every message, so a stale flag from an earlier Parse on this object does not
    // survive.
    m_challengeStale = (m_statusCode == 401 || m_statusCode == 407) &&
                       sip_msg_is_challenge_stale(&ctx, m_statusCode == 407);
    return true;
}

bool CMsgDataSIP::ToText(CQuorString& out) const
{
    // The message is built in a local context and the fields stay as they are, so one object can
    // be written several times.
    sip_msg_ctx ctx;
    sip_msg_ctx_init(&ctx);
    if (!sip_msg_create(&ctx))
        return false;

    sip_msg_set_request_uri(&ctx, m_requestUri);
    // Besides creating and writing the message, only Call-ID, To, From and CSeq can make this
    // method fail. The results of the other setters are ignored.
    if (!sip_msg_set_call_id(&ctx, m_callId))
        return false;
    sip_msg_set_method(&ctx, m_method);
    sip_msg_set_contact(&ctx, m_contact);
    // A To or From as the writer wrote it, its tag inside, is written again
    // without a parse; one that gets its tag here is parsed to take it.
    const bool toWritten = m_toTag.IsEmpty() && m_to.IsTextMarked();
    // The mark alone is not enough. After Parse the text is marked, but its tag may also stand in
    // the separate tag field, and then the text is parsed again. Handing the marked string to
    // SetFrom or SetToUri empties that field and opens the short way.
    const bool fromWritten = m_fromTag.IsEmpty() && m_from.IsTextMarked();
    if (!(toWritten ? sip_msg_set_written_to(&ctx, m_to) : sip_msg_set_to(&ctx, m_to, m_toTag)) ||
        !(fromWritten ? sip_msg_set_written_from(&ctx, m_from) : sip_msg_set_from(&ctx, m_from, m_fromTag)))
        return false;
    sip_msg_add_accept_encodings(&ctx, m_acceptEncodings);

    // The Via this message is sent with goes behind those it carries already.
    // Vias as the writer wrote them (a received request's, and those that
    // answers copy from it) are written again without a parse.
    if (m_viaToSend.IsEmpty() && AllWritten(m_vias)) {
        sip_msg_set_written_vias(&ctx, m_vias);
    } else if (m_viaToSend.IsEmpty()) {
        sip_msg_set_vias(&ctx, m_vias);
    } else {
        // The new Via goes into a copy, so a second call does not add it twice. With Vias A and B
        // held and C to send, the message carries A, B, C.
        CQuorStringList vias(m_vias);
        vias.AddTail(m_viaToSend);
        sip_msg_set_vias(&ctx, vias);
    }

    sip_msg_set_record_routes(&ctx, m_recordRoutes);
    sip_msg_set_routes(&ctx, m_routes);
    // Only the text given to SetAccept is written. m_accepts holds what a received message listed;
    // CheckAccept reads it, and it is not sent back.
    if (!m_acceptToSend.IsEmpty()) {
        CQuorStringList accept;
        accept.AddTail(m_acceptToSend);
        sip_msg_add_accepts(&ctx, accept);
    }

    // The length goes along with the pointer, so a body with NUL bytes in it is handed over whole.
    sip_msg_set_body(&ctx, reinterpret_cast<const char*>(m_body.GetData()),
                     static_cast<std::size_t>(m_body.GetLength()));
    // A CSeq that would not read back is refused, not left out.
    if (!sip_msg_set_cseq(&ctx, m_cseq))
        return false;
    sip_msg_set_user_agent(&ctx, m_userAgent);
    sip_msg_set_content_type(&ctx, m_contentType);
    sip_msg_set_status(&ctx, m_statusCode);
    sip_msg_set_reason(&ctx, m_reason);
    sip_msg_set_allow(&ctx);
    sip_msg_set_expires(&ctx, m_expires);
    sip_msg_set_refer_to(&ctx, m_referTo);
    sip_msg_set_referred_by(&ctx, m_referredBy);
    sip_msg_add_www_authenticate(&ctx, m_wwwAuthenticate);
    sip_msg_set_authorization(&ctx, m_authorization, m_proxyAuthorization);
    sip_msg_set_max_forwards(&ctx, m_maxForwards);
    sip_msg_set_rack(&ctx, m_rack);
    sip_msg_set_subscription_state(&ctx, m_subscriptionState);
    sip_msg_set_event(&ctx, m_event);
    sip_msg_add_custom_headers(&ctx, m_customNames, m_customValues);
    sip_msg_set_require(&ctx, m_require);
    sip_msg_set_content_disposition(&ctx, m_contentDisposition);
    sip_msg_set_rseq(&ctx, m_rseq);
    if (m_supported100rel)
        sip_msg_add_supported_100rel(&ctx);
    if (m_require100rel)
        sip_msg_add_require_100rel(&ctx);

    return sip_msg_to_text(&ctx, out);
}

bool CMsgDataSIP::CheckAccept(CQuorString& error) const
{
    // A message without an Accept header puts no limit on the media type. If there is one,
    // application/sdp must be among its entries, in any letter case. error is written only on
    // failure.
    if (!m_accepts.IsEmpty()) {
        bool sdp = false;
        for (auto* n = m_accepts.GetHead(); n && !sdp; n = n->next)
            sdp = n->value.EqualsNoCase("application/sdp");
        if (!sdp) {
            error = "Cannot proceed with media types in the Accept header field";
            return false;
        }
    }
    // The same rule for encodings: no list passes, and a list passes only if it names identity,
    // which means a body sent without any encoding.
    if (m_acceptEncodings.IsEmpty())
        return true;
    for (auto* n = m_acceptEncodings.GetHead(); n; n = n->next) {
        if (n->value.EqualsNoCase("identity"))
            return true;
    }
    error = "Cannot proceed with encoding types in the Accept-Encoding header field";
    return false;
}

// --- start line and identifiers

bool CMsgDataSIP::SetCallId(const char* text) { return Set(m_callId, text); }
bool CMsgDataSIP::GetCallId(CQuorString& out) const { return Get(m_callId, out); }
bool CMsgDataSIP::SetMethod(const char* text) { return Set(m_method, text); }

// Unlike the getters built on Get, this one returns true for an empty method too, so the caller
// has to test the text.
bool CMsgDataSIP::GetMethod(CQuorString& out) const
{
    out = m_method;
    return true;
}

// A code of 0 makes the message a request. IsResponseTo, GetCredentialQop and GetChallenge all
// decide by it.
bool CMsgDataSIP::SetStatusCode(int code)
{
    m_statusCode = code;
    return true;
}

bool CMsgDataSIP::SetReasonPhrase(const char* text) { return Set(m_reason, text); }
bool CMsgDataSIP::GetReasonPhrase(CQuorString& out) const { return Get(m_reason, out); }

bool CMsgDataSIP::SetRequestUri(const char* text)
{
    CQuorString uri;
    // GetRequestUri returns and ToText writes what the normalizing made of the text, which need
    // not equal the text given.
    sip_request_uri_normalize(text, uri);
    m_requestUri = uri;
    return true;
}

bool CMsgDataSIP::GetRequestUri(CQuorString& out) const
{
    out = m_requestUri;
    return true;
}

// The URI is parsed at each call. Host, port and display name are dropped, and the result tells
// only whether a user was found.
bool CMsgDataSIP::GetRequestUser(CQuorString& out) const
{
    CQuorString host, display;
    int port = 0;
    CQuorString user;
    sip_name_addr_get_host_user(m_requestUri, host, port, user, display);
    out = user;
    return !out.IsEmpty();
}

// A response names no method in its start line, so the one in its CSeq is compared: a 200 with
// CSeq "2 BYE" answers "bye" with true. Parse fills m_cseqMethod; the CSeq setters below leave it
// alone.
bool CMsgDataSIP::IsResponseTo(const char* method) const
{
    return m_statusCode != 0 && m_cseqMethod.EqualsNoCase(method);
}

// --- To, From

bool CMsgDataSIP::SetTo(const char* text, const char* tag)
{
    m_to = text;
    // The tag is kept apart from the text, and ToText joins the two.
    m_toTag = tag;
    // Any change of the text must drop the kept pieces, or GetToHost and GetToUser would go on
    // answering from the old address.
    m_toRead.known = false;
    return true;
}

namespace {

// A To or From given whole, its tag inside: a string's text is shared (and
// keeps its mark), a char pointer's copied.
template <class Text, class Read>
bool SetWholeNameAddr(CQuorString& field, CQuorString& tag, Read& read, const Text& text)
{
    field = text;
    // The text brings its own tag. One left over from an earlier call would be handed to the
    // writer as well and would rule out the short way in ToText.
    tag.Empty();
    read.known = false;
    return true;
}

}  // namespace

bool CMsgDataSIP::SetToUri(const char* text) { return SetWholeNameAddr(m_to, m_toTag, m_toRead, text); }
// Needed beside the char pointer form: without it a string would convert to a pointer, its text
// would be copied, and the mark that spares ToText a parse would be lost.
bool CMsgDataSIP::SetToUri(const CQuorString& text) { return SetWholeNameAddr(m_to, m_toTag, m_toRead, text); }

const sip_name_addr_pieces& CMsgDataSIP::Pieces(const ReadName& read, const CQuorString& text,
                                                sip_name_addr_pieces& scratch)
{
    // The result refers either to the kept pieces or to the caller's scratch, so scratch must live
    // as long as the result is used, and neither may be assumed to be the one filled.
    if (read.known)
        return read.pieces;
    scratch.ok = sip_name_addr_get_host_user(text, scratch.host, scratch.port, scratch.user, scratch.display);
    return scratch;
}

bool CMsgDataSIP::GetToUri(CQuorString& out) const { return Get(m_to, out); }
bool CMsgDataSIP::GetToTag(CQuorString& out) const { return Get(m_toTag, out); }

bool CMsgDataSIP::GetToHost(CQuorString& out) const
{
    sip_name_addr_pieces scratch;
    out = Pieces(m_toRead, m_to, scratch).host;
    return !out.IsEmpty();
}

bool CMsgDataSIP::GetToUser(CQuorString& out) const
{
    sip_name_addr_pieces scratch;
    out = Pieces(m_toRead, m_to, scratch).user;
    return !out.IsEmpty();
}

// Reads both parts from one parse. The result speaks for the host alone: an address without a user
// still returns true with user empty.
bool CMsgDataSIP::GetToHostUser(CQuorString& host, CQuorString& user) const
{
    sip_name_addr_pieces scratch;
    const sip_name_addr_pieces& to = Pieces(m_toRead, m_to, scratch);
    host = to.host;
    user = to.user;
    return !host.IsEmpty();
}

bool CMsgDataSIP::UserDisplay(const ReadName& read, const CQuorString& text, CQuorString& user,
                              CQuorString& display)
{
    sip_name_addr_pieces scratch;
    const sip_name_addr_pieces& pieces = Pieces(read, text, scratch);
    user = pieces.user;
    display = pieces.display;
    // Tells whether the address could be read, not whether it has a user or a display name; either
    // may be empty after a true result.
    return pieces.ok;
}

bool CMsgDataSIP::GetToUserDisplay(CQuorString& user, CQuorString& display) const
{
    return UserDisplay(m_toRead, m_to, user, display);
}

bool CMsgDataSIP::GetFromUserDisplay(CQuorString& user, CQuorString& display) const
{
    return UserDisplay(m_fromRead, m_from, user, display);
}

bool CMsgDataSIP::SetFrom(const char* text) { return SetWholeNameAddr(m_from, m_fromTag, m_fromRead, text); }
bool CMsgDataSIP::SetFrom(const CQuorString& text) { return SetWholeNameAddr(m_from, m_fromTag, m_fromRead, text); }

bool CMsgDataSIP::GetFromUri(CQuorString& out) const { return Get(m_from, out); }
bool CMsgDataSIP::GetFromTag(CQuorString& out) const { return Get(m_fromTag, out); }

// --- Contact and Expires

bool CMsgDataSIP::SetContact(const char* text)
{
    m_contact = text;
    // With an empty text the next BuildContact builds a new Contact. Clearing the extra parameters
    // keeps it from taking over old ones, while m_contactUser stays in force.
    m_contactExtra.Empty();
    m_contactRead.known = false;
    return true;
}

bool CMsgDataSIP::GetContact(CQuorString& out) const
{
    out = m_contact;
    return true;
}

bool CMsgDataSIP::GetContactUser(CQuorString& out) const
{
    sip_name_addr_pieces scratch;
    out = Pieces(m_contactRead, m_contact, scratch).user;
    return !out.IsEmpty();
}

// Only stores the parts. They reach the message when BuildContact runs, and only if no Contact is
// set by then.
bool CMsgDataSIP::SetContactUser(const char* user, const char* extra)
{
    m_contactUser = user;
    m_contactExtra = extra;
    return true;
}

bool CMsgDataSIP::SetContactUserFrom(const char* name_addr, const char* extra)
{
    CQuorString user, display;
    // Takes just the user part of the address; the display name is read and dropped.
    sip_name_addr_get_user_display(name_addr, user, display);
    m_contactUser = user;
    m_contactExtra = extra;
    return true;
}

namespace {

// A std::string must not be built from or compared with a null pointer. This also makes null and
// "" the same key in the caches below.
const char* OrEmpty(const char* p) { return p ? p : ""; }

// The Contact built last on this thread and what it was built from: a server
// answers one request after another from the same local address for the same
// few users, and building the name-addr costs far more than comparing these.
// Kept in std::string: a thread's static TLS lies within its stack mapping,
// where a CQuorString would take its buffer from the job arena.
struct LastContact {
    // Keeps the first lookup on a thread from matching the empty defaults when it asks with empty
    // texts and port 0.
    bool valid = false;
    std::string host, user, transport, extra, contact;
    int port = 0;

    // The key has to cover everything BuildContact builds from. A new input there must be compared
    // here and stored with the rest, or a Contact made from other values would be reused.
    bool Matches(const char* h, int p, const char* u, const char* t, const char* e) const
    {
        return valid && port == p && host == OrEmpty(h) && user == OrEmpty(u) && transport == OrEmpty(t) &&
               extra == OrEmpty(e);
    }
};

// One entry for each thread, so it needs no lock, and a differing request simply replaces it.
thread_local LastContact t_lastContact;

}  // namespace

bool CMsgDataSIP::BuildContact(const char* host, int port, const char* transport)
{
    // A Contact already there, from SetContact or Parse, is kept, and the arguments are ignored.
    if (!m_contact.IsEmpty())
        return true;
    LastContact& last = t_lastContact;
    if (last.Matches(host, port, m_contactUser, transport, m_contactExtra)) {
        m_contact = last.contact.c_str();
        m_contactRead.known = false;
        return true;
    }
    CQuorStringList names, values;
    // The two lists run in parallel, one value for each name. Without a transport both stay empty
    // and the Contact gets no such parameter.
    if (!CQuorString::IsEmptyText(transport)) {
        names.AddTail(CQuorString("transport"));
        values.AddTail(CQuorString(transport));
    }
    CQuorString contact;
    sip_name_addr_build_params(host, port, m_contactUser, "", names, values, contact);
    // Format writes into contact, so the old text is read from a temporary copy. A Contact C with
    // the extra "expires=60" becomes "C;expires=60"; an empty Contact gets nothing appended.
    if (!contact.IsEmpty() && !m_contactExtra.IsEmpty())
        contact.Format("%s;%s", CQuorString(contact).GetBuffer(), m_contactExtra.GetBuffer());
    m_contact = contact;
    m_contactRead.known = false;
    last.host = OrEmpty(host);
    last.port = port;
    last.user = OrEmpty(m_contactUser);
    last.transport = OrEmpty(transport);
    last.extra = OrEmpty(m_contactExtra);
    last.contact = OrEmpty(contact);
    last.valid = true;
    return true;
}

int CMsgDataSIP::GetContactExpires() const { return ReadOptionalCount(m_contactExpires); }
int CMsgDataSIP::GetExpires() const { return ReadOptionalCount(m_expires); }

bool CMsgDataSIP::IsContactExpiresZero() const
{
    // White space may stand around the "=" (RFC 3261 section 25.1 allows it);
    // the value is a number of seconds, so "0600" is 600, not zero.
    CQuorString text(m_contact);
    // Works on a copy, so m_contact keeps its spacing. "<sip:a@b> ; expires = 0" becomes
    // "<sip:a@b>;expires=0", the name is found at 9, and the digits start at 9 + 9 = 18.
    text.Remove(' ');
    text.Remove('\t');
    static const char kName[] = ";expires=";
    const int at = text.FindNoCase(kName);
    if (at < 0)
        return false;
    const char* digits = text.GetBuffer() + at + sizeof kName - 1;
    // A parameter with no value or a value that is no number does not count as zero. The
    // terminating NUL fails this test as well.
    if (*digits < '0' || *digits > '9')
        return false;
    return CQuorSysUtil::ScanUInt(digits) == 0;
}

bool CMsgDataSIP::SetExpires(int seconds)
{
    // Kept as text like a received Expires header, so GetExpires and ToText treat both alike.
    FormatField(m_expires, "%d", seconds);
    return true;
}

// --- CSeq

bool CMsgDataSIP::SetCSeq(const char* text) { return Set(m_cseq, text); }
bool CMsgDataSIP::GetCSeq(CQuorString& out) const { return Get(m_cseq, out); }

bool CMsgDataSIP::SetCSeqNumber(const char* method, int number)
{
    // The number goes first, as in the header: 7 and "INVITE" give "7 INVITE". A null method
    // becomes an empty text, because %s must not get a null pointer.
    FormatField(m_cseq, "%d %s", number, method ? method : "");
    return true;
}

bool CMsgDataSIP::SetCSeqNumberText(const char* method, const char* number)
{
    // The digits are taken over as text, so no conversion to int can change them.
    FormatField(m_cseq, "%s %s", number ? number : "", method ? method : "");
    return true;
}

bool CMsgDataSIP::GetCSeqNumber(CQuorString& method, int& number) const
{
    CQuorString text;
    // The caller gets 0 when there is no readable CSeq. A number beyond int is held at INT_MAX by
    // ReadCount; GetCSeqMethodNumber gives it as text.
    number = 0;
    if (!GetCSeqMethodNumber(method, text))
        return false;
    number = ReadCount(text);
    return true;
}

bool CMsgDataSIP::GetCSeqMethodNumber(CQuorString& method, CQuorString& number) const
{
    // Both results are emptied first, so a message without a CSeq leaves no old values with the
    // caller.
    method.Empty();
    number.Empty();
    return !m_cseq.IsEmpty() && sip_cseq_split(m_cseq, method, number);
}

// --- body

bool CMsgDataSIP::SetBody(const char* content_type, const char* body)
{
    // The length is that of a C string, so a body that may hold NUL bytes needs the overload
    // below.
    return SetBody(content_type, body, CQuorString::TextLength(body));
}

bool CMsgDataSIP::SetBody(const char* content_type, const void* bytes, int length)
{
    // A missing type stands for SDP, and it is set even when the body is empty.
    m_contentType = CQuorString::IsEmptyText(content_type) ? "application/sdp" : content_type;
    // A null pointer gives an empty body whatever length comes with it.
    m_body.Assign(bytes, bytes ? length : 0);
    // The offer kept from Parse described the former body.
    m_offerKnown = false;
    return true;
}

void CMsgDataSIP::ReadOffer()
{
    m_offerRead = OfferRead{};
    // Says that the body was looked at, not that it is SDP: with no body, or one that does not
    // parse, known is true while m_offerRead.sdp stays false.
    m_offerKnown = true;
    CQuorString text;
    if (!GetBody(text))
        return;
    sdp_body body;
    sdp_body_init(&body);
    m_offerRead.sdp = sdp_body_parse(&body, text);
    if (m_offerRead.sdp) {
        sdp_body_get_audio_codecs(&body, 0, m_offerRead.codecs, nullptr);
        // Serves only to read the crypto line. Its state and key are copied out, because it ends
        // with this block.
        CMediaCryptoSDES crypto;
        sdp_body_get_audio_crypto(&body, 0, crypto, &m_offerRead.cryptoTag);
        m_offerRead.cryptoState = crypto.GetRemoteState();
        m_offerRead.cryptoKey = crypto.GetRemoteKey();
        m_offerRead.hasDirection = sdp_body_get_direction(&body, 0, m_offerRead.direction);
    }
    // Reached whether or not the parse succeeded, since the body was initialized either way. The
    // early return above comes before that and has nothing to release.
    sdp_body_release(&body);
}

bool CMsgDataSIP::GetBody(CQuorString& out) const
{
    // Passes the length, so the text does not depend on a terminator in the stored bytes.
    out.SetString(reinterpret_cast<const char*>(m_body.GetData()), m_body.GetLength());
    return !out.IsEmpty();
}

bool CMsgDataSIP::GetBody(CQuorDataBlock& out) const
{
    out = m_body;
    return out.GetLength() > 0;
}
bool CMsgDataSIP::GetContentType(CQuorString& out) const { return Get(m_contentType, out); }

// --- Via and routes

bool CMsgDataSIP::SetVias(const CQuorStringList& vias)
{
    m_vias = vias;
    return true;
}

bool CMsgDataSIP::GetVias(CQuorStringList& out) const
{
    out = m_vias;
    return !out.IsEmpty();
}

// Replaces the Via set by an earlier call. If the building fails, that earlier one stays in place
// and would still be sent.
bool CMsgDataSIP::BuildVia(const char* transport, const char* host, int port, const char* branch)
{
    CQuorString via;
    if (!sip_via_build(transport, host, port, branch, "", -1, via))
        return false;
    m_viaToSend = via;
    return true;
}

namespace {

// The top Via rewritten last on this thread and what it was rewritten from:
// each answer to a request (its 100, then its final answer) rewrites the same
// Via for the same source. In std::string for the reason LastContact gives.
struct LastVia {
    bool valid = false;
    std::string via, address, rewritten;
    int port = 0;
};

thread_local LastVia t_lastVia;

}  // namespace

bool CMsgDataSIP::SetViaReceived(const char* address, int port)
{
    if (m_vias.IsEmpty())
        return false;
    // The head of the list is the top Via, the one added by the hop this message came from. top
    // refers into the list, so assigning to it changes the message.
    CQuorString& top = m_vias.GetAt(m_vias.GetHead());
    LastVia& last = t_lastVia;
    // The key is the Via before its rewrite, so a hit needs a message that still carries the
    // original text, such as the next answer to the same request.
    if (last.valid && last.port == port && last.via == top.GetBuffer() && last.address == OrEmpty(address)) {
        top = last.rewritten.c_str();
        // The plain text just assigned carries no mark. It needs one, as a single unmarked Via
        // makes ToText parse the whole list.
        top.MarkText();
        return true;
    }
    CQuorString rewritten;
    // On failure both the message and the cache stay as they were.
    if (!sip_via_add_received(top, address, port, rewritten) || rewritten.IsEmpty())
        return false;
    // Must be saved before top is assigned below; afterwards the original text is gone and the key
    // would be the rewritten Via.
    last.via = top.GetBuffer();
    last.address = OrEmpty(address);
    last.port = port;
    last.rewritten = rewritten.GetBuffer();
    last.valid = true;
    top = rewritten;
    top.MarkText();
    return true;
}

// ToText does not write this field: the branch in a sent Via is the one handed to BuildVia.
bool CMsgDataSIP::SetBranch(const char* branch) { return Set(m_branch, branch); }
bool CMsgDataSIP::GetBranch(CQuorString& out) const { return Get(m_branch, out); }

bool CMsgDataSIP::SetRecordRoutes(const CQuorStringList& routes)
{
    m_recordRoutes = routes;
    return true;
}

bool CMsgDataSIP::GetRecordRoutes(CQuorStringList& out) const
{
    out = m_recordRoutes;
    return !out.IsEmpty();
}

bool CMsgDataSIP::SetRoutes(const CQuorStringList& routes)
{
    // Parse does not fill m_routes, so a Route header is written only from what is set here, while
    // received Record-Routes are written back.
    m_routes = routes;
    return true;
}

// --- authentication

bool CMsgDataSIP::SetAuthorization(const char* authorization, const char* proxy_authorization)
{
    // Both fields are replaced together, so a call with an empty text for one of them clears what
    // an earlier call had stored there.
    m_authorization = authorization;
    m_proxyAuthorization = proxy_authorization;
    return true;
}

bool CMsgDataSIP::GetCredentials(CQuorString& username, CQuorString& realm, CQuorString& nonce, CQuorString& uri,
                                 CQuorString& response) const
{
    // The result is true even when the message had no credentials, and the texts may be empty. In
    // a 401 or 407 realm and nonce are those of the challenge.
    username = m_username;
    realm = m_realm;
    nonce = m_nonce;
    uri = m_credentialsUri;
    response = m_response;
    return true;
}

bool CMsgDataSIP::GetCredentialQop(CQuorString& qop, CQuorString& nc, CQuorString& cnonce,
                                   CQuorString& algorithm) const
{
    // In a response m_qop belongs to the challenge and is withheld here; GetChallenge withholds it
    // for requests in turn.
    qop = m_statusCode == 0 ? m_qop : CQuorString();
    nc = m_credNc;
    cnonce = m_credCnonce;
    algorithm = m_credAlgorithm;
    return true;
}

bool CMsgDataSIP::GetChallenge(CQuorString& realm, CQuorString& qop, CQuorString& nonce, CQuorString& opaque) const
{
    realm = m_realm;
    qop = m_statusCode == 0 ? CQuorString() : m_qop;
    nonce = m_nonce;
    opaque = m_opaque;
    return true;
}

bool CMsgDataSIP::SetWwwAuthenticate(const char* text)
{
    m_wwwAuthenticate = text;
    // False for an empty text, unlike the setters built on Set; the field has been replaced by
    // then all the same.
    return !m_wwwAuthenticate.IsEmpty();
}

// --- other headers

bool CMsgDataSIP::SetAccept(const char* text) { return Set(m_acceptToSend, text); }
bool CMsgDataSIP::SetUserAgent(const char* text) { return Set(m_userAgent, text); }
bool CMsgDataSIP::GetUserAgent(CQuorString& out) const { return Get(m_userAgent, out); }
bool CMsgDataSIP::SetMaxForwards(const char* text) { return Set(m_maxForwards, text); }
bool CMsgDataSIP::SetRAck(const char* text) { return Set(m_rack, text); }
bool CMsgDataSIP::SetRSeq(const char* text) { return Set(m_rseq, text); }
bool CMsgDataSIP::GetRSeq(CQuorString& out) const { return Get(m_rseq, out); }
bool CMsgDataSIP::SetReferTo(const char* text) { return Set(m_referTo, text); }
bool CMsgDataSIP::GetReferTo(CQuorString& out) const { return Get(m_referTo, out); }

bool CMsgDataSIP::SetReferredBy(const char* text)
{
    CQuorString value(text);
    // Cuts from the tag to the end, so parameters behind it go too: "<sip:a@b>;tag=1;x=2" is
    // stored as "<sip:a@b>". Without a tag the text is kept whole.
    const int tag = value.FindNoCase(";tag=");
    m_referredBy = tag < 0 ? value : value.Left(tag);
    return true;
}

bool CMsgDataSIP::GetReferredBy(CQuorString& out) const { return Get(m_referredBy, out); }
bool CMsgDataSIP::SetSubscriptionState(const char* text) { return Set(m_subscriptionState, text); }
bool CMsgDataSIP::GetSubscriptionState(CQuorString& out) const { return Get(m_subscriptionState, out); }
bool CMsgDataSIP::SetEvent(const char* text) { return Set(m_event, text); }
bool CMsgDataSIP::GetEvent(CQuorString& out) const { return Get(m_event, out); }
bool CMsgDataSIP::SetRequire(const char* text) { return Set(m_require, text); }
bool CMsgDataSIP::GetRequire(CQuorString& out) const { return Get(m_require, out); }
bool CMsgDataSIP::SetContentDisposition(const char* text) { return Set(m_contentDisposition, text); }

bool CMsgDataSIP::AddCustomHeader(const char* name, const char* value)
{
    // Name and value share a place in two parallel lists, so both must grow together. A name added
    // twice gives two entries; the earlier one is not replaced.
    m_customNames.AddTail(CQuorString(name));
    m_customValues.AddTail(CQuorString(value));
    return true;
}
