#pragma once
#include <cstdint>
#include <memory>

#include "sip/server/CQuorServerEventSIP.h"
#include "sip/server/CQuorServerThreadSIP.h"

class CMainServerApiSIP;
class CQuorServerLibSIP;

// The owner of the SIP server thread "xQuorServerThreadSIP" and the bridge
// between the layer above and the server on that thread. Downward, every
// operation is a proxy that packs its arguments into a frame on the caller's
// stack, runs the Do operation of the same name synchronously on the server
// thread and returns its result; the Do operation runs the API object's
// operation. Upward, it is the event poster of the server and forwards each
// delivered event to the library object, on the thread that constructed it.
//
// The proxies are called from the constructing thread (never from the
// server thread, which would wait for itself); while the thread does not run
// each returns the failure value of its kind without touching the server.
class CQuorServerMainSIP : public CQuorServerThreadSIP, public CQuorServerEventSIP {
public:
    static constexpr const char* kThreadName = "xQuorServerThreadSIP";
    static constexpr int kStackSize = 4000000;

    // On the thread that is to receive the events: attaches the poster there,
    // then starts the server thread, whose start hook makes the API object
    // (and with it the server) before this returns. A thread that cannot
    // start leaves every proxy failing.
    explicit CQuorServerMainSIP(CQuorServerLibSIP* target);
    // Detaches the poster first, so no event reaches the receiving thread
    // any more, then stops the thread, whose end hook frees the API object.
    ~CQuorServerMainSIP() override;

#define QUOR_SIP_DECLARE_PROXY(name, kind, queue, caller, params, args) QUOR_SIP_RESULT(kind) name params;
    QUOR_SIP_SERVER_OPERATIONS(QUOR_SIP_DECLARE_PROXY)
#undef QUOR_SIP_DECLARE_PROXY

    // Server thread only; null before the start hook and after the end hook.
    CMainServerApiSIP* GetServerApi() const { return m_api.get(); }

protected:
    // For tests: a server-thread object whose thread is never started.
    struct NoThread {};
    CQuorServerMainSIP(CQuorServerLibSIP* target, NoThread);

    void DoCreateServerApi() override;
    void DoDestroyServerApi() override;

#define QUOR_SIP_DECLARE_DO(name, kind, queue, caller, params, args) QUOR_SIP_RESULT(kind) Do##name params override;
    QUOR_SIP_SERVER_OPERATIONS(QUOR_SIP_DECLARE_DO)
#undef QUOR_SIP_DECLARE_DO

