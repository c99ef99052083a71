/*
 * Writes the bodies of a recording call: SDP plus XML metadata for the INVITE, and metadata alone
 * for the BYE. BuildBody resets the flags, stores the parties, builds the metadata and then the
 * SDP; the metadata comes first because that step makes the labels which the SDP streams carry.
 * BuildStopMetadata clears the same flags and runs the same metadata code over the kept ids and
 * parties. The SDP is composed with the steps of the base class, which also keep its session id
 * and version.
 */
#include "sip/message/CStackBuildLibREC.h"

#include <atomic>

#include "media/CMediaCryptoSDES.h"
#include "runtime/CQuorCodecList.h"
#include "runtime/CQuorSysUtil.h"
#include "sip/message/sip_xml.h"

namespace {

// Zero until the first builder seeds it; every id and label takes the next value.
std::atomic<std::uint32_t> g_idCounter{0};

// Hands out the value before the increment in one atomic step, so builders on different threads
// get different numbers until the counter wraps.
std::uint32_t NextCounter()
{
    return g_idCounter.fetch_add(1);
}

// The counter is written in decimal and the other three values in hexadecimal, without separators.
// Counter 7, tick count 500, random value 42 and time 0x65000000 give "71f42a65000000==".
CQuorString NewId()
{
    CQuorString id;
    id.Format("%u%x%x%x==", NextCounter(), static_cast<std::uint32_t>(CQuorSysUtil::TickCount64()),
              static_cast<unsigned>(CQuorSysUtil::Random()), static_cast<std::uint32_t>(CQuorSysUtil::TimeNow()));
    return id;
}

CQuorString NewLabel()
{
    CQuorString label;
    label.Format("%u", NextCounter());
    return label;
}

CQuorString LocalTime()
{
    char buffer[32] = {};
    CQuorSysUtil::FormatLocalTime(buffer);
    return CQuorString(buffer);
}

void AppendTime(CQuorString& out, bool associate, const CQuorString& time)
{
    out += associate ? "<associate-time>" : "<disassociate-time>";
    out += time;
    out += associate ? "</associate-time>" : "</disassociate-time>";
}

}  // namespace

CStackBuildLibREC::CStackBuildLibREC()
{
    ResetMetadata();
}

CStackBuildLibREC::~CStackBuildLibREC() = default;

std::uint32_t CStackBuildLibREC::ExchangeIdCounterForTest(std::uint32_t value)
{
    return g_idCounter.exchange(value);
}

void CStackBuildLibREC::ResetMetadata()
{
    std::uint32_t zero = 0;
    // The exchange succeeds only while the counter is zero, so later builders leave a running
    // counter alone. Should the random value itself be zero, the next reset tries again.
    g_idCounter.compare_exchange_strong(zero, static_cast<std::uint32_t>(CQuorSysUtil::Random()));
    m_extension = 1;
    m_associate = 1;
    m_complete = 1;
    m_multipart = 1;
    m_metadata.Empty();
}

void CStackBuildLibREC::SetExtData(const char* text)
{
    // BuildMetadata copies the text under the same lock, so a text set after that copy takes
    // effect with the next body.
    std::lock_guard lock(m_extMutex);
    m_extText = text ? text : "";
}

// The tests for empty keep the values stable from body to body; a member that was cleared would be
// renewed alone and no longer match what was sent. With a counter of 100 the ids take 100 to 104
// and the labels are "105" and "106".
void CStackBuildLibREC::MakeIds()
{
    // In the order of the metadata, so the labels of a fresh counter value c
    // are c + 5 and c + 6.
    if (m_sessionIdRec.IsEmpty())
        m_sessionIdRec = NewId();
    if (m_participant1.IsEmpty())
        m_participant1 = NewId();
    if (m_stream1.IsEmpty())
        m_stream1 = NewId();
    if (m_participant2.IsEmpty())
        m_participant2 = NewId();
    if (m_stream2.IsEmpty())
        m_stream2 = NewId();
    if (m_label1.IsEmpty())
        m_label1 = NewLabel();
    if (m_label2.IsEmpty())
        m_label2 = NewLabel();
    if (m_associateTime.IsEmpty())
        m_associateTime = LocalTime();
}

// The ids are written without escaping, since NewId makes them of hexadecimal digits and equals
// signs. The user and the address come from the caller and must pass through sip_xml_escape.
void CStackBuildLibREC::AppendParticipant(const CQuorString& user, const CQuorString& address, bool calling,
                                          CQuorString& participantId, CQuorString& streamId, const CQuorString& time,
                                          const CQuorString& extension)
{
    CQuorString& out = m_metadata;
    out += "<participant id=\"";
    out += participantId;
    out += "\" session=\"";
    out += m_sessionIdRec;
    out += "\"><nameID aor=\"";
    sip_xml_escape(address, out);
    out += "\"><name>";
    sip_xml_escape(user, out);
    out += "</name></nameID><send>";
    out += streamId;
    out += "</send>";
    AppendTime(out, m_associate == 1, time);
    if (m_extension == 1) {
        // The text has passed the fragment check in BuildMetadata, so it goes out raw. It is the
        // same for both participants; the calling flag shows in the built-in element alone.
        if (!extension.IsEmpty()) {
            out += extension;
        } else {
            out += "<extensiondata xmlns:apkt=\"";
            out += kExtensionNamespace;
            out += "\"><apkt:callingParty>";
            out += calling ? "true" : "false";
            out += "</apkt:callingParty></extensiondata>";
        }
    }
    out += "</participant>";
}

