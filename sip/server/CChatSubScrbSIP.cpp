/*
 * Keeps presence subscriptions and carries SUBSCRIBE and NOTIFY between a subscriber, the host and
 * a target. An incoming SUBSCRIBE becomes a subscription found again by its Call-ID and is
 * announced to the host, which answers it through RespondSubscribe or sends it on under the same
 * id through SubscribeLine or SubscribeUser. The outgoing leg has a Call-ID of its own, so traffic
 * from the target is looked up in m_byOut and traffic from the subscriber in m_byIn. The id table
 * owns the objects; Tick drives the resends, and Expire deletes finished or aged subscriptions.
 */
#include "sip/server/CChatSubScrbSIP.h"

#include <atomic>
#include <vector>

#include "sip/message/sip_header_values.h"
#include "sip/message/sip_identifiers.h"
#include "sip/server/CCallTick.h"
#include "sip/server/CLineSIP.h"
#include "sip/server/CMainServerSIP.h"
#include "sip/server/CUserPool.h"
#include "sip/server/CUserSIP.h"
#include "sip/server/chat_address.h"
#include "sip/server/chat_answer.h"
#include "sip/server/sip_digest_check.h"

namespace {

// CSeq numbers must stay below 2^31, which also lets them fit the int that TakeCSeq returns.
constexpr std::uint32_t kCSeqEnd = 0x80000000u;
// Must equal the period at which Expire is called, since each call takes this much off every
// lifetime it ages.
constexpr int kExpirySeconds = 30;
constexpr const char* kAccept = "multipart/related, application/rlmi+xml, application/pidf+xml";

// Hands out the current number and stores its successor. 0x7fffffff is still handed out, and the
// counter then goes to 1. When another thread wins the exchange, value is reloaded and the
// successor worked out again, so no two callers share a number.
int TakeCSeq(std::atomic<std::uint32_t>& next)
{
    std::uint32_t value = next.load(std::memory_order_relaxed);
    std::uint32_t following;
    do {
        following = value + 1 >= kCSeqEnd || value == 0 ? 1 : value + 1;
    } while (!next.compare_exchange_weak(value, following, std::memory_order_relaxed));
    return static_cast<int>(value == 0 ? 1 : value);
}

bool UserOf(const char* nameAddr, CQuorString& user)
{
    CQuorString display;
    return sip_name_addr_get_user_display(nameAddr, user, display);
}

CQuorString TagOf(const char* nameAddr)
{
    CQuorString before, tag;
    sip_name_addr_split_tag(nameAddr, before, tag);
    return tag;
}

}  // namespace

// ---------------------------------------------------------------- resend schedule

void CChatSubScrbTick::StartSchedule(const CMsgSIP& request)
{
    m_resend = request;
    m_index = 0;
    m_elapsed = 0;
}

// The first entry is 0, so the first pass after StartSchedule already sends a copy. Passes 1 to 5
// match 0, 2, 4, 6 and 8; the sixth reads -1, stops the schedule and reports the timeout. The
// entries must be multiples of the step of 2, or the comparison with m_elapsed would never match.
void CChatSubScrbTick::Tick()
{
    if (m_index < 0)
        return;
    const int value = kSchedule[m_index];
    if (value == -1) {
        // The schedule is closed before the callback, so the timeout is reported once per
        // StartSchedule.
        m_index = -1;
        OnTimedOut();
        return;
    }
    if (value == m_elapsed) {
        ++m_index;
        // No copies over a stream transport; the schedule still runs to
        // its timeout.
        if (CCallTick::IsResentOnStep(m_resend))
            OnResend(m_resend);
    }
    m_elapsed += 2;
}

// ---------------------------------------------------------------- one subscription

void CChatSubScrbMsg::OnTimedOut()
{
    Fail(408, "Request Timeout");
}

// Does nothing for incoming or relayed subscriptions, whose outcome goes to the subscriber
// instead. For host-created ones m_done both prevents a second report and lets the next Expire
// remove the object.
void CChatSubScrbMsg::Fail(int status, const char* reason)
{
    if (!m_hostCreated)
        return;
    m_done = 1;
    CChatSubScrbRecv::PostSubscribeFailed(m_id, status, reason);
}

