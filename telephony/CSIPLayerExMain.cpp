/*
 * Builds and tears down the telephony adapters in a fixed order and passes calls through in both
 * directions. A request goes to its adapter, and the Kept helpers copy that adapter's error into
 * m_lastError when it fails; some requests go straight to the flat server functions or the session
 * manager and keep no error. Events from the adapters go to m_eventSink, which Initialize sets and
 * a rebuild leaves alone. Simple requests and events are generated from the shared tables by
 * macros; those that need a cast, a renamed operation or special error handling are written out.
 */
#include "telephony/CSIPLayerExMain.h"

#include "telephony/CQuorSIPLayerExAdapters.h"
#include "telephony/CQuorSIPLayerExEventUI.h"
#include "telephony/CQuorServerExSIP.h"
#include "telephony/CQuorTeleCallSessionSIP.h"

namespace {

// The failure id of operations that answer an unsigned id; cast to int32 it is -1.
constexpr std::uint32_t kNoId = 0xFFFFFFFFu;

}  // namespace

CSIPLayerExMain::CSIPLayerExMain()
{
    Build();
}

CSIPLayerExMain::~CSIPLayerExMain()
{
    // Left to the compiler, the members would go in reverse order of declaration, starting with
    // m_notifySIP; the explicit call keeps the order that Destroy needs.
    Destroy();
}

// The first adapter built makes the thread's engine (and with it the SIP
// server and its thread), the first call-session part the session manager.
void CSIPLayerExMain::Build()
{
    // Does nothing on the first build. On a rebuild the old adapters must go first: assigning over
    // them one by one would create each new adapter while old ones still hold the previous engine
    // and session manager.
    Destroy();
    m_mainSIP = std::make_unique<CQuorMainSIP>();
    // Each adapter gets its way back to the root before the next one is made, so an event raised
    // during the rest of the build finds the root.
    m_mainSIP->SetLayerMain(this);
    m_callSIP = std::make_unique<CQuorCallSIP>();
    m_callSIP->SetLayerMain(this);
    m_registerSIP = std::make_unique<CQuorRegisterSIP>();
    m_registerSIP->SetLayerMain(this);
    m_lineSIP = std::make_unique<CQuorLineSIP>();
    m_lineSIP->SetLayerMain(this);
    m_chatSIP = std::make_unique<CQuorChatSIP>();
    m_chatSIP->SetLayerMain(this);
    m_diagnosticLog = std::make_unique<CQuorDiagnosticLog>();
    m_diagnosticLog->SetLayerMain(this);
    m_tick = std::make_unique<CQuorTick>();
    m_tick->SetLayerMain(this);
    m_holdCall = std::make_unique<CQuorHoldCall>();
    m_holdCall->SetLayerMain(this);
    m_transferCall = std::make_unique<CQuorTransferCall>();
    m_transferCall->SetLayerMain(this);
    m_digitDTMF = std::make_unique<CQuorDigitDTMF>();
    m_digitDTMF->SetLayerMain(this);
    m_dialTone = std::make_unique<CQuorDialTone>();
    m_dialTone->SetLayerMain(this);
    m_callMain = std::make_unique<CQuorCallMain>();
    m_callMain->SetLayerMain(this);
    m_playCall = std::make_unique<CQuorPlayCall>();
    m_playCall->SetLayerMain(this);
    m_recordCall = std::make_unique<CQuorRecordCall>();
    m_recordCall->SetLayerMain(this);
    m_serverREC = std::make_unique<CQuorServerREC>();
    m_serverREC->SetLayerMain(this);
    m_notifySIP = std::make_unique<CQuorNotifySIP>();
    m_notifySIP->SetLayerMain(this);
    // Set last, so IsBuilt is true only when every adapter exists.
    m_built = true;
}

// In the order of building: the first call-session part takes the manager
// down, the last server object the engine, the SIP server and its thread.
void CSIPLayerExMain::Destroy()
{
    if (!m_built)
        return;
    // Cleared before the first reset, so IsBuilt already answers false while adapters are going
    // down, and a second Destroy returns at once. m_eventSink is left set, so events raised during
    // the teardown can still be posted.
    m_built = false;
    m_mainSIP.reset();
    m_callSIP.reset();
    m_registerSIP.reset();
    m_lineSIP.reset();
    m_chatSIP.reset();
    m_diagnosticLog.reset();
    m_tick.reset();
    m_holdCall.reset();
    m_transferCall.reset();
    m_digitDTMF.reset();
    m_dialTone.reset();
    m_callMain.reset();
    m_playCall.reset();
    m_recordCall.reset();
    m_serverREC.reset();
    m_notifySIP.reset();
}

