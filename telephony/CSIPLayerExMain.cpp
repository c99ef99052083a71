#include "telephony/CSIPLayerExMain.h"

#include "telephony/CQuorSIPLayerExAdapters.h"
#include "telephony/CQuorSIPLayerExEventUI.h"
#include "telephony/CQuorServerExSIP.h"
#include "telephony/CQuorTeleCallSessionSIP.h"

namespace {

constexpr std::uint32_t kNoId = 0xFFFFFFFFu;

}  // namespace

CSIPLayerExMain::CSIPLayerExMain()
{
    Build();
}

CSIPLayerExMain::~CSIPLayerExMain()
{
    Destroy();
}

// The first adapter built makes the thread's engine (and with it the SIP
// server and its thread), the first call-session part the session manager.
void CSIPLayerExMain::Build()
{
    Destroy();
    m_mainSIP = std::make_unique<CQuorMainSIP>();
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
    m_built = true;
}

// In the order of building: the first call-session part takes the manager
// down, the last server object the engine, the SIP server and its thread.
void CSIPLayerExMain::Destroy()
{
    if (!m_built)
        return;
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
    if (!ok)
        m_lastError = target.GetLastError();
    return ok;
}

template <class Target>
std::int32_t CSIPLayerExMain::KeptId(std::uint32_t id, const Target& target)
{
    if (id == kNoId)
        m_lastError = target.GetLastError();
    return static_cast<std::int32_t>(id);
}

template <class Target>
std::int32_t CSIPLayerExMain::KeptNumber(std::int32_t number, const Target& target)
{
    if (number == -1)
        m_lastError = target.GetLastError();
    return number;
}

template <class Target>
CQuorString CSIPLayerExMain::KeptText(CQuorString text, const Target& target)
{
    if (text.IsEmpty())
        m_lastError = target.GetLastError();
    return text;
}

// ============================================================= the layer

bool CSIPLayerExMain::Initialize(const char* domainRealm, void* sink)
{
    if (sink)
        m_eventSink = static_cast<CQuorSIPLayerExEventUI*>(sink);
    return Kept(m_mainSIP->Initialize(domainRealm), *m_mainSIP);
}

// The server stops on its own thread first, so the rebuild's new engine
// starts from a server that no longer sends anything.
void CSIPLayerExMain::UnInitialize()
{
    m_mainSIP->UnInitialize();
    Build();
}

std::int32_t CSIPLayerExMain::GetLastError()
{
    return m_lastError;
}

std::int32_t CSIPLayerExMain::GetValue()
{
    return 0;
}

std::int32_t CSIPLayerExMain::GetLineCount()
{
    const CQuorServerExSIP* engine = CQuorTeleServerRoot::GetEngine();
    return engine ? static_cast<std::int32_t>(engine->Lines().GetCount()) : 0;
}

std::int32_t CSIPLayerExMain::GetCallCount()
{
    return QuorTeleFlatSIP::GetCallCount();
}

// ========================================================= main settings

bool CSIPLayerExMain::AudioSessionLost(bool enable, std::uint32_t timeout)
{
    return Kept(m_mainSIP->AudioSessionLost(enable, timeout), *m_mainSIP);
}

bool CSIPLayerExMain::SetUserAgentName(const char* name)
{
    return Kept(m_mainSIP->SetUserAgentName(name), *m_mainSIP);
}

CQuorString CSIPLayerExMain::GetUserAgentName()
{
    return KeptText(m_mainSIP->GetUserAgentName(), *m_mainSIP);
}

bool CSIPLayerExMain::SetSessionNameSDP(const char* name)
{
    return Kept(m_mainSIP->SetSessionNameSDP(name), *m_mainSIP);
}

CQuorString CSIPLayerExMain::GetSessionNameSDP()
{
    return KeptText(m_mainSIP->GetSessionNameSDP(), *m_mainSIP);
}

bool CSIPLayerExMain::SetNetworkMediaRTP(const char* listenIP, std::uint32_t listenStartPort)
{
    return Kept(m_mainSIP->SetNetworkMediaRTP(listenIP, static_cast<std::int32_t>(listenStartPort)), *m_mainSIP);
}

