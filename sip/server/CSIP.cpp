/*
 * Holds one side of a SIP dialog and writes its requests and responses. The state comes from a
 * received INVITE through SetupFromInvite, or from BuildInvite for an outgoing one, whose
 * responses then refine the remote party, route set and target. Request builders go through
 * StartRequest, which resets the message and fills in that shared state, so what they add has to
 * come after it. Responses go through BuildResponse in the same way.
 */
#include "sip/server/CSIP.h"

#include <memory>
#include <optional>

#include "sip/message/CStackBuildLibREC.h"
#include "sip/message/sip_header_values.h"
#include "sip/message/sip_identifiers.h"

namespace {

// CSeq and RSeq start at random below 2^30, so a dialog has 2^30 requests to
// go before a number would leave the 31 bits RFC 3261 section 8.1.1.5 allows.
std::int32_t SeedSequence() { return static_cast<std::int32_t>(sip_random32() & 0x3FFFFFFF) + 1; }

bool IsEmptyText(const char* text) { return CQuorString::IsEmptyText(text); }

// The URI of a route entry: the text between "<" and ">", or the whole text
// of an entry written without brackets; lower case.
CQuorString RouteUri(const char* entry)
{
    CQuorString text(entry);
    const int open = text.Find('<');
    if (open >= 0) {
        const int close = text.Find('>', open + 1);
        text = text.Mid(open + 1, close > open ? close - open - 1 : -1);
    }
    text.MakeLower();
    return text;
}

// A loose router puts the lr parameter in its URI (RFC 3261 section 19.1.1);
// ";lrx" is another parameter.
bool IsLooseRouter(const char* entry)
{
    const CQuorString uri = RouteUri(entry);
    // The character after each hit decides: in "sip:p;lrx;lr" the first hit is passed over and the
    // second, at the end of the text, counts. RouteUri has lowered the case, so ";LR" matches too.
    for (int at = uri.Find(";lr"); at >= 0; at = uri.Find(";lr", at + 1)) {
        const char next = uri.GetBuffer()[at + 3];
        if (next == 0 || next == ';' || next == '=' || next == '?')
            return true;
    }
    return false;
}

// The Replaces value as a URI header of Refer-To (RFC 3891 section 6).
CQuorString EscapeReplaces(const char* replaces)
{
    // Left bare, these characters would be read as part of the Refer-To URI itself. "a@h;to-tag=1"
    // becomes "a%40h%3Bto-tag%3D1"; null gives an empty text.
    CQuorString out;
    for (const char* p = replaces; p && *p; ++p) {
        switch (*p) {
        case '@': out += "%40"; break;
        case ';': out += "%3B"; break;
        case '=': out += "%3D"; break;
        default: {
            const char c[2] = {*p, 0};
            out += c;
        }
        }
    }
    return out;
}

}  // namespace

CSIP::CSIP(const char* callId) : m_cseq(SeedSequence()), m_callId(callId), m_rseq(SeedSequence())
{
    if (m_callId.IsEmpty())
        sip_new_call_id(m_callId);
    sip_new_tag(m_localTag);
}

CSIP::~CSIP() = default;

CQuorString CSIP::TagOf(const char* nameAddr)
{
    CQuorString before, tag;
    sip_name_addr_split_tag(nameAddr, before, tag);
    const int semicolon = tag.Find(';');
    if (semicolon >= 0)
        tag = tag.Left(semicolon);
    tag.Trim();
    return tag;
}

CQuorString CSIP::GetRemotePartyNoPort() const
{
    CQuorString out;
    if (!sip_name_addr_normalize(m_remoteParty, out))
        out = m_remoteParty;
    return out;
}

// Compares the number alone, whatever the method, so the ACK and CANCEL of an INVITE, which repeat
// its number, match as well.
bool CSIP::IsInviteCSeq(const CMsgSIP& request) const
{
    CQuorString method;
    int number = 0;
    return request.GetCSeqNumber(method, number) && number == m_inviteCSeq;
}

