/*
 * Composes the SDP text of a call leg from arena-allocated parts and keeps the leg's session id,
 * version and previous text between builds. BuildOffer takes the steps in order: the session id,
 * the description with its s=, t= and c= values, the audio m= line with its attributes, the
 * origin, and last the text. The steps share m_sdp, which StartMessage sets once the description
 * is complete and BuildOffer clears at the end. The session name and the session id counter belong
 * to the whole process, the first guarded by a mutex, the second atomic.
 */
#include "sip/message/CQuorStackBuildLibSDP.h"

#include <atomic>
#include <mutex>

#include "media/CMediaCryptoSDES.h"
#include "runtime/CQuorCodecList.h"
#include "runtime/CQuorSysUtil.h"

namespace {

std::mutex g_sessionNameMutex;
// Callers hold g_sessionNameMutex while they use the result, since the pointer leads to the shared
// text itself. The object is made at the first call and not freed, so a call during static
// destruction still finds it.
CQuorString* SessionName()
{
    // A heap object, so its text is a heap buffer that any thread may copy.
    static CQuorString* name = new CQuorString("QuorSoft");
    return name;
}

// The builders run on the build thread alone; atomic all the same, so that a
// test or a second build thread cannot tear it.
std::atomic<std::uint32_t> g_sessionCounter{10};
constexpr std::uint32_t kSessionCounterModulus = 429495;

struct PayloadRow {
    const char* type;
    const char* codec;
    const char* fmtp;       // extra fmtp value, or null
};
// The position of a row is its codec-pool index. A new row therefore goes at the end, and the
// index check and the count limit in AddAudioCodecs must grow with it.
constexpr PayloadRow kPayloads[5] = {
    {"3", "GSM/8000", nullptr},
    {"98", "iLBC/8000", nullptr},
    {"8", "PCMA/8000", nullptr},
    {"0", "PCMU/8000", nullptr},
    {"18", "G729/8000", "18 annexb=no"},
};

// The call uses SRTP: local crypto is on, or an unforced state follows a peer
// that offered a key (RFC 4568 answers SAVP with SAVP).
bool WillUseCrypto(const CMediaCryptoSDES& crypto)
{
    // AddMedia asks this before AddCrypto has called GetAnswerKey, so it must predict the state
    // that call leaves behind. If the two disagreed, the m= line would name RTP/AVP beside a
    // crypto attribute, or RTP/SAVP without one.
    return crypto.IsLocalCrypto() || (!crypto.IsForced() && crypto.GetRemoteState() == 1);
}

// An arena copy, or null for an empty text (the writer then refuses a field
// that its line needs instead of writing an empty one).
char* CopyOrNull(const char* text, sip_arena* arena)
{
    return CQuorString::IsEmptyText(text) ? nullptr : sip_strdup(text, arena);
}

}  // namespace

CQuorString sdp_get_session_name()
{
    std::lock_guard lock(g_sessionNameMutex);
    // The returned text is built before the lock is released, so a concurrent set cannot replace
    // the buffer while it is read.
    return CQuorString(SessionName()->GetBuffer());
}

void sdp_set_session_name(const char* name)
{
    std::lock_guard lock(g_sessionNameMutex);
    *SessionName() = name ? name : "";
}

