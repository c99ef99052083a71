#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "runtime/CQuorByteBuffer.h"
#include "telephony/ISIPLayerExRequests.h"
#include "telephony/SIPLayerExEventTable.h"

class CQuorServerMainPBX;
class CQuorSIPLayerExThreadUI;

// The entry point of the SIP half: the layer above derives from it and
// implements the event operations; its API methods run each request
// synchronously on the SIP-layer thread "xQuorSIPLayerExThreadUI".
//
// API methods: call them on one thread (the creator's, in the component the
// COM thread); each blocks until the SIP-layer thread has run the request.
// A failed request reads the layer's last error and hands it to OnLastError
// (with an empty text) inside the call, before the method returns false, -1
// or an empty text. CryptoMediaNONE and CryptoMediaSDP only post.
//
// Event operations run on the thread that called Initialize, from its window
// queue, one at a time; OnLastError and the OnCallSessionCreated of a
// successful DialCallSession run inside the API call. Texts are valid for the
// duration of the call. Ids are unsigned 32-bit; Leg is 0, 1 or -1 for none.
// No event operation may destroy this object.
class CQuorServerLibPBX {
public:
    // Builds the layer on the SIP-layer thread; returns once it is built.
    CQuorServerLibPBX();
    // The same over another main object, for tests of the layer above.
    explicit CQuorServerLibPBX(std::function<std::unique_ptr<ISIPLayerExRequests>()> mainFactory);
    // Stops the SIP-layer thread, which takes everything below with it.
    // Records still on their way are freed undelivered; destroy the object
    // on the thread that called Initialize, outside its event operations.
    virtual ~CQuorServerLibPBX();
    CQuorServerLibPBX(const CQuorServerLibPBX&) = delete;
    CQuorServerLibPBX& operator=(const CQuorServerLibPBX&) = delete;

    // --- API
    bool Initialize(const char* domainRealm);
    void UnInitialize();
    bool AddUser(const char* userName, const char* password, const char* audioCodecList);
    void RemoveUser(const char* userName);
    bool RegisterUserExpiry(std::int32_t expiry);
    bool AcceptRegister(std::uint32_t regId);
    bool RejectRegister(std::uint32_t regId, std::int32_t statusCode, const char* reasonPhrase);
    bool AuthRegister(std::uint32_t regId);
    bool AddLine(const char* lineName, std::int32_t lineType, const char* displayName, const char* userName,
                 const char* authLogin, const char* authPwd, const char* domainRealm, const char* serverAddr,
                 std::int32_t serverPort, const char* audioCodecList);
    void RemoveLine(const char* lineName);
    bool RegisterLine(const char* lineName, std::int32_t expire);
    bool UnRegisterLine(const char* lineName);
    bool AcceptCallSession(std::uint32_t sessionId, const char* callerName, const char* callerId, const char* dialNo,
                           std::int32_t toPeerType, const char* toPeerName, std::int32_t timeout,
                           const char* pipeName);
    bool RejectCallSession(std::uint32_t sessionId, std::int32_t statusCode, const char* reasonPhrase);
    bool CloseCallSession(std::uint32_t sessionId);
    // The new session id, or -1; on success OnCallSessionCreated(id, 1) has
    // run before this returns.
    std::int32_t DialCallSession(const char* callerName, const char* callerId, const char* dialNo,
                                 std::int32_t toPeerType, const char* toPeerName, std::uint32_t timeout);
    bool AcceptChatMessage(std::uint32_t chatMsgId, std::int32_t toPeerType, const char* toPeerName);
    bool AudioSessionLost(bool enable, std::uint32_t timeout);
    bool SetUserAgentName(const char* name);
    // Text results: empty means failure. The copy is the caller's.
    CQuorString GetUserAgentName();
    bool SetSessionNameSDP(const char* name);
    CQuorString GetSessionNameSDP();
    bool SendDigitDTMF(std::uint32_t sessionId, std::int32_t leg, std::int32_t typeDTMF, std::int32_t digit);
    bool DetectDigitDTMF(std::uint32_t sessionId, std::int32_t leg, std::int32_t typeDTMF, bool enable,
                         std::int32_t milliSecTimeout);
    bool CallSessionSendStatusResponse(std::uint32_t sessionId, std::int32_t statusCode, const char* reasonPhrase,
                                       const char* contactURI);
    bool SetNetworkMediaRTP(const char* listenIP, std::uint32_t listenStartPort);
    bool SetListenPortRangeRTP(std::uint32_t listenStartPort, std::int32_t listenEndPort);
    // The chat message id, or -1.
    std::int32_t SendChatMessageText(const char* msgFrom, const char* msgTo, const char* msgText,
                                     std::int32_t toPeerType, const char* toPeerName);
    bool CallSessionMuteVoice(std::uint32_t sessionId, std::int32_t leg, bool listen, bool speak);
    bool ConnectToServerREC(std::uint32_t sessionId, std::int32_t leg, const char* callerName, const char* callerId,
                            const char* dialNo, std::int32_t toPeerType, const char* toPeerName,
                            std::int32_t timeout);
    bool SetExtDataREC(std::uint32_t sessionId, std::int32_t leg, const char* extData);
    CQuorString GetUserAgentNameCall(std::uint32_t sessionId, std::int32_t leg);
    bool SendReqTransferCallBlind(std::uint32_t sessionId, std::int32_t leg, const char* toUserName);
    bool SendReqTransferCallConsult(std::uint32_t sessionId, std::int32_t leg, std::int32_t toSessionId,
                                    std::int32_t toLeg);
    bool AddNetworkRouteSIP(const char* assignedIP, const char* routerIP);
    bool AddNetworkRouteRTP(const char* assignedIP, const char* routerIP);
    bool OpenNetworkUDP(const char* listenIP, std::int32_t listenPort);
    bool OpenNetworkTCP(const char* listenIP, std::int32_t listenPort);
    bool OpenNetworkTLS(const char* listenIP, std::int32_t listenPort, const char* certPEM);
    // True when the request was posted; not waited for, no error path.
    bool CryptoMediaNONE(bool forced);
    bool CryptoMediaSDP(bool forced);
    bool MuteCallServerREC(std::uint32_t sessionId, std::int32_t leg, std::int32_t muteType);
    bool AttachRegister(std::uint32_t regId, const char* userName);
    bool AttackDetectScanSIP(const char* domainName);
    bool AttackDetectFloodSIP(std::int32_t reqRecvLimit);
    bool AttackDetectBruteForceSIP(std::int32_t failureCount, std::int32_t failureInterval);