// Hands out the current number and then steps, so the seed itself is the first CSeq used. At
// 0x7FFFFFFF it stops rising, as one more step would overflow the signed value.
std::int32_t CSIP::NextCSeq()
{
    const std::int32_t n = m_cseq;
    if (m_cseq < 0x7FFFFFFF)
        ++m_cseq;
    return n;
}

// Steps before it returns, unlike NextCSeq: the first RSeq is the seed plus one, and m_rseq holds
// the last number given out.
std::int32_t CSIP::NextRSeq()
{
    if (m_rseq < 0x7FFFFFFF)
        ++m_rseq;
    return m_rseq;
}

// --- dialog set-up

bool CSIP::IsTargetUri(const char* nameAddr)
{
    CQuorString uri;
    return !CQuorString::IsEmptyText(nameAddr) && sip_request_uri_normalize(nameAddr, uri);
}

// True means a strict router comes first and m_remoteTarget has been set here, so the caller must
// leave it alone. A message without Record-Route leaves the route set as it was. The calling side
// passes reverse because it sees the proxies in the opposite order: a response listing P2, P1
// gives the route P1, P2.
bool CSIP::RouteSetFromRecordRoutes(const CMsgSIP& msg, bool reverse)
{
    CQuorStringList recordRoutes;
    if (!msg.GetRecordRoutes(recordRoutes) || recordRoutes.IsEmpty())
        return false;
    m_routeSet.RemoveAll();
    for (auto* n = recordRoutes.GetHead(); n; n = n->next) {
        if (reverse)
            m_routeSet.AddHead(n->value);
        else
            m_routeSet.AddTail(n->value);
    }
    m_routeList = m_routeSet;
    // A first entry that cannot be a request URI cannot be a strict router
    // either: its routes are kept and the Contact stays the target.
    if (IsLooseRouter(m_routeSet.GetHead()->value) || !IsTargetUri(m_routeSet.GetHead()->value))
        return false;
    // A strict router wants to see itself as the request URI; the remote
    // target travels last in the Route headers (RFC 3261 section 12.2.1.1).
    CQuorString contact;
    msg.GetContact(contact);
    if (!contact.IsEmpty())
        m_routeList.AddTail(contact);
    // With routes P1, P2 and Contact C the list becomes P2, C and requests are addressed to P1.
    m_remoteTarget = m_routeList.RemoveHead();
    return true;
}

// Takes the called side's state from a received INVITE. The CSeq and Contact are checked before
// any member changes, so false leaves the dialog as it was.
bool CSIP::SetupFromInvite(const CMsgSIP& invite)
{
    CQuorString method, contact;
    int number = 0;
    invite.GetContact(contact);
    if (!invite.GetCSeqNumber(method, number) || !IsTargetUri(contact))
        return false;

    CQuorString to, from, user;
    invite.GetToUser(user);
    m_contactUser = user;
    invite.GetToUri(to);
    if (invite.HasToTag()) {
        m_localParty = to;
    } else {
        sip_name_addr_add_tag(to, m_localTag, m_localParty);
    }
    invite.GetFromUri(from);
    m_remoteParty = from;
    m_inviteCSeq = number;
    if (!RouteSetFromRecordRoutes(invite, false))
        m_remoteTarget = contact;
    return true;
}

void CSIP::UpdateFromFinal(const CMsgSIP& response)
{
    CQuorString to, contact;
    response.GetToUri(to);
    if (!to.IsEmpty())
        m_remoteParty = to;
    const bool strict = RouteSetFromRecordRoutes(response, true);
    response.GetContact(contact);
    if (!strict && IsTargetUri(contact))
        m_remoteTarget = contact;
}

void CSIP::UpdateFromProvisional(const CMsgSIP& response)
{
    CQuorString to, contact;
    response.GetToUri(to);
    if (!to.IsEmpty())
        m_remoteParty = to;
    const bool strict = RouteSetFromRecordRoutes(response, true);
    response.GetContact(contact);
    // Without a route set the target stays the one the INVITE went to; the Contact is then adopted
    // from the final response.
    if (!strict && IsTargetUri(contact) && !m_routeSet.IsEmpty())
        m_remoteTarget = contact;
}

