/*
 * Receives and sends SIP MESSAGE requests for one server start, with text or typing notices as the
 * body. A received request becomes an entry found by key for its retransmissions, by id for the
 * host's answer, and by nonce once it was challenged; the entry's state decides what a repeated
 * request is told. A sent one is built anew under a fresh CSeq for the first try and for each
 * answered challenge, and responses find it through the CSeq and the To user. The id tables own
 * the entries, while the key and nonce maps hold plain pointers that must be removed before an
 * entry is deleted. TickSend drives resends and time-outs, and Sweep retires entries after two
 * passes.
 */
#include "sip/server/CChatMsgSIP.h"

#include <atomic>
#include <cstring>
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

constexpr std::uint32_t kCSeqEnd = 0x80000000u;     // CSeq numbers stay below 2^31
// What the host's text gets for a zero byte of a received body (U+FFFD in
// UTF-8): its event carries zero-terminated text, and a text cut at the
// zero byte would lose the rest of the message without a sign.
constexpr const char* kReplacement = "\xEF\xBF\xBD";

// ClassifyBody looks for the state element as literal text, so a receiver running this code
// recognises the notice only while the element is written without inner spaces.
const char kTypingActive[] =
    "<?xml version='1.0' encoding='UTF-8'?>\r\n"
    "<isComposing xmlns=\"urn:ietf:params:xml:ns:im-iscomposing\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\r\n"
    "    <state>active</state>\r\n"
    "    <contenttype>text/html</contenttype>\r\n"
    "    <refresh>10</refresh>\r"
    "</isComposing>";

const char kTypingIdle[] =
    "<?xml version='1.0' encoding='UTF-8'?>\r\n"
    "<isComposing xmlns=\"urn:ietf:params:xml:ns:im-iscomposing\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\r\n"
    "    <state>idle</state>\r\n"
    "    <contenttype>text/html</contenttype>\n"
    "</isComposing>";

// False when no user can be read from the address; both request handlers then drop the request
// unanswered.
bool UserOf(const CQuorString& nameAddr, CQuorString& user)
{
    CQuorString display;
    return sip_name_addr_get_user_display(nameAddr, user, display);
}

}  // namespace

// ---------------------------------------------------------------- received messages

CChatMsgRecv::CChatMsgRecv(std::uint32_t id, const char* key, const CPeerAddrSIP& source) : m_id(id), m_key(key)
{
    // The address is copied because the host may answer long after the request object is gone, and
    // answers to retransmissions go to this address as well.
    m_source.Assign(source);
    sip_new_tag(m_toTag);
}

// ---------------------------------------------------------------- resend timing

void CChatMsgSendTick::StartResend(const CMsgSIP& request)
{
    // Runs again for each new CSeq of the same message: it replaces the request to repeat,
    // restarts the count and undoes an earlier StopResend, so a request carrying credentials gets
    // the full waiting time again.
    m_request = request;
    m_count = kCountStart;
    m_stopped = 0;
}

void CChatMsgSendTick::Tick()
{
    if (m_stopped)
        return;
    // The count starts at -2 and grows by 2 a pass, so eleven passes (-2, 0, ... 18) may resend
    // and the twelfth finds 20 and times out. At one pass every 2 s that is 22 to 24 s after the
    // send, depending on when the first pass falls.
    if (m_count >= kCountEnd) {
        // Stopped before the report, so later passes return at once; the entry itself stays in the
        // table until Sweep removes it.
        m_stopped = 1;
        OnTimedOut();
        return;
    }
    // Over a stream transport the MESSAGE went once (no copies over TCP or
    // TLS); the count goes on, so the timeout still comes at the same tick.
    if (CCallTick::IsResentOnStep(m_request))
        OnResend(m_request);
    m_count += 2;
}

// ---------------------------------------------------------------- sent messages

CChatMsgSend::CChatMsgSend(CChatMsgSIP* owner, std::uint32_t id, int kind, const char* text)
    : m_owner(owner), m_id(id), m_kind(kind), m_text(text)
{
}

