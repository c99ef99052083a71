/*
 * Puts a call-style interface over the SIP layer that m_main owns. A request goes straight to the
 * layer's thread object, and for most of them a failed result (false, -1 or an empty text) is
 * first turned into an OnLastError call and then returned to the caller. Initialize ties the layer
 * to the event object that m_main keeps, and UnInitialize undoes this in the reverse order. The
 * live session list, also in m_main, is filled here on a successful dial and emptied whenever the
 * layer is started or stopped.
 */
#include "telephony/CQuorServerLibPBX.h"

#include <utility>

#include "telephony/CQuorServerMainPBX.h"
#include "telephony/CSIPLayerExMain.h"

namespace {

// Reported when the event object cannot be created, before the layer has been asked for anything,
// so there is no layer error to pass on.
constexpr std::int32_t kErrEventHandler = 238;   // "Error to create event handler"
// Stands in for the layer's own error wherever the thread has no main object to ask, both in
// Initialize and in Checked.
constexpr std::int32_t kErrLibraryInit = 212;    // "Failed to initialize QuorVoIP Library"

// The factory used when the caller supplies none. It returns the interface type, so m_main does
// not depend on the concrete class.
std::unique_ptr<ISIPLayerExRequests> MakeDefaultMain()
{
    return std::make_unique<CSIPLayerExMain>();
}

}   // namespace

CQuorServerLibPBX::CQuorServerLibPBX() : CQuorServerLibPBX(&MakeDefaultMain)
{
}

// *this is handed over while this base part is still being constructed. A virtual call made
// through that reference during construction would not reach an override in a derived class.
CQuorServerLibPBX::CQuorServerLibPBX(std::function<std::unique_ptr<ISIPLayerExRequests>()> mainFactory) :
    m_main(std::make_unique<CQuorServerMainPBX>(*this, std::move(mainFactory)))
{
}

// Defined here because CQuorServerMainPBX is a complete type in this file, which destroying m_main
// requires.
CQuorServerLibPBX::~CQuorServerLibPBX() = default;

// The pointer refers to an object reached through m_main. The caller must not delete it or keep it
// longer than this library object.
CQuorSIPLayerExThreadUI* CQuorServerLibPBX::GetSIPLayerThread() const
{
    return &m_main->Thread();
}

// Counts the list in m_main. It drops to zero on Initialize and UnInitialize, whatever was still
// running.
std::uint32_t CQuorServerLibPBX::GetLiveSessionCount() const
{
    return m_main->GetLiveSessionCount();
}

bool CQuorServerLibPBX::IsLiveSession(std::uint32_t sessionId) const
{
    return m_main->IsLiveSession(sessionId);
}

// --- the error path

bool CQuorServerLibPBX::Checked(bool ok)
{
    // The layer's last error goes up inside the failing call; the text stays
    // empty here, the layer above fills it from the catalogue.
    if (ok)
        return true;
    // Reached only after a failure, and the error is read before any further request is made that
    // could replace it. OnLastError is called directly, so the handler runs on the caller's thread
    // and finishes before the failed method returns.
    CQuorSIPLayerExThreadUI& thread = m_main->Thread();
    // A layer that never built its main object has no error of its own.
    OnLastError(thread.HasMainObject() ? thread.GetLayerLastError() : kErrLibraryInit, "");
    // The result is passed through unchanged, which lets callers report and return in one
    // expression.
    return false;
}

// A text has no separate failure value, so an empty one counts as failure: OnLastError is raised
// and the empty text is still returned.
CQuorString CQuorServerLibPBX::CheckedText(CQuorString text)
{
    Checked(!text.IsEmpty());
    return text;
}

// --- lifecycle

