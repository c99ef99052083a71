#pragma once
#include <cstdint>

#include "runtime/CQuorByteBuffer.h"
#include "runtime/CQuorDataBlock.h"
#include "runtime/CQuorString.h"
#include "telephony/CQuorTeleCallSessionParts.h"
#include "telephony/CQuorTeleChatSIP.h"
#include "telephony/CQuorTeleDigitDTMF.h"
#include "telephony/CQuorTeleServerObjects.h"

class CSIPLayerExMain;

// The sixteen adapters of the SIP layer: each is one telephony object of the
// layer below (a server object or a call-session part, which registers
// itself at its fixed place when built), passes the events that matter up to
// the layer's main object, and offers the few request operations its base
// does not have itself. Everything else of a base is used as it stands.
//
// SIP-layer thread only. The main object sets the back pointer right after
// building an adapter; until then, and for the events the adapter does not
// pass up, nothing leaves the adapter.

// Server object 0: network, identity and attack detection.
class CQuorMainSIP final : public CQuorTeleMainSIP {
public:
    void SetLayerMain(CSIPLayerExMain* layerMain) { m_layerMain = layerMain; }

    // Straight to the engine; a failure keeps the engine's error number.
    bool AddCustomHeader(std::int32_t messageKind, const char* headerName, const char* value);
    bool RemoveCustomHeader(std::int32_t messageKind, const char* headerName);
    bool RemoveCustomHeaderAll(std::int32_t messageKind);
    bool AttackDetectScanSIP(const char* domainName);
    bool AttackDetectFloodSIP(std::int32_t reqRecvLimit);
    bool AttackDetectBruteForceSIP(std::int32_t failureCount, std::int32_t failureInterval);
    // Stops the SIP server on its own thread.
    void UnInitialize();

    void OnServerMainStatus() override;
    void OnAttackDetectedScanSIP(const char* reqMethod, const char* addrIP, int addrPort, int addrType) override;
    void OnAttackDetectedFloodSIP(const char* addrIP, int addrPort, int addrType) override;
    void OnAttackDetectedBruteForceSIP(const char* reqMethod, int authFailureCount, const char* addrIP, int addrPort,
                                       int addrType) override;
    // The server's own reports carry no source name; the host's log tells
    // them from the API's by that.
    void OnQuorErrorLog(int errorCode, const char* errorText) override;

private:
    CSIPLayerExMain* m_layerMain = nullptr;
};

// Server object 1: lines.
class CQuorLineSIP final : public CQuorTeleLineSIP {
public:
    void SetLayerMain(CSIPLayerExMain* layerMain) { m_layerMain = layerMain; }

    void OnLineRegisterTrying(const char* lineName) override;
    void OnLineRegisterFailed(const char* lineName, int statusCode, const char* reasonPhrase) override;
    void OnLineRegisterSuccess(const char* lineName) override;
    void OnLineUnRegisterTrying(const char* lineName) override;
    void OnLineUnRegisterFailed(const char* lineName, int statusCode, const char* reasonPhrase) override;
    void OnLineUnRegisterSuccess(const char* lineName) override;

private:
    CSIPLayerExMain* m_layerMain = nullptr;
};

// Server object 2: chat and presence.
class CQuorChatSIP final : public CQuorTeleChatSIP {
public:
    void SetLayerMain(CSIPLayerExMain* layerMain) { m_layerMain = layerMain; }

    void OnSubscribeSuccess(std::uint32_t subscribeId) override;
    void OnSubscribeFailed(std::uint32_t subscribeId, int statusCode, const char* reasonPhrase) override;
    void EvtChatMessageText(std::uint32_t chatMsgId, const char* msgFrom, const char* msgTo, const char* msgText,
                            std::int32_t peerKind, const char* peerName, const char* fromIP, int fromPort) override;
    void EvtChatTyping(std::uint32_t chatMsgId, const char* msgFrom, const char* msgTo, bool active,
                       std::int32_t peerKind, const char* peerName, const char* fromIP, int fromPort) override;
    void EvtSubscribeRequest(std::uint32_t subscribeId, const char* msgFrom, const char* msgTo, std::int32_t peerKind,
                             const char* peerName, const char* fromIP, int fromPort) override;
    void EvtChatMessageSuccess(std::uint32_t chatMsgId) override;
    void EvtChatMessageFailed(std::uint32_t chatMsgId, int statusCode, const char* reasonPhrase) override;
    void EvtChatMessageTimeout(std::uint32_t chatMsgId) override;

private:
    CSIPLayerExMain* m_layerMain = nullptr;
};

// Server object 3: the registrar.
class CQuorRegisterSIP final : public CQuorTeleRegisterSIP {
public:
    void SetLayerMain(CSIPLayerExMain* layerMain) { m_layerMain = layerMain; }

    // Straight to the SIP server; a failure keeps the engine's error number.
    bool RegisterUserExpiry(std::int32_t expiry);

