/*
 * Carries out telephony requests by calling the SIP server library or its server-thread object,
 * and passes the library's events on to registered server objects. Checked sits between the two on
 * the way down: it copies the library's error code into m_lastError when a result means failure.
 * Two tables support this: Lines() ties line names to the numeric ids the library works with, and
 * CallInfo() holds a call's parties, codec lists, connected flag and dial tone. A call's record is
 * written after a successful dial or by an incoming-call event, updated as the call goes on, and
 * removed in OnCallRemoved.
 */
#include "telephony/CQuorServerExLibSIP.h"

#include "runtime/CQuorDataBlock.h"
#include "sip/server/CQuorServerMainSIP.h"

namespace {

// These four codes are set by this class itself when it turns a request down from its own tables
// or state; a failure inside the library brings the library's code instead.
constexpr std::int32_t kErrNotRunning = 212;
// Given by SendStatusResponse when the call already carries the connected flag.
constexpr std::int32_t kErrConnected = 245;
// Given by AddLine when the line table returns no new id for the name.
constexpr std::int32_t kErrExists = 252;
constexpr std::int32_t kErrNotExists = 253;
// All bits set means "no id" for calls, waves and messages alike. It is also what the signed -1 of
// the line and tone tables turns into when cast to unsigned, so both spellings of "none" agree
// after a cast.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// Used where event or caller texts go into the call table, so that a missing text is stored as
// empty instead of being handed over as null. Events are raised with the original pointers, null
// included.
const char* Text(const char* p)
{
    return p ? p : "";
}

// Judges a result by its type alone: false, kNone and an empty text are failures. The types must
// match exactly, so a std::int32_t falls through to the last branch and counts as success; a
// method whose signed result can mean failure has to test it itself, as GetCallCodec does.
template <class R>
bool IsFailure(const R& r)
{
    if constexpr (std::is_same_v<R, bool>)
        return !r;
    else if constexpr (std::is_same_v<R, std::uint32_t>)
        return r == kNone;
    else if constexpr (std::is_same_v<R, CQuorString>)
        return r.IsEmpty();
    else
        return false;
}

}  // namespace

// The caller gets sole ownership and sees just the base type.
std::unique_ptr<CQuorServerExSIP> CQuorServerExLibSIP::Create()
{
    return std::make_unique<CQuorServerExLibSIP>();
}

CQuorServerExLibSIP::CQuorServerExLibSIP() = default;

// Empties the two tables and nothing more: no call is closed, no line is removed from the library
// and no event is raised here. Shutting the server down is the separate UnInitialize request.
CQuorServerExLibSIP::~CQuorServerExLibSIP()
{
    CallInfo().RemoveAll();
    Lines().RemoveAll();
}

// Takes the first list that is not empty, whole; the lists are not merged or intersected. With
// peerList "8" and givenList "0,8" the result is "8"; with peerList null it is "0,8"; with both
// empty it is the fixed "32". Callers therefore pass the list that must win as the first argument.
CQuorString CQuorServerExLibSIP::ChooseCodecList(const char* peerList, const char* givenList)
{
    if (!CQuorString::IsEmptyText(peerList))
        return CQuorString(peerList);
    if (!CQuorString::IsEmptyText(givenList))
        return CQuorString(givenList);
    // The fixed last choice keeps the result from being empty, so the library is handed a list
    // even when neither side named one.
    return CQuorString("32");
}

// Must run straight after the call that failed, before another library call is made, because it
// asks the library for its current code rather than for that of a given call.
void CQuorServerExLibSIP::TakeLibraryError()
{
    m_lastError = CQuorServerLibSIP::GetQuorErrorCode();
}

// Passes the result through unchanged, so a caller can return it in the same statement. Success
// leaves m_lastError as it was: after a failed SetTimer and then a successful KillTimer it still
// holds the code of the first, so it means something only right after a failure.
template <class R> R CQuorServerExLibSIP::Checked(R result)
{
    if (IsFailure(result))
        TakeLibraryError();
    return result;
}

// Sets the error by hand instead of going through Checked, since no library call was made whose
// code could be read.
template <class R> R CQuorServerExLibSIP::NotAvailable()
{
    // The server library has no such operation yet: the call cannot run,
    // as with a server that is not started.
    m_lastError = kErrNotRunning;
    // The return type picks the failure value, so one body serves requests with different results.
    return QuorServerExOperationsSIP::Failure<R>();
}

// Requests name a line by text while the library knows it by number. For an unknown name this sets
// kErrNotExists and leaves lineId untouched, so callers have to stop on false before they use the
// id.
bool CQuorServerExLibSIP::LineIdOf(const char* lineName, std::uint32_t& lineId)
{
    const std::int32_t id = Lines().FindLineId(lineName);
    if (id == -1) {
        m_lastError = kErrNotExists;
        return false;
    }
    // The cast is sound only after the test above: a -1 let through would become 0xFFFFFFFF and
    // look like kNone to the library.
    lineId = static_cast<std::uint32_t>(id);
    return true;
}

// ---------------------------------------------------------------- dial tone

bool CQuorServerExLibSIP::ArmTone(CQuorCallInfoTableSIP& calls, std::uint32_t callId, std::uint32_t waveId)
{
    // Stores the wave and marks the tone as waiting; nothing is announced until StartToneOnStatus
    // sees a ringing status. EnableEarlyMedia reads false here as a call the table does not hold.
    return calls.SetTone(callId, true, static_cast<std::int32_t>(waveId));
}

// Moves a tone from armed to playing and returns true just for that step, so the caller raises a
// single start event. With wave 7 armed, status 180 gives true and waveId 7; a 183 after it gives
// false because the tone is already playing. Any status other than 180 and 183 leaves the table
// alone, and waveId is written only on true.
bool CQuorServerExLibSIP::StartToneOnStatus(CQuorCallInfoTableSIP& calls, std::uint32_t callId, std::int32_t statusCode,
                                            std::uint32_t& waveId)
{
    if (statusCode != 180 && statusCode != 183)
        return false;
    bool playing = false, armed = false;
    if (!calls.GetToneState(callId, playing, armed) || playing || !armed)
        return false;
    std::int32_t wave = -1;
    calls.GetTone(callId, armed, wave);
    // Set before the caller raises OnDialToneStart. The flag records that a start is being
    // announced; no audio is started in this method.
    calls.SetTonePlaying(callId, true);
    waveId = static_cast<std::uint32_t>(wave);
    return true;
}

// The reverse step, from playing to not playing, again true only when the state changes, so a stop
// is reported once however many paths ask for it (closing, connecting, switching early media off).
// It clears the playing flag alone; taking the wave itself out is left to DisableEarlyMedia.
bool CQuorServerExLibSIP::StopTone(CQuorCallInfoTableSIP& calls, std::uint32_t callId, std::uint32_t& waveId)
{
    bool playing = false, armed = false;
    if (!calls.GetToneState(callId, playing, armed) || !playing || !armed)
        return false;
    std::int32_t wave = -1;
    calls.GetTone(callId, armed, wave);
    calls.SetTonePlaying(callId, false);
    waveId = static_cast<std::uint32_t>(wave);
    return true;
}

