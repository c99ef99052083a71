#include "sip/server/CQuorServerEventSIP.h"

#include "sip/server/CQuorServerEventNodesSIP.h"

using Node = CQuorRunnableNodeUI;

namespace {

template <class N>
N& As(Node* node)
{
    return static_cast<N&>(*node);
}

}  // namespace

CQuorServerEventSIP::~CQuorServerEventSIP()
{
    DetachThread();
}

bool CQuorServerEventSIP::StartEvents()
{
    return AttachThread();
}

void CQuorServerEventSIP::StopEvents()
{
    DetachThread();
}

void CQuorServerEventSIP::OnRun(int id, void* p1, std::intptr_t p2, Node* payload)
{
    (void)p1, (void)p2;
    RunPostedCallback(id, payload);
}

void CQuorServerEventSIP::RunPostedCallback(int jobId, Node* payload)
{
    if (jobId != CQuorServerEventRecordSIP::kJobCode || !payload)
        return;
    auto& record = static_cast<CQuorServerEventRecordSIP&>(*payload);
    if (record.jobCode != CQuorServerEventRecordSIP::kJobCode || !record.callback)
        return;
    record.callback(*this, record.value, record.node.get());
}

bool CQuorServerEventSIP::PostOrdinary(CQuorServerEventCallbackSIP callback, std::uint32_t value,
                                       std::unique_ptr<Node> node)
{
    return PostRecord(callback, value, std::move(node), false);
}

bool CQuorServerEventSIP::PostDirect(CQuorServerEventCallbackSIP callback, std::uint32_t value,
                                     std::unique_ptr<Node> node)
{
    return PostRecord(callback, value, std::move(node), true);
}

bool CQuorServerEventSIP::PostRecord(CQuorServerEventCallbackSIP callback, std::uint32_t value,
                                     std::unique_ptr<Node> node, bool direct)
{
    auto record = std::make_unique<CQuorServerEventRecordSIP>(callback, value, std::move(node));
    if (direct) {
        if (PostQueued(CQuorServerEventRecordSIP::kJobCode, nullptr, 0, record.get())) {
            record.release();                    // the framework's now
            return true;
        }
        // A receiver without the locked queue refuses every direct post
        // alike, so the direct events keep their order on the message queue.
    }
    if (Post(CQuorServerEventRecordSIP::kJobCode, nullptr, 0, record.get())) {
        record.release();
        return true;
    }
    return false;
}

// --- registrar (direct)

void CQuorServerEventSIP::PostRegisterUser(const char* userName, const char* domain, const char* userAgent,
                                           const char* fromIP, int fromPort, std::uint32_t regId)
{
    auto n = std::make_unique<CQuorEventClientRegister>();
    n->userName = userName;
    n->domain = domain;
    n->userAgent = userAgent;
    n->sourceIP = fromIP;
    n->sourcePort = fromPort;
    n->regId = regId;
    PostDirect(
        [](CQuorServerEventSIP& e, std::uint32_t, Node* p) {
            auto& n = As<CQuorEventClientRegister>(p);
            e.OnRegisterUser(n.userName, n.domain, n.userAgent, n.sourceIP, n.sourcePort, n.regId);
        },
        0, std::move(n));
}

void CQuorServerEventSIP::PostRegisterUserSuccess(const char* userName, const char* fromIP, int fromPort,
                                                  std::uint32_t regId)
{
    auto n = std::make_unique<CQuorEventClientRegisterSuccess>();
    n->userName = userName;
    n->sourceIP = fromIP;
    n->sourcePort = fromPort;
    n->regId = regId;
    PostDirect(
        [](CQuorServerEventSIP& e, std::uint32_t, Node* p) {
            auto& n = As<CQuorEventClientRegisterSuccess>(p);
            e.OnRegisterUserSuccess(n.userName, n.sourceIP, n.sourcePort, n.regId);
        },
        0, std::move(n));
}

void CQuorServerEventSIP::PostRegisterUserFailed(const char* userName, const char* fromIP, int fromPort,
                                                 std::uint32_t regId, int flag)
{
    auto n = std::make_unique<CQuorEventClientRegisterFailed>();
    n->userName = userName;
    n->sourceIP = fromIP;
    n->sourcePort = fromPort;
    n->regId = regId;
    n->flag = static_cast<std::uint8_t>(flag);
    PostDirect(
        [](CQuorServerEventSIP& e, std::uint32_t, Node* p) {
            auto& n = As<CQuorEventClientRegisterFailed>(p);
            e.OnRegisterUserFailed(n.userName, n.sourceIP, n.sourcePort, n.regId, n.flag);
        },
        0, std::move(n));
}

