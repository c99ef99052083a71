/*
 * Implements the server objects as thin forwarders. An operation calls the flat function on the
 * calling thread's engine and passes the result through Forwarded, which on failure copies the
 * engine's error number into the object. Diagnostic events run the other way, from the engine's On
 * call to the adapter's Evt method. SendNotifyMsg is the exception that can fail without asking
 * the engine.
 */
#include "telephony/CQuorTeleServerObjects.h"

namespace {

constexpr std::int32_t kErrBadParameter = 247;
// All bits set marks a failed id, so 0 counts as a valid one.
constexpr std::uint32_t kNoId = 0xFFFFFFFFu;

}  // namespace

// ============================================================== last error

void CQuorTeleLastError::TakeEngineError()
{
    // Must run right after the failed call and on the same thread, because the engine and its
    // error number belong to the thread. Without an engine the number stored is 0.
    m_lastError = QuorTeleFlatSIP::GetEngineLastError();
}

// A success leaves m_lastError untouched, so the number means something only straight after a
// failure. After a 247 from SendNotifyMsg, a successful SetTimer on another object or a later
// successful notify does not clear it.
bool CQuorTeleLastError::Forwarded(bool ok)
{
    if (!ok)
        TakeEngineError();
    return ok;
}

// The flat function's return type picks the overload: ids are tested against kNoId, not for zero
// as a bool would be.
std::uint32_t CQuorTeleLastError::Forwarded(std::uint32_t id)
{
    if (id == kNoId)
        TakeEngineError();
    return id;
}

// Empty text counts as failure, so a name that is simply empty also stores whatever number the
// engine holds at that moment.
CQuorString CQuorTeleLastError::Forwarded(CQuorString text)
{
    if (text.IsEmpty())
        TakeEngineError();
    return text;
}

// ==================================================================== main

CQuorTeleMainSIP::CQuorTeleMainSIP()
{
    // The base constructor has already run and made the engine if the thread had none, so there is
    // a slot table to enter. A second object of this kind on the same thread takes the slot over
    // from the first.
    RegisterServerObject(this, kSlotTeleMain);
}

bool CQuorTeleMainSIP::Initialize(const char* domainRealm)
{
    return Forwarded(QuorTeleFlatSIP::Initialize(domainRealm));
}

bool CQuorTeleMainSIP::OpenNetworkUDP(const char* listenIP, std::int32_t listenPort)
{
    return Forwarded(QuorTeleFlatSIP::OpenNetworkUDP(listenIP, listenPort));
}

bool CQuorTeleMainSIP::OpenNetworkTCP(const char* listenIP, std::int32_t listenPort)
{
    return Forwarded(QuorTeleFlatSIP::OpenNetworkTCP(listenIP, listenPort));
}

bool CQuorTeleMainSIP::OpenNetworkTLS(const char* listenIP, std::int32_t listenPort, const char* certPEM)
{
    return Forwarded(QuorTeleFlatSIP::OpenNetworkTLS(listenIP, listenPort, certPEM));
}

bool CQuorTeleMainSIP::AddNetworkRouteSIP(const char* assignedIP, const char* routerIP)
{
    return Forwarded(QuorTeleFlatSIP::AddNetworkRouteSIP(assignedIP, routerIP));
}

bool CQuorTeleMainSIP::AddNetworkRouteRTP(const char* assignedIP, const char* routerIP)
{
    return Forwarded(QuorTeleFlatSIP::AddNetworkRouteRTP(assignedIP, routerIP));
}

bool CQuorTeleMainSIP::SetListenPortRangeRTP(std::int32_t listenStartPort, std::int32_t listenEndPort)
{
    return Forwarded(QuorTeleFlatSIP::SetListenPortRangeRTP(listenStartPort, listenEndPort));
}

bool CQuorTeleMainSIP::SetNetworkMediaRTP(const char* listenIP, std::int32_t listenStartPort)
{
    return Forwarded(QuorTeleFlatSIP::SetNetworkMediaRTP(listenIP, listenStartPort));
}

bool CQuorTeleMainSIP::SetUserAgentName(const char* name)
{
    return Forwarded(QuorTeleFlatSIP::SetUserAgentName(name));
}

bool CQuorTeleMainSIP::SetSessionNameSDP(const char* name)
{
    return Forwarded(QuorTeleFlatSIP::SetSessionNameSDP(name));
}

CQuorString CQuorTeleMainSIP::GetUserAgentName()
{
    return Forwarded(QuorTeleFlatSIP::GetUserAgentName());
}

CQuorString CQuorTeleMainSIP::GetSessionNameSDP()
{
    return Forwarded(QuorTeleFlatSIP::GetSessionNameSDP());
}

bool CQuorTeleMainSIP::AudioSessionLost(bool enable, std::uint32_t timeout)
{
    return Forwarded(QuorTeleFlatSIP::AudioSessionLost(enable, timeout));
}

// =================================================================== lines

CQuorTeleLineSIP::CQuorTeleLineSIP()
{
    RegisterServerObject(this, kSlotTeleLine);
}

