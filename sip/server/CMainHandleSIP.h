#pragma once
#include <cstdint>

class CCallSIP;
class CLineSIP;
class CUserSIP;
class CMainServerSIP;
class CMsgSIP;
class CPeerAddrSIP;
class CQuorDataBlock;

// The one way up for the objects of the server core: none of them holds a
// pointer to the server. The up-calls find the server of the calling thread
// and call one of its notifications or services, or post an event straight
// through the event target's poster. Server thread only. On a thread without
// a server every up-call does nothing and returns failure.
//
// "Media first": the up-call deletes the leg's media channel before the
// server hears of it, so the layer above never sees an event of a call whose
// audio still runs.
class CMainHandleSIP {
public:
    // The server of the calling thread; the server's constructor sets it and
    // its destructor clears it again.
    static void SetCurrentServer(CMainServerSIP* server);
    static CMainServerSIP* GetCurrentServer();

protected:
    CMainHandleSIP() = default;
    ~CMainHandleSIP() = default;

    // --- services of the server
    bool ConfirmCallEnd(CCallSIP* leg);
    // The server's CloseCall of that call id: false with its error when no
    // leg has the id.
    bool CloseCall(std::uint32_t callId);
    // The user registered from peer under that login name; null when none.
    CUserSIP* FindRegisteredUser(const char* loginName, const CPeerAddrSIP& peer);
    // The user of that name, registered or not; null when none.
    CUserSIP* FindUser(const char* name);
    // Where an incoming request comes from (user, line or catch-all line).
    bool ClassifySource(const CMsgSIP& request, CUserSIP*& user, CLineSIP*& line, int& sourceType,
                        bool* scanCounted = nullptr);
    // The outcome of a credential check for the request's source, for the
    // password-guess detector.
    void AuthFailure(const CMsgSIP& request);
    void AuthSuccess(const CMsgSIP& request);
    // A refresh without a new REGISTER record: the user is indexed again
    // under its source; false when it could not be indexed.
    bool RefreshRegistered(CUserSIP* user, const CPeerAddrSIP& peer, int expiry);

    // --- call notifications
    void OnCallTimeout(CCallSIP* leg);                                   // media first
    void OnCallConnected(CCallSIP* leg);
    void OnCallAudioLost(std::uint32_t callId);
    // Media first when a leg is given; callId -1 for no call.
    void OnQuorErrorCode(CCallSIP* leg, std::uint32_t callId, int code, const char* text);
    // Media first. True when the close reason removed the leg from the table
    // at once (it stays valid until the table's next 2-second step).
    bool OnCallClosed(CCallSIP* leg, int reason);
    void OnCallRemoved(CCallSIP* leg);
    void OnDetectedDigitDTMF(std::uint32_t callId, int digit, int type);
    void OnDialCallConnected(CCallSIP* leg);
    void OnCallConnecting(CCallSIP* leg, int status, const char* reason);
    void OnCallFailed(CCallSIP* leg, int status, const char* reason, const char* contact);   // media first
    void OnDialCallTimeout(CCallSIP* leg);                               // media first
    void OnCallHangup(CCallSIP* leg);                                    // media first
    // status -1: no final answer in time.
    void OnHoldCallFailed(CCallSIP* leg, int status, const char* reason);
    void OnUnHoldCallFailed(CCallSIP* leg, int status, const char* reason);
    void OnRemoteHoldCall(CCallSIP* leg);
    void OnRemoteUnHoldCall(CCallSIP* leg);
    // sourceType 1: from the registered user userName; 2: through line lineId.
    void OnIncomingCall(CCallSIP* leg, const CMsgSIP& request, int sourceType, const char* userName,
                        std::uint32_t lineId, const char* callerName, const char* callerUser, const char* calledUser,
                        const char* fromUri, const char* toUri, const char* userAgent, int remoteCrypto);
    void OnCallCancelled(CCallSIP* leg);                                 // media first
    void OnHoldCallSuccess(CCallSIP* leg);
    void OnUnHoldCallSuccess(CCallSIP* leg);
    void OnHoldCallTrying(CCallSIP* leg);
    void OnUnHoldCallTrying(CCallSIP* leg);
    void OnSendReqTransferCallAccepted(CCallSIP* leg);
    void OnSendReqTransferCallTimeout(CCallSIP* leg);
    void OnSendReqTransferCallFailed(CCallSIP* leg, int status, const char* reason);
    // The dialog that the REFER's Replaces names (RFC 3891): its Call-ID,
    // the to-tag (our tag in it) and the from-tag (the other side's).
    void OnRecvReqTransferCallConsult(CCallSIP* leg, const char* replacedSipCallId, const char* toTag,
                                      const char* fromTag);
    void OnRecvReqTransferCallBlind(CCallSIP* leg, const char* referredByUser, const char* referToUser,
                                    const char* referTo);

