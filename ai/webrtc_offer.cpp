/*
 * Builds the SDP offer of a WebRTC session and picks the peer's credentials, candidates and
 * fingerprint out of the SDP answer. Both directions go through a temporary webrtc_sdp model: the
 * offer fills one and has it written as text, the answer is parsed into one and searched. Session
 * ids come from an atomic counter shared by the whole process, and ICE credentials come from the
 * secure random source. Neither is created while building: the caller passes the id and
 * credentials in.
 */
#include "ai/webrtc_offer.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "ai/webrtc_sdp.h"
#include "platform/SecureRandom.h"

namespace QuorWebRTC {

namespace {

constexpr std::uint32_t kCounterStart = 10;
// Keeps counter * 10000 + 8888 below 2^32.
constexpr std::uint32_t kCounterModulus = 429495;

std::atomic<std::uint32_t> g_sessionCounter{kCounterStart};

bool RandomBytes(unsigned char* out, int n)
{
    return quor::platform::SecureRandomBytes(out, static_cast<std::size_t>(n));
}

// Two digits per byte: the 32-byte limit on raw makes at most 64 characters, and text has one more
// for the terminator.
bool Hex(int bytes, CQuorString& out)
{
    unsigned char raw[32];
    if (bytes > static_cast<int>(sizeof raw) || !RandomBytes(raw, bytes)) {
        out.Empty();
        return false;
    }
    static const char digits[] = "0123456789abcdef";
    char text[65];
    for (int i = 0; i < bytes; ++i) {
        text[2 * i] = digits[raw[i] >> 4];
        text[2 * i + 1] = digits[raw[i] & 15];
    }
    text[2 * bytes] = '\0';
    out = text;
    return true;
}

// The model of the offer, step by step; any failed step fails the whole.
class OfferModel {
public:
    OfferModel() { m_ok = webrtc_sdp_init(&m_model) == 0; }
    // Frees whatever the steps allocated, also after a failed one; a null model from a failed init
    // is ignored.
    ~OfferModel() { webrtc_sdp_free(m_model); }
    OfferModel(const OfferModel&) = delete;
    OfferModel& operator=(const OfferModel&) = delete;

    webrtc_sdp* Get() { return m_model; }
    bool Ok() const { return m_ok; }

