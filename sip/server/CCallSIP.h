#pragma once
#include <cstdint>
#include <memory>

#include "media/CMediaCryptoSDES.h"
#include "runtime/CQuorCodecList.h"
#include "runtime/CQuorList.h"
#include "runtime/CQuorString.h"
#include "sip/message/CPacketBuildREC.h"
#include "sip/message/CPacketBuildSDP.h"
#include "sip/message/CPeerAddrSIP.h"
#include "sip/server/CCallMediaRTP.h"
#include "sip/server/CCallTick.h"
#include "sip/server/CMainHandleSIP.h"
#include "sip/server/CObjBYE.h"
#include "sip/server/CObjCANCEL.h"
#include "sip/server/CObjINVITE.h"
#include "sip/server/CObjPRACK.h"
#include "sip/server/CObjREFER.h"
#include "sip/server/CSIP.h"
#include "sip/server/CSocketHandleSIP.h"

class CCallPoolSIP;
class CLineSIP;
class CUserSIP;

// One SIP call leg: one dialog with one remote party, incoming or outgoing,
// with its media channel, its transactions and its timers. The leg keeps
// state and routes messages; each method's transaction member does the
// protocol work, the dialog base builds the messages, the timer base
// resends them and the media base reaches the call's media channel. The
// call-leg table creates, indexes and frees it.
//
// Server thread only. The handlers may close the leg (the table keeps it
// alive until its next 2-second step at the earliest).
class CCallSIP : public CCallTick, public CSIP, public CCallMediaRTP, public CSocketHandleSIP, public CMainHandleSIP {
public:
    // Source of an incoming call.
    static constexpr int kSourceUnknown = -1;
    static constexpr int kSourceUser = 1;
    static constexpr int kSourceLine = 2;

    // Close reasons.
    static constexpr int kCloseApi = 0;
    static constexpr int kCloseByeGaveUp = 1;
    static constexpr int kCloseByeRefused = 2;
    static constexpr int kCloseByeAnswered = 3;

    // Timer ids of the resend slots.
    static constexpr int kTimerInvite = 0;       // our INVITE or re-INVITE
    static constexpr int kTimerCancel = 1;
    static constexpr int kTimerFinalError = 3;   // 480, 488, 406, 487 until their ACK
    static constexpr int kTimerAnswer = 4;       // our 200 until its ACK
    static constexpr int kTimerRefer = 5;
    static constexpr int kTimerChallenge = 6;    // our 401 to an incoming INVITE

    // Error numbers left in the last error.
    static constexpr int kErrorNoRtpPort = 201;
    static constexpr int kErrorBuildInvite = 214;
    static constexpr int kErrorBuildBye = 220;
    static constexpr int kErrorBuildCancel = 221;
    static constexpr int kErrorSendResponse = 227;
    static constexpr int kErrorResponseCode = 228;
    static constexpr int kErrorBuildResponse = 232;
    static constexpr int kErrorNoCodec = 234;
    static constexpr int kErrorBuildRefer = 237;
    static constexpr int kErrorNotConnected = 244;
    static constexpr int kErrorCryptoMismatch = 261;

    // An empty Call-ID makes the leg choose a new one (outgoing legs). The
    // call's media channel is made with the leg; a recording leg's is not
    // put on a media thread.
    CCallSIP(std::uint32_t callId, const char* sipCallId, bool recording, CMediaLayer* mediaLayer);
    ~CCallSIP() override;

    // --- operations of the server; each leaves its error and returns false on failure
    // Answers the incoming INVITE. The pipe result is not used: a call whose
    // pipe cannot be opened is answered all the same, without the bridge.
    bool Accept(std::uint32_t timeoutWord, const CQuorCodecList& codecs, const CMediaCryptoSDES& crypto,
                const char* pipeName);
    // Sends our INVITE; prepared carries the peer address.
    bool Dial(std::uint32_t timeoutWord, const char* authLogin, const char* authPassword, const char* from,
              const char* to, const char* requestUri, const CQuorCodecList& codecs, const CMediaCryptoSDES& crypto,
              const CMsgSIP& prepared);
    // Ends the leg by its dialog state (CloseCall).
    bool Hangup();
    // A provisional or final response to the incoming INVITE (SendStatusResponse);
    // finalSent tells that a final response of 300-699 went out.
    bool SendStatus(const CQuorCodecList& codecs, int status, const char* reason, const char* contact,
                    const CMediaCryptoSDES& crypto, bool& finalSent);
    // type 0 RFC 2833, 3 the same with the negotiated type parsed, 1 SIP
    // INFO, 2 in-band; -1 with enable false clears all three.
    bool SetDetectDigit(int type, bool enable);

