#pragma once
#include <cstdint>
#include <memory>

#include "runtime/CQuorDataBlock.h"
#include "runtime/CQuorString.h"
#include "sip/server/QuorServerOperationsSIP.h"

class CQuorServerMainSIP;

// The public face of the SIP server core. The layer above derives from it,
// constructs it on the thread that is to receive the events (a framework
// thread), drives the server through its operations and hears everything
// the server reports through the event operations below.
//
// Constructing it starts the server thread with the server on it; the
// server itself starts with Initialize. Each operation blocks the calling
// thread only while the server thread runs it and returns its result; an
// operation before Initialize fails with the server's "not started" error.
// Events arrive on the constructing thread, one at a time, from its loop;
// the server never waits for them, so an event operation may call any
// operation of this object. Constructed and destroyed on the same thread;
// destruction needs no UnInitialize.
class CQuorServerLibSIP {
public:
    CQuorServerLibSIP();
    virtual ~CQuorServerLibSIP();
    CQuorServerLibSIP(const CQuorServerLibSIP&) = delete;
    CQuorServerLibSIP& operator=(const CQuorServerLibSIP&) = delete;

#define QUOR_SIP_DECLARE_LIB(name, kind, queue, caller, params, args) \
    QUOR_SIP_IF_LIB(caller, QUOR_SIP_RESULT(kind) name params;)
    QUOR_SIP_SERVER_OPERATIONS(QUOR_SIP_DECLARE_LIB)
#undef QUOR_SIP_DECLARE_LIB

    // OpenNetwork with transport 0, 1 and 2. The certificate is PEM text or
    // a file path; empty uses the built-in identity.
    bool OpenNetworkUDP(const char* listenIP, int listenPort);
    bool OpenNetworkTCP(const char* listenIP, int listenPort);
    bool OpenNetworkTLS(const char* listenIP, int listenPort, const char* certificate);

    // Chat answers and messages: RespondChatMessage and SendChatMessage in
    // the forms the layer above uses. active 1 is an active isComposing,
    // any other value an idle one. Sending yields the chat message id or -1.
    bool AcceptChatMessage(std::uint32_t chatMsgId);
    bool RejectChatMessage(std::uint32_t chatMsgId, int statusCode, const char* reasonPhrase);
    std::uint32_t SendChatMessageTextLine(std::uint32_t lineId, const char* msgFrom, const char* msgTo,
                                          const char* msgText);
    std::uint32_t SendChatMessageTextUser(const char* msgFrom, const char* msgTo, const char* msgText);
    std::uint32_t SendChatMessageTypingLine(int active, std::uint32_t lineId, const char* msgTo);
    std::uint32_t SendChatMessageTypingUser(int active, const char* msgFrom, const char* msgTo);

    // The call operations that take a codec list: only the G.711 digits of
    // the text reach the server. The dials yield the new call id or -1.
    bool AcceptCall(std::uint32_t callId, const char* codecList, std::uint32_t timeoutWord, const char* pipeName);
    std::uint32_t DialCallLine(std::uint32_t lineId, const char* text1, const char* text2, const char* text3,
                               const char* text4, const char* text5, const char* text6, const char* codecList,
                               std::uint32_t timeoutWord);
    std::uint32_t DialCallUser(const char* userName, const char* text1, const char* text2, const char* text3,
                               const char* text4, const char* text5, const char* text6, const char* codecList,
                               std::uint32_t timeoutWord);
    bool ReInviteCall(std::uint32_t callId, const char* fromDisplay, const char* fromUser, const char* codecList,
                      int direction, std::uint32_t timeoutWord);
    // HoldCall with the hold flag set and cleared.
    bool HoldCall(std::uint32_t callId);
    bool UnHoldCall(std::uint32_t callId);

    // GetCallCodecList of the leg's own list and of the remote offer's.
    CQuorString GetCallCodecListLocal(std::uint32_t callId);
    CQuorString GetCallCodecListRemote(std::uint32_t callId);

    // The process-wide count of call legs; runs on the calling thread.
    static std::uint32_t GetCallCount();

protected:
    // For tests: a library object over a server-thread object of their own.
    explicit CQuorServerLibSIP(std::unique_ptr<CQuorServerMainSIP> main);

    // The server-thread object, for the operations the layer above runs
    // itself (CloseNetwork, UnInitialize, GetSessionNameSDP, ...). Same
    // thread rules as the operations here.
    CQuorServerMainSIP& GetServerThread() { return *m_main; }