void CQuorServerEventSIP::PostUnRegisterUser(const char* userName, int flag)
{
    auto n = std::make_unique<CQuorEventClientUnRegister>();
    n->userName = userName;
    n->flag = static_cast<std::uint8_t>(flag);
    PostDirect(
        [](CQuorServerEventSIP& e, std::uint32_t, Node* p) {
            auto& n = As<CQuorEventClientUnRegister>(p);
            e.OnUnRegisterUser(n.userName, n.flag);
        },
        0, std::move(n));
}

// --- line registrations (ordinary)

void CQuorServerEventSIP::PostLineRegisterTrying(std::uint32_t lineId)
{
    PostOrdinary([](CQuorServerEventSIP& e, std::uint32_t v, Node*) { e.OnLineRegisterTrying(v); }, lineId, nullptr);
}

void CQuorServerEventSIP::PostLineRegisterFailed(std::uint32_t lineId, int statusCode, const char* reasonPhrase)
{
    auto n = std::make_unique<CQuorEventLineStatus>();
    n->lineId = lineId;
    n->statusCode = statusCode;
    n->reason = reasonPhrase;
    PostOrdinary(
        [](CQuorServerEventSIP& e, std::uint32_t, Node* p) {
            auto& n = As<CQuorEventLineStatus>(p);
            e.OnLineRegisterFailed(n.lineId, n.statusCode, n.reason);
        },
        0, std::move(n));
}

void CQuorServerEventSIP::PostLineRegisterSuccess(std::uint32_t lineId)
{
    PostOrdinary([](CQuorServerEventSIP& e, std::uint32_t v, Node*) { e.OnLineRegisterSuccess(v); }, lineId, nullptr);
}

void CQuorServerEventSIP::PostLineUnRegisterTrying(std::uint32_t lineId)
{
    PostOrdinary([](CQuorServerEventSIP& e, std::uint32_t v, Node*) { e.OnLineUnRegisterTrying(v); }, lineId, nullptr);
}

void CQuorServerEventSIP::PostLineUnRegisterFailed(std::uint32_t lineId, int statusCode, const char* reasonPhrase)
{
    auto n = std::make_unique<CQuorEventLineStatus>();
    n->lineId = lineId;
    n->statusCode = statusCode;
    n->reason = reasonPhrase;
    PostOrdinary(
        [](CQuorServerEventSIP& e, std::uint32_t, Node* p) {
            auto& n = As<CQuorEventLineStatus>(p);
            e.OnLineUnRegisterFailed(n.lineId, n.statusCode, n.reason);
        },
        0, std::move(n));
}

void CQuorServerEventSIP::PostLineUnRegisterSuccess(std::uint32_t lineId)
{
    PostOrdinary([](CQuorServerEventSIP& e, std::uint32_t v, Node*) { e.OnLineUnRegisterSuccess(v); }, lineId, nullptr);
}

// --- the main road of a call (direct)

namespace {

std::unique_ptr<CQuorEventIncomingCall> IncomingCallNode(std::uint32_t callId, std::int32_t lineId,
                                                         const char* userName, const char* callerName,
                                                         const char* callerUser, const char* calledUser,
                                                         const char* fromUri, const char* toUri,
                                                         const char* userAgent, const char* fromIP, int fromPort,
                                                         int remoteCrypto)
{
    auto n = std::make_unique<CQuorEventIncomingCall>();
    n->callId = callId;
    n->lineId = lineId;
    n->userName = userName;
    n->callerName = callerName;
    n->callerUser = callerUser;
    n->calledUser = calledUser;
    n->fromUri = fromUri;
    n->toUri = toUri;
    n->userAgent = userAgent;
    n->sourceIP = fromIP;
    n->sourcePort = fromPort;
    n->remoteCrypto = remoteCrypto;
    return n;
}

}  // namespace

void CQuorServerEventSIP::PostIncomingCallLine(std::uint32_t callId, std::uint32_t lineId, const char* callerName,
                                               const char* callerUser, const char* calledUser, const char* fromUri,
                                               const char* toUri, const char* userAgent, const char* fromIP,
                                               int fromPort, int remoteCrypto)
{
    PostDirect(
        [](CQuorServerEventSIP& e, std::uint32_t, Node* p) {
            auto& n = As<CQuorEventIncomingCall>(p);
            e.OnIncomingCallLine(n.callId, static_cast<std::uint32_t>(n.lineId), n.callerName, n.callerUser,
                                 n.calledUser, n.fromUri, n.toUri, n.userAgent, n.sourceIP, n.sourcePort,
                                 n.remoteCrypto);
        },
        0,
        IncomingCallNode(callId, static_cast<std::int32_t>(lineId), nullptr, callerName, callerUser, calledUser,
                         fromUri, toUri, userAgent, fromIP, fromPort, remoteCrypto));
}

