#pragma once
#include <cstdint>

class CQuorDataBlock;

// The events that the server core posts itself, past the call-id filter of
// the event target: line registration trying, results of sent chat and
// presence requests, waves, memory recordings, standalone NOTIFYs and the
// recording-server calls. The event target's poster implements them. Called
// on the SIP server thread; texts and the WAV image are valid during the
// call only. An operation that is not implemented drops its event, as a
// detached poster does.
class IServerEventPosterSIP {
public:
    virtual void OnLineRegisterTrying(std::uint32_t lineId) { (void)lineId; }
    virtual void OnLineUnRegisterTrying(std::uint32_t lineId) { (void)lineId; }
    virtual void OnPlayWaveDone(std::uint32_t waveId, std::uint32_t callId) { (void)waveId, (void)callId; }
    virtual void OnRecordedWave(std::uint32_t callId, const CQuorDataBlock& image) { (void)callId, (void)image; }
    virtual void OnChatMessageSuccess(std::uint32_t id, const char* text) { (void)id, (void)text; }
    virtual void OnChatMessageTimeout(std::uint32_t id, const char* text) { (void)id, (void)text; }
    virtual void OnChatMessageFailed(std::uint32_t id, int status, const char* reason, const char* text)
    {
        (void)id, (void)status, (void)reason, (void)text;
    }
    virtual void OnChatMessageTrying(std::uint32_t id, int status, const char* reason, const char* text)
    {
        (void)id, (void)status, (void)reason, (void)text;
    }
    virtual void OnChatTypingSuccess(std::uint32_t id, bool active) { (void)id, (void)active; }
    virtual void OnChatTypingTimeout(std::uint32_t id, bool active) { (void)id, (void)active; }
    virtual void OnChatTypingTrying(std::uint32_t id, bool active, int status, const char* reason)
    {
        (void)id, (void)active, (void)status, (void)reason;
    }
    virtual void OnChatTypingFailed(std::uint32_t id, bool active, int status, const char* reason)
    {
        (void)id, (void)active, (void)status, (void)reason;
    }
    virtual void OnSubscribeSuccess(std::uint32_t subscribeId) { (void)subscribeId; }
    virtual void OnSubscribeFailed(std::uint32_t subscribeId, int status, const char* reason)
    {
        (void)subscribeId, (void)status, (void)reason;
    }
    virtual void OnSendNotifyMsgSuccess(std::uint32_t notifyId) { (void)notifyId; }
    virtual void OnSendNotifyMsgFailed(std::uint32_t notifyId, int status, const char* reason)
    {
        (void)notifyId, (void)status, (void)reason;
    }
    virtual void OnServerConnectingREC(std::uint32_t callId, int status, const char* reason)
    {
        (void)callId, (void)status, (void)reason;
    }
    virtual void OnServerConnectedREC(std::uint32_t callId) { (void)callId; }
    virtual void OnServerFailedREC(std::uint32_t callId, int status, const char* reason)
    {
        (void)callId, (void)status, (void)reason;
    }
    virtual void OnServerTimeoutREC(std::uint32_t callId) { (void)callId; }
    virtual void OnServerHungupREC(std::uint32_t callId) { (void)callId; }

protected:
    ~IServerEventPosterSIP() = default;
};

// The event target of the SIP server object: everything the host must learn
// about leaves the server through it. The SIP server API object implements
// it (and filters the call events by the call ids the layer above knows);
// tests implement it themselves. Called on the SIP server thread; texts are
// valid during the call only. Operations that a target leaves out drop their
// event.
class IServerEventSIP {
public:
    virtual void OnDiagnosticSentSIP(const char* text, const char* toIP, int toPort) = 0;
    virtual void OnDiagnosticRecvSIP(const char* text, const char* fromIP, int fromPort) = 0;
    // callId -1 when the error concerns no call.
    virtual void OnQuorErrorCode(std::uint32_t callId, int errorCode, const char* errorText) = 0;