// ---------------------------------------------------------------- the pool

CChatSubScrbSIP::CChatSubScrbSIP(CMainServerSIP& server) : m_server(server) {}

CChatSubScrbSIP::~CChatSubScrbSIP()
{
    // The id table deletes the subscriptions once these indexes let go.
    m_byIn.RemoveAll();
    m_byOut.RemoveAll();
}

std::uint32_t CChatSubScrbSIP::NextIdValue()
{
    static std::atomic<std::uint32_t> next{18};
    return chatid::NextValue(next);
}

// Tries process-wide id values against the ids this pool holds. Callers must check for kNoId
// before creating a subscription.
std::uint32_t CChatSubScrbSIP::NextId() const
{
    return chatid::FreeId(&NextIdValue, [this](std::uint32_t id) { return m_byId.Contains(id); });
}

int CChatSubScrbSIP::NextSubscribeCSeq()
{
    static std::atomic<std::uint32_t> next{1713};
    return TakeCSeq(next);
}

int CChatSubScrbSIP::NextNotifyCSeq()
{
    static std::atomic<std::uint32_t> next{1367};
    return TakeCSeq(next);
}

// An index entry is dropped only when it points to this very object. A subscription whose
// SUBSCRIBE was never sent is not in m_byOut, and a host-created one has no incoming Call-ID. The
// id table must let go of the pointer before the delete.
void CChatSubScrbSIP::Remove(CChatSubScrbMsg* sub)
{
    if (!sub->m_inCallId.IsEmpty() && m_byIn.Lookup(sub->m_inCallId) == sub)
        m_byIn.RemoveKey(sub->m_inCallId);
    if (m_byOut.Lookup(sub->m_outCallId) == sub)
        m_byOut.RemoveKey(sub->m_outCallId);
    m_byId.Forget(sub->m_id);
    delete sub;
}

// ---------------------------------------------------------------- incoming SUBSCRIBE

bool CChatSubScrbSIP::Respond(CChatSubScrbMsg& sub, const CMsgSIP& request, int status, const char* reason,
                              const char* nonce, bool stale)
{
    CMsgSIP response;
    if (!chat_build_request_answer(request, status, reason, sub.m_localTag, nonce, sub.m_subscriber, response,
                                   stale))
        return false;
    // Provisional answers do not count: after a 100 the subscriber still waits for a final one, so
    // Expire must go on counting its sweeps.
    if (request.IsSubscribe() && status >= 200)
        sub.m_answered = 1;
    Send(response);
    return true;
}

