/*
 * Groups calls into sessions of one or two legs and stands between the flat SIP engine functions
 * and the session parts. Going down, an operation turns a session id and leg index into the
 * engine's call id, calls the engine and keeps its error number on failure. Coming up, an engine
 * event brings a call id, which is located in its session and passed to one fixed part, to all
 * parts or to the owner recorded for that call. The lower class keeps the maps of sessions and
 * legs and runs the closing steps; it reports these through hooks which the manager turns into
 * part events. Closing can delete a session inside almost any call, so ids are copied first and
 * sessions are looked up again afterwards.
 */
#include "telephony/CQuorTeleCallSessionSIP.h"

#include "runtime/CQuorSysUtil.h"
#include "telephony/CQuorServerExSIP.h"

using namespace QuorTeleFlatSIP;

namespace {

// Error numbers for failures found here, before or beside the engine. When an engine call itself
// fails, the engine's own number is copied into m_lastError instead.
constexpr std::int32_t kErrNotConnected = 211;
constexpr std::int32_t kErrNoSessionId = 222;
constexpr std::int32_t kErrBadParameter = 247;
constexpr std::int32_t kErrInvalidId = 251;
constexpr std::int32_t kErrExists = 252;
constexpr std::int32_t kErrNotExists = 253;
constexpr std::int32_t kErrCreateSession = 254;
constexpr std::int32_t kErrSessionNotFound = 272;
constexpr std::int32_t kErrNoIncoming = 273;
constexpr std::int32_t kErrAlreadyConnected = 274;

// The thread's manager, beside the thread's engine: two SIP layers in one
// process each keep their own sessions. A plain pointer, so thread exit
// never runs a destructor in an order that is not ours.
thread_local CQuorTeleCallSessionSIP* t_manager = nullptr;

// Read access to the engine's call table. With no engine on this thread it returns a constant
// empty table, so readers need no null check and simply find no call.
const CQuorCallInfoTableSIP& CallInfo()
{
    static const CQuorCallInfoTableSIP kNone;
    const CQuorServerExSIP* engine = CQuorTeleServerRoot::GetEngine();
    return engine ? engine->CallInfo() : kNone;
}

// Write access to the same table. Here a missing engine gives null, because there is nothing to
// write to, and each writer must test for it.
CQuorCallInfoTableSIP* MutableCallInfo()
{
    CQuorServerExSIP* engine = CQuorTeleServerRoot::GetEngine();
    return engine ? &engine->CallInfo() : nullptr;
}

// A leg slot without a call holds kNoCallId. Test slots with this function and not against zero,
// since 0 is not the empty mark.
bool Present(std::uint32_t callId)
{
    return callId != kNoCallId;
}

// A REFER that reaches no part is never answered from above: 403 at once,
// or the referrer would only learn it from its own timeout.
void RefuseTransfer(std::uint32_t callId)
{
    QuorTeleFlatSIP::RejectTransferCall(callId);
}

}  // namespace

// ===================================================================== legs

CCallSessionSIP::CCallSessionSIP()
    : m_nextSessionId(static_cast<std::uint32_t>(CQuorSysUtil::Random()))
{
    RegisterServerObject(this, kSlotCallSession);
}

// Frees what is left without raising events or closing calls: the manager's part of the object is
// already destroyed at this point, so its hooks can no longer be reached.
CCallSessionSIP::~CCallSessionSIP()
{
    // Both maps point to the same session objects, and m_sessions owns them. The leg map is
    // therefore only emptied; deleting through it too would free a session with two legs more than
    // once.
    m_legs.RemoveAll();
    m_sessions.DeleteAll();
}

// Returns the next id that no live session uses. After 41 it tries 42, and if 42 is still in use
// it goes on to 43. After 0xFFFFFFFE it goes to 1, because adding one would give 0xFFFFFFFF, the
// mark for no session.
std::uint32_t CCallSessionSIP::AllocateSessionId()
{
    // -1 and 0 are never ids; after -2 or -1 the count starts again at 1.
    for (;;) {
        // Despite its name, m_nextSessionId holds the last id tried. It starts at a random number,
        // so the first session normally gets that number plus one.
        const std::uint32_t previous = m_nextSessionId;
        std::uint32_t candidate = previous + 1u;
        if (previous == 0xFFFFFFFEu || previous == 0xFFFFFFFFu)
            candidate = 1;
        // Stored even when the candidate turns out to be taken; otherwise the next round would try
        // the same id again and the loop would not end.
        m_nextSessionId = candidate;
        if (!m_sessions.Contains(candidate))
            return candidate;
    }
}

// Puts a call into a slot of an existing session, or into a new session when sessionId is
// kNoSessionId. Returns the session's id, or kNoSessionId with nothing changed when the call is
// absent or already in a session, the index is not 0 or 1, the session is unknown or the slot is
// taken. It sets no error number and leaves the call open on failure, so a caller that has just
// dialled must close the call itself.
std::uint32_t CCallSessionSIP::AttachLeg(std::uint32_t sessionId, std::int32_t leg, std::uint32_t callId)
{
    if (!Present(callId) || m_legs.Contains(callId) || (leg != 0 && leg != 1))
        return kNoSessionId;
    CCallSessionDataSIP* session = nullptr;
    const bool newSession = sessionId == kNoSessionId;
    if (newSession) {
        session = new CCallSessionDataSIP;
        session->sessionId = AllocateSessionId();
        m_sessions.SetAt(session->sessionId, session);
        // Raised while both slots are still empty: a handler can find the session by its id but
        // finds no leg in it.
        OnSessionCreated(session->sessionId);
    } else {
        session = FindSession(sessionId);
        // A taken slot is refused, not overwritten. The replaced call would stay in m_legs and
        // lead to a session that no longer lists it.
        if (!session || Present(session->legs[leg]))
            return kNoSessionId;
    }
    // The two records belong together: the slot leads from session to call, m_legs from call to
    // session. RemoveLeg and FreeSession take both away again.
    session->legs[leg] = callId;
    m_legs.SetAt(callId, session);
    OnLegAttached(newSession, session->sessionId, callId, leg);
    return session->sessionId;
}

// Gives the slot of a call, or -1 when it is in no session.
std::int32_t CCallSessionSIP::IndexOfLeg(std::uint32_t callId) const
{
    const CCallSessionDataSIP* session = SessionOfLeg(callId);
    // Empty slots hold kNoCallId too, so an absent id must not get as far as the comparison, where
    // it would match a free slot.
    if (!session || !Present(callId))
        return -1;
    return session->legs[0] == callId ? 0 : session->legs[1] == callId ? 1 : -1;
}

// Gives the session's other call. With legs {7, 9} the answer for 9 is 7; with {7, none} the
// answer for 7 is kNoCallId. A call in no session gives kNoCallId as well, so a present result
// also proves that callId itself is in a session. OnRecvReqTransferCallBlind relies on that.
std::uint32_t CCallSessionSIP::OtherLeg(std::uint32_t callId) const
{
    const CCallSessionDataSIP* session = SessionOfLeg(callId);
    if (!session || !Present(callId))
        return kNoCallId;
    return session->legs[0] == callId ? session->legs[1] : session->legs[0];
}

// On success either value may still be kNoCallId, so callers test each one. On failure both are
// left untouched.
bool CCallSessionSIP::LegsOfSession(std::uint32_t sessionId, std::uint32_t& leg0, std::uint32_t& leg1) const
{
    const CCallSessionDataSIP* session = FindSession(sessionId);
    if (!session)
        return false;
    leg0 = session->legs[0];
    leg1 = session->legs[1];
    return true;
}

// Returns -1 for an unknown session as well as for a full one; a caller that must tell them apart
// has to look the session up itself.
std::int32_t CCallSessionSIP::FirstFreeLeg(std::uint32_t sessionId) const
{
    const CCallSessionDataSIP* session = FindSession(sessionId);
    if (!session)
        return -1;
    return !Present(session->legs[0]) ? 0 : !Present(session->legs[1]) ? 1 : -1;
}

// Ends one call and takes it out of its session at once, without waiting for the engine's close
// report. The other leg stays and keeps the session alive. CloseSession, by contrast, ends both
// calls one after the other.
bool CCallSessionSIP::CloseLeg(std::uint32_t callId, std::int32_t reason)
{
    CCallSessionDataSIP* session = Present(callId) ? SessionOfLeg(callId) : nullptr;
    if (!session) {
        m_lastError = kErrInvalidId;
        return false;
    }
    const bool closed = CloseCall(callId);
    if (!closed)
        m_lastError = GetEngineLastError();
    // Runs even when the engine refused to close the call, so a refused call does not hold its
    // slot; the return value still tells of the refusal. The session may be deleted in here and
    // must not be used afterwards.
    RemoveLeg(session, callId, reason, true);
    return closed;
}

// Takes a call out of its session but leaves it running, so that it can be attached to another
// one. OnLegDetached is not raised, so the call keeps its owners and no part hears that a leg
// closed. If it was the last leg, the session still ends and reports that.
bool CCallSessionSIP::DetachLeg(std::uint32_t callId, std::int32_t reason)
{
    CCallSessionDataSIP* session = Present(callId) ? SessionOfLeg(callId) : nullptr;
    if (!session) {
        m_lastError = kErrInvalidId;
        return false;
    }
    RemoveLeg(session, callId, reason, false);
    return true;
}