namespace QuorStackLibSIP {

CQuorStackBuildLibSDP::CQuorStackBuildLibSDP() = default;
CQuorStackBuildLibSDP::~CQuorStackBuildLibSDP() = default;

std::uint32_t CQuorStackBuildLibSDP::ExchangeSessionCounterForTest(std::uint32_t value)
{
    return g_sessionCounter.exchange(value);
}

// Does nothing once an id exists. Otherwise it puts four random digits behind the next counter
// value: a counter of 10 becomes 11, and the digits 0, 3, 5 and 8 then give the id 110358.
void CQuorStackBuildLibSDP::PrepareSessionId()
{
    if (!m_sessionId.IsEmpty())
        return;
    std::uint32_t counter = g_sessionCounter.load();
    std::uint32_t next;
    do {
        // After 429494 the remainder is 0 and the floor lifts it to 10, so the counter part has at
        // least two digits. A failed exchange reloads counter, and next is worked out again from
        // the value found there.
        next = (counter + 1) % kSessionCounterModulus;
        if (next < 10)
            next = 10;
    } while (!g_sessionCounter.compare_exchange_weak(counter, next));

    // Four digits 0 to 8 behind the counter: at most 4294948888, below 2^32.
    char text[16];
    int length = CQuorString::FormatToBuffer(text, sizeof text, "%u", next);
    // Six counter digits, four random ones and the ending zero take at most 11 of the 16 bytes. A
    // length of zero or less skips the loop and leaves an empty text.
    for (int i = 0; i < 4 && length > 0; ++i)
        text[length++] = static_cast<char>('0' + CQuorSysUtil::Random() % 9);
    text[length > 0 ? length : 0] = 0;
    m_version = CQuorSysUtil::ScanUInt(text);
    m_sessionId.Format("%u", m_version);
    m_versionText = m_sessionId;
}

bool CQuorStackBuildLibSDP::StartMessage(const char* connectionAddress)
{
    // Cleared first, so that after a failure below the later steps find no description instead of
    // the one from an earlier build.
    m_sdp = nullptr;
    sdp_message* sdp = nullptr;
    if (sdp_message_init(&sdp, &m_arena) != 0 || !sdp)
        return false;
    sdp->version = sip_strdup("0", &m_arena);

    sdp_time* time = nullptr;
    if (sdp_time_init(&time, &m_arena) != 0 || !time)
        return false;
    time->start = sip_strdup("0", &m_arena);
    time->stop = sip_strdup("0", &m_arena);
    if (sip_list_append(sdp->times, time, &m_arena) < 0)
        return false;

    CQuorString name = sdp_get_session_name();
    if (!name.IsEmpty())
        sdp->session_name = sip_strdup(name, &m_arena);

    sdp_connection* connection = nullptr;
    if (sdp_connection_init(&connection, &m_arena) != 0 || !connection)
        return false;
    connection->net_type = sip_strdup("IN", &m_arena);
    connection->addr_type = sip_strdup("IP4", &m_arena);
    connection->address = CopyOrNull(connectionAddress, &m_arena);
    sdp->connection = connection;
    // A missing session name is a failure only when there was a name to copy. The connection
    // address is not tested here: an empty one is null and is left to the writer.
    if (!sdp->version || !time->start || !time->stop || !connection->net_type || !connection->addr_type ||
        (!name.IsEmpty() && !sdp->session_name))
        return false;
    m_sdp = sdp;
    return true;
}

sdp_media* CQuorStackBuildLibSDP::MediaAt(int mediaIndex) const
{
    if (!m_sdp || mediaIndex < 0)
        return nullptr;
    return static_cast<sdp_media*>(sip_list_get(m_sdp->media, mediaIndex));
}

// On failure mediaIndex stays -1, which AddAttribute would take for the session, so callers must
// check the result before they add attributes.
bool CQuorStackBuildLibSDP::AddMedia(const char* media, int port, const CMediaCryptoSDES& crypto, int& mediaIndex)
{
    mediaIndex = -1;
    sdp_media* m = nullptr;
    if (!m_sdp || CQuorString::IsEmptyText(media) || sdp_media_init(&m, &m_arena) != 0 || !m)
        return false;
    char portText[16];
    if (CQuorString::FormatToBuffer(portText, sizeof portText, "%d", port) < 0)
        return false;
    m->media_type = sip_strdup(media, &m_arena);
    m->port = sip_strdup(portText, &m_arena);
    m->proto = sip_strdup(WillUseCrypto(crypto) ? "RTP/SAVP" : "RTP/AVP", &m_arena);
    if (!m->media_type || !m->port || !m->proto)
        return false;
    int count = sip_list_append(m_sdp->media, m, &m_arena);
    if (count < 0)
        return false;
    // The result of the append is used as the new count: the first m= line gives 1 and so gets
    // index 0.
    mediaIndex = count - 1;
    return true;
}

bool CQuorStackBuildLibSDP::AddAttribute(int mediaIndex, const char* name, const char* value)
{
    if (!m_sdp || CQuorString::IsEmptyText(name))
        return false;
    sip_list* attributes = m_sdp->attributes;
    if (mediaIndex >= 0) {
        sdp_media* media = MediaAt(mediaIndex);
        if (!media)
            return true;
        attributes = media->attributes;
    }
    sdp_attribute* attribute = nullptr;
    if (sdp_attribute_init(&attribute, &m_arena) != 0 || !attribute)
        return false;
    attribute->field = sip_strdup(name, &m_arena);
    // A null value makes an attribute of the name alone, such as a=sendonly. An empty but non-null
    // text is still copied as a value.
    attribute->value = value ? sip_strdup(value, &m_arena) : nullptr;
    if (!attribute->field || (value && !attribute->value))
        return false;
    return sip_list_append(attributes, attribute, &m_arena) >= 0;
}

// Unlike AddAttribute, this fails when the media does not exist, since the type must go into its
// m= line. For "8" and "PCMA/8000" it adds the format 8 and the rtpmap value "8 PCMA/8000".
bool CQuorStackBuildLibSDP::AddPayload(int mediaIndex, const char* payloadType, const char* codecText)
{
    sdp_media* media = MediaAt(mediaIndex);
    if (!media || CQuorString::IsEmptyText(payloadType) || CQuorString::IsEmptyText(codecText))
        return false;
    char* format = sip_strdup(payloadType, &m_arena);
    if (!format || sip_list_append(media->formats, format, &m_arena) < 0)
        return false;
    CQuorString rtpmap;
    if (rtpmap.Format("%s %s", payloadType, codecText) < 0)
        return false;
    return AddAttribute(mediaIndex, "rtpmap", rtpmap);
}

bool CQuorStackBuildLibSDP::AddAudioCodecs(int mediaIndex, const CQuorCodecList& codecs)
{
    for (int i = 0; i < codecs.GetCount() && i < 5; ++i) {
        int index = -1;
        int payloadType = -1;
        // Entries without a table row are skipped and do not fail the build. The payload type from
        // the list is not used: the number written comes from the table, so it agrees with the
        // row's rtpmap and fmtp.
        if (!codecs.GetAt(i, index, payloadType) || index < 0 || index > 4)
            continue;
        const PayloadRow& row = kPayloads[index];
        if (!AddPayload(mediaIndex, row.type, row.codec))
            return false;
        if (row.fmtp && !AddAttribute(mediaIndex, "fmtp", row.fmtp))
            return false;
    }
    return true;
}

bool CQuorStackBuildLibSDP::AddLabel(int mediaIndex, const char* label)
{
    return AddAttribute(mediaIndex, "label", label);
}

bool CQuorStackBuildLibSDP::AddCrypto(int mediaIndex, CMediaCryptoSDES& crypto, unsigned tag)
{
    // GetAnswerKey applies the rule first: an unforced state follows a peer
    // that offered a key.
    CQuorString key = crypto.GetAnswerKey();
    if (!crypto.IsLocalCrypto())
        return true;
    // An m= line with RTP/SAVP but no key could never carry media.
    if (key.IsEmpty())
        return false;
    CQuorString value;
    if (value.Format("%u AES_CM_128_HMAC_SHA1_80 inline:%s", tag, key.GetBuffer()) < 0)
        return false;
    return AddAttribute(mediaIndex, "crypto", value);
}

// Runs twice in a build, first with version "0" and then with the real one; the second call
// replaces the pointers, and the first copies stay in the arena. The caller has checked m_sdp.
bool CQuorStackBuildLibSDP::SetOrigin(const char* user, const char* version, const char* address)
{
    m_sdp->origin_user = sip_strdup(CQuorString::IsEmptyText(user) ? "-" : user, &m_arena);
    m_sdp->origin_session_id = CopyOrNull(m_sessionId, &m_arena);
    m_sdp->origin_version = sip_strdup(version, &m_arena);
    m_sdp->origin_net_type = sip_strdup("IN", &m_arena);
    m_sdp->origin_addr_type = sip_strdup("IP4", &m_arena);
    m_sdp->origin_address = CopyOrNull(address, &m_arena);
    // The session id and the address are left out of this test. When either is empty its field is
    // null, and the failure shows when the description is written.
    return m_sdp->origin_user && m_sdp->origin_version && m_sdp->origin_net_type && m_sdp->origin_addr_type;
}

// Writes the description with version "0" first, so that the version itself never counts as a
// change. With the session id 110358 the first SDP has version 110358, the same content again
// keeps it, and another port gives 110359.
bool CQuorStackBuildLibSDP::SetOriginAndVersion(const char* originUser, const char* originAddress)
{
    if (!m_sdp || !SetOrigin(originUser, "0", originAddress))
        return false;
    CQuorString text;
    if (!ToText(text))
        return false;
    if (m_lastText.IsEmpty()) {
        m_lastText = text;
    } else if (text.IsEmpty() || !text.EqualsNoCase(m_lastText)) {
        ++m_version;
        m_versionText.Format("%u", m_version);
        m_lastText = text;
    }
    return SetOrigin(originUser, m_versionText, originAddress);
}

bool CQuorStackBuildLibSDP::ToText(CQuorString& out)
{
    out.Empty();
    char* text = nullptr;
    if (!m_sdp || sdp_message_to_str(m_sdp, &text, &m_arena) != 0 || !text)
        return false;
    out = text;
    return !out.IsEmpty();
}

bool CQuorStackBuildLibSDP::BuildOffer(const char* originUser, const char* direction, const char* connectionAddress,
                                       const char* originAddress, int audioPort, const CQuorCodecList& codecs,
                                       CMediaCryptoSDES& crypto, CQuorString& out, unsigned cryptoTag)
{
    out.Empty();
    PrepareSessionId();
    bool built = StartMessage(connectionAddress);
    int media = -1;
    if (built && AddMedia("audio", audioPort, crypto, media)) {
        built = AddAudioCodecs(media, codecs) && AddPayload(media, "101", "telephone-event/8000") &&
                AddAttribute(media, "fmtp", "101 0-16") &&
                (CQuorString::IsEmptyText(direction) || AddAttribute(media, direction, nullptr)) &&
                AddCrypto(media, crypto, cryptoTag);
    }
    built = built && SetOriginAndVersion(originUser, originAddress) && ToText(out);
    // Dropped after success and failure alike, because the description's arena memory does not
    // outlive the job. The session id, the version and the previous text are members and stay for
    // the next build.
    m_sdp = nullptr;
    if (!built)
        out.Empty();
    return built;
}

}  // namespace QuorStackLibSIP