bool CSIPLayerExMain::SetListenPortRangeRTP(std::uint32_t listenStartPort, std::int32_t listenEndPort)
{
    return Kept(m_mainSIP->SetListenPortRangeRTP(static_cast<std::int32_t>(listenStartPort), listenEndPort),
                *m_mainSIP);
}

bool CSIPLayerExMain::AddNetworkRouteSIP(const char* assignedIP, const char* routerIP)
{
    return Kept(m_mainSIP->AddNetworkRouteSIP(assignedIP, routerIP), *m_mainSIP);
}

bool CSIPLayerExMain::AddNetworkRouteRTP(const char* assignedIP, const char* routerIP)
{
    return Kept(m_mainSIP->AddNetworkRouteRTP(assignedIP, routerIP), *m_mainSIP);
}

bool CSIPLayerExMain::OpenNetworkUDP(const char* listenIP, std::int32_t listenPort)
{
    return Kept(m_mainSIP->OpenNetworkUDP(listenIP, listenPort), *m_mainSIP);
}

bool CSIPLayerExMain::OpenNetworkTCP(const char* listenIP, std::int32_t listenPort)
{
    return Kept(m_mainSIP->OpenNetworkTCP(listenIP, listenPort), *m_mainSIP);
}

bool CSIPLayerExMain::OpenNetworkTLS(const char* listenIP, std::int32_t listenPort, const char* certPEM)
{
    return Kept(m_mainSIP->OpenNetworkTLS(listenIP, listenPort, certPEM), *m_mainSIP);
}

bool CSIPLayerExMain::AddCustomHeader(std::int32_t messageKind, const char* headerName, const char* value)
{
    return Kept(m_mainSIP->AddCustomHeader(messageKind, headerName, value), *m_mainSIP);
}

bool CSIPLayerExMain::RemoveCustomHeader(std::int32_t messageKind, const char* headerName)
{
    return Kept(m_mainSIP->RemoveCustomHeader(messageKind, headerName), *m_mainSIP);
}

bool CSIPLayerExMain::RemoveCustomHeaderAll(std::int32_t messageKind)
{
    return Kept(m_mainSIP->RemoveCustomHeaderAll(messageKind), *m_mainSIP);
}

bool CSIPLayerExMain::AttackDetectScanSIP(const char* domainName)
{
    return Kept(m_mainSIP->AttackDetectScanSIP(domainName), *m_mainSIP);
}

bool CSIPLayerExMain::AttackDetectFloodSIP(std::int32_t reqRecvLimit)
{
    return Kept(m_mainSIP->AttackDetectFloodSIP(reqRecvLimit), *m_mainSIP);
}

bool CSIPLayerExMain::AttackDetectBruteForceSIP(std::int32_t failureCount, std::int32_t failureInterval)
{
    return Kept(m_mainSIP->AttackDetectBruteForceSIP(failureCount, failureInterval), *m_mainSIP);
}

// ====================================================== straight to the server

void CSIPLayerExMain::RemoveUser(const char* userName)
{
    QuorTeleFlatSIP::RemoveUser(userName);
}

void CSIPLayerExMain::RemoveLine(const char* lineName)
{
    QuorTeleFlatSIP::RemoveLine(lineName);
}

