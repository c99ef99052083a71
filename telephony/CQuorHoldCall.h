/*
 * Declares the receiver of hold events for one leg of a session. Hold and unhold each have the
 * same four reports: trying, success, timeout and failed. Two further events tell that the remote
 * side held or released the call.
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

// Call-session part 2: hold and music on hold.
class CQuorHoldCall final : public CQuorTeleHoldCall {
public:
    void SetLayerMain(CSIPLayerExMain* layerMain) { m_layerMain = layerMain; }

    void OnHoldCallSuccess(std::uint32_t sessionId, std::int32_t leg) override;
    void OnHoldCallTrying(std::uint32_t sessionId, std::int32_t leg) override;
    void OnHoldCallTimeout(std::uint32_t sessionId, std::int32_t leg) override;
    // A failure carries the status code and reason phrase; a timeout has neither, which is why it
    // is a separate method.
    void OnHoldCallFailed(std::uint32_t sessionId, std::int32_t leg, int statusCode,
                          const char* reasonPhrase) override;
    void OnUnHoldCallSuccess(std::uint32_t sessionId, std::int32_t leg) override;
    void OnUnHoldCallTrying(std::uint32_t sessionId, std::int32_t leg) override;
    void OnUnHoldCallTimeout(std::uint32_t sessionId, std::int32_t leg) override;
    void OnUnHoldCallFailed(std::uint32_t sessionId, std::int32_t leg, int statusCode,
                            const char* reasonPhrase) override;
    // Remote holds have no trying or failed form: they report something the other side did, not
    // the progress of a request.
    void EvtRemoteHoldCall(std::uint32_t sessionId, std::int32_t leg) override;
    void EvtRemoteUnHoldCall(std::uint32_t sessionId, std::int32_t leg) override;

private:
    CSIPLayerExMain* m_layerMain = nullptr;
};