void CQuorServerEventSIP::PostIncomingCallUser(std::uint32_t callId, const char* userName, const char* callerName,
                                               const char* callerUser, const char* calledUser, const char* fromUri,
                                               const char* toUri, const char* userAgent, const char* fromIP,
                                               int fromPort, int remoteCrypto)
{
    PostDirect(
        [](CQuorServerEventSIP& e, std::uint32_t, Node* p) {
            auto& n = As<CQuorEventIncomingCall>(p);
            e.OnIncomingCallUser(n.callId, n.userName, n.callerName, n.callerUser, n.calledUser, n.fromUri, n.toUri,
                                 n.userAgent, n.sourceIP, n.sourcePort, n.remoteCrypto);
        },
        0,
        IncomingCallNode(callId, -1, userName, callerName, callerUser, calledUser, fromUri, toUri, userAgent, fromIP,
                         fromPort, remoteCrypto));
}

void CQuorServerEventSIP::PostCallCancelled(std::uint32_t callId)
{
    PostDirect([](CQuorServerEventSIP& e, std::uint32_t v, Node*) { e.OnCallCancelled(v); }, callId, nullptr);
}

void CQuorServerEventSIP::PostDialCallConnected(std::uint32_t callId)
{
    PostDirect([](CQuorServerEventSIP& e, std::uint32_t v, Node*) { e.OnDialCallConnected(v); }, callId, nullptr);
}

void CQuorServerEventSIP::PostCallConnected(std::uint32_t callId)
{
    PostDirect([](CQuorServerEventSIP& e, std::uint32_t v, Node*) { e.OnCallConnected(v); }, callId, nullptr);
}

void CQuorServerEventSIP::PostCallConnecting(std::uint32_t callId, int statusCode, const char* reasonPhrase)
{
    auto n = std::make_unique<CQuorEventCallStatus>();
    n->callId = callId;
    n->statusCode = statusCode;
    n->reason = reasonPhrase;
    PostDirect(
        [](CQuorServerEventSIP& e, std::uint32_t, Node* p) {
            auto& n = As<CQuorEventCallStatus>(p);
            e.OnCallConnecting(n.callId, n.statusCode, n.reason);
        },
        0, std::move(n));
}

void CQuorServerEventSIP::PostCallFailed(std::uint32_t callId, int statusCode, const char* reasonPhrase,
                                         const char* contact)
{
    auto n = std::make_unique<CQuorEventCallStatus>();
    n->callId = callId;
    n->statusCode = statusCode;
    n->reason = reasonPhrase;
    n->contact = contact;
    PostDirect(
        [](CQuorServerEventSIP& e, std::uint32_t, Node* p) {
            auto& n = As<CQuorEventCallStatus>(p);
            e.OnCallFailed(n.callId, n.statusCode, n.reason, n.contact);
        },
        0, std::move(n));
}

void CQuorServerEventSIP::PostPlayWaveDone(std::uint32_t waveId, std::uint32_t callId)
{
    auto n = std::make_unique<CQuorEventPlayWaveDone>();
    n->waveId = waveId;
    n->callId = callId;
    PostDirect(
        [](CQuorServerEventSIP& e, std::uint32_t, Node* p) {
            auto& n = As<CQuorEventPlayWaveDone>(p);
            e.OnPlayWaveDone(n.waveId, n.callId);
        },
        0, std::move(n));
}

void CQuorServerEventSIP::PostDetectedDigitDTMF(std::uint32_t callId, int digit, int type, bool flag)
{
    auto n = std::make_unique<CQuorEventDetectedDigitDTMF>();
    n->callId = callId;
    n->digit = digit;
    n->type = type;
    n->flag = flag ? 1 : 0;
    PostDirect(
        [](CQuorServerEventSIP& e, std::uint32_t, Node* p) {
            auto& n = As<CQuorEventDetectedDigitDTMF>(p);
            e.OnDetectedDigitDTMF(n.callId, n.digit, n.type, n.flag != 0);
        },
        0, std::move(n));
}

void CQuorServerEventSIP::PostCallHangup(std::uint32_t callId)
{
    PostDirect([](CQuorServerEventSIP& e, std::uint32_t v, Node*) { e.OnCallHangup(v); }, callId, nullptr);
}

void CQuorServerEventSIP::PostRecordedWave(std::uint32_t callId, const CQuorDataBlock& wav)
{
    auto n = std::make_unique<CQuorEventRecordedWaveREC>();
    n->callId = callId;
    n->image = wav;
    PostDirect(
        [](CQuorServerEventSIP& e, std::uint32_t, Node* p) {
            auto& n = As<CQuorEventRecordedWaveREC>(p);
            e.OnRecordedWave(n.callId, n.image);
        },
        0, std::move(n));
}

// --- the rest of a call (ordinary)

void CQuorServerEventSIP::PostCallAudioLost(std::uint32_t callId)
{
    PostOrdinary([](CQuorServerEventSIP& e, std::uint32_t v, Node*) { e.OnCallAudioLost(v); }, callId, nullptr);
}

