#pragma once
#include <cstdint>
#include <memory>

#include "runtime/CQuorByteBuffer.h"
#include "runtime/CQuorString.h"
#include "telephony/ISIPLayerExRequests.h"

class CQuorSIPLayerExEventUI;
class CQuorMainSIP;
class CQuorChatSIP;
class CQuorRegisterSIP;
class CQuorCallSIP;
class CQuorCallMain;
class CQuorPlayCall;
class CQuorRecordCall;
class CQuorLineSIP;
class CQuorDiagnosticLog;
class CQuorTick;
class CQuorHoldCall;
class CQuorTransferCall;
class CQuorDigitDTMF;
class CQuorDialTone;
class CQuorServerREC;
class CQuorNotifySIP;

// Every event the adapters pass up, one row each: the event operation of
// this object, the poster of the event object it leads to, its parameters
// and its arguments. The event operations are generated from it, so an
// operation cannot reach the wrong poster or drop an argument.
#define QUOR_SIP_LAYER_EVENTS(EV)                                                                                    \
    EV(OnRegisterUser, PostRegisterUser,                                                                           \
       (const char* userName, const char* domain, const char* userAgent, const char* fromIP, std::int32_t fromPort, \
        std::uint32_t regId),                                                                                      \
       (userName, domain, userAgent, fromIP, fromPort, regId))                                                     \
    EV(OnRegisterUserSuccess, PostRegisterUserSuccess,                                                             \
       (const char* userName, const char* fromIP, std::int32_t fromPort, std::uint32_t regId),                    \
       (userName, fromIP, fromPort, regId))                                                                        \
    EV(OnRegisterUserFailed, PostRegisterUserFailed,                                                               \
       (const char* userName, const char* fromIP, std::int32_t fromPort, std::uint32_t regId, std::int32_t reason), \
       (userName, fromIP, fromPort, regId, reason))                                                                \
    EV(OnUnRegisterUser, PostUnRegisterUser, (const char* userName, std::int32_t reason), (userName, reason))      \
    EV(OnIncomingCall, PostIncomingCall,                                                                           \
       (std::uint32_t sessionId, const char* callerName, const char* callerId, const char* dialNo,                \
        std::int32_t fromPeerType, const char* fromPeerName, const char* userAgent, const char* fromIP,            \
        std::int32_t fromPort),                                                                                    \
       (sessionId, callerName, callerId, dialNo, fromPeerType, fromPeerName, userAgent, fromIP, fromPort))        \
    EV(OnCallSessionConnecting, PostCallSessionConnecting,                                                         \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode, const char* reasonPhrase),            \
       (sessionId, leg, statusCode, reasonPhrase))                                                                 \
    EV(OnCallSessionFailed, PostCallSessionFailed,                                                                 \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode, const char* reasonPhrase,             \
        const char* contact),                                                                                      \
       (sessionId, leg, statusCode, reasonPhrase, contact))                                                        \
    EV(OnCallSessionConnected, PostCallSessionConnected, (std::uint32_t sessionId), (sessionId))                   \
    EV(OnCallSessionClosing, PostCallSessionClosing,                                                               \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t reasonCode), (sessionId, leg, reasonCode))        \
    EV(OnCallSessionLost, PostCallSessionLost, (std::uint32_t sessionId, std::int32_t leg), (sessionId, leg))      \
    EV(OnCallSessionHangup, PostCallSessionHangup, (std::uint32_t sessionId, std::int32_t leg), (sessionId, leg))  \
    EV(OnCallSessionTimeout, PostCallSessionTimeout, (std::uint32_t sessionId, std::int32_t leg),                 \
       (sessionId, leg))                                                                                           \
    EV(OnCallSessionCancelled, PostCallSessionCancelled, (std::uint32_t sessionId), (sessionId))                   \
    EV(OnRemoteHoldCall, PostRemoteHoldCall, (std::uint32_t sessionId, std::int32_t leg), (sessionId, leg))        \
    EV(OnRemoteUnHoldCall, PostRemoteUnHoldCall, (std::uint32_t sessionId, std::int32_t leg), (sessionId, leg))    \
    EV(OnRecvReqTransferCallBlind, PostRecvReqTransferCallBlind,                                                   \
       (std::uint32_t sessionId, std::int32_t leg, const char* referredByUser, const char* otherParty,            \
        const char* referToUser),                                                                                  \
       (sessionId, leg, referredByUser, otherParty, referToUser))                                                  \
    EV(OnRecvReqTransferCallConsult, PostRecvReqTransferCallConsult,                                               \
       (std::uint32_t sessionId, std::uint32_t sessionIdAgain, std::uint32_t otherSessionId, std::int32_t leg,    \
        std::int32_t otherLeg, std::int32_t otherSessionLeg, const char* legParty, const char* otherLegParty,     \
        const char* replacedOtherParty),                                                                           \
       (sessionId, sessionIdAgain, otherSessionId, leg, otherLeg, otherSessionLeg, legParty, otherLegParty,       \
        replacedOtherParty))                                                                                       \
    EV(OnTransferCallConnecting, PostTransferCallConnecting,                                                       \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t number, std::int32_t statusCode,                  \
        const char* reasonPhrase),                                                                                 \
       (sessionId, leg, number, statusCode, reasonPhrase))                                                         \
    EV(OnTransferCallFailed, PostTransferCallFailed,                                                               \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t number, std::int32_t statusCode,                  \
        const char* reasonPhrase),                                                                                 \
       (sessionId, leg, number, statusCode, reasonPhrase))                                                         \
    EV(OnTransferCallTimeout, PostTransferCallTimeout,                                                             \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t number), (sessionId, leg, number))                \
    EV(OnTransferCallConnected, PostTransferCallConnected, (std::uint32_t sessionId, std::int32_t leg),           \
       (sessionId, leg))                                                                                           \
    EV(OnLineRegisterTrying, PostLineRegisterTrying, (const char* lineName), (lineName))                           \
    EV(OnLineRegisterFailed, PostLineRegisterFailed,                                                               \
       (const char* lineName, std::int32_t statusCode, const char* reasonPhrase),                                 \
       (lineName, statusCode, reasonPhrase))                                                                       \
    EV(OnLineRegisterSuccess, PostLineRegisterSuccess, (const char* lineName), (lineName))                         \
    EV(OnLineUnRegisterTrying, PostLineUnRegisterTrying, (const char* lineName), (lineName))                       \
    EV(OnLineUnRegisterFailed, PostLineUnRegisterFailed,                                                           \
       (const char* lineName, std::int32_t statusCode, const char* reasonPhrase),                                 \
       (lineName, statusCode, reasonPhrase))                                                                       \
    EV(OnLineUnRegisterSuccess, PostLineUnRegisterSuccess, (const char* lineName), (lineName))                     \
    EV(OnChatMessageText, PostChatMessageText,                                                                     \
       (std::uint32_t chatMsgId, const char* msgFrom, const char* msgTo, const char* msgText,                     \
        std::int32_t fromPeerType, const char* fromPeerName, const char* fromIP, std::int32_t fromPort),          \
       (chatMsgId, msgFrom, msgTo, msgText, fromPeerType, fromPeerName, fromIP, fromPort))                         \
    EV(OnChatTyping, PostChatTyping,                                                                               \
       (std::uint32_t chatMsgId, const char* msgFrom, const char* msgTo, std::int32_t active,                     \
        std::int32_t fromPeerType, const char* fromPeerName, const char* fromIP, std::int32_t fromPort),          \
       (chatMsgId, msgFrom, msgTo, active, fromPeerType, fromPeerName, fromIP, fromPort))                          \
    EV(OnSubscribeRequest, PostSubscribeRequest,                                                                   \
       (std::uint32_t subscribeId, const char* msgFrom, const char* msgTo, std::int32_t fromPeerType,             \
        const char* fromPeerName, const char* fromIP, std::int32_t fromPort),                                      \
       (subscribeId, msgFrom, msgTo, fromPeerType, fromPeerName, fromIP, fromPort))                                \
    EV(OnChatMessageSuccess, PostChatMessageSuccess, (std::uint32_t chatMsgId), (chatMsgId))                       \
    EV(OnChatMessageFailed, PostChatMessageFailed,                                                                 \
       (std::uint32_t chatMsgId, std::int32_t statusCode, const char* reasonPhrase),                              \
       (chatMsgId, statusCode, reasonPhrase))                                                                      \
    EV(OnChatMessageTimeout, PostChatMessageTimeout, (std::uint32_t chatMsgId), (chatMsgId))                       \
    EV(OnDiagnosticSentSIP, PostDiagnosticSentSIP, (const char* sipText, const char* address, std::int32_t port), \
       (sipText, address, port))                                                                                   \
    EV(OnDiagnosticRecvSIP, PostDiagnosticRecvSIP, (const char* sipText, const char* address, std::int32_t port), \
       (sipText, address, port))                                                                                   \
    EV(OnDetectedDigitDTMF, PostDetectedDigitDTMF,                                                                 \
       (std::uint32_t sessionId, std::int32_t leg, const char* digitDTMF, std::int32_t typeDTMF),                 \
       (sessionId, leg, digitDTMF, typeDTMF))                                                                      \
    EV(OnTimer, PostTimer, (std::uint32_t timerId), (timerId))                                                     \
    EV(OnDialToneStarted, PostDialToneStarted, (std::uint32_t sessionId, std::int32_t leg, std::int32_t waveId),  \
       (sessionId, leg, waveId))                                                                                   \
    EV(OnDialToneStopped, PostDialToneStopped, (std::uint32_t sessionId, std::int32_t leg, std::int32_t waveId),  \
       (sessionId, leg, waveId))                                                                                   \
    EV(OnPlayWaveDone, PostPlayWaveDone, (std::uint32_t sessionId, std::int32_t leg, std::int32_t waveId),        \
       (sessionId, leg, waveId))                                                                                   \
    EV(OnRecordedWave, PostRecordedWave,                                                                           \
       (std::uint32_t sessionId, std::int32_t leg, const std::uint8_t* bufferData, std::int32_t bufferLength),    \
       (sessionId, leg, bufferData, bufferLength))                                                                 \
    EV(OnServerConnectingREC, PostServerConnectingREC,                                                             \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode, const char* reasonPhrase),            \
       (sessionId, leg, statusCode, reasonPhrase))                                                                 \
    EV(OnServerConnectedREC, PostServerConnectedREC, (std::uint32_t sessionId, std::int32_t leg),                 \
       (sessionId, leg))                                                                                           \
    EV(OnServerFailedREC, PostServerFailedREC,                                                                     \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode, const char* reasonPhrase),            \
       (sessionId, leg, statusCode, reasonPhrase))                                                                 \
    EV(OnServerTimeoutREC, PostServerTimeoutREC, (std::uint32_t sessionId, std::int32_t leg), (sessionId, leg))    \
    EV(OnServerHungupREC, PostServerHungupREC, (std::uint32_t sessionId, std::int32_t leg), (sessionId, leg))      \
    EV(OnSendReqTransferCallTimeout, PostSendReqTransferCallTimeout, (std::uint32_t sessionId, std::int32_t leg), \
       (sessionId, leg))                                                                                           \
    EV(OnSendReqTransferCallAccepted, PostSendReqTransferCallAccepted,                                             \
       (std::uint32_t sessionId, std::int32_t leg), (sessionId, leg))                                              \
    EV(OnSendReqTransferCallFailed, PostSendReqTransferCallFailed,                                                 \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode, const char* reasonPhrase),            \
       (sessionId, leg, statusCode, reasonPhrase))                                                                 \
    EV(OnSubscribeFailed, PostSubscribeFailed,                                                                     \
       (std::uint32_t subscribeId, std::int32_t statusCode, const char* reasonPhrase),                            \
       (subscribeId, statusCode, reasonPhrase))                                                                    \
    EV(OnSubscribeSuccess, PostSubscribeSuccess, (std::uint32_t subscribeId), (subscribeId))                       \
    EV(OnSendNotifyMsgSuccess, PostSendNotifyMsgSuccess, (std::uint32_t notifyId), (notifyId))                     \
    EV(OnSendNotifyMsgFailed, PostSendNotifyMsgFailed,                                                             \
       (std::uint32_t notifyId, std::int32_t statusCode, const char* reasonPhrase),                               \
       (notifyId, statusCode, reasonPhrase))                                                                       \
    EV(OnServerMainStatus, PostServerMainStatus, (std::int32_t value1, std::int32_t value2), (value1, value2))     \
    EV(OnQuorErrorLog, PostQuorErrorLog, (const char* sourceName, std::int32_t errorCode, const char* errorMsg),  \
       (sourceName, errorCode, errorMsg))                                                                          \
    EV(OnCallSessionErrorLog, PostCallSessionErrorLog,                                                             \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t errorCode, const char* errorMsg),                 \
       (sessionId, leg, errorCode, errorMsg))                                                                      \
    EV(OnHoldCallSuccess, PostHoldCallSuccess, (std::uint32_t sessionId, std::int32_t leg), (sessionId, leg))      \
    EV(OnHoldCallTrying, PostHoldCallTrying, (std::uint32_t sessionId, std::int32_t leg), (sessionId, leg))        \
    EV(OnHoldCallFailed, PostHoldCallFailed,                                                                       \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode, const char* reasonPhrase),            \
       (sessionId, leg, statusCode, reasonPhrase))                                                                 \
    EV(OnHoldCallTimeout, PostHoldCallTimeout, (std::uint32_t sessionId, std::int32_t leg), (sessionId, leg))      \
    EV(OnUnHoldCallSuccess, PostUnHoldCallSuccess, (std::uint32_t sessionId, std::int32_t leg), (sessionId, leg))  \
    EV(OnUnHoldCallTrying, PostUnHoldCallTrying, (std::uint32_t sessionId, std::int32_t leg), (sessionId, leg))    \
    EV(OnUnHoldCallFailed, PostUnHoldCallFailed,                                                                   \
       (std::uint32_t sessionId, std::int32_t leg, std::int32_t statusCode, const char* reasonPhrase),            \
       (sessionId, leg, statusCode, reasonPhrase))                                                                 \
    EV(OnUnHoldCallTimeout, PostUnHoldCallTimeout, (std::uint32_t sessionId, std::int32_t leg), (sessionId, leg))  \
    EV(OnAttackDetectedScanSIP, PostAttackDetectedScanSIP,                                                         \
       (const char* reqMethod, const char* addrIP, std::int32_t addrPort, std::int32_t addrType),                 \
       (reqMethod, addrIP, addrPort, addrType))                                                                    \
    EV(OnAttackDetectedFloodSIP, PostAttackDetectedFloodSIP,                                                       \
       (const char* addrIP, std::int32_t addrPort, std::int32_t addrType), (addrIP, addrPort, addrType))          \
    EV(OnAttackDetectedBruteForceSIP, PostAttackDetectedBruteForceSIP,                                             \
       (const char* reqMethod, std::int32_t authFailureCount, const char* addrIP, std::int32_t addrPort,          \
        std::int32_t addrType),                                                                                    \
       (reqMethod, authFailureCount, addrIP, addrPort, addrType))

