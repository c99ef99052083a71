#pragma once
#include <cstdint>
#include <memory>

#include "sip/server/CQuorServerLibSIP.h"
#include "telephony/CQuorServerExSIP.h"

// The telephony engine of a SIP-layer thread: the one object that talks to
// the SIP server library. Going down it completes arguments from its tables
// (line names become line ids, codec lists get their defaults, calls their
// recorded data) and keeps the error number of the last failure; coming up
// it updates the tables and hands each library event to the server object
// of its feature.
//
// Constructed on the SIP-layer thread (which starts the SIP server thread)
// and used there only; the library's operations block that thread while the
// server thread runs them, and its events arrive on it one at a time.
class CQuorServerExLibSIP final : public CQuorServerLibSIP, public CQuorServerExSIP {
public:
    static std::unique_ptr<CQuorServerExSIP> Create();

    CQuorServerExLibSIP();
    // Frees the tables, then the library stops the SIP server thread.
    ~CQuorServerExLibSIP() override;

#define QUOR_TELE_DECLARE_OVERRIDE(name, result, params, args) result name params override;
    QUOR_TELE_ENGINE_OPERATIONS(QUOR_TELE_DECLARE_OVERRIDE)
#undef QUOR_TELE_DECLARE_OVERRIDE

    // The codec list of a call: the first non-empty of the peer's own list,
    // the list given or offered, and "32" (mu-law, then A-law).
    static CQuorString ChooseCodecList(const char* peerList, const char* givenList);

    // --- the dial tone of a call, kept in its call information
    // Arms the tone with the wave; false without call information.
    static bool ArmTone(CQuorCallInfoTableSIP& calls, std::uint32_t callId, std::uint32_t waveId);
    // After a 180 or 183 was sent: true (with the wave) when an armed tone
    // that was not playing starts now.
    static bool StartToneOnStatus(CQuorCallInfoTableSIP& calls, std::uint32_t callId, std::int32_t statusCode,
                                  std::uint32_t& waveId);
    // True (with the wave) when a playing, armed tone stops now.
    static bool StopTone(CQuorCallInfoTableSIP& calls, std::uint32_t callId, std::uint32_t& waveId);