    void OnUnRegisterUser(const char* userName, int flag) override;
    void OnRegisterUser(const char* userName, const char* domain, const char* userAgent, const char* fromIP,
                        int fromPort, std::uint32_t regId) override;
    void OnRegisterUserSuccess(const char* userName, const char* fromIP, int fromPort, std::uint32_t regId) override;
    void OnRegisterUserFailed(const char* userName, const char* fromIP, int fromPort, std::uint32_t regId,
                              int flag) override;

private:
    CSIPLayerExMain* m_layerMain = nullptr;
};

// Server object 4: the SIP texts sent and received.
class CQuorDiagnosticLog final : public CQuorTeleDiagnosticLog {
public:
    void SetLayerMain(CSIPLayerExMain* layerMain) { m_layerMain = layerMain; }

    void EvtDiagnosticSentSIP(const char* text, const char* toIP, int toPort) override;
    void EvtDiagnosticRecvSIP(const char* text, const char* fromIP, int fromPort) override;

private:
    CSIPLayerExMain* m_layerMain = nullptr;
};

// Server object 5: the application's timers.
class CQuorTick final : public CQuorTeleTick {
public:
    void SetLayerMain(CSIPLayerExMain* layerMain) { m_layerMain = layerMain; }

    void OnTimer(std::uint32_t timerId) override;

private:
    CSIPLayerExMain* m_layerMain = nullptr;
};

// Server object 7: stand-alone NOTIFY.
class CQuorNotifySIP final : public CQuorTeleNotifySIP {
public:
    void SetLayerMain(CSIPLayerExMain* layerMain) { m_layerMain = layerMain; }

    void OnSendNotifyMsgSuccess(std::uint32_t notifyId) override;
    void OnSendNotifyMsgFailed(std::uint32_t notifyId, int statusCode, const char* reasonPhrase) override;

private:
    CSIPLayerExMain* m_layerMain = nullptr;
};

// Call-session part 0: the calls of a session.
class CQuorCallSIP final : public CQuorTeleCallSIP {
public:
    void SetLayerMain(CSIPLayerExMain* layerMain) { m_layerMain = layerMain; }

    void EvtIncomingCall(std::uint32_t sessionId, const char* callerName, const char* callerId, const char* dialNo,
                         std::int32_t peerKind, const char* peerName, const char* userAgent, const char* fromIP,
                         int fromPort) override;
    void EvtCallSessionConnecting(std::uint32_t sessionId, std::int32_t leg, int statusCode,
                                  const char* reasonPhrase) override;
    void EvtCallSessionFailed(std::uint32_t sessionId, std::int32_t leg, int statusCode, const char* reasonPhrase,
                              const char* contact) override;
    void EvtCallSessionConnected(std::uint32_t sessionId, std::int32_t leg) override;
    void EvtCallSessionLost(std::uint32_t sessionId, std::int32_t leg) override;
    void EvtCallSessionHangup(std::uint32_t sessionId, std::int32_t leg) override;
    void EvtCallSessionTimeout(std::uint32_t sessionId, std::int32_t leg) override;
    void EvtCallSessionCancelled(std::uint32_t sessionId, std::int32_t leg) override;
    void EvtCallSessionErrorLog(std::uint32_t sessionId, std::int32_t leg, int errorCode,
                                const char* errorText) override;

private:
    CSIPLayerExMain* m_layerMain = nullptr;
};

// Call-session part 1: DTMF.
class CQuorDigitDTMF final : public CQuorTeleDigitDTMF {
public:
    void SetLayerMain(CSIPLayerExMain* layerMain) { m_layerMain = layerMain; }

    // Sending is the manager's; its error number is kept here, apart from
    // the detection's own.
    bool SendDigitDTMF(std::uint32_t sessionId, std::int32_t leg, std::int32_t typeDTMF, std::int32_t digit);
    std::int32_t GetSendError() const { return m_sendError; }

    void EvtDetectedDigitDTMF(std::uint32_t sessionId, std::int32_t leg, const char* digits,
                              std::int32_t type) override;

private:
    CSIPLayerExMain* m_layerMain = nullptr;
    std::int32_t m_sendError = 0;
};

// Call-session part 2: hold and music on hold.
class CQuorHoldCall final : public CQuorTeleHoldCall {
public:
    void SetLayerMain(CSIPLayerExMain* layerMain) { m_layerMain = layerMain; }

    void OnHoldCallSuccess(std::uint32_t sessionId, std::int32_t leg) override;
    void OnHoldCallTrying(std::uint32_t sessionId, std::int32_t leg) override;
    void OnHoldCallTimeout(std::uint32_t sessionId, std::int32_t leg) override;
    void OnHoldCallFailed(std::uint32_t sessionId, std::int32_t leg, int statusCode,
                          const char* reasonPhrase) override;
    void OnUnHoldCallSuccess(std::uint32_t sessionId, std::int32_t leg) override;
    void OnUnHoldCallTrying(std::uint32_t sessionId, std::int32_t leg) override;
    void OnUnHoldCallTimeout(std::uint32_t sessionId, std::int32_t leg) override;
    void OnUnHoldCallFailed(std::uint32_t sessionId, std::int32_t leg, int statusCode,
                            const char* reasonPhrase) override;
    void EvtRemoteHoldCall(std::uint32_t sessionId, std::int32_t leg) override;
    void EvtRemoteUnHoldCall(std::uint32_t sessionId, std::int32_t leg) override;

private:
    CSIPLayerExMain* m_layerMain = nullptr;
};

