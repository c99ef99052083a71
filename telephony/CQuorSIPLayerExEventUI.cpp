#include "telephony/CQuorSIPLayerExEventUI.h"

#include <utility>
#include <vector>

CQuorSIPLayerExEventUI::CQuorSIPLayerExEventUI() = default;

CQuorSIPLayerExEventUI::~CQuorSIPLayerExEventUI()
{
    // No error report may start on a half-destroyed object.
    UnregisterSocketSink();
    UnregisterSystemSink();
    m_discarding = true;
    CQuorRunnableEventUILib::Destroy();
    std::vector<CSIPLayerExEventData*> left;
    {
        std::lock_guard lock(m_flightLock);
        left.assign(m_inFlight.begin(), m_inFlight.end());
        m_inFlight.clear();
    }
    for (CSIPLayerExEventData* record : left)
        Drop(record);
}

bool CQuorSIPLayerExEventUI::Create(ISIPLayerExEvents* target)
{
    m_target = target;
    return CQuorRunnableEventUILib::Create();
}

void CQuorSIPLayerExEventUI::Destroy()
{
    CQuorRunnableEventUILib::Destroy();
}

std::size_t CQuorSIPLayerExEventUI::GetRecordsInFlight() const
{
    std::lock_guard lock(m_flightLock);
    return m_inFlight.size();
}

bool CQuorSIPLayerExEventUI::IsOrderedCode(std::int32_t code)
{
    switch (static_cast<SIPLayerExEvent>(code)) {
    case SIPLayerExEvent::EvtRegisterUser:
    case SIPLayerExEvent::EvtRegisterUserSuccess:
    case SIPLayerExEvent::EvtRegisterUserFailed:
    case SIPLayerExEvent::EvtUnRegisterUser:
    case SIPLayerExEvent::EvtIncomingCall:
    case SIPLayerExEvent::EvtCallSessionConnecting:
    case SIPLayerExEvent::EvtCallSessionFailed:
    case SIPLayerExEvent::EvtCallSessionConnected:
    case SIPLayerExEvent::EvtCallSessionHangup:
    case SIPLayerExEvent::EvtCallSessionTimeout:
    case SIPLayerExEvent::EvtCallSessionCancelled:
    case SIPLayerExEvent::EvtDetectedDigitDTMF:
    case SIPLayerExEvent::EvtPlayWaveDone:
    case SIPLayerExEvent::EvtQuorErrorLog:
    case SIPLayerExEvent::EvtCallSessionErrorLog:
        return true;
    default:
        return false;
    }
}

std::unique_ptr<CSIPLayerExEventData> CQuorSIPLayerExEventUI::NewRecord(SIPLayerExEvent code)
{
    auto record = std::make_unique<CSIPLayerExEventData>();
    record->Code = static_cast<std::int32_t>(code);
    return record;
}

bool CQuorSIPLayerExEventUI::Send(std::unique_ptr<CSIPLayerExEventData> record)
{
    const std::int32_t code = record->Code;
    std::lock_guard lock(m_flightLock);
    m_inFlight.insert(record.get());
    const bool posted = IsOrderedCode(code) ? PostEventQueued(code, 0, record.get()) : PostEvent(code, 0, record.get());
    if (!posted) {
        m_inFlight.erase(record.get());
        return false;   // the record goes with the unique_ptr
    }
    record.release();
    return true;
}

void CQuorSIPLayerExEventUI::Drop(CSIPLayerExEventData* record)
{
    if (record->Discard)
        record->Discard(record->CallbackArg1, record->CallbackArg2);
    delete record;
}

void CQuorSIPLayerExEventUI::OnEvent(int /*id*/, std::intptr_t /*param*/, void* object)
{
    auto* raw = static_cast<CSIPLayerExEventData*>(object);
    {
        std::lock_guard lock(m_flightLock);
        if (m_inFlight.erase(raw) == 0)
            return;   // not one of ours
    }
    std::unique_ptr<CSIPLayerExEventData> record(raw);
    if (m_discarding) {
        Drop(record.release());
        return;
    }
    Deliver(*record);
}