    // --- events, on the constructing thread; texts and the WAV image are
    // valid during the call only. ids are unsigned 32-bit.
    virtual void OnRegisterUser(const char* userName, const char* domain, const char* userAgent, const char* fromIP,
                                int fromPort, std::uint32_t regId) = 0;
    virtual void OnRegisterUserSuccess(const char* userName, const char* fromIP, int fromPort,
                                       std::uint32_t regId) = 0;
    virtual void OnRegisterUserFailed(const char* userName, const char* fromIP, int fromPort, std::uint32_t regId,
                                      int flag) = 0;
    virtual void OnUnRegisterUser(const char* userName, int flag) = 0;
    virtual void OnLineRegisterTrying(std::uint32_t lineId) = 0;
    virtual void OnLineRegisterFailed(std::uint32_t lineId, int statusCode, const char* reasonPhrase) = 0;
    virtual void OnLineRegisterSuccess(std::uint32_t lineId) = 0;
    virtual void OnLineUnRegisterTrying(std::uint32_t lineId) = 0;
    virtual void OnLineUnRegisterFailed(std::uint32_t lineId, int statusCode, const char* reasonPhrase) = 0;
    virtual void OnLineUnRegisterSuccess(std::uint32_t lineId) = 0;
    // remoteCrypto: -1 unknown, 0 no SDES offer, 1 SDES offered.
    virtual void OnIncomingCallLine(std::uint32_t callId, std::uint32_t lineId, const char* callerName,
                                    const char* callerUser, const char* calledUser, const char* fromUri,
                                    const char* toUri, const char* userAgent, const char* fromIP, int fromPort,
                                    int remoteCrypto) = 0;
    virtual void OnIncomingCallUser(std::uint32_t callId, const char* userName, const char* callerName,
                                    const char* callerUser, const char* calledUser, const char* fromUri,
                                    const char* toUri, const char* userAgent, const char* fromIP, int fromPort,
                                    int remoteCrypto) = 0;
    virtual void OnCallCancelled(std::uint32_t callId) = 0;
    virtual void OnDialCallConnected(std::uint32_t callId) = 0;
    virtual void OnCallConnected(std::uint32_t callId) = 0;
    virtual void OnCallConnecting(std::uint32_t callId, int statusCode, const char* reasonPhrase) = 0;
    virtual void OnCallFailed(std::uint32_t callId, int statusCode, const char* reasonPhrase,
                              const char* contact) = 0;
    virtual void OnPlayWaveDone(std::uint32_t waveId, std::uint32_t callId) = 0;
    virtual void OnDetectedDigitDTMF(std::uint32_t callId, int digit, int type, bool flag) = 0;
    virtual void OnCallAudioLost(std::uint32_t callId) = 0;
    virtual void OnRecvReqTransferCallBlind(std::uint32_t callId, const char* referredByUser,
                                            const char* referToUser, const char* referTo) = 0;
    // replacedCallId 0xFFFFFFFF (-1) when no leg has the replaced dialog.
    virtual void OnRecvReqTransferCallConsult(std::uint32_t callId, std::uint32_t replacedCallId) = 0;
    virtual void OnRemoteHoldCall(std::uint32_t callId) = 0;
    virtual void OnRemoteUnHoldCall(std::uint32_t callId) = 0;
    virtual void OnDialCallTimeout(std::uint32_t callId) = 0;
    virtual void OnCallTimeout(std::uint32_t callId) = 0;
    virtual void OnTimer(std::uint32_t timerId) = 0;
    virtual void OnDiagnosticSentSIP(const char* text, const char* toIP, int toPort) = 0;
    virtual void OnDiagnosticRecvSIP(const char* text, const char* fromIP, int fromPort) = 0;
    virtual void OnSendReqTransferCallTimeout(std::uint32_t callId) = 0;
    virtual void OnSendReqTransferCallAccepted(std::uint32_t callId) = 0;
    virtual void OnSendReqTransferCallFailed(std::uint32_t callId, int statusCode, const char* reasonPhrase) = 0;
    virtual void OnHoldCallSuccess(std::uint32_t callId) = 0;
    virtual void OnHoldCallTrying(std::uint32_t callId) = 0;
    // statusCode is -1.
    virtual void OnHoldCallTimeout(std::uint32_t callId, int statusCode, const char* reasonPhrase) = 0;
    virtual void OnHoldCallFailed(std::uint32_t callId, int statusCode, const char* reasonPhrase) = 0;
    virtual void OnUnHoldCallSuccess(std::uint32_t callId) = 0;
    virtual void OnUnHoldCallTrying(std::uint32_t callId) = 0;
    virtual void OnUnHoldCallTimeout(std::uint32_t callId, int statusCode, const char* reasonPhrase) = 0;
    virtual void OnUnHoldCallFailed(std::uint32_t callId, int statusCode, const char* reasonPhrase) = 0;
    virtual void OnRecordedWave(std::uint32_t callId, const CQuorDataBlock& wav) = 0;
    virtual void OnChatMessageSuccess(std::uint32_t chatMsgId, const char* messageText) = 0;
    virtual void OnChatMessageTimeout(std::uint32_t chatMsgId, const char* messageText) = 0;
    virtual void OnChatMessageFailed(std::uint32_t chatMsgId, int statusCode, const char* reasonPhrase,
                                     const char* messageText) = 0;
    virtual void OnChatMessageTrying(std::uint32_t chatMsgId, int statusCode, const char* reasonPhrase,
                                     const char* messageText) = 0;
    virtual void OnChatTypingSuccess(std::uint32_t chatMsgId, bool active) = 0;
    virtual void OnChatTypingTimeout(std::uint32_t chatMsgId, bool active) = 0;
    virtual void OnChatTypingTrying(std::uint32_t chatMsgId, bool active, int statusCode,
                                    const char* reasonPhrase) = 0;
    virtual void OnChatTypingFailed(std::uint32_t chatMsgId, bool active, int statusCode,
                                    const char* reasonPhrase) = 0;
    virtual void OnChatMessageTextLine(std::uint32_t chatMsgId, std::uint32_t lineId, const char* firstText,
                                       const char* toUser, const char* fromUri, const char* toUri, const char* body,
                                       const char* fromIP, int fromPort) = 0;
    virtual void OnChatMessageTextUser(std::uint32_t chatMsgId, const char* userName, const char* firstText,
                                       const char* toUser, const char* fromUri, const char* toUri, const char* body,
                                       const char* fromIP, int fromPort) = 0;
    virtual void OnChatTypingLine(std::uint32_t chatMsgId, bool active, std::uint32_t lineId, const char* firstText,
                                  const char* toUser, const char* fromUri, const char* toUri, const char* fromIP,
                                  int fromPort) = 0;
    virtual void OnChatTypingUser(std::uint32_t chatMsgId, bool active, const char* userName, const char* firstText,
                                  const char* toUser, const char* fromUri, const char* toUri, const char* fromIP,
                                  int fromPort) = 0;
    virtual void OnSubscribeRequestLine(std::uint32_t subscribeId, std::uint32_t lineId, int expiry, const char* text1,
                                        const char* text2, const char* text3, const char* text4, const char* fromIP,
                                        int fromPort) = 0;
    virtual void OnSubscribeRequestUser(std::uint32_t subscribeId, const char* userName, int expiry, const char* text1,
                                        const char* text2, const char* text3, const char* text4, const char* fromIP,
                                        int fromPort) = 0;
    virtual void OnSubscribeSuccess(std::uint32_t subscribeId) = 0;
    virtual void OnSubscribeFailed(std::uint32_t subscribeId, int statusCode, const char* reasonPhrase) = 0;
    virtual void OnServerConnectingREC(std::uint32_t callId, int statusCode, const char* reasonPhrase) = 0;
    virtual void OnServerConnectedREC(std::uint32_t callId) = 0;
    virtual void OnServerFailedREC(std::uint32_t callId, int statusCode, const char* reasonPhrase) = 0;
    virtual void OnServerTimeoutREC(std::uint32_t callId) = 0;
    virtual void OnServerHungupREC(std::uint32_t callId) = 0;
    virtual void OnAttackDetectedScanSIP(const char* reqMethod, const char* addrIP, int addrPort, int addrType) = 0;
    virtual void OnAttackDetectedFloodSIP(const char* addrIP, int addrPort, int addrType) = 0;
    virtual void OnAttackDetectedBruteForceSIP(const char* reqMethod, int authFailureCount, const char* addrIP,
                                               int addrPort, int addrType) = 0;
    virtual void OnCallHangup(std::uint32_t callId) = 0;
    virtual void OnCallClosed(std::uint32_t callId) = 0;
    // The id is no longer valid afterwards.
    virtual void OnCallRemoved(std::uint32_t callId) = 0;
    virtual void OnSendNotifyMsgSuccess(std::uint32_t notifyId) = 0;
    virtual void OnSendNotifyMsgFailed(std::uint32_t notifyId, int statusCode, const char* reasonPhrase) = 0;
    // callId 0xFFFFFFFF (-1) when the error concerns no call.
    virtual void OnQuorErrorCode(std::uint32_t callId, int errorCode, const char* errorText) = 0;

private:
    friend class CQuorServerMainSIP;             // delivers the events
    std::unique_ptr<CQuorServerMainSIP> m_main;
};
