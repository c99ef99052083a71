#pragma once
#include <cstdint>
#include <mutex>

#include "runtime/CQuorString.h"
#include "sip/message/CQuorStackBuildLibSDP.h"

// Texts of a SIPREC session (RFC 7866) that the message layer writes.
constexpr const char* kRecBoundary = "unique-boundary-1";
constexpr const char* kRecContentType = "multipart/mixed; boundary=unique-boundary-1";   // the INVITE
constexpr const char* kRecMetadataType = "application/rs-metadata+xml";                   // the BYE
constexpr const char* kRecDisposition = "recording-session";

// The SIPREC builder of one recording call: the SDP builder plus the
// recording metadata (RFC 7865, urn:ietf:params:xml:ns:recording).
//
// The INVITE body is a multipart/mixed body of two parts: an SDP offer of
// two send-only audio streams (one per leg of the recorded call, on port and
// port + 1, each with a=label) and the metadata of a session with two
// participants (the calling party first) and two streams. The BYE body is the
// metadata alone, with datamode partial and disassociate times.
//
// The ids, labels and association time are made by the first body and kept
// for the builder's lifetime, so an INVITE sent again (a challenge answered,
// a retransmission) carries the same metadata and the same SDP, whose o=
// version therefore stays; the stop metadata names what the recording server
// accepted. One builder per recording call; ids of different builders differ
// through a process-wide counter.
//
// Party names and addresses are XML-escaped (text that is not UTF-8, or not
// allowed in XML, becomes U+FFFD). The extension text is XML of the API's own
// by design and is written as it stands when it is a well-formed fragment
// (balanced elements, declared prefixes, no MIME boundary); any other text is
// refused in favour of the built-in extension element, so the metadata is
// well-formed whatever the inputs.
//
// Bodies are built on the SIP build thread; SetExtData may come from the SIP
// server thread and takes a lock.
class CStackBuildLibREC : public QuorStackLibSIP::CQuorStackBuildLibSDP {
public:
    // Namespace of the prefix "apkt" of the built-in extension element.
    static constexpr const char* kExtensionNamespace = "http://www.quorsoft.com/xml/ns/siprec-extension";

    CStackBuildLibREC();
    ~CStackBuildLibREC();

    // Flags back to an INVITE body (extension, associate times, datamode
    // complete, MIME part framing) and the metadata text emptied; seeds the
    // process-wide id counter when it is still zero. Ids, labels, the
    // parties and the extension text stay.
    void ResetMetadata();
    // Custom XML written in each participant in place of the built-in
    // extension element; an empty text brings the built-in one back.
    void SetExtData(const char* text);

    // The INVITE body: "--unique-boundary-1" CR LF, "Content-Type:
    // application/sdp" CR LF CR LF, the SDP, CR LF, then the metadata as a
    // MIME part ("Content-Disposition: recording-session") and the closing
    // delimiter. The parties are kept for the stop metadata. False with an
    // empty body only when the SDP cannot be built.
    bool BuildBody(const char* firstUser, const char* firstAddress, const char* secondUser,
                   const char* secondAddress, const char* originUser, const char* direction,
                   const char* connectionAddress, const char* originAddress, int port,
                   const CQuorCodecList& codecs, const CMediaCryptoSDES& crypto, CQuorString& body);
    // The BYE body: the metadata of the last INVITE body's ids, labels and
    // parties, XML only, datamode partial, disassociate times for the session
    // and the participants, no extension elements. Always true.
    bool BuildStopMetadata(CQuorString& out);
    // The SDP part: two audio streams on port and port + 1, each with the
    // codecs, the direction, its a=label and (for a state that asks for one)
    // the crypto attribute; no telephone events.
    bool BuildRecordingSdp(const char* originUser, const char* direction, const char* connectionAddress,
                           const char* originAddress, int port, const CQuorCodecList& codecs,
                           CMediaCryptoSDES& crypto, CQuorString& out);

    const CQuorString& GetLabel(int stream) const { return stream == 0 ? m_label1 : m_label2; }

    // Test seam: replaces the process-wide id counter, returning the old value.
    static std::uint32_t ExchangeIdCounterForTest(std::uint32_t value);

private:
    void BuildMetadata();
    void AppendParticipant(const CQuorString& user, const CQuorString& address, bool calling,
                           CQuorString& participantId, CQuorString& streamId, const CQuorString& time,
                           const CQuorString& extension);
    void AppendStream(const CQuorString& streamId, CQuorString& label, const CQuorString& time);
    void MakeIds();

    std::uint8_t m_extension = 1;
    std::uint8_t m_associate = 1;
    std::uint8_t m_complete = 1;
    std::uint8_t m_multipart = 1;

    std::mutex m_extMutex;
    CQuorString m_extText;

    CQuorString m_sessionIdRec;
    CQuorString m_participant1;
    CQuorString m_participant2;
    CQuorString m_stream1;
    CQuorString m_stream2;
    CQuorString m_label1;
    CQuorString m_label2;
    CQuorString m_associateTime;     // of the first body

    CQuorString m_metadata;

    CQuorString m_firstUser;
    CQuorString m_firstAddress;
    CQuorString m_secondUser;
    CQuorString m_secondAddress;
};
