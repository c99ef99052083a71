#pragma once
#include <cstdint>
#include <memory>

#include "runtime/CQuorDataBlock.h"
#include "runtime/CQuorRunnableUILib.h"

class CQuorServerEventSIP;

// How a delivered record becomes an event call: unpacks value or node and
// calls the matching event operation.
using CQuorServerEventCallbackSIP = void (*)(CQuorServerEventSIP& events, std::uint32_t value,
                                             CQuorRunnableNodeUI* node);

// One posted event. It travels as the runnable job's payload and owns its
// node, so an event that is never delivered (dropped by StopEvents, or still
// queued when the receiving thread ends) is freed with the job.
class CQuorServerEventRecordSIP : public CQuorRunnableNodeUI {
public:
    static constexpr int kJobCode = 101;

    CQuorServerEventRecordSIP(CQuorServerEventCallbackSIP callback, std::uint32_t value,
                              std::unique_ptr<CQuorRunnableNodeUI> node)
        : callback(callback), value(value), node(std::move(node))
    {
    }

    int jobCode = kJobCode;
    CQuorServerEventCallbackSIP callback;
    std::uint32_t value;                         // the id of an integer-only event, else 0
    std::unique_ptr<CQuorRunnableNodeUI> node;   // none for integer-only events
};

// The event poster of the SIP server core: the server thread posts every
// report through it, and the thread that called StartEvents (the SIP-layer
// thread) receives each one as a call of the event operation of the same
// name. The server thread never waits for the receiver.
//
// Two channels: the direct one (the receiving thread's locked queue) carries
// the registrar's four events and the main road of a call, the ordinary one
// (its message queue) everything else. Each channel keeps its own order; an
// event of the direct channel may overtake an earlier ordinary one. A
// receiving thread started without the locked queue gets the direct channel
// through its message queue, in the same order.
class CQuorServerEventSIP : public CQuorRunnableUILib {
public:
    CQuorServerEventSIP() = default;
    ~CQuorServerEventSIP() override;             // detaches

    // On the thread that is to receive the events; false when it is not a
    // framework thread.
    bool StartEvents();
    // From then on every post fails and the records still queued are freed
    // unseen. From the receiving thread, or from another one once nothing
    // posts any more.
    void StopEvents();

