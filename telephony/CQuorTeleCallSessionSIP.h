#pragma once
#include <cstdint>

#include "runtime/CQuorByteBuffer.h"
#include "runtime/CQuorHash.h"
#include "runtime/CQuorString.h"
#include "telephony/CQuorTeleCallSessionRoot.h"
#include "telephony/CQuorTeleServerRoot.h"

// The ReasonCode of a session's closed event.
enum CallSessionCloseReason : std::int32_t {
    kCloseHangup = 0,
    kCloseAudioLost = 1,
    kCloseTransferred = 3,
    kCloseRejected = 4,
    kCloseFailed = 5,
    kCloseCancelled = 6,
    kCloseTimeout = 7,
    kCloseByApplication = 8,
    kCloseStatus3xx = 9,
    kCloseStatusFinal = 10,
};

inline constexpr std::uint32_t kNoCallId = 0xFFFFFFFFu;
inline constexpr std::uint32_t kNoSessionId = 0xFFFFFFFFu;

// One call session: up to two call legs under one id.
struct CCallSessionDataSIP {
    std::uint32_t legs[2] = {kNoCallId, kNoCallId};
    std::uint32_t sessionId = kNoSessionId;
    std::uint32_t timeout = 30;
    bool closing = false;
    bool secondClose = false;
    std::int32_t closeReason = -1;
    std::uint32_t closingLeg = kNoCallId;
    // The leg whose OnCallClosed the close waits for; kNoCallId when none.
    std::uint32_t awaitedLeg = kNoCallId;
    bool progressRelay = true;
};

class CQuorTeleCallSessionPostedSIP {
public:
    virtual bool CloseSessionOfLeg(std::uint32_t callId, std::int32_t reason) = 0;

protected:
    ~CQuorTeleCallSessionPostedSIP() = default;
};

// The session and leg bookkeeping: the server object of slot 6, so the
// engine's leg events arrive here. SIP-layer thread only.
class CCallSessionSIP : public CQuorTeleServerRoot {
public:
    static constexpr std::uint32_t kBuckets = 8192;

    CCallSessionSIP();
    // Frees every remaining session without raising anything.
    ~CCallSessionSIP() override;

    // A new session (sessionId kNoSessionId) or a live one gets callId at
    // leg index 0 or 1. Refused: call id -1 or already in a session, an
    // unknown session, an occupied index. Returns the session id or
    // kNoSessionId.
    std::uint32_t AttachLeg(std::uint32_t sessionId, std::int32_t leg, std::uint32_t callId);
    // Closes the call through the engine and takes it out of its session; a
    // session left without legs ends. The result is the engine's.
    bool CloseLeg(std::uint32_t callId, std::int32_t reason);
    // Begins the close of the session from this leg: the other leg (or this
    // one alone) is closed, then the session waits for the server to report
    // the legs closed. Refused for a leg in no session or a session already
    // closing.
    bool CloseSession(std::uint32_t callId, std::int32_t reason);
    // Takes the leg out without closing the call.
    bool DetachLeg(std::uint32_t callId, std::int32_t reason);

    CCallSessionDataSIP* FindSession(std::uint32_t sessionId) const { return m_sessions.Lookup(sessionId); }
    CCallSessionDataSIP* SessionOfLeg(std::uint32_t callId) const { return m_legs.Lookup(callId); }
    std::int32_t IndexOfLeg(std::uint32_t callId) const;
    // The other leg of the leg's session, kNoCallId when none.
    std::uint32_t OtherLeg(std::uint32_t callId) const;
    bool LegsOfSession(std::uint32_t sessionId, std::uint32_t& leg0, std::uint32_t& leg1) const;
    // 0 or 1, -1 when the session has no free index or is unknown.
    std::int32_t FirstFreeLeg(std::uint32_t sessionId) const;

    std::uint32_t GetSessionCount() const { return m_sessions.GetCount(); }
    std::uint32_t GetLegCount() const { return m_legs.GetCount(); }
    // The value the next session id steps from, for tests of the wrap.
    void SetNextSessionId(std::uint32_t value) { m_nextSessionId = value; }
    std::uint32_t GetNextSessionId() const { return m_nextSessionId; }

    // The engine's OnCallClosed drives the close.
    void OnCallClosed(std::uint32_t callId) override;

protected:
    virtual void OnLegAttached(bool newSession, std::uint32_t sessionId, std::uint32_t callId, std::int32_t leg) = 0;
    virtual void OnLegDetached(std::uint32_t sessionId, std::int32_t leg, std::int32_t reason,
                               std::uint32_t callId) = 0;
    virtual void OnSessionCreated(std::uint32_t sessionId) = 0;
    virtual void OnSessionFreed(std::uint32_t sessionId, std::int32_t leg, std::int32_t reason, std::uint32_t leg0,
                                std::uint32_t leg1) = 0;
    virtual void OnSessionClosed(std::uint32_t sessionId, std::int32_t leg, std::int32_t reason) = 0;