// =============================================================== last error

template <class Target>
bool CSIPLayerExMain::Kept(bool ok, const Target& target)
{
    // The target must be the object whose operation gave ok. It comes in by reference and its
    // error is read here, after the operation has run, so the order in which a caller's arguments
    // are evaluated does not matter. For example, a failure with 256 stores 256, and a following
    // success leaves it there.
    if (!ok)
        m_lastError = target.GetLastError();
    return ok;
}

template <class Target>
std::int32_t CSIPLayerExMain::KeptId(std::uint32_t id, const Target& target)
{
    // Id 5 comes back as 5. 0xFFFFFFFF stores the target's error and comes back as -1, the failure
    // value of the signed answer.
    if (id == kNoId)
        m_lastError = target.GetLastError();
    return static_cast<std::int32_t>(id);
}

template <class Target>
std::int32_t CSIPLayerExMain::KeptNumber(std::int32_t number, const Target& target)
{
    // Only -1 counts as failure; 0 or another negative number is passed on without touching
    // m_lastError.
    if (number == -1)
        m_lastError = target.GetLastError();
    return number;
}

template <class Target>
CQuorString CSIPLayerExMain::KeptText(CQuorString text, const Target& target)
{
    // Empty text is the failure sign here, so any empty answer replaces m_lastError with the
    // target's current error number.
    if (text.IsEmpty())
        m_lastError = target.GetLastError();
    return text;
}

// ============================================================= the layer

bool CSIPLayerExMain::Initialize(const char* domainRealm, void* sink)
{
    // The void pointer must have been made from a CQuorSIPLayerExEventUI pointer, since the cast
    // checks nothing. It is stored before the server starts, so events raised during the start
    // already have a receiver, and it stays stored when the start fails. Null keeps the earlier
    // object. The root never deletes it.
    if (sink)
        m_eventSink = static_cast<CQuorSIPLayerExEventUI*>(sink);
    return Kept(m_mainSIP->Initialize(domainRealm), *m_mainSIP);
}

// The server stops on its own thread first, so the rebuild's new engine
// starts from a server that no longer sends anything.
void CSIPLayerExMain::UnInitialize()
{
    m_mainSIP->UnInitialize();
    // Every adapter is replaced, so pointers to the old ones must not be kept across this call.
    // The event object and m_lastError survive, and a new Initialize can follow.
    Build();
}

std::int32_t CSIPLayerExMain::GetLastError()
{
    // Reading does not clear the number, and success does not reset it. It tells something only
    // right after a request that failed and keeps its error.
    return m_lastError;
}

std::int32_t CSIPLayerExMain::GetValue()
{
    return 0;
}

std::int32_t CSIPLayerExMain::GetLineCount()
{
    const CQuorServerExSIP* engine = CQuorTeleServerRoot::GetEngine();
    // Without an engine the count is 0 and not an error.
    return engine ? static_cast<std::int32_t>(engine->Lines().GetCount()) : 0;
}

std::int32_t CSIPLayerExMain::GetCallCount()
{
    return QuorTeleFlatSIP::GetCallCount();
}

// ========================================================= main settings

bool CSIPLayerExMain::SetNetworkMediaRTP(const char* listenIP, std::uint32_t listenStartPort)
{
    // The table carries the port unsigned while the adapter takes it signed; port numbers up to
    // 65535 are the same in both.
    return Kept(m_mainSIP->SetNetworkMediaRTP(listenIP, static_cast<std::int32_t>(listenStartPort)), *m_mainSIP);
}

bool CSIPLayerExMain::SetListenPortRangeRTP(std::uint32_t listenStartPort, std::int32_t listenEndPort)
{
    return Kept(m_mainSIP->SetListenPortRangeRTP(static_cast<std::int32_t>(listenStartPort), listenEndPort),
                *m_mainSIP);
}

