/*
 * Keeps one object for each chat message in flight and links the ids under which it is known. An
 * incoming message is entered under its own id, raised as an event and then accepted, rejected or
 * forwarded; a forward adds the outgoing id as a second key to the same object. Outcome events
 * look the object up by outgoing id, answer the original sender if there is one, and report to the
 * application under the app id. The object is then released through a callback tied to the
 * thread's current chat object. Subscriptions pass straight through to the engine and leave the
 * table alone.
 */
#include "telephony/CQuorTeleChatSIP.h"

#include <atomic>
#include <vector>

#include "telephony/CQuorSIPLayerExThreadUI.h"

namespace {

constexpr std::uint32_t kNoId = CQuorTeleChatMsg::kNoId;
// The two peer kinds choose between the user and the line variant of each engine call. Any other
// value sends nothing and ends as kErrorBadValue.
constexpr std::int32_t kPeerUser = 0;
constexpr std::int32_t kPeerLine = 1;

// Numbers the chat objects across all threads. The first one gets 1, so the thread's 0 stands for
// no object, and a release scheduled by an earlier object can be told from one of its successor.
std::atomic<std::uint64_t> g_chatGeneration{0};
// The chat object of each SIP-layer thread: where a deferred release finds
// its table. One per thread, as the engine holds one per slot.
thread_local CQuorTeleChatSIP* t_chat = nullptr;
thread_local std::uint64_t t_chatGeneration = 0;

// Turns null into an empty string for text that comes from the engine or the caller.
const char* Text(const char* t) { return t ? t : ""; }

}  // namespace

CQuorTeleChatSIP::CQuorTeleChatSIP() : m_table(kBuckets), m_generation(++g_chatGeneration)
{
    RegisterServerObject(this, kSlotTeleChat);
    t_chat = this;
    t_chatGeneration = m_generation;
}

CQuorTeleChatSIP::~CQuorTeleChatSIP()
{
    // The thread's entry may already belong to a later object; it is cleared only when it still
    // names this one. From then on a release still pending for this object does nothing.
    if (t_chat == this) {
        t_chat = nullptr;
        t_chatGeneration = 0;
    }
    Clear();
}

// Frees every message still held without answering its sender or raising an event.
void CQuorTeleChatSIP::Clear()
{
    // Each object sits under one or two ids; it is freed once, from the
    // entry of its app id, after the walk.
    std::vector<CQuorTeleChatMsg*> owned;
    for (auto pos = m_table.GetStartPosition(); pos;) {
        auto* node = m_table.GetNextNode(pos);
        if (node->value && node->value->appId == node->key)
            owned.push_back(node->value);
    }
    // The table is emptied before the objects go, so no entry ever points to a freed message.
    m_table.RemoveAll();
    for (CQuorTeleChatMsg* msg : owned)
        delete msg;
}

// ------------------------------------------------------------ release

void CQuorTeleChatSIP::Release(std::uint32_t appId)
{
    // Takes out both keys before the delete, so neither id can lead to the freed object. Repeating
    // it for an id already released finds no entry and does nothing, which lets several paths
    // schedule the same message.
    CQuorTeleChatMsg* msg = nullptr;
    if (!m_table.Lookup(appId, msg) || !msg)
        return;
    if (msg->incomingId != kNoId)
        m_table.RemoveKey(msg->incomingId);
    if (msg->outgoingId != kNoId)
        m_table.RemoveKey(msg->outgoingId);
    delete msg;
}

void CQuorTeleChatSIP::ReleaseCallback(std::intptr_t value, void* data, CSIPLayerExRequestData*, void*)
{
    // The pointer argument carries the generation as a number and is never dereferenced. The
    // release runs only if this thread's chat object is still the one that scheduled it.
    const auto generation = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data));
    if (t_chat && t_chatGeneration == generation)
        t_chat->Release(static_cast<std::uint32_t>(value));
}

void CQuorTeleChatSIP::ScheduleRelease(std::uint32_t appId)
{
    // Callers hand over the app id, not the object, because the message is looked up again when
    // the callback runs.
    void* generation = reinterpret_cast<void*>(static_cast<std::uintptr_t>(m_generation));
    // If the callback cannot be queued, the release happens at once. A caller must therefore treat
    // the message as gone after ScheduleRelease and not touch its pointer again.
    if (!CQuorSIPLayerExThreadUI::RunCallbackHere(true, &ReleaseCallback, static_cast<std::intptr_t>(appId),
                                                  generation))
        Release(appId);
}

