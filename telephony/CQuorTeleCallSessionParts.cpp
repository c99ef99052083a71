/*
 * Forwards the operations of the call-session parts to the manager they share, and turns the
 * manager's callbacks into the Evt hooks that a derived class overrides. A request fetches the
 * manager through Manager() and passes the result through Took(), which copies the manager's error
 * number into the part on failure. The hold and transfer parts also keep tables keyed by session
 * id, which callbacks fill and later requests read. Such a request therefore fails until the
 * matching callback has come in. Table entries are written before the hook runs, so a hook may
 * answer at once.
 */
#include "telephony/CQuorTeleCallSessionParts.h"

#include <cstdio>

#include "telephony/CQuorTeleCallSessionSIP.h"

namespace {

constexpr std::int32_t kErrNotRunning = 212;
// Set by the parts themselves, without asking the manager: 253 when a session has no hold entry,
// 256 when it has no pending transfer.
constexpr std::int32_t kErrNotExists = 253;
constexpr std::int32_t kErrTransfer = 256;
// Equals the failure value that Took tests for unsigned ids, so the result of a failed LoadWave
// can be stored as it is and then reads as no wave.
constexpr std::uint32_t kNoWave = 0xFFFFFFFFu;

// Null and empty texts count alike as not given.
bool Given(const char* text)
{
    return text && *text;
}

}  // namespace

// ==================================================================== base

CQuorTeleCallSessionPart::CQuorTeleCallSessionPart(CallSessionPart index)
{
    // This runs while only the base is built, so a virtual call made from SetPart would not reach
    // the derived part. The pointer may be stored here but not used for callbacks yet.
    CQuorTeleCallSessionSIP::Create()->SetPart(index, this);
}

// The parts destroyed later come through here as well, so Destroy has to accept being called when
// the manager is already gone.
CQuorTeleCallSessionPart::~CQuorTeleCallSessionPart()
{
    // The parts go together with the SIP layer's adapters; the first to go
    // takes the manager, and with it every session, down.
    CQuorTeleCallSessionSIP::Destroy();
}

CQuorTeleCallSessionSIP* CQuorTeleCallSessionPart::Manager()
{
    // Looked up anew for each operation and not cached in the part, because the destruction of
    // another part can take the manager away between two calls.
    CQuorTeleCallSessionSIP* manager = CQuorTeleCallSessionSIP::Get();
    if (!manager)
        m_lastError = kErrNotRunning;
    return manager;
}

// Success leaves m_lastError as it was, so the number means something only right after a failure.
// If the manager disappeared while the operation ran, Manager() records 212 instead.
bool CQuorTeleCallSessionPart::Took(bool ok)
{
    if (!ok)
        if (CQuorTeleCallSessionSIP* manager = Manager())
            m_lastError = manager->GetLastError();
    return ok;
}

std::uint32_t CQuorTeleCallSessionPart::Took(std::uint32_t id)
{
    // The comparison yields a bool and so picks the bool overload, which does the error handling.
    // Id 0 counts as a success.
    Took(id != 0xFFFFFFFFu);
    return id;
}

std::int32_t CQuorTeleCallSessionPart::Took(std::int32_t number)
{
    // Only -1 is a failure: a codec number of 0 from GetCallCodec passes as a valid result.
    Took(number != -1);
    return number;
}

CQuorString CQuorTeleCallSessionPart::Took(CQuorString text)
{
    // An empty text is taken as a failure, so the manager's error number is copied even when the
    // value asked for is simply empty.
    Took(!text.IsEmpty());
    return text;
}

// The manager operation of a part, failing with 212 without a manager.
#define QUOR_PART_CALL(failure, expr)                                   \
    do {                                                                \
        CQuorTeleCallSessionSIP* m = Manager();                         \
        if (!m)                                                         \
            return failure;                                             \
        return Took(m->expr);                                           \
    } while (0)

// ================================================================== part 0