// ====================================================== straight to the server

void CSIPLayerExMain::CloseNetwork(std::int32_t transport)
{
    // The flat functions called here and in the two crypto operations give no answer, so
    // m_lastError stays as it was.
    QuorTeleFlatSIP::CloseNetwork(transport);
}

void CSIPLayerExMain::CryptoMediaNONE(bool forced)
{
    QuorTeleFlatSIP::CryptoMediaNONE(forced);
}

void CSIPLayerExMain::CryptoMediaSDP(bool forced)
{
    QuorTeleFlatSIP::CryptoMediaSDP(forced);
}

// =================================================================== calls

bool CSIPLayerExMain::AcceptCallSession(std::uint32_t sessionId, const char* callerName, const char* callerId,
                                        const char* dialNo, std::int32_t toPeerType, const char* toPeerName,
                                        std::int32_t timeout, const char* pipeName)
{
    // The timeout changes from signed to unsigned on the way: 30 stays 30, but -1 would arrive as
    // 4294967295.
    return Kept(m_callSIP->AcceptCallSession(sessionId, callerName, callerId, dialNo, toPeerType, toPeerName,
                                             static_cast<std::uint32_t>(timeout), pipeName),
                *m_callSIP);
}

bool CSIPLayerExMain::ReInviteCall(std::uint32_t sessionId, std::int32_t leg, const char* fromDisplayName,
                                   const char* fromUser, const char* audioCodecList, std::int32_t direction,
                                   std::int32_t timeout)
{
    return Kept(m_callSIP->ReInviteCall(sessionId, leg, fromDisplayName, fromUser, audioCodecList, direction,
                                        static_cast<std::uint32_t>(timeout)),
                *m_callSIP);
}

void CSIPLayerExMain::SendAudioData(std::uint32_t sessionId, std::int32_t leg, const CQuorByteBuffer& pcm)
{
    // Audio is passed on without an answer, and no error is kept for it.
    m_callSIP->SendAudioData(sessionId, leg, pcm);
}

bool CSIPLayerExMain::CallSessionMuteVoice(std::uint32_t sessionId, std::int32_t leg, bool listen, bool speak)
{
    // This goes to the session manager and not to an adapter. A missing manager answers false, and
    // a false from here leaves m_lastError unchanged, so request 102 would report an older
    // failure.
    CQuorTeleCallSessionSIP* manager = CQuorTeleCallSessionSIP::Get();
    return manager && manager->CallSessionMuteVoice(sessionId, leg, listen, speak);
}

// A session that is unknown or already closing is no failure: the host
// only wants it gone.
bool CSIPLayerExMain::CloseCallSession(std::uint32_t sessionId, std::int32_t reason)
{
    // The adapter's result is dropped on purpose and its error is not kept, so m_lastError still
    // names the last real failure.
    m_callMain->CloseCallSession(sessionId, reason);
    return true;
}

// ================================================================ playback

bool CSIPLayerExMain::PlayWaveLoop(std::uint32_t sessionId, std::int32_t leg, std::int32_t waveId, bool loop,
                                   std::int32_t startPosition)
{
    // Wave ids are signed in the request and unsigned in the adapter. The cast keeps the bits, so
    // one id names the same wave in play, stop and volume calls.
    return Kept(m_playCall->PlayWave(sessionId, leg, static_cast<std::uint32_t>(waveId), loop, startPosition),
                *m_playCall);
}

bool CSIPLayerExMain::StopWave(std::uint32_t sessionId, std::int32_t leg, std::int32_t waveId)
{
    return Kept(m_playCall->StopWave(sessionId, leg, static_cast<std::uint32_t>(waveId)), *m_playCall);
}

bool CSIPLayerExMain::SetWaveVolume(std::uint32_t sessionId, std::int32_t leg, std::int32_t waveId,
                                    std::int32_t volume)
{
    return Kept(m_playCall->SetWaveVolume(sessionId, leg, static_cast<std::uint32_t>(waveId), volume), *m_playCall);
}

// =============================================================== recording

bool CSIPLayerExMain::SetRecordFormat(std::int32_t format)
{
    return Kept(m_recordCall->SetRecordFormat(format), *m_recordCall);
}