// Handles first requests, refreshes and repeats with credentials alike. Malformed requests,
// unknown sources and foreign tags are dropped without an answer.
void CChatSubScrbSIP::OnSubscribe(const CMsgSIP& request)
{
    CQuorString callId, from, fromUser, to, toUser, method, number;
    request.GetCallId(callId);
    if (callId.IsEmpty() || !request.GetFromUri(from) || !UserOf(from, fromUser) ||
        !request.GetCSeqMethodNumber(method, number) || number.IsEmpty() || !request.GetToUri(to) || to.IsEmpty())
        return;
    const CQuorString fromTag = TagOf(from);

    CChatSubScrbMsg* sub = m_byIn.Lookup(callId);
    if (sub) {
        // A refresh comes from the subscriber: a Call-ID alone takes over no
        // subscription.
        if (!fromTag.Equals(sub->m_subscriberTag))
            return;
    } else {
        CUserSIP* user = nullptr;
        CLineSIP* line = nullptr;
        int sourceType = CMainServerSIP::kSourceNone;
        if (!m_server.ClassifySource(request, user, line, sourceType))
            return;
        const std::uint32_t id = NextId();
        if (id == kNoId)
            return;
        sub = new CChatSubScrbMsg;
        sub->m_id = id;
        sub->m_inCallId = callId;
        sub->m_subscriberTag = fromTag;
        sip_new_call_id(sub->m_outCallId);
        // The source is stored by name or line id, not by pointer, so the subscription does not
        // depend on how long the user or line object lives. Without a user, line must have been
        // filled by ClassifySource.
        if (user) {
            sub->m_sourceKind = CMainServerSIP::kSourceUser;
            sub->m_userName = user->GetName();
        } else {
            sub->m_sourceKind = CMainServerSIP::kSourceLine;
            sub->m_lineId = line->GetLineId();
        }
        m_byId.Add(id, sub);
        m_byIn.SetAtNew(callId, sub);
    }

    // From here on a refresh overwrites what the first request left, while the id, the nonces and
    // the outgoing leg stay. Clearing m_answered and the sweep count gives each new SUBSCRIBE its
    // own full waiting time.
    sub->m_done = 0;
    sub->m_subscriber.Assign(request.TransportAddr().GetPeerAddr());
    sub->m_subscribe = request;
    sub->m_kept = 1;
    sub->m_answered = 0;
    sub->m_unansweredSweeps = 0;

    CQuorString toTag;
    // A tag already in To is the one our side gave the dialog earlier, so it is adopted. Otherwise
    // one tag is made and reused for later requests without a tag, so that every answer names the
    // same dialog.
    if (request.GetToTag(toTag) && !toTag.IsEmpty()) {
        sub->m_localTag = toTag;
        sub->m_notifyFrom = to;
    } else {
        if (sub->m_localTag.IsEmpty())
            sip_new_tag(sub->m_localTag);
        sip_name_addr_add_tag(to, sub->m_localTag, sub->m_notifyFrom);
    }
    // NOTIFYs run against the direction of the SUBSCRIBE, so its From becomes their To and its To,
    // with our tag, their From.
    sub->m_notifyTo = from;
    sip_request_uri_normalize(from, sub->m_notifyUri);
    request.GetRecordRoutes(sub->m_routes);
    const int expires = request.GetExpires();
    // The 30 s on top keep the subscription past its Expires, leaving room for a late refresh.
    // Expires 600 gives 630: 21 sweeps bring it to 0, and the 22nd makes it negative and removes
    // it. A negative value from GetExpires selects the default of 3600.
    sub->m_lifetime = expires < 0 ? CChatSubScrbRecv::kLifetime : static_cast<std::int64_t>(expires) + 30;

    if (!request.HasAuthorization()) {
        sub->m_expiry = expires;
        request.GetToUser(toUser);
        OnSubscribeRequestIncoming(request, sub->m_id, sub->m_sourceKind, sub->m_expiry, sub->m_lineId,
                                   sub->m_userName, fromUser, toUser, from, to);
        return;
    }
    OnCredentials(*sub, request);
}

// Checks run from cheap to decisive: form, nonce, login, password. Success sends no answer here;
// the SUBSCRIBE stays open until the host, the target or Expire answers it.
void CChatSubScrbSIP::OnCredentials(CChatSubScrbMsg& sub, const CMsgSIP& request)
{
    CDigestCredentialsSIP cred;
    if (!cred.Read(request) || !cred.FitsRequest(request)) {
        Respond(sub, request, 403, "Forbidden");
        m_server.AuthFailure(request);
        return;
    }
    // Unknown, old or already used nonces get a new challenge.
    // The count is taken on a copy and kept only when the password passes.
    CDigestNonceSIP* nonce = sub.m_nonces.Find(cred.nonce);
    CDigestNonceSIP admitted;
    // A nonce that is not in the list counts as replayed, so it is challenged without the stale
    // flag; only kStale sets that flag.
    const CDigestNonceSIP::Admission admission =
        nonce ? (admitted = *nonce).Admit(cred) : CDigestNonceSIP::kReplayed;
    if (admission != CDigestNonceSIP::kAdmitted) {
        Respond(sub, request, 401, "Unauthorized", sub.m_nonces.Issue(), admission == CDigestNonceSIP::kStale);
        return;
    }
    // With no expected login or password there is nothing to compare against, and the request is
    // refused rather than let through.
    if (sub.m_expectedLogin.IsEmpty() || sub.m_expectedPassword.IsEmpty() ||
        !cred.user.EqualsNoCase(sub.m_expectedLogin)) {
        Respond(sub, request, 403, "Does not match");
        m_server.AuthFailure(request);
        return;
    }
    if (!cred.Check(sub.m_expectedPassword, "SUBSCRIBE")) {
        Respond(sub, request, 403, "Forbidden (Bad auth)");
        m_server.AuthFailure(request);
        return;
    }
    *nonce = admitted;
    m_server.AuthSuccess(request);
}