CQuorTeleCallSIP::CQuorTeleCallSIP() : CQuorTeleCallSessionPart(kPartCall)
{
}

bool CQuorTeleCallSIP::AcceptCallSession(std::uint32_t sessionId, const char* callerName, const char* callerId,
                                         const char* dialNo, std::int32_t peerKind, const char* toPeerName,
                                         std::uint32_t timeout, const char* pipeName)
{
    // The dial form needs all three values. With a dialNo but an empty toPeerName, for example,
    // the call is just accepted, and the caller fields and the timeout go unused. The macro
    // returns on both of its paths, so the second call is reached only when this condition is
    // false.
    if (!Given(dialNo) || peerKind == -1 || !Given(toPeerName))
        QUOR_PART_CALL(false, AcceptCallSession(sessionId, pipeName, this));
    QUOR_PART_CALL(false, AcceptCallSessionDial(sessionId, callerName, callerId, dialNo, peerKind, toPeerName,
                                                timeout, this));
}

std::uint32_t CQuorTeleCallSIP::DialCallSession(const char* callerName, const char* callerId, const char* dialNo,
                                                std::int32_t peerKind, const char* toPeerName,
                                                std::uint32_t timeout)
{
    QUOR_PART_CALL(kNoSessionId, DialCallSession(callerName, callerId, dialNo, peerKind, toPeerName, timeout, this));
}

bool CQuorTeleCallSIP::RejectCallSession(std::uint32_t sessionId, std::int32_t statusCode, const char* reasonPhrase)
{
    QUOR_PART_CALL(false, RejectCallSession(sessionId, statusCode, reasonPhrase));
}

bool CQuorTeleCallSIP::ReInviteCall(std::uint32_t sessionId, std::int32_t leg, const char* fromDisplayName,
                                    const char* fromUser, const char* codecList, std::int32_t direction,
                                    std::uint32_t timeout)
{
    QUOR_PART_CALL(false, ReInviteCall(sessionId, leg, fromDisplayName, fromUser, codecList, direction, timeout));
}

bool CQuorTeleCallSIP::GetCallPeer(std::uint32_t sessionId, std::int32_t leg, std::int32_t& peerKind,
                                   CQuorString& peerName)
{
    // Without a manager both output arguments keep the values the caller had in them.
    QUOR_PART_CALL(false, GetCallPeer(sessionId, leg, peerKind, peerName));
}

bool CQuorTeleCallSIP::SendAudioData(std::uint32_t sessionId, std::int32_t leg, const CQuorByteBuffer& pcm)
{
    QUOR_PART_CALL(false, SendAudioData(sessionId, leg, pcm));
}

bool CQuorTeleCallSIP::SetRelayDisabled(std::uint32_t sessionId, bool disable)
{
    QUOR_PART_CALL(false, SetRelayDisabled(sessionId, disable));
}

void CQuorTeleCallSIP::OnIncomingCall(std::uint32_t sessionId, const char* callerName, const char* callerId,
                                      const char* dialNo, std::int32_t peerKind, const char* peerName,
                                      const char* userAgent, const char* fromIP, int fromPort)
{
    // The texts are passed on as pointers and not copied, so a hook that needs them after it
    // returns must make its own copies.
    EvtIncomingCall(sessionId, callerName, callerId, dialNo, peerKind, peerName, userAgent, fromIP, fromPort);
}

void CQuorTeleCallSIP::OnCallCancelled(std::uint32_t sessionId, std::int32_t leg)
{
    EvtCallSessionCancelled(sessionId, leg);
}

void CQuorTeleCallSIP::OnCallConnecting(std::uint32_t sessionId, std::int32_t leg, int statusCode,
                                        const char* reasonPhrase)
{
    EvtCallSessionConnecting(sessionId, leg, statusCode, reasonPhrase);
}

void CQuorTeleCallSIP::OnCallFailed(std::uint32_t sessionId, std::int32_t leg, int statusCode,
                                    const char* reasonPhrase, const char* contact)
{
    EvtCallSessionFailed(sessionId, leg, statusCode, reasonPhrase, contact);
}