// ================================================================ transfer

bool CSIPLayerExMain::AcceptTransferCallConsult(std::uint32_t sessionId, std::int32_t otherSessionId)
{
    // The first session is the one that received the REFER with Replaces, the second the one whose
    // leg is to be replaced; swapping them finds no pending entry and fails with 256. The second
    // id travels signed, and the cast restores large ids: -2 becomes 4294967294 again.
    return Kept(m_transferCall->AcceptTransferCallConsult(sessionId, static_cast<std::uint32_t>(otherSessionId)),
                *m_transferCall);
}

bool CSIPLayerExMain::SendReqTransferCallConsult(std::uint32_t sessionId, std::int32_t leg, std::int32_t toSessionId,
                                                 std::int32_t toLeg)
{
    // Session and leg come in pairs: our own side first, then the session and leg to transfer to.
    return Kept(m_transferCall->SendReqTransferCallConsult(sessionId, leg, static_cast<std::uint32_t>(toSessionId),
                                                           toLeg),
                *m_transferCall);
}

// ==================================================================== DTMF

bool CSIPLayerExMain::SendDigitDTMF(std::uint32_t sessionId, std::int32_t leg, std::int32_t typeDTMF,
                                    std::int32_t digit)
{
    const bool ok = m_digitDTMF->SendDigitDTMF(sessionId, leg, typeDTMF, digit);
    // Kept cannot be used here, because it reads GetLastError and this adapter reports a failed
    // send through GetSendError.
    if (!ok)
        m_lastError = m_digitDTMF->GetSendError();
    return ok;
}

// =============================================================== dial tone

bool CSIPLayerExMain::EnableEarlyMedia(bool enable, std::uint32_t sessionId, std::int32_t value)
{
    // One request covers two operations; value is used only for enabling and ignored for
    // disabling.
    if (enable)
        return Kept(m_dialTone->EnableEarlyMedia(sessionId, static_cast<std::uint32_t>(value)), *m_dialTone);
    return Kept(m_dialTone->DisableEarlyMedia(sessionId), *m_dialTone);
}

// ================================================================== SIPREC

bool CSIPLayerExMain::ConnectToServerREC(std::uint32_t sessionId, std::int32_t leg, const char* callerName,
                                         const char* callerId, const char* dialNo, std::int32_t toPeerType,
                                         const char* toPeerName, std::int32_t timeout)
{
    return Kept(m_serverREC->ConnectToServerREC(sessionId, leg, callerName, callerId, dialNo, toPeerType,
                                                toPeerName, static_cast<std::uint32_t>(timeout)),
                *m_serverREC);
}

// ================================================================== notify

std::int32_t CSIPLayerExMain::SendNotifyMsg(const char* text1, const char* text2, std::uint32_t peerKind,
                                            const char* text3)
{
    // The operation answers an id, so KeptId and not Kept decides on failure: 0xFFFFFFFF goes back
    // as -1.
    return KeptId(m_notifySIP->SendNotifyMsg(text1, text2, static_cast<std::int32_t>(peerKind), text3),
                  *m_notifySIP);
}

// ============================================================ from the table

// The request operations of the table's Kept, Plain and Flat rows.
#define QUOR_TELE_UNPAREN(...) __VA_ARGS__
// Defines one member function that runs the operation and passes its result and the same adapter
// to the chosen helper. A row ending in (Kept, m_tick, KillTimer) would give a body of return
// Kept(m_tick->KillTimer args, *m_tick), where args is the row's own argument list with its
// parentheses.
#define QUOR_TELE_KEEP(keep, name, answer, params, args, member, op)                                                   \
    QUOR_SIP_LAYER_ANSWER(answer) CSIPLayerExMain::name params { return keep(member->op args, *member); }
#define QUOR_TELE_MAIN_Kept(...) QUOR_TELE_KEEP(Kept, __VA_ARGS__)
#define QUOR_TELE_MAIN_KeptId(...) QUOR_TELE_KEEP(KeptId, __VA_ARGS__)
#define QUOR_TELE_MAIN_KeptNumber(...) QUOR_TELE_KEEP(KeptNumber, __VA_ARGS__)
#define QUOR_TELE_MAIN_KeptText(...) QUOR_TELE_KEEP(KeptText, __VA_ARGS__)
// Plain and Flat rows define a void function, so the answer column of such a row must be void too,
// or the definition will not match the declaration in the header.
#define QUOR_TELE_MAIN_Plain(name, answer, params, args, member, op)                                                   \
    void CSIPLayerExMain::name params { member->op args; }
