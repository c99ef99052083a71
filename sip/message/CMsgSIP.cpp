#include "sip/message/CMsgSIP.h"

#include <memory>
#include <optional>

#include "media/CMediaCryptoSDES.h"
#include "runtime/CQuorCodecList.h"
#include "sip/message/sdp_body.h"
#include "sip/message/sip_message.h"

namespace {

bool HasBreak(const char* text) { return sip_has_line_break(text) != 0; }

bool ListHasBreak(const CQuorStringList& list)
{
    for (auto* n = list.GetHead(); n; n = n->next) {
        if (HasBreak(n->value))
            return true;
    }
    return false;
}

}  // namespace

// --- lifecycle

CMsgSIP::CMsgSIP() { TakeSet(new CMsgDataSIP); }

CMsgSIP::CMsgSIP(const CMsgSIP& other)
    : m_modified(other.m_modified), m_offer(other.m_offer), m_address(other.m_address)
{
    other.m_data->AddRef();
    m_data = other.m_data;
}

CMsgSIP& CMsgSIP::operator=(const CMsgSIP& other)
{
    // The reference on the other set comes first: assigning a message to
    // itself, or to a copy sharing its set, must not destroy the set in use.
    CMsgDataSIP* set = other.m_data;
    set->AddRef();
    CMsgDataSIP::Release(m_data);
    m_data = set;
    m_modified = other.m_modified;
    m_offer = other.m_offer;
    m_address = other.m_address;
    return *this;
}

CMsgSIP::~CMsgSIP() { CMsgDataSIP::Release(m_data); }

CMsgSIP& CMsgSIP::AssignFrom(const CMsgSIP* other)
{
    if (other)
        *this = *other;
    return *this;
}

void CMsgSIP::TakeSet(CMsgDataSIP* set)
{
    set->AddRef();
    CMsgDataSIP::Release(m_data);
    m_data = set;
}

CMsgSIP& CMsgSIP::Renew()
{
    if (m_modified || m_data->GetRefCount() != 1)
        TakeSet(new CMsgDataSIP);
    m_modified = false;
    m_offer = COfferSDP();
    m_address = CTransportAddrSIP();
    return *this;
}

void CMsgSIP::Reset()
{
    // A set that another copy still holds is left to that copy even when
    // this object never changed it: the next message is built here, and a
    // kept copy (a request held for its answer, a queued send) must not see
    // it.
    if (!m_modified && m_data->GetRefCount() == 1)
        return;
    m_offer.AssignFrom(nullptr);
    TakeSet(new CMsgDataSIP);
    m_modified = false;
}

// --- whole message

bool CMsgSIP::Parse(const char* text) { return Changed(m_data->Parse(text)); }

bool CMsgSIP::Parse(const char* text, std::size_t length) { return Changed(m_data->Parse(text, length)); }

bool CMsgSIP::ToText(CQuorString& out) const { return m_data->ToText(out); }

bool CMsgSIP::PrepareBuildCopy(CMsgSIP& out) const
{
    // Everything is read before out changes: out may be this message.
    int kind = -1, transport = 0, port = 0;
    CQuorString host;
    CPeerAddrSIP peer;
    GetDestination(kind, transport, host, port, peer);
    CMsgDataSIP* clone = m_data->Clone();
    if (&out != this) {
        out.m_offer = m_offer;
        out.m_address = m_address;
    }
    out.TakeSet(clone);
    out.m_modified = true;
    out.m_offer.ResolveLocalAddress(host);
    out.m_offer.DropMediaChannel();
    return true;
}

bool CMsgSIP::BuildText(CQuorString& out)
{
    CQuorString contentType, body;
    if (m_offer.BuildBody(contentType, body))
        SetBody(contentType, body);
    return ToText(out);
}

// --- start line and identifiers

bool CMsgSIP::SetCallId(const char* text) { return !HasBreak(text) && Changed(m_data->SetCallId(text)); }
bool CMsgSIP::SetMethod(const char* text) { return !HasBreak(text) && Changed(m_data->SetMethod(text)); }
bool CMsgSIP::SetStatusCode(int code) { return Changed(m_data->SetStatusCode(code)); }
bool CMsgSIP::SetReasonPhrase(const char* text) { return !HasBreak(text) && Changed(m_data->SetReasonPhrase(text)); }
bool CMsgSIP::SetRequestUri(const char* text) { return !HasBreak(text) && Changed(m_data->SetRequestUri(text)); }

// --- To, From