// The root of the telephony layer on the SIP-layer thread. It owns the
// sixteen adapters over the telephony objects and has two faces: the request
// operations that the SIP-layer thread runs, each handed to its adapter (or
// straight to the engine) with the failing object's error kept for request
// 102; and the event operations the adapters call, each posted to the event
// object that request 100 handed over.
//
// SIP-layer thread only: it is built by the thread's start hook and deleted
// by its end hook, and the adapters below it are never shared.
class CSIPLayerExMain final : public ISIPLayerExRequests {
public:
    CSIPLayerExMain();
    ~CSIPLayerExMain() override;
    CSIPLayerExMain(const CSIPLayerExMain&) = delete;
    CSIPLayerExMain& operator=(const CSIPLayerExMain&) = delete;

    // --- requests
    bool Initialize(const char* domainRealm, void* sink) override;
    void UnInitialize() override;
    std::int32_t GetLastError() override;
    bool AddUser(const char* userName, const char* password, const char* audioCodecList) override;
    void RemoveUser(const char* userName) override;
    bool RegisterUserExpiry(std::int32_t expiry) override;
    bool AcceptRegister(std::uint32_t regId) override;
    bool RejectRegister(std::uint32_t regId, std::int32_t statusCode, const char* reasonPhrase) override;
    bool AuthRegister(std::uint32_t regId) override;
    bool AddLine(const char* lineName, std::int32_t lineType, const char* displayName, const char* userName,
                 const char* authLogin, const char* authPwd, const char* domainRealm, const char* serverAddr,
                 std::int32_t serverPort, const char* reserved, std::int32_t reservedNumber,
                 const char* audioCodecList) override;
    void RemoveLine(const char* lineName) override;
    bool RegisterLine(const char* lineName, std::int32_t expire) override;
    bool UnRegisterLine(const char* lineName) override;
    bool AcceptCallSession(std::uint32_t sessionId, const char* callerName, const char* callerId, const char* dialNo,
                           std::int32_t toPeerType, const char* toPeerName, std::int32_t timeout,
                           const char* pipeName) override;
    bool RejectCallSession(std::uint32_t sessionId, std::int32_t statusCode, const char* reasonPhrase) override;
    bool CloseCallSession(std::uint32_t sessionId, std::int32_t reason) override;
    std::int32_t DialCallSession(const char* callerName, const char* callerId, const char* dialNo,
                                 std::int32_t toPeerType, const char* toPeerName, std::uint32_t timeout) override;
    bool AcceptTransferCall(std::uint32_t sessionId, const char* dialNo, std::int32_t toPeerType,
                            const char* toPeerName) override;
    bool AcceptTransferCallConsult(std::uint32_t sessionId, std::int32_t otherSessionId) override;
    void RejectTransferCall(std::uint32_t sessionId) override;
    bool PlayWaveLoop(std::uint32_t sessionId, std::int32_t leg, std::int32_t waveId, bool loop,
                      std::int32_t startPosition) override;
    bool StopWave(std::uint32_t sessionId, std::int32_t leg, std::int32_t waveId) override;
    bool StartRecordCall(std::uint32_t sessionId, std::int32_t leg, const char* fileName, std::int32_t value) override;
    bool StopRecordCall(std::uint32_t sessionId, std::int32_t leg) override;
    bool MuteRecordCall(std::uint32_t sessionId, std::int32_t leg, bool mute) override;
    std::int32_t LoadWave(const char* fileName, const CQuorByteBuffer& data) override;
    void RemoveWave(std::uint32_t waveId) override;
    bool SetHoldWave(const char* fileName) override;
    void RemoveHoldWave() override;
    bool PlayHoldWave(std::uint32_t sessionId) override;
    bool StopHoldWave(std::uint32_t sessionId) override;
    bool AcceptChatMessage(std::uint32_t chatMsgId, std::int32_t toPeerType, const char* toPeerName) override;
    void RejectChatMessage(std::uint32_t chatMsgId, std::int32_t statusCode, const char* reasonPhrase) override;
    bool ReSendReqSubscribe(std::uint32_t subscribeId, const char* text1, const char* text2, std::int32_t peerKind,
                            const char* text3) override;
    void RemoveSubscribe(std::uint32_t subscribeId) override;
    bool AudioSessionLost(bool enable, std::uint32_t timeout) override;
    bool SetTimer(std::uint32_t timerId, std::int32_t interval) override;
    bool KillTimer(std::uint32_t timerId) override;
    bool SetUserAgentName(const char* name) override;
    CQuorString GetUserAgentName() override;
    bool SetSessionNameSDP(const char* name) override;
    CQuorString GetSessionNameSDP() override;
    bool SendDigitDTMF(std::uint32_t sessionId, std::int32_t leg, std::int32_t typeDTMF, std::int32_t digit) override;
    bool DetectDigitDTMF(std::uint32_t sessionId, std::int32_t leg, std::int32_t typeDTMF, bool enable,
                         std::int32_t milliSecTimeout) override;
    bool EnableEarlyMedia(bool enable, std::uint32_t sessionId, std::int32_t value) override;
    bool SetDiagnosticLog(bool sent, bool received) override;
    bool CallSessionSendStatusResponse(std::uint32_t sessionId, std::int32_t statusCode, const char* reasonPhrase,
                                       const char* contactURI) override;
    bool AddCustomHeader(std::int32_t messageKind, const char* headerName, const char* value) override;
    bool RemoveCustomHeader(std::int32_t messageKind, const char* headerName) override;
    bool RemoveCustomHeaderAll(std::int32_t messageKind) override;
    std::int32_t GetCallCodec(std::uint32_t sessionId, std::int32_t leg, bool send) override;
    std::int32_t GetValue() override;
    std::int32_t GetLineCount() override;
    CQuorString GetCallIdSIP(std::uint32_t sessionId, std::int32_t leg) override;
    bool SetNetworkMediaRTP(const char* listenIP, std::uint32_t listenStartPort) override;
    bool SetListenPortRangeRTP(std::uint32_t listenStartPort, std::int32_t listenEndPort) override;
    std::int32_t SendChatMessageText(bool textMessage, bool typing, const char* msgFrom, const char* msgTo,
                                     const char* msgText, std::int32_t toPeerType, const char* toPeerName) override;
    bool CallSessionMuteVoice(std::uint32_t sessionId, std::int32_t leg, bool listen, bool speak) override;
    bool SetWaveVolume(std::uint32_t sessionId, std::int32_t leg, std::int32_t waveId, std::int32_t volume) override;
    bool ConnectToServerREC(std::uint32_t sessionId, std::int32_t leg, const char* callerName, const char* callerId,
                            const char* dialNo, std::int32_t toPeerType, const char* toPeerName,
                            std::int32_t timeout) override;
    bool SetExtDataREC(std::uint32_t sessionId, std::int32_t leg, const char* extData) override;
    bool SetPlayWaveMode(std::uint32_t sessionId, std::int32_t leg, std::int32_t value) override;
    CQuorString GetUserAgentNameCall(std::uint32_t sessionId, std::int32_t leg) override;
    bool SendReqTransferCallBlind(std::uint32_t sessionId, std::int32_t leg, const char* toUserName) override;
    bool SendReqTransferCallConsult(std::uint32_t sessionId, std::int32_t leg, std::int32_t toSessionId,
                                    std::int32_t toLeg) override;
    bool CallGetInfo(std::uint32_t sessionId, std::int32_t leg, std::int32_t& number, CQuorString& text) override;
    bool AddNetworkRouteSIP(const char* assignedIP, const char* routerIP) override;
    bool AddNetworkRouteRTP(const char* assignedIP, const char* routerIP) override;
    std::int32_t SendReqSubscribe(const char* text1, const char* text2, std::int32_t peerKind,
                                  const char* text3) override;
    bool ReInviteCall(std::uint32_t sessionId, std::int32_t leg, const char* fromDisplayName, const char* fromUser,
                      const char* audioCodecList, std::int32_t direction, std::int32_t timeout) override;
    std::int32_t GetCallCount() override;
    std::int32_t SendNotifyMsg(const char* text1, const char* text2, std::uint32_t peerKind,
                               const char* text3) override;
    bool OpenNetworkUDP(const char* listenIP, std::int32_t listenPort) override;
    bool OpenNetworkTCP(const char* listenIP, std::int32_t listenPort) override;
    bool OpenNetworkTLS(const char* listenIP, std::int32_t listenPort, const char* certPEM) override;
    bool CallSetFlag(std::uint32_t sessionId, bool flag) override;
    bool MuteCallServerREC(std::uint32_t sessionId, std::int32_t leg, std::int32_t muteType) override;
    bool AttachRegister(std::uint32_t regId, const char* userName) override;
    bool HoldCall(std::uint32_t sessionId, std::int32_t leg) override;
    bool UnHoldCall(std::uint32_t sessionId, std::int32_t leg) override;
    bool AttackDetectScanSIP(const char* domainName) override;
    bool AttackDetectFloodSIP(std::int32_t reqRecvLimit) override;
    bool AttackDetectBruteForceSIP(std::int32_t failureCount, std::int32_t failureInterval) override;
    void CloseNetwork(std::int32_t transport) override;
    void CryptoMediaNONE(bool forced) override;
    void CryptoMediaSDP(bool forced) override;
    void SendAudioData(std::uint32_t sessionId, std::int32_t leg, const CQuorByteBuffer& pcm) override;
    bool SetRecordFormat(std::int32_t format) override;