void CCallSessionSIP::RemoveLeg(CCallSessionDataSIP* session, std::uint32_t callId, std::int32_t reason,
                                bool raiseDetached)
{
    // The caller must have found this session through callId: whatever is not in slot 0 is taken
    // to be in slot 1.
    const std::int32_t index = session->legs[0] == callId ? 0 : 1;
    const std::uint32_t sessionId = session->sessionId;
    // Slot and map entry are cleared before the event, so a part that asks for the leg inside it
    // finds the slot free.
    session->legs[index] = kNoCallId;
    m_legs.RemoveKey(callId);
    if (raiseDetached)
        OnLegDetached(sessionId, index, reason, callId);
    // The pointer may be gone if a part closed the session inside the event.
    session = FindSession(sessionId);
    if (!session)
        return;
    // Legs {7, 9} become {none, 9} when 7 goes, and the session lives on; when 9 goes too, it ends
    // here. In this case the parts get OnCallSessionClosed without call ids, whereas FreeSession
    // passes them along.
    if (!Present(session->legs[0]) && !Present(session->legs[1])) {
        // A closing session ends with the reason its close began with,
        // whichever road took its last leg.
        const std::int32_t finalReason = session->closing ? session->closeReason : reason;
        // The session leaves the map and is deleted before the hook runs, which is why the hook
        // gets only values copied earlier.
        m_sessions.RemoveKey(sessionId);
        delete session;
        OnSessionClosed(sessionId, index, finalReason);
        return;
    }
    // The leg whose close report the session waited for went by another
    // road (a failure, a timeout, an error report): that report will not
    // reach this session any more, so the close goes on now.
    if (session->closing && session->awaitedLeg == callId)
        ContinueClose(session);
}

// Starts ending the whole session; true means only that the close has begun. With legs {7, 9},
// CloseSession(7) closes 9 first. The report for 9 makes ContinueClose close 7, and the report for
// 7 frees the session. A second request during this time fails with kErrInvalidId, so the first
// reason stands.
bool CCallSessionSIP::CloseSession(std::uint32_t callId, std::int32_t reason)
{
    CCallSessionDataSIP* session = Present(callId) ? SessionOfLeg(callId) : nullptr;
    if (!session || session->closing) {
        m_lastError = kErrInvalidId;
        return false;
    }
    // All closing state is set before the engine is called, so a close request or a report that
    // comes in during that call already finds the session closing and knows which leg it waits
    // for.
    session->closing = true;
    session->closeReason = reason;
    session->closingLeg = callId;
    const std::uint32_t other = OtherLeg(callId);
    // The other leg goes first and the named one last. A session with one leg closes that leg
    // directly.
    const std::uint32_t target = Present(other) ? other : callId;
    session->awaitedLeg = target;
    const std::uint32_t sessionId = session->sessionId;
    if (CloseCall(target))
        return true;
    m_lastError = GetEngineLastError();
    // A refused close is taken to bring no report, so waiting for one would keep the session in
    // the maps for good. It is freed now, after a fresh lookup because the old pointer may be
    // stale.
    if (CCallSessionDataSIP* still = FindSession(sessionId))
        FreeSession(still);
    return false;
}

// The engine's close report. Only the leg that a closing session waits for moves it on. A leg
// removed by CloseLeg has already left m_legs, so its report finds no session and ends here.
void CCallSessionSIP::OnCallClosed(std::uint32_t callId)
{
    CCallSessionDataSIP* session = Present(callId) ? SessionOfLeg(callId) : nullptr;
    if (!session || !session->closing || session->awaitedLeg != callId)
        return;
    ContinueClose(session);
}

// Takes the next step once the awaited leg is done: closes the leg that is left, or frees the
// session. secondClose allows one such further close at most. The session may be gone when this
// returns.
void CCallSessionSIP::ContinueClose(CCallSessionDataSIP* session)
{
    // When the call comes from OnCallClosed, the finished leg is still in its slot; when it comes
    // from RemoveLeg, the slot is already empty. The loop below skips the leg in both cases.
    const std::uint32_t done = session->awaitedLeg;
    if (!session->secondClose) {
        std::uint32_t remaining = kNoCallId;
        for (std::uint32_t leg : session->legs)
            if (Present(leg) && leg != done)
                remaining = leg;
        if (Present(remaining)) {
            session->secondClose = true;
            // Set before the engine call, so that a report arriving inside it matches the new leg
            // and not the one just finished.
            session->awaitedLeg = remaining;
            const std::uint32_t sessionId = session->sessionId;
            if (CloseCall(remaining))
                return;
            // The second close was refused. If the session still exists, control falls through and
            // frees it without waiting for a report.
            session = FindSession(sessionId);
            if (!session)
                return;
        }
    }
    session->awaitedLeg = kNoCallId;
    FreeSession(session);
}

// Ends a closing session in one go, with whatever legs its slots still hold. The order is fixed:
// one OnLegDetached for each leg left, then OnSessionFreed.
void CCallSessionSIP::FreeSession(CCallSessionDataSIP* session)
{
    // Everything the hooks need is copied now, because the session is deleted before the first of
    // them runs.
    const std::uint32_t sessionId = session->sessionId;
    const std::uint32_t leg0 = session->legs[0];
    const std::uint32_t leg1 = session->legs[1];
    const std::int32_t reason = session->closeReason;
    // The slot of the call the close was asked for. With legs {7, 9} and closingLeg 9 this is 1;
    // if 9 has already left its slot, it is -1.
    const std::int32_t index = !Present(session->closingLeg) ? -1
                             : leg0 == session->closingLeg  ? 0
                             : leg1 == session->closingLeg  ? 1
                                                            : -1;
    // Out of the maps before anything is raised: a part may act on the
    // session id inside the events and must find it gone.
    if (Present(leg0))
        m_legs.RemoveKey(leg0);
    if (Present(leg1))
        m_legs.RemoveKey(leg1);
    m_sessions.RemoveKey(sessionId);
    delete session;
    if (Present(leg0))
        OnLegDetached(sessionId, 0, reason, leg0);
    if (Present(leg1))
        OnLegDetached(sessionId, 1, reason, leg1);
    OnSessionFreed(sessionId, index, reason, leg0, leg1);
}

// ================================================================== manager

CQuorTeleCallSessionSIP* CQuorTeleCallSessionSIP::Create()
{
    // One manager for each thread: a second call returns the existing one and builds nothing.
    if (!t_manager)
        t_manager = new CQuorTeleCallSessionSIP;
    return t_manager;
}

CQuorTeleCallSessionSIP* CQuorTeleCallSessionSIP::Get()
{
    // Null before Create and after Destroy on the calling thread.
    return t_manager;
}

// The pointer is cleared before the delete, so Get returns null to code that runs during the
// destruction. Without a manager this does nothing.
void CQuorTeleCallSessionSIP::Destroy()
{
    CQuorTeleCallSessionSIP* manager = t_manager;
    t_manager = nullptr;
    delete manager;
}

CQuorTeleCallSessionSIP::CQuorTeleCallSessionSIP() = default;

CQuorTeleCallSessionSIP::~CQuorTeleCallSessionSIP()
{
    // Covers a manager deleted directly and not through Destroy. The comparison keeps the thread's
    // pointer when some other instance is destroyed.
    if (t_manager == this)
        t_manager = nullptr;
}

// The manager does not own the parts. Passing null takes a part out, and later events skip its
// slot. An index outside 0 to 8 is ignored. The owner maps hold part pointers of their own and are
// not changed here.
void CQuorTeleCallSessionSIP::SetPart(std::int32_t index, CQuorTeleCallSessionRoot* part)
{
    if (index >= 0 && index < kCallSessionPartCount)
        m_parts[index] = part;
}

CQuorTeleCallSessionRoot* CQuorTeleCallSessionSIP::GetPart(std::int32_t index) const
{
    return index >= 0 && index < kCallSessionPartCount ? m_parts[index] : nullptr;
}

// Adds up the entries of the four owner maps, not the calls: a dialled call that also has a
// playback owner counts twice.
std::uint32_t CQuorTeleCallSessionSIP::GetOwnerCount() const
{
    return m_dialOwners.GetCount() + m_acceptOwners.GetCount() + m_playOwners.GetCount()
         + m_recordOwners.GetCount();
}

// Calls the parts in index order, 0 to 8. Each slot is read only when its turn comes, so a part
// taken out by an earlier handler in the same round is no longer called.
template <class F>
void CQuorTeleCallSessionSIP::ToAllParts(F&& event)
{
    for (CQuorTeleCallSessionRoot* part : m_parts)
        if (part)
            event(*part);
}

// Drops the event silently when no part is set at that index.
template <class F>
void CQuorTeleCallSessionSIP::ToPart(std::int32_t index, F&& event)
{
    if (CQuorTeleCallSessionRoot* part = GetPart(index))
        event(*part);
}