bool CMsgSIP::SetTo(const char* text, const char* tag)
{
    return !HasBreak(text) && !HasBreak(tag) && Changed(m_data->SetTo(text, tag));
}

bool CMsgSIP::SetToUri(const char* text) { return !HasBreak(text) && Changed(m_data->SetToUri(text)); }
bool CMsgSIP::SetToUri(const CQuorString& text) { return !HasBreak(text) && Changed(m_data->SetToUri(text)); }
bool CMsgSIP::SetFrom(const char* text) { return !HasBreak(text) && Changed(m_data->SetFrom(text)); }
bool CMsgSIP::SetFrom(const CQuorString& text) { return !HasBreak(text) && Changed(m_data->SetFrom(text)); }

// --- Contact and Expires

bool CMsgSIP::SetContact(const char* text) { return !HasBreak(text) && Changed(m_data->SetContact(text)); }

bool CMsgSIP::SetContactUser(const char* user, const char* extra)
{
    return !HasBreak(user) && !HasBreak(extra) && Changed(m_data->SetContactUser(user, extra));
}

bool CMsgSIP::SetContactUserFrom(const char* nameAddr, const char* extra)
{
    return !HasBreak(nameAddr) && !HasBreak(extra) && Changed(m_data->SetContactUserFrom(nameAddr, extra));
}

bool CMsgSIP::BuildContact(const char* host, int port, const char* transport)
{
    return !HasBreak(host) && !HasBreak(transport) && Changed(m_data->BuildContact(host, port, transport));
}

bool CMsgSIP::SetExpires(int seconds) { return Changed(m_data->SetExpires(seconds)); }

// --- CSeq

bool CMsgSIP::SetCSeq(const char* text) { return !HasBreak(text) && Changed(m_data->SetCSeq(text)); }

bool CMsgSIP::SetCSeqNumber(const char* method, int number)
{
    return !HasBreak(method) && Changed(m_data->SetCSeqNumber(method, number));
}

bool CMsgSIP::SetCSeqNumberText(const char* method, const char* number)
{
    return !HasBreak(method) && !HasBreak(number) && Changed(m_data->SetCSeqNumberText(method, number));
}

// --- body (may hold line breaks: it follows the header block)

bool CMsgSIP::SetBody(const char* contentType, const char* body)
{
    return !HasBreak(contentType) && Changed(m_data->SetBody(contentType, body));
}

bool CMsgSIP::SetBody(const char* contentType, const void* bytes, int length)
{
    return !HasBreak(contentType) && Changed(m_data->SetBody(contentType, bytes, length));
}

// --- Via and routes

bool CMsgSIP::SetVias(const CQuorStringList& vias) { return !ListHasBreak(vias) && Changed(m_data->SetVias(vias)); }

bool CMsgSIP::BuildVia(const char* transport, const char* host, int port, const char* branch)
{
    return !HasBreak(transport) && !HasBreak(host) && !HasBreak(branch) &&
           Changed(m_data->BuildVia(transport, host, port, branch));
}

bool CMsgSIP::SetViaReceived(const char* address, int port)
{
    return !HasBreak(address) && Changed(m_data->SetViaReceived(address, port));
}

bool CMsgSIP::SetBranch(CQuorString& branch)
{
    if (HasBreak(branch))
        return false;
    if (branch.IsEmpty())
        sip_new_branch(branch);
    return Changed(m_data->SetBranch(branch));
}

bool CMsgSIP::SetRecordRoutes(const CQuorStringList& routes)
{
    return !ListHasBreak(routes) && Changed(m_data->SetRecordRoutes(routes));
}

bool CMsgSIP::SetRoutes(const CQuorStringList& routes)
{
    return !ListHasBreak(routes) && Changed(m_data->SetRoutes(routes));
}

// --- authentication

bool CMsgSIP::SetAuthorization(const char* authorization, const char* proxyAuthorization)
{
    return !HasBreak(authorization) && !HasBreak(proxyAuthorization) &&
           Changed(m_data->SetAuthorization(authorization, proxyAuthorization));
}

bool CMsgSIP::SetWwwAuthenticate(const char* text)
{
    return !HasBreak(text) && Changed(m_data->SetWwwAuthenticate(text));
}

bool CMsgSIP::BuildDigestChallenge(const char* nonce, CQuorString& out, bool stale) const
{
    out.Empty();
    CQuorString realm;
    if (!GetToHost(realm) || HasBreak(nonce))
        return false;
    return sip_build_www_authenticate(realm, nonce, out, stale);
}

// --- other headers

