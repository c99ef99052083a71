/*
 * Gives the layer above its server operations by passing each on to the server-thread object in
 * m_main. The table-generated operations go through unchanged, while the hand-written ones fill in
 * a fixed transport, route, message kind or flag, or filter a codec list first. Results come back
 * as m_main returns them, because the change of thread happens behind it. GetCallCount is the
 * exception: it asks the call pool directly and never enters the server thread.
 */
#include "sip/server/CQuorServerLibSIP.h"

#include "runtime/CQuorCodecList.h"
#include "sip/server/CCallPoolSIP.h"
#include "sip/server/CQuorServerMainSIP.h"

// The server thread is started here, before a derived class has run its own constructor. Events
// are delivered from the constructing thread's loop, so none reaches the derived overrides until
// that loop runs again.
CQuorServerLibSIP::CQuorServerLibSIP() : m_main(std::make_unique<CQuorServerMainSIP>(this))
{
}

CQuorServerLibSIP::CQuorServerLibSIP(std::unique_ptr<CQuorServerMainSIP> main) : m_main(std::move(main))
{
}

// Defaulted here and not in the header, because unique_ptr needs the complete CQuorServerMainSIP
// to delete it. The derived overrides are already gone at this point, so the member's destructor
// has to detach the events before it stops the thread.
CQuorServerLibSIP::~CQuorServerLibSIP() = default;

// args carries its own parentheses, so m_main->name args becomes a complete call. QUOR_SIP_IF_LIB
// picks the rows by their caller column; the header uses the same test, which keeps declarations
// and definitions in step.
#define QUOR_SIP_DEFINE_LIB(name, kind, queue, caller, api, params, args) \
    QUOR_SIP_IF_LIB(caller, QUOR_SIP_RESULT(kind) CQuorServerLibSIP::name params { return m_main->name args; })
QUOR_SIP_SERVER_OPERATIONS(QUOR_SIP_DEFINE_LIB)
#undef QUOR_SIP_DEFINE_LIB

bool CQuorServerLibSIP::OpenNetworkUDP(const char* listenIP, int listenPort)
{
    return m_main->OpenNetwork(0, listenIP, listenPort, "");
}

bool CQuorServerLibSIP::OpenNetworkTCP(const char* listenIP, int listenPort)
{
    return m_main->OpenNetwork(1, listenIP, listenPort, "");
}

bool CQuorServerLibSIP::OpenNetworkTLS(const char* listenIP, int listenPort, const char* certificate)
{
    return m_main->OpenNetwork(2, listenIP, listenPort, certificate);
}

namespace {

// 101 and 102 are answers for RespondChatMessage here, but the same numbers are message kinds for
// SendChatMessage below, so the two sets must not be mixed.
constexpr int kChatAccept = 101;
constexpr int kChatReject = 102;
constexpr int kRouteUser = 1;
constexpr int kRouteLine = 2;
constexpr int kTypingActive = 100;
constexpr int kTypingIdle = 101;
constexpr int kText = 102;
// Fills the line argument when the route is by user; as a signed 32-bit value it is -1.
constexpr std::uint32_t kNoLine = 0xFFFFFFFFu;

int TypingKind(int active)
{
    return active == 1 ? kTypingActive : kTypingIdle;
}

}  // namespace

bool CQuorServerLibSIP::AcceptChatMessage(std::uint32_t chatMsgId)
{
    return m_main->RespondChatMessage(kChatAccept, chatMsgId, 0, "", "", "");
}

bool CQuorServerLibSIP::RejectChatMessage(std::uint32_t chatMsgId, int statusCode, const char* reasonPhrase)
{
    return m_main->RespondChatMessage(kChatReject, chatMsgId, statusCode, reasonPhrase, "", "");
}

std::uint32_t CQuorServerLibSIP::SendChatMessageTextLine(std::uint32_t lineId, const char* msgFrom, const char* msgTo,
                                                         const char* msgText)
{
    return m_main->SendChatMessage(kRouteLine, lineId, msgFrom, msgTo, kText, msgText);
}

std::uint32_t CQuorServerLibSIP::SendChatMessageTextUser(const char* msgFrom, const char* msgTo, const char* msgText)
{
    return m_main->SendChatMessage(kRouteUser, kNoLine, msgFrom, msgTo, kText, msgText);
}

std::uint32_t CQuorServerLibSIP::SendChatMessageTypingLine(int active, std::uint32_t lineId, const char* msgTo)
{
    return m_main->SendChatMessage(kRouteLine, lineId, "", msgTo, TypingKind(active), "");
}

std::uint32_t CQuorServerLibSIP::SendChatMessageTypingUser(int active, const char* msgFrom, const char* msgTo)
{
    return m_main->SendChatMessage(kRouteUser, kNoLine, msgFrom, msgTo, TypingKind(active), "");
}

bool CQuorServerLibSIP::AcceptCall(std::uint32_t callId, const char* codecList, std::uint32_t timeoutWord,
                                   const char* pipeName)
{
    // The local owns the filtered text for the whole call, during which this thread waits and the
    // server thread works on the arguments.
    const CQuorString codecs = CQuorCodecList::FilterCodecText(codecList);
    return m_main->AcceptCall(callId, codecs, timeoutWord, pipeName);
}

std::uint32_t CQuorServerLibSIP::DialCallLine(std::uint32_t lineId, const char* text1, const char* text2,
                                              const char* text3, const char* text4, const char* text5,
                                              const char* text6, const char* codecList, std::uint32_t timeoutWord)
{
    // The six texts are all plain char pointers, so the compiler would not notice two of them
    // swapped; keep their order the same as in the server operation.
    const CQuorString codecs = CQuorCodecList::FilterCodecText(codecList);
    return m_main->DialCallLine(lineId, text1, text2, text3, text4, text5, text6, codecs, timeoutWord);
}

std::uint32_t CQuorServerLibSIP::DialCallUser(const char* userName, const char* text1, const char* text2,
                                              const char* text3, const char* text4, const char* text5,
                                              const char* text6, const char* codecList, std::uint32_t timeoutWord)
{
    const CQuorString codecs = CQuorCodecList::FilterCodecText(codecList);
    return m_main->DialCallUser(userName, text1, text2, text3, text4, text5, text6, codecs, timeoutWord);
}

bool CQuorServerLibSIP::ReInviteCall(std::uint32_t callId, const char* fromDisplay, const char* fromUser,
                                     const char* codecList, int direction, std::uint32_t timeoutWord)
{
    // direction goes between the codecs and the time-out. Both numbers convert into each other
    // silently, so a swap would still compile.
    const CQuorString codecs = CQuorCodecList::FilterCodecText(codecList);
    return m_main->ReInviteCall(callId, fromDisplay, fromUser, codecs, direction, timeoutWord);
}

bool CQuorServerLibSIP::HoldCall(std::uint32_t callId)
{
    return m_main->HoldCall(callId, true);
}

bool CQuorServerLibSIP::UnHoldCall(std::uint32_t callId)
{
    return m_main->HoldCall(callId, false);
}

CQuorString CQuorServerLibSIP::GetCallCodecListLocal(std::uint32_t callId)
{
    return m_main->GetCallCodecList(callId, true);
}

CQuorString CQuorServerLibSIP::GetCallCodecListRemote(std::uint32_t callId)
{
    return m_main->GetCallCodecList(callId, false);
}

std::uint32_t CQuorServerLibSIP::GetCallCount()
{
    // No job is posted, so this does not wait for a server thread, and the number may be out of
    // date as soon as another thread adds or removes a leg.
    return CCallPoolSIP::GetCallCount();
}