    // --- posters, on the SIP server thread. Texts are copied; a null text
    // counts as empty. A post that fails frees what it made and drops the
    // event without a report. The *Line / *User pairs fill the other side's
    // field as the receiver expects it (line id -1, empty user name).
    void PostRegisterUser(const char* userName, const char* domain, const char* userAgent, const char* fromIP,
                          int fromPort, std::uint32_t regId);
    void PostRegisterUserSuccess(const char* userName, const char* fromIP, int fromPort, std::uint32_t regId);
    void PostRegisterUserFailed(const char* userName, const char* fromIP, int fromPort, std::uint32_t regId,
                                int flag);
    void PostUnRegisterUser(const char* userName, int flag);
    void PostLineRegisterTrying(std::uint32_t lineId);
    void PostLineRegisterFailed(std::uint32_t lineId, int statusCode, const char* reasonPhrase);
    void PostLineRegisterSuccess(std::uint32_t lineId);
    void PostLineUnRegisterTrying(std::uint32_t lineId);
    void PostLineUnRegisterFailed(std::uint32_t lineId, int statusCode, const char* reasonPhrase);
    void PostLineUnRegisterSuccess(std::uint32_t lineId);
    void PostIncomingCallLine(std::uint32_t callId, std::uint32_t lineId, const char* callerName,
                              const char* callerUser, const char* calledUser, const char* fromUri, const char* toUri,
                              const char* userAgent, const char* fromIP, int fromPort, int remoteCrypto);
    void PostIncomingCallUser(std::uint32_t callId, const char* userName, const char* callerName,
                              const char* callerUser, const char* calledUser, const char* fromUri, const char* toUri,
                              const char* userAgent, const char* fromIP, int fromPort, int remoteCrypto);
    void PostCallCancelled(std::uint32_t callId);
    void PostDialCallConnected(std::uint32_t callId);
    void PostCallConnected(std::uint32_t callId);
    void PostCallConnecting(std::uint32_t callId, int statusCode, const char* reasonPhrase);
    void PostCallFailed(std::uint32_t callId, int statusCode, const char* reasonPhrase, const char* contact);
    void PostPlayWaveDone(std::uint32_t waveId, std::uint32_t callId);
    void PostDetectedDigitDTMF(std::uint32_t callId, int digit, int type, bool flag);
    void PostCallAudioLost(std::uint32_t callId);
    void PostRecvReqTransferCallBlind(std::uint32_t callId, const char* referredByUser, const char* referToUser,
                                      const char* referTo);
    void PostRecvReqTransferCallConsult(std::uint32_t callId, std::uint32_t replacedCallId);
    void PostRemoteHoldCall(std::uint32_t callId);
    void PostRemoteUnHoldCall(std::uint32_t callId);
    void PostDialCallTimeout(std::uint32_t callId);
    void PostCallTimeout(std::uint32_t callId);
    void PostTimer(std::uint32_t timerId);
    void PostDiagnosticSentSIP(const char* text, const char* toIP, int toPort);
    void PostDiagnosticRecvSIP(const char* text, const char* fromIP, int fromPort);
    void PostSendReqTransferCallTimeout(std::uint32_t callId);
    void PostSendReqTransferCallAccepted(std::uint32_t callId);
    void PostSendReqTransferCallFailed(std::uint32_t callId, int statusCode, const char* reasonPhrase);
    void PostHoldCallSuccess(std::uint32_t callId);
    void PostHoldCallTrying(std::uint32_t callId);
    // statusCode -1: no final answer in time.
    void PostHoldCallFailed(std::uint32_t callId, int statusCode, const char* reasonPhrase);
    void PostUnHoldCallSuccess(std::uint32_t callId);
    void PostUnHoldCallTrying(std::uint32_t callId);
    void PostUnHoldCallFailed(std::uint32_t callId, int statusCode, const char* reasonPhrase);
    void PostRecordedWave(std::uint32_t callId, const CQuorDataBlock& wav);
    void PostChatMessageSuccess(std::uint32_t chatMsgId, const char* messageText);
    void PostChatMessageTimeout(std::uint32_t chatMsgId, const char* messageText);
    void PostChatMessageFailed(std::uint32_t chatMsgId, int statusCode, const char* reasonPhrase,
                               const char* messageText);
    void PostChatMessageTrying(std::uint32_t chatMsgId, int statusCode, const char* reasonPhrase,
                               const char* messageText);
    void PostChatTypingSuccess(std::uint32_t chatMsgId, bool active);
    void PostChatTypingTimeout(std::uint32_t chatMsgId, bool active);
    void PostChatTypingTrying(std::uint32_t chatMsgId, bool active, int statusCode, const char* reasonPhrase);
    void PostChatTypingFailed(std::uint32_t chatMsgId, bool active, int statusCode, const char* reasonPhrase);
    void PostChatMessageTextLine(std::uint32_t chatMsgId, std::uint32_t lineId, const char* firstText,
                                 const char* toUser, const char* fromUri, const char* toUri, const char* body,
                                 const char* fromIP, int fromPort);
    void PostChatMessageTextUser(std::uint32_t chatMsgId, const char* userName, const char* firstText,
                                 const char* toUser, const char* fromUri, const char* toUri, const char* body,
                                 const char* fromIP, int fromPort);
    void PostChatTypingLine(std::uint32_t chatMsgId, bool active, std::uint32_t lineId, const char* firstText,
                            const char* toUser, const char* fromUri, const char* toUri, const char* fromIP,
                            int fromPort);
    void PostChatTypingUser(std::uint32_t chatMsgId, bool active, const char* userName, const char* firstText,
                            const char* toUser, const char* fromUri, const char* toUri, const char* fromIP,
                            int fromPort);
    void PostSubscribeRequestLine(std::uint32_t subscribeId, std::uint32_t lineId, int expiry, const char* text1,
                                  const char* text2, const char* text3, const char* text4, const char* fromIP,
                                  int fromPort);
    void PostSubscribeRequestUser(std::uint32_t subscribeId, const char* userName, int expiry, const char* text1,
                                  const char* text2, const char* text3, const char* text4, const char* fromIP,
                                  int fromPort);
    void PostSubscribeSuccess(std::uint32_t subscribeId);
    void PostSubscribeFailed(std::uint32_t subscribeId, int statusCode, const char* reasonPhrase);
    void PostServerConnectingREC(std::uint32_t callId, int statusCode, const char* reasonPhrase);
    void PostServerConnectedREC(std::uint32_t callId);
    void PostServerFailedREC(std::uint32_t callId, int statusCode, const char* reasonPhrase);
    void PostServerTimeoutREC(std::uint32_t callId);
    void PostServerHungupREC(std::uint32_t callId);
    void PostAttackDetectedScanSIP(const char* reqMethod, const char* addrIP, int addrPort, int addrType);
    void PostAttackDetectedFloodSIP(const char* addrIP, int addrPort, int addrType);
    void PostAttackDetectedBruteForceSIP(const char* reqMethod, int authFailureCount, const char* addrIP,
                                         int addrPort, int addrType);
    void PostCallHangup(std::uint32_t callId);
    void PostCallClosed(std::uint32_t callId);
    void PostCallRemoved(std::uint32_t callId);
    void PostSendNotifyMsgSuccess(std::uint32_t notifyId);
    void PostSendNotifyMsgFailed(std::uint32_t notifyId, int statusCode, const char* reasonPhrase);
    void PostQuorErrorCode(std::uint32_t callId, int errorCode, const char* errorText);