    std::int32_t m_lastError = 0;

private:
    std::uint32_t AllocateSessionId();
    // The close goes on after the awaited leg is gone, by OnCallClosed or by
    // another road: the remaining leg is closed once, else the session ends.
    void ContinueClose(CCallSessionDataSIP* session);
    void FreeSession(CCallSessionDataSIP* session);
    // Removes callId from the session's slot and the legs map; frees and
    // reports an emptied session (OnSessionClosed) or continues its close.
    void RemoveLeg(CCallSessionDataSIP* session, std::uint32_t callId, std::int32_t reason, bool raiseDetached);

    CQuorHash<std::uint32_t, CCallSessionDataSIP*> m_sessions{kBuckets};
    CQuorHash<std::uint32_t, CCallSessionDataSIP*> m_legs{kBuckets};
    // Stepped unsigned: the counter runs through the sign bit without overflow.
    std::uint32_t m_nextSessionId = 0;
};

// The call-session manager: sessions on behalf of the nine call-session
// parts, and every leg event of the engine turned into a session event for
// the part responsible. One per SIP-layer thread, kept beside the thread's
// engine; SIP-layer thread only.
class CQuorTeleCallSessionSIP final : public CQuorTeleCallSessionPostedSIP, public CCallSessionSIP {
public:
    static constexpr std::uint32_t kOwnerBuckets = 2048;

    // --- the manager of the calling thread
    // Made when the thread has none; returns the thread's manager.
    static CQuorTeleCallSessionSIP* Create();
    static CQuorTeleCallSessionSIP* Get();
    // Destroys the thread's manager; nothing when there is none.
    static void Destroy();

    CQuorTeleCallSessionSIP();
    ~CQuorTeleCallSessionSIP() override;

    void SetPart(std::int32_t index, CQuorTeleCallSessionRoot* part);
    CQuorTeleCallSessionRoot* GetPart(std::int32_t index) const;
    std::int32_t GetLastError() const { return m_lastError; }