// Call-session part 3: the dial tone of early media.
class CQuorDialTone final : public CQuorTeleDialTone {
public:
    void SetLayerMain(CSIPLayerExMain* layerMain) { m_layerMain = layerMain; }

    void EvtDialToneStarted(std::uint32_t sessionId, std::int32_t leg, std::uint32_t waveId) override;
    void EvtDialToneStopped(std::uint32_t sessionId, std::int32_t leg, std::uint32_t waveId) override;

private:
    CSIPLayerExMain* m_layerMain = nullptr;
};

// Call-session part 4: transfers.
class CQuorTransferCall final : public CQuorTeleTransferCall {
public:
    void SetLayerMain(CSIPLayerExMain* layerMain) { m_layerMain = layerMain; }

    // The request carries no caller name or id for the transfer target.
    bool AcceptTransferCall(std::uint32_t sessionId, const char* dialNo, std::int32_t peerKind,
                            const char* toPeerName);

    void OnSendReqTransferCallTimeout(std::uint32_t sessionId, std::int32_t leg) override;
    void OnSendReqTransferCallAccepted(std::uint32_t sessionId, std::int32_t leg) override;
    void OnSendReqTransferCallFailed(std::uint32_t sessionId, std::int32_t leg, int statusCode,
                                     const char* reasonPhrase) override;
    void EvtRecvReqTransferCallBlind(std::uint32_t sessionId, std::int32_t leg, const char* referredByUser,
                                     const char* otherParty, const char* referToUser) override;
    void EvtRecvReqTransferCallConsult(std::uint32_t sessionId, std::uint32_t sessionIdAgain,
                                       std::uint32_t otherSessionId, std::int32_t leg, std::int32_t otherLeg,
                                       std::int32_t otherSessionLeg, const char* party, const char* otherParty,
                                       const char* replacedOtherParty) override;
    void EvtTransferCallConnecting(std::uint32_t sessionId, std::int32_t leg, std::int32_t number, int statusCode,
                                   const char* reasonPhrase) override;
    void EvtTransferCallFailed(std::uint32_t sessionId, std::int32_t leg, std::int32_t number, int statusCode,
                               const char* reasonPhrase) override;
    void EvtTransferCallTimeout(std::uint32_t sessionId, std::int32_t leg, std::int32_t number) override;
    void EvtTransferCallConnected(std::uint32_t sessionId, std::int32_t leg) override;

private:
    CSIPLayerExMain* m_layerMain = nullptr;
};

// Call-session part 5: the session as a whole.
class CQuorCallMain final : public CQuorTeleCallMain {
public:
    void SetLayerMain(CSIPLayerExMain* layerMain) { m_layerMain = layerMain; }

    void EvtCallSessionClosing(std::uint32_t sessionId, std::int32_t leg, std::int32_t reason, std::uint32_t leg0,
                               std::uint32_t leg1) override;

private:
    CSIPLayerExMain* m_layerMain = nullptr;
};

// Call-session part 6: playback.
class CQuorPlayCall final : public CQuorTelePlayCall {
public:
    void SetLayerMain(CSIPLayerExMain* layerMain) { m_layerMain = layerMain; }

    void EvtPlayWaveDone(std::uint32_t sessionId, std::int32_t leg, std::uint32_t waveId) override;

private:
    CSIPLayerExMain* m_layerMain = nullptr;
};

// Call-session part 7: recording.
class CQuorRecordCall final : public CQuorTeleRecordCall {
public:
    void SetLayerMain(CSIPLayerExMain* layerMain) { m_layerMain = layerMain; }

    void EvtRecordedWave(std::uint32_t sessionId, std::int32_t leg, const CQuorDataBlock& wav) override;

private:
    CSIPLayerExMain* m_layerMain = nullptr;
};

// Call-session part 8: SIPREC.
class CQuorServerREC final : public CQuorTeleServerREC {
public:
    void SetLayerMain(CSIPLayerExMain* layerMain) { m_layerMain = layerMain; }

    void OnServerConnectingREC(std::uint32_t sessionId, std::int32_t leg, int statusCode,
                               const char* reasonPhrase) override;
    void OnServerConnectedREC(std::uint32_t sessionId, std::int32_t leg) override;
    void OnServerFailedREC(std::uint32_t sessionId, std::int32_t leg, int statusCode,
                           const char* reasonPhrase) override;
    void OnServerTimeoutREC(std::uint32_t sessionId, std::int32_t leg) override;
    void OnServerHungupREC(std::uint32_t sessionId, std::int32_t leg) override;

private:
    CSIPLayerExMain* m_layerMain = nullptr;
};