// Turns an engine call id into the pair that the part events carry. Both outputs are always
// written, with kNoSessionId and -1 for a call in no session. Event handlers use it before they
// close the leg, because afterwards the pair can no longer be found.
void CQuorTeleCallSessionSIP::Locate(std::uint32_t callId, std::uint32_t& sessionId, std::int32_t& leg) const
{
    const CCallSessionDataSIP* session = Present(callId) ? SessionOfLeg(callId) : nullptr;
    sessionId = session ? session->sessionId : kNoSessionId;
    leg = session ? IndexOfLeg(callId) : -1;
}

// Turns a session id and leg index into a call id and sets kErrInvalidId when that fails; callers
// can therefore just return false. An index of -1 fails here too, so operations that take -1 for
// both legs must deal with it beforehand.
std::uint32_t CQuorTeleCallSessionSIP::LegAt(std::uint32_t sessionId, std::int32_t leg)
{
    const CCallSessionDataSIP* session = FindSession(sessionId);
    if (!session || (leg != 0 && leg != 1) || !Present(session->legs[leg])) {
        m_lastError = kErrInvalidId;
        return kNoCallId;
    }
    return session->legs[leg];
}

// Finds the call that can still be answered or refused. Only the first incoming leg is considered,
// slot 0 before slot 1. The error number tells the cases apart: no such session, no incoming leg,
// or an incoming leg that is already connected. The output index may be null when the caller does
// not need it.
std::uint32_t CQuorTeleCallSessionSIP::IncomingUnconnectedLeg(std::uint32_t sessionId, std::int32_t* leg)
{
    const CCallSessionDataSIP* session = FindSession(sessionId);
    if (!session) {
        m_lastError = kErrSessionNotFound;
        return kNoCallId;
    }
    const CQuorCallInfoTableSIP& info = CallInfo();
    std::int32_t index = -1;
    if (Present(session->legs[0]) && info.IsIncoming(session->legs[0]))
        index = 0;
    else if (Present(session->legs[1]) && info.IsIncoming(session->legs[1]))
        index = 1;
    if (index < 0) {
        m_lastError = kErrNoIncoming;
        return kNoCallId;
    }
    if (info.IsConnected(session->legs[index])) {
        m_lastError = kErrAlreadyConnected;
        return kNoCallId;
    }
    if (leg)
        *leg = index;
    return session->legs[index];
}

// Gives the party at the far end: the caller's id for an incoming call, the called party for an
// outgoing one. On failure the text is left as it was.
bool CQuorTeleCallSessionSIP::PartyOf(std::uint32_t callId, CQuorString& party) const
{
    const CQuorCallInfoTableSIP& info = CallInfo();
    // The absent id is tested here because callers pass the result of OtherLeg straight in.
    if (!Present(callId) || !info.HasCallInfo(callId))
        return false;
    if (info.IsIncoming(callId)) {
        CQuorString name, user;
        info.GetCaller(callId, name, party, user);
    } else {
        party = info.GetCalledParty(callId);
    }
    return true;
}

// The codecs to offer the other leg so that both sides match: the remote side's list for an
// incoming call, our own list for an outgoing one.
CQuorString CQuorTeleCallSessionSIP::CodecListOf(std::uint32_t callId) const
{
    return CallInfo().IsIncoming(callId) ? QuorTeleFlatSIP::GetCallCodecListRemote(callId)
                                         : QuorTeleFlatSIP::GetCallCodecListLocal(callId);
}

void CQuorTeleCallSessionSIP::CopyEngineError()
{
    m_lastError = GetEngineLastError();
}

// Passes the engine's result through and copies its error only on failure. After a success
// m_lastError keeps its old value, so it means something only after an operation has failed.
bool CQuorTeleCallSessionSIP::Forwarded(bool ok)
{
    if (!ok)
        CopyEngineError();
    return ok;
}

// Once removed, connect, playback and similar events for this call find no owner and are dropped.
// With recording false, the recording owner stays in its map.
void CQuorTeleCallSessionSIP::RemoveOwners(std::uint32_t callId, bool recording)
{
    m_dialOwners.RemoveKey(callId);
    m_acceptOwners.RemoveKey(callId);
    m_playOwners.RemoveKey(callId);
    if (recording)
        m_recordOwners.RemoveKey(callId);
}

// --------------------------------------------------------------- operations

bool CQuorTeleCallSessionSIP::AcceptCallSession(std::uint32_t sessionId, const char* pipeName,
                                                CQuorTeleCallSessionRoot* owner)
{
    // Answers the session's incoming call. When the session already has a second leg, the answer
    // is limited to that leg's codec list; otherwise the engine is given no list.
    std::int32_t index = -1;
    const std::uint32_t leg = IncomingUnconnectedLeg(sessionId, &index);
    if (!Present(leg))
        return false;
    const CCallSessionDataSIP* session = FindSession(sessionId);
    // The opposite slot: 1 for index 0, and 0 for index 1. The session needs no null check, since
    // the leg has just been found in it.
    const std::uint32_t other = session->legs[1 - index];
    bool accepted = false;
    if (Present(other)) {
        const CQuorString offered = QuorTeleFlatSIP::GetCallCodecListRemote(other);
        accepted = AcceptCall(leg, offered, session->timeout, pipeName);
    } else {
        accepted = AcceptCall(leg, session->timeout, pipeName);
    }
    if (!accepted) {
        CopyEngineError();
        return false;
    }
    // Recorded only after the engine has accepted. OnCallConnected and OnCallTimeout for this call
    // go to this owner and to no one else.
    m_acceptOwners.SetAt(leg, owner);
    return true;
}

bool CQuorTeleCallSessionSIP::AcceptCallSessionDial(std::uint32_t sessionId, const char* callerName,
                                                    const char* callerId, const char* dialNo, std::int32_t peerKind,
                                                    const char* toPeerName, std::uint32_t timeout,
                                                    CQuorTeleCallSessionRoot* owner)
{
    // Dials a second call into the free slot of a session. The order is: dial, record the peer,
    // attach, record the owner, tell the parts. Inside OnCallSessionStart the leg, its peer and
    // its owner can thus already be looked up.
    const CCallSessionDataSIP* session = FindSession(sessionId);
    const std::int32_t free = FirstFreeLeg(sessionId);
    if (!session || free < 0) {
        m_lastError = kErrExists;
        return false;
    }
    // Exactly one slot is in use here: one is free, and a session that loses its last leg is
    // deleted. The call in it supplies the codec list and the party shown to the dialled user.
    const std::uint32_t existing = Present(session->legs[0]) ? session->legs[0] : session->legs[1];
    const CQuorString codecList = CodecListOf(existing);
    std::uint32_t dialled = kNoCallId;
    if (peerKind == 1) {
        dialled = DialCallLine(toPeerName, callerName, callerId, codecList, dialNo, timeout);
    } else if (peerKind == 0) {
        // The dialled user is shown who is at the other end of the session. For an incoming leg
        // that is its caller; for a leg we dialled ourselves, the called party serves as both name
        // and id.
        const CQuorCallInfoTableSIP& info = CallInfo();
        CQuorString name, id, user;
        info.GetCaller(existing, name, id, user);
        if (!info.IsIncoming(existing)) {
            name = info.GetCalledParty(existing);
            id = name;
        }
        dialled = DialCallUser(toPeerName, callerName, callerId, name, id, user, codecList, dialNo, timeout);
    } else {
        CopyEngineError();
        return false;
    }
    if (!Present(dialled)) {
        CopyEngineError();
        return false;
    }
    // Written before the leg is attached, because later events and GetCallPeer read the peer from
    // this table and not from the session.
    if (CQuorCallInfoTableSIP* info = MutableCallInfo())
        info->SetCallPeer(dialled, peerKind, toPeerName);
    if (AttachLeg(sessionId, free, dialled) == kNoSessionId) {
        // No call may live outside a session.
        CloseCall(dialled);
        m_lastError = kErrCreateSession;
        return false;
    }
    m_dialOwners.SetAt(dialled, owner);
    ToAllParts([&](CQuorTeleCallSessionRoot& p) { p.OnCallSessionStart(true, sessionId, free, peerKind, toPeerName); });
    return true;
}

std::uint32_t CQuorTeleCallSessionSIP::DialCallSession(const char* callerName, const char* callerId,
                                                       const char* dialNo, std::int32_t peerKind,
                                                       const char* toPeerName, std::uint32_t timeout,
                                                       CQuorTeleCallSessionRoot* owner)
{
    // Dials a call and makes a new session for it. The call must exist before the session does, so
    // a failed dial leaves no empty session behind and the parts hear nothing.
    std::uint32_t dialled = kNoCallId;
    if (peerKind == 0) {
        // A user call takes the caller's name and id in the second pair of arguments, a line call
        // in the first. Neither gets a codec list, since there is no other leg to match.
        dialled = DialCallUser(toPeerName, "", "", callerName, callerId, "", "", dialNo, timeout);
    } else if (peerKind == 1) {
        dialled = DialCallLine(toPeerName, callerName, callerId, "", dialNo, timeout);
    } else {
        m_lastError = kErrBadParameter;
        return kNoSessionId;
    }
    if (!Present(dialled)) {
        CopyEngineError();
        return kNoSessionId;
    }
    if (CQuorCallInfoTableSIP* info = MutableCallInfo())
        info->SetCallPeer(dialled, peerKind, toPeerName);
    // A dialled first call takes slot 1, while incoming calls take slot 0. Slot 0 stays free for a
    // later AcceptCallSessionDial.
    const std::uint32_t sessionId = AttachLeg(kNoSessionId, 1, dialled);
    if (sessionId == kNoSessionId) {
        CloseCall(dialled);
        m_lastError = kErrCreateSession;
        return kNoSessionId;
    }
    m_dialOwners.SetAt(dialled, owner);
    // The session was made a moment ago, so the lookup cannot fail. AcceptCallSession reads this
    // value when it answers a call in the session.
    FindSession(sessionId)->timeout = timeout;
    ToAllParts([&](CQuorTeleCallSessionRoot& p) { p.OnCallSessionStart(true, sessionId, 1, peerKind, toPeerName); });
    return sessionId;
}

