#include "telephony/CQuorSIPLayerExThreadUI.h"

#include <utility>

#include "telephony/CQuorSIPLayerExEventUI.h"

namespace {

// The thread object of the SIP-layer thread that runs the calling code.
thread_local CQuorSIPLayerExThreadUI* t_current = nullptr;

void StoreBool(void* result, bool value)
{
    if (result)
        *static_cast<std::uint8_t*>(result) = value ? 1 : 0;
}

void StoreInt(void* result, std::int32_t value)
{
    if (result)
        *static_cast<std::int32_t*>(result) = value;
}

void StoreText(void* result, const CQuorString& value)
{
    if (result)
        *static_cast<CQuorString*>(result) = value;
}

}   // namespace

CQuorSIPLayerExThreadUI::CQuorSIPLayerExThreadUI(MainFactory factory)
    : m_factory(std::move(factory)), m_anchor(std::make_shared<Anchor>())
{
    m_anchor->thread = this;
}

CQuorSIPLayerExThreadUI::~CQuorSIPLayerExThreadUI()
{
    {
        std::lock_guard lock(m_anchor->mutex);
        m_anchor->thread = nullptr;
    }
    Stop();
}

bool CQuorSIPLayerExThreadUI::Start()
{
    m_closing = false;
    return StartThreadEx(kThreadName, kStackSize, true);
}

void CQuorSIPLayerExThreadUI::Stop()
{
    m_running = false;
    // Raised before the quit: jobs the loop still holds are drained without
    // being run, so their callers get the failure value at once.
    m_closing = true;
    StopThread();
}

CQuorSIPLayerExThreadUI* CQuorSIPLayerExThreadUI::Current()
{
    return t_current;
}

void CQuorSIPLayerExThreadUI::OnThreadStart()
{
    if (m_factory)
        m_main = m_factory();
    m_hasMain = m_main != nullptr;
    t_current = this;
}

void CQuorSIPLayerExThreadUI::OnThreadEnd()
{
    m_hasMain = false;
    m_main.reset();
    t_current = nullptr;
}

// --- callback service

bool CQuorSIPLayerExThreadUI::RunCallback(bool deferred, SIPLayerExCallback callback, std::intptr_t value, void* data)
{
    auto record = std::make_unique<CSIPLayerExRequestData>();
    record->Callback = callback;
    record->CallbackValue = value;
    record->CallbackData = data;
    if (!deferred) {
        if (!PostCall(static_cast<int>(SIPLayerExRequest::ReqRunCallback), record.get(), 0, false, false))
            return false;
        record.release();
        return true;
    }
    CQuorSIPLayerExEventUI* events = m_events.load();
    if (!events)
        return false;
    auto anchor = std::make_unique<std::shared_ptr<Anchor>>(m_anchor);
    if (!events->PostRunCallback(&DeferredArrived, anchor.get(), record.get(), &DeferredDropped))
        return false;
    anchor.release();
    record.release();
    return true;
}

bool CQuorSIPLayerExThreadUI::RunCallbackHere(bool deferred, SIPLayerExCallback callback, std::intptr_t value,
                                              void* data)
{
    CQuorSIPLayerExThreadUI* self = Current();
    return self && self->RunCallback(deferred, callback, value, data);
}

void CQuorSIPLayerExThreadUI::DeferredArrived(void* anchor, void* record)
{
    // On the event window's thread, after the records queued ahead of it.
    std::unique_ptr<std::shared_ptr<Anchor>> a(static_cast<std::shared_ptr<Anchor>*>(anchor));
    std::unique_ptr<CSIPLayerExRequestData> r(static_cast<CSIPLayerExRequestData*>(record));
    std::lock_guard lock((*a)->mutex);
    CQuorSIPLayerExThreadUI* self = (*a)->thread;
    if (self && self->IsRunning() &&
        self->PostCall(static_cast<int>(SIPLayerExRequest::ReqRunCallback), r.get(), 0, false, false))
        r.release();
}

void CQuorSIPLayerExThreadUI::DeferredDropped(void* anchor, void* record)
{
    delete static_cast<std::shared_ptr<Anchor>*>(anchor);
    delete static_cast<CSIPLayerExRequestData*>(record);
}

