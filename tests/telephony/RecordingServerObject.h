#pragma once
// A telephony server object that logs every event the engine hands to it as
// "Name(arg,arg,...)", for tests of the engine and the call-session manager.
#include <sstream>
#include <string>
#include <vector>

#include "telephony/CQuorTeleServerRoot.h"

namespace quor_test {

class RecordingServerObject : public CQuorTeleServerRoot {
public:
    std::vector<std::string> events;

    void OnUnRegisterUser(const char* userName, int flag) override { Add("OnUnRegisterUser", userName, flag); }
    void OnRegisterUser(const char* userName, const char* domain, const char* userAgent, const char* fromIP, int fromPort, std::uint32_t regId) override { Add("OnRegisterUser", userName, domain, userAgent, fromIP, fromPort, regId); }
    void OnRegisterUserSuccess(const char* userName, const char* fromIP, int fromPort, std::uint32_t regId) override { Add("OnRegisterUserSuccess", userName, fromIP, fromPort, regId); }
    void OnRegisterUserFailed(const char* userName, const char* fromIP, int fromPort, std::uint32_t regId, int flag) override { Add("OnRegisterUserFailed", userName, fromIP, fromPort, regId, flag); }
    void OnLineRegisterTrying(const char* lineName) override { Add("OnLineRegisterTrying", lineName); }
    void OnLineRegisterFailed(const char* lineName, int statusCode, const char* reasonPhrase) override { Add("OnLineRegisterFailed", lineName, statusCode, reasonPhrase); }
    void OnLineRegisterSuccess(const char* lineName) override { Add("OnLineRegisterSuccess", lineName); }
    void OnLineUnRegisterTrying(const char* lineName) override { Add("OnLineUnRegisterTrying", lineName); }
    void OnLineUnRegisterFailed(const char* lineName, int statusCode, const char* reasonPhrase) override { Add("OnLineUnRegisterFailed", lineName, statusCode, reasonPhrase); }
    void OnLineUnRegisterSuccess(const char* lineName) override { Add("OnLineUnRegisterSuccess", lineName); }
    void OnIncomingCallUser(std::uint32_t callId, const char* userName, const char* callerName, const char* callerId, const char* dialNo, const char* fromUri, const char* toUri, const char* userAgent, const char* fromIP, int fromPort, int remoteCrypto) override { Add("OnIncomingCallUser", callId, userName, callerName, callerId, dialNo, fromUri, toUri, userAgent, fromIP, fromPort, remoteCrypto); }
    void OnIncomingCallLine(std::uint32_t callId, const char* lineName, const char* callerName, const char* callerId, const char* dialNo, const char* fromUri, const char* toUri, const char* userAgent, const char* fromIP, int fromPort, int remoteCrypto) override { Add("OnIncomingCallLine", callId, lineName, callerName, callerId, dialNo, fromUri, toUri, userAgent, fromIP, fromPort, remoteCrypto); }
    void OnCallCancelled(std::uint32_t callId) override { Add("OnCallCancelled", callId); }
    void OnCallAudioLost(std::uint32_t callId) override { Add("OnCallAudioLost", callId); }
    void OnCallConnecting(std::uint32_t callId, int statusCode, const char* reasonPhrase) override { Add("OnCallConnecting", callId, statusCode, reasonPhrase); }
    void OnCallFailed(std::uint32_t callId, int statusCode, const char* reasonPhrase, const char* contact) override { Add("OnCallFailed", callId, statusCode, reasonPhrase, contact); }
    void OnCallConnected(std::uint32_t callId) override { Add("OnCallConnected", callId); }
    void OnDialCallConnected(std::uint32_t callId) override { Add("OnDialCallConnected", callId); }
    void OnCallHangup(std::uint32_t callId) override { Add("OnCallHangup", callId); }
    void OnRecvReqTransferCallBlind(std::uint32_t callId, const char* referredByUser, const char* referToUser, const char* referTo) override { Add("OnRecvReqTransferCallBlind", callId, referredByUser, referToUser, referTo); }
    void OnRecvReqTransferCallConsult(std::uint32_t callId, std::uint32_t replacedCallId) override { Add("OnRecvReqTransferCallConsult", callId, replacedCallId); }
    void OnDialCallTimeout(std::uint32_t callId) override { Add("OnDialCallTimeout", callId); }
    void OnCallTimeout(std::uint32_t callId) override { Add("OnCallTimeout", callId); }
    void OnChatMessageTextLine(std::uint32_t chatMsgId, const char* lineName, const char* msgFrom, const char* msgTo, const char* msgText, const char* fromIP, int fromPort) override { Add("OnChatMessageTextLine", chatMsgId, lineName, msgFrom, msgTo, msgText, fromIP, fromPort); }
    void OnChatMessageTextUser(std::uint32_t chatMsgId, const char* userName, const char* msgFrom, const char* msgTo, const char* msgText, const char* fromIP, int fromPort) override { Add("OnChatMessageTextUser", chatMsgId, userName, msgFrom, msgTo, msgText, fromIP, fromPort); }
    void OnChatTypingLine(std::uint32_t chatMsgId, const char* lineName, const char* msgFrom, const char* msgTo, bool active, const char* fromIP, int fromPort) override { Add("OnChatTypingLine", chatMsgId, lineName, msgFrom, msgTo, active, fromIP, fromPort); }
    void OnChatTypingUser(std::uint32_t chatMsgId, const char* userName, const char* msgFrom, const char* msgTo, bool active, const char* fromIP, int fromPort) override { Add("OnChatTypingUser", chatMsgId, userName, msgFrom, msgTo, active, fromIP, fromPort); }
    void OnSubscribeRequestLine(std::uint32_t subscribeId, const char* lineName, int expiry, const char* text1, const char* text2, const char* text3, const char* text4, const char* fromIP, int fromPort) override { Add("OnSubscribeRequestLine", subscribeId, lineName, expiry, text1, text2, text3, text4, fromIP, fromPort); }
    void OnSubscribeRequestUser(std::uint32_t subscribeId, const char* userName, int expiry, const char* text1, const char* text2, const char* text3, const char* text4, const char* fromIP, int fromPort) override { Add("OnSubscribeRequestUser", subscribeId, userName, expiry, text1, text2, text3, text4, fromIP, fromPort); }
    void OnSubscribeSuccess(std::uint32_t subscribeId) override { Add("OnSubscribeSuccess", subscribeId); }
    void OnSubscribeFailed(std::uint32_t subscribeId, int statusCode, const char* reasonPhrase) override { Add("OnSubscribeFailed", subscribeId, statusCode, reasonPhrase); }
    void OnChatMessageSuccess(std::uint32_t chatMsgId) override { Add("OnChatMessageSuccess", chatMsgId); }
    void OnChatMessageFailed(std::uint32_t chatMsgId, int statusCode, const char* reasonPhrase) override { Add("OnChatMessageFailed", chatMsgId, statusCode, reasonPhrase); }
    void OnChatMessageTimeout(std::uint32_t chatMsgId) override { Add("OnChatMessageTimeout", chatMsgId); }
    void OnRemoteHoldCall(std::uint32_t callId) override { Add("OnRemoteHoldCall", callId); }
    void OnRemoteUnHoldCall(std::uint32_t callId) override { Add("OnRemoteUnHoldCall", callId); }
    void OnReservedServerEvent37() override { Add("OnReservedServerEvent37"); }
    void OnReservedServerEvent38() override { Add("OnReservedServerEvent38"); }
    void OnDiagnosticSentSIP(const char* text, const char* toIP, int toPort) override { Add("OnDiagnosticSentSIP", text, toIP, toPort); }
    void OnDiagnosticRecvSIP(const char* text, const char* fromIP, int fromPort) override { Add("OnDiagnosticRecvSIP", text, fromIP, fromPort); }
    void OnTimer(std::uint32_t timerId) override { Add("OnTimer", timerId); }
    void OnDetectedDigitDTMF(std::uint32_t callId, int digit, int type, bool enabled) override { Add("OnDetectedDigitDTMF", callId, digit, type, enabled); }
    void OnPlayWaveDone(std::uint32_t waveId, std::uint32_t callId) override { Add("OnPlayWaveDone", waveId, callId); }
    void OnRecordedWave(std::uint32_t callId, const CQuorDataBlock& wav) override { Add("OnRecordedWave", callId, wav); }
    void OnDialToneStart(std::uint32_t callId, std::uint32_t waveId) override { Add("OnDialToneStart", callId, waveId); }
    void OnDialToneStop(std::uint32_t callId, std::uint32_t waveId) override { Add("OnDialToneStop", callId, waveId); }
    void OnServerMainStatus() override { Add("OnServerMainStatus"); }
    void OnUserAdded(const char* userName) override { Add("OnUserAdded", userName); }
    void OnUserRemoved(const char* userName) override { Add("OnUserRemoved", userName); }
    void OnCallClosed(std::uint32_t callId) override { Add("OnCallClosed", callId); }
    void OnServerConnectingREC(std::uint32_t callId, int statusCode, const char* reasonPhrase) override { Add("OnServerConnectingREC", callId, statusCode, reasonPhrase); }
    void OnServerConnectedREC(std::uint32_t callId) override { Add("OnServerConnectedREC", callId); }
    void OnServerFailedREC(std::uint32_t callId, int statusCode, const char* reasonPhrase) override { Add("OnServerFailedREC", callId, statusCode, reasonPhrase); }
    void OnServerTimeoutREC(std::uint32_t callId) override { Add("OnServerTimeoutREC", callId); }
    void OnServerHungupREC(std::uint32_t callId) override { Add("OnServerHungupREC", callId); }
    void OnSendReqTransferCallTimeout(std::uint32_t callId) override { Add("OnSendReqTransferCallTimeout", callId); }
    void OnSendReqTransferCallAccepted(std::uint32_t callId) override { Add("OnSendReqTransferCallAccepted", callId); }
    void OnSendReqTransferCallFailed(std::uint32_t callId, int statusCode, const char* reasonPhrase) override { Add("OnSendReqTransferCallFailed", callId, statusCode, reasonPhrase); }
    void OnHoldCallSuccess(std::uint32_t callId) override { Add("OnHoldCallSuccess", callId); }
    void OnHoldCallTrying(std::uint32_t callId) override { Add("OnHoldCallTrying", callId); }
    void OnHoldCallTimeout(std::uint32_t callId) override { Add("OnHoldCallTimeout", callId); }
    void OnHoldCallFailed(std::uint32_t callId, int statusCode, const char* reasonPhrase) override { Add("OnHoldCallFailed", callId, statusCode, reasonPhrase); }
    void OnUnHoldCallSuccess(std::uint32_t callId) override { Add("OnUnHoldCallSuccess", callId); }
    void OnUnHoldCallTrying(std::uint32_t callId) override { Add("OnUnHoldCallTrying", callId); }
    void OnUnHoldCallTimeout(std::uint32_t callId) override { Add("OnUnHoldCallTimeout", callId); }
    void OnUnHoldCallFailed(std::uint32_t callId, int statusCode, const char* reasonPhrase) override { Add("OnUnHoldCallFailed", callId, statusCode, reasonPhrase); }
    void OnAttackDetectedScanSIP(const char* reqMethod, const char* addrIP, int addrPort, int addrType) override { Add("OnAttackDetectedScanSIP", reqMethod, addrIP, addrPort, addrType); }
    void OnAttackDetectedFloodSIP(const char* addrIP, int addrPort, int addrType) override { Add("OnAttackDetectedFloodSIP", addrIP, addrPort, addrType); }
    void OnAttackDetectedBruteForceSIP(const char* reqMethod, int authFailureCount, const char* addrIP, int addrPort, int addrType) override { Add("OnAttackDetectedBruteForceSIP", reqMethod, authFailureCount, addrIP, addrPort, addrType); }
    void OnSendNotifyMsgSuccess(std::uint32_t notifyId) override { Add("OnSendNotifyMsgSuccess", notifyId); }
    void OnSendNotifyMsgFailed(std::uint32_t notifyId, int statusCode, const char* reasonPhrase) override { Add("OnSendNotifyMsgFailed", notifyId, statusCode, reasonPhrase); }
    void OnQuorErrorLog(int errorCode, const char* errorText) override { Add("OnQuorErrorLog", errorCode, errorText); }
    void OnCallSessionErrorLog(std::uint32_t callId, int errorCode, const char* errorText) override { Add("OnCallSessionErrorLog", callId, errorCode, errorText); }

private:
    static void Put(std::ostringstream& o, const char* v) { o << (v ? v : "(null)"); }
    static void Put(std::ostringstream& o, bool v) { o << (v ? "true" : "false"); }
    static void Put(std::ostringstream& o, std::uint32_t v) { o << static_cast<std::int32_t>(v); }
    static void Put(std::ostringstream& o, int v) { o << v; }
    static void Put(std::ostringstream& o, const CQuorDataBlock& v) { o << "wav:" << v.GetLength(); }
    template <class... A>
    void Add(const char* name, const A&... a)
    {
        std::ostringstream o;
        o << name << '(';
        int n = 0;
        ((o << (n++ ? "," : ""), Put(o, a)), ...);
        o << ')';
        events.push_back(o.str());
    }
};

}  // namespace quor_test