void CChatMsgSend::OnTimedOut()
{
    // Status -1 stands for no SIP status, since no response led to this outcome.
    Report(103, -1, "Fail to send chat msg (time out)");
}

void CChatMsgSend::OnResend(const CMsgSIP& request)
{
    // The stored request goes out unchanged, with its CSeq and branch, so the peer can recognise
    // it as a retransmission; a new CSeq comes only from SendRequest.
    Send(request);
}

void CChatMsgSend::Report(int outcome, int status, const char* reason)
{
    // The first outcome other than 102 closes the message, and whatever comes later is dropped.
    // For example a 180 gives 102, a 200 then gives 100, and a time-out or a late 486 after that
    // reaches nobody.
    if (m_done)
        return;
    if (outcome != 102)
        m_done = 1;
    m_owner->PostChatStatus(m_id, outcome, m_kind, status, reason ? reason : "", m_text);
}

// ---------------------------------------------------------------- the chat object

CChatMsgSIP::CChatMsgSIP(CMainServerSIP& server) : m_server(server)
{
    // Drawn once and put in each MESSAGE this object sends; the requests differ by CSeq, and
    // OnResponse discards answers with another Call-ID.
    sip_new_call_id(m_callId);
}

CChatMsgSIP::~CChatMsgSIP()
{
    // The id tables delete the messages once these indexes let go of them.
    m_recvByKey.RemoveAll();
    m_sendByKey.RemoveAll();
    // Nonce entries point at received messages without owning them, so this frees the entries
    // alone.
    m_nonces.RemoveAll();
}

// The counter is one static for all chat objects of the process, so two servers get different ids
// until the 32 bits wrap. After a wrap NextId checks only the tables of its own object.
std::uint32_t CChatMsgSIP::NextIdValue()
{
    static std::atomic<std::uint32_t> next{1};
    return chatid::NextValue(next);
}

std::uint32_t CChatMsgSIP::NextId() const
{
    // Received and sent messages share one id space: the host answers a
    // received message by its id and hears of a sent one by its id.
    return chatid::FreeId(&NextIdValue, [this](std::uint32_t id) {
        return m_recvById.Contains(id) || m_sendById.Contains(id);
    });
}

int CChatMsgSIP::NextCSeq()
{
    // A plain fetch_add could not wrap to 1 in the same atomic step, hence the exchange loop. The
    // first call returns 163 and stores 164; with 2147483647 stored, the call returns that number
    // and stores 1. A failed exchange reloads value, so the successor is computed again from what
    // another thread left.
    static std::atomic<std::uint32_t> next{163};
    std::uint32_t value = next.load(std::memory_order_relaxed);
    std::uint32_t following;
    do {
        following = value + 1 >= kCSeqEnd || value == 0 ? 1 : value + 1;
    } while (!next.compare_exchange_weak(value, following, std::memory_order_relaxed));
    return static_cast<int>(value == 0 ? 1 : value);
}

int CChatMsgSIP::ClassifyBody(const char* contentType, const char* body)
{
    const CQuorString type(contentType ? contentType : "");
    const CQuorString text(body ? body : "");
    // The typing type is tested first, and a document with neither state ends as 103 instead of
    // falling through to the text test. Types match as a part of the header, ignoring case:
    // "Text/Plain; charset=utf-8" gives 102. A null type or body counts as empty.
    if (type.ContainsNoCase("im-iscomposing+xml")) {
        if (text.ContainsNoCase("<state>active</state>"))
            return CChatMsgSend::kKindTypingActive;
        if (text.ContainsNoCase("<state>idle</state>"))
            return CChatMsgSend::kKindTypingIdle;
        return 103;
    }
    if (type.ContainsNoCase("text/"))
        return CChatMsgSend::kKindText;
    return 103;
}