void CQuorTeleCallSIP::OnCallConnected(std::uint32_t sessionId, std::int32_t leg)
{
    EvtCallSessionConnected(sessionId, leg);
}

void CQuorTeleCallSIP::OnDialCallConnected(std::uint32_t sessionId, std::int32_t leg)
{
    if (leg == -1) {
        EvtCallSessionConnected(sessionId, leg);
        return;
    }
    // The peer dialled for an incoming session answered: now the caller is
    // answered too, and its ACK will report the session connected.
    CQuorTeleCallSessionSIP* manager = Manager();
    // The pipe name is empty because the dial form of AcceptCallSession does not hand one on. On
    // success no hook is raised here; the connected event follows later through OnCallConnected.
    if (manager && manager->AcceptCallSession(sessionId, "", this))
        return;
    // Without a manager, Manager() has just put 212 into m_lastError, so the text below reads
    // "Accept Call Failed: 212".
    const std::int32_t error = manager ? manager->GetLastError() : m_lastError;
    m_lastError = error;
    // The fixed words take 20 characters and a 32-bit number at most 11, so with the terminator 32
    // of the 64 bytes are enough.
    char text[64];
    std::snprintf(text, sizeof(text), "Accept Call Failed: %d", static_cast<int>(error));
    // Reported for leg 0, the caller who could not be answered, with -1 in place of a SIP status.
    // The text lives in this stack frame, so the hook must copy it to keep it.
    EvtCallSessionFailed(sessionId, 0, -1, text, "");
    // The hook may have brought the manager down, so the earlier pointer must not be used again.
    // Get() is used instead of Manager() to leave the error number of the failed accept in place.
    // Closing after the hook lets the host hear of the failure first.
    if (CQuorTeleCallSessionSIP* still = CQuorTeleCallSessionSIP::Get())
        still->CloseCallSessionLeg(sessionId, 0, kCloseFailed);
}

void CQuorTeleCallSIP::OnCallTimeout(std::uint32_t sessionId, std::int32_t leg)
{
    EvtCallSessionTimeout(sessionId, leg);
}

void CQuorTeleCallSIP::OnDialCallTimeout(std::uint32_t sessionId, std::int32_t leg)
{
    // Shares its hook with OnCallTimeout, so the host cannot tell from the event alone which of
    // the two timeouts ran out.
    EvtCallSessionTimeout(sessionId, leg);
}

void CQuorTeleCallSIP::OnCallAudioLost(std::uint32_t sessionId, std::int32_t leg)
{
    EvtCallSessionLost(sessionId, leg);
}

void CQuorTeleCallSIP::OnCallHangup(std::uint32_t sessionId, std::int32_t leg)
{
    EvtCallSessionHangup(sessionId, leg);
}

void CQuorTeleCallSIP::OnCallSessionErrorLog(std::uint32_t sessionId, std::int32_t leg, int errorCode,
                                             const char* errorText)
{
    EvtCallSessionErrorLog(sessionId, leg, errorCode, errorText);
}

// ================================================================== part 5

CQuorTeleCallMain::CQuorTeleCallMain() : CQuorTeleCallSessionPart(kPartCallMain)
{
}

bool CQuorTeleCallMain::CallSessionSendStatusResponse(std::uint32_t sessionId, std::int32_t statusCode,
                                                      const char* reasonPhrase, const char* contactURI)
{
    QUOR_PART_CALL(false, CallSessionSendStatusResponse(sessionId, statusCode, reasonPhrase, contactURI));
}