// Six neighbouring parameters, displayName to serverAddr, share the type const char*, so a swapped
// pair still compiles; keep the order equal to the flat function's. The lineName given here is
// what RegisterLine and UnRegisterLine refer to.
bool CQuorTeleLineSIP::AddLine(const char* lineName, std::int32_t lineType, const char* displayName,
                               const char* userName, const char* authLogin, const char* authPwd,
                               const char* domainRealm, const char* serverAddr, std::int32_t serverPort,
                               const char* reserved, std::int32_t reservedNumber, const char* audioCodecList)
{
    return Forwarded(QuorTeleFlatSIP::AddLine(lineName, lineType, displayName, userName, authLogin, authPwd,
                                              domainRealm, serverAddr, serverPort, reserved, reservedNumber,
                                              audioCodecList));
}

// The return value covers the request only; the registration's progress is reported by the
// OnLineRegister events, which carry the lineName.
bool CQuorTeleLineSIP::RegisterLine(const char* lineName, std::int32_t expire)
{
    return Forwarded(QuorTeleFlatSIP::RegisterLine(lineName, expire));
}

bool CQuorTeleLineSIP::UnRegisterLine(const char* lineName)
{
    return Forwarded(QuorTeleFlatSIP::UnRegisterLine(lineName));
}

// =============================================================== registrar

CQuorTeleRegisterSIP::CQuorTeleRegisterSIP()
{
    RegisterServerObject(this, kSlotTeleRegister);
}

bool CQuorTeleRegisterSIP::AddUser(const char* userName, const char* password, const char* audioCodecList)
{
    return Forwarded(QuorTeleFlatSIP::AddUser(userName, password, audioCodecList));
}

bool CQuorTeleRegisterSIP::AcceptRegister(std::uint32_t regId)
{
    return Forwarded(QuorTeleFlatSIP::AcceptRegister(regId));
}

bool CQuorTeleRegisterSIP::AuthRegister(std::uint32_t regId)
{
    return Forwarded(QuorTeleFlatSIP::AuthRegister(regId));
}

bool CQuorTeleRegisterSIP::AttachRegister(std::uint32_t regId, const char* userName)
{
    return Forwarded(QuorTeleFlatSIP::AttachRegister(regId, userName));
}

bool CQuorTeleRegisterSIP::RejectRegister(std::uint32_t regId, std::int32_t statusCode, const char* reasonPhrase)
{
    return Forwarded(QuorTeleFlatSIP::RejectRegister(regId, statusCode, reasonPhrase));
}

// ========================================================== diagnostic log

CQuorTeleDiagnosticLog::CQuorTeleDiagnosticLog()
{
    RegisterServerObject(this, kSlotTeleDiagnosticLog);
}

bool CQuorTeleDiagnosticLog::SetDiagnosticLog(bool sent, bool received)
{
    return Forwarded(QuorTeleFlatSIP::SetDiagnosticLog(sent, received));
}

// The pointers are passed on without a copy, so nothing here extends their life beyond the call.
void CQuorTeleDiagnosticLog::OnDiagnosticSentSIP(const char* text, const char* toIP, int toPort)
{
    EvtDiagnosticSentSIP(text, toIP, toPort);
}

void CQuorTeleDiagnosticLog::OnDiagnosticRecvSIP(const char* text, const char* fromIP, int fromPort)
{
    EvtDiagnosticRecvSIP(text, fromIP, fromPort);
}

// ================================================================== timers

CQuorTeleTick::CQuorTeleTick()
{
    RegisterServerObject(this, kSlotTeleTick);
}

// Expiry is reported through OnTimer, which carries only the timerId, so timers are told apart by
// that number alone.
bool CQuorTeleTick::SetTimer(std::uint32_t timerId, std::int32_t interval)
{
    return Forwarded(QuorTeleFlatSIP::SetTimer(timerId, interval));
}

bool CQuorTeleTick::KillTimer(std::uint32_t timerId)
{
    return Forwarded(QuorTeleFlatSIP::KillTimer(timerId));
}

// ================================================================== notify

CQuorTeleNotifySIP::CQuorTeleNotifySIP()
{
    RegisterServerObject(this, kSlotTeleNotify);
}

// The kind of peer selects the engine operation, and peerName moves from last argument to first.
// With peerKind 1 the name is a line, with 0 a user; peerKind 2 reaches no engine call, stores 247
// and returns 0xFFFFFFFF.
std::uint32_t CQuorTeleNotifySIP::SendNotifyMsg(const char* text1, const char* text2, std::int32_t peerKind,
                                                const char* peerName)
{
    if (peerKind == 1)
        return Forwarded(QuorTeleFlatSIP::SendNotifyMsgLine(peerName, text1, text2));
    if (peerKind == 0)
        return Forwarded(QuorTeleFlatSIP::SendNotifyMsgUser(peerName, text1, text2));
    // A peer that is neither a line nor a user names nothing to send to: the
    // engine holds no error of this request, so the number is our own.
    m_lastError = kErrBadParameter;
    // Returned without Forwarded, which would see kNoId and overwrite the 247 just stored with the
    // engine's unrelated number.
    return kNoId;
}
