#pragma once
#include "runtime/CQuorString.h"
#include "sip/message/CMsgDataSIP.h"
#include "sip/message/COfferSDP.h"
#include "sip/message/sip_header_values.h"
#include "sip/message/sip_identifiers.h"
#include "sip/message/CTransportAddrSIP.h"

class CMediaCryptoSDES;
class CQuorCodecList;
struct sdp_body;

// The SIP message as the server core sees it: a handle on a shared field set
// (CMsgDataSIP), the SDP offer that the build thread turns into a body, and
// the transport address the message came from or goes to. Copies are cheap
// and share the field set, so a value set through one copy is seen by all.
//
// Reuse: the core's builders start with Reset, which gives this object a
// fresh field set whenever the old one was changed through this object or is
// held by another copy, so copies kept elsewhere (for retransmission, as the
// last INVITE) never see the next message's fields.
//
// Threads: each thread works on its own message objects. A message goes to
// the SIP build thread as the copy that PrepareBuildCopy makes on the server
// thread: it owns a private field set and carries the offer with its local
// RTP address already chosen; BuildText then makes the body and the text on
// the build thread. Parse, ToText and the SDP readers need a thread arena on
// the calling thread.
//
// Text setters refuse a text with a CR or LF (false, nothing stored), so no
// value handed in can add a line of its own to the message.
class CMsgSIP {
public:
    CMsgSIP();
    CMsgSIP(const CMsgSIP& other);
    CMsgSIP& operator=(const CMsgSIP& other);
    ~CMsgSIP();

    // Copies the flag, the offer and the transport address and shares the
    // other's field set; null changes nothing.
    CMsgSIP& AssignFrom(const CMsgSIP* other);
    CMsgSIP& AssignFrom(const CMsgSIP& other) { return *this = other; }
    // A fresh field set and an empty offer, when this object changed its set
    // or shares it; the transport address stays.
    void Reset();

    // --- whole message
    bool Parse(const char* text);
    // Over length bytes: a received message may hold zero bytes.
    bool Parse(const char* text, std::size_t length);
    bool ToText(CQuorString& out) const;
    bool Validate() const { return true; }

    // --- hand-over to the SIP build thread
    // On the server thread: out becomes a copy with its own field set and the
    // offer's local RTP address resolved towards this message's destination;
    // the copy holds no media channel. Always true.
    bool PrepareBuildCopy(CMsgSIP& out) const;
    // On the build thread: the offer's body (when one can be built) set as
    // the message body, then ToText. The offer's last error tells a failed
    // body; the text is made in either case.
    bool BuildText(CQuorString& out);

    // --- start line and identifiers
    bool SetCallId(const char* text);
    bool GetCallId(CQuorString& out) const { return m_data->GetCallId(out); }
    bool SetMethod(const char* text);
    bool GetMethod(CQuorString& out) const { return m_data->GetMethod(out); }
    bool SetStatusCode(int code);
    int GetStatusCode() const { return m_data->GetStatusCode(); }
    bool SetReasonPhrase(const char* text);
    bool GetReasonPhrase(CQuorString& out) const { return m_data->GetReasonPhrase(out); }
    bool SetRequestUri(const char* text);
    bool GetRequestUri(CQuorString& out) const { return m_data->GetRequestUri(out); }
    bool GetRequestUser(CQuorString& out) const { return m_data->GetRequestUser(out); }

    // --- To, From
    bool SetTo(const char* text, const char* tag);
    bool SetToUri(const char* text);
    // The same sharing the string's text (an answer copying its request's).
    bool SetToUri(const CQuorString& text);
    bool GetToUri(CQuorString& out) const { return m_data->GetToUri(out); }
    bool GetToTag(CQuorString& out) const { return m_data->GetToTag(out); }
    bool GetToHost(CQuorString& out) const { return m_data->GetToHost(out); }
    bool GetToUser(CQuorString& out) const { return m_data->GetToUser(out); }
    bool GetToUserDisplay(CQuorString& user, CQuorString& display) const
    {
        return m_data->GetToUserDisplay(user, display);
    }
    bool GetFromUserDisplay(CQuorString& user, CQuorString& display) const
    {
        return m_data->GetFromUserDisplay(user, display);
    }
    bool SetFrom(const char* text);
    bool SetFrom(const CQuorString& text);
    bool GetFromUri(CQuorString& out) const { return m_data->GetFromUri(out); }
    bool GetFromTag(CQuorString& out) const { return m_data->GetFromTag(out); }