CQuorString CChatMsgSIP::BodyText(const CMsgSIP& request)
{
    CQuorDataBlock bytes;
    request.GetBody(bytes);
    const std::uint8_t* data = bytes.GetData();
    const int length = bytes.GetLength();
    int zeros = 0;
    for (int i = 0; i < length; ++i)
        zeros += data[i] == 0 ? 1 : 0;
    // One buffer of the final size: a body of many zero bytes costs one pass.
    const int extra = static_cast<int>(std::strlen(kReplacement)) - 1;
    CQuorString text;
    // The replacement is three bytes for one, so extra is 2: the body 'a', 0, 'b' has length 3 and
    // one zero, which makes 3 + 1 * 2 = 5 bytes. If no buffer is given, the copy loop does not
    // run.
    char* out = text.AllocBuffer(length + zeros * extra);
    for (int i = 0; out && i < length; ++i) {
        if (data[i] != 0) {
            *out++ = static_cast<char>(data[i]);
            continue;
        }
        for (const char* r = kReplacement; *r; ++r)
            *out++ = *r;
    }
    return text;
}

const char* CChatMsgSIP::TypingDocument(int kind)
{
    if (kind == CChatMsgSend::kKindTypingActive)
        return kTypingActive;
    if (kind == CChatMsgSend::kKindTypingIdle)
        return kTypingIdle;
    // SendRequest asks only for kinds other than text, and StartSend lets in just the three known
    // kinds, so this null does not reach SetBody.
    return nullptr;
}

// ---------------------------------------------------------------- receiving

void CChatMsgSIP::OnRequest(const CMsgSIP& request)
{
    // The two paths find their message differently: a request repeated with credentials normally
    // has a new CSeq and so another key, which leaves the nonce as the link to the message it
    // belongs to.
    if (request.HasAuthorization())
        OnCredentials(request);
    else
        OnPlainRequest(request);
}

void CChatMsgSIP::OnPlainRequest(const CMsgSIP& request)
{
    CQuorString from, fromUser, method, number, callId;
    if (!request.GetFromUri(from) || !UserOf(from, fromUser))
        return;
    if (!request.GetCSeqMethodNumber(method, number) || number.IsEmpty())
        return;
    request.GetCallId(callId);
    CQuorString lowerUser(fromUser);
    lowerUser.MakeLower();
    CQuorString key;
    // CSeq 7 from user Alice with Call-ID x1 gives "7-alice-x1". Only the user is lowered; the
    // Call-ID keeps its case, as SIP compares it exactly.
    key.Format("%s-%s-%s", number.GetBuffer(), lowerUser.GetBuffer(), callId.GetBuffer());

    CChatMsgRecv* message = m_recvByKey.Lookup(key);
    if (!message) {
        CUserSIP* user = nullptr;
        CLineSIP* line = nullptr;
        int sourceType = CMainServerSIP::kSourceNone;
        // An unclassified source gets no answer and leaves no entry. A true result must come with
        // a user or a line, because the branch without a user reads line unchecked.
        if (!m_server.ClassifySource(request, user, line, sourceType))
            return;
        const std::uint32_t id = NextId();
        // With no free id nothing has been stored yet, so a retransmission is handled as a new
        // message and tries again.
        if (id == kNoId)
            return;
        message = new CChatMsgRecv(id, key, request.TransportAddr().GetPeerAddr());
        if (user) {
            message->m_sourceKind = CMainServerSIP::kSourceUser;
            message->m_userName = user->GetName();
        } else {
            message->m_sourceKind = CMainServerSIP::kSourceLine;
            message->m_lineId = line->GetLineId();
        }
        // The id table takes ownership and the key map holds the same pointer; RemoveReceived has
        // to undo both.
        m_recvById.Add(id, message);
        m_recvByKey.SetAtNew(key, message);
    }

    switch (message->m_state) {
    case CChatMsgRecv::kStateNew: {
        // The copy is what the host's later answer is built from. Request, kept flag and state are
        // set before the host is told, so an answer given from within the event finds them ready
        // and its new state is not overwritten afterwards.
        message->m_request = request;
        message->m_kept = 1;
        message->m_state = CChatMsgRecv::kStateWaiting;
        CQuorString contentType, to, toUser;
        request.GetContentType(contentType);
        const CQuorString body = BodyText(request);
        const int kind = ClassifyBody(contentType, body);
        // Other bodies reach nobody (the host has no event for them): the
        // sender must not resend them in vain.
        if (kind == 103) {
            // Reject stores the 480 in the entry, so a retransmission gets it from the switch
            // without its body being classified again.
            Reject(*message, request, kTemporarilyUnavailable, "Temporarily Unavailable");
            return;
        }
        request.GetToUri(to);
        request.GetToUser(toUser);
        OnChatMessageIncoming(request, message->m_id, kind, message->m_sourceKind, message->m_lineId,
                              message->m_userName, fromUser, toUser, from, to, body);
        break;
    }
    // From here on a known message was sent again, perhaps because our answer was lost: the stored
    // decision is repeated and the host hears nothing new.
    case CChatMsgRecv::kStateAccepted:
        Respond(*message, request, 202, "Accepted");
        break;
    case CChatMsgRecv::kStateRejected:
        Respond(*message, request, message->m_rejectStatus, message->m_rejectReason);
        break;
    // Each repeat draws a new nonce while the earlier ones stay valid until swept, so one message
    // can have several entries in m_nonces.
    case CChatMsgRecv::kStateChallenged:
        Challenge(*message);
        break;
    default:
        // Still with the host.
        break;
    }
}