    // --- the registrar; the events name the root user
    void OnRegisterUser(const char* userName, const char* domain, const char* userAgent, const CPeerAddrSIP& peer,
                        std::uint64_t regId);
    void OnRegisterUserFailed(CUserSIP* user, const CPeerAddrSIP& peer, std::uint64_t regId);
    // The registration is recorded in the user first.
    void OnRegisterUserSuccess(const CMsgSIP& request, CUserSIP* user, const CPeerAddrSIP& peer,
                               std::uint64_t regId, int expiry);
    // flag 0: the phone un-registered; 1: the registration expired. A user
    // still registered is un-registered first.
    void OnUnRegisterUser(CUserSIP* user, int flag);

    // --- line registrations at outside servers
    void OnLineRegisterFailed(std::uint32_t lineId, int status, const char* reason);
    void OnLineRegisterSuccess(std::uint32_t lineId);
    void OnLineUnRegisterFailed(std::uint32_t lineId, int status, const char* reason);
    void OnLineUnRegisterSuccess(std::uint32_t lineId);

    // --- incoming chat and presence; the server adds the request's source
    // address. kind 102 text, 100 isComposing active, 101 idle.
    void OnChatMessageIncoming(const CMsgSIP& request, std::uint32_t chatMsgId, int kind, int sourceType,
                               std::uint32_t lineId, const char* userName, const char* firstText,
                               const char* toUser, const char* fromUri, const char* toUri, const char* body);
    // expiry: the SUBSCRIBE's Expires, -1 without one.
    void OnSubscribeRequestIncoming(const CMsgSIP& request, std::uint32_t subscribeId, int sourceType, int expiry,
                                    std::uint32_t lineId, const char* userName, const char* text1,
                                    const char* text2, const char* text3, const char* text4);

    // --- events posted straight through the poster
    // statusKind 100 success, 101 failed, 102 trying, 103 timeout; msgKind
    // 102 text, 100 isComposing active, 101 idle; anything else posts nothing.
    void PostChatStatus(std::uint32_t chatMsgId, int statusKind, int msgKind, int status, const char* reason,
                        const char* text);
    void PostSubscribeFailed(std::uint32_t subscribeId, int status, const char* reason);
    void PostSubscribeSuccess(std::uint32_t subscribeId);
    void PostLineRegisterTrying(std::uint32_t lineId);
    void PostLineUnRegisterTrying(std::uint32_t lineId);
    void PostPlayWaveDone(std::uint32_t waveId, std::uint32_t callId);
    void PostRecordedWave(std::uint32_t callId, const CQuorDataBlock& image);
    void PostSendNotifyMsgFailed(std::uint32_t notifyId, int status, const char* reason);
    void PostSendNotifyMsgSuccess(std::uint32_t notifyId);
    void PostServerConnectedREC(std::uint32_t recordedCallId);
    void PostServerConnectingREC(std::uint32_t recordedCallId, int status, const char* reason);
    // failed: OnServerFailedREC; else timeout: OnServerTimeoutREC; else nothing.
    void PostServerFailedREC(std::uint32_t recordedCallId, bool failed, int status, const char* reason, bool timeout);
    void PostServerHungupREC(std::uint32_t recordedCallId);

private:
    static void DeleteMedia(CCallSIP* leg);
};