bool CQuorTeleCallSessionSIP::RejectCallSession(std::uint32_t sessionId, std::int32_t statusCode,
                                                const char* reasonPhrase)
{
    // Sends the refusal and then ends the whole session, including a second leg if there is one.
    // The response goes first, because it needs the call that CloseSession takes down.
    const std::uint32_t leg = IncomingUnconnectedLeg(sessionId);
    if (!Present(leg))
        return false;
    // The flag is required by the engine function but not read here; the session is closed
    // whatever it says.
    bool ended = false;
    if (!SendStatusResponse(leg, statusCode, reasonPhrase, "", ended)) {
        CopyEngineError();
        return false;
    }
    if (!CloseSession(leg, kCloseRejected)) {
        m_lastError = kErrInvalidId;
        return false;
    }
    return true;
}

bool CQuorTeleCallSessionSIP::CallSessionSendStatusResponse(std::uint32_t sessionId, std::int32_t statusCode,
                                                            const char* reasonPhrase, const char* contactURI)
{
    // Works on slot 0 only, which is where incoming calls are placed. A session made by dialling
    // has that slot empty at first and gets kErrNotExists.
    const CCallSessionDataSIP* session = FindSession(sessionId);
    if (!session || !Present(session->legs[0])) {
        m_lastError = kErrNotExists;
        return false;
    }
    const std::uint32_t leg = session->legs[0];
    bool ended = false;
    if (!SendStatusResponse(leg, statusCode, reasonPhrase, contactURI, ended)) {
        CopyEngineError();
        return false;
    }
    // The engine tells through ended whether the response finished the call. Only then is the leg
    // removed: 302 gives kCloseStatus3xx, 486 gives kCloseStatusFinal. The result of CloseLeg is
    // not passed on, because the response itself has been sent.
    if (ended)
        CloseLeg(leg, statusCode >= 300 && statusCode <= 399 ? kCloseStatus3xx : kCloseStatusFinal);
    return true;
}

bool CQuorTeleCallSessionSIP::CloseCallSessionLeg(std::uint32_t sessionId, std::int32_t leg, std::int32_t reason)
{
    // The whole session is closed, not just the named leg. The leg decides the order, as it is
    // closed last, and the index that the closing events report.
    const std::uint32_t callId = LegAt(sessionId, leg);
    return Present(callId) && CloseSession(callId, reason);
}

bool CQuorTeleCallSessionSIP::CloseSessionOfLeg(std::uint32_t callId, std::int32_t reason)
{
    return CloseSession(callId, reason);
}

bool CQuorTeleCallSessionSIP::AcceptTransferCall(std::uint32_t sessionId, std::int32_t leg)
{
    // With -1 the method picks the leg: slot 1 when slot 0 is empty, otherwise slot 0. An unknown
    // session gives 0 as well and is then refused by LegAt.
    if (leg == -1) {
        const CCallSessionDataSIP* session = FindSession(sessionId);
        leg = session && !Present(session->legs[0]) ? 1 : 0;
    }
    const std::uint32_t callId = LegAt(sessionId, leg);
    if (!Present(callId))
        return false;
    // The namespace prefix is needed here and in the operations below: without it the name would
    // find the member function and not the engine's.
    if (!QuorTeleFlatSIP::AcceptTransferCall(callId)) {
        CopyEngineError();
        return false;
    }
    // The leg that asked for the transfer is finished. The other party stays in the session and
    // the slot becomes free, so the transfer target can be dialled with AcceptCallSessionDial.
    CloseLeg(callId, kCloseTransferred);
    return true;
}

bool CQuorTeleCallSessionSIP::AcceptTransferCallConsult(std::uint32_t sessionA, std::uint32_t sessionB,
                                                        std::int32_t legA, std::int32_t legB)
{
    const std::uint32_t a = LegAt(sessionA, legA);
    const std::uint32_t b2 = LegAt(sessionB, legB);
    std::uint32_t b0 = kNoCallId, b1 = kNoCallId;
    // Session B must have both legs. All lookups are done before the engine accepts the transfer,
    // so a bad id or a session with one leg changes nothing in either session.
    if (!Present(a) || !Present(b2) || !LegsOfSession(sessionB, b0, b1) || !Present(b0) || !Present(b1)) {
        m_lastError = kErrInvalidId;
        return false;
    }
    const std::uint32_t bOther = b0 == b2 ? b1 : b0;
    if (!QuorTeleFlatSIP::AcceptTransferCall(a)) {
        CopyEngineError();
        return false;
    }
    // The two remote parties that stay end up in session A; the legs that
    // carried the transfer are closed.
    DetachLeg(b2, kCloseTransferred);
    CloseLeg(a, kCloseTransferred);
    CloseLeg(bOther, kCloseTransferred);
    if (AttachLeg(sessionA, legA, b2) == kNoSessionId) {
        m_lastError = kErrInvalidId;
        return false;
    }
    return true;
}

bool CQuorTeleCallSessionSIP::RejectTransferCall(std::uint32_t sessionId, std::int32_t leg)
{
    // The leg must be named exactly; unlike AcceptTransferCall, this does not take -1.
    const std::uint32_t callId = LegAt(sessionId, leg);
    if (!Present(callId))
        return false;
    return Forwarded(QuorTeleFlatSIP::RejectTransferCall(callId));
}

bool CQuorTeleCallSessionSIP::SendReqTransferCallBlind(std::uint32_t sessionId, std::int32_t leg,
                                                       const char* target)
{
    const std::uint32_t callId = LegAt(sessionId, leg);
    if (!Present(callId))
        return false;
    // True means only that the engine took the request. The outcome comes later through one of the
    // OnSendReqTransferCall events, which go to the transfer part.
    return Forwarded(QuorTeleFlatSIP::SendReqTransferCallBlind(callId, target));
}

bool CQuorTeleCallSessionSIP::SendReqTransferCallConsult(std::uint32_t sessionA, std::int32_t legA,
                                                         std::uint32_t sessionB, std::int32_t legB)
{
    // Both legs are found before anything is sent. The second is looked up only if the first
    // exists, and either one missing leaves kErrInvalidId.
    const std::uint32_t a = LegAt(sessionA, legA);
    const std::uint32_t b = Present(a) ? LegAt(sessionB, legB) : kNoCallId;
    if (!Present(b))
        return false;
    return Forwarded(QuorTeleFlatSIP::SendReqTransferCallConsult(a, b));
}

bool CQuorTeleCallSessionSIP::HoldCall(std::uint32_t sessionId, std::int32_t leg)
{
    const std::uint32_t callId = LegAt(sessionId, leg);
    if (!Present(callId))
        return false;
    // True says only that the engine took the request; the hold part learns through
    // OnHoldCallSuccess, OnHoldCallTimeout or OnHoldCallFailed how it ended. UnHoldCall works the
    // same way with its own events.
    return Forwarded(QuorTeleFlatSIP::HoldCall(callId));
}

bool CQuorTeleCallSessionSIP::UnHoldCall(std::uint32_t sessionId, std::int32_t leg)
{
    const std::uint32_t callId = LegAt(sessionId, leg);
    if (!Present(callId))
        return false;
    return Forwarded(QuorTeleFlatSIP::UnHoldCall(callId));
}

bool CQuorTeleCallSessionSIP::EnableEarlyMedia(std::uint32_t sessionId, std::uint32_t waveId)
{
    // Early media is possible only before the call is answered, so a session whose incoming leg is
    // connected gets kErrAlreadyConnected here.
    const std::uint32_t leg = IncomingUnconnectedLeg(sessionId);
    if (!Present(leg))
        return false;
    return Forwarded(QuorTeleFlatSIP::EnableEarlyMedia(leg, waveId));
}

bool CQuorTeleCallSessionSIP::DisableEarlyMedia(std::uint32_t sessionId)
{
    const std::uint32_t leg = IncomingUnconnectedLeg(sessionId);
    if (!Present(leg))
        return false;
    return Forwarded(QuorTeleFlatSIP::DisableEarlyMedia(leg));
}

// Controls whether ProgressRelay passes a dialled leg's progress and failure to the incoming leg.
// The flag is stored inverted. An unknown session is not an error: the result is always true.
bool CQuorTeleCallSessionSIP::SetRelayDisabled(std::uint32_t sessionId, bool disable)
{
    if (CCallSessionDataSIP* session = FindSession(sessionId))
        session->progressRelay = !disable;
    return true;
}