// ------------------------------------------------------------ sending

bool CQuorTeleChatSIP::Send(CQuorTeleChatMsg& msg, std::int32_t peerKind, const char* peerName)
{
    // Picks the engine call from the message type and the peer kind, and enters the message under
    // the id the engine returns. On false neither the message nor the table has changed, so the
    // caller still owns the object.
    std::uint32_t id = kNoId;
    if (msg.text && peerKind == kPeerLine)
        id = QuorTeleFlatSIP::SendChatMessageTextLine(peerName, msg.msgFrom, msg.msgTo, msg.msgText);
    else if (msg.text && peerKind == kPeerUser)
        id = QuorTeleFlatSIP::SendChatMessageTextUser(peerName, msg.msgFrom, msg.msgText);
    else if (!msg.text && peerKind == kPeerLine)
        id = QuorTeleFlatSIP::SendChatMessageTypingLine(peerName, msg.msgTo, msg.typingActive);
    else if (!msg.text && peerKind == kPeerUser)
        id = QuorTeleFlatSIP::SendChatMessageTypingUser(peerName, msg.msgFrom, msg.typingActive);
    // An id the table still holds would join two objects under one key.
    if (id == kNoId || m_table.Contains(id))
        return false;
    // The table keeps the address, so the message must be a heap object; from here on Release or
    // Clear frees it.
    msg.outgoingId = id;
    m_table.SetAt(id, &msg);
    return true;
}

std::uint32_t CQuorTeleChatSIP::SendChatMessageText(bool text, bool typingActive, const char* msgFrom,
                                                    const char* msgTo, const char* msgText, std::int32_t peerKind,
                                                    const char* toPeerName)
{
    auto* msg = new CQuorTeleChatMsg;
    msg->text = text;
    msg->typingActive = typingActive;
    msg->msgFrom = Text(msgFrom);
    msg->msgTo = Text(msgTo);
    msg->msgText = Text(msgText);
    msg->chat = this;
    // Nothing refers to the object after a failed Send, so it is deleted directly.
    if (!Send(*msg, peerKind, Text(toPeerName))) {
        delete msg;
        Fail(kErrorBadValue);
        return kNoId;
    }
    // A message that starts here has no incoming id, so the engine's outgoing id also serves as
    // its app id, the key by which Release finds it.
    msg->appId = msg->outgoingId;
    return msg->appId;
}

// ------------------------------------------------------------ answers

bool CQuorTeleChatSIP::AcceptChatMessage(std::uint32_t chatMsgId, std::int32_t peerKind, const char* toPeerName)
{
    CQuorTeleChatMsg* msg = m_table.Lookup(chatMsgId);
    // Only an incoming id can be answered; the id of a sent message is in the same table but is
    // refused here.
    if (!msg || msg->incomingId != chatMsgId)
        return Fail(kErrorNoId);
    // With a peer given, the message is forwarded and the sender gets no answer yet: the success,
    // failure or timeout of the forward decides it. If the forward cannot be sent, the message
    // stays in the table and can still be answered.
    if (peerKind != -1 && toPeerName && *toPeerName) {
        // A second forward of one message would orphan the first.
        if (msg->outgoingId != kNoId || !Send(*msg, peerKind, toPeerName))
            return Fail(kErrorBadValue);
        return true;
    }
    const bool ok = QuorTeleFlatSIP::AcceptChatMessage(msg->incomingId);
    if (!ok)
        m_lastError = QuorTeleFlatSIP::GetEngineLastError();
    // The message is released even if the engine refused the answer, so it cannot be answered a
    // second time after that.
    ScheduleRelease(msg->appId);
    return ok;
}

bool CQuorTeleChatSIP::RejectChatMessage(std::uint32_t chatMsgId, std::int32_t statusCode, const char* reasonPhrase)
{
    CQuorTeleChatMsg* msg = m_table.Lookup(chatMsgId);
    if (!msg || msg->incomingId != chatMsgId)
        return false;
    // The caller's status is used only from 400 to 699 and with a phrase. For example, 486 with
    // "Busy Here" goes out as given, while 302, or 486 with an empty phrase, becomes 480.
    const bool given = statusCode >= 400 && statusCode <= 699 && reasonPhrase && *reasonPhrase;
    const bool ok = given ? QuorTeleFlatSIP::RejectChatMessage(msg->incomingId, statusCode, reasonPhrase)
                          : QuorTeleFlatSIP::RejectChatMessage(msg->incomingId, 480, "Temporarily Unavailable");
    if (!ok)
        m_lastError = QuorTeleFlatSIP::GetEngineLastError();
    ScheduleRelease(msg->appId);
    return ok;
}

