/*
 * Carries traffic between the SIP engine and the layer's main object in both directions. Downward,
 * the request methods call the flat engine functions, the session manager or a base method.
 * Upward, the hooks go through QUOR_PASS_UP, which needs m_layerMain set and otherwise drops the
 * event. A few hooks are written by hand; the event table at the end generates the others.
 */
#include "telephony/CQuorSIPLayerExAdapters.h"

#include "telephony/CQuorTeleCallSessionSIP.h"
#include "telephony/CSIPLayerExMain.h"

namespace {

constexpr std::int32_t kErrLibraryInit = 212;   // "Failed to initialize QuorVoIP Library"

}  // namespace

// An adapter whose main object is not set yet passes nothing up.
#define QUOR_PASS_UP(call)        \
    do {                          \
        if (m_layerMain)          \
            m_layerMain->call;    \
    } while (false)

// ==================================================================== main

bool CQuorMainSIP::AddCustomHeader(std::int32_t messageKind, const char* headerName, const char* value)
{
    // The QuorTeleFlatSIP prefix is needed here and in the methods below that share a name with
    // their engine function: without it the name would find the member itself and the call would
    // recurse without end.
    return Forwarded(QuorTeleFlatSIP::AddCustomHeader(messageKind, headerName, value));
}

bool CQuorMainSIP::RemoveCustomHeader(std::int32_t messageKind, const char* headerName)
{
    return Forwarded(QuorTeleFlatSIP::RemoveCustomHeader(messageKind, headerName));
}

bool CQuorMainSIP::RemoveCustomHeaderAll(std::int32_t messageKind)
{
    return Forwarded(QuorTeleFlatSIP::RemoveCustomHeaderAll(messageKind));
}

bool CQuorMainSIP::AttackDetectScanSIP(const char* domainName)
{
    return Forwarded(QuorTeleFlatSIP::AttackDetectScanSIP(domainName));
}

bool CQuorMainSIP::AttackDetectFloodSIP(std::int32_t reqRecvLimit)
{
    return Forwarded(QuorTeleFlatSIP::AttackDetectFloodSIP(reqRecvLimit));
}

bool CQuorMainSIP::AttackDetectBruteForceSIP(std::int32_t failureCount, std::int32_t failureInterval)
{
    return Forwarded(QuorTeleFlatSIP::AttackDetectBruteForceSIP(failureCount, failureInterval));
}

void CQuorMainSIP::UnInitialize()
{
    QuorTeleFlatSIP::UnInitialize();
}

void CQuorMainSIP::OnServerMainStatus()
{
    // The event has no arguments, so the two values the main object expects go up as fixed zeros
    // and carry no status.
    QUOR_PASS_UP(OnServerMainStatus(0, 0));
}

void CQuorMainSIP::OnQuorErrorLog(int errorCode, const char* errorText)
{
    QUOR_PASS_UP(OnQuorErrorLog("", errorCode, errorText));
}

// =============================================================== registrar

bool CQuorRegisterSIP::RegisterUserExpiry(std::int32_t expiry)
{
    return Forwarded(QuorTeleFlatSIP::RegisterUserExpiry(expiry));
}

// ==================================================================== DTMF

bool CQuorDigitDTMF::SendDigitDTMF(std::uint32_t sessionId, std::int32_t leg, std::int32_t typeDTMF,
                                   std::int32_t digit)
{
    CQuorTeleCallSessionSIP* manager = CQuorTeleCallSessionSIP::Get();
    if (!manager) {
        // No manager exists to ask for an error, so the number is set here: the caller gets false
        // and finds 212 in m_sendError.
        m_sendError = kErrLibraryInit;
        return false;
    }
    // Success leaves m_sendError as it was, possibly still holding an earlier failure, so it has a
    // meaning only after a false return.
    if (manager->SendDigitDTMF(sessionId, leg, typeDTMF, digit))
        return true;
    m_sendError = manager->GetLastError();
    return false;
}

// ================================================================ transfer

bool CQuorTransferCall::AcceptTransferCall(std::uint32_t sessionId, const char* dialNo, std::int32_t peerKind,
                                           const char* toPeerName)
{
    // The base takes two more arguments between the session and dialNo; this shorter form has no
    // values for them and passes null.
    return CQuorTeleTransferCall::AcceptTransferCall(sessionId, nullptr, nullptr, dialNo, peerKind, toPeerName);
}

// ============================================================ session main

void CQuorCallMain::EvtCallSessionClosing(std::uint32_t sessionId, std::int32_t leg, std::int32_t reason,
                                          std::uint32_t, std::uint32_t)
{
    QUOR_PASS_UP(OnCallSessionClosing(sessionId, leg, reason));
}

// =============================================================== recording

void CQuorRecordCall::EvtRecordedWave(std::uint32_t sessionId, std::int32_t leg, const CQuorDataBlock& wav)
{
    // Hands up a bare pointer into the caller's block, so a receiver that needs the wave after
    // this call must copy it, as PostRecordedWave does.
    QUOR_PASS_UP(OnRecordedWave(sessionId, leg, wav.GetData(), wav.GetLength()));
}

// The hooks of the event table's Up and As rows: each hands its event up as
// the row's arguments (an As row converts its own parameters to the row's,
// and drops the leg where the host hears of the session as a whole).
#define QUOR_TELE_UNPAREN(...) __VA_ARGS__
#define QUOR_TELE_ADAPT_Up(name, params, args, cls, hook)                                                              \
    void cls::hook params { QUOR_PASS_UP(On##name args); }
#define QUOR_TELE_ADAPT_As(name, params, args, cls, hook, own)                                                         \
    void cls::hook own { QUOR_PASS_UP(On##name args); }
// Hand and None rows yield no code here.
#define QUOR_TELE_ADAPT_Hand(name, params, args, ...)
#define QUOR_TELE_ADAPT_None(name, params, args, ...)
// The extra step through QUOR_TELE_ADAPT lets the row's up part split first. For up = (Up, cls,
// hook), QUOR_TELE_UNPAREN yields three arguments, kind becomes Up and the paste selects
// QUOR_TELE_ADAPT_Up. Done in a single step, kind would still be one unsplit piece.
#define QUOR_TELE_ADAPT_PICK(name, params, args, kind, ...) QUOR_TELE_ADAPT_##kind(name, params, args, __VA_ARGS__)
#define QUOR_TELE_ADAPT(...) QUOR_TELE_ADAPT_PICK(__VA_ARGS__)
#define QUOR_TELE_DEFINE_HOOK(name, code, queue, form, params, args, fields, up, pbx)                                  \
    QUOR_TELE_ADAPT(name, params, args, QUOR_TELE_UNPAREN up)
QUOR_SIP_LAYER_EVENTS(QUOR_TELE_DEFINE_HOOK)
#undef QUOR_TELE_DEFINE_HOOK
#undef QUOR_TELE_ADAPT
#undef QUOR_TELE_ADAPT_PICK
#undef QUOR_TELE_ADAPT_None
#undef QUOR_TELE_ADAPT_Hand
#undef QUOR_TELE_ADAPT_As
#undef QUOR_TELE_ADAPT_Up
#undef QUOR_TELE_UNPAREN
#undef QUOR_PASS_UP