// --------------------------------------------------------------- operations

bool CQuorServerExLibSIP::AcceptCall(std::uint32_t callId, std::uint32_t timeout, const char* pipeName)
{
    // Uses the list settled when the call's record was written. The overload with a codecList
    // chooses again instead.
    const CQuorString codecs = CallInfo().GetCallCodecList(callId);
    if (!Checked(CQuorServerLibSIP::AcceptCall(callId, codecs, timeout, pipeName)))
        return false;
    // Set only after the library accepted. From here on SendStatusResponse refuses the call, so a
    // failed accept must not leave the flag behind.
    CallInfo().SetConnected(callId, true);
    return true;
}

// The peer list in the call's record wins over codecList, which counts only when that list is
// empty. If the record holds "8" and the caller passes "0", the call is accepted with "8".
bool CQuorServerExLibSIP::AcceptCall(std::uint32_t callId, const char* codecList, std::uint32_t timeout,
                                     const char* pipeName)
{
    const CQuorString codecs = ChooseCodecList(CallInfo().GetPeerCodecList(callId), codecList);
    if (!Checked(CQuorServerLibSIP::AcceptCall(callId, codecs, timeout, pipeName)))
        return false;
    CallInfo().SetConnected(callId, true);
    return true;
}

// The answers to a registration are addressed by regId alone. Nothing about a registration is kept
// in this class, so a wrong or outdated id is noticed only if the library returns false.
bool CQuorServerExLibSIP::AcceptRegister(std::uint32_t regId)
{
    return Checked(CQuorServerLibSIP::AcceptRegister(regId));
}

bool CQuorServerExLibSIP::AuthRegister(std::uint32_t regId)
{
    return Checked(CQuorServerLibSIP::AuthRegister(regId));
}

bool CQuorServerExLibSIP::RejectRegister(std::uint32_t regId, std::int32_t statusCode, const char* reasonPhrase)
{
    return Checked(CQuorServerLibSIP::RejectRegister(regId, statusCode, reasonPhrase));
}

bool CQuorServerExLibSIP::AttachRegister(std::uint32_t regId, const char* userName)
{
    return Checked(CQuorServerLibSIP::AttachRegister(regId, userName));
}

// OnUserAdded follows only when the library took the user, so listeners do not hear of a user that
// was refused.
bool CQuorServerExLibSIP::AddUser(const char* userName, const char* password, const char* audioCodecList)
{
    if (!Checked(CQuorServerLibSIP::AddUser(userName, password, audioCodecList)))
        return false;
    Raise(kSlotCallSession, [&](CQuorTeleServerRoot& t) { t.OnUserAdded(userName); });
    return true;
}

// The removal gives no result to test, so the event is raised whatever the library found, also for
// a name it did not know. Listeners should accept a removal for a user they do not hold.
void CQuorServerExLibSIP::RemoveUser(const char* userName)
{
    CQuorServerLibSIP::RemoveUser(userName);
    Raise(kSlotCallSession, [&](CQuorTeleServerRoot& t) { t.OnUserRemoved(userName); });
}

// Works in two steps: the line table assigns the id first, because the library's line is created
// under that id, and then the library gets the line. If the second step fails the first is undone,
// so a line is either in both places or in neither.
bool CQuorServerExLibSIP::AddLine(const char* lineName, std::int32_t lineType, const char* displayName,
                                  const char* userName, const char* authLogin, const char* authPwd,
                                  const char* domainRealm, const char* serverAddr, std::int32_t serverPort, const char*,
                                  std::int32_t, const char* audioCodecList)
{
    // The reserved text and number are not among what the server's lines
    // use, so they end here.
    const std::int32_t lineId = Lines().AddLineInfo(lineName, lineType, displayName, userName, authLogin, authPwd,
                                                    domainRealm, serverAddr, serverPort, audioCodecList);
    if (lineId == -1) {
        m_lastError = kErrExists;
        return false;
    }
    if (!CQuorServerLibSIP::AddLine(static_cast<std::uint32_t>(lineId), lineType, displayName, userName, authLogin,
                                    authPwd, domainRealm, serverAddr, serverPort)) {
        // Read before the table entry is taken back, so the code is still that of the failed
        // AddLine.
        TakeLibraryError();
        // Without this the name would stay taken, and a second try with corrected values would end
        // in kErrExists before reaching the library.
        Lines().RemoveLineInfo(lineName);
        return false;
    }
    return true;
}

// The id has to be looked up before the table entry goes, since the entry is what ties the name to
// it. An unknown name skips the library call and sets no error.
void CQuorServerExLibSIP::RemoveLine(const char* lineName)
{
    const std::int32_t lineId = Lines().FindLineId(lineName);
    if (lineId != -1)
        CQuorServerLibSIP::RemoveLine(static_cast<std::uint32_t>(lineId));
    // Once the entry is gone, events that still arrive for the id find no line name and are
    // dropped by the line event methods.
    Lines().RemoveLineInfo(lineName);
}

// The && matters: for an unknown name the library is not called, and m_lastError keeps the
// kErrNotExists set by LineIdOf instead of being overwritten by a library code.
bool CQuorServerExLibSIP::RegisterLine(const char* lineName, std::int32_t expire)
{
    std::uint32_t lineId = 0;
    return LineIdOf(lineName, lineId) && Checked(CQuorServerLibSIP::RegisterLine(lineId, expire));
}

bool CQuorServerExLibSIP::UnRegisterLine(const char* lineName)
{
    std::uint32_t lineId = 0;
    return LineIdOf(lineName, lineId) && Checked(CQuorServerLibSIP::UnRegisterLine(lineId));
}

// The routes, custom headers and detection limits that follow are handed straight to the library
// with no copy kept here. A caller learns of a refusal from false and the library's code in
// m_lastError.
bool CQuorServerExLibSIP::AddNetworkRouteSIP(const char* assignedIP, const char* routerIP)
{
    return Checked(CQuorServerLibSIP::AddNetworkRouteSIP(assignedIP, routerIP));
}

bool CQuorServerExLibSIP::AddNetworkRouteRTP(const char* assignedIP, const char* routerIP)
{
    return Checked(CQuorServerLibSIP::AddNetworkRouteRTP(assignedIP, routerIP));
}

bool CQuorServerExLibSIP::AddCustomHeader(std::int32_t kind, const char* name, const char* value)
{
    return Checked(CQuorServerLibSIP::AddCustomHeader(kind, name, value));
}

bool CQuorServerExLibSIP::RemoveCustomHeader(std::int32_t kind, const char* name)
{
    return Checked(CQuorServerLibSIP::RemoveCustomHeader(kind, name));
}

bool CQuorServerExLibSIP::RemoveCustomHeaderAll(std::int32_t kind)
{
    return Checked(CQuorServerLibSIP::RemoveCustomHeaderAll(kind));
}

bool CQuorServerExLibSIP::AttackDetectScanSIP(const char* domainName)
{
    return Checked(CQuorServerLibSIP::AttackDetectScanSIP(domainName));
}

bool CQuorServerExLibSIP::AttackDetectFloodSIP(std::int32_t reqRecvLimit)
{
    return Checked(CQuorServerLibSIP::AttackDetectFloodSIP(reqRecvLimit));
}