// --- the thread side

void CQuorSIPLayerExThreadUI::OnCall(int id, void* p1, std::intptr_t p2)
{
    const auto code = static_cast<SIPLayerExRequest>(id);
    auto* r = static_cast<CSIPLayerExRequestData*>(p1);
    void* result = reinterpret_cast<void*>(p2);
    // Requests 147 and 185 own their heap record, run or not.
    std::unique_ptr<CSIPLayerExRequestData> owned;
    if (code == SIPLayerExRequest::ReqRunCallback || code == SIPLayerExRequest::ReqSendAudioData)
        owned.reset(r);
    ISIPLayerExRequests* m = m_main.get();
    if (m_closing || !m)
        return;
    switch (code) {
    case SIPLayerExRequest::ReqRunCallback:
        if (r && r->Callback && m_running)
            r->Callback(r->CallbackValue, r->CallbackData, r, result);
        return;
    case SIPLayerExRequest::ReqSendAudioData:
        if (r)
            m->SendAudioData(r->Id, r->Id2, r->Buffer);
        return;
    case SIPLayerExRequest::ReqCryptoMediaNONE:
        m->CryptoMediaNONE(p1 != nullptr);
        return;
    case SIPLayerExRequest::ReqCryptoMediaSDP:
        m->CryptoMediaSDP(p1 != nullptr);
        return;
    case SIPLayerExRequest::ReqSetRecordFormat:
        StoreBool(result, m->SetRecordFormat(static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(p1))));
        return;
    default:
        Dispatch(m, code, r, result);
        return;
    }
}

void CQuorSIPLayerExThreadUI::Dispatch(ISIPLayerExRequests* m, SIPLayerExRequest code, CSIPLayerExRequestData* r,
                                       void* result)
{
#define QUOR_TELE_HAS_FIELDS(...) (false __VA_OPT__(|| true))
#define QUOR_TELE_ANSWER_Bool(call) StoreBool(result, call)
#define QUOR_TELE_ANSWER_Int(call) StoreInt(result, call)
#define QUOR_TELE_ANSWER_Text(call) StoreText(result, call)
#define QUOR_TELE_ANSWER_RecBool(call) r->BoolResult = (call) ? 1 : 0
#define QUOR_TELE_ANSWER_RecInt(call) r->IntResult = call
#define QUOR_TELE_ANSWER_RecText(call) r->TextResult = call
#define QUOR_TELE_ANSWER_None(call) call
#define QUOR_TELE_DISPATCH(name, code, answer, params, fields)                                                        \
    case SIPLayerExRequest::Req##name:                                                                                 \
        if (QUOR_TELE_HAS_FIELDS fields && !r)                                                                         \
            break;                                                                                                     \
        QUOR_TELE_ANSWER_##answer(QuorEventFields::Deliver(*m, &ISIPLayerExRequests::name, std::tie fields));          \
        break;
    switch (code) {
        QUOR_SIP_LAYER_REQUESTS(QUOR_TELE_DISPATCH)
    case SIPLayerExRequest::ReqCloseNetworkUDP:
        m->CloseNetwork(0);
        break;
    case SIPLayerExRequest::ReqCloseNetworkTCP:
        m->CloseNetwork(1);
        break;
    case SIPLayerExRequest::ReqCloseNetworkTLS:
        m->CloseNetwork(2);
        break;
    default:
        // Not a request of this layer: the result location stays as it is.
        break;
    }
#undef QUOR_TELE_DISPATCH
#undef QUOR_TELE_ANSWER_None
#undef QUOR_TELE_ANSWER_RecText
#undef QUOR_TELE_ANSWER_RecInt
#undef QUOR_TELE_ANSWER_RecBool
#undef QUOR_TELE_ANSWER_Text
#undef QUOR_TELE_ANSWER_Int
#undef QUOR_TELE_ANSWER_Bool
#undef QUOR_TELE_HAS_FIELDS
}

// --- the caller side

bool CQuorSIPLayerExThreadUI::Send(SIPLayerExRequest code, CSIPLayerExRequestData* record, void* result, bool queued)
{
    return PostCall(static_cast<int>(code), record, reinterpret_cast<std::intptr_t>(result), true, queued);
}