bool CQuorServerLibPBX::Initialize(const char* domainRealm)
{
    // Both references stay valid through the steps below, since UnInitialize and Destroy act on
    // the objects in place.
    CQuorSIPLayerExThreadUI& thread = m_main->Thread();
    CQuorSIPLayerExEventUI& events = m_main->EventObject();
    // A second Initialize starts from a rebuilt layer and one window.
    thread.UnInitialize();
    // On the first call there is no window yet, so Destroy is skipped.
    if (events.IsCreated())
        events.Destroy();
    // Session ids of the previous run mean nothing to the rebuilt layer and must not be reported
    // as live.
    m_main->ClearLiveSessions();

    // Must come before thread.Initialize, which is given this event object. Nothing needs undoing
    // on failure, because the layer was already taken down above.
    if (!events.Create(m_main.get())) {
        OnLastError(kErrEventHandler, "");
        return false;
    }
    // Tested after the window exists, so if both would fail the caller sees 238 and not 212.
    if (!thread.HasMainObject()) {
        // No events may flow from a layer that did not start.
        events.Destroy();
        OnLastError(kErrLibraryInit, "");
        return false;
    }
    // Success leaves the layer and the window up, and OnLastError is not called.
    if (thread.Initialize(domainRealm, &events))
        return true;
    // Has to run before UnInitialize below: the error sits in the layer, and taking the layer down
    // first could lose it.
    Checked(false);
    // The layer goes down before the window, so it is never left running with an event object that
    // is gone.
    thread.UnInitialize();
    events.Destroy();
    m_main->ClearLiveSessions();
    return false;
}

void CQuorServerLibPBX::UnInitialize()
{
    // Same order as the rollback in Initialize: first the source of events, then their receiver,
    // then the session list.
    m_main->Thread().UnInitialize();
    m_main->EventObject().Destroy();
    m_main->ClearLiveSessions();
}

// --- registrar

bool CQuorServerLibPBX::AddUser(const char* userName, const char* password, const char* audioCodecList)
{
    return Checked(m_main->Thread().AddUser(userName, password, audioCodecList));
}

void CQuorServerLibPBX::RemoveUser(const char* userName)
{
    // No result comes back, so an unknown name is not reported through OnLastError from here.
    m_main->Thread().RemoveUser(userName);
}

bool CQuorServerLibPBX::RegisterUserExpiry(std::int32_t expiry)
{
    return Checked(m_main->Thread().RegisterUserExpiry(expiry));
}

bool CQuorServerLibPBX::AcceptRegister(std::uint32_t regId)
{
    return Checked(m_main->Thread().AcceptRegister(regId));
}

bool CQuorServerLibPBX::RejectRegister(std::uint32_t regId, std::int32_t statusCode, const char* reasonPhrase)
{
    return Checked(m_main->Thread().RejectRegister(regId, statusCode, reasonPhrase));
}

bool CQuorServerLibPBX::AuthRegister(std::uint32_t regId)
{
    return Checked(m_main->Thread().AuthRegister(regId));
}

bool CQuorServerLibPBX::AttachRegister(std::uint32_t regId, const char* userName)
{
    return Checked(m_main->Thread().AttachRegister(regId, userName));
}

// --- lines

bool CQuorServerLibPBX::AddLine(const char* lineName, std::int32_t lineType, const char* displayName,
                                const char* userName, const char* authLogin, const char* authPwd,
                                const char* domainRealm, const char* serverAddr, std::int32_t serverPort,
                                const char* audioCodecList)
{
    return Checked(m_main->Thread().AddLine(lineName, lineType, displayName, userName, authLogin, authPwd, domainRealm, serverAddr,
                          serverPort, audioCodecList));
}

void CQuorServerLibPBX::RemoveLine(const char* lineName)
{
    m_main->Thread().RemoveLine(lineName);
}

bool CQuorServerLibPBX::RegisterLine(const char* lineName, std::int32_t expire)
{
    return Checked(m_main->Thread().RegisterLine(lineName, expire));
}

bool CQuorServerLibPBX::UnRegisterLine(const char* lineName)
{
    return Checked(m_main->Thread().UnRegisterLine(lineName));
}

// --- call sessions

bool CQuorServerLibPBX::AcceptCallSession(std::uint32_t sessionId, const char* callerName, const char* callerId,
                                          const char* dialNo, std::int32_t toPeerType, const char* toPeerName,
                                          std::int32_t timeout, const char* pipeName)
{
    // Unlike DialCallSession, this does not add the session to the live list.
    return Checked(m_main->Thread().AcceptCallSession(sessionId, callerName, callerId, dialNo, toPeerType, toPeerName, timeout, pipeName));
}

bool CQuorServerLibPBX::RejectCallSession(std::uint32_t sessionId, std::int32_t statusCode, const char* reasonPhrase)
{
    return Checked(m_main->Thread().RejectCallSession(sessionId, statusCode, reasonPhrase));
}

bool CQuorServerLibPBX::CloseCallSession(std::uint32_t sessionId)
{
    // True means the layer took the request. The live list is not changed by this method.
    return Checked(m_main->Thread().CloseCallSession(sessionId));
}

