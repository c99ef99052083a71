#pragma once
#include <cstdint>

#include "runtime/CQuorByteBuffer.h"
#include "runtime/CQuorDataBlock.h"
#include "runtime/CQuorHash.h"
#include "runtime/CQuorString.h"
#include "telephony/CQuorTeleCallSessionRoot.h"

class CQuorTeleCallSessionSIP;

// The call-session parts: the work on call sessions divided by feature. Each
// part offers its feature's operations to its SIP-layer adapter, carries
// them out through the thread's call-session manager, and passes the
// manager's session events of its feature up through outgoing operations
// (named Evt...) that the adapter implements. A failing operation returns
// false, -1 or an empty text and leaves its error number in the part's last
// error: the manager's, or the part's own where said.
//
// SIP-layer thread only; nothing here is locked. The manager raises the
// events with no lock held, and a part may call the manager inside them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"

// What all parts share: their place in the manager and their last error.
// The first part built on a thread makes the manager; the first destroyed
// takes it down, so the others find none from then on and their operations
// fail with 212.
class CQuorTeleCallSessionPart : public CQuorTeleCallSessionRoot {
public:
    CQuorTeleCallSessionPart(const CQuorTeleCallSessionPart&) = delete;
    CQuorTeleCallSessionPart& operator=(const CQuorTeleCallSessionPart&) = delete;

    std::int32_t GetLastError() const { return m_lastError; }

protected:
    explicit CQuorTeleCallSessionPart(CallSessionPart index);
    ~CQuorTeleCallSessionPart() override;

    // The thread's manager; null (with 212 in the last error) when gone.
    CQuorTeleCallSessionSIP* Manager();
    // The manager's result; its error number becomes ours on failure.
    bool Took(bool ok);
    std::uint32_t Took(std::uint32_t id);
    std::int32_t Took(std::int32_t number);
    CQuorString Took(CQuorString text);

    std::int32_t m_lastError = 0;
};

// Part 0: accepting, dialling and rejecting calls, and the call events.
class CQuorTeleCallSIP : public CQuorTeleCallSessionPart {
public:
    CQuorTeleCallSIP();

    // Accepts the incoming leg; with dialNo, a peer kind and toPeerName all
    // given it first dials that peer as the session's second leg, and the
    // caller is accepted once the peer answers. timeout serves the dial only.
    bool AcceptCallSession(std::uint32_t sessionId, const char* callerName, const char* callerId, const char* dialNo,
                           std::int32_t peerKind, const char* toPeerName, std::uint32_t timeout,
                           const char* pipeName);
    // The new session's id, or 0xFFFFFFFF.
    std::uint32_t DialCallSession(const char* callerName, const char* callerId, const char* dialNo,
                                  std::int32_t peerKind, const char* toPeerName, std::uint32_t timeout);
    bool RejectCallSession(std::uint32_t sessionId, std::int32_t statusCode, const char* reasonPhrase);
    bool ReInviteCall(std::uint32_t sessionId, std::int32_t leg, const char* fromDisplayName, const char* fromUser,
                      const char* codecList, std::int32_t direction, std::uint32_t timeout);
    bool GetCallPeer(std::uint32_t sessionId, std::int32_t leg, std::int32_t& peerKind, CQuorString& peerName);
    bool SendAudioData(std::uint32_t sessionId, std::int32_t leg, const CQuorByteBuffer& pcm);
    bool SetRelayDisabled(std::uint32_t sessionId, bool disable);

    void OnIncomingCall(std::uint32_t sessionId, const char* callerName, const char* callerId, const char* dialNo,
                        std::int32_t peerKind, const char* peerName, const char* userAgent, const char* fromIP,
                        int fromPort) override;
    void OnCallCancelled(std::uint32_t sessionId, std::int32_t leg) override;
    void OnCallConnecting(std::uint32_t sessionId, std::int32_t leg, int statusCode,
                          const char* reasonPhrase) override;
    void OnCallFailed(std::uint32_t sessionId, std::int32_t leg, int statusCode, const char* reasonPhrase,
                      const char* contact) override;
    void OnCallConnected(std::uint32_t sessionId, std::int32_t leg) override;
    // With leg -1 the session is complete; otherwise a leg this part dialled
    // for an incoming session answered and the caller at leg is accepted.
    // When that fails the session ends as failed (reason 5).
    void OnDialCallConnected(std::uint32_t sessionId, std::int32_t leg) override;
    void OnCallTimeout(std::uint32_t sessionId, std::int32_t leg) override;
    void OnDialCallTimeout(std::uint32_t sessionId, std::int32_t leg) override;
    void OnCallAudioLost(std::uint32_t sessionId, std::int32_t leg) override;
    void OnCallHangup(std::uint32_t sessionId, std::int32_t leg) override;
    void OnCallSessionErrorLog(std::uint32_t sessionId, std::int32_t leg, int errorCode,
                               const char* errorText) override;