    // Line registrations at outside servers.
    virtual void OnLineRegisterTrying(std::uint32_t lineId) { (void)lineId; }
    virtual void OnLineRegisterFailed(std::uint32_t lineId, int statusCode, const char* reasonPhrase)
    {
        (void)lineId, (void)statusCode, (void)reasonPhrase;
    }
    virtual void OnLineRegisterSuccess(std::uint32_t lineId) { (void)lineId; }
    virtual void OnLineUnRegisterTrying(std::uint32_t lineId) { (void)lineId; }
    virtual void OnLineUnRegisterFailed(std::uint32_t lineId, int statusCode, const char* reasonPhrase)
    {
        (void)lineId, (void)statusCode, (void)reasonPhrase;
    }
    virtual void OnLineUnRegisterSuccess(std::uint32_t lineId) { (void)lineId; }

    // Attack reports; addrType 0 UDP, 1 TCP, 2 TLS. A target that does not
    // watch for attacks may leave them out.
    virtual void OnAttackDetectedScanSIP(const char* reqMethod, const char* addrIP, int addrPort, int addrType)
    {
        (void)reqMethod, (void)addrIP, (void)addrPort, (void)addrType;
    }
    virtual void OnAttackDetectedFloodSIP(const char* addrIP, int addrPort, int addrType)
    {
        (void)addrIP, (void)addrPort, (void)addrType;
    }
    virtual void OnAttackDetectedBruteForceSIP(const char* reqMethod, int authFailureCount, const char* addrIP,
                                               int addrPort, int addrType)
    {
        (void)reqMethod, (void)authFailureCount, (void)addrIP, (void)addrPort, (void)addrType;
    }

    // The poster for the events that skip the call-id filter; none drops them.
    virtual IServerEventPosterSIP* GetEventPoster() { return nullptr; }

    // --- calls
    virtual void OnIncomingCallLine(std::uint32_t callId, std::uint32_t lineId, const char* callerName,
                                    const char* callerUser, const char* calledUser, const char* fromUri,
                                    const char* toUri, const char* userAgent, const char* fromIP, int fromPort,
                                    int remoteCrypto)
    {
        (void)callId, (void)lineId, (void)callerName, (void)callerUser, (void)calledUser, (void)fromUri;
        (void)toUri, (void)userAgent, (void)fromIP, (void)fromPort, (void)remoteCrypto;
    }
    virtual void OnIncomingCallUser(std::uint32_t callId, const char* userName, const char* callerName,
                                    const char* callerUser, const char* calledUser, const char* fromUri,
                                    const char* toUri, const char* userAgent, const char* fromIP, int fromPort,
                                    int remoteCrypto)
    {
        (void)callId, (void)userName, (void)callerName, (void)callerUser, (void)calledUser, (void)fromUri;
        (void)toUri, (void)userAgent, (void)fromIP, (void)fromPort, (void)remoteCrypto;
    }
    virtual void OnCallCancelled(std::uint32_t callId) { (void)callId; }
    virtual void OnDialCallConnected(std::uint32_t callId) { (void)callId; }
    virtual void OnCallConnected(std::uint32_t callId) { (void)callId; }
    virtual void OnCallConnecting(std::uint32_t callId, int status, const char* reason)
    {
        (void)callId, (void)status, (void)reason;
    }
    virtual void OnCallFailed(std::uint32_t callId, int status, const char* reason, const char* contact)
    {
        (void)callId, (void)status, (void)reason, (void)contact;
    }
    // enabled: the leg's detection flag for that type.
    virtual void OnDetectedDigitDTMF(std::uint32_t callId, int digit, int type, bool enabled)
    {
        (void)callId, (void)digit, (void)type, (void)enabled;
    }
    virtual void OnCallAudioLost(std::uint32_t callId) { (void)callId; }
    virtual void OnRecvReqTransferCallBlind(std::uint32_t callId, const char* referredByUser,
                                            const char* referToUser, const char* referTo)
    {
        (void)callId, (void)referredByUser, (void)referToUser, (void)referTo;
    }
    // replacedCallId -1 when no leg has the replaced dialog.
    virtual void OnRecvReqTransferCallConsult(std::uint32_t callId, std::uint32_t replacedCallId)
    {
        (void)callId, (void)replacedCallId;
    }
    virtual void OnRemoteHoldCall(std::uint32_t callId) { (void)callId; }
    virtual void OnRemoteUnHoldCall(std::uint32_t callId) { (void)callId; }
    virtual void OnDialCallTimeout(std::uint32_t callId) { (void)callId; }
    virtual void OnCallTimeout(std::uint32_t callId) { (void)callId; }
    virtual void OnTimer(std::uint32_t timerId) { (void)timerId; }
    virtual void OnSendReqTransferCallTimeout(std::uint32_t callId) { (void)callId; }
    virtual void OnSendReqTransferCallAccepted(std::uint32_t callId) { (void)callId; }
    virtual void OnSendReqTransferCallFailed(std::uint32_t callId, int status, const char* reason)
    {
        (void)callId, (void)status, (void)reason;
    }
    virtual void OnHoldCallSuccess(std::uint32_t callId) { (void)callId; }
    virtual void OnHoldCallTrying(std::uint32_t callId) { (void)callId; }
    // status -1: no final answer in time.
    virtual void OnHoldCallFailed(std::uint32_t callId, int status, const char* reason)
    {
        (void)callId, (void)status, (void)reason;
    }
    virtual void OnUnHoldCallSuccess(std::uint32_t callId) { (void)callId; }
    virtual void OnUnHoldCallTrying(std::uint32_t callId) { (void)callId; }
    virtual void OnUnHoldCallFailed(std::uint32_t callId, int status, const char* reason)
    {
        (void)callId, (void)status, (void)reason;
    }
    virtual void OnCallHangup(std::uint32_t callId) { (void)callId; }
    virtual void OnCallClosed(std::uint32_t callId) { (void)callId; }
    virtual void OnCallRemoved(std::uint32_t callId) { (void)callId; }

