/*
 * Declares the recording-server part of the SIP layer: it overrides the five recording-server
 * events of its base class and carries a plain pointer to the layer's main object, which is handed
 * in after construction.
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

// Call-session part 8: SIPREC.
class CQuorServerREC final : public CQuorTeleServerREC {
public:
    // The pointer is stored without taking ownership, so layerMain has to outlive its use here.
    // Until this call it is null.
    void SetLayerMain(CSIPLayerExMain* layerMain) { m_layerMain = layerMain; }

    void OnServerConnectingREC(std::uint32_t sessionId, std::int32_t leg, int statusCode,
                               const char* reasonPhrase) override;
    void OnServerConnectedREC(std::uint32_t sessionId, std::int32_t leg) override;
    void OnServerFailedREC(std::uint32_t sessionId, std::int32_t leg, int statusCode,
                           const char* reasonPhrase) override;
    void OnServerTimeoutREC(std::uint32_t sessionId, std::int32_t leg) override;
    void OnServerHungupREC(std::uint32_t sessionId, std::int32_t leg) override;

private:
    CSIPLayerExMain* m_layerMain = nullptr;
};