// Returns the new session id, or -1 on failure. If the layer returns 7, session 7 is put on the
// live list and 7 is returned; if it returns -1, OnLastError is raised and the list stays as it
// was.
std::int32_t CQuorServerLibPBX::DialCallSession(const char* callerName, const char* callerId, const char* dialNo,
                                                std::int32_t toPeerType, const char* toPeerName,
                                                std::uint32_t timeout)
{
    CQuorSIPLayerExThreadUI& thread = m_main->Thread();
    const std::int32_t id = thread.DialCallSession(callerName, callerId, dialNo, toPeerType, toPeerName, timeout);
    // Must be tested before the cast below, which would turn -1 into 4294967295 and list it as a
    // live session.
    if (id == -1) {
        Checked(false);
        return -1;
    }
    // Before returning, so the layer above knows the session before any of
    // its events can reach it.
    m_main->AddLiveSession(static_cast<std::uint32_t>(id), 1);
    return id;
}

bool CQuorServerLibPBX::CallSessionSendStatusResponse(std::uint32_t sessionId, std::int32_t statusCode,
                                                      const char* reasonPhrase, const char* contactURI)
{
    return Checked(m_main->Thread().CallSessionSendStatusResponse(sessionId, statusCode, reasonPhrase, contactURI));
}

bool CQuorServerLibPBX::CallSessionMuteVoice(std::uint32_t sessionId, std::int32_t leg, bool listen, bool speak)
{
    // The result is returned without Checked, so a false here comes with no OnLastError call.
    return m_main->Thread().CallSessionMuteVoice(sessionId, leg, listen, speak);
}

CQuorString CQuorServerLibPBX::GetUserAgentNameCall(std::uint32_t sessionId, std::int32_t leg)
{
    return CheckedText(m_main->Thread().GetUserAgentNameCall(sessionId, leg));
}

bool CQuorServerLibPBX::SendDigitDTMF(std::uint32_t sessionId, std::int32_t leg, std::int32_t typeDTMF,
                                      std::int32_t digit)
{
    return Checked(m_main->Thread().SendDigitDTMF(sessionId, leg, typeDTMF, digit));
}

bool CQuorServerLibPBX::DetectDigitDTMF(std::uint32_t sessionId, std::int32_t leg, std::int32_t typeDTMF,
                                        bool enable, std::int32_t milliSecTimeout)
{
    return Checked(m_main->Thread().DetectDigitDTMF(sessionId, leg, typeDTMF, enable, milliSecTimeout));
}

bool CQuorServerLibPBX::SendReqTransferCallBlind(std::uint32_t sessionId, std::int32_t leg, const char* toUserName)
{
    return Checked(m_main->Thread().SendReqTransferCallBlind(sessionId, leg, toUserName));
}

bool CQuorServerLibPBX::SendReqTransferCallConsult(std::uint32_t sessionId, std::int32_t leg,
                                                   std::int32_t toSessionId, std::int32_t toLeg)
{
    // The first pair names the call leg that is asked to transfer, the second the leg it is to be
    // joined with. The target session id is signed, unlike sessionId, and is passed on as given.
    return Checked(m_main->Thread().SendReqTransferCallConsult(sessionId, leg, toSessionId, toLeg));
}

// --- recording server

bool CQuorServerLibPBX::ConnectToServerREC(std::uint32_t sessionId, std::int32_t leg, const char* callerName,
                                           const char* callerId, const char* dialNo, std::int32_t toPeerType,
                                           const char* toPeerName, std::int32_t timeout)
{
    return Checked(m_main->Thread().ConnectToServerREC(sessionId, leg, callerName, callerId, dialNo, toPeerType, toPeerName, timeout));
}

bool CQuorServerLibPBX::SetExtDataREC(std::uint32_t sessionId, std::int32_t leg, const char* extData)
{
    return Checked(m_main->Thread().SetExtDataREC(sessionId, leg, extData));
}

bool CQuorServerLibPBX::MuteCallServerREC(std::uint32_t sessionId, std::int32_t leg, std::int32_t muteType)
{
    return Checked(m_main->Thread().MuteCallServerREC(sessionId, leg, muteType));
}

// --- chat

bool CQuorServerLibPBX::AcceptChatMessage(std::uint32_t chatMsgId, std::int32_t toPeerType, const char* toPeerName)
{
    return Checked(m_main->Thread().AcceptChatMessage(chatMsgId, toPeerType, toPeerName));
}