// Only a subscription with a kept incoming SUBSCRIBE can be answered; for a host-created one this
// ends in kErrorBuild.
bool CChatSubScrbSIP::RespondSubscribe(std::uint32_t id, int status, const char* reason)
{
    CChatSubScrbMsg* sub = m_byId.Find(id);
    if (!sub)
        return Fail(kErrorUnknownId);
    if (!sub->m_kept || !Respond(*sub, sub->m_subscribe, status, reason ? reason : ""))
        return Fail(kErrorBuild);
    return true;
}

// ---------------------------------------------------------------- outgoing SUBSCRIBE

std::uint32_t CChatSubScrbSIP::SubscribeLine(std::uint32_t id, CLineTableSIP& lines, std::uint32_t lineId,
                                             const char* target)
{
    CMsgSIP request;
    CQuorString login, password;
    int error = 0;
    // Addressing fills the request with From, To, request URI and destination. The line's user
    // name goes along as the Contact user in case From has none.
    const CLineSIP* line = chataddr::ThroughLine(lines, lineId, "", target, request, login, password, error);
    if (!line) {
        Fail(error);
        return kNoId;
    }
    return Subscribe(id, request, line->GetUserName(), login, password);
}

std::uint32_t CChatSubScrbSIP::SubscribeUser(std::uint32_t id, CUserPool& users, const char* userName,
                                             const char* target)
{
    CMsgSIP request;
    CQuorString login, password;
    int error = 0;
    if (!chataddr::ToUser(users, userName, "", target, request, login, password, error)) {
        Fail(error);
        return kNoId;
    }
    return Subscribe(id, request, "", login, password);
}

// Serves new host-created subscriptions, repeats, and incoming ones being relayed. In the last
// case the object exists already with m_hostCreated at 0, which later sends the target's answers
// on to the subscriber.
std::uint32_t CChatSubScrbSIP::Subscribe(std::uint32_t id, CMsgSIP& addressed, const char* contactUser,
                                         const char* login, const char* password)
{
    CChatSubScrbMsg* sub = nullptr;
    const bool created = id == kNoId;
    if (created) {
        id = NextId();
        if (id == kNoId) {
            Fail(kErrorBuild);
            return kNoId;
        }
        sub = new CChatSubScrbMsg;
        sub->m_id = id;
        sub->m_hostCreated = 1;
        sip_new_call_id(sub->m_outCallId);
        m_byId.Add(id, sub);
    } else {
        sub = m_byId.Find(id);
        if (!sub) {
            Fail(kErrorUnknownId);
            return kNoId;
        }
        // Keeps Expire from removing a finished subscription that is in use again, and allows a
        // new outcome to be reported.
        sub->m_done = 0;
    }
    // The dialog texts are taken once and then kept, so repeats go out with the same From tag, To
    // and URI. A refusal or an ended subscription clears the flag, and the next call starts over
    // with a new From tag, no remote tag and no routes.
    if (!sub->m_textsTaken) {
        CQuorString from, user;
        addressed.GetFromUri(from);
        sip_name_addr_add_new_tag(from, sub->m_from);
        addressed.GetToUri(sub->m_to);
        addressed.GetRequestUri(sub->m_requestUri);
        // A Contact whose user is the From user, or the addressing's own.
        if (UserOf(sub->m_from, user) && !user.IsEmpty())
            sub->m_contactUser = user;
        else
            sub->m_contactUser = contactUser ? contactUser : "";
        sub->m_login = login;
        sub->m_password = password;
        sub->m_remoteTag.Empty();
        sub->m_outRoutes.RemoveAll();
        sub->m_textsTaken = 1;
    }
    // The address is taken on every call, even when the texts are kept.
    sub->m_target.Assign(addressed.TransportAddr().GetPeerAddr());
    CMsgSIP sent;
    if (sub->m_from.IsEmpty() || !SendSubscribe(*sub, addressed.TransportAddr().GetPeerAddr(), sent)) {
        // Only an object made in this call is removed; an existing subscription survives a failed
        // send.
        if (created)
            Remove(sub);
        Fail(kErrorBuild);
        return kNoId;
    }
    // The outgoing Call-ID never changes, so one entry in m_byOut serves all later sends.
    if (!sub->m_sent) {
        sub->m_sent = 1;
        m_byOut.SetAtNew(sub->m_outCallId, sub);
    }
    if (created)
        sub->StartSchedule(sent);
    return id;
}