    // --- the messages of the dialog, from the server's dispatch
    // A request for this leg; newLeg for the INVITE that made it. False
    // refuses the request (a new leg is then dropped without an answer).
    bool OnRequest(const CMsgSIP& request, bool newLeg);
    void OnResponse(const CMsgSIP& response);
    // The in-dialog matching of RFC 3261 section 12.2.2 with the
    // transaction rule for CANCEL: the INVITE's branch.
    bool MatchesMessage(const CMsgSIP& message) const;
    // The branch of a received message's top Via; false without one.
    static bool TopViaBranch(const CMsgSIP& message, CQuorString& branch);

    // --- used by the leg's transactions
    // Every message of the leg goes to the leg's peer address; a response
    // goes where its request came from.
    bool SendMessage(CMsgSIP& message);
    // Sends; unless timerId is -1 the message is resent from slot 0 (slot 2
    // for id 9) every 2 s.
    bool SendAndArm(CMsgSIP& message, int timerId);
    // Sends; the timeout word's high half limits the resends from slot 3,
    // its low half is the dialog deadline.
    bool SendWithTimeout(CMsgSIP& message, int timerId, std::uint32_t timeoutWord);
    // The remote SDP of an INVITE, 183, 200 or ACK; an empty body succeeds.
    // A recording call also fails (234, nothing applied) when a stream the
    // answer accepts shares no codec with ours, or it accepts none.
    bool ApplyRemoteSdp(const CMsgSIP& message);
    // Our SDP offer or answer into message; false with 201 without an RTP port.
    bool SetOfferSdp(CMsgSIP& message, const char* direction, const char* originUser);
    // The multipart offer of a recording call, from message's From and To.
    bool SetOfferRec(CMsgSIP& message, const char* originUser);
    void ResetDialog();
    // Raises OnCallClosed once per leg; reasons 1 and 3 retire the leg at
    // once. A later close (the BYE of a leg the API closed) raises nothing.
    void Close(int reason);
    bool IsClosed() const { return m_closed; }
    // The stop metadata of a recording call's BYE; empty for other calls.
    void BuildStopMetadata(CQuorString& metadata);
    // The credential checks of a challenged request, for the brute-force detector.
    void ReportAuthFailure(const CMsgSIP& request) { AuthFailure(request); }
    void ReportAuthSuccess(const CMsgSIP& request) { AuthSuccess(request); }
    // The layer above hears that the caller gave up.
    void RaiseCancelled() { OnCallCancelled(this); }
    // The layer above hears that the other side hung up (media first).
    void RaiseHangup() { OnCallHangup(this); }
    // The kind's custom headers of the server replace the leg's.
    void TakeServerHeaders(int kind);

    // --- source of an incoming call
    void SetSourceUser(const CUserSIP& user);
    void SetSourceLine(const CLineSIP& line);
    // The source of a dialled leg: type, user name (user form) and line id
    // (line form, else -1). The credentials stay those the dial stored, which
    // answer the far side's challenges.
    void SetDialSource(int type, const char* userName, std::uint32_t lineId);

    // --- getters and setters
    std::uint32_t GetId() const { return GetCallId(); }
    const CQuorString& GetSipCallId() const { return GetCallIdText(); }
    // The leg's own last error; a failed media forward leaves its number in
    // the media glue instead (GetMediaError), which the caller copies.
    int GetLastError() const { return m_lastError; }
    int GetMediaError() const { return CCallMediaRTP::GetLastError(); }
    void SetLastError(int code) { m_lastError = code; }
    const CQuorCodecList& GetLocalCodecs() const { return m_localCodecs; }
    const CQuorCodecList& GetRemoteCodecs() const { return m_remoteCodecs; }
    void SetLocalCodecs(const CQuorCodecList& codecs) { m_localCodecs.Copy(codecs); }
    int GetEventPayloadType() const { return m_eventPayloadType; }
    const CPeerAddrSIP& GetPeerAddr() const { return m_peer; }
    void SetPeerAddr(const CPeerAddrSIP& peer) { m_peer.Assign(peer); }
    const CMediaCryptoSDES& GetCrypto() const { return m_crypto; }
    CMediaCryptoSDES& Crypto() { return m_crypto; }
    // The tag of the offered crypto line our answer accepts.
    void SetCryptoTag(unsigned tag) { m_cryptoTag = tag ? tag : 1; }
    const CQuorString& GetRemoteUserAgent() const { return m_invite.GetRemoteUserAgent(); }
    int GetSourceType() const { return m_sourceType; }
    const CQuorString& GetSourceUser() const { return m_sourceUser; }
    std::uint32_t GetSourceLineId() const { return m_sourceLineId; }
    const CQuorString& GetAuthLogin() const { return m_authLogin; }
    const CQuorString& GetAuthPassword() const { return m_authPassword; }
    bool NeedsDigest() const { return m_needsDigest; }
    bool IsSiprec() const { return IsRecordingMedia(); }
    void SetExtData(const char* text);
    const CQuorString& GetExtData() const { return m_extData; }
    const CQuorString& GetPipeName() const { return m_pipeName; }
    bool IsConnected() const { return m_connected; }
    void SetConnected(bool connected) { m_connected = connected; }
    bool IsEarlyMedia() const { return m_earlyMedia; }
    void SetEarlyMedia(bool on) { m_earlyMedia = on; }
    bool IsFinalAllowed() const { return m_finalAllowed; }
    void SetFinalAllowed(bool allowed) { m_finalAllowed = allowed; }
    // 100, 180 and 183 are each sent once per leg.
    bool WasSent(int status) const;
    void MarkSent(int status);

