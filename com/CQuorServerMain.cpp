/*
 * Joins SIP calls to AI sessions by receiving the callbacks of both halves, adding the bridging
 * steps and handing events to m_facade. A call's path runs through the pipe map:
 * OnCallSessionCreated inserts an entry, AcceptCallSession reads the pipe name from it to answer
 * the SIP leg, and OnCallSessionClosed removes it. SIP events that end a call also close the AI
 * session with the same id. Start-up brings up the AI half before the SIP half. Shutdown stops the
 * AI threads first but keeps the transport libraries until the SIP side is down too.
 */
#include "com/CQuorServerMain.h"

#include "com/CQuorServerLib.h"

namespace QuorServerCOM {

namespace {

// Stored as the SIP side's last error when its event window cannot be created, so the report under
// "Initialize" has a code to carry.
constexpr int kErrorEventWindow = 217;
constexpr int kAudioLossSeconds = 30;

// Below the COM side a session id is the telephony layer's 32-bit one.
std::uint32_t NarrowId(std::uint64_t id)
{
    // Keeps the low 32 bits, so 0x100000005 becomes 5. Two ids that differ only in the upper half
    // would therefore name the same call below. The narrowing is applied just on calls down into
    // the SIP side; the pipe map, the AI engine and the facade get the full 64-bit id.
    return static_cast<std::uint32_t>(id);
}

}  // namespace

// The base is built first, then the members in the order the header declares them. The AI engine
// receives this hub while m_pipes is still null, so its constructor must not call back into
// anything that uses the map. The facade is a plain pointer used without a null check, so it must
// be valid whenever an event arrives.
CQuorServerMain::CQuorServerMain(QuorServerCOM::CQuorServerLib* facade, const QuorServerSIP::SIPLayerFactory& factory)
    : QuorServerSIP::CQuorServerLib(factory),
      m_facade(facade),
      m_engineOpenAI(std::make_unique<QuorServerOpenAI::CQuorServerMainOpenAI>(this)),
      m_pipes(std::make_unique<CQuorCallPipeMap>())
{
}

// The map goes first, then the AI engine (its destructor stops what still
// runs of the AI half, libraries last), then the SIP side with the base.
CQuorServerMain::~CQuorServerMain()
{
    // The explicit resets fix the order whatever the member order in the header becomes. Both
    // pointers are null afterwards, and the event methods dereference them unchecked, so no event
    // may reach the hub from here on.
    m_pipes.reset();
    m_engineOpenAI.reset();
}

// Stops at the first step that fails. After a failed SIP step UnInitialize is what stops the AI
// half, since StopOpenAI runs here for AI failures alone.
bool CQuorServerMain::Initialize(const char* domainRealm)
{
    QuorServerOpenAI::CQuorServerMainOpenAI& ai = *m_engineOpenAI;
    QuorServerSIP::CQuorServerMainLib& sip = Engine();

    // Sessions of an earlier run ended without their close event.
    m_pipes->RemoveAll();

    // One counted start of libsrtp2 and usrsctp for the AI half; the SIP
    // media hold their own, so neither library stops under the other's users.
    ai.StartTransportLibraries();
    // The short circuit matters: Create runs only with the engine thread up, and Initialize only
    // after Create. StopOpenAI then runs all its stop steps however far this got, so each of them
    // must cope with a start that never happened.
    if (!ai.StartEngineThread() || !ai.Create() || !ai.Initialize()) {
        StopOpenAI();
        return false;
    }

    // The qualified names here and below pick that base's own method and bypass virtual dispatch.
    // The error code has to be set before the report, which is given nothing but the function
    // name.
    if (!sip.CQuorServerEventUI::Create()) {
        sip.SetLastErrorCode(kErrorEventWindow);
        sip.ReportApiError("Initialize");
        return false;
    }
    // Peers are cleared before the PBX part starts, just as UnInitialize clears them before it
    // stops that part.
    sip.RemoveAllPeers();
    // No code is set here, unlike for the window: the report relies on the error the failed call
    // itself left behind.
    if (!sip.CQuorServerLibPBX::Initialize(domainRealm)) {
        sip.ReportApiError("Initialize");
        return false;
    }
    // Reached only when both halves are up, so a failed start leaves this setting untouched.
    sip.CQuorServerLibPBX::AudioSessionLost(true, kAudioLossSeconds);
    return true;
}

// Follows the stop order of UnInitialize, but the libraries can stop right after the thread,
// because no SIP step of Initialize has run yet at the point where this is called.
void CQuorServerMain::StopOpenAI()
{
    QuorServerOpenAI::CQuorServerMainOpenAI& ai = *m_engineOpenAI;
    ai.Destroy();
    ai.UnInitialize();
    ai.StopThread();
    ai.StopTransportLibraries();
}

void CQuorServerMain::UnInitialize()
{
    QuorServerOpenAI::CQuorServerMainOpenAI& ai = *m_engineOpenAI;
    QuorServerSIP::CQuorServerMainLib& sip = Engine();

    // No AI event is delivered from here on; then every peer is closed and
    // the AI threads stop.
    ai.Destroy();
    ai.UnInitialize();
    ai.StopThread();

    // The SIP event window goes before the peers and calls do, so their ends may no longer arrive
    // as events. That is why the map is emptied by hand below instead of through
    // OnCallSessionClosed.
    sip.CQuorServerEventUI::Destroy();
    sip.RemoveAllPeers();
    sip.CQuorServerLibPBX::UnInitialize();
    m_pipes->RemoveAll();

    // Only now are the peers and the SIP calls that used SRTP and SCTP gone.
    ai.StopTransportLibraries();
}

// --- SIP events with a step of the hub

void CQuorServerMain::OnCallSessionCreated(std::uint64_t sessionId, int reasonCode)
{
    // The entry must exist before the host hears of the call. If the host's reaction led to
    // AcceptCallSession with no entry in the map, the AI session would be closed instead of the
    // call being answered.
    m_pipes->Insert(sessionId);
    m_facade->OnCallSessionCreated(sessionId, reasonCode);
}

// The one event that removes the map entry, and it does so after the host was told, so the entry
// still exists while the host handles the event. The AI session may already have been closed by a
// hangup, loss, timeout or cancel for the same id, so closing it must tolerate a second call.
void CQuorServerMain::OnCallSessionClosed(std::uint64_t sessionId, int reasonCode)
{
    m_facade->OnCallSessionClosed(sessionId, reasonCode);
    m_pipes->Remove(sessionId);
    CloseSessionOpenAI(sessionId);
}

// The AI session ends before the host hears of the call's end, so a host
// that reacts cannot reach a half-closed AI session.
void CQuorServerMain::OnCallSessionLost(std::uint64_t sessionId)
{
    CloseSessionOpenAI(sessionId);
    m_facade->OnCallSessionLost(sessionId);
}

void CQuorServerMain::OnCallSessionHangup(std::uint64_t sessionId)
{
    // The map entry stays in place here, as for loss, timeout and cancel; it goes with
    // OnCallSessionClosed.
    CloseSessionOpenAI(sessionId);
    m_facade->OnCallSessionHangup(sessionId);
}

void CQuorServerMain::OnCallSessionTimeout(std::uint64_t sessionId)
{
    CloseSessionOpenAI(sessionId);
    m_facade->OnCallSessionTimeout(sessionId);
}

void CQuorServerMain::OnCallSessionCancelled(std::uint64_t sessionId)
{
    CloseSessionOpenAI(sessionId);
    m_facade->OnCallSessionCancelled(sessionId);
}

// --- SIP events passed on

void CQuorServerMain::OnRegisterUser(const char* userName, const char* domain, const char* userAgent,
                                     const char* fromIp, int fromPort, std::uint64_t regId)
{
    // Like the forwarders below, this hands on the pointers it received without copying or
    // checking them, so a null string reaches the facade as null.
    m_facade->OnRegisterUser(userName, domain, userAgent, fromIp, fromPort, regId);
}

void CQuorServerMain::OnRegisterUserSuccess(const char* userName, const char* fromIp, int fromPort,
                                            std::uint64_t regId)
{
    m_facade->OnRegisterUserSuccess(userName, fromIp, fromPort, regId);
}

void CQuorServerMain::OnRegisterUserFailed(const char* userName, const char* fromIp, int fromPort,
                                           std::uint64_t regId)
{
    m_facade->OnRegisterUserFailed(userName, fromIp, fromPort, regId);
}

void CQuorServerMain::OnUnRegisterUser(const char* userName)
{
    m_facade->OnUnRegisterUser(userName);
}

void CQuorServerMain::OnCallSessionConnecting(std::uint64_t sessionId, int statusCode, const char* reasonPhrase)
{
    m_facade->OnCallSessionConnecting(sessionId, statusCode, reasonPhrase);
}

// Touches neither the map nor the AI session; both are left to OnCallSessionClosed.
void CQuorServerMain::OnCallSessionFailed(std::uint64_t sessionId, int statusCode, const char* reasonPhrase,
                                          const char* contact)
{
    m_facade->OnCallSessionFailed(sessionId, statusCode, reasonPhrase, contact);
}

void CQuorServerMain::OnCallSessionConnected(std::uint64_t sessionId)
{
    m_facade->OnCallSessionConnected(sessionId);
}

void CQuorServerMain::OnIncomingCall(std::uint64_t sessionId, const char* callerName, const char* callerId,
                                     const char* dialNo, int fromPeerType, const char* fromPeerName,
                                     const char* userAgent, const char* fromIp, int fromPort)
{
    m_facade->OnIncomingCall(sessionId, callerName, callerId, dialNo, fromPeerType, fromPeerName, userAgent, fromIp,
                             fromPort);
}

void CQuorServerMain::OnLineRegisterTrying(const char* lineName)
{
    m_facade->OnLineRegisterTrying(lineName);
}

void CQuorServerMain::OnLineRegisterFailed(const char* lineName, int statusCode, const char* reasonPhrase)
{
    m_facade->OnLineRegisterFailed(lineName, statusCode, reasonPhrase);
}

void CQuorServerMain::OnLineRegisterSuccess(const char* lineName)
{
    m_facade->OnLineRegisterSuccess(lineName);
}

void CQuorServerMain::OnLineUnRegisterTrying(const char* lineName)
{
    m_facade->OnLineUnRegisterTrying(lineName);
}

void CQuorServerMain::OnLineUnRegisterFailed(const char* lineName, int statusCode, const char* reasonPhrase)
{
    m_facade->OnLineUnRegisterFailed(lineName, statusCode, reasonPhrase);
}

void CQuorServerMain::OnLineUnRegisterSuccess(const char* lineName)
{
    m_facade->OnLineUnRegisterSuccess(lineName);
}

// A question rather than an event. The answer is fetched from the facade on every call and not
// cached, so a listener that comes or goes counts from the next call on.
bool CQuorServerMain::HasChatListener()
{
    return m_facade->HasEventListener();
}

void CQuorServerMain::OnChatMessageText(std::uint64_t chatMsgId, const char* msgFrom, const char* msgTo,
                                        const char* msgText, int fromPeerType, const char* fromPeerName,
                                        const char* fromIp, int fromPort)
{
    m_facade->OnChatMessageText(chatMsgId, msgFrom, msgTo, msgText, fromPeerType, fromPeerName, fromIp, fromPort);
}

void CQuorServerMain::OnChatMessageSuccess(std::uint64_t chatMsgId)
{
    m_facade->OnChatMessageSuccess(chatMsgId);
}

void CQuorServerMain::OnChatMessageFailed(std::uint64_t chatMsgId, int statusCode, const char* reasonPhrase)
{
    m_facade->OnChatMessageFailed(chatMsgId, statusCode, reasonPhrase);
}

void CQuorServerMain::OnChatMessageTimeout(std::uint64_t chatMsgId)
{
    m_facade->OnChatMessageTimeout(chatMsgId);
}

void CQuorServerMain::OnCallSessionErrorLog(std::uint64_t sessionId, int errorCode, const char* errorMsg)
{
    m_facade->OnCallSessionErrorLog(sessionId, errorCode, errorMsg);
}

void CQuorServerMain::OnQuorErrorLog(const char* funcName, int errorCode, const char* errorMsg)
{
    m_facade->OnQuorErrorLog(funcName, errorCode, errorMsg);
}

void CQuorServerMain::OnServerConnectingREC(std::uint64_t sessionId, int statusCode, const char* reasonPhrase)
{
    m_facade->OnServerConnectingREC(sessionId, statusCode, reasonPhrase);
}

void CQuorServerMain::OnServerConnectedREC(std::uint64_t sessionId)
{
    m_facade->OnServerConnectedREC(sessionId);
}

void CQuorServerMain::OnServerFailedREC(std::uint64_t sessionId, int statusCode, const char* reasonPhrase)
{
    m_facade->OnServerFailedREC(sessionId, statusCode, reasonPhrase);
}

void CQuorServerMain::OnServerTimeoutREC(std::uint64_t sessionId)
{
    m_facade->OnServerTimeoutREC(sessionId);
}

void CQuorServerMain::OnServerHungupREC(std::uint64_t sessionId)
{
    m_facade->OnServerHungupREC(sessionId);
}

void CQuorServerMain::OnSendReqTransferCallTimeout(std::uint64_t sessionId)
{
    m_facade->OnSendReqTransferCallTimeout(sessionId);
}

// An accepted transfer does not end the AI session here; that waits for one of the events that end
// the call.
void CQuorServerMain::OnSendReqTransferCallAccepted(std::uint64_t sessionId)
{
    m_facade->OnSendReqTransferCallAccepted(sessionId);
}

void CQuorServerMain::OnSendReqTransferCallFailed(std::uint64_t sessionId, int statusCode, const char* reasonPhrase)
{
    m_facade->OnSendReqTransferCallFailed(sessionId, statusCode, reasonPhrase);
}

// This and the next two only report: no address is blocked and no call is touched in the hub.
void CQuorServerMain::OnAttackDetectedScanSIP(const char* reqMethod, const char* addrIp, int addrPort, int addrType)
{
    m_facade->OnAttackDetectedScanSIP(reqMethod, addrIp, addrPort, addrType);
}

void CQuorServerMain::OnAttackDetectedFloodSIP(const char* addrIp, int addrPort, int addrType)
{
    m_facade->OnAttackDetectedFloodSIP(addrIp, addrPort, addrType);
}

void CQuorServerMain::OnAttackDetectedBruteForceSIP(const char* reqMethod, int authFailureCount, const char* addrIp,
                                                    int addrPort, int addrType)
{
    m_facade->OnAttackDetectedBruteForceSIP(reqMethod, authFailureCount, addrIp, addrPort, addrType);
}

// --- the AI half

void CQuorServerMain::SendStatus(std::uint64_t sessionId, int statusCode, const char* reasonPhrase)
{
    // Shared path of the three answers the AI half can ask for. A failure goes out as an API error
    // under the name of the SIP call; the AI half gets no result back.
    QuorServerSIP::CQuorServerMainLib& sip = Engine();
    if (!sip.CallSessionSendStatusResponse(NarrowId(sessionId), statusCode, reasonPhrase, ""))
        sip.ReportApiError("CallSessionSendStatusResponse");
}

void CQuorServerMain::SendStatusProgress(std::uint64_t sessionId)
{
    // 183 is a provisional SIP answer, so the call stays open and can still be accepted or refused
    // afterwards.
    SendStatus(sessionId, 183, "Session Progress");
}

void CQuorServerMain::SendStatusRinging(std::uint64_t sessionId)
{
    SendStatus(sessionId, 180, "Ringing");
}

// The reason reaches the host through the AI error event raised with it.
void CQuorServerMain::SendStatusFailed(std::uint64_t sessionId, const char16_t*)
{
    // 400 is a final SIP answer, unlike 180 and 183: it refuses the call, so no acceptance can
    // follow it.
    SendStatus(sessionId, 400, "Failed");
}

void CQuorServerMain::AcceptCallSession(std::uint64_t sessionId)
{
    // Looked up by the full 64-bit id. Null means the call was never announced through
    // OnCallSessionCreated or its entry has been removed since.
    const CQuorCallPipeEntry* entry = m_pipes->Find(sessionId);
    if (entry == nullptr) {
        // The SIP call is unknown or already gone: nothing would ever close
        // this AI session, which the service keeps running (and charging).
        CloseSessionOpenAI(sessionId);
        return;
    }
    // A string of its own keeps the buffer passed below valid even if the entry leaves the map
    // during the call. The timeout is read before the call starts, so the entry is not used after
    // that.
    const CQuorString pipeName = entry->pipeName;
    QuorServerSIP::CQuorServerMainLib& sip = Engine();
    // With no second party named, the session's own leg is answered over
    // the pipe; the timeout would serve only a dialled leg.
    if (!sip.CQuorServerLibPBX::AcceptCallSession(NarrowId(sessionId), "", "", "", -1, "", entry->timeout,
                                                  pipeName.GetBuffer()))
        sip.ReportApiError("AcceptCallSession");
}

// The names and values travel as two arrays without a count, so the receiver has to find their end
// from the arrays themselves.
void CQuorServerMain::FunctionCallOpenAI(std::uint64_t sessionId, const char* name, const char* callId,
                                         const char16_t* const* names, const char16_t* const* values)
{
    m_facade->OnQuorFunctionCallOpenAI(sessionId, name, callId, names, values);
}

void CQuorServerMain::SessionUpdatedOpenAI(std::uint64_t sessionId)
{
    m_facade->OnQuorSessionUpdatedOpenAI(sessionId);
}

void CQuorServerMain::AudioOutputTranscriptOpenAI(std::uint64_t sessionId, const char16_t* transcript)
{
    m_facade->OnQuorAudioOutputTranscriptOpenAI(sessionId, transcript);
}

void CQuorServerMain::AudioInputTranscriptOpenAI(std::uint64_t sessionId, const char16_t* transcript)
{
    m_facade->OnQuorAudioInputTranscriptOpenAI(sessionId, transcript);
}

// The three counts go on as received; total is not recomputed from input and output.
void CQuorServerMain::ResponseDoneUsageOpenAI(std::uint64_t sessionId, int total, int input, int output)
{
    m_facade->OnQuorResponseDoneUsageOpenAI(sessionId, total, input, output);
}

// The hub keeps no record of a running search, so the order of the started, trying, success and
// failed events is whatever the AI half raises.
void CQuorServerMain::VectorSearchStartedOpenAI(std::uint64_t sessionId, const char* name, const char16_t* query)
{
    m_facade->OnQuorVectorSearchStartedOpenAI(sessionId, name, query);
}

void CQuorServerMain::VectorSearchTryingOpenAI(std::uint64_t sessionId, const char* name)
{
    m_facade->OnQuorVectorSearchTryingOpenAI(sessionId, name);
}

void CQuorServerMain::VectorSearchSuccessOpenAI(std::uint64_t sessionId, const char* name, const char16_t* content)
{
    m_facade->OnQuorVectorSearchSuccessOpenAI(sessionId, name, content);
}

void CQuorServerMain::VectorSearchFailedOpenAI(std::uint64_t sessionId, const char* name, const char16_t* failure)
{
    m_facade->OnQuorVectorSearchFailedOpenAI(sessionId, name, failure);
}

void CQuorServerMain::StatusOpenAI(std::uint64_t sessionId, int statusId, const char* statusText)
{
    m_facade->OnQuorStatusOpenAI(sessionId, statusId, statusText);
}

// Only informs the host. It sends no SIP answer and closes no session; a refusal of the call comes
// separately through SendStatusFailed.
void CQuorServerMain::ErrorOpenAI(std::uint64_t sessionId, const char16_t* message)
{
    m_facade->OnQuorErrorOpenAI(sessionId, message);
}

}  // namespace QuorServerCOM