    // --- events, from the adapters: each posts its record; false when there
    // is no event object yet or the post failed.
#define QUOR_SIP_LAYER_DECLARE_EVENT(name, poster, params, args) bool name params;
    QUOR_SIP_LAYER_EVENTS(QUOR_SIP_LAYER_DECLARE_EVENT)
#undef QUOR_SIP_LAYER_DECLARE_EVENT

    // Set while the adapters exist; clear only inside a rebuild or the
    // destructor.
    bool IsBuilt() const { return m_built; }
    CQuorSIPLayerExEventUI* GetEventSink() const { return m_eventSink; }

private:
    void Build();
    void Destroy();

    // The failing object's error number becomes the layer's; success leaves
    // the last failure's number in place for request 102.
    template <class Target>
    bool Kept(bool ok, const Target& target);
    template <class Target>
    std::int32_t KeptId(std::uint32_t id, const Target& target);
    template <class Target>
    std::int32_t KeptNumber(std::int32_t number, const Target& target);
    template <class Target>
    CQuorString KeptText(CQuorString text, const Target& target);

    std::unique_ptr<CQuorMainSIP> m_mainSIP;
    std::unique_ptr<CQuorChatSIP> m_chatSIP;
    std::unique_ptr<CQuorRegisterSIP> m_registerSIP;
    std::unique_ptr<CQuorCallSIP> m_callSIP;
    std::unique_ptr<CQuorCallMain> m_callMain;
    std::unique_ptr<CQuorPlayCall> m_playCall;
    std::unique_ptr<CQuorRecordCall> m_recordCall;
    std::unique_ptr<CQuorLineSIP> m_lineSIP;
    std::unique_ptr<CQuorDiagnosticLog> m_diagnosticLog;
    std::unique_ptr<CQuorTick> m_tick;
    std::unique_ptr<CQuorHoldCall> m_holdCall;
    std::unique_ptr<CQuorTransferCall> m_transferCall;
    std::unique_ptr<CQuorDigitDTMF> m_digitDTMF;
    std::unique_ptr<CQuorDialTone> m_dialTone;
    CQuorSIPLayerExEventUI* m_eventSink = nullptr;
    std::unique_ptr<CQuorServerREC> m_serverREC;
    std::unique_ptr<CQuorNotifySIP> m_notifySIP;
    std::int32_t m_lastError = 0;
    bool m_built = false;
};
