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

// Call-session part 1: DTMF.
class CQuorDigitDTMF final : public CQuorTeleDigitDTMF {
public:
    void SetLayerMain(CSIPLayerExMain* layerMain) { m_layerMain = layerMain; }

    // Sending is the manager's; its error number is kept here, apart from
    // the detection's own.
    bool SendDigitDTMF(std::uint32_t sessionId, std::int32_t leg, std::int32_t typeDTMF, std::int32_t digit);
    std::int32_t GetSendError() const { return m_sendError; }

    void EvtDetectedDigitDTMF(std::uint32_t sessionId, std::int32_t leg, const char* digits,
                              std::int32_t type) override;

private:
    CSIPLayerExMain* m_layerMain = nullptr;
    std::int32_t m_sendError = 0;
};