    // --- Contact and Expires
    bool SetContact(const char* text);
    bool GetContact(CQuorString& out) const { return m_data->GetContact(out); }
    bool GetContactUser(CQuorString& out) const { return m_data->GetContactUser(out); }
    bool SetContactUser(const char* user, const char* extra);
    bool SetContactUserFrom(const char* nameAddr, const char* extra);
    bool BuildContact(const char* host, int port, const char* transport);
    int GetContactExpires() const { return m_data->GetContactExpires(); }
    int GetExpires() const { return m_data->GetExpires(); }
    bool SetExpires(int seconds);

    // --- CSeq
    bool SetCSeq(const char* text);
    bool GetCSeq(CQuorString& out) const { return m_data->GetCSeq(out); }
    bool SetCSeqNumber(const char* method, int number);
    bool SetCSeqNumberText(const char* method, const char* number);
    bool GetCSeqNumber(CQuorString& method, int& number) const { return m_data->GetCSeqNumber(method, number); }
    bool GetCSeqMethodNumber(CQuorString& method, CQuorString& number) const
    {
        return m_data->GetCSeqMethodNumber(method, number);
    }

    // --- body
    bool SetBody(const char* contentType, const char* body);
    // Over length bytes, zero bytes included.
    bool SetBody(const char* contentType, const void* bytes, int length);
    // As text, up to the first zero byte.
    bool GetBody(CQuorString& out) const { return m_data->GetBody(out); }
    // Every octet, as received or set.
    bool GetBody(CQuorDataBlock& out) const { return m_data->GetBody(out); }
    bool GetContentType(CQuorString& out) const { return m_data->GetContentType(out); }

    // --- Via and routes
    bool SetVias(const CQuorStringList& vias);
    bool GetVias(CQuorStringList& out) const { return m_data->GetVias(out); }
    bool BuildVia(const char* transport, const char* host, int port, const char* branch);
    bool SetViaReceived(const char* address, int port);
    // An empty branch is first replaced by a new one ("z9hG4bK..."), which
    // the caller's string then holds.
    bool SetBranch(CQuorString& branch);
    bool GetBranch(CQuorString& out) const { return m_data->GetBranch(out); }
    bool SetRecordRoutes(const CQuorStringList& routes);
    bool GetRecordRoutes(CQuorStringList& out) const { return m_data->GetRecordRoutes(out); }
    bool SetRoutes(const CQuorStringList& routes);

    // --- authentication
    bool SetAuthorization(const char* authorization, const char* proxyAuthorization);
    bool GetCredentials(CQuorString& username, CQuorString& realm, CQuorString& nonce, CQuorString& uri,
                        CQuorString& response) const
    {
        return m_data->GetCredentials(username, realm, nonce, uri, response);
    }
    // The qop, nc, cnonce and algorithm of a request's Authorization.
    bool GetCredentialQop(CQuorString& qop, CQuorString& nc, CQuorString& cnonce, CQuorString& algorithm) const
    {
        return m_data->GetCredentialQop(qop, nc, cnonce, algorithm);
    }
    bool GetChallenge(CQuorString& realm, CQuorString& qop, CQuorString& nonce, CQuorString& opaque) const
    {
        return m_data->GetChallenge(realm, qop, nonce, opaque);
    }
    // The challenge of a 401 or 407 says stale=true.
    bool IsChallengeStale() const { return m_data->IsChallengeStale(); }
    bool SetWwwAuthenticate(const char* text);
    // A WWW-Authenticate value whose realm is the host of the To, offering
    // qop auth, stale=true when asked; false when the To has no host.
    bool BuildDigestChallenge(const char* nonce, CQuorString& out, bool stale = false) const;

