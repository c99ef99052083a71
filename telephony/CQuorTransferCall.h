/*
 * Ties the transfer logic of the base class to the layer root: the root calls the request
 * operations, and the overridden hooks take the transfer events, with the root within reach
 * through m_layerMain. AcceptTransferCall has four parameters here and hides the base's
 * non-virtual one with six, so a call through this type finds only the short form.
 */
#pragma once
#include <cstdint>

#include "runtime/CQuorByteBuffer.h"
#include "runtime/CQuorDataBlock.h"
#include "runtime/CQuorString.h"
#include "telephony/CQuorTeleCallSessionParts.h"
#include "telephony/CQuorTeleChatSIP.h"
#include "telephony/CQuorTeleDigitDTMF.h"
#include "telephony/CQuorTeleServerObjects.h"

class CSIPLayerExMain;

// Call-session part 4: transfers.
class CQuorTransferCall final : public CQuorTeleTransferCall {
public:
    // The root calls this right after construction, before it builds the next adapter.
    void SetLayerMain(CSIPLayerExMain* layerMain) { m_layerMain = layerMain; }

    // The request carries no caller name or id for the transfer target.
    bool AcceptTransferCall(std::uint32_t sessionId, const char* dialNo, std::int32_t peerKind,
                            const char* toPeerName);

    // The next three report the outcome of a REFER we sent. They override hooks from further up
    // than CQuorTeleTransferCall, which declares none of them.
    void OnSendReqTransferCallTimeout(std::uint32_t sessionId, std::int32_t leg) override;
    void OnSendReqTransferCallAccepted(std::uint32_t sessionId, std::int32_t leg) override;
    void OnSendReqTransferCallFailed(std::uint32_t sessionId, std::int32_t leg, int statusCode,
                                     const char* reasonPhrase) override;
    void EvtRecvReqTransferCallBlind(std::uint32_t sessionId, std::int32_t leg, const char* referredByUser,
                                     const char* otherParty, const char* referToUser) override;
    void EvtRecvReqTransferCallConsult(std::uint32_t sessionId, std::uint32_t sessionIdAgain,
                                       std::uint32_t otherSessionId, std::int32_t leg, std::int32_t otherLeg,
                                       std::int32_t otherSessionLeg, const char* party, const char* otherParty,
                                       const char* replacedOtherParty) override;
    void EvtTransferCallConnecting(std::uint32_t sessionId, std::int32_t leg, std::int32_t number, int statusCode,
                                   const char* reasonPhrase) override;
    void EvtTransferCallFailed(std::uint32_t sessionId, std::int32_t leg, std::int32_t number, int statusCode,
                               const char* reasonPhrase) override;
    void EvtTransferCallTimeout(std::uint32_t sessionId, std::int32_t leg, std::int32_t number) override;
    void EvtTransferCallConnected(std::uint32_t sessionId, std::int32_t leg) override;

private:
    // Not owned: the root owns this adapter and destroys it. Null until SetLayerMain is called.
    CSIPLayerExMain* m_layerMain = nullptr;
};