    // --- operations; failures leave the error number in GetLastError
    bool AcceptCallSession(std::uint32_t sessionId, const char* pipeName, CQuorTeleCallSessionRoot* owner);
    bool AcceptCallSessionDial(std::uint32_t sessionId, const char* callerName, const char* callerId,
                               const char* dialNo, std::int32_t peerKind, const char* toPeerName,
                               std::uint32_t timeout, CQuorTeleCallSessionRoot* owner);
    // The session id, or kNoSessionId.
    std::uint32_t DialCallSession(const char* callerName, const char* callerId, const char* dialNo,
                                  std::int32_t peerKind, const char* toPeerName, std::uint32_t timeout,
                                  CQuorTeleCallSessionRoot* owner);
    bool RejectCallSession(std::uint32_t sessionId, std::int32_t statusCode, const char* reasonPhrase);
    bool CallSessionSendStatusResponse(std::uint32_t sessionId, std::int32_t statusCode, const char* reasonPhrase,
                                       const char* contactURI);
    bool CloseCallSessionLeg(std::uint32_t sessionId, std::int32_t leg, std::int32_t reason);
    bool AcceptTransferCall(std::uint32_t sessionId, std::int32_t leg);
    bool AcceptTransferCallConsult(std::uint32_t sessionA, std::uint32_t sessionB, std::int32_t legA,
                                   std::int32_t legB);
    bool RejectTransferCall(std::uint32_t sessionId, std::int32_t leg);
    bool SendReqTransferCallBlind(std::uint32_t sessionId, std::int32_t leg, const char* target);
    bool SendReqTransferCallConsult(std::uint32_t sessionA, std::int32_t legA, std::uint32_t sessionB,
                                    std::int32_t legB);
    bool HoldCall(std::uint32_t sessionId, std::int32_t leg);
    bool UnHoldCall(std::uint32_t sessionId, std::int32_t leg);
    bool EnableEarlyMedia(std::uint32_t sessionId, std::uint32_t waveId);
    bool DisableEarlyMedia(std::uint32_t sessionId);
    bool SetRelayDisabled(std::uint32_t sessionId, bool disable);
    bool DetectDigitDTMF(std::uint32_t sessionId, std::int32_t leg, std::int32_t type, bool enable);
    bool SendDigitDTMF(std::uint32_t sessionId, std::int32_t leg, std::int32_t type, std::int32_t digit);
    std::int32_t GetCallCodec(std::uint32_t sessionId, std::int32_t leg, bool send);
    CQuorString GetCallIdSIP(std::uint32_t sessionId, std::int32_t leg);
    CQuorString GetUserAgentNameCall(std::uint32_t sessionId, std::int32_t leg);
    bool GetCallPeer(std::uint32_t sessionId, std::int32_t leg, std::int32_t& peerKind, CQuorString& peerName);
    bool CallSessionMuteVoice(std::uint32_t sessionId, std::int32_t leg, bool listen, bool speak);
    bool ReInviteCall(std::uint32_t sessionId, std::int32_t leg, const char* fromDisplayName, const char* fromUser,
                      const char* codecList, std::int32_t direction, std::uint32_t timeout);
    bool ConnectToServerREC(std::uint32_t sessionId, std::int32_t leg, const char* callerName,
                            const char* callerId, const char* dialNo, std::int32_t peerKind,
                            const char* toPeerName, std::uint32_t timeout);
    bool MuteCallServerREC(std::uint32_t sessionId, std::int32_t leg, std::int32_t muteType);
    bool SetExtDataREC(std::uint32_t sessionId, std::int32_t leg, const char* text);
    std::uint32_t LoadWave(const char* fileName, const CQuorByteBuffer& data);
    bool UnloadWave(std::uint32_t waveId);
    bool PlayWave(std::uint32_t sessionId, std::int32_t leg, std::uint32_t waveId, bool loop, std::int32_t position,
                  CQuorTeleCallSessionRoot* owner);
    bool StopWave(std::uint32_t sessionId, std::int32_t leg, std::uint32_t waveId);
    bool SetWaveVolume(std::uint32_t sessionId, std::int32_t leg, std::uint32_t waveId, std::int32_t volume);
    bool SetPlayWaveMode(std::uint32_t sessionId, std::int32_t leg, std::int32_t value);
    bool StartRecordCall(std::uint32_t sessionId, std::int32_t leg, const char* fileName, std::int32_t format,
                         CQuorTeleCallSessionRoot* owner);
    bool StopRecordCall(std::uint32_t sessionId, std::int32_t leg);
    bool PauseRecordCall(std::uint32_t sessionId, std::int32_t leg, bool pause);
    bool SetRecordFormat(std::int32_t format);
    bool SendAudioData(std::uint32_t sessionId, std::int32_t leg, const CQuorByteBuffer& pcm);

    bool CloseSessionOfLeg(std::uint32_t callId, std::int32_t reason) override;

    // The leg owners, for tests and the parts; null when none.
    CQuorTeleCallSessionRoot* DialOwner(std::uint32_t callId) const { return m_dialOwners.Lookup(callId); }
    CQuorTeleCallSessionRoot* AcceptOwner(std::uint32_t callId) const { return m_acceptOwners.Lookup(callId); }
    CQuorTeleCallSessionRoot* PlaybackOwner(std::uint32_t callId) const { return m_playOwners.Lookup(callId); }
    CQuorTeleCallSessionRoot* RecordingOwner(std::uint32_t callId) const { return m_recordOwners.Lookup(callId); }
    std::uint32_t GetOwnerCount() const;