    // Outgoing.
    virtual void EvtIncomingCall(std::uint32_t sessionId, const char* callerName, const char* callerId,
                                 const char* dialNo, std::int32_t peerKind, const char* peerName,
                                 const char* userAgent, const char* fromIP, int fromPort) {}
    virtual void EvtCallSessionConnecting(std::uint32_t sessionId, std::int32_t leg, int statusCode,
                                          const char* reasonPhrase) {}
    virtual void EvtCallSessionFailed(std::uint32_t sessionId, std::int32_t leg, int statusCode,
                                      const char* reasonPhrase, const char* contact) {}
    virtual void EvtCallSessionConnected(std::uint32_t sessionId, std::int32_t leg) {}
    virtual void EvtCallSessionLost(std::uint32_t sessionId, std::int32_t leg) {}
    virtual void EvtCallSessionHangup(std::uint32_t sessionId, std::int32_t leg) {}
    virtual void EvtCallSessionTimeout(std::uint32_t sessionId, std::int32_t leg) {}
    virtual void EvtCallSessionCancelled(std::uint32_t sessionId, std::int32_t leg) {}
    virtual void EvtCallSessionErrorLog(std::uint32_t sessionId, std::int32_t leg, int errorCode,
                                        const char* errorText) {}
};

// Part 5: what concerns a session as a whole.
class CQuorTeleCallMain : public CQuorTeleCallSessionPart {
public:
    CQuorTeleCallMain();

    bool CallSessionSendStatusResponse(std::uint32_t sessionId, std::int32_t statusCode, const char* reasonPhrase,
                                       const char* contactURI);
    // Closes leg 0 and then leg 1 with reason; true also for a session that
    // is unknown or already closing.
    bool CloseCallSession(std::uint32_t sessionId, std::int32_t reason);
    // The payload type sent (send) or received, or -1.
    std::int32_t GetCallCodec(std::uint32_t sessionId, std::int32_t leg, bool send);
    CQuorString GetCallIdSIP(std::uint32_t sessionId, std::int32_t leg);
    CQuorString GetUserAgentNameCall(std::uint32_t sessionId, std::int32_t leg);

    void OnCallSessionClosed(std::uint32_t sessionId, std::int32_t leg, std::int32_t reason, std::uint32_t leg0,
                             std::uint32_t leg1) override;

    // Outgoing, with the arguments of OnCallSessionClosed.
    virtual void EvtCallSessionClosing(std::uint32_t sessionId, std::int32_t leg, std::int32_t reason,
                                       std::uint32_t leg0, std::uint32_t leg1) {}
};

// Part 6: waves played into legs; the end of a wave goes to the part that
// started it, so this part hears only its own.
class CQuorTelePlayCall : public CQuorTeleCallSessionPart {
public:
    CQuorTelePlayCall();

    // The wave id, or 0xFFFFFFFF. An empty buffer loads the file.
    std::uint32_t LoadWave(const char* fileName, const CQuorByteBuffer& memory);
    // leg -1: both legs of the session.
    bool PlayWave(std::uint32_t sessionId, std::int32_t leg, std::uint32_t waveId, bool loop, std::int32_t position);
    bool StopWave(std::uint32_t sessionId, std::int32_t leg, std::uint32_t waveId);
    bool SetWaveVolume(std::uint32_t sessionId, std::int32_t leg, std::uint32_t waveId, std::int32_t volume);
    bool SetPlayWaveMode(std::uint32_t sessionId, std::int32_t leg, std::int32_t value);

    void OnPlayWaveDone(std::uint32_t sessionId, std::int32_t leg, std::uint32_t waveId) override;

    virtual void EvtPlayWaveDone(std::uint32_t sessionId, std::int32_t leg, std::uint32_t waveId) {}
};

// Part 7: recordings of legs, to files or to memory.
class CQuorTeleRecordCall : public CQuorTeleCallSessionPart {
public:
    CQuorTeleRecordCall();

