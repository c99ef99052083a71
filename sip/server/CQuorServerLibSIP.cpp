#include "sip/server/CQuorServerLibSIP.h"

#include "sip/server/CCallPoolSIP.h"
#include "sip/server/CQuorServerMainSIP.h"

using Self = CQuorServerLibSIP;

CQuorServerLibSIP::CQuorServerLibSIP() : m_main(std::make_unique<CQuorServerMainSIP>(this))
{
}

CQuorServerLibSIP::CQuorServerLibSIP(std::unique_ptr<CQuorServerMainSIP> main) : m_main(std::move(main))
{
}

CQuorServerLibSIP::~CQuorServerLibSIP() = default;

#define QUOR_SIP_DEFINE_LIB(name, kind, queue, caller, params, args) \
    QUOR_SIP_IF_LIB(caller, QUOR_SIP_RESULT(kind) Self::name params { return m_main->name args; })
QUOR_SIP_SERVER_OPERATIONS(QUOR_SIP_DEFINE_LIB)
#undef QUOR_SIP_DEFINE_LIB

bool Self::OpenNetworkUDP(const char* listenIP, int listenPort)
{
    return m_main->OpenNetwork(0, listenIP, listenPort, "");
}

bool Self::OpenNetworkTCP(const char* listenIP, int listenPort)
{
    return m_main->OpenNetwork(1, listenIP, listenPort, "");
}

bool Self::OpenNetworkTLS(const char* listenIP, int listenPort, const char* certificate)
{
    return m_main->OpenNetwork(2, listenIP, listenPort, certificate);
}

namespace {

constexpr int kChatAccept = 101;
constexpr int kChatReject = 102;
constexpr int kRouteUser = 1;
constexpr int kRouteLine = 2;
constexpr int kTypingActive = 100;
constexpr int kTypingIdle = 101;
constexpr int kText = 102;
constexpr std::uint32_t kNoLine = 0xFFFFFFFFu;

int TypingKind(int active)
{
    return active == 1 ? kTypingActive : kTypingIdle;
}

}  // namespace

bool Self::AcceptChatMessage(std::uint32_t chatMsgId)
{
    return m_main->RespondChatMessage(kChatAccept, chatMsgId, 0, "", "", "");
}

bool Self::RejectChatMessage(std::uint32_t chatMsgId, int statusCode, const char* reasonPhrase)
{
    return m_main->RespondChatMessage(kChatReject, chatMsgId, statusCode, reasonPhrase, "", "");
}

std::uint32_t Self::SendChatMessageTextLine(std::uint32_t lineId, const char* msgFrom, const char* msgTo,
                                            const char* msgText)
{
    return m_main->SendChatMessage(kRouteLine, lineId, msgFrom, msgTo, kText, msgText);
}

std::uint32_t Self::SendChatMessageTextUser(const char* msgFrom, const char* msgTo, const char* msgText)
{
    return m_main->SendChatMessage(kRouteUser, kNoLine, msgFrom, msgTo, kText, msgText);
}

std::uint32_t Self::SendChatMessageTypingLine(int active, std::uint32_t lineId, const char* msgTo)
{
    return m_main->SendChatMessage(kRouteLine, lineId, "", msgTo, TypingKind(active), "");
}

std::uint32_t Self::SendChatMessageTypingUser(int active, const char* msgFrom, const char* msgTo)
{
    return m_main->SendChatMessage(kRouteUser, kNoLine, msgFrom, msgTo, TypingKind(active), "");
}

CQuorString Self::GetCallCodecListLocal(std::uint32_t callId)
{
    return m_main->GetCallCodecList(callId, true);
}

CQuorString Self::GetCallCodecListRemote(std::uint32_t callId)
{
    return m_main->GetCallCodecList(callId, false);
}

std::uint32_t Self::GetCallCount()
{
    return CCallPoolSIP::GetCallCount();
}