// ------------------------------------------------------------ subscriptions

std::uint32_t CQuorTeleChatSIP::SendReqSubscribe(const char* textUser, const char* textLine, std::int32_t peerKind,
                                                 const char* peerName)
{
    // The returned id is the engine's own and is not entered in the message table. A user peer
    // takes textUser, a line peer textLine; the other text is ignored.
    std::uint32_t id = kNoId;
    if (peerKind == kPeerUser)
        id = QuorTeleFlatSIP::SendReqSubscribeUser(Text(peerName), Text(textUser));
    else if (peerKind == kPeerLine)
        id = QuorTeleFlatSIP::SendReqSubscribeLine(Text(peerName), Text(textLine));
    else {
        Fail(kErrorBadValue);
        return kNoId;
    }
    if (id == kNoId)
        m_lastError = QuorTeleFlatSIP::GetEngineLastError();
    return id;
}

bool CQuorTeleChatSIP::ReSendReqSubscribe(std::uint32_t subscribeId, const char* textUser, const char* textLine,
                                          std::int32_t peerKind, const char* peerName)
{
    bool ok = false;
    if (peerKind == kPeerUser)
        ok = QuorTeleFlatSIP::ReSendReqSubscribeUser(subscribeId, Text(peerName), Text(textUser));
    else if (peerKind == kPeerLine)
        ok = QuorTeleFlatSIP::ReSendReqSubscribeLine(subscribeId, Text(peerName), Text(textLine));
    else
        return Fail(kErrorBadValue);
    if (!ok)
        m_lastError = QuorTeleFlatSIP::GetEngineLastError();
    return ok;
}

bool CQuorTeleChatSIP::RemoveSubscribe(std::uint32_t subscribeId)
{
    // A subscription is ended by answering it with 404; there is no local entry to remove.
    const bool ok = QuorTeleFlatSIP::SendSubscribeStatusResponse(subscribeId, 404, "Not Found");
    if (!ok)
        m_lastError = QuorTeleFlatSIP::GetEngineLastError();
    return ok;
}

// ------------------------------------------------------------ events

void CQuorTeleChatSIP::Incoming(bool text, std::uint32_t chatMsgId, std::int32_t peerKind, const char* peerName,
                                const char* msgFrom, const char* msgTo, const char* msgText, bool active,
                                const char* fromIP, int fromPort)
{
    // A repeated id is dropped without an event, since a second object would replace the first in
    // the table and leave it without an owner.
    if (chatMsgId == kNoId || m_table.Contains(chatMsgId))
        return;
    auto* msg = new CQuorTeleChatMsg;
    msg->text = text;
    msg->appId = msg->incomingId = chatMsgId;
    msg->msgFrom = Text(msgFrom);
    msg->msgTo = Text(msgTo);
    msg->msgText = Text(msgText);
    msg->peerKind = peerKind;
    msg->peerName = Text(peerName);
    msg->typingActive = active;
    msg->chat = this;
    // Entered before the event is raised, so a handler can accept, reject or forward the message
    // from within it.
    m_table.SetAt(chatMsgId, msg);
    if (text) {
        EvtChatMessageText(chatMsgId, msg->msgFrom, msg->msgTo, msg->msgText, peerKind, msg->peerName, Text(fromIP),
                           fromPort);
        // A text message waits for the application's answer. The object is not used after the
        // event, as the handler may already have released it.
        return;
    }
    EvtChatTyping(chatMsgId, msg->msgFrom, msg->msgTo, active, peerKind, msg->peerName, Text(fromIP), fromPort);
    // Typing notices need no decision from the application and are accepted here. Only the id is
    // used after the event, not the pointer.
    QuorTeleFlatSIP::AcceptChatMessage(chatMsgId);
    ScheduleRelease(chatMsgId);
}

void CQuorTeleChatSIP::OnChatMessageTextLine(std::uint32_t chatMsgId, const char* lineName, const char* msgFrom,
                                             const char* msgTo, const char* msgText, const char* fromIP,
                                             int fromPort)
{
    Incoming(true, chatMsgId, kPeerLine, lineName, msgFrom, msgTo, msgText, false, fromIP, fromPort);
}