    // --- the library's events, on the SIP-layer thread. Public, so a test
    // can deliver an event as the library would.
    void OnRegisterUser(const char* userName, const char* domain, const char* userAgent, const char* fromIP,
                        int fromPort, std::uint32_t regId) override;
    void OnRegisterUserSuccess(const char* userName, const char* fromIP, int fromPort, std::uint32_t regId) override;
    void OnRegisterUserFailed(const char* userName, const char* fromIP, int fromPort, std::uint32_t regId,
                              int flag) override;
    void OnUnRegisterUser(const char* userName, int flag) override;
    void OnLineRegisterTrying(std::uint32_t lineId) override;
    void OnLineRegisterFailed(std::uint32_t lineId, int statusCode, const char* reasonPhrase) override;
    void OnLineRegisterSuccess(std::uint32_t lineId) override;
    void OnLineUnRegisterTrying(std::uint32_t lineId) override;
    void OnLineUnRegisterFailed(std::uint32_t lineId, int statusCode, const char* reasonPhrase) override;
    void OnLineUnRegisterSuccess(std::uint32_t lineId) override;
    void OnIncomingCallLine(std::uint32_t callId, std::uint32_t lineId, const char* callerName,
                            const char* callerUser, const char* calledUser, const char* fromUri, const char* toUri,
                            const char* userAgent, const char* fromIP, int fromPort, int remoteCrypto) override;
    void OnIncomingCallUser(std::uint32_t callId, const char* userName, const char* callerName,
                            const char* callerUser, const char* calledUser, const char* fromUri, const char* toUri,
                            const char* userAgent, const char* fromIP, int fromPort, int remoteCrypto) override;
    void OnCallCancelled(std::uint32_t callId) override;
    void OnDialCallConnected(std::uint32_t callId) override;
    void OnCallConnected(std::uint32_t callId) override;
    void OnCallConnecting(std::uint32_t callId, int statusCode, const char* reasonPhrase) override;
    void OnCallFailed(std::uint32_t callId, int statusCode, const char* reasonPhrase, const char* contact) override;
    void OnPlayWaveDone(std::uint32_t waveId, std::uint32_t callId) override;
    void OnDetectedDigitDTMF(std::uint32_t callId, int digit, int type, bool flag) override;
    void OnCallAudioLost(std::uint32_t callId) override;
    void OnRecvReqTransferCallBlind(std::uint32_t callId, const char* referredByUser, const char* referToUser,
                                    const char* referTo) override;
    void OnRecvReqTransferCallConsult(std::uint32_t callId, std::uint32_t replacedCallId) override;
    void OnRemoteHoldCall(std::uint32_t callId) override;
    void OnRemoteUnHoldCall(std::uint32_t callId) override;
    void OnDialCallTimeout(std::uint32_t callId) override;
    void OnCallTimeout(std::uint32_t callId) override;
    void OnTimer(std::uint32_t timerId) override;
    void OnDiagnosticSentSIP(const char* text, const char* toIP, int toPort) override;
    void OnDiagnosticRecvSIP(const char* text, const char* fromIP, int fromPort) override;
    void OnSendReqTransferCallTimeout(std::uint32_t callId) override;
    void OnSendReqTransferCallAccepted(std::uint32_t callId) override;
    void OnSendReqTransferCallFailed(std::uint32_t callId, int statusCode, const char* reasonPhrase) override;
    void OnHoldCallSuccess(std::uint32_t callId) override;
    void OnHoldCallTrying(std::uint32_t callId) override;
    void OnHoldCallTimeout(std::uint32_t callId, int statusCode, const char* reasonPhrase) override;
    void OnHoldCallFailed(std::uint32_t callId, int statusCode, const char* reasonPhrase) override;
    void OnUnHoldCallSuccess(std::uint32_t callId) override;
    void OnUnHoldCallTrying(std::uint32_t callId) override;
    void OnUnHoldCallTimeout(std::uint32_t callId, int statusCode, const char* reasonPhrase) override;
    void OnUnHoldCallFailed(std::uint32_t callId, int statusCode, const char* reasonPhrase) override;
    void OnRecordedWave(std::uint32_t callId, const CQuorDataBlock& wav) override;
    void OnChatMessageSuccess(std::uint32_t chatMsgId, const char* messageText) override;
    void OnChatMessageTimeout(std::uint32_t chatMsgId, const char* messageText) override;
    void OnChatMessageFailed(std::uint32_t chatMsgId, int statusCode, const char* reasonPhrase,
                             const char* messageText) override;
    void OnChatMessageTrying(std::uint32_t chatMsgId, int statusCode, const char* reasonPhrase,
                             const char* messageText) override;
    void OnChatTypingSuccess(std::uint32_t chatMsgId, bool active) override;
    void OnChatTypingTimeout(std::uint32_t chatMsgId, bool active) override;
    void OnChatTypingTrying(std::uint32_t chatMsgId, bool active, int statusCode, const char* reasonPhrase) override;
    void OnChatTypingFailed(std::uint32_t chatMsgId, bool active, int statusCode, const char* reasonPhrase) override;
    void OnChatMessageTextLine(std::uint32_t chatMsgId, std::uint32_t lineId, const char* firstText,
                               const char* toUser, const char* fromUri, const char* toUri, const char* body,
                               const char* fromIP, int fromPort) override;
    void OnChatMessageTextUser(std::uint32_t chatMsgId, const char* userName, const char* firstText,
                               const char* toUser, const char* fromUri, const char* toUri, const char* body,
                               const char* fromIP, int fromPort) override;
    void OnChatTypingLine(std::uint32_t chatMsgId, bool active, std::uint32_t lineId, const char* firstText,
                          const char* toUser, const char* fromUri, const char* toUri, const char* fromIP,
                          int fromPort) override;
    void OnChatTypingUser(std::uint32_t chatMsgId, bool active, const char* userName, const char* firstText,
                          const char* toUser, const char* fromUri, const char* toUri, const char* fromIP,
                          int fromPort) override;
    void OnSubscribeRequestLine(std::uint32_t subscribeId, std::uint32_t lineId, int expiry, const char* text1,
                                const char* text2, const char* text3, const char* text4, const char* fromIP,
                                int fromPort) override;
    void OnSubscribeRequestUser(std::uint32_t subscribeId, const char* userName, int expiry, const char* text1,
                                const char* text2, const char* text3, const char* text4, const char* fromIP,
                                int fromPort) override;
    void OnSubscribeSuccess(std::uint32_t subscribeId) override;
    void OnSubscribeFailed(std::uint32_t subscribeId, int statusCode, const char* reasonPhrase) override;
    void OnServerConnectingREC(std::uint32_t callId, int statusCode, const char* reasonPhrase) override;
    void OnServerConnectedREC(std::uint32_t callId) override;
    void OnServerFailedREC(std::uint32_t callId, int statusCode, const char* reasonPhrase) override;
    void OnServerTimeoutREC(std::uint32_t callId) override;
    void OnServerHungupREC(std::uint32_t callId) override;
    void OnAttackDetectedScanSIP(const char* reqMethod, const char* addrIP, int addrPort, int addrType) override;
    void OnAttackDetectedFloodSIP(const char* addrIP, int addrPort, int addrType) override;
    void OnAttackDetectedBruteForceSIP(const char* reqMethod, int authFailureCount, const char* addrIP, int addrPort,
                                       int addrType) override;
    void OnCallHangup(std::uint32_t callId) override;
    void OnCallClosed(std::uint32_t callId) override;
    void OnCallRemoved(std::uint32_t callId) override;
    void OnSendNotifyMsgSuccess(std::uint32_t notifyId) override;
    void OnSendNotifyMsgFailed(std::uint32_t notifyId, int statusCode, const char* reasonPhrase) override;
    void OnQuorErrorCode(std::uint32_t callId, int errorCode, const char* errorText) override;

private:
    // Keeps the library's error number after a failed operation.
    void TakeLibraryError();
    template <class R>
    R Checked(R result);
    // The line id of a name; -1 with 253 when unknown.
    bool LineIdOf(const char* lineName, std::uint32_t& lineId);
    // An operation the server library does not offer yet.
    template <class R>
    R NotAvailable();
    bool Known(std::uint32_t callId) const { return CallInfo().HasCallInfo(callId); }
};
