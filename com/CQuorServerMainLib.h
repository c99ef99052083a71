#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "com/CQuorServerEventUI.h"
#include "com/CQuorServerPeerPool.h"
#include "telephony/CQuorServerLibPBX.h"

namespace QuorServerSIP {

class CQuorServerMainLib;

// Makes the telephony layer's main object; empty: the real one. Tests put a
// recording stand-in under the whole component with it.
using SIPLayerFactory = std::function<std::unique_ptr<ISIPLayerExRequests>()>;

// The owner of the SIP side: it owns the engine and hears from it, on the
// COM thread, the SIP events that reach the host. Ids are the COM side's
// 64-bit ones (sign-extended); texts are never null and live for the call.
// The telephony layer's other notifications end in the engine. Every
// callback does nothing here.
class CQuorServerLib {
public:
    // Builds the engine, which starts the SIP-layer thread.
    explicit CQuorServerLib(const SIPLayerFactory& factory = {});
    virtual ~CQuorServerLib();
    CQuorServerLib(const CQuorServerLib&) = delete;
    CQuorServerLib& operator=(const CQuorServerLib&) = delete;

    CQuorServerMainLib& Engine() { return *m_engine; }

    // The SIP side's per-thread result string, which the COM facade's text
    // getters fill first.
    static CQuorString& ResultString();

    // Whether the received texts reach a host that can answer them; false:
    // the engine refuses each one at once. COM thread.
    virtual bool HasChatListener() { return true; }

