#pragma once
#include <cstdint>
#include <memory>

#include "runtime/CQuorHash.h"
#include "sip/server/IServerEventSIP.h"
#include "sip/server/QuorServerOperationsSIP.h"

class CMainServerSIP;
class CQuorServerEventSIP;

// The SIP server's API object, on the SIP server thread. Downward it guards
// every server operation (the server must have been started; some
// arguments are checked first) and leaves a failed check's error number in
// the server's last error. Upward it is the server's event target: it hands
// every report to the event poster, after dropping the call events of legs
// whose ids the layer above does not know (legs it dialled, incoming calls
// it was told about). Everything here runs on the server thread, unlocked.
class CMainServerApiSIP final : public IServerEventSIP {
public:
    static constexpr int kKnownIdBuckets = 8192;
    static constexpr int kMaxUserName = 1024;
    static constexpr int kErrorNotStarted = 212;   // "Failed to initialize QuorVoIP Library"
    static constexpr int kErrorLoginLength = 225;  // "Login length is incorrect"
    static constexpr int kErrorDtmfType = 235;     // "Invalid DTMF type"
    static constexpr int kErrorDtmfDigit = 240;    // "Invalid digit for DTMF"
    static constexpr int kErrorBadValue = 247;     // "One of the provided parameter(s) value is not correct"
    static constexpr std::uint32_t kNoId = 0xFFFFFFFFu;
    static constexpr int kMaxDigit = 16;
    // The DTMF types the server sends; -1 is taken as RFC 2833.
    static constexpr int kDtmfRfc2833 = 0;
    static constexpr int kDtmfInBand = 1;
    // RespondChatMessage kinds and SendChatMessage routes.
    static constexpr int kChatAcceptWithLogin = 100;
    static constexpr int kChatAccept = 101;
    static constexpr int kChatReject = 102;
    static constexpr int kRouteUser = 1;
    static constexpr int kRouteLine = 2;

    // Makes the server, which so belongs to the calling (server) thread.
    // poster: where the events go; not owned.
    explicit CMainServerApiSIP(CQuorServerEventSIP* poster);
    // Deletes the server, then the set of known call ids.
    ~CMainServerApiSIP();
    CMainServerApiSIP(const CMainServerApiSIP&) = delete;
    CMainServerApiSIP& operator=(const CMainServerApiSIP&) = delete;

#define QUOR_SIP_DECLARE_API(name, kind, queue, caller, api, params, args) QUOR_SIP_RESULT(kind) name params;
    QUOR_SIP_SERVER_OPERATIONS(QUOR_SIP_DECLARE_API)
#undef QUOR_SIP_DECLARE_API

    CMainServerSIP& GetServer() { return *m_server; }
    bool IsStarted() const { return m_started; }
    bool IsKnownCall(std::uint32_t callId) const { return m_known.Contains(callId); }

