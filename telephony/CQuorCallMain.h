#pragma once
#include <cstdint>

#include "runtime/CQuorByteBuffer.h"
#include "runtime/CQuorDataBlock.h"
#include "runtime/CQuorString.h"
#include "telephony/CQuorTeleCallSessionParts.h"
#include "telephony/CQuorTeleChatSIP.h"
#include "telephony/CQuorTeleDigitDTMF.h"
#include "telephony/CQuorTeleServerObjects.h"
#include "telephony/SIPLayerExAdapterHooks.h"

class CSIPLayerExMain;

// Call-session part 5: the session as a whole.
class CQuorCallMain final : public CQuorTeleCallMain {
public:
    void SetLayerMain(CSIPLayerExMain* layerMain) { m_layerMain = layerMain; }

    // The overrides of the rows of QUOR_SIP_LAYER_EVENTS whose hook is here.
#define QUOR_TELE_ADAPTER CQuorCallMain
    QUOR_SIP_LAYER_EVENTS(QUOR_TELE_DECLARE_HOOK)
#undef QUOR_TELE_ADAPTER

    void EvtCallSessionClosing(std::uint32_t sessionId, std::int32_t leg, std::int32_t reason, std::uint32_t leg0,
                               std::uint32_t leg1) override;

private:
    CSIPLayerExMain* m_layerMain = nullptr;
};
