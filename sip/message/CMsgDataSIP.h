#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "runtime/CQuorCodecList.h"
#include "runtime/CQuorDataBlock.h"
#include "runtime/CQuorRefCount.h"
#include "runtime/CQuorString.h"
#include "sip/message/sip_header_values.h"

// The header fields of one SIP message as program strings, so that a message
// outlives the thread arena it was parsed in and can be built field by field
// on one thread and serialised on another.
//
// Parse copies every field the server core uses out of a parsed message;
// ToText makes a fresh message from the fields and serialises it. Both need a
// thread arena on the calling thread (every framework thread has one).
//
// Sharing: the message objects that copy one another share one set and count
// references atomically. The fields are not locked, so a set is written by
// one thread only: a message handed to another thread (the build thread,
// which sets the body and serialises) takes a private set made by Clone, and
// the thread that handed it over keeps writing only its own.
class CMsgDataSIP {
public:
    CMsgDataSIP() = default;             // count 0: the creator takes the first reference
    ~CMsgDataSIP() = default;
    CMsgDataSIP(const CMsgDataSIP&) = delete;
    CMsgDataSIP& operator=(const CMsgDataSIP&) = delete;

    // --- sharing (any thread)
    void AddRef() { m_refs.AddRef(); }
    // Drops the holder's reference and clears its pointer; the last one
    // destroys the set. Null is ignored.
    static void Release(CMsgDataSIP*& holder);
    std::int32_t GetRefCount() const { return m_refs.Get(); }
    // A new set (count 0) holding a deep copy of every field, for a message
    // that goes to another thread.
    CMsgDataSIP* Clone() const;

    // --- whole message
    // False, no field changed, when the text does not parse.
    bool Parse(const char* text);
    // Over length bytes, zero bytes included.
    bool Parse(const char* text, std::size_t length);
    // False, fields unchanged, on an unusable Call-ID, To or From, or when
    // the message cannot be written.
    bool ToText(CQuorString& out) const;
    // False, with the reason in error, when Accept lacks application/sdp or
    // Accept-Encoding lacks identity.
    bool CheckAccept(CQuorString& error) const;

    // --- start line and identifiers
    bool SetCallId(const char* text);
    bool GetCallId(CQuorString& out) const;
    bool SetMethod(const char* text);
    bool GetMethod(CQuorString& out) const;               // always true
    bool SetStatusCode(int code);
    int GetStatusCode() const { return m_statusCode; }
    bool SetReasonPhrase(const char* text);
    bool GetReasonPhrase(CQuorString& out) const;
    // Stores the text as a bare SIP URI: angle brackets, a port 5060, the
    // password, headers and user parameters dropped.
    bool SetRequestUri(const char* text);
    bool GetRequestUri(CQuorString& out) const;           // always true
    bool GetRequestUser(CQuorString& out) const;
    bool IsRequest() const { return m_statusCode == 0; }
    // A response whose CSeq method is this method (ASCII case folded).
    bool IsResponseTo(const char* method) const;

    // --- To, From
    bool SetTo(const char* text, const char* tag);
    bool SetToUri(const char* text);                      // empties the tag
    bool SetToUri(const CQuorString& text);               // the same, sharing the text
    bool GetToUri(CQuorString& out) const;                // with its parameters, tag included
    bool GetToTag(CQuorString& out) const;
    bool HasToTag() const { return !m_toTag.IsEmpty(); }
    bool GetToHost(CQuorString& out) const;
    bool GetToUser(CQuorString& out) const;
    // Both from one reading of the To header; true when the host is not empty.
    bool GetToHostUser(CQuorString& host, CQuorString& user) const;
    // The URI's user and the display name of To or From, as
    // sip_name_addr_get_user_display gives them for the header's text.
    bool GetToUserDisplay(CQuorString& user, CQuorString& display) const;
    bool GetFromUserDisplay(CQuorString& user, CQuorString& display) const;
    bool SetFrom(const char* text);                       // empties the tag
    bool SetFrom(const CQuorString& text);                // the same, sharing the text
    bool GetFromUri(CQuorString& out) const;
    bool GetFromTag(CQuorString& out) const;