    // --- the server's reports (IServerEventSIP), on the server thread
    void OnDiagnosticSentSIP(const char* text, const char* toIP, int toPort) override;
    void OnDiagnosticRecvSIP(const char* text, const char* fromIP, int fromPort) override;
    void OnQuorErrorCode(std::uint32_t callId, int errorCode, const char* errorText) override;
    void OnLineRegisterTrying(std::uint32_t lineId) override;
    void OnLineRegisterFailed(std::uint32_t lineId, int statusCode, const char* reasonPhrase) override;
    void OnLineRegisterSuccess(std::uint32_t lineId) override;
    void OnLineUnRegisterTrying(std::uint32_t lineId) override;
    void OnLineUnRegisterFailed(std::uint32_t lineId, int statusCode, const char* reasonPhrase) override;
    void OnLineUnRegisterSuccess(std::uint32_t lineId) override;
    void OnAttackDetectedScanSIP(const char* reqMethod, const char* addrIP, int addrPort, int addrType) override;
    void OnAttackDetectedFloodSIP(const char* addrIP, int addrPort, int addrType) override;
    void OnAttackDetectedBruteForceSIP(const char* reqMethod, int authFailureCount, const char* addrIP, int addrPort,
                                       int addrType) override;
    IServerEventPosterSIP* GetEventPoster() override { return &m_direct; }
    void OnIncomingCallLine(std::uint32_t callId, std::uint32_t lineId, const char* callerName,
                            const char* callerUser, const char* calledUser, const char* fromUri, const char* toUri,
                            const char* userAgent, const char* fromIP, int fromPort, int remoteCrypto) override;
    void OnIncomingCallUser(std::uint32_t callId, const char* userName, const char* callerName,
                            const char* callerUser, const char* calledUser, const char* fromUri, const char* toUri,
                            const char* userAgent, const char* fromIP, int fromPort, int remoteCrypto) override;
    void OnCallCancelled(std::uint32_t callId) override;
    void OnDialCallConnected(std::uint32_t callId) override;
    void OnCallConnected(std::uint32_t callId) override;
    void OnCallConnecting(std::uint32_t callId, int status, const char* reason) override;
    void OnCallFailed(std::uint32_t callId, int status, const char* reason, const char* contact) override;
    void OnDetectedDigitDTMF(std::uint32_t callId, int digit, int type, bool enabled) override;
    void OnCallAudioLost(std::uint32_t callId) override;
    void OnRecvReqTransferCallBlind(std::uint32_t callId, const char* referredByUser, const char* referToUser,
                                    const char* referTo) override;
    void OnRecvReqTransferCallConsult(std::uint32_t callId, std::uint32_t replacedCallId) override;
    void OnRemoteHoldCall(std::uint32_t callId) override;
    void OnRemoteUnHoldCall(std::uint32_t callId) override;
    void OnDialCallTimeout(std::uint32_t callId) override;
    void OnCallTimeout(std::uint32_t callId) override;
    void OnTimer(std::uint32_t timerId) override;
    void OnSendReqTransferCallTimeout(std::uint32_t callId) override;
    void OnSendReqTransferCallAccepted(std::uint32_t callId) override;
    void OnSendReqTransferCallFailed(std::uint32_t callId, int status, const char* reason) override;
    void OnHoldCallSuccess(std::uint32_t callId) override;
    void OnHoldCallTrying(std::uint32_t callId) override;
    void OnHoldCallFailed(std::uint32_t callId, int status, const char* reason) override;
    void OnUnHoldCallSuccess(std::uint32_t callId) override;
    void OnUnHoldCallTrying(std::uint32_t callId) override;
    void OnUnHoldCallFailed(std::uint32_t callId, int status, const char* reason) override;
    void OnCallHangup(std::uint32_t callId) override;
    void OnCallClosed(std::uint32_t callId) override;
    void OnCallRemoved(std::uint32_t callId) override;
    // kind 102 text, 100 isComposing active, 101 idle; sourceType 1 user, 2
    // line; anything else posts nothing.
    void OnChatMessageIncoming(std::uint32_t id, int kind, int sourceType, std::uint32_t lineId,
                               const char* userName, const char* firstText, const char* toUser, const char* fromUri,
                               const char* toUri, const char* body, const char* fromIP, int fromPort) override;
    void OnSubscribeRequestIncoming(std::uint32_t id, int sourceType, int expiry, std::uint32_t lineId,
                                    const char* userName, const char* text1, const char* text2, const char* text3,
                                    const char* text4, const char* fromIP, int fromPort) override;
    void OnRegisterUser(const char* userName, const char* domain, const char* userAgent, const char* fromIP,
                        int fromPort, std::uint64_t regId) override;
    void OnRegisterUserSuccess(const char* userName, const char* fromIP, int fromPort, std::uint64_t regId) override;
    void OnRegisterUserFailed(const char* userName, const char* fromIP, int fromPort, std::uint64_t regId,
                              int flag) override;
    void OnUnRegisterUser(const char* userName, int flag) override;

private:
    // The reports the server core posts past the call-id filter go straight
    // to the poster.
    class DirectPoster : public IServerEventPosterSIP {
    public:
        explicit DirectPoster(CQuorServerEventSIP* poster) : m_poster(poster) {}
        void OnLineRegisterTrying(std::uint32_t lineId) override;
        void OnLineUnRegisterTrying(std::uint32_t lineId) override;
        void OnPlayWaveDone(std::uint32_t waveId, std::uint32_t callId) override;
        void OnRecordedWave(std::uint32_t callId, const CQuorDataBlock& image) override;
        void OnChatMessageSuccess(std::uint32_t id, const char* text) override;
        void OnChatMessageTimeout(std::uint32_t id, const char* text) override;
        void OnChatMessageFailed(std::uint32_t id, int status, const char* reason, const char* text) override;
        void OnChatMessageTrying(std::uint32_t id, int status, const char* reason, const char* text) override;
        void OnChatTypingSuccess(std::uint32_t id, bool active) override;
        void OnChatTypingTimeout(std::uint32_t id, bool active) override;
        void OnChatTypingTrying(std::uint32_t id, bool active, int status, const char* reason) override;
        void OnChatTypingFailed(std::uint32_t id, bool active, int status, const char* reason) override;
        void OnSubscribeSuccess(std::uint32_t subscribeId) override;
        void OnSubscribeFailed(std::uint32_t subscribeId, int status, const char* reason) override;
        void OnSendNotifyMsgSuccess(std::uint32_t notifyId) override;
        void OnSendNotifyMsgFailed(std::uint32_t notifyId, int status, const char* reason) override;
        void OnServerConnectingREC(std::uint32_t callId, int status, const char* reason) override;
        void OnServerConnectedREC(std::uint32_t callId) override;
        void OnServerFailedREC(std::uint32_t callId, int status, const char* reason) override;
        void OnServerTimeoutREC(std::uint32_t callId) override;
        void OnServerHungupREC(std::uint32_t callId) override;

    private:
        CQuorServerEventSIP* m_poster;
    };

    // The started test of every guarded operation: false with 212.
    bool CheckStarted();
    void Fail(int code);
    bool FailWith(int code);
    // A user name the registrar could never hold (checked before the
    // started test).
    static bool IsTooLong(const char* userName);
    void Stop();
    void AddKnown(std::uint32_t callId);
    void RemoveKnown(std::uint32_t callId) { m_known.RemoveKey(callId); }

    CQuorServerEventSIP* m_poster;
    DirectPoster m_direct;
    std::unique_ptr<CMainServerSIP> m_server;
    bool m_started = false;
    // A set: the value is always -1.
    CQuorHash<std::uint32_t, std::int32_t> m_known{kKnownIdBuckets};
};