// --- matching

bool CSIP::MatchesRequest(const CMsgSIP& request) const
{
    CQuorString callId, toTag, fromTag;
    request.GetCallId(callId);
    if (!callId.Equals(m_callId))
        return false;
    request.GetFromTag(fromTag);
    if (!fromTag.Equals(GetRemoteTag()))
        return false;
    // A To tag has to be ours. Without one only an INVITE passes, since the first INVITE of a
    // dialog and its retransmissions carry none.
    if (request.GetToTag(toTag) && !toTag.IsEmpty())
        return toTag.Equals(GetLocalTag());
    return request.IsInvite();
}

// Responses repeat the From of our request, so our own tag is looked for there. The To tag is not
// compared: answers from several forked phones all match.
bool CSIP::MatchesResponse(const CMsgSIP& response) const
{
    CQuorString callId, fromTag;
    response.GetCallId(callId);
    response.GetFromTag(fromTag);
    return callId.Equals(m_callId) && fromTag.Equals(GetLocalTag());
}

// --- requests

void CSIP::StartRequest(CMsgSIP& msg, const char* method, CQuorString& branch)
{
    msg.Reset();
    msg.SetMethod(method);
    msg.SetMaxForwards("70");
    msg.SetRequestUri(m_remoteTarget);
    if (!m_routeSet.IsEmpty()) {
        // Taken from m_routeSet, not m_routeList: a strict first router has moved from the list to
        // the request URI, yet the request still has to go to it.
        msg.SetNextHopUri(m_routeSet.GetHead()->value);
        if (!m_routeList.IsEmpty())
            msg.SetRoutes(m_routeList);
    } else {
        msg.SetNextHopUri("");
    }
    msg.SetCallId(m_callId);
    msg.SetFrom(m_localParty);
    msg.SetTo(m_remoteParty, "");
    msg.SetContactUser(m_contactUser, "");
    msg.SetBranch(branch);
}

// Builds the first INVITE and also its repeat after a challenge, told apart by the credentials.
// The repeat reuses m_localParty with its tag, so a call without credentials must come first. It
// takes a new CSeq, and the To goes back to the given text, without a tag learnt from the
// rejecting response.
bool CSIP::BuildInvite(CMsgSIP& msg, const char* from, const char* to, const char* remoteTarget,
                       const char* authorization, const char* proxyAuthorization, const char* require,
                       const char* contactParams, CQuorString& branch)
{
    if (IsEmptyText(from) || IsEmptyText(to) || IsEmptyText(remoteTarget))
        return false;
    m_remoteTarget = remoteTarget;
    CQuorString party;
    if (!sip_name_addr_normalize(to, party))
        party = to;
    m_remoteParty = party;
    const bool withCredentials = !IsEmptyText(authorization) || !IsEmptyText(proxyAuthorization);
    if (!withCredentials) {
        // A new dialog attempt gets a new tag; a tag in the text given is not ours.
        CQuorString before, oldTag;
        sip_name_addr_split_tag(from, before, oldTag);
        sip_new_tag(m_localTag);
        sip_name_addr_add_tag(before, m_localTag, m_localParty);
    }
    if (m_contactUser.IsEmpty()) {
        CQuorString user, display;
        sip_name_addr_get_user_display(from, user, display);
        m_contactUser = user;
    }

    branch.Empty();
    StartRequest(msg, "INVITE", branch);
    m_inviteCSeq = NextCSeq();
    msg.SetCSeqNumber("INVITE", m_inviteCSeq);
    if (withCredentials)
        msg.SetAuthorization(authorization, proxyAuthorization);
    if (!IsEmptyText(require))
        msg.SetRequire(require);
    msg.SetContactUser(m_contactUser, contactParams ? contactParams : "");
    AddCustomHeaders(kInvite, msg);
    return true;
}