    // --- leg events of the engine
    void OnIncomingCallUser(std::uint32_t callId, const char* userName, const char* callerName,
                            const char* callerId, const char* dialNo, const char* fromUri, const char* toUri,
                            const char* userAgent, const char* fromIP, int fromPort, int remoteCrypto) override;
    void OnIncomingCallLine(std::uint32_t callId, const char* lineName, const char* callerName,
                            const char* callerId, const char* dialNo, const char* fromUri, const char* toUri,
                            const char* userAgent, const char* fromIP, int fromPort, int remoteCrypto) override;
    void OnCallCancelled(std::uint32_t callId) override;
    void OnCallAudioLost(std::uint32_t callId) override;
    void OnCallConnecting(std::uint32_t callId, int statusCode, const char* reasonPhrase) override;
    void OnCallFailed(std::uint32_t callId, int statusCode, const char* reasonPhrase, const char* contact) override;
    void OnCallConnected(std::uint32_t callId) override;
    void OnDialCallConnected(std::uint32_t callId) override;
    void OnCallHangup(std::uint32_t callId) override;
    void OnRecvReqTransferCallBlind(std::uint32_t callId, const char* referredByUser, const char* referToUser,
                                    const char* referTo) override;
    void OnRecvReqTransferCallConsult(std::uint32_t callId, std::uint32_t replacedCallId) override;
    void OnDialCallTimeout(std::uint32_t callId) override;
    void OnCallTimeout(std::uint32_t callId) override;
    void OnRemoteHoldCall(std::uint32_t callId) override;
    void OnRemoteUnHoldCall(std::uint32_t callId) override;
    void OnDetectedDigitDTMF(std::uint32_t callId, int digit, int type, bool enabled) override;
    void OnPlayWaveDone(std::uint32_t waveId, std::uint32_t callId) override;
    void OnRecordedWave(std::uint32_t callId, const CQuorDataBlock& wav) override;
    void OnDialToneStart(std::uint32_t callId, std::uint32_t waveId) override;
    void OnDialToneStop(std::uint32_t callId, std::uint32_t waveId) override;
    void OnUserAdded(const char* userName) override;
    void OnUserRemoved(const char* userName) override;
    void OnServerConnectingREC(std::uint32_t callId, int statusCode, const char* reasonPhrase) override;
    void OnServerConnectedREC(std::uint32_t callId) override;
    void OnServerFailedREC(std::uint32_t callId, int statusCode, const char* reasonPhrase) override;
    void OnServerTimeoutREC(std::uint32_t callId) override;
    void OnServerHungupREC(std::uint32_t callId) override;
    void OnSendReqTransferCallTimeout(std::uint32_t callId) override;
    void OnSendReqTransferCallAccepted(std::uint32_t callId) override;
    void OnSendReqTransferCallFailed(std::uint32_t callId, int statusCode, const char* reasonPhrase) override;
    void OnHoldCallSuccess(std::uint32_t callId) override;
    void OnHoldCallTrying(std::uint32_t callId) override;
    void OnHoldCallTimeout(std::uint32_t callId) override;
    void OnHoldCallFailed(std::uint32_t callId, int statusCode, const char* reasonPhrase) override;
    void OnUnHoldCallSuccess(std::uint32_t callId) override;
    void OnUnHoldCallTrying(std::uint32_t callId) override;
    void OnUnHoldCallTimeout(std::uint32_t callId) override;
    void OnUnHoldCallFailed(std::uint32_t callId, int statusCode, const char* reasonPhrase) override;
    void OnCallSessionErrorLog(std::uint32_t callId, int errorCode, const char* errorText) override;

protected:
    void OnLegAttached(bool newSession, std::uint32_t sessionId, std::uint32_t callId, std::int32_t leg) override;
    void OnLegDetached(std::uint32_t sessionId, std::int32_t leg, std::int32_t reason, std::uint32_t callId) override;
    void OnSessionCreated(std::uint32_t sessionId) override;
    void OnSessionFreed(std::uint32_t sessionId, std::int32_t leg, std::int32_t reason, std::uint32_t leg0,
                        std::uint32_t leg1) override;
    void OnSessionClosed(std::uint32_t sessionId, std::int32_t leg, std::int32_t reason) override;

private:
    using OwnerMap = CQuorHash<std::uint32_t, CQuorTeleCallSessionRoot*>;

    // Each part in turn; a part not yet registered is skipped.
    template <class F>
    void ToAllParts(F&& event);
    template <class F>
    void ToPart(std::int32_t index, F&& event);
    // Session id and index of a leg, kNoSessionId and -1 when in no session.
    void Locate(std::uint32_t callId, std::uint32_t& sessionId, std::int32_t& leg) const;
    // The call id at the index of a live session; kNoCallId with 251 set
    // otherwise.
    std::uint32_t LegAt(std::uint32_t sessionId, std::int32_t leg);
    // The incoming leg of the session that is not yet connected; kNoCallId
    // with 272, 273 or 274 otherwise.
    std::uint32_t IncomingUnconnectedLeg(std::uint32_t sessionId, std::int32_t* leg = nullptr);
    // The party of a leg: its caller id when incoming, else its called party.
    bool PartyOf(std::uint32_t callId, CQuorString& party) const;
    // The codec list a leg offers the other side of its session.
    CQuorString CodecListOf(std::uint32_t callId) const;
    void CopyEngineError();
    // The engine's result, taking its error number along when it failed.
    bool Forwarded(bool ok);
    void ProgressRelay(std::uint32_t callId, int statusCode, const char* reasonPhrase, const char* contact,
                       bool failed);
    void RemoveOwners(std::uint32_t callId, bool recording);

    CQuorTeleCallSessionRoot* m_parts[kCallSessionPartCount] = {};
    OwnerMap m_dialOwners{kOwnerBuckets};
    OwnerMap m_acceptOwners{kOwnerBuckets};
    OwnerMap m_playOwners{kOwnerBuckets};
    OwnerMap m_recordOwners{kOwnerBuckets};
};