    // --- other headers
    bool SetAccept(const char* text);
    bool SetUserAgent(const char* text);
    bool GetUserAgent(CQuorString& out) const { return m_data->GetUserAgent(out); }
    bool SetMaxForwards(const char* text);
    bool SetRAck(const char* text);
    bool SetRSeq(const char* text);
    bool GetRSeq(CQuorString& out) const { return m_data->GetRSeq(out); }
    bool SetReferTo(const char* text);
    bool GetReferTo(CQuorString& out) const { return m_data->GetReferTo(out); }
    bool SetReferredBy(const char* text);
    bool GetReferredBy(CQuorString& out) const { return m_data->GetReferredBy(out); }
    bool SetSubscriptionState(const char* text);
    bool GetSubscriptionState(CQuorString& out) const { return m_data->GetSubscriptionState(out); }
    bool SetEvent(const char* text);
    bool GetEvent(CQuorString& out) const { return m_data->GetEvent(out); }
    bool SetRequire(const char* text);
    bool GetRequire(CQuorString& out) const { return m_data->GetRequire(out); }
    bool SetContentDisposition(const char* text);
    bool SetRequire100rel();
    bool IsRequire100rel() const { return m_data->IsRequire100rel(); }
    // False, nothing added, for an empty name or a name or value with a line break.
    bool AddCustomHeader(const char* name, const char* value);
    bool CheckAccept(CQuorString& error) const { return m_data->CheckAccept(error); }

    // --- tests
    bool IsRequest() const { return m_data->IsRequest(); }
    bool IsResponseTo(const char* method) const { return m_data->IsResponseTo(method); }
    bool HasAuthorization() const { return m_data->HasAuthorization(); }
    bool HasToTag() const { return m_data->HasToTag(); }
    bool IsContactExpiresZero() const { return m_data->IsContactExpiresZero(); }
    bool IsSupported100rel() const { return m_data->IsSupported100rel(); }

    bool IsAck() const { return IsMethod("ACK"); }
    bool IsBye() const { return IsMethod("BYE"); }
    bool IsCancel() const { return IsMethod("CANCEL"); }
    bool IsInfo() const { return IsMethod("INFO"); }
    bool IsInvite() const { return IsMethod("INVITE"); }
    bool IsMessage() const { return IsMethod("MESSAGE"); }
    bool IsNotify() const { return IsMethod("NOTIFY"); }
    bool IsOptions() const { return IsMethod("OPTIONS"); }
    bool IsPrack() const { return IsMethod("PRACK"); }
    bool IsPublish() const { return IsMethod("PUBLISH"); }
    bool IsRefer() const { return IsMethod("REFER"); }
    bool IsRegister() const { return IsMethod("REGISTER"); }
    bool IsSubscribe() const { return IsMethod("SUBSCRIBE"); }
    bool IsUpdate() const { return IsMethod("UPDATE"); }

    bool Is100() const { return GetStatusCode() == 100; }
    bool Is180() const { return GetStatusCode() == 180; }
    bool Is183() const { return GetStatusCode() == 183; }
    bool Is401() const { return GetStatusCode() == 401; }
    bool Is407() const { return GetStatusCode() == 407; }
    bool Is1xx() const { return IsClass(1); }
    bool Is2xx() const { return IsClass(2); }
    bool Is3xx() const { return IsClass(3); }
    bool Is4xx() const { return IsClass(4); }
    bool Is5xx() const { return IsClass(5); }
    bool Is6xx() const { return IsClass(6); }

    bool IsEventPresence() const;     // Event is "presence"
    bool IsEventRtcpXr() const;       // Event is "vq-rtcpxr"
    bool IsEventRefer() const;        // Event contains "refer", so "refer;id=17" counts