bool CQuorSIPLayerExThreadUI::SendBool(SIPLayerExRequest code, CSIPLayerExRequestData* record, bool queued)
{
    std::uint8_t result = 0;
    return Send(code, record, &result, queued) && result != 0;
}

std::int32_t CQuorSIPLayerExThreadUI::SendInt(SIPLayerExRequest code, CSIPLayerExRequestData* record, bool queued)
{
    std::int32_t result = -1;
    return Send(code, record, &result, queued) ? result : -1;
}

CQuorString CQuorSIPLayerExThreadUI::SendText(SIPLayerExRequest code, CSIPLayerExRequestData* record, bool queued)
{
    CQuorString result;
    return Send(code, record, &result, queued) ? result : CQuorString();
}

bool CQuorSIPLayerExThreadUI::Initialize(const char* domainRealm, void* sink)
{
    CSIPLayerExRequestData r;
    r.Text1 = domainRealm;
    r.Sink = sink;
    const bool ok = SendBool(SIPLayerExRequest::ReqInitialize, &r, false);
    if (ok)
        m_running = true;
    return ok;
}

void CQuorSIPLayerExThreadUI::UnInitialize()
{
    // Down first: a deferred callback that arrives while the layer is torn
    // down is freed, not run.
    m_running = false;
    Send(SIPLayerExRequest::ReqUnInitialize, nullptr, nullptr, false);
}

std::int32_t CQuorSIPLayerExThreadUI::GetLayerLastError()
{
    std::int32_t result = 0;
    return Send(SIPLayerExRequest::ReqGetLastError, nullptr, &result, false) ? result : 0;
}

bool CQuorSIPLayerExThreadUI::CryptoMediaNONE(bool forced)
{
    return PostCall(static_cast<int>(SIPLayerExRequest::ReqCryptoMediaNONE),
                    reinterpret_cast<void*>(static_cast<std::intptr_t>(forced ? 1 : 0)), 0, false, false);
}

bool CQuorSIPLayerExThreadUI::CryptoMediaSDP(bool forced)
{
    return PostCall(static_cast<int>(SIPLayerExRequest::ReqCryptoMediaSDP),
                    reinterpret_cast<void*>(static_cast<std::intptr_t>(forced ? 1 : 0)), 0, false, false);
}

bool CQuorSIPLayerExThreadUI::CloseNetworkUDP()
{
    return Send(SIPLayerExRequest::ReqCloseNetworkUDP, nullptr, nullptr, false);
}

bool CQuorSIPLayerExThreadUI::CloseNetworkTCP()
{
    return Send(SIPLayerExRequest::ReqCloseNetworkTCP, nullptr, nullptr, false);
}

bool CQuorSIPLayerExThreadUI::CloseNetworkTLS()
{
    return Send(SIPLayerExRequest::ReqCloseNetworkTLS, nullptr, nullptr, false);
}

bool CQuorSIPLayerExThreadUI::AddUser(const char* userName, const char* password, const char* audioCodecList)
{
    CSIPLayerExRequestData r;
    r.Text1 = userName;
    r.Text2 = password;
    r.Text3 = audioCodecList;
    return SendBool(SIPLayerExRequest::ReqAddUser, &r, false);
}

void CQuorSIPLayerExThreadUI::RemoveUser(const char* userName)
{
    CSIPLayerExRequestData r;
    r.Text1 = userName;
    Send(SIPLayerExRequest::ReqRemoveUser, &r, nullptr, false);
}

bool CQuorSIPLayerExThreadUI::RegisterUserExpiry(std::int32_t expiry)
{
    CSIPLayerExRequestData r;
    r.Num1 = expiry;
    return SendBool(SIPLayerExRequest::ReqRegisterUserExpiry, &r, false);
}

bool CQuorSIPLayerExThreadUI::AcceptRegister(std::uint32_t regId)
{
    CSIPLayerExRequestData r;
    r.Id = regId;
    return SendBool(SIPLayerExRequest::ReqAcceptRegister, &r, true);
}

bool CQuorSIPLayerExThreadUI::RejectRegister(std::uint32_t regId, std::int32_t statusCode, const char* reasonPhrase)
{
    CSIPLayerExRequestData r;
    r.Id = regId;
    r.Id2 = statusCode;
    r.Text2 = reasonPhrase;
    return SendBool(SIPLayerExRequest::ReqRejectRegister, &r, true);
}