bool CQuorServerExLibSIP::AttackDetectBruteForceSIP(std::int32_t failureCount, std::int32_t failureInterval)
{
    return Checked(CQuorServerLibSIP::AttackDetectBruteForceSIP(failureCount, failureInterval));
}

// kNone is turned away with false and without touching m_lastError. Otherwise the call is first
// marked as not connected, then loses its tone, and is closed last, so that OnDialToneStop goes
// out before the library ends the call.
bool CQuorServerExLibSIP::CloseCall(std::uint32_t callId)
{
    if (callId == kNone)
        return false;
    // Only the flag changes. The record stays until OnCallRemoved, so events still to come for
    // this call find it.
    CallInfo().SetConnected(callId, false);
    // A dial tone still playing ends with the call.
    DisableEarlyMedia(callId);
    // The close alone decides the answer. DisableEarlyMedia may have failed and left its own code
    // in m_lastError, which is why the last error must be read only after a false.
    return Checked(CQuorServerLibSIP::CloseCall(callId));
}

// Looks the line up by name and dials with the line's own codec list ahead of the caller's. If the
// line has "8" and codecList is "0,8", the call is offered with "8". An unknown line gives kNone
// and kErrNotExists without reaching the library.
std::uint32_t CQuorServerExLibSIP::DialCallLine(const char* lineName, const char* callerName, const char* callerId,
                                                const char* codecList, const char* dialNo, std::uint32_t timeout)
{
    std::int32_t lineId = -1;
    CQuorString displayName, userName, lineList;
    if (!Lines().GetLineByName(lineName, lineId, displayName, userName, lineList)) {
        m_lastError = kErrNotExists;
        return kNone;
    }
    const CQuorString codecs = ChooseCodecList(lineList, codecList);
    const std::uint32_t callId =
        Checked(CQuorServerLibSIP::DialCallLine(static_cast<std::uint32_t>(lineId), callerName, callerId, displayName,
                                                userName, userName, dialNo, codecs, timeout));
    // Recorded only once the library has given an id. lineList is stored as it was, possibly
    // empty, beside the list chosen, so a later choice can still tell whether the line had a list
    // of its own. The final false marks a dialled call; the incoming-call events pass true.
    if (callId != kNone)
        CallInfo().SetCallInfo(callId, displayName, userName, userName, Text(dialNo), lineList, codecs, false);
    return callId;
}

// Users are not in the line table, so their codec list comes from the library. If that lookup
// fails, nothing is dialled and the library's code explains the kNone.
std::uint32_t CQuorServerExLibSIP::DialCallUser(const char* userName, const char* text1, const char* text2,
                                                const char* text3, const char* text4, const char* text5,
                                                const char* codecList, const char* dialNo, std::uint32_t timeout)
{
    CQuorString userList;
    if (!Checked(CQuorServerLibSIP::GetUserCodecList(userName, &userList)))
        return kNone;
    const CQuorString codecs = ChooseCodecList(userList, codecList);
    const std::uint32_t callId = Checked(
        CQuorServerLibSIP::DialCallUser(userName, text1, text2, text3, text4, text5, dialNo, codecs, timeout));
    // The last three texts are stored as the caller's side of the call and userName as the called
    // party. GetCalledParty later hands that name to the recording calls.
    if (callId != kNone)
        CallInfo().SetCallInfo(callId, Text(text3), Text(text4), Text(text5), Text(userName), userList, codecs, false);
    return callId;
}

// The recording calls of a recorded call: the codecs the recorded call's far
// side offered stand in for a caller's list, and its called party for an
// empty dialNo.
bool CQuorServerExLibSIP::ConnectToServerRECLine(std::uint32_t callId, const char* lineName, const char* callerName,
                                                 const char* callerId, const char* dialNo, std::uint32_t timeout)
{
    if (!Known(callId)) {
        m_lastError = kErrNotExists;
        return false;
    }
    const CQuorString target = CQuorString::IsEmptyText(dialNo) ? CallInfo().GetCalledParty(callId) : CQuorString(dialNo);
    std::int32_t lineId = -1;
    CQuorString displayName, userName, lineList;
    if (!Lines().GetLineByName(lineName, lineId, displayName, userName, lineList)) {
        m_lastError = kErrNotExists;
        return false;
    }
    // The recording line's own list still comes first, then the far side's, then the fixed choice.
    // The library is asked directly and not through this class's GetCallCodecListRemote, because
    // an empty answer is no failure here and must not replace m_lastError.
    const CQuorString codecs = ChooseCodecList(lineList, CQuorServerLibSIP::GetCallCodecListRemote(callId));
    return Checked(CQuorServerLibSIP::ConnectToServerRECLine(callId, static_cast<std::uint32_t>(lineId), callerName,
                                                             callerId, displayName, userName, userName, target,
                                                             codecs, timeout));
}

// Differs from the line form in where its data comes from: the codec list is the library's entry
// for the user, and the recorded call's three caller texts are passed along in place of a line's
// display and user names.
bool CQuorServerExLibSIP::ConnectToServerRECUser(std::uint32_t callId, const char* userName, const char* callerName,
                                                 const char* callerId, const char* dialNo, std::uint32_t timeout)
{
    if (!Known(callId)) {
        m_lastError = kErrNotExists;
        return false;
    }
    CQuorString userList;
    if (!Checked(CQuorServerLibSIP::GetUserCodecList(userName, &userList)))
        return false;
    const CQuorString codecs = ChooseCodecList(userList, CQuorServerLibSIP::GetCallCodecListRemote(callId));
    const CQuorString target = CQuorString::IsEmptyText(dialNo) ? CallInfo().GetCalledParty(callId) : CQuorString(dialNo);
    CQuorString recordedName, recordedId, recordedPeer;
    // The result is not tested because Known has already shown that the call has a record.
    CallInfo().GetCaller(callId, recordedName, recordedId, recordedPeer);
    return Checked(CQuorServerLibSIP::ConnectToServerRECUser(callId, userName, callerName, callerId, recordedName,
                                                             recordedId, recordedPeer, target, codecs, timeout));
}

// The list stored for the call wins, so codecList matters only when the call has none. The record
// is not changed here.
bool CQuorServerExLibSIP::ReInviteCall(std::uint32_t callId, const char* fromDisplayName, const char* fromUser,
                                       const char* codecList, std::int32_t direction, std::uint32_t timeout)
{
    const CQuorString codecs = ChooseCodecList(CallInfo().GetCallCodecList(callId), codecList);
    return Checked(
        CQuorServerLibSIP::ReInviteCall(callId, fromDisplayName, fromUser, codecs, direction, timeout));
}