// Builds each SUBSCRIBE afresh with a new CSeq number. The copy returned in sent is what the
// schedule repeats, so resends keep the CSeq and branch of the original.
bool CChatSubScrbSIP::SendSubscribe(CChatSubScrbMsg& sub, const CPeerAddrSIP& destination, CMsgSIP& sent)
{
    CMsgSIP request;
    request.SetAddress(destination);
    // Once the target has given its tag, it must be in To, or the target would take a refresh for
    // a new subscription.
    const bool to =
        sub.m_remoteTag.IsEmpty() ? request.SetToUri(sub.m_to) : request.SetTo(sub.m_to, sub.m_remoteTag);
    if (!request.SetMethod("SUBSCRIBE") || !request.SetRequestUri(sub.m_requestUri) ||
        !request.SetFrom(sub.m_from) || !to || !request.SetCallId(sub.m_outCallId) ||
        !request.SetContactUser(sub.m_contactUser, "") || !request.SetEvent("presence"))
        return false;
    // A relay passes on the subscriber's own Expires, and leaves the header out when there was
    // none. Expires 0 ends the subscription, so no Accept is added below.
    if (sub.m_expiry >= 0)
        request.SetExpires(sub.m_expiry);
    CQuorString branch;
    if (!request.SetCSeqNumber("SUBSCRIBE", NextSubscribeCSeq()) || !request.SetBranch(branch) ||
        !request.SetMaxForwards("70") || !request.SetRoutes(sub.m_outRoutes))
        return false;
    if (sub.m_expiry != 0 && !request.SetAccept(kAccept))
        return false;
    Send(request);
    sent = request;
    return true;
}

void CChatSubScrbSIP::OnSubscribeResponse(const CMsgSIP& response)
{
    CQuorString callId, reason;
    response.GetCallId(callId);
    CChatSubScrbMsg* sub = m_byOut.Lookup(callId);
    if (!sub)
        return;
    // Any response, even a provisional one, shows that the request arrived, so resending stops.
    sub->StopSchedule();
    const int status = response.GetStatusCode();
    response.GetReasonPhrase(reason);
    if (status >= 200 && status < 300) {
        // An Expires of 0 confirms the end of the subscription, while a missing one still counts
        // as running.
        if (response.GetExpires() != 0) {
            CQuorString tag;
            if (response.GetToTag(tag) && !tag.IsEmpty())
                sub->m_remoteTag = tag;
            // Our route set towards the target is its Record-Route read backwards.
            CQuorStringList recorded;
            response.GetRecordRoutes(recorded);
            sub->m_outRoutes.RemoveAll();
            // For example, recorded A, B becomes the route B, A.
            for (auto* n = recorded.GetTail(); n; n = n->prev)
                sub->m_outRoutes.AddTail(n->value);
        } else {
            sub->m_textsTaken = 0;
        }
        if (sub->m_hostCreated && !sub->m_done) {
            sub->m_done = 1;
            PostSubscribeSuccess(sub->m_id);
        }
    } else if (status >= 200) {
        sub->m_textsTaken = 0;
        if (status >= 300 && status < 700 && sub->m_hostCreated && !sub->m_done)
            sub->Fail(status, reason);
    }
    // A relay's subscriber hears what the target said.
    if (!sub->m_hostCreated && sub->m_kept)
        Respond(*sub, sub->m_subscribe, status, reason);
}