void CChatMsgSIP::OnCredentials(const CMsgSIP& request)
{
    // Without a From or a CSeq there is nobody to answer, as without credentials.
    CQuorString from, fromUser, method, number;
    if (!request.GetFromUri(from) || !UserOf(from, fromUser) || !request.GetCSeqMethodNumber(method, number) ||
        number.IsEmpty())
        return;
    CDigestCredentialsSIP cred;
    if (!cred.Read(request) || !cred.FitsRequest(request)) {
        CMsgSIP answer;
        // No message is known at this point, so there is no kept To tag or source to use, and the
        // answer is built directly from the request instead of through Respond.
        if (request.BuildResponse(403, "Forbidden", answer))
            Send(answer);
        return;
    }
    // Finds only nonces that Challenge entered and Sweep has not yet dropped; with any other the
    // request ends here without an answer.
    NonceEntry* entry = m_nonces.LookupPtr(cred.nonce);
    if (!entry)
        return;
    CChatMsgRecv& message = *entry->message;
    // A decided message repeats its answer before the credentials are looked at. Otherwise a
    // retransmission would bring a nonce count already seen and be challenged again after it was
    // accepted.
    if (message.m_state == CChatMsgRecv::kStateAccepted) {
        Respond(message, request, 202, "Accepted");
        return;
    }
    if (message.m_state == CChatMsgRecv::kStateRejected) {
        Respond(message, request, message.m_rejectStatus, message.m_rejectReason);
        return;
    }
    // The host's login is compared ignoring case. An empty login matches nobody; without that
    // test, credentials with an empty user would equal it.
    if (message.m_login.IsEmpty() || !cred.user.EqualsNoCase(message.m_login)) {
        Reject(message, request, 403, "Does not match");
        m_server.AuthFailure(request);
        return;
    }
    // An old nonce or an answer seen before: the sender is asked again. The
    // count is kept only when the password passes.
    CDigestNonceSIP admitted = entry->state;
    if (const CDigestNonceSIP::Admission admission = admitted.Admit(cred);
        admission != CDigestNonceSIP::kAdmitted) {
        // The stale flag tells the sender that only the nonce was too old, so its program can
        // retry with the same password without asking the person again.
        Challenge(message, admission == CDigestNonceSIP::kStale);
        return;
    }
    // The method goes into the digest hash, so an answer computed for another request type does
    // not pass. A failure here is final: the message becomes rejected, and later requests with one
    // of its nonces get the stored 403.
    if (!cred.Check(message.m_password, "MESSAGE")) {
        Reject(message, request, 403, "Forbidden (Bad auth)");
        m_server.AuthFailure(request);
        return;
    }
    entry->state = admitted;
    message.m_state = CChatMsgRecv::kStateAccepted;
    Respond(message, request, 202, "Accepted");
    m_server.AuthSuccess(request);
}