// Sends a status before the call is answered and, for a ringing status, starts the armed dial
// tone. The call must have a real id and must not be connected; each refusal has its own code.
bool CQuorServerExLibSIP::SendStatusResponse(std::uint32_t callId, std::int32_t statusCode, const char* reasonPhrase,
                                             const char* contactURI, bool& ended)
{
    // Set before the first return, so the caller finds a defined value after a refused request
    // too.
    ended = false;
    if (callId == kNone) {
        m_lastError = kErrNotExists;
        return false;
    }
    if (CallInfo().IsConnected(callId)) {
        m_lastError = kErrConnected;
        return false;
    }
    const CQuorString codecs = CallInfo().GetCallCodecList(callId);
    if (!Checked(CQuorServerLibSIP::SendStatusResponse(callId, statusCode, reasonPhrase, contactURI, &ended, codecs)))
        return false;
    // Reached only after the response was sent, so a tone is not announced for a status that never
    // left. With a tone armed, 180 or 183 raises OnDialToneStart, while 486 leaves the tone
    // waiting.
    std::uint32_t waveId = kNone;
    if (StartToneOnStatus(CallInfo(), callId, statusCode, waveId))
        Raise(kSlotCallSession, [&](CQuorTeleServerRoot& t) { t.OnDialToneStart(callId, waveId); });
    return true;
}

bool CQuorServerExLibSIP::EnableEarlyMedia(std::uint32_t callId, std::uint32_t waveId)
{
    // Clears an earlier tone first, so one that is playing gets its stop event before a new wave
    // takes its place. The result is ignored: having nothing to switch off must not prevent
    // switching on.
    DisableEarlyMedia(callId);
    if (!Checked(CQuorServerLibSIP::EnableEarlyMedia(callId)))
        return false;
    // Armed only after the library agreed, so a refused request leaves no wave waiting. The tone
    // starts later, when SendStatusResponse sends 180 or 183.
    if (!ArmTone(CallInfo(), callId, waveId)) {
        m_lastError = kErrNotExists;
        return false;
    }
    return true;
}

// The stop event goes out before the library is asked, so listeners hear that the tone ended even
// if the library then refuses. CloseCall and EnableEarlyMedia rely on this by calling it and
// ignoring the result.
bool CQuorServerExLibSIP::DisableEarlyMedia(std::uint32_t callId)
{
    std::uint32_t waveId = kNone;
    if (StopTone(CallInfo(), callId, waveId))
        Raise(kSlotCallSession, [&](CQuorTeleServerRoot& t) { t.OnDialToneStop(callId, waveId); });
    if (!Checked(CQuorServerLibSIP::DisableEarlyMedia(callId)))
        return false;
    if (!Known(callId)) {
        m_lastError = kErrNotExists;
        return false;
    }
    bool armed = false;
    std::int32_t wave = -1;
    // Takes the wave out as well, so that a later 180 or 183 does not start it again. StopTone
    // alone would not do this.
    if (CallInfo().GetTone(callId, armed, wave) && armed)
        CallInfo().SetTone(callId, false, -1);
    return true;
}

// The type comes before the call id here and in SendDigitDTMF, unlike most methods around them.
// Both are integers that convert silently, so a swapped pair would still compile.
bool CQuorServerExLibSIP::DetectDigitDTMF(std::int32_t type, std::uint32_t callId, bool enable)
{
    return Checked(CQuorServerLibSIP::DetectDigitDTMF(type, callId, enable));
}

bool CQuorServerExLibSIP::SendDigitDTMF(std::int32_t type, std::uint32_t callId, std::int32_t digit)
{
    return Checked(CQuorServerLibSIP::SendDigitDTMF(type, callId, digit));
}

// Checked cannot be used, as it takes a signed number for success. The test is for >= 0 and not >
// 0 because 0 is a valid RTP payload type; every negative answer is returned as -1 with the
// library's code.
std::int32_t CQuorServerExLibSIP::GetCallCodec(std::uint32_t callId, bool send)
{
    const int payloadType =
        send ? CQuorServerLibSIP::GetCallCodecSend(callId) : CQuorServerLibSIP::GetCallCodecRecv(callId);
    if (payloadType >= 0)
        return payloadType;
    TakeLibraryError();
    return -1;
}

// For this and the text getters below, an empty text counts as a failure and brings the library's
// code into m_lastError.
CQuorString CQuorServerExLibSIP::GetCallIdSIP(std::uint32_t callId)
{
    return Checked(CQuorServerLibSIP::GetCallIdSIP(callId));
}

CQuorString CQuorServerExLibSIP::GetCallCodecListLocal(std::uint32_t callId)
{
    return Checked(CQuorServerLibSIP::GetCallCodecListLocal(callId));
}

// Because an empty answer replaces m_lastError, event methods that call this save the error before
// and put it back afterwards.
CQuorString CQuorServerExLibSIP::GetCallCodecListRemote(std::uint32_t callId)
{
    return Checked(CQuorServerLibSIP::GetCallCodecListRemote(callId));
}

CQuorString CQuorServerExLibSIP::GetUserAgentNameCall(std::uint32_t callId)
{
    return Checked(CQuorServerLibSIP::GetUserAgentNameCall(callId));
}

CQuorString CQuorServerExLibSIP::GetUserAgentName()
{
    return Checked(CQuorServerLibSIP::GetUserAgentName());
}

// Read from the server-thread object, yet on an empty answer the code is still fetched from the
// library, since Checked knows no other source.
CQuorString CQuorServerExLibSIP::GetSessionNameSDP()
{
    return Checked(GetServerThread().GetSessionNameSDP());
}

// Answered from the call table without asking the library, so the code for a missing call is this
// class's own kErrNotExists.
bool CQuorServerExLibSIP::GetCallPeer(std::uint32_t callId, std::int32_t& peerKind, CQuorString& peerName)
{
    if (!CallInfo().GetCallPeer(callId, peerKind, peerName)) {
        m_lastError = kErrNotExists;
        return false;
    }
    return true;
}

bool CQuorServerExLibSIP::SetDiagnosticLog(bool sent, bool received)
{
    // The library takes the received flag first.
    return Checked(CQuorServerLibSIP::SetDiagnosticLog(received, sent));
}

bool CQuorServerExLibSIP::Initialize(const char*)
{
    // The realm of the digest challenges comes from each request's To URI,
    // so the server takes no realm at start.
    return Checked(CQuorServerLibSIP::Initialize(0));
}

// The server-thread object's own operations: each runs synchronously on the
// SIP server thread through its proxy, never on this thread.
void CQuorServerExLibSIP::UnInitialize()
{
    // Like the three methods after it, this returns nothing and leaves m_lastError alone, so the
    // caller gets no sign of a failure.
    GetServerThread().UnInitialize();
}

void CQuorServerExLibSIP::CloseNetwork(std::int32_t transport)
{
    GetServerThread().CloseNetwork(transport);
}

void CQuorServerExLibSIP::CryptoMediaNONE(bool forced)
{
    GetServerThread().CryptoMediaNONE(forced);
}

void CQuorServerExLibSIP::CryptoMediaSDP(bool forced)
{
    GetServerThread().CryptoMediaSDP(forced);
}

bool CQuorServerExLibSIP::RegisterUserExpiry(std::int32_t expiry)
{
    return Checked(GetServerThread().RegisterUserExpiry(expiry));
}

// Not checked, since zero calls is an ordinary answer.
std::int32_t CQuorServerExLibSIP::GetCallCount()
{
    return static_cast<std::int32_t>(CQuorServerLibSIP::GetCallCount());
}