    // --- on the COM thread, from the engine's event window (and from the
    // failing API call for nothing: no callback runs inside one)
    virtual void OnRegisterUser(const char* userName, const char* domain, const char* userAgent, const char* fromIp,
                                int fromPort, std::uint64_t regId);
    virtual void OnRegisterUserSuccess(const char* userName, const char* fromIp, int fromPort, std::uint64_t regId);
    virtual void OnRegisterUserFailed(const char* userName, const char* fromIp, int fromPort, std::uint64_t regId);
    virtual void OnUnRegisterUser(const char* userName);
    virtual void OnCallSessionCreated(std::uint64_t sessionId, int reasonCode);
    virtual void OnCallSessionClosed(std::uint64_t sessionId, int reasonCode);
    virtual void OnCallSessionConnecting(std::uint64_t sessionId, int statusCode, const char* reasonPhrase);
    virtual void OnCallSessionFailed(std::uint64_t sessionId, int statusCode, const char* reasonPhrase,
                                     const char* contact);
    virtual void OnCallSessionConnected(std::uint64_t sessionId);
    virtual void OnIncomingCall(std::uint64_t sessionId, const char* callerName, const char* callerId,
                                const char* dialNo, int fromPeerType, const char* fromPeerName, const char* userAgent,
                                const char* fromIp, int fromPort);
    virtual void OnCallSessionLost(std::uint64_t sessionId);
    virtual void OnCallSessionHangup(std::uint64_t sessionId);
    virtual void OnCallSessionTimeout(std::uint64_t sessionId);
    virtual void OnCallSessionCancelled(std::uint64_t sessionId);
    virtual void OnLineRegisterTrying(const char* lineName);
    virtual void OnLineRegisterFailed(const char* lineName, int statusCode, const char* reasonPhrase);
    virtual void OnLineRegisterSuccess(const char* lineName);
    virtual void OnLineUnRegisterTrying(const char* lineName);
    virtual void OnLineUnRegisterFailed(const char* lineName, int statusCode, const char* reasonPhrase);
    virtual void OnLineUnRegisterSuccess(const char* lineName);
    virtual void OnChatMessageText(std::uint64_t chatMsgId, const char* msgFrom, const char* msgTo,
                                   const char* msgText, int fromPeerType, const char* fromPeerName,
                                   const char* fromIp, int fromPort);
    virtual void OnChatMessageSuccess(std::uint64_t chatMsgId);
    virtual void OnChatMessageFailed(std::uint64_t chatMsgId, int statusCode, const char* reasonPhrase);
    virtual void OnChatMessageTimeout(std::uint64_t chatMsgId);
    virtual void OnCallSessionErrorLog(std::uint64_t sessionId, int errorCode, const char* errorMsg);
    virtual void OnQuorErrorLog(const char* funcName, int errorCode, const char* errorMsg);
    virtual void OnServerConnectingREC(std::uint64_t sessionId, int statusCode, const char* reasonPhrase);
    virtual void OnServerConnectedREC(std::uint64_t sessionId);
    virtual void OnServerFailedREC(std::uint64_t sessionId, int statusCode, const char* reasonPhrase);
    virtual void OnServerTimeoutREC(std::uint64_t sessionId);
    virtual void OnServerHungupREC(std::uint64_t sessionId);
    virtual void OnSendReqTransferCallTimeout(std::uint64_t sessionId);
    virtual void OnSendReqTransferCallAccepted(std::uint64_t sessionId);
    virtual void OnSendReqTransferCallFailed(std::uint64_t sessionId, int statusCode, const char* reasonPhrase);
    virtual void OnAttackDetectedScanSIP(const char* reqMethod, const char* addrIp, int addrPort, int addrType);
    virtual void OnAttackDetectedFloodSIP(const char* addrIp, int addrPort, int addrType);
    virtual void OnAttackDetectedBruteForceSIP(const char* reqMethod, int authFailureCount, const char* addrIp,
                                               int addrPort, int addrType);

private:
    std::unique_ptr<CQuorServerMainLib> m_engine;
};

// The SIP-side engine: the telephony layer's PBX object, with the peer
// table, the last-error pair and the error-report window beside it. The COM
// side calls the PBX API on it directly; its notifications become the
// owner's callbacks above. COM thread only.
class CQuorServerMainLib : public CQuorServerLibPBX,
                           public CQuorServerPeerPool,
                           public CQuorServerLastError,
                           public CQuorServerEventUI {
public:
    explicit CQuorServerMainLib(CQuorServerLib* owner);
    CQuorServerMainLib(CQuorServerLib* owner, const SIPLayerFactory& factory);
    ~CQuorServerMainLib() override;

    using CQuorServerLibPBX::GetUserAgentNameCall;

    // The pair as it stands (an empty text resolved from the catalogue) is
    // reported under apiName; OnQuorErrorLog fires once the COM thread
    // dispatches its messages again.
    void ReportApiError(const char* apiName) { CQuorServerEventUI::ReportApiError(*this, apiName); }
    void ReportMissingServerAddr() { CQuorServerEventUI::ReportMissingServerAddr(*this); }
    void SetLastErrorCode(int code) { SetLastError(code, ""); }

    // The user agent of leg 0 of the session, in the SIP side's result
    // string; an empty text is reported.
    const char* GetUserAgentNameCall(std::uint64_t sessionId);

    // --- the telephony layer's notifications, on the COM thread. Ids are
    // widened, empty error texts filled from the catalogue; a failed or
    // removed registration (reason's low byte not 0) leaves the peer table
    // first. Those without a callback end here.
    void OnRegisterUser(const char* userName, const char* domain, const char* userAgent, const char* fromIP,
                        std::int32_t fromPort, std::uint32_t regId) override;
    void OnRegisterUserSuccess(const char* userName, const char* fromIP, std::int32_t fromPort,
                               std::uint32_t regId) override;
    void OnRegisterUserFailed(const char* userName, const char* fromIP, std::int32_t fromPort, std::uint32_t regId,
                              std::int32_t reason) override;
    void OnUnRegisterUser(const char* userName, std::int32_t reason) override;
    void OnCallSessionConnecting(std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode,
                                 const char* reasonPhrase) override;
    void OnCallSessionFailed(std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode,
                             const char* reasonPhrase, const char* contact) override;
    void OnCallSessionConnected(std::uint32_t sessionId) override;
    void OnIncomingCall(std::uint32_t sessionId, const char* callerName, const char* callerId, const char* dialNo,
                        std::int32_t fromPeerType, const char* fromPeerName, const char* userAgent,
                        const char* fromIP, std::int32_t fromPort) override;
    void OnCallSessionCreated(std::uint32_t sessionId, std::int32_t reasonCode) override;
    void OnCallSessionClosed(std::uint32_t sessionId, std::int32_t leg, std::int32_t reasonCode) override;
    void OnCallSessionLost(std::uint32_t sessionId, std::int32_t leg) override;
    void OnCallSessionHangup(std::uint32_t sessionId, std::int32_t leg) override;
    void OnCallSessionTimeout(std::uint32_t sessionId, std::int32_t leg) override;
    void OnCallSessionCancelled(std::uint32_t sessionId) override;
    void OnRemoteHoldCall(std::uint32_t, std::int32_t) override {}
    void OnRemoteUnHoldCall(std::uint32_t, std::int32_t) override {}
    // No host of the component hears of a REFER it is asked, so nobody
    // could accept one: it is refused (403) here, at once, rather than left
    // for the peer to time out.
    void OnRecvReqTransferCallBlind(std::uint32_t sessionId, std::int32_t leg, const char* referredByUser,
                                    const char* otherParty, const char* referToUser) override;
    void OnRecvReqTransferCallConsult(std::uint32_t sessionId, std::uint32_t sessionIdAgain,
                                      std::uint32_t otherSessionId, std::int32_t leg, std::int32_t otherLeg,
                                      std::int32_t otherSessionLeg, const char* legParty, const char* otherLegParty,
                                      const char* replacedOtherParty) override;
    void OnTransferCallConnecting(std::uint32_t, std::int32_t, std::int32_t, std::int32_t, const char*) override {}
    void OnTransferCallFailed(std::uint32_t, std::int32_t, std::int32_t, std::int32_t, const char*) override {}
    void OnTransferCallTimeout(std::uint32_t, std::int32_t, std::int32_t) override {}
    void OnTransferCallConnected(std::uint32_t, std::int32_t) override {}
    void OnLineRegisterTrying(const char* lineName) override;
    void OnLineRegisterFailed(const char* lineName, std::int32_t statusCode, const char* reasonPhrase) override;
    void OnLineRegisterSuccess(const char* lineName) override;
    void OnLineUnRegisterTrying(const char* lineName) override;
    void OnLineUnRegisterFailed(const char* lineName, std::int32_t statusCode, const char* reasonPhrase) override;
    void OnLineUnRegisterSuccess(const char* lineName) override;
    void OnChatMessageText(std::uint32_t chatMsgId, const char* msgFrom, const char* msgTo, const char* msgText,
                           std::int32_t fromPeerType, const char* fromPeerName, const char* fromIP,
                           std::int32_t fromPort) override;
    void OnChatTyping(std::uint32_t, const char*, const char*, std::int32_t, std::int32_t, const char*, const char*,
                      std::int32_t) override
    {
    }
    // No event of the component carries a SUBSCRIBE and none of its
    // operations answers one: it is refused (403) at once, on the SIP-layer
    // thread, rather than left to the sweep while the phone resends it.
    void OnSubscribeRequest(std::uint32_t subscribeId, const char*, const char*, std::int32_t, const char*,
                            const char*, std::int32_t) override;
    void OnSubscribeSuccess(std::uint32_t) override {}
    void OnSubscribeFailed(std::uint32_t, std::int32_t, const char*) override {}
    void OnChatMessageSuccess(std::uint32_t chatMsgId) override;
    void OnChatMessageFailed(std::uint32_t chatMsgId, std::int32_t statusCode, const char* reasonPhrase) override;
    void OnChatMessageTimeout(std::uint32_t chatMsgId) override;
    void OnDiagnosticSentSIP(const char*, const char*, std::int32_t) override {}
    void OnDiagnosticRecvSIP(const char*, const char*, std::int32_t) override {}
    void OnDetectedDigitDTMF(std::uint32_t, std::int32_t, const char*, std::int32_t) override {}
    void OnTimer(std::uint32_t) override {}
    void OnDialToneStarted(std::uint32_t, std::int32_t, std::uint32_t) override {}
    void OnDialToneStopped(std::uint32_t, std::int32_t, std::uint32_t) override {}
    void OnPlayWaveDone(std::uint32_t, std::int32_t, std::uint32_t) override {}
    void OnRecordedWave(std::uint32_t, std::int32_t, const CQuorByteBuffer&) override {}
    void OnCallSessionErrorLog(std::uint32_t sessionId, std::int32_t leg, std::int32_t errorCode,
                               const char* errorMsg) override;
    void OnQuorErrorLog(const char* funcName, std::int32_t errorCode, const char* errorMsg) override;
    void OnServerMainStatus(std::int32_t, std::int32_t) override {}
    void OnServerConnectingREC(std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode,
                               const char* reasonPhrase) override;
    void OnServerConnectedREC(std::uint32_t sessionId, std::int32_t leg) override;
    void OnServerFailedREC(std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode,
                           const char* reasonPhrase) override;
    void OnServerTimeoutREC(std::uint32_t sessionId, std::int32_t leg) override;
    void OnServerHungupREC(std::uint32_t sessionId, std::int32_t leg) override;
    void OnSendReqTransferCallTimeout(std::uint32_t sessionId, std::int32_t leg) override;
    void OnSendReqTransferCallAccepted(std::uint32_t sessionId, std::int32_t leg) override;
    void OnSendReqTransferCallFailed(std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode,
                                     const char* reasonPhrase) override;
    void OnHoldCallSuccess(std::uint32_t, std::int32_t) override {}
    void OnHoldCallTrying(std::uint32_t, std::int32_t) override {}
    void OnHoldCallTimeout(std::uint32_t, std::int32_t) override {}
    void OnHoldCallFailed(std::uint32_t, std::int32_t, std::int32_t, const char*) override {}
    void OnUnHoldCallSuccess(std::uint32_t, std::int32_t) override {}
    void OnUnHoldCallTrying(std::uint32_t, std::int32_t) override {}
    void OnUnHoldCallTimeout(std::uint32_t, std::int32_t) override {}
    void OnUnHoldCallFailed(std::uint32_t, std::int32_t, std::int32_t, const char*) override {}
    void OnAttackDetectedScanSIP(const char* reqMethod, const char* addrIP, std::int32_t addrPort,
                                 std::int32_t addrType) override;
    void OnAttackDetectedFloodSIP(const char* addrIP, std::int32_t addrPort, std::int32_t addrType) override;
    void OnAttackDetectedBruteForceSIP(const char* reqMethod, std::int32_t authFailureCount, const char* addrIP,
                                       std::int32_t addrPort, std::int32_t addrType) override;
    void OnSendNotifyMsgSuccess(std::uint32_t) override {}
    void OnSendNotifyMsgFailed(std::uint32_t, std::int32_t, const char*) override {}
    void OnLastError(std::int32_t errorCode, const char* errorMsg) override { SetLastError(errorCode, errorMsg); }

protected:
    void OnPeerError(int code, const char* text) override { SetLastError(code, text); }
    void OnErrorReport(const char* apiName, int code, const char* text) override;

private:
    CQuorServerLib* m_owner;
};

}  // namespace QuorServerSIP