    // The SIP-layer thread object, for the requests that the layer above
    // sends it directly (closing a transport, rejecting a chat message).
    // Never null while this object lives.
    CQuorSIPLayerExThreadUI* GetSIPLayerThread() const;
    // Sessions created and not yet closed, in the order of no guarantee.
    std::uint32_t GetLiveSessionCount() const;
    bool IsLiveSession(std::uint32_t sessionId) const;

    // --- event operations: one per Pass or Hand row of the SIP layer's event
    // table, then those written here. OnCallSessionClosed comes once per
    // created session, after its hangup, timeout or loss event.
#define QUOR_TELE_PBX_SLOT_Pass(name, params) virtual void On##name params = 0;
#define QUOR_TELE_PBX_SLOT_Hand(name, params) virtual void On##name params = 0;
#define QUOR_TELE_PBX_SLOT_Other(name, params)
#define QUOR_TELE_PBX_SLOT(name, code, queue, form, params, args, fields, up, pbx)                                     \
    QUOR_TELE_PBX_SLOT_##pbx(name, params)
    QUOR_SIP_LAYER_EVENTS(QUOR_TELE_PBX_SLOT)
#undef QUOR_TELE_PBX_SLOT
#undef QUOR_TELE_PBX_SLOT_Other
#undef QUOR_TELE_PBX_SLOT_Hand
#undef QUOR_TELE_PBX_SLOT_Pass
    // Reason 0 for an incoming call, 1 for a dialled one.
    virtual void OnCallSessionCreated(std::uint32_t sessionId, std::int32_t reasonCode) = 0;
    // WaveId 0xFFFFFFFF: no tone wave.
    virtual void OnDialToneStarted(std::uint32_t sessionId, std::int32_t leg, std::uint32_t waveId) = 0;
    virtual void OnDialToneStopped(std::uint32_t sessionId, std::int32_t leg, std::uint32_t waveId) = 0;
    virtual void OnPlayWaveDone(std::uint32_t sessionId, std::int32_t leg, std::uint32_t waveId) = 0;
    // The buffer is a copy freed after the call.
    virtual void OnRecordedWave(std::uint32_t sessionId, std::int32_t leg, const CQuorByteBuffer& buffer) = 0;
    // Inside the failing API call; the text is always empty at this level.
    virtual void OnLastError(std::int32_t errorCode, const char* errorMsg) = 0;

private:
    // The error path: a failed request hands the layer's last error to
    // OnLastError before the result goes back.
    bool Checked(bool ok);
    CQuorString CheckedText(CQuorString text);

    std::unique_ptr<CQuorServerMainPBX> m_main;
};