// A relayed NOTIFY is not answered here. It is kept in m_lastNotify, and OnNotifyResponse answers
// it with whatever status the subscriber returns.
void CChatSubScrbSIP::OnTargetNotify(const CMsgSIP& request)
{
    CQuorString callId, from, fromUser, method, number;
    request.GetCallId(callId);
    CChatSubScrbMsg* sub = m_byOut.Lookup(callId);
    if (!sub || !request.GetFromUri(from) || from.IsEmpty() || !request.GetCSeqMethodNumber(method, number) ||
        number.IsEmpty())
        return;
    // Once the target's tag is known, only the target speaks on the dialog.
    if (!sub->m_remoteTag.IsEmpty() && !TagOf(from).Equals(sub->m_remoteTag))
        return;
    // Answers go to where the latest NOTIFY came from, which may differ from where the SUBSCRIBE
    // was sent.
    sub->m_target.Assign(request.TransportAddr().GetPeerAddr());
    sub->m_lastNotify = request;
    sub->m_notifyKept = 1;

    if (sub->m_hostCreated || sub->m_notifyTo.IsEmpty()) {
        // Nobody to relay to: we are the subscriber, and a NOTIFY left
        // unanswered would end the subscription at the target.
        CMsgSIP answer;
        if (chat_build_answer(request, 200, "OK", "", sub->m_target, answer))
            Send(answer);
        return;
    }
    UserOf(from, fromUser);
    CQuorString state, contentType, body;
    request.GetSubscriptionState(state);
    request.GetContentType(contentType);
    request.GetBody(body);
    // The relayed NOTIFY is a new request in the subscriber's dialog, with that dialog's Call-ID,
    // tags and routes and our own CSeq. Only the state, content type, body and From user come from
    // the target.
    CMsgSIP notify;
    notify.SetAddress(sub->m_subscriber);
    CQuorString branch;
    if (!notify.SetMethod("NOTIFY") || !notify.SetRequestUri(sub->m_notifyUri) ||
        !notify.SetFrom(sub->m_notifyFrom) || !notify.SetToUri(sub->m_notifyTo) ||
        !notify.SetContactUser(fromUser, "") ||
        !notify.SetCallId(sub->m_inCallId) || !notify.SetEvent("presence") ||
        !notify.SetCSeqNumber("NOTIFY", NextNotifyCSeq()) || !notify.SetBranch(branch) ||
        !notify.SetMaxForwards("70") || !notify.SetRoutes(sub->m_routes))
        return;
    if (!state.IsEmpty() && !notify.SetSubscriptionState(state))
        return;
    if (!body.IsEmpty() || !contentType.IsEmpty())
        if (!notify.SetBody(contentType, body))
            return;
    Send(notify);
}

// False means that the Call-ID belongs to no incoming subscription here. With no NOTIFY kept, the
// response is still taken but nothing is sent.
bool CChatSubScrbSIP::OnNotifyResponse(const CMsgSIP& response)
{
    CQuorString callId, reason;
    response.GetCallId(callId);
    CChatSubScrbMsg* sub = m_byIn.Lookup(callId);
    if (!sub)
        return false;
    if (!sub->m_notifyKept)
        return true;
    response.GetReasonPhrase(reason);
    CMsgSIP answer;
    if (chat_build_answer(sub->m_lastNotify, response.GetStatusCode(), reason, sub->m_localTag, sub->m_target,
                          answer))
        Send(answer);
    return true;
}

// ---------------------------------------------------------------- ticks

void CChatSubScrbSIP::Tick()
{
    // A timeout only marks its subscription done, so no entry leaves the table during this walk.
    m_byId.ForEach([](CChatSubScrbMsg* sub) { sub->Tick(); });
}

void CChatSubScrbSIP::Expire()
{
    // Removal waits until the walk is over, because Remove changes the table being walked.
    const std::vector<CChatSubScrbMsg*> ended = m_byId.Collect([this](CChatSubScrbMsg* sub) {
        if (sub->m_done)
            return true;
        // A SUBSCRIBE the host left unanswered through a whole sweep period
        // is refused, so the subscriber stops resending and does not wait.
        if (!sub->IsHostCreated() && sub->m_kept && !sub->m_answered && sub->m_unansweredSweeps++ >= 1)
            Respond(*sub, sub->m_subscribe, 403, "Forbidden");
        sub->m_lifetime -= kExpirySeconds;
        return sub->m_lifetime < 0;
    });
    for (CChatSubScrbMsg* sub : ended)
        Remove(sub);
}
