// The chat and presence operations of the server object.
#include "sip/server/CMainServerSIP.h"

namespace {

// This one value has two uses: the send calls return it for failure, and SubscribeLine and
// SubscribeUser take it as a first argument that asks for a new subscription.
constexpr std::uint32_t kNoId = static_cast<std::uint32_t>(-1);

}  // namespace

// False means only that there is no chat object. Once one exists the message counts as taken, even
// if it matches nothing there, because neither handler's outcome is passed back.
bool CMainServerSIP::OfferToChat(CMsgSIP& message)
{
    if (!m_chat)
        return false;
    if (message.IsRequest())
        m_chat->OnRequest(message);
    else
        m_chat->OnResponse(message);
    return true;
}

// Accepts the message. The three overloads differ only in the chat call they make: this one
// accepts, the next rejects with a status, the last challenges for a login. On success the last
// error keeps its older value, so read it only after a false.
bool CMainServerSIP::RespondChatMessage(std::uint32_t chatMsgId)
{
    if (!m_chat) {
        m_lastError = CChatMsgSIP::kErrorUnknownId;
        return false;
    }
    if (m_chat->AcceptMessage(chatMsgId))
        return true;
    m_lastError = m_chat->GetLastError();
    return false;
}

bool CMainServerSIP::RespondChatMessage(std::uint32_t chatMsgId, int status, const char* reason)
{
    if (!m_chat) {
        m_lastError = CChatMsgSIP::kErrorUnknownId;
        return false;
    }
    if (m_chat->RejectMessage(chatMsgId, status, reason))
        return true;
    m_lastError = m_chat->GetLastError();
    return false;
}

bool CMainServerSIP::RespondChatMessage(std::uint32_t chatMsgId, const char* login, const char* password)
{
    if (!m_chat) {
        m_lastError = CChatMsgSIP::kErrorUnknownId;
        return false;
    }
    if (m_chat->ChallengeMessage(chatMsgId, login, password))
        return true;
    m_lastError = m_chat->GetLastError();
    return false;
}

std::uint32_t CMainServerSIP::SendChatMessageLine(std::uint32_t lineId, const char* msgFrom, const char* msgTo,
                                                  int kind, const char* text)
{
    // With no chat object nothing can be sent, so this reports the build error and not the
    // unknown-id error of the respond calls, which are given an id to look up.
    if (!m_chat) {
        m_lastError = CChatMsgSIP::kErrorBuild;
        return kNoId;
    }
    const std::uint32_t id = m_chat->SendMessageLine(m_lines, lineId, msgFrom, msgTo, kind, text);
    if (id == kNoId)
        m_lastError = m_chat->GetLastError();
    return id;
}

std::uint32_t CMainServerSIP::SendChatMessageUser(const char* msgFrom, const char* msgTo, int kind,
                                                  const char* text)
{
    if (!m_chat) {
        m_lastError = CChatMsgSIP::kErrorBuild;
        return kNoId;
    }
    const std::uint32_t id = m_chat->SendMessageUser(m_users, msgFrom, msgTo, kind, text);
    if (id == kNoId)
        m_lastError = m_chat->GetLastError();
    return id;
}

// Requests and SUBSCRIBE responses always count as taken. Any other response returns what
// OnNotifyResponse says, and DispatchResponse relies on that false to offer a NOTIFY answer to the
// next taker.
bool CMainServerSIP::OfferToSubscriptions(CMsgSIP& message)
{
    if (message.IsRequest()) {
        if (message.IsSubscribe())
            m_subscriptions.OnSubscribe(message);
        else
            m_subscriptions.OnTargetNotify(message);
        return true;
    }
    if (message.IsResponseTo("SUBSCRIBE")) {
        m_subscriptions.OnSubscribeResponse(message);
        return true;
    }
    return m_subscriptions.OnNotifyResponse(message);
}

// Passing kNoId as the subscription id asks for a new subscription. The id returned is the one the
// ReSend calls and later answers refer to.
std::uint32_t CMainServerSIP::SendReqSubscribeLine(std::uint32_t lineId, const char* text)
{
    const std::uint32_t id = m_subscriptions.SubscribeLine(kNoId, m_lines, lineId, text);
    if (id == kNoId)
        m_lastError = m_subscriptions.GetLastError();
    return id;
}

std::uint32_t CMainServerSIP::SendReqSubscribeUser(const char* userName, const char* text)
{
    const std::uint32_t id = m_subscriptions.SubscribeUser(kNoId, m_users, userName, text);
    if (id == kNoId)
        m_lastError = m_subscriptions.GetLastError();
    return id;
}

bool CMainServerSIP::ReSendReqSubscribeLine(std::uint32_t subscribeId, std::uint32_t lineId, const char* text)
{
    // -1 would make a new subscription: no subscription has that id.
    if (subscribeId == kNoId) {
        m_lastError = CChatSubScrbSIP::kErrorUnknownId;
        return false;
    }
    if (m_subscriptions.SubscribeLine(subscribeId, m_lines, lineId, text) != kNoId)
        return true;
    m_lastError = m_subscriptions.GetLastError();
    return false;
}

bool CMainServerSIP::ReSendReqSubscribeUser(std::uint32_t subscribeId, const char* userName, const char* text)
{
    // Without this test a caller passing a failed send's result, 0xFFFFFFFF, would open a second
    // subscription and be told that the refresh succeeded.
    if (subscribeId == kNoId) {
        m_lastError = CChatSubScrbSIP::kErrorUnknownId;
        return false;
    }
    if (m_subscriptions.SubscribeUser(subscribeId, m_users, userName, text) != kNoId)
        return true;
    m_lastError = m_subscriptions.GetLastError();
    return false;
}

// Answers a received SUBSCRIBE by the id given to the host in OnSubscribeRequestIncoming.
bool CMainServerSIP::SendSubscribeStatusResponse(std::uint32_t subscribeId, int status, const char* reason)
{
    if (m_subscriptions.RespondSubscribe(subscribeId, status, reason))
        return true;
    m_lastError = m_subscriptions.GetLastError();
    return false;
}