bool CQuorTeleCallSessionSIP::DetectDigitDTMF(std::uint32_t sessionId, std::int32_t leg, std::int32_t type,
                                              bool enable)
{
    const std::uint32_t callId = LegAt(sessionId, leg);
    if (!Present(callId)) {
        // Replaces the kErrInvalidId that LegAt has just set, so callers of this feature see
        // kErrNotExists for a missing session or leg.
        m_lastError = kErrNotExists;
        return false;
    }
    return Forwarded(QuorTeleFlatSIP::DetectDigitDTMF(type, callId, enable));
}

bool CQuorTeleCallSessionSIP::SendDigitDTMF(std::uint32_t sessionId, std::int32_t leg, std::int32_t type,
                                            std::int32_t digit)
{
    const CCallSessionDataSIP* session = FindSession(sessionId);
    if (!session) {
        m_lastError = kErrNotExists;
        return false;
    }
    if (leg == -1) {
        // For both legs the calls are copied first, so the loop does not depend on the session
        // surviving the engine calls. Failures of single legs are not reported in this mode; a
        // named leg reports its own below.
        const std::uint32_t legs[2] = {session->legs[0], session->legs[1]};
        for (std::uint32_t callId : legs)
            if (Present(callId))
                QuorTeleFlatSIP::SendDigitDTMF(type, callId, digit);
        return true;
    }
    const std::uint32_t callId = LegAt(sessionId, leg);
    if (!Present(callId)) {
        m_lastError = kErrNotExists;
        return false;
    }
    return Forwarded(QuorTeleFlatSIP::SendDigitDTMF(type, callId, digit));
}

// Returns the payload type for the sending or receiving side. Of its two failures on our side, one
// says that there is no session and the other that the slot is empty; an index other than 0 or 1
// counts as an empty slot.
std::int32_t CQuorTeleCallSessionSIP::GetCallCodec(std::uint32_t sessionId, std::int32_t leg, bool send)
{
    const CCallSessionDataSIP* session = FindSession(sessionId);
    if (!session) {
        m_lastError = kErrNoSessionId;
        return -1;
    }
    const std::uint32_t callId = leg == 0 || leg == 1 ? session->legs[leg] : kNoCallId;
    if (!Present(callId)) {
        m_lastError = kErrNotConnected;
        return -1;
    }
    const std::int32_t payloadType = QuorTeleFlatSIP::GetCallCodec(callId, send);
    if (payloadType == -1)
        CopyEngineError();
    return payloadType;
}

CQuorString CQuorTeleCallSessionSIP::GetCallIdSIP(std::uint32_t sessionId, std::int32_t leg)
{
    const CCallSessionDataSIP* session = FindSession(sessionId);
    // Any index other than 0 means slot 1, including -1. CallSessionMuteVoice reads its index the
    // same way, while operations that use LegAt refuse such values.
    const std::uint32_t callId = !session ? kNoCallId : leg == 0 ? session->legs[0] : session->legs[1];
    if (!Present(callId)) {
        m_lastError = kErrNotExists;
        return CQuorString();
    }
    CQuorString text = QuorTeleFlatSIP::GetCallIdSIP(callId);
    if (text.IsEmpty())
        CopyEngineError();
    return text;
}

CQuorString CQuorTeleCallSessionSIP::GetUserAgentNameCall(std::uint32_t sessionId, std::int32_t leg)
{
    const std::uint32_t callId = LegAt(sessionId, leg);
    if (!Present(callId))
        return CQuorString();
    CQuorString text = QuorTeleFlatSIP::GetUserAgentNameCall(callId);
    if (text.IsEmpty())
        CopyEngineError();
    return text;
}

bool CQuorTeleCallSessionSIP::GetCallPeer(std::uint32_t sessionId, std::int32_t leg, std::int32_t& peerKind,
                                          CQuorString& peerName)
{
    const std::uint32_t callId = LegAt(sessionId, leg);
    if (!Present(callId))
        return false;
    // The peer comes from the call table, not from an engine function, so the error number is set
    // here and not copied from the engine.
    if (!CallInfo().GetCallPeer(callId, peerKind, peerName)) {
        m_lastError = kErrInvalidId;
        return false;
    }
    return true;
}

bool CQuorTeleCallSessionSIP::CallSessionMuteVoice(std::uint32_t sessionId, std::int32_t leg, bool listen,
                                                   bool speak)
{
    const CCallSessionDataSIP* session = FindSession(sessionId);
    const std::uint32_t callId = !session ? kNoCallId : leg == 0 ? session->legs[0] : session->legs[1];
    if (!Present(callId)) {
        m_lastError = kErrNotExists;
        return false;
    }
    if (!MuteCallVoice(callId, listen, speak)) {
        CopyEngineError();
        return false;
    }
    return true;
}

bool CQuorTeleCallSessionSIP::ReInviteCall(std::uint32_t sessionId, std::int32_t leg, const char* fromDisplayName,
                                           const char* fromUser, const char* codecList, std::int32_t direction,
                                           std::uint32_t timeout)
{
    // Sends a new offer to one leg, or to both when leg is -1. The legs are handled in slot order
    // and the first failure stops the loop, so after a false result with -1 the first leg may
    // already have been re-invited.
    const CCallSessionDataSIP* session = FindSession(sessionId);
    if (!session) {
        m_lastError = kErrInvalidId;
        return false;
    }
    std::uint32_t targets[2] = {kNoCallId, kNoCallId};
    if (leg == -1) {
        targets[0] = session->legs[0];
        targets[1] = session->legs[1];
    } else {
        targets[0] = LegAt(sessionId, leg);
        if (!Present(targets[0]))
            return false;
    }
    for (std::uint32_t callId : targets) {
        if (!Present(callId))
            continue;
        // Starts afresh for each leg, since the fallback differs: with an empty codecList and legs
        // {7, 9}, call 7 is offered the codecs of 9, and call 9 those of 7. A leg without a
        // partner passes the empty list on.
        CQuorString list = codecList;
        if (list.IsEmpty()) {
            const std::uint32_t other = OtherLeg(callId);
            if (Present(other))
                list = CodecListOf(other);
        }
        if (!QuorTeleFlatSIP::ReInviteCall(callId, fromDisplayName, fromUser, list, direction, timeout)) {
            CopyEngineError();
            return false;
        }
    }
    return true;
}

bool CQuorTeleCallSessionSIP::ConnectToServerREC(std::uint32_t sessionId, std::int32_t leg, const char* callerName,
                                                 const char* callerId, const char* dialNo, std::int32_t peerKind,
                                                 const char* toPeerName, std::uint32_t timeout)
{
    // The leg must exist before the server is called. No leg is attached for the server
    // connection, so the session's two slots stay as they are; its progress reaches the server
    // part through the OnServer events.
    const std::uint32_t callId = LegAt(sessionId, leg);
    if (!Present(callId))
        return false;
    bool connected = false;
    if (peerKind == 1)
        connected = ConnectToServerRECLine(callId, toPeerName, callerName, callerId, dialNo, timeout);
    else if (peerKind == 0)
        connected = ConnectToServerRECUser(callId, toPeerName, callerName, callerId, dialNo, timeout);
    else {
        m_lastError = kErrBadParameter;
        return false;
    }
    if (!connected)
        CopyEngineError();
    return connected;
}

bool CQuorTeleCallSessionSIP::MuteCallServerREC(std::uint32_t sessionId, std::int32_t leg, std::int32_t muteType)
{
    const std::uint32_t callId = LegAt(sessionId, leg);
    if (!Present(callId))
        return false;
    if (!SetCallMediaOption(callId, muteType)) {
        CopyEngineError();
        return false;
    }
    return true;
}

bool CQuorTeleCallSessionSIP::SetExtDataREC(std::uint32_t sessionId, std::int32_t leg, const char* text)
{
    const std::uint32_t callId = LegAt(sessionId, leg);
    if (!Present(callId))
        return false;
    return Forwarded(QuorTeleFlatSIP::SetExtDataREC(callId, text));
}

std::uint32_t CQuorTeleCallSessionSIP::LoadWave(const char* fileName, const CQuorByteBuffer& data)
{
    const std::uint32_t waveId = QuorTeleFlatSIP::LoadWave(fileName, data);
    // The engine marks a failed load with the same value as an absent call.
    if (waveId == kNoCallId)
        CopyEngineError();
    return waveId;
}

bool CQuorTeleCallSessionSIP::UnloadWave(std::uint32_t waveId)
{
    return Forwarded(QuorTeleFlatSIP::UnloadWave(waveId));
}