    // The slot is a pointer to a member of sdp_message, so one method serves all session texts.
    // Testing m_ok first also keeps a null model from being dereferenced.
    void Set(char* sdp_message::*slot, const char* text)
    {
        if (m_ok)
            m_ok = webrtc_sdp_set_text(m_model, &(m_model->message->*slot), text) == 0;
    }
    // A media of -1 addresses the session level. Media() returns -1 on failure too, but it clears
    // m_ok as well, so later calls with that index do nothing instead of adding media attributes
    // to the session.
    void Attribute(int media, const char* name, const char* value = nullptr)
    {
        if (m_ok)
            m_ok = webrtc_sdp_add_attribute(m_model, media, name, value) == 0;
    }
    void Connection(int media, const char* address)
    {
        if (m_ok)
            m_ok = webrtc_sdp_add_connection(m_model, media, "IN", "IP4", address) == 0;
    }
    // The media's index in the model, or -1.
    int Media(const char* name, const char* port, const char* proto, const char* const* formats, int count)
    {
        // The record stays outside the model's media list until its formats are in. If a step
        // fails before that, it is still released with the model.
        sdp_media* media = nullptr;
        if (!m_ok || webrtc_sdp_new_media(m_model, name, port, proto, &media) != 0) {
            m_ok = false;
            return -1;
        }
        for (int i = 0; i < count && m_ok; ++i)
            m_ok = webrtc_sdp_add_format(m_model, media, formats[i]) == 0;
        // webrtc_sdp_add_media returns the new count, so the index is one less: the first media
        // gives 1 and becomes index 0.
        const int n = m_ok ? webrtc_sdp_add_media(m_model, media) : -1;
        if (n < 1) {
            m_ok = false;
            return -1;
        }
        return n - 1;
    }
    void Time(const char* start, const char* stop)
    {
        if (m_ok)
            m_ok = webrtc_sdp_add_time(m_model, start, stop) == 0;
    }

private:
    webrtc_sdp* m_model = nullptr;
    bool m_ok = false;
};

struct Codec {
    const char* payload;
    const char* encoding;
};
// The rtpmap loop in webrtc_build_offer walks this whole table, but the formats array there names
// its entries one by one, so a new codec has to be added in both places.
constexpr Codec kCodecs[] = {{"0", "PCMU/8000"}, {"8", "PCMA/8000"}};

// For component 1 and port 5000 the value reads "0 1 UDP 2128609535 ADDRESS 5000 typ host".
// Fields() splits the same layout when an answer is read.
void Candidate(OfferModel& m, int media, int component, const char* priority, const char* address, int port)
{
    char value[160];
    std::snprintf(value, sizeof value, "0 %d UDP %s %s %d typ host", component, priority, address, port);
    m.Attribute(media, "candidate", value);
}

}  // namespace

std::uint32_t webrtc_next_session_id()
{
    std::uint32_t prefix = g_sessionCounter.load();
    std::uint32_t next;
    // When another thread moved the counter first, the failed exchange reloads prefix and next is
    // worked out again, so two concurrent callers don't take the same step. At the top, 429494 + 1
    // wraps to 0 and is raised to 10.
    do {
        next = (prefix + 1) % kCounterModulus;
        if (next < kCounterStart)
            next = kCounterStart;
    } while (!g_sessionCounter.compare_exchange_weak(prefix, next));
    unsigned char raw[4] = {0, 0, 0, 0};
    RandomBytes(raw, 4);
    std::uint32_t id = next;
    // Appends one decimal digit per byte: counter 11 with bytes 10, 20, 9 and 255 gives digits 1,
    // 2, 0, 3 and the id 111203. The largest result, 4294948888, still fits 32 bits.
    for (unsigned char r : raw)
        id = id * 10 + r % 9;
    return id;
}

std::uint32_t webrtc_session_counter()
{
    return g_sessionCounter.load();
}

void webrtc_set_session_counter(std::uint32_t value)
{
    // The next id steps on from this value before using it: after storing 20 it starts with 21.
    g_sessionCounter.store(value);
}

bool webrtc_new_ice_credentials(CQuorString& ufrag, CQuorString& password)
{
    if (Hex(4, ufrag) && Hex(16, password))
        return true;
    // The second draw can fail after the first has filled ufrag, so both are cleared and no half
    // pair gets out.
    ufrag.Empty();
    password.Empty();
    return false;
}

bool webrtc_build_offer(const CQuorOfferInputWebRTC& in, std::uint32_t session_id, CQuorString& offer)
{
    offer.Empty();
    // The port stops at 65534 because the second candidate uses port + 1.
    if (in.address.IsEmpty() || in.ufrag.IsEmpty() || in.password.IsEmpty() || in.fingerprint.IsEmpty() ||
        in.port < 0 || in.port > 65534)
        return false;
    char sessionText[16];
    char portText[16];
    std::snprintf(sessionText, sizeof sessionText, "%u", static_cast<unsigned>(session_id));
    std::snprintf(portText, sizeof portText, "%d", in.port);

    // From here each step records failure in m and later steps are skipped, so the single Ok()
    // test before writing covers them all.
    OfferModel m;
    m.Set(&sdp_message::version, "0");
    m.Set(&sdp_message::origin_user, "-");
    m.Set(&sdp_message::origin_session_id, sessionText);
    m.Set(&sdp_message::origin_version, "0");
    m.Set(&sdp_message::origin_net_type, "IN");
    m.Set(&sdp_message::origin_addr_type, "IP4");
    m.Set(&sdp_message::origin_address, "0.0.0.0");
    m.Set(&sdp_message::session_name, "-");
    m.Time("0", "0");

    const CQuorString fingerprint = CQuorString("sha-256 ") + in.fingerprint;
    char group[64];
    // The name in the group has to match the mid given to the audio media below.
    std::snprintf(group, sizeof group, "BUNDLE %s", "sdparta_0");
    m.Attribute(-1, "sendrecv");
    m.Attribute(-1, "fingerprint", fingerprint);
    m.Attribute(-1, "group", group);
    m.Attribute(-1, "ice-options", "trickle");

    const char* formats[] = {kCodecs[0].payload, kCodecs[1].payload};
    const int audio = m.Media("audio", portText, "RTP/AVP", formats, 2);
    m.Connection(audio, in.address);
    Candidate(m, audio, 1, "2128609535", in.address, in.port);
    // Component 2 takes the next port, and a priority one lower, as ICE subtracts the component
    // number in its priority formula.
    Candidate(m, audio, 2, "2128609534", in.address, in.port + 1);
    m.Attribute(audio, "sendrecv");
    m.Attribute(audio, "ice-ufrag", in.ufrag);
    m.Attribute(audio, "ice-pwd", in.password);
    m.Attribute(audio, "mid", "sdparta_0");
    m.Attribute(audio, "rtcp-mux");
    for (const Codec& c : kCodecs) {
        char rtpmap[64];
        std::snprintf(rtpmap, sizeof rtpmap, "%s %s", c.payload, c.encoding);
        m.Attribute(audio, "rtpmap", rtpmap);
    }
    m.Attribute(audio, "setup", "actpass");
    char ssrc[96];
    std::snprintf(ssrc, sizeof ssrc, "%u cname:{%s}", static_cast<unsigned>(in.ssrc), kOfferCname);
    m.Attribute(audio, "ssrc", ssrc);

    // The data channel's protocol text carries its one format, so the media
    // line has no format list of its own.
    const int channel = m.Media("application", portText, "UDP/DTLS/SCTP webrtc-datachannel", nullptr, 0);
    m.Connection(channel, in.address);
    m.Attribute(channel, "ice-ufrag", in.ufrag);
    m.Attribute(channel, "ice-pwd", in.password);
    m.Attribute(channel, "mid", "sdparta_1");
    // The number is part of the attribute's name and the value stays null, so the writer adds no
    // second colon. The next attribute works the same way.
    m.Attribute(channel, "sctp-port:5000");
    m.Attribute(channel, "max-message-size:1073741823");
    m.Attribute(channel, "setup", "actpass");
    if (!m.Ok())
        return false;

    char* text = nullptr;
    if (webrtc_sdp_write(m.Get(), &text) != 0)
        return false;
    offer = text;
    // The written text is a heap block apart from the model, so m's destructor doesn't release it.
    webrtc_sdp_text_free(text);
    return true;
}

// --- the answer

namespace {

bool NameIs(const sdp_attribute* a, const char* name)
{
    return a && a->field && CQuorString(a->field).EqualsNoCase(name);
}

// Splits at single spaces; empty fields count, as the grammar has them.
std::vector<CQuorString> Fields(const char* value)
{
    std::vector<CQuorString> fields;
    const char* start = value;
    // The loop has no end condition because the terminator must first close the last field. "a  b"
    // gives "a", an empty field and "b"; an empty text gives one empty field.
    for (const char* p = value;; ++p) {
        if (*p == ' ' || *p == '\0') {
            fields.push_back(CQuorString::SubText(start, 0, static_cast<int>(p - start)));
            if (*p == '\0')
                break;
            start = p + 1;
        }
    }
    return fields;
}

// A fingerprint attribute whose hash is sha-256 (a peer may list several
// hashes; only this one is checked against the client certificate).
const char* Sha256Fingerprint(const sip_list* attributes)
{
    for (const sip_list_node* n = attributes ? attributes->head : nullptr; n; n = n->next) {
        const auto* a = static_cast<const sdp_attribute*>(n->element);
        // The eight characters compared include the space, so a longer hash name with the same
        // start doesn't match. The returned pointer covers the whole value, hash name included,
        // and lives in the model.
        if (NameIs(a, "fingerprint") && a->value &&
            CQuorString::SubText(a->value, 0, 8).EqualsNoCase("sha-256 "))
            return a->value;
    }
    return nullptr;
}

}  // namespace

bool webrtc_read_answer(const char* text, CQuorAnswerWebRTC& answer)
{
    // Clearing first means a failed read leaves nothing of an earlier answer behind.
    answer = CQuorAnswerWebRTC{};
    if (!text || !*text)
        return false;
    webrtc_sdp* model = nullptr;
    if (webrtc_sdp_init(&model) != 0)
        return false;
    if (webrtc_sdp_parse(model, text) != 0) {
        webrtc_sdp_free(model);
        return false;
    }
    const sdp_media* audio = nullptr;
    for (int i = 0; const sdp_media* m = webrtc_sdp_get_media(model, i); ++i) {
        if (m->media_type && CQuorString(m->media_type).EqualsNoCase("audio")) {
            audio = m;
            break;
        }
    }
    // This and audio point into the model's memory, so whatever is wanted from them must reach
    // answer before webrtc_sdp_free.
    const char* fingerprint = nullptr;
    if (audio) {
        CQuorString ufrag;
        CQuorString password;
        bool seenUfrag = false;
        bool seenPassword = false;
        // Stops once both names have been seen. Until then a repeat replaces the earlier value:
        // ufrag A, ufrag B, password P yields B with P.
        for (const sip_list_node* n = audio->attributes->head; n && !(seenUfrag && seenPassword); n = n->next) {
            const auto* a = static_cast<const sdp_attribute*>(n->element);
            if (NameIs(a, "ice-ufrag")) {
                ufrag = a->value;
                seenUfrag = true;
            } else if (NameIs(a, "ice-pwd")) {
                password = a->value;
                seenPassword = true;
            }
        }
        if (!ufrag.IsEmpty() && !password.IsEmpty()) {
            answer.ufrag = ufrag;
            answer.password = password;
        }
        for (const sip_list_node* n = audio->attributes->head; n; n = n->next) {
            const auto* a = static_cast<const sdp_attribute*>(n->element);
            if (!NameIs(a, "candidate") || !a->value)
                continue;
            const std::vector<CQuorString> f = Fields(a->value);
            // Fields 2, 4 and 5 are transport, address and port, hence the minimum of six. Other
            // transports, such as TCP, are passed over.
            if (f.size() < 6 || !f[2].EqualsNoCase("udp"))
                continue;
            // Both lists grow together, so the same index in each describes one candidate.
            answer.addresses.push_back(f[4]);
            answer.ports.push_back(f[5]);
        }
        fingerprint = Sha256Fingerprint(audio->attributes);
    }
    // The session level is the fallback, also when the answer has no audio section; such an answer
    // still returns true, with credentials and candidates empty.
    if (!fingerprint)
        fingerprint = Sha256Fingerprint(model->message->attributes);
    if (fingerprint)
        answer.fingerprint = fingerprint;
    webrtc_sdp_free(model);
    return true;
}

}  // namespace QuorWebRTC