bool CQuorSIPLayerExThreadUI::AuthRegister(std::uint32_t regId)
{
    CSIPLayerExRequestData r;
    r.Id = regId;
    return SendBool(SIPLayerExRequest::ReqAuthRegister, &r, true);
}

bool CQuorSIPLayerExThreadUI::AddLine(const char* lineName, std::int32_t lineType, const char* displayName,
                                      const char* userName, const char* authLogin, const char* authPwd,
                                      const char* domainRealm, const char* serverAddr, std::int32_t serverPort,
                                      const char* audioCodecList)
{
    CSIPLayerExRequestData r;
    r.Text1 = lineName;
    r.Num1 = lineType;
    r.Text2 = displayName;
    r.Text3 = userName;
    r.Text4 = authLogin;
    r.Text5 = authPwd;
    r.Text6 = domainRealm;
    r.Text7 = serverAddr;
    r.Num2 = serverPort;
    r.Num3 = -1;
    r.Text9 = audioCodecList;
    return SendBool(SIPLayerExRequest::ReqAddLine, &r, false);
}

void CQuorSIPLayerExThreadUI::RemoveLine(const char* lineName)
{
    CSIPLayerExRequestData r;
    r.Text1 = lineName;
    Send(SIPLayerExRequest::ReqRemoveLine, &r, nullptr, false);
}

bool CQuorSIPLayerExThreadUI::RegisterLine(const char* lineName, std::int32_t expire)
{
    CSIPLayerExRequestData r;
    r.Text1 = lineName;
    r.Num1 = expire;
    return SendBool(SIPLayerExRequest::ReqRegisterLine, &r, false);
}

bool CQuorSIPLayerExThreadUI::UnRegisterLine(const char* lineName)
{
    CSIPLayerExRequestData r;
    r.Text1 = lineName;
    return SendBool(SIPLayerExRequest::ReqUnRegisterLine, &r, false);
}

bool CQuorSIPLayerExThreadUI::AcceptCallSession(std::uint32_t sessionId, const char* callerName, const char* callerId,
                                                const char* dialNo, std::int32_t toPeerType, const char* toPeerName,
                                                std::int32_t timeout, const char* pipeName)
{
    CSIPLayerExRequestData r;
    r.Id = sessionId;
    r.Text1 = callerName;
    r.Text2 = callerId;
    r.Text3 = dialNo;
    r.Num1 = toPeerType;
    r.Text4 = toPeerName;
    r.Id2 = timeout;
    r.Text5 = pipeName;
    return SendBool(SIPLayerExRequest::ReqAcceptCallSession, &r, true);
}

bool CQuorSIPLayerExThreadUI::RejectCallSession(std::uint32_t sessionId, std::int32_t statusCode,
                                                const char* reasonPhrase)
{
    CSIPLayerExRequestData r;
    r.Id = sessionId;
    r.Id2 = statusCode;
    r.Text1 = reasonPhrase;
    return SendBool(SIPLayerExRequest::ReqRejectCallSession, &r, true);
}

bool CQuorSIPLayerExThreadUI::CloseCallSession(std::uint32_t sessionId)
{
    CSIPLayerExRequestData r;
    r.Id = sessionId;
    r.Id2 = kCloseReasonApplication;
    return SendBool(SIPLayerExRequest::ReqCloseCallSession, &r, true);
}

std::int32_t CQuorSIPLayerExThreadUI::DialCallSession(const char* callerName, const char* callerId, const char* dialNo,
                                                      std::int32_t toPeerType, const char* toPeerName,
                                                      std::uint32_t timeout)
{
    CSIPLayerExRequestData r;
    r.Text1 = callerName;
    r.Text2 = callerId;
    r.Text3 = dialNo;
    r.Num1 = toPeerType;
    r.Text4 = toPeerName;
    r.Id = timeout;
    return SendInt(SIPLayerExRequest::ReqDialCallSession, &r, true);
}