// The label must equal the a=label of the matching m= line, which is how a recording server pairs
// the two. Both are read from m_label1 or m_label2.
void CStackBuildLibREC::AppendStream(const CQuorString& streamId, CQuorString& label, const CQuorString& time)
{
    CQuorString& out = m_metadata;
    out += "<stream id=\"";
    out += streamId;
    out += "\" session=\"";
    out += m_sessionIdRec;
    out += "\"><label>";
    out += label;
    out += "</label><mode>separate</mode>";
    // A stream keeps its association in the stop metadata too.
    AppendTime(out, true, time);
    out += "</stream>";
}

void CStackBuildLibREC::BuildMetadata()
{
    MakeIds();
    CQuorString extension;
    {
        std::lock_guard lock(m_extMutex);
        extension = m_extText;
    }
    // The custom text is the API's own XML and is written as it stands, but
    // only when it is a fragment that keeps the metadata well-formed and
    // cannot end the MIME part; any other text gives the built-in element.
    CQuorString delimiter = CQuorString("--") + kRecBoundary;
    if (!extension.IsEmpty() && !sip_xml_is_fragment(extension, delimiter))
        extension.Empty();

    // For an INVITE this is the kept time of the first body, so a repeated body has the same text.
    // For the stop metadata it is the present time, while the streams below still get the kept
    // one.
    CQuorString time = m_associate == 1 ? m_associateTime : LocalTime();
    CQuorString& out = m_metadata;
    out.Empty();
    // No line break precedes the delimiter, because BuildBody writes the one that ends the SDP
    // part.
    if (m_multipart == 1) {
        out += delimiter;
        out += "\r\nContent-Type: application/rs-metadata+xml\r\nContent-Disposition: recording-session\r\n\r\n";
    }
    out += "<?xml version='1.0' encoding='UTF-8'?><recording xmlns='urn:ietf:params:xml:ns:recording'>";
    out += m_complete == 1 ? "<datamode>complete</datamode>" : "<datamode>partial</datamode>";
    out += "<session id=\"";
    out += m_sessionIdRec;
    out += "\">";
    AppendTime(out, m_associate == 1, time);
    out += "</session>";
    AppendParticipant(m_firstUser, m_firstAddress, true, m_participant1, m_stream1, time, extension);
    AppendParticipant(m_secondUser, m_secondAddress, false, m_participant2, m_stream2, time, extension);
    AppendStream(m_stream1, m_label1, m_associateTime);
    AppendStream(m_stream2, m_label2, m_associateTime);
    out += "</recording>";
    // The two hyphens behind the delimiter mark the end of the whole multipart body:
    // "--unique-boundary-1--".
    if (m_multipart == 1) {
        out += "\r\n";
        out += delimiter;
        out += "--\r\n";
    }
}

// Needs the labels, so the metadata must have been built before. With port 40000 the first m= line
// gets 40000 and the first label, the second 40001 and the second label. The first step that fails
// ends the loop.
bool CStackBuildLibREC::BuildRecordingSdp(const char* originUser, const char* direction,
                                          const char* connectionAddress, const char* originAddress, int port,
                                          const CQuorCodecList& codecs, CMediaCryptoSDES& crypto, CQuorString& out)
{
    out.Empty();
    PrepareSessionId();
    bool built = StartMessage(connectionAddress);
    for (int stream = 0; built && stream < 2; ++stream) {
        int media = -1;
        built = AddMedia("audio", port + stream, crypto, media) && AddAudioCodecs(media, codecs) &&
                (CQuorString::IsEmptyText(direction) || AddAttribute(media, direction, nullptr)) &&
                AddLabel(media, GetLabel(stream)) && AddCrypto(media, crypto);
    }
    built = built && SetOriginAndVersion(originUser, originAddress) && ToText(out);
    m_sdp = nullptr;
    if (!built)
        out.Empty();
    return built;
}

bool CStackBuildLibREC::BuildBody(const char* firstUser, const char* firstAddress, const char* secondUser,
                                  const char* secondAddress, const char* originUser, const char* direction,
                                  const char* connectionAddress, const char* originAddress, int port,
                                  const CQuorCodecList& codecs, const CMediaCryptoSDES& crypto, CQuorString& body)
{
    body.Empty();
    // Needed when stop metadata was built before: its cleared flags would otherwise leave out the
    // MIME framing and the extension elements.
    ResetMetadata();
    m_firstUser = firstUser ? firstUser : "";
    m_firstAddress = firstAddress ? firstAddress : "";
    m_secondUser = secondUser ? secondUser : "";
    m_secondAddress = secondAddress ? secondAddress : "";
    BuildMetadata();

    // The SDP steps may change the crypto state, and the parameter is const, so they work on a
    // copy.
    CMediaCryptoSDES streamCrypto(crypto);
    CQuorString sdp;
    // On failure body is still empty, but the parties and the metadata of this call have already
    // replaced the earlier ones.
    if (!BuildRecordingSdp(originUser, direction, connectionAddress, originAddress, port, codecs, streamCrypto, sdp))
        return false;
    body += "--";
    body += kRecBoundary;
    body += "\r\nContent-Type: application/sdp\r\n\r\n";
    body += sdp;
    body += "\r\n";
    body += m_metadata;
    return true;
}

// The flags stay cleared until the next ResetMetadata. Before a first BuildBody this would make
// the ids itself and write empty parties.
bool CStackBuildLibREC::BuildStopMetadata(CQuorString& out)
{
    m_extension = 0;
    m_associate = 0;
    m_complete = 0;
    m_multipart = 0;
    m_metadata.Empty();
    BuildMetadata();
    out = m_metadata;
    return true;
}
