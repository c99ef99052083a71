#pragma once
#include <cstdint>
#include <memory>

#include "media/CMediaCryptoSDES.h"
#include "sip/message/CMsgSIP.h"
#include "sip/server/CAttackBruteForceSIP.h"
#include "sip/server/CAttackFloodSIP.h"
#include "sip/server/CAttackScanSIP.h"
#include "sip/server/CCallPoolSIP.h"
#include "sip/server/CChatMsgSIP.h"
#include "sip/server/CChatSubScrbSIP.h"
#include "sip/server/CCustomHeader.h"
#include "sip/server/CDetectDigitINFO.h"
#include "sip/server/CLineRegPool.h"
#include "sip/server/CMainServerTick.h"
#include "sip/server/CMediaLayer.h"
#include "sip/server/CNotifyMsgPool.h"
#include "sip/server/CReqGENERAL.h"
#include "sip/server/CQuorTeleTickWnd.h"
#include "sip/server/CLineSIP.h"
#include "sip/server/CRegisterPoolSIP.h"
#include "sip/server/CServerRecTableSIP.h"
#include "sip/server/CSocketSIP.h"
#include "sip/server/CUserPool.h"
#include "sip/server/CUserSIP.h"
#include "sip/server/IServerEventSIP.h"

class CCallSIP;