bool CChatMsgSIP::Respond(CChatMsgRecv& message, const CMsgSIP& request, int status, const char* reason,
                          const char* nonce, bool stale)
{
    // The request is a parameter because a SIP response repeats headers of the very request it
    // answers, and a retry with credentials differs from the kept one. The To tag and the source
    // come from the entry and stay the same.
    CMsgSIP response;
    if (!chat_build_request_answer(request, status, reason, message.m_toTag, nonce, message.m_source, response,
                                   stale))
        return false;
    Send(response);
    // True means built and handed to Send; whether it went out is not reported.
    return true;
}

bool CChatMsgSIP::Challenge(CChatMsgRecv& message, bool stale)
{
    CQuorString nonce;
    sip_new_nonce(nonce);
    // The 401 is built first, so on failure neither the state nor the nonce map has changed.
    if (!Respond(message, message.m_request, 401, "Unauthorized", nonce, stale))
        return false;
    message.m_state = CChatMsgRecv::kStateChallenged;
    // The count must equal the entries pointing at this message, because Sweep deletes a message
    // only at zero. It therefore grows only when the entry really went in.
    if (m_nonces.SetAtNew(nonce, NonceEntry{&message, 0, CDigestNonceSIP(nonce)}))
        ++message.m_nonces;
    return true;
}

void CChatMsgSIP::Reject(CChatMsgRecv& message, const CMsgSIP& request, int status, const char* reason)
{
    // The decision is stored before answering, so retransmissions get the same status and reason
    // even if this answer cannot be built.
    message.m_rejectStatus = status;
    message.m_rejectReason = reason;
    message.m_state = CChatMsgRecv::kStateRejected;
    Respond(message, request, status, reason);
}

bool CChatMsgSIP::AcceptMessage(std::uint32_t id)
{
    CChatMsgRecv* message = m_recvById.Find(id);
    if (!message)
        return Fail(kErrorUnknownId);
    // The state changes only after the 202 was built; on error 229 the message keeps its state and
    // the host may answer again.
    if (!message->m_kept || !Respond(*message, message->m_request, 202, "Accepted"))
        return Fail(kErrorBuild);
    message->m_state = CChatMsgRecv::kStateAccepted;
    return true;
}

bool CChatMsgSIP::RejectMessage(std::uint32_t id, int status, const char* reason)
{
    CChatMsgRecv* message = m_recvById.Find(id);
    if (!message)
        return Fail(kErrorUnknownId);
    // Anything but a final status would leave the sender waiting for one.
    if (status < 300 || status > 699)
        return Fail(kErrorParameter);
    // The status was checked before this point: 200 or 180 fails with 247 and sends nothing, while
    // 486 goes on. Unlike Reject, the decision is stored only once the answer was built.
    if (!message->m_kept || !Respond(*message, message->m_request, status, reason ? reason : ""))
        return Fail(kErrorBuild);
    message->m_rejectStatus = status;
    message->m_rejectReason = reason ? reason : "";
    message->m_state = CChatMsgRecv::kStateRejected;
    return true;
}

bool CChatMsgSIP::ChallengeMessage(std::uint32_t id, const char* login, const char* password)
{
    CChatMsgRecv* message = m_recvById.Find(id);
    if (!message)
        return Fail(kErrorUnknownId);
    if (!message->m_kept)
        return Fail(kErrorBuild);
    // Set before the 401 goes out, since OnCredentials checks the sender's reply against these
    // two.
    message->m_login = login ? login : "";
    message->m_password = password ? password : "";
    if (!Challenge(*message))
        return Fail(kErrorBuild);
    return true;
}

// ---------------------------------------------------------------- sending