bool CQuorTeleCallMain::CloseCallSession(std::uint32_t sessionId, std::int32_t reason)
{
    // Leg 0 begins the close of the whole session, which the second call
    // then finds closing; a session dialled from here has only leg 1. What
    // the host wants is the session gone, and it is or will be.
    if (CQuorTeleCallSessionSIP* manager = Manager()) {
        // The results of both closes are dropped and do not go through Took, so a leg that is not
        // there leaves the last error alone. Only a missing manager changes it, to 212, and even
        // then the method returns true.
        manager->CloseCallSessionLeg(sessionId, 0, reason);
        // Closing leg 0 can raise callbacks that end in the manager's destruction, so it is
        // fetched again before leg 1 is closed.
        if ((manager = CQuorTeleCallSessionSIP::Get()))
            manager->CloseCallSessionLeg(sessionId, 1, reason);
    }
    return true;
}

std::int32_t CQuorTeleCallMain::GetCallCodec(std::uint32_t sessionId, std::int32_t leg, bool send)
{
    QUOR_PART_CALL(-1, GetCallCodec(sessionId, leg, send));
}

CQuorString CQuorTeleCallMain::GetCallIdSIP(std::uint32_t sessionId, std::int32_t leg)
{
    QUOR_PART_CALL(CQuorString(), GetCallIdSIP(sessionId, leg));
}

CQuorString CQuorTeleCallMain::GetUserAgentNameCall(std::uint32_t sessionId, std::int32_t leg)
{
    QUOR_PART_CALL(CQuorString(), GetUserAgentNameCall(sessionId, leg));
}

void CQuorTeleCallMain::OnCallSessionClosed(std::uint32_t sessionId, std::int32_t leg, std::int32_t reason,
                                            std::uint32_t leg0, std::uint32_t leg1)
{
    EvtCallSessionClosing(sessionId, leg, reason, leg0, leg1);
}

// ================================================================== part 6

CQuorTelePlayCall::CQuorTelePlayCall() : CQuorTeleCallSessionPart(kPartPlayCall)
{
}

// The id returned is what the wave operations below take; 0xFFFFFFFF means the load failed, with
// the reason in the last error.
std::uint32_t CQuorTelePlayCall::LoadWave(const char* fileName, const CQuorByteBuffer& memory)
{
    QUOR_PART_CALL(kNoWave, LoadWave(fileName, memory));
}

bool CQuorTelePlayCall::PlayWave(std::uint32_t sessionId, std::int32_t leg, std::uint32_t waveId, bool loop,
                                 std::int32_t position)
{
    // The part hands itself over with the request, as the dial-tone and hold parts do when they
    // play a wave.
    QUOR_PART_CALL(false, PlayWave(sessionId, leg, waveId, loop, position, this));
}

bool CQuorTelePlayCall::StopWave(std::uint32_t sessionId, std::int32_t leg, std::uint32_t waveId)
{
    QUOR_PART_CALL(false, StopWave(sessionId, leg, waveId));
}

bool CQuorTelePlayCall::SetWaveVolume(std::uint32_t sessionId, std::int32_t leg, std::uint32_t waveId,
                                      std::int32_t volume)
{
    QUOR_PART_CALL(false, SetWaveVolume(sessionId, leg, waveId, volume));
}

bool CQuorTelePlayCall::SetPlayWaveMode(std::uint32_t sessionId, std::int32_t leg, std::int32_t value)
{
    QUOR_PART_CALL(false, SetPlayWaveMode(sessionId, leg, value));
}

void CQuorTelePlayCall::OnPlayWaveDone(std::uint32_t sessionId, std::int32_t leg, std::uint32_t waveId)
{
    EvtPlayWaveDone(sessionId, leg, waveId);
}

// ================================================================== part 7

CQuorTeleRecordCall::CQuorTeleRecordCall() : CQuorTeleCallSessionPart(kPartRecordCall)
{
}

bool CQuorTeleRecordCall::StartRecordCall(std::uint32_t sessionId, std::int32_t leg, const char* fileName,
                                          std::int32_t format)
{
    QUOR_PART_CALL(false, StartRecordCall(sessionId, leg, fileName, format, this));
}

bool CQuorTeleRecordCall::StopRecordCall(std::uint32_t sessionId, std::int32_t leg)
{
    QUOR_PART_CALL(false, StopRecordCall(sessionId, leg));
}