void CQuorServerEventSIP::PostRecvReqTransferCallBlind(std::uint32_t callId, const char* referredByUser,
                                                       const char* referToUser, const char* referTo)
{
    auto n = std::make_unique<CQuorEventTransferCall>();
    n->callId = callId;
    n->referredByUser = referredByUser;
    n->referToUser = referToUser;
    n->referTo = referTo;
    PostOrdinary(
        [](CQuorServerEventSIP& e, std::uint32_t, Node* p) {
            auto& n = As<CQuorEventTransferCall>(p);
            e.OnRecvReqTransferCallBlind(n.callId, n.referredByUser, n.referToUser, n.referTo);
        },
        0, std::move(n));
}

void CQuorServerEventSIP::PostRecvReqTransferCallConsult(std::uint32_t callId, std::uint32_t replacedCallId)
{
    auto n = std::make_unique<CQuorEventTransferCall>();
    n->callId = callId;
    n->replacedCallId = static_cast<std::int32_t>(replacedCallId);
    PostOrdinary(
        [](CQuorServerEventSIP& e, std::uint32_t, Node* p) {
            auto& n = As<CQuorEventTransferCall>(p);
            e.OnRecvReqTransferCallConsult(n.callId, static_cast<std::uint32_t>(n.replacedCallId));
        },
        0, std::move(n));
}

void CQuorServerEventSIP::PostRemoteHoldCall(std::uint32_t callId)
{
    PostOrdinary([](CQuorServerEventSIP& e, std::uint32_t v, Node*) { e.OnRemoteHoldCall(v); }, callId, nullptr);
}

void CQuorServerEventSIP::PostRemoteUnHoldCall(std::uint32_t callId)
{
    PostOrdinary([](CQuorServerEventSIP& e, std::uint32_t v, Node*) { e.OnRemoteUnHoldCall(v); }, callId, nullptr);
}

void CQuorServerEventSIP::PostDialCallTimeout(std::uint32_t callId)
{
    PostOrdinary([](CQuorServerEventSIP& e, std::uint32_t v, Node*) { e.OnDialCallTimeout(v); }, callId, nullptr);
}

void CQuorServerEventSIP::PostCallTimeout(std::uint32_t callId)
{
    PostOrdinary([](CQuorServerEventSIP& e, std::uint32_t v, Node*) { e.OnCallTimeout(v); }, callId, nullptr);
}

void CQuorServerEventSIP::PostTimer(std::uint32_t timerId)
{
    PostOrdinary([](CQuorServerEventSIP& e, std::uint32_t v, Node*) { e.OnTimer(v); }, timerId, nullptr);
}

void CQuorServerEventSIP::PostDiagnosticSentSIP(const char* text, const char* toIP, int toPort)
{
    auto n = std::make_unique<CQuorEventDiagnostic>();
    n->text = text;
    n->peerIP = toIP;
    n->peerPort = toPort;
    PostOrdinary(
        [](CQuorServerEventSIP& e, std::uint32_t, Node* p) {
            auto& n = As<CQuorEventDiagnostic>(p);
            e.OnDiagnosticSentSIP(n.text, n.peerIP, n.peerPort);
        },
        0, std::move(n));
}

void CQuorServerEventSIP::PostDiagnosticRecvSIP(const char* text, const char* fromIP, int fromPort)
{
    auto n = std::make_unique<CQuorEventDiagnostic>();
    n->text = text;
    n->peerIP = fromIP;
    n->peerPort = fromPort;
    PostOrdinary(
        [](CQuorServerEventSIP& e, std::uint32_t, Node* p) {
            auto& n = As<CQuorEventDiagnostic>(p);
            e.OnDiagnosticRecvSIP(n.text, n.peerIP, n.peerPort);
        },
        0, std::move(n));
}

void CQuorServerEventSIP::PostSendReqTransferCallTimeout(std::uint32_t callId)
{
    PostOrdinary([](CQuorServerEventSIP& e, std::uint32_t v, Node*) { e.OnSendReqTransferCallTimeout(v); }, callId,
                 nullptr);
}

void CQuorServerEventSIP::PostSendReqTransferCallAccepted(std::uint32_t callId)
{
    PostOrdinary([](CQuorServerEventSIP& e, std::uint32_t v, Node*) { e.OnSendReqTransferCallAccepted(v); }, callId,
                 nullptr);
}

void CQuorServerEventSIP::PostSendReqTransferCallFailed(std::uint32_t callId, int statusCode, const char* reasonPhrase)
{
    auto n = std::make_unique<CQuorEventTransferCall>();
    n->callId = callId;
    n->statusCode = statusCode;
    n->reason = reasonPhrase;
    PostOrdinary(
        [](CQuorServerEventSIP& e, std::uint32_t, Node* p) {
            auto& n = As<CQuorEventTransferCall>(p);
            e.OnSendReqTransferCallFailed(n.callId, n.statusCode, n.reason);
        },
        0, std::move(n));
}