bool CQuorSIPLayerExThreadUI::AcceptTransferCall(std::uint32_t sessionId, const char* dialNo, std::int32_t toPeerType,
                                                 const char* toPeerName)
{
    CSIPLayerExRequestData r;
    r.Id = sessionId;
    r.Text3 = dialNo;
    r.Num1 = toPeerType;
    r.Text4 = toPeerName;
    return SendBool(SIPLayerExRequest::ReqAcceptTransferCall, &r, false);
}

bool CQuorSIPLayerExThreadUI::AcceptTransferCallConsult(std::uint32_t sessionId, std::int32_t otherSessionId)
{
    CSIPLayerExRequestData r;
    r.Id = sessionId;
    r.Id2 = otherSessionId;
    return SendBool(SIPLayerExRequest::ReqAcceptTransferCallConsult, &r, false);
}

void CQuorSIPLayerExThreadUI::RejectTransferCall(std::uint32_t sessionId)
{
    CSIPLayerExRequestData r;
    r.Id = sessionId;
    Send(SIPLayerExRequest::ReqRejectTransferCall, &r, nullptr, false);
}

bool CQuorSIPLayerExThreadUI::AcceptChatMessage(std::uint32_t chatMsgId, std::int32_t toPeerType,
                                                const char* toPeerName)
{
    CSIPLayerExRequestData r;
    r.Id = chatMsgId;
    r.Num1 = toPeerType;
    r.Text1 = toPeerName;
    return SendBool(SIPLayerExRequest::ReqAcceptChatMessage, &r, false);
}

void CQuorSIPLayerExThreadUI::RejectChatMessage(std::uint32_t chatMsgId, std::int32_t statusCode,
                                                const char* reasonPhrase)
{
    CSIPLayerExRequestData r;
    r.Id = chatMsgId;
    r.Id2 = statusCode;
    r.Text1 = reasonPhrase;
    Send(SIPLayerExRequest::ReqRejectChatMessage, &r, nullptr, false);
}

bool CQuorSIPLayerExThreadUI::AudioSessionLost(bool enable, std::uint32_t timeout)
{
    CSIPLayerExRequestData r;
    r.Flag1 = enable ? 1 : 0;
    r.Id = timeout;
    return SendBool(SIPLayerExRequest::ReqAudioSessionLost, &r, false);
}

bool CQuorSIPLayerExThreadUI::SetUserAgentName(const char* name)
{
    CSIPLayerExRequestData r;
    r.Text1 = name;
    return SendBool(SIPLayerExRequest::ReqSetUserAgentName, &r, false);
}

CQuorString CQuorSIPLayerExThreadUI::GetUserAgentName()
{
    return SendText(SIPLayerExRequest::ReqGetUserAgentName, nullptr, false);
}

bool CQuorSIPLayerExThreadUI::SetSessionNameSDP(const char* name)
{
    CSIPLayerExRequestData r;
    r.Text1 = name;
    return SendBool(SIPLayerExRequest::ReqSetSessionNameSDP, &r, false);
}

CQuorString CQuorSIPLayerExThreadUI::GetSessionNameSDP()
{
    return SendText(SIPLayerExRequest::ReqGetSessionNameSDP, nullptr, false);
}

bool CQuorSIPLayerExThreadUI::SendDigitDTMF(std::uint32_t sessionId, std::int32_t leg, std::int32_t typeDTMF,
                                            std::int32_t digit)
{
    CSIPLayerExRequestData r;
    r.Id = sessionId;
    r.Id2 = leg;
    r.Num1 = typeDTMF;
    r.Num2 = digit;
    return SendBool(SIPLayerExRequest::ReqSendDigitDTMF, &r, false);
}

bool CQuorSIPLayerExThreadUI::DetectDigitDTMF(std::uint32_t sessionId, std::int32_t leg, std::int32_t typeDTMF,
                                              bool enable, std::int32_t milliSecTimeout)
{
    CSIPLayerExRequestData r;
    r.Id = sessionId;
    r.Id2 = leg;
    r.Num1 = typeDTMF;
    r.Flag1 = enable ? 1 : 0;
    r.Num2 = milliSecTimeout;
    return SendBool(SIPLayerExRequest::ReqDetectDigitDTMF, &r, false);
}