bool CQuorTeleRecordCall::PauseRecordCall(std::uint32_t sessionId, std::int32_t leg, bool pause)
{
    QUOR_PART_CALL(false, PauseRecordCall(sessionId, leg, pause));
}

bool CQuorTeleRecordCall::SetRecordFormat(std::int32_t format)
{
    QUOR_PART_CALL(false, SetRecordFormat(format));
}

void CQuorTeleRecordCall::OnRecordedWave(std::uint32_t sessionId, std::int32_t leg, const CQuorDataBlock& wav)
{
    // The recording is passed by reference only, so a hook that wants to keep it must copy it
    // before returning.
    EvtRecordedWave(sessionId, leg, wav);
}

// ================================================================== part 8

CQuorTeleServerREC::CQuorTeleServerREC() : CQuorTeleCallSessionPart(kPartServerREC)
{
}

bool CQuorTeleServerREC::ConnectToServerREC(std::uint32_t sessionId, std::int32_t leg, const char* callerName,
                                            const char* callerId, const char* dialNo, std::int32_t peerKind,
                                            const char* toPeerName, std::uint32_t timeout)
{
    // A true result says only that the manager took the request. How the connection goes on is
    // told by the OnServer...REC events, which a derived class overrides.
    QUOR_PART_CALL(false, ConnectToServerREC(sessionId, leg, callerName, callerId, dialNo, peerKind, toPeerName,
                                             timeout));
}

bool CQuorTeleServerREC::MuteCallServerREC(std::uint32_t sessionId, std::int32_t leg, std::int32_t muteType)
{
    QUOR_PART_CALL(false, MuteCallServerREC(sessionId, leg, muteType));
}

bool CQuorTeleServerREC::SetExtDataREC(std::uint32_t sessionId, std::int32_t leg, const char* extData)
{
    QUOR_PART_CALL(false, SetExtDataREC(sessionId, leg, extData));
}

// ================================================================== part 3

CQuorTeleDialTone::CQuorTeleDialTone() : CQuorTeleCallSessionPart(kPartDialTone)
{
}

bool CQuorTeleDialTone::EnableEarlyMedia(std::uint32_t sessionId, std::uint32_t waveId)
{
    QUOR_PART_CALL(false, EnableEarlyMedia(sessionId, waveId));
}

bool CQuorTeleDialTone::DisableEarlyMedia(std::uint32_t sessionId)
{
    QUOR_PART_CALL(false, DisableEarlyMedia(sessionId));
}

void CQuorTeleDialTone::OnDialToneStart(std::uint32_t sessionId, std::int32_t leg, std::uint32_t waveId)
{
    // A dial tone can start without a wave; nothing is played then, but the hook still runs. With
    // a wave it is looped from position 0. If playing fails, the hook runs all the same and only
    // the last error shows it.
    if (waveId != kNoWave)
        if (CQuorTeleCallSessionSIP* manager = Manager())
            Took(manager->PlayWave(sessionId, leg, waveId, true, 0, this));
    EvtDialToneStarted(sessionId, leg, waveId);
}

void CQuorTeleDialTone::OnDialToneStop(std::uint32_t sessionId, std::int32_t leg, std::uint32_t waveId)
{
    // Mirrors the start: a tone that had no wave has nothing to stop, and the hook runs whether or
    // not the stop succeeded.
    if (waveId != kNoWave)
        if (CQuorTeleCallSessionSIP* manager = Manager())
            Took(manager->StopWave(sessionId, leg, waveId));
    EvtDialToneStopped(sessionId, leg, waveId);
}

// ================================================================== part 2

CQuorTeleHoldCall::CQuorTeleHoldCall() : CQuorTeleCallSessionPart(kPartHoldCall)
{
}