bool CSIP::BuildInviteRec(CMsgSIP& msg, const char* from, const char* to, const char* remoteTarget,
                          const char* authorization, const char* proxyAuthorization, CQuorString& branch)
{
    return BuildInvite(msg, from, to, remoteTarget, authorization, proxyAuthorization, "siprec", "+sip.src",
                       branch);
}

bool CSIP::BuildReInvite(CMsgSIP& msg, const char* fromUser, const char* fromDisplay, const char* authorization,
                         const char* proxyAuthorization, CQuorString& branch)
{
    // A new user or display name must not change the tag, or the peer could not match the request
    // to the dialog. The party is rebuilt on the old host and given the present tag.
    if (!IsEmptyText(fromUser)) {
        CQuorString host, user, display, party;
        int port = 0;
        if (sip_name_addr_get_host_user(m_localParty, host, port, user, display) && !host.IsEmpty()) {
            sip_name_addr_build(host, 0, fromUser, fromDisplay ? fromDisplay : "", party);
            const CQuorString tag = GetLocalTag();
            sip_name_addr_add_tag(party, tag.IsEmpty() ? m_localTag.GetBuffer() : tag.GetBuffer(), m_localParty);
        }
    }
    branch.Empty();
    StartRequest(msg, "INVITE", branch);
    msg.SetCSeqNumber("INVITE", NextCSeq());
    if (!IsEmptyText(authorization) || !IsEmptyText(proxyAuthorization))
        msg.SetAuthorization(authorization, proxyAuthorization);
    return true;
}

// Copies the CSeq number from the response, as an ACK repeats that of its INVITE and uses up no
// number of its own.
bool CSIP::BuildAck(CMsgSIP& msg, const CMsgSIP& response, const char* inviteBranch)
{
    CQuorString cseq, method, number, to;
    if (!response.GetCSeq(cseq) || cseq.GetLength() > kMaxAckCSeq || !response.GetCSeqMethodNumber(method, number))
        return false;
    // The ACK of a 2xx is a transaction of its own and starts with an empty branch; for any other
    // final answer it belongs to the INVITE's transaction and has to carry that branch.
    CQuorString branch(response.Is2xx() ? "" : inviteBranch);
    StartRequest(msg, "ACK", branch);
    msg.SetCSeqNumberText("ACK", number);
    response.GetToUri(to);
    msg.SetTo(to, "");
    return true;
}

// The server finds the INVITE to cancel by its branch, so an empty one is refused. The CSeq number
// is the INVITE's as well, not a new one.
bool CSIP::BuildCancel(CMsgSIP& msg, const char* inviteBranch)
{
    if (IsEmptyText(inviteBranch))
        return false;
    CQuorString branch(inviteBranch);
    StartRequest(msg, "CANCEL", branch);
    msg.SetCSeqNumber("CANCEL", m_inviteCSeq);
    // The first INVITE goes out without a To tag, but a provisional response may since have put
    // one into m_remoteParty; the CANCEL has to repeat the To as it was sent.
    CQuorString before, tag;
    sip_name_addr_split_tag(m_remoteParty, before, tag);
    msg.SetTo(before, "");
    AddCustomHeaders(kCancel, msg);
    return true;
}

bool CSIP::BuildBye(CMsgSIP& msg, const char* authorization, const char* proxyAuthorization, const char* bodyType,
                    const char* disposition, const char* body)
{
    CQuorString branch;
    StartRequest(msg, "BYE", branch);
    msg.SetCSeqNumber("BYE", NextCSeq());
    if (!IsEmptyText(authorization) || !IsEmptyText(proxyAuthorization))
        msg.SetAuthorization(authorization, proxyAuthorization);
    if (!IsEmptyText(body)) {
        msg.SetBody(bodyType ? bodyType : "", body);
        if (!IsEmptyText(disposition))
            msg.SetContentDisposition(disposition);
    }
    AddCustomHeaders(kBye, msg);
    return true;
}

