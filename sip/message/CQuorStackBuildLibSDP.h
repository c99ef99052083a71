#pragma once
#include <cstdint>

#include "runtime/CQuorString.h"
#include "sip/message/sdp_message.h"
#include "sip/message/sip_arena.h"

class CMediaCryptoSDES;
class CQuorCodecList;

// The process-wide SDP session name, the s= value of every built offer and
// answer: "QuorSoft" until it is set. Any text is taken; an empty one leaves
// the s= line out (a text with a line break makes every later build fail, as
// the writer refuses it). Set on the SIP server thread while the build thread
// reads it, so both take a lock; the getter returns a copy.
CQuorString sdp_get_session_name();
void sdp_set_session_name(const char* name);

namespace QuorStackLibSIP {

// The SDP builder of one call leg. It composes an sdp_message line by line,
// keeps the o= session id for the leg's lifetime, raises the o= version by
// one only when the content (apart from the version itself) changed since the
// leg's previous SDP, and hands the SDP on as text.
//
// The description of a build lives in the building thread's arena (the arena
// handle has no buffer) and is abandoned when the next build starts; only the
// texts survive the job. Used by the SIP build thread only: neither the
// builder nor the process-wide session-id counter takes a lock.
//
// Audio payload table (by codec-pool index): 0 "3" GSM/8000, 1 "98"
// iLBC/8000, 2 "8" PCMA/8000, 3 "0" PCMU/8000, 4 "18" G729/8000 with
// "fmtp:18 annexb=no"; telephone events always as "101" with "fmtp:101 0-16".
class CQuorStackBuildLibSDP {
public:
    CQuorStackBuildLibSDP();
    ~CQuorStackBuildLibSDP();
    CQuorStackBuildLibSDP(const CQuorStackBuildLibSDP&) = delete;
    CQuorStackBuildLibSDP& operator=(const CQuorStackBuildLibSDP&) = delete;

    // The whole SDP: v=0, o=, s= (the session name), c=IN IP4, t=0 0, one
    // audio m= line with the codecs in list order then 101, their rtpmaps and
    // fmtps, the direction attribute when direction is not empty, and the SDES
    // crypto attribute when the crypto state asks for one. An empty origin
    // user is written "-". The crypto state may be changed: an unforced state
    // follows a peer that offered a key, and the local key is made on first
    // use. cryptoTag is the tag of the crypto line: 1 for an offer, the tag
    // of the accepted offer line for an answer (sdp_body_get_audio_crypto).
    // False with an empty text when there is no arena, when a field is
    // missing (an empty origin address) or holds a line break, or when SRTP
    // is on but no key could be made.
    bool BuildOffer(const char* originUser, const char* direction, const char* connectionAddress,
                    const char* originAddress, int audioPort, const CQuorCodecList& codecs,
                    CMediaCryptoSDES& crypto, CQuorString& out, unsigned cryptoTag = 1);

    // --- the steps of a build, in the order BuildOffer takes them

    // Makes the session id on first use; the version starts equal to it.
    void PrepareSessionId();
    // A new description with v=0, s= (left out for an empty session name),
    // c=IN IP4 address and t=0 0. False when no description can be made.
    bool StartMessage(const char* connectionAddress);
    // Appends an m= line of that media and port, with the profile "RTP/SAVP"
    // when the call will use SRTP (local crypto on, or an unforced state whose
    // peer offered a key), else "RTP/AVP"; mediaIndex gets its index.
    bool AddMedia(const char* media, int port, const CMediaCryptoSDES& crypto, int& mediaIndex);
    // For each codec of the list in order (at most five): AddPayload with the
    // table's texts, then its extra fmtp where the table has one.
    bool AddAudioCodecs(int mediaIndex, const CQuorCodecList& codecs);
    // Appends the payload type to the m= line and "rtpmap:<type> <codec>".
    bool AddPayload(int mediaIndex, const char* payloadType, const char* codecText);
    // Appends "a=name[:value]" to the media (-1: the session). A media index
    // beyond the last m= line adds nothing and still succeeds.
    bool AddAttribute(int mediaIndex, const char* name, const char* value);
    // "a=label:<label>" (RFC 4574).
    bool AddLabel(int mediaIndex, const char* label);
    // The SDES attribute "<tag> AES_CM_128_HMAC_SHA1_80 inline:<key>" when
    // local crypto is on (after an unforced state followed the peer); nothing
    // and true otherwise. False when crypto is on and no key can be made.
    bool AddCrypto(int mediaIndex, CMediaCryptoSDES& crypto, unsigned tag = 1);
    // o= with the origin user ("-" when empty), the session id, the version
    // and "IN IP4 <origin address>", after applying the version rule. False
    // when the description cannot be written.
    bool SetOriginAndVersion(const char* originUser, const char* originAddress);
    // Writes the description; false and an empty text on failure.
    bool ToText(CQuorString& out);

    const CQuorString& GetSessionId() const { return m_sessionId; }
    std::uint32_t GetSessionVersion() const { return m_version; }

    // Test seam: replaces the process-wide session-id counter, returning the old value.
    static std::uint32_t ExchangeSessionCounterForTest(std::uint32_t value);

protected:
    sdp_message* m_sdp = nullptr;      // the build in progress, in the thread arena
    sip_arena m_arena{};               // no buffer: blocks come from the thread arena

private:
    sdp_media* MediaAt(int mediaIndex) const;
    bool SetOrigin(const char* user, const char* version, const char* address);

    CQuorString m_sessionId;
    std::uint32_t m_version = 0;
    CQuorString m_versionText;
    CQuorString m_lastText;            // the previous SDP, written with version "0"
};

}  // namespace QuorStackLibSIP