    // --- Contact and Expires
    bool SetContact(const char* text);                    // empties the extra parameters
    bool GetContact(CQuorString& out) const;              // always true
    bool GetContactUser(CQuorString& out) const;
    bool SetContactUser(const char* user, const char* extra);
    // User part of a name-addr (empty when it does not parse) and extra parameters.
    bool SetContactUserFrom(const char* name_addr, const char* extra);
    // Only when no Contact is set: <sip:user@host:port;transport=...> plus the
    // extra parameters. Always true.
    bool BuildContact(const char* host, int port, const char* transport);
    // -1 when absent, else the value read as an unsigned decimal number
    // (capped at 2147483647).
    int GetContactExpires() const;
    int GetExpires() const;
    // The Contact has an expires parameter whose number is 0.
    bool IsContactExpiresZero() const;
    bool SetExpires(int seconds);

    // --- CSeq
    bool SetCSeq(const char* text);
    bool GetCSeq(CQuorString& out) const;                 // true when not empty
    bool SetCSeqNumber(const char* method, int number);                 // "%d %s"
    bool SetCSeqNumberText(const char* method, const char* number);     // "%s %s"
    bool GetCSeqNumber(CQuorString& method, int& number) const;
    bool GetCSeqMethodNumber(CQuorString& method, CQuorString& number) const;

    // --- body
    // An empty content type stands for "application/sdp".
    bool SetBody(const char* content_type, const char* body);
    // The same over length bytes, zero bytes included.
    bool SetBody(const char* content_type, const void* bytes, int length);
    // The body as text, up to its first zero byte; true when not empty.
    bool GetBody(CQuorString& out) const;
    // Every octet of the body; true when not empty.
    bool GetBody(CQuorDataBlock& out) const;
    // What the SDP readers take from a received body, read once at the
    // parse: a received INVITE's offer is asked for its codecs, key and
    // direction by the call, its dialog and its answer. The first audio
    // stream's codecs, SDES key (remote state, key text, tag) and direction
    // as sdp_body_get_audio_codecs, sdp_body_get_audio_crypto and
    // sdp_body_get_direction give them.
    struct OfferRead {
        bool sdp = false;               // the body read as SDP
        CQuorCodecList codecs;
        int cryptoState = -1;
        CQuorString cryptoKey;
        unsigned cryptoTag = 1;
        bool hasDirection = false;
        CQuorString direction;
    };
    // Null when the parse did not read the body: a built message, or a body
    // set since.
    const OfferRead* GetOfferRead() const { return m_offerKnown ? &m_offerRead : nullptr; }
    bool GetContentType(CQuorString& out) const;

    // --- Via and routes
    bool SetVias(const CQuorStringList& vias);
    bool GetVias(CQuorStringList& out) const;
    // The Via this message is sent with, written last (topmost on the wire
    // is the list's first entry, so a request carries only this one).
    bool BuildVia(const char* transport, const char* host, int port, const char* branch);
    // received and rport on the first Via (RFC 3581 section 4); the Via stays
    // as it was when it does not parse.
    bool SetViaReceived(const char* address, int port);
    bool SetBranch(const char* branch);
    bool GetBranch(CQuorString& out) const;
    bool SetRecordRoutes(const CQuorStringList& routes);
    bool GetRecordRoutes(CQuorStringList& out) const;
    bool SetRoutes(const CQuorStringList& routes);

    // --- authentication
    bool SetAuthorization(const char* authorization, const char* proxy_authorization);
    bool HasAuthorization() const { return m_hasAuthorization; }
    bool GetCredentials(CQuorString& username, CQuorString& realm, CQuorString& nonce, CQuorString& uri,
                        CQuorString& response) const;                    // always true
    // A request's Authorization: its qop, nc, cnonce and algorithm.
    bool GetCredentialQop(CQuorString& qop, CQuorString& nc, CQuorString& cnonce,
                          CQuorString& algorithm) const;                // always true
    bool GetChallenge(CQuorString& realm, CQuorString& qop, CQuorString& nonce,
                      CQuorString& opaque) const;                       // always true
    bool IsChallengeStale() const { return m_challengeStale; }
    bool SetWwwAuthenticate(const char* text);            // true when not empty