// Plays a wave to one leg, or to both with -1. Each call has a single playback owner, whatever the
// number of waves: a new PlayWave replaces the earlier one, and OnPlayWaveDone goes to the latest.
// With -1 the first failure stops the loop, and a leg started before it goes on playing.
bool CQuorTeleCallSessionSIP::PlayWave(std::uint32_t sessionId, std::int32_t leg, std::uint32_t waveId, bool loop,
                                       std::int32_t position, CQuorTeleCallSessionRoot* owner)
{
    std::uint32_t targets[2] = {kNoCallId, kNoCallId};
    if (leg == -1) {
        const CCallSessionDataSIP* session = FindSession(sessionId);
        if (!session) {
            m_lastError = kErrNotExists;
            return false;
        }
        targets[0] = session->legs[0];
        targets[1] = session->legs[1];
    } else {
        targets[0] = LegAt(sessionId, leg);
        if (!Present(targets[0]))
            return false;
    }
    for (std::uint32_t callId : targets) {
        if (!Present(callId))
            continue;
        if (!QuorTeleFlatSIP::PlayWave(waveId, callId, loop, position)) {
            CopyEngineError();
            return false;
        }
        // Set for each leg after the engine accepted it, so a refused playback does not take the
        // call away from its former owner.
        m_playOwners.SetAt(callId, owner);
    }
    return true;
}

// The owner is dropped whether or not the engine could stop the wave, and whichever wave was
// named, so a later OnPlayWaveDone for this call is not delivered. With -1 the result is true as
// soon as the session exists.
bool CQuorTeleCallSessionSIP::StopWave(std::uint32_t sessionId, std::int32_t leg, std::uint32_t waveId)
{
    if (leg == -1) {
        const CCallSessionDataSIP* session = FindSession(sessionId);
        if (!session) {
            m_lastError = kErrNotExists;
            return false;
        }
        const std::uint32_t legs[2] = {session->legs[0], session->legs[1]};
        for (std::uint32_t callId : legs)
            if (Present(callId)) {
                QuorTeleFlatSIP::StopWave(waveId, callId);
                m_playOwners.RemoveKey(callId);
            }
        return true;
    }
    const std::uint32_t callId = LegAt(sessionId, leg);
    if (!Present(callId))
        return false;
    const bool stopped = QuorTeleFlatSIP::StopWave(waveId, callId);
    m_playOwners.RemoveKey(callId);
    if (!stopped)
        CopyEngineError();
    return stopped;
}

bool CQuorTeleCallSessionSIP::SetWaveVolume(std::uint32_t sessionId, std::int32_t leg, std::uint32_t waveId,
                                            std::int32_t volume)
{
    // With -1 the volume is set on each leg present and single failures are passed over; a named
    // leg returns the engine's result.
    if (leg == -1) {
        const CCallSessionDataSIP* session = FindSession(sessionId);
        if (!session) {
            m_lastError = kErrNotExists;
            return false;
        }
        const std::uint32_t legs[2] = {session->legs[0], session->legs[1]};
        for (std::uint32_t callId : legs)
            if (Present(callId))
                QuorTeleFlatSIP::SetWaveVolume(waveId, callId, volume);
        return true;
    }
    const std::uint32_t callId = LegAt(sessionId, leg);
    if (!Present(callId))
        return false;
    return Forwarded(QuorTeleFlatSIP::SetWaveVolume(waveId, callId, volume));
}

bool CQuorTeleCallSessionSIP::SetPlayWaveMode(std::uint32_t sessionId, std::int32_t leg, std::int32_t value)
{
    std::uint32_t targets[2] = {kNoCallId, kNoCallId};
    if (leg == -1) {
        const CCallSessionDataSIP* session = FindSession(sessionId);
        if (!session) {
            m_lastError = kErrNotExists;
            return false;
        }
        targets[0] = session->legs[0];
        targets[1] = session->legs[1];
    } else {
        targets[0] = LegAt(sessionId, leg);
        if (!Present(targets[0]))
            return false;
    }
    // Here -1 does report failure: the first leg that refuses ends the loop, and a leg set before
    // it keeps the new mode.
    for (std::uint32_t callId : targets)
        if (Present(callId) && !QuorTeleFlatSIP::SetPlayWaveMode(callId, value)) {
            CopyEngineError();
            return false;
        }
    return true;
}

bool CQuorTeleCallSessionSIP::StartRecordCall(std::uint32_t sessionId, std::int32_t leg, const char* fileName,
                                              std::int32_t format, CQuorTeleCallSessionRoot* owner)
{
    const std::uint32_t callId = LegAt(sessionId, leg);
    if (!Present(callId))
        return false;
    if (!QuorTeleFlatSIP::StartRecordCall(callId, fileName, format)) {
        CopyEngineError();
        return false;
    }
    // OnRecordedWave delivers the recording to this owner only, so the entry is written as soon as
    // recording has started.
    m_recordOwners.SetAt(callId, owner);
    return true;
}

bool CQuorTeleCallSessionSIP::StopRecordCall(std::uint32_t sessionId, std::int32_t leg)
{
    const std::uint32_t callId = LegAt(sessionId, leg);
    if (!Present(callId))
        return false;
    // The owner stays in its map on purpose of delivery: the recorded data arrives through
    // OnRecordedWave, which has to find it. The entry goes when the leg is detached.
    return Forwarded(QuorTeleFlatSIP::StopRecordCall(callId));
}

bool CQuorTeleCallSessionSIP::PauseRecordCall(std::uint32_t sessionId, std::int32_t leg, bool pause)
{
    const std::uint32_t callId = LegAt(sessionId, leg);
    if (!Present(callId))
        return false;
    return Forwarded(QuorTeleFlatSIP::MuteCallServerREC(pause, callId));
}

bool CQuorTeleCallSessionSIP::SetRecordFormat(std::int32_t format)
{
    return Forwarded(QuorTeleFlatSIP::SetRecordFormat(format));
}

bool CQuorTeleCallSessionSIP::SendAudioData(std::uint32_t sessionId, std::int32_t leg, const CQuorByteBuffer& pcm)
{
    const std::uint32_t callId = LegAt(sessionId, leg);
    if (!Present(callId))
        return false;
    return Forwarded(QuorTeleFlatSIP::SendAudioData(callId, pcm));
}

// ------------------------------------------------------------ the five hooks

void CQuorTeleCallSessionSIP::OnLegAttached(bool, std::uint32_t, std::uint32_t, std::int32_t)
{
}

// Nothing is told to the parts at this point, as the session still has no leg. They hear of it
// through OnCallSessionStart, which the dialling and incoming paths raise once the leg is
// attached.
void CQuorTeleCallSessionSIP::OnSessionCreated(std::uint32_t)
{
}

// Runs after the call has left its session. It saves where the call ended, drops the owners and
// then tells all parts that the leg is closed.
void CQuorTeleCallSessionSIP::OnLegDetached(std::uint32_t sessionId, std::int32_t leg, std::int32_t,
                                            std::uint32_t callId)
{
    // These values go to the parts when the table knows no peer for the call. They are read from
    // the table because the session does not hold them.
    std::int32_t peerKind = -1;
    CQuorString peerName;
    CallInfo().GetCallPeer(callId, peerKind, peerName);
    // Late events for this call can no longer be located through the session. The fixed-part
    // events read this record back with GetEndedIn and can still name the right session and leg.
    if (CQuorCallInfoTableSIP* info = MutableCallInfo())
        info->SetEndedIn(callId, sessionId, leg);
    RemoveOwners(callId, true);
    ToAllParts([&](CQuorTeleCallSessionRoot& p) { p.OnCallLegClosed(sessionId, leg, peerKind, peerName); });
}

// The end of a session that CloseSession began. The legs have been reported by now; all parts get
// OnCallSessionClosing first, and the main part alone gets OnCallSessionClosed last, with the call
// ids that were still in the slots.
void CQuorTeleCallSessionSIP::OnSessionFreed(std::uint32_t sessionId, std::int32_t leg, std::int32_t reason,
                                             std::uint32_t leg0, std::uint32_t leg1)
{
    for (std::uint32_t callId : {leg0, leg1})
        if (Present(callId))
            RemoveOwners(callId, false);
    ToAllParts([&](CQuorTeleCallSessionRoot& p) { p.OnCallSessionClosing(sessionId, leg, reason); });
    ToPart(kPartCallMain,
           [&](CQuorTeleCallSessionRoot& p) { p.OnCallSessionClosed(sessionId, leg, reason, leg0, leg1); });
}

// The end of a session whose last leg was removed singly. The events come in the same order as in
// OnSessionFreed, but no call was left in the slots, so both call ids are kNoCallId.
void CQuorTeleCallSessionSIP::OnSessionClosed(std::uint32_t sessionId, std::int32_t leg, std::int32_t reason)
{
    ToAllParts([&](CQuorTeleCallSessionRoot& p) { p.OnCallSessionClosing(sessionId, leg, reason); });
    ToPart(kPartCallMain, [&](CQuorTeleCallSessionRoot& p) {
        p.OnCallSessionClosed(sessionId, leg, reason, kNoCallId, kNoCallId);
    });
}

// --------------------------------------------------------- leg events