    // --- SDP
    bool GetOffer(COfferSDP& out) const;
    bool SetOffer(const COfferSDP& offer);
    COfferSDP& Offer() { return m_offer; }
    const COfferSDP& Offer() const { return m_offer; }
    // The body parsed in the calling thread's arena; valid for the current job.
    bool ParseBodySDP(sdp_body& out) const;
    // Codecs of the first audio stream (its telephone-event type left out);
    // false when the body is empty or does not parse.
    bool GetAudioCodecsSDP(CQuorCodecList& codecs) const;
    // SDES key of the first audio stream into the crypto state's remote half;
    // tag, when given, gets the tag of the accepted crypto line. False when
    // the body is empty or does not parse.
    bool GetCryptoSDP(CMediaCryptoSDES& crypto, unsigned* tag = nullptr) const;
    // The first audio stream's direction attribute, lower case; false when
    // the body does not parse or the stream names none.
    bool GetDirectionSDP(CQuorString& direction) const;

    // --- addresses
    bool GetSourceAddress(CQuorString& ip, int& port) const;
    bool CopySourceAddress(CPeerAddrSIP& out) const;
    bool SetAddress(const CPeerAddrSIP& peer);
    // A reply goes back where the request came from.
    bool SetAddressFrom(const CMsgSIP& other);
    bool SetNextHopUri(const char* uri);
    // The next-hop URI when set (kind 0), else the peer address (kind 1),
    // else kind -1 and false; transport 0 UDP, 1 TCP, 2 TLS.
    bool GetDestination(int& kind, int& transport, CQuorString& host, int& port, CPeerAddrSIP& peer) const;
    CTransportAddrSIP& TransportAddr() { return m_address; }
    const CTransportAddrSIP& TransportAddr() const { return m_address; }

    // --- responses outside a dialog
    // out becomes a response to this request: status and reason, Call-ID,
    // To (no tag added), From, Vias and CSeq copied, the To user as Contact
    // user, sent back to this request's peer address. False when the To does
    // not parse or there is no From.
    bool BuildResponse(int status, const char* reason, CMsgSIP& out) const;
    // This object as a newly made one, without a field set made and freed
    // when its own is unchanged and held by no other copy: the messages the
    // server builds go into objects their callers made for them.
    CMsgSIP& Renew();

    // For tests: whether this object holds the same field set as another.
    bool SharesFieldsWith(const CMsgSIP& other) const { return m_data == other.m_data; }
    bool IsModified() const { return m_modified; }

private:
    bool IsMethod(const char* method) const;
    bool IsClass(int hundred) const
    {
        const int code = GetStatusCode();
        return code >= hundred * 100 && code < hundred * 100 + 100;
    }
    // Marks the set as changed through this object and passes the result on.
    bool Changed(bool result)
    {
        m_modified = true;
        return result;
    }
    void TakeSet(CMsgDataSIP* set);

    bool m_modified = false;
    CMsgDataSIP* m_data = nullptr;
    COfferSDP m_offer;
    CTransportAddrSIP m_address;
};

// The extra headers (name and value) that the server core adds to every
// message of one kind. Used on the SIP server thread only.
class CCustomHeaderList {
public:
    CCustomHeaderList() = default;
    ~CCustomHeaderList() { Clear(); }
    CCustomHeaderList(const CCustomHeaderList&) = delete;
    CCustomHeaderList& operator=(const CCustomHeaderList&) = delete;

    // False, nothing added, for an empty name or a name or value with a line
    // break: such a pair could never be sent.
    bool Add(const char* name, const char* value);
    // Appends every name to names and every value to values, in list order.
    bool GetNamesValues(CQuorStringList& names, CQuorStringList& values) const;
    // The first pair of that name (ASCII case folded); an empty name never matches.
    bool Remove(const char* name);
    void Clear();
    int GetCount() const { return static_cast<int>(m_pairs.GetCount()); }

private:
    struct Pair {
        CQuorString name;
        CQuorString value;
    };
    CQuorList<Pair*> m_pairs;
};