#define QUOR_TELE_MAIN_Flat(name, answer, params, args, op)                                                            \
    void CSIPLayerExMain::name params { QuorTeleFlatSIP::op args; }
// Expands to nothing: a Hand row needs its function written out above. Changing a row from Hand to
// another kind means removing that function, or it is defined twice.
#define QUOR_TELE_MAIN_Hand(name, answer, params, args, ...)
// Pastes the kind onto the prefix to choose one of the macros above. __VA_OPT__ drops the comma
// when nothing follows the kind, as a Hand row may have it.
#define QUOR_TELE_MAIN_PICK(name, answer, params, args, kind, ...)                                                     \
    QUOR_TELE_MAIN_##kind(name, answer, params, args __VA_OPT__(, ) __VA_ARGS__)
// This extra step is needed: the row's last column is one parenthesised group, and its parts count
// as separate arguments only after QUOR_TELE_UNPAREN has been expanded, which happens before PICK
// is called.
#define QUOR_TELE_MAIN(...) QUOR_TELE_MAIN_PICK(__VA_ARGS__)
#define QUOR_TELE_DEFINE_REQUEST(name, code, answer, params, args, fields, caller, main)                               \
    QUOR_TELE_MAIN(name, answer, params, args, QUOR_TELE_UNPAREN main)
// Expands the whole table into definitions. The helper macros are undefined right after, since the
// event section below reads another table with macros of its own.
QUOR_SIP_LAYER_REQUESTS(QUOR_TELE_DEFINE_REQUEST)
#undef QUOR_TELE_DEFINE_REQUEST
#undef QUOR_TELE_MAIN
#undef QUOR_TELE_MAIN_PICK
#undef QUOR_TELE_MAIN_Hand
#undef QUOR_TELE_MAIN_Flat
#undef QUOR_TELE_MAIN_Plain
#undef QUOR_TELE_MAIN_KeptText
#undef QUOR_TELE_MAIN_KeptNumber
#undef QUOR_TELE_MAIN_KeptId
#undef QUOR_TELE_MAIN_Kept
#undef QUOR_TELE_KEEP
#undef QUOR_TELE_UNPAREN

// ================================================================== events

#define QUOR_SIP_LAYER_EVENT_Post(name, params, args)                                                                  \
    bool CSIPLayerExMain::On##name params                                                                              \
    {                                                                                                                  \
        return m_eventSink && m_eventSink->Post##name args;                                                            \
    }
#define QUOR_SIP_LAYER_EVENT_Relay(name, params, args)
#define QUOR_SIP_LAYER_DEFINE_EVENT(name, code, queue, form, params, args, fields, up, pbx)                            \
    QUOR_SIP_LAYER_EVENT_##form(name, params, args)
QUOR_SIP_LAYER_EVENTS(QUOR_SIP_LAYER_DEFINE_EVENT)
#undef QUOR_SIP_LAYER_DEFINE_EVENT
#undef QUOR_SIP_LAYER_EVENT_Relay
#undef QUOR_SIP_LAYER_EVENT_Post

bool CSIPLayerExMain::OnCallSessionClosing(std::uint32_t sessionId, std::int32_t leg, std::int32_t reasonCode)
{
    // Written out because the closing event has no row in the event table; its code is listed
    // separately in SIPLayerExEvent. As with the generated events, a missing event object gives
    // false without a post.
    return m_eventSink && m_eventSink->PostCallSessionClosing(sessionId, leg, reasonCode);
}

bool CSIPLayerExMain::OnRecordedWave(std::uint32_t sessionId, std::int32_t leg, const std::uint8_t* bufferData,
                                     std::int32_t bufferLength)
{
    // The event record holds a copy of the audio in Buffer, so bufferData stays the caller's.
    return m_eventSink && m_eventSink->PostRecordedWave(sessionId, leg, bufferData, bufferLength);
}