std::uint32_t CChatMsgSIP::SendMessageLine(CLineTableSIP& lines, std::uint32_t lineId, const char* sender,
                                           const char* target, int kind, const char* text)
{
    CMsgSIP request;
    CQuorString login, password;
    int error = 0;
    // Fills the request with its addresses and the login and password for a later challenge; on
    // null, error says why and becomes the last error.
    const CLineSIP* line = chataddr::ThroughLine(lines, lineId, sender, target, request, login, password, error);
    if (!line) {
        Fail(error);
        return kNoId;
    }
    // The addressing's Contact user: the line's user, else the sender.
    const char* contactUser =
        line->GetUserName().IsEmpty() ? (sender ? sender : "") : line->GetUserName().GetBuffer();
    return StartSend(request, contactUser, login, password, kind, text);
}

std::uint32_t CChatMsgSIP::SendMessageUser(CUserPool& users, const char* sender, const char* targetUser, int kind,
                                           const char* text)
{
    CMsgSIP request;
    CQuorString login, password;
    int error = 0;
    if (!chataddr::ToUser(users, targetUser, sender, targetUser, request, login, password, error)) {
        Fail(error);
        return kNoId;
    }
    return StartSend(request, sender ? sender : "", login, password, kind, text);
}

std::uint32_t CChatMsgSIP::StartSend(CMsgSIP& addressed, const char* contactUser, const char* login,
                                     const char* password, int kind, const char* text)
{
    // Refused before an id is drawn, and SendRequest relies on it: it treats each kind other than
    // text as a typing notice.
    if (kind != CChatMsgSend::kKindText && kind != CChatMsgSend::kKindTypingActive &&
        kind != CChatMsgSend::kKindTypingIdle) {
        Fail(kErrorBuild);
        return kNoId;
    }
    const std::uint32_t id = NextId();
    if (id == kNoId) {
        Fail(kErrorBuild);
        return kNoId;
    }
    auto* message = new CChatMsgSend(this, id, kind, kind == CChatMsgSend::kKindText && text ? text : "");
    // The host relays a received text by sending its body on while the
    // received message still waits for the host: it keeps the type it
    // came with, which the receiving phone may be the only one to accept.
    if (kind == CChatMsgSend::kKindText && !message->m_text.IsEmpty()) {
        // The relayed message is recognised by its body alone, compared in the form the host
        // received it. If "Hi" came as text/plain and the host sends "Hi" on before accepting it,
        // the new message goes out as text/plain; after accepting it, the default text/html
        // applies. When several waiting messages match, the last one visited sets the type.
        m_recvById.ForEach([&](CChatMsgRecv* received) {
            CQuorString type;
            if (received->m_state != CChatMsgRecv::kStateWaiting || !received->m_kept)
                return;
            const CQuorString body = BodyText(received->m_request);
            received->m_request.GetContentType(type);
            if (body == message->m_text && ClassifyBody(type, body) == CChatMsgSend::kKindText)
                message->m_contentType = type;
        });
    }
    CQuorString from;
    addressed.GetRequestUri(message->m_requestUri);
    addressed.GetFromUri(from);
    // The From with its tag is made once and kept, so the request repeated after a challenge
    // carries the same From.
    sip_name_addr_add_new_tag(from, message->m_from);
    addressed.GetToUri(message->m_to);
    message->m_contactUser = contactUser;
    message->m_login = login;
    message->m_password = password;
    message->m_destination.Assign(addressed.TransportAddr().GetPeerAddr());
    // Entered before the first send so that RemoveSent can undo everything on failure. The host
    // then learns of it by kNoId and the last error, not by a status event.
    m_sendById.Add(id, message);
    if (message->m_from.IsEmpty() || !SendRequest(*message, "", "")) {
        RemoveSent(message);
        Fail(kErrorBuild);
        return kNoId;
    }
    return id;
}