    CObjINVITE& Invite() { return m_invite; }
    CObjBYE& Bye() { return m_bye; }
    CObjPRACK& Prack() { return m_prack; }
    CObjREFER& Refer() { return m_refer; }
    CObjCANCEL& Cancel() { return m_cancel; }

    // The leg's 2-second step: its four slots, then its BYE and PRACK timers.
    void Step2s();

    // DTMF detection flags by type: 0 and 3 RFC 2833 (one flag), 1 SIP INFO,
    // 2 in-band; any other type is off.
    bool IsDetectDigitOn(int type) const;
    void SetDetectDigitFlag(int type, bool on);

protected:
    void OnTickResend(int timerId, const CMsgSIP& message) override;
    void OnTickTimeout(int timerId) override;
    void OnTickDeadline() override;

private:
    friend class CCallPoolSIP;
    // The INVITE and REFER transactions raise the leg's call notifications.
    friend class CObjINVITE;
    friend class CObjREFER;

    bool OnInviteRequest(const CMsgSIP& invite, bool newLeg);
    // 200 "OK" to a request that changes nothing here.
    void AnswerOk(const CMsgSIP& request);

    CObjBYE m_bye{*this};
    CObjREFER m_refer{*this};
    CObjINVITE m_invite;
    CObjCANCEL m_cancel;
    CObjPRACK m_prack{*this};

    CPeerAddrSIP m_peer;
    CQuorCodecList m_localCodecs;
    CQuorCodecList m_remoteCodecs;
    int m_lastError = 0;
    int m_eventPayloadType = -1;
    CQuorString m_authLogin;
    CQuorString m_authPassword;
    int m_sourceType = kSourceUnknown;
    CQuorString m_sourceUser;
    std::uint32_t m_sourceLineId = static_cast<std::uint32_t>(-1);
    CQuorString m_peerUser;
    CQuorString m_peerDisplay;
    CQuorString m_peerPassword;
    bool m_needsDigest = false;
    // Shared with the messages that carry our offers: one still queued for
    // the build thread keeps them after the leg is gone.
    std::shared_ptr<CPacketBuildSDP> m_sdpBuilder;
    std::shared_ptr<CPacketBuildREC> m_recBuilder;
    CQuorString m_extData;
    CQuorString m_pipeName;
    CMediaCryptoSDES m_crypto;
    unsigned m_cryptoTag = 1;
    bool m_connected = false;
    bool m_closed = false;
    bool m_earlyMedia = false;
    bool m_sent100 = false;
    bool m_sent180 = false;
    bool m_sent183 = false;
    // Both off once a final response of 300-699 was sent.
    bool m_finalAllowed = true;
    bool m_detectRFC2833 = false;
    bool m_detectINFO = false;
    bool m_detectInBand = false;

    // Kept by the call-leg table.
    std::uint64_t m_serial = 0;                  // unique within the table, never reused
    bool m_inCallIdIndex = false;
    bool m_inIdIndex = false;
    bool m_retired = false;
    CQuorList<CCallSIP*>::Node* m_closingPos = nullptr;
    CQuorList<CCallSIP*>::Node* m_unconnectedPos = nullptr;
    bool m_endConfirmed = false;
    bool m_staleFirst = false;
    bool m_staleSecond = false;
    bool m_closingMark = false;
};