    // --- other headers
    bool SetAccept(const char* text);
    bool SetUserAgent(const char* text);
    bool GetUserAgent(CQuorString& out) const;
    bool SetMaxForwards(const char* text);
    bool SetRAck(const char* text);
    bool SetRSeq(const char* text);
    bool GetRSeq(CQuorString& out) const;
    bool SetReferTo(const char* text);
    bool GetReferTo(CQuorString& out) const;
    // Stored without its first ";tag=" and everything after it.
    bool SetReferredBy(const char* text);
    bool GetReferredBy(CQuorString& out) const;
    bool SetSubscriptionState(const char* text);
    bool GetSubscriptionState(CQuorString& out) const;
    bool SetEvent(const char* text);
    bool GetEvent(CQuorString& out) const;
    bool SetRequire(const char* text);
    bool GetRequire(CQuorString& out) const;
    bool SetContentDisposition(const char* text);
    bool SetRequire100rel() { m_require100rel = true; return true; }
    bool IsRequire100rel() const { return m_require100rel; }
    bool SetSupported100rel(bool on) { m_supported100rel = on; return true; }
    bool IsSupported100rel() const { return m_supported100rel; }
    // Written after the Event header, in the order added.
    bool AddCustomHeader(const char* name, const char* value);

private:
    CMsgDataSIP(const CMsgDataSIP& other, int);           // deep copy for Clone

    // To, From and Contact as the parse read them, kept while the header is
    // the one parsed (each setter of the header drops it): the server asks a
    // received request for its users and host several times over, and each
    // answer from the text is a parse of its own. A clone reads the text.
    struct ReadName {
        bool known = false;
        sip_name_addr_pieces pieces;
    };
    void ReadOffer();
    static const sip_name_addr_pieces& Pieces(const ReadName& read, const CQuorString& text,
                                              sip_name_addr_pieces& scratch);
    static bool UserDisplay(const ReadName& read, const CQuorString& text, CQuorString& user, CQuorString& display);
    bool m_offerKnown = false;
    OfferRead m_offerRead;
    ReadName m_toRead;
    ReadName m_fromRead;
    ReadName m_contactRead;

    CQuorString m_contact;
    CQuorString m_contactUser;
    CQuorString m_contactExtra;
    CQuorString m_branch;
    CQuorRefCount m_refs;
    CQuorString m_cseqMethod;
    CQuorString m_authorization;
    CQuorString m_proxyAuthorization;
    CQuorString m_maxForwards;
    CQuorString m_callId;
    // Octets, not text: a received body may hold zero bytes, and a message
    // written again must carry every one of them.
    CQuorDataBlock m_body;
    std::int32_t m_statusCode = 0;
    CQuorString m_reason;
    CQuorString m_requestUri;
    bool m_hasAuthorization = false;
    bool m_challengeStale = false;
    CQuorString m_method;
    CQuorString m_to;
    CQuorString m_toTag;
    CQuorString m_from;
    CQuorString m_fromTag;
    CQuorString m_userAgent;
    CQuorString m_username;
    CQuorString m_credentialsUri;
    CQuorString m_response;
    CQuorString m_realm;
    CQuorString m_qop;
    CQuorString m_nonce;
    CQuorString m_opaque;
    CQuorString m_credNc;
    CQuorString m_credCnonce;
    CQuorString m_credAlgorithm;
    CQuorString m_wwwAuthenticate;
    CQuorString m_cseq;
    CQuorString m_contentType;
    CQuorString m_referTo;
    CQuorString m_referredBy;
    CQuorString m_expires;
    CQuorString m_contactExpires;
    CQuorStringList m_recordRoutes;
    CQuorStringList m_routes;
    CQuorString m_subscriptionState;
    CQuorString m_event;
    CQuorStringList m_vias;
    CQuorString m_viaToSend;
    CQuorStringList m_accepts;
    CQuorString m_acceptToSend;
    CQuorStringList m_acceptEncodings;
    CQuorString m_require;
    CQuorString m_contentDisposition;
    CQuorStringList m_customNames;
    CQuorStringList m_customValues;
    CQuorString m_rack;
    CQuorString m_rseq;
    bool m_supported100rel = false;
    bool m_require100rel = false;
};