bool CMsgSIP::SetAccept(const char* text) { return !HasBreak(text) && Changed(m_data->SetAccept(text)); }
bool CMsgSIP::SetUserAgent(const char* text) { return !HasBreak(text) && Changed(m_data->SetUserAgent(text)); }
bool CMsgSIP::SetMaxForwards(const char* text) { return !HasBreak(text) && Changed(m_data->SetMaxForwards(text)); }
bool CMsgSIP::SetRAck(const char* text) { return !HasBreak(text) && Changed(m_data->SetRAck(text)); }
bool CMsgSIP::SetRSeq(const char* text) { return !HasBreak(text) && Changed(m_data->SetRSeq(text)); }
bool CMsgSIP::SetReferTo(const char* text) { return !HasBreak(text) && Changed(m_data->SetReferTo(text)); }
bool CMsgSIP::SetReferredBy(const char* text) { return !HasBreak(text) && Changed(m_data->SetReferredBy(text)); }
bool CMsgSIP::SetEvent(const char* text) { return !HasBreak(text) && Changed(m_data->SetEvent(text)); }
bool CMsgSIP::SetRequire(const char* text) { return !HasBreak(text) && Changed(m_data->SetRequire(text)); }
bool CMsgSIP::SetRequire100rel() { return Changed(m_data->SetRequire100rel()); }

bool CMsgSIP::SetSubscriptionState(const char* text)
{
    return !HasBreak(text) && Changed(m_data->SetSubscriptionState(text));
}

bool CMsgSIP::SetContentDisposition(const char* text)
{
    return !HasBreak(text) && Changed(m_data->SetContentDisposition(text));
}

bool CMsgSIP::AddCustomHeader(const char* name, const char* value)
{
    if (CQuorString::IsEmptyText(name) || HasBreak(name) || HasBreak(value))
        return false;
    return Changed(m_data->AddCustomHeader(name, value));
}

// --- tests

bool CMsgSIP::IsMethod(const char* method) const
{
    CQuorString own;
    m_data->GetMethod(own);
    return own.EqualsNoCase(method);
}

bool CMsgSIP::IsEventPresence() const
{
    CQuorString event;
    m_data->GetEvent(event);
    return event.EqualsNoCase("presence");
}

bool CMsgSIP::IsEventRtcpXr() const
{
    CQuorString event;
    m_data->GetEvent(event);
    return event.EqualsNoCase("vq-rtcpxr");
}

bool CMsgSIP::IsEventRefer() const
{
    CQuorString event;
    m_data->GetEvent(event);
    return event.ContainsNoCase("refer");
}

// --- SDP

bool CMsgSIP::GetOffer(COfferSDP& out) const
{
    out = m_offer;
    return true;
}

bool CMsgSIP::SetOffer(const COfferSDP& offer)
{
    m_offer = offer;
    return true;
}

bool CMsgSIP::GetDirectionSDP(CQuorString& direction) const
{
    if (const CMsgDataSIP::OfferRead* read = m_data->GetOfferRead()) {
        if (!read->sdp || !read->hasDirection)
            return false;
        direction = read->direction;
        return true;
    }
    sdp_body body;
    sdp_body_init(&body);
    const bool found = ParseBodySDP(body) && sdp_body_get_direction(&body, 0, direction);
    sdp_body_release(&body);
    return found;
}

bool CMsgSIP::ParseBodySDP(sdp_body& out) const
{
    CQuorString body;
    if (!GetBody(body))
        return false;
    return sdp_body_parse(&out, body);
}

bool CMsgSIP::GetAudioCodecsSDP(CQuorCodecList& codecs) const
{
    if (const CMsgDataSIP::OfferRead* read = m_data->GetOfferRead()) {
        int index = 0, payloadType = 0;
        for (int i = 0; read->sdp && read->codecs.GetAt(i, index, payloadType); ++i)
            codecs.Add(index, payloadType);
        return read->sdp;
    }
    sdp_body body;
    sdp_body_init(&body);
    if (!ParseBodySDP(body))
        return false;
    sdp_body_get_audio_codecs(&body, 0, codecs, nullptr);
    sdp_body_release(&body);
    return true;
}

bool CMsgSIP::GetCryptoSDP(CMediaCryptoSDES& crypto, unsigned* tag) const
{
    if (const CMsgDataSIP::OfferRead* read = m_data->GetOfferRead()) {
        if (!read->sdp)
            return false;
        if (tag)
            *tag = read->cryptoTag;
        crypto.SetRemote(read->cryptoState, read->cryptoKey);
        return true;
    }
    sdp_body body;
    sdp_body_init(&body);
    if (!ParseBodySDP(body))
        return false;
    sdp_body_get_audio_crypto(&body, 0, crypto, tag);
    sdp_body_release(&body);
    return true;
}

