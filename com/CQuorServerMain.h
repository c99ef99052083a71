#pragma once
#include <cstdint>
#include <memory>

#include "ai/CQuorServerLibOpenAI.h"
#include "ai/CQuorServerMainOpenAI.h"
#include "com/CQuorCallPipeMap.h"
#include "com/CQuorServerMainLib.h"

namespace QuorServerCOM {

class CQuorServerLib;

// The hub: the one object that joins the SIP half and the AI half. It owns
// the SIP side (through its base), the AI engine and the call-pipe map,
// hears every event of both halves on the COM thread and passes each on to
// the facade, and adds the steps that bridge a SIP call to an AI session:
// a pipe name for every new call session, the SIP answers the AI session
// asks for (183, 180, 400, and the acceptance with the pipe), and the AI
// session's close when the SIP call ends.
//
// COM thread only; its synchronous calls go down to the SIP-layer thread
// and the AI thread, which never wait for it.
class CQuorServerMain : public QuorServerSIP::CQuorServerLib, public QuorServerOpenAI::CQuorServerLibOpenAI {
public:
    // Builds the SIP side (its SIP-layer and SIP server threads start), the
    // AI engine without its thread, and the map.
    // factory: the telephony layer's main object (empty: the real one).
    explicit CQuorServerMain(QuorServerCOM::CQuorServerLib* facade, const QuorServerSIP::SIPLayerFactory& factory = {});
    ~CQuorServerMain() override;

    // The start-up of the whole component, on the COM thread. False when a
    // step failed: an AI step leaves the AI half stopped again and reports
    // nothing; a SIP step leaves the AI half running and its error in the
    // SIP side's pair, reported under "Initialize".
    bool Initialize(const char* domainRealm);
    // Back to the just-constructed state; Initialize may follow.
    void UnInitialize();

    QuorServerOpenAI::CQuorServerMainOpenAI& EngineOpenAI() { return *m_engineOpenAI; }
    CQuorCallPipeMap& PipeMap() { return *m_pipes; }

    // --- SIP events that the hub adds a step to
    void OnCallSessionCreated(std::uint64_t sessionId, int reasonCode) override;
    void OnCallSessionClosed(std::uint64_t sessionId, int reasonCode) override;
    void OnCallSessionLost(std::uint64_t sessionId) override;
    void OnCallSessionHangup(std::uint64_t sessionId) override;
    void OnCallSessionTimeout(std::uint64_t sessionId) override;
    void OnCallSessionCancelled(std::uint64_t sessionId) override;

    // The facade's host listens.
    bool HasChatListener() override;