    bool StartRecordCall(std::uint32_t sessionId, std::int32_t leg, const char* fileName, std::int32_t format);
    bool StopRecordCall(std::uint32_t sessionId, std::int32_t leg);
    bool PauseRecordCall(std::uint32_t sessionId, std::int32_t leg, bool pause);
    bool SetRecordFormat(std::int32_t format);

    void OnRecordedWave(std::uint32_t sessionId, std::int32_t leg, const CQuorDataBlock& wav) override;

    // The adapter must pass every recording up.
    virtual void EvtRecordedWave(std::uint32_t sessionId, std::int32_t leg, const CQuorDataBlock& wav) = 0;
};

// Part 8: streaming legs to a SIPREC recording server. Its five events are
// the root's, which the adapter implements.
class CQuorTeleServerREC : public CQuorTeleCallSessionPart {
public:
    CQuorTeleServerREC();

    bool ConnectToServerREC(std::uint32_t sessionId, std::int32_t leg, const char* callerName,
                            const char* callerId, const char* dialNo, std::int32_t peerKind,
                            const char* toPeerName, std::uint32_t timeout);
    bool MuteCallServerREC(std::uint32_t sessionId, std::int32_t leg, std::int32_t muteType);
    bool SetExtDataREC(std::uint32_t sessionId, std::int32_t leg, const char* extData);
};

// Part 3: the tone an unanswered caller hears while the session's other leg
// rings: armed with EnableEarlyMedia, played looped from the first 180 or
// 183 until the call is answered or closed.
class CQuorTeleDialTone : public CQuorTeleCallSessionPart {
public:
    CQuorTeleDialTone();

    bool EnableEarlyMedia(std::uint32_t sessionId, std::uint32_t waveId);
    bool DisableEarlyMedia(std::uint32_t sessionId);

    void OnDialToneStart(std::uint32_t sessionId, std::int32_t leg, std::uint32_t waveId) override;
    void OnDialToneStop(std::uint32_t sessionId, std::int32_t leg, std::uint32_t waveId) override;

    virtual void EvtDialToneStarted(std::uint32_t sessionId, std::int32_t leg, std::uint32_t waveId) {}
    virtual void EvtDialToneStopped(std::uint32_t sessionId, std::int32_t leg, std::uint32_t waveId) {}
};

// Part 2: hold, ours and the remote side's, and music on hold. It remembers
// per session which leg last put the call on hold (or took it off), so the
// music goes to the other one. The results of our own hold and unhold are
// the root's events, which the adapter implements.
class CQuorTeleHoldCall : public CQuorTeleCallSessionPart {
public:
    static constexpr std::uint32_t kBuckets = 1024;

    CQuorTeleHoldCall();

    // Replaces the hold wave by the file's; on failure there is none.
    bool SetHoldWave(const char* fileName);
    void RemoveHoldWave();
    // Without a hold wave: true, nothing played. A session whose legs never
    // reported a hold fails with 253.
    bool PlayHoldWave(std::uint32_t sessionId);
    bool StopHoldWave(std::uint32_t sessionId);
    bool HoldCall(std::uint32_t sessionId, std::int32_t leg);
    bool UnHoldCall(std::uint32_t sessionId, std::int32_t leg);

    std::uint32_t GetHoldWave() const { return m_holdWave; }
    // The leg that last reported a remote hold or unhold; -1 when none.
    std::int32_t HoldingLeg(std::uint32_t sessionId) const;

    void OnRemoteHoldCall(std::uint32_t sessionId, std::int32_t leg) override;
    void OnRemoteUnHoldCall(std::uint32_t sessionId, std::int32_t leg) override;
    void OnCallLegClosed(std::uint32_t sessionId, std::int32_t leg, std::int32_t peerKind,
                         const char* peerName) override;

    virtual void EvtRemoteHoldCall(std::uint32_t sessionId, std::int32_t leg) {}
    virtual void EvtRemoteUnHoldCall(std::uint32_t sessionId, std::int32_t leg) {}

private:
    std::uint32_t m_holdWave = 0xFFFFFFFFu;
    CQuorHash<std::uint32_t, std::int32_t> m_holdLegs{kBuckets};
};