void CSIPLayerExMain::CloseNetwork(std::int32_t transport)
{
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

void CSIPLayerExMain::RemoveWave(std::uint32_t waveId)
{
    QuorTeleFlatSIP::UnloadWave(waveId);
}

// =============================================================== registrar

bool CSIPLayerExMain::AddUser(const char* userName, const char* password, const char* audioCodecList)
{
    return Kept(m_registerSIP->AddUser(userName, password, audioCodecList), *m_registerSIP);
}

bool CSIPLayerExMain::RegisterUserExpiry(std::int32_t expiry)
{
    return Kept(m_registerSIP->RegisterUserExpiry(expiry), *m_registerSIP);
}

bool CSIPLayerExMain::AcceptRegister(std::uint32_t regId)
{
    return Kept(m_registerSIP->AcceptRegister(regId), *m_registerSIP);
}

bool CSIPLayerExMain::RejectRegister(std::uint32_t regId, std::int32_t statusCode, const char* reasonPhrase)
{
    return Kept(m_registerSIP->RejectRegister(regId, statusCode, reasonPhrase), *m_registerSIP);
}

bool CSIPLayerExMain::AuthRegister(std::uint32_t regId)
{
    return Kept(m_registerSIP->AuthRegister(regId), *m_registerSIP);
}

bool CSIPLayerExMain::AttachRegister(std::uint32_t regId, const char* userName)
{
    return Kept(m_registerSIP->AttachRegister(regId, userName), *m_registerSIP);
}

// =================================================================== lines

bool CSIPLayerExMain::AddLine(const char* lineName, std::int32_t lineType, const char* displayName,
                              const char* userName, const char* authLogin, const char* authPwd,
                              const char* domainRealm, const char* serverAddr, std::int32_t serverPort,
                              const char* reserved, std::int32_t reservedNumber, const char* audioCodecList)
{
    return Kept(m_lineSIP->AddLine(lineName, lineType, displayName, userName, authLogin, authPwd, domainRealm,
                                   serverAddr, serverPort, reserved, reservedNumber, audioCodecList),
                *m_lineSIP);
}

bool CSIPLayerExMain::RegisterLine(const char* lineName, std::int32_t expire)
{
    return Kept(m_lineSIP->RegisterLine(lineName, expire), *m_lineSIP);
}

bool CSIPLayerExMain::UnRegisterLine(const char* lineName)
{
    return Kept(m_lineSIP->UnRegisterLine(lineName), *m_lineSIP);
}

// ==================================================================== chat

bool CSIPLayerExMain::AcceptChatMessage(std::uint32_t chatMsgId, std::int32_t toPeerType, const char* toPeerName)
{
    return Kept(m_chatSIP->AcceptChatMessage(chatMsgId, toPeerType, toPeerName), *m_chatSIP);
}

void CSIPLayerExMain::RejectChatMessage(std::uint32_t chatMsgId, std::int32_t statusCode, const char* reasonPhrase)
{
    m_chatSIP->RejectChatMessage(chatMsgId, statusCode, reasonPhrase);
}

bool CSIPLayerExMain::ReSendReqSubscribe(std::uint32_t subscribeId, const char* text1, const char* text2,
                                         std::int32_t peerKind, const char* text3)
{
    return Kept(m_chatSIP->ReSendReqSubscribe(subscribeId, text1, text2, peerKind, text3), *m_chatSIP);
}

void CSIPLayerExMain::RemoveSubscribe(std::uint32_t subscribeId)
{
    m_chatSIP->RemoveSubscribe(subscribeId);
}

std::int32_t CSIPLayerExMain::SendChatMessageText(bool textMessage, bool typing, const char* msgFrom,
                                                  const char* msgTo, const char* msgText, std::int32_t toPeerType,
                                                  const char* toPeerName)
{
    return KeptId(m_chatSIP->SendChatMessageText(textMessage, typing, msgFrom, msgTo, msgText, toPeerType,
                                                 toPeerName),
                  *m_chatSIP);
}

std::int32_t CSIPLayerExMain::SendReqSubscribe(const char* text1, const char* text2, std::int32_t peerKind,
                                               const char* text3)
{
    return KeptId(m_chatSIP->SendReqSubscribe(text1, text2, peerKind, text3), *m_chatSIP);
}

// =================================================================== calls

bool CSIPLayerExMain::AcceptCallSession(std::uint32_t sessionId, const char* callerName, const char* callerId,
                                        const char* dialNo, std::int32_t toPeerType, const char* toPeerName,
                                        std::int32_t timeout, const char* pipeName)
{
    return Kept(m_callSIP->AcceptCallSession(sessionId, callerName, callerId, dialNo, toPeerType, toPeerName,
                                             static_cast<std::uint32_t>(timeout), pipeName),
                *m_callSIP);
}

bool CSIPLayerExMain::RejectCallSession(std::uint32_t sessionId, std::int32_t statusCode, const char* reasonPhrase)
{
    return Kept(m_callSIP->RejectCallSession(sessionId, statusCode, reasonPhrase), *m_callSIP);
}

std::int32_t CSIPLayerExMain::DialCallSession(const char* callerName, const char* callerId, const char* dialNo,
                                              std::int32_t toPeerType, const char* toPeerName,
                                              std::uint32_t timeout)
{
    return KeptId(m_callSIP->DialCallSession(callerName, callerId, dialNo, toPeerType, toPeerName, timeout),
                  *m_callSIP);
}

bool CSIPLayerExMain::CallGetInfo(std::uint32_t sessionId, std::int32_t leg, std::int32_t& number,
                                  CQuorString& text)
{
    return Kept(m_callSIP->GetCallPeer(sessionId, leg, number, text), *m_callSIP);
}

bool CSIPLayerExMain::ReInviteCall(std::uint32_t sessionId, std::int32_t leg, const char* fromDisplayName,
                                   const char* fromUser, const char* audioCodecList, std::int32_t direction,
                                   std::int32_t timeout)
{
    return Kept(m_callSIP->ReInviteCall(sessionId, leg, fromDisplayName, fromUser, audioCodecList, direction,
                                        static_cast<std::uint32_t>(timeout)),
                *m_callSIP);
}

// The relay of progress is on unless the flag asks to switch it off.
bool CSIPLayerExMain::CallSetFlag(std::uint32_t sessionId, bool flag)
{
    return Kept(m_callSIP->SetRelayDisabled(sessionId, flag), *m_callSIP);
}

void CSIPLayerExMain::SendAudioData(std::uint32_t sessionId, std::int32_t leg, const CQuorByteBuffer& pcm)
{
    m_callSIP->SendAudioData(sessionId, leg, pcm);
}

bool CSIPLayerExMain::CallSessionMuteVoice(std::uint32_t sessionId, std::int32_t leg, bool listen, bool speak)
{
    CQuorTeleCallSessionSIP* manager = CQuorTeleCallSessionSIP::Get();
    return manager && manager->CallSessionMuteVoice(sessionId, leg, listen, speak);
}

// A session that is unknown or already closing is no failure: the host
// only wants it gone.
bool CSIPLayerExMain::CloseCallSession(std::uint32_t sessionId, std::int32_t reason)
{
    m_callMain->CloseCallSession(sessionId, reason);
    return true;
}

bool CSIPLayerExMain::CallSessionSendStatusResponse(std::uint32_t sessionId, std::int32_t statusCode,
                                                    const char* reasonPhrase, const char* contactURI)
{
    return Kept(m_callMain->CallSessionSendStatusResponse(sessionId, statusCode, reasonPhrase, contactURI),
                *m_callMain);
}

std::int32_t CSIPLayerExMain::GetCallCodec(std::uint32_t sessionId, std::int32_t leg, bool send)
{
    return KeptNumber(m_callMain->GetCallCodec(sessionId, leg, send), *m_callMain);
}

CQuorString CSIPLayerExMain::GetCallIdSIP(std::uint32_t sessionId, std::int32_t leg)
{
    return KeptText(m_callMain->GetCallIdSIP(sessionId, leg), *m_callMain);
}

CQuorString CSIPLayerExMain::GetUserAgentNameCall(std::uint32_t sessionId, std::int32_t leg)
{
    return KeptText(m_callMain->GetUserAgentNameCall(sessionId, leg), *m_callMain);
}

// ================================================================ playback

bool CSIPLayerExMain::PlayWaveLoop(std::uint32_t sessionId, std::int32_t leg, std::int32_t waveId, bool loop,
                                   std::int32_t startPosition)
{
    return Kept(m_playCall->PlayWave(sessionId, leg, static_cast<std::uint32_t>(waveId), loop, startPosition),
                *m_playCall);
}

bool CSIPLayerExMain::StopWave(std::uint32_t sessionId, std::int32_t leg, std::int32_t waveId)
{
    return Kept(m_playCall->StopWave(sessionId, leg, static_cast<std::uint32_t>(waveId)), *m_playCall);
}

std::int32_t CSIPLayerExMain::LoadWave(const char* fileName, const CQuorByteBuffer& data)
{
    return KeptId(m_playCall->LoadWave(fileName, data), *m_playCall);
}

bool CSIPLayerExMain::SetWaveVolume(std::uint32_t sessionId, std::int32_t leg, std::int32_t waveId,
                                    std::int32_t volume)
{
    return Kept(m_playCall->SetWaveVolume(sessionId, leg, static_cast<std::uint32_t>(waveId), volume), *m_playCall);
}

bool CSIPLayerExMain::SetPlayWaveMode(std::uint32_t sessionId, std::int32_t leg, std::int32_t value)
{
    return Kept(m_playCall->SetPlayWaveMode(sessionId, leg, value), *m_playCall);
}

// =============================================================== recording

bool CSIPLayerExMain::StartRecordCall(std::uint32_t sessionId, std::int32_t leg, const char* fileName,
                                      std::int32_t value)
{
    return Kept(m_recordCall->StartRecordCall(sessionId, leg, fileName, value), *m_recordCall);
}

bool CSIPLayerExMain::StopRecordCall(std::uint32_t sessionId, std::int32_t leg)
{
    return Kept(m_recordCall->StopRecordCall(sessionId, leg), *m_recordCall);
}

bool CSIPLayerExMain::MuteRecordCall(std::uint32_t sessionId, std::int32_t leg, bool mute)
{
    return Kept(m_recordCall->PauseRecordCall(sessionId, leg, mute), *m_recordCall);
}

bool CSIPLayerExMain::SetRecordFormat(std::int32_t format)
{
    return Kept(m_recordCall->SetRecordFormat(format), *m_recordCall);
}

// ==================================================================== hold

bool CSIPLayerExMain::SetHoldWave(const char* fileName)
{
    return Kept(m_holdCall->SetHoldWave(fileName), *m_holdCall);
}

void CSIPLayerExMain::RemoveHoldWave()
{
    m_holdCall->RemoveHoldWave();
}

bool CSIPLayerExMain::PlayHoldWave(std::uint32_t sessionId)
{
    return Kept(m_holdCall->PlayHoldWave(sessionId), *m_holdCall);
}

bool CSIPLayerExMain::StopHoldWave(std::uint32_t sessionId)
{
    return Kept(m_holdCall->StopHoldWave(sessionId), *m_holdCall);
}

bool CSIPLayerExMain::HoldCall(std::uint32_t sessionId, std::int32_t leg)
{
    return Kept(m_holdCall->HoldCall(sessionId, leg), *m_holdCall);
}

bool CSIPLayerExMain::UnHoldCall(std::uint32_t sessionId, std::int32_t leg)
{
    return Kept(m_holdCall->UnHoldCall(sessionId, leg), *m_holdCall);
}

// ================================================================ transfer

bool CSIPLayerExMain::AcceptTransferCall(std::uint32_t sessionId, const char* dialNo, std::int32_t toPeerType,
                                         const char* toPeerName)
{
    return Kept(m_transferCall->AcceptTransferCall(sessionId, dialNo, toPeerType, toPeerName), *m_transferCall);
}

bool CSIPLayerExMain::AcceptTransferCallConsult(std::uint32_t sessionId, std::int32_t otherSessionId)
{
    return Kept(m_transferCall->AcceptTransferCallConsult(sessionId, static_cast<std::uint32_t>(otherSessionId)),
                *m_transferCall);
}

void CSIPLayerExMain::RejectTransferCall(std::uint32_t sessionId)
{
    m_transferCall->RejectTransferCall(sessionId);
}

bool CSIPLayerExMain::SendReqTransferCallBlind(std::uint32_t sessionId, std::int32_t leg, const char* toUserName)
{
    return Kept(m_transferCall->SendReqTransferCallBlind(sessionId, leg, toUserName), *m_transferCall);
}

bool CSIPLayerExMain::SendReqTransferCallConsult(std::uint32_t sessionId, std::int32_t leg, std::int32_t toSessionId,
                                                 std::int32_t toLeg)
{
    return Kept(m_transferCall->SendReqTransferCallConsult(sessionId, leg, static_cast<std::uint32_t>(toSessionId),
                                                           toLeg),
                *m_transferCall);
}

// ==================================================================== DTMF

bool CSIPLayerExMain::SendDigitDTMF(std::uint32_t sessionId, std::int32_t leg, std::int32_t typeDTMF,
                                    std::int32_t digit)
{
    const bool ok = m_digitDTMF->SendDigitDTMF(sessionId, leg, typeDTMF, digit);
    if (!ok)
        m_lastError = m_digitDTMF->GetSendError();
    return ok;
}

bool CSIPLayerExMain::DetectDigitDTMF(std::uint32_t sessionId, std::int32_t leg, std::int32_t typeDTMF, bool enable,
                                      std::int32_t milliSecTimeout)
{
    return Kept(m_digitDTMF->DetectDigitDTMF(sessionId, leg, typeDTMF, enable, milliSecTimeout), *m_digitDTMF);
}

// =============================================================== dial tone

bool CSIPLayerExMain::EnableEarlyMedia(bool enable, std::uint32_t sessionId, std::int32_t value)
{
    if (enable)
        return Kept(m_dialTone->EnableEarlyMedia(sessionId, static_cast<std::uint32_t>(value)), *m_dialTone);
    return Kept(m_dialTone->DisableEarlyMedia(sessionId), *m_dialTone);
}

// =================================================== diagnostics and timers

bool CSIPLayerExMain::SetDiagnosticLog(bool sent, bool received)
{
    return Kept(m_diagnosticLog->SetDiagnosticLog(sent, received), *m_diagnosticLog);
}

bool CSIPLayerExMain::SetTimer(std::uint32_t timerId, std::int32_t interval)
{
    return Kept(m_tick->SetTimer(timerId, interval), *m_tick);
}

bool CSIPLayerExMain::KillTimer(std::uint32_t timerId)
{
    return Kept(m_tick->KillTimer(timerId), *m_tick);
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

bool CSIPLayerExMain::SetExtDataREC(std::uint32_t sessionId, std::int32_t leg, const char* extData)
{
    return Kept(m_serverREC->SetExtDataREC(sessionId, leg, extData), *m_serverREC);
}

bool CSIPLayerExMain::MuteCallServerREC(std::uint32_t sessionId, std::int32_t leg, std::int32_t muteType)
{
    return Kept(m_serverREC->MuteCallServerREC(sessionId, leg, muteType), *m_serverREC);
}

// ================================================================== notify

std::int32_t CSIPLayerExMain::SendNotifyMsg(const char* text1, const char* text2, std::uint32_t peerKind,
                                            const char* text3)
{
    return KeptId(m_notifySIP->SendNotifyMsg(text1, text2, static_cast<std::int32_t>(peerKind), text3),
                  *m_notifySIP);
}

// ================================================================== events

#define QUOR_SIP_LAYER_EVENT_Post(name, params, args)                                                                  \
    bool CSIPLayerExMain::On##name params                                                                              \
    {                                                                                                                  \
        return m_eventSink && m_eventSink->Post##name args;                                                            \
    }
#define QUOR_SIP_LAYER_EVENT_Relay(name, params, args)
#define QUOR_SIP_LAYER_DEFINE_EVENT(name, code, queue, form, params, args, fields)                                   \
    QUOR_SIP_LAYER_EVENT_##form(name, params, args)
QUOR_SIP_LAYER_EVENTS(QUOR_SIP_LAYER_DEFINE_EVENT)
#undef QUOR_SIP_LAYER_DEFINE_EVENT
#undef QUOR_SIP_LAYER_EVENT_Relay
#undef QUOR_SIP_LAYER_EVENT_Post

bool CSIPLayerExMain::OnCallSessionClosing(std::uint32_t sessionId, std::int32_t leg, std::int32_t reasonCode)
{
    return m_eventSink && m_eventSink->PostCallSessionClosing(sessionId, leg, reasonCode);
}

bool CSIPLayerExMain::OnRecordedWave(std::uint32_t sessionId, std::int32_t leg, const std::uint8_t* bufferData,
                                     std::int32_t bufferLength)
{
    return m_eventSink && m_eventSink->PostRecordedWave(sessionId, leg, bufferData, bufferLength);
}
