#pragma once
#include <memory>

#include "media/CMediaCryptoSDES.h"
#include "runtime/CQuorCodecList.h"
#include "runtime/CQuorString.h"

class CPacketBuildREC;
class CPacketBuildSDP;
class ICallMediaAddrRTP;

// What an outgoing message's body is to say, decided on the SIP server thread
// and turned into the body on the SIP build thread when the message is
// serialised: a plain SDP through the call's SDP builder, or a SIPREC
// multipart body through the call's SIPREC builder.
//
// Lifetimes: the two builders are held by shared ownership, so a message
// still queued for the build thread keeps them alive after its call leg has
// been retired. The media channel is only borrowed, and only on the SIP
// server thread: ResolveLocalAddress asks it there for the local RTP address
// and the offer carries the answer, so the build thread never reaches into
// the media layer's tables. A copy made for the build thread drops the media
// channel (DropMediaChannel).
//
// A value type, filled on one thread and read on another only after the
// message has been handed over; never touched by two threads at once.
class COfferSDP {
public:
    COfferSDP();
    COfferSDP(std::shared_ptr<CPacketBuildSDP> sdpBuilder, std::shared_ptr<CPacketBuildREC> recBuilder,
              ICallMediaAddrRTP* media);
    COfferSDP(const COfferSDP& other) = default;
    COfferSDP& operator=(const COfferSDP& other) = default;
    ~COfferSDP();

    // Every field, the last error included.
    void CopyFrom(const COfferSDP& other) { *this = other; }
    // A copy of the other offer, or Clear when none is given.
    void AssignFrom(const COfferSDP* other);
    // Builders and media channel unbound, texts and the local address empty,
    // port -1, crypto state reset; the codec list and the last error stay.
    void Clear();

    void SetOriginUser(const char* text) { m_originUser = text; }
    void SetDirection(const char* text) { m_direction = text; }
    void SetCodecs(const CQuorCodecList& codecs) { m_codecs = codecs; }
    void SetCrypto(const CMediaCryptoSDES& crypto) { m_crypto = crypto; }
    // The tag of the crypto line: 1 in an offer; in an answer the tag of the
    // offered line that was accepted (CMsgSIP::GetCryptoSDP), since the
    // answer must name the line it takes (RFC 4568 section 5.1.2).
    void SetCryptoTag(unsigned tag) { m_cryptoTag = tag ? tag : 1; }
    void SetAudioPort(int port) { m_audioPort = port; }
    void SetRecordingParties(const char* firstUser, const char* firstAddress, const char* secondUser,
                             const char* secondAddress);
    // Empty for a plain SDP (the message then writes "application/sdp");
    // kRecContentType for a SIPREC offer.
    void SetContentType(const char* text) { m_contentType = text; }

    // --- SIP server thread

    // Asks the media channel for the local RTP address to announce towards
    // the destination and keeps it. False, nothing changed, when no media
    // channel is bound; an empty answer is kept and fails the later build
    // with error 213.
    bool ResolveLocalAddress(const char* destination);
    // Sets the local address directly, as ResolveLocalAddress would.
    void SetLocalAddress(const char* address);
    // Forgets the borrowed media channel; the resolved address stays.
    void DropMediaChannel() { m_media = nullptr; }

    // --- SIP build thread

    // The body and its content type. The SDP builder is tried first, then
    // the SIPREC builder; each needs a local address resolved before the
    // hand-over. The connection address of a "sendonly" offer (case folded)
    // is 0.0.0.0, so a held call announces no address on its c= line while
    // o= keeps the real one. A recording offer is always "sendonly" and
    // never SRTP. False with an empty body when neither could be built; a
    // builder that was bound but failed sets the last error to 213.
    bool BuildBody(CQuorString& contentType, CQuorString& body);

    int GetLastError() const { return m_lastError; }
    bool HasSdpBuilder() const { return m_sdpBuilder != nullptr; }
    bool HasRecBuilder() const { return m_recBuilder != nullptr; }
    bool HasMediaChannel() const { return m_media != nullptr; }
    bool HasLocalAddress() const { return m_addressResolved; }
    const CQuorString& GetLocalAddress() const { return m_localAddress; }
    const CQuorString& GetOriginUser() const { return m_originUser; }
    const CQuorString& GetDirection() const { return m_direction; }
    const CQuorString& GetContentType() const { return m_contentType; }
    int GetAudioPort() const { return m_audioPort; }
    const CQuorCodecList& GetCodecs() const { return m_codecs; }
    const CMediaCryptoSDES& GetCrypto() const { return m_crypto; }
    unsigned GetCryptoTag() const { return m_cryptoTag; }

private:
    int m_lastError = 0;
    ICallMediaAddrRTP* m_media = nullptr;
    std::shared_ptr<CPacketBuildSDP> m_sdpBuilder;
    std::shared_ptr<CPacketBuildREC> m_recBuilder;
    CQuorString m_firstUser;
    CQuorString m_firstAddress;
    CQuorString m_secondUser;
    CQuorString m_secondAddress;
    CQuorString m_originUser;
    CQuorString m_contentType;
    CQuorString m_direction;
    int m_audioPort = -1;
    CQuorCodecList m_codecs;
    CMediaCryptoSDES m_crypto;
    unsigned m_cryptoTag = 1;
    bool m_addressResolved = false;
    CQuorString m_localAddress;
};