// --- addresses

bool CMsgSIP::GetSourceAddress(CQuorString& ip, int& port) const { return m_address.GetPeerAddr().GetAddrIP(ip, port); }

bool CMsgSIP::CopySourceAddress(CPeerAddrSIP& out) const
{
    out.CopyFrom(m_address.GetPeerAddr());
    return out.HasAddr();
}

bool CMsgSIP::SetAddress(const CPeerAddrSIP& peer)
{
    m_address.SetPeerAddr(peer);
    return true;
}

bool CMsgSIP::SetAddressFrom(const CMsgSIP& other) { return SetAddress(other.m_address.GetPeerAddr()); }

bool CMsgSIP::SetNextHopUri(const char* uri)
{
    if (HasBreak(uri))
        return false;
    m_address.SetNextHopUri(uri);
    return true;
}

bool CMsgSIP::GetDestination(int& kind, int& transport, CQuorString& host, int& port, CPeerAddrSIP& peer) const
{
    return m_address.ResolveTransport(kind, transport, host, port, peer);
}

// --- responses outside a dialog

bool CMsgSIP::BuildResponse(int status, const char* reason, CMsgSIP& out) const
{
    CQuorString to, toHost, from, user;
    GetToUri(to);
    // Host and user come from one reading of the To header: each reading
    // parses the whole name-addr.
    if (!m_data->GetToHostUser(toHost, user))
        return false;
    // An answer without a From is no response a peer can read.
    if (!GetFromUri(from) || from.IsEmpty())
        return false;

    CQuorString text;
    CQuorStringList vias;
    // Building into the request itself would read fields while they change:
    // only then is the response built aside.
    std::optional<CMsgSIP> aside;
    CMsgSIP& response = &out == this ? aside.emplace() : out.Renew();
    response.SetStatusCode(status);
    response.SetReasonPhrase(reason);
    GetCallId(text);
    response.SetCallId(text);
    // Every answer but 100 names its end of the would-be dialog (RFC 3261
    // section 8.2.6.2); a tag the request carries stays as it came.
    if (status != 100 && !HasToTag()) {
        CQuorString tag;
        sip_new_tag(tag);
        // On the heap, where the tagged To can keep the mark of the To the
        // writer wrote, and so be written without a parse.
        const auto tagged = std::make_unique<CQuorString>();
        sip_name_addr_add_tag(to, tag, *tagged);
        if (tagged->IsEmpty())
            response.SetToUri(to);
        else
            response.SetToUri(*tagged);
    } else {
        response.SetToUri(to);
    }
    GetFromUri(text);
    response.SetFrom(text);
    GetVias(vias);
    response.SetVias(vias);
    // The client finds its answer by where it came from (RFC 3261 section
    // 18.2.1, RFC 3581).
    CQuorString ip;
    int port = 0;
    if (GetSourceAddress(ip, port))
        response.SetViaReceived(ip, port);
    response.SetContactUser(user, "");
    GetCSeq(text);
    response.SetCSeq(text);
    response.SetAddressFrom(*this);
    if (aside)
        out = *aside;
    return true;
}

// --- CCustomHeaderList

bool CCustomHeaderList::Add(const char* name, const char* value)
{
    if (CQuorString::IsEmptyText(name) || HasBreak(name) || HasBreak(value))
        return false;
    m_pairs.AddTail(new Pair{CQuorString(name), CQuorString(value)});
    return true;
}

bool CCustomHeaderList::GetNamesValues(CQuorStringList& names, CQuorStringList& values) const
{
    for (auto* n = m_pairs.GetHead(); n; n = n->next) {
        names.AddTail(n->value->name);
        values.AddTail(n->value->value);
    }
    return true;
}

bool CCustomHeaderList::Remove(const char* name)
{
    if (CQuorString::IsEmptyText(name))
        return false;
    for (auto* n = m_pairs.GetHead(); n; n = n->next) {
        if (n->value->name.EqualsNoCase(name)) {
            delete n->value;
            m_pairs.RemoveAt(n);
            return true;
        }
    }
    return false;
}

void CCustomHeaderList::Clear()
{
    while (!m_pairs.IsEmpty())
        delete m_pairs.RemoveHead();
}