// Returns the message id, or -1 after OnLastError was raised. No live session is involved.
std::int32_t CQuorServerLibPBX::SendChatMessageText(const char* msgFrom, const char* msgTo, const char* msgText,
                                                    std::int32_t toPeerType, const char* toPeerName)
{
    CQuorSIPLayerExThreadUI& thread = m_main->Thread();
    const std::int32_t id = thread.SendChatMessageText(msgFrom, msgTo, msgText, toPeerType, toPeerName);
    // The result of Checked is dropped on purpose, as the -1 in id already tells the caller.
    if (id == -1)
        Checked(false);
    return id;
}

// --- server settings

bool CQuorServerLibPBX::AudioSessionLost(bool enable, std::uint32_t timeout)
{
    return Checked(m_main->Thread().AudioSessionLost(enable, timeout));
}

bool CQuorServerLibPBX::SetUserAgentName(const char* name)
{
    return Checked(m_main->Thread().SetUserAgentName(name));
}

CQuorString CQuorServerLibPBX::GetUserAgentName()
{
    // An empty name is reported as an error, even though this is only a read.
    return CheckedText(m_main->Thread().GetUserAgentName());
}

bool CQuorServerLibPBX::SetSessionNameSDP(const char* name)
{
    return Checked(m_main->Thread().SetSessionNameSDP(name));
}

CQuorString CQuorServerLibPBX::GetSessionNameSDP()
{
    return CheckedText(m_main->Thread().GetSessionNameSDP());
}

bool CQuorServerLibPBX::SetNetworkMediaRTP(const char* listenIP, std::uint32_t listenStartPort)
{
    return Checked(m_main->Thread().SetNetworkMediaRTP(listenIP, listenStartPort));
}

bool CQuorServerLibPBX::SetListenPortRangeRTP(std::uint32_t listenStartPort, std::int32_t listenEndPort)
{
    // The two ports are not compared or range-checked here. The start is unsigned and the end
    // signed, so take care when adding a comparison.
    return Checked(m_main->Thread().SetListenPortRangeRTP(listenStartPort, listenEndPort));
}

bool CQuorServerLibPBX::AddNetworkRouteSIP(const char* assignedIP, const char* routerIP)
{
    return Checked(m_main->Thread().AddNetworkRouteSIP(assignedIP, routerIP));
}

bool CQuorServerLibPBX::AddNetworkRouteRTP(const char* assignedIP, const char* routerIP)
{
    return Checked(m_main->Thread().AddNetworkRouteRTP(assignedIP, routerIP));
}

bool CQuorServerLibPBX::OpenNetworkUDP(const char* listenIP, std::int32_t listenPort)
{
    return Checked(m_main->Thread().OpenNetworkUDP(listenIP, listenPort));
}

bool CQuorServerLibPBX::OpenNetworkTCP(const char* listenIP, std::int32_t listenPort)
{
    return Checked(m_main->Thread().OpenNetworkTCP(listenIP, listenPort));
}

bool CQuorServerLibPBX::OpenNetworkTLS(const char* listenIP, std::int32_t listenPort, const char* certPEM)
{
    return Checked(m_main->Thread().OpenNetworkTLS(listenIP, listenPort, certPEM));
}

bool CQuorServerLibPBX::CryptoMediaNONE(bool forced)
{
    // Returned without Checked, as in CryptoMediaSDP: the caller has to look at the result,
    // because no OnLastError call follows a false.
    return m_main->Thread().CryptoMediaNONE(forced);
}

bool CQuorServerLibPBX::CryptoMediaSDP(bool forced)
{
    return m_main->Thread().CryptoMediaSDP(forced);
}

// --- attack detection

bool CQuorServerLibPBX::AttackDetectScanSIP(const char* domainName)
{
    return Checked(m_main->Thread().AttackDetectScanSIP(domainName));
}

bool CQuorServerLibPBX::AttackDetectFloodSIP(std::int32_t reqRecvLimit)
{
    // The limit reaches the layer as given, zero and negative values included; a refusal shows up
    // as false plus OnLastError.
    return Checked(m_main->Thread().AttackDetectFloodSIP(reqRecvLimit));
}

bool CQuorServerLibPBX::AttackDetectBruteForceSIP(std::int32_t failureCount, std::int32_t failureInterval)
{
    return Checked(m_main->Thread().AttackDetectBruteForceSIP(failureCount, failureInterval));
}