void CQuorSIPLayerExEventUI::Deliver(CSIPLayerExEventData& record)
{
    const auto* e = &record;
    switch (static_cast<SIPLayerExEvent>(record.Code)) {
    case SIPLayerExEvent::EvtRunCallback:
        if (e->Callback)
            e->Callback(e->CallbackArg1, e->CallbackArg2);
        return;
    case SIPLayerExEvent::EvtCallSessionClosing: {
        // The closed event travels one message later than the closing one,
        // so every ordered record ahead of it (the hangup) is delivered first.
        auto closed = NewRecord(SIPLayerExEvent::EvtCallSessionClosed);
        closed->Num1 = e->Num1;
        closed->Num2 = e->Num2;
        closed->Num3 = e->Num3;
        Send(std::move(closed));
        return;
    }
    default:
        break;
    }
    if (!m_target)
        return;
    switch (static_cast<SIPLayerExEvent>(record.Code)) {
    case SIPLayerExEvent::EvtRegisterUser:
        m_target->OnRegisterUser(e->Text1.GetBuffer(), e->Text2.GetBuffer(), e->Text3.GetBuffer(), e->Text4.GetBuffer(),
                                 e->Num1, static_cast<std::uint32_t>(e->Num2));
        break;
    case SIPLayerExEvent::EvtRegisterUserSuccess:
        m_target->OnRegisterUserSuccess(e->Text1.GetBuffer(), e->Text2.GetBuffer(), e->Num1,
                                        static_cast<std::uint32_t>(e->Num2));
        break;
    case SIPLayerExEvent::EvtRegisterUserFailed:
        m_target->OnRegisterUserFailed(e->Text1.GetBuffer(), e->Text2.GetBuffer(), e->Num1,
                                       static_cast<std::uint32_t>(e->Num2), e->Num10);
        break;
    case SIPLayerExEvent::EvtUnRegisterUser:
        m_target->OnUnRegisterUser(e->Text1.GetBuffer(), e->Num10);
        break;
    case SIPLayerExEvent::EvtIncomingCall:
        m_target->OnIncomingCall(static_cast<std::uint32_t>(e->Num1), e->Text1.GetBuffer(), e->Text2.GetBuffer(),
                                 e->Text3.GetBuffer(), e->Num2, e->Text4.GetBuffer(), e->Text5.GetBuffer(),
                                 e->Text6.GetBuffer(), e->Num3);
        break;
    case SIPLayerExEvent::EvtCallSessionConnecting:
        m_target->OnCallSessionConnecting(static_cast<std::uint32_t>(e->Num1), e->Num2, e->Num3, e->Text1.GetBuffer());
        break;
    case SIPLayerExEvent::EvtCallSessionFailed:
        m_target->OnCallSessionFailed(static_cast<std::uint32_t>(e->Num1), e->Num2, e->Num3, e->Text1.GetBuffer(),
                                      e->Text2.GetBuffer());
        break;
    case SIPLayerExEvent::EvtCallSessionConnected:
        m_target->OnCallSessionConnected(static_cast<std::uint32_t>(e->Num1));
        break;
    case SIPLayerExEvent::EvtCallSessionLost:
        m_target->OnCallSessionLost(static_cast<std::uint32_t>(e->Num1), e->Num2);
        break;
    case SIPLayerExEvent::EvtCallSessionHangup:
        m_target->OnCallSessionHangup(static_cast<std::uint32_t>(e->Num1), e->Num2);
        break;
    case SIPLayerExEvent::EvtCallSessionTimeout:
        m_target->OnCallSessionTimeout(static_cast<std::uint32_t>(e->Num1), e->Num2);
        break;
    case SIPLayerExEvent::EvtCallSessionCancelled:
        m_target->OnCallSessionCancelled(static_cast<std::uint32_t>(e->Num1));
        break;
    case SIPLayerExEvent::EvtRemoteHoldCall:
        m_target->OnRemoteHoldCall(static_cast<std::uint32_t>(e->Num1), e->Num2);
        break;
    case SIPLayerExEvent::EvtRemoteUnHoldCall:
        m_target->OnRemoteUnHoldCall(static_cast<std::uint32_t>(e->Num1), e->Num2);
        break;
    case SIPLayerExEvent::EvtRecvReqTransferCallBlind:
        m_target->OnRecvReqTransferCallBlind(static_cast<std::uint32_t>(e->Num1), e->Num2, e->Text1.GetBuffer(),
                                             e->Text2.GetBuffer(), e->Text3.GetBuffer());
        break;
    case SIPLayerExEvent::EvtRecvReqTransferCallConsult:
        m_target->OnRecvReqTransferCallConsult(static_cast<std::uint32_t>(e->Num1), static_cast<std::uint32_t>(e->Num2),
                                               static_cast<std::uint32_t>(e->Num3), e->Num4, e->Num5, e->Num6,
                                               e->Text1.GetBuffer(), e->Text2.GetBuffer(), e->Text3.GetBuffer());
        break;
    case SIPLayerExEvent::EvtTransferCallConnecting:
        m_target->OnTransferCallConnecting(static_cast<std::uint32_t>(e->Num1), e->Num2, e->Num3, e->Num4,
                                           e->Text1.GetBuffer());
        break;
    case SIPLayerExEvent::EvtTransferCallFailed:
        m_target->OnTransferCallFailed(static_cast<std::uint32_t>(e->Num1), e->Num2, e->Num3, e->Num4,
                                       e->Text1.GetBuffer());
        break;
    case SIPLayerExEvent::EvtTransferCallTimeout:
        m_target->OnTransferCallTimeout(static_cast<std::uint32_t>(e->Num1), e->Num2, e->Num3);
        break;
    case SIPLayerExEvent::EvtTransferCallConnected:
        m_target->OnTransferCallConnected(static_cast<std::uint32_t>(e->Num1), e->Num2);
        break;
    case SIPLayerExEvent::EvtLineRegisterTrying:
        m_target->OnLineRegisterTrying(e->Text1.GetBuffer());
        break;
    case SIPLayerExEvent::EvtLineRegisterFailed:
        m_target->OnLineRegisterFailed(e->Text1.GetBuffer(), e->Num1, e->Text2.GetBuffer());
        break;
    case SIPLayerExEvent::EvtLineRegisterSuccess:
        m_target->OnLineRegisterSuccess(e->Text1.GetBuffer());
        break;
    case SIPLayerExEvent::EvtLineUnRegisterTrying:
        m_target->OnLineUnRegisterTrying(e->Text1.GetBuffer());
        break;
    case SIPLayerExEvent::EvtLineUnRegisterFailed:
        m_target->OnLineUnRegisterFailed(e->Text1.GetBuffer(), e->Num1, e->Text2.GetBuffer());
        break;
    case SIPLayerExEvent::EvtLineUnRegisterSuccess:
        m_target->OnLineUnRegisterSuccess(e->Text1.GetBuffer());
        break;
    case SIPLayerExEvent::EvtChatMessageText:
        m_target->OnChatMessageText(static_cast<std::uint32_t>(e->Num1), e->Text1.GetBuffer(), e->Text2.GetBuffer(),
                                    e->Text3.GetBuffer(), e->Num2, e->Text4.GetBuffer(), e->Text5.GetBuffer(), e->Num3);
        break;
    case SIPLayerExEvent::EvtChatTyping:
        m_target->OnChatTyping(static_cast<std::uint32_t>(e->Num1), e->Text1.GetBuffer(), e->Text2.GetBuffer(),
                               e->Num10, e->Num2, e->Text3.GetBuffer(), e->Text4.GetBuffer(), e->Num3);
        break;
    case SIPLayerExEvent::EvtSubscribeRequest:
        m_target->OnSubscribeRequest(static_cast<std::uint32_t>(e->Num1), e->Text1.GetBuffer(), e->Text2.GetBuffer(),
                                     e->Num2, e->Text3.GetBuffer(), e->Text4.GetBuffer(), e->Num3);
        break;
    case SIPLayerExEvent::EvtChatMessageSuccess:
        m_target->OnChatMessageSuccess(static_cast<std::uint32_t>(e->Num1));
        break;
    case SIPLayerExEvent::EvtChatMessageFailed:
        m_target->OnChatMessageFailed(static_cast<std::uint32_t>(e->Num1), e->Num2, e->Text1.GetBuffer());
        break;
    case SIPLayerExEvent::EvtChatMessageTimeout:
        m_target->OnChatMessageTimeout(static_cast<std::uint32_t>(e->Num1));
        break;
    case SIPLayerExEvent::EvtDiagnosticSentSIP:
        m_target->OnDiagnosticSentSIP(e->Text1.GetBuffer(), e->Text2.GetBuffer(), e->Num1);
        break;
    case SIPLayerExEvent::EvtDiagnosticRecvSIP:
        m_target->OnDiagnosticRecvSIP(e->Text1.GetBuffer(), e->Text2.GetBuffer(), e->Num1);
        break;
    case SIPLayerExEvent::EvtDetectedDigitDTMF:
        m_target->OnDetectedDigitDTMF(static_cast<std::uint32_t>(e->Num1), e->Num2, e->Text1.GetBuffer(), e->Num3);
        break;
    case SIPLayerExEvent::EvtTimer:
        m_target->OnTimer(static_cast<std::uint32_t>(e->Num1));
        break;
    case SIPLayerExEvent::EvtDialToneStarted:
        m_target->OnDialToneStarted(static_cast<std::uint32_t>(e->Num1), e->Num2, e->Num3);
        break;
    case SIPLayerExEvent::EvtDialToneStopped:
        m_target->OnDialToneStopped(static_cast<std::uint32_t>(e->Num1), e->Num2, e->Num3);
        break;
    case SIPLayerExEvent::EvtPlayWaveDone:
        m_target->OnPlayWaveDone(static_cast<std::uint32_t>(e->Num1), e->Num2, e->Num3);
        break;
    case SIPLayerExEvent::EvtRecordedWave:
        m_target->OnRecordedWave(static_cast<std::uint32_t>(e->Num1), e->Num2, e->Buffer);
        break;
    case SIPLayerExEvent::EvtServerConnectingREC:
        m_target->OnServerConnectingREC(static_cast<std::uint32_t>(e->Num1), e->Num7, e->Num8, e->Text1.GetBuffer());
        break;
    case SIPLayerExEvent::EvtServerConnectedREC:
        m_target->OnServerConnectedREC(static_cast<std::uint32_t>(e->Num1), e->Num7);
        break;
    case SIPLayerExEvent::EvtServerFailedREC:
        m_target->OnServerFailedREC(static_cast<std::uint32_t>(e->Num1), e->Num7, e->Num8, e->Text1.GetBuffer());
        break;
    case SIPLayerExEvent::EvtServerTimeoutREC:
        m_target->OnServerTimeoutREC(static_cast<std::uint32_t>(e->Num1), e->Num7);
        break;
    case SIPLayerExEvent::EvtServerHungupREC:
        m_target->OnServerHungupREC(static_cast<std::uint32_t>(e->Num1), e->Num7);
        break;
    case SIPLayerExEvent::EvtSendReqTransferCallTimeout:
        m_target->OnSendReqTransferCallTimeout(static_cast<std::uint32_t>(e->Num1), e->Num7);
        break;
    case SIPLayerExEvent::EvtSendReqTransferCallAccepted:
        m_target->OnSendReqTransferCallAccepted(static_cast<std::uint32_t>(e->Num1), e->Num7);
        break;
    case SIPLayerExEvent::EvtSendReqTransferCallFailed:
        m_target->OnSendReqTransferCallFailed(static_cast<std::uint32_t>(e->Num1), e->Num7, e->Num8,
                                              e->Text1.GetBuffer());
        break;
    case SIPLayerExEvent::EvtSubscribeFailed:
        m_target->OnSubscribeFailed(static_cast<std::uint32_t>(e->Num1), e->Num2, e->Text1.GetBuffer());
        break;
    case SIPLayerExEvent::EvtSubscribeSuccess:
        m_target->OnSubscribeSuccess(static_cast<std::uint32_t>(e->Num1));
        break;
    case SIPLayerExEvent::EvtCallSessionClosed:
        m_target->OnCallSessionClosed(static_cast<std::uint32_t>(e->Num1), e->Num2, e->Num3);
        break;
    case SIPLayerExEvent::EvtSendNotifyMsgSuccess:
        m_target->OnSendNotifyMsgSuccess(static_cast<std::uint32_t>(e->Num1));
        break;
    case SIPLayerExEvent::EvtSendNotifyMsgFailed:
        m_target->OnSendNotifyMsgFailed(static_cast<std::uint32_t>(e->Num1), e->Num7, e->Text1.GetBuffer());
        break;
    case SIPLayerExEvent::EvtServerMainStatus:
        m_target->OnServerMainStatus(e->Num1, e->Num2);
        break;
    case SIPLayerExEvent::EvtQuorErrorLog:
        m_target->OnQuorErrorLog(e->Text1.GetBuffer(), e->Num1, e->Text2.GetBuffer());
        break;
    case SIPLayerExEvent::EvtCallSessionErrorLog:
        m_target->OnCallSessionErrorLog(static_cast<std::uint32_t>(e->Num1), e->Num7, e->Num8, e->Text1.GetBuffer());
        break;
    case SIPLayerExEvent::EvtHoldCallSuccess:
        m_target->OnHoldCallSuccess(static_cast<std::uint32_t>(e->Num1), e->Num7);
        break;
    case SIPLayerExEvent::EvtHoldCallTrying:
        m_target->OnHoldCallTrying(static_cast<std::uint32_t>(e->Num1), e->Num7);
        break;
    case SIPLayerExEvent::EvtHoldCallFailed:
        m_target->OnHoldCallFailed(static_cast<std::uint32_t>(e->Num1), e->Num7, e->Num8, e->Text1.GetBuffer());
        break;
    case SIPLayerExEvent::EvtHoldCallTimeout:
        m_target->OnHoldCallTimeout(static_cast<std::uint32_t>(e->Num1), e->Num7);
        break;
    case SIPLayerExEvent::EvtUnHoldCallSuccess:
        m_target->OnUnHoldCallSuccess(static_cast<std::uint32_t>(e->Num1), e->Num7);
        break;
    case SIPLayerExEvent::EvtUnHoldCallTrying:
        m_target->OnUnHoldCallTrying(static_cast<std::uint32_t>(e->Num1), e->Num7);
        break;
    case SIPLayerExEvent::EvtUnHoldCallFailed:
        m_target->OnUnHoldCallFailed(static_cast<std::uint32_t>(e->Num1), e->Num7, e->Num8, e->Text1.GetBuffer());
        break;
    case SIPLayerExEvent::EvtUnHoldCallTimeout:
        m_target->OnUnHoldCallTimeout(static_cast<std::uint32_t>(e->Num1), e->Num7);
        break;
    case SIPLayerExEvent::EvtAttackDetectedScanSIP:
        m_target->OnAttackDetectedScanSIP(e->Text1.GetBuffer(), e->Text2.GetBuffer(), e->Num7, e->Num8);
        break;
    case SIPLayerExEvent::EvtAttackDetectedFloodSIP:
        m_target->OnAttackDetectedFloodSIP(e->Text1.GetBuffer(), e->Num7, e->Num8);
        break;
    case SIPLayerExEvent::EvtAttackDetectedBruteForceSIP:
        m_target->OnAttackDetectedBruteForceSIP(e->Text1.GetBuffer(), e->Num7, e->Text2.GetBuffer(), e->Num8, e->Num9);
        break;
    default:
        break;
    }
}