bool CQuorTeleHoldCall::SetHoldWave(const char* fileName)
{
    // Checked before anything is changed, so that without a manager the present hold wave stays
    // set.
    CQuorTeleCallSessionSIP* manager = Manager();
    if (!manager)
        return false;
    // The old wave is unloaded before the new one is loaded. If the load then fails, there is no
    // hold wave at all and PlayHoldWave succeeds without playing anything.
    RemoveHoldWave();
    m_holdWave = Took(manager->LoadWave(fileName, CQuorByteBuffer()));
    return m_holdWave != kNoWave;
}

void CQuorTeleHoldCall::RemoveHoldWave()
{
    if (m_holdWave == kNoWave)
        return;
    if (CQuorTeleCallSessionSIP* manager = Manager())
        manager->UnloadWave(m_holdWave);
    // The id is forgotten even when no manager is left to unload it, since it means nothing
    // without the manager that issued it.
    m_holdWave = kNoWave;
}

std::int32_t CQuorTeleHoldCall::HoldingLeg(std::uint32_t sessionId) const
{
    std::int32_t leg = -1;
    return m_holdLegs.Lookup(sessionId, leg) ? leg : -1;
}

bool CQuorTeleHoldCall::PlayHoldWave(std::uint32_t sessionId)
{
    // Having no hold wave is a valid setup and not an error, so this test comes before the session
    // is looked up.
    if (m_holdWave == kNoWave)
        return true;
    std::int32_t holding = -1;
    // The entry comes from OnRemoteHoldCall or OnRemoteUnHoldCall; a session that has had neither
    // event fails with 253.
    if (!m_holdLegs.Lookup(sessionId, holding)) {
        m_lastError = kErrNotExists;
        return false;
    }
    CQuorTeleCallSessionSIP* manager = Manager();
    if (!manager)
        return false;
    // Music only for the party that was put on hold: whatever played on
    // either leg stops first.
    manager->StopWave(sessionId, -1, kNoWave);
    // The table holds the leg that asked for the hold, and the music goes to the other one:
    // holding 0 plays on leg 1, holding 1 on leg 0. This works only while the stored leg is 0 or
    // 1.
    return Took(manager->PlayWave(sessionId, 1 - holding, m_holdWave, true, 0, this));
}

// Stops whatever plays on both legs and not just the hold wave. Unlike PlayHoldWave it needs the
// session's entry even when no hold wave is set.
bool CQuorTeleHoldCall::StopHoldWave(std::uint32_t sessionId)
{
    if (!m_holdLegs.Contains(sessionId)) {
        m_lastError = kErrNotExists;
        return false;
    }
    QUOR_PART_CALL(false, StopWave(sessionId, -1, kNoWave));
}

bool CQuorTeleHoldCall::HoldCall(std::uint32_t sessionId, std::int32_t leg)
{
    // Makes no entry in m_holdLegs. With a hold wave set, PlayHoldWave after this call alone still
    // fails with 253.
    QUOR_PART_CALL(false, HoldCall(sessionId, leg));
}

bool CQuorTeleHoldCall::UnHoldCall(std::uint32_t sessionId, std::int32_t leg)
{
    QUOR_PART_CALL(false, UnHoldCall(sessionId, leg));
}

void CQuorTeleHoldCall::OnRemoteHoldCall(std::uint32_t sessionId, std::int32_t leg)
{
    // Entered before the hook, so the hook can call PlayHoldWave straight away. There is one leg
    // per session: if leg 1 holds after leg 0, only leg 1 is remembered.
    m_holdLegs.SetAt(sessionId, leg);
    EvtRemoteHoldCall(sessionId, leg);
}

void CQuorTeleHoldCall::OnRemoteUnHoldCall(std::uint32_t sessionId, std::int32_t leg)
{
    // The entry is written and not removed, because StopHoldWave refuses a session without one and
    // the hook may want to stop the music now. HoldingLeg therefore still returns the leg after
    // this event.
    m_holdLegs.SetAt(sessionId, leg);
    EvtRemoteUnHoldCall(sessionId, leg);
}