// The SIP server: every parsed message enters here and goes, by method
// (requests) or by CSeq method (responses), to the object that handles it;
// what the host must learn leaves through the event target. Lives on the SIP
// server thread, which is the only thread that calls it; nothing here locks.
//
// The handlers of the call legs, registrar, line registrations, chat,
// presence, standalone NOTIFYs and general requests join the dispatch as
// they are built; until then their rows find no object, and the message is
// answered or dropped as the tables say for "no such object".
//
// The objects of the server core reach it through the up-calls of
// CMainHandleSIP; constructing the server makes it the current server of its
// thread for them.
class CMainServerSIP : public CSocketSIP,
                       public CMainServerTick,
                       public CQuorTeleTickWnd,
                       public CAttackScanSIP,
                       public CAttackFloodSIP,
                       public CAttackBruteForceSIP {
public:
    static constexpr int kErrorStart = 217;

    CMainServerSIP();
    ~CMainServerSIP() override;
    CMainServerSIP(const CMainServerSIP&) = delete;
    CMainServerSIP& operator=(const CMainServerSIP&) = delete;

    // Keeps the event target (not owned), starts the application-timer
    // window, the 500 ms tick and the media layer; false with the last error
    // when a part cannot start (217 for the tick or the window, else the
    // media layer's), after stopping what it began.
    bool Start(IServerEventSIP* target);
    // The tick first, then the media of every call leg and the media layer,
    // then the transports, timers and the server-wide state.
    void Stop();
    bool IsStarted() const { return m_target != nullptr; }

    int GetQuorErrorCode() const { return m_lastError; }
    // Where the API object leaves the error of a check that failed before
    // the server was asked.
    void SetQuorErrorCode(int code) { m_lastError = code; }

    // ================================================================ operations
    // The operations of the layer above (CMainServerSIPOps.cpp), one per call
    // of the API object on the server thread. Each checks its arguments
    // against the server's tables and hands the work on; a failure returns
    // false, -1 or an empty text and leaves its error number in the last
    // error, a success leaves the last error as it was. Call ids are those of
    // the call-leg table; kNoCall (-1) passes "no call" where a wave
    // operation allows it.
    static constexpr std::uint32_t kNoCall = 0xFFFFFFFFu;
    static constexpr int kErrorNoCall = 222;          // "Provided SessionId does not exist"
    static constexpr int kErrorNoUser = 224;          // "Provided login does not exist"
    static constexpr int kErrorNoLine = 226;          // "Provided line does not exist"
    static constexpr int kErrorLineExists = 230;      // "Provided line already exist"
    static constexpr int kErrorNoRegId = 231;         // "Incorrect RegId or RegId does not exist"
    static constexpr int kErrorNoFreeId = 250;        // "Failed to generate a unique-Id"
    static constexpr int kErrorNotRegistered = 233;   // "User is not registered"
    static constexpr int kErrorDtmfType = 235;        // "Invalid DTMF type"
    static constexpr int kErrorNoRfc2833 = 236;       // "Remote party does not support RFC2833 DTMF digits"
    static constexpr int kErrorNotConnected = 244;    // "Desired operation can only be performed on connected session"
    static constexpr int kErrorBadToUri = 243;        // "Invalid SIP To-URI"
    static constexpr int kErrorBadValue = 247;        // "One of the provided parameter(s) value is not correct"
    static constexpr int kErrorCatchAll = 270;        // "Line catch-all can't be used"

    // --- settings
    // transport 0 UDP, 1 TCP, 2 TLS; the transport's error on failure.
    bool OpenNetwork(int transport, const char* listenIP, int port, const char* certificate);
    bool CloseNetwork(int transport);
    // A route of the signalling table empties the advertised-address caches,
    // whose answers were made with the old routes; 247 for an address the
    // table refuses.
    bool AddNetworkRouteSIP(const char* assignedIP, const char* routerIP);
    bool AddNetworkRouteRTP(const char* assignedIP, const char* routerIP);
    bool SetListenPortRangeRTP(int firstPort, int lastPort);
    bool SetNetworkMediaRTP(const char* listenIP, int firstPort);
    // The media's inactivity check every seconds, or off; 247 for a period
    // of 0 or less, or over a day.
    bool AudioSessionLost(bool enable, int seconds);
    bool SetUserAgentName(const char* name);
    bool SetSessionNameSDP(const char* name);
    CQuorString GetSessionNameSDP() const;
    bool SetDiagnosticLog(bool received, bool sent);
    // An application timer the host hears as OnTimer; 217 when the timer
    // window cannot be made.
    bool SetTimer(unsigned int timerId, int milliseconds);
    bool KillTimer(unsigned int timerId);
    // Server-wide custom headers by message kind 0-6; any other kind, or a
    // pair that could never be sent, gives 247.
    bool AddCustomHeader(int kind, const char* name, const char* value);
    bool RemoveCustomHeader(int kind, const char* name);
    bool RemoveCustomHeaderAll(int kind);
    // The server's list of that kind replaces the leg's, before the message
    // of that kind is built.
    void ApplyCustomHeaders(CCustomHeader& leg, int kind) const { leg.CopyCustomHeaders(m_customHeaders, kind); }
    // The server-wide custom headers by message kind; a leg copies the kind
    // it is about to send.
    CCustomHeader& GetCustomHeaders() { return m_customHeaders; }
    bool SetRecordFormat(int value);
    bool RegisterUserExpiry(int seconds);

    // --- users and registrations
    bool AddUser(const char* name, const char* password, const char* codecs);
    bool RemoveUser(const char* name);
    bool GetUserCodecList(const char* name, CQuorString& codecs);
    // The host's decisions on a REGISTER that answered a challenge.
    bool AcceptRegister(std::uint64_t regId);
    bool AuthRegister(std::uint64_t regId);
    bool AttachRegister(std::uint64_t regId, const char* userName);
    // A status outside 300-699, or an empty reason, answers 403 "Forbidden".
    bool RejectRegister(std::uint64_t regId, int status, const char* reason);

    // --- lines
    // lineType 1 TCP, 2 TLS, else UDP. The address of record is the
    // name-addr of display name and user at the domain.
    bool AddLine(std::uint32_t lineId, int lineType, const char* displayName, const char* userName,
                 const char* authLogin, const char* authPassword, const char* domain, const char* serverAddress,
                 int serverPort);
    // The line and its registration (nothing is sent).
    bool RemoveLine(std::uint32_t lineId);
    // Resolves the server address again, then registers.
    bool RegisterLine(std::uint32_t lineId, int expiry);
    bool UnRegisterLine(std::uint32_t lineId);

    // --- media of a call (222 without the leg, else the media's error)
    bool MuteCallVoice(std::uint32_t callId, bool listen, bool speak);
    // -1 nothing muted, 0 or 1 one direction, 2 both.
    bool SetCallMuteREC(std::uint32_t callId, int muteType);
    bool PauseRecordCall(int pause, std::uint32_t callId);
    // An empty file name records to memory; the server's record format and
    // the option go to the media, in that order.
    bool StartRecordCall(const char* fileName, std::uint32_t callId, int option);
    bool StopRecordCall(std::uint32_t callId);
    bool SendAudioData(std::uint32_t callId, const CQuorDataChunk& pcm);
    bool SetPlayWaveMode(std::uint32_t callId, int mode);

    // --- waves (251 for a wave id without a wave; a call id other than
    // kNoCall must name a leg, else 222)
    // The new wave id, or kNoCall; memory is used when it holds data.
    std::uint32_t LoadWave(const char* fileName, const CQuorDataBlock& memory);
    // The id is forgotten once the media has freed the wave, which waits
    // for the calls that still play it.
    bool UnloadWave(std::uint32_t waveId);
    bool PlayWave(std::uint32_t waveId, std::uint32_t callId, bool loop, int startPosition);
    bool StopWave(std::uint32_t waveId, std::uint32_t callId);
    bool SetWaveVolume(std::uint32_t waveId, std::uint32_t callId, int volume);
    // --- calls
    // Answers the incoming INVITE with the codecs both sides have and the
    // server's media-crypto setting; the pipe, when it opens, carries the
    // call's audio. The leg's error on failure.
    bool AcceptCall(std::uint32_t callId, const char* codecs, std::uint32_t timeoutWord, const char* pipeName);
    // Ends the leg by its dialog state (480, CANCEL, BYE or a plain close);
    // the leg leaves the id index for the closing list: a later operation on
    // the id gives 222.
    bool CloseCall(std::uint32_t callId);
    // A response to the incoming INVITE. A 180 is followed by a 183 with SDP
    // while the leg's early-media flag is set. An empty codec list keeps the
    // leg's list (the offer's before the call was answered). finalSent tells
    // that a final response of 300-699 went out.
    bool SendStatusResponse(std::uint32_t callId, int status, const char* reason, const char* contact,
                            bool& finalSent, const char* codecs);
    // Re-INVITE with a sendonly (hold) or sendrecv (unhold) offer; 244 when
    // the call is not connected.
    bool HoldCall(std::uint32_t callId, bool hold);
    // Re-INVITE with the direction number's SDP; a non-empty From user
    // gives the leg a new local party. A non-empty codec list replaces the
    // leg's. 244 when the call is not connected.
    bool ReInviteCall(std::uint32_t callId, const char* fromDisplay, const char* fromUser, const char* codecs,
                      int direction, std::uint32_t timeoutWord);
    // Dials through a line (226; 270 for the catch-all line) or to a
    // registered user (224; 233 when not registered). The texts, in order:
    // caller display and user, a second caller pair (the user form's From
    // when the first pair is empty), the Contact user and the dialled user.
    // The new call id, or kNoCall with the leg retired again.
    std::uint32_t DialCallLine(std::uint32_t lineId, const char* text1, const char* text2, const char* text3,
                               const char* text4, const char* text5, const char* text6, const char* codecs,
                               std::uint32_t timeoutWord);
    std::uint32_t DialCallUser(const char* userName, const char* text1, const char* text2, const char* text3,
                               const char* text4, const char* text5, const char* text6, const char* codecs,
                               std::uint32_t timeoutWord);
    // SIPREC: a recording call to a recording server, dialled through a line
    // or to a registered user as the dials above do, with the recorded
    // call's extension text; the pair then streams the recorded call to it
    // and replaces an earlier pair of that call (its recording call is
    // closed). 222 without the recorded call, 247 when it is itself a
    // recording call, then the dial's errors; a media link that fails closes
    // the new call and leaves the media's error.
    bool ConnectToServerRECLine(std::uint32_t callId, std::uint32_t lineId, const char* text1, const char* text2,
                                const char* text3, const char* text4, const char* text5, const char* text6,
                                const char* codecs, std::uint32_t timeoutWord);
    bool ConnectToServerRECUser(std::uint32_t callId, const char* userName, const char* text1, const char* text2,
                                const char* text3, const char* text4, const char* text5, const char* text6,
                                const char* codecs, std::uint32_t timeoutWord);
    // A new outgoing leg for an addressed INVITE; null with the leg's error
    // as the last error, the leg retired. A recording leg keeps extData.
    // contactUser is the one the addressing gave the prepared INVITE.
    CCallSIP* DialCall(const CMsgSIP& prepared, const char* contactUser, const char* authLogin,
                       const char* authPassword, const char* codecs, std::uint32_t timeoutWord, bool siprec,
                       const char* extData);
    // type 0 RFC 2833, 3 the same reading the negotiated event type, 1 SIP
    // INFO, 2 in-band; -1 with enable false switches all three off. -1 with
    // enable true, or any other type, gives 235.
    bool DetectDigitDTMF(int type, std::uint32_t callId, bool enable);
    // inBand 0 sends an RFC 2833 event (236 when the remote SDP named no
    // telephone-event payload type), else an in-band tone; the media's
    // error on failure.
    bool SendDigitDTMF(int inBand, std::uint32_t callId, int digit);
    // The early-media flag: a 180 is then followed by a 183 with SDP.
    bool EnableEarlyMedia(std::uint32_t callId);
    bool DisableEarlyMedia(std::uint32_t callId);
    // The extension data the leg's SIPREC recording carries.
    bool SetExtDataREC(std::uint32_t callId, const char* text);
    CQuorString GetCallIdSIP(std::uint32_t callId);
    // The leg's own list (local), or the one the remote SDP offered.
    CQuorString GetCallCodecList(std::uint32_t callId, bool local);
    // Payload type the call sends, payload type it last received; -1 with 222.
    int GetCallCodecSend(std::uint32_t callId);
    int GetCallCodecRecv(std::uint32_t callId);
    // The User-Agent of the remote side's first INVITE.
    CQuorString GetUserAgentNameCall(std::uint32_t callId);
    // --- transfers (REFER); the legs must be connected, else 244
    // A REFER to target: a user (at the remote target's host) or a URI.
    bool SendReqTransferCallBlind(std::uint32_t callId, const char* target);
    // A REFER on callId to otherCallId's remote party, replacing that
    // dialog; 243 when its party gives no target.
    bool SendReqTransferCallConsult(std::uint32_t callId, std::uint32_t otherCallId);
    // The answer to the REFER waiting on the leg: 256 or 253 without one.
    bool AcceptTransferCall(std::uint32_t callId);
    bool RejectTransferCall(std::uint32_t callId);
    // ================================================================ end of operations

    // The message entry: requests are counted by the flood detector first.
    void OnMessage(CMsgSIP& message);
    void DispatchRequest(CMsgSIP& request);
    void DispatchResponse(CMsgSIP& response);

    // Detector settings; each discards the detector's counters. Always true.
    bool AttackDetectScanSIP(const char* domain);
    bool AttackDetectFloodSIP(std::int32_t limit);
    bool AttackDetectBruteForceSIP(std::int32_t limit, std::int32_t intervalSeconds);
    // Tick 206: idle flood and password-guess counters leave in two passes.
    void PurgeAttackCounters();
    // Where an incoming request (INVITE, MESSAGE, SUBSCRIBE) comes from: a
    // registered user (by Contact user and source), else a line (by address
    // and the request-URI or To user), else, unless the scan detector counts
    // the request, the catch-all line of its transport. False, source type
    // kSourceNone and both records null when none applies.
    static constexpr int kSourceUser = 1;
    static constexpr int kSourceLine = 2;
    static constexpr int kSourceNone = 255;
    // scanCounted, when given, tells whether a request of no source was
    // counted by the scan detector (such a request gets no answer at all).
    bool ClassifySource(const CMsgSIP& request, CUserSIP*& user, CLineSIP*& line, int& sourceType,
                        bool* scanCounted = nullptr);

    CUserPool& GetUserPool() { return m_users; }
    CRegisterPoolSIP& GetRegisterPool() { return m_registrations; }
    CLineTableSIP& GetLines() { return m_lines; }

    // Notifications of the registrar; each reaches the event target. The user
    // name is that of the root user.
    void OnRegisterUser(const char* userName, const char* domain, const char* userAgent, const CPeerAddrSIP& peer,
                        std::uint64_t regId);
    // Records the registration in user first.
    void OnRegisterUserSuccess(const CMsgSIP& request, CUserSIP* user, const CPeerAddrSIP& peer, std::uint64_t regId,
                               int expiry);
    void OnRegisterUserFailed(CUserSIP* user, const CPeerAddrSIP& peer, std::uint64_t regId);
    // flag 0: the phone un-registered; 1: the registration expired. A
    // record still registered is un-registered first.
    void OnUnRegisterUser(CUserSIP* user, int flag);

    // Where the registrar (and the other digest checks) report the outcome
    // of a credential check for the request's source: the brute-force
    // detector counts failures and forgets a source on success.
    virtual void AuthFailure(const CMsgSIP& request) { CAttackBruteForceSIP::OnAuthFailure(request); }
    virtual void AuthSuccess(const CMsgSIP& request) { CAttackBruteForceSIP::OnAuthSuccess(request); }

    CLineRegPool& GetLineRegistrations() { return m_lineRegs; }
    // Line registrations; success is reported only while the line exists.
    void OnLineRegisterFailed(std::uint32_t lineId, int statusCode, const char* reasonPhrase);
    void OnLineRegisterSuccess(std::uint32_t lineId);
    void OnLineUnRegisterFailed(std::uint32_t lineId, int statusCode, const char* reasonPhrase);
    void OnLineUnRegisterSuccess(std::uint32_t lineId);

    // A standalone NOTIFY with the custom headers of the NOTIFY kind, through
    // a line or to a registered user: the notify id, or -1 with the pool's
    // error (224, 226, 229, 233) as the last error.
    std::uint32_t SendNotifyMsgLine(std::uint32_t lineId, const char* fromUser, const char* targetUser);
    std::uint32_t SendNotifyMsgUser(const char* userName, const char* fromUser, const char* targetUser);
    CNotifyMsgPool& GetNotifyPool() { return m_notifies; }
    CReqGENERAL& GetGeneralRequests() { return m_general; }
    CDetectDigitINFO& GetDigitInfo() { return m_digitInfo; }
    CServerRecTableSIP& GetRecPairs() { return m_recPairs; }

    // --- SIPREC: the recording events of a recorded call, raised by its
    // pair; each goes past the call-id filter with the recorded call's id.
    void OnServerConnectingREC(std::uint32_t recordedId, int status, const char* reason);
    void OnServerConnectedREC(std::uint32_t recordedId);
    void OnServerFailedREC(std::uint32_t recordedId, int status, const char* reason);
    void OnServerTimeoutREC(std::uint32_t recordedId);
    void OnServerHungupREC(std::uint32_t recordedId);
    // Closes a recording call the pairs let go of. Unlike CloseCall it
    // leaves the last error alone: it runs inside notifications, and a leg
    // already closed or removed is no failure here.
    void CloseRecordingCall(std::uint32_t callId);
    // --- chat (the chat object is made anew by each Start); failures leave
    // the chat object's error as the last error.
    // Accept (202); reject with a final status; accept once the sender
    // proves login and password (401 challenge first).
    bool RespondChatMessage(std::uint32_t chatMsgId);
    bool RespondChatMessage(std::uint32_t chatMsgId, int status, const char* reason);
    bool RespondChatMessage(std::uint32_t chatMsgId, const char* login, const char* password);
    // kind 102 text, 100 isComposing active, 101 idle; the chat message id or -1.
    std::uint32_t SendChatMessageLine(std::uint32_t lineId, const char* msgFrom, const char* msgTo, int kind,
                                      const char* text);
    std::uint32_t SendChatMessageUser(const char* msgFrom, const char* msgTo, int kind, const char* text);
    CChatMsgSIP* GetChat() { return m_chat.get(); }

    // --- presence subscriptions; failures leave the subscriptions' error.
    // A new SUBSCRIBE of the host's own (its subscription id, or -1), or the
    // SUBSCRIBE of an existing subscription again (a refresh, or the relay of
    // an incoming one); text is the user whose presence is asked for.
    std::uint32_t SendReqSubscribeLine(std::uint32_t lineId, const char* text);
    std::uint32_t SendReqSubscribeUser(const char* userName, const char* text);
    bool ReSendReqSubscribeLine(std::uint32_t subscribeId, std::uint32_t lineId, const char* text);
    bool ReSendReqSubscribeUser(std::uint32_t subscribeId, const char* userName, const char* text);
    // Answers an incoming SUBSCRIBE.
    bool SendSubscribeStatusResponse(std::uint32_t subscribeId, int status, const char* reason);
    CChatSubScrbSIP& GetSubscriptions() { return m_subscriptions; }

    const CMediaCryptoSDES& GetCryptoSetting() const { return m_crypto; }
    // The media-crypto setting the layer above sets directly; it outlives
    // a stop and a new start.
    CMediaCryptoSDES& CryptoSetting() { return m_crypto; }
    int GetRecordFormat() const { return m_recordFormat; }

    CCallPoolSIP& GetCallPool() { return m_calls; }
    CMediaLayer& GetMediaLayer() { return m_mediaLayer; }
    // The event target's poster of the events that skip the call-id filter;
    // null while no target is kept.
    IServerEventPosterSIP* GetEventPoster() const { return m_target ? m_target->GetEventPoster() : nullptr; }

    // --- notifications; the CMainHandleSIP up-calls raise them, on the server
    // thread. The up-calls marked "media first" there have deleted the leg's
    // media channel already.
    void OnCallTimeout(CCallSIP* leg);
    // The leg leaves the table's list of unconnected legs.
    void OnCallConnected(CCallSIP* leg);
    void OnDialCallConnected(CCallSIP* leg);
    void OnCallConnecting(CCallSIP* leg, int status, const char* reason);
    void OnCallFailed(CCallSIP* leg, int status, const char* reason, const char* contact);
    void OnDialCallTimeout(CCallSIP* leg);
    void OnCallHangup(CCallSIP* leg);
    // Close reasons 1 (our BYE gave up) and 3 (our BYE answered) remove the
    // leg from the table at once: true then.
    bool OnCallClosed(CCallSIP* leg, int reason);
    void OnCallRemoved(CCallSIP* leg);
    void OnIncomingCall(CCallSIP* leg, const CMsgSIP& request, int sourceType, const char* userName,
                        std::uint32_t lineId, const char* callerName, const char* callerUser, const char* calledUser,
                        const char* fromUri, const char* toUri, const char* userAgent, int remoteCrypto);
    void OnCallCancelled(CCallSIP* leg);
    void OnRemoteHoldCall(CCallSIP* leg);
    void OnRemoteUnHoldCall(CCallSIP* leg);
    void OnHoldCallTrying(CCallSIP* leg);
    void OnHoldCallSuccess(CCallSIP* leg);
    void OnHoldCallFailed(CCallSIP* leg, int status, const char* reason);
    void OnUnHoldCallTrying(CCallSIP* leg);
    void OnUnHoldCallSuccess(CCallSIP* leg);
    void OnUnHoldCallFailed(CCallSIP* leg, int status, const char* reason);
    void OnSendReqTransferCallAccepted(CCallSIP* leg);
    void OnSendReqTransferCallFailed(CCallSIP* leg, int status, const char* reason);
    void OnSendReqTransferCallTimeout(CCallSIP* leg);
    void OnRecvReqTransferCallBlind(CCallSIP* leg, const char* referredByUser, const char* referToUser,
                                    const char* referTo);
    // The replaced call id is that of the leg whose Call-ID, local tag and
    // remote tag are the Replaces' Call-ID, to-tag and from-tag, -1 without
    // one: the Call-ID alone would let anyone who learnt it join a call.
    void OnRecvReqTransferCallConsult(CCallSIP* leg, const char* replacedSipCallId, const char* toTag,
                                      const char* fromTag);
    // Carries the leg's detection flag for the type; nothing once the leg is gone.
    void OnDetectedDigitDTMF(std::uint32_t callId, int digit, int type);
    // The call's media channel goes first, so the silent call is not
    // reported again at the engine's next check.
    void OnCallAudioLost(std::uint32_t callId);
    void OnQuorErrorCode(std::uint32_t callId, int code, const char* text);
    void OnChatMessageIncoming(const CMsgSIP& request, std::uint32_t chatMsgId, int kind, int sourceType,
                               std::uint32_t lineId, const char* userName, const char* firstText,
                               const char* toUser, const char* fromUri, const char* toUri, const char* body);
    // expiry: the SUBSCRIBE's Expires, -1 without one.
    void OnSubscribeRequestIncoming(const CMsgSIP& request, std::uint32_t subscribeId, int sourceType, int expiry,
                                    std::uint32_t lineId, const char* userName, const char* text1,
                                    const char* text2, const char* text3, const char* text4);

    // --- the tick and the application timers
    // Every 500 ms: the deadlines of the unconnected call legs.
    void OnTick500(std::uint64_t nowMs) override;
    // Codes 201-206 to the pools and detectors, in the order each code lists them.
    void OnTickCode(int code) override;
    // An application timer expired: the host hears OnTimer.
    void OnAppTimer(unsigned int timerId);

protected:
    // The attack detectors' view of a request. A request that the scan
    // detector counts gets no answer at all.
    virtual void CountFlood(const CMsgSIP& request) { CAttackFloodSIP::OnRequest(request); }
    virtual bool IsScanCounted(const CMsgSIP& request) { return CAttackScanSIP::IsScan(request); }

    void OnScanDetected(const char* method, const char* ip, int port, int transport) override;
    void OnFloodDetected(const char* ip, int port, int transport) override;
    void OnBruteForceDetected(const char* method, std::uint32_t failures, const char* ip, int port,
                              int transport) override;

    void OnDiagnosticRecv(const char* text, const char* ip, int port) override;
    void OnDiagnosticSent(const char* text, const char* ip, int port) override;
    void OnMessageEntry(CMsgSIP& message) override { OnMessage(message); }
    void OnErrorReport(int code, const char* text) override;
    void OnTimerTick(unsigned int id) override { OnAppTimer(id); }

    // Seam for tests: the target that Start would keep, without starting.
    void SetEventTarget(IServerEventSIP* target) { m_target = target; }

private:
    // Answers a request outside any dialog and sends the answer back to its
    // source; nothing when its To does not parse.
    void AnswerRequest(const CMsgSIP& request, int status, const char* reason);
    // The "no leg" path of UPDATE, INFO and NOTIFY: a scan check, then 200.
    void AnswerWithoutLeg(const CMsgSIP& request);
    // The waiting registration and the user it names, then the host's
    // decision on them; a user gone meanwhile answers 404 and fails.
    bool DecideRegister(std::uint64_t regId, int (CRegisterSIP::*decide)(CUserSIP*));

    // A failed operation: its error number stays for the layer above.
    bool Fail(int code)
    {
        m_lastError = code;
        return false;
    }
    // The leg of a call operation; null with 222.
    CCallSIP* FindLeg(std::uint32_t callId);
    // The two dial forms, for plain and recording calls: the new leg with its
    // source recorded, or null with the last error set.
    CCallSIP* DialLine(std::uint32_t lineId, const char* text1, const char* text2, const char* text5,
                       const char* text6, const char* codecs, std::uint32_t timeoutWord, bool siprec,
                       const char* extData);
    CCallSIP* DialUser(const char* userName, const char* text1, const char* text2, const char* text3,
                       const char* text4, const char* text5, const char* text6, const char* codecs,
                       std::uint32_t timeoutWord, bool siprec, const char* extData);
    // The call a SIPREC connect records: null with 222, or 247 for a
    // recording call (one recording call streams one call).
    CCallSIP* FindRecordableLeg(std::uint32_t callId);
    // The new recording call joins its pair; false with the media's error
    // when the link fails (the pairs then closed the new call).
    bool PairRecording(std::uint32_t recordedId, CCallSIP* recording);
    // The same, and the leg must be connected; null with 222 or 244.
    CCallSIP* FindConnectedLeg(std::uint32_t callId);
    // The wave operations' call: kNoCall passes, any other id must name a leg.
    bool CheckWaveCall(std::uint32_t callId);
    // A media operation's result: false takes the media's error.
    bool MediaResult(bool ok);

    // The handlers of the dispatch rows; each returns whether an object took
    // the message.
    // The leg of the message's dialog takes it: a request matched by Call-ID
    // and both tags (a CANCEL by its INVITE's branch), a response by Call-ID
    // and our tag. A message of no dialog of ours finds no leg.
    bool OfferToCallLeg(CMsgSIP& message);
    // True, after a 420 naming them, when the request requires an option
    // this server does not support.
    bool RefuseUnsupportedRequire(const CMsgSIP& request);
    // An INVITE of no dialog of ours: a new leg, dropped again at once when
    // it refuses the INVITE. An INVITE with a known Call-ID but other tags
    // belongs to no dialog of ours and is dropped.
    bool OfferNewInvite(CMsgSIP& request);
    // An INFO of a dialog of ours: the leg answers it, then its body is read
    // for a keypad digit.
    bool OfferInfoToCallLeg(CMsgSIP& request);
    bool OfferToRegistrar(CMsgSIP& request)
    {
        m_registrations.OnRegister(request);
        return true;
    }
    bool OfferToLineRegistrations(CMsgSIP& response) { return m_lineRegs.OnResponse(response); }
    bool OfferToSubscriptions(CMsgSIP& message);
    bool OfferToChat(CMsgSIP& message);
    bool OfferToStandaloneNotify(CMsgSIP& response) { return m_notifies.OnResponse(response); }
    bool OfferToGeneralRequests(CMsgSIP& response) { return m_general.OnResponse(response); }

    IServerEventSIP* m_target = nullptr;
    int m_lastError = 0;
    int m_recordFormat = -1;
    // The call-leg table goes before the media layer its legs use.
    CMediaLayer m_mediaLayer;
    CCallPoolSIP m_calls{&m_mediaLayer};
    CRegisterPoolSIP m_registrations;
    CLineTableSIP m_lines;
    CUserPool m_users;
    CMediaCryptoSDES m_crypto;
    CLineRegPool m_lineRegs;
    CReqGENERAL m_general;
    CDetectDigitINFO m_digitInfo;
    CCustomHeader m_customHeaders;
    CNotifyMsgPool m_notifies;
    std::unique_ptr<CChatMsgSIP> m_chat;
    CChatSubScrbSIP m_subscriptions{*this};
    // After the call-leg table and the media layer, which it uses.
    CServerRecTableSIP m_recPairs{*this, m_mediaLayer};
};
