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

// Call-session part 1: DTMF.
class CQuorDigitDTMF final : public CQuorTeleDigitDTMF {
public:
    void SetLayerMain(CSIPLayerExMain* layerMain) { m_layerMain = layerMain; }

    // The overrides of the rows of QUOR_SIP_LAYER_EVENTS whose hook is here.
#define QUOR_TELE_ADAPTER CQuorDigitDTMF
    QUOR_SIP_LAYER_EVENTS(QUOR_TELE_DECLARE_HOOK)
#undef QUOR_TELE_ADAPTER

    // Sending is the manager's; its error number is kept here, apart from
    // the detection's own.
    bool SendDigitDTMF(std::uint32_t sessionId, std::int32_t leg, std::int32_t typeDTMF, std::int32_t digit);
    std::int32_t GetSendError() const { return m_sendError; }

private:
    CSIPLayerExMain* m_layerMain = nullptr;
    std::int32_t m_sendError = 0;
};