bool CSIP::BuildByeRec(CMsgSIP& msg, const char* authorization, const char* proxyAuthorization,
                       const char* metadata)
{
    return BuildBye(msg, authorization, proxyAuthorization, kRecMetadataType, kRecDisposition, metadata);
}

bool CSIP::BuildPrack(CMsgSIP& msg, const CMsgSIP& provisional, const char* authorization,
                      const char* proxyAuthorization)
{
    CQuorString rseq, cseq, to;
    if (!provisional.GetRSeq(rseq) || !provisional.GetCSeq(cseq))
        return false;
    CQuorString branch;
    StartRequest(msg, "PRACK", branch);
    provisional.GetToUri(to);
    msg.SetTo(to, "");
    msg.SetCSeqNumber("PRACK", NextCSeq());
    CQuorString rack;
    // The RAck names the response being confirmed: RSeq 12 and CSeq "5 INVITE" give "12 5 INVITE".
    rack.Format("%s %s", rseq.GetBuffer(), cseq.GetBuffer());
    msg.SetRAck(rack);
    if (!IsEmptyText(authorization) || !IsEmptyText(proxyAuthorization))
        msg.SetAuthorization(authorization, proxyAuthorization);
    return true;
}

bool CSIP::BuildRefer(CMsgSIP& msg, const char* target, const char* replaces, const char* authorization,
                      const char* proxyAuthorization)
{
    if (IsEmptyText(target))
        return false;
    CQuorString referTo;
    // Without Replaces, a target holding "<" is used whole; any other is taken as a user at the
    // refer host or, when none is set, at the remote target's host and port.
    if (IsEmptyText(replaces)) {
        if (CQuorString(target).Find('<') >= 0) {
            referTo = target;
        } else if (!m_referHost.IsEmpty()) {
            sip_name_addr_build(m_referHost, m_referPort, target, "", referTo);
        } else {
            CQuorString host, user, display;
            int port = 0;
            if (!sip_name_addr_get_host_user(m_remoteTarget, host, port, user, display) || host.IsEmpty())
                return false;
            sip_name_addr_build(host, port, target, "", referTo);
        }
    } else {
        // The Replaces rides as a header of the Refer-To URI, which therefore
        // needs its angle brackets (RFC 3515 section 2.1).
        CQuorString uri(target);
        uri.Trim();
        // A closing bracket comes off so that the header lands inside; the format puts it back.
        // "<sip:b@h>" with Replaces "c;to-tag=2" gives "<sip:b@h?Replaces=c%3Bto-tag%3D2>".
        if (uri.GetLength() > 0 && uri.GetBuffer()[uri.GetLength() - 1] == '>')
            uri = uri.Left(uri.GetLength() - 1);
        if (uri.Find('<') < 0)
            uri = "<" + uri;
        referTo.Format("%s?Replaces=%s>", uri.GetBuffer(), EscapeReplaces(replaces).GetBuffer());
    }
    CQuorString branch;
    StartRequest(msg, "REFER", branch);
    msg.SetCSeqNumber("REFER", NextCSeq());
    msg.SetReferTo(referTo);
    msg.SetReferredBy(m_localParty);
    if (!IsEmptyText(authorization) || !IsEmptyText(proxyAuthorization))
        msg.SetAuthorization(authorization, proxyAuthorization);
    AddCustomHeaders(kRefer, msg);
    return true;
}

// One NOTIFY with a fixed 200 OK fragment also ends the subscription the REFER created. The id is
// that REFER's CSeq number, by which the peer tells several transfers apart.
bool CSIP::BuildReferNotify(CMsgSIP& msg, int referCSeq)
{
    CQuorString branch, event;
    StartRequest(msg, "NOTIFY", branch);
    msg.SetCSeqNumber("NOTIFY", NextCSeq());
    event.Format("refer;id=%d", referCSeq);
    msg.SetEvent(event);
    msg.SetSubscriptionState("terminated;reason=noresource");
    msg.SetBody("message/sipfrag;version=2.0", "SIP/2.0 200 OK");
    return true;
}

