// The chat and presence operations of the server object.
#include "sip/server/CMainServerSIP.h"

namespace {

constexpr std::uint32_t kNoId = static_cast<std::uint32_t>(-1);

}  // namespace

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