void CQuorTeleHoldCall::OnCallLegClosed(std::uint32_t sessionId, std::int32_t, std::int32_t, const char*)
{
    // The leg does not matter here: the first leg to close ends the hold entry of the whole
    // session.
    m_holdLegs.RemoveKey(sessionId);
}

// ================================================================== part 4

CQuorTeleTransferCall::CQuorTeleTransferCall() : CQuorTeleCallSessionPart(kPartTransferCall)
{
}

std::int32_t CQuorTeleTransferCall::Entry(const CQuorHash<std::uint32_t, std::int32_t>& table,
                                          std::uint32_t sessionId)
{
    std::int32_t leg = -1;
    return table.Lookup(sessionId, leg) ? leg : -1;
}

std::int32_t CQuorTeleTransferCall::BlindLeg(std::uint32_t sessionId) const
{
    return Entry(m_blind, sessionId);
}

std::int32_t CQuorTeleTransferCall::ConsultLegA(std::uint32_t sessionId) const
{
    return Entry(m_consultA, sessionId);
}

std::int32_t CQuorTeleTransferCall::ConsultLegB(std::uint32_t sessionId) const
{
    // This is the leg that stays in session B, already turned round when it was stored, so callers
    // must not apply 1 - leg again.
    return Entry(m_consultB, sessionId);
}

bool CQuorTeleTransferCall::AcceptTransferCall(std::uint32_t sessionId, const char*, const char*,
                                               const char* dialNo, std::int32_t peerKind, const char* toPeerName)
{
    std::int32_t leg = -1;
    // Works only after OnRecvReqTransferCallBlind has entered the session; the leg comes from that
    // entry and not from the caller.
    if (!m_blind.Lookup(sessionId, leg)) {
        m_lastError = kErrTransfer;
        return false;
    }
    // Dialling the transfer target from here would make this part the
    // owner of a leg, which nothing in the system does: the pending
    // transfer is forgotten and the host dials the target itself.
    if (Given(dialNo) && peerKind != -1 && Given(toPeerName)) {
        m_blind.RemoveKey(sessionId);
        return true;
    }
    // On this path the entry stays in m_blind, whatever the result, until the session closes.
    QUOR_PART_CALL(false, AcceptTransferCall(sessionId, leg));
}

bool CQuorTeleTransferCall::AcceptTransferCallConsult(std::uint32_t sessionA, std::uint32_t sessionB)
{
    std::int32_t legA = -1, legB = -1;
    // The order of the sessions matters: sessionA must have received the request and sessionB must
    // be the one it named. Swapping them fails with 256 unless they are also entered that way
    // round.
    if (!m_consultA.Lookup(sessionA, legA) || !m_consultB.Lookup(sessionB, legB)) {
        m_lastError = kErrTransfer;
        return false;
    }
    CQuorTeleCallSessionSIP* manager = Manager();
    if (!manager || !Took(manager->AcceptTransferCallConsult(sessionA, sessionB, legA, legB)))
        return false;
    // Reached only on success; after a failure both entries are still there, so the transfer can
    // be tried again or rejected. They go before the hooks run, which then find this transfer no
    // longer pending.
    m_consultA.RemoveKey(sessionA);
    m_consultB.RemoveKey(sessionB);
    // The manager joins two existing sessions, so this method supplies the progress itself: a
    // fixed 100 "Trying" and then connected, both for session B. The second argument is 1 here and
    // 0 in the callbacks further down.
    EvtTransferCallConnecting(sessionB, 1, 1, 100, "Trying");
    EvtTransferCallConnected(sessionB, 1);
    return true;
}