bool CQuorSIPLayerExEventUI::PostRunCallback(SIPLayerExEventCallback callback, void* arg1, void* arg2,
                                             SIPLayerExEventCallback discard)
{
    auto e = NewRecord(SIPLayerExEvent::EvtRunCallback);
    e->Callback = callback;
    e->CallbackArg1 = arg1;
    e->CallbackArg2 = arg2;
    e->Discard = discard;
    return Send(std::move(e));
}

void CQuorSIPLayerExEventUI::OnSocketError(int code, const char* text)
{
    PostQuorErrorLog("Socket-Core", code, text);
}

void CQuorSIPLayerExEventUI::OnSystemError(int code, const char* text)
{
    PostQuorErrorLog("System-Core", code, text);
}

void CQuorSIPLayerExEventUI::OnPipeError(int code, const char* text)
{
    PostQuorErrorLog("Pipe-Core", code, text);
}

// --- one poster per event code

bool CQuorSIPLayerExEventUI::PostRegisterUser(const char* userName, const char* domain, const char* userAgent,
                                              const char* fromIP, std::int32_t fromPort, std::uint32_t regId)
{
    auto e = NewRecord(SIPLayerExEvent::EvtRegisterUser);
    e->Text1 = userName;
    e->Text2 = domain;
    e->Text3 = userAgent;
    e->Text4 = fromIP;
    e->Num1 = fromPort;
    e->Num2 = static_cast<std::int32_t>(regId);
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostRegisterUserSuccess(const char* userName, const char* fromIP, std::int32_t fromPort,
                                                     std::uint32_t regId)
{
    auto e = NewRecord(SIPLayerExEvent::EvtRegisterUserSuccess);
    e->Text1 = userName;
    e->Text2 = fromIP;
    e->Num1 = fromPort;
    e->Num2 = static_cast<std::int32_t>(regId);
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostRegisterUserFailed(const char* userName, const char* fromIP, std::int32_t fromPort,
                                                    std::uint32_t regId, std::int32_t reason)
{
    auto e = NewRecord(SIPLayerExEvent::EvtRegisterUserFailed);
    e->Text1 = userName;
    e->Text2 = fromIP;
    e->Num1 = fromPort;
    e->Num2 = static_cast<std::int32_t>(regId);
    e->Num10 = reason;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostUnRegisterUser(const char* userName, std::int32_t reason)
{
    auto e = NewRecord(SIPLayerExEvent::EvtUnRegisterUser);
    e->Text1 = userName;
    e->Num10 = reason;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostIncomingCall(std::uint32_t sessionId, const char* callerName, const char* callerId,
                                              const char* dialNo, std::int32_t fromPeerType, const char* fromPeerName,
                                              const char* userAgent, const char* fromIP, std::int32_t fromPort)
{
    auto e = NewRecord(SIPLayerExEvent::EvtIncomingCall);
    e->Num1 = static_cast<std::int32_t>(sessionId);
    e->Text1 = callerName;
    e->Text2 = callerId;
    e->Text3 = dialNo;
    e->Num2 = fromPeerType;
    e->Text4 = fromPeerName;
    e->Text5 = userAgent;
    e->Text6 = fromIP;
    e->Num3 = fromPort;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostCallSessionConnecting(std::uint32_t sessionId, std::int32_t leg,
                                                       std::int32_t statusCode, const char* reasonPhrase)
{
    auto e = NewRecord(SIPLayerExEvent::EvtCallSessionConnecting);
    e->Num1 = static_cast<std::int32_t>(sessionId);
    e->Num2 = leg;
    e->Num3 = statusCode;
    e->Text1 = reasonPhrase;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostCallSessionFailed(std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode,
                                                   const char* reasonPhrase, const char* contact)
{
    auto e = NewRecord(SIPLayerExEvent::EvtCallSessionFailed);
    e->Num1 = static_cast<std::int32_t>(sessionId);
    e->Num2 = leg;
    e->Num3 = statusCode;
    e->Text1 = reasonPhrase;
    e->Text2 = contact;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostCallSessionConnected(std::uint32_t sessionId)
{
    auto e = NewRecord(SIPLayerExEvent::EvtCallSessionConnected);
    e->Num1 = static_cast<std::int32_t>(sessionId);
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostCallSessionClosing(std::uint32_t sessionId, std::int32_t leg, std::int32_t reasonCode)
{
    auto e = NewRecord(SIPLayerExEvent::EvtCallSessionClosing);
    e->Num1 = static_cast<std::int32_t>(sessionId);
    e->Num2 = leg;
    e->Num3 = reasonCode;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostCallSessionLost(std::uint32_t sessionId, std::int32_t leg)
{
    auto e = NewRecord(SIPLayerExEvent::EvtCallSessionLost);
    e->Num1 = static_cast<std::int32_t>(sessionId);
    e->Num2 = leg;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostCallSessionHangup(std::uint32_t sessionId, std::int32_t leg)
{
    auto e = NewRecord(SIPLayerExEvent::EvtCallSessionHangup);
    e->Num1 = static_cast<std::int32_t>(sessionId);
    e->Num2 = leg;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostCallSessionTimeout(std::uint32_t sessionId, std::int32_t leg)
{
    auto e = NewRecord(SIPLayerExEvent::EvtCallSessionTimeout);
    e->Num1 = static_cast<std::int32_t>(sessionId);
    e->Num2 = leg;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostCallSessionCancelled(std::uint32_t sessionId)
{
    auto e = NewRecord(SIPLayerExEvent::EvtCallSessionCancelled);
    e->Num1 = static_cast<std::int32_t>(sessionId);
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostRemoteHoldCall(std::uint32_t sessionId, std::int32_t leg)
{
    auto e = NewRecord(SIPLayerExEvent::EvtRemoteHoldCall);
    e->Num1 = static_cast<std::int32_t>(sessionId);
    e->Num2 = leg;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostRemoteUnHoldCall(std::uint32_t sessionId, std::int32_t leg)
{
    auto e = NewRecord(SIPLayerExEvent::EvtRemoteUnHoldCall);
    e->Num1 = static_cast<std::int32_t>(sessionId);
    e->Num2 = leg;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostRecvReqTransferCallBlind(std::uint32_t sessionId, std::int32_t leg,
                                                          const char* referredByUser, const char* otherParty,
                                                          const char* referToUser)
{
    auto e = NewRecord(SIPLayerExEvent::EvtRecvReqTransferCallBlind);
    e->Num1 = static_cast<std::int32_t>(sessionId);
    e->Num2 = leg;
    e->Text1 = referredByUser;
    e->Text2 = otherParty;
    e->Text3 = referToUser;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostRecvReqTransferCallConsult(std::uint32_t sessionId, std::uint32_t sessionIdAgain,
                                                            std::uint32_t otherSessionId, std::int32_t leg,
                                                            std::int32_t otherLeg, std::int32_t otherSessionLeg,
                                                            const char* legParty, const char* otherLegParty,
                                                            const char* replacedOtherParty)
{
    auto e = NewRecord(SIPLayerExEvent::EvtRecvReqTransferCallConsult);
    e->Num1 = static_cast<std::int32_t>(sessionId);
    e->Num2 = static_cast<std::int32_t>(sessionIdAgain);
    e->Num3 = static_cast<std::int32_t>(otherSessionId);
    e->Num4 = leg;
    e->Num5 = otherLeg;
    e->Num6 = otherSessionLeg;
    e->Text1 = legParty;
    e->Text2 = otherLegParty;
    e->Text3 = replacedOtherParty;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostTransferCallConnecting(std::uint32_t sessionId, std::int32_t leg, std::int32_t number,
                                                        std::int32_t statusCode, const char* reasonPhrase)
{
    auto e = NewRecord(SIPLayerExEvent::EvtTransferCallConnecting);
    e->Num1 = static_cast<std::int32_t>(sessionId);
    e->Num2 = leg;
    e->Num3 = number;
    e->Num4 = statusCode;
    e->Text1 = reasonPhrase;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostTransferCallFailed(std::uint32_t sessionId, std::int32_t leg, std::int32_t number,
                                                    std::int32_t statusCode, const char* reasonPhrase)
{
    auto e = NewRecord(SIPLayerExEvent::EvtTransferCallFailed);
    e->Num1 = static_cast<std::int32_t>(sessionId);
    e->Num2 = leg;
    e->Num3 = number;
    e->Num4 = statusCode;
    e->Text1 = reasonPhrase;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostTransferCallTimeout(std::uint32_t sessionId, std::int32_t leg, std::int32_t number)
{
    auto e = NewRecord(SIPLayerExEvent::EvtTransferCallTimeout);
    e->Num1 = static_cast<std::int32_t>(sessionId);
    e->Num2 = leg;
    e->Num3 = number;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostTransferCallConnected(std::uint32_t sessionId, std::int32_t leg)
{
    auto e = NewRecord(SIPLayerExEvent::EvtTransferCallConnected);
    e->Num1 = static_cast<std::int32_t>(sessionId);
    e->Num2 = leg;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostLineRegisterTrying(const char* lineName)
{
    auto e = NewRecord(SIPLayerExEvent::EvtLineRegisterTrying);
    e->Text1 = lineName;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostLineRegisterFailed(const char* lineName, std::int32_t statusCode,
                                                    const char* reasonPhrase)
{
    auto e = NewRecord(SIPLayerExEvent::EvtLineRegisterFailed);
    e->Text1 = lineName;
    e->Num1 = statusCode;
    e->Text2 = reasonPhrase;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostLineRegisterSuccess(const char* lineName)
{
    auto e = NewRecord(SIPLayerExEvent::EvtLineRegisterSuccess);
    e->Text1 = lineName;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostLineUnRegisterTrying(const char* lineName)
{
    auto e = NewRecord(SIPLayerExEvent::EvtLineUnRegisterTrying);
    e->Text1 = lineName;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostLineUnRegisterFailed(const char* lineName, std::int32_t statusCode,
                                                      const char* reasonPhrase)
{
    auto e = NewRecord(SIPLayerExEvent::EvtLineUnRegisterFailed);
    e->Text1 = lineName;
    e->Num1 = statusCode;
    e->Text2 = reasonPhrase;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostLineUnRegisterSuccess(const char* lineName)
{
    auto e = NewRecord(SIPLayerExEvent::EvtLineUnRegisterSuccess);
    e->Text1 = lineName;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostChatMessageText(std::uint32_t chatMsgId, const char* msgFrom, const char* msgTo,
                                                 const char* msgText, std::int32_t fromPeerType,
                                                 const char* fromPeerName, const char* fromIP, std::int32_t fromPort)
{
    auto e = NewRecord(SIPLayerExEvent::EvtChatMessageText);
    e->Num1 = static_cast<std::int32_t>(chatMsgId);
    e->Text1 = msgFrom;
    e->Text2 = msgTo;
    e->Text3 = msgText;
    e->Num2 = fromPeerType;
    e->Text4 = fromPeerName;
    e->Text5 = fromIP;
    e->Num3 = fromPort;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostChatTyping(std::uint32_t chatMsgId, const char* msgFrom, const char* msgTo,
                                            std::int32_t active, std::int32_t fromPeerType, const char* fromPeerName,
                                            const char* fromIP, std::int32_t fromPort)
{
    auto e = NewRecord(SIPLayerExEvent::EvtChatTyping);
    e->Num1 = static_cast<std::int32_t>(chatMsgId);
    e->Text1 = msgFrom;
    e->Text2 = msgTo;
    e->Num10 = active;
    e->Num2 = fromPeerType;
    e->Text3 = fromPeerName;
    e->Text4 = fromIP;
    e->Num3 = fromPort;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostSubscribeRequest(std::uint32_t subscribeId, const char* msgFrom, const char* msgTo,
                                                  std::int32_t fromPeerType, const char* fromPeerName,
                                                  const char* fromIP, std::int32_t fromPort)
{
    auto e = NewRecord(SIPLayerExEvent::EvtSubscribeRequest);
    e->Num1 = static_cast<std::int32_t>(subscribeId);
    e->Text1 = msgFrom;
    e->Text2 = msgTo;
    e->Num2 = fromPeerType;
    e->Text3 = fromPeerName;
    e->Text4 = fromIP;
    e->Num3 = fromPort;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostChatMessageSuccess(std::uint32_t chatMsgId)
{
    auto e = NewRecord(SIPLayerExEvent::EvtChatMessageSuccess);
    e->Num1 = static_cast<std::int32_t>(chatMsgId);
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostChatMessageFailed(std::uint32_t chatMsgId, std::int32_t statusCode,
                                                   const char* reasonPhrase)
{
    auto e = NewRecord(SIPLayerExEvent::EvtChatMessageFailed);
    e->Num1 = static_cast<std::int32_t>(chatMsgId);
    e->Num2 = statusCode;
    e->Text1 = reasonPhrase;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostChatMessageTimeout(std::uint32_t chatMsgId)
{
    auto e = NewRecord(SIPLayerExEvent::EvtChatMessageTimeout);
    e->Num1 = static_cast<std::int32_t>(chatMsgId);
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostDiagnosticSentSIP(const char* sipText, const char* address, std::int32_t port)
{
    auto e = NewRecord(SIPLayerExEvent::EvtDiagnosticSentSIP);
    e->Text1 = sipText;
    e->Text2 = address;
    e->Num1 = port;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostDiagnosticRecvSIP(const char* sipText, const char* address, std::int32_t port)
{
    auto e = NewRecord(SIPLayerExEvent::EvtDiagnosticRecvSIP);
    e->Text1 = sipText;
    e->Text2 = address;
    e->Num1 = port;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostDetectedDigitDTMF(std::uint32_t sessionId, std::int32_t leg, const char* digitDTMF,
                                                   std::int32_t typeDTMF)
{
    auto e = NewRecord(SIPLayerExEvent::EvtDetectedDigitDTMF);
    e->Num1 = static_cast<std::int32_t>(sessionId);
    e->Num2 = leg;
    e->Text1 = digitDTMF;
    e->Num3 = typeDTMF;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostTimer(std::uint32_t timerId)
{
    auto e = NewRecord(SIPLayerExEvent::EvtTimer);
    e->Num1 = static_cast<std::int32_t>(timerId);
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostDialToneStarted(std::uint32_t sessionId, std::int32_t leg, std::int32_t waveId)
{
    auto e = NewRecord(SIPLayerExEvent::EvtDialToneStarted);
    e->Num1 = static_cast<std::int32_t>(sessionId);
    e->Num2 = leg;
    e->Num3 = waveId;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostDialToneStopped(std::uint32_t sessionId, std::int32_t leg, std::int32_t waveId)
{
    auto e = NewRecord(SIPLayerExEvent::EvtDialToneStopped);
    e->Num1 = static_cast<std::int32_t>(sessionId);
    e->Num2 = leg;
    e->Num3 = waveId;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostPlayWaveDone(std::uint32_t sessionId, std::int32_t leg, std::int32_t waveId)
{
    auto e = NewRecord(SIPLayerExEvent::EvtPlayWaveDone);
    e->Num1 = static_cast<std::int32_t>(sessionId);
    e->Num2 = leg;
    e->Num3 = waveId;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostRecordedWave(std::uint32_t sessionId, std::int32_t leg, const std::uint8_t* bufferData,
                                              std::int32_t bufferLength)
{
    auto e = NewRecord(SIPLayerExEvent::EvtRecordedWave);
    e->Num1 = static_cast<std::int32_t>(sessionId);
    e->Num2 = leg;
    if (!e->Buffer.Append(bufferData, bufferLength))
        return false;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostServerConnectingREC(std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode,
                                                     const char* reasonPhrase)
{
    auto e = NewRecord(SIPLayerExEvent::EvtServerConnectingREC);
    e->Num1 = static_cast<std::int32_t>(sessionId);
    e->Num7 = leg;
    e->Num8 = statusCode;
    e->Text1 = reasonPhrase;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostServerConnectedREC(std::uint32_t sessionId, std::int32_t leg)
{
    auto e = NewRecord(SIPLayerExEvent::EvtServerConnectedREC);
    e->Num1 = static_cast<std::int32_t>(sessionId);
    e->Num7 = leg;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostServerFailedREC(std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode,
                                                 const char* reasonPhrase)
{
    auto e = NewRecord(SIPLayerExEvent::EvtServerFailedREC);
    e->Num1 = static_cast<std::int32_t>(sessionId);
    e->Num7 = leg;
    e->Num8 = statusCode;
    e->Text1 = reasonPhrase;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostServerTimeoutREC(std::uint32_t sessionId, std::int32_t leg)
{
    auto e = NewRecord(SIPLayerExEvent::EvtServerTimeoutREC);
    e->Num1 = static_cast<std::int32_t>(sessionId);
    e->Num7 = leg;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostServerHungupREC(std::uint32_t sessionId, std::int32_t leg)
{
    auto e = NewRecord(SIPLayerExEvent::EvtServerHungupREC);
    e->Num1 = static_cast<std::int32_t>(sessionId);
    e->Num7 = leg;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostSendReqTransferCallTimeout(std::uint32_t sessionId, std::int32_t leg)
{
    auto e = NewRecord(SIPLayerExEvent::EvtSendReqTransferCallTimeout);
    e->Num1 = static_cast<std::int32_t>(sessionId);
    e->Num7 = leg;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostSendReqTransferCallAccepted(std::uint32_t sessionId, std::int32_t leg)
{
    auto e = NewRecord(SIPLayerExEvent::EvtSendReqTransferCallAccepted);
    e->Num1 = static_cast<std::int32_t>(sessionId);
    e->Num7 = leg;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostSendReqTransferCallFailed(std::uint32_t sessionId, std::int32_t leg,
                                                           std::int32_t statusCode, const char* reasonPhrase)
{
    auto e = NewRecord(SIPLayerExEvent::EvtSendReqTransferCallFailed);
    e->Num1 = static_cast<std::int32_t>(sessionId);
    e->Num7 = leg;
    e->Num8 = statusCode;
    e->Text1 = reasonPhrase;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostSubscribeFailed(std::uint32_t subscribeId, std::int32_t statusCode,
                                                 const char* reasonPhrase)
{
    auto e = NewRecord(SIPLayerExEvent::EvtSubscribeFailed);
    e->Num1 = static_cast<std::int32_t>(subscribeId);
    e->Num2 = statusCode;
    e->Text1 = reasonPhrase;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostSubscribeSuccess(std::uint32_t subscribeId)
{
    auto e = NewRecord(SIPLayerExEvent::EvtSubscribeSuccess);
    e->Num1 = static_cast<std::int32_t>(subscribeId);
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostSendNotifyMsgSuccess(std::uint32_t notifyId)
{
    auto e = NewRecord(SIPLayerExEvent::EvtSendNotifyMsgSuccess);
    e->Num1 = static_cast<std::int32_t>(notifyId);
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostSendNotifyMsgFailed(std::uint32_t notifyId, std::int32_t statusCode,
                                                     const char* reasonPhrase)
{
    auto e = NewRecord(SIPLayerExEvent::EvtSendNotifyMsgFailed);
    e->Num1 = static_cast<std::int32_t>(notifyId);
    e->Num7 = statusCode;
    e->Text1 = reasonPhrase;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostServerMainStatus(std::int32_t value1, std::int32_t value2)
{
    auto e = NewRecord(SIPLayerExEvent::EvtServerMainStatus);
    e->Num1 = value1;
    e->Num2 = value2;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostQuorErrorLog(const char* sourceName, std::int32_t errorCode, const char* errorMsg)
{
    auto e = NewRecord(SIPLayerExEvent::EvtQuorErrorLog);
    e->Text1 = sourceName;
    e->Num1 = errorCode;
    e->Text2 = errorMsg;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostCallSessionErrorLog(std::uint32_t sessionId, std::int32_t leg, std::int32_t errorCode,
                                                     const char* errorMsg)
{
    auto e = NewRecord(SIPLayerExEvent::EvtCallSessionErrorLog);
    e->Num1 = static_cast<std::int32_t>(sessionId);
    e->Num7 = leg;
    e->Num8 = errorCode;
    e->Text1 = errorMsg;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostHoldCallSuccess(std::uint32_t sessionId, std::int32_t leg)
{
    auto e = NewRecord(SIPLayerExEvent::EvtHoldCallSuccess);
    e->Num1 = static_cast<std::int32_t>(sessionId);
    e->Num7 = leg;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostHoldCallTrying(std::uint32_t sessionId, std::int32_t leg)
{
    auto e = NewRecord(SIPLayerExEvent::EvtHoldCallTrying);
    e->Num1 = static_cast<std::int32_t>(sessionId);
    e->Num7 = leg;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostHoldCallFailed(std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode,
                                                const char* reasonPhrase)
{
    auto e = NewRecord(SIPLayerExEvent::EvtHoldCallFailed);
    e->Num1 = static_cast<std::int32_t>(sessionId);
    e->Num7 = leg;
    e->Num8 = statusCode;
    e->Text1 = reasonPhrase;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostHoldCallTimeout(std::uint32_t sessionId, std::int32_t leg)
{
    auto e = NewRecord(SIPLayerExEvent::EvtHoldCallTimeout);
    e->Num1 = static_cast<std::int32_t>(sessionId);
    e->Num7 = leg;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostUnHoldCallSuccess(std::uint32_t sessionId, std::int32_t leg)
{
    auto e = NewRecord(SIPLayerExEvent::EvtUnHoldCallSuccess);
    e->Num1 = static_cast<std::int32_t>(sessionId);
    e->Num7 = leg;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostUnHoldCallTrying(std::uint32_t sessionId, std::int32_t leg)
{
    auto e = NewRecord(SIPLayerExEvent::EvtUnHoldCallTrying);
    e->Num1 = static_cast<std::int32_t>(sessionId);
    e->Num7 = leg;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostUnHoldCallFailed(std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode,
                                                  const char* reasonPhrase)
{
    auto e = NewRecord(SIPLayerExEvent::EvtUnHoldCallFailed);
    e->Num1 = static_cast<std::int32_t>(sessionId);
    e->Num7 = leg;
    e->Num8 = statusCode;
    e->Text1 = reasonPhrase;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostUnHoldCallTimeout(std::uint32_t sessionId, std::int32_t leg)
{
    auto e = NewRecord(SIPLayerExEvent::EvtUnHoldCallTimeout);
    e->Num1 = static_cast<std::int32_t>(sessionId);
    e->Num7 = leg;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostAttackDetectedScanSIP(const char* reqMethod, const char* addrIP, std::int32_t addrPort,
                                                       std::int32_t addrType)
{
    auto e = NewRecord(SIPLayerExEvent::EvtAttackDetectedScanSIP);
    e->Text1 = reqMethod;
    e->Text2 = addrIP;
    e->Num7 = addrPort;
    e->Num8 = addrType;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostAttackDetectedFloodSIP(const char* addrIP, std::int32_t addrPort,
                                                        std::int32_t addrType)
{
    auto e = NewRecord(SIPLayerExEvent::EvtAttackDetectedFloodSIP);
    e->Text1 = addrIP;
    e->Num7 = addrPort;
    e->Num8 = addrType;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostAttackDetectedBruteForceSIP(const char* reqMethod, std::int32_t authFailureCount,
                                                             const char* addrIP, std::int32_t addrPort,
                                                             std::int32_t addrType)
{
    auto e = NewRecord(SIPLayerExEvent::EvtAttackDetectedBruteForceSIP);
    e->Text1 = reqMethod;
    e->Num7 = authFailureCount;
    e->Text2 = addrIP;
    e->Num8 = addrPort;
    e->Num9 = addrType;
    return Send(std::move(e));
}
