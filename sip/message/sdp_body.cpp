/*
 * Answers questions about a received SDP body by walking the parsed description anew on each call.
 * sdp_body_parse must succeed first, since until then the description pointer is null and the
 * queries find no stream. Most queries go through AudioStream to pick the n-th audio line and then
 * scan its attributes or formats. The number helpers return -1 for unusable text, which the
 * callers use as "no match".
 */
#include "sip/message/sdp_body.h"

#include <cstring>

#include "media/CMediaCryptoSDES.h"
#include "runtime/CQuorCodecList.h"

namespace {

constexpr int kCodecCount = 5;
// By codec-pool index; the payload type is used when a codec's rtpmap is found.
constexpr const char* kCodecNames[kCodecCount] = {"GSM", "iLBC", "PCMA", "PCMU", "G729"};
// Static payload types (RFC 3551) override what the rtpmaps said; iLBC is dynamic.
constexpr int kStaticPayload[kCodecCount] = {3, -1, 8, 0, 18};

bool IsEmpty(const char* text)
{
    return !text || text[0] == 0;
}

// The n-th audio m= line; the walk ends at an m= line without media text.
const sdp_media* AudioStream(const sdp_body* body, int n)
{
    if (!body || !body->sdp || !body->sdp->media || n < 0)
        return nullptr;
    int seen = 0;
    for (const sip_list_node* node = body->sdp->media->head; node; node = node->next) {
        const auto* media = static_cast<const sdp_media*>(node->element);
        if (!media || IsEmpty(media->media_type))
            return nullptr;
        // The counter moves only on audio lines, because && skips seen++ for other media. With
        // lines video, audio, audio and n = 1 the third line is returned.
        if (CQuorString::TextEqualsNoCase(media->media_type, "audio") && seen++ == n)
            return media;
    }
    return nullptr;
}

// A text made only of decimal digits (at most nine, so it fits); -1 otherwise.
int WholeNumber(const char* text)
{
    if (IsEmpty(text))
        return -1;
    int value = 0;
    int digits = 0;
    for (const char* p = text; *p; ++p) {
        // Nine digits give at most 999999999, which fits an int, so the multiplication below
        // cannot overflow. A sign or a space also makes the whole text invalid.
        if (*p < '0' || *p > '9' || ++digits > 9)
            return -1;
        value = value * 10 + (*p - '0');
    }
    return value;
}

// The decimal number the text begins with; -1 when it begins with none.
int LeadingNumber(const char* text)
{
    int value = 0;
    int digits = 0;
    for (const char* p = text; *p >= '0' && *p <= '9'; ++p) {
        if (++digits > 9)
            return -1;
        value = value * 10 + (*p - '0');
    }
    return digits ? value : -1;
}

// " <name>/" in the value, case folded.
bool HasEncoding(const char* value, const char* name)
{
    // The leading space demands something in front of the name, and the slash stops a longer name
    // from matching. "97 iLBC/8000" contains " iLBC/" and matches.
    char pattern[32];
    if (CQuorString::FormatToBuffer(pattern, sizeof pattern, " %s/", name) < 0)
        return false;
    return CQuorString::SearchNoCase(value, CQuorString::TextLength(value), pattern) >= 0;
}

bool IsDirection(const char* field)
{
    return CQuorString::TextEqualsNoCase(field, "sendonly") || CQuorString::TextEqualsNoCase(field, "recvonly") ||
           CQuorString::TextEqualsNoCase(field, "inactive") || CQuorString::TextEqualsNoCase(field, "sendrecv");
}

}  // namespace

void sdp_body_init(sdp_body* body)
{
    if (body)
        std::memset(body, 0, sizeof *body);
}

void sdp_body_release(sdp_body* body)
{
    if (body)
        body->sdp = nullptr;
}

bool sdp_body_parse(sdp_body* body, const char* text)
{
    if (!body || IsEmpty(text))
        return false;
    // Drops the earlier description first, so that after a failed parse the queries report no
    // stream instead of answering from the previous text.
    body->sdp = nullptr;
    if (const char* start = std::strstr(text, "v="))
        text = start;
    sdp_message* sdp = nullptr;
    if (sdp_message_init(&sdp, &body->arena) != 0 || !sdp)
        return false;
    if (sdp_message_parse(sdp, text, &body->arena) != 0)
        return false;
    // Published only after the whole text has parsed, so a half-filled description is never
    // visible to the queries.
    body->sdp = sdp;
    return true;
}