void CQuorTeleCallSessionSIP::OnIncomingCallUser(std::uint32_t callId, const char* userName,
                                                 const char* callerName, const char* callerId, const char* dialNo,
                                                 const char*, const char*, const char* userAgent,
                                                 const char* fromIP, int fromPort, int)
{
    // The peer is recorded first, with kind 0 for a registered user, so that parts can already ask
    // for it in the events below. OnIncomingCallLine does the same with kind 1.
    if (CQuorCallInfoTableSIP* info = MutableCallInfo())
        info->SetCallPeer(callId, 0, userName);
    // A new call always opens its own session, in slot 0. If it cannot be attached, no part hears
    // of it.
    const std::uint32_t sessionId = AttachLeg(kNoSessionId, 0, callId);
    if (sessionId == kNoSessionId)
        return;
    // All parts learn of the session before the call part is offered the call, so any of them can
    // be ready for it when the call part accepts or rejects.
    ToAllParts([&](CQuorTeleCallSessionRoot& p) { p.OnCallSessionStart(false, sessionId, 0, 0, userName); });
    ToPart(kPartCall, [&](CQuorTeleCallSessionRoot& p) {
        p.OnIncomingCall(sessionId, callerName, callerId, dialNo, 0, userName, userAgent, fromIP, fromPort);
    });
}

void CQuorTeleCallSessionSIP::OnIncomingCallLine(std::uint32_t callId, const char* lineName,
                                                 const char* callerName, const char* callerId, const char* dialNo,
                                                 const char*, const char*, const char* userAgent,
                                                 const char* fromIP, int fromPort, int)
{
    if (CQuorCallInfoTableSIP* info = MutableCallInfo())
        info->SetCallPeer(callId, 1, lineName);
    const std::uint32_t sessionId = AttachLeg(kNoSessionId, 0, callId);
    if (sessionId == kNoSessionId)
        return;
    ToAllParts([&](CQuorTeleCallSessionRoot& p) { p.OnCallSessionStart(false, sessionId, 0, 1, lineName); });
    ToPart(kPartCall, [&](CQuorTeleCallSessionRoot& p) {
        p.OnIncomingCall(sessionId, callerName, callerId, dialNo, 1, lineName, userAgent, fromIP, fromPort);
    });
}

void CQuorTeleCallSessionSIP::OnCallCancelled(std::uint32_t callId)
{
    std::uint32_t sessionId;
    std::int32_t leg;
    // The pair is taken and the event raised before the close, while the leg can still be found.
    // The event goes out even for a call in no session, but only a session is closed.
    Locate(callId, sessionId, leg);
    ToPart(kPartCall, [&](CQuorTeleCallSessionRoot& p) { p.OnCallCancelled(sessionId, leg); });
    if (sessionId != kNoSessionId)
        CloseSession(callId, kCloseCancelled);
}

void CQuorTeleCallSessionSIP::OnCallAudioLost(std::uint32_t callId)
{
    std::uint32_t sessionId;
    std::int32_t leg;
    Locate(callId, sessionId, leg);
    ToPart(kPartCall, [&](CQuorTeleCallSessionRoot& p) { p.OnCallAudioLost(sessionId, leg); });
    if (sessionId != kNoSessionId)
        CloseSession(callId, kCloseAudioLost);
}

void CQuorTeleCallSessionSIP::OnCallHangup(std::uint32_t callId)
{
    std::uint32_t sessionId;
    std::int32_t leg;
    Locate(callId, sessionId, leg);
    // Unlike a cancel or lost audio, a hang-up for a call in no session is ignored; this is the
    // normal case for a call whose session has already ended.
    if (sessionId == kNoSessionId)
        return;
    ToPart(kPartCall, [&](CQuorTeleCallSessionRoot& p) { p.OnCallHangup(sessionId, leg); });
    // Ends the other party's call as well. The hung-up leg is the one named, so the closing events
    // carry its index. If the session is already closing, nothing changes.
    CloseSession(callId, kCloseHangup);
}

void CQuorTeleCallSessionSIP::ProgressRelay(std::uint32_t callId, int statusCode, const char* reasonPhrase,
                                            const char* contact, bool failed)
{
    // Passes the state of a dialled leg on to the caller waiting on the other leg. With 7 incoming
    // and 9 dialled, a 180 on 9 is sent to 7 as 180. A 486 on 9 is sent to 7 with its contact
    // text, and 7 is then removed from the session; call 9 is left to OnCallFailed.
    const CCallSessionDataSIP* session = SessionOfLeg(callId);
    // A closing session's other leg is already on its way out: its final
    // answer has gone, and a second one would break its transaction.
    if (!session || !session->progressRelay || session->closing)
        return;
    const std::uint32_t other = OtherLeg(callId);
    // Only an incoming call can be sent a status response, so a session of two dialled legs relays
    // nothing.
    if (!Present(other) || !CallInfo().IsIncoming(other))
        return;
    bool ended = false;
    SendStatusResponse(other, statusCode, reasonPhrase, failed ? contact : "", ended);
    if (failed)
        CloseLeg(other, kCloseFailed);
}

void CQuorTeleCallSessionSIP::OnCallConnecting(std::uint32_t callId, int statusCode, const char* reasonPhrase)
{
    // A call in no session has no one to relay to and no session id to report, so the event ends
    // here.
    if (!SessionOfLeg(callId))
        return;
    ProgressRelay(callId, statusCode, reasonPhrase, "", false);
    std::uint32_t sessionId;
    std::int32_t leg;
    // Located only after the relay, so the pair given to the owner matches the session as it is
    // now.
    Locate(callId, sessionId, leg);
    if (CQuorTeleCallSessionRoot* owner = DialOwner(callId))
        owner->OnCallConnecting(sessionId, leg, statusCode, reasonPhrase);
}

void CQuorTeleCallSessionSIP::OnCallFailed(std::uint32_t callId, int statusCode, const char* reasonPhrase,
                                           const char* contact)
{
    if (!SessionOfLeg(callId))
        return;
    // The order matters: the waiting caller gets the final answer first, then the owner is told,
    // and the failed leg goes last. CloseLeg drops the owner entry, so closing first would leave
    // no one to tell.
    ProgressRelay(callId, statusCode, reasonPhrase, contact, true);
    std::uint32_t sessionId;
    std::int32_t leg;
    Locate(callId, sessionId, leg);
    if (CQuorTeleCallSessionRoot* owner = DialOwner(callId))
        owner->OnCallFailed(sessionId, leg, statusCode, reasonPhrase, contact);
    // The owner may have closed the session inside its event. The check keeps CloseLeg from
    // failing on a call that is gone and overwriting m_lastError.
    if (SessionOfLeg(callId))
        CloseLeg(callId, kCloseFailed);
}

void CQuorTeleCallSessionSIP::OnCallConnected(std::uint32_t callId)
{
    std::uint32_t sessionId;
    std::int32_t leg;
    Locate(callId, sessionId, leg);
    // Goes to whoever accepted the call; if nobody is recorded as having accepted it, the event is
    // dropped.
    if (CQuorTeleCallSessionRoot* owner = AcceptOwner(callId))
        owner->OnCallConnected(sessionId, leg);
}

void CQuorTeleCallSessionSIP::OnDialCallConnected(std::uint32_t callId)
{
    std::uint32_t sessionId;
    std::int32_t leg;
    Locate(callId, sessionId, leg);
    // Stays -1 when nobody else has to be connected: the session has no other leg, or the other
    // leg is already up. With 7 incoming in slot 0 and 9 dialled, the answer on 9 gives 0, telling
    // the owner which leg it can now accept.
    std::int32_t waiting = -1;
    const std::uint32_t other = OtherLeg(callId);
    if (Present(other)) {
        const CQuorCallInfoTableSIP& info = CallInfo();
        const bool connected = info.IsConnected(other);
        // Two dialled legs: the session is complete only when both answered.
        if (!connected && !info.IsIncoming(other))
            return;
        if (!connected)
            waiting = IndexOfLeg(other);
    }
    if (CQuorTeleCallSessionRoot* owner = DialOwner(callId))
        owner->OnDialCallConnected(sessionId, waiting);
}

void CQuorTeleCallSessionSIP::OnDialCallTimeout(std::uint32_t callId)
{
    std::uint32_t sessionId;
    std::int32_t leg;
    Locate(callId, sessionId, leg);
    // The owner hears of the timeout before CloseLeg drops its entry. Only this leg is closed, so
    // a caller on the other leg stays in the session and can be connected elsewhere.
    if (CQuorTeleCallSessionRoot* owner = DialOwner(callId))
        owner->OnDialCallTimeout(sessionId, leg);
    if (SessionOfLeg(callId))
        CloseLeg(callId, kCloseTimeout);
}

void CQuorTeleCallSessionSIP::OnCallTimeout(std::uint32_t callId)
{
    std::uint32_t sessionId;
    std::int32_t leg;
    Locate(callId, sessionId, leg);
    if (CQuorTeleCallSessionRoot* owner = AcceptOwner(callId))
        owner->OnCallTimeout(sessionId, leg);
    // Tested again because the owner may have ended the call in its event. As with a dial timeout,
    // the other leg is left in the session.
    if (SessionOfLeg(callId))
        CloseLeg(callId, kCloseTimeout);
}