    // --- SIP events passed on unchanged
    void OnRegisterUser(const char* userName, const char* domain, const char* userAgent, const char* fromIp,
                        int fromPort, std::uint64_t regId) override;
    void OnRegisterUserSuccess(const char* userName, const char* fromIp, int fromPort, std::uint64_t regId) override;
    void OnRegisterUserFailed(const char* userName, const char* fromIp, int fromPort, std::uint64_t regId) override;
    void OnUnRegisterUser(const char* userName) override;
    void OnCallSessionConnecting(std::uint64_t sessionId, int statusCode, const char* reasonPhrase) override;
    void OnCallSessionFailed(std::uint64_t sessionId, int statusCode, const char* reasonPhrase,
                             const char* contact) override;
    void OnCallSessionConnected(std::uint64_t sessionId) override;
    void OnIncomingCall(std::uint64_t sessionId, const char* callerName, const char* callerId, const char* dialNo,
                        int fromPeerType, const char* fromPeerName, const char* userAgent, const char* fromIp,
                        int fromPort) override;
    void OnLineRegisterTrying(const char* lineName) override;
    void OnLineRegisterFailed(const char* lineName, int statusCode, const char* reasonPhrase) override;
    void OnLineRegisterSuccess(const char* lineName) override;
    void OnLineUnRegisterTrying(const char* lineName) override;
    void OnLineUnRegisterFailed(const char* lineName, int statusCode, const char* reasonPhrase) override;
    void OnLineUnRegisterSuccess(const char* lineName) override;
    void OnChatMessageText(std::uint64_t chatMsgId, const char* msgFrom, const char* msgTo, const char* msgText,
                           int fromPeerType, const char* fromPeerName, const char* fromIp, int fromPort) override;
    void OnChatMessageSuccess(std::uint64_t chatMsgId) override;
    void OnChatMessageFailed(std::uint64_t chatMsgId, int statusCode, const char* reasonPhrase) override;
    void OnChatMessageTimeout(std::uint64_t chatMsgId) override;
    void OnCallSessionErrorLog(std::uint64_t sessionId, int errorCode, const char* errorMsg) override;
    void OnQuorErrorLog(const char* funcName, int errorCode, const char* errorMsg) override;
    void OnServerConnectingREC(std::uint64_t sessionId, int statusCode, const char* reasonPhrase) override;
    void OnServerConnectedREC(std::uint64_t sessionId) override;
    void OnServerFailedREC(std::uint64_t sessionId, int statusCode, const char* reasonPhrase) override;
    void OnServerTimeoutREC(std::uint64_t sessionId) override;
    void OnServerHungupREC(std::uint64_t sessionId) override;
    void OnSendReqTransferCallTimeout(std::uint64_t sessionId) override;
    void OnSendReqTransferCallAccepted(std::uint64_t sessionId) override;
    void OnSendReqTransferCallFailed(std::uint64_t sessionId, int statusCode, const char* reasonPhrase) override;
    void OnAttackDetectedScanSIP(const char* reqMethod, const char* addrIp, int addrPort, int addrType) override;
    void OnAttackDetectedFloodSIP(const char* addrIp, int addrPort, int addrType) override;
    void OnAttackDetectedBruteForceSIP(const char* reqMethod, int authFailureCount, const char* addrIp, int addrPort,
                                       int addrType) override;

    // --- the AI half's events and requests, from its event window
    void FunctionCallOpenAI(std::uint64_t sessionId, const char* name, const char* callId,
                            const char16_t* const* names, const char16_t* const* values) override;
    void SendStatusProgress(std::uint64_t sessionId) override;
    void SendStatusRinging(std::uint64_t sessionId) override;
    void SendStatusFailed(std::uint64_t sessionId, const char16_t* reason) override;
    void AcceptCallSession(std::uint64_t sessionId) override;
    void SessionUpdatedOpenAI(std::uint64_t sessionId) override;
    void AudioOutputTranscriptOpenAI(std::uint64_t sessionId, const char16_t* transcript) override;
    void AudioInputTranscriptOpenAI(std::uint64_t sessionId, const char16_t* transcript) override;
    void ResponseDoneUsageOpenAI(std::uint64_t sessionId, int total, int input, int output) override;
    void VectorSearchStartedOpenAI(std::uint64_t sessionId, const char* name, const char16_t* query) override;
    void VectorSearchTryingOpenAI(std::uint64_t sessionId, const char* name) override;
    void VectorSearchSuccessOpenAI(std::uint64_t sessionId, const char* name, const char16_t* content) override;
    void VectorSearchFailedOpenAI(std::uint64_t sessionId, const char* name, const char16_t* failure) override;
    void StatusOpenAI(std::uint64_t sessionId, int statusId, const char* statusText) override;
    void ErrorOpenAI(std::uint64_t sessionId, const char16_t* message) override;

private:
    // Stops what Initialize started of the AI half: its window, its peers
    // and media threads, its thread, and last the transport libraries the
    // peers used.
    void StopOpenAI();
    void CloseSessionOpenAI(std::uint64_t sessionId) { m_engineOpenAI->CloseCallSession(sessionId); }
    void SendStatus(std::uint64_t sessionId, int statusCode, const char* reasonPhrase);

    QuorServerCOM::CQuorServerLib* m_facade;   // owns this hub
    std::unique_ptr<QuorServerOpenAI::CQuorServerMainOpenAI> m_engineOpenAI;
    std::unique_ptr<CQuorCallPipeMap> m_pipes;
};

}  // namespace QuorServerCOM