void CQuorServerEventSIP::PostHoldCallSuccess(std::uint32_t callId)
{
    PostOrdinary([](CQuorServerEventSIP& e, std::uint32_t v, Node*) { e.OnHoldCallSuccess(v); }, callId, nullptr);
}

void CQuorServerEventSIP::PostHoldCallTrying(std::uint32_t callId)
{
    PostOrdinary([](CQuorServerEventSIP& e, std::uint32_t v, Node*) { e.OnHoldCallTrying(v); }, callId, nullptr);
}

void CQuorServerEventSIP::PostHoldCallFailed(std::uint32_t callId, int statusCode, const char* reasonPhrase)
{
    auto n = std::make_unique<CQuorEventHoldCall>();
    n->callId = callId;
    n->statusCode = statusCode;
    n->reason = reasonPhrase;
    PostOrdinary(
        [](CQuorServerEventSIP& e, std::uint32_t, Node* p) {
            auto& n = As<CQuorEventHoldCall>(p);
            e.OnHoldCallFailed(n.callId, n.statusCode, n.reason);
        },
        0, std::move(n));
}

void CQuorServerEventSIP::PostUnHoldCallSuccess(std::uint32_t callId)
{
    PostOrdinary([](CQuorServerEventSIP& e, std::uint32_t v, Node*) { e.OnUnHoldCallSuccess(v); }, callId, nullptr);
}

void CQuorServerEventSIP::PostUnHoldCallTrying(std::uint32_t callId)
{
    PostOrdinary([](CQuorServerEventSIP& e, std::uint32_t v, Node*) { e.OnUnHoldCallTrying(v); }, callId, nullptr);
}

void CQuorServerEventSIP::PostUnHoldCallFailed(std::uint32_t callId, int statusCode, const char* reasonPhrase)
{
    auto n = std::make_unique<CQuorEventHoldCall>();
    n->callId = callId;
    n->statusCode = statusCode;
    n->reason = reasonPhrase;
    PostOrdinary(
        [](CQuorServerEventSIP& e, std::uint32_t, Node* p) {
            auto& n = As<CQuorEventHoldCall>(p);
            e.OnUnHoldCallFailed(n.callId, n.statusCode, n.reason);
        },
        0, std::move(n));
}

void CQuorServerEventSIP::PostCallClosed(std::uint32_t callId)
{
    PostOrdinary([](CQuorServerEventSIP& e, std::uint32_t v, Node*) { e.OnCallClosed(v); }, callId, nullptr);
}

void CQuorServerEventSIP::PostCallRemoved(std::uint32_t callId)
{
    PostOrdinary([](CQuorServerEventSIP& e, std::uint32_t v, Node*) { e.OnCallRemoved(v); }, callId, nullptr);
}

// --- chat and presence (ordinary)

namespace {

std::unique_ptr<CQuorEventChat> ChatNode(std::uint32_t id, bool active, int statusCode, const char* firstText,
                                         const char* secondText)
{
    auto n = std::make_unique<CQuorEventChat>();
    n->id = id;
    n->active = active ? 1 : 0;
    n->statusCode = statusCode;
    n->firstText = firstText;
    n->secondText = secondText;
    return n;
}

std::unique_ptr<CQuorEventChatIncoming> ChatIncomingNode(std::uint32_t id, bool active, std::int32_t lineId,
                                                         const char* userName, const char* firstText,
                                                         const char* toUser, const char* fromUri, const char* toUri,
                                                         const char* body, const char* fromIP, int fromPort)
{
    auto n = std::make_unique<CQuorEventChatIncoming>();
    n->id = id;
    n->active = active ? 1 : 0;
    n->lineId = lineId;
    n->userName = userName;
    n->firstText = firstText;
    n->toUser = toUser;
    n->fromUri = fromUri;
    n->toUri = toUri;
    n->body = body;
    n->sourceIP = fromIP;
    n->sourcePort = fromPort;
    return n;
}

}  // namespace

void CQuorServerEventSIP::PostChatMessageSuccess(std::uint32_t chatMsgId, const char* messageText)
{
    PostOrdinary(
        [](CQuorServerEventSIP& e, std::uint32_t, Node* p) {
            auto& n = As<CQuorEventChat>(p);
            e.OnChatMessageSuccess(n.id, n.firstText);
        },
        0, ChatNode(chatMsgId, false, 0, messageText, nullptr));
}

void CQuorServerEventSIP::PostChatMessageTimeout(std::uint32_t chatMsgId, const char* messageText)
{
    PostOrdinary(
        [](CQuorServerEventSIP& e, std::uint32_t, Node* p) {
            auto& n = As<CQuorEventChat>(p);
            e.OnChatMessageTimeout(n.id, n.firstText);
        },
        0, ChatNode(chatMsgId, false, 0, messageText, nullptr));
}