// --- responses

bool CSIP::BuildResponse(CMsgSIP& msg, const CMsgSIP& request, int status, const char* reason,
                         const char* contact, const char* wwwAuthenticate)
{
    CQuorString cseq, method, number;
    if (!request.GetCSeq(cseq) || !request.GetCSeqMethodNumber(method, number))
        return false;

    CQuorString text, user;
    CQuorStringList vias;
    // The request may be msg itself: the response is then built aside. A
    // copy sharing msg's fields is safe, as msg renewed holds a set of its
    // own.
    std::optional<CMsgSIP> aside;
    CMsgSIP& response = &msg == &request ? aside.emplace() : msg.Renew();
    response.SetStatusCode(status);
    response.SetReasonPhrase(reason);
    request.GetCallId(text);
    response.SetCallId(text);
    request.GetToUri(text);
    // A 100 gets no tag, and a tag the request brought stays. Other answers add m_localTag, so
    // that the peer sees one dialog across them.
    if (status == 100 || request.HasToTag()) {
        response.SetToUri(text);
    } else {
        // On the heap, where the tagged To can keep the mark of the To the
        // writer wrote, and so be written without a parse.
        const auto tagged = std::make_unique<CQuorString>();
        sip_name_addr_add_tag(text, m_localTag, *tagged);
        response.SetToUri(*tagged);
    }
    if (status == 183)
        response.AddCustomHeader("P-Early-Media", "sendrecv");
    // A reliable provisional takes a new RSeq on each build, so a retransmission has to send the
    // built message again, not build another.
    if ((status == 180 || status == 183) && request.IsSupported100rel()) {
        CQuorString rseq;
        rseq.Format("%d", NextRSeq());
        response.SetRSeq(rseq);
        response.SetRequire100rel();
    }
    request.GetFromUri(text);
    response.SetFrom(text);
    request.GetVias(vias);
    response.SetVias(vias);
    CQuorString ip;
    int port = 0;
    if (request.GetSourceAddress(ip, port))
        response.SetViaReceived(ip, port);
    if (!m_routeSet.IsEmpty())
        response.SetRecordRoutes(m_routeSet);
    // A colon tells a URI from a user name: "sip:200@h" is bracketed and used as given, while
    // "200" is set as the Contact's user.
    if (!IsEmptyText(contact) && CQuorString(contact).Find(':') >= 0) {
        // A whole URI (the target of a redirection) is the Contact itself.
        CQuorString value(contact);
        if (value.Find('<') < 0)
            value = "<" + value + ">";
        response.SetContact(value);
    } else if (!IsEmptyText(contact)) {
        response.SetContactUser(contact, "");
    } else {
        request.GetToUser(user);
        response.SetContactUser(user, "");
    }
    // 487 ends the INVITE even when built from the CANCEL: a CSeq "7 CANCEL" is answered as "7
    // INVITE".
    if (status == 487)
        response.SetCSeqNumberText("INVITE", number);
    else
        response.SetCSeq(cseq);
    if (!IsEmptyText(wwwAuthenticate))
        response.SetWwwAuthenticate(wwwAuthenticate);
    response.SetAddressFrom(request);
    // Copied back last, as request is msg here and was still being read by the call above.
    if (aside)
        msg = *aside;
    return true;
}

bool CSIP::BuildCallResponse(CMsgSIP& msg, const CMsgSIP& request, int status, const char* reason,
                             const char* contact)
{
    if (!BuildResponse(msg, request, status, reason, contact, ""))
        return false;
    // Added after BuildResponse, which renews msg and would drop them.
    AddCustomHeaders(kCallResponse, msg);
    return true;
}

bool CSIP::BuildAnswerOk(CMsgSIP& msg, const CMsgSIP& request, const char* contact)
{
    if (!BuildResponse(msg, request, 200, "OK", contact, ""))
        return false;
    AddCustomHeaders(kAnswer, msg);
    return true;
}