void CQuorTeleCallSessionSIP::OnRecvReqTransferCallBlind(std::uint32_t callId, const char* referredByUser,
                                                         const char* referToUser, const char*)
{
    const std::uint32_t other = OtherLeg(callId);
    CQuorString otherParty;
    // A blind transfer needs someone on the other leg to be transferred. Without that call, or
    // without a known party for it, the request is refused at once.
    if (!Present(other) || !PartyOf(other, otherParty)) {
        RefuseTransfer(callId);
        return;
    }
    // Needs no null check: a present other leg shows that callId is in a session.
    const std::uint32_t sessionId = SessionOfLeg(callId)->sessionId;
    const std::int32_t leg = IndexOfLeg(callId);
    ToPart(kPartTransferCall, [&](CQuorTeleCallSessionRoot& p) {
        p.OnRecvReqTransferCallBlind(sessionId, leg, referredByUser, otherParty, referToUser);
    });
}

void CQuorTeleCallSessionSIP::OnRecvReqTransferCallConsult(std::uint32_t callId, std::uint32_t replacedCallId)
{
    const CCallSessionDataSIP* a = Present(callId) ? SessionOfLeg(callId) : nullptr;
    const CCallSessionDataSIP* b = Present(replacedCallId) ? SessionOfLeg(replacedCallId) : nullptr;
    // Both the call that brought the request and the call it names must be in sessions here; a
    // call that another system holds cannot be joined and is refused.
    if (!a || !b) {
        m_lastError = kErrNotExists;
        RefuseTransfer(callId);
        return;
    }
    CQuorString party, otherParty, replacedOtherParty;
    // Three parties must be known: the one asking and the far side of each session. A session with
    // a single leg gives an absent id from OtherLeg, which PartyOf turns down, so that case is
    // refused here too.
    if (!PartyOf(callId, party) || !PartyOf(OtherLeg(callId), otherParty)
        || !PartyOf(OtherLeg(replacedCallId), replacedOtherParty)) {
        RefuseTransfer(callId);
        return;
    }
    // Ids and indexes are copied before the event, because the part may answer inside it and close
    // either session.
    const std::uint32_t sessionA = a->sessionId;
    const std::uint32_t sessionB = b->sessionId;
    const std::int32_t legA = IndexOfLeg(callId);
    const std::int32_t legB = IndexOfLeg(replacedCallId);
    ToPart(kPartTransferCall, [&](CQuorTeleCallSessionRoot& p) {
        p.OnRecvReqTransferCallConsult(sessionA, sessionB, legA, legB, party, otherParty, replacedOtherParty);
    });
}

// The events a fixed part receives: with session id -1 and leg -1 for a leg
// in no session. A leg that ended in a session keeps naming it: these
// events come on the server's other queue than the hang-up, and the answer
// to a transfer sent just before the phone hung up reaches the layer after
// the session closed.
#define QUOR_TELE_FIXED_EVENT(part, name, params, args)                                                   \
    void CQuorTeleCallSessionSIP::name params                                                             \
    {                                                                                                     \
        std::uint32_t sessionId;                                                                          \
        std::int32_t leg;                                                                                 \
        Locate(callId, sessionId, leg);                                                                   \
        if (sessionId == kNoSessionId)                                                                    \
            CallInfo().GetEndedIn(callId, sessionId, leg);                                                \
        ToPart(part, [&](CQuorTeleCallSessionRoot& p) { p.name args; });                                  \
    }

// Each entry defines one complete event method. The parameter list must call the engine's id
// callId, because the macro body uses that name; the argument list may use sessionId and leg,
// which the body declares. These events only inform: none of them closes a leg or touches an
// owner.
QUOR_TELE_FIXED_EVENT(kPartHoldCall, OnRemoteHoldCall, (std::uint32_t callId), (sessionId, leg))
QUOR_TELE_FIXED_EVENT(kPartHoldCall, OnRemoteUnHoldCall, (std::uint32_t callId), (sessionId, leg))
QUOR_TELE_FIXED_EVENT(kPartHoldCall, OnHoldCallSuccess, (std::uint32_t callId), (sessionId, leg))
QUOR_TELE_FIXED_EVENT(kPartHoldCall, OnHoldCallTrying, (std::uint32_t callId), (sessionId, leg))
QUOR_TELE_FIXED_EVENT(kPartHoldCall, OnHoldCallTimeout, (std::uint32_t callId), (sessionId, leg))
QUOR_TELE_FIXED_EVENT(kPartHoldCall, OnHoldCallFailed,
                      (std::uint32_t callId, int statusCode, const char* reasonPhrase),
                      (sessionId, leg, statusCode, reasonPhrase))
QUOR_TELE_FIXED_EVENT(kPartHoldCall, OnUnHoldCallSuccess, (std::uint32_t callId), (sessionId, leg))
QUOR_TELE_FIXED_EVENT(kPartHoldCall, OnUnHoldCallTrying, (std::uint32_t callId), (sessionId, leg))
QUOR_TELE_FIXED_EVENT(kPartHoldCall, OnUnHoldCallTimeout, (std::uint32_t callId), (sessionId, leg))
QUOR_TELE_FIXED_EVENT(kPartHoldCall, OnUnHoldCallFailed,
                      (std::uint32_t callId, int statusCode, const char* reasonPhrase),
                      (sessionId, leg, statusCode, reasonPhrase))
QUOR_TELE_FIXED_EVENT(kPartDigitDTMF, OnDetectedDigitDTMF, (std::uint32_t callId, int digit, int type, bool enabled),
                      (sessionId, leg, digit, type, enabled))
QUOR_TELE_FIXED_EVENT(kPartDialTone, OnDialToneStart, (std::uint32_t callId, std::uint32_t waveId),
                      (sessionId, leg, waveId))
QUOR_TELE_FIXED_EVENT(kPartDialTone, OnDialToneStop, (std::uint32_t callId, std::uint32_t waveId),
                      (sessionId, leg, waveId))
QUOR_TELE_FIXED_EVENT(kPartTransferCall, OnSendReqTransferCallTimeout, (std::uint32_t callId), (sessionId, leg))
QUOR_TELE_FIXED_EVENT(kPartTransferCall, OnSendReqTransferCallAccepted, (std::uint32_t callId), (sessionId, leg))
QUOR_TELE_FIXED_EVENT(kPartTransferCall, OnSendReqTransferCallFailed,
                      (std::uint32_t callId, int statusCode, const char* reasonPhrase),
                      (sessionId, leg, statusCode, reasonPhrase))
QUOR_TELE_FIXED_EVENT(kPartServerREC, OnServerConnectingREC,
                      (std::uint32_t callId, int statusCode, const char* reasonPhrase),
                      (sessionId, leg, statusCode, reasonPhrase))
QUOR_TELE_FIXED_EVENT(kPartServerREC, OnServerConnectedREC, (std::uint32_t callId), (sessionId, leg))
QUOR_TELE_FIXED_EVENT(kPartServerREC, OnServerFailedREC,
                      (std::uint32_t callId, int statusCode, const char* reasonPhrase),
                      (sessionId, leg, statusCode, reasonPhrase))
QUOR_TELE_FIXED_EVENT(kPartServerREC, OnServerTimeoutREC, (std::uint32_t callId), (sessionId, leg))
QUOR_TELE_FIXED_EVENT(kPartServerREC, OnServerHungupREC, (std::uint32_t callId), (sessionId, leg))
#undef QUOR_TELE_FIXED_EVENT

void CQuorTeleCallSessionSIP::OnPlayWaveDone(std::uint32_t waveId, std::uint32_t callId)
{
    // The owner is looked up by call, not by wave, and stays recorded, so the end of a further
    // wave on the same call reaches it as well.
    std::uint32_t sessionId;
    std::int32_t leg;
    Locate(callId, sessionId, leg);
    if (CQuorTeleCallSessionRoot* owner = PlaybackOwner(callId))
        owner->OnPlayWaveDone(sessionId, leg, waveId);
}

void CQuorTeleCallSessionSIP::OnRecordedWave(std::uint32_t callId, const CQuorDataBlock& wav)
{
    // Goes to the part that started the recording, which may differ from the one that dialled or
    // accepted the call. The entry is left in place.
    std::uint32_t sessionId;
    std::int32_t leg;
    Locate(callId, sessionId, leg);
    if (CQuorTeleCallSessionRoot* owner = RecordingOwner(callId))
        owner->OnRecordedWave(sessionId, leg, wav);
}

void CQuorTeleCallSessionSIP::OnUserAdded(const char* userName)
{
    ToAllParts([&](CQuorTeleCallSessionRoot& p) { p.OnUserAdded(userName); });
}

void CQuorTeleCallSessionSIP::OnUserRemoved(const char* userName)
{
    ToAllParts([&](CQuorTeleCallSessionRoot& p) { p.OnUserRemoved(userName); });
}

void CQuorTeleCallSessionSIP::OnCallSessionErrorLog(std::uint32_t callId, int errorCode, const char* errorText)
{
    std::uint32_t sessionId;
    std::int32_t leg;
    Locate(callId, sessionId, leg);
    // Without a session there is nothing to report on and no leg to close.
    if (sessionId == kNoSessionId)
        return;
    ToPart(kPartCall,
           [&](CQuorTeleCallSessionRoot& p) { p.OnCallSessionErrorLog(sessionId, leg, errorCode, errorText); });
    // An engine error ends this leg only, after the call part has been told and only if that part
    // has not ended it already. If a closing session was waiting for this very leg, RemoveLeg
    // carries the close on.
    if (SessionOfLeg(callId))
        CloseLeg(callId, kCloseFailed);
}