void sdp_body_get_audio_codecs(const sdp_body* body, int n, CQuorCodecList& codecs, int* telephoneEvent)
{
    const sdp_media* media = AudioStream(body, n);
    if (!media)
        return;

    int payload[kCodecCount] = {-1, -1, -1, -1, -1};
    bool found[kCodecCount] = {};
    int event = -1;
    for (const sip_list_node* node = media->attributes ? media->attributes->head : nullptr; node; node = node->next) {
        const auto* attribute = static_cast<const sdp_attribute*>(node->element);
        if (!attribute || IsEmpty(attribute->value))
            continue;
        const char* value = attribute->value;
        for (int c = 0; c < kCodecCount; ++c) {
            // The first rtpmap of a codec wins; a later one with the same name no longer changes
            // its payload type.
            if (found[c] || !HasEncoding(value, kCodecNames[c]))
                continue;
            // "97 iLBC/8000" yields 97. A value that begins with no number yields -1, which
            // matches no format below.
            payload[c] = LeadingNumber(value);
            found[c] = true;
            break;
        }
        // The telephone-event rtpmap ends the scan; one without a payload
        // number is no telephone-event type at all.
        if (HasEncoding(value, "telephone-event")) {
            int type = LeadingNumber(value);
            if (type >= 0) {
                event = type;
                break;
            }
        }
    }
    // After this loop only iLBC still depends on its rtpmap. An offer that lists "0 8" without any
    // rtpmap therefore still gets its codecs.
    for (int c = 0; c < kCodecCount; ++c)
        if (kStaticPayload[c] >= 0)
            payload[c] = kStaticPayload[c];

    bool taken[kCodecCount] = {};
    for (const sip_list_node* node = media->formats ? media->formats->head : nullptr; node; node = node->next) {
        const auto* entry = static_cast<const char*>(node->element);
        if (IsEmpty(entry))
            break;
        // A format that is not a payload number names no codec; reading it
        // as 0 would offer mu-law that the peer never listed.
        int type = WholeNumber(entry);
        if (type < 0)
            continue;
        for (int c = 0; c < kCodecCount; ++c) {
            // Unset payload types are -1 and type is at least 0 here, so a codec without a number
            // cannot match. The taken flag keeps a format listed twice from adding its codec
            // twice. For formats "8 0 97" with iLBC on 97 the calls are Add(2, 8), Add(3, 0),
            // Add(1, 97).
            if (!taken[c] && payload[c] == type) {
                codecs.Add(c, type);
                taken[c] = true;
            }
        }
    }
    if (telephoneEvent)
        *telephoneEvent = event;
}

bool sdp_body_get_audio_port(const sdp_body* body, int n, int* port)
{
    const sdp_media* media = AudioStream(body, n);
    if (!media)
        return false;
    int value = WholeNumber(media->port);
    // Port 0 passes as a valid answer, so a caller has to tell it apart from a missing stream by
    // the return value. The output stays untouched on failure.
    if (value < 0 || value > 65535)
        return false;
    if (port)
        *port = value;
    return true;
}

bool sdp_body_get_connection_address(const sdp_body* body, CQuorString& address)
{
    address.Empty();
    if (!body || !body->sdp)
        return false;
    const sdp_message* sdp = body->sdp;
    if (sdp->connection && !IsEmpty(sdp->connection->address)) {
        address = sdp->connection->address;
        return true;
    }
    const auto* media = static_cast<const sdp_media*>(sip_list_get(sdp->media, 0));
    if (!media)
        return false;
    const auto* connection = static_cast<const sdp_connection*>(sip_list_get(media->connections, 0));
    if (!connection || IsEmpty(connection->address))
        return false;
    address = connection->address;
    return true;
}

bool sdp_body_get_direction(const sdp_body* body, int n, CQuorString& direction)
{
    const sdp_media* media = AudioStream(body, n);
    if (!media)
        return false;
    for (const sip_list_node* node = media->attributes ? media->attributes->head : nullptr; node; node = node->next) {
        const auto* attribute = static_cast<const sdp_attribute*>(node->element);
        if (attribute && IsDirection(attribute->field)) {
            direction = attribute->field;
            // The lower case lets callers compare exactly, as sdp_body_is_sendonly does.
            direction.MakeLower();
            return true;
        }
    }
    return false;
}

bool sdp_body_is_sendonly(const sdp_body* body)
{
    CQuorString direction;
    return sdp_body_get_direction(body, 0, direction) && direction.Equals("sendonly");
}

bool sdp_body_get_audio_crypto(const sdp_body* body, int n, CMediaCryptoSDES& crypto, unsigned* tag)
{
    // Both outputs get their "nothing found" values up front, so the early returns below need not
    // set them.
    if (tag)
        *tag = 1;
    crypto.SetRemote(-1, "");
    const sdp_media* media = AudioStream(body, n);
    if (!media)
        return false;
    for (const sip_list_node* node = media->attributes ? media->attributes->head : nullptr; node; node = node->next) {
        const auto* attribute = static_cast<const sdp_attribute*>(node->element);
        if (!attribute || !CQuorString::TextEqualsNoCase(attribute->field, "crypto") || IsEmpty(attribute->value) ||
            !CQuorString::TextContainsNoCase(attribute->value, "AES_CM_128_HMAC_SHA1_80"))
            continue;
        const char* value = attribute->value;
        int at = CQuorString::SearchNoCase(value, CQuorString::TextLength(value), "inline");
        // A matching line without a key ends the search at once; later crypto lines are not tried,
        // and the remote state stays at the -1 set above.
        if (at < 0)
            return false;
        // The key starts behind "inline" and its colon.
        const char* key = value + at + 6;
        if (*key)
            ++key;
        CQuorString text(key);
        text.Replace("\r\n", "");
        crypto.SetRemote(text.IsEmpty() ? 0 : 1, text);
        int number = LeadingNumber(value);
        if (tag && number >= 0)
            *tag = static_cast<unsigned>(number);
        return true;
    }
    // The stream exists but offers no usable crypto line, so the state changes from -1 to 0.
    crypto.SetRemote(0, "");
    return false;
}

// Mirrors the direction as seen from the other side: who is offered a stream that only sends can
// only receive. A null or unknown text ends in the sendrecv default as long as the comparison does
// not match it.
const char* sdp_answer_direction(const char* offered)
{
    if (CQuorString::TextEqualsNoCase(offered, "sendonly"))
        return "recvonly";
    if (CQuorString::TextEqualsNoCase(offered, "recvonly"))
        return "sendonly";
    if (CQuorString::TextEqualsNoCase(offered, "inactive"))
        return "inactive";
    return "sendrecv";
}

const char* sdp_direction_text(int direction)
{
    switch (direction) {
    case 0: return "sendrecv";
    case 1: return "sendonly";
    case 2: return "recvonly";
    case 3: return "inactive";
    default: return "";
    }
}
