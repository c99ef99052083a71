#pragma once
// One recording event operation per event of the PBX library object, in the
// delivery format of the event-record tests: "Name(arg|arg|...)".
#include <functional>
#include <string>

#include "telephony/CQuorServerLibPBX.h"

namespace quor_test {

class RecordingPBX : public CQuorServerLibPBX {
public:
    using CQuorServerLibPBX::CQuorServerLibPBX;
    ~RecordingPBX() override = default;

protected:
    virtual void Record(const std::string& call) = 0;
    static std::string Text(const char* p)
    {
        return p ? p : "(null)";
    }

public:
    void OnRegisterUser(const char* userName, const char* domain, const char* userAgent, const char* fromIP,
        std::int32_t fromPort, std::uint32_t regId) override
    {
        Record(std::string("OnRegisterUser(") + Text(userName) + "|" + Text(domain) + "|" + Text(userAgent) + "|"
            + Text(fromIP) + "|" + std::to_string(fromPort) + "|" + std::to_string(regId) + ")");
    }
    void OnRegisterUserSuccess(
        const char* userName, const char* fromIP, std::int32_t fromPort, std::uint32_t regId) override
    {
        Record(std::string("OnRegisterUserSuccess(") + Text(userName) + "|" + Text(fromIP) + "|"
            + std::to_string(fromPort) + "|" + std::to_string(regId) + ")");
    }
    void OnRegisterUserFailed(const char* userName, const char* fromIP, std::int32_t fromPort, std::uint32_t regId,
        std::int32_t reason) override
    {
        Record(std::string("OnRegisterUserFailed(") + Text(userName) + "|" + Text(fromIP) + "|"
            + std::to_string(fromPort) + "|" + std::to_string(regId) + "|" + std::to_string(reason) + ")");
    }
    void OnUnRegisterUser(const char* userName, std::int32_t reason) override
    {
        Record(std::string("OnUnRegisterUser(") + Text(userName) + "|" + std::to_string(reason) + ")");
    }
    void OnCallSessionConnecting(
        std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode, const char* reasonPhrase) override
    {
        Record(std::string("OnCallSessionConnecting(") + std::to_string(sessionId) + "|" + std::to_string(leg) + "|"
            + std::to_string(statusCode) + "|" + Text(reasonPhrase) + ")");
    }
    void OnCallSessionFailed(std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode,
        const char* reasonPhrase, const char* contact) override
    {
        Record(std::string("OnCallSessionFailed(") + std::to_string(sessionId) + "|" + std::to_string(leg) + "|"
            + std::to_string(statusCode) + "|" + Text(reasonPhrase) + "|" + Text(contact) + ")");
    }
    void OnCallSessionConnected(std::uint32_t sessionId) override
    {
        Record(std::string("OnCallSessionConnected(") + std::to_string(sessionId) + ")");
    }
    void OnIncomingCall(std::uint32_t sessionId, const char* callerName, const char* callerId, const char* dialNo,
        std::int32_t fromPeerType, const char* fromPeerName, const char* userAgent, const char* fromIP,
        std::int32_t fromPort) override
    {
        Record(std::string("OnIncomingCall(") + std::to_string(sessionId) + "|" + Text(callerName) + "|"
            + Text(callerId) + "|" + Text(dialNo) + "|" + std::to_string(fromPeerType) + "|" + Text(fromPeerName) + "|"
            + Text(userAgent) + "|" + Text(fromIP) + "|" + std::to_string(fromPort) + ")");
    }
    void OnCallSessionCreated(std::uint32_t sessionId, std::int32_t reasonCode) override
    {
        Record(
            std::string("OnCallSessionCreated(") + std::to_string(sessionId) + "|" + std::to_string(reasonCode) + ")");
    }
    void OnCallSessionClosed(std::uint32_t sessionId, std::int32_t leg, std::int32_t reasonCode) override
    {
        Record(std::string("OnCallSessionClosed(") + std::to_string(sessionId) + "|" + std::to_string(leg) + "|"
            + std::to_string(reasonCode) + ")");
    }
    void OnCallSessionLost(std::uint32_t sessionId, std::int32_t leg) override
    {
        Record(std::string("OnCallSessionLost(") + std::to_string(sessionId) + "|" + std::to_string(leg) + ")");
    }
    void OnCallSessionHangup(std::uint32_t sessionId, std::int32_t leg) override
    {
        Record(std::string("OnCallSessionHangup(") + std::to_string(sessionId) + "|" + std::to_string(leg) + ")");
    }
    void OnCallSessionTimeout(std::uint32_t sessionId, std::int32_t leg) override
    {
        Record(std::string("OnCallSessionTimeout(") + std::to_string(sessionId) + "|" + std::to_string(leg) + ")");
    }
    void OnCallSessionCancelled(std::uint32_t sessionId) override
    {
        Record(std::string("OnCallSessionCancelled(") + std::to_string(sessionId) + ")");
    }
    void OnRemoteHoldCall(std::uint32_t sessionId, std::int32_t leg) override
    {
        Record(std::string("OnRemoteHoldCall(") + std::to_string(sessionId) + "|" + std::to_string(leg) + ")");
    }
    void OnRemoteUnHoldCall(std::uint32_t sessionId, std::int32_t leg) override
    {
        Record(std::string("OnRemoteUnHoldCall(") + std::to_string(sessionId) + "|" + std::to_string(leg) + ")");
    }
    void OnRecvReqTransferCallBlind(std::uint32_t sessionId, std::int32_t leg, const char* referredByUser,
        const char* otherParty, const char* referToUser) override
    {
        Record(std::string("OnRecvReqTransferCallBlind(") + std::to_string(sessionId) + "|" + std::to_string(leg) + "|"
            + Text(referredByUser) + "|" + Text(otherParty) + "|" + Text(referToUser) + ")");
    }
    void OnRecvReqTransferCallConsult(std::uint32_t sessionId, std::uint32_t sessionIdAgain,
        std::uint32_t otherSessionId, std::int32_t leg, std::int32_t otherLeg, std::int32_t otherSessionLeg,
        const char* legParty, const char* otherLegParty, const char* replacedOtherParty) override
    {
        Record(std::string("OnRecvReqTransferCallConsult(") + std::to_string(sessionId) + "|"
            + std::to_string(sessionIdAgain) + "|" + std::to_string(otherSessionId) + "|" + std::to_string(leg) + "|"
            + std::to_string(otherLeg) + "|" + std::to_string(otherSessionLeg) + "|" + Text(legParty) + "|"
            + Text(otherLegParty) + "|" + Text(replacedOtherParty) + ")");
    }
    void OnTransferCallConnecting(std::uint32_t sessionId, std::int32_t leg, std::int32_t number,
        std::int32_t statusCode, const char* reasonPhrase) override
    {
        Record(std::string("OnTransferCallConnecting(") + std::to_string(sessionId) + "|" + std::to_string(leg) + "|"
            + std::to_string(number) + "|" + std::to_string(statusCode) + "|" + Text(reasonPhrase) + ")");
    }
    void OnTransferCallFailed(std::uint32_t sessionId, std::int32_t leg, std::int32_t number, std::int32_t statusCode,
        const char* reasonPhrase) override
    {
        Record(std::string("OnTransferCallFailed(") + std::to_string(sessionId) + "|" + std::to_string(leg) + "|"
            + std::to_string(number) + "|" + std::to_string(statusCode) + "|" + Text(reasonPhrase) + ")");
    }
    void OnTransferCallTimeout(std::uint32_t sessionId, std::int32_t leg, std::int32_t number) override
    {
        Record(std::string("OnTransferCallTimeout(") + std::to_string(sessionId) + "|" + std::to_string(leg) + "|"
            + std::to_string(number) + ")");
    }
    void OnTransferCallConnected(std::uint32_t sessionId, std::int32_t leg) override
    {
        Record(std::string("OnTransferCallConnected(") + std::to_string(sessionId) + "|" + std::to_string(leg) + ")");
    }
    void OnLineRegisterTrying(const char* lineName) override
    {
        Record(std::string("OnLineRegisterTrying(") + Text(lineName) + ")");
    }
    void OnLineRegisterFailed(const char* lineName, std::int32_t statusCode, const char* reasonPhrase) override
    {
        Record(std::string("OnLineRegisterFailed(") + Text(lineName) + "|" + std::to_string(statusCode) + "|"
            + Text(reasonPhrase) + ")");
    }
    void OnLineRegisterSuccess(const char* lineName) override
    {
        Record(std::string("OnLineRegisterSuccess(") + Text(lineName) + ")");
    }
    void OnLineUnRegisterTrying(const char* lineName) override
    {
        Record(std::string("OnLineUnRegisterTrying(") + Text(lineName) + ")");
    }
    void OnLineUnRegisterFailed(const char* lineName, std::int32_t statusCode, const char* reasonPhrase) override
    {
        Record(std::string("OnLineUnRegisterFailed(") + Text(lineName) + "|" + std::to_string(statusCode) + "|"
            + Text(reasonPhrase) + ")");
    }
    void OnLineUnRegisterSuccess(const char* lineName) override
    {
        Record(std::string("OnLineUnRegisterSuccess(") + Text(lineName) + ")");
    }
    void OnChatMessageText(std::uint32_t chatMsgId, const char* msgFrom, const char* msgTo, const char* msgText,
        std::int32_t fromPeerType, const char* fromPeerName, const char* fromIP, std::int32_t fromPort) override
    {
        Record(std::string("OnChatMessageText(") + std::to_string(chatMsgId) + "|" + Text(msgFrom) + "|" + Text(msgTo)
            + "|" + Text(msgText) + "|" + std::to_string(fromPeerType) + "|" + Text(fromPeerName) + "|" + Text(fromIP)
            + "|" + std::to_string(fromPort) + ")");
    }
    void OnChatTyping(std::uint32_t chatMsgId, const char* msgFrom, const char* msgTo, std::int32_t active,
        std::int32_t fromPeerType, const char* fromPeerName, const char* fromIP, std::int32_t fromPort) override
    {
        Record(std::string("OnChatTyping(") + std::to_string(chatMsgId) + "|" + Text(msgFrom) + "|" + Text(msgTo) + "|"
            + std::to_string(active) + "|" + std::to_string(fromPeerType) + "|" + Text(fromPeerName) + "|"
            + Text(fromIP) + "|" + std::to_string(fromPort) + ")");
    }
    void OnSubscribeRequest(std::uint32_t subscribeId, const char* msgFrom, const char* msgTo,
        std::int32_t fromPeerType, const char* fromPeerName, const char* fromIP, std::int32_t fromPort) override
    {
        Record(std::string("OnSubscribeRequest(") + std::to_string(subscribeId) + "|" + Text(msgFrom) + "|"
            + Text(msgTo) + "|" + std::to_string(fromPeerType) + "|" + Text(fromPeerName) + "|" + Text(fromIP) + "|"
            + std::to_string(fromPort) + ")");
    }
    void OnSubscribeSuccess(std::uint32_t subscribeId) override
    {
        Record(std::string("OnSubscribeSuccess(") + std::to_string(subscribeId) + ")");
    }
    void OnSubscribeFailed(std::uint32_t subscribeId, std::int32_t statusCode, const char* reasonPhrase) override
    {
        Record(std::string("OnSubscribeFailed(") + std::to_string(subscribeId) + "|" + std::to_string(statusCode) + "|"
            + Text(reasonPhrase) + ")");
    }
    void OnChatMessageSuccess(std::uint32_t chatMsgId) override
    {
        Record(std::string("OnChatMessageSuccess(") + std::to_string(chatMsgId) + ")");
    }
    void OnChatMessageFailed(std::uint32_t chatMsgId, std::int32_t statusCode, const char* reasonPhrase) override
    {
        Record(std::string("OnChatMessageFailed(") + std::to_string(chatMsgId) + "|" + std::to_string(statusCode) + "|"
            + Text(reasonPhrase) + ")");
    }
    void OnChatMessageTimeout(std::uint32_t chatMsgId) override
    {
        Record(std::string("OnChatMessageTimeout(") + std::to_string(chatMsgId) + ")");
    }
    void OnDiagnosticSentSIP(const char* sipText, const char* address, std::int32_t port) override
    {
        Record(std::string("OnDiagnosticSentSIP(") + Text(sipText) + "|" + Text(address) + "|" + std::to_string(port)
            + ")");
    }
    void OnDiagnosticRecvSIP(const char* sipText, const char* address, std::int32_t port) override
    {
        Record(std::string("OnDiagnosticRecvSIP(") + Text(sipText) + "|" + Text(address) + "|" + std::to_string(port)
            + ")");
    }
    void OnDetectedDigitDTMF(
        std::uint32_t sessionId, std::int32_t leg, const char* digitDTMF, std::int32_t typeDTMF) override
    {
        Record(std::string("OnDetectedDigitDTMF(") + std::to_string(sessionId) + "|" + std::to_string(leg) + "|"
            + Text(digitDTMF) + "|" + std::to_string(typeDTMF) + ")");
    }
    void OnTimer(std::uint32_t timerId) override
    {
        Record(std::string("OnTimer(") + std::to_string(timerId) + ")");
    }
    void OnDialToneStarted(std::uint32_t sessionId, std::int32_t leg, std::uint32_t waveId) override
    {
        Record(std::string("OnDialToneStarted(") + std::to_string(sessionId) + "|" + std::to_string(leg) + "|"
            + std::to_string(waveId) + ")");
    }
    void OnDialToneStopped(std::uint32_t sessionId, std::int32_t leg, std::uint32_t waveId) override
    {
        Record(std::string("OnDialToneStopped(") + std::to_string(sessionId) + "|" + std::to_string(leg) + "|"
            + std::to_string(waveId) + ")");
    }
    void OnPlayWaveDone(std::uint32_t sessionId, std::int32_t leg, std::uint32_t waveId) override
    {
        Record(std::string("OnPlayWaveDone(") + std::to_string(sessionId) + "|" + std::to_string(leg) + "|"
            + std::to_string(waveId) + ")");
    }
    void OnRecordedWave(std::uint32_t sessionId, std::int32_t leg, const CQuorByteBuffer& buffer) override
    {
        Record(std::string("OnRecordedWave(") + std::to_string(sessionId) + "|" + std::to_string(leg) + "|"
            + "len=" + std::to_string(buffer.GetLength()) + ")");
    }
    void OnCallSessionErrorLog(
        std::uint32_t sessionId, std::int32_t leg, std::int32_t errorCode, const char* errorMsg) override
    {
        Record(std::string("OnCallSessionErrorLog(") + std::to_string(sessionId) + "|" + std::to_string(leg) + "|"
            + std::to_string(errorCode) + "|" + Text(errorMsg) + ")");
    }
    void OnQuorErrorLog(const char* funcName, std::int32_t errorCode, const char* errorMsg) override
    {
        Record(std::string("OnQuorErrorLog(") + Text(funcName) + "|" + std::to_string(errorCode) + "|" + Text(errorMsg)
            + ")");
    }
    void OnServerMainStatus(std::int32_t value1, std::int32_t value2) override
    {
        Record(std::string("OnServerMainStatus(") + std::to_string(value1) + "|" + std::to_string(value2) + ")");
    }
    void OnServerConnectingREC(
        std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode, const char* reasonPhrase) override
    {
        Record(std::string("OnServerConnectingREC(") + std::to_string(sessionId) + "|" + std::to_string(leg) + "|"
            + std::to_string(statusCode) + "|" + Text(reasonPhrase) + ")");
    }
    void OnServerConnectedREC(std::uint32_t sessionId, std::int32_t leg) override
    {
        Record(std::string("OnServerConnectedREC(") + std::to_string(sessionId) + "|" + std::to_string(leg) + ")");
    }
    void OnServerFailedREC(
        std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode, const char* reasonPhrase) override
    {
        Record(std::string("OnServerFailedREC(") + std::to_string(sessionId) + "|" + std::to_string(leg) + "|"
            + std::to_string(statusCode) + "|" + Text(reasonPhrase) + ")");
    }
    void OnServerTimeoutREC(std::uint32_t sessionId, std::int32_t leg) override
    {
        Record(std::string("OnServerTimeoutREC(") + std::to_string(sessionId) + "|" + std::to_string(leg) + ")");
    }
    void OnServerHungupREC(std::uint32_t sessionId, std::int32_t leg) override
    {
        Record(std::string("OnServerHungupREC(") + std::to_string(sessionId) + "|" + std::to_string(leg) + ")");
    }
    void OnSendReqTransferCallTimeout(std::uint32_t sessionId, std::int32_t leg) override
    {
        Record(
            std::string("OnSendReqTransferCallTimeout(") + std::to_string(sessionId) + "|" + std::to_string(leg) + ")");
    }
    void OnSendReqTransferCallAccepted(std::uint32_t sessionId, std::int32_t leg) override
    {
        Record(std::string("OnSendReqTransferCallAccepted(") + std::to_string(sessionId) + "|" + std::to_string(leg)
            + ")");
    }
    void OnSendReqTransferCallFailed(
        std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode, const char* reasonPhrase) override
    {
        Record(std::string("OnSendReqTransferCallFailed(") + std::to_string(sessionId) + "|" + std::to_string(leg) + "|"
            + std::to_string(statusCode) + "|" + Text(reasonPhrase) + ")");
    }
    void OnHoldCallSuccess(std::uint32_t sessionId, std::int32_t leg) override
    {
        Record(std::string("OnHoldCallSuccess(") + std::to_string(sessionId) + "|" + std::to_string(leg) + ")");
    }
    void OnHoldCallTrying(std::uint32_t sessionId, std::int32_t leg) override
    {
        Record(std::string("OnHoldCallTrying(") + std::to_string(sessionId) + "|" + std::to_string(leg) + ")");
    }
    void OnHoldCallTimeout(std::uint32_t sessionId, std::int32_t leg) override
    {
        Record(std::string("OnHoldCallTimeout(") + std::to_string(sessionId) + "|" + std::to_string(leg) + ")");
    }
    void OnHoldCallFailed(
        std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode, const char* reasonPhrase) override
    {
        Record(std::string("OnHoldCallFailed(") + std::to_string(sessionId) + "|" + std::to_string(leg) + "|"
            + std::to_string(statusCode) + "|" + Text(reasonPhrase) + ")");
    }
    void OnUnHoldCallSuccess(std::uint32_t sessionId, std::int32_t leg) override
    {
        Record(std::string("OnUnHoldCallSuccess(") + std::to_string(sessionId) + "|" + std::to_string(leg) + ")");
    }
    void OnUnHoldCallTrying(std::uint32_t sessionId, std::int32_t leg) override
    {
        Record(std::string("OnUnHoldCallTrying(") + std::to_string(sessionId) + "|" + std::to_string(leg) + ")");
    }
    void OnUnHoldCallTimeout(std::uint32_t sessionId, std::int32_t leg) override
    {
        Record(std::string("OnUnHoldCallTimeout(") + std::to_string(sessionId) + "|" + std::to_string(leg) + ")");
    }
    void OnUnHoldCallFailed(
        std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode, const char* reasonPhrase) override
    {
        Record(std::string("OnUnHoldCallFailed(") + std::to_string(sessionId) + "|" + std::to_string(leg) + "|"
            + std::to_string(statusCode) + "|" + Text(reasonPhrase) + ")");
    }
    void OnAttackDetectedScanSIP(
        const char* reqMethod, const char* addrIP, std::int32_t addrPort, std::int32_t addrType) override
    {
        Record(std::string("OnAttackDetectedScanSIP(") + Text(reqMethod) + "|" + Text(addrIP) + "|"
            + std::to_string(addrPort) + "|" + std::to_string(addrType) + ")");
    }
    void OnAttackDetectedFloodSIP(const char* addrIP, std::int32_t addrPort, std::int32_t addrType) override
    {
        Record(std::string("OnAttackDetectedFloodSIP(") + Text(addrIP) + "|" + std::to_string(addrPort) + "|"
            + std::to_string(addrType) + ")");
    }
    void OnAttackDetectedBruteForceSIP(const char* reqMethod, std::int32_t authFailureCount, const char* addrIP,
        std::int32_t addrPort, std::int32_t addrType) override
    {
        Record(std::string("OnAttackDetectedBruteForceSIP(") + Text(reqMethod) + "|" + std::to_string(authFailureCount)
            + "|" + Text(addrIP) + "|" + std::to_string(addrPort) + "|" + std::to_string(addrType) + ")");
    }
    void OnSendNotifyMsgSuccess(std::uint32_t notifyId) override
    {
        Record(std::string("OnSendNotifyMsgSuccess(") + std::to_string(notifyId) + ")");
    }
    void OnSendNotifyMsgFailed(std::uint32_t notifyId, std::int32_t statusCode, const char* reasonPhrase) override
    {
        Record(std::string("OnSendNotifyMsgFailed(") + std::to_string(notifyId) + "|" + std::to_string(statusCode) + "|"
            + Text(reasonPhrase) + ")");
    }
    void OnLastError(std::int32_t errorCode, const char* errorMsg) override
    {
        Record(std::string("OnLastError(") + std::to_string(errorCode) + "|" + Text(errorMsg) + ")");
    }
};

} // namespace quor_test