void CQuorServerEventSIP::PostChatMessageFailed(std::uint32_t chatMsgId, int statusCode, const char* reasonPhrase,
                                                const char* messageText)
{
    PostOrdinary(
        [](CQuorServerEventSIP& e, std::uint32_t, Node* p) {
            auto& n = As<CQuorEventChat>(p);
            e.OnChatMessageFailed(n.id, n.statusCode, n.firstText, n.secondText);
        },
        0, ChatNode(chatMsgId, false, statusCode, reasonPhrase, messageText));
}

void CQuorServerEventSIP::PostChatMessageTrying(std::uint32_t chatMsgId, int statusCode, const char* reasonPhrase,
                                                const char* messageText)
{
    PostOrdinary(
        [](CQuorServerEventSIP& e, std::uint32_t, Node* p) {
            auto& n = As<CQuorEventChat>(p);
            e.OnChatMessageTrying(n.id, n.statusCode, n.firstText, n.secondText);
        },
        0, ChatNode(chatMsgId, false, statusCode, reasonPhrase, messageText));
}

void CQuorServerEventSIP::PostChatTypingSuccess(std::uint32_t chatMsgId, bool active)
{
    PostOrdinary(
        [](CQuorServerEventSIP& e, std::uint32_t, Node* p) {
            auto& n = As<CQuorEventChat>(p);
            e.OnChatTypingSuccess(n.id, n.active != 0);
        },
        0, ChatNode(chatMsgId, active, 0, nullptr, nullptr));
}

void CQuorServerEventSIP::PostChatTypingTimeout(std::uint32_t chatMsgId, bool active)
{
    PostOrdinary(
        [](CQuorServerEventSIP& e, std::uint32_t, Node* p) {
            auto& n = As<CQuorEventChat>(p);
            e.OnChatTypingTimeout(n.id, n.active != 0);
        },
        0, ChatNode(chatMsgId, active, 0, nullptr, nullptr));
}

void CQuorServerEventSIP::PostChatTypingTrying(std::uint32_t chatMsgId, bool active, int statusCode,
                                               const char* reasonPhrase)
{
    PostOrdinary(
        [](CQuorServerEventSIP& e, std::uint32_t, Node* p) {
            auto& n = As<CQuorEventChat>(p);
            e.OnChatTypingTrying(n.id, n.active != 0, n.statusCode, n.firstText);
        },
        0, ChatNode(chatMsgId, active, statusCode, reasonPhrase, nullptr));
}

void CQuorServerEventSIP::PostChatTypingFailed(std::uint32_t chatMsgId, bool active, int statusCode,
                                               const char* reasonPhrase)
{
    PostOrdinary(
        [](CQuorServerEventSIP& e, std::uint32_t, Node* p) {
            auto& n = As<CQuorEventChat>(p);
            e.OnChatTypingFailed(n.id, n.active != 0, n.statusCode, n.firstText);
        },
        0, ChatNode(chatMsgId, active, statusCode, reasonPhrase, nullptr));
}

void CQuorServerEventSIP::PostChatMessageTextLine(std::uint32_t chatMsgId, std::uint32_t lineId, const char* firstText,
                                                  const char* toUser, const char* fromUri, const char* toUri,
                                                  const char* body, const char* fromIP, int fromPort)
{
    PostOrdinary(
        [](CQuorServerEventSIP& e, std::uint32_t, Node* p) {
            auto& n = As<CQuorEventChatIncoming>(p);
            e.OnChatMessageTextLine(n.id, static_cast<std::uint32_t>(n.lineId), n.firstText, n.toUser, n.fromUri,
                                    n.toUri, n.body, n.sourceIP, n.sourcePort);
        },
        0,
        ChatIncomingNode(chatMsgId, false, static_cast<std::int32_t>(lineId), nullptr, firstText, toUser, fromUri,
                         toUri, body, fromIP, fromPort));
}

void CQuorServerEventSIP::PostChatMessageTextUser(std::uint32_t chatMsgId, const char* userName, const char* firstText,
                                                  const char* toUser, const char* fromUri, const char* toUri,
                                                  const char* body, const char* fromIP, int fromPort)
{
    PostOrdinary(
        [](CQuorServerEventSIP& e, std::uint32_t, Node* p) {
            auto& n = As<CQuorEventChatIncoming>(p);
            e.OnChatMessageTextUser(n.id, n.userName, n.firstText, n.toUser, n.fromUri, n.toUri, n.body, n.sourceIP,
                                    n.sourcePort);
        },
        0, ChatIncomingNode(chatMsgId, false, -1, userName, firstText, toUser, fromUri, toUri, body, fromIP, fromPort));
}