// Part 4: transfers by REFER. A received REFER is remembered per session
// until the host accepts or rejects it or the session ends; the results of
// our own REFER are the root's events, which the adapter implements.
class CQuorTeleTransferCall : public CQuorTeleCallSessionPart {
public:
    static constexpr std::uint32_t kBuckets = 512;

    CQuorTeleTransferCall();

    // Needs a blind REFER received for the session (else 256). With dialNo,
    // a peer kind and toPeerName all given the pending transfer is only
    // forgotten; otherwise the REFER is accepted and its leg closed.
    bool AcceptTransferCall(std::uint32_t sessionId, const char* callerName, const char* callerId,
                            const char* dialNo, std::int32_t peerKind, const char* toPeerName);
    // Needs a REFER with Replaces received in sessionA for a leg of sessionB
    // (else 256); the two remote parties end up joined in sessionA.
    bool AcceptTransferCallConsult(std::uint32_t sessionA, std::uint32_t sessionB);
    // Rejects the pending blind and consult REFERs of the session; false
    // with 256 when there is none.
    bool RejectTransferCall(std::uint32_t sessionId);
    bool SendReqTransferCallBlind(std::uint32_t sessionId, std::int32_t leg, const char* target);
    bool SendReqTransferCallConsult(std::uint32_t sessionA, std::int32_t legA, std::uint32_t sessionB,
                                    std::int32_t legB);

    // The pending entries, -1 when none.
    std::int32_t BlindLeg(std::uint32_t sessionId) const;
    std::int32_t ConsultLegA(std::uint32_t sessionId) const;
    std::int32_t ConsultLegB(std::uint32_t sessionId) const;

    void OnRecvReqTransferCallBlind(std::uint32_t sessionId, std::int32_t leg, const char* referredByUser,
                                    const char* otherParty, const char* referToUser) override;
    void OnRecvReqTransferCallConsult(std::uint32_t sessionA, std::uint32_t sessionB, std::int32_t legA,
                                      std::int32_t legB, const char* party, const char* otherParty,
                                      const char* replacedOtherParty) override;
    void OnCallSessionClosing(std::uint32_t sessionId, std::int32_t leg, std::int32_t reason) override;
    // Events of a leg this part dialled. Nothing in this system makes it
    // the owner of one; they are passed up as transfer progress.
    void OnCallConnecting(std::uint32_t sessionId, std::int32_t leg, int statusCode,
                          const char* reasonPhrase) override;
    void OnCallFailed(std::uint32_t sessionId, std::int32_t leg, int statusCode, const char* reasonPhrase,
                      const char* contact) override;
    void OnDialCallTimeout(std::uint32_t sessionId, std::int32_t leg) override;
    void OnDialCallConnected(std::uint32_t sessionId, std::int32_t leg) override;

    // Outgoing.
    virtual void EvtRecvReqTransferCallBlind(std::uint32_t sessionId, std::int32_t leg, const char* referredByUser,
                                             const char* otherParty, const char* referToUser) {}
    // sessionId twice, then the replaced leg's session, the leg that got the
    // REFER, the other leg of its session and the leg of the other session
    // that stays.
    virtual void EvtRecvReqTransferCallConsult(std::uint32_t sessionId, std::uint32_t sessionIdAgain,
                                               std::uint32_t otherSessionId, std::int32_t leg,
                                               std::int32_t otherLeg, std::int32_t otherSessionLeg,
                                               const char* party, const char* otherParty,
                                               const char* replacedOtherParty) {}
    virtual void EvtTransferCallConnecting(std::uint32_t sessionId, std::int32_t leg, std::int32_t number,
                                           int statusCode, const char* reasonPhrase) {}
    virtual void EvtTransferCallFailed(std::uint32_t sessionId, std::int32_t leg, std::int32_t number,
                                       int statusCode, const char* reasonPhrase) {}
    virtual void EvtTransferCallTimeout(std::uint32_t sessionId, std::int32_t leg, std::int32_t number) {}
    virtual void EvtTransferCallConnected(std::uint32_t sessionId, std::int32_t leg) {}

private:
    static std::int32_t Entry(const CQuorHash<std::uint32_t, std::int32_t>& table, std::uint32_t sessionId);

    CQuorHash<std::uint32_t, std::int32_t> m_blind{kBuckets};
    CQuorHash<std::uint32_t, std::int32_t> m_consultA{kBuckets};
    CQuorHash<std::uint32_t, std::int32_t> m_consultB{kBuckets};
};

#pragma GCC diagnostic pop