bool CChatMsgSIP::SendRequest(CChatMsgSend& message, const char* authorization, const char* proxyAuthorization)
{
    // Built from the stored fields each time rather than by changing the previous request: From,
    // To and Call-ID stay, CSeq and credentials are new.
    CMsgSIP request;
    request.SetAddress(message.m_destination);
    if (!request.SetMethod("MESSAGE") || !request.SetRequestUri(message.m_requestUri) ||
        !request.SetFrom(message.m_from) || !request.SetToUri(message.m_to) ||
        !request.SetContactUser(message.m_contactUser, "") || !request.SetCallId(m_callId))
        return false;
    if (!CQuorString::IsEmptyText(authorization) || !CQuorString::IsEmptyText(proxyAuthorization))
        if (!request.SetAuthorization(authorization, proxyAuthorization))
            return false;
    const int cseq = NextCSeq();
    CQuorString branch;
    if (!request.SetCSeqNumber("MESSAGE", cseq) || !request.SetBranch(branch) || !request.SetMaxForwards("70"))
        return false;
    const bool body = message.m_kind == CChatMsgSend::kKindText
                          ? request.SetBody(message.m_contentType, message.m_text)
                          : request.SetBody("application/im-iscomposing+xml", TypingDocument(message.m_kind));
    if (!body)
        return false;
    CQuorString toUser, key;
    request.GetToUser(toUser);
    toUser.MakeLower();
    // CSeq 164 to user Bob gives "164-bob". OnResponse forms the same key from the response, which
    // repeats CSeq and To; lowering the user on both sides keeps a change of case from hiding the
    // message.
    key.Format("%d-%s", cseq, toUser.GetBuffer());
    // A key already present fails the send before anything goes out, as its answers could not be
    // told apart.
    if (!m_sendByKey.SetAtNew(key, &message))
        return false;
    ++message.m_keys;
    // RemoveSent walks this list to clear m_sendByKey; a key left out would keep pointing at a
    // deleted message.
    message.m_keyList.AddTail(key);
    message.m_lastCSeq = cseq;
    // A send that fails now (no route yet) is retried by the resends.
    Send(request);
    // Starts the timing over for this request, also after AnswerChallenge stopped it.
    message.StartResend(request);
    return true;
}

void CChatMsgSIP::OnResponse(const CMsgSIP& response)
{
    CQuorString method, callId, toUser, key, reason;
    int cseq = -1;
    if (!response.GetCSeqNumber(method, cseq))
        return;
    // Every MESSAGE of this object carries its Call-ID: an answer without it
    // is nobody's answer to us.
    response.GetCallId(callId);
    if (!callId.Equals(m_callId))
        return;
    response.GetToUser(toUser);
    toUser.MakeLower();
    key.Format("%d-%s", cseq, toUser.GetBuffer());
    CChatMsgSend* message = m_sendByKey.Lookup(key);
    // An answer to a CSeq that a later one replaced (a retransmitted
    // challenge, above all) decides nothing any more.
    if (!message || cseq != message->m_lastCSeq)
        return;
    const int status = response.GetStatusCode();
    response.GetReasonPhrase(reason);
    if (status >= 100 && status < 200) {
        // A 100 ends the resends and with them the time-out of Tick; if no final answer follows,
        // Sweep reports 103. Other provisional answers, such as 180, leave the timing running.
        if (status == 100)
            message->StopResend();
        message->Report(102, status, reason);
    } else if (status >= 200 && status < 300) {
        message->StopResend();
        message->Report(100, status, reason);
    } else if (status == 401 || status == 407) {
        // Tested ahead of the 400 to 699 range, which would otherwise report the challenge as a
        // refusal.
        AnswerChallenge(*message, response);
    } else if (status >= 400 && status < 700) {
        message->StopResend();
        message->Report(101, status, reason);
    }
}