void CQuorServerEventSIP::PostChatTypingLine(std::uint32_t chatMsgId, bool active, std::uint32_t lineId,
                                             const char* firstText, const char* toUser, const char* fromUri,
                                             const char* toUri, const char* fromIP, int fromPort)
{
    PostOrdinary(
        [](CQuorServerEventSIP& e, std::uint32_t, Node* p) {
            auto& n = As<CQuorEventChatIncoming>(p);
            e.OnChatTypingLine(n.id, n.active != 0, static_cast<std::uint32_t>(n.lineId), n.firstText, n.toUser,
                               n.fromUri, n.toUri, n.sourceIP, n.sourcePort);
        },
        0,
        ChatIncomingNode(chatMsgId, active, static_cast<std::int32_t>(lineId), nullptr, firstText, toUser, fromUri,
                         toUri, nullptr, fromIP, fromPort));
}

void CQuorServerEventSIP::PostChatTypingUser(std::uint32_t chatMsgId, bool active, const char* userName,
                                             const char* firstText, const char* toUser, const char* fromUri,
                                             const char* toUri, const char* fromIP, int fromPort)
{
    PostOrdinary(
        [](CQuorServerEventSIP& e, std::uint32_t, Node* p) {
            auto& n = As<CQuorEventChatIncoming>(p);
            e.OnChatTypingUser(n.id, n.active != 0, n.userName, n.firstText, n.toUser, n.fromUri, n.toUri,
                               n.sourceIP, n.sourcePort);
        },
        0,
        ChatIncomingNode(chatMsgId, active, -1, userName, firstText, toUser, fromUri, toUri, nullptr, fromIP,
                         fromPort));
}

void CQuorServerEventSIP::PostSubscribeRequestLine(std::uint32_t subscribeId, std::uint32_t lineId, int expiry,
                                                   const char* text1, const char* text2, const char* text3,
                                                   const char* text4, const char* fromIP, int fromPort)
{
    auto node = ChatIncomingNode(subscribeId, false, static_cast<std::int32_t>(lineId), nullptr, text1, text2, text3,
                                 text4, nullptr, fromIP, fromPort);
    node->expiry = expiry;
    PostOrdinary(
        [](CQuorServerEventSIP& e, std::uint32_t, Node* p) {
            auto& n = As<CQuorEventChatIncoming>(p);
            e.OnSubscribeRequestLine(n.id, static_cast<std::uint32_t>(n.lineId), n.expiry, n.firstText, n.toUser,
                                     n.fromUri, n.toUri, n.sourceIP, n.sourcePort);
        },
        0, std::move(node));
}

void CQuorServerEventSIP::PostSubscribeRequestUser(std::uint32_t subscribeId, const char* userName, int expiry,
                                                   const char* text1, const char* text2, const char* text3,
                                                   const char* text4, const char* fromIP, int fromPort)
{
    auto node = ChatIncomingNode(subscribeId, false, -1, userName, text1, text2, text3, text4, nullptr, fromIP,
                                 fromPort);
    node->expiry = expiry;
    PostOrdinary(
        [](CQuorServerEventSIP& e, std::uint32_t, Node* p) {
            auto& n = As<CQuorEventChatIncoming>(p);
            e.OnSubscribeRequestUser(n.id, n.userName, n.expiry, n.firstText, n.toUser, n.fromUri, n.toUri,
                                     n.sourceIP, n.sourcePort);
        },
        0, std::move(node));
}

void CQuorServerEventSIP::PostSubscribeSuccess(std::uint32_t subscribeId)
{
    PostOrdinary([](CQuorServerEventSIP& e, std::uint32_t v, Node*) { e.OnSubscribeSuccess(v); }, subscribeId, nullptr);
}

void CQuorServerEventSIP::PostSubscribeFailed(std::uint32_t subscribeId, int statusCode, const char* reasonPhrase)
{
    PostOrdinary(
        [](CQuorServerEventSIP& e, std::uint32_t, Node* p) {
            auto& n = As<CQuorEventChat>(p);
            e.OnSubscribeFailed(n.id, n.statusCode, n.firstText);
        },
        0, ChatNode(subscribeId, false, statusCode, reasonPhrase, nullptr));
}

// --- recording servers (ordinary)

namespace {

std::unique_ptr<CQuorEventServerRec> ServerRecNode(std::uint32_t callId, int statusCode, const char* reasonPhrase)
{
    auto n = std::make_unique<CQuorEventServerRec>();
    n->callId = callId;
    n->statusCode = statusCode;
    n->reason = reasonPhrase;
    return n;
}

}  // namespace

void CQuorServerEventSIP::PostServerConnectingREC(std::uint32_t callId, int statusCode, const char* reasonPhrase)
{
    PostOrdinary(
        [](CQuorServerEventSIP& e, std::uint32_t, Node* p) {
            auto& n = As<CQuorEventServerRec>(p);
            e.OnServerConnectingREC(n.callId, n.statusCode, n.reason);
        },
        0, ServerRecNode(callId, statusCode, reasonPhrase));
}