bool CQuorSIPLayerExThreadUI::CallSessionSendStatusResponse(std::uint32_t sessionId, std::int32_t statusCode,
                                                            const char* reasonPhrase, const char* contactURI)
{
    CSIPLayerExRequestData r;
    r.Id = sessionId;
    r.Id2 = statusCode;
    r.Text1 = reasonPhrase;
    r.Text2 = contactURI;
    return SendBool(SIPLayerExRequest::ReqCallSessionSendStatusResponse, &r, true);
}

bool CQuorSIPLayerExThreadUI::SetNetworkMediaRTP(const char* listenIP, std::uint32_t listenStartPort)
{
    CSIPLayerExRequestData r;
    r.Text1 = listenIP;
    r.Id = listenStartPort;
    return SendBool(SIPLayerExRequest::ReqSetNetworkMediaRTP, &r, false);
}

bool CQuorSIPLayerExThreadUI::SetListenPortRangeRTP(std::uint32_t listenStartPort, std::int32_t listenEndPort)
{
    CSIPLayerExRequestData r;
    r.Id = listenStartPort;
    r.Id2 = listenEndPort;
    return SendBool(SIPLayerExRequest::ReqSetListenPortRangeRTP, &r, false);
}

std::int32_t CQuorSIPLayerExThreadUI::SendChatMessageText(const char* msgFrom, const char* msgTo, const char* msgText,
                                                          std::int32_t toPeerType, const char* toPeerName)
{
    CSIPLayerExRequestData r;
    r.Flag1 = 1;
    r.Flag2 = 0;
    r.Text1 = msgFrom;
    r.Text2 = msgTo;
    r.Text3 = msgText;
    r.Num1 = toPeerType;
    r.Text4 = toPeerName;
    return SendInt(SIPLayerExRequest::ReqSendChatMessageText, &r, false);
}

bool CQuorSIPLayerExThreadUI::CallSessionMuteVoice(std::uint32_t sessionId, std::int32_t leg, bool listen, bool speak)
{
    CSIPLayerExRequestData r;
    r.Id = sessionId;
    r.Id2 = leg;
    r.Flag1 = listen ? 1 : 0;
    r.Flag2 = speak ? 1 : 0;
    return Send(SIPLayerExRequest::ReqCallSessionMuteVoice, &r, nullptr, false) && r.BoolResult != 0;
}

bool CQuorSIPLayerExThreadUI::ConnectToServerREC(std::uint32_t sessionId, std::int32_t leg, const char* callerName,
                                                 const char* callerId, const char* dialNo, std::int32_t toPeerType,
                                                 const char* toPeerName, std::int32_t timeout)
{
    CSIPLayerExRequestData r;
    r.Id = sessionId;
    r.Id2 = leg;
    r.Text1 = callerName;
    r.Text2 = callerId;
    r.Text3 = dialNo;
    r.Num4 = toPeerType;
    r.Text4 = toPeerName;
    r.Num5 = timeout;
    return Send(SIPLayerExRequest::ReqConnectToServerREC, &r, nullptr, false) && r.BoolResult != 0;
}

bool CQuorSIPLayerExThreadUI::SetExtDataREC(std::uint32_t sessionId, std::int32_t leg, const char* extData)
{
    CSIPLayerExRequestData r;
    r.Id = sessionId;
    r.Id2 = leg;
    r.Text1 = extData;
    return Send(SIPLayerExRequest::ReqSetExtDataREC, &r, nullptr, false) && r.BoolResult != 0;
}

CQuorString CQuorSIPLayerExThreadUI::GetUserAgentNameCall(std::uint32_t sessionId, std::int32_t leg)
{
    CSIPLayerExRequestData r;
    r.Id = sessionId;
    r.Id2 = leg;
    return Send(SIPLayerExRequest::ReqGetUserAgentNameCall, &r, nullptr, false) ? r.TextResult : CQuorString();
}

bool CQuorSIPLayerExThreadUI::SendReqTransferCallBlind(std::uint32_t sessionId, std::int32_t leg,
                                                       const char* toUserName)
{
    CSIPLayerExRequestData r;
    r.Id = sessionId;
    r.Id2 = leg;
    r.Text1 = toUserName;
    return Send(SIPLayerExRequest::ReqSendReqTransferCallBlind, &r, nullptr, false) && r.BoolResult != 0;
}