// UDP, TCP and TLS are opened by separate requests, each with its own result, while CloseNetwork
// serves them through a transport number.
bool CQuorServerExLibSIP::OpenNetworkUDP(const char* listenIP, std::int32_t listenPort)
{
    return Checked(CQuorServerLibSIP::OpenNetworkUDP(listenIP, listenPort));
}

bool CQuorServerExLibSIP::OpenNetworkTCP(const char* listenIP, std::int32_t listenPort)
{
    return Checked(CQuorServerLibSIP::OpenNetworkTCP(listenIP, listenPort));
}

bool CQuorServerExLibSIP::OpenNetworkTLS(const char* listenIP, std::int32_t listenPort, const char* certPEM)
{
    return Checked(CQuorServerLibSIP::OpenNetworkTLS(listenIP, listenPort, certPEM));
}

bool CQuorServerExLibSIP::SetListenPortRangeRTP(std::int32_t listenStartPort, std::int32_t listenEndPort)
{
    return Checked(CQuorServerLibSIP::SetListenPortRangeRTP(listenStartPort, listenEndPort));
}

bool CQuorServerExLibSIP::SetNetworkMediaRTP(const char* listenIP, std::int32_t listenStartPort)
{
    return Checked(CQuorServerLibSIP::SetNetworkMediaRTP(listenIP, listenStartPort));
}

bool CQuorServerExLibSIP::SetUserAgentName(const char* name)
{
    return Checked(CQuorServerLibSIP::SetUserAgentName(name));
}

bool CQuorServerExLibSIP::SetSessionNameSDP(const char* name)
{
    return Checked(CQuorServerLibSIP::SetSessionNameSDP(name));
}

// The timeout is narrowed to a signed int on the way down, so it has to stay within 2147483647.
bool CQuorServerExLibSIP::AudioSessionLost(bool enable, std::uint32_t timeout)
{
    return Checked(CQuorServerLibSIP::AudioSessionLost(enable, static_cast<int>(timeout)));
}

bool CQuorServerExLibSIP::SetTimer(std::uint32_t timerId, std::int32_t interval)
{
    return Checked(CQuorServerLibSIP::SetTimer(timerId, interval));
}

bool CQuorServerExLibSIP::KillTimer(std::uint32_t timerId)
{
    return Checked(CQuorServerLibSIP::KillTimer(timerId));
}

// Both the file name and the bytes go to the library, which decides between them. The id returned
// is the one the play, stop, volume and early-media requests take; kNone means the wave was not
// loaded.
std::uint32_t CQuorServerExLibSIP::LoadWave(const char* fileName, const CQuorByteBuffer& data)
{
    // The length is forced to 0 when there is no data pointer, so the block cannot claim bytes
    // that are not there. The block is a local and ends with this call.
    const CQuorDataBlock memory(data.GetData(), data.GetData() ? data.GetLength() : 0);
    return Checked(CQuorServerLibSIP::LoadWave(fileName, &memory));
}

bool CQuorServerExLibSIP::UnloadWave(std::uint32_t waveId)
{
    // Runs on the server thread like every other operation: the wave table
    // is the server thread's.
    GetServerThread().UnloadWave(waveId);
    // No result is looked at, so this is also the answer for an id that was not loaded.
    return true;
}

bool CQuorServerExLibSIP::PlayWave(std::uint32_t waveId, std::uint32_t callId, bool loop, std::int32_t position)
{
    return Checked(CQuorServerLibSIP::PlayWave(waveId, callId, loop, position));
}

bool CQuorServerExLibSIP::StopWave(std::uint32_t waveId, std::uint32_t callId)
{
    return Checked(CQuorServerLibSIP::StopWave(waveId, callId));
}

bool CQuorServerExLibSIP::SetWaveVolume(std::uint32_t waveId, std::uint32_t callId, std::int32_t volume)
{
    return Checked(CQuorServerLibSIP::SetWaveVolume(waveId, callId, volume));
}

bool CQuorServerExLibSIP::SetPlayWaveMode(std::uint32_t callId, std::int32_t value)
{
    return Checked(CQuorServerLibSIP::SetPlayWaveMode(callId, value));
}

bool CQuorServerExLibSIP::SetRecordFormat(std::int32_t format)
{
    return Checked(CQuorServerLibSIP::SetRecordFormat(format));
}

// The library takes the file name before the call id, the reverse of this signature.
bool CQuorServerExLibSIP::StartRecordCall(std::uint32_t callId, const char* fileName, std::int32_t format)
{
    return Checked(CQuorServerLibSIP::StartRecordCall(fileName, callId, format));
}

bool CQuorServerExLibSIP::StopRecordCall(std::uint32_t callId)
{
    return Checked(CQuorServerLibSIP::StopRecordCall(callId));
}

// The library takes the state as a number, 1 to pause and 0 to go on.
bool CQuorServerExLibSIP::MuteCallServerREC(bool pause, std::uint32_t callId)
{
    return Checked(CQuorServerLibSIP::MuteCallServerREC(pause ? 1 : 0, callId));
}

bool CQuorServerExLibSIP::SetCallMediaOption(std::uint32_t callId, std::int32_t value)
{
    return Checked(GetServerThread().SetCallMediaOption(callId, value));
}

// Follows the same rule as LoadWave: without a data pointer the chunk has length 0, and it lives
// only until the library call returns.
bool CQuorServerExLibSIP::SendAudioData(std::uint32_t callId, const CQuorByteBuffer& pcm)
{
    const CQuorDataChunk chunk(pcm.GetData(), pcm.GetData() ? pcm.GetLength() : 0);
    return Checked(CQuorServerLibSIP::SendAudioData(callId, &chunk));
}

bool CQuorServerExLibSIP::MuteCallVoice(std::uint32_t callId, bool listen, bool speak)
{
    return Checked(CQuorServerLibSIP::MuteCallVoice(callId, listen, speak));
}

bool CQuorServerExLibSIP::SetExtDataREC(std::uint32_t callId, const char* text)
{
    return Checked(CQuorServerLibSIP::SetExtDataREC(callId, text));
}

bool CQuorServerExLibSIP::HoldCall(std::uint32_t callId)
{
    return Checked(CQuorServerLibSIP::HoldCall(callId));
}

bool CQuorServerExLibSIP::UnHoldCall(std::uint32_t callId)
{
    return Checked(CQuorServerLibSIP::UnHoldCall(callId));
}

// A blind transfer names its target by text. The consult form below needs a second call instead
// and passes both call ids in the order given.
bool CQuorServerExLibSIP::SendReqTransferCallBlind(std::uint32_t callId, const char* target)
{
    return Checked(CQuorServerLibSIP::SendReqTransferCallBlind(callId, target));
}

bool CQuorServerExLibSIP::SendReqTransferCallConsult(std::uint32_t callId, std::uint32_t secondCallId)
{
    return Checked(CQuorServerLibSIP::SendReqTransferCallConsult(callId, secondCallId));
}

bool CQuorServerExLibSIP::AcceptTransferCall(std::uint32_t callId)
{
    return Checked(CQuorServerLibSIP::AcceptTransferCall(callId));
}

