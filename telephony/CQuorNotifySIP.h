/*
 * Hands the outcome of a sent NOTIFY, success or failure with its status code and phrase, up to
 * the layer's main object once SetLayerMain has supplied it.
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

// Server object 7: stand-alone NOTIFY.
class CQuorNotifySIP final : public CQuorTeleNotifySIP {
public:
    void SetLayerMain(CSIPLayerExMain* layerMain) { m_layerMain = layerMain; }

    void OnSendNotifyMsgSuccess(std::uint32_t notifyId) override;
    void OnSendNotifyMsgFailed(std::uint32_t notifyId, int statusCode, const char* reasonPhrase) override;

private:
    // Borrowed, not owned; while null, the hooks drop their events.
    CSIPLayerExMain* m_layerMain = nullptr;
};