bool CQuorSIPLayerExThreadUI::SendReqTransferCallConsult(std::uint32_t sessionId, std::int32_t leg,
                                                         std::int32_t toSessionId, std::int32_t toLeg)
{
    CSIPLayerExRequestData r;
    r.Id = sessionId;
    r.Id2 = leg;
    r.Num4 = toSessionId;
    r.Num5 = toLeg;
    return Send(SIPLayerExRequest::ReqSendReqTransferCallConsult, &r, nullptr, false) && r.BoolResult != 0;
}

bool CQuorSIPLayerExThreadUI::AddNetworkRouteSIP(const char* assignedIP, const char* routerIP)
{
    CSIPLayerExRequestData r;
    r.Text1 = assignedIP;
    r.Text2 = routerIP;
    return SendBool(SIPLayerExRequest::ReqAddNetworkRouteSIP, &r, false);
}

bool CQuorSIPLayerExThreadUI::AddNetworkRouteRTP(const char* assignedIP, const char* routerIP)
{
    CSIPLayerExRequestData r;
    r.Text1 = assignedIP;
    r.Text2 = routerIP;
    return SendBool(SIPLayerExRequest::ReqAddNetworkRouteRTP, &r, false);
}

bool CQuorSIPLayerExThreadUI::OpenNetworkUDP(const char* listenIP, std::int32_t listenPort)
{
    CSIPLayerExRequestData r;
    r.Text1 = listenIP;
    r.Num1 = listenPort;
    return SendBool(SIPLayerExRequest::ReqOpenNetworkUDP, &r, false);
}

bool CQuorSIPLayerExThreadUI::OpenNetworkTCP(const char* listenIP, std::int32_t listenPort)
{
    CSIPLayerExRequestData r;
    r.Text1 = listenIP;
    r.Num1 = listenPort;
    return SendBool(SIPLayerExRequest::ReqOpenNetworkTCP, &r, false);
}

bool CQuorSIPLayerExThreadUI::OpenNetworkTLS(const char* listenIP, std::int32_t listenPort, const char* certPEM)
{
    CSIPLayerExRequestData r;
    r.Text1 = listenIP;
    r.Num1 = listenPort;
    r.Text2 = certPEM;
    return SendBool(SIPLayerExRequest::ReqOpenNetworkTLS, &r, false);
}

bool CQuorSIPLayerExThreadUI::MuteCallServerREC(std::uint32_t sessionId, std::int32_t leg, std::int32_t muteType)
{
    CSIPLayerExRequestData r;
    r.Id = sessionId;
    r.Id2 = leg;
    r.Num1 = muteType;
    return Send(SIPLayerExRequest::ReqMuteCallServerREC, &r, nullptr, false) && r.BoolResult != 0;
}

bool CQuorSIPLayerExThreadUI::AttachRegister(std::uint32_t regId, const char* userName)
{
    CSIPLayerExRequestData r;
    r.Id = regId;
    r.Text1 = userName;
    return SendBool(SIPLayerExRequest::ReqAttachRegister, &r, true);
}

bool CQuorSIPLayerExThreadUI::AttackDetectScanSIP(const char* domainName)
{
    CSIPLayerExRequestData r;
    r.Text1 = domainName;
    return Send(SIPLayerExRequest::ReqAttackDetectScanSIP, &r, nullptr, false) && r.BoolResult != 0;
}

bool CQuorSIPLayerExThreadUI::AttackDetectFloodSIP(std::int32_t reqRecvLimit)
{
    CSIPLayerExRequestData r;
    r.Num1 = reqRecvLimit;
    return Send(SIPLayerExRequest::ReqAttackDetectFloodSIP, &r, nullptr, false) && r.BoolResult != 0;
}

bool CQuorSIPLayerExThreadUI::AttackDetectBruteForceSIP(std::int32_t failureCount, std::int32_t failureInterval)
{
    CSIPLayerExRequestData r;
    r.Num1 = failureCount;
    r.Num2 = failureInterval;
    return Send(SIPLayerExRequest::ReqAttackDetectBruteForceSIP, &r, nullptr, false) && r.BoolResult != 0;
}