bool CQuorServerExLibSIP::RejectTransferCall(std::uint32_t callId)
{
    return Checked(CQuorServerLibSIP::RejectTransferCall(callId));
}

bool CQuorServerExLibSIP::AcceptChatMessage(std::uint32_t chatMsgId)
{
    return Checked(CQuorServerLibSIP::AcceptChatMessage(chatMsgId));
}

bool CQuorServerExLibSIP::RejectChatMessage(std::uint32_t chatMsgId, std::int32_t statusCode, const char* reasonPhrase)
{
    return Checked(CQuorServerLibSIP::RejectChatMessage(chatMsgId, statusCode, reasonPhrase));
}

// Here and in the other requests that return an id for a line, an unknown line ends with kNone and
// kErrNotExists before the library is asked, so a kNone can come from either side and m_lastError
// tells which.
std::uint32_t CQuorServerExLibSIP::SendChatMessageTextLine(const char* lineName, const char* msgFrom, const char* msgTo,
                                                           const char* msgText)
{
    std::uint32_t lineId = 0;
    if (!LineIdOf(lineName, lineId))
        return kNone;
    return Checked(CQuorServerLibSIP::SendChatMessageTextLine(lineId, msgFrom, msgTo, msgText));
}

// The library takes the sender before the user, the reverse of this signature. All three arguments
// are plain texts, so the compiler would not notice a swap.
std::uint32_t CQuorServerExLibSIP::SendChatMessageTextUser(const char* userName, const char* msgFrom,
                                                           const char* msgText)
{
    return Checked(CQuorServerLibSIP::SendChatMessageTextUser(msgFrom, userName, msgText));
}

// The library wants the typing state first and as a number: active true is sent as 1, false as 0.
std::uint32_t CQuorServerExLibSIP::SendChatMessageTypingLine(const char* lineName, const char* msgTo, bool active)
{
    std::uint32_t lineId = 0;
    if (!LineIdOf(lineName, lineId))
        return kNone;
    return Checked(CQuorServerLibSIP::SendChatMessageTypingLine(active ? 1 : 0, lineId, msgTo));
}

// Two changes of order at once: the state moves to the front, and the sender comes before the
// user.
std::uint32_t CQuorServerExLibSIP::SendChatMessageTypingUser(const char* userName, const char* msgFrom, bool active)
{
    return Checked(CQuorServerLibSIP::SendChatMessageTypingUser(active ? 1 : 0, msgFrom, userName));
}

std::uint32_t CQuorServerExLibSIP::SendReqSubscribeLine(const char* lineName, const char* text)
{
    std::uint32_t lineId = 0;
    if (!LineIdOf(lineName, lineId))
        return kNone;
    return Checked(CQuorServerLibSIP::SendReqSubscribeLine(lineId, text));
}

std::uint32_t CQuorServerExLibSIP::SendReqSubscribeUser(const char* userName, const char* text)
{
    return Checked(CQuorServerLibSIP::SendReqSubscribeUser(userName, text));
}

// Works on a subscription that already has an id, so it answers with a bool where
// SendReqSubscribeLine returns a new id.
bool CQuorServerExLibSIP::ReSendReqSubscribeLine(std::uint32_t subscribeId, const char* lineName, const char* text)
{
    std::uint32_t lineId = 0;
    return LineIdOf(lineName, lineId) && Checked(CQuorServerLibSIP::ReSendReqSubscribeLine(subscribeId, lineId, text));
}

bool CQuorServerExLibSIP::ReSendReqSubscribeUser(std::uint32_t subscribeId, const char* userName, const char* text)
{
    return Checked(CQuorServerLibSIP::ReSendReqSubscribeUser(subscribeId, userName, text));
}

bool CQuorServerExLibSIP::SendSubscribeStatusResponse(std::uint32_t subscribeId, std::int32_t statusCode,
                                                      const char* reasonPhrase)
{
    return Checked(CQuorServerLibSIP::SendSubscribeStatusResponse(subscribeId, statusCode, reasonPhrase));
}

// The two texts are passed on as they come; only the line name is translated to an id, as in the
// other line requests.
std::uint32_t CQuorServerExLibSIP::SendNotifyMsgLine(const char* lineName, const char* text1, const char* text2)
{
    std::uint32_t lineId = 0;
    if (!LineIdOf(lineName, lineId))
        return kNone;
    return Checked(CQuorServerLibSIP::SendNotifyMsgLine(lineId, text1, text2));
}

std::uint32_t CQuorServerExLibSIP::SendNotifyMsgUser(const char* userName, const char* text1, const char* text2)
{
    return Checked(CQuorServerLibSIP::SendNotifyMsgUser(userName, text1, text2));
}

// ------------------------------------------------------------------- events

