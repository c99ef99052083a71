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

// Server object 5: the application's timers.
class CQuorTick final : public CQuorTeleTick {
public:
    void SetLayerMain(CSIPLayerExMain* layerMain) { m_layerMain = layerMain; }

    // The overrides of the rows of QUOR_SIP_LAYER_EVENTS whose hook is here.
#define QUOR_TELE_ADAPTER CQuorTick
    QUOR_SIP_LAYER_EVENTS(QUOR_TELE_DECLARE_HOOK)
#undef QUOR_TELE_ADAPTER

private:
    CSIPLayerExMain* m_layerMain = nullptr;
};
