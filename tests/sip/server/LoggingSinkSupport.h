#pragma once
// A server event receiver for tests that writes every event it hears into
// its log, on the thread it arrives on. One sink serves both receivers of
// server events: the event poster and the library object.
#include <cstdint>
#include <functional>

#include "runtime/CQuorDataBlock.h"
#include "tests/sip/server/EventTextSupport.h"

namespace quor_test {

template <class Base>
class LoggingSink : public Base {
public:
    using Base::Base;
    EventLog log;
    std::function<void()> onEvent;               // runs after each logged event

protected:
    template <class... A>
    void Log(const char* name, const A&... args)
    {
        log.Add(name, args...);
        if (onEvent)
            onEvent();
    }
    void OnRegisterUser(const char* a, const char* b, const char* c, const char* d, int e, std::uint32_t f) override
    {
        Log("OnRegisterUser", a, b, c, d, e, f);
    }
    void OnRegisterUserSuccess(const char* a, const char* b, int c, std::uint32_t d) override
    {
        Log("OnRegisterUserSuccess", a, b, c, d);
    }
    void OnRegisterUserFailed(const char* a, const char* b, int c, std::uint32_t d, int e) override
    {
        Log("OnRegisterUserFailed", a, b, c, d, e);
    }
    void OnUnRegisterUser(const char* a, int b) override { Log("OnUnRegisterUser", a, b); }
    void OnLineRegisterTrying(std::uint32_t a) override { Log("OnLineRegisterTrying", a); }
    void OnLineRegisterFailed(std::uint32_t a, int b, const char* c) override { Log("OnLineRegisterFailed", a, b, c); }
    void OnLineRegisterSuccess(std::uint32_t a) override { Log("OnLineRegisterSuccess", a); }
    void OnLineUnRegisterTrying(std::uint32_t a) override { Log("OnLineUnRegisterTrying", a); }
    void OnLineUnRegisterFailed(std::uint32_t a, int b, const char* c) override
    {
        Log("OnLineUnRegisterFailed", a, b, c);
    }
    void OnLineUnRegisterSuccess(std::uint32_t a) override { Log("OnLineUnRegisterSuccess", a); }
    void OnIncomingCallLine(std::uint32_t a, std::uint32_t b, const char* c, const char* d, const char* e,
                            const char* f, const char* g, const char* h, const char* i, int j, int k) override
    {
        Log("OnIncomingCallLine", a, b, c, d, e, f, g, h, i, j, k);
    }
    void OnIncomingCallUser(std::uint32_t a, const char* b, const char* c, const char* d, const char* e,
                            const char* f, const char* g, const char* h, const char* i, int j, int k) override
    {
        Log("OnIncomingCallUser", a, b, c, d, e, f, g, h, i, j, k);
    }
    void OnCallCancelled(std::uint32_t a) override { Log("OnCallCancelled", a); }
    void OnDialCallConnected(std::uint32_t a) override { Log("OnDialCallConnected", a); }
    void OnCallConnected(std::uint32_t a) override { Log("OnCallConnected", a); }
    void OnCallConnecting(std::uint32_t a, int b, const char* c) override { Log("OnCallConnecting", a, b, c); }
    void OnCallFailed(std::uint32_t a, int b, const char* c, const char* d) override
    {
        Log("OnCallFailed", a, b, c, d);
    }
    void OnPlayWaveDone(std::uint32_t a, std::uint32_t b) override { Log("OnPlayWaveDone", a, b); }
    void OnDetectedDigitDTMF(std::uint32_t a, int b, int c, bool d) override { Log("OnDetectedDigitDTMF", a, b, c, d); }
    void OnCallAudioLost(std::uint32_t a) override { Log("OnCallAudioLost", a); }
    void OnRecvReqTransferCallBlind(std::uint32_t a, const char* b, const char* c, const char* d) override
    {
        Log("OnRecvReqTransferCallBlind", a, b, c, d);
    }
    void OnRecvReqTransferCallConsult(std::uint32_t a, std::uint32_t b) override
    {
        Log("OnRecvReqTransferCallConsult", a, b);
    }
    void OnRemoteHoldCall(std::uint32_t a) override { Log("OnRemoteHoldCall", a); }
    void OnRemoteUnHoldCall(std::uint32_t a) override { Log("OnRemoteUnHoldCall", a); }
    void OnDialCallTimeout(std::uint32_t a) override { Log("OnDialCallTimeout", a); }
    void OnCallTimeout(std::uint32_t a) override { Log("OnCallTimeout", a); }
    void OnTimer(std::uint32_t a) override { Log("OnTimer", a); }
    void OnDiagnosticSentSIP(const char* a, const char* b, int c) override { Log("OnDiagnosticSentSIP", a, b, c); }
    void OnDiagnosticRecvSIP(const char* a, const char* b, int c) override { Log("OnDiagnosticRecvSIP", a, b, c); }
    void OnSendReqTransferCallTimeout(std::uint32_t a) override { Log("OnSendReqTransferCallTimeout", a); }
    void OnSendReqTransferCallAccepted(std::uint32_t a) override { Log("OnSendReqTransferCallAccepted", a); }
    void OnSendReqTransferCallFailed(std::uint32_t a, int b, const char* c) override
    {
        Log("OnSendReqTransferCallFailed", a, b, c);
    }
    void OnHoldCallSuccess(std::uint32_t a) override { Log("OnHoldCallSuccess", a); }
    void OnHoldCallTrying(std::uint32_t a) override { Log("OnHoldCallTrying", a); }
    void OnHoldCallFailed(std::uint32_t a, int b, const char* c) override { Log("OnHoldCallFailed", a, b, c); }
    void OnUnHoldCallSuccess(std::uint32_t a) override { Log("OnUnHoldCallSuccess", a); }
    void OnUnHoldCallTrying(std::uint32_t a) override { Log("OnUnHoldCallTrying", a); }
    void OnUnHoldCallFailed(std::uint32_t a, int b, const char* c) override { Log("OnUnHoldCallFailed", a, b, c); }
    void OnRecordedWave(std::uint32_t a, const CQuorDataBlock& b) override { Log("OnRecordedWave", a, b); }
    void OnChatMessageSuccess(std::uint32_t a, const char* b) override { Log("OnChatMessageSuccess", a, b); }
    void OnChatMessageTimeout(std::uint32_t a, const char* b) override { Log("OnChatMessageTimeout", a, b); }
    void OnChatMessageFailed(std::uint32_t a, int b, const char* c, const char* d) override
    {
        Log("OnChatMessageFailed", a, b, c, d);
    }
    void OnChatMessageTrying(std::uint32_t a, int b, const char* c, const char* d) override
    {
        Log("OnChatMessageTrying", a, b, c, d);
    }
    void OnChatTypingSuccess(std::uint32_t a, bool b) override { Log("OnChatTypingSuccess", a, b); }
    void OnChatTypingTimeout(std::uint32_t a, bool b) override { Log("OnChatTypingTimeout", a, b); }
    void OnChatTypingTrying(std::uint32_t a, bool b, int c, const char* d) override
    {
        Log("OnChatTypingTrying", a, b, c, d);
    }
    void OnChatTypingFailed(std::uint32_t a, bool b, int c, const char* d) override
    {
        Log("OnChatTypingFailed", a, b, c, d);
    }
    void OnChatMessageTextLine(std::uint32_t a, std::uint32_t b, const char* c, const char* d, const char* e,
                               const char* f, const char* g, const char* h, int i) override
    {
        Log("OnChatMessageTextLine", a, b, c, d, e, f, g, h, i);
    }
    void OnChatMessageTextUser(std::uint32_t a, const char* b, const char* c, const char* d, const char* e,
                               const char* f, const char* g, const char* h, int i) override
    {
        Log("OnChatMessageTextUser", a, b, c, d, e, f, g, h, i);
    }
    void OnChatTypingLine(std::uint32_t a, bool b, std::uint32_t c, const char* d, const char* e, const char* f,
                          const char* g, const char* h, int i) override
    {
        Log("OnChatTypingLine", a, b, c, d, e, f, g, h, i);
    }
    void OnChatTypingUser(std::uint32_t a, bool b, const char* c, const char* d, const char* e, const char* f,
                          const char* g, const char* h, int i) override
    {
        Log("OnChatTypingUser", a, b, c, d, e, f, g, h, i);
    }
    void OnSubscribeRequestLine(std::uint32_t a, std::uint32_t b, int x, const char* c, const char* d, const char* e,
                                const char* f, const char* g, int h) override
    {
        Log("OnSubscribeRequestLine", a, b, x, c, d, e, f, g, h);
    }
    void OnSubscribeRequestUser(std::uint32_t a, const char* b, int x, const char* c, const char* d, const char* e,
                                const char* f, const char* g, int h) override
    {
        Log("OnSubscribeRequestUser", a, b, x, c, d, e, f, g, h);
    }
    void OnSubscribeSuccess(std::uint32_t a) override { Log("OnSubscribeSuccess", a); }
    void OnSubscribeFailed(std::uint32_t a, int b, const char* c) override { Log("OnSubscribeFailed", a, b, c); }
    void OnServerConnectingREC(std::uint32_t a, int b, const char* c) override
    {
        Log("OnServerConnectingREC", a, b, c);
    }
    void OnServerConnectedREC(std::uint32_t a) override { Log("OnServerConnectedREC", a); }
    void OnServerFailedREC(std::uint32_t a, int b, const char* c) override { Log("OnServerFailedREC", a, b, c); }
    void OnServerTimeoutREC(std::uint32_t a) override { Log("OnServerTimeoutREC", a); }
    void OnServerHungupREC(std::uint32_t a) override { Log("OnServerHungupREC", a); }
    void OnAttackDetectedScanSIP(const char* a, const char* b, int c, int d) override
    {
        Log("OnAttackDetectedScanSIP", a, b, c, d);
    }
    void OnAttackDetectedFloodSIP(const char* a, int b, int c) override { Log("OnAttackDetectedFloodSIP", a, b, c); }
    void OnAttackDetectedBruteForceSIP(const char* a, int b, const char* c, int d, int e) override
    {
        Log("OnAttackDetectedBruteForceSIP", a, b, c, d, e);
    }
    void OnCallHangup(std::uint32_t a) override { Log("OnCallHangup", a); }
    void OnCallClosed(std::uint32_t a) override { Log("OnCallClosed", a); }
    void OnCallRemoved(std::uint32_t a) override { Log("OnCallRemoved", a); }
    void OnSendNotifyMsgSuccess(std::uint32_t a) override { Log("OnSendNotifyMsgSuccess", a); }
    void OnSendNotifyMsgFailed(std::uint32_t a, int b, const char* c) override { Log("OnSendNotifyMsgFailed", a, b, c); }
    void OnQuorErrorCode(std::uint32_t a, int b, const char* c) override { Log("OnQuorErrorCode", a, b, c); }
};

}  // namespace quor_test