    // --- incoming chat and presence; sourceType 1 user, 2 line
    virtual void OnChatMessageIncoming(std::uint32_t id, int kind, int sourceType, std::uint32_t lineId,
                                       const char* userName, const char* firstText, const char* toUser,
                                       const char* fromUri, const char* toUri, const char* body,
                                       const char* fromIP, int fromPort)
    {
        (void)id, (void)kind, (void)sourceType, (void)lineId, (void)userName, (void)firstText, (void)toUser;
        (void)fromUri, (void)toUri, (void)body, (void)fromIP, (void)fromPort;
    }
    // expiry: the SUBSCRIBE's Expires, -1 without one.
    virtual void OnSubscribeRequestIncoming(std::uint32_t id, int sourceType, int expiry, std::uint32_t lineId,
                                            const char* userName, const char* text1, const char* text2,
                                            const char* text3, const char* text4, const char* fromIP, int fromPort)
    {
        (void)id, (void)sourceType, (void)expiry, (void)lineId, (void)userName, (void)text1, (void)text2, (void)text3;
        (void)text4, (void)fromIP, (void)fromPort;
    }
    // The registrar; a target that leaves them out drops the events. A phone
    // answered a challenge: the host decides with the registration id.
    virtual void OnRegisterUser(const char* userName, const char* domain, const char* userAgent, const char* fromIP,
                                int fromPort, std::uint64_t regId)
    {
        (void)userName, (void)domain, (void)userAgent, (void)fromIP, (void)fromPort, (void)regId;
    }
    virtual void OnRegisterUserSuccess(const char* userName, const char* fromIP, int fromPort, std::uint64_t regId)
    {
        (void)userName, (void)fromIP, (void)fromPort, (void)regId;
    }
    // flag 1 when the record was an attached entry.
    virtual void OnRegisterUserFailed(const char* userName, const char* fromIP, int fromPort, std::uint64_t regId,
                                      int flag)
    {
        (void)userName, (void)fromIP, (void)fromPort, (void)regId, (void)flag;
    }
    // flag 0: un-registered by the phone; 1: expired.
    virtual void OnUnRegisterUser(const char* userName, int flag) { (void)userName, (void)flag; }

protected:
    ~IServerEventSIP() = default;
};