void CQuorServerEventSIP::PostServerConnectedREC(std::uint32_t callId)
{
    PostOrdinary([](CQuorServerEventSIP& e, std::uint32_t v, Node*) { e.OnServerConnectedREC(v); }, callId, nullptr);
}

void CQuorServerEventSIP::PostServerFailedREC(std::uint32_t callId, int statusCode, const char* reasonPhrase)
{
    PostOrdinary(
        [](CQuorServerEventSIP& e, std::uint32_t, Node* p) {
            auto& n = As<CQuorEventServerRec>(p);
            e.OnServerFailedREC(n.callId, n.statusCode, n.reason);
        },
        0, ServerRecNode(callId, statusCode, reasonPhrase));
}

void CQuorServerEventSIP::PostServerTimeoutREC(std::uint32_t callId)
{
    PostOrdinary([](CQuorServerEventSIP& e, std::uint32_t v, Node*) { e.OnServerTimeoutREC(v); }, callId, nullptr);
}

void CQuorServerEventSIP::PostServerHungupREC(std::uint32_t callId)
{
    PostOrdinary([](CQuorServerEventSIP& e, std::uint32_t v, Node*) { e.OnServerHungupREC(v); }, callId, nullptr);
}

// --- attack reports, notify status, errors (ordinary)

namespace {

std::unique_ptr<CQuorEventAttackDetectedSIP> AttackNode(const char* method, int failures, const char* ip, int port,
                                                        int type)
{
    auto n = std::make_unique<CQuorEventAttackDetectedSIP>();
    n->failureCount = failures;
    n->addrIP = ip;
    n->addrPort = port;
    n->addrType = type;
    n->method = method;
    return n;
}

}  // namespace

void CQuorServerEventSIP::PostAttackDetectedScanSIP(const char* reqMethod, const char* addrIP, int addrPort,
                                                    int addrType)
{
    PostOrdinary(
        [](CQuorServerEventSIP& e, std::uint32_t, Node* p) {
            auto& n = As<CQuorEventAttackDetectedSIP>(p);
            e.OnAttackDetectedScanSIP(n.method, n.addrIP, n.addrPort, n.addrType);
        },
        0, AttackNode(reqMethod, 0, addrIP, addrPort, addrType));
}

void CQuorServerEventSIP::PostAttackDetectedFloodSIP(const char* addrIP, int addrPort, int addrType)
{
    PostOrdinary(
        [](CQuorServerEventSIP& e, std::uint32_t, Node* p) {
            auto& n = As<CQuorEventAttackDetectedSIP>(p);
            e.OnAttackDetectedFloodSIP(n.addrIP, n.addrPort, n.addrType);
        },
        0, AttackNode(nullptr, 0, addrIP, addrPort, addrType));
}

void CQuorServerEventSIP::PostAttackDetectedBruteForceSIP(const char* reqMethod, int authFailureCount,
                                                          const char* addrIP, int addrPort, int addrType)
{
    PostOrdinary(
        [](CQuorServerEventSIP& e, std::uint32_t, Node* p) {
            auto& n = As<CQuorEventAttackDetectedSIP>(p);
            e.OnAttackDetectedBruteForceSIP(n.method, n.failureCount, n.addrIP, n.addrPort, n.addrType);
        },
        0, AttackNode(reqMethod, authFailureCount, addrIP, addrPort, addrType));
}

void CQuorServerEventSIP::PostSendNotifyMsgSuccess(std::uint32_t notifyId)
{
    PostOrdinary([](CQuorServerEventSIP& e, std::uint32_t v, Node*) { e.OnSendNotifyMsgSuccess(v); }, notifyId,
                 nullptr);
}

void CQuorServerEventSIP::PostSendNotifyMsgFailed(std::uint32_t notifyId, int statusCode, const char* reasonPhrase)
{
    auto n = std::make_unique<CQuorEventSendNotifyMsg>();
    n->notifyId = notifyId;
    n->statusCode = statusCode;
    n->reason = reasonPhrase;
    PostOrdinary(
        [](CQuorServerEventSIP& e, std::uint32_t, Node* p) {
            auto& n = As<CQuorEventSendNotifyMsg>(p);
            e.OnSendNotifyMsgFailed(n.notifyId, n.statusCode, n.reason);
        },
        0, std::move(n));
}

void CQuorServerEventSIP::PostQuorErrorCode(std::uint32_t callId, int errorCode, const char* errorText)
{
    auto n = std::make_unique<CQuorEventQuorErrorCode>();
    n->callId = static_cast<std::int32_t>(callId);
    n->errorCode = errorCode;
    n->errorText = errorText;
    PostOrdinary(
        [](CQuorServerEventSIP& e, std::uint32_t, Node* p) {
            auto& n = As<CQuorEventQuorErrorCode>(p);
            e.OnQuorErrorCode(static_cast<std::uint32_t>(n.callId), n.errorCode, n.errorText);
        },
        0, std::move(n));
}