    // --- the delivered events, forwarded to the library object
    void OnRegisterUser(const char* userName, const char* domain, const char* userAgent, const char* fromIP,
                        int fromPort, std::uint32_t regId) override;
    void OnRegisterUserSuccess(const char* userName, const char* fromIP, int fromPort, std::uint32_t regId) override;
    void OnRegisterUserFailed(const char* userName, const char* fromIP, int fromPort, std::uint32_t regId,
                              int flag) override;
    void OnUnRegisterUser(const char* userName, int flag) override;
    void OnLineRegisterTrying(std::uint32_t lineId) override;
    void OnLineRegisterFailed(std::uint32_t lineId, int statusCode, const char* reasonPhrase) override;
    void OnLineRegisterSuccess(std::uint32_t lineId) override;
    void OnLineUnRegisterTrying(std::uint32_t lineId) override;
    void OnLineUnRegisterFailed(std::uint32_t lineId, int statusCode, const char* reasonPhrase) override;
    void OnLineUnRegisterSuccess(std::uint32_t lineId) override;
    void OnIncomingCallLine(std::uint32_t callId, std::uint32_t lineId, const char* callerName,
                            const char* callerUser, const char* calledUser, const char* fromUri, const char* toUri,
                            const char* userAgent, const char* fromIP, int fromPort, int remoteCrypto) override;
    void OnIncomingCallUser(std::uint32_t callId, const char* userName, const char* callerName,
                            const char* callerUser, const char* calledUser, const char* fromUri, const char* toUri,
                            const char* userAgent, const char* fromIP, int fromPort, int remoteCrypto) override;
    void OnCallCancelled(std::uint32_t callId) override;
    void OnDialCallConnected(std::uint32_t callId) override;
    void OnCallConnected(std::uint32_t callId) override;
    void OnCallConnecting(std::uint32_t callId, int statusCode, const char* reasonPhrase) override;
    void OnCallFailed(std::uint32_t callId, int statusCode, const char* reasonPhrase, const char* contact) override;
    void OnPlayWaveDone(std::uint32_t waveId, std::uint32_t callId) override;
    void OnDetectedDigitDTMF(std::uint32_t callId, int digit, int type, bool flag) override;
    void OnCallAudioLost(std::uint32_t callId) override;
    void OnRecvReqTransferCallBlind(std::uint32_t callId, const char* referredByUser, const char* referToUser,
                                    const char* referTo) override;
    void OnRecvReqTransferCallConsult(std::uint32_t callId, std::uint32_t replacedCallId) override;
    void OnRemoteHoldCall(std::uint32_t callId) override;
    void OnRemoteUnHoldCall(std::uint32_t callId) override;
    void OnDialCallTimeout(std::uint32_t callId) override;
    void OnCallTimeout(std::uint32_t callId) override;
    void OnTimer(std::uint32_t timerId) override;
    void OnDiagnosticSentSIP(const char* text, const char* toIP, int toPort) override;
    void OnDiagnosticRecvSIP(const char* text, const char* fromIP, int fromPort) override;
    void OnSendReqTransferCallTimeout(std::uint32_t callId) override;
    void OnSendReqTransferCallAccepted(std::uint32_t callId) override;
    void OnSendReqTransferCallFailed(std::uint32_t callId, int statusCode, const char* reasonPhrase) override;
    void OnHoldCallSuccess(std::uint32_t callId) override;
    void OnHoldCallTrying(std::uint32_t callId) override;
    // -1 is the time-out, any other code the failure.
    void OnHoldCallFailed(std::uint32_t callId, int statusCode, const char* reasonPhrase) override;
    void OnUnHoldCallSuccess(std::uint32_t callId) override;
    void OnUnHoldCallTrying(std::uint32_t callId) override;
    void OnUnHoldCallFailed(std::uint32_t callId, int statusCode, const char* reasonPhrase) override;
    void OnRecordedWave(std::uint32_t callId, const CQuorDataBlock& wav) override;
    void OnChatMessageSuccess(std::uint32_t chatMsgId, const char* messageText) override;
    void OnChatMessageTimeout(std::uint32_t chatMsgId, const char* messageText) override;
    void OnChatMessageFailed(std::uint32_t chatMsgId, int statusCode, const char* reasonPhrase,
                             const char* messageText) override;
    void OnChatMessageTrying(std::uint32_t chatMsgId, int statusCode, const char* reasonPhrase,
                             const char* messageText) override;
    void OnChatTypingSuccess(std::uint32_t chatMsgId, bool active) override;
    void OnChatTypingTimeout(std::uint32_t chatMsgId, bool active) override;
    void OnChatTypingTrying(std::uint32_t chatMsgId, bool active, int statusCode, const char* reasonPhrase) override;
    void OnChatTypingFailed(std::uint32_t chatMsgId, bool active, int statusCode, const char* reasonPhrase) override;
    void OnChatMessageTextLine(std::uint32_t chatMsgId, std::uint32_t lineId, const char* firstText,
                               const char* toUser, const char* fromUri, const char* toUri, const char* body,
                               const char* fromIP, int fromPort) override;
    void OnChatMessageTextUser(std::uint32_t chatMsgId, const char* userName, const char* firstText,
                               const char* toUser, const char* fromUri, const char* toUri, const char* body,
                               const char* fromIP, int fromPort) override;
    void OnChatTypingLine(std::uint32_t chatMsgId, bool active, std::uint32_t lineId, const char* firstText,
                          const char* toUser, const char* fromUri, const char* toUri, const char* fromIP,
                          int fromPort) override;
    void OnChatTypingUser(std::uint32_t chatMsgId, bool active, const char* userName, const char* firstText,
                          const char* toUser, const char* fromUri, const char* toUri, const char* fromIP,
                          int fromPort) override;
    void OnSubscribeRequestLine(std::uint32_t subscribeId, std::uint32_t lineId, int expiry, const char* text1,
                                const char* text2, const char* text3, const char* text4, const char* fromIP,
                                int fromPort) override;
    void OnSubscribeRequestUser(std::uint32_t subscribeId, const char* userName, int expiry, const char* text1,
                                const char* text2, const char* text3, const char* text4, const char* fromIP,
                                int fromPort) override;
    void OnSubscribeSuccess(std::uint32_t subscribeId) override;
    void OnSubscribeFailed(std::uint32_t subscribeId, int statusCode, const char* reasonPhrase) override;
    void OnServerConnectingREC(std::uint32_t callId, int statusCode, const char* reasonPhrase) override;
    void OnServerConnectedREC(std::uint32_t callId) override;
    void OnServerFailedREC(std::uint32_t callId, int statusCode, const char* reasonPhrase) override;
    void OnServerTimeoutREC(std::uint32_t callId) override;
    void OnServerHungupREC(std::uint32_t callId) override;
    void OnAttackDetectedScanSIP(const char* reqMethod, const char* addrIP, int addrPort, int addrType) override;
    void OnAttackDetectedFloodSIP(const char* addrIP, int addrPort, int addrType) override;
    void OnAttackDetectedBruteForceSIP(const char* reqMethod, int authFailureCount, const char* addrIP, int addrPort,
                                       int addrType) override;
    void OnCallHangup(std::uint32_t callId) override;
    void OnCallClosed(std::uint32_t callId) override;
    void OnCallRemoved(std::uint32_t callId) override;
    void OnSendNotifyMsgSuccess(std::uint32_t notifyId) override;
    void OnSendNotifyMsgFailed(std::uint32_t notifyId, int statusCode, const char* reasonPhrase) override;
    void OnQuorErrorCode(std::uint32_t callId, int errorCode, const char* errorText) override;

private:
    std::unique_ptr<CMainServerApiSIP> m_api;    // server thread only
    CQuorServerLibSIP* m_target;                 // not owned; may be null in tests
};