void CChatMsgSIP::AnswerChallenge(CChatMsgSend& message, const CMsgSIP& response)
{
    // The request without accepted credentials must not go out again; SendRequest restarts the
    // timing with the new one.
    message.StopResend();
    const int status = response.GetStatusCode();
    CQuorString reason, realm, qop, nonce, opaque, to;
    response.GetReasonPhrase(reason);
    response.GetChallenge(realm, qop, nonce, opaque);
    response.GetToUri(to);
    // A peer that keeps challenging would keep the message going forever:
    // the same nonce again means the credentials were refused (unless the
    // peer says only the nonce was stale), and a third challenge in a row
    // ends it too.
    if (message.m_done || ++message.m_challenges > CChatMsgSend::kMaxChallenges || nonce.IsEmpty() ||
        (nonce.Equals(message.m_answeredNonce) && !response.IsChallengeStale())) {
        // The counter is not reset during the message's life: the first challenge makes it 1, the
        // second 2, and the third gives 3, above the limit of 2, and ends here with outcome 101.
        message.Report(101, status, reason);
        return;
    }
    CQuorString authorization, proxyAuthorization;
    if (!message.BuildAuthorization(response, "MESSAGE", message.m_login, message.m_password, to, authorization,
                                    proxyAuthorization)) {
        message.Report(101, status, reason);
        return;
    }
    message.m_answeredNonce = nonce;
    // The retry and its resends go to the address the challenge came from, in place of the first
    // destination.
    message.m_destination.Assign(response.TransportAddr().GetPeerAddr());
    // The host already holds the id, so a failure now is reported as outcome 101 with the
    // challenge's status instead of as an error code.
    if (!SendRequest(message, authorization, proxyAuthorization))
        message.Report(101, status, reason);
}

// ---------------------------------------------------------------- ticks

void CChatMsgSIP::TickSend()
{
    // Tick resends or reports but removes no entry itself, so the table stays as it is during the
    // walk.
    m_sendById.ForEach([](CChatMsgSend* message) { message->Tick(); });
}

void CChatMsgSIP::Sweep()
{
    // A message whose challenge is still answerable stays unmarked.
    const std::vector<CChatMsgRecv*> received = m_recvById.Collect([](CChatMsgRecv* message) {
        // The order matters: while nonces exist MarkedBefore is not called and sets no mark.
        // Without nonces, a message is marked at its first sweep and removed at the next, so it
        // lives 60 to 120 s with sweeps 60 s apart.
        return message->m_nonces == 0 && chatid::MarkedBefore(message->m_mark);
    });
    for (CChatMsgRecv* message : received) {
        // The host never answered it: the sender gets its final answer now.
        if (message->m_state == CChatMsgRecv::kStateWaiting && message->m_kept)
            Respond(*message, message->m_request, kTemporarilyUnavailable, "Temporarily Unavailable");
        RemoveReceived(message);
    }

    const std::vector<CChatMsgSend*> sent =
        m_sendById.Collect([](CChatMsgSend* message) { return chatid::MarkedBefore(message->m_mark); });
    for (CChatMsgSend* message : sent) {
        // Only provisional answers came: the host must still hear an end.
        message->StopResend();
        // Does nothing for a message whose final outcome was already reported, as Report lets only
        // the first one through.
        message->Report(103, -1, "Fail to send chat msg (time out)");
        RemoveSent(message);
    }

    // Nonces are swept after the messages, so a message outlives its last nonce by at least one
    // sweep. The keys are gathered first because detaching entries would disturb the walk.
    std::vector<CQuorString> nonces;
    for (auto pos = m_nonces.GetStartPosition(); pos;) {
        auto* node = m_nonces.GetNextNode(pos);
        if (chatid::MarkedBefore(node->value.mark))
            nonces.push_back(node->key);
    }
    for (const CQuorString& nonce : nonces) {
        // The pointer is still valid here, as the pass above removed only messages with a nonce
        // count of zero.
        NonceEntry entry{};
        if (m_nonces.Detach(nonce, entry))
            --entry.message->m_nonces;
    }
}

void CChatMsgSIP::RemoveReceived(CChatMsgRecv* message)
{
    // Call only for a message without nonces, since entries in m_nonces would keep pointing at it.
    // The maps are cleared first because they need the key and id stored in the message.
    m_recvByKey.RemoveKey(message->m_key);
    m_recvById.Forget(message->m_id);
    delete message;
}

void CChatMsgSIP::RemoveSent(CChatMsgSend* message)
{
    // There is one key for each CSeq used: a message challenged once may be listed as "163-bob"
    // and "164-bob", and both must go before the delete.
    for (auto* n = message->m_keyList.GetHead(); n; n = n->next)
        m_sendByKey.RemoveKey(n->value);
    m_sendById.Forget(message->m_id);
    delete message;
}