// The events of the table's plain slots go to that slot's server object as
// they come; a KnownCall row's only for a call with call information; a Line
// row's with the line's name in place of its id (a line the table does not
// know, gone since, reports nothing); a Drop row's nowhere.
#define QUOR_TELE_RAISE(slotId, name, params, args)                                                                    \
    void CQuorServerExLibSIP::On##name params                                                                          \
    {                                                                                                                  \
        Raise(slotId, [&](CQuorTeleServerRoot& t) { t.On##name args; });                                               \
    }
// From here to CallSession, each macro ties one slot name of the event table to its slot constant.
// QUOR_TELE_DEFINE_UP builds the macro's name by pasting, so a row with a new slot name does not
// compile until a macro for it is added here.
#define QUOR_TELE_UP_TeleMain(name, params, args) QUOR_TELE_RAISE(kSlotTeleMain, name, params, args)
#define QUOR_TELE_UP_TeleChat(name, params, args) QUOR_TELE_RAISE(kSlotTeleChat, name, params, args)
#define QUOR_TELE_UP_TeleRegister(name, params, args) QUOR_TELE_RAISE(kSlotTeleRegister, name, params, args)
#define QUOR_TELE_UP_TeleDiagnosticLog(name, params, args) QUOR_TELE_RAISE(kSlotTeleDiagnosticLog, name, params, args)
#define QUOR_TELE_UP_TeleTick(name, params, args) QUOR_TELE_RAISE(kSlotTeleTick, name, params, args)
#define QUOR_TELE_UP_TeleNotify(name, params, args) QUOR_TELE_RAISE(kSlotTeleNotify, name, params, args)
#define QUOR_TELE_UP_CallSession(name, params, args) QUOR_TELE_RAISE(kSlotCallSession, name, params, args)
// The body uses callId by name, so a row of this slot must have a parameter called exactly that.
// Events for a call that never got a record, or that come after OnCallRemoved, end here.
#define QUOR_TELE_UP_KnownCall(name, params, args)                                                                     \
    void CQuorServerExLibSIP::On##name params                                                                          \
    {                                                                                                                  \
        if (Known(callId))                                                                                             \
            Raise(kSlotCallSession, [&](CQuorTeleServerRoot& t) { t.On##name args; });                                 \
    }
// Drops the first argument and keeps the rest with a leading comma. Args "(lineId, expiry)" become
// ", expiry", giving On...(lineName, expiry); args "(lineId)" become nothing, giving
// On...(lineName). __VA_OPT__ is what removes the comma in the second case.
#define QUOR_TELE_AFTER_LINE(lineId, ...) __VA_OPT__(, ) __VA_ARGS__
// Needs a parameter named lineId that is also the first of the row's args, since that place is the
// one replaced by the name.
#define QUOR_TELE_UP_Line(name, params, args)                                                                          \
    void CQuorServerExLibSIP::On##name params                                                                          \
    {                                                                                                                  \
        const CQuorString lineName = Lines().GetLineName(static_cast<std::int32_t>(lineId));                           \
        if (lineName.IsEmpty())                                                                                        \
            return;                                                                                                    \
        Raise(kSlotTeleLine, [&](CQuorTeleServerRoot& t) { t.On##name(lineName QUOR_TELE_AFTER_LINE args); });         \
    }
// Passing the arguments to Unused makes the parameters count as used, while no server object is
// told anything.
#define QUOR_TELE_UP_Drop(name, params, args)                                                                          \
    void CQuorServerExLibSIP::On##name params { QuorEventFields::Unused args; }
// Expands to nothing, so every row of this slot needs its method written out below.
#define QUOR_TELE_UP_Hand(name, params, args)
// Only the name, parameters, arguments and slot are used here; the other columns are accepted so
// that the same table can serve other expansions.
#define QUOR_TELE_DEFINE_UP(name, channel, form, node, lib, params, args, fields, api, slot)                           \
    QUOR_TELE_UP_##slot(name, params, args)
// This one line produces the bodies of all event methods whose row is not of slot Hand.
QUOR_SIP_SERVER_EVENTS(QUOR_TELE_DEFINE_UP)
#undef QUOR_TELE_DEFINE_UP
#undef QUOR_TELE_UP_Hand
#undef QUOR_TELE_UP_Drop
#undef QUOR_TELE_UP_Line
#undef QUOR_TELE_AFTER_LINE
#undef QUOR_TELE_UP_KnownCall
#undef QUOR_TELE_UP_CallSession
#undef QUOR_TELE_UP_TeleNotify
#undef QUOR_TELE_UP_TeleTick
#undef QUOR_TELE_UP_TeleDiagnosticLog
#undef QUOR_TELE_UP_TeleRegister
#undef QUOR_TELE_UP_TeleChat
#undef QUOR_TELE_UP_TeleMain
#undef QUOR_TELE_RAISE

// The rows of slot Hand.

void CQuorServerExLibSIP::OnIncomingCallLine(std::uint32_t callId, std::uint32_t lineId, const char* callerName,
                                             const char* callerUser, const char* calledUser, const char* fromUri,
                                             const char* toUri, const char* userAgent, const char* fromIP, int fromPort,
                                             int remoteCrypto)
{
    // Without its line the call is neither recorded nor reported. Later events of KnownCall rows
    // for it are then dropped as well, because the call has no record.
    const CQuorLineInfoSIP* line = Lines().FindById(static_cast<std::int32_t>(lineId));
    if (!line)
        return;
    // An event never changes the last error a failed operation left.
    const std::int32_t keptError = m_lastError;
    const CQuorString offered = GetCallCodecListRemote(callId);
    m_lastError = keptError;
    // The line's own list comes first, then what the caller offered. If the line has none and the
    // offer is "0,8", the call is stored with "0,8", and that is what the plain AcceptCall uses.
    const CQuorString codecList = ChooseCodecList(line->audioCodecList, offered);
    // Written before the event is raised, so a handler that accepts the call or asks for its peer
    // finds the record already there.
    CallInfo().SetCallInfo(callId, Text(callerName), Text(callerUser), line->userName, Text(calledUser),
                           line->audioCodecList, codecList, true);
    // Taken as a string of its own because line points into the line table, and a handler may
    // remove the line while the event is being delivered.
    const CQuorString lineName = line->lineName;
    Raise(kSlotCallSession, [&](CQuorTeleServerRoot& t) {
        t.OnIncomingCallLine(callId, lineName, callerName, callerUser, calledUser, fromUri, toUri, userAgent, fromIP,
                             fromPort, remoteCrypto);
    });
}

void CQuorServerExLibSIP::OnIncomingCallUser(std::uint32_t callId, const char* userName, const char* callerName,
                                             const char* callerUser, const char* calledUser, const char* fromUri,
                                             const char* toUri, const char* userAgent, const char* fromIP, int fromPort,
                                             int remoteCrypto)
{
    // Saved ahead of both library questions and restored before the early return below, so an
    // unknown user leaves no trace in the last error either.
    const std::int32_t keptError = m_lastError;
    CQuorString userList;
    const bool known = CQuorServerLibSIP::GetUserCodecList(userName, &userList);
    // The offered codecs are asked for only when the user exists; otherwise the event is about to
    // be dropped.
    const CQuorString offered = known ? GetCallCodecListRemote(callId) : CQuorString();
    m_lastError = keptError;
    if (!known)
        return;
    const CQuorString codecList = ChooseCodecList(userList, offered);
    // The user's own list is stored unaltered beside the chosen one, which lets the AcceptCall
    // overload with a codecList apply its own order of choice later.
    CallInfo().SetCallInfo(callId, Text(callerName), Text(callerUser), Text(userName), Text(calledUser), userList,
                           codecList, true);
    Raise(kSlotCallSession, [&](CQuorTeleServerRoot& t) {
        t.OnIncomingCallUser(callId, userName, callerName, callerUser, calledUser, fromUri, toUri, userAgent, fromIP,
                             fromPort, remoteCrypto);
    });
}

void CQuorServerExLibSIP::OnDialCallConnected(std::uint32_t callId)
{
    // Set before the event, so a handler already sees the call as connected; a status response it
    // tries to send would get kErrConnected.
    CallInfo().SetConnected(callId, true);
    Raise(kSlotCallSession, [&](CQuorTeleServerRoot& t) { t.OnDialCallConnected(callId); });
}

void CQuorServerExLibSIP::OnCallConnected(std::uint32_t callId)
{
    // An answered call ends its dial tone. The stop is raised before OnCallConnected, so a
    // listener can silence the wave before it starts handling the connected call.
    std::uint32_t waveId = kNone;
    if (StopTone(CallInfo(), callId, waveId))
        Raise(kSlotCallSession, [&](CQuorTeleServerRoot& t) { t.OnDialToneStop(callId, waveId); });
    CallInfo().SetConnected(callId, true);
    Raise(kSlotCallSession, [&](CQuorTeleServerRoot& t) { t.OnCallConnected(callId); });
}

// The code and text that come with the timeout are not passed on, as the server object's event
// takes the call id alone. The same holds for OnUnHoldCallTimeout.
void CQuorServerExLibSIP::OnHoldCallTimeout(std::uint32_t callId, int, const char*)
{
    Raise(kSlotCallSession, [&](CQuorTeleServerRoot& t) { t.OnHoldCallTimeout(callId); });
}

void CQuorServerExLibSIP::OnUnHoldCallTimeout(std::uint32_t callId, int, const char*)
{
    Raise(kSlotCallSession, [&](CQuorTeleServerRoot& t) { t.OnUnHoldCallTimeout(callId); });
}

// The outcome events leave out the message text and report the message by its id.
void CQuorServerExLibSIP::OnChatMessageSuccess(std::uint32_t chatMsgId, const char*)
{
    Raise(kSlotTeleChat, [&](CQuorTeleServerRoot& t) { t.OnChatMessageSuccess(chatMsgId); });
}

// Typing notices share the three outcome events of text messages, so a listener can tell them
// apart only by the id it got when sending.
void CQuorServerExLibSIP::OnChatTypingSuccess(std::uint32_t chatMsgId, bool)
{
    Raise(kSlotTeleChat, [&](CQuorTeleServerRoot& t) { t.OnChatMessageSuccess(chatMsgId); });
}

void CQuorServerExLibSIP::OnChatMessageTimeout(std::uint32_t chatMsgId, const char*)
{
    Raise(kSlotTeleChat, [&](CQuorTeleServerRoot& t) { t.OnChatMessageTimeout(chatMsgId); });
}

void CQuorServerExLibSIP::OnChatTypingTimeout(std::uint32_t chatMsgId, bool)
{
    Raise(kSlotTeleChat, [&](CQuorTeleServerRoot& t) { t.OnChatMessageTimeout(chatMsgId); });
}

void CQuorServerExLibSIP::OnChatMessageFailed(std::uint32_t chatMsgId, int statusCode, const char* reasonPhrase,
                                              const char*)
{
    Raise(kSlotTeleChat, [&](CQuorTeleServerRoot& t) { t.OnChatMessageFailed(chatMsgId, statusCode, reasonPhrase); });
}

// The typing state is dropped, while the status code and reason are kept, just as for a failed
// text message.
void CQuorServerExLibSIP::OnChatTypingFailed(std::uint32_t chatMsgId, bool, int statusCode, const char* reasonPhrase)
{
    Raise(kSlotTeleChat, [&](CQuorTeleServerRoot& t) { t.OnChatMessageFailed(chatMsgId, statusCode, reasonPhrase); });
}

void CQuorServerExLibSIP::OnChatMessageTextLine(std::uint32_t chatMsgId, std::uint32_t lineId, const char* firstText,
                                                const char* toUser, const char*, const char*, const char* body,
                                                const char* fromIP, int fromPort)
{
    // Listeners know lines by name. If the line is gone the message is not reported at all, which
    // is the rule for the typing and subscription events of a line too.
    const CQuorString lineName = Lines().GetLineName(static_cast<std::int32_t>(lineId));
    if (lineName.IsEmpty())
        return;
    Raise(kSlotTeleChat, [&](CQuorTeleServerRoot& t) {
        t.OnChatMessageTextLine(chatMsgId, lineName, firstText, toUser, body, fromIP, fromPort);
    });
}

// No lookup is needed, as the user's name comes with the event. The two unnamed texts are left
// out, as in the line form.
void CQuorServerExLibSIP::OnChatMessageTextUser(std::uint32_t chatMsgId, const char* userName, const char* firstText,
                                                const char* toUser, const char*, const char*, const char* body,
                                                const char* fromIP, int fromPort)
{
    Raise(kSlotTeleChat, [&](CQuorTeleServerRoot& t) {
        t.OnChatMessageTextUser(chatMsgId, userName, firstText, toUser, body, fromIP, fromPort);
    });
}

void CQuorServerExLibSIP::OnChatTypingLine(std::uint32_t chatMsgId, bool active, std::uint32_t lineId,
                                           const char* firstText, const char* toUser, const char*, const char*,
                                           const char* fromIP, int fromPort)
{
    const CQuorString lineName = Lines().GetLineName(static_cast<std::int32_t>(lineId));
    if (lineName.IsEmpty())
        return;
    // The typing state changes place: it is second in the library's event but follows toUser in
    // the server object's.
    Raise(kSlotTeleChat, [&](CQuorTeleServerRoot& t) {
        t.OnChatTypingLine(chatMsgId, lineName, firstText, toUser, active, fromIP, fromPort);
    });
}

void CQuorServerExLibSIP::OnChatTypingUser(std::uint32_t chatMsgId, bool active, const char* userName,
                                           const char* firstText, const char* toUser, const char*, const char*,
                                           const char* fromIP, int fromPort)
{
    Raise(kSlotTeleChat, [&](CQuorTeleServerRoot& t) {
        t.OnChatTypingUser(chatMsgId, userName, firstText, toUser, active, fromIP, fromPort);
    });
}

// Subscription requests go to the chat slot, not to the notify slot, so the object registered for
// chat has to answer them.
void CQuorServerExLibSIP::OnSubscribeRequestLine(std::uint32_t subscribeId, std::uint32_t lineId, int expiry,
                                                 const char* text1, const char* text2, const char* text3,
                                                 const char* text4, const char* fromIP, int fromPort)
{
    const CQuorString lineName = Lines().GetLineName(static_cast<std::int32_t>(lineId));
    if (lineName.IsEmpty())
        return;
    Raise(kSlotTeleChat, [&](CQuorTeleServerRoot& t) {
        t.OnSubscribeRequestLine(subscribeId, lineName, expiry, text1, text2, text3, text4, fromIP, fromPort);
    });
}

// Unlike the line form this does not check that the name is still known, so a handler may get a
// request for a user removed in the meantime.
void CQuorServerExLibSIP::OnSubscribeRequestUser(std::uint32_t subscribeId, const char* userName, int expiry,
                                                 const char* text1, const char* text2, const char* text3,
                                                 const char* text4, const char* fromIP, int fromPort)
{
    Raise(kSlotTeleChat, [&](CQuorTeleServerRoot& t) {
        t.OnSubscribeRequestUser(subscribeId, userName, expiry, text1, text2, text3, text4, fromIP, fromPort);
    });
}

// The flag is cleared before the event, but the record stays, so a handler can still ask for the
// call's peer during the hangup.
void CQuorServerExLibSIP::OnCallHangup(std::uint32_t callId)
{
    CallInfo().SetConnected(callId, false);
    Raise(kSlotCallSession, [&](CQuorTeleServerRoot& t) { t.OnCallHangup(callId); });
}

// The end of the record's life. No event is raised; from here on Known fails for the id, and
// requests that need the record answer with kErrNotExists.
void CQuorServerExLibSIP::OnCallRemoved(std::uint32_t callId)
{
    CallInfo().RemoveCallInfo(callId);
}

// Splits errors by whether they belong to a call: with callId 0xFFFFFFFF the error goes to the
// main slot without an id, and with callId 5 it goes to the call-session slot as an error of call
// 5. m_lastError is not changed, since an event is not the result of a request.
void CQuorServerExLibSIP::OnQuorErrorCode(std::uint32_t callId, int errorCode, const char* errorText)
{
    if (callId == kNone)
        Raise(kSlotTeleMain, [&](CQuorTeleServerRoot& t) { t.OnQuorErrorLog(errorCode, errorText); });
    else
        Raise(kSlotCallSession,
              [&](CQuorTeleServerRoot& t) { t.OnCallSessionErrorLog(callId, errorCode, errorText); });
}