void CQuorTeleChatSIP::OnChatMessageTextUser(std::uint32_t chatMsgId, const char* userName, const char* msgFrom,
                                             const char* msgTo, const char* msgText, const char* fromIP,
                                             int fromPort)
{
    Incoming(true, chatMsgId, kPeerUser, userName, msgFrom, msgTo, msgText, false, fromIP, fromPort);
}

void CQuorTeleChatSIP::OnChatTypingLine(std::uint32_t chatMsgId, const char* lineName, const char* msgFrom,
                                        const char* msgTo, bool active, const char* fromIP, int fromPort)
{
    // A typing notice carries no text, so an empty one is stored.
    Incoming(false, chatMsgId, kPeerLine, lineName, msgFrom, msgTo, "", active, fromIP, fromPort);
}

void CQuorTeleChatSIP::OnChatTypingUser(std::uint32_t chatMsgId, const char* userName, const char* msgFrom,
                                        const char* msgTo, bool active, const char* fromIP, int fromPort)
{
    Incoming(false, chatMsgId, kPeerUser, userName, msgFrom, msgTo, "", active, fromIP, fromPort);
}

void CQuorTeleChatSIP::OnSubscribeRequestLine(std::uint32_t subscribeId, const char* lineName, int,
                                              const char* text1, const char* text2, const char*, const char*,
                                              const char* fromIP, int fromPort)
{
    // Subscribe requests keep no object; the subscribe id in the event is what the application
    // later answers with.
    EvtSubscribeRequest(subscribeId, Text(text1), Text(text2), kPeerLine, Text(lineName), Text(fromIP), fromPort);
}

void CQuorTeleChatSIP::OnSubscribeRequestUser(std::uint32_t subscribeId, const char* userName, int,
                                              const char* text1, const char* text2, const char*, const char*,
                                              const char* fromIP, int fromPort)
{
    EvtSubscribeRequest(subscribeId, Text(text1), Text(text2), kPeerUser, Text(userName), Text(fromIP), fromPort);
}

CQuorTeleChatMsg* CQuorTeleChatSIP::Outgoing(std::uint32_t chatMsgId) const
{
    CQuorTeleChatMsg* msg = m_table.Lookup(chatMsgId);
    // Incoming ids share the table, so a hit alone is not enough: the id must be the one the
    // message was sent under.
    return msg && msg->outgoingId == chatMsgId ? msg : nullptr;
}

void CQuorTeleChatSIP::OnChatMessageSuccess(std::uint32_t chatMsgId)
{
    CQuorTeleChatMsg* msg = Outgoing(chatMsgId);
    if (!msg)
        return;
    // An incoming id means this was a forward, and its sender is still waiting. If message 12 was
    // forwarded as 40, success of 40 accepts 12, raises the event for 12 and releases both keys.
    if (msg->incomingId != kNoId)
        QuorTeleFlatSIP::AcceptChatMessage(msg->incomingId);
    EvtChatMessageSuccess(msg->appId);
    ScheduleRelease(msg->appId);
}

void CQuorTeleChatSIP::OnChatMessageFailed(std::uint32_t chatMsgId, int statusCode, const char* reasonPhrase)
{
    CQuorTeleChatMsg* msg = Outgoing(chatMsgId);
    if (!msg)
        return;
    if (msg->incomingId != kNoId) {
        // The target's challenge was put to this server, which could not
        // meet it; passed on, it would ask the sender for credentials that
        // nobody here can check, and a 407 would even go without its
        // challenge. The sender hears a refusal that credentials cannot mend.
        if (statusCode == 401 || statusCode == 407)
            QuorTeleFlatSIP::RejectChatMessage(msg->incomingId, 403, "Forbidden");
        else
            QuorTeleFlatSIP::RejectChatMessage(msg->incomingId, statusCode, Text(reasonPhrase));
    }
    // The application receives the target's real status, even where the sender was told 403
    // instead.
    EvtChatMessageFailed(msg->appId, statusCode, Text(reasonPhrase));
    ScheduleRelease(msg->appId);
}

void CQuorTeleChatSIP::OnChatMessageTimeout(std::uint32_t chatMsgId)
{
    CQuorTeleChatMsg* msg = Outgoing(chatMsgId);
    if (!msg)
        return;
    // The sender of a forwarded message gets a final 408, since the target gave no answer to pass
    // back.
    if (msg->incomingId != kNoId)
        QuorTeleFlatSIP::RejectChatMessage(msg->incomingId, 408, "Request Timeout");
    EvtChatMessageTimeout(msg->appId);
    ScheduleRelease(msg->appId);
}
