#pragma once
#include <cstdint>
#include <memory>

#include "runtime/CQuorByteBuffer.h"
#include "runtime/CQuorString.h"
#include "telephony/ISIPLayerExRequests.h"
#include "telephony/SIPLayerExEventTable.h"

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
    // One a poster of the event object: the rows of the Post form in
    // telephony/SIPLayerExEventTable.h, the closing event and the recorded
    // wave.
#define QUOR_SIP_LAYER_EVENT_Post(name, params) bool On##name params;
#define QUOR_SIP_LAYER_EVENT_Relay(name, params)
#define QUOR_SIP_LAYER_DECLARE_EVENT(name, code, queue, form, params, args, fields)                                  \
    QUOR_SIP_LAYER_EVENT_##form(name, params)
    QUOR_SIP_LAYER_EVENTS(QUOR_SIP_LAYER_DECLARE_EVENT)
#undef QUOR_SIP_LAYER_DECLARE_EVENT
#undef QUOR_SIP_LAYER_EVENT_Relay
#undef QUOR_SIP_LAYER_EVENT_Post
    bool OnCallSessionClosing(std::uint32_t sessionId, std::int32_t leg, std::int32_t reasonCode);
    bool OnRecordedWave(std::uint32_t sessionId, std::int32_t leg, const std::uint8_t* bufferData,
                        std::int32_t bufferLength);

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