    // The two generic posts the posters share; false when the event was
    // dropped (the record is freed then).
    bool PostOrdinary(CQuorServerEventCallbackSIP callback, std::uint32_t value,
                      std::unique_ptr<CQuorRunnableNodeUI> node);
    bool PostDirect(CQuorServerEventCallbackSIP callback, std::uint32_t value,
                    std::unique_ptr<CQuorRunnableNodeUI> node);

protected:
    // On the receiving thread for every delivered job: a record of job code
    // 101 is unpacked and its event called; anything else is ignored. The
    // framework frees the record, with its node, after this returns.
    virtual void RunPostedCallback(int jobId, CQuorRunnableNodeUI* payload);

    // --- the events, on the receiving thread, one at a time. Texts and the
    // WAV image belong to the record and are valid during the call only. An
    // event operation may post, or call into the server.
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
    // Failure and time-out in one: statusCode -1 is the time-out.
    virtual void OnHoldCallFailed(std::uint32_t callId, int statusCode, const char* reasonPhrase) = 0;
    virtual void OnUnHoldCallSuccess(std::uint32_t callId) = 0;
    virtual void OnUnHoldCallTrying(std::uint32_t callId) = 0;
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
    virtual void OnCallRemoved(std::uint32_t callId) = 0;
    virtual void OnSendNotifyMsgSuccess(std::uint32_t notifyId) = 0;
    virtual void OnSendNotifyMsgFailed(std::uint32_t notifyId, int statusCode, const char* reasonPhrase) = 0;
    // callId -1 when the error concerns no call.
    virtual void OnQuorErrorCode(std::uint32_t callId, int errorCode, const char* errorText) = 0;

private:
    void OnRun(int id, void* p1, std::intptr_t p2, CQuorRunnableNodeUI* payload) final;
    bool PostRecord(CQuorServerEventCallbackSIP callback, std::uint32_t value,
                    std::unique_ptr<CQuorRunnableNodeUI> node, bool direct);
};