bool CQuorTeleTransferCall::RejectTransferCall(std::uint32_t sessionId)
{
    const std::int32_t blind = BlindLeg(sessionId);
    const std::int32_t consult = ConsultLegA(sessionId);
    // Session B's table is not consulted, so a consult transfer can be rejected only through the
    // session that received the request.
    if (blind == -1 && consult == -1) {
        m_lastError = kErrTransfer;
        return false;
    }
    CQuorTeleCallSessionSIP* manager = Manager();
    if (!manager)
        return false;
    bool result = false;
    // If both kinds are pending, both are rejected and the result is that of the consult one. A
    // failed blind rejection then shows only in the last error. The entries stay until the session
    // closes.
    if (blind != -1)
        result = Took(manager->RejectTransferCall(sessionId, blind));
    if (consult != -1)
        result = Took(manager->RejectTransferCall(sessionId, consult));
    return result;
}

bool CQuorTeleTransferCall::SendReqTransferCallBlind(std::uint32_t sessionId, std::int32_t leg, const char* target)
{
    QUOR_PART_CALL(false, SendReqTransferCallBlind(sessionId, leg, target));
}

bool CQuorTeleTransferCall::SendReqTransferCallConsult(std::uint32_t sessionA, std::int32_t legA,
                                                       std::uint32_t sessionB, std::int32_t legB)
{
    QUOR_PART_CALL(false, SendReqTransferCallConsult(sessionA, legA, sessionB, legB));
}

void CQuorTeleTransferCall::OnRecvReqTransferCallBlind(std::uint32_t sessionId, std::int32_t leg,
                                                       const char* referredByUser, const char* otherParty,
                                                       const char* referToUser)
{
    // Entered before the hook, so the hook can accept or reject from within the event. A second
    // request in the same session replaces the leg of the first.
    m_blind.SetAt(sessionId, leg);
    EvtRecvReqTransferCallBlind(sessionId, leg, referredByUser, otherParty, referToUser);
}

void CQuorTeleTransferCall::OnRecvReqTransferCallConsult(std::uint32_t sessionA, std::uint32_t sessionB,
                                                         std::int32_t legA, std::int32_t legB, const char* party,
                                                         const char* otherParty, const char* replacedOtherParty)
{
    // In B the leg that stays is the one the REFER does not replace.
    m_consultA.SetAt(sessionA, legA);
    // With legB 0 being replaced, leg 1 is stored; with legB 1, leg 0.
    m_consultB.SetAt(sessionB, 1 - legB);
    // Session A is passed twice on purpose of the hook's argument list, followed by session B. The
    // legs are the requesting one in A, the other one in A and the one that stays in B: legA 1 and
    // legB 0 give 1, 0, 1.
    EvtRecvReqTransferCallConsult(sessionA, sessionA, sessionB, legA, 1 - legA, 1 - legB, party, otherParty,
                                  replacedOtherParty);
}

void CQuorTeleTransferCall::OnCallSessionClosing(std::uint32_t sessionId, std::int32_t, std::int32_t)
{
    // A session can be A in one transfer and B in another, so all three tables are cleared of it.
    // Otherwise a later session with the same id would find an old request. The partner session's
    // entry stays until that session closes too.
    m_blind.RemoveKey(sessionId);
    m_consultA.RemoveKey(sessionId);
    m_consultB.RemoveKey(sessionId);
}

void CQuorTeleTransferCall::OnCallConnecting(std::uint32_t sessionId, std::int32_t, int statusCode,
                                             const char* reasonPhrase)
{
    // The leg of the callback is ignored; the hook gets the fixed values 0 and 1, as it does for
    // failure and timeout below.
    EvtTransferCallConnecting(sessionId, 0, 1, statusCode, reasonPhrase);
}

void CQuorTeleTransferCall::OnCallFailed(std::uint32_t sessionId, std::int32_t, int statusCode,
                                         const char* reasonPhrase, const char*)
{
    EvtTransferCallFailed(sessionId, 0, 1, statusCode, reasonPhrase);
}

void CQuorTeleTransferCall::OnDialCallTimeout(std::uint32_t sessionId, std::int32_t)
{
    EvtTransferCallTimeout(sessionId, 0, 1);
}

void CQuorTeleTransferCall::OnDialCallConnected(std::uint32_t sessionId, std::int32_t)
{
    EvtTransferCallConnected(sessionId, 0);
}
